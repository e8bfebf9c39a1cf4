#pragma once
// PVEnvelope: a curve kept as an ordered list of points joined by straight lines. Its x axis is the
// fraction 0..1 of an item's life or motion (opacity and animation envelopes) or the play time in
// seconds (volume envelopes). Most envelopes have four points and are read as a trapezoid: the
// value rises from 0 at `start` to `plateau` at `easeIn`, stays there until `easeOut` and falls back
// to 0 at `finish`.
//
// The points are stored as text, "{x, y}" (platform::stringFromPoint), which is what the dictionary
// form holds; each string is read with the lenient platform::pointFromString, so no stored text can
// make the envelope fail. Points are meant to be in ascending x; nothing enforces it.
//
// Threads: envelopes are edited on the main thread while the playback engine reads their points on
// its display thread. The list is published as an immutable snapshot (`points()`): every edit
// builds a new list and swaps it in, so a reader sees one whole list, old or new, and may keep it as
// long as it likes. Editors run one at a time on the main thread.
//
// The class operations that make envelopes take the class to make as a template argument, since a
// static function does not know its receiving class: `PVEnvelope::envelope<PVOpacityEnvelope>()`.
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Value.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class PVEnvelope : public PVModelElement {
public:
    // One published state of the point list: the strings as stored and the points they read as.
    // Never changed once published.
    struct PointList {
        std::vector<std::string> strings;
        std::vector<platform::Point> values;  // pointFromString of each string, in order
    };
    using Points = std::shared_ptr<const PointList>;

    ~PVEnvelope() override;

    // ---- Class operations (T: the class of the new envelope, PVEnvelope or a subclass) ----

    // A new envelope with the default points {0, 0}, {0, 1}, {1, 1}, {1, 0}.
    template <class T>
    static std::shared_ptr<T> envelope();
    // A new envelope holding the given point strings in their order.
    template <class T>
    static std::shared_ptr<T> envelopeWithPoints(std::vector<std::string> points);
    // A new envelope holding {start, 0}, {easeIn, 1}, {easeOut, 1}, {finish, 0}.
    template <class T>
    static std::shared_ptr<T> envelopeWithStart(double start, double easeIn, double easeOut, double finish);

    // The trapezoid of new envelopes: 0, 0, 1, 1 and level 1. The setters do nothing here; the
    // opacity and animation envelopes keep their values in user defaults.
    static double defaultStart();
    static double defaultEaseIn();
    static double defaultEaseOut();
    static double defaultFinish();
    static double defaultPlateau();
    static void setDefaultStart(double start);
    static void setDefaultEaseIn(double easeIn);
    static void setDefaultEaseOut(double easeOut);
    static void setDefaultFinish(double finish);
    static void setDefaultPlateau(double plateau);

    // ---- The point list (key "points", ordered to-many) ----

    // The current snapshot; never null.
    Points points() const;
    // Replaces the whole list (announced as a setting of "points"; no undo, no update).
    void setPoints(std::vector<std::string> points);

    unsigned long countOfPoints() const;
    // The point string at the index; nothing when the index is not below the count.
    std::optional<std::string> objectInPointsAtIndex(unsigned long index) const;

    // The three edits do nothing while the element is in a locked tree. Otherwise an index out of
    // range (above the count for insertion, not below it for the others) throws platform::Exception
    // "RangeException" and changes nothing. Each records its inverse for undo and is announced as
    // a to-many change of "points".
    // Inserts `point` so that it lands at `index`; no update is asked for.
    void insertObject(std::string point, unsigned long index);
    // Removes the point at `index`; no update is asked for.
    void removeObjectFromPointsAtIndex(unsigned long index);
    // Replaces the point at `index` when the string differs from the one there, and asks for an
    // update (kUpdateDelayNone); an equal string records, announces and asks for nothing.
    void replaceObjectInPointsAtIndex(unsigned long index, std::string point);

    // ---- The trapezoid view (keys "start", "easeIn", "easeOut", "finish", "plateau") ----

    // x of points 0, 1, 2, 3; with too few points 0, 0, 1, 1.
    double start() const;
    double easeIn() const;
    double easeOut() const;
    double finish() const;
    // The mean y of points 1 and 2; 1 with fewer than four points.
    double plateau() const;

    // Each does nothing in a locked tree; otherwise it records its inverse (the current value) for
    // undo, also when the value is equal, and, when there are enough points (1, 2, 3, 4 and 4),
    // rewrites the points it concerns, equal value or not. No update is asked for.
    // Point 0 becomes {start, plateau} when start and easeIn are both 0, else {start, 0}.
    void setStart(double start);
    // Point 1 becomes {easeIn, plateau}.
    void setEaseIn(double easeIn);
    // Point 2 becomes {easeOut, plateau}.
    void setEaseOut(double easeOut);
    // Point 3 becomes {finish, plateau} when finish and easeOut are both 1, else {finish, 0}.
    void setFinish(double finish);
    // Points 1 and 2 take the level; points 0 and 3 take it on a vertical edge at x 0 or 1.
    void setPlateau(double plateau);

    // Validators: replace the proposed number (any value; read as a double) by a real number clamped
    // to the property's neighbours, start 0..easeIn, easeIn start..easeOut, easeOut easeIn..finish,
    // finish easeOut..1, the lower bound tested first (a NaN gives the lower bound). They always
    // answer true; a null pointer is left alone.
    bool validateStart(platform::Value* value) const;
    bool validateEaseIn(platform::Value* value) const;
    bool validateEaseOut(platform::Value* value) const;
    bool validateFinish(platform::Value* value) const;
    // The four validators by key; other keys go to the base class.
    bool validateValue(platform::Value& value, const std::string& key) override;

    // ---- Extents, area, splitting ----

    // Over all points; without points +infinity for the minima and -infinity for the maxima.
    double minX() const;
    double maxX() const;
    double minY() const;
    double maxY() const;

    // The area under the polyline that starts at (0, 0) and runs through the points in order, up to
    // x: vertical edges add nothing, the segment that holds x is cut, area below 0 counts negative.
    double integralUpTo(double x) const;
    // The same over one snapshot, for callers that read several values of one state of the list.
    static double integralUpTo(const PointList& points, double x);

    // The part of the trapezoid (at level 1) before or after `fraction`, rescaled to 0..1, as a new
    // four-point envelope of the receiver's class. A fraction not strictly between 0 and 1 (or NaN)
    // gives a new envelope of the receiver's class holding the receiver's points.
    std::shared_ptr<PVEnvelope> envelopeBeforeFraction(double fraction) const;
    std::shared_ptr<PVEnvelope> envelopeAfterFraction(double fraction) const;

    // ---- Comparison and text ----

    // Same number of points and each pair exactly equal as points (not as strings); null counts as
    // an envelope without points.
    bool isEqualToEnvelope(const PVEnvelope* other) const;
    // Exactly four points with y 0, 1, 1, 0 (x not tested).
    bool isTrapezEnvelope() const;
    // "(x,y)" of each point with three decimals, joined by ","; empty without points.
    std::string description() const override;

    // ---- Model-element contract ----

    // The base's defaults, then the default points.
    void initDataFields() override;
    // The base's keys plus "points", the list of point strings.
    platform::Value plist() const override;
    // "points" replaces the default points when it is present; entries that are not strings are
    // left out (logged), and a value that is not a list keeps the defaults (logged).
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // The base's keys plus "points", the list of point strings as one object.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Reads "points" by the rules of initWithPlist.
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

    // Keys "points" (an array of strings), "start", "easeIn", "easeOut", "finish", "plateau".
    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // The base's fields, then the source's point list.
    void copyFieldsFrom(const PVModelElement& source) override;

    // A new element of the receiver's class with no document and no parent, holding `points`.
    std::shared_ptr<PVEnvelope> envelopeOfSameClass(std::vector<std::string> points) const;

    // The text forms of the points, in order.
    static std::vector<std::string> pointStrings(std::initializer_list<platform::Point> points);
    // The strings of a trapezoid at level 1.
    static std::vector<std::string> trapezoidPoints(double start, double easeIn, double easeOut, double finish);

private:
    // Publishes a new list (no announcement, no undo).
    void publish(Points points);
    using Replacements = std::vector<std::pair<size_t, platform::Point>>;
    // The steps of every trapezoid setter: refuse in a locked tree; record `setter` with the value
    // `getter` gives now; announce `key`; with at least `needed` points, write the points that
    // `rewrite` gives for the current list, announced as a replacement in "points".
    void setTrapezoidValue(const char* key, double (PVEnvelope::*getter)() const, void (PVEnvelope::*setter)(double),
                           size_t needed, const std::function<Replacements(const PointList&)>& rewrite);

    platform::Synchronized<Points> points_{std::make_shared<const PointList>()};
};

// A dictionary of the four trapezoid values under "start", "easeIn", "easeOut" and "finish".
platform::Value PVEnvelopePresetWithValues(double start, double easeIn, double easeOut, double finish);

// ---- Templates ----

template <class T>
std::shared_ptr<T> PVEnvelope::envelope() {
    static_assert(std::is_base_of_v<PVEnvelope, T>, "envelopes derive from PVEnvelope");
    return PVModelElement::make<T>();
}

template <class T>
std::shared_ptr<T> PVEnvelope::envelopeWithPoints(std::vector<std::string> points) {
    auto envelope = PVEnvelope::envelope<T>();
    envelope->setPoints(std::move(points));
    return envelope;
}

template <class T>
std::shared_ptr<T> PVEnvelope::envelopeWithStart(double start, double easeIn, double easeOut, double finish) {
    return envelopeWithPoints<T>(trapezoidPoints(start, easeIn, easeOut, finish));
}
