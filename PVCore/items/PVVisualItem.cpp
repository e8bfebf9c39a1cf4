/*
 * Holds the state shared by the items of a slide (look, colour correction, mask, transforms with
 * their timing, thumbnail) and carries it into copies, dictionaries and keyed archives. Public
 * setters for the look and the motion respect the lock and announce their key; the atomic_
 * accessors just store, and initialising, reading and copying rely mostly on them. Child elements
 * need the item as their parent, so they are attached or adopted when stored. Thumbnails are made
 * on a background queue and published on the main queue. When media is replaced, the transforms
 * are refitted from the stage, the captured placeholder or the mask.
 */
#include <PVCore/items/PVVisualItem.h>

#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRefController.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVCacheFiles.h>
#include <PVCore/items/PVModelObjectFifoCache.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVBackgroundQueue.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVTiming.h>

#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/TypeIdentifier.h>
#include <Platform/foundation/UserDefaults.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

using platform::Size;
using platform::Value;

namespace {

// The comma expression registers the class as a side effect of initialising the constant.
// newInstance mentions the constant so that it counts as used.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVVisualItem>(), true);

constexpr const char* kDefaultStrokeWidthKey = "defaultStrokeWidth";
constexpr const char* kDefaultStrokeColorKey = "defaultStrokeColor";
constexpr const char* kDefaultFillColorKey = "defaultFillColor";
constexpr const char* kDefaultShadowRadiusKey = "defaultShadowRadius";
constexpr const char* kDefaultShadowOffsetKey = "defaultShadowOffset";
constexpr const char* kDefaultReflectionKey = "defaultReflection";

// Saving builds the file name from these two parts, and deleting removes a file only if its name
// has both. Changing either one leaves the thumbnails already written beyond the reach of
// deletion.
constexpr const char* kThumbnailFilePrefix = "PVVisualItem-thumbnail-";
constexpr const char* kThumbnailFileSuffix = ".png";

// The standard user defaults with the item defaults registered (once, for this class).
platform::UserDefaults& registeredDefaults() {
    // The default accessors below reach the store through this function, so the fallback values
    // are registered before the first of them is read. call_once lets threads race for that first
    // use.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::UserDefaults::standard().registerDefaults({
            {kDefaultStrokeWidthKey, 0.0},
            {kDefaultStrokeColorKey, PVColor::colorWithRed(0, 0, 0, 1)->data()},
            {kDefaultFillColorKey, PVColor::colorWithRed(0, 0, 0, 0)->data()},
            {kDefaultShadowRadiusKey, 0.0},
            {kDefaultShadowOffsetKey, std::string("{0, 0}")},
            {kDefaultReflectionKey, 0.0},
            {"saturation", 1.0},
            {"gamma", 1.0},
        });
    });
    return platform::UserDefaults::standard();
}

// A zoom a divisor may take: one at or below 0 (or NaN) read from a document counts as the floor.
double usableZoom(double zoom) {
    return zoom > 0 ? zoom : PVTransform::kMinimumZoom;
}

bool hasPrefixAndSuffix(const std::string& name, std::string_view prefix, std::string_view suffix) {
    // The length test comes first because the subtraction in the suffix test would wrap on a short
    // name. It also keeps the two parts from overlapping: with prefix "ab" and suffix "bc", the
    // name "abc" has 3 characters, needs 4, and fails.
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string format(const char* pattern, double value) {
    // snprintf cuts the text at 63 characters, so a huge value loses its tail instead of
    // overrunning the buffer.
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::vector<std::shared_ptr<PVModelElement>> asElements(const auto& list) {
    // Converts a list of a concrete element type to base pointers, which plistsWithModelElements
    // takes. The elements themselves are shared, not copied.
    return {list.begin(), list.end()};
}

const platform::KeyTable<PVVisualItem>& keyTable() {
    // Links each key to a getter and the public setter, so a write by key respects the same lock,
    // undo and notification rules as a direct call. The table is allocated once and not destroyed,
    // which leaves it usable for items that still exist while the process exits.
    static const auto* table = new platform::KeyTable<PVVisualItem>{
        {"hidden", [](const PVVisualItem& i) { return Value(i.isHidden()); },
         [](PVVisualItem& i, const Value& v) { i.setHidden(v.boolValue()); }},
        {"mirrored", [](const PVVisualItem& i) { return Value(i.isMirrored()); },
         [](PVVisualItem& i, const Value& v) { i.setMirrored(v.boolValue()); }},
        {"strokeWidth", [](const PVVisualItem& i) { return Value(i.strokeWidth()); },
         [](PVVisualItem& i, const Value& v) { i.setStrokeWidth(v.doubleValue()); }},
        {"strokeColor", [](const PVVisualItem& i) { return Value(i.strokeColor()); },
         [](PVVisualItem& i, const Value& v) { i.setStrokeColor(v.objectAs<PVColor>()); }, false},
        {"fillColor", [](const PVVisualItem& i) { return Value(i.fillColor()); },
         [](PVVisualItem& i, const Value& v) { i.setFillColor(v.objectAs<PVColor>()); }, false},
        {"shadowRadius", [](const PVVisualItem& i) { return Value(i.shadowRadius()); },
         [](PVVisualItem& i, const Value& v) { i.setShadowRadius(v.doubleValue()); }},
        {"shadowOffset", [](const PVVisualItem& i) { return Value(platform::stringFromSize(i.shadowOffset())); },
         [](PVVisualItem& i, const Value& v) { i.setShadowOffset(platform::sizeFromString(v.stringValue())); }},
        {"reflection", [](const PVVisualItem& i) { return Value(i.reflection()); },
         [](PVVisualItem& i, const Value& v) { i.setReflection(v.doubleValue()); }},
        {"opacityEnvelope", [](const PVVisualItem& i) { return Value(i.opacityEnvelope()); },
         [](PVVisualItem& i, const Value& v) { i.setOpacityEnvelope(v.objectAs<PVOpacityEnvelope>()); }, false},
        {"applyColorCorrection", [](const PVVisualItem& i) { return Value(i.applyColorCorrection()); },
         [](PVVisualItem& i, const Value& v) { i.setApplyColorCorrection(v.boolValue()); }},
        {"tint", [](const PVVisualItem& i) { return Value(i.tint()); },
         [](PVVisualItem& i, const Value& v) { i.setTint(v.objectAs<PVColor>()); }, false},
        {"saturation", [](const PVVisualItem& i) { return Value(i.saturation()); },
         [](PVVisualItem& i, const Value& v) { i.setSaturation(v.doubleValue()); }},
        {"gamma", [](const PVVisualItem& i) { return Value(i.gamma()); },
         [](PVVisualItem& i, const Value& v) { i.setGamma(v.doubleValue()); }},
        {"mask", [](const PVVisualItem& i) { return Value(i.mask()); },
         [](PVVisualItem& i, const Value& v) { i.setMask(v.objectAs<PVMask>()); }, false},
        {"metadata", [](const PVVisualItem& i) { return i.metadata(); },
         [](PVVisualItem& i, const Value& v) { i.setMetadata(v); }, false},
        {"fileReplaceBehavior", [](const PVVisualItem& i) { return Value(i.fileReplaceBehavior()); },
         [](PVVisualItem& i, const Value& v) { i.setFileReplaceBehavior(v.integerValue()); }},
        {"thumbnailFile", [](const PVVisualItem& i) { return Value(i.thumbnailFile()); },
         [](PVVisualItem& i, const Value& v) { i.setThumbnailFile(v.objectAs<PVCacheFileRef>()); }, false},
        {"transforms",
         [](const PVVisualItem& i) {
             Value list = Value::array();
             for (const auto& t : i.transforms()) list.push_back(Value(t));
             return list;
         },
         [](PVVisualItem& i, const Value& v) {
             // A value that is not an array, null included, leaves the list empty, so writing it
             // clears the transforms.
             PVVisualItem::Transforms list;
             if (v.isArray())
                 for (const auto& entry : v.asArray()) list.push_back(entry.objectAs<PVTransform>());
             i.setTransforms(std::move(list));
         },
         false},
        {"animations",
         [](const PVVisualItem& i) {
             Value list = Value::array();
             for (const auto& a : i.animations()) list.push_back(Value(a));
             return list;
         },
         [](PVVisualItem& i, const Value& v) {
             PVVisualItem::Animations list;
             if (v.isArray())
                 for (const auto& entry : v.asArray()) list.push_back(entry.objectAs<PVAnimationEnvelope>());
             i.setAnimations(std::move(list));
         },
         false},
        {"smartGroupUUIDs",
         [](const PVVisualItem& i) {
             // Null means that the item has no group, an empty array that it has a group without
             // entries. The setter below keeps the same distinction.
             auto uuids = i.smartGroupUUIDs();
             if (!uuids) return Value();
             Value list = Value::array();
             for (const auto& uuid : *uuids) list.push_back(uuid);
             return list;
         },
         [](PVVisualItem& i, const Value& v) {
             if (!v.isArray()) return i.setSmartGroupUUIDs(std::nullopt);
             PVVisualItem::UUIDList uuids;
             for (const auto& entry : v.asArray()) uuids.push_back(entry.stringValue());
             i.setSmartGroupUUIDs(std::move(uuids));
         },
         false},
    };
    return *table;
}

}  // namespace

PVVisualItem::~PVVisualItem() {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
}

// ---- Item classes ----

std::shared_ptr<PVVisualItem> PVVisualItem::visualItemWithPlist(const Value& plist,
                                                                const std::shared_ptr<PVDocument>& document,
                                                                const std::shared_ptr<platform::Object>& parent) {
    // The stored class name selects the reader. A missing name and the two names listed here give
    // no item, and so does a registered class that is not a visual item, through the cast. Callers
    // must expect null.
    const Value& name = plist.get("class");
    if (!name.isString() || name.asString() == "PVColorItem" || name.asString() == "PVTransparentItem") return nullptr;
    return std::dynamic_pointer_cast<PVVisualItem>(makeWithRegisteredReader(name.asString(), plist, document, parent));
}

bool PVVisualItem::isKindOfClassNamed(std::string_view name) const {
    // Compares with the names registered for the item's class, the list codingClasses builds. The
    // question can thus be asked by name, as initWithPlist does for titles, without the header of
    // the class. An unregistered class answers false.
    const auto info = platform::Coding::registeredClass(className());
    return info && std::find(info->classes.begin(), info->classes.end(), name) != info->classes.end();
}

// ---- Defaults ----

double PVVisualItem::defaultStrokeWidth() { return registeredDefaults().doubleForKey(kDefaultStrokeWidthKey); }
void PVVisualItem::setDefaultStrokeWidth(double width) { registeredDefaults().set(width, kDefaultStrokeWidthKey); }

std::shared_ptr<PVColor> PVVisualItem::defaultStrokeColor() {
    return PVColor::colorWithData(registeredDefaults().dataForKey(kDefaultStrokeColorKey));
}
void PVVisualItem::setDefaultStrokeColor(const platform::Data& colorData) {
    registeredDefaults().set(colorData, kDefaultStrokeColorKey);
}

std::shared_ptr<PVColor> PVVisualItem::defaultFillColor() {
    return PVColor::colorWithData(registeredDefaults().dataForKey(kDefaultFillColorKey));
}
void PVVisualItem::setDefaultFillColor(const platform::Data& colorData) {
    registeredDefaults().set(colorData, kDefaultFillColorKey);
}

double PVVisualItem::defaultShadowRadius() { return registeredDefaults().doubleForKey(kDefaultShadowRadiusKey); }
void PVVisualItem::setDefaultShadowRadius(double radius) { registeredDefaults().set(radius, kDefaultShadowRadiusKey); }

Size PVVisualItem::defaultShadowOffset() {
    // The offset is kept in its string form, such as "{0, 0}", and the setter below expects a
    // string of that form.
    return platform::sizeFromString(registeredDefaults().stringForKey(kDefaultShadowOffsetKey));
}
void PVVisualItem::setDefaultShadowOffset(const std::string& sizeString) {
    registeredDefaults().set(sizeString, kDefaultShadowOffsetKey);
}

double PVVisualItem::defaultReflection() { return registeredDefaults().doubleForKey(kDefaultReflectionKey); }
void PVVisualItem::setDefaultReflection(double reflection) {
    registeredDefaults().set(reflection, kDefaultReflectionKey);
}

void PVVisualItem::setDefaultTint(const platform::Data& colorData) { registeredDefaults().set(colorData, "defaultTint"); }
void PVVisualItem::setDefaultSaturation(double saturation) { registeredDefaults().set(saturation, "defaultSaturation"); }
void PVVisualItem::setDefaultGamma(double gamma) { registeredDefaults().set(gamma, "defaultGamma"); }

// White is the neutral tint: loadThumbnailImageWith treats a component other than 1 as a change to
// the picture.
std::shared_ptr<PVColor> PVVisualItem::defaultTint() { return PVColor::colorWithRed(1, 1, 1, 1); }

std::shared_ptr<PVOpacityEnvelope> PVVisualItem::defaultOpacityEnvelope() {
    return PVOpacityEnvelope::opaqueEnvelope();
}

// ---- Setters ----

template <class T>
void PVVisualItem::setScalar(const char* key, T (PVVisualItem::*getter)() const, void (PVVisualItem::*store)(T),
                             void (PVVisualItem::*publicSet)(T), T value, bool update) {
    // Common path of the plain-value setters. A locked item ignores the call silently, and an
    // equal value ends here too, so neither leaves an undo entry or a notification. NaN differs
    // from itself, so storing it over itself counts as a change.
    if (isLocked()) return;
    const T old = (this->*getter)();
    if (old == value) return;
    // The undo entry calls the public setter instead of the store, so undoing takes this path
    // again and records the redo. Going from 2 to 5 records a call with 2, and undoing that
    // records one with 5.
    recordUndoInvocation<PVVisualItem>([old, publicSet](PVVisualItem& item) { (item.*publicSet)(old); });
    {
        // The inner block closes the announcement of the change before the delayed update is
        // requested.
        platform::KeyValueChangeScope change(*this, key);
        (this->*store)(value);
    }
    // Hiding, mirroring and the replace behaviour pass false and so request no update here.
    if (update) setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

// Swaps one child element for another. Callers test the lock and equality first, because this
// function goes ahead without asking. Arg exists since the public setters differ in signature:
// setTint takes its pointer by value, setFillColor by constant reference.
template <class T, class Arg>
void PVVisualItem::replaceElement(const char* key, const std::shared_ptr<T>& old, const std::shared_ptr<T>& element,
                                  void (PVVisualItem::*store)(std::shared_ptr<T>),
                                  void (PVVisualItem::*publicSet)(Arg)) {
    // The closure holds the old element by shared pointer, so the element outlives its detachment
    // and undo brings back the same object, not a copy.
    recordUndoInvocation<PVVisualItem>([old, publicSet](PVVisualItem& item) { (item.*publicSet)(old); });
    detachChild(old);
    // The new element gets its parent before it is stored, so an observer of the key meets a child
    // that already belongs to the item.
    attachChild(element);
    {
        platform::KeyValueChangeScope change(*this, key);
        (this->*store)(element);
    }
    setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

void PVVisualItem::setHidden(bool hidden) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<bool>("hidden", &PVVisualItem::atomic_hidden, &PVVisualItem::setAtomic_hidden, &PVVisualItem::setHidden,
                    hidden, false);
}

void PVVisualItem::setMirrored(bool mirrored) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<bool>("mirrored", &PVVisualItem::atomic_mirrored, &PVVisualItem::setAtomic_mirrored,
                    &PVVisualItem::setMirrored, mirrored, false);
}

void PVVisualItem::setStrokeWidth(double width) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<double>("strokeWidth", &PVVisualItem::atomic_strokeWidth, &PVVisualItem::setAtomic_strokeWidth,
                      &PVVisualItem::setStrokeWidth, width, true);
}

