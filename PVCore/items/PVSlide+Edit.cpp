// PVSlide(Edit): the editing operations of an authoring client on one slide.
#include <PVCore/items/PVSlide.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVAudioPropertiesProtocol.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVAnimationEnvelope.h>
#include <PVCore/model/PVSettings.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

constexpr double kRandMax = 2147483647.0;

// One draw of the C library's generator, as a fraction 0..1.
double randomFraction() { return double(std::rand()) / kRandMax; }

// The bounding box of a w x h rectangle centred on the origin, turned by `degrees`.
Size rotatedBox(double width, double height, double degrees) {
    // Turns the four corners and takes the spread of their coordinates, which holds for angles of
    // either sign and beyond 90 degrees. A 200 x 100 rectangle turned by 90 degrees gives about
    // 100 x 200.
    const double theta = degrees / 180 * std::numbers::pi;
    const double c = std::cos(theta), s = std::sin(theta);
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    for (const double x : {-width / 2, width / 2})
        for (const double y : {-height / 2, height / 2}) {
            const double rx = x * c - y * s, ry = x * s + y * c;
            // The first corner sets all four limits, so the zeros they start with do not enter the
            // result.
            if (first) minX = maxX = rx, minY = maxY = ry, first = false;
            minX = std::min(minX, rx), maxX = std::max(maxX, rx);
            minY = std::min(minY, ry), maxY = std::max(maxY, ry);
        }
    return {maxX - minX, maxY - minY};
}

bool has(uint32_t option, PVLayoutOption bit) { return (option & bit) != 0; }

// The zoom of the first set zoom bit for a turned box W x H on the stage; nothing without one.
std::optional<double> zoomForOption(uint32_t option, Size box, Size stage, bool isTitle) {
    // At zoom a the box is as wide as the stage, at zoom b as high; the larger covers the stage
    // and the smaller fits inside it. A 500 x 500 box on a 1000 x 500 stage gives a = 2 and b = 1.
    // A box side of 0 can give infinity or NaN, which modifyTransform filters out before it stores
    // a zoom.
    const double a = stage.width / box.width, b = stage.height / box.height;
    // Tested first, so it wins over the other zoom bits; like the random zoom it applies to titles
    // too.
    if (has(option, PVLayoutOptionActualSize)) return 1.0;
    if (has(option, PVLayoutOptionRandomZoom)) {
        // Half the span each way around the middle, so the zoom stays between the fit and the fill.
        const double hi = std::max(a, b), lo = std::min(a, b);
        // With hi = 2 and lo = 1, a draw of 0 gives 2, a draw of 0.5 gives 1.5 and a draw of 1
        // gives 1.
        return (hi + lo) / 2 + (hi - lo) / 2 * (1 - 2 * randomFraction());
    }
    struct Scaled {
        PVLayoutOption bit;
        double factor;
        bool fill;
    };
    // The order of the rows is the priority: the first row whose bit is set decides, so a fill bit
    // wins over a fit bit.
    static constexpr Scaled scaled[] = {
        {PVLayoutOptionFill, 1.0, true},  {PVLayoutOptionFill95, 0.95, true}, {PVLayoutOptionFill90, 0.9, true},
        {PVLayoutOptionFit, 1.0, false},  {PVLayoutOptionFit95, 0.95, false}, {PVLayoutOptionFit90, 0.9, false},
    };
    for (const Scaled& s : scaled) {
        if (!has(option, s.bit)) continue;
        if (isTitle) return std::nullopt;  // titles keep their zoom
        // With a = 2 and b = 1, Fill95 gives 1.9 and Fit95 gives 0.95.
        return s.fill ? std::max(s.factor * a, s.factor * b) : std::min(s.factor * a, s.factor * b);
    }
    return std::nullopt;
}

