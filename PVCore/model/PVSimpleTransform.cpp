/*
 * Holds a placement as one synchronized point and two atomic doubles, and moves it in and out by
 * typed setters, by string keys, and by dictionaries or archives. The setters open a change scope
 * around each store, while values read from a dictionary or archive go through storeReadValues,
 * which replaces non-finite numbers and announces nothing. Copying and setting by key call the
 * virtual setters, so a subclass's rules apply there; nil values bypass them. When reading,
 * writing and copying, the PVModelElement step runs first, and keys not found here are handed on
 * to it.
 */
#include <PVCore/model/PVSimpleTransform.h>

#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

#include <cmath>
#include <cstdio>

using platform::Point;
using platform::Value;

namespace {

// The comma operator runs the registration for its effect during static initialisation and yields
// true for the constant.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVSimpleTransform>(), true);

// Pairs each key with a getter and a setter. The table is built on the first call, which the
// language makes thread-safe for a local static, and is never deleted, so it stays usable while
// other static objects are destroyed at exit.
const platform::KeyTable<PVSimpleTransform>& keyTable() {
    static const auto* table = new platform::KeyTable<PVSimpleTransform>{
        {"position", [](const PVSimpleTransform& t) { return Value(platform::stringFromPoint(t.position())); },
         [](PVSimpleTransform& t, const Value& v) { t.setPosition(platform::pointFromString(v.stringValue())); }},
        {"x", [](const PVSimpleTransform& t) { return Value(t.x()); },
         [](PVSimpleTransform& t, const Value& v) { t.setX(v.doubleValue()); }},
        {"y", [](const PVSimpleTransform& t) { return Value(t.y()); },
         [](PVSimpleTransform& t, const Value& v) { t.setY(v.doubleValue()); }},
        {"zoom", [](const PVSimpleTransform& t) { return Value(t.zoom()); },
         [](PVSimpleTransform& t, const Value& v) { t.setZoom(v.doubleValue()); }},
        {"rotation", [](const PVSimpleTransform& t) { return Value(t.rotation()); },
         [](PVSimpleTransform& t, const Value& v) { t.setRotation(v.doubleValue()); }},
    };
    return *table;
}

// NaN and both infinities give the replacement. Zero is finite, so finiteOr(0, 1) stays 0 and
// finiteOr(NaN, 1) gives 1.
double finiteOr(double value, double replacement) {
    return std::isfinite(value) ? value : replacement;
}

}  // namespace

// ---- Making ----

std::shared_ptr<PVSimpleTransform> PVSimpleTransform::transformWithPosition(Point position, double zoom,
                                                                            double rotation) {
    return makeTransform<PVSimpleTransform>(position, zoom, rotation);
}

// Takes over just the three values: the result is a plain PVSimpleTransform even when a subclass
// is passed in, and the source's lock is not carried over as it is by copyFieldsFrom.
std::shared_ptr<PVSimpleTransform> PVSimpleTransform::transformWithTransform(const PVSimpleTransform& transform) {
    return makeTransform<PVSimpleTransform>(transform.position(), transform.zoom(), transform.rotation());
}

// ---- Values ----

Point PVSimpleTransform::position() const { return position_.load(); }

// The scope must be open before the store and outlive it, so that the change is announced around
// it. Old and new values are not compared, so setting an equal position opens a scope as well.
void PVSimpleTransform::setPosition(Point position) {
    platform::KeyValueChangeScope change(*this, "position");
    position_.store(position);
}

void PVSimpleTransform::setZoom(double zoom) {
    platform::KeyValueChangeScope change(*this, "zoom");
    zoom_.store(zoom);
}

void PVSimpleTransform::setRotation(double rotation) {
    platform::KeyValueChangeScope change(*this, "rotation");
    rotation_.store(rotation);
}

// Writes the whole point through the virtual setPosition, keeping the other coordinate: (3, 4)
// with setX(10) becomes (10, 4). No scope for "x" is opened, because observers of "x" are served
// through its dependence on "position".
void PVSimpleTransform::setX(double x) {
    setPosition({x, y()});
}

void PVSimpleTransform::setY(double y) {
    setPosition({x(), y});
}

// Reads all six values before the first set; otherwise b would receive what a had just been given.
// With zooms 2 and 1, a gets the saved 1 and b the saved 2.
void PVSimpleTransform::exchangeValues(PVSimpleTransform& a, PVSimpleTransform& b) {
    const platform::Point positionA = a.position(), positionB = b.position();
    const double zoomA = a.zoom(), zoomB = b.zoom();
    const double rotationA = a.rotation(), rotationB = b.rotation();
    a.setPosition(positionB);
    a.setZoom(zoomB);
    a.setRotation(rotationB);
    b.setPosition(positionA);
    b.setZoom(zoomA);
    b.setRotation(rotationA);
}

// Position and zoom are each read once into a local, so x and y belong to the same point and both
// zoom entries agree even if another thread stores new values meanwhile.
PVTransformValues PVSimpleTransform::values() const {
    const Point p = position();
    const double z = zoom();
    return {p.x, p.y, z, z, rotation()};
}

// ---- Comparisons ----

bool PVSimpleTransform::isEqualToTransform(const PVSimpleTransform& other) const {
    // Stops at the first difference. Zoom and rotation compare by floating-point rules without
    // tolerance: 0.0 equals -0.0, but a NaN zoom makes a transform unequal even to itself.
    return isEqualToPosition(other.position()) && isEqualToZoom(other.zoom()) &&
           isEqualToRotation(other.rotation());
}

