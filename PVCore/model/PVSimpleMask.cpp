/*
 * Keeps the values of one mask and carries them through dictionaries, keyed archives, copies and
 * access by key name. Loading, copying and writes by key end in the same setters, which announce
 * the key around the store, whereas initDataFields writes the storage directly. The transform list
 * is replaced as a whole, but the transform objects in it are shared and can change in place. Both
 * loaders and copyFieldsFrom run the base class first. To take part everywhere, a new field needs
 * its line in initDataFields, keyTable, the plist pair, the coder pair and copyFieldsFrom.
 */
#include <PVCore/model/PVSimpleMask.h>

#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>

#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

using platform::Value;

namespace {

// The comma expression runs the registration for its effect during static initialization; the
// stored value is just true.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVSimpleMask>(), true);

// Makes a separate object at each call, so the two default transforms of a new mask can be changed
// independently.
std::shared_ptr<PVTransform> identityTransform() {
    return PVTransform::transformWithPosition({0, 0}, 1, 0);
}

// A number shown as a whole number: truncated, NaN as 0, kept inside the range of int.
int truncatedForText(double value) {
    // NaN has to be caught first, since it compares false with both limits and would reach the
    // cast. Casting NaN or a value beyond int is undefined behaviour, so 1e12 leaves as INT_MAX
    // and only values strictly between the limits are cast.
    if (std::isnan(value)) return 0;
    if (value >= double(INT_MAX)) return INT_MAX;
    if (value <= double(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// Puts the transform objects themselves in the array, in list order, not the dictionaries that
// plist() writes. Reading by key and encoding both use it.
Value arrayOfTransforms(const PVSimpleMask::TransformList& transforms) {
    platform::Array array;
    array.reserve(transforms.size());
    for (const auto& transform : transforms) array.emplace_back(transform);
    return Value(std::move(array));
}

// The transforms of a decoded list; an entry of another class makes the archive fail.
PVSimpleMask::TransformList transformsFromValue(const Value& value) {
    PVSimpleMask::TransformList transforms;
    if (value.isNull()) return transforms;
    for (const Value& entry : value.asArray()) {
        // An entry that yields no transform is skipped, so the result can be shorter than the
        // array. Other methods dereference the list's entries without a null test.
        if (auto transform = entry.objectAs<PVTransform>()) transforms.push_back(std::move(transform));
    }
    return transforms;
}

// Maps each key to a getter and a setter. The setters called here are the mask's own, so a
// subclass's override of a virtual one runs for writes by key too.
const platform::KeyTable<PVSimpleMask>& keyTable() {
    // Built once, at the first call, and deliberately held by pointer: it is not destroyed at
    // exit, so code running during static destruction can still use it.
    static const auto* table = new platform::KeyTable<PVSimpleMask>{
        {"type", [](const PVSimpleMask& m) { return Value(static_cast<unsigned long>(m.type())); },
         [](PVSimpleMask& m, const Value& v) { m.setType(static_cast<PVMaskType>(v.unsignedIntegerValue())); }},
        {"file", [](const PVSimpleMask& m) { return Value(m.file()); },
         [](PVSimpleMask& m, const Value& v) { m.setFile(v.objectAs<PVFileRef>()); }, false},
        {"width", [](const PVSimpleMask& m) { return Value(m.width()); },
         [](PVSimpleMask& m, const Value& v) { m.setWidth(v.doubleValue()); }},
        {"height", [](const PVSimpleMask& m) { return Value(m.height()); },
         [](PVSimpleMask& m, const Value& v) { m.setHeight(v.doubleValue()); }},
        {"feather", [](const PVSimpleMask& m) { return Value(m.feather()); },
         [](PVSimpleMask& m, const Value& v) { m.setFeather(v.doubleValue()); }},
        {"opacity", [](const PVSimpleMask& m) { return Value(m.opacity()); },
         [](PVSimpleMask& m, const Value& v) { m.setOpacity(v.doubleValue()); }},
        {"inverted", [](const PVSimpleMask& m) { return Value(m.inverted()); },
         [](PVSimpleMask& m, const Value& v) { m.setInverted(v.boolValue()); }},
        {"editing", [](const PVSimpleMask& m) { return Value(m.editing()); },
         [](PVSimpleMask& m, const Value& v) { m.setEditing(v.boolValue()); }},
        {"transforms", [](const PVSimpleMask& m) { return arrayOfTransforms(*m.transforms()); },
         [](PVSimpleMask& m, const Value& v) { m.setTransforms(transformsFromValue(v)); }, false},
    };
    return *table;
}

}  // namespace

// ---- Fields ----

void PVSimpleMask::setType(PVMaskType type) {
    // The scope object lives until the closing brace, so the store falls between its construction
    // and its destruction. The other setters follow the same pattern; the key must match the one
    // in keyTable.
    platform::KeyValueChangeScope change(*this, "type");
    type_.store(type);
}

void PVSimpleMask::setFile(const std::shared_ptr<PVFileRef>& file) {
    platform::KeyValueChangeScope change(*this, "file");
    file_.store(file);
}

void PVSimpleMask::setWidth(double width) {
    platform::KeyValueChangeScope change(*this, "width");
    width_.store(width);
}

void PVSimpleMask::setHeight(double height) {
    platform::KeyValueChangeScope change(*this, "height");
    height_.store(height);
}

void PVSimpleMask::setFeather(double feather) {
    platform::KeyValueChangeScope change(*this, "feather");
    feather_.store(feather);
}

void PVSimpleMask::setOpacity(double opacity) {
    platform::KeyValueChangeScope change(*this, "opacity");
    opacity_.store(opacity);
}

void PVSimpleMask::setInverted(bool inverted) {
    platform::KeyValueChangeScope change(*this, "inverted");
    inverted_.store(inverted);
}

void PVSimpleMask::setEditing(bool editing) {
    platform::KeyValueChangeScope change(*this, "editing");
    editing_.store(editing);
}

void PVSimpleMask::setTransforms(TransformList transforms) {
    platform::KeyValueChangeScope change(*this, "transforms");
    // A reader that already holds the previous list keeps it unchanged; only later calls of
    // transforms() see the new one.
    publishTransforms(std::move(transforms));
}

// ---- Transforms ----

std::shared_ptr<PVTransform> PVSimpleMask::firstTransform() const {
    // One snapshot serves both the empty test and the access. Loading twice could test a filled
    // list and then take the front of an empty one published in between.
    const Transforms list = transforms();
    return list->empty() ? identityTransform() : list->front();
}

std::shared_ptr<PVTransform> PVSimpleMask::lastTransform() const {
    const Transforms list = transforms();
    return list->empty() ? identityTransform() : list->back();
}

std::shared_ptr<PVTransform> PVSimpleMask::halfTimeTransform() const {
    const Transforms list = transforms();
    if (list->empty()) return identityTransform();
    // Entries between the first and the last play no part. Positions (0, 0) and (100, 40) with
    // zooms 1 and 2 give (50, 20) and 1.5; a list of one entry gives that entry's own values.
    const PVTransform& first = *list->front();
    const PVTransform& last = *list->back();
    const platform::Point a = first.position(), b = last.position();
    return PVTransform::transformWithPosition({(a.x + b.x) / 2, (a.y + b.y) / 2}, (first.zoom() + last.zoom()) / 2,
                                              (first.rotation() + last.rotation()) / 2);
}

void PVSimpleMask::exchangeTransformAtIndex(unsigned long i, unsigned long j) {
    const Transforms list = transforms();
    // With two transforms, 0 and 1 pass and 2 is refused. A bad i ends the test, so j is then not
    // checked.
    if (!isIndexInList(i, list->size(), 0, "transforms", __PRETTY_FUNCTION__) ||
        !isIndexInList(j, list->size(), 0, "transforms", __PRETTY_FUNCTION__))
        return;
    // No new list is published, so holders of an older snapshot that contains these objects see
    // the exchanged values too.
    PVSimpleTransform::exchangeValues(*(*list)[i], *(*list)[j]);
}

std::string PVSimpleMask::description() const {
    std::string typeText;
    switch (type()) {
    case PVMaskTypeRect: typeText = "Rect"; break;
    case PVMaskTypeOval: typeText = "Oval"; break;
    case PVMaskTypeFile:
        // A file mask without a file leaves the text empty, giving "type= size=...".
        if (auto fileRef = file()) typeText = fileRef->url().lastPathComponent();
        break;
    default: typeText = "None"; break;
    }
    char text[512];
    // The buffer limits the text to 511 characters plus the terminator, so a very long file name
    // cuts off what follows it. Opacity is truncated, not rounded: 0.5 shows as 50, but 0.29 shows
    // as 28 because the product falls just below 29.
    std::snprintf(text, sizeof text, "type=%s size=%s feather=%d opacity=%d%s", typeText.c_str(),
                  platform::stringFromSize(size()).c_str(), truncatedForText(feather()),
                  truncatedForText(opacity() * 100), inverted() ? " inverted" : "");
    return text;
}

// ---- Contract ----

void PVSimpleMask::initDataFields() {
    PVModelElement::initDataFields();
    // Direct stores, so setting the defaults announces no key and runs no setter override of a
    // subclass.
    type_.store(PVMaskTypeNone);
    file_.store(nullptr);
    width_.store(0);
    height_.store(0);
    feather_.store(0);
    opacity_.store(0);
    inverted_.store(false);
    editing_.store(false);
    // The reader sets the transforms from the dictionary.
    if (isReadingPlist()) publishTransforms({});
    else publishTransforms({identityTransform(), identityTransform()});
}

void PVSimpleMask::setDocument(const std::shared_ptr<PVDocument>& document) {
    PVModelElement::setDocument(document);
    // Reaches only the file and transforms held now; setFile and setTransforms do not pass the
    // document on to later ones.
    if (auto fileRef = file()) fileRef->setDocument(document);
    for (const auto& transform : *transforms()) transform->setDocument(document);
}

Value PVSimpleMask::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    Value plist = PVModelElement::plist();
    plist.set("type", static_cast<unsigned long>(type()));
    // The key is left out when there is no file, which initWithPlist detects with find().
    if (auto fileRef = file()) plist.set("file", fileRef->plist());
    plist.set("width", width());
    plist.set("height", height());
    plist.set("feather", feather());
    plist.set("opacity", opacity());
    plist.set("inverted", inverted());
    // Both iterators below must come from the same list, hence the local snapshot.
    const Transforms list = transforms();
    plist.set("transforms", plistsWithModelElements({list->begin(), list->end()}));
    return plist;
}

bool PVSimpleMask::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                 const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // On failure none of this class's fields has been touched.
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    // The mask must already be owned by a shared_ptr here, because it is handed on as the parent
    // of its file and transforms.
    const auto self = shared_from_this();
    // The number is not checked against the enum: 7 stays 7, description() shows it as None and
    // plist() writes 7 again.
    setType(static_cast<PVMaskType>(plist.get("type").unsignedIntegerValue()));
    // Without the key setFile is not called, and the current reference stays.
    if (const Value* fileRef = plist.find("file")) setFile(PVMediaFileRef::fileRefWithPlist(*fileRef, document, self));
    setWidth(plist.get("width").doubleValue());
    setHeight(plist.get("height").doubleValue());
    setFeather(plist.get("feather").doubleValue());
    setOpacity(plist.get("opacity").doubleValue());
    setInverted(plist.get("inverted").boolValue());
    setTransforms(modelElementsWithPlists<PVTransform>(plist.get("transforms"), document, self));
    return true;
}

void PVSimpleMask::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVModelElement::encodeWithCoder(coder);
    coder.encodeInteger(static_cast<int64_t>(type()), "type");
    // Encoded even when there is no file, unlike in plist(), where the key is then missing.
    coder.encodeObject(Value(file()), "file");
    coder.encodeDouble(width(), "width");
    coder.encodeDouble(height(), "height");
    coder.encodeDouble(feather(), "feather");
    coder.encodeDouble(opacity(), "opacity");
    coder.encodeBool(inverted(), "inverted");
    coder.encodeObject(arrayOfTransforms(*transforms()), "transforms");
}