// The space a zoomed item leaves free on the stage, by the first set fit or fill bit.
Size freeSpace(uint32_t option, Size zoomedBox, Size zoomedSize, Size stage) {
    // A negative result means that the item reaches past the stage: a 1000 x 1000 box on a 1000 x
    // 500 stage leaves 0 x -500. modifyTransform uses the amount, whatever its sign, as the range
    // for shifting the item.
    const auto minus = [&](double factor, Size size) {
        return Size{factor * stage.width - size.width, factor * stage.height - size.height};
    };
    if (has(option, PVLayoutOptionFit)) return minus(1.0, zoomedBox);
    if (has(option, PVLayoutOptionFit95)) return minus(0.95, zoomedBox);
    if (has(option, PVLayoutOptionFit90)) return minus(0.9, zoomedBox);
    if (has(option, PVLayoutOptionFill)) return minus(1.0, zoomedBox);
    // These two take the zoomed size without the rotation.
    if (has(option, PVLayoutOptionFill95)) return minus(0.95, zoomedSize);
    if (has(option, PVLayoutOptionFill90)) return minus(0.9, zoomedSize);
    // Without a fit or fill bit there is no range to shift in, so a random position ends up at the
    // stage centre.
    return {0, 0};
}

bool isTitleItem(const PVVisualItem& item) { return item.isKindOfClassNamed("PVTitleItem"); }

// The reference a deep copy carries over: a title's cached-image file, else the item's file.
std::shared_ptr<PVMediaFileRef> copiedFileRef(const std::shared_ptr<PVVisualItem>& item) {
    // Titles are tested first because their picture hangs on cachedImageFile, not on fileRef. For
    // other items the cast gives null when the reference is not a PVMediaFileRef, and deepCopy
    // skips that pair.
    if (const auto title = std::dynamic_pointer_cast<PVTitleItem>(item)) return title->cachedImageFile();
    return std::dynamic_pointer_cast<PVMediaFileRef>(item->fileRef());
}

}  // namespace

// ---- Checks ----

bool PVSlide::isIllegalIndex(unsigned long index, unsigned long count, const char* operation) const {
    // True means the index is bad, so callers can return on it directly. With a count of 0 no
    // index passes.
    if (index < count) return false;
    VQLog("%s: Illegal index %u...", operation, unsigned(index));
    return true;
}

// Only logs: the calling operation has already changed the slide, and nothing is rolled back here.
void PVSlide::checkConsistency(const char* operation) const {
    if (!isConsistent())
        VQLog("%s: Keyframes and transforms of slide %p are inconsistent...", operation,
              static_cast<const void*>(this));
}

// An item needs one transform per keyframe and one envelope per gap between neighbouring
// keyframes, so 3 keyframes go with 3 transforms and 2 envelopes. Fewer than two keyframes count
// as inconsistent even without items, and leaving early also keeps the unsigned keyframes - 1 from
// wrapping at 0.
bool PVSlide::isConsistent() const {
    const unsigned long keyframes = countOfKeyframes();
    if (keyframes < 2) return false;
    for (const auto& item : visualItems())
        if (item->countOfTransforms() != keyframes || item->countOfAnimations() != keyframes - 1) return false;
    return true;
}

// ---- Visual items ----

std::shared_ptr<PVVisualItem> PVSlide::visualItemAtIndex(unsigned long index) const {
    return objectInVisualItemsAtIndex(index);
}

void PVSlide::addVisualItem(const std::shared_ptr<PVVisualItem>& item, uint32_t option, Size stageSize) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!item) return;
    // The transforms must exist before the layout step, which only walks those the item already
    // has. Both steps precede the insertion, so an observer of the list meets an item that has
    // already been laid out.
    attachTransformsToVisualItem(item);
    modifyTransformsOfVisualItem(item, option, stageSize);
    insertObjectInVisualItemsAtIndex(item, countOfVisualItems());
    checkConsistency(__PRETTY_FUNCTION__);
}

void PVSlide::replaceVisualItem(const std::shared_ptr<PVVisualItem>& item, unsigned long index, uint32_t option,
                                Size stageSize) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The new item is laid out from `option` alone; the position, zoom and rotation of the item it
    // replaces are not carried over.
    if (isIllegalIndex(index, countOfVisualItems(), __PRETTY_FUNCTION__) || !item) return;
    attachTransformsToVisualItem(item);
    modifyTransformsOfVisualItem(item, option, stageSize);
    replaceObjectInVisualItemsAtIndex(index, item);
}

