/*
 * Holds what a slideshow document sets as a whole: stage size, background and foreground layers,
 * texts such as author and title, and snippet data. New settings get their values from user
 * defaults in initDataFields(), stored ones from a dictionary or an archive, copies from another
 * object; these paths store into the fields directly. Later changes come through the setters,
 * which announce them and for many fields first drop equal values and record an undo step.
 * Key-value coding reaches the same getters and setters through one table, so a new field needs an
 * entry there and in the load, save and copy methods.
 */
#include <PVCore/model/PVSettings.h>

#include <PVCore/PVCoreBundle.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVOptionalString.h>

#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/UUID.h>

#include <VQFoundation/VQLog.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

using platform::Value;
using OptionalString = std::optional<std::string>;

namespace {

// The comma expression gives the registration call a bool to initialize, so it runs during static
// initialization; newInstance() names the variable, which keeps it from counting as unused.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVSettings>(), true);

// These strings are the names under which values lie in user defaults; with another spelling,
// values stored earlier would no longer be found. The names follow the constants except for loops,
// which is stored as "defaultSlideshowLoops".
constexpr const char* kDefaultWidthKey = "defaultWidth";
constexpr const char* kDefaultHeightKey = "defaultHeight";
constexpr const char* kDefaultResizeBehaviorKey = "defaultResizeBehavior";
constexpr const char* kDefaultLoopsKey = "defaultSlideshowLoops";
constexpr const char* kDefaultBackgroundColorKey = "defaultBackgroundColor";
constexpr const char* kDefaultBackgroundFileKey = "defaultBackgroundFile";
constexpr const char* kDefaultBackgroundTransformKey = "defaultBackgroundTransform";
constexpr const char* kDefaultBackgroundOpacityKey = "defaultBackgroundOpacity";
constexpr const char* kDefaultForegroundFileKey = "defaultForegroundFile";
constexpr const char* kDefaultForegroundTransformKey = "defaultForegroundTransform";
constexpr const char* kDefaultForegroundOpacityKey = "defaultForegroundOpacity";
constexpr const char* kDefaultDisplayInfoKey = "defaultDisplayInfo";
constexpr const char* kDefaultAuthorKey = "defaultAuthor";
constexpr const char* kDefaultOrganizationKey = "defaultOrganization";
constexpr const char* kDefaultCopyrightKey = "defaultCopyright";
constexpr const char* kDefaultNotesKey = "defaultNotes";
constexpr const char* kDefaultURLKey = "defaultURL";
constexpr const char* kDefaultEmailKey = "defaultEmail";

constexpr const char* kCopyrightSign = "\xC2\xA9";  // U+00A9

// ---- The system's user name and year ----

platform::Synchronized<PVSettings::Environment>& environment() {
    // Shared by fullUserName() and currentYear(), which read it, and setEnvironment(), which
    // replaces it; a function left unset in it means that the system's own answer is used.
    static platform::Synchronized<PVSettings::Environment> shared;
    return shared;
}

OptionalString systemFullUserName() {
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r() puts the strings of the entry into this buffer and lets the entry point into
    // it, so the buffer has to outlive the use of found. A lookup that needs more than 16384 bytes
    // fails with an error code and ends, like a missing entry, in no name.
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos)
        return std::nullopt;
    std::string name(found->pw_gecos);
    // "User Name,Room 2" gives "User Name"; without a comma find() answers npos and substr() keeps
    // the whole text.
    name = name.substr(0, name.find(','));  // the other fields of the entry follow commas
    if (name.empty()) return std::nullopt;
    return name;
}

int systemCurrentYear() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900: 124 stands for 2024.
    return local.tm_year + 1900;
}

OptionalString fullUserName() {
    // get is a copy of the stored function, so the call below runs on it even when another thread
    // replaces the environment meanwhile.
    auto get = environment().load().fullUserName;
    OptionalString name = get ? get() : systemFullUserName();
    if (name && name->empty()) return std::nullopt;
    return name;
}

int currentYear() {
    auto get = environment().load().currentYear;
    return get ? get() : systemCurrentYear();
}

std::string copyrightText(int year, const OptionalString& author) {
    // The year follows the sign without a space: 2024 and "User Name" give "©2024 User Name", and
    // no author gives "©2024".
    std::string text = kCopyrightSign + std::to_string(year);
    if (author) text += " " + *author;
    return text;
}

// The registered defaults that depend on the user's name and the year.
platform::Dictionary environmentDefaults() {
    // fullUserName() is asked directly, not defaultAuthor(): this runs inside the std::call_once
    // of registeredDefaults(), which defaultAuthor() may enter again, and a once flag entered from
    // within its own call can deadlock.
    std::string author = fullUserName().value_or("");
    return {{kDefaultAuthorKey, author}, {kDefaultCopyrightKey, copyrightText(currentYear(), author)}};
}

void setOptionalStringDefault(const OptionalString& value, const char* key) {
    // nil removes the entry instead of storing an empty string, which would read back as a string
    // that is present.
    if (value) platform::UserDefaults::standard().set(*value, key);
    else platform::UserDefaults::standard().removeObjectForKey(key);
}

// A default kept as an element's dictionary form; no element removes it.
void setElementDefault(const std::shared_ptr<PVModelElement>& element, const char* key) {
    // The dictionary form written here is what fileRefDefault() and transformDefault() read back
    // with makeWithPlist(), so the two sides have to keep the same form.
    if (element) platform::UserDefaults::standard().set(element->plist(), key);
    else platform::UserDefaults::standard().removeObjectForKey(key);
}

std::shared_ptr<PVMediaFileRef> fileRefDefault(platform::UserDefaults& defaults, const char* key) {
    Value stored = defaults.objectForKey(key);
    // No stored value means no file. That is the usual start, since registeredDefaults() registers
    // nothing for either of the two file keys.
    if (stored.isNull()) return nullptr;
    // Made with neither document nor parent, since a default belongs to no document.
    // initDataFields() gives it its parent when it becomes a child of new settings.
    return PVModelElement::makeWithPlist<PVMediaFileRef>(stored, nullptr, nullptr);
}

std::shared_ptr<PVTransform> transformDefault(platform::UserDefaults& defaults, const char* key) {
    Value stored = defaults.objectForKey(key);
    if (stored.isNull()) return nullptr;
    return PVModelElement::makeWithPlist<PVTransform>(stored, nullptr, nullptr);
}

// ---- Setters ----