void PVVisualItem::setStrokeColor(std::shared_ptr<PVColor> color) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    if (!color) {
        // The stage colour, as a colour of the item's own.
        auto document = this->document();
        // Without a document or its settings the colour stays null and goes into the comparison
        // below as such.
        auto settings = document ? document->settings() : nullptr;
        color = settings ? copyOf(settings->backgroundColor()) : nullptr;
    }
    const auto old = atomic_strokeColor();
    if (old && old->isEqualToColor(color.get())) return;
    replaceElement<PVColor>("strokeColor", old, color, &PVVisualItem::setAtomic_strokeColor,
                            &PVVisualItem::setStrokeColor);
}

void PVVisualItem::setFillColor(const std::shared_ptr<PVColor>& color) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    const auto old = atomic_fillColor();
    if (old && color && old->isEqualToColor(color.get())) return;  // none over none is a change
    replaceElement<PVColor>("fillColor", old, color, &PVVisualItem::setAtomic_fillColor, &PVVisualItem::setFillColor);
}

void PVVisualItem::setShadowRadius(double radius) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<double>("shadowRadius", &PVVisualItem::atomic_shadowRadius, &PVVisualItem::setAtomic_shadowRadius,
                      &PVVisualItem::setShadowRadius, radius, true);
}

void PVVisualItem::setShadowOffset(Size offset) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<Size>("shadowOffset", &PVVisualItem::atomic_shadowOffset, &PVVisualItem::setAtomic_shadowOffset,
                    &PVVisualItem::setShadowOffset, offset, true);
}

void PVVisualItem::setReflection(double reflection) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<double>("reflection", &PVVisualItem::atomic_reflection, &PVVisualItem::setAtomic_reflection,
                      &PVVisualItem::setReflection, reflection, true);
}

void PVVisualItem::setOpacityEnvelope(std::shared_ptr<PVOpacityEnvelope> envelope) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    if (!envelope) envelope = defaultOpacityEnvelope();
    const auto old = atomic_opacityEnvelope();
    // Envelopes are compared by identity, not content: a different object with the same curve
    // still replaces the old one and leaves an undo entry.
    if (old == envelope) return;
    replaceElement<PVOpacityEnvelope>("opacityEnvelope", old, envelope, &PVVisualItem::setAtomic_opacityEnvelope,
                                      &PVVisualItem::setOpacityEnvelope);
}

void PVVisualItem::setApplyColorCorrection(bool apply) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<bool>("applyColorCorrection", &PVVisualItem::atomic_applyColorCorrection,
                    &PVVisualItem::setAtomic_applyColorCorrection, &PVVisualItem::setApplyColorCorrection, apply, true);
}

void PVVisualItem::setTint(std::shared_ptr<PVColor> tint) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    // Null stands for the default tint. The comparison that follows goes by colour, so passing
    // null to an item that is already white changes nothing and keeps the existing object.
    if (!tint) tint = defaultTint();
    const auto old = atomic_tint();
    if (old && old->isEqualToColor(tint.get())) return;
    replaceElement<PVColor>("tint", old, tint, &PVVisualItem::setAtomic_tint, &PVVisualItem::setTint);
}

void PVVisualItem::setSaturation(double saturation) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<double>("saturation", &PVVisualItem::atomic_saturation, &PVVisualItem::setAtomic_saturation,
                      &PVVisualItem::setSaturation, saturation, true);
}

void PVVisualItem::setGamma(double gamma) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<double>("gamma", &PVVisualItem::atomic_gamma, &PVVisualItem::setAtomic_gamma, &PVVisualItem::setGamma,
                      gamma, true);
}

