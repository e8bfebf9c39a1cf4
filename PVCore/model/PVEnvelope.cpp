/*
 * Keeps an envelope as a list of points, each held both as text and as parsed coordinates. A
 * published list is not modified again: an edit copies the current list, changes the copy and
 * publishes it, so a reader that has loaded a list can go on using it. Start, ease-in, ease-out,
 * finish and plateau are not stored; they are computed from the first four points, and their
 * setters rewrite those points. Dictionaries and archives carry the texts, while areas, extents
 * and comparison use the coordinates.
 */
#include <PVCore/model/PVEnvelope.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>

using platform::Point;
using platform::Value;

namespace {

const bool registeredForArchives = (PVModelElement::registerCodingClass<PVEnvelope>(), true);

// The two vectors of a list must stay parallel: entry i of values is the parsed form of entry i of
// strings. The texts are parsed before their vector is moved away.
PVEnvelope::Points makePointList(std::vector<std::string> strings) {
    auto list = std::make_shared<PVEnvelope::PointList>();
    list->values.reserve(strings.size());
    for (const auto& text : strings) list->values.push_back(platform::pointFromString(text));
    list->strings = std::move(strings);
    return list;
}

// A copy of a published list being edited: only the strings it is given are read as points, the
// points it keeps are taken over as they are.
class PointListEdit {
public:
    // Copies both vectors, so readers holding the original do not see the edit. The methods below
    // do not test their index: insert accepts the size itself, erase and set need an index below
    // it.
    explicit PointListEdit(const PVEnvelope::PointList& list) : list_(std::make_shared<PVEnvelope::PointList>(list)) {}

    void insert(size_t index, std::string text) {
        const auto at = static_cast<std::ptrdiff_t>(index);
        list_->values.insert(list_->values.begin() + at, platform::pointFromString(text));
        list_->strings.insert(list_->strings.begin() + at, std::move(text));
    }
    void erase(size_t index) {
        const auto at = static_cast<std::ptrdiff_t>(index);
        list_->values.erase(list_->values.begin() + at);
        list_->strings.erase(list_->strings.begin() + at);
    }
    void set(size_t index, std::string text) {
        list_->values[index] = platform::pointFromString(text);
        list_->strings[index] = std::move(text);
    }
    // Moves the list out, so the edit must not be used afterwards.
    PVEnvelope::Points finish() { return std::move(list_); }

private:
    std::shared_ptr<PVEnvelope::PointList> list_;
};

// The trapezoid read from the first four points; too few points leave the defaults.
struct Trapezoid {
    double start = 0;
    double easeIn = 0;
    double easeOut = 1;
    double finish = 1;
    double plateau = 1;
};

// A field is filled when its point exists, so two points give their own start and easeIn, with
// easeOut and finish left at 1. The plateau is the mean height of the two inner points, but it
// needs four points: (0,0), (0.2,0.8), (0.7,0.6), (1,0) give 0.7.
Trapezoid trapezoidOf(const PVEnvelope::PointList& list) {
    Trapezoid t;
    const auto& v = list.values;
    if (v.size() > 0) t.start = v[0].x;
    if (v.size() > 1) t.easeIn = v[1].x;
    if (v.size() > 2) t.easeOut = v[2].x;
    if (v.size() > 3) {
        t.finish = v[3].x;
        t.plateau = (v[1].y + v[2].y) / 2;
    }
    return t;
}

// The lower bound is tested first, and a NaN falls to it.
bool validateBetween(Value* value, double lower, double upper) {
    // The value is corrected, never rejected: with bounds 0 and 0.3, a proposed 0.5 becomes 0.3
    // and the answer is still true. A null pointer has nothing to correct.
    if (!value) return true;
    double proposed = value->doubleValue();
    if (!(proposed >= lower)) proposed = lower;
    else if (proposed > upper) proposed = upper;
    *value = Value(proposed);
    return true;
}

// The strings of a document's or an archive's "points" list: nothing for a value that is not a
// list; entries that are not strings are left out. Both are logged.
std::optional<std::vector<std::string>> pointStringsFromValue(const Value& value, const char* operation) {
    if (!value.isArray()) {
        VQLog("%s: \"points\" is a %s, not a list; the default points are kept", operation,
              Value::kindName(value.kind()));
        return std::nullopt;
    }
    std::vector<std::string> strings;
    size_t skipped = 0;
    for (const Value& entry : value.asArray()) {
        if (entry.isString()) strings.push_back(entry.asString());
        else ++skipped;
    }
    if (skipped) VQLog("%s: left out %zu entries of \"points\" that are not strings", operation, skipped);
    // A list without a single string gives an empty vector, not nullopt, so the callers do replace
    // their points, with none.
    return strings;
}

Value arrayOfStrings(const std::vector<std::string>& strings) {
    platform::Array array;
    array.reserve(strings.size());
    for (const auto& text : strings) array.emplace_back(text);
    return Value(std::move(array));
}

[[noreturn]] void throwIndexOutOfRange(const char* operation, unsigned long index, size_t limit) {
    char reason[160];
    std::snprintf(reason, sizeof reason, "%s: index %lu beyond bounds [0 .. %zu]", operation, index, limit);
    throw platform::Exception(platform::Exception::Range, reason);
}

const platform::KeyTable<PVEnvelope>& keyTable() {
    static const auto* table = new platform::KeyTable<PVEnvelope>{
        {"points", [](const PVEnvelope& e) { return arrayOfStrings(e.points()->strings); },
         [](PVEnvelope& e, const Value& v) {
             auto strings = pointStringsFromValue(v, "PVEnvelope::setValueForKey");
             if (strings) e.setPoints(std::move(*strings));
         },
         false},
        {"start", [](const PVEnvelope& e) { return Value(e.start()); },
         [](PVEnvelope& e, const Value& v) { e.setStart(v.doubleValue()); }},
        {"easeIn", [](const PVEnvelope& e) { return Value(e.easeIn()); },
         [](PVEnvelope& e, const Value& v) { e.setEaseIn(v.doubleValue()); }},
        {"easeOut", [](const PVEnvelope& e) { return Value(e.easeOut()); },
         [](PVEnvelope& e, const Value& v) { e.setEaseOut(v.doubleValue()); }},
        {"finish", [](const PVEnvelope& e) { return Value(e.finish()); },
         [](PVEnvelope& e, const Value& v) { e.setFinish(v.doubleValue()); }},
        {"plateau", [](const PVEnvelope& e) { return Value(e.plateau()); },
         [](PVEnvelope& e, const Value& v) { e.setPlateau(v.doubleValue()); }},
    };
    return *table;
}

}  // namespace

