/*
 * Holds the settings of a slide transition, keeps the defaults for new ones in the user defaults,
 * and reads, writes and copies them. Changes by the user go through the public setters, which test
 * the item's own lock, record undo and announce the key; loading, initialising and copying use the
 * setAtomic_ functions, which do none of this. Key-value coding reaches the public setters through
 * one table of keys. Range limits live in validateValue() alone, so neither setters nor readers
 * clamp. The colour is a child element, so code that replaces it must also look after its parent.
 */
#include <PVCore/model/PVTransitionItem.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

#include <cstdio>
#include <optional>

using platform::Value;

namespace {

// Evaluated during static initialisation for the effect of the call; the comma expression only
// supplies a value to store.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVTransitionItem>(), true);

// These strings name entries in the stored preferences: changing one would lose the value saved
// under it.
constexpr const char* kDefaultTypeKey = "defaultTransitionType";
constexpr const char* kDefaultDurationKey = "defaultTransitionDuration";
constexpr const char* kDefaultAngleKey = "defaultTransitionAngle";
constexpr const char* kDefaultSoftnessKey = "defaultTransitionSoftness";
constexpr const char* kDefaultAmountKey = "defaultTransitionAmount";
constexpr const char* kDefaultDirectionKey = "defaultTransitionDirection";
constexpr const char* kDefaultOptionKey = "defaultTransitionOption";
constexpr const char* kDefaultColorKey = "defaultTransitionColor";

// Pairs each key with its getter and its public setter, so a write by key gets the same lock test,
// undo step and announcement as a direct call.
const platform::KeyTable<PVTransitionItem>& keyTable() {
    // Built once at first use and never destroyed, so it stays usable while other static objects
    // are torn down.
    static const auto* table = new platform::KeyTable<PVTransitionItem>{
        {"type", [](const PVTransitionItem& t) { return Value(long(t.type())); },
         [](PVTransitionItem& t, const Value& v) { t.setType(v.integerValue()); }},
        {"duration", [](const PVTransitionItem& t) { return Value(t.duration()); },
         [](PVTransitionItem& t, const Value& v) { t.setDuration(v.doubleValue()); }},
        {"angle", [](const PVTransitionItem& t) { return Value(t.angle()); },
         [](PVTransitionItem& t, const Value& v) { t.setAngle(v.doubleValue()); }},
        {"softness", [](const PVTransitionItem& t) { return Value(t.softness()); },
         [](PVTransitionItem& t, const Value& v) { t.setSoftness(v.doubleValue()); }},
        {"amount", [](const PVTransitionItem& t) { return Value(t.amount()); },
         [](PVTransitionItem& t, const Value& v) { t.setAmount(v.doubleValue()); }},
        {"direction", [](const PVTransitionItem& t) { return Value(t.direction()); },
         [](PVTransitionItem& t, const Value& v) { t.setDirection(v.integerValue()); }},
        {"option", [](const PVTransitionItem& t) { return Value(t.option()); },
         [](PVTransitionItem& t, const Value& v) { t.setOption(v.integerValue()); }},
        {"color", [](const PVTransitionItem& t) { return Value(t.color()); },
         [](PVTransitionItem& t, const Value& v) { t.setColor(v.objectAs<PVColor>()); }, false},
    };
    return *table;
}

// The undoable setter of one plain field: own lock, equal value, undo, announce and store.
template <class V>
void setField(PVTransitionItem& item, const char* key, V (PVTransitionItem::*get)() const,
              void (PVTransitionItem::*store)(V), void (PVTransitionItem::*publicSet)(V), V value) {
    // The lock is tested first, so a locked item leaves no undo step and announces nothing.
    if (item.isLocked()) return;
    // Read through the pointer to the getter before anything changes: the value serves both the
    // comparison and the undo step.
    const V old = (item.*get)();
    if (old == value) return;
    // The inverse goes through the public setter, so undoing announces the key and records the way
    // back. Key, getter, store and setter must all name the same field, which the compiler cannot
    // check.
    item.recordUndoInvocation<PVTransitionItem>([publicSet, old](PVTransitionItem& t) { (t.*publicSet)(old); });
    // Must be opened before the store and stay alive past it, so that the change happens inside
    // the scope.
    platform::KeyValueChangeScope change(item, key);
    (item.*store)(value);
}

// Clamps a number into [low, high] (no upper bound without `high`); NaN goes to `low`. Answers the
// replacement, or nothing when the value is in range.
std::optional<double> clamped(double value, double low, std::optional<double> high = std::nullopt) {
    // The negated test is what catches NaN. An angle of 400 within 0..360 gives 360, -5 gives 0,
    // and 45 gives nothing, which tells the caller to leave the proposal alone.
    if (!(value >= low)) return low;
    if (high && value > *high) return *high;
    return std::nullopt;
}

}  // namespace