void PVVisualItem::setMask(const std::shared_ptr<PVMask>& mask) {
    if (isLocked()) return;
    const auto old = atomic_mask();
    // Setting the mask it already has ends here, which spares detaching and attaching the same
    // object. None over none goes on and counts as a change, as it does for the fill colour.
    if (mask && mask == old) return;
    replaceElement<PVMask>("mask", old, mask, &PVVisualItem::setAtomic_mask, &PVVisualItem::setMask);
}

void PVVisualItem::setMetadata(Value metadata) {
    // Metadata is announced but takes no part in the lock or in undo: it can change on a locked
    // item, and undoing does not bring the old value back.
    platform::KeyValueChangeScope change(*this, "metadata");
    setAtomic_metadata(std::move(metadata));
}

void PVVisualItem::setFileReplaceBehavior(long behavior) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setScalar<long>("fileReplaceBehavior", &PVVisualItem::atomic_fileReplaceBehavior,
                    &PVVisualItem::setAtomic_fileReplaceBehavior, &PVVisualItem::setFileReplaceBehavior, behavior,
                    false);
}

bool PVVisualItem::shouldApplyMask() const {
    // An item usually carries a mask object even when it is unmasked, because the default mask has
    // the type none. Testing the pointer alone would therefore not do.
    const auto mask = this->mask();
    return mask && mask->type() != PVMaskTypeNone;
}

// ---- Transforms and motion envelopes ----

PVVisualItem::Transforms PVVisualItem::atomic_transforms() const { return transforms_.snapshot(); }

void PVVisualItem::setAtomic_transforms(Transforms transforms) { transforms_.assign(std::move(transforms)); }

PVVisualItem::Animations PVVisualItem::atomic_animations() const { return animations_.snapshot(); }

void PVVisualItem::setAtomic_animations(Animations animations) { animations_.assign(std::move(animations)); }

// The list returned is the caller's own, but its elements are the item's:
// adjustTransformsAfterReplacingMediaFile changes the item's transforms through such a list.
// Adding to or removing from it has no effect on the item.
PVVisualItem::Transforms PVVisualItem::transforms() const { return atomic_transforms(); }
PVVisualItem::Animations PVVisualItem::animations() const { return atomic_animations(); }

void PVVisualItem::setTransforms(Transforms transforms) {
    if (isLocked()) return;
    // The elements are attached before the list is stored, so observers find their parent set.
    // Replacing the whole list leaves no undo entry; the methods that work on one index do.
    for (const auto& transform : transforms) attachChild(transform);
    platform::KeyValueChangeScope change(*this, "transforms");
    setAtomic_transforms(std::move(transforms));
}

void PVVisualItem::setAnimations(Animations animations) {
    if (isLocked()) return;
    for (const auto& envelope : animations) attachChild(envelope);
    platform::KeyValueChangeScope change(*this, "animations");
    setAtomic_animations(std::move(animations));
}

unsigned long PVVisualItem::countOfTransforms() const { return transforms_.count(); }

unsigned long PVVisualItem::countOfAnimations() const { return animations_.count(); }

std::shared_ptr<PVTransform> PVVisualItem::objectInTransformsAtIndex(unsigned long index) const {
    return transforms_.at(index);
}

// transformAtFraction asks for index 0 even when the list may be empty and reads null as linear
// timing, so an index past the end has to answer null.
std::shared_ptr<PVAnimationEnvelope> PVVisualItem::objectInAnimationsAtIndex(unsigned long index) const {
    return animations_.at(index);
}

void PVVisualItem::insertObjectInTransformsAtIndex(const std::shared_ptr<PVTransform>& transform,
                                                   unsigned long index) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (isLocked() || !transform) return;
    // The 1 also admits the position just behind the last element. With three transforms, index 3
    // appends; removal and replacement pass 0 and accept 0 to 2.
    if (!isIndexInList(index, countOfTransforms(), 1, "transforms", __PRETTY_FUNCTION__)) return;
    // Insertion and removal are each other's inverse at the same index, so undo and redo alternate
    // between the two methods.
    recordUndoInvocation<PVVisualItem>([index](PVVisualItem& i) { i.removeObjectFromTransformsAtIndex(index); });
    attachChild(transform);
    // Announces the kind of change and the index, so observers can update one position instead of
    // reading the whole list again.
    platform::KeyValueChangeScope change(*this, "transforms", platform::KeyValueChangeKind::Insertion, {index});
    transforms_.insert(index, transform);
}

void PVVisualItem::insertObjectInAnimationsAtIndex(std::shared_ptr<PVAnimationEnvelope> envelope,
                                                   unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    if (!isIndexInList(index, countOfAnimations(), 1, "motion envelopes", __PRETTY_FUNCTION__)) return;
    // A missing envelope becomes a linear one, whereas a missing transform is refused above:
    // timing has a natural default, a placement does not.
    if (!envelope) envelope = PVAnimationEnvelope::linearEnvelope();
    recordUndoInvocation<PVVisualItem>([index](PVVisualItem& i) { i.removeObjectFromAnimationsAtIndex(index); });
    attachChild(envelope);
    platform::KeyValueChangeScope change(*this, "animations", platform::KeyValueChangeKind::Insertion, {index});
    animations_.insert(index, std::move(envelope));
}

void PVVisualItem::removeObjectFromTransformsAtIndex(unsigned long index) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    // Taken out before the list changes, because the undo entry needs this very object to put it
    // back at its index and detachChild needs it too.
    const auto removed = objectInTransformsAtIndex(index);
    if (!isIndexInList(index, countOfTransforms(), 0, "transforms", __PRETTY_FUNCTION__)) return;
    recordUndoInvocation<PVVisualItem>(
        [removed, index](PVVisualItem& i) { i.insertObjectInTransformsAtIndex(removed, index); });
    detachChild(removed);
    platform::KeyValueChangeScope change(*this, "transforms", platform::KeyValueChangeKind::Removal, {index});
    transforms_.erase(index);
}

void PVVisualItem::removeObjectFromAnimationsAtIndex(unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    // Fetched ahead of the index check but not used until that has passed.
    const auto removed = objectInAnimationsAtIndex(index);
    if (!isIndexInList(index, countOfAnimations(), 0, "motion envelopes", __PRETTY_FUNCTION__)) return;
    recordUndoInvocation<PVVisualItem>(
        [removed, index](PVVisualItem& i) { i.insertObjectInAnimationsAtIndex(removed, index); });
    detachChild(removed);
    platform::KeyValueChangeScope change(*this, "animations", platform::KeyValueChangeKind::Removal, {index});
    animations_.erase(index);
}

void PVVisualItem::replaceObjectInTransformsAtIndex(unsigned long index,
                                                    const std::shared_ptr<PVTransform>& transform) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (isLocked() || !transform) return;
    const auto current = objectInTransformsAtIndex(index);
    if (!isIndexInList(index, countOfTransforms(), 0, "transforms", __PRETTY_FUNCTION__)) return;
    // Compared by value. When the values agree, the object passed in is not adopted, so a caller
    // that changes its own object later does not affect the item.
    if (current->isEqualToTransform(*transform)) return;
    recordUndoInvocation<PVVisualItem>(
        [current, index](PVVisualItem& i) { i.replaceObjectInTransformsAtIndex(index, current); });
    // The old transform leaves the item before the new one joins; the undo closure above still
    // holds it.
    detachChild(current);
    attachChild(transform);
    platform::KeyValueChangeScope change(*this, "transforms", platform::KeyValueChangeKind::Replacement, {index});
    transforms_.replace(index, transform);
}

void PVVisualItem::replaceObjectInAnimationsAtIndex(unsigned long index,
                                                    std::shared_ptr<PVAnimationEnvelope> envelope) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    const auto current = objectInAnimationsAtIndex(index);
    if (!isIndexInList(index, countOfAnimations(), 0, "motion envelopes", __PRETTY_FUNCTION__)) return;
    // Null is turned into the linear envelope before the comparison, so passing null where the
    // timing is already linear changes nothing.
    if (!envelope) envelope = PVAnimationEnvelope::linearEnvelope();
    if (current->isEqualToEnvelope(envelope.get())) return;
    recordUndoInvocation<PVVisualItem>(
        [current, index](PVVisualItem& i) { i.replaceObjectInAnimationsAtIndex(index, current); });
    detachChild(current);
    attachChild(envelope);
    platform::KeyValueChangeScope change(*this, "animations", platform::KeyValueChangeKind::Replacement, {index});
    animations_.replace(index, std::move(envelope));
}

// ---- Media answers of the subclasses ----

Size PVVisualItem::originalSize() const { return {}; }
// The empty size means that there is no media. adjustTransformsAfterReplacingMediaFile refuses to
// refit to less than one pixel, so an item that does not override this keeps its transforms.
Size PVVisualItem::rotatedSize() const { return {}; }
double PVVisualItem::preferredRotation() const { return 0.0; }
bool PVVisualItem::needsRotating() const { return false; }
bool PVVisualItem::canUseColorCorrection() const { return false; }
bool PVVisualItem::thumbnailIsTransparent() const { return false; }
bool PVVisualItem::allowSmartGroup() const { return true; }

std::shared_ptr<platform::text::AttributedString> PVVisualItem::titleByReplacingTokenStrings() const {
    return nullptr;
}

// ---- Thumbnail ----

void PVVisualItem::setThumbnailFile(const std::shared_ptr<PVCacheFileRef>& fileRef) {
    // The file is a cache of the picture and not an edit, so neither the lock nor undo applies,
    // and nothing is announced here. The order matters little to readers on other threads: between
    // detaching and storing they may still get the old reference.
    const auto old = atomic_thumbnailFile();
    if (old == fileRef) return;
    detachChild(old);
    setAtomic_thumbnailFile(fileRef);
    attachChild(fileRef);
}

void PVVisualItem::loadThumbnailImage() {}

