/*
 * Holds the descriptive data of a snippet as a model element whose fields can be edited with undo,
 * read and set by key, and saved as one keyed archive. Edits go through the public setters, which
 * drop equal values, record the reverse step and announce the change. Loading, decoding and
 * copying write the storage directly and do neither. The plist form is archive data, not a
 * dictionary: plist() archives the element itself, and initWithPlist decodes a second element from
 * that data and takes over its fields. The display names are kept as a dictionary on each of these
 * paths, with nil turned into an empty one.
 */
#include <PVCore/model/PVSnippetInfo.h>

#include <PVCore/model/PVOptionalString.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

using platform::Value;

namespace {

// The comma expression turns the registration into an initializer, so it runs with this source's
// static initialization and not on first use. The cast to void in newInstance does nothing except
// count as a use of this constant.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVSnippetInfo>(), true);

// Maps each key to a getter and to the public setter, so a value set by key gets the same equality
// check, undo step and announcement as a direct call. The table is a function static, built once
// at the first lookup.
const platform::KeyTable<PVSnippetInfo>& keyTable() {
    static const platform::KeyTable<PVSnippetInfo> table{
        {"identifier", [](const PVSnippetInfo& s) { return valueWithOptionalString(s.identifier()); },
         [](PVSnippetInfo& s, const Value& v) { s.setIdentifier(optionalStringWithValue(v)); }, false},
        {"revision", [](const PVSnippetInfo& s) { return Value(long(s.revision())); },
         [](PVSnippetInfo& s, const Value& v) { s.setRevision(v.integerValue()); }},
        {"minimumApplicationVersion", [](const PVSnippetInfo& s) { return Value(long(s.minimumApplicationVersion())); },
         [](PVSnippetInfo& s, const Value& v) { s.setMinimumApplicationVersion(v.integerValue()); }},
        {"installationPath", [](const PVSnippetInfo& s) { return valueWithOptionalString(s.installationPath()); },
         [](PVSnippetInfo& s, const Value& v) { s.setInstallationPath(optionalStringWithValue(v)); }, false},
        {"displayNames", [](const PVSnippetInfo& s) { return s.displayNames(); },
         [](PVSnippetInfo& s, const Value& v) { s.setDisplayNames(v); }, false},
        {"universal", [](const PVSnippetInfo& s) { return Value(s.isUniversal()); },
         [](PVSnippetInfo& s, const Value& v) { s.setUniversal(v.boolValue()); }},
        {"sortPriority", [](const PVSnippetInfo& s) { return Value(long(s.sortPriority())); },
         [](PVSnippetInfo& s, const Value& v) { s.setSortPriority(v.integerValue()); }},
        {"creatorURL", [](const PVSnippetInfo& s) { return valueWithOptionalString(s.creatorURL()); },
         [](PVSnippetInfo& s, const Value& v) { s.setCreatorURL(optionalStringWithValue(v)); }, false},
        {"sourceURL", [](const PVSnippetInfo& s) { return valueWithOptionalString(s.sourceURL()); },
         [](PVSnippetInfo& s, const Value& v) { s.setSourceURL(optionalStringWithValue(v)); }, false},
    };
    return table;
}

// The undoable setter of one field: equal value ignored (a nil old string never counts as equal),
// undo, announce, store.
template <class V>
void setField(PVSnippetInfo& info, const char* key, const V& old, const V& value, bool (*equal)(const V&, const V&),
              void (PVSnippetInfo::*publicSet)(V), const std::function<void()>& store) {
    // An equal value ends here, before any undo step or announcement exists.
    if (equal(old, value)) return;
    // The undo block outlives this call, so it holds the old value by copy. It goes back through
    // the public setter, which records the opposite step in turn: changing revision from 3 to 5
    // records setRevision(3), and running that records setRevision(5).
    info.recordUndoInvocation<PVSnippetInfo>([publicSet, old](PVSnippetInfo& s) { (s.*publicSet)(old); });
    // The scope object must exist before store() runs and lives until the function returns, so the
    // field changes inside it.
    platform::KeyValueChangeScope change(info, key);
    store();
}

// Setting nil over nil is therefore treated as a change and still records an undo step and
// announces. "a" over "a" is dropped, while nil over "a" goes through.
bool sameString(const std::optional<std::string>& old, const std::optional<std::string>& value) {
    return old && old == value;
}

// Unlike sameString, two nils are equal here, so clearing a URL that is already nil does nothing.
bool sameURL(const std::optional<std::string>& old, const std::optional<std::string>& value) { return old == value; }

template <class V>
bool same(const V& old, const V& value) {
    return old == value;
}

// A deep copy of a dictionary through a keyed archive; nothing for one no archive holds (logged).
std::optional<Value> archivedCopy(const Value& dictionary) {
    // The round trip gives a value built anew from the archived bytes, and the class list limits
    // what may be decoded to property list types. An archive exception is turned into an empty
    // result, so the caller sees a refusal and not a throw.
    try {
        Value copy = platform::KeyedUnarchiver::unarchivedValueFromData(
            platform::KeyedArchiver::archivedDataWithRootValue(dictionary),
            platform::KeyedUnarchiver::propertyListClasses());
        // Nil is accepted and means no names; a value of another kind, such as a string, falls
        // through to the log line and is refused.
        if (copy.isNull()) return Value::dictionary();
        if (copy.isDictionary()) return copy;
        VQLog("PVSnippetInfo: display names must be a dictionary, not a %s", Value::kindName(copy.kind()));
    } catch (const platform::Exception& e) {
        VQLog("PVSnippetInfo: the display names cannot be archived (%s)", e.reason().c_str());
    }
    return std::nullopt;
}

}  // namespace

