/*
 * Stores a colour as four components and offers two ways to change them. The storage accessors
 * write a component and nothing more; making, copying, the platform colour, the data form, the
 * dictionary and the archive go through them. The public setters and setting by key share one body
 * that tests the lock, records undo, announces the key and asks for an update. That request goes
 * to the element holding the colour, so without such a holder it has no effect. Colours made from
 * archive data share a small, mutex-guarded list of decoded components.
 */
#include <PVCore/model/PVColor.h>

#include <PVCore/document/PVDocument.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

using platform::Value;

namespace {

// The comma expression makes the registering call part of this constant's initialiser, so it runs
// with the static initialisation of this source.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVColor>(), true);

// Components closer than this compare equal.
constexpr double kComponentTolerance = 0.001;

// Writes go to the public setters, so setting by key obeys the lock, records undo and asks for an
// update just as a direct call does. The table is built on first use and never deleted, so it
// stays valid while statics are destroyed at exit.
const platform::KeyTable<PVColor>& keyTable() {
    static const auto* table = new platform::KeyTable<PVColor>{
        {"red", [](const PVColor& c) { return Value(c.red()); },
         [](PVColor& c, const Value& v) { c.setRed(v.doubleValue()); }},
        {"green", [](const PVColor& c) { return Value(c.green()); },
         [](PVColor& c, const Value& v) { c.setGreen(v.doubleValue()); }},
        {"blue", [](const PVColor& c) { return Value(c.blue()); },
         [](PVColor& c, const Value& v) { c.setBlue(v.doubleValue()); }},
        {"alpha", [](const PVColor& c) { return Value(c.alpha()); },
         [](PVColor& c, const Value& v) { c.setAlpha(v.doubleValue()); }},
    };
    return *table;
}

// The storage accessors of one component, so that the four public setters share one body.
struct Component {
    const char* key;
    double (PVColor::*get)() const;
    void (PVColor::*set)(double);
    void (PVColor::*publicSet)(double);
};

constexpr Component kRed{"red", &PVColor::r, &PVColor::setR, &PVColor::setRed};
constexpr Component kGreen{"green", &PVColor::g, &PVColor::setG, &PVColor::setGreen};
constexpr Component kBlue{"blue", &PVColor::b, &PVColor::setB, &PVColor::setBlue};
constexpr Component kAlpha{"alpha", &PVColor::a, &PVColor::setA, &PVColor::setAlpha};
// The loops for the dictionary, the archive and copying run over this list; a component added to
// the class has to be added here too, or those forms lose it.
constexpr Component kComponents[] = {kRed, kGreen, kBlue, kAlpha};

const Component* componentForKey(const std::string& key) {
    for (const Component& component : kComponents)
        if (key == component.key) return &component;
    return nullptr;
}

// The undoable setter of one component: locked tree, equal value, undo, store, update.
void setComponent(PVColor& color, const Component& component, double value) {
    if (color.isInLockedTree()) return;
    const double old = (color.*component.get)();
    // Exact comparison, not the tolerance used for comparing colours: going from 0.5 to 0.5004 is
    // stored and can be undone, although the two colours compare equal.
    if (old == value) return;
    auto publicSet = component.publicSet;
    // The old value is captured before the store. Undo runs the public setter, so it takes the
    // same path as the first change and records the opposite change in its turn.
    color.recordUndoInvocation<PVColor>([publicSet, old](PVColor& c) { (c.*publicSet)(old); });
    {
        platform::KeyValueChangeScope change(color, component.key);
        (color.*component.set)(value);
    }
    color.setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

}  // namespace

// ---- Making ----

std::shared_ptr<PVColor> PVColor::colorWithRed(double red, double green, double blue, double alpha) {
    auto color = PVModelElement::make<PVColor>();
    color->setR(red);
    color->setG(green);
    color->setB(blue);
    color->setA(alpha);
    return color;
}

std::shared_ptr<PVColor> PVColor::colorWithColor(const platform::Color& platformColor) {
    auto color = PVModelElement::make<PVColor>();
    color->setColor(platformColor);
    return color;
}

std::shared_ptr<PVColor> PVColor::colorWithData(const std::optional<platform::Data>& data) {
    auto color = PVModelElement::make<PVColor>();
    if (!data) return color;
    // The defaults of new items come as a few archives, one decode for every item made: the
    // components of the archives met so far are kept, so each is decoded once.
    struct Decoded {
        platform::Data data;
        double r, g, b, a;
    };
    // Up to 16 entries are kept and none is dropped; once the list is full, an archive not in it
    // is decoded on each call.
    constexpr size_t kKeptArchives = 16;
    static auto* mutex = new std::mutex;  // never destroyed: colours are made during exit too
    static auto* decoded = new std::vector<Decoded>;
    {
        std::lock_guard guard(*mutex);
        for (const Decoded& known : *decoded) {
            if (known.data != *data) continue;
            color->setR(known.r);
            color->setG(known.g);
            color->setB(known.b);
            color->setA(known.a);
            return color;
        }
    }
    // Decoding runs without the mutex held, so other threads do not wait for it. Two threads may
    // decode the same archive and both add it; the search takes the first entry, and both hold the
    // same components.
    color->setData(data);
    std::lock_guard guard(*mutex);
    // Data that could not be read is remembered as well, with the opaque black that setData left
    // in place, so a repeat is answered from the list without another log line.
    if (decoded->size() < kKeptArchives) decoded->push_back({*data, color->r(), color->g(), color->b(), color->a()});
    return color;
}

// ---- Components ----

void PVColor::setRed(double red) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setComponent(*this, kRed, red);
}

