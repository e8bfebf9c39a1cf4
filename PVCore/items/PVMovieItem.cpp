/*
 * Builds, loads, saves and copies a movie item, and supplies its thumbnail. Duration and the other
 * audio values live in the audio properties helper, while size, compatible and convertible are
 * atomics of the item itself. Setting a file reference starts a background load, which ends in
 * loadAsyncPropertiesForDocument and writes to both places. The public getters, the copy and both
 * stored forms first wait for that load and then read the atomics, whereas the description and
 * posterTime read without waiting. Reading a stored form restores the values first and starts a
 * new load only when they don't look complete.
 */
#include <PVCore/items/PVMovieItem.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/items/PVAudioMarker.h>
#include <PVCore/items/PVMovieMedia.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVVolumeEnvelope.h>

#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/URL.h>

#include <VQFoundation/VQLog.h>

#include <cstdio>
#include <utility>

using platform::Size;
using platform::Value;

namespace {

// Registration runs as a side effect of initialising these two constants, before any stored form
// that names the class is read through them. The comma expression discards the call's result and
// yields true.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVMovieItem>(), true);
const bool registeredAsItem = (PVVisualItem::registerItemClass<PVMovieItem>(), true);

constexpr const char* kCompatibleKey = "compatible";
constexpr const char* kConvertibleKey = "convertible";
constexpr const char* kPosterTimeKey = "posterTime";
constexpr const char* kOriginalSizeKey = "originalSize";
constexpr const char* kRotatedSizeKey = "rotatedSize";

// The table is allocated once and never deleted, so a lookup made while static objects are being
// destroyed still finds it. Each entry has a getter and a null in the setter's place, since these
// keys are read-only. The getters call the public methods, so reading a size, "compatible" or
// "convertible" by key can block for the media load; "posterTime" does not wait.
const platform::KeyTable<PVMovieItem>& keyTable() {
    static const auto* table = new platform::KeyTable<PVMovieItem>{
        {kPVMediaSizeKey, [](const PVMovieItem& m) { return Value(platform::stringFromSize(m.size())); }, nullptr},
        {kOriginalSizeKey, [](const PVMovieItem& m) { return Value(platform::stringFromSize(m.originalSize())); },
         nullptr},
        {kRotatedSizeKey, [](const PVMovieItem& m) { return Value(platform::stringFromSize(m.rotatedSize())); },
         nullptr},
        {kCompatibleKey, [](const PVMovieItem& m) { return Value(m.compatible()); }, nullptr},
        {kConvertibleKey, [](const PVMovieItem& m) { return Value(m.convertible()); }, nullptr},
        {kPosterTimeKey, [](const PVMovieItem& m) { return Value(m.posterTime()); }, nullptr},
    };
    return *table;
}

// Three decimals, so 1.5 gives "1.500". Text beyond 63 characters is cut by snprintf, which an
// extremely large value would reach.
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

const char* flag(bool value) { return value ? "YES" : "NO"; }

}  // namespace

// ---- Construction ----

std::shared_ptr<PVMovieItem> PVMovieItem::movieItemWithFileRef(const std::shared_ptr<PVFileRef>& fileRef,
                                                               const std::shared_ptr<PVDocument>& document,
                                                               const std::shared_ptr<platform::Object>& parent) {
    // The item must be owned by a shared_ptr before it is initialised, because later steps call
    // shared_from_this. A failed initialisation drops the new item and answers null.
    auto item = platform::make<PVMovieItem>();
    if (!item->initWithFileRef(fileRef, document, parent)) return nullptr;
    return item;
}

// The base must succeed first, as the later steps need the helper and the fields it sets up. Once
// it has, nothing here can fail: a file that can't be read shows only later, in the background
// load.
bool PVMovieItem::initWithFileRef(const std::shared_ptr<PVFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                                  const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!initWithDocument(document, parent)) return false;
    setMediaItemLook();
    setFileRef(fileRef);
    // Stored directly and not through a second reference setter, so the media load is asked for
    // once. The item starts with the same object as its current and its original reference.
    setAtomic_originalFileRef(fileRef);
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
    return true;
}

std::shared_ptr<PVMovieItem> PVMovieItem::visualItemWithVisualItem(const std::shared_ptr<PVVisualItem>& item) {
    auto movie = PVVisualItem::visualItemWithVisualItem<PVMovieItem>(item);
    // The test is for exactly zero, so a volume of 0.01 is kept. The null check covers a source
    // whose dictionary form could not be read as a movie.
    if (movie && movie->volume() == 0.0) movie->setVolume(1.0);
    return movie;
}