// The undoable form of a setter: equal value ignored, the inverse call recorded, the change
// announced around the store.
template <class Field, class V, class Arg>
void changeField(PVSettings& settings, const char* key, Field& field, V old, V value, bool equal,
                 void (PVSettings::*publicSet)(Arg)) {
    // The caller works out equal, because strings compare by a rule of their own (see
    // sameString()); when it is true there is no undo step and no announcement.
    if (equal) return;
    // The undo step calls the public setter with the old value, so undoing comes through here
    // again, records the opposite step and is announced like a change of its own. The step
    // captures old by value and is handed the settings as s rather than capturing them.
    settings.recordUndoInvocation<PVSettings>([publicSet, old](PVSettings& s) { (s.*publicSet)(old); });
    // The scope opens before the store and closes at the end of the function, so the new value is
    // in place by the time it closes.
    platform::KeyValueChangeScope change(settings, key);
    field.store(std::move(value));
}

// Two equal strings count as the same, but nil against nil does not: setting nil on a nil field
// still records an undo step and announces a change.
bool sameString(const OptionalString& old, const OptionalString& value) { return old && old == value; }

// ---- Key-value coding ----

template <class T>
std::shared_ptr<T> object(const Value& value) {
    return value.objectAs<T>();
}

const platform::KeyTable<PVSettings>& keyTable() {
    using S = PVSettings;
    // An entry pairs a key with a getter and a setter that go through the public accessors, so
    // setting "width" by key is recorded for undo and announced just as a call of setWidth() is.
    // The three stage entries at the end carry no setter and are there for reading.
    static const platform::KeyTable<PVSettings> table{
        {"initialized", [](const S& s) { return Value(s.isInitialized()); },
         [](S& s, const Value& v) { s.setInitialized(v.boolValue()); }},
        {"identifier", [](const S& s) { return valueWithOptionalString(s.identifier()); },
         [](S& s, const Value& v) { s.setIdentifier(optionalStringWithValue(v)); }, false},
        {"width", [](const S& s) { return Value(long(s.width())); },
         [](S& s, const Value& v) { s.setWidth(v.integerValue()); }},
        {"height", [](const S& s) { return Value(long(s.height())); },
         [](S& s, const Value& v) { s.setHeight(v.integerValue()); }},
        {"resizeBehavior", [](const S& s) { return Value(long(s.resizeBehavior())); },
         [](S& s, const Value& v) { s.setResizeBehavior(v.integerValue()); }},
        {"loops", [](const S& s) { return Value(s.loops()); }, [](S& s, const Value& v) { s.setLoops(v.boolValue()); }},
        {"backgroundColor", [](const S& s) { return Value(s.backgroundColor()); },
         [](S& s, const Value& v) { s.setBackgroundColor(object<PVColor>(v)); }, false},
        {"backgroundFile", [](const S& s) { return Value(s.backgroundFile()); },
         [](S& s, const Value& v) { s.setBackgroundFile(object<PVMediaFileRef>(v)); }, false},
        {"backgroundTransform", [](const S& s) { return Value(s.backgroundTransform()); },
         [](S& s, const Value& v) { s.setBackgroundTransform(object<PVTransform>(v)); }, false},
        {"backgroundOpacity", [](const S& s) { return Value(s.backgroundOpacity()); },
         [](S& s, const Value& v) { s.setBackgroundOpacity(v.doubleValue()); }},
        {"backgroundLocked", [](const S& s) { return Value(s.isBackgroundLocked()); },
         [](S& s, const Value& v) { s.setBackgroundLocked(v.boolValue()); }},
        {"backgroundHidden", [](const S& s) { return Value(s.isBackgroundHidden()); },
         [](S& s, const Value& v) { s.setBackgroundHidden(v.boolValue()); }},
        {"foregroundFile", [](const S& s) { return Value(s.foregroundFile()); },
         [](S& s, const Value& v) { s.setForegroundFile(object<PVMediaFileRef>(v)); }, false},
        {"foregroundTransform", [](const S& s) { return Value(s.foregroundTransform()); },
         [](S& s, const Value& v) { s.setForegroundTransform(object<PVTransform>(v)); }, false},
        {"foregroundOpacity", [](const S& s) { return Value(s.foregroundOpacity()); },
         [](S& s, const Value& v) { s.setForegroundOpacity(v.doubleValue()); }},
        {"foregroundLocked", [](const S& s) { return Value(s.isForegroundLocked()); },
         [](S& s, const Value& v) { s.setForegroundLocked(v.boolValue()); }},
        {"foregroundHidden", [](const S& s) { return Value(s.isForegroundHidden()); },
         [](S& s, const Value& v) { s.setForegroundHidden(v.boolValue()); }},
        {"displayInfo", [](const S& s) { return Value(s.displayInfo()); },
         [](S& s, const Value& v) { s.setDisplayInfo(v.boolValue()); }},
        {"author", [](const S& s) { return valueWithOptionalString(s.author()); },
         [](S& s, const Value& v) { s.setAuthor(optionalStringWithValue(v)); }, false},
        {"organization", [](const S& s) { return valueWithOptionalString(s.organization()); },
         [](S& s, const Value& v) { s.setOrganization(optionalStringWithValue(v)); }, false},
        {"copyright", [](const S& s) { return valueWithOptionalString(s.copyright()); },
         [](S& s, const Value& v) { s.setCopyright(optionalStringWithValue(v)); }, false},
        {"notes", [](const S& s) { return valueWithOptionalString(s.notes()); },
         [](S& s, const Value& v) { s.setNotes(optionalStringWithValue(v)); }, false},
        {"url", [](const S& s) { return valueWithOptionalString(s.url()); },
         [](S& s, const Value& v) { s.setUrl(optionalStringWithValue(v)); }, false},
        {"email", [](const S& s) { return valueWithOptionalString(s.email()); },
         [](S& s, const Value& v) { s.setEmail(optionalStringWithValue(v)); }, false},
        {"title", [](const S& s) { return valueWithOptionalString(s.title()); },
         [](S& s, const Value& v) { s.setTitle(optionalStringWithValue(v)); }, false},
        {"subtitle", [](const S& s) { return valueWithOptionalString(s.subtitle()); },
         [](S& s, const Value& v) { s.setSubtitle(optionalStringWithValue(v)); }, false},
        {"snippetInfo", [](const S& s) { return Value(s.snippetInfo()); },
         [](S& s, const Value& v) { s.setSnippetInfo(object<PVSnippetInfo>(v)); }, false},
        {"mutedAudioTracks", [](const S& s) { return s.mutedAudioTracks(); },
         [](S& s, const Value& v) { s.setMutedAudioTracks(v); }, false},
        {"stageWidth", [](const S& s) { return Value(s.stageWidth()); }, nullptr},
        {"stageHeight", [](const S& s) { return Value(s.stageHeight()); }, nullptr},
        {"stageSize", [](const S& s) { return Value(platform::stringFromSize(s.stageSize())); }, nullptr},
    };
    return table;
}

}  // namespace