void PVColor::setGreen(double green) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setComponent(*this, kGreen, green);
}

void PVColor::setBlue(double blue) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setComponent(*this, kBlue, blue);
}

void PVColor::setAlpha(double alpha) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setComponent(*this, kAlpha, alpha);
}

// ---- Platform colour and data form ----

platform::Color PVColor::color() const {
    return platform::Color::rgb(r(), g(), b(), a());
}

void PVColor::setColor(const platform::Color& color) {
    // The conversion is tested before the first store, so a failure cannot leave a half-changed
    // colour.
    auto rgba = color.rgba();
    if (!rgba) {
        VQLog("%s: %s has no RGB form; the colour stays %s", __PRETTY_FUNCTION__, color.description().c_str(),
              description().c_str());
        return;
    }
    setR(rgba->red);
    setG(rgba->green);
    setB(rgba->blue);
    setA(rgba->alpha);
}

platform::Data PVColor::data() const {
    platform::Dictionary components{{"red", r()}, {"green", g()}, {"blue", b()}, {"alpha", a()}};
    return platform::KeyedArchiver::archivedDataWithRootValue(Value(std::move(components)));
}

void PVColor::setData(const std::optional<platform::Data>& data) {
    if (!data) return;
    Value root;
    // The archive is decoded into a local value and its kind checked before a component is stored;
    // both failures return with the colour as it was.
    try {
        root = platform::KeyedUnarchiver::unarchivedValueFromData(
            *data, platform::KeyedUnarchiver::propertyListClasses());
    } catch (const platform::Exception& e) {
        VQLog("%s: the data is not a colour archive (%s); the colour stays %s", __PRETTY_FUNCTION__,
              e.reason().c_str(), description().c_str());
        return;
    }
    if (!root.isDictionary()) {
        VQLog("%s: the archive holds a %s, not a dictionary; the colour stays %s", __PRETTY_FUNCTION__,
              Value::kindName(root.kind()), description().c_str());
        return;
    }
    // A dictionary with just "red" = 1 gives (1, 0, 0, 0), fully transparent, because the missing
    // alpha reads as 0 and not as the default 1.
    setR(root.get("red").doubleValue());
    setG(root.get("green").doubleValue());
    setB(root.get("blue").doubleValue());
    setA(root.get("alpha").doubleValue());
}