PVSnippetInfo::~PVSnippetInfo() { VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__); }

std::shared_ptr<PVSnippetInfo> PVSnippetInfo::snippetInfoWithDocument(const std::shared_ptr<PVDocument>& document,
                                                                      const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    return PVModelElement::make<PVSnippetInfo>(document, parent);
}

// ---- Public properties ----

void PVSnippetInfo::setIdentifier(std::optional<std::string> identifier) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The store lambda can capture the parameter by reference because setField calls it before
    // returning. The other setters built on setField rely on the same.
    setField<std::optional<std::string>>(*this, "identifier", this->identifier(), identifier, sameString,
                                         &PVSnippetInfo::setIdentifier, [&] { identifier_.store(identifier); });
}

void PVSnippetInfo::setRevision(int64_t revision) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    setField<int64_t>(*this, "revision", this->revision(), revision, same<int64_t>, &PVSnippetInfo::setRevision,
                      [&] { revision_.store(revision); });
}

void PVSnippetInfo::setMinimumApplicationVersion(int64_t version) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    setField<int64_t>(*this, "minimumApplicationVersion", minimumApplicationVersion(), version, same<int64_t>,
                      &PVSnippetInfo::setMinimumApplicationVersion, [&] { minimumApplicationVersion_.store(version); });
}

void PVSnippetInfo::setInstallationPath(std::optional<std::string> path) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    setField<std::optional<std::string>>(*this, "installationPath", installationPath(), path, sameString,
                                         &PVSnippetInfo::setInstallationPath, [&] { installationPath_.store(path); });
}

void PVSnippetInfo::setDisplayNames(const Value& displayNames) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The steps of setField are written out here because this setter takes its value by const
    // reference and needs the archived copy first. The copy is what gets compared and stored, not
    // the caller's value.
    std::optional<Value> copy = archivedCopy(displayNames);
    // Refused names leave the current ones in place, with no undo step and no announcement.
    if (!copy) return;
    Value old = this->displayNames();
    if (old == *copy) return;
    recordUndoInvocation<PVSnippetInfo>([old](PVSnippetInfo& s) { s.setDisplayNames(old); });
    platform::KeyValueChangeScope change(*this, "displayNames");
    displayNames_.store(std::move(*copy));
}