// ---- Making ----

PVSettings::~PVSettings() { VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__); }

std::shared_ptr<PVSettings> PVSettings::settingsWithDocument(const std::shared_ptr<PVDocument>& document) {
    return PVModelElement::make<PVSettings>(document, document);
}

// ---- Defaults of new settings ----

void PVSettings::setEnvironment(Environment environment) {
    ::environment().store(std::move(environment));
    registeredDefaults().registerDefaults(environmentDefaults());
}

// The way to defaults that need the registered values: it hands out the standard defaults after
// making sure that the registration has run. Threads that arrive during the first call wait for
// it, and if the registration throws, the flag stays unset and the next call tries again.
platform::UserDefaults& PVSettings::registeredDefaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::Dictionary defaults{
            {kDefaultWidthKey, 3840L},
            {kDefaultHeightKey, 2160L},
            {kDefaultResizeBehaviorKey, 2L},
            {kDefaultLoopsKey, false},
            {kDefaultBackgroundColorKey, PVColor::colorWithRed(0, 0, 0, 1)->data()},
            {kDefaultBackgroundTransformKey, PVTransform::transformWithPosition({0, 0}, 1.0, 0.0)->plist()},
            {kDefaultBackgroundOpacityKey, 1.0},
            {kDefaultForegroundTransformKey, PVTransform::transformWithPosition({0, 0}, 1.0, 0.0)->plist()},
            {kDefaultForegroundOpacityKey, 1.0},
        };
        for (auto& [key, value] : environmentDefaults()) defaults.set(key, value);
        platform::UserDefaults::standard().registerDefaults(defaults);
    });
    return platform::UserDefaults::standard();
}

// A fresh UUID is made on each call, so settings made one after another get different identifiers.
std::string PVSettings::defaultIdentifier() { return "com.velqo.pictorello." + platform::makeUUIDString(); }

int64_t PVSettings::defaultWidth() { return registeredDefaults().integerForKey(kDefaultWidthKey); }
// int64_t is long on some platforms and long long on others; the cast fixes the type handed to
// set().
void PVSettings::setDefaultWidth(int64_t width) { registeredDefaults().set(long(width), kDefaultWidthKey); }
int64_t PVSettings::defaultHeight() { return registeredDefaults().integerForKey(kDefaultHeightKey); }
void PVSettings::setDefaultHeight(int64_t height) { registeredDefaults().set(long(height), kDefaultHeightKey); }
int64_t PVSettings::defaultResizeBehavior() { return 1; }
void PVSettings::setDefaultResizeBehavior(int64_t behavior) {
    registeredDefaults().set(long(behavior), kDefaultResizeBehaviorKey);
}
bool PVSettings::defaultLoops() { return registeredDefaults().boolForKey(kDefaultLoopsKey); }
void PVSettings::setDefaultLoops(bool loops) { registeredDefaults().set(loops, kDefaultLoopsKey); }

std::shared_ptr<PVColor> PVSettings::defaultBackgroundColor() {
    Value stored = registeredDefaults().objectForKey(kDefaultBackgroundColorKey);
    return PVColor::colorWithData(stored.isData() ? std::optional(stored.asData()) : std::nullopt);
}

void PVSettings::setDefaultBackgroundColor(const std::shared_ptr<PVColor>& color) {
    if (color) registeredDefaults().set(color->data(), kDefaultBackgroundColorKey);
    else registeredDefaults().removeObjectForKey(kDefaultBackgroundColorKey);
}

std::shared_ptr<PVMediaFileRef> PVSettings::defaultBackgroundFile() {
    return fileRefDefault(registeredDefaults(), kDefaultBackgroundFileKey);
}

void PVSettings::setDefaultBackgroundFile(const std::shared_ptr<PVMediaFileRef>& file) {
    setElementDefault(file, kDefaultBackgroundFileKey);
}

std::shared_ptr<PVMediaFileRef> PVSettings::defaultForegroundFile() {
    return fileRefDefault(registeredDefaults(), kDefaultForegroundFileKey);
}

void PVSettings::setDefaultForegroundFile(const std::shared_ptr<PVMediaFileRef>& file) {
    setElementDefault(file, kDefaultForegroundFileKey);
}

std::shared_ptr<PVTransform> PVSettings::defaultBackgroundTransform() {
    return transformDefault(registeredDefaults(), kDefaultBackgroundTransformKey);
}

void PVSettings::setDefaultBackgroundTransform(const std::shared_ptr<PVTransform>& transform) {
    setElementDefault(transform, kDefaultBackgroundTransformKey);
}

std::shared_ptr<PVTransform> PVSettings::defaultForegroundTransform() {
    return transformDefault(registeredDefaults(), kDefaultForegroundTransformKey);
}

void PVSettings::setDefaultForegroundTransform(const std::shared_ptr<PVTransform>& transform) {
    setElementDefault(transform, kDefaultForegroundTransformKey);
}

double PVSettings::defaultBackgroundOpacity() { return registeredDefaults().doubleForKey(kDefaultBackgroundOpacityKey); }
void PVSettings::setDefaultBackgroundOpacity(double opacity) {
    registeredDefaults().set(opacity, kDefaultBackgroundOpacityKey);
}
double PVSettings::defaultForegroundOpacity() { return registeredDefaults().doubleForKey(kDefaultForegroundOpacityKey); }
void PVSettings::setDefaultForegroundOpacity(double opacity) {
    registeredDefaults().set(opacity, kDefaultForegroundOpacityKey);
}
bool PVSettings::defaultDisplayInfo() { return registeredDefaults().boolForKey(kDefaultDisplayInfoKey); }
void PVSettings::setDefaultDisplayInfo(bool displayInfo) { registeredDefaults().set(displayInfo, kDefaultDisplayInfoKey); }

OptionalString PVSettings::defaultAuthor() {
    // The user's name goes before the stored default, which answers when neither the environment
    // nor the system gives a name.
    if (OptionalString name = fullUserName()) return name;
    return optionalStringWithValue(registeredDefaults().objectForKey(kDefaultAuthorKey));
}

void PVSettings::setDefaultAuthor(const OptionalString& author) {
    registeredDefaults();
    setOptionalStringDefault(author, kDefaultAuthorKey);
}