// ---- Defaults of new items ----

platform::UserDefaults& PVTransitionItem::registeredDefaults() {
    // The accessors of the defaults all come through here, so registration happens before their
    // first read, and once even when several threads arrive together.
    static std::once_flag once;
    std::call_once(once, [] {
        // The colour has no entry: defaultColor() supplies one when nothing is stored.
        platform::UserDefaults::standard().registerDefaults({
            {kDefaultTypeKey, long(PVTransitionTypeDissolve)},
            {kDefaultDurationKey, 1.0},
            {kDefaultAngleKey, 90.0},
            {kDefaultSoftnessKey, 20.0},
            {kDefaultAmountKey, 32.0},
            {kDefaultDirectionKey, 1L},
            {kDefaultOptionKey, 0L},
        });
    });
    return platform::UserDefaults::standard();
}

// Answers the stored number unmapped; initDataFields() turns it into a PVTransitionType.
long PVTransitionItem::defaultType() {
    return registeredDefaults().integerForKey(kDefaultTypeKey);
}

// Stores the number without checking it, as the numeric default setters below do. Existing items
// are untouched: the defaults are read when a new item is initialised.
void PVTransitionItem::setDefaultType(long type) {
    registeredDefaults().set(type, kDefaultTypeKey);
}

double PVTransitionItem::defaultDuration() {
    return registeredDefaults().doubleForKey(kDefaultDurationKey);
}

void PVTransitionItem::setDefaultDuration(double duration) {
    registeredDefaults().set(duration, kDefaultDurationKey);
}

double PVTransitionItem::defaultAngle() {
    return registeredDefaults().doubleForKey(kDefaultAngleKey);
}

void PVTransitionItem::setDefaultAngle(double angle) {
    registeredDefaults().set(angle, kDefaultAngleKey);
}

double PVTransitionItem::defaultSoftness() {
    return registeredDefaults().doubleForKey(kDefaultSoftnessKey);
}

void PVTransitionItem::setDefaultSoftness(double softness) {
    registeredDefaults().set(softness, kDefaultSoftnessKey);
}

double PVTransitionItem::defaultAmount() {
    return registeredDefaults().doubleForKey(kDefaultAmountKey);
}

void PVTransitionItem::setDefaultAmount(double amount) {
    registeredDefaults().set(amount, kDefaultAmountKey);
}

long PVTransitionItem::defaultDirection() {
    return registeredDefaults().integerForKey(kDefaultDirectionKey);
}

void PVTransitionItem::setDefaultDirection(long direction) {
    registeredDefaults().set(direction, kDefaultDirectionKey);
}

long PVTransitionItem::defaultOption() {
    return registeredDefaults().integerForKey(kDefaultOptionKey);
}

void PVTransitionItem::setDefaultOption(long option) {
    registeredDefaults().set(option, kDefaultOptionKey);
}