// The base runs first so that the values below are the ones that stay. Compatible starts as true,
// so an item whose file has not been read, or can't be, counts as playable.
void PVMovieItem::initDataFields() {
    Forwarding::initDataFields();
    setAtomic_compatible(true);
    setAtomic_convertible(true);
    setAtomic_size({});
    setShouldLoadAsyncProperties(true);
}

// Makes an empty item for the base class's copying to fill. The two casts to void only count as
// uses of the registration constants.
std::shared_ptr<PVModelElement> PVMovieItem::newInstance() const {
    (void)registeredForArchives;
    (void)registeredAsItem;
    return platform::make<PVMovieItem>();
}

// The source must really be a PVMovieItem, since the static_cast does not check it.
void PVMovieItem::copyFieldsFrom(const PVModelElement& source) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    const auto& other = static_cast<const PVMovieItem&>(source);
    // Waiting on the source must come before any field is copied. Otherwise the copy could take
    // the duration from before a load and the size from after it.
    const_cast<PVMovieItem&>(other).waitForAsyncProperties();
    Forwarding::copyFieldsFrom(source);
    setAtomic_size(other.atomic_size());
    setAtomic_compatible(other.atomic_compatible());
    setAtomic_convertible(other.atomic_convertible());
}

// The update is asked for after the base has stored the reference, so it works with the new file.
void PVMovieItem::setFileRef(const std::shared_ptr<PVFileRef>& fileRef) {
    Forwarding::setFileRef(fileRef);
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
}

// ---- Media properties ----

bool PVMovieItem::compatible() const {
    VQTrace(kVQLogDomainModel, 4, "%s %p", __PRETTY_FUNCTION__, static_cast<const void*>(this));
    // Waiting requests the first load when none was asked for yet; the item itself is not changed.
    const_cast<PVMovieItem*>(this)->waitForAsyncProperties();
    return atomic_compatible();
}

bool PVMovieItem::convertible() const {
    VQTrace(kVQLogDomainModel, 4, "%s %p", __PRETTY_FUNCTION__, static_cast<const void*>(this));
    const_cast<PVMovieItem*>(this)->waitForAsyncProperties();
    return atomic_convertible();
}

// The value comes from the helper, where the loader puts it; the wait keeps a caller from seeing
// the duration of the previous file.
double PVMovieItem::duration() const {
    VQTrace(kVQLogDomainModel, 4, "%s %p", __PRETTY_FUNCTION__, static_cast<const void*>(this));
    const_cast<PVMovieItem*>(this)->waitForAsyncProperties();
    return atomic_duration();
}

Size PVMovieItem::size() const {
    VQTrace(kVQLogDomainModel, 4, "%s %p", __PRETTY_FUNCTION__, static_cast<const void*>(this));
    const_cast<PVMovieItem*>(this)->waitForAsyncProperties();
    return atomic_size();
}

// Without a helper the answer is 0, the start of the movie. A caller that needs the loaded
// duration has to wait first, as loadThumbnailImage does.
double PVMovieItem::posterTime() const {
    const auto helper = audioPropertiesHelper();
    return helper ? PVMovieMedia::posterTime(*helper) : 0.0;
}

// The document argument is not used, which is why initWithCoder can pass null when it asks for a
// reload. Convertible is left as it was.
void PVMovieItem::loadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>&) {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    const platform::URL url = readableMediaURLForLoad(__PRETTY_FUNCTION__);
    if (!url.isValid()) return;
    // The duration is written to the helper inside this call, before size and compatible are
    // stored below. Readers of the atomic getters can therefore see a new duration beside an old
    // size for a moment; the waiting getters can't.
    const auto properties = PVMovieMedia::loadProperties(url, PVSlide::defaultDuration(), *audioPropertiesHelper());
    if (!properties) return;
    // A movie without a video track gives no size, and the item then keeps the one it had.
    if (properties->size) setAtomic_size(*properties->size);
    setAtomic_compatible(properties->compatible);
}

// ---- Thumbnail ----

void PVMovieItem::loadThumbnailImage() {
    VQTrace(kVQLogDomainModel, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<void*>(this));
    // The closure runs later on a background queue. A weak pointer lets the item go away in the
    // meantime, and the lock inside keeps it alive only while the picture is made.
    std::weak_ptr<PVMovieItem> weak = std::static_pointer_cast<PVMovieItem>(shared_from_this());
    loadThumbnailImageWith(
        [weak](const std::string& mediaPath) -> ImagePtr {
            auto self = weak.lock();
            if (!self) return nullptr;
            // The poster time reads the out point against the loaded duration.
            self->waitForAsyncProperties();
            return PVMovieMedia::thumbnail(platform::URL::fileURLWithPath(mediaPath), self->posterTime());
        },
        EmptyThumbnail::Drop);
}