std::string PVSettings::defaultCopyright() { return copyrightText(currentYear(), defaultAuthor()); }

void PVSettings::setDefaultCopyright(const OptionalString& copyright) {
    registeredDefaults();
    setOptionalStringDefault(copyright, kDefaultCopyrightKey);
}

OptionalString PVSettings::defaultOrganization() {
    return optionalStringWithValue(registeredDefaults().objectForKey(kDefaultOrganizationKey));
}
void PVSettings::setDefaultOrganization(const OptionalString& organization) {
    setOptionalStringDefault(organization, kDefaultOrganizationKey);
}
OptionalString PVSettings::defaultNotes() {
    return optionalStringWithValue(registeredDefaults().objectForKey(kDefaultNotesKey));
}
void PVSettings::setDefaultNotes(const OptionalString& notes) { setOptionalStringDefault(notes, kDefaultNotesKey); }
OptionalString PVSettings::defaultUrl() { return optionalStringWithValue(registeredDefaults().objectForKey(kDefaultURLKey)); }
void PVSettings::setDefaultUrl(const OptionalString& url) { setOptionalStringDefault(url, kDefaultURLKey); }
OptionalString PVSettings::defaultEmail() {
    return optionalStringWithValue(registeredDefaults().objectForKey(kDefaultEmailKey));
}
void PVSettings::setDefaultEmail(const OptionalString& email) { setOptionalStringDefault(email, kDefaultEmailKey); }

// ---- Fields ----

void PVSettings::setInitialized(bool initialized) {
    // Announced, but with no undo step and no test for equal values, so storing the same value
    // again still opens a change.
    platform::KeyValueChangeScope change(*this, "initialized");
    initialized_.store(initialized);
}

void PVSettings::setIdentifier(OptionalString identifier) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    platform::KeyValueChangeScope change(*this, "identifier");
    identifier_.store(std::move(identifier));
}

void PVSettings::setWidth(int64_t width) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // Zero and negative widths are taken as they come; the lower bound of 1 is applied by
    // validateValue(), which a caller has to ask separately. The old width is read before the
    // store, both for the comparison and for the undo step.
    changeField(*this, "width", width_, this->width(), width, this->width() == width, &PVSettings::setWidth);
}

void PVSettings::setHeight(int64_t height) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "height", height_, this->height(), height, this->height() == height, &PVSettings::setHeight);
}

void PVSettings::setResizeBehavior(int64_t behavior) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "resizeBehavior", resizeBehavior_, resizeBehavior(), behavior, resizeBehavior() == behavior,
                &PVSettings::setResizeBehavior);
}

void PVSettings::setLoops(bool loops) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "loops", loops_, this->loops(), loops, this->loops() == loops, &PVSettings::setLoops);
}

// Swaps a child element for the color, file and transform setters. An equal child changes nothing:
// the object already in place stays, and the one handed in does not become a child. Otherwise the
// undo step is recorded, the old child detached, the new one attached, and the field stored inside
// an announced change.
template <class T, class Arg>
void PVSettings::replaceChild(const char* key, platform::Synchronized<std::shared_ptr<T>>& field,
                              std::shared_ptr<T> child, bool (*equal)(const T& old, const T* child),
                              void (PVSettings::*publicSet)(Arg)) {
    auto old = field.load();
    if (old && equal(*old, child.get())) return;  // no old child never counts as equal
    // The step captures old as a shared_ptr, which keeps a replaced child alive for as long as the
    // step exists, so that undoing can hand the same object to the public setter.
    recordUndoInvocation<PVSettings>([publicSet, old](PVSettings& s) { (s.*publicSet)(old); });
    // Either pointer can be null here: old when the field was empty, child when a file is taken
    // away. Both calls come before the store, so the new child is already attached when the field
    // shows it.
    detachChild(old);
    attachChild(child);
    platform::KeyValueChangeScope change(*this, key);
    field.store(std::move(child));
}

namespace {

bool sameColor(const PVColor& old, const PVColor* color) { return old.isEqualToColor(color); }
bool sameFile(const PVMediaFileRef& old, const PVMediaFileRef* file) { return old.isEqualToFileRef(file); }
bool sameTransform(const PVTransform& old, const PVTransform* transform) {
    // isEqualToTransform() takes a reference, so null has to be ruled out before it is
    // dereferenced; the other two comparisons pass the pointer on.
    return transform && old.isEqualToTransform(*transform);
}

// The transform a layer takes for none: the layer's default, the identity when none can be read.
std::shared_ptr<PVTransform> transformOrDefault(std::shared_ptr<PVTransform> transform,
                                                std::shared_ptr<PVTransform> (*layerDefault)()) {
    if (!transform) transform = layerDefault();
    // With this last step the transform setters hand replaceChild() an object even when no default
    // can be read.
    if (!transform) transform = PVTransform::transformWithPosition({0, 0}, 1, 0);
    return transform;
}

}  // namespace

void PVSettings::setBackgroundColor(std::shared_ptr<PVColor> color) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // Taking the color away means opaque black, so this setter does not leave the field null. A
    // null color can still come from loading, which stores what it has read; stageColor() allows
    // for that.
    if (!color) color = PVColor::colorWithRed(0, 0, 0, 1);
    replaceChild("backgroundColor", backgroundColor_, std::move(color), sameColor, &PVSettings::setBackgroundColor);
}

void PVSettings::setBackgroundFile(const std::shared_ptr<PVMediaFileRef>& file) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // A null file is passed on and empties the field; nothing takes its place, as happens for the
    // color and the transform.
    replaceChild("backgroundFile", backgroundFile_, file, sameFile, &PVSettings::setBackgroundFile);
}

void PVSettings::setBackgroundTransform(std::shared_ptr<PVTransform> transform) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The default is looked up before the comparison, so null on a layer that already has the
    // default transform counts as equal and changes nothing.
    replaceChild("backgroundTransform", backgroundTransform_,
                 transformOrDefault(std::move(transform), &PVSettings::defaultBackgroundTransform), sameTransform,
                 &PVSettings::setBackgroundTransform);
}

void PVSettings::setBackgroundOpacity(double opacity) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The comparison is exact, so 0.5 against 0.5000001 is a change. NaN does not equal itself, so
    // setting it again passes as a change too. The range 0 to 1 is kept by validateValue(), not
    // here.
    changeField(*this, "backgroundOpacity", backgroundOpacity_, backgroundOpacity(), opacity,
                backgroundOpacity() == opacity, &PVSettings::setBackgroundOpacity);
}