void PVSlide::removeVisualItemAtIndex(unsigned long index) {
    if (isIllegalIndex(index, countOfVisualItems(), __PRETTY_FUNCTION__)) return;
    removeObjectFromVisualItemsAtIndex(index);
}

void PVSlide::removeAllVisualItemsOfClass(std::string_view className) {
    const auto items = visualItems();
    // Walks the snapshot from the back, so a removal shifts only entries already looked at, and i
    // means the same entry in the snapshot and in the live list.
    for (size_t i = items.size(); i-- > 0;)
        if (items[i]->isKindOfClassNamed(className)) removeObjectFromVisualItemsAtIndex(i);
}

bool PVSlide::hasVisualItems() const { return countOfVisualItems() > 0; }

unsigned long PVSlide::countOfVisualItemsOfClass(std::string_view className) const {
    // Kept in a variable because begin and end must come from the same snapshot.
    const auto items = visualItems();
    return std::count_if(items.begin(), items.end(),
                         [&](const auto& item) { return item->isKindOfClassNamed(className); });
}

unsigned long PVSlide::countOfImageItems() const { return countOfVisualItemsOfClass("PVImageItem"); }
unsigned long PVSlide::countOfMovieItems() const { return countOfVisualItemsOfClass("PVMovieItem"); }
unsigned long PVSlide::countOfTitleItems() const { return countOfVisualItemsOfClass("PVTitleItem"); }

// ---- Order of visual items ----

unsigned long PVSlide::positionOfVisualItem(const std::shared_ptr<PVVisualItem>& item) const {
    if (!item) return platform::NotFound;
    // Compares pointers, so an equal but separate item is not found.
    return visualItems_.indexWhere([&](const auto& held) { return held == item; }, platform::NotFound);
}

// Index 0 is the back and the last index the front. An item that is last already, or not in the
// list at all, is refused.
bool PVSlide::canSendVisualItemToFront(const std::shared_ptr<PVVisualItem>& item) const {
    const unsigned long i = positionOfVisualItem(item);
    return i != platform::NotFound && i + 1 < countOfVisualItems();
}

// Going forward and going to the front are possible in the same cases: whenever another item lies
// above this one.
bool PVSlide::canSendVisualItemForward(const std::shared_ptr<PVVisualItem>& item) const {
    return canSendVisualItemToFront(item);
}

bool PVSlide::canSendVisualItemBackward(const std::shared_ptr<PVVisualItem>& item) const {
    const unsigned long i = positionOfVisualItem(item);
    return i != platform::NotFound && i != 0;
}

bool PVSlide::canSendVisualItemToBack(const std::shared_ptr<PVVisualItem>& item) const {
    return canSendVisualItemBackward(item);
}

// `to` is the position in the list after the item has been taken out. Moving B forward in A B C
// leaves A C and inserts at 2, giving A C B. The move is made of two list edits, each with its own
// undo record, and the insertion also clears `transient`.
void PVSlide::moveVisualItem(const std::shared_ptr<PVVisualItem>& item, unsigned long to) {
    const unsigned long from = positionOfVisualItem(item);
    if (from == platform::NotFound) return;
    // Held here: the removal would otherwise drop the list's reference before the insertion.
    const std::shared_ptr<PVVisualItem> moving = item;
    removeObjectFromVisualItemsAtIndex(from);
    insertObjectInVisualItemsAtIndex(moving, to);
}

void PVSlide::sendVisualItemToFront(const std::shared_ptr<PVVisualItem>& item) {
    // The count is read before the removal, so count - 1 is the length of the shortened list and
    // the insertion appends.
    if (canSendVisualItemToFront(item)) moveVisualItem(item, countOfVisualItems() - 1);
}

void PVSlide::sendVisualItemForward(const std::shared_ptr<PVVisualItem>& item) {
    if (canSendVisualItemForward(item)) moveVisualItem(item, positionOfVisualItem(item) + 1);
}

void PVSlide::sendVisualItemBackward(const std::shared_ptr<PVVisualItem>& item) {
    if (canSendVisualItemBackward(item)) moveVisualItem(item, positionOfVisualItem(item) - 1);
}