// Covers three cases: nothing stored, an entry of the wrong kind, and colour data.
// attachDefaultColor() uses the result without a null test, so every path must answer an object.
std::shared_ptr<PVColor> PVTransitionItem::defaultColor() {
    Value stored = registeredDefaults().objectForKey(kDefaultColorKey);
    if (stored.isNull()) return PVColor::colorWithData(std::nullopt);
    // A foreign entry under this key is logged and passed over, so a damaged preference does not
    // stop new transitions from being made.
    if (!stored.isData()) {
        VQLog("%s: \"%s\" holds a %s, not a colour's data; using opaque black", __PRETTY_FUNCTION__,
              kDefaultColorKey, Value::kindName(stored.kind()));
        return PVColor::colorWithData(std::nullopt);
    }
    return PVColor::colorWithData(stored.asData());
}

void PVTransitionItem::setDefaultColor(const std::shared_ptr<PVColor>& color) {
    // Without a colour the entry is removed, not stored as null, and defaultColor() is back to its
    // first case.
    if (color) registeredDefaults().set(color->data(), kDefaultColorKey);
    else registeredDefaults().removeObjectForKey(kDefaultColorKey);
}

// ---- Public, undoable properties ----

void PVTransitionItem::setType(long type) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    // Mapped before the comparison, so two numbers standing for the same type count as no change.
    // The parameter is a long while the field is a PVTransitionType, which is why setField() does
    // not serve here.
    const PVTransitionType mapped = PVTransitionTypeFromValue(type);
    const PVTransitionType old = atomic_type();
    if (old == mapped) return;
    // The captured old value is already a mapped type; the setter takes it back as a number.
    recordUndoInvocation<PVTransitionItem>([old](PVTransitionItem& t) { t.setType(old); });
    platform::KeyValueChangeScope change(*this, "type");
    setAtomic_type(mapped);
}

void PVTransitionItem::setDuration(double duration) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The duration is stored as given, even beyond that of the slide: callers that want the limit
    // go through validateValue() first.
    setField<double>(*this, "duration", &PVTransitionItem::atomic_duration, &PVTransitionItem::setAtomic_duration,
                     &PVTransitionItem::setDuration, duration);
}

void PVTransitionItem::setAngle(double angle) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The template argument is written out because V also appears in the member pointers; it fixes
    // the field's type for getter, store and setter alike.
    setField<double>(*this, "angle", &PVTransitionItem::atomic_angle, &PVTransitionItem::setAtomic_angle,
                     &PVTransitionItem::setAngle, angle);
}

void PVTransitionItem::setSoftness(double softness) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setField<double>(*this, "softness", &PVTransitionItem::atomic_softness, &PVTransitionItem::setAtomic_softness,
                     &PVTransitionItem::setSoftness, softness);
}

void PVTransitionItem::setAmount(double amount) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The lower limit of 1 belongs to validateValue(); a direct call can store 0, as
    // setNilValueForKey() does.
    setField<double>(*this, "amount", &PVTransitionItem::atomic_amount, &PVTransitionItem::setAtomic_amount,
                     &PVTransitionItem::setAmount, amount);
}

void PVTransitionItem::setDirection(long direction) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // Takes any number; the restriction to 0 and 1 is applied in validateValue().
    setField<long>(*this, "direction", &PVTransitionItem::atomic_direction, &PVTransitionItem::setAtomic_direction,
                   &PVTransitionItem::setDirection, direction);
}

void PVTransitionItem::setOption(long option) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setField<long>(*this, "option", &PVTransitionItem::atomic_option, &PVTransitionItem::setAtomic_option,
                   &PVTransitionItem::setOption, option);
}

void PVTransitionItem::setColor(const std::shared_ptr<PVColor>& color) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isLocked()) return;
    auto old = atomic_color();
    // Colours are compared by content, not by address: an equal one is ignored and the item keeps
    // the object it has.
    if (old && old->isEqualToColor(color.get())) return;
    // The captured pointer keeps the old colour alive as long as the undo step exists.
    recordUndoInvocation<PVTransitionItem>([old](PVTransitionItem& t) { t.setColor(old); });
    // The old colour is released as a child before the new one is taken on, and both happen before
    // the new one becomes visible through the getter.
    detachChild(old);
    attachChild(color);
    platform::KeyValueChangeScope change(*this, "color");
    // The object itself is stored, not a copy, so the caller and the item share it from here on.
    setAtomic_color(color);
}