void PVSettings::setBackgroundLocked(bool locked) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // Locking is announced but takes no undo step, in contrast to the opacity and the file of the
    // same layer; hiding works the same way.
    platform::KeyValueChangeScope change(*this, "backgroundLocked");
    backgroundLocked_.store(locked);
}

void PVSettings::setBackgroundHidden(bool hidden) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    platform::KeyValueChangeScope change(*this, "backgroundHidden");
    backgroundHidden_.store(hidden);
}

void PVSettings::setForegroundFile(const std::shared_ptr<PVMediaFileRef>& file) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    replaceChild("foregroundFile", foregroundFile_, file, sameFile, &PVSettings::setForegroundFile);
}

void PVSettings::setForegroundTransform(std::shared_ptr<PVTransform> transform) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    replaceChild("foregroundTransform", foregroundTransform_,
                 transformOrDefault(std::move(transform), &PVSettings::defaultForegroundTransform), sameTransform,
                 &PVSettings::setForegroundTransform);
}

void PVSettings::setForegroundOpacity(double opacity) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "foregroundOpacity", foregroundOpacity_, foregroundOpacity(), opacity,
                foregroundOpacity() == opacity, &PVSettings::setForegroundOpacity);
}

void PVSettings::setForegroundLocked(bool locked) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    platform::KeyValueChangeScope change(*this, "foregroundLocked");
    foregroundLocked_.store(locked);
}

void PVSettings::setForegroundHidden(bool hidden) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    platform::KeyValueChangeScope change(*this, "foregroundHidden");
    foregroundHidden_.store(hidden);
}

void PVSettings::setDisplayInfo(bool displayInfo) {
    platform::KeyValueChangeScope change(*this, "displayInfo");
    displayInfo_.store(displayInfo);
}

void PVSettings::setAuthor(OptionalString author) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // author is copied into the call rather than moved: the order in which arguments are evaluated
    // is unspecified, and sameString() reads it as well. The text setters below follow the same
    // pattern.
    changeField(*this, "author", author_, this->author(), author, sameString(this->author(), author), &PVSettings::setAuthor);
}

void PVSettings::setOrganization(OptionalString organization) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "organization", organization_, this->organization(), organization,
                sameString(this->organization(), organization), &PVSettings::setOrganization);
}

void PVSettings::setCopyright(OptionalString copyright) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "copyright", copyright_, this->copyright(), copyright, sameString(this->copyright(), copyright),
                &PVSettings::setCopyright);
}

void PVSettings::setNotes(OptionalString notes) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "notes", notes_, this->notes(), notes, sameString(this->notes(), notes), &PVSettings::setNotes);
}

void PVSettings::setUrl(OptionalString url) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The property is "url" to observers and key-value coding but "URL" in the dictionary and
    // archive forms.
    changeField(*this, "url", url_, this->url(), url, sameString(this->url(), url), &PVSettings::setUrl);
}

void PVSettings::setEmail(OptionalString email) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "email", email_, this->email(), email, sameString(this->email(), email), &PVSettings::setEmail);
}

void PVSettings::setTitle(OptionalString title) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "title", title_, this->title(), title, sameString(this->title(), title), &PVSettings::setTitle);
}

void PVSettings::setSubtitle(OptionalString subtitle) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    changeField(*this, "subtitle", subtitle_, this->subtitle(), subtitle, sameString(this->subtitle(), subtitle),
                &PVSettings::setSubtitle);
}

void PVSettings::setSnippetInfo(const std::shared_ptr<PVSnippetInfo>& snippetInfo) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    platform::KeyValueChangeScope change(*this, "snippetInfo");
    snippetInfo_.store(snippetInfo);
}

void PVSettings::setMutedAudioTracks(Value tracks) {
    platform::KeyValueChangeScope change(*this, "mutedAudioTracks");
    // Takes a value of whatever kind; the loading methods, by contrast, keep an array and turn
    // other kinds into a null Value.
    mutedAudioTracks_.store(std::move(tracks));
}

platform::Color PVSettings::stageColor() const {
    auto color = backgroundColor();
    // With no color the stage is transparent (alpha 0), not the opaque black that
    // setBackgroundColor() puts in for null.
    if (!color) return platform::Color::rgb(0, 0, 0, 0);
    return platform::Color::rgb(color->red(), color->green(), color->blue(), color->alpha());
}

// ---- Contract ----

std::vector<std::shared_ptr<PVModelElement>> PVSettings::children() const {
    // setDocument() and cleanupSubTree() walk this list, so a child element left out of it would
    // get neither the document nor the cleanup from them. Absent children stay in the list as null
    // pointers, and code that walks it has to test for them. The getters are called one after
    // another, so the list is not a single snapshot.
    return {backgroundColor(), backgroundFile(), backgroundTransform(), foregroundFile(), foregroundTransform(),
            snippetInfo()};
}

// Fills new settings from user defaults. The fields are stored directly, without undo steps or
// announcements, after the base class has set up its own part.
void PVSettings::initDataFields() {
    PVModelElement::initDataFields();
    // lock() yields null for an object that no shared_ptr owns, where shared_from_this() would
    // throw std::bad_weak_ptr; the children then get a null parent.
    auto self = weak_from_this().lock();
    // Sets the parent before the element goes into its field and passes null through, since a
    // default such as a file may be absent.
    const auto child = [&](auto element) {
        if (element) element->setParentElement(self);
        return element;
    };
    initialized_.store(false);
    identifier_.store(defaultIdentifier());
    width_.store(defaultWidth());
    height_.store(defaultHeight());
    resizeBehavior_.store(defaultResizeBehavior());
    loops_.store(defaultLoops());
    backgroundColor_.store(child(defaultBackgroundColor()));
    backgroundFile_.store(child(defaultBackgroundFile()));
    backgroundTransform_.store(child(defaultBackgroundTransform()));
    backgroundOpacity_.store(defaultBackgroundOpacity());
    backgroundLocked_.store(false);
    backgroundHidden_.store(false);
    foregroundFile_.store(child(defaultForegroundFile()));
    foregroundTransform_.store(child(defaultForegroundTransform()));
    foregroundOpacity_.store(defaultForegroundOpacity());
    foregroundLocked_.store(false);
    foregroundHidden_.store(false);
    displayInfo_.store(defaultDisplayInfo());
    author_.store(defaultAuthor());
    organization_.store(defaultOrganization());
    copyright_.store(defaultCopyright());
    notes_.store(std::nullopt);
    url_.store(defaultUrl());
    email_.store(defaultEmail());
    title_.store(PVCoreBundle::bundle()->localizedString("DefaultSlideshowTitle", "My Great Slideshow",
                                                         "PVSettingsController"));
    subtitle_.store(std::nullopt);
    // New settings have snippet info from the start rather than a null field; it is made without
    // document and parent, and child() then sets the parent.
    snippetInfo_.store(child(PVModelElement::make<PVSnippetInfo>(nullptr, nullptr)));
    mutedAudioTracks_.store(Value());
}