PVEnvelope::~PVEnvelope() {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
}

// ---- Class operations ----

double PVEnvelope::defaultStart() { return 0; }
double PVEnvelope::defaultEaseIn() { return 0; }
double PVEnvelope::defaultEaseOut() { return 1; }
double PVEnvelope::defaultFinish() { return 1; }
double PVEnvelope::defaultPlateau() { return 1; }
void PVEnvelope::setDefaultStart(double) {}
void PVEnvelope::setDefaultEaseIn(double) {}
void PVEnvelope::setDefaultEaseOut(double) {}
void PVEnvelope::setDefaultFinish(double) {}
void PVEnvelope::setDefaultPlateau(double) {}

std::vector<std::string> PVEnvelope::pointStrings(std::initializer_list<Point> points) {
    std::vector<std::string> strings;
    strings.reserve(points.size());
    for (const Point& p : points) strings.push_back(platform::stringFromPoint(p));
    return strings;
}

// The heights are fixed at 0, 1, 1, 0. The values 0, 0, 1, 1 give (0,0), (0,1), (1,1), (1,0): both
// ramps have no width.
std::vector<std::string> PVEnvelope::trapezoidPoints(double start, double easeIn, double easeOut, double finish) {
    return pointStrings({{start, 0}, {easeIn, 1}, {easeOut, 1}, {finish, 0}});
}

Value PVEnvelopePresetWithValues(double start, double easeIn, double easeOut, double finish) {
    Value preset = Value::dictionary();
    preset.set("start", start);
    preset.set("easeIn", easeIn);
    preset.set("easeOut", easeOut);
    preset.set("finish", finish);
    return preset;
}

std::shared_ptr<PVEnvelope> PVEnvelope::envelopeOfSameClass(std::vector<std::string> points) const {
    // newInstance is virtual, so a subclass that overrides it gets an envelope of its own class;
    // the unchecked cast needs that override to answer a PVEnvelope.
    auto envelope = std::static_pointer_cast<PVEnvelope>(newInstance());
    envelope->initWithDocument(nullptr, nullptr);
    envelope->setPoints(std::move(points));
    return envelope;
}

// ---- The point list ----

PVEnvelope::Points PVEnvelope::points() const {
    // The list stays alive while the answer is held. Load it once per operation: a second call may
    // return a newer list of another size.
    return points_.load();
}