// Answers a shared pointer of its own, so the colour stays valid for the caller even if another
// one is stored meanwhile.
std::shared_ptr<PVColor> PVTransitionItem::atomic_color() const { return color_.load(); }

// Leaves the colour's parent as it is; attachDefaultColor() and copyFieldsFrom() set it themselves
// before they call this.
void PVTransitionItem::setAtomic_color(std::shared_ptr<PVColor> color) { color_.store(std::move(color)); }

// ---- Key-value coding ----

Value PVTransitionItem::valueForKey(const std::string& key) const {
    // Tests whether the table knows the key, not what the value holds, so a missing colour is
    // still answered here and not passed to the base.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVTransitionItem::setValueForKey(const Value& value, const std::string& key) {
    // The table's answer tells whether the key was one of its own; other keys go to the base.
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

// Gives null a meaning per key, through the public setters, so a locked item refuses these changes
// too.
void PVTransitionItem::setNilValueForKey(const std::string& key) {
    if (key == "duration") return;  // nil keeps the duration
    if (key == "type") setType(PVTransitionTypeCut);
    else if (key == "angle") setAngle(0);
    else if (key == "softness") setSoftness(0);
    else if (key == "amount") setAmount(0);
    else if (key == "direction") setDirection(0);
    else if (key == "option") setOption(0);
    else if (key == "color") setColor(nullptr);
    else PVModelElement::setNilValueForKey(key);
}

// Corrects the proposal in place and answers true for the keys handled here: nothing is rejected,
// and nothing is stored in the item.
bool PVTransitionItem::validateValue(Value& value, const std::string& key) {
    // Duration, angle and softness check the stored value in place of a missing proposal.
    auto number = [&](double stored) { return value.isNull() ? stored : value.doubleValue(); };
    std::optional<double> replacement;
    if (key == "type") {
        // Only negative numbers are replaced; unknown positive ones are left to the mapping in
        // setType().
        if (value.integerValue() < 0) value = long(PVTransitionTypeCut);
        return true;
    }
    if (key == "direction") {
        const long direction = value.integerValue();
        // Anything but 0 and 1 becomes 0, not the nearer of the two: 5 gives 0.
        if (direction != 0 && direction != 1) value = 0L;
        return true;
    }
    if (key == "duration") {
        // A cut has no length to limit, so its proposal passes unchanged.
        if (atomic_type() == PVTransitionTypeCut) return true;
        // The slide's duration is the upper limit: with a slide of 5 s a proposal of 8 becomes 5.
        // Without a parent the limit is 0, so positive proposals become 0; a parent that does not
        // know the key sets no upper limit.
        replacement = clamped(number(atomic_duration()), 0, parentDuration());
    } else if (key == "angle") {
        // Limits the angle and does not wrap it: 400 becomes 360, not 40.
        replacement = clamped(number(atomic_angle()), 0, 360);
    } else if (key == "softness") {
        replacement = clamped(number(atomic_softness()), 0, 100);
    } else if (key == "amount") {
        // Has a floor but no ceiling, and does not look at the stored amount when the proposal is
        // null.
        replacement = clamped(value.doubleValue(), 1);
    } else {
        // Also the way for "option" and "color", which have no rule of their own here.
        return PVModelElement::validateValue(value, key);
    }
    // Written only when a limit was broken. A null proposal thus stays null while the stored value
    // is in range, and turns into the limit when it is not.
    if (replacement) value = *replacement;
    return true;
}

// Asks the parent by key, so this class need not know the type of the slide. An empty answer means
// there is no upper limit, which differs from a limit of 0.
std::optional<double> PVTransitionItem::parentDuration() const {
    auto parent = parentElement();
    // No slide reads as a slide of duration 0.
    if (!parent) return 0.0;
    try {
        return parent->valueForKey("duration").doubleValue();
    } catch (const platform::Exception& e) {
        // Only an unknown key means that the parent has no duration; other exceptions are real
        // failures and pass on to the caller.
        if (e.name() != platform::Exception::UndefinedKey) throw;
        return std::nullopt;
    }
}

// ---- Contract ----

void PVTransitionItem::initDataFields() {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVModelElement::initDataFields();
    // Cleared before the early return below, since initWithPlist() later tests for a missing
    // colour.
    setAtomic_color(nullptr);
    // The reader sets every field from the dictionary (a missing key gives 0) and makes the default
    // colour only when the dictionary gives none: the registered defaults are for new transitions.
    if (isReadingPlist()) return;
    // The preference may hold any number, so it is mapped like one read from a document.
    setAtomic_type(PVTransitionTypeFromValue(defaultType()));
    setAtomic_duration(defaultDuration());
    setAtomic_angle(defaultAngle());
    setAtomic_softness(defaultSoftness());
    setAtomic_amount(defaultAmount());
    setAtomic_direction(defaultDirection());
    setAtomic_option(defaultOption());
    attachDefaultColor();
}

void PVTransitionItem::attachDefaultColor() {
    // Gives the item a colour of its own as its child, storage only, so that no undo step arises
    // while the item is being set up.
    auto color = defaultColor();
    // weak_from_this().lock() answers null while no shared pointer owns the item, where
    // shared_from_this() would throw.
    color->setParentElement(weak_from_this().lock());
    setAtomic_color(std::move(color));
}

bool PVTransitionItem::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                     const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The base goes first, and its failure ends the reading before any field of this class is
    // touched.
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    // Read as they are, a missing key giving 0: validation does not apply to stored values.
    setAtomic_type(PVTransitionTypeFromValue(plist.get("type").integerValue()));
    setAtomic_duration(plist.get("duration").doubleValue());
    setAtomic_angle(plist.get("angle").doubleValue());
    setAtomic_softness(plist.get("softness").doubleValue());
    setAtomic_amount(plist.get("amount").doubleValue());
    setAtomic_direction(plist.get("direction").integerValue());
    setAtomic_option(plist.get("option").integerValue());
    // find() tells a missing colour from a present one, so only a present one is handed to the
    // colour's reader, with this item as its parent.
    if (const Value* color = plist.find("color")) {
        // A colour whose reader answers nil leaves the default one; one that is no dictionary throws.
        if (auto read = PVModelElement::makeWithPlist<PVColor>(*color, document, shared_from_this()))
            setAtomic_color(std::move(read));
    }
    // After a successful read from a dictionary the item therefore has a colour, whatever the
    // dictionary held.
    if (!atomic_color()) attachDefaultColor();
    return true;
}