bool PVSimpleMask::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithCoder(coder)) return false;
    // Keys and value kinds must mirror encodeWithCoder.
    setType(static_cast<PVMaskType>(coder.decodeInteger("type")));
    setFile(coder.decodeObject("file").objectAs<PVFileRef>());
    setWidth(coder.decodeDouble("width"));
    setHeight(coder.decodeDouble("height"));
    setFeather(coder.decodeDouble("feather"));
    setOpacity(coder.decodeDouble("opacity"));
    setInverted(coder.decodeBool("inverted"));
    // A null value gives an empty list, which replaces whatever list the mask held.
    setTransforms(transformsFromValue(coder.decodeObject("transforms")));
    return true;
}

std::vector<std::string> PVSimpleMask::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    // The class's own name goes in front of the base's names, so the list runs from the most
    // derived class to the base.
    classes.insert(classes.begin(), "PVSimpleMask");
    return classes;
}

std::shared_ptr<PVModelElement> PVSimpleMask::newInstance() const {
    (void)registeredForArchives;
    // A subclass that does not override this gets a plain PVSimpleMask from it.
    return platform::make<PVSimpleMask>();
}

void PVSimpleMask::copyFieldsFrom(const PVModelElement& source) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVModelElement::copyFieldsFrom(source);
    // Unchecked cast: the source must be a PVSimpleMask or derive from it.
    const auto& mask = static_cast<const PVSimpleMask&>(source);
    const auto self = shared_from_this();
    setType(mask.type());
    setWidth(mask.width());
    setHeight(mask.height());
    setFeather(mask.feather());
    setOpacity(mask.opacity());
    setInverted(mask.inverted());
    setEditing(mask.editing());
    // Stays null when the source has no file, so setFile below also clears a file the receiver
    // had.
    std::shared_ptr<PVFileRef> fileCopy;
    if (auto fileRef = mask.file()) {
        fileCopy = std::static_pointer_cast<PVFileRef>(fileRef->copy());
        fileCopy->setParentElement(self);
    }
    setFile(fileCopy);
    // The copies are gathered first and published once, so readers never see a half-filled list.
    // Unlike maskWithMask, which shares the transform objects, later edits of one mask's
    // transforms do not reach the other's.
    TransformList copies;
    for (const auto& transform : *mask.transforms()) {
        auto copy = std::static_pointer_cast<PVTransform>(transform->copy());
        copy->setParentElement(self);
        copies.push_back(std::move(copy));
    }
    setTransforms(std::move(copies));
}

// ---- Key-value coding ----

Value PVSimpleMask::valueForKey(const std::string& key) const {
    // The table goes first; the base is asked only for keys the table does not know.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVSimpleMask::setValueForKey(const Value& value, const std::string& key) {
    // set() reports whether the table handled the key, and only a false result passes the write to
    // the base.
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

// "file", "editing" and "transforms" have no branch here and go to the base with the unknown keys.
void PVSimpleMask::setNilValueForKey(const std::string& key) {
    VQTrace(kVQLogDomainMisc, 4, "%s key=%s", __PRETTY_FUNCTION__, key.c_str());
    if (key == "type") setType(PVMaskTypeRect);
    else if (key == "width") setWidth(0);
    else if (key == "height") setHeight(0);
    else if (key == "feather") setFeather(0);
    else if (key == "opacity") setOpacity(0);
    else if (key == "inverted") setInverted(false);
    else PVModelElement::setNilValueForKey(key);
}