void PVVisualItem::didChangeThumbnailImage() {
    // The image is already stored when this runs, so the pair merely tells observers to read the
    // key again. One that asks for the value between the two calls already sees the new image.
    willChangeValueForKey("thumbnailImage");
    didChangeValueForKey("thumbnailImage");
}

void PVVisualItem::saveThumbnailToCacheFolder(ImagePtr image) {
    const auto document = this->document();
    if (!image || !document) return;
    // A strong pointer, so that the item stays alive until its file is written;
    // loadThumbnailImageWith makes do with a weak one until its work begins.
    auto self = std::static_pointer_cast<PVVisualItem>(shared_from_this());
    auto group = document->fileIOGroup();
    // Entered before the work is queued. If the block entered the group itself, someone waiting
    // for the document's file work could miss a job that is queued but not yet running.
    group->enter();
    PVBackgroundQueue::dispatchAsyncSerial([self, document, image, group] {
        // Leaves the group when the block ends, whichever return it takes. One exit without it
        // would keep a waiter on the group waiting forever.
        struct Leave {
            const std::shared_ptr<platform::DispatchGroup>& group;
            ~Leave() { group->leave(); }
        } leave{group};
        const auto folder = document->cacheFilesFolderURL();
        if (!folder.isValid()) {
            VQLog("%s: the document has no cache folder", __PRETTY_FUNCTION__);
            return;
        }
        // The name depends on the uuid alone, so within one folder the old and the new thumbnail
        // share a path.
        const std::string name = kThumbnailFilePrefix + self->uuid() + kThumbnailFileSuffix;
        const auto url = folder.URLByAppendingPathComponent(name);
        auto fileRef = PVFileRef::fileRefWithURL<PVCacheFileRef>(url);
        // Has to run before the save: because of the shared path, deleting afterwards would remove
        // the picture just written.
        self->deleteThumbnailFileInCacheFolder();
        if (!fileRef || !PVImageIO::saveImage(image, url.path(), platform::TypeIdentifier::PNG, 1.0)) return;
        VQTrace(kVQLogDomainFileIO, 4, "%s saved file %s", __PRETTY_FUNCTION__, name.c_str());
        fileRef->didCopyFileToCacheFolderOfDocument(document, name);
        const auto fileURL = document->fileURL();
        // A second copy goes into the document's own "Cache" folder, provided that the document
        // has been saved somewhere and the file was not written to that folder in the first place.
        if (fileURL.isValid() && folder != fileURL.URLByAppendingPathComponent("Cache"))
            PVFileRefController::sharedController()->copyFile(fileRef, "Cache", document, nullptr);
        // The reference is set on the main queue, like the image in loadThumbnailImageWith.
        dispatch_async_main_queue([self, fileRef] { self->setThumbnailFile(fileRef); });
    });
}

void PVVisualItem::deleteThumbnailFileInCacheFolder() {
    const auto fileRef = atomic_thumbnailFile();
    if (!fileRef) return;
    const std::string path = fileRef->path();
    if (path.empty()) return;
    const auto document = this->document();
    const std::string name = std::filesystem::path(path).filename().string();
    // The path may come from a read document, so it must pass three tests before anything is
    // deleted: the thumbnail name pattern, a regular file, and a place in this document's cache
    // folder. A reference to "photo.png" fails the first; the file stays and a warning is logged.
    if (document && hasPrefixAndSuffix(name, kThumbnailFilePrefix, kThumbnailFileSuffix) &&
        PVCacheFiles::isRegularFileInFolder(path, document->cacheFilesFolderURL())) {
        std::error_code ignored;
        // The overload with an error code does not throw, so a file that is already gone or in use
        // does not stop the save that follows.
        std::filesystem::remove(path, ignored);
        return;
    }
    VQLog("%s WARNING trying to delete file: %s", __PRETTY_FUNCTION__, path.c_str());
}

void PVVisualItem::loadThumbnailImageWith(ThumbnailMaker fromMedia, EmptyThumbnail empty) {
    // An image that is present ends the call, so whoever wants a new one must clear it first, as
    // update does.
    if (thumbnailImage()) return;
    const auto thumbnailFile = atomic_thumbnailFile();
    const platform::URL mediaURL = readableMediaURL();
    const std::string thumbnailPath = thumbnailFile ? thumbnailFile->path() : std::string();
    const std::string mediaPath = mediaURL.isValid() ? mediaURL.path() : std::string();
    // The look is read here on the calling thread and handed to the block by value, so one picture
    // is made from one set of values even if the item changes meanwhile.
    const auto tint = atomic_tint();
    const double red = tint ? tint->r() : 0, green = tint ? tint->g() : 0, blue = tint ? tint->b() : 0;
    const double saturation = atomic_saturation();
    // A gamma outside its range (0 from an older file) would wash the picture out.
    const double gamma = atomic_gamma() > 0.25 ? std::min(atomic_gamma(), 4.0) : 0.25;
    const auto changesPicture = [](double value) { return !(value == 1.0); };  // NaN counts as a change
    // With the flag off, or with a white tint and both saturation and gamma at 1, the picture is
    // used as loaded and the correction pass is skipped.
    const bool corrects = atomic_applyColorCorrection() &&
                          (changesPicture(red) || changesPicture(green) || changesPicture(blue) ||
                           changesPicture(saturation) || changesPicture(atomic_gamma()));
    // Weak, so a queued thumbnail does not keep a discarded item alive; the block ends at once
    // when the item is gone or has left its document.
    std::weak_ptr<PVVisualItem> weak = std::static_pointer_cast<PVVisualItem>(shared_from_this());
    PVBackgroundQueue::dispatchAsync([weak, fromMedia = std::move(fromMedia), empty, thumbnailPath, mediaPath, red,
                                      green, blue, saturation, gamma, corrects] {
        auto self = weak.lock();
        if (!self || !self->document()) return;
        ImagePtr image;
        // The cached file is tried first because it spares decoding the media. The media is the
        // fallback when there is no such file or it cannot be read.
        if (!thumbnailPath.empty()) image = PVImageIO::newImageForFile(thumbnailPath);
        if (!image && !mediaPath.empty()) {
            image = fromMedia(mediaPath);
            // The image may be null here if the media could not be decoded; saving ignores a null
            // image.
            self->saveThumbnailToCacheFolder(image);  // the file keeps the uncorrected picture
        }
        if (image && corrects) image = PVImageIO::colorCorrectedImage(image, red, green, blue, saturation, gamma);
        // With Drop, a failed load leaves the present thumbnail alone. Otherwise the null image
        // goes on and replaces it, and observers are told.
        if (!image && empty == EmptyThumbnail::Drop) return;
        dispatch_async_main_queue([self = std::move(self), image = std::move(image)] {
            // Asked a second time, since the item may have left the document while the picture was
            // being made.
            if (!self->document()) return;
            PVModelObjectFifoCache::addModelObject(self);
            // Store first, then notify: didChangeThumbnailImage announces the key without carrying
            // the image.
            self->setThumbnailImage(image);
            self->didChangeThumbnailImage();
        });
    });
}

void PVVisualItem::invalidateThumbnail() {
    setThumbnailImage(nullptr);
    // The reference has to go along with the image, because a load would otherwise take the
    // outdated picture from the cached file again. The file itself is not deleted here.
    setThumbnailFile(nullptr);
}

void PVVisualItem::update() {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    // The old thumbnail shows until the new one arrives.
    auto kept = thumbnailImage();
    // loadThumbnailImageWith does nothing while an image is set, so the image is taken away just
    // for the call. The new one arrives through the main queue; when update runs on that queue as
    // well, restoring the old image happens first and cannot overwrite it.
    setThumbnailImage(nullptr);
    loadThumbnailImage();
    setThumbnailImage(std::move(kept));
}

void PVVisualItem::purgeCachedData() {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    setThumbnailImage(nullptr);
}

// ---- Geometry ----

double PVVisualItem::maxZoom() const {
    // Starts at 0, which is also the answer for an item without transforms.
    double zoom = 0.0;
    for (const auto& transform : transforms()) zoom = std::max(zoom, transform->zoom());
    return zoom;
}

double PVVisualItem::minZoom() const {
    // An item without transforms answers with this starting value, so a caller must not take
    // 1000000 for a real zoom. maxZoom and avgZoom answer 0 in that case.
    double zoom = 1000000.0;
    for (const auto& transform : transforms()) zoom = std::min(zoom, transform->zoom());
    return zoom;
}

double PVVisualItem::avgZoom() const {
    const auto list = transforms();
    // Without this test an empty list would divide 0 by 0 and give NaN.
    if (list.empty()) return 0.0;
    double sum = 0;
    for (const auto& transform : list) sum += transform->zoom();
    return sum / double(list.size());
}

std::shared_ptr<PVTransform> PVVisualItem::firstTransform() const { return transforms_.front(); }

std::shared_ptr<PVTransform> PVVisualItem::lastTransform() const { return transforms_.back(); }

std::shared_ptr<PVTransform> PVVisualItem::halfTimeTransform() const {
    // Without transforms the answer is this neutral one: centred, zoom 1, no rotation. Otherwise
    // each value is the plain mean of first and last, so zooms 1 and 4 give 2.5.
    // transformAtFraction interpolates the zoom differently and gives 2 for a linear half.
    auto half = PVTransform::transformWithPosition({0, 0}, 1.0, 0.0);
    const auto first = firstTransform();
    const auto last = lastTransform();
    if (!first) return half;
    const auto a = first->position();
    const auto b = last->position();
    half->setPosition({(a.x + b.x) * 0.5, (a.y + b.y) * 0.5});
    half->setZoom((first->zoom() + last->zoom()) * 0.5);
    half->setRotation((first->rotation() + last->rotation()) * 0.5);
    return half;
}