void PVEnvelope::publish(Points points) {
    // Announces nothing, so a caller whose change observers should see opens the change scope
    // itself. From here on the list is shared and must not be modified.
    points_.store(std::move(points));
}

void PVEnvelope::setPoints(std::vector<std::string> points) {
    // Announces the whole key, without the lock test or undo of the indexed edits below.
    platform::KeyValueChangeScope change(*this, "points");
    publish(makePointList(std::move(points)));
}

unsigned long PVEnvelope::countOfPoints() const {
    return points()->strings.size();
}

std::optional<std::string> PVEnvelope::objectInPointsAtIndex(unsigned long index) const {
    auto list = points();
    if (index >= list->strings.size()) return std::nullopt;
    return list->strings[index];
}

void PVEnvelope::insertObject(std::string point, unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // In a locked tree the call returns before the bounds test, so a bad index does not throw
    // there.
    if (isInLockedTree()) return;
    auto list = points();
    if (index > list->strings.size()) throwIndexOutOfRange(__PRETTY_FUNCTION__, index, list->strings.size());
    // Insert and remove record each other as inverse at the same index. Recording after the bounds
    // test means that a call that throws leaves no undo entry.
    recordUndoInvocation<PVEnvelope>([index](PVEnvelope& e) { e.removeObjectFromPointsAtIndex(index); });
    platform::KeyValueChangeScope change(*this, "points", platform::KeyValueChangeKind::Insertion, {index});
    // Loading, copying and publishing are not one atomic step: edits must not overlap, or the
    // later publish would discard the earlier edit.
    PointListEdit edit(*list);
    edit.insert(index, std::move(point));
    publish(edit.finish());
}

void PVEnvelope::removeObjectFromPointsAtIndex(unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isInLockedTree()) return;
    auto list = points();
    if (index >= list->strings.size()) throwIndexOutOfRange(__PRETTY_FUNCTION__, index, list->strings.size());
    recordUndoInvocation<PVEnvelope>(
        [index, removed = list->strings[index]](PVEnvelope& e) { e.insertObject(removed, index); });
    platform::KeyValueChangeScope change(*this, "points", platform::KeyValueChangeKind::Removal, {index});
    PointListEdit edit(*list);
    edit.erase(index);
    publish(edit.finish());
}

void PVEnvelope::replaceObjectInPointsAtIndex(unsigned long index, std::string point) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isInLockedTree()) return;
    auto list = points();
    if (index >= list->strings.size()) throwIndexOutOfRange(__PRETTY_FUNCTION__, index, list->strings.size());
    // The reference stays valid after the publish because list still holds the old snapshot; the
    // lambda captures a copy of the string.
    const std::string& old = list->strings[index];
    // Texts are compared, not coordinates, so another spelling of the same point counts as a
    // change.
    if (old == point) return;
    recordUndoInvocation<PVEnvelope>([index, old](PVEnvelope& e) { e.replaceObjectInPointsAtIndex(index, old); });
    {
        platform::KeyValueChangeScope change(*this, "points", platform::KeyValueChangeKind::Replacement, {index});
        PointListEdit edit(*list);
        edit.set(index, std::move(point));
        publish(edit.finish());
    }
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
}

// ---- The trapezoid view ----

double PVEnvelope::start() const { return trapezoidOf(*points()).start; }
double PVEnvelope::easeIn() const { return trapezoidOf(*points()).easeIn; }
double PVEnvelope::easeOut() const { return trapezoidOf(*points()).easeOut; }
double PVEnvelope::finish() const { return trapezoidOf(*points()).finish; }
double PVEnvelope::plateau() const { return trapezoidOf(*points()).plateau; }

