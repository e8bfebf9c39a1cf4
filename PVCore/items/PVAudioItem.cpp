/*
 * Holds one sound that starts at its parent slide and spans a number of slides, with its credits,
 * track tag, fades and markers. Timing, volume, fade and marker values live in an audio properties
 * helper; the item is its delegate and supplies fade limits from slide durations. Credit and tag
 * setters check the lock, record undo and announce the change, while the setAtomic_ stores used
 * for loading and copying skip these steps. The media duration comes from an asynchronous load
 * that duration() waits for, so both writers call it first. Automatic fades are computed from
 * slide transitions at each read.
 */
#include <PVCore/items/PVAudioItem.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVTransitionItem.h>
#include <PVCore/render/PVTransitionUtils.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/FileNames.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/NotificationCenter.h>
#include <Platform/media/MediaAsset.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using platform::NotFound;
using platform::Value;

// postCreditsChanged sends this name with the item as the object; a change of tag, file or
// document leads there.
const char* const kPVUpdateAucioCreditsNotification = "updateAudioCredits";
const char* const kPVUpdateAudioItemMetadataNotification = "updateAudioItemMetadata";

namespace {

// The comma operator runs the registration while this constant is initialized and then yields
// true. The value itself carries no information; the initialization is what matters.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVAudioItem>(), true);
// Ties the class name found in a property list to a function that builds the item from it, so a
// slide element can be read without its reader knowing this class.
const bool registeredReader = (PVSlideElement::registerReader("PVAudioItem",
                                                              [](const Value& plist,
                                                                 const std::shared_ptr<PVDocument>& document,
                                                                 const std::shared_ptr<platform::Object>& parent) {
                                                                  return std::static_pointer_cast<PVSlideElement>(
                                                                      PVModelElement::makeWithPlist<PVAudioItem>(
                                                                          plist, document, parent));
                                                              }),
                               true);

constexpr long kFirstVersionWithVolumeEnvelopes = 20500;  // envelopes of this version or older are dropped

// These strings are the names in property lists, in keyed archives and in key-value coding at
// once. Changing one makes values stored under the old name unreadable here.
constexpr const char* kTagKey = "tag";
constexpr const char* kNameKey = "name";
constexpr const char* kArtistsKey = "artists";
// Read only as a fallback in initWithPlist; the writers use `artists`.
constexpr const char* kArtistKey = "artist";
constexpr const char* kAlbumKey = "album";
constexpr const char* kUrlsKey = "urls";
constexpr const char* kLinkedToSlidesKey = "linkedToSlides";
constexpr const char* kCodingHelperInfoKey = "codingHelperInfo";
// The four effective fade keys serve key-value coding only. They are not written to property lists
// or archives, where the helper's stored fade values go instead.
constexpr const char* kEffectiveFadeinOffsetKey = "effectiveFadeinOffset";
constexpr const char* kEffectiveFadeinDurationKey = "effectiveFadeinDuration";
constexpr const char* kEffectiveFadeoutOffsetKey = "effectiveFadeoutOffset";
constexpr const char* kEffectiveFadeoutDurationKey = "effectiveFadeoutDuration";

// Adds two indexes but stops at NotFound, so an overlong span reads as having no end index. The
// test subtracts b from the limit because a + b could wrap before it is compared; this needs b to
// be no greater than NotFound.
unsigned long saturatingAdd(unsigned long a, unsigned long b) {
    return a > static_cast<unsigned long>(NotFound) - b ? static_cast<unsigned long>(NotFound) : a + b;
}

std::optional<std::string> stringFrom(const Value& value) {
    if (value.isString()) return value.asString();
    return std::nullopt;
}

// Anything but an array gives none, and entries that are not strings are left out: ["a", 3, "b"]
// gives ["a", "b"]. An array without any string therefore gives an empty list, which is not the
// same as none.
std::optional<std::vector<std::string>> stringsFrom(const Value& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& entry : value.asArray()) {
        if (entry.isString()) strings.push_back(entry.asString());
    }
    return strings;
}

Value stringValue(const std::optional<std::string>& string) {
    return string ? Value(*string) : Value();
}

// Keeps none and empty apart: none becomes null, an empty list an empty array, and stringsFrom
// turns each back into what it was.
Value stringsValue(const std::optional<std::vector<std::string>>& strings) {
    if (!strings) return Value();
    Value list = Value::array();
    for (const auto& string : *strings) list.push_back(Value(string));
    return list;
}

// A slide's value by key; null when there is no slide or it does not answer the key.
Value slideValue(const std::shared_ptr<PVModelElement>& slide, const char* key) {
    if (!slide) return Value();
    try {
        return slide->valueForKey(key);
    } catch (const platform::Exception& e) {
        // Only an unknown key counts as "no value". Any other exception is passed on, so that a
        // real failure in the slide's getter is not taken for a missing property.
        if (e.name() != platform::Exception::UndefinedKey) throw;
        return Value();
    }
}

// A slide's duration for the fade bounds: 0 without a slide, and for one that is negative or not
// finite (slide durations are stored as read).
double slideDuration(const std::shared_ptr<PVModelElement>& slide) {
    const double duration = slideValue(slide, "duration").doubleValue();
    return std::isfinite(duration) && duration > 0 ? duration : 0.0;
}

// The transition that brings a slide in, with a usable duration (0 for a negative or non-finite
// one); zero fractions without a slide or transition.
struct Transition {
    double startFraction = 0, finishFraction = 0, duration = 0;
};