void PVSnippetInfo::setUniversal(bool universal) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    setField<bool>(*this, "universal", isUniversal(), universal, same<bool>, &PVSnippetInfo::setUniversal,
                   [&] { universal_.store(universal); });
}

void PVSnippetInfo::setSortPriority(int64_t priority) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    setField<int64_t>(*this, "sortPriority", sortPriority(), priority, same<int64_t>, &PVSnippetInfo::setSortPriority,
                      [&] { sortPriority_.store(priority); });
}

void PVSnippetInfo::setCreatorURL(std::optional<std::string> url) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    setField<std::optional<std::string>>(*this, "creatorURL", creatorURL(), url, sameURL, &PVSnippetInfo::setCreatorURL,
                                         [&] { creatorURL_.store(url); });
}

void PVSnippetInfo::setSourceURL(std::optional<std::string> url) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    setField<std::optional<std::string>>(*this, "sourceURL", sourceURL(), url, sameURL, &PVSnippetInfo::setSourceURL,
                                         [&] { sourceURL_.store(url); });
}

// ---- Contract ----

void PVSnippetInfo::initDataFields() {
    PVModelElement::initDataFields();
    // Plain stores, so resetting the fields neither records undo nor announces.
    identifier_.store(std::nullopt);
    revision_.store(0);
    minimumApplicationVersion_.store(0);
    installationPath_.store(std::nullopt);
    // Starts as an empty dictionary, not nil, which is the rule the setter and the decoder also
    // keep.
    displayNames_.store(Value::dictionary());
    universal_.store(false);
    sortPriority_.store(0);
    creatorURL_.store(std::nullopt);
    sourceURL_.store(std::nullopt);
}

bool PVSnippetInfo::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                  const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!initWithDocument(document, parent)) return false;
    // A nil plist is a success that reads no fields; anything else that is not data throws.
    if (plist.isNull()) return true;
    if (!plist.isData())
        throw platform::Exception(platform::Exception::Malformed,
                                  std::string("the snippet description is a ") + Value::kindName(plist.kind()) +
                                      ", not archive data");
    // The property list classes are allowed beside PVSnippetInfo because the display names are
    // stored as such values.
    Value root = platform::KeyedUnarchiver::unarchivedValueFromData(
        plist.asData(), platform::KeyedUnarchiver::propertyListClassesAnd({"PVSnippetInfo"}));
    // Since those classes are allowed too, the data may decode to something like a dictionary, so
    // the root's type has to be checked before use.
    auto decoded = root.isObject() ? std::dynamic_pointer_cast<PVSnippetInfo>(root.asObject()) : nullptr;
    if (!decoded)
        throw platform::Exception(platform::Exception::Malformed, "the snippet data holds no snippet description");
    // Only this class's own fields are taken, so the document and parent given to initWithDocument
    // above are not replaced by the decoded object's.
    takeFieldsOf(*decoded);
    return true;
}

Value PVSnippetInfo::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // Writing changes the element even though the method is const: the revision goes up with each
    // call, with no undo step or announcement. It is raised before archiving so that the data
    // carries the new number: at revision 4, this call writes 5 and the next writes 6.
    revision_.fetch_add(1);
    // The archive value takes a non-const object, hence the cast. shared_from_this needs the
    // element to be owned by a shared_ptr already.
    auto self = std::const_pointer_cast<platform::Object>(shared_from_this());
    return Value(platform::KeyedArchiver::archivedDataWithRootValue(Value(std::move(self))));
}

void PVSnippetInfo::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVModelElement::encodeWithCoder(coder);
    // These keys and their kinds must match what initWithCoder reads; renaming one here alone
    // would lose that field on reading.
    coder.encodeObject(valueWithOptionalString(identifier()), "identifier");
    coder.encodeInteger(revision(), "revision");
    coder.encodeInteger(minimumApplicationVersion(), "minimumApplicationVersion");
    coder.encodeObject(valueWithOptionalString(installationPath()), "installationPath");
    coder.encodeObject(displayNames(), "displayNames");
    coder.encodeBool(isUniversal(), "universal");
    coder.encodeInteger(sortPriority(), "sortPriority");
    coder.encodeObject(valueWithOptionalString(creatorURL()), "creatorURL");
    coder.encodeObject(valueWithOptionalString(sourceURL()), "sourceURL");
}