// The shared body of the five trapezoid setters. A list with fewer than the needed points stays as
// it is, so a rewrite may index that many points untested. The rewrite answers pairs of index and
// new point, computed from the loaded list.
void PVEnvelope::setTrapezoidValue(const char* key, double (PVEnvelope::*getter)() const,
                                   void (PVEnvelope::*setter)(double), size_t needed,
                                   const std::function<Replacements(const PointList&)>& rewrite) {
    if (isInLockedTree()) return;
    // Undo passes the old value to the same setter, which computes the points anew instead of
    // restoring their texts.
    recordUndoInvocation<PVEnvelope>([setter, old = (this->*getter)()](PVEnvelope& e) { (e.*setter)(old); });
    platform::KeyValueChangeScope change(*this, key);
    const auto list = points();
    if (list->values.size() < needed) return;
    Replacements replacements = rewrite(*list);
    // setPlateau gives its pairs in the order 1, 2, 0, 3; sorting makes the announced indexes
    // ascending.
    std::sort(replacements.begin(), replacements.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> indexes;
    PointListEdit edit(*list);
    for (const auto& [index, point] : replacements) {
        indexes.push_back(index);
        edit.set(index, platform::stringFromPoint(point));
    }
    // Opened when the new list is ready but not yet published, so the change of "points" begins
    // while the old list is still current. The scopes close in reverse order, this one before that
    // of the trapezoid key.
    platform::KeyValueChangeScope pointsChange(*this, "points", platform::KeyValueChangeKind::Replacement,
                                               std::move(indexes));
    publish(edit.finish());
}

void PVEnvelope::setStart(double start) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setTrapezoidValue("start", &PVEnvelope::start, &PVEnvelope::setStart, 1, [start](const PointList& list) {
        // With start and easeIn both 0 there is no ramp, so the first point takes the plateau
        // height; otherwise it lies at 0. With a plateau of 1 and easeIn at 0, start 0 gives (0,1)
        // and start 0.1 gives (0.1,0).
        const Trapezoid t = trapezoidOf(list);
        return Replacements{{0, {start, start == 0 && t.easeIn == 0 ? t.plateau : 0}}};
    });
}

void PVEnvelope::setEaseIn(double easeIn) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setTrapezoidValue("easeIn", &PVEnvelope::easeIn, &PVEnvelope::setEaseIn, 2, [easeIn](const PointList& list) {
        // The point is placed at the mean plateau height: with inner heights 0.8 and 0.6, moving
        // easeIn also sets the height of point 1 to 0.7.
        return Replacements{{1, {easeIn, trapezoidOf(list).plateau}}};
    });
}

void PVEnvelope::setEaseOut(double easeOut) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setTrapezoidValue("easeOut", &PVEnvelope::easeOut, &PVEnvelope::setEaseOut, 3, [easeOut](const PointList& list) {
        return Replacements{{2, {easeOut, trapezoidOf(list).plateau}}};
    });
}

void PVEnvelope::setFinish(double finish) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setTrapezoidValue("finish", &PVEnvelope::finish, &PVEnvelope::setFinish, 4, [finish](const PointList& list) {
        // The mirror of setStart: plateau height when finish and easeOut are both 1, otherwise 0.
        const Trapezoid t = trapezoidOf(list);
        return Replacements{{3, {finish, finish == 1 && t.easeOut == 1 ? t.plateau : 0}}};
    });
}

void PVEnvelope::setPlateau(double plateau) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    setTrapezoidValue("plateau", &PVEnvelope::plateau, &PVEnvelope::setPlateau, 4, [plateau](const PointList& list) {
        const auto& v = list.values;
        // For x values 0, 0, 0.8, 1 and a plateau of 0.5 the points become (0,0.5), (0,0.5),
        // (0.8,0.5), (1,0): an end point is lifted to the plateau when its ramp has no width at
        // the edge of 0..1.
        const double x0 = v[0].x, x1 = v[1].x, x2 = v[2].x, x3 = v[3].x;
        return Replacements{{1, {x1, plateau}},
                            {2, {x2, plateau}},
                            {0, {x0, x0 == 0 && x1 == 0 ? plateau : 0}},
                            {3, {x3, x2 == 1 && x3 == 1 ? plateau : 0}}};
    });
}

bool PVEnvelope::validateStart(Value* value) const {
    // The four validators clamp a value between its neighbours, with 0 and 1 as outer limits, to
    // keep start <= easeIn <= easeOut <= finish. The setters do not call them, so a caller that
    // needs this order validates first.
    const Trapezoid t = trapezoidOf(*points());
    return validateBetween(value, 0, t.easeIn);
}

bool PVEnvelope::validateEaseIn(Value* value) const {
    const Trapezoid t = trapezoidOf(*points());
    return validateBetween(value, t.start, t.easeOut);
}

bool PVEnvelope::validateEaseOut(Value* value) const {
    const Trapezoid t = trapezoidOf(*points());
    return validateBetween(value, t.easeIn, t.finish);
}

bool PVEnvelope::validateFinish(Value* value) const {
    const Trapezoid t = trapezoidOf(*points());
    return validateBetween(value, t.easeOut, 1);
}