std::shared_ptr<PVTransform> PVVisualItem::transformAtFraction(double fraction) const {
    auto result = PVTransform::transformWithPosition({0, 0}, 1.0, 0.0);
    const auto first = firstTransform();
    const auto last = lastTransform();
    if (!first) return result;
    const double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0;  // NaN counts as 0
    // The first envelope alone shapes the path from the first to the last transform; transforms in
    // between play no part. Without an envelope the progress p equals the fraction.
    const auto envelope = objectInAnimationsAtIndex(0);
    const double p = envelope ? PVTiming::calcPosition(envelope->start(), envelope->easeIn(), envelope->easeOut(),
                                                       envelope->finish(), f)
                              : f;
    const auto slide = parentSlide();
    // On a slide without animation, or outside a slide, the item rests at its first transform
    // whatever the fraction is.
    if (!slide || !slide->isAnimated()) {
        result->setPosition(first->position());
        result->setZoom(first->zoom());
        result->setRotation(first->rotation());
        return result;
    }
    // Both zooms are divided by, and their ratio goes into a logarithm, so zero or a negative
    // value would spoil the result.
    const double z1 = usableZoom(first->zoom());
    const double z2 = usableZoom(last->zoom());
    // The zoom grows by equal factors in equal steps, not by equal amounts. From 1 to 4 at p =
    // 0.5: log2(4) is 2, half of it is 1, and 2 to the power 1 gives 2, where a straight line
    // would give 2.5.
    const double zoom = z1 * std::pow(2.0, p * std::log2(z2 / z1));
    const double rotation = first->rotation() * (1 - p) + last->rotation() * p;
    const double k = z1 / z2;
    // The ratio of the zooms taken so that it is at least 1, whichever way the zoom goes: 1 to 4
    // and 4 to 1 both give 4.
    const double m = k >= 1 ? k : 1 / k;
    // The position advances by the share of the zoom change already covered, so both move
    // together. From 1 to 4 with the zoom at 2, w is 1/3, and x from 0 to 90 stands at 30. For
    // zooms within 2 percent of each other the divisor nears 0, so the progress itself is used.
    const double w = m > 1.02 ? std::fabs(zoom - z1) / std::fabs(z2 - z1) : p;
    const auto a = first->position();
    const auto b = last->position();
    result->setPosition({a.x * (1 - w) + b.x * w, a.y * (1 - w) + b.y * w});
    result->setZoom(zoom);
    result->setRotation(rotation);
    return result;
}

namespace {

// Exchanges the values of two transforms of a list; nothing when an index is out of range.
void exchangeValues(const PVVisualItem::Transforms& list, unsigned long i, unsigned long j) {
    if (i < list.size() && j < list.size()) PVSimpleTransform::exchangeValues(*list[i], *list[j]);
}

}  // namespace

void PVVisualItem::exchangeTransformAtIndex(unsigned long i, unsigned long j) {
    exchangeValues(transforms(), i, j);
    exchangeValues(initialPlaceholderTransforms(), i, j);
    if (const auto mask = this->mask()) {
        // The mask has a list of its own that may be shorter than the item's, so its count is
        // tested separately.
        if (i < mask->countOfTransforms() && j < mask->countOfTransforms()) mask->exchangeTransformAtIndex(i, j);
    }
}

void PVVisualItem::adjustTransformsAfterReplacingMediaFile() {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    const long behavior = fileReplaceBehavior();
    // A locked item and the keep behaviour return before the caches are purged as well; the other
    // paths end with the purge.
    if (isLocked() || behavior == PVFileReplaceKeep) return;
    const Size rotated = rotatedSize();
    const double pr = preferredRotation();
    // The range test relies on the six refitting behaviours being numbered in a row, from fitting
    // the stage to filling the mask. A new one must be placed inside that range and given a branch
    // below.
    const bool refits = behavior >= PVFileReplaceFitStage && behavior <= PVFileReplaceFillMask;
    // The size is a divisor in the branches below. The test is written as a negation so that NaN
    // is turned away along with sizes below one pixel.
    if (refits && !(rotated.width >= 1 && rotated.height >= 1)) {
        VQLog("%s: the new media's size %s is below one pixel; the transforms stay", __PRETTY_FUNCTION__,
              platform::stringFromSize(rotated).c_str());
    } else if (refits) {
        const bool fit = behavior == PVFileReplaceFitStage || behavior == PVFileReplaceFitPlaceholder ||
                         behavior == PVFileReplaceFitMask;
        // Fitting takes the smaller ratio, so the whole picture shows; filling takes the larger,
        // so no gap remains. For a stage of 1920 x 1080 and media of 4000 x 3000 the ratios are
        // 0.48 and 0.36: fitting uses 0.36, filling 0.48.
        const auto pick = [fit](double a, double b) { return fit ? std::min(a, b) : std::max(a, b); };
        const auto list = transforms();
        const auto first = list.empty() ? nullptr : list.front();
        const auto last = list.empty() ? nullptr : list.back();
        if (behavior == PVFileReplaceFitStage || behavior == PVFileReplaceFillStage) {
            const auto document = this->document();
            const auto settings = document ? document->settings() : nullptr;
            const Size stage = settings ? settings->stageSize() : Size{};
            const double zoom = pick(stage.width / rotated.width, stage.height / rotated.height);
            // Every transform gets the same values, so the item stands centred on the stage and
            // any motion between its transforms is gone.
            for (const auto& transform : list) {
                transform->setPosition({0, 0});
                transform->setZoom(zoom);
                transform->setRotation(pr);
            }
        } else if (behavior == PVFileReplaceFitPlaceholder || behavior == PVFileReplaceFillPlaceholder) {
            // Captured at the first use of the item, or now if that has not happened, so the frame
            // does not depend on what earlier fits made of the transforms.
            const auto captured = initialPlaceholderTransforms();
            const Size frame = initialPlaceholderSize();
            const auto refit = [&](const std::shared_ptr<PVTransform>& transform,
                                   const std::shared_ptr<PVTransform>& placeholder) {
                // Either side may be missing when its list is empty; the transform then stays as
                // it is.
                if (!transform || !placeholder) return;
                const double z = usableZoom(placeholder->zoom());
                // The frame's size on the stage is its size times the placeholder's zoom. A frame
                // of 400 x 300 at zoom 0.5 and media of 800 x 800 give 0.25 and 0.1875: filling
                // uses the first, fitting the second. The position is left alone.
                transform->setZoom(pick(z * frame.width / rotated.width, z * frame.height / rotated.height));
                transform->setRotation(placeholder->rotation() + pr);
            };
            refit(first, captured.empty() ? nullptr : captured.front());
            // With a single transform, first and last are the same object, and this second call
            // decides its values. Transforms between the two ends are not refitted.
            refit(last, captured.empty() ? nullptr : captured.back());
        } else {
            const auto mask = this->mask();
            const bool hasTransforms = mask && mask->countOfTransforms() > 0;
            const Size s = mask ? mask->size() : Size{};
            // A mask without transforms, or no mask at all, leaves these null; the boxes below are
            // then empty and the item goes to the origin.
            const auto maskFirst = hasTransforms ? mask->firstTransform() : nullptr;
            const auto maskLast = hasTransforms ? mask->lastTransform() : nullptr;
            const platform::Rect rf = maskFirst ? maskFirst->enclosingBoundsWithSize(s) : platform::Rect{};
            const platform::Rect rl = maskLast ? maskLast->enclosingBoundsWithSize(s) : platform::Rect{};
            // Takes the larger width and the larger height of the two boxes, which may come from
            // different ends: 300 x 200 and 200 x 400 give 300 x 400. One zoom then serves both
            // ends, and a filled mask stays covered throughout.
            const Size bounds{std::max(rf.size.width, rl.size.width), std::max(rf.size.height, rl.size.height)};
            const double zoom = pick(bounds.width / rotated.width, bounds.height / rotated.height);
            const auto place = [&](const std::shared_ptr<PVTransform>& transform,
                                   const std::shared_ptr<PVTransform>& maskTransform) {
                if (!transform) return;
                // The item follows the mask's position at each end, but takes the media's own
                // rotation, not the mask's.
                transform->setPosition(maskTransform ? maskTransform->position() : platform::Point{});
                transform->setZoom(zoom);
                transform->setRotation(pr);
            };
            place(first, maskFirst);
            place(last, maskLast);
        }
    }
    // Runs even when the new media was too small to refit, because the slide's cached images may
    // still show the old media.
    purgeSlideCaches();
}

// ---- Tree ----

std::shared_ptr<PVSlide> PVVisualItem::parentSlide() const {
    // Null when the parent is something other than a slide, so callers test the result.
    return std::dynamic_pointer_cast<PVSlide>(parentElement());
}

void PVVisualItem::purgeSlideCaches() const {
    if (const auto slide = parentSlide()) {
        slide->purgeCacheImages();
        slide->purgeCacheFiles();
    }
}

// ---- Contract ----