// Both fades are built on this: the fade-in uses the start fraction of the transition into the
// first slide, the fade-out the finish fraction of the one into the slide after the span.
Transition transitionInto(const std::shared_ptr<PVModelElement>& slide) {
    const auto item = slideValue(slide, "transitionItem").objectAs<PVTransitionItem>();
    // Covers a missing slide and a value that is no PVTransitionItem. With all three numbers 0,
    // each automatic fade value comes out as 0, including the fade-in duration, (1 - 0) x 0.
    if (!item) return {};
    const double duration = item->duration();
    return {PVTransitionUtils::startFractionForType(item->type()), PVTransitionUtils::finishFractionForType(item->type()),
            std::isfinite(duration) && duration > 0 ? duration : 0.0};
}

// A proposed fade value kept within 0..limit (NaN 0; a negative limit 0).
double bounded(double seconds, double limit) {
    // Written as a negated comparison so that NaN, which fails every comparison, ends here too;
    // `seconds < 0` would let it through.
    if (!(seconds >= 0)) return 0.0;
    const double result = std::min(seconds, limit);
    // The limit can be negative when an offset exceeds its slide: 5 s of slide less an offset of 6
    // s gives -1, and the result must then be 0.
    return result >= 0 ? result : 0.0;
}

// Maps each key to a getter and a setter, built once on first use. The rows call the public
// setters, so a value set by key meets the same lock test and undo recording as a direct call. For
// the optional credits a value of the wrong type clears the field, because stringFrom and
// stringsFrom turn it into none.
const platform::KeyTable<PVAudioItem>& keyTable() {
    static const platform::KeyTable<PVAudioItem> table{
        {kTagKey, [](const PVAudioItem& a) { return Value(a.tag()); },
         [](PVAudioItem& a, const Value& v) { a.setTag(v.integerValue()); }},
        {kNameKey, [](const PVAudioItem& a) { return stringValue(a.name()); },
         [](PVAudioItem& a, const Value& v) { a.setName(stringFrom(v)); }},
        {kArtistsKey, [](const PVAudioItem& a) { return stringsValue(a.artists()); },
         [](PVAudioItem& a, const Value& v) { a.setArtists(stringsFrom(v)); }},
        {kAlbumKey, [](const PVAudioItem& a) { return stringValue(a.album()); },
         [](PVAudioItem& a, const Value& v) { a.setAlbum(stringFrom(v)); }},
        {kUrlsKey, [](const PVAudioItem& a) { return stringsValue(a.urls()); },
         [](PVAudioItem& a, const Value& v) { a.setUrls(stringsFrom(v)); }, false},
        {kLinkedToSlidesKey, [](const PVAudioItem& a) { return Value(a.linkedToSlides()); },
         [](PVAudioItem& a, const Value& v) { a.setLinkedToSlides(v.boolValue()); }},
        {"showWarnings", [](const PVAudioItem& a) { return Value(a.showWarnings()); },
         [](PVAudioItem& a, const Value& v) { a.setShowWarnings(v.boolValue()); }},
        {kEffectiveFadeinOffsetKey, [](const PVAudioItem& a) { return Value(a.effectiveFadeinOffset()); },
         [](PVAudioItem& a, const Value& v) { a.setEffectiveFadeinOffset(v.doubleValue()); }},
        {kEffectiveFadeinDurationKey, [](const PVAudioItem& a) { return Value(a.effectiveFadeinDuration()); },
         [](PVAudioItem& a, const Value& v) { a.setEffectiveFadeinDuration(v.doubleValue()); }},
        {kEffectiveFadeoutOffsetKey, [](const PVAudioItem& a) { return Value(a.effectiveFadeoutOffset()); },
         [](PVAudioItem& a, const Value& v) { a.setEffectiveFadeoutOffset(v.doubleValue()); }},
        {kEffectiveFadeoutDurationKey, [](const PVAudioItem& a) { return Value(a.effectiveFadeoutDuration()); },
         [](PVAudioItem& a, const Value& v) { a.setEffectiveFadeoutDuration(v.doubleValue()); }},
    };
    return table;
}

// An undoable setter of the item's own lock: refused while locked, equal values ignored.
template <class V>
void setCredit(PVAudioItem& item, const char* key, V (PVAudioItem::*get)() const, void (PVAudioItem::*store)(V),
               void (PVAudioItem::*publicSet)(const V&), const V& value) {
    // The two early returns come before the undo recording, so that neither a locked item nor an
    // unchanged value leaves an empty step in the undo history.
    if (item.isLocked()) return;
    const V old = (item.*get)();
    if (old == value) return;
    // The undo step calls the public setter, not the bare store. Undoing thus goes through this
    // function again and records the opposite step, which is what makes redo possible. The old
    // value is captured by copy because the field is about to be overwritten.
    item.recordUndoInvocation<PVAudioItem>([publicSet, old](PVAudioItem& a) { (a.*publicSet)(old); });
    // The scope must exist before the store and outlive it, so that observers of the key see the
    // old value before the change and the new one after it.
    platform::KeyValueChangeScope change(item, key);
    (item.*store)(value);
}

}  // namespace

// ---- Construction ----