bool PVSettings::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                               const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // When the base class refuses the dictionary, the caller gets false before a key of this class
    // has been read.
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    // The object has to be owned by a shared_ptr by now, or this throws std::bad_weak_ptr; the
    // children below need it as their parent.
    auto self = shared_from_this();
    // A key missing from the dictionary leaves its field as it was. A key that is there is stored
    // even when its value is of another kind: a number under "author" makes the author nil.
    const auto read = [&](const char* key, auto store) {
        if (const Value* value = plist.find(key)) store(*value);
    };
    read("initialized", [&](const Value& v) { initialized_.store(v.boolValue()); });
    read("identifier", [&](const Value& v) { identifier_.store(optionalStringWithValue(v)); });
    read("width", [&](const Value& v) { width_.store(v.integerValue()); });
    read("height", [&](const Value& v) { height_.store(v.integerValue()); });
    read("resizeBehavior", [&](const Value& v) { resizeBehavior_.store(v.integerValue()); });
    read("loops", [&](const Value& v) { loops_.store(v.boolValue()); });
    read("mutedAudioTracks", [&](const Value& v) { mutedAudioTracks_.store(v.isArray() ? v : Value()); });
    // Children are built with this document and with self as parent, and go straight into the
    // fields, so loading records no undo step and announces nothing.
    read("backgroundColor",
         [&](const Value& v) { backgroundColor_.store(PVModelElement::makeWithPlist<PVColor>(v, document, self)); });
    read("backgroundFile",
         [&](const Value& v) { backgroundFile_.store(PVMediaFileRef::fileRefWithPlist(v, document, self)); });
    read("backgroundTransform", [&](const Value& v) {
        backgroundTransform_.store(PVModelElement::makeWithPlist<PVTransform>(v, document, self));
    });
    read("backgroundOpacity", [&](const Value& v) { backgroundOpacity_.store(v.doubleValue()); });
    read("backgroundLocked", [&](const Value& v) { backgroundLocked_.store(v.boolValue()); });
    read("backgroundHidden", [&](const Value& v) { backgroundHidden_.store(v.boolValue()); });
    read("foregroundFile",
         [&](const Value& v) { foregroundFile_.store(PVMediaFileRef::fileRefWithPlist(v, document, self)); });
    read("foregroundTransform", [&](const Value& v) {
        foregroundTransform_.store(PVModelElement::makeWithPlist<PVTransform>(v, document, self));
    });
    read("foregroundOpacity", [&](const Value& v) { foregroundOpacity_.store(v.doubleValue()); });
    read("foregroundLocked", [&](const Value& v) { foregroundLocked_.store(v.boolValue()); });
    read("foregroundHidden", [&](const Value& v) { foregroundHidden_.store(v.boolValue()); });
    read("displayInfo", [&](const Value& v) { displayInfo_.store(v.boolValue()); });
    read("author", [&](const Value& v) { author_.store(optionalStringWithValue(v)); });
    read("organization", [&](const Value& v) { organization_.store(optionalStringWithValue(v)); });
    read("copyright", [&](const Value& v) { copyright_.store(optionalStringWithValue(v)); });
    read("notes", [&](const Value& v) { notes_.store(optionalStringWithValue(v)); });
    read("URL", [&](const Value& v) { url_.store(optionalStringWithValue(v)); });
    read("email", [&](const Value& v) { email_.store(optionalStringWithValue(v)); });
    read("title", [&](const Value& v) { title_.store(optionalStringWithValue(v)); });
    read("subtitle", [&](const Value& v) { subtitle_.store(optionalStringWithValue(v)); });
    read("snippetInfo",
         [&](const Value& v) { snippetInfo_.store(PVModelElement::makeWithPlist<PVSnippetInfo>(v, document, self)); });

    // Older documents kept these snippet fields at the top level; they override "snippetInfo".
    auto snippet = snippetInfo();
    // The four reads below write into the snippet object, so there has to be one: if neither the
    // dictionary nor earlier initialization gave it, it is made here with these settings as
    // parent.
    if (!snippet) {
        snippet = PVModelElement::make<PVSnippetInfo>(document, self);
        snippetInfo_.store(snippet);
    }
    // plist() does not write these four keys at the top level; it writes the snippet object under
    // "snippetInfo" instead.
    read("snippetDisplayNames", [&](const Value& v) { snippet->setAtomic_displayNames(v); });
    read("snippetInstallationPath", [&](const Value& v) { snippet->setAtomic_installationPath(optionalStringWithValue(v)); });
    read("snippetIsUniversal", [&](const Value& v) { snippet->setAtomic_universal(v.boolValue()); });
    read("snippetSortPriority", [&](const Value& v) { snippet->setAtomic_sortPriority(v.integerValue()); });
    return true;
}

Value PVSettings::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // Starts from the base class's entries and adds those of this class. initWithPlist() looks for
    // the same keys, so a renamed key has to change in both.
    Value plist = PVModelElement::plist();
    const auto string = [&](const char* key, const OptionalString& value) {
        if (value) plist.set(key, *value);
    };
    const auto element = [&](const char* key, const std::shared_ptr<PVModelElement>& value) {
        if (value) plist.set(key, value->plist());
    };
    plist.set("initialized", isInitialized());
    string("identifier", identifier());
    plist.set("width", long(width()));
    plist.set("height", long(height()));
    plist.set("resizeBehavior", long(resizeBehavior()));
    plist.set("loops", loops());
    // The tracks are read once, so the value tested is also the value written, even if another
    // thread sets new ones meanwhile.
    if (Value tracks = mutedAudioTracks(); !tracks.isNull()) plist.set("mutedAudioTracks", std::move(tracks));
    element("backgroundColor", backgroundColor());
    element("backgroundFile", backgroundFile());
    element("backgroundTransform", backgroundTransform());
    plist.set("backgroundOpacity", backgroundOpacity());
    plist.set("backgroundLocked", isBackgroundLocked());
    plist.set("backgroundHidden", isBackgroundHidden());
    element("foregroundFile", foregroundFile());
    element("foregroundTransform", foregroundTransform());
    plist.set("foregroundOpacity", foregroundOpacity());
    plist.set("foregroundLocked", isForegroundLocked());
    plist.set("foregroundHidden", isForegroundHidden());
    plist.set("displayInfo", displayInfo());
    string("author", author());
    string("organization", organization());
    string("copyright", copyright());
    string("notes", notes());
    string("URL", url());
    string("email", email());
    string("title", title());
    string("subtitle", subtitle());
    element("snippetInfo", snippetInfo());
    return plist;
}