bool PVEnvelope::validateValue(Value& value, const std::string& key) {
    if (key == "start") return validateStart(&value);
    if (key == "easeIn") return validateEaseIn(&value);
    if (key == "easeOut") return validateEaseOut(&value);
    if (key == "finish") return validateFinish(&value);
    return PVModelElement::validateValue(value, key);
}

// ---- Extents, area, splitting ----

namespace {

// The strict comparison never picks a NaN coordinate. A list without points gives the starting
// value: minX is then +infinity and maxX -infinity.
template <class Better>
double extent(const std::vector<Point>& points, double Point::*coordinate, double empty, Better better) {
    double result = empty;
    for (const Point& p : points) {
        if (better(p.*coordinate, result)) result = p.*coordinate;
    }
    return result;
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

double PVEnvelope::minX() const { return extent(points()->values, &Point::x, kInfinity, std::less<>()); }
double PVEnvelope::maxX() const { return extent(points()->values, &Point::x, -kInfinity, std::greater<>()); }
double PVEnvelope::minY() const { return extent(points()->values, &Point::y, kInfinity, std::less<>()); }
double PVEnvelope::maxY() const { return extent(points()->values, &Point::y, -kInfinity, std::greater<>()); }

double PVEnvelope::integralUpTo(double x) const {
    return integralUpTo(*points(), x);
}

// Sums the area under the line through the points by the trapezoid rule. The line begins at (0,0),
// so a first point with x above 0 adds the area up to it. For (0,0), (0.5,1), (1,1) and x = 0.75,
// the ramp gives 0.25 and half the flat segment 0.25, together 0.5. Beyond the last point nothing
// more is added.
double PVEnvelope::integralUpTo(const PointList& points, double x) {
    Point p{0, 0};
    double sum = 0;
    for (const Point& q : points.values) {
        const double dx = q.x - p.x;
        // A vertical step has no area, and skipping it avoids a division by 0.
        if (dx != 0) {
            if (p.x <= x && x < q.x) {
                const double u = x - p.x;
                const double yAtX = p.y + (q.y - p.y) * u / dx;
                return sum + p.y * u + 0.5 * u * (yAtX - p.y);
            }
            if (q.x <= x) sum += p.y * dx + 0.5 * dx * (q.y - p.y);
        }
        p = q;
    }
    return sum;
}

// Stretches the part from 0 to f over 0..1 by dividing each x by f. For f inside 0..1 the list
// supplies just the four x values; the heights are those of a trapezoid with plateau 1. The tests
// run upwards and rely on start <= easeIn <= easeOut <= finish.
std::shared_ptr<PVEnvelope> PVEnvelope::envelopeBeforeFraction(double f) const {
    auto list = points();
    // Written as a negation so that a NaN ends here too; the points are copied whole, whatever
    // their number or heights.
    if (!(f > 0 && f < 1)) return envelopeOfSameClass(list->strings);
    const Trapezoid t = trapezoidOf(*list);
    const double S = t.start, I = t.easeIn, O = t.easeOut, F = t.finish;
    if (f < S) return envelopeOfSameClass(pointStrings({{0, 0}, {1, 0}, {1, 0}, {1, 0}}));
    if (f < I) {
        const double yr = std::fabs(f - S) / std::fabs(I - S);
        return envelopeOfSameClass(pointStrings({{S / f, 0}, {1, yr}, {1, yr}, {1, yr}}));
    }
    if (f < O) return envelopeOfSameClass(pointStrings({{S / f, 0}, {I / f, 1}, {1, 1}, {1, 0}}));
    if (f < F) {
        // The height of the falling ramp at f: easeOut 0.6, finish 1 and f 0.8 give 0.5, and
        // easeOut itself moves to 0.6 / 0.8 = 0.75.
        const double yf = std::fabs(f - F) / std::fabs(O - F);
        return envelopeOfSameClass(pointStrings({{S / f, 0}, {I / f, 1}, {O / f, 1}, {1, yf}}));
    }
    return envelopeOfSameClass(pointStrings({{S / f, 0}, {I / f, 1}, {O / f, 1}, {F / f, 0}}));
}

std::shared_ptr<PVEnvelope> PVEnvelope::envelopeAfterFraction(double f) const {
    auto list = points();
    if (!(f > 0 && f < 1)) return envelopeOfSameClass(list->strings);
    const Trapezoid t = trapezoidOf(*list);
    const double S = t.start, I = t.easeIn, O = t.easeOut, F = t.finish;
    const double r = 1 - f;
    // Maps f to 0 and leaves 1 at 1: with f = 0.5, an x of 0.75 becomes 0.5. r is above 0 because
    // f is below 1.
    const auto after = [f, r](double x) { return (x - f) / r; };
    if (f < S) return envelopeOfSameClass(pointStrings({{after(S), 0}, {after(I), 1}, {after(O), 1}, {after(F), 0}}));
    if (f < I) {
        const double yr = std::fabs(f - S) / std::fabs(I - S);
        return envelopeOfSameClass(pointStrings({{0, yr}, {after(I), 1}, {after(O), 1}, {after(F), 0}}));
    }
    if (f < O) return envelopeOfSameClass(pointStrings({{0, 1}, {0, 1}, {after(O), 1}, {after(F), 0}}));
    if (f < F) {
        const double yf = std::fabs(f - F) / std::fabs(O - F);
        // The cut lies in the falling ramp, so the first three points coincide at (0,yf) and the
        // list still has four.
        return envelopeOfSameClass(pointStrings({{0, yf}, {0, yf}, {0, yf}, {after(F), 0}}));
    }
    return envelopeOfSameClass(pointStrings({{0, 0}, {0, 0}, {1, 0}, {1, 0}}));
}

// ---- Comparison and text ----

bool PVEnvelope::isEqualToEnvelope(const PVEnvelope* other) const {
    // No envelope compares as one without points.
    if (!other) return points()->values.empty();
    // Coordinates are compared exactly, without a tolerance; different spellings of the same
    // numbers are equal.
    return points()->values == other->points()->values;
}

bool PVEnvelope::isTrapezEnvelope() const {
    const auto list = points();  // held while its values are read
    const auto& v = list->values;
    // The heights must match exactly: after setPlateau(0.5), or once setStart has raised the first
    // point to the plateau, the answer is false.
    return v.size() == 4 && v[0].y == 0 && v[1].y == 1 && v[2].y == 1 && v[3].y == 0;
}

std::string PVEnvelope::description() const {
    std::string text;
    const auto list = points();  // held while its values are read
    for (const Point& p : list->values) {
        char entry[96];
        std::snprintf(entry, sizeof entry, "(%.3f,%.3f)", p.x, p.y);
        if (!text.empty()) text += ',';
        text += entry;
    }
    return text;
}

// ---- Model-element contract ----

void PVEnvelope::initDataFields() {
    PVModelElement::initDataFields();
    // Published lists never change, so every new envelope shares one default list.
    static const Points defaultPoints = makePointList(trapezoidPoints(0, 0, 1, 1));
    publish(defaultPoints);
}

Value PVEnvelope::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    Value plist = PVModelElement::plist();
    // The texts are written as they were given, so a reread envelope keeps their spelling.
    plist.set("points", arrayOfStrings(points()->strings));
    return plist;
}

bool PVEnvelope::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                               const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    // A missing key or a value that is not a list keeps the points the envelope already has; an
    // empty list is accepted and leaves it without points.
    if (const Value* stored = plist.find("points")) {
        auto strings = pointStringsFromValue(*stored, __PRETTY_FUNCTION__);
        if (strings) publish(makePointList(std::move(*strings)));
    }
    return true;
}