std::shared_ptr<PVAudioItem> PVAudioItem::audioItemWithFileRef(const std::shared_ptr<PVFileRef>& fileRef,
                                                               const std::shared_ptr<PVDocument>& document,
                                                               const std::shared_ptr<platform::Object>& parent) {
    auto item = platform::make<PVAudioItem>();
    // A failed initialization yields null, so callers never receive a half-built item.
    if (!item->initWithFileRef(fileRef, document, parent)) return nullptr;
    return item;
}

// Sets up a new item that plays its whole file. The order matters: the document comes first, then
// the file, and only then the duration, which is found by opening that file.
bool PVAudioItem::initWithFileRef(const std::shared_ptr<PVFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                                  const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!initWithDocument(document, parent)) return false;
    setFileRef(fileRef);
    setAtomic_inPoint(0);
    // duration() blocks until the media has been loaded, so creating an item can take as long as
    // opening its file. A sound of 180 s gets the span 0..180.
    setAtomic_outPoint(duration());
    return true;
}

// Gives every field its starting value through the setAtomic_ stores, so that building an item
// records no undo steps for them and is not stopped by a lock.
void PVAudioItem::initDataFields() {
    PVAudioPropertiesForwarding<PVSlideElement>::initDataFields();
    // lock() gives null when no shared pointer owns the object yet, where shared_from_this() would
    // throw. The helper then has no delegate.
    auto self = std::static_pointer_cast<PVAudioItem>(weak_from_this().lock());
    audioPropertiesHelper()->setDelegate(std::static_pointer_cast<PVAudioPropertiesHelperDelegate>(self));
    setShowWarnings(true);
    setAtomic_linkedToSlides(false);
    setCodingHelperInfo(Value());
    setAtomic_tag(PVAudioTrackMovie);
    setAtomic_name(std::nullopt);
    setAtomic_artists(std::nullopt);
    setAtomic_album(std::nullopt);
    setAtomic_urls(std::nullopt);
    setOverrideSlideRange({});
    setShouldLoadAsyncProperties(true);
}

// Gives the generic model code an empty object of this class to fill. Mentioning the two
// registration constants here counts as a use of them.
std::shared_ptr<PVModelElement> PVAudioItem::newInstance() const {
    (void)registeredForArchives;
    (void)registeredReader;
    return platform::make<PVAudioItem>();
}

// The source must be a PVAudioItem, as the cast is not checked. Values are moved with the bare
// stores, so the copy records no undo steps for them and copies from a locked source as well.
void PVAudioItem::copyFieldsFrom(const PVModelElement& source) {
    const auto& other = static_cast<const PVAudioItem&>(source);
    // Lets a load still running on the source finish first, so the copy takes over the final
    // duration and load state. The cast is needed because waiting is not a const operation.
    const_cast<PVAudioItem&>(other).waitForAsyncProperties();
    PVAudioPropertiesForwarding<PVSlideElement>::copyFieldsFrom(source);
    auto self = std::static_pointer_cast<PVAudioItem>(shared_from_this());
    // Set after the base class has copied its part, so that the helper now in place asks this item
    // for its fade limits and not the source.
    audioPropertiesHelper()->setDelegate(std::static_pointer_cast<PVAudioPropertiesHelperDelegate>(self));
    setAtomic_tag(other.atomic_tag());
    setAtomic_name(other.atomic_name());
    setAtomic_artists(other.atomic_artists());
    setAtomic_album(other.atomic_album());
    setAtomic_urls(other.atomic_urls());
    setAtomic_linkedToSlides(other.atomic_linkedToSlides());
    setCodingHelperInfo(other.codingHelperInfo());
    setShowWarnings(other.showWarnings());
}

// ---- Track and credits ----

void PVAudioItem::setTag(long tag) {
    // Follows the same steps as setCredit, but is written out because a tag change also posts the
    // credits notification. Undo calls setTag again, so undoing a change posts it too.
    if (isLocked()) return;
    const long old = atomic_tag();
    if (old == tag) return;
    recordUndoInvocation<PVAudioItem>([old](PVAudioItem& a) { a.setTag(old); });
    {
        // The inner block ends the change scope before the notification below, so its receivers
        // run when the key's change is complete.
        platform::KeyValueChangeScope change(*this, kTagKey);
        setAtomic_tag(tag);
    }
    postCreditsChanged();
}

void PVAudioItem::setName(const std::optional<std::string>& name) {
    setCredit<std::optional<std::string>>(*this, kNameKey, &PVAudioItem::atomic_name, &PVAudioItem::setAtomic_name,
                                          &PVAudioItem::setName, name);
}

void PVAudioItem::setArtists(const std::optional<std::vector<std::string>>& artists) {
    setCredit<std::optional<std::vector<std::string>>>(*this, kArtistsKey, &PVAudioItem::atomic_artists,
                                                       &PVAudioItem::setAtomic_artists, &PVAudioItem::setArtists,
                                                       artists);
}

void PVAudioItem::setAlbum(const std::optional<std::string>& album) {
    setCredit<std::optional<std::string>>(*this, kAlbumKey, &PVAudioItem::atomic_album, &PVAudioItem::setAtomic_album,
                                          &PVAudioItem::setAlbum, album);
}

void PVAudioItem::setUrls(const std::optional<std::vector<std::string>>& urls) {
    setCredit<std::optional<std::vector<std::string>>>(*this, kUrlsKey, &PVAudioItem::atomic_urls,
                                                       &PVAudioItem::setAtomic_urls, &PVAudioItem::setUrls, urls);
}