void PVSettings::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // Unlike plist(), this writes a key for each field, with nil strings and absent children as
    // null objects. initWithCoder() has to ask for the same key with the matching call:
    // decodeInteger() for encodeInteger(), decodeObject() for encodeObject().
    PVModelElement::encodeWithCoder(coder);
    coder.encodeBool(isInitialized(), "initialized");
    coder.encodeObject(valueWithOptionalString(identifier()), "identifier");
    coder.encodeInteger(width(), "width");
    coder.encodeInteger(height(), "height");
    coder.encodeInteger(resizeBehavior(), "resizeBehavior");
    coder.encodeBool(loops(), "loops");
    coder.encodeObject(Value(backgroundColor()), "backgroundColor");
    coder.encodeObject(Value(backgroundFile()), "backgroundFile");
    coder.encodeObject(Value(backgroundTransform()), "backgroundTransform");
    coder.encodeDouble(backgroundOpacity(), "backgroundOpacity");
    coder.encodeBool(isBackgroundLocked(), "backgroundLocked");
    coder.encodeBool(isBackgroundHidden(), "backgroundHidden");
    coder.encodeObject(Value(foregroundFile()), "foregroundFile");
    coder.encodeObject(Value(foregroundTransform()), "foregroundTransform");
    coder.encodeDouble(foregroundOpacity(), "foregroundOpacity");
    coder.encodeBool(isForegroundLocked(), "foregroundLocked");
    coder.encodeBool(isForegroundHidden(), "foregroundHidden");
    coder.encodeBool(displayInfo(), "displayInfo");
    coder.encodeObject(valueWithOptionalString(author()), "author");
    coder.encodeObject(valueWithOptionalString(organization()), "organization");
    coder.encodeObject(valueWithOptionalString(copyright()), "copyright");
    coder.encodeObject(valueWithOptionalString(notes()), "notes");
    coder.encodeObject(valueWithOptionalString(url()), "URL");
    coder.encodeObject(valueWithOptionalString(email()), "email");
    coder.encodeObject(valueWithOptionalString(title()), "title");
    coder.encodeObject(valueWithOptionalString(subtitle()), "subtitle");
    coder.encodeObject(Value(snippetInfo()), "snippetInfo");
    coder.encodeObject(mutedAudioTracks(), "mutedAudioTracks");
}

bool PVSettings::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithCoder(coder)) return false;
    initialized_.store(coder.decodeBool("initialized"));
    // A number under "identifier" throws platform::Exception here and stops the loading part way,
    // where initWithPlist() would store nil.
    identifier_.store(decodeOptionalString(coder, "identifier"));
    width_.store(coder.decodeInteger("width"));
    height_.store(coder.decodeInteger("height"));
    resizeBehavior_.store(coder.decodeInteger("resizeBehavior"));
    loops_.store(coder.decodeBool("loops"));
    backgroundColor_.store(coder.decodeObject("backgroundColor").objectAs<PVColor>());
    backgroundFile_.store(coder.decodeObject("backgroundFile").objectAs<PVMediaFileRef>());
    backgroundTransform_.store(coder.decodeObject("backgroundTransform").objectAs<PVTransform>());
    backgroundOpacity_.store(coder.decodeDouble("backgroundOpacity"));
    backgroundLocked_.store(coder.decodeBool("backgroundLocked"));
    backgroundHidden_.store(coder.decodeBool("backgroundHidden"));
    foregroundFile_.store(coder.decodeObject("foregroundFile").objectAs<PVMediaFileRef>());
    foregroundTransform_.store(coder.decodeObject("foregroundTransform").objectAs<PVTransform>());
    foregroundOpacity_.store(coder.decodeDouble("foregroundOpacity"));
    foregroundLocked_.store(coder.decodeBool("foregroundLocked"));
    foregroundHidden_.store(coder.decodeBool("foregroundHidden"));
    displayInfo_.store(coder.decodeBool("displayInfo"));
    author_.store(decodeOptionalString(coder, "author"));
    organization_.store(decodeOptionalString(coder, "organization"));
    copyright_.store(decodeOptionalString(coder, "copyright"));
    notes_.store(decodeOptionalString(coder, "notes"));
    url_.store(decodeOptionalString(coder, "URL"));
    email_.store(decodeOptionalString(coder, "email"));
    title_.store(decodeOptionalString(coder, "title"));
    subtitle_.store(decodeOptionalString(coder, "subtitle"));
    snippetInfo_.store(coder.decodeObject("snippetInfo").objectAs<PVSnippetInfo>());
    Value tracks = coder.decodeObject("mutedAudioTracks");
    // isArray() is evaluated before the branch that moves tracks, so the test sees the whole
    // value. Other kinds become a null Value, as they do when a dictionary is loaded.
    mutedAudioTracks_.store(tracks.isArray() ? std::move(tracks) : Value());
    return true;
}

std::vector<std::string> PVSettings::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    classes.insert(classes.begin(), "PVSettings");
    return classes;
}

void PVSettings::setDocument(const std::shared_ptr<PVDocument>& document) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The object itself changes before its children, so a child that asks its parent during the
    // walk meets the new document.
    PVModelElement::setDocument(document);
    for (const auto& child : children())
        if (child) child->setDocument(document);
}

void PVSettings::cleanupSubTree() {
    // The walk goes from the top down: own cleanup first, then the subtrees of the children.
    // children() is read after cleanup(), so a child that cleanup() let go of would not be
    // visited.
    cleanup();
    for (const auto& child : children())
        if (child) child->cleanupSubTree();
}

void PVSettings::update() {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The previews and thumbnails are made again for the new stage.
    const auto document = this->document();
    if (!document) return;
    for (const auto& element : document->slides()) {
        // slides() hands out elements of a more general type; those that are not a PVSlide are
        // passed over.
        if (auto slide = std::dynamic_pointer_cast<PVSlide>(element)) {
            slide->purgeCacheImages();
            slide->purgeCacheFiles();
        }
    }
}