// Transforms and motion envelopes are looked up by the base. Only a marker that the base did not
// find goes on to the helper, so the index counts within the marker's own list and is not unique
// across kinds of element.
unsigned long PVMovieItem::indexOfElement(const PVModelElement& element) const {
    const unsigned long index = Forwarding::indexOfElement(element);
    if (index != static_cast<unsigned long>(platform::NotFound) || !dynamic_cast<const PVAudioMarker*>(&element))
        return index;
    const auto helper = audioPropertiesHelper();
    return helper ? helper->indexOfElement(element) : static_cast<unsigned long>(platform::NotFound);
}

// ---- Forms ----

Value PVMovieItem::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // First, so that the load counters and the properties written are final.
    const_cast<PVMovieItem*>(this)->waitForAsyncProperties();
    Value plist = Forwarding::plist();
    const auto helper = audioPropertiesHelper();
    helper->addStoredValuesToPlist(plist);
    // Markers and the envelope are written only when there are some, and initWithPlist leaves the
    // helper's values alone when their keys are absent.
    if (Value markers = helper->markersPlist(); !markers.isNull()) plist.set(kPVMarkersKey, std::move(markers));
    if (auto envelope = helper->atomic_volumeEnvelope()) plist.set(kPVVolumeEnvelopeKey, envelope->plist());
    // The wait is already done, so the atomic getters are enough from here on.
    plist.set(kCompatibleKey, atomic_compatible());
    plist.set(kConvertibleKey, atomic_convertible());
    plist.set(kPVMediaDurationKey, atomic_duration());
    plist.set(kPVMediaSizeKey, platform::stringFromSize(atomic_size()));
    return plist;
}

// The base comes first because it sets up the helper and restores the load state that
// didLoadAsyncProperties reports below.
bool PVMovieItem::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!Forwarding::initWithPlist(plist, document, parent)) return false;
    const auto self = shared_from_this();
    const auto helper = audioPropertiesHelper();
    helper->readStoredValuesFromPlist(plist);
    if (const Value* markers = plist.find(kPVMarkersKey))
        helper->setAtomic_markers(PVAudioPropertiesHelper::markersWithPlist(*markers, document, self));
    // The envelope's parent is the item: its changes update the item and its lock is the item's.
    if (const Value* envelope = plist.find(kPVVolumeEnvelopeKey))
        helper->setAtomic_volumeEnvelope(PVModelElement::makeWithPlist<PVVolumeEnvelope>(*envelope, document, self));
    if (const Value* compatible = plist.find(kCompatibleKey))
        setAtomic_compatible(boolFromPlist(*compatible, kCompatibleKey));
    // The pointer is kept because the check below asks whether the key was stored, not whether it
    // was true. A stored false still counts as complete.
    const Value* convertible = plist.find(kConvertibleKey);
    if (convertible) setAtomic_convertible(boolFromPlist(*convertible, kConvertibleKey));
    const double duration = plist.get(kPVMediaDurationKey).doubleValue();
    setAtomic_duration(duration);
    const Size size = platform::sizeFromString(plist.get(kPVMediaSizeKey).stringValue());
    setAtomic_size(size);
    // All parts must hold before the stored values are used without opening the file. A form with
    // duration 10 and size {640, 0} fails on the height and is loaded again.
    const bool good = didLoadAsyncProperties() && duration > 0 && size.width > 0 && convertible && size.height > 0;
    if (!good) reloadAsyncPropertiesForDocument(document, true);
    else if (atomic_outPoint() > duration) setAtomic_outPoint(duration);
    return true;
}

// Waits first for the same reason as plist. The keys written here must match those read in
// initWithCoder.
void PVMovieItem::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    const_cast<PVMovieItem*>(this)->waitForAsyncProperties();
    Forwarding::encodeWithCoder(coder);
    const auto helper = audioPropertiesHelper();
    helper->encodeStoredValues(coder);
    helper->encodeMarkers(coder);
    if (auto envelope = helper->atomic_volumeEnvelope()) coder.encodeObject(Value(envelope), kPVVolumeEnvelopeKey);
    coder.encodeBool(atomic_compatible(), kCompatibleKey);
    coder.encodeBool(atomic_convertible(), kConvertibleKey);
    coder.encodeDouble(atomic_duration(), kPVMediaDurationKey);
    coder.encodeString(platform::stringFromSize(atomic_size()), kPVMediaSizeKey);
}