void PVVisualItem::initDataFields() {
    PVSlideElement::initDataFields();
    setAtomic_hidden(false);
    setAtomic_mirrored(false);
    setAtomic_strokeWidth(0.0);
    setAtomic_strokeColor(nullptr);
    setAtomic_fillColor(nullptr);
    // Shadow, reflection and colour correction start from the defaults, while the stroke width
    // starts at 0; setMediaItemLook applies the default width later.
    setAtomic_shadowRadius(defaultShadowRadius());
    setAtomic_shadowOffset(defaultShadowOffset());
    setAtomic_reflection(defaultReflection());
    setAtomic_applyColorCorrection(defaultApplyColorCorrection());
    setAtomic_saturation(defaultSaturation());
    setAtomic_gamma(defaultGamma());
    setAtomic_mask(nullptr);
    // The reader sets the stroke colour, the envelope and the tint from the dictionary, and makes
    // the default mask when it stores none.
    if (!isReadingPlist()) {
        // The public setter attaches the colour itself. The envelope and the tint are stored
        // directly below and so have to be attached by hand.
        setStrokeColor(defaultStrokeColor());
        auto envelope = defaultOpacityEnvelope();
        // Attached before the move, because the local pointer is empty afterwards.
        attachChild(envelope);
        setAtomic_opacityEnvelope(std::move(envelope));
        auto tint = defaultTint();
        attachChild(tint);
        setAtomic_tint(std::move(tint));
        attachDefaultMask();
    }
    setAtomic_transforms({});
    setAtomic_animations({});
    setAtomic_metadata(Value());
    setAtomic_fileReplaceBehavior(PVFileReplaceFillPlaceholder);
    setThumbnailImage(nullptr);
    setAtomic_thumbnailFile(nullptr);
    setAtomic_smartGroupUUIDs(std::nullopt);
    // Held to the end of the function and therefore taken last, so no setter above runs under it.
    // Clearing both fields makes the next request capture the frame anew.
    std::lock_guard guard(placeholderMutex_);
    initialPlaceholderSize_ = {};
    initialPlaceholderTransforms_.reset();
}

void PVVisualItem::attachDefaultMask() {
    // An item without masking still gets a mask object, of the type none, so the mask can be
    // edited without creating one first; shouldApplyMask answers false for it.
    auto mask = PVSimpleMask::maskWithType<PVMask>(PVMaskTypeNone, {0, 0}, 0.0);
    attachChild(mask);
    setAtomic_mask(std::move(mask));
}

void PVVisualItem::setMediaItemLook() {
    const auto document = this->document();
    const auto settings = document ? document->settings() : nullptr;
    // Opaque black stands in for the stage colour when there is no document, no settings or no
    // colour in them.
    const auto stageColor = settings && settings->backgroundColor() ? settings->backgroundColor()
                                                                     : PVColor::colorWithRed(0, 0, 0, 1);
    auto envelope = PVOpacityEnvelope::opaqueEnvelope();
    // Two separate copies, because an element has one parent: stroke and fill must not share an
    // object with each other or with the document's settings.
    auto stroke = copyOf(stageColor);
    auto fill = copyOf(stageColor);
    attachChild(envelope);
    attachChild(stroke);
    attachChild(fill);
    // Stored directly, so giving an item its starting look leaves no undo entry, sends no
    // notification and does not ask about the lock.
    setAtomic_strokeWidth(defaultStrokeWidth());
    setAtomic_strokeColor(std::move(stroke));
    setAtomic_fillColor(std::move(fill));
    setAtomic_opacityEnvelope(std::move(envelope));
}

void PVVisualItem::setDocument(const std::shared_ptr<PVDocument>& document) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVSlideElement::setDocument(document);
    // Passes the document on to whatever the item owns, so a new kind of child must be added here
    // too. The array holds strong pointers, which keeps the children alive during the loop even if
    // one is replaced meanwhile.
    const std::shared_ptr<PVModelElement> children[] = {atomic_strokeColor(), atomic_fillColor(),
                                                        atomic_opacityEnvelope(), atomic_tint(), atomic_mask(),
                                                        atomic_thumbnailFile()};
    for (const auto& child : children)
        if (child) child->setDocument(document);
    for (const auto& transform : transforms()) transform->setDocument(document);
    for (const auto& envelope : animations()) envelope->setDocument(document);
    // Copied under the lock and used outside it, so no child is called while the mutex is held.
    // The field is read directly because initialPlaceholderTransforms would capture the frame if
    // none was there yet.
    std::optional<Transforms> captured;
    {
        std::lock_guard guard(placeholderMutex_);
        captured = initialPlaceholderTransforms_;
    }
    if (captured)
        for (const auto& transform : *captured) transform->setDocument(document);
}

void PVVisualItem::cleanupSubTree() {
    // Cleans the item itself before its children.
    cleanup();
    const std::shared_ptr<PVModelElement> children[] = {atomic_strokeColor(), atomic_fillColor(),
                                                        atomic_opacityEnvelope(), atomic_tint()};
    for (const auto& child : children)
        if (child) child->cleanupSubTree();
    for (const auto& transform : transforms()) transform->cleanupSubTree();
    for (const auto& envelope : animations()) envelope->cleanupSubTree();
}

std::shared_ptr<PVModelElement> PVVisualItem::newInstance() const {
    (void)registeredForArchives;
    return platform::make<PVVisualItem>();
}

// Fills a new item from another one. Child elements are copied and given this item as parent,
// since sharing them would let a change in one item show in the other. The thumbnail image and
// file are not taken over here: the file is named after the source's uuid, and the source deletes
// it when it saves a new one.
void PVVisualItem::copyFieldsFrom(const PVModelElement& source) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVSlideElement::copyFieldsFrom(source);
    // The cast is unchecked, so the source must be a visual item.
    const auto& other = static_cast<const PVVisualItem&>(source);
    const auto self = shared_from_this();
    // Sets the parent directly and returns the element, which lets it wrap a copy inside a setter
    // call. Null passes through, so missing colours stay missing.
    const auto adopt = [&self](const auto& element) {
        if (element) element->setParentElement(self);
        return element;
    };
    setAtomic_hidden(other.atomic_hidden());
    setAtomic_mirrored(other.atomic_mirrored());
    setAtomic_fileReplaceBehavior(other.atomic_fileReplaceBehavior());
    setAtomic_strokeWidth(other.atomic_strokeWidth());
    setAtomic_strokeColor(adopt(copyOf(other.atomic_strokeColor())));
    setAtomic_fillColor(adopt(copyOf(other.atomic_fillColor())));
    setAtomic_shadowRadius(other.atomic_shadowRadius());
    setAtomic_shadowOffset(other.atomic_shadowOffset());
    setAtomic_reflection(other.atomic_reflection());
    setAtomic_opacityEnvelope(adopt(copyOf(other.atomic_opacityEnvelope())));
    setAtomic_applyColorCorrection(other.atomic_applyColorCorrection());
    setAtomic_tint(adopt(copyOf(other.atomic_tint())));
    setAtomic_saturation(other.atomic_saturation());
    setAtomic_gamma(other.atomic_gamma());
    setAtomic_mask(adopt(copyOf(other.atomic_mask())));
    setAtomic_metadata(other.atomic_metadata());
    // The getter captures the source's frame if that has not happened yet, so source and copy
    // share the same starting frame from here on. Copying may therefore fill the source's cache.
    setInitialPlaceholderSize(other.initialPlaceholderSize());
    // The setter makes copies of its own, so the source's captured transforms are not shared.
    setInitialPlaceholderTransforms(other.initialPlaceholderTransforms());
    setAtomic_smartGroupUUIDs(other.atomic_smartGroupUUIDs());
    // The copy still lists the uuids of the source's group; this entry lets
    // convertSmartGroupUUIDsInSlides rewrite them. Say A and B both list A, B: their copies list
    // A, B too, and with A to C and B to D recorded, the conversion turns both lists into C, D.
    addToSmartGroupMap_srcUUID(other.uuid(), uuid());
    Transforms transforms;
    for (const auto& transform : other.transforms()) transforms.push_back(adopt(copyOf(transform)));
    Animations animations;
    for (const auto& envelope : other.animations()) animations.push_back(adopt(copyOf(envelope)));
    setAtomic_transforms(std::move(transforms));
    setAtomic_animations(std::move(animations));
}

void PVVisualItem::willDealloc() {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // Done while the uuid can still be asked, before the base tears the item down. Otherwise an
    // entry naming a dead item would stay in the process-wide map until the next conversion clears
    // it.
    smartGroupMapRemoveUUID(uuid());
    PVSlideElement::willDealloc();
}

// Some keys differ from the property names: hidden is stored as "invisible", the fill colour as
// "newFillColor" and the group as "smartGroup". initWithPlist and the keyed archive use the same
// names, so a change here must be made there as well.
Value PVVisualItem::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    Value plist = PVSlideElement::plist();
    plist.set("class", className());
    plist.set("invisible", atomic_hidden());
    plist.set("mirrored", atomic_mirrored());
    plist.set("strokeWidth", atomic_strokeWidth());
    // A missing child leaves its key out; the reader then builds the child from an empty
    // dictionary.
    if (auto color = atomic_strokeColor()) plist.set("strokeColor", color->plist());
    if (auto color = atomic_fillColor()) plist.set("newFillColor", color->plist());
    plist.set("shadowRadius", atomic_shadowRadius());
    plist.set("shadowOffset", platform::stringFromSize(atomic_shadowOffset()));
    plist.set("reflection", atomic_reflection());
    if (auto envelope = atomic_opacityEnvelope()) plist.set("opacityEnvelope", envelope->plist());
    plist.set("fileReplaceBehavior", atomic_fileReplaceBehavior());
    plist.set("applyColorCorrection", atomic_applyColorCorrection());
    if (auto tint = atomic_tint()) plist.set("tint", tint->plist());
    plist.set("saturation", atomic_saturation());
    plist.set("gamma", atomic_gamma());
    if (auto mask = atomic_mask()) plist.set("mask", mask->plist());
    plist.set("transforms", plistsWithModelElements(asElements(transforms())));
    plist.set("animations", plistsWithModelElements(asElements(animations())));
    if (const Value metadata = atomic_metadata(); !metadata.isNull()) {
        try {
            // Metadata is stored as archive data, not as a nested dictionary. If it cannot be
            // archived, the failure is logged and the item is written without it, so one odd value
            // does not cost the user the document.
            plist.set("metadata", platform::KeyedArchiver::archivedDataWithRootValue(metadata));
        } catch (const std::exception& e) {
            VQLog("%s: the metadata cannot be archived (%s); it is not written", __PRETTY_FUNCTION__, e.what());
        }
    }
    if (auto fileRef = atomic_thumbnailFile()) plist.set("thumbnailFile", fileRef->plist());
    // Both placeholder getters capture the frame when none is there yet, so a written item has one
    // from its first save on.
    plist.set("initialPlaceholderSize", platform::stringFromSize(initialPlaceholderSize()));
    plist.set("initialPlaceholderTransforms", plistsWithModelElements(asElements(initialPlaceholderTransforms())));
    // An empty group is not written and so comes back as no group at all.
    if (auto uuids = atomic_smartGroupUUIDs(); uuids && !uuids->empty()) {
        Value list = Value::array();
        for (const auto& uuid : *uuids) list.push_back(uuid);
        plist.set("smartGroup", std::move(list));
    }
    return plist;
}