// Builds a readable text with one entry for a field and the nested elements' own descriptions in
// place. The initialized, locked and hidden flags, the snippet info and the muted tracks do not
// appear in it.
std::string PVSettings::description() const {
    const std::string indent = indentString();
    const auto quoted = [](const OptionalString& s) { return s ? "\"" + *s + "\"" : std::string("nil"); };
    const auto element = [](const std::shared_ptr<PVModelElement>& e) { return e ? e->description() : std::string("nil"); };
    const auto opacity = [](double value) {
        char text[64];
        // 0.5 gives "0.500". snprintf() stops at the end of the buffer, so a huge value such as
        // 1e300, with over 300 digits, is cut to the 63 characters that fit before the terminator.
        std::snprintf(text, sizeof text, "%.3f", value);
        return std::string(text);
    };
    const auto yesNo = [](bool value) { return std::string(value ? "YES" : "NO"); };
    // With an empty indent, "width", " = " and "1920" give a tab, then width = 1920 and a line
    // break. The separator is a parameter because the transforms follow a colon and the other
    // fields an equals sign.
    const auto line = [&](const char* name, const char* separator, const std::string& value) {
        return indent + "\t" + name + separator + value + "\n";
    };
    std::string text = indent + "PVSettings:\n";
    text += line("identifier", " = ", quoted(identifier()));
    // Shown as an unsigned number: 1920 reads as it is, while -1 would read 18446744073709551615
    // where unsigned long has 64 bits.
    text += line("width", " = ", std::to_string((unsigned long)width()));
    text += line("height", " = ", std::to_string((unsigned long)height()));
    text += line("resizeBehavior", " = ", std::to_string((unsigned long)resizeBehavior()));
    text += line("loops", " = ", yesNo(loops()));
    text += line("backgroundColor", " = ", element(backgroundColor()));
    text += line("backgroundFile", " = ", element(backgroundFile()));
    text += line("backgroundTransform", ": ", element(backgroundTransform()));
    text += line("backgroundOpacity", " = ", opacity(backgroundOpacity()));
    text += line("foregroundFile", " = ", element(foregroundFile()));
    text += line("foregroundTransform", ": ", element(foregroundTransform()));
    text += line("foregroundOpacity", " = ", opacity(foregroundOpacity()));
    text += line("displayInfo", " = ", yesNo(displayInfo()));
    text += line("author", " = ", quoted(author()));
    text += line("organization", " = ", quoted(organization()));
    text += line("copyright", " = ", quoted(copyright()));
    text += line("notes", " = ", quoted(notes()));
    text += line("url", " = ", quoted(url()));
    text += line("email", " = ", quoted(email()));
    text += line("title", " = ", quoted(title()));
    text += line("subtitle", " = ", quoted(subtitle()));
    return text;
}

// ---- Key-value coding ----

Value PVSettings::valueForKey(const std::string& key) const {
    // The table is asked first; a key that it gives no value for goes on to the base class.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVSettings::setValueForKey(const Value& value, const std::string& key) {
    // The result of set() tells whether the table dealt with the key; if not, the base class gets
    // it. The value is not run through validateValue() here, so a caller that wants the limits
    // applies them before.
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

bool PVSettings::validateValue(Value& value, const std::string& key) {
    if (key == "width" || key == "height") {
        // 0 and -5 become 1; a positive value is left alone, in the kind it came in. There is no
        // upper limit.
        if (value.integerValue() <= 0) value = 1L;
        return true;
    }
    if (key == "backgroundOpacity" || key == "foregroundOpacity") {
        double opacity = value.doubleValue();
        // The negated test also catches NaN, for which opacity >= 0.0 is false: -0.2 and NaN
        // become 0, 1.5 becomes 1, and 0.4 stays as it is. Written as opacity < 0.0, the test
        // would let NaN through.
        if (!(opacity >= 0.0)) value = 0.0;
        else if (opacity > 1.0) value = 1.0;
        return true;
    }
    return PVModelElement::validateValue(value, key);
}

// ---- Copies ----

std::shared_ptr<PVModelElement> PVSettings::newInstance() const {
    (void)registeredForArchives;
    // platform::make gives a shared_ptr, which copyFieldsFrom() needs for its shared_from_this().
    // The values from user defaults are not filled in here, since initDataFields() is not called.
    return platform::make<PVSettings>();
}

// Fills these settings from others: plain values are copied, while child elements are duplicated,
// so that the two do not share a color, file, transform or snippet object. As in loading, there
// are no undo steps and no announcements.
void PVSettings::copyFieldsFrom(const PVModelElement& source) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVModelElement::copyFieldsFrom(source);
    // static_cast checks nothing at run time, so source must really be a PVSettings; another
    // element class here is undefined behavior.
    const auto& settings = static_cast<const PVSettings&>(source);
    auto self = shared_from_this();
    // The duplicates get this object as parent in place of the source; a null copy is stored as
    // null.
    const auto child = [&](auto element) {
        auto copy = copyOf(element);
        if (copy) copy->setParentElement(self);
        return copy;
    };
    initialized_.store(settings.isInitialized());
    // The copy carries the identifier of its source, so the two cannot be told apart by it.
    identifier_.store(settings.identifier());
    width_.store(settings.width());
    height_.store(settings.height());
    resizeBehavior_.store(settings.resizeBehavior());
    loops_.store(settings.loops());
    backgroundColor_.store(child(settings.backgroundColor()));
    backgroundFile_.store(child(settings.backgroundFile()));
    backgroundTransform_.store(child(settings.backgroundTransform()));
    backgroundOpacity_.store(settings.backgroundOpacity());
    backgroundLocked_.store(settings.isBackgroundLocked());
    backgroundHidden_.store(settings.isBackgroundHidden());
    foregroundFile_.store(child(settings.foregroundFile()));
    foregroundTransform_.store(child(settings.foregroundTransform()));
    foregroundOpacity_.store(settings.foregroundOpacity());
    foregroundLocked_.store(settings.isForegroundLocked());
    foregroundHidden_.store(settings.isForegroundHidden());
    displayInfo_.store(settings.displayInfo());
    author_.store(settings.author());
    organization_.store(settings.organization());
    copyright_.store(settings.copyright());
    notes_.store(settings.notes());
    url_.store(settings.url());
    email_.store(settings.email());
    title_.store(settings.title());
    subtitle_.store(settings.subtitle());
    snippetInfo_.store(child(settings.snippetInfo()));
    mutedAudioTracks_.store(settings.mutedAudioTracks());
}