Value PVTransitionItem::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // Adds to the base's dictionary, so the keys here must not clash with those of the base and
    // must match the ones initWithPlist() reads.
    Value plist = PVModelElement::plist();
    plist.set("type", long(type()));
    plist.set("duration", duration());
    plist.set("angle", angle());
    plist.set("softness", softness());
    plist.set("amount", amount());
    plist.set("direction", direction());
    plist.set("option", option());
    // The key is left out when there is no colour; on reading, the default colour takes its place.
    if (auto color = atomic_color()) plist.set("color", color->plist());
    return plist;
}

void PVTransitionItem::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The base writes first, in the order in which initWithCoder() calls on it.
    PVModelElement::encodeWithCoder(coder);
    coder.encodeInteger(type(), "type");
    coder.encodeDouble(duration(), "duration");
    coder.encodeDouble(angle(), "angle");
    coder.encodeDouble(softness(), "softness");
    coder.encodeDouble(amount(), "amount");
    coder.encodeInteger(direction(), "direction");
    coder.encodeInteger(option(), "option");
    // The colour is archived as an object, not as its dictionary form as in plist().
    if (auto color = atomic_color()) coder.encodeObject(Value(color), "color");
}

bool PVTransitionItem::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithCoder(coder)) return false;
    // The type is mapped on this path too, so a number in an archive cannot bypass
    // PVTransitionTypeFromValue(). The other numbers are taken without limits.
    setAtomic_type(PVTransitionTypeFromValue(coder.decodeInteger("type")));
    setAtomic_duration(coder.decodeDouble("duration"));
    setAtomic_angle(coder.decodeDouble("angle"));
    setAtomic_softness(coder.decodeDouble("softness"));
    setAtomic_amount(coder.decodeDouble("amount"));
    setAtomic_direction(coder.decodeInteger("direction"));
    setAtomic_option(coder.decodeInteger("option"));
    // No default is put in for a missing colour, unlike in initWithPlist(), so users of
    // atomic_color() must allow for null.
    setAtomic_color(coder.decodeObject("color").objectAs<PVColor>());
    return true;
}