namespace {

// The metadata a dictionary form holds: a dictionary as it is, or the dictionary of a keyed archive
// of property-list classes; null otherwise.
Value metadataFromPlist(const Value& stored) {
    if (stored.isDictionary()) return stored;
    if (!stored.isData()) return Value();
    try {
        // Decoding is limited to property-list classes, so the archive cannot create other kinds
        // of object.
        Value decoded = platform::KeyedUnarchiver::unarchivedValueFromData(
            stored.asData(), platform::KeyedUnarchiver::propertyListClasses());
        if (decoded.isDictionary()) return decoded;
    } catch (const std::exception& e) {
        // A damaged archive costs the metadata but not the item, whose reading goes on.
        VQLog("PVVisualItem: metadata that is not an archive of a dictionary is dropped (%s)", e.what());
    }
    return Value();
}

// A dictionary to read a child from: the stored one, or an empty one when the key is missing.
const Value& dictionaryOrEmpty(const Value& stored) {
    // Handed out by reference, so the empty dictionary has to outlast the call; a local one would
    // dangle.
    static const auto* empty = new Value(Value::dictionary());
    return stored.isNull() ? *empty : stored;
}

}  // namespace

bool PVVisualItem::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                 const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVSlideElement::initWithPlist(plist, document, parent)) return false;
    const auto self = shared_from_this();
    setAtomic_hidden(plist.get("invisible").boolValue());
    setAtomic_mirrored(plist.get("mirrored").boolValue());
    setAtomic_strokeWidth(plist.get("strokeWidth").doubleValue());
    // The children are made with this item as their parent, so they are stored directly without
    // being attached again.
    setAtomic_strokeColor(makeWithPlist<PVColor>(dictionaryOrEmpty(plist.get("strokeColor")), document, self));
    setAtomic_fillColor(makeWithPlist<PVColor>(dictionaryOrEmpty(plist.get("newFillColor")), document, self));
    setAtomic_opacityEnvelope(
        makeWithPlist<PVOpacityEnvelope>(dictionaryOrEmpty(plist.get("opacityEnvelope")), document, self));
    // Kept in a local because the decision about the correction flag below still needs its
    // components; it is moved into the item after that.
    auto tint = makeWithPlist<PVColor>(dictionaryOrEmpty(plist.get("tint")), document, self);
    setAtomic_shadowRadius(plist.get("shadowRadius").doubleValue());
    setAtomic_shadowOffset(platform::sizeFromString(plist.get("shadowOffset").stringValue()));
    setAtomic_reflection(plist.get("reflection").doubleValue());
    const double saturation = plist.get("saturation").doubleValue();
    const double gamma = plist.get("gamma").doubleValue();
    setAtomic_saturation(saturation);
    setAtomic_gamma(gamma);
    // find tells a missing key from a stored false, which get would blur. A stored false must win
    // even when the values would change the picture.
    if (const Value* apply = plist.find("applyColorCorrection")) {
        setAtomic_applyColorCorrection(apply->boolValue());
    } else {
        // Older writers stored no flag: a correction that changes anything was meant to apply.
        const bool tinted = tint && (tint->r() != 1.0 || tint->g() != 1.0 || tint->b() != 1.0);
        // A white tint with saturation 1 and gamma 1.2 turns the correction on; all neutral values
        // leave it off.
        setAtomic_applyColorCorrection(tinted || saturation != 1.0 || gamma != 1.0);
    }
    setAtomic_tint(std::move(tint));
    if (const Value* mask = plist.find("mask")) setAtomic_mask(makeWithPlist<PVMask>(*mask, document, self));
    else attachDefaultMask();
    setAtomic_transforms(modelElementsWithPlists<PVTransform>(plist.get("transforms"), document, self));
    setAtomic_animations(modelElementsWithPlists<PVAnimationEnvelope>(plist.get("animations"), document, self));
    setAtomic_metadata(metadataFromPlist(plist.get("metadata")));
    if (const Value* fileRef = plist.find("thumbnailFile"))
        setThumbnailFile(PVCacheFileRef::fileRefWithPlist(*fileRef, document, self));
    // A title has no media file, so a missing reference is normal there. Other items without one
    // go through the repair, which is given the names of the folders concerned.
    if (!isKindOfClassNamed("PVTitleItem") && !atomic_fileRef())
        repairMissingFileRef(document, {"Images", "Files"}, "-[PVVisualItem initWithPlist:document:parentElement:]");
    // A missing key leaves the behaviour as it stands.
    if (const Value* behavior = plist.find("fileReplaceBehavior")) setAtomic_fileReplaceBehavior(behavior->integerValue());
    // A size below one pixel counts as not captured, and initialPlaceholderSize then measures the
    // item when next asked.
    setInitialPlaceholderSize(platform::sizeFromString(plist.get("initialPlaceholderSize").stringValue()));
    if (const Value* captured = plist.find("initialPlaceholderTransforms"))
        captureInitialPlaceholderTransforms(modelElementsWithPlists<PVTransform>(*captured, document, self));
    if (const Value* group = plist.find("smartGroup")) {
        UUIDList uuids;
        // Anything but an array yields an empty group here, not a missing one.
        if (group->isArray())
            for (const auto& entry : group->asArray()) uuids.push_back(entry.stringValue());
        setSmartGroupUUIDs(std::move(uuids));
    }
    return true;
}

void PVVisualItem::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVSlideElement::encodeWithCoder(coder);
    // Hidden and mirrored are written as integers, the correction flag further down as a boolean.
    // The decoder reads each with the matching call, so the two have to change together.
    coder.encodeInteger(atomic_hidden() ? 1 : 0, "invisible");
    coder.encodeInteger(atomic_mirrored() ? 1 : 0, "mirrored");
    coder.encodeDouble(atomic_strokeWidth(), "strokeWidth");
    coder.encodeObject(Value(atomic_strokeColor()), "strokeColor");
    coder.encodeObject(Value(atomic_fillColor()), "newFillColor");
    coder.encodeDouble(atomic_shadowRadius(), "shadowRadius");
    coder.encodeString(platform::stringFromSize(atomic_shadowOffset()), "shadowOffset");
    coder.encodeDouble(atomic_reflection(), "reflection");
    coder.encodeObject(Value(atomic_opacityEnvelope()), "opacityEnvelope");
    coder.encodeBool(atomic_applyColorCorrection(), "applyColorCorrection");
    coder.encodeObject(Value(atomic_tint()), "tint");
    coder.encodeDouble(atomic_saturation(), "saturation");
    coder.encodeDouble(atomic_gamma(), "gamma");
    coder.encodeObject(Value(atomic_mask()), "mask");
    Value transforms = Value::array();
    for (const auto& transform : this->transforms()) transforms.push_back(Value(transform));
    coder.encodeObject(transforms, "transforms");
    Value animations = Value::array();
    for (const auto& envelope : this->animations()) animations.push_back(Value(envelope));
    coder.encodeObject(animations, "animations");
    coder.encodeObject(atomic_metadata(), "metadata");
    coder.encodeInteger(atomic_fileReplaceBehavior(), "fileReplaceBehavior");
    // The archive carries the picture itself, which the dictionary form does not, so an unarchived
    // item can show a thumbnail before any file is read. Transparency is passed on because it
    // bears on how the image is encoded.
    if (const auto image = thumbnailImage()) {
        auto data = PVImageIO::dataFromImage(image, thumbnailIsTransparent());
        if (!data.empty()) coder.encodeData(data, "thumbnailImage");
    }
    if (const auto fileRef = atomic_thumbnailFile()) coder.encodeObject(Value(fileRef), "thumbnailFile");
    // Reads the fields directly and copies them under the lock: archiving thus does not capture a
    // frame, unlike plist, and no child is encoded while the mutex is held.
    Size size;
    std::optional<Transforms> captured;
    {
        std::lock_guard guard(placeholderMutex_);
        size = initialPlaceholderSize_;
        captured = initialPlaceholderTransforms_;
    }
    coder.encodeString(platform::stringFromSize(size), "initialPlaceholderSize");
    if (captured) {
        Value list = Value::array();
        for (const auto& transform : *captured) list.push_back(Value(transform));
        coder.encodeObject(list, "initialPlaceholderTransforms");
    }
    // Here an empty group is written too and survives the round trip, unlike in the dictionary
    // form.
    if (const auto uuids = atomic_smartGroupUUIDs()) {
        Value list = Value::array();
        for (const auto& uuid : *uuids) list.push_back(uuid);
        coder.encodeObject(list, "smartGroup");
    }
}

namespace {

// A key that holds no array gives an empty list. Entries of another type are left out, so the
// result holds no null, but later elements then move up.
template <class T>
std::vector<std::shared_ptr<T>> decodeElements(platform::KeyedUnarchiver& coder, std::string_view key) {
    std::vector<std::shared_ptr<T>> elements;
    const Value list = coder.decodeObject(key);
    if (!list.isArray()) return elements;
    for (const auto& entry : list.asArray())
        if (auto element = entry.objectAs<T>()) elements.push_back(std::move(element));
    return elements;
}

}  // namespace