void PVAudioItem::setLinkedToSlides(bool linked) {
    if (isLocked()) return;
    const bool old = atomic_linkedToSlides();
    if (old == linked) return;
    recordUndoInvocation<PVAudioItem>([old](PVAudioItem& a) { a.setLinkedToSlides(old); });
    platform::KeyValueChangeScope change(*this, kLinkedToSlidesKey);
    setAtomic_linkedToSlides(linked);
}

void PVAudioItem::postCreditsChanged() {
    // The notification carries the item itself, which therefore has to be owned by a shared
    // pointer at this time; shared_from_this() throws otherwise. This also holds for setFileRef
    // and setDocument, which end here.
    platform::NotificationCenter::defaultCenter().postNotificationName(kPVUpdateAucioCreditsNotification,
                                                                       Value(shared_from_this()));
}

// ---- Span ----

std::shared_ptr<PVModelElement> PVAudioItem::parentSlide() const {
    // Null when the item has no parent or the parent is no model element. parentIndex turns this
    // into NotFound, and the span functions pass that on.
    return std::dynamic_pointer_cast<PVModelElement>(parentElement());
}

unsigned long PVAudioItem::parentIndex() const {
    auto slide = parentSlide();
    return slide ? slide->index() : static_cast<unsigned long>(NotFound);
}

std::shared_ptr<PVModelElement> PVAudioItem::slideAtIndex(unsigned long index) const {
    auto document = this->document();
    // NotFound is tested here so that callers can hand over the result of an index function
    // unchecked, as the effective fades do.
    if (!document || index == static_cast<unsigned long>(NotFound)) return nullptr;
    return document->objectInSlidesAtIndex(index);
}

// An override with a location replaces both the start and the length; otherwise the span starts at
// the parent slide. A parent at index 4 with length 3 gives {4, 3}: the slides 4, 5 and 6, with 7
// as the index after the span.
PVSlideRange PVAudioItem::slideRange() const {
    const auto override = overrideSlideRange();
    if (override.location != static_cast<unsigned long>(NotFound)) return override;
    return {parentIndex(), length()};
}

unsigned long PVAudioItem::lastSlideIndex() const {
    const auto range = slideRange();
    // An empty span has no last slide. The test also keeps `length - 1` from wrapping around, as
    // the type is unsigned.
    if (range.location == static_cast<unsigned long>(NotFound) || range.length == 0) return NotFound;
    return saturatingAdd(range.location, range.length - 1);
}

// Works from the parent slide and the stored length, so unlike slideRange it pays no heed to an
// override. Either pointer may be null when the caller wants only one of the indexes.
void PVAudioItem::getFirstSlideIndex(unsigned long* first, unsigned long* last) const {
    const unsigned long index = parentIndex();
    const uint64_t span = length();
    if (first) *first = index;
    if (last) {
        *last = index == static_cast<unsigned long>(NotFound) || span == 0 ? static_cast<unsigned long>(NotFound)
                                                                         : saturatingAdd(index, span - 1);
    }
}

// For an empty span this is the start itself. The result is not checked against the number of
// slides, so it may lie just past the last one.
unsigned long PVAudioItem::indexAfterSpan() const {
    const auto range = slideRange();
    if (range.location == static_cast<unsigned long>(NotFound)) return NotFound;
    return saturatingAdd(range.location, range.length);
}

// Lists the numbers of the span without asking the document, so they can go beyond its last slide.
// slides() is the one that stops where the document ends.
std::vector<unsigned long> PVAudioItem::slideIndexes() const {
    std::vector<unsigned long> indexes;
    const unsigned long last = lastSlideIndex();
    if (last == static_cast<unsigned long>(NotFound)) return indexes;
    for (unsigned long i = firstSlideIndex(); i <= last; ++i) indexes.push_back(i);
    return indexes;
}

std::vector<std::shared_ptr<PVModelElement>> PVAudioItem::slides() const {
    std::vector<std::shared_ptr<PVModelElement>> result;
    const unsigned long last = lastSlideIndex();
    if (last == static_cast<unsigned long>(NotFound)) return result;
    for (unsigned long i = firstSlideIndex(); i <= last; ++i) {
        auto slide = slideAtIndex(i);
        // A span may be longer than the rest of the document; the first index without a slide ends
        // the list.
        if (!slide) break;
        result.push_back(std::move(slide));
    }
    return result;
}

std::vector<std::string> PVAudioItem::slideIdentifiers() const {
    std::vector<std::string> identifiers;
    for (const auto& slide : slides()) identifiers.push_back(slide->uuid());
    return identifiers;
}

// The slide whose duration limits the fade-out: the one after the span, or the document's last
// when none follows. With 10 slides, a span of 4..6 gives slide 7, and a span ending at 9 gives
// min(10, 9) = 9. Without a span it is slide 9 as well.
std::shared_ptr<PVModelElement> PVAudioItem::fadeOutSlide() const {
    auto document = this->document();
    const unsigned long count = document ? document->countOfSlides() : 0;
    // Must come before `count - 1` below, which would wrap around for a document without slides.
    if (count == 0) return nullptr;
    const unsigned long last = lastSlideIndex();
    const unsigned long index = last == static_cast<unsigned long>(NotFound) ? count - 1 : std::min(last + 1, count - 1);
    return document->objectInSlidesAtIndex(index);
}

std::optional<std::string> PVAudioItem::fadeOutSlideIdentifier() const {
    auto slide = fadeOutSlide();
    if (!slide) return std::nullopt;
    return slide->uuid();
}