std::vector<std::string> PVTransitionItem::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    // The own name is placed in front of the names that the base admits.
    classes.insert(classes.begin(), "PVTransitionItem");
    return classes;
}

void PVTransitionItem::setDocument(const std::shared_ptr<PVDocument>& document) {
    PVModelElement::setDocument(document);
    // The colour is held by this item, so the new document has to be handed on here or the colour
    // would keep the former one.
    if (auto color = atomic_color()) color->setDocument(document);
}

std::string PVTransitionItem::description() const {
    auto number = [](const char* format, auto value) {
        // snprintf cuts off what does not fit, so a huge number is shortened in the text and
        // cannot overrun the buffer.
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    std::string text = descriptionHeader();
    // The cast to long is needed because "%ld" reads exactly that type from the variable
    // arguments.
    text += descriptionField("type", number("%ld", long(type())));
    text += descriptionField("duration", number("%.3f", duration()));
    text += descriptionField("angle", number("%.3f", angle()));
    text += descriptionField("direction", number("%ld", direction()));
    text += descriptionField("softness", number("%.3f", softness()));
    text += descriptionField("amount", number("%.3f", amount()));
    text += descriptionField("option", number("%ld", option()));
    if (auto color = atomic_color()) text += descriptionField("color", color->description());
    return text;
}

std::shared_ptr<PVModelElement> PVTransitionItem::newInstance() const {
    (void)registeredForArchives;
    // A subclass must override this as well, or its new instances would be plain PVTransitionItem
    // objects.
    return platform::make<PVTransitionItem>();
}

void PVTransitionItem::copyFieldsFrom(const PVModelElement& source) {
    // Not the base's fields: a copy keeps the fresh version, lock and uuid that copy() gave it,
    // whatever the item it copies.
    const auto& item = static_cast<const PVTransitionItem&>(source);
    // The cast above is unchecked, so the source must be a PVTransitionItem. The values go from
    // storage to storage, without undo or lock test: a locked item can be copied.
    setAtomic_type(item.atomic_type());
    setAtomic_duration(item.atomic_duration());
    setAtomic_angle(item.atomic_angle());
    setAtomic_softness(item.atomic_softness());
    setAtomic_amount(item.atomic_amount());
    setAtomic_direction(item.atomic_direction());
    setAtomic_option(item.atomic_option());
    std::shared_ptr<PVColor> color;
    if (auto sourceColor = item.atomic_color()) {
        // The colour is copied, not shared, so a later change to one item's colour object does not
        // show in the other, and each colour has a single parent.
        color = std::static_pointer_cast<PVColor>(sourceColor->copy());
        // shared_from_this() requires that a shared pointer already owns the new item.
        color->setParentElement(shared_from_this());
    }
    // Stored even when null, so a source without a colour also clears one that the copy may have
    // received during its own setup.
    setAtomic_color(std::move(color));
}