void PVSlide::sendVisualItemToBack(const std::shared_ptr<PVVisualItem>& item) {
    if (canSendVisualItemToBack(item)) moveVisualItem(item, 0);
}

// ---- Audio items ----

std::shared_ptr<PVSlideElement> PVSlide::audioItemAtIndex(unsigned long index) const {
    return objectInAudioItemsAtIndex(index);
}

void PVSlide::addAudioItem(const std::shared_ptr<PVSlideElement>& item) {
    // Inserting at the count appends; the insertion itself turns a null item away.
    insertObjectInAudioItemsAtIndex(item, countOfAudioItems());
}

void PVSlide::replaceAudioItem(const std::shared_ptr<PVSlideElement>& item, unsigned long index) {
    if (isIllegalIndex(index, countOfAudioItems(), __PRETTY_FUNCTION__)) return;
    replaceObjectInAudioItemsAtIndex(index, item);
}

void PVSlide::removeAudioItemAtIndex(unsigned long index) {
    if (isIllegalIndex(index, countOfAudioItems(), __PRETTY_FUNCTION__)) return;
    removeObjectFromAudioItemsAtIndex(index);
}

void PVSlide::removeAllAudioItems() {
    // Removes from the front one by one, so each removal records its own undo step. A pass that
    // leaves the count unchanged ends the loop.
    for (unsigned long n = countOfAudioItems(); n > 0; --n) {
        const unsigned long before = countOfAudioItems();
        removeObjectFromAudioItemsAtIndex(0);
        if (countOfAudioItems() == before) break;
    }
}

// The shared walk behind the queries on playing audio: `visit` returns true to go on and false to
// stop. A slide without a document, or not found in it, reports no playing items, not even its
// own.
void PVSlide::forEachPlayingAudioItem(const std::function<bool(const std::shared_ptr<PVSlideElement>&)>& visit) const {
    const auto document = this->document();
    if (!document) return;
    const unsigned long s = document->indexOfElement(*this);
    if (s == platform::NotFound) return;
    // Runs from this slide back to slide 0; testing j before lowering it lets the unsigned index
    // reach 0 and still stop. Length counts slides from the item's own slide on, so an item of
    // length 3 on slide 3 still plays on slide 5, where the test is 3 > 2, but not on slide 6.
    for (unsigned long j = s + 1; j-- > 0;) {
        const auto slide = std::dynamic_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(j));
        if (!slide) continue;
        for (const auto& item : slide->audioItems())
            if (item->length() > s - j && !visit(item)) return;  // j + length > s, without overflow
    }
}

PVSlide::AudioItems PVSlide::playingAudioItems() const {
    AudioItems playing;
    forEachPlayingAudioItem([&](const auto& item) {
        playing.push_back(item);
        return true;
    });
    return playing;
}

bool PVSlide::hasPlayingAudioItems() const {
    bool found = false;
    forEachPlayingAudioItem([&](const auto&) {
        // One item settles the answer, so the callback ends the walk at once.
        found = true;
        return false;
    });
    return found;
}

bool PVSlide::hasAudioMarker() const {
    const auto document = this->document();
    if (!document) return false;
    const unsigned long s = document->indexOfElement(*this);
    if (s == platform::NotFound) return false;
    const double slideStart = document->checkpointTimeAtIndex(s);
    bool found = false;
    forEachPlayingAudioItem([&](const auto& element) {
        const auto item = std::dynamic_pointer_cast<PVAudioItem>(element);
        // True passes over this element and goes on with the next; only a marker that counts stops
        // the walk.
        if (!item) return true;
        const unsigned long first = item->firstSlideIndex();
        if (first == platform::NotFound) return true;
        // Puts the item on the document's time line. With its first slide at 10 and a fade-in
        // offset of 1, start is 11; a marker at 6 with an in point of 2 then falls at 6 + 11 - 2 =
        // 15.
        const double start = document->checkpointTimeAtIndex(first) + item->effectiveFadeinOffset();
        const auto markers = item->markers();
        if (!markers) return true;
        // A marker exactly at the slide's start does not count. There is no upper limit, so one
        // that falls after this slide has ended counts as well.
        for (const auto& marker : *markers)
            if (marker->time() + start - item->inPoint() > slideStart) {
                found = true;
                return false;
            }
        return true;
    });
    return found;
}