// ---- Fades ----

double PVAudioItem::effectiveFadeinOffset() const {
    // A manual fade returns what is stored. An automatic one waits until the incoming transition
    // reaches its start fraction: for 2 s and a fraction of 0.25 the offset is 0.5 s.
    if (!fadeinAutomatic()) return fadeinOffset();
    const auto transition = transitionInto(slideAtIndex(firstSlideIndex()));
    return transition.startFraction * transition.duration;
}

double PVAudioItem::effectiveFadeinDuration() const {
    if (!fadeinAutomatic()) return fadeinDuration();
    const auto transition = transitionInto(slideAtIndex(firstSlideIndex()));
    // The rest of the transition after the offset, so that offset and duration add up to its full
    // length: 0.5 + 1.5 = 2 s in the example above.
    return (1 - transition.startFraction) * transition.duration;
}

double PVAudioItem::effectiveFadeoutOffset() const {
    return fadeoutAutomatic() ? 0.0 : fadeoutOffset();
}

double PVAudioItem::effectiveFadeoutDuration() const {
    if (!fadeoutAutomatic()) return fadeoutDuration();
    // An automatic fade-out runs during the transition into the slide after the span and ends at
    // its finish fraction: 0.75 of 2 s gives 1.5 s. When no slide follows, the result is 0.
    const auto transition = transitionInto(slideAtIndex(indexAfterSpan()));
    return transition.finishFraction * transition.duration;
}

void PVAudioItem::copyFadeinValues() {
    // Both values are read before either is stored, so that storing the offset cannot influence
    // the duration read.
    const double offset = effectiveFadeinOffset(), duration = effectiveFadeinDuration();
    setFadeinOffset(offset);
    setFadeinDuration(duration);
}

void PVAudioItem::copyFadeoutValues() {
    // Read together before storing, for the same reason as in copyFadeinValues.
    const double offset = effectiveFadeoutOffset(), duration = effectiveFadeoutDuration();
    setFadeoutOffset(offset);
    setFadeoutDuration(duration);
}

namespace {

// Moves a manual fade that overruns the slide back to end with it, or makes it the whole slide
// when it is longer than the slide.
void fitFadeIntoSlide(PVAudioItem& item, double available, double offset, double duration,
                      void (PVAudioItem::*setOffset)(double), void (PVAudioItem::*setDuration)(double)) {
    // Nothing to do while the fade ends before the slide does. A fade ending exactly with the
    // slide goes on, but gets the offset it already has.
    if (offset + duration < available) return;
    // Length is kept as long as possible. On a slide of 5 s, offset 4 and duration 2 become offset
    // 3 and duration 2; a duration of 7 becomes offset 0 and duration 5. In that case the offset
    // is cleared first, because the limit for a duration is what the offset leaves of the slide.
    if (duration <= available) {
        (item.*setOffset)(available - duration);
    } else {
        (item.*setOffset)(0);
        (item.*setDuration)(available);
    }
}

}  // namespace

// Only manual fades are adjusted, since automatic ones follow the transition. Without a slide the
// available time is 0, which brings both offset and duration to 0.
void PVAudioItem::constrainFadeinForSlide(const std::shared_ptr<PVModelElement>& slide) {
    if (fadeinAutomatic()) return;
    fitFadeIntoSlide(*this, slideDuration(slide), fadeinOffset(), fadeinDuration(), &PVAudioItem::setFadeinOffset,
                     &PVAudioItem::setFadeinDuration);
}

void PVAudioItem::constrainFadeoutForSlide(const std::shared_ptr<PVModelElement>& slide) {
    if (fadeoutAutomatic()) return;
    fitFadeIntoSlide(*this, slideDuration(slide), fadeoutOffset(), fadeoutDuration(), &PVAudioItem::setFadeoutOffset,
                     &PVAudioItem::setFadeoutDuration);
}

double PVAudioItem::audioPropertiesHelperConstrainFadeinOffset(const PVAudioPropertiesHelper&, double seconds) const {
    // The offset alone may take up the whole slide; the duration's limit then shrinks to 0.
    return bounded(seconds, slideDuration(parentSlide()));
}

double PVAudioItem::audioPropertiesHelperConstrainFadeinDuration(const PVAudioPropertiesHelper& helper,
                                                                 double seconds) const {
    // The limit is what the current offset leaves: on a 5 s slide with an offset of 3, a proposed
    // 4 becomes 2. The result thus depends on the offset being set first.
    return bounded(seconds, slideDuration(parentSlide()) - helper.fadeinOffset());
}

double PVAudioItem::audioPropertiesHelperConstrainFadeoutOffset(const PVAudioPropertiesHelper&, double seconds) const {
    // Measured on the slide from fadeOutSlide and not on the parent, because the fade-out takes
    // place after the span.
    return bounded(seconds, slideDuration(fadeOutSlide()));
}

double PVAudioItem::audioPropertiesHelperConstrainFadeoutDuration(const PVAudioPropertiesHelper& helper,
                                                                  double seconds) const {
    return bounded(seconds, slideDuration(fadeOutSlide()) - helper.fadeoutOffset());
}

// ---- Media ----

double PVAudioItem::duration() const {
    // Waiting requests the first load when none was asked for yet; the element itself is not changed.
    const_cast<PVAudioItem*>(this)->waitForAsyncProperties();
    return atomic_duration();
}