bool PVSimpleTransform::isEqualToPosition(Point position) const {
    return this->position() == position;
}

bool PVSimpleTransform::isEqualToX(double x) const {
    return this->x() == x;
}

bool PVSimpleTransform::isEqualToY(double y) const {
    return this->y() == y;
}

bool PVSimpleTransform::isEqualToZoom(double zoom) const {
    return this->zoom() == zoom;
}

bool PVSimpleTransform::isEqualToRotation(double rotation) const {
    return this->rotation() == rotation;
}

std::string PVSimpleTransform::description() const {
    const Point p = position();
    char text[160];
    std::snprintf(text, sizeof text, "position=(%.3f,%.3f) zoom=%.3f rotation=%.3f", p.x, p.y, zoom(), rotation());
    return text;
}

// ---- Contract ----

void PVSimpleTransform::initDataFields() {
    // The fields are stored directly, so setting up announces nothing and runs no subclass setter.
    PVModelElement::initDataFields();
    position_.store({});
    zoom_.store(1);
    rotation_.store(0);
}

// Each coordinate is repaired on its own, so (NaN, 5) becomes (0, 5). The replacements are the
// same defaults that initDataFields uses.
void PVSimpleTransform::storeReadValues(Point position, double zoom, double rotation) {
    // Files may hold anything: non-finite numbers would poison every computation downstream.
    position_.store({finiteOr(position.x, 0), finiteOr(position.y, 0)});
    zoom_.store(finiteOr(zoom, 1));
    rotation_.store(finiteOr(rotation, 0));
}

bool PVSimpleTransform::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                      const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // A failure of the base step ends the call before any of the three values is touched.
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    storeReadValues(platform::pointFromString(plist.get("position").stringValue()), plist.get("zoom").doubleValue(),
                    plist.get("rotation").doubleValue());
    return true;
}

Value PVSimpleTransform::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    Value plist = PVModelElement::plist();
    plist.set("position", platform::stringFromPoint(position()));
    plist.set("zoom", zoom());
    plist.set("rotation", rotation());
    return plist;
}

void PVSimpleTransform::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVModelElement::encodeWithCoder(coder);
    // One reading of the position feeds both the text and the two numbers, so the two forms in an
    // archive cannot disagree about which point was meant.
    const Point p = position();
    coder.encodeObject(platform::stringFromPoint(p), "position");
    coder.encodeDouble(p.x, "posx");
    coder.encodeDouble(p.y, "posy");
    coder.encodeDouble(zoom(), "zoom");
    coder.encodeDouble(rotation(), "rotation");
}

bool PVSimpleTransform::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithCoder(coder)) return false;
    // The text form wins when both are there; an archive holding just the two numbers can still be
    // read.
    const Point p = coder.containsKey("position") ? platform::pointFromString(coder.decodeString("position"))
                                                  : Point{coder.decodeDouble("posx"), coder.decodeDouble("posy")};
    storeReadValues(p, coder.decodeDouble("zoom"), coder.decodeDouble("rotation"));
    return true;
}

std::vector<std::string> PVSimpleTransform::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    classes.insert(classes.begin(), "PVSimpleTransform");
    return classes;
}

std::shared_ptr<PVModelElement> PVSimpleTransform::newInstance() const {
    (void)registeredForArchives;
    // Gives an object of this class with default values. The line above uses the registration
    // constant, which is otherwise never read.
    return platform::make<PVSimpleTransform>();
}

// The source must be a PVSimpleTransform, as the static_cast does not check it. The base copy
// comes first because the lock flag saved afterwards is the one it brought over from the source.
void PVSimpleTransform::copyFieldsFrom(const PVModelElement& source) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVModelElement::copyFieldsFrom(source);
    const auto& transform = static_cast<const PVSimpleTransform&>(source);
    // The copy takes the values also from a locked transform: set them unlocked, lock afterwards.
    const bool locked = atomic_locked();
    setAtomic_locked(false);
    setPosition(transform.position());
    setZoom(transform.zoom());
    setRotation(transform.rotation());
    setAtomic_locked(locked);
}

// ---- Key-value coding ----

Value PVSimpleTransform::valueForKey(const std::string& key) const {
    // An empty result means that the table has no such key, and the base class is asked.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVSimpleTransform::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

// For "x" and "y" the other coordinate is kept: nil for "x" turns (3, 4) into (0, 4). Zoom falls
// back to 1 and not to 0.
void PVSimpleTransform::setNilValueForKey(const std::string& key) {
    VQTrace(kVQLogDomainMisc, 4, "%s key=%s", __PRETTY_FUNCTION__, key.c_str());
    // Qualified calls: stored directly, without the undo and lock test of subclasses.
    if (key == "position") PVSimpleTransform::setPosition({});
    else if (key == "x") PVSimpleTransform::setPosition({0, y()});
    else if (key == "y") PVSimpleTransform::setPosition({x(), 0});
    else if (key == "zoom") PVSimpleTransform::setZoom(1);
    else if (key == "rotation") PVSimpleTransform::setRotation(0);
    else PVModelElement::setNilValueForKey(key);
}

std::vector<std::string> PVSimpleTransform::keyPathsForValuesAffectingValueForKey(const std::string& key) const {
    if (key == "x" || key == "y") return {"position"};
    return PVModelElement::keyPathsForValuesAffectingValueForKey(key);
}