bool PVMovieItem::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!Forwarding::initWithCoder(coder)) return false;
    const auto helper = audioPropertiesHelper();
    helper->decodeStoredValues(coder);
    helper->decodeMarkers(coder);
    // The envelope may be absent, hence the check. Its parent is set before the helper receives
    // it, so it is never held there without one.
    auto envelope = coder.decodeObject(kPVVolumeEnvelopeKey).objectAs<PVVolumeEnvelope>();
    if (envelope) envelope->setParentElement(shared_from_this());
    helper->setAtomic_volumeEnvelope(std::move(envelope));
    setAtomic_compatible(coder.decodeBool(kCompatibleKey));
    setAtomic_convertible(coder.decodeBool(kConvertibleKey));
    const double duration = coder.decodeDouble(kPVMediaDurationKey);
    setAtomic_duration(duration);
    const Size size = platform::sizeFromString(coder.decodeObject(kPVMediaSizeKey).stringValue());
    setAtomic_size(size);
    // Unlike initWithPlist, this does not ask whether "convertible" was stored, and it leaves the
    // out point as decoded.
    if (!(didLoadAsyncProperties() && duration > 0 && size.width > 0 && size.height > 0))
        reloadAsyncPropertiesForDocument(nullptr, true);
    return true;
}

// The item's own name goes in front of the names the visual item gives.
std::vector<std::string> PVMovieItem::codingClasses() {
    auto classes = PVVisualItem::codingClasses();
    classes.insert(classes.begin(), "PVMovieItem");
    return classes;
}

// Uses the atomic getters throughout, so logging an item neither blocks nor starts a load. The
// duration shown may be one that is about to be replaced.
std::string PVMovieItem::description() const {
    const std::string indent = indentString();
    const auto line = [&](const std::string& name, const std::string& value) {
        return indent + "\t" + name + " = " + value + "\n";
    };
    // An automatic fade with offset 0.5 and duration 1 prints as "(auto,0.500,1.000)" with a
    // single comma as separator. The fade-in passes two commas, giving "(auto,0.500,,1.000)".
    const auto fade = [](bool automatic, double offset, const char* separator, double duration) {
        return std::string("(") + (automatic ? "auto," : "") + number(offset) + separator + number(duration) + ")";
    };
    const auto helper = audioPropertiesHelper();
    std::string text = indent + "PVMovieItem " + std::to_string(int(index())) + " (" + uuid() + "):\n" +
                       itemDescriptionLines();
    text += line("duration", number(helper->atomic_duration()));
    text += line("volume", number(helper->atomic_volume()));
    text += line("loops", flag(helper->atomic_loops()));
    text += line("lockedTiming", flag(helper->atomic_lockedTiming()));
    text += line("duckingEnabled", flag(helper->atomic_duckingEnabled()));
    text += line("duckingFactor", number(helper->atomic_duckingFactor()));
    text += line("duckingAttackTime", number(helper->atomic_duckingAttackTime()));
    text += line("duckingReleaseTime", number(helper->atomic_duckingReleaseTime()));
    text += line("inPoint", number(helper->atomic_inPoint()));
    text += line("outPoint", number(helper->atomic_outPoint()));
    text += line("fadein", fade(helper->atomic_fadeinAutomatic(), helper->atomic_fadeinOffset(), ",,",
                                helper->atomic_fadeinDuration()));
    text += line("fadeout", fade(helper->atomic_fadeoutAutomatic(), helper->atomic_fadeoutOffset(), ",",
                                 helper->atomic_fadeoutDuration()));
    std::string markers;
    // The list can be null, and the line then ends after the equals sign.
    if (auto list = helper->atomic_markers()) {
        for (const auto& marker : *list) markers += number(marker->time()) + " ";
    }
    return text + indent + "\tmarkers = " + markers + "\n";
}

// ---- Key-value coding ----

Value PVMovieItem::valueForKey(const std::string& key) const {
    // The item's own keys win; the rest, including the audio keys, go on to the helper and the
    // visual item.
    if (auto value = keyTable().get(*this, key)) return *value;
    return Forwarding::valueForKey(key);
}

// Observers of a derived key are told when one of the listed keys changes. A new input to
// posterTime or to the sizes has to be added here, or they would keep showing the old value.
std::vector<std::string> PVMovieItem::keyPathsForValuesAffectingValueForKey(const std::string& key) const {
    if (key == kPosterTimeKey) return {kPVInPointKey, kPVOutPointKey, kPVMediaDurationKey};
    if (key == kOriginalSizeKey || key == kRotatedSizeKey) return {kPVMediaSizeKey};
    return Forwarding::keyPathsForValuesAffectingValueForKey(key);
}