// Opens the media file and stores the length of its sound in the helper. If there is no readable
// URL or the file does not open, the function returns early and the stored duration stays as it
// was.
void PVAudioItem::loadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>&) {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    const platform::URL url = readableMediaURLForLoad(__PRETTY_FUNCTION__);
    if (!url.isValid()) return;
    std::shared_ptr<platform::Error> error;
    const auto asset = platform::media::MediaAsset::open(url.path(), &error);
    if (!asset) {
        VQLog("%s ERROR cannot read the sound of %s: %s", __PRETTY_FUNCTION__, url.path().c_str(),
              error ? error->localizedDescription().c_str() : "");
        return;
    }
    audioPropertiesHelper()->storeMediaDuration(asset->audioDuration());
}

// ---- Tree ----

void PVAudioItem::setFileRef(const std::shared_ptr<PVFileRef>& fileRef) {
    PVSlideElement::setFileRef(fileRef);
    // Posted after the new file has been stored, so a receiver that asks the item finds the new
    // one.
    postCreditsChanged();
}

void PVAudioItem::setDocument(const std::shared_ptr<PVDocument>& document) {
    PVAudioPropertiesForwarding<PVSlideElement>::setDocument(document);
    postCreditsChanged();
}

unsigned long PVAudioItem::indexOfElement(const PVModelElement& element) const {
    // Only markers have an index within an audio item. The type is tested first, so other elements
    // do not reach the helper.
    if (!dynamic_cast<const PVAudioMarker*>(&element)) return NotFound;
    auto helper = audioPropertiesHelper();
    return helper ? helper->indexOfElement(element) : static_cast<unsigned long>(NotFound);
}

// ---- Forms ----

std::shared_ptr<const PVAudioMarkerList> PVAudioItem::audioMarkersWithPlist(const Value& entries) {
    // The item becomes the markers' parent, as it does for the volume envelope.
    return PVAudioPropertiesHelper::markersWithPlist(entries, document(), shared_from_this());
}

// Builds the property list on top of the slide element's own. Missing credits are left out, while
// tag, link flag and media duration are written in every case. codingHelperInfo is not included;
// only the archive form carries it.
Value PVAudioItem::plist() const {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    const double mediaDuration = duration();  // first, so the load counters written are final
    Value plist = PVSlideElement::plist();
    plist.set(kTagKey, atomic_tag());
    if (auto name = atomic_name()) plist.set(kNameKey, *name);
    if (auto artists = atomic_artists()) plist.set(kArtistsKey, stringsValue(artists));
    if (auto album = atomic_album()) plist.set(kAlbumKey, *album);
    if (auto urls = atomic_urls()) plist.set(kUrlsKey, stringsValue(urls));
    plist.set(kLinkedToSlidesKey, atomic_linkedToSlides());
    const auto helper = audioPropertiesHelper();
    helper->addStoredValuesToPlist(plist);
    if (auto envelope = helper->atomic_volumeEnvelope()) plist.set(kPVVolumeEnvelopeKey, envelope->plist());
    if (Value markers = helper->markersPlist(); !markers.isNull()) plist.set(kPVMarkersKey, std::move(markers));
    plist.set(kPVMediaDurationKey, mediaDuration);
    return plist;
}

bool PVAudioItem::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    // Must succeed before anything else is read, since it sets up the fields and the helper that
    // the lines below fill.
    if (!PVSlideElement::initWithPlist(plist, document, parent)) return false;
    const auto helper = audioPropertiesHelper();
    setAtomic_tag(plist.get(kTagKey).integerValue());
    setAtomic_name(stringFrom(plist.get(kNameKey)));
    setAtomic_artists(stringsFrom(plist.get(kArtistsKey)));
    setAtomic_album(stringFrom(plist.get(kAlbumKey)));
    setAtomic_urls(stringsFrom(plist.get(kUrlsKey)));
    setAtomic_linkedToSlides(plist.get(kLinkedToSlidesKey).boolValue());
    helper->readStoredValuesFromPlist(plist);
    // Without the key the markers stay as they were set up; a key that is present replaces them.
    if (const Value* markers = plist.find(kPVMarkersKey)) helper->setAtomic_markers(audioMarkersWithPlist(*markers));
    if (const Value* stored = plist.find(kPVVolumeEnvelopeKey)) {
        // The envelope's parent is the item (its changes update the item, its lock is the item's).
        auto envelope = PVModelElement::makeWithPlist<PVVolumeEnvelope>(*stored, document, shared_from_this());
        // Its points (0, 0), (0, 1), (1, 1) and (1, 0) rise and fall without any ramp, which is
        // full volume throughout. A stored envelope equal to it adds nothing and is not kept.
        const auto trapezoid = PVVolumeEnvelope::volumeEnvelopeWithInPoint(0, {0, 0}, {0, 1}, {1, 1}, {1, 0});
        // Without a document the version counts as 0, so the test below then drops the envelope.
        const long version = document ? document->applicationVersion() : 0;
        if (envelope && version > kFirstVersionWithVolumeEnvelopes && !envelope->isEqualToEnvelope(trapezoid.get()))
            helper->setAtomic_volumeEnvelope(std::move(envelope));
    }
    // A list of artists takes precedence. Only when it is missing or empty is a single string
    // under `artist` turned into a list of one, so the rest of the class deals with lists alone.
    if (const auto artists = atomic_artists(); !artists || artists->empty()) {
        if (const Value* artist = plist.find(kArtistKey); artist && artist->isString())
            setAtomic_artists(std::vector<std::string>{artist->asString()});
    }
    // Stored tags 0, 1 and 2 are translated to the track constants, and any other value is kept as
    // read. This must follow the reading of the tag above; initWithCoder takes the tag as stored.
    switch (atomic_tag()) {
    case 0: setAtomic_tag(PVAudioTrackMusic); break;
    case 1: setAtomic_tag(PVAudioTrackEffects); break;
    case 2: setAtomic_tag(PVAudioTrackNarration); break;
    default: break;
    }
    const double duration = plist.get(kPVMediaDurationKey).doubleValue();
    setAtomic_duration(duration);
    // The stored duration is used only if it was loaded and is positive; the negated test also
    // catches NaN. Otherwise the file is loaded again. With a usable duration the out point is cut
    // to it: 120 on a sound of 100 s becomes 100.
    if (!didLoadAsyncProperties() || !(duration > 0)) reloadAsyncPropertiesForDocument(document, true);
    else if (duration < atomic_outPoint()) setAtomic_outPoint(duration);
    if (!atomic_fileRef()) repairMissingFileRef(document, {"Audio", "Files"}, __PRETTY_FUNCTION__);
    return true;
}