void PVSlide::setLockedTiming(bool lockedTiming) {
    // Works on a collected list, so the walk over the slides is finished before a setter runs.
    // Items that began on earlier slides are changed too, as long as they still play here.
    for (const auto& item : playingAudioItems())
        if (auto* properties = dynamic_cast<PVAudioPropertiesProtocol*>(item.get()))
            properties->setLockedTiming(lockedTiming);
}

bool PVSlide::lockedTiming() const {
    bool locked = false;
    forEachPlayingAudioItem([&](const auto& item) {
        const auto* properties = dynamic_cast<const PVAudioPropertiesProtocol*>(item.get());
        // Holds the answer for the item just visited. The walk stops at the first locked one, so
        // the final value tells whether some playing item is locked.
        locked = properties && properties->lockedTiming();
        return !locked;
    });
    return locked;
}

void PVSlide::setDurationAccordingToMovieItem() {
    const auto movie = firstMovieItem();
    const auto* properties = dynamic_cast<const PVAudioPropertiesProtocol*>(movie.get());
    // Casting a null pointer gives null, so a slide without a movie leaves here unchanged.
    if (!properties) return;
    const double played = properties->outPoint() - properties->inPoint();
    const auto document = this->document();
    const unsigned long s = document ? document->indexOfElement(*this) : platform::NotFound;
    std::shared_ptr<PVSlide> next;
    // The transition that counts here is the next slide's, not this slide's own. NotFound is ruled
    // out first, because adding 1 to it would not name a slide.
    if (s != platform::NotFound) next = std::dynamic_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(s + 1));
    const auto transition = next ? next->transitionItem() : nullptr;
    // The default length stands in when there is no next slide or it has no transition item; a cut
    // takes no time.
    double transitionDuration = PVTransitionItem::defaultDuration();
    if (transition) transitionDuration = transition->type() != PVTransitionTypeCut ? transition->duration() : 0.0;
    // A played part of 10 with a transition of 2 gives a slide of 8. A played part of 1.5 would
    // give -0.5, so the slide takes the full 1.5 and the next slide's transition, if there is one,
    // is set to 0.
    const double duration = played - transitionDuration;
    if (duration > 0) {
        setDuration(duration);
    } else {
        setDuration(played);
        if (transition) transition->setDuration(0.0);
    }
}

// ---- Keyframes ----

void PVSlide::addKeyframe(double keyframe) {
    // Appended as given, without comparing it to the keyframes before it.
    insertObjectInKeyframesAtIndex(keyframe, countOfKeyframes());
    // Each item repeats its last envelope and transform, so the new keyframe starts out looking
    // like the one before it. The copies are separate objects, so editing one keyframe leaves the
    // other alone. An item that has none to repeat gets none.
    for (const auto& item : visualItems()) {
        if (const unsigned long n = item->countOfAnimations())
            item->insertObjectInAnimationsAtIndex(copyOf(item->objectInAnimationsAtIndex(n - 1)), n);
        if (const unsigned long n = item->countOfTransforms())
            item->insertObjectInTransformsAtIndex(copyOf(item->objectInTransformsAtIndex(n - 1)), n);
    }
    checkConsistency(__PRETTY_FUNCTION__);
}

void PVSlide::removeKeyframeAtIndex(unsigned long index) {
    // Read before the removal, because the test for the last keyframe below needs the old count.
    const unsigned long keyframes = countOfKeyframes();
    if (isIllegalIndex(index, keyframes, __PRETTY_FUNCTION__)) return;
    removeObjectFromKeyframesAtIndex(index);
    for (const auto& item : visualItems()) {
        item->removeObjectFromTransformsAtIndex(index);
        const unsigned long envelopes = item->countOfAnimations();
        // No envelope starts at the last keyframe, so its removal takes the last envelope;
        // otherwise the envelope that starts at the keyframe goes. With 3 keyframes, removing
        // index 2 or 1 takes envelope 1, and removing index 0 takes envelope 0.
        if (index + 1 == keyframes) {
            if (envelopes > 0) item->removeObjectFromAnimationsAtIndex(envelopes - 1);
        } else {
            item->removeObjectFromAnimationsAtIndex(index);
        }
    }
    checkConsistency(__PRETTY_FUNCTION__);
}