bool PVVisualItem::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVSlideElement::initWithCoder(coder)) return false;
    // The values are stored directly, so reading an archive neither asks about the lock nor
    // records undo for them.
    setAtomic_hidden(coder.decodeInteger("invisible") != 0);
    setAtomic_mirrored(coder.decodeInteger("mirrored") != 0);
    setAtomic_strokeWidth(coder.decodeDouble("strokeWidth"));
    setAtomic_strokeColor(coder.decodeObject("strokeColor").objectAs<PVColor>());
    setAtomic_fillColor(coder.decodeObject("newFillColor").objectAs<PVColor>());
    setAtomic_shadowRadius(coder.decodeDouble("shadowRadius"));
    setAtomic_shadowOffset(platform::sizeFromString(coder.decodeObject("shadowOffset").stringValue()));
    setAtomic_reflection(coder.decodeDouble("reflection"));
    setAtomic_opacityEnvelope(coder.decodeObject("opacityEnvelope").objectAs<PVOpacityEnvelope>());
    setAtomic_applyColorCorrection(coder.decodeBool("applyColorCorrection"));
    setAtomic_tint(coder.decodeObject("tint").objectAs<PVColor>());
    setAtomic_saturation(coder.decodeDouble("saturation"));
    setAtomic_gamma(coder.decodeDouble("gamma"));
    setAtomic_mask(coder.decodeObject("mask").objectAs<PVMask>());
    setAtomic_transforms(decodeElements<PVTransform>(coder, "transforms"));
    setAtomic_animations(decodeElements<PVAnimationEnvelope>(coder, "animations"));
    const Value metadata = coder.decodeObject("metadata");
    // Metadata of any other type is dropped, the same rule metadataFromPlist applies.
    setAtomic_metadata(metadata.isDictionary() ? metadata : Value());
    setAtomic_fileReplaceBehavior(coder.decodeInteger("fileReplaceBehavior"));
    if (coder.containsKey("thumbnailImage"))
        setThumbnailImage(PVImageIO::imageFromData(std::make_shared<const platform::Data>(coder.decodeData("thumbnailImage"))));
    // Testing for the key first leaves the reference alone when the archive has none.
    if (coder.containsKey("thumbnailFile"))
        setThumbnailFile(coder.decodeObject("thumbnailFile").objectAs<PVCacheFileRef>());
    setInitialPlaceholderSize(platform::sizeFromString(coder.decodeObject("initialPlaceholderSize").stringValue()));
    if (coder.containsKey("initialPlaceholderTransforms"))
        setInitialPlaceholderTransforms(decodeElements<PVTransform>(coder, "initialPlaceholderTransforms"));
    if (coder.containsKey("smartGroup")) {
        UUIDList uuids;
        const Value list = coder.decodeObject("smartGroup");
        if (list.isArray())
            for (const auto& entry : list.asArray()) uuids.push_back(entry.stringValue());
        setSmartGroupUUIDs(std::move(uuids));
    }
    // The archive holds the uuid of the item that was encoded. Mapping it to this item's uuid lets
    // the group lists of unarchived items be rewritten like those of copies.
    addToSmartGroupMap_srcUUID(coder.decodeObject("uuid").stringValue(), uuid());
    return true;
}

std::vector<std::string> PVVisualItem::codingClasses() {
    auto classes = PVSlideElement::codingClasses();
    // The own name goes in front, so the list runs from the most derived class to the base.
    // isKindOfClassNamed searches such a list.
    classes.insert(classes.begin(), "PVVisualItem");
    return classes;
}

// ---- Key-value coding ----

Value PVVisualItem::valueForKey(const std::string& key) const {
    // The table answers with an optional: a known key whose value is null ends here, and just an
    // unknown key is passed to the base.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVSlideElement::valueForKey(key);
}

void PVVisualItem::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVSlideElement::setValueForKey(value, key);
}

void PVVisualItem::setNilValueForKey(const std::string& key) {
    // Numbers get their neutral value, not 0 throughout: a saturation or gamma of 1 leaves the
    // picture unchanged. Object keys hand null to their setter, which for the envelope and the
    // tint puts in the default and for the stroke the stage colour.
    if (key == "fileReplaceBehavior") setFileReplaceBehavior(PVFileReplaceFillPlaceholder);
    else if (key == "strokeWidth") setStrokeWidth(0.0);
    else if (key == "shadowRadius") setShadowRadius(0.0);
    else if (key == "shadowOffset") setShadowOffset({0, 0});
    else if (key == "reflection") setReflection(0.0);
    else if (key == "applyColorCorrection") setApplyColorCorrection(true);
    else if (key == "saturation") setSaturation(1.0);
    else if (key == "gamma") setGamma(1.0);
    else if (key == "strokeColor") setStrokeColor(nullptr);
    else if (key == "fillColor" || key == "newFillColor") setFillColor(nullptr);
    else if (key == "opacityEnvelope") setOpacityEnvelope(nullptr);
    else if (key == "tint") setTint(nullptr);
    else if (key == "transforms") setTransforms({});
    else if (key == "animations") setAnimations({});
    else if (key == "mask") setMask(nullptr);
    else if (key == "metadata") setMetadata(Value());
    else if (key == "thumbnailImage") setThumbnailImage(nullptr);
    else if (key == "thumbnailFile") setThumbnailFile(nullptr);
    else PVSlideElement::setNilValueForKey(key);
}

bool PVVisualItem::validateValue(Value& value, const std::string& key) {
    // A null proposal is replaced by the stored value, which then goes through the same limits.
    const auto current = [&](double stored) { return value.isNull() ? stored : value.doubleValue(); };
    if (key == "strokeWidth" || key == "shadowRadius") {
        const double proposed = current(key == "strokeWidth" ? strokeWidth() : shadowRadius());
        // Written as a test for greater than 0 so that NaN becomes 0 along with negative values:
        // -3 gives 0, 2.5 stays.
        value = proposed > 0 ? proposed : 0.0;
        return true;
    }
    if (key == "gamma") {
        const double proposed = current(gamma());
        // The range is the one loadThumbnailImageWith applies: 0.1 becomes 0.25, 9 becomes 4, and
        // NaN fails the test and becomes 0.25. setGamma itself does not limit its value, hence the
        // second check there.
        value = proposed > 0.25 ? std::min(proposed, 4.0) : 0.25;
        return true;
    }
    return PVSlideElement::validateValue(value, key);
}

unsigned long PVVisualItem::indexOfElement(const PVModelElement& element) const {
    // Looks for the object itself, not an equal one, first among the transforms and then among the
    // envelopes. The index counts within the list where it was found, so the first transform and
    // the first envelope both answer 0.
    const size_t transform =
        transforms_.indexWhere([&](const auto& t) { return t.get() == &element; }, platform::NotFound);
    if (transform != platform::NotFound) return transform;
    return animations_.indexWhere([&](const auto& a) { return a.get() == &element; }, platform::NotFound);
}

// ---- Description ----

std::string PVVisualItem::itemDescriptionLines() const {
    const std::string indent = indentString();
    const auto line = [&](const std::string& name, const std::string& value) {
        return indent + "\t" + name + " = " + value + "\n";
    };
    // A missing child prints as "(null)", so an incomplete item can still be described.
    const auto describe = [](const auto& element) { return element ? element->description() : std::string("(null)"); };
    std::string text;
    text += line("fileRef", describe(atomic_fileRef()));
    text += line("thumbnailFile", describe(atomic_thumbnailFile()));
    text += line("placeholder", atomic_placeholder() ? "YES" : "NO");
    text += line("smartGroup", "(" + smartGroupDescription() + ")");
    text += appearanceDescriptionLines();
    text += line("tint", describe(atomic_tint()));
    text += line("saturation", format("%.3f", atomic_saturation()));
    text += line("gamma", format("%.3f", atomic_gamma()));
    // The motion comes last, as a block of several lines.
    return text + animationDescriptionLines();
}

std::string PVVisualItem::appearanceDescriptionLines() const {
    const std::string indent = indentString();
    const auto line = [&](const std::string& name, const std::string& value) {
        return indent + "\t" + name + " = " + value + "\n";
    };
    const auto describe = [](const auto& element) { return element ? element->description() : std::string("(null)"); };
    std::string text;
    text += line("strokeWidth", format("%.3f", atomic_strokeWidth()));
    text += line("strokeColor", describe(atomic_strokeColor()));
    text += line("fillColor", describe(atomic_fillColor()));
    text += line("shadowRadius", format("%.3f", atomic_shadowRadius()));
    const Size offset = atomic_shadowOffset();
    // Width and height share one line, as in "(3.000,-2.000)".
    text += line("shadowOffset", "(" + format("%.3f", offset.width) + "," + format("%.3f", offset.height) + ")");
    text += line("reflection", format("%.3f", atomic_reflection()));
    text += line("opacityEnvelope", describe(atomic_opacityEnvelope()));
    return text;
}

std::string PVVisualItem::smartGroupDescription() const {
    std::string group;
    if (const auto uuids = atomic_smartGroupUUIDs()) {
        // The separator goes in front of every uuid but the first. No group and an empty group
        // both give an empty text.
        for (size_t i = 0; i < uuids->size(); ++i) group += (i ? ", " : "") + (*uuids)[i];
    }
    return group;
}

std::string PVVisualItem::animationDescriptionLines() const {
    const std::string indent = indentString();
    std::string text = indent + "\tanimation:\n";
    const auto list = transforms();
    const auto envelopes = animations();
    for (size_t i = 0; i < list.size(); ++i) {
        text += indent + "\t\t" + list[i]->description() + "\n";
        // There may be fewer envelopes than transforms. Two transforms with one envelope print the
        // first transform, its timing, then the second without any.
        if (i < envelopes.size()) text += indent + "\t\ttiming = " + envelopes[i]->description() + "\n";
    }
    return text;
}