void PVAudioItem::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    const double mediaDuration = duration();  // first, so the load counters written are final
    PVSlideElement::encodeWithCoder(coder);
    coder.encodeInteger(atomic_tag(), kTagKey);
    // Unlike in plist(), missing credits are written too, as null values. On reading, stringFrom
    // and stringsFrom turn them back into none.
    coder.encodeObject(stringValue(atomic_name()), kNameKey);
    coder.encodeObject(stringsValue(atomic_artists()), kArtistsKey);
    coder.encodeObject(stringValue(atomic_album()), kAlbumKey);
    coder.encodeObject(stringsValue(atomic_urls()), kUrlsKey);
    coder.encodeBool(atomic_linkedToSlides(), kLinkedToSlidesKey);
    const auto helper = audioPropertiesHelper();
    helper->encodeStoredValues(coder);
    if (auto envelope = helper->atomic_volumeEnvelope()) coder.encodeObject(Value(envelope), kPVVolumeEnvelopeKey);
    helper->encodeMarkers(coder);
    if (Value info = codingHelperInfo(); !info.isNull()) coder.encodeObject(info, kCodingHelperInfoKey);
    coder.encodeDouble(mediaDuration, kPVMediaDurationKey);
}

// Reads what encodeWithCoder wrote, in the same order and again through the bare stores. It
// applies neither the version and shape tests for envelopes nor the cutting of the out point that
// initWithPlist does.
bool PVAudioItem::initWithCoder(platform::KeyedUnarchiver& coder) {
    if (!PVSlideElement::initWithCoder(coder)) return false;
    const auto helper = audioPropertiesHelper();
    setAtomic_tag(coder.decodeInteger(kTagKey));
    setAtomic_name(stringFrom(coder.decodeObject(kNameKey)));
    setAtomic_artists(stringsFrom(coder.decodeObject(kArtistsKey)));
    setAtomic_album(stringFrom(coder.decodeObject(kAlbumKey)));
    setAtomic_urls(stringsFrom(coder.decodeObject(kUrlsKey)));
    setAtomic_linkedToSlides(coder.decodeBool(kLinkedToSlidesKey));
    helper->decodeStoredValues(coder);
    auto envelope = coder.decodeObject(kPVVolumeEnvelopeKey).objectAs<PVVolumeEnvelope>();
    // A decoded envelope gets its parent here, after it was made, whereas the property list path
    // passes it at creation. Without it the envelope would not be linked to the item.
    if (envelope) envelope->setParentElement(shared_from_this());
    // Also stores null when the archive has no envelope, so none is left over from before.
    helper->setAtomic_volumeEnvelope(std::move(envelope));
    helper->decodeMarkers(coder);
    setCodingHelperInfo(coder.decodeObject(kCodingHelperInfoKey));
    const double duration = coder.decodeDouble(kPVMediaDurationKey);
    setAtomic_duration(duration);
    // The same reload condition as for property lists, but no document is at hand while decoding,
    // so null is passed.
    if (!didLoadAsyncProperties() || !(duration > 0)) reloadAsyncPropertiesForDocument(nullptr, true);
    return true;
}

std::vector<std::string> PVAudioItem::codingClasses() {
    auto classes = PVSlideElement::codingClasses();
    // The most derived class goes to the front, so the list runs from this class up to its bases.
    classes.insert(classes.begin(), "PVAudioItem");
    return classes;
}