void PVSlide::replaceKeyframe(double keyframe, unsigned long index) {
    if (isIllegalIndex(index, countOfKeyframes(), __PRETTY_FUNCTION__)) return;
    replaceObjectInKeyframesAtIndex(index, keyframe);
    checkConsistency(__PRETTY_FUNCTION__);
}

// Brings the items back in line after the keyframe list was set as a whole, which does not touch
// them.
void PVSlide::attachTransforms() {
    for (const auto& item : visualItems()) attachTransformsToVisualItem(item);
}

void PVSlide::attachTransformsToVisualItem(const std::shared_ptr<PVVisualItem>& item) {
    if (!item) return;
    // Grows or shrinks at the end only, so the leading transforms and envelopes keep their values.
    // An item with 2 transforms on a slide with 3 keyframes gains one that is centred, at zoom 1
    // and in the item's preferred rotation.
    const unsigned long keyframes = countOfKeyframes();
    // Each loop stops at the first step the item refuses (a locked item).
    while (item->countOfTransforms() < keyframes) {
        const unsigned long n = item->countOfTransforms();
        item->insertObjectInTransformsAtIndex(PVTransform::transformWithPosition({0, 0}, 1.0, item->preferredRotation()),
                                              n);
        if (item->countOfTransforms() == n) break;
    }
    while (item->countOfTransforms() > keyframes) {
        const unsigned long n = item->countOfTransforms();
        item->removeObjectFromTransformsAtIndex(n - 1);
        if (item->countOfTransforms() == n) break;
    }
    // Without the test for 0 the unsigned subtraction would wrap to a huge count.
    const unsigned long envelopes = keyframes > 0 ? keyframes - 1 : 0;
    while (item->countOfAnimations() < envelopes) {
        const unsigned long n = item->countOfAnimations();
        item->insertObjectInAnimationsAtIndex(PVAnimationEnvelope::linearEnvelope(), n);
        if (item->countOfAnimations() == n) break;
    }
    while (item->countOfAnimations() > envelopes) {
        const unsigned long n = item->countOfAnimations();
        item->removeObjectFromAnimationsAtIndex(n - 1);
        if (item->countOfAnimations() == n) break;
    }
}

std::shared_ptr<PVTransform> PVSlide::transformForVisualItemAtIndex(unsigned long itemIndex,
                                                                    unsigned long keyframeIndex) const {
    const auto item = objectInVisualItemsAtIndex(itemIndex);
    return item ? item->objectInTransformsAtIndex(keyframeIndex) : nullptr;
}

void PVSlide::reverseAnimation() {
    const unsigned long keyframes = countOfKeyframes();
    if (keyframes <= 1) return;
    // Swaps from both ends towards the middle: 5 keyframes swap 0 with 4 and 1 with 3, and the
    // middle one stays. The keyframe values themselves do not change.
    for (const auto& item : visualItems())
        for (unsigned long i = 0; i < keyframes / 2; ++i) item->exchangeTransformAtIndex(i, keyframes - 1 - i);
}

// ---- Layout ----