// ---- Comparison ----

bool PVColor::isEqualToColor(const PVColor* other) const {
    // Transparent black therefore equals no colour, while the default opaque black, with alpha 1,
    // does not.
    if (!other) return isEqualToComponents(0, 0, 0, 0);
    return isEqualToComponents(other->r(), other->g(), other->b(), other->a());
}

bool PVColor::isEqualToPlatformColor(const platform::Color& color) const {
    auto rgba = color.rgba();
    return rgba && isEqualToComponents(rgba->red, rgba->green, rgba->blue, rgba->alpha);
}

bool PVColor::isEqualToComponents(double red, double green, double blue, double alpha) const {
    // False for a NaN on either side.
    const auto near = [](double mine, double theirs) { return std::fabs(mine - theirs) <= kComponentTolerance; };
    return near(r(), red) && near(g(), green) && near(b(), blue) && near(a(), alpha);
}

bool PVColor::isEqual(const platform::Object* object) const {
    // The cast gives null for a null object as well as for another class, so isEqual(nullptr) is
    // false even for transparent black, unlike isEqualToColor.
    auto color = dynamic_cast<const PVColor*>(object);
    return color && isEqualToColor(color);
}

std::string PVColor::description() const {
    char text[128];
    std::snprintf(text, sizeof text, "(%.3f,%.3f,%.3f,%.3f)", red(), green(), blue(), alpha());
    return text;
}

// ---- Contract ----

void PVColor::initDataFields() {
    PVModelElement::initDataFields();
    setR(0);
    setG(0);
    setB(0);
    setA(1);
}

bool PVColor::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                            const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    // Every key is read: a missing one (alpha too) gives 0.
    for (const Component& component : kComponents) (this->*component.set)(plist.get(component.key).doubleValue());
    return true;
}

Value PVColor::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    Value plist = PVModelElement::plist();
    for (const Component& component : kComponents) plist.set(component.key, (this->*component.get)());
    return plist;
}

void PVColor::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVModelElement::encodeWithCoder(coder);
    for (const Component& component : kComponents) coder.encodeDouble((this->*component.get)(), component.key);
}

bool PVColor::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithCoder(coder)) return false;
    for (const Component& component : kComponents) (this->*component.set)(coder.decodeDouble(component.key));
    return true;
}

std::vector<std::string> PVColor::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    classes.insert(classes.begin(), "PVColor");
    return classes;
}

std::shared_ptr<PVModelElement> PVColor::newInstance() const {
    (void)registeredForArchives;
    return platform::make<PVColor>();
}

void PVColor::copyFieldsFrom(const PVModelElement& source) {
    PVModelElement::copyFieldsFrom(source);
    // The cast is unchecked: the source must be a PVColor or derive from it.
    const auto& color = static_cast<const PVColor&>(source);
    for (const Component& component : kComponents) (this->*component.set)((color.*component.get)());
}

void PVColor::setNeedsUpdateAfterDelay(double delay) {
    auto document = this->document();
    if (!document || !document->allowsUpdatingDataModel()) return;
    // A parent that is not a model element casts to null, and the request is dropped.
    auto parent = std::dynamic_pointer_cast<PVModelElement>(parentElement());
    if (!parent) return;
    // The holder's own requests and ours end in one call.
    performCoalescedSetNeedsUpdate(parent, delay);
}

// ---- Key-value coding ----

Value PVColor::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVColor::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

void PVColor::setNilValueForKey(const std::string& key) {
    VQTrace(kVQLogDomainMisc, 4, "%s key=%s", __PRETTY_FUNCTION__, key.c_str());
    const Component* component = componentForKey(key);
    if (!component) {
        PVModelElement::setNilValueForKey(key);
        return;
    }
    // The key is announced, but the store bypasses the public setter, so neither the lock test nor
    // undo applies. Setting nil for "alpha" makes the colour transparent.
    platform::KeyValueChangeScope change(*this, key);
    (this->*component->set)(0);
}