// Prints stored values only, read through the atomic getters. It does not call duration(), which
// would block until the media is loaded, and the fades shown are the stored ones, not the
// effective ones.
std::string PVAudioItem::description() const {
    const std::string indent = indentString();
    auto line = [&](const std::string& name, const std::string& value) { return indent + "\t" + name + " = " + value + "\n"; };
    auto number = [](double value) {
        char text[64];
        // snprintf cuts a number with too many digits to 63 characters and still ends the string.
        std::snprintf(text, sizeof text, "%.3f", value);
        return std::string(text);
    };
    auto flag = [](bool value) { return std::string(value ? "YES" : "NO"); };
    auto joined = [](const std::optional<std::vector<std::string>>& list) {
        std::string text;
        if (list) {
            for (const auto& entry : *list) text += (text.empty() ? "" : ", ") + entry;
        }
        return text;
    };
    auto fade = [&](bool automatic, double offset, double duration) {
        // An automatic fade is marked in front of its stored numbers, as in "auto,0.500,1.500".
        return std::string(automatic ? "auto," : "") + number(offset) + "," + number(duration);
    };
    const auto helper = audioPropertiesHelper();
    const auto fileRef = atomic_fileRef();
    const unsigned long index = this->index();
    std::string text = indent + "PVAudioItem " +
                       (index == static_cast<unsigned long>(NotFound) ? std::string("-") : std::to_string(index)) + " (" +
                       uuid() + "):\n";
    text += line("fileRef", fileRef ? fileRef->path() : "(null)");
    text += line("tag", std::to_string(atomic_tag()));
    text += line("length", std::to_string(length()));
    text += line("name", atomic_name().value_or("(null)"));
    text += line("artists", joined(atomic_artists()));
    text += line("album", atomic_album().value_or("(null)"));
    text += line("urls", joined(atomic_urls()));
    text += line("duration", number(helper->atomic_duration()));
    text += line("volume", number(helper->atomic_volume()));
    text += line("loops", flag(helper->atomic_loops()));
    text += line("lockedTiming", flag(helper->atomic_lockedTiming()));
    text += line("duckingEnabled", flag(helper->atomic_duckingEnabled()));
    text += line("duckingFactor", number(helper->atomic_duckingFactor()));
    text += line("linked", flag(atomic_linkedToSlides()));
    text += line("inPoint", number(helper->atomic_inPoint()));
    text += line("outPoint", number(helper->atomic_outPoint()));
    text += line("fadein", fade(helper->atomic_fadeinAutomatic(), helper->atomic_fadeinOffset(),
                                helper->atomic_fadeinDuration()));
    text += line("fadeout", fade(helper->atomic_fadeoutAutomatic(), helper->atomic_fadeoutOffset(),
                                 helper->atomic_fadeoutDuration()));
    std::string markers;
    if (auto list = helper->atomic_markers()) {
        for (const auto& marker : *list) markers += number(marker->time()) + " ";
    }
    text += line("markers", markers);
    return text;
}

// ---- Key-value coding ----

Value PVAudioItem::valueForKey(const std::string& key) const {
    // The item's own keys are looked up first and so take precedence over a key of the same name
    // further up; what is not found goes to the forwarding base.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVAudioPropertiesForwarding<PVSlideElement>::valueForKey(key);
}

void PVAudioItem::setValueForKey(const Value& value, const std::string& key) {
    // set returns false for a key that is not in the table, and only then does the base class get
    // the value.
    if (!keyTable().set(*this, key, value)) PVAudioPropertiesForwarding<PVSlideElement>::setValueForKey(value, key);
}

void PVAudioItem::setNilValueForKey(const std::string& key) {
    // Null has no meaning for a flag or a number, so these become false and 0, while the credits
    // become none. All go through the public setters, with lock test and undo.
    if (key == kLinkedToSlidesKey) setLinkedToSlides(false);
    else if (key == kTagKey) setTag(0);
    else if (key == kNameKey) setName(std::nullopt);
    else if (key == kArtistsKey) setArtists(std::nullopt);
    else if (key == kAlbumKey) setAlbum(std::nullopt);
    else PVAudioPropertiesForwarding<PVSlideElement>::setNilValueForKey(key);
}

bool PVAudioItem::validateValue(Value& value, const std::string& key) {
    // Points to the helper function that limits the value, so the keys differ only in which one is
    // chosen and share the conversion below.
    double (PVAudioPropertiesHelper::*constraint)(double) const = nullptr;
    if (key == kEffectiveFadeinOffsetKey) constraint = &PVAudioPropertiesHelper::constrainFadeinOffset;
    else if (key == kEffectiveFadeinDurationKey) constraint = &PVAudioPropertiesHelper::constrainFadeinDuration;
    else if (key == kEffectiveFadeoutOffsetKey) constraint = &PVAudioPropertiesHelper::constrainFadeoutOffset;
    else if (key == kEffectiveFadeoutDurationKey) constraint = &PVAudioPropertiesHelper::constrainFadeoutDuration;
    else return PVAudioPropertiesForwarding<PVSlideElement>::validateValue(value, key);
    // A value out of range is corrected in place and not refused: 8 s proposed as fade-in offset
    // on a 5 s slide becomes 5. Null is left as it is and accepted.
    if (!value.isNull()) value = ((*audioPropertiesHelper()).*constraint)(value.doubleValue());
    return true;
}

std::vector<std::string> PVAudioItem::keyPathsForValuesAffectingValueForKey(const std::string& key) const {
    // An effective value switches between the stored number and the transition's when the
    // automatic flag changes, so observers must be told about a change of either the flag or the
    // number.
    if (key == kEffectiveFadeinOffsetKey) return {kPVFadeinAutomaticKey, kPVFadeinOffsetKey};
    if (key == kEffectiveFadeinDurationKey) return {kPVFadeinAutomaticKey, kPVFadeinDurationKey};
    if (key == kEffectiveFadeoutOffsetKey) return {kPVFadeoutAutomaticKey, kPVFadeoutOffsetKey};
    if (key == kEffectiveFadeoutDurationKey) return {kPVFadeoutAutomaticKey, kPVFadeoutDurationKey};
    return PVAudioPropertiesForwarding<PVSlideElement>::keyPathsForValuesAffectingValueForKey(key);
}