bool PVSnippetInfo::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithCoder(coder)) return false;
    identifier_.store(decodeOptionalString(coder, "identifier"));
    revision_.store(coder.decodeInteger("revision"));
    minimumApplicationVersion_.store(coder.decodeInteger("minimumApplicationVersion"));
    installationPath_.store(decodeOptionalString(coder, "installationPath"));
    Value names = coder.decodeObject("displayNames");
    // Nil names are let through and become an empty dictionary below; names of another kind make
    // the whole decoding fail with an exception.
    if (!names.isNull() && !names.isDictionary())
        throw platform::Exception(platform::Exception::Malformed, "the display names are not a dictionary");
    displayNames_.store(names.isNull() ? Value::dictionary() : std::move(names));
    universal_.store(coder.decodeBool("universal"));
    sortPriority_.store(coder.decodeInteger("sortPriority"));
    creatorURL_.store(decodeOptionalString(coder, "creatorURL"));
    sourceURL_.store(decodeOptionalString(coder, "sourceURL"));
    return true;
}

std::vector<std::string> PVSnippetInfo::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    classes.insert(classes.begin(), "PVSnippetInfo");
    return classes;
}

std::string PVSnippetInfo::description() const {
    // Quotes keep a missing string apart from a real one: no value prints nil, the text nil prints
    // "nil", and an empty string prints "".
    const auto quoted = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("nil"); };
    std::string text = descriptionHeader();
    text += descriptionField("identifier", quoted(identifier()));
    text += descriptionField("revision", std::to_string(revision()));
    text += descriptionField("minimumApplicationVersion", std::to_string(minimumApplicationVersion()));
    text += descriptionField("installationPath", quoted(installationPath()));
    text += descriptionField("displayNames", displayNames().description());
    text += descriptionField("universal", isUniversal() ? "YES" : "NO");
    text += descriptionField("sortPriority", std::to_string(sortPriority()));
    text += descriptionField("creatorURL", quoted(creatorURL()));
    text += descriptionField("sourceURL", quoted(sourceURL()));
    return text;
}

// ---- Key-value coding ----

Value PVSnippetInfo::valueForKey(const std::string& key) const {
    // This class's keys are looked up first; a key the table does not know goes to the base class.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVSnippetInfo::setValueForKey(const Value& value, const std::string& key) {
    // set() reports whether the table had the key, so the base is asked only for keys not handled
    // here.
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

// ---- Copies ----

std::shared_ptr<PVModelElement> PVSnippetInfo::newInstance() const {
    (void)registeredForArchives;
    // Made without document or parent and with no values taken from this element; copyFieldsFrom
    // is what transfers them.
    return platform::make<PVSnippetInfo>();
}

void PVSnippetInfo::copyFieldsFrom(const PVModelElement& source) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVModelElement::copyFieldsFrom(source);
    // The cast is unchecked, so the source must be a PVSnippetInfo. The revision is copied as
    // well: a copy of an element at 5 starts at 5, and the two then count separately.
    takeFieldsOf(static_cast<const PVSnippetInfo&>(source));
}

void PVSnippetInfo::takeFieldsOf(const PVSnippetInfo& other) {
    // Shared by copying and by initWithPlist. A new field has to be added here as well as in
    // initDataFields, encodeWithCoder and initWithCoder, or it would be dropped from copies or
    // from loaded data.
    identifier_.store(other.identifier());
    revision_.store(other.revision());
    minimumApplicationVersion_.store(other.minimumApplicationVersion());
    installationPath_.store(other.installationPath());
    displayNames_.store(other.displayNames());
    universal_.store(other.isUniversal());
    sortPriority_.store(other.sortPriority());
    creatorURL_.store(other.creatorURL());
    sourceURL_.store(other.sourceURL());
}