void PVEnvelope::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVModelElement::encodeWithCoder(coder);
    coder.encodeObject(arrayOfStrings(points()->strings), "points");
}

bool PVEnvelope::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithCoder(coder)) return false;
    Value stored = coder.decodeObject("points");
    if (!stored.isNull()) {
        auto strings = pointStringsFromValue(stored, __PRETTY_FUNCTION__);
        if (strings) publish(makePointList(std::move(*strings)));
    }
    return true;
}

std::vector<std::string> PVEnvelope::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    classes.insert(classes.begin(), "PVEnvelope");
    return classes;
}

std::shared_ptr<PVModelElement> PVEnvelope::newInstance() const {
    // A subclass has to override this, or envelopeOfSameClass makes a plain PVEnvelope for it.
    return platform::make<PVEnvelope>();
}

void PVEnvelope::copyFieldsFrom(const PVModelElement& source) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVModelElement::copyFieldsFrom(source);
    // The snapshot is immutable, so the copy may share it until either of them is edited.
    publish(static_cast<const PVEnvelope&>(source).points());
}

Value PVEnvelope::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVEnvelope::setValueForKey(const Value& value, const std::string& key) {
    // The table's entries call the public setters, so a trapezoid value set by key is undoable
    // too; a key the table does not know goes to the base class.
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}