void PVSlide::modifyTransform(const std::shared_ptr<PVTransform>& transform, const std::shared_ptr<PVVisualItem>& item,
                              uint32_t option, Size stage) {
    // The order matters: the rotation decides the box, the box decides the zoom, and both decide
    // how far the item may be shifted. A property without a matching option bit keeps the value it
    // has.
    if (transform && item) {
        const Size size = item->originalSize();
        const bool title = isTitleItem(*item);
        // The preferred rotation wins if both bits are set. The random one lies within 15 degrees
        // of it: a draw of 0 adds 15, a draw of 0.5 adds nothing and a draw of 1 takes 15 away.
        if (has(option, PVLayoutOptionPreferredRotation))
            transform->setRotation(item->preferredRotation());
        else if (has(option, PVLayoutOptionRandomRotation))
            transform->setRotation(item->preferredRotation() + 15 * (1 - 2 * randomFraction()));

        const Size box = rotatedBox(size.width, size.height, transform->rotation());
        if (const auto zoom = zoomForOption(option, box, stage, title)) {
            if (std::isfinite(*zoom)) transform->setZoom(*zoom);
            else VQLog("%s: no zoom for an item of %g x %g; kept", __PRETTY_FUNCTION__, size.width, size.height);
        }

        if (has(option, PVLayoutOptionCenter)) {
            transform->setPosition({0, 0});
        } else if (has(option, PVLayoutOptionRandomPosition)) {
            // Read back from the transform, so a zoom that was kept rather than set counts too.
            const double z = transform->zoom();
            const Size zoomedSize{z * size.width, z * size.height};
            const Size zoomedBox = rotatedBox(zoomedSize.width, zoomedSize.height, transform->rotation());
            const Size free = title ? Size{0, 0} : freeSpace(option, zoomedBox, zoomedSize, stage);
            const double r1 = randomFraction(), r2 = randomFraction();
            // A box at least as wide as high is spread around the centre both ways. A taller one
            // moves vertically only from the centre towards negative y: with a free height of
            // -1000 and r2 = 0.5, y is -250.
            const double x = free.width * (r1 - 0.5);
            const double y = zoomedBox.width >= zoomedBox.height ? free.height * (r2 - 0.5)
                                                                  : -0.5 * std::fabs(free.height) * r2;
            // A zero free space gives -0.0 here and there; the stage centre is (0, 0).
            transform->setPosition({x + 0.0, y + 0.0});
        }
    }
    // Outside the null test, so each call marks the slide's pictures as out of date.
    setThumbnailNeedsUpdate();
    setThumbnailFileNeedsUpdate();
    setPreviewNeedsUpdate();
    setPreviewFileNeedsUpdate();
}

void PVSlide::modifyTransformsOfVisualItem(const std::shared_ptr<PVVisualItem>& item, uint32_t option, Size stage) {
    if (!item) return;
    const auto transforms = item->transforms();
    const bool zoomIn = has(option, PVLayoutOptionZoomIn);
    if (!zoomIn && !has(option, PVLayoutOptionZoomOut)) {
        // Each keyframe is laid out by itself, so random options draw new values for each one.
        for (const auto& transform : transforms) modifyTransform(transform, item, option, stage);
        return;
    }
    // Zoom presets: every keyframe filled, each 1.1 times the zoom of the one before it (zoom in)
    // or after it (zoom out), its position drawn in by the same factor.
    constexpr uint32_t kZoomAndPresetBits = 0x3ff00;
    // Options outside the mask stay in force for each keyframe, while Fill takes over as the base
    // zoom.
    const uint32_t filled = (option & ~kZoomAndPresetBits) | PVLayoutOptionFill;
    double factor = 1.0;
    const size_t n = transforms.size();
    for (size_t step = 0; step < n; ++step) {
        // Zoom out walks from the last keyframe to the first. With three keyframes and a base zoom
        // of 1, zoom in gives 1, 1.1, 1.21 and zoom out 1.21, 1.1, 1. Zoom in wins if both bits
        // are set.
        const auto& transform = transforms[zoomIn ? step : n - 1 - step];
        modifyTransform(transform, item, filled, stage);
        transform->setZoom(transform->zoom() * factor);
        const Point position = transform->position();
        transform->setPosition({position.x / factor, position.y / factor});
        factor *= 1.1;
    }
}

// The position is the item's centre, so half the turned box is taken off to reach the corner. A
// 100 x 50 item at zoom 2, turned by 90 degrees and placed at (10, 0), gives about x = -40, y =
// -100, width 100 and height 200.
Rect PVSlide::enclosingRectForVisualItem(const PVVisualItem& item, const PVSimpleTransform& transform) const {
    const Size size = item.originalSize();
    const double zoom = transform.zoom();
    const Size box = rotatedBox(size.width * zoom, size.height * zoom, transform.rotation());
    const Point position = transform.position();
    return Rect::make(position.x - box.width / 2, position.y - box.height / 2, box.width, box.height);
}

namespace {

// Empty without a document or settings; the animation presets below then change nothing.
std::optional<Size> settingsStageSize(const std::shared_ptr<PVDocument>& document) {
    const auto settings = document ? document->settings() : nullptr;
    if (!settings) return std::nullopt;
    return settings->stageSize();
}

}  // namespace

void PVSlide::setZoomInAnimationForVisualItem(const std::shared_ptr<PVVisualItem>& item) {
    const auto stage = settingsStageSize(document());
    // Tested before setAnimated, so a missing item or stage leaves the animated flag alone.
    if (!item || !stage) return;
    setAnimated(true);
    modifyTransformsOfVisualItem(item, PVLayoutOptionZoomIn | PVLayoutOptionPreferredRotation | PVLayoutOptionCenter,
                                 *stage);
}

void PVSlide::setZoomOutAnimationForVisualItem(const std::shared_ptr<PVVisualItem>& item) {
    const auto stage = settingsStageSize(document());
    if (!item || !stage) return;
    setAnimated(true);
    modifyTransformsOfVisualItem(item, PVLayoutOptionZoomOut | PVLayoutOptionPreferredRotation | PVLayoutOptionCenter,
                                 *stage);
}

void PVSlide::setPanAnimationForVisualItem(const std::shared_ptr<PVVisualItem>& item) {
    const auto stage = settingsStageSize(document());
    if (!item || !stage) return;
    setAnimated(true);
    // Centres all transforms at the fill zoom first; after that only the first and last are moved,
    // so keyframes between them stay centred.
    modifyTransformsOfVisualItem(item, PVLayoutOptionFill | PVLayoutOptionPreferredRotation | PVLayoutOptionCenter,
                                 *stage);
    const auto first = item->firstTransform(), last = item->lastTransform();
    if (!first || !last) return;
    const Size rotated = item->rotatedSize();
    const double zoom = first->zoom();
    // An item relatively wider than the stage sticks out sideways, otherwise vertically. An
    // unturned 200 x 100 item on a 100 x 100 stage has fill zoom 1 and d = 50: the pan starts with
    // the left edges together and ends with the right edges together.
    if (rotated.width / rotated.height > stage->width / stage->height) {
        const double d = (rotated.width * zoom - stage->width) * 0.5;
        first->setPosition({d, 0});
        last->setPosition({-d, 0});
    } else {
        // With equal proportions nothing sticks out, d is 0 and the item stays still.
        const double d = (rotated.height * zoom - stage->height) * 0.5;
        first->setPosition({0, d});
        last->setPosition({0, -d});
    }
}

// ---- Copy ----

std::shared_ptr<PVSlide> PVSlide::deepCopy() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    std::shared_ptr<PVSlide> copy;
    try {
        const auto self = std::static_pointer_cast<const PVSlide>(shared_from_this());
        const platform::Data data = platform::KeyedArchiver::archivedDataWithRootValue(
            platform::Value(std::const_pointer_cast<PVSlide>(self)));
        // The copy is made by writing and reading an archive, so it holds what encodeWithCoder
        // writes and initWithCoder reads back.
        copy = platform::KeyedUnarchiver::unarchivedValueFromData(data, PVDocument::modelArchiveClasses()).objectAs<PVSlide>();
    } catch (const std::exception& e) {
        VQLog("%s: the slide's archive does not read back: %s", __PRETTY_FUNCTION__, e.what());
        return nullptr;
    }
    if (!copy) return nullptr;
    // The archive carries no shadow files: the copy's references take them from the source's.
    const auto sources = visualItems(), copies = copy->visualItems();
    // Pairs the items by position. The second bound covers a copy with fewer items, since entries
    // that do not decode as visual items are dropped.
    for (size_t i = 0; i < sources.size() && i < copies.size(); ++i) {
        const auto source = copiedFileRef(sources[i]);
        const auto target = copiedFileRef(copies[i]);
        if (!source || !target) continue;
        target->setShadowFilename(source->shadowFilename());
        target->setShadowDocument(source->shadowDocument());
    }
    return copy;
}
