/*
 * Keeps a slide's state and the ways to change, save, restore and describe it. Edits to single
 * values and list entries record an undo step and announce the change around the write, while
 * reading and copying mostly fill the atomic fields and lists directly. Undo steps call the public
 * methods again, so the reversal is recorded in its turn. The plist, the keyed archive, the field
 * copy and the key table each name the fields separately, so a new field must be added to each one
 * that should carry it.
 */
#include <PVCore/items/PVSlide.h>

#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/NSAttributedString+PVAdditions.h>

#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/UserDefaults.h>
#include <Platform/text/CharacterSet.h>
#include <Platform/text/MutableAttributedString.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cstdio>
#include <utility>

using platform::Value;

const platform::Size kMaxPreviewSize{480, 480};
const platform::Size kMaxThumbnailSize{128, 128};
const platform::Size kMaxIconSize{128, 128};

namespace {

// The comma expression registers the class while static objects are initialised; the true only
// gives the constant a value. newInstance mentions the constant so that it counts as used.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVSlide>(), true);

constexpr const char* kDefaultAnimatedKey = "defaultAnimated";
constexpr const char* kDefaultAnimationTypeKey = "defaultAnimationType";
constexpr const char* kDefaultDurationKey = "defaultDuration";
constexpr const char* kDefaultContinueTypeKey = "defaultContinueType";
// Applied when the default duration is read and when a proposed duration is validated; setDuration
// itself stores what it is given.
constexpr double kMinimumDuration = 0.25;

std::string number(const char* format, double value) {
    // snprintf never writes past the buffer: text longer than 63 characters is cut and still ends
    // in a null.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* animationTypeLabel(unsigned long type) {
    switch (type) {
    case 0: return "Polygon";
    case 1: return "Smooth";
    // An unknown type gives an empty label, so description() can print a value that was never
    // validated.
    default: return "";
    }
}

const char* continueTypeLabel(unsigned long type) {
    switch (type) {
    case PVContinueTypeAfterDuration: return "After Duration";
    case PVContinueTypeAtMouseclick: return "At Mouseclick";
    case PVContinueTypeAtAudiomarker: return "At Audiomarker";
    case PVContinueTypeAtAbsoluteTime: return "At Absolute Time";
    default: return "";
    }
}

template <class List>
Value objectsValue(const List& list) {
    Value objects = Value::array();
    for (const auto& element : list) objects.push_back(Value(element));
    return objects;
}

// Entries that are not a T are left out, so the result can be shorter than the stored array. A
// value that is no array gives an empty list.
template <class T>
std::vector<std::shared_ptr<T>> objectsFromValue(const Value& value) {
    std::vector<std::shared_ptr<T>> objects;
    if (!value.isArray()) return objects;
    for (const auto& entry : value.asArray())
        if (auto object = entry.objectAs<T>()) objects.push_back(std::move(object));
    return objects;
}

Value keyframesValue(const PVSlide::Keyframes& keyframes) {
    Value list = Value::array();
    for (double keyframe : keyframes) list.push_back(keyframe);
    return list;
}

// Unlike objectsFromValue this keeps one number per entry, so the positions match the stored
// array.
PVSlide::Keyframes keyframesFromValue(const Value& value) {
    PVSlide::Keyframes keyframes;
    if (!value.isArray()) return keyframes;
    for (const auto& entry : value.asArray()) keyframes.push_back(entry.doubleValue());
    return keyframes;
}

const platform::KeyTable<PVSlide>& keyTable() {
    // Built on first use and never deleted, so it stays usable while other static objects are
    // destroyed. The setters go through the slide's public methods, so a change by key gets the
    // same undo step and notification as a direct call.
    static const auto* table = new platform::KeyTable<PVSlide>{
        {"transient", [](const PVSlide& s) { return Value(s.isTransient()); },
         [](PVSlide& s, const Value& v) { s.setTransient(v.boolValue()); }},
        {"animated", [](const PVSlide& s) { return Value(s.isAnimated()); },
         [](PVSlide& s, const Value& v) { s.setAnimated(v.boolValue()); }},
        {"animationType", [](const PVSlide& s) { return Value(s.animationType()); },
         [](PVSlide& s, const Value& v) { s.setAnimationType(v.unsignedIntegerValue()); }},
        {"duration", [](const PVSlide& s) { return Value(s.duration()); },
         [](PVSlide& s, const Value& v) { s.setDuration(v.doubleValue()); }},
        {"continueType", [](const PVSlide& s) { return Value(static_cast<unsigned long>(s.continueType())); },
         [](PVSlide& s, const Value& v) { s.setContinueType(v.unsignedIntegerValue()); }},
        {"suppressWarnings", [](const PVSlide& s) { return Value(s.suppressWarnings()); },
         [](PVSlide& s, const Value& v) { s.setSuppressWarnings(v.boolValue()); }},
        {"tag", [](const PVSlide& s) { return Value(s.tag()); },
         [](PVSlide& s, const Value& v) { s.setTag(v.integerValue()); }},
        {"name", [](const PVSlide& s) { return s.name() ? Value(*s.name()) : Value(); },
         [](PVSlide& s, const Value& v) {
             // A value that is not a string clears the name instead of being converted.
             s.setName(v.isString() ? std::optional<std::string>(v.asString()) : std::nullopt);
         },
         false},
        {"notes",
         [](const PVSlide& s) {
             // A Value takes a pointer to a non-const object, hence the cast.
             auto notes = s.notes();
             return Value(std::const_pointer_cast<platform::text::AttributedString>(notes));
         },
         [](PVSlide& s, const Value& v) { s.setNotes(v.objectAs<platform::text::AttributedString>()); }, false},
        {"chapter", [](const PVSlide& s) { return Value(s.chapter()); },
         [](PVSlide& s, const Value& v) { s.setChapter(v.objectAs<PVChapter>()); }, false},
        {"backgroundColor", [](const PVSlide& s) { return Value(s.backgroundColor()); },
         [](PVSlide& s, const Value& v) { s.setBackgroundColor(v.objectAs<PVColor>()); }, false},
        {"transitionItem", [](const PVSlide& s) { return Value(s.transitionItem()); },
         [](PVSlide& s, const Value& v) { s.setTransitionItem(v.objectAs<PVTransitionItem>()); }, false},
        {"visualItems", [](const PVSlide& s) { return objectsValue(s.visualItems()); },
         [](PVSlide& s, const Value& v) { s.setVisualItems(objectsFromValue<PVVisualItem>(v)); }, false},
        {"audioItems", [](const PVSlide& s) { return objectsValue(s.audioItems()); },
         [](PVSlide& s, const Value& v) { s.setAudioItems(objectsFromValue<PVSlideElement>(v)); }, false},
        {"keyframes", [](const PVSlide& s) { return keyframesValue(s.keyframes()); },
         [](PVSlide& s, const Value& v) { s.setKeyframes(keyframesFromValue(v)); }, false},
        {"previewFile", [](const PVSlide& s) { return Value(s.previewFile()); },
         [](PVSlide& s, const Value& v) { s.setPreviewFile(v.objectAs<PVCacheFileRef>()); }, false},
        {"thumbnailFile", [](const PVSlide& s) { return Value(s.thumbnailFile()); },
         [](PVSlide& s, const Value& v) { s.setThumbnailFile(v.objectAs<PVCacheFileRef>()); }, false},
        {"checkPointDelay", [](const PVSlide& s) { return Value(s.checkPointDelay()); },
         [](PVSlide& s, const Value& v) { s.setCheckPointDelay(v.doubleValue()); }},
        {"kvoEnabled", [](const PVSlide& s) { return Value(s.kvoEnabled()); },
         [](PVSlide& s, const Value& v) { s.setKvoEnabled(v.boolValue()); }},
    };
    return *table;
}

}  // namespace

PVSlide::~PVSlide() {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
}

std::shared_ptr<PVSlide> PVSlide::slideWithDocument(const std::shared_ptr<PVDocument>& document,
                                                    const std::shared_ptr<platform::Object>& parent) {
    auto slide = PVModelElement::make<PVSlide>(document, parent);
    // Stored directly, so a new slide starts with a transition item but without an undo step for
    // it. The slide must exist first, because it is the parent of the transition item.
    if (slide) slide->setAtomic_transitionItem(PVTransitionItem::transitionItemWithDocument(document, slide));
    return slide;
}

// ---- Defaults ----

platform::UserDefaults& PVSlide::registeredDefaults() {
    // The default accessors all come through here, so the fallback values are registered before
    // the first read or write, and only once even with several threads.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::UserDefaults::standard().registerDefaults({
            {kDefaultAnimatedKey, true},
            {kDefaultAnimationTypeKey, 0L},
            {kDefaultDurationKey, 5.0},
            {kDefaultContinueTypeKey, 0L},
        });
    });
    return platform::UserDefaults::standard();
}

bool PVSlide::defaultAnimated() { return registeredDefaults().boolForKey(kDefaultAnimatedKey); }
void PVSlide::setDefaultAnimated(bool animated) { registeredDefaults().set(animated, kDefaultAnimatedKey); }

unsigned long PVSlide::defaultAnimationType() {
    return registeredDefaults().objectForKey(kDefaultAnimationTypeKey).unsignedIntegerValue();
}
void PVSlide::setDefaultAnimationType(unsigned long type) { registeredDefaults().set(type, kDefaultAnimationTypeKey); }

double PVSlide::defaultDuration() {
    const double duration = registeredDefaults().doubleForKey(kDefaultDurationKey);
    // Corrects a stored value on reading: 0.1 comes back as 0.25, and so does NaN, because its
    // comparison is false. setDefaultDuration stores its argument unchanged.
    return duration >= kMinimumDuration ? duration : kMinimumDuration;
}
void PVSlide::setDefaultDuration(double duration) { registeredDefaults().set(duration, kDefaultDurationKey); }

PVContinueType PVSlide::defaultContinueType() {
    return PVContinueType(registeredDefaults().objectForKey(kDefaultContinueTypeKey).unsignedIntegerValue());
}
void PVSlide::setDefaultContinueType(unsigned long type) { registeredDefaults().set(type, kDefaultContinueTypeKey); }

// ---- Setters ----

template <class T>
void PVSlide::setScalar(const char* key, bool refusedWhenLocked, T (PVSlide::*getter)() const,
                        void (PVSlide::*store)(T), void (PVSlide::*publicSet)(T), T value) {
    // The shared path of the simple setters. A refused or unchanged value returns before the undo
    // record, so it leaves no empty undo step and sends no notification.
    if (refusedWhenLocked && isLocked()) return;
    const T old = (this->*getter)();
    if (old == value) return;
    // The undo step calls the public setter with the old value, so undoing passes through this
    // function again and records the way back.
    recordUndoInvocation<PVSlide>([old, publicSet](PVSlide& slide) { (slide.*publicSet)(old); });
    // Lives until the end of the function, so the store below happens between the announcement and
    // the end of the change.
    platform::KeyValueChangeScope change(*this, key);
    (this->*store)(value);
}

// The shared path for single child objects. The undo step keeps the old child alive, and through
// the public setter undoing also attaches it again and detaches the new one. Callers test for
// equality themselves, since chapter and transition item compare by pointer and the colour by
// value.
template <class T>
void PVSlide::replaceChildElement(const char* key, const std::shared_ptr<T>& old, const std::shared_ptr<T>& element,
                                  void (PVSlide::*store)(std::shared_ptr<T>),
                                  void (PVSlide::*publicSet)(const std::shared_ptr<T>&)) {
    recordUndoInvocation<PVSlide>([old, publicSet](PVSlide& slide) { (slide.*publicSet)(old); });
    detachChild(old);
    attachChild(element);
    platform::KeyValueChangeScope change(*this, key);
    (this->*store)(element);
}

void PVSlide::setTransient(bool transient) {
    // The false lets this flag change on a locked slide too, unlike the other values set through
    // setScalar.
    setScalar<bool>("transient", false, &PVSlide::atomic_transient, &PVSlide::setAtomic_transient,
                    &PVSlide::setTransient, transient);
}

void PVSlide::setAnimated(bool animated) {
    // Repeats the tests of setScalar, which does not report whether it stored anything; without
    // them the update below would be requested for a refused or unchanged value.
    if (isLocked() || animated == atomic_animated()) return;
    setScalar<bool>("animated", true, &PVSlide::atomic_animated, &PVSlide::setAtomic_animated, &PVSlide::setAnimated,
                    animated);
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
}

void PVSlide::setAnimationType(unsigned long type) {
    setScalar<unsigned long>("animationType", true, &PVSlide::atomic_animationType, &PVSlide::setAtomic_animationType,
                             &PVSlide::setAnimationType, type);
}

void PVSlide::setDuration(double duration) {
    setScalar<double>("duration", true, &PVSlide::atomic_duration, &PVSlide::setAtomic_duration,
                      &PVSlide::setDuration, duration);
}

void PVSlide::setContinueType(unsigned long type) {
    // Written out instead of using setScalar, because the field is a PVContinueType while the
    // public setter takes an unsigned long, and setScalar needs one type for both.
    if (isLocked()) return;
    const PVContinueType old = atomic_continueType();
    if (old == type) return;
    recordUndoInvocation<PVSlide>([old](PVSlide& slide) { slide.setContinueType(old); });
    platform::KeyValueChangeScope change(*this, "continueType");
    setAtomic_continueType(PVContinueType(type));
}

void PVSlide::setSuppressWarnings(bool suppress) {
    setScalar<bool>("suppressWarnings", true, &PVSlide::atomic_suppressWarnings, &PVSlide::setAtomic_suppressWarnings,
                    &PVSlide::setSuppressWarnings, suppress);
}

void PVSlide::setTag(long tag) {
    setScalar<long>("tag", true, &PVSlide::atomic_tag, &PVSlide::setAtomic_tag, &PVSlide::setTag, tag);
}

void PVSlide::setName(std::optional<std::string> name) {
    if (isLocked()) return;
    auto old = atomic_name();
    if (old && old == name) return;  // no old name never counts as equal
    recordUndoInvocation<PVSlide>([old](PVSlide& slide) { slide.setName(old); });
    platform::KeyValueChangeScope change(*this, "name");
    setAtomic_name(std::move(name));
}

void PVSlide::setNotes(AttributedStringPtr notes) {
    if (isLocked()) return;
    auto old = atomic_notes();
    // Compares the text with its attributes, not the pointers. Two null values do not count as
    // equal, so clearing empty notes still records an undo step.
    if (old && notes && old->isEqualToAttributedString(*notes)) return;
    recordUndoInvocation<PVSlide>([old](PVSlide& slide) { slide.setNotes(old); });
    platform::KeyValueChangeScope change(*this, "notes");
    setAtomic_notes(std::move(notes));
}

void PVSlide::setChapter(const std::shared_ptr<PVChapter>& chapter) {
    const auto old = atomic_chapter();
    // Compares pointers, so another chapter object with the same content does replace the old one.
    if (old && old == chapter) return;
    replaceChildElement<PVChapter>("chapter", old, chapter, &PVSlide::setAtomic_chapter, &PVSlide::setChapter);
}

void PVSlide::setBackgroundColor(const std::shared_ptr<PVColor>& color) {
    const auto old = atomic_backgroundColor();
    // Compares by value, so an equal colour in another object leaves the present one in place.
    if (old && old->isEqual(color.get())) return;
    replaceChildElement<PVColor>("backgroundColor", old, color, &PVSlide::setAtomic_backgroundColor,
                                 &PVSlide::setBackgroundColor);
}

void PVSlide::setTransitionItem(const std::shared_ptr<PVTransitionItem>& item) {
    const auto old = atomic_transitionItem();
    if (old && old == item) return;
    replaceChildElement<PVTransitionItem>("transitionItem", old, item, &PVSlide::setAtomic_transitionItem,
                                          &PVSlide::setTransitionItem);
}

// ---- Visual items ----

PVSlide::VisualItems PVSlide::visualItems() const { return visualItems_.snapshot(); }

void PVSlide::setVisualItems(VisualItems items) {
    // Replaces the whole list without recording an undo step and without detaching the items that
    // were there. The new items are attached before observers hear of the change.
    for (const auto& item : items) attachChild(item);
    {
        platform::KeyValueChangeScope change(*this, "visualItems");
        // What assign hands back is kept in the parameter, so it is released only after the change
        // scope has closed.
        items = visualItems_.assign(std::move(items));
    }
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
}

unsigned long PVSlide::countOfVisualItems() const { return visualItems_.count(); }

std::shared_ptr<PVVisualItem> PVSlide::objectInVisualItemsAtIndex(unsigned long index) const {
    return visualItems_.at(index);
}

void PVSlide::insertObjectInVisualItemsAtIndex(const std::shared_ptr<PVVisualItem>& item, unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // The 1 lets the index equal the count, which appends. A null item is refused, so the loops
    // over the list can use its entries without testing them.
    if (!item || !isIndexInList(index, countOfVisualItems(), 1, "visual items", __PRETTY_FUNCTION__)) return;
    setTransient(false);  // recorded first, so that undoing restores it after the list
    // Undoing needs only the index, because the insertion puts the item exactly there and later
    // edits are undone first.
    recordUndoInvocation<PVSlide>([index](PVSlide& slide) { slide.removeObjectFromVisualItemsAtIndex(index); });
    {
        platform::KeyValueChangeScope change(*this, "visualItems", platform::KeyValueChangeKind::Insertion, {index});
        visualItems_.insert(index, item);
    }
    // The item is attached once it is in the list; the audio version attaches before its
    // insertion.
    attachChild(item);
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
}

void PVSlide::removeObjectFromVisualItemsAtIndex(unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (!isIndexInList(index, countOfVisualItems(), 0, "visual items", __PRETTY_FUNCTION__)) return;
    // Fetched before the erase. The undo step holds this reference and so keeps the item alive
    // after the list has let go of it.
    const auto removed = objectInVisualItemsAtIndex(index);
    // Undoing puts the item back as it was: the insertion would clear `transient`.
    recordUndoInvocation<PVSlide>([removed, index, transient = isTransient()](PVSlide& slide) {
        slide.insertObjectInVisualItemsAtIndex(removed, index);
        slide.setTransient(transient);
    });
    detachChild(removed);
    {
        // The inner block ends the change before the update is requested, so observers hear of the
        // shorter list first.
        platform::KeyValueChangeScope change(*this, "visualItems", platform::KeyValueChangeKind::Removal, {index});
        visualItems_.erase(index);
    }
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
}

void PVSlide::replaceObjectInVisualItemsAtIndex(unsigned long index, const std::shared_ptr<PVVisualItem>& item) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (!isIndexInList(index, countOfVisualItems(), 0, "visual items", __PRETTY_FUNCTION__)) return;
    const auto current = objectInVisualItemsAtIndex(index);
    // Replacing an item with itself is no edit: going on would detach and attach the same object
    // and record a useless undo step.
    if (!item || item == current) return;
    // A separate undo record made before the one for the list, so undoing first puts the old item
    // back and then restores the flag.
    setTransient(false);
    recordUndoInvocation<PVSlide>(
        [current, index](PVSlide& slide) { slide.replaceObjectInVisualItemsAtIndex(index, current); });
    detachChild(current);
    {
        platform::KeyValueChangeScope change(*this, "visualItems", platform::KeyValueChangeKind::Replacement, {index});
        visualItems_.replace(index, item);
    }
    attachChild(item);
    setNeedsUpdateAfterDelay(kUpdateDelayNone);
}

// ---- Audio items ----

PVSlide::AudioItems PVSlide::audioItems() const { return audioItems_.snapshot(); }

void PVSlide::setAudioItems(AudioItems items) {
    // As with visual items, the whole list is replaced without an undo step; here no update is
    // requested either.
    for (const auto& item : items) attachChild(item);
    platform::KeyValueChangeScope change(*this, "audioItems");
    items = audioItems_.assign(std::move(items));
}

unsigned long PVSlide::countOfAudioItems() const { return audioItems_.count(); }

std::shared_ptr<PVSlideElement> PVSlide::objectInAudioItemsAtIndex(unsigned long index) const {
    return audioItems_.at(index);
}

void PVSlide::insertObjectInAudioItemsAtIndex(const std::shared_ptr<PVSlideElement>& item, unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // An index equal to the count appends. Unlike the insertion of a visual item, this leaves
    // `transient` as it is.
    if (!item || !isIndexInList(index, countOfAudioItems(), 1, "audio items", __PRETTY_FUNCTION__)) return;
    recordUndoInvocation<PVSlide>([index](PVSlide& slide) { slide.removeObjectFromAudioItemsAtIndex(index); });
    attachChild(item);
    platform::KeyValueChangeScope change(*this, "audioItems", platform::KeyValueChangeKind::Insertion, {index});
    audioItems_.insert(index, item);
}

void PVSlide::removeObjectFromAudioItemsAtIndex(unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (!isIndexInList(index, countOfAudioItems(), 0, "audio items", __PRETTY_FUNCTION__)) return;
    // Held by the undo step, which can insert the same object again at its old place.
    const auto removed = objectInAudioItemsAtIndex(index);
    recordUndoInvocation<PVSlide>(
        [removed, index](PVSlide& slide) { slide.insertObjectInAudioItemsAtIndex(removed, index); });
    detachChild(removed);
    platform::KeyValueChangeScope change(*this, "audioItems", platform::KeyValueChangeKind::Removal, {index});
    audioItems_.erase(index);
}

void PVSlide::replaceObjectInAudioItemsAtIndex(unsigned long index, const std::shared_ptr<PVSlideElement>& item) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (!isIndexInList(index, countOfAudioItems(), 0, "audio items", __PRETTY_FUNCTION__)) return;
    const auto current = objectInAudioItemsAtIndex(index);
    // A null or the item already there changes nothing and records nothing.
    if (!item || item == current) return;
    setTransient(false);
    recordUndoInvocation<PVSlide>(
        [current, index](PVSlide& slide) { slide.replaceObjectInAudioItemsAtIndex(index, current); });
    // The old item is detached and the new one attached before the change is announced, so
    // observers find the new item already attached.
    detachChild(current);
    attachChild(item);
    platform::KeyValueChangeScope change(*this, "audioItems", platform::KeyValueChangeKind::Replacement, {index});
    audioItems_.replace(index, item);
}

// ---- Keyframes ----

PVSlide::Keyframes PVSlide::keyframes() const { return keyframes_.snapshot(); }

// Sets the list without an undo step and without touching the items' transforms and envelopes.
// Call attachTransforms afterwards when the count may have changed.
void PVSlide::setKeyframes(Keyframes keyframes) {
    platform::KeyValueChangeScope change(*this, "keyframes");
    keyframes_.assign(std::move(keyframes));
}

unsigned long PVSlide::countOfKeyframes() const { return keyframes_.count(); }

double PVSlide::objectInKeyframesAtIndex(unsigned long index) const { return keyframes_.at(index); }

void PVSlide::insertObjectInKeyframesAtIndex(double keyframe, unsigned long index) {
    // Changes the keyframe list alone. addKeyframe and removeKeyframeAtIndex also adjust the
    // items, which must keep one transform per keyframe.
    if (!isIndexInList(index, countOfKeyframes(), 1, "keyframes", __PRETTY_FUNCTION__)) return;
    recordUndoInvocation<PVSlide>([index](PVSlide& slide) { slide.removeObjectFromKeyframesAtIndex(index); });
    platform::KeyValueChangeScope change(*this, "keyframes", platform::KeyValueChangeKind::Insertion, {index});
    keyframes_.insert(index, keyframe);
}

void PVSlide::removeObjectFromKeyframesAtIndex(unsigned long index) {
    if (!isIndexInList(index, countOfKeyframes(), 0, "keyframes", __PRETTY_FUNCTION__)) return;
    // The old value is read before the erase, since undoing has to insert it again at the same
    // index.
    const double old = objectInKeyframesAtIndex(index);
    recordUndoInvocation<PVSlide>([old, index](PVSlide& slide) { slide.insertObjectInKeyframesAtIndex(old, index); });
    platform::KeyValueChangeScope change(*this, "keyframes", platform::KeyValueChangeKind::Removal, {index});
    keyframes_.erase(index);
}

void PVSlide::replaceObjectInKeyframesAtIndex(unsigned long index, double keyframe) {
    if (!isIndexInList(index, countOfKeyframes(), 0, "keyframes", __PRETTY_FUNCTION__)) return;
    const double old = objectInKeyframesAtIndex(index);
    // An unchanged value returns before the undo record and the notification.
    if (old == keyframe) return;
    recordUndoInvocation<PVSlide>(
        [old, index](PVSlide& slide) { slide.replaceObjectInKeyframesAtIndex(index, old); });
    platform::KeyValueChangeScope change(*this, "keyframes", platform::KeyValueChangeKind::Replacement, {index});
    keyframes_.replace(index, keyframe);
}

// ---- Queries ----

namespace {

// Searches from index 0, which is the back of the slide, so the rearmost match wins. Without a
// match the result is null.
std::shared_ptr<PVVisualItem> firstItemWhere(const PVSlide::VisualItems& items,
                                             const std::function<bool(const PVVisualItem&)>& test) {
    auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return test(*item); });
    return found == items.end() ? nullptr : *found;
}

}  // namespace

// Only images and movies qualify, so a slide that holds nothing but titles gives null.
std::shared_ptr<PVVisualItem> PVSlide::firstVisualItem() const {
    return firstItemWhere(visualItems(), [](const PVVisualItem& item) {
        return item.isKindOfClassNamed("PVImageItem") || item.isKindOfClassNamed("PVMovieItem");
    });
}

std::shared_ptr<PVVisualItem> PVSlide::firstMovieItem() const {
    return firstItemWhere(visualItems(), [](const PVVisualItem& item) { return item.isKindOfClassNamed("PVMovieItem"); });
}

std::shared_ptr<PVVisualItem> PVSlide::firstTitleItem() const {
    return firstItemWhere(visualItems(), [](const PVVisualItem& item) { return item.isKindOfClassNamed("PVTitleItem"); });
}

std::shared_ptr<PVSlideElement> PVSlide::firstAudioItem() const {
    return objectInAudioItemsAtIndex(0);
}

std::shared_ptr<PVVisualItem> PVSlide::firstPlaceholderItem() const {
    return firstItemWhere(visualItems(), [](const PVVisualItem& item) { return item.isPlaceholder(); });
}

// Tries the visual items first, then the audio items. Each list counts from 0, so the result alone
// does not tell which list the element is in.
unsigned long PVSlide::indexOfElement(const PVModelElement& element) const {
    const size_t visual = visualItems_.indexWhere([&](const auto& item) { return item.get() == &element; },
                                                  platform::NotFound);
    // Returns at once on a hit; otherwise the audio search supplies the result, or NotFound.
    if (visual != platform::NotFound) return visual;
    return audioItems_.indexWhere([&](const auto& item) { return item.get() == &element; }, platform::NotFound);
}

// Joins the titles in list order, from back to front. The result is an empty text, not null, when
// no item supplies a title.
std::shared_ptr<platform::text::MutableAttributedString> PVSlide::titlesByReplacingTokenStrings() const {
    auto titles = platform::make<platform::text::MutableAttributedString>();
    const auto lineBreak = platform::text::AttributedString::make("\n");
    for (const auto& item : visualItems()) {
        if (!item->isKindOfClassNamed("PVTitleItem")) continue;
        if (auto title = item->titleByReplacingTokenStrings()) {
            titles->appendAttributedString(*title);
            // Follows the last title too; notesByReplacingTitlesTokens trims it when it ends up at
            // the end of the notes.
            titles->appendAttributedString(*lineBreak);
        }
    }
    return titles;
}

std::shared_ptr<platform::text::AttributedString> PVSlide::notesByReplacingTitlesTokens() const {
    const auto notes = this->notes();
    if (!notes) return nullptr;
    // Works on a copy, so the slide keeps its notes with the tokens in them.
    auto text = notes->mutableCopy();
    std::shared_ptr<platform::text::MutableAttributedString> titles;
    // Each spelling is searched once, so only its first occurrence is replaced.
    for (const char16_t* token : {u"<TITLES>", u"<TITEL>", u"<TITRES>"}) {
        const auto at = text->utf16().find(token);
        if (at == std::u16string::npos) continue;
        // Built when the first token turns up and then reused; notes without a token never walk
        // the titles.
        if (!titles) titles = titlesByReplacingTokenStrings();
        // Position and length both count UTF-16 units. In "A <TITLES>" the token is found at 2
        // with a length of 8, so just those 8 units are replaced.
        text->replaceCharactersInRange(platform::Range{at, std::char_traits<char16_t>::length(token)}, *titles);
    }
    // Trims both ends of the whole text, so blank space the user typed there goes as well.
    return attributedStringByTrimmingCharactersInSet(
        *text, platform::text::CharacterSet::whitespaceAndNewlineCharacterSet());
}

// ---- Contract ----

void PVSlide::initDataFields() {
    // The base class sets its own fields first. The slide's values are then mostly stored
    // directly, without undo steps.
    PVModelElement::initDataFields();
    setAtomic_transient(false);
    // The reader sets these four from the dictionary (a missing key gives 0): the registered
    // defaults are for new slides, and looking them up for every slide read costs.
    if (!isReadingPlist()) {
        setAtomic_animated(defaultAnimated());
        setAtomic_animationType(defaultAnimationType());
        setAtomic_duration(defaultDuration());
        setAtomic_continueType(defaultContinueType());
    }
    setAtomic_suppressWarnings(false);
    setAtomic_tag(0);
    setAtomic_name(std::nullopt);
    setAtomic_notes(nullptr);
    setAtomic_chapter(nullptr);
    setAtomic_backgroundColor(nullptr);
    setAtomic_transitionItem(nullptr);
    visualItems_.assign({});
    audioItems_.assign({});
    // The two keyframes are the fewest that isConsistent accepts. With them an item needs two
    // transforms and one envelope.
    keyframes_.assign({0.0, 1.0});
    setPreview(nullptr);
    setThumbnail(nullptr);
    setAtomic_previewFile(nullptr);
    setAtomic_thumbnailFile(nullptr);
    setCheckPointDelay(-1.0);
    setKvoEnabled(true);
}

bool PVSlide::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                            const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The fields below are read only after the base class has accepted the plist; a failure there
    // ends the whole reading.
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    // Passed as parent to the children made below, so the slide must already be owned by a shared
    // pointer.
    const auto self = shared_from_this();
    setTransient(plist.get("transient").boolValue());
    // The flags and numbers are read without testing for their keys; a missing one gives false or
    // 0, not the registered default.
    setAtomic_animated(plist.get("animated").boolValue());
    setAtomic_animationType(plist.get("animationType").unsignedIntegerValue());
    setAtomic_duration(plist.get("duration").doubleValue());
    setAtomic_continueType(PVContinueType(plist.get("continueType").unsignedIntegerValue()));
    setAtomic_suppressWarnings(plist.get("suppressWarnings").boolValue());
    setAtomic_tag(plist.get("tag").integerValue());
    // A missing name, or one that is not a string, leaves the field as it was.
    if (const Value* name = plist.find("name"); name && name->isString()) setAtomic_name(name->asString());
    // Notes are stored as archived data, because a plain string would lose their attributes.
    // plist() writes them with archiveData.
    if (const Value* notes = plist.find("notes"); notes && notes->isData())
        setAtomic_notes(attributedStringWithArchiveData(notes->asData()));
    if (const Value* chapter = plist.find("chapter"))
        setAtomic_chapter(makeWithPlist<PVChapter>(*chapter, document, self));
    if (const Value* color = plist.find("backgroundColor"))
        setAtomic_backgroundColor(makeWithPlist<PVColor>(*color, document, self));
    if (const Value* transition = plist.find("transitionItem"))
        setAtomic_transitionItem(makeWithPlist<PVTransitionItem>(*transition, document, self));
    // Both item lists are collected in locals and stored whole further down. An entry that yields
    // no item is left out, so one unreadable item does not cost the rest of the slide.
    VisualItems visualItems;
    if (const Value* entries = plist.find("visualItems"); entries && entries->isArray()) {
        for (const auto& entry : entries->asArray())
            if (auto item = PVVisualItem::visualItemWithPlist(entry, document, self)) visualItems.push_back(std::move(item));
    }
    AudioItems audioItems;
    if (const Value* entries = plist.find("audioItems"); entries && entries->isArray()) {
        for (const auto& entry : entries->asArray()) {
            // The reader is looked up by name, so this code needs no declaration of PVAudioItem.
            auto item = PVSlideElement::makeWithRegisteredReader("PVAudioItem", entry, document, self);
            if (item && item->length() != 0) audioItems.push_back(std::move(item));  // spanning no slide: dropped
        }
    }
    // Assigned straight to the stored lists, so reading neither records undo steps nor notifies
    // observers as the public list setters do.
    keyframes_.assign(keyframesFromValue(plist.get("keyframes")));
    visualItems_.assign(std::move(visualItems));
    audioItems_.assign(std::move(audioItems));
    if (const Value* fileRef = plist.find("previewFile"))
        setAtomic_previewFile(PVCacheFileRef::fileRefWithPlist(*fileRef, document, self));
    if (const Value* fileRef = plist.find("thumbnailFile"))
        setAtomic_thumbnailFile(PVCacheFileRef::fileRefWithPlist(*fileRef, document, self));
    return true;
}

Value PVSlide::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // Starts from the base class's dictionary and adds the slide's keys. The keys must match those
    // in initWithPlist, which ignores others.
    Value plist = PVModelElement::plist();
    plist.set("transient", atomic_transient());
    plist.set("animated", atomic_animated());
    plist.set("animationType", atomic_animationType());
    plist.set("duration", atomic_duration());
    plist.set("continueType", static_cast<unsigned long>(atomic_continueType()));
    plist.set("suppressWarnings", atomic_suppressWarnings());
    plist.set("tag", atomic_tag());
    // Optional fields are written only when set, and the reader tests for their keys, so a missing
    // key stands for an unset field.
    if (auto name = atomic_name()) plist.set("name", *name);
    if (auto notes = atomic_notes()) plist.set("notes", archiveData(*notes));
    if (auto chapter = atomic_chapter()) plist.set("chapter", chapter->plist());
    if (auto color = atomic_backgroundColor()) plist.set("backgroundColor", color->plist());
    if (auto transition = atomic_transitionItem()) plist.set("transitionItem", transition->plist());
    // The lists are written even when empty.
    plist.set("keyframes", keyframesValue(keyframes()));
    const auto visual = visualItems();
    // The braces build a list of the type plistsWithModelElements takes; a vector of pointers to a
    // derived class does not convert by itself.
    plist.set("visualItems", plistsWithModelElements({visual.begin(), visual.end()}));
    const auto audio = audioItems();
    plist.set("audioItems", plistsWithModelElements({audio.begin(), audio.end()}));
    if (auto fileRef = atomic_previewFile()) plist.set("previewFile", fileRef->plist());
    if (auto fileRef = atomic_thumbnailFile()) plist.set("thumbnailFile", fileRef->plist());
    return plist;
}

void PVSlide::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The base class writes first and also reads first in initWithCoder. Each value has a key of
    // its own, and the same key must be used on both sides.
    PVModelElement::encodeWithCoder(coder);
    coder.encodeBool(atomic_transient(), "transient");
    coder.encodeBool(atomic_animated(), "animated");
    coder.encodeInteger(int64_t(atomic_animationType()), "animationType");
    coder.encodeDouble(atomic_duration(), "duration");
    coder.encodeInteger(int64_t(atomic_continueType()), "continueType");
    coder.encodeBool(atomic_suppressWarnings(), "suppressWarnings");
    coder.encodeInteger(atomic_tag(), "tag");
    const auto name = atomic_name();
    // An unset name is written as a null value under its key, whereas plist() leaves the key out.
    coder.encodeObject(name ? Value(*name) : Value(), "name");
    coder.encodeObject(Value(std::const_pointer_cast<platform::text::AttributedString>(atomic_notes())), "notes");
    coder.encodeObject(Value(atomic_chapter()), "chapter");
    coder.encodeObject(Value(atomic_backgroundColor()), "backgroundColor");
    coder.encodeObject(Value(atomic_transitionItem()), "transitionItem");
    coder.encodeObject(objectsValue(visualItems()), "visualItems");
    coder.encodeObject(objectsValue(audioItems()), "audioItems");
    coder.encodeObject(keyframesValue(keyframes()), "keyframes");
    coder.encodeObject(Value(atomic_previewFile()), "previewFile");
    coder.encodeObject(Value(atomic_thumbnailFile()), "thumbnailFile");
}

bool PVSlide::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // Nothing of the slide is read when the base class refuses the archive; deepCopy and other
    // callers then get no half-filled slide from here.
    if (!PVModelElement::initWithCoder(coder)) return false;
    setTransient(coder.decodeBool("transient"));
    setAtomic_animated(coder.decodeBool("animated"));
    setAtomic_animationType(static_cast<unsigned long>(coder.decodeInteger("animationType")));
    setAtomic_duration(coder.decodeDouble("duration"));
    setAtomic_continueType(PVContinueType(coder.decodeInteger("continueType")));
    setAtomic_suppressWarnings(coder.decodeBool("suppressWarnings"));
    setAtomic_tag(coder.decodeInteger("tag"));
    const Value name = coder.decodeObject("name");
    // Assigns in both cases, so a null written for an unset name reads back as unset.
    setAtomic_name(name.isString() ? std::optional<std::string>(name.asString()) : std::nullopt);
    // Here and below, objectAs gives null for a value of another class, so an unexpected object
    // leaves the field empty.
    setAtomic_notes(coder.decodeObject("notes").objectAs<platform::text::AttributedString>());
    setAtomic_chapter(coder.decodeObject("chapter").objectAs<PVChapter>());
    setAtomic_backgroundColor(coder.decodeObject("backgroundColor").objectAs<PVColor>());
    setAtomic_transitionItem(coder.decodeObject("transitionItem").objectAs<PVTransitionItem>());
    // The lists go straight into storage, past the setters that would attach the items and notify
    // observers.
    visualItems_.assign(objectsFromValue<PVVisualItem>(coder.decodeObject("visualItems")));
    audioItems_.assign(objectsFromValue<PVSlideElement>(coder.decodeObject("audioItems")));
    keyframes_.assign(keyframesFromValue(coder.decodeObject("keyframes")));
    setAtomic_previewFile(coder.decodeObject("previewFile").objectAs<PVCacheFileRef>());
    setAtomic_thumbnailFile(coder.decodeObject("thumbnailFile").objectAs<PVCacheFileRef>());
    return true;
}

std::vector<std::string> PVSlide::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    // Puts the slide's own name ahead of those of its base class.
    classes.insert(classes.begin(), "PVSlide");
    return classes;
}

std::shared_ptr<PVModelElement> PVSlide::newInstance() const {
    (void)registeredForArchives;
    // Gives a bare slide without document, parent or transition item, unlike slideWithDocument.
    return platform::make<PVSlide>();
}

void PVSlide::copyFieldsFrom(const PVModelElement& source) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVModelElement::copyFieldsFrom(source);
    // The cast is not checked: the source must be a PVSlide.
    const auto& other = static_cast<const PVSlide&>(source);
    const auto self = shared_from_this();
    // Hides the base class's copyOf and adds the step that makes this slide the parent of each
    // copy. A null child stays null.
    const auto copyOf = [&self](const auto& element) {
        auto copy = PVModelElement::copyOf(element);
        if (copy) copy->setParentElement(self);
        return copy;
    };
    setAtomic_transient(other.atomic_transient());
    setAtomic_animated(other.atomic_animated());
    setAtomic_animationType(other.atomic_animationType());
    setAtomic_duration(other.atomic_duration());
    setAtomic_continueType(other.atomic_continueType());
    setAtomic_suppressWarnings(other.atomic_suppressWarnings());
    setAtomic_tag(other.atomic_tag());
    setAtomic_name(other.atomic_name());
    // Shares the text object with the source instead of copying it; setNotes replaces the pointer,
    // so neither slide changes the other's notes that way.
    setAtomic_notes(other.atomic_notes());
    setAtomic_chapter(copyOf(other.atomic_chapter()));
    setAtomic_backgroundColor(copyOf(other.atomic_backgroundColor()));
    setAtomic_transitionItem(copyOf(other.atomic_transitionItem()));
    // The copies are collected first and stored in one step, in the same order as in the source.
    VisualItems visual;
    for (const auto& item : other.visualItems()) visual.push_back(copyOf(item));
    AudioItems audio;
    for (const auto& item : other.audioItems()) audio.push_back(copyOf(item));
    visualItems_.assign(std::move(visual));
    audioItems_.assign(std::move(audio));
    keyframes_.assign(other.keyframes());
    setAtomic_previewFile(copyOf(other.atomic_previewFile()));
    setAtomic_thumbnailFile(copyOf(other.atomic_thumbnailFile()));
}

void PVSlide::setDocument(const std::shared_ptr<PVDocument>& document) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVModelElement::setDocument(document);
    // Hands the new document down to the children, so slide and children agree on it. A child
    // field added to the slide has to be added here as well.
    const std::shared_ptr<PVModelElement> children[] = {atomic_chapter(), atomic_backgroundColor(),
                                                        atomic_transitionItem()};
    for (const auto& child : children)
        if (child) child->setDocument(document);
    for (const auto& item : visualItems()) item->setDocument(document);
    for (const auto& item : audioItems()) item->setDocument(document);
    if (auto fileRef = atomic_thumbnailFile()) fileRef->setDocument(document);
    if (auto fileRef = atomic_previewFile()) fileRef->setDocument(document);
}

void PVSlide::cleanupSubTree() {
    // The slide cleans itself up first and then its children, which are still in place at that
    // point.
    cleanup();
    const std::shared_ptr<PVModelElement> children[] = {atomic_chapter(), atomic_backgroundColor(),
                                                        atomic_thumbnailFile(), atomic_previewFile(),
                                                        atomic_transitionItem()};
    for (const auto& child : children)
        if (child) child->cleanupSubTree();
    for (const auto& item : visualItems()) item->cleanupSubTree();
    for (const auto& item : audioItems()) item->cleanupSubTree();
}

void PVSlide::update() {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // Drops the cached pictures in memory and the cached files.
    purgeCacheImages();
    purgeCacheFiles();
}

std::string PVSlide::description() const {
    const std::string indent = indentString();
    // Puts quotes around free text, so an empty name can be told from a missing one, which shows
    // as (null).
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    std::string text = indent + "PVSlide " + std::to_string(int(index())) + " (" + uuid() + "):\n";
    text += indent + "\tanimated = " + (isAnimated() ? "YES" : "NO") + "\n";
    text += indent + "\tanimationType = " + animationTypeLabel(animationType()) + "\n";
    text += indent + "\tkeyframes = (";
    const auto frames = keyframes();
    // The comma goes before each number but the first, so keyframes 0 and 1 print as
    // (0.000,1.000).
    for (size_t i = 0; i < frames.size(); ++i) text += (i ? "," : "") + number("%.3f", frames[i]);
    text += ")\n";
    text += indent + "\tduration = " + number("%.3f", duration()) + "\n";
    text += indent + "\tcontinueType = " + continueTypeLabel(continueType()) + "\n";
    text += indent + "\ttag = " + std::to_string(int(tag())) + "\n";
    text += indent + "\tname = " + quoted(name().value_or("(null)")) + "\n";
    const auto notes = this->notes();
    text += indent + "\tnotes = " + quoted(notes ? notes->string() : "(null)") + "\n";
    const auto color = backgroundColor();
    text += indent + "\tbackgroundColor = " + quoted(color ? color->description() : "(null)") + "\n";
    // Transition and items add their own descriptions as they are, without further indentation or
    // line breaks from here.
    if (auto transition = transitionItem()) text += transition->description();
    for (const auto& item : visualItems()) text += item->description();
    for (const auto& item : audioItems()) text += item->description();
    const auto path = [](const std::shared_ptr<PVCacheFileRef>& fileRef) {
        return fileRef ? fileRef->path() : std::string("(null)");
    };
    text += indent + "\tpreviewFile = " + quoted(path(previewFile())) + "\n";
    text += indent + "\tthumbnailFile = " + quoted(path(thumbnailFile())) + "\n";
    return text;
}

// ---- Key-value coding ----

Value PVSlide::valueForKey(const std::string& key) const {
    // The slide's own table is asked first, and the base class only for keys it does not hold.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVSlide::setValueForKey(const Value& value, const std::string& key) {
    // set reports whether the table knows the key; an unknown one goes on to the base class.
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

void PVSlide::setNilValueForKey(const std::string& key) {
    // What null means depends on the key: flags and numbers on the next line ignore it, since they
    // have no empty state, while the object fields and lists are cleared. Keys not named here,
    // such as "name", go to the base class.
    if (key == "transient") setTransient(false);
    else if (key == "animationType" || key == "animated" || key == "duration" || key == "continueType") return;
    else if (key == "notes") setNotes(nullptr);
    else if (key == "backgroundColor") setBackgroundColor(nullptr);
    else if (key == "chapter") setChapter(nullptr);
    else if (key == "transitionItem") setTransitionItem(nullptr);
    else if (key == "visualItems") setVisualItems({});
    else if (key == "audioItems") setAudioItems({});
    else PVModelElement::setNilValueForKey(key);
}

// Corrects a proposed value in place and returns true for the three keys handled here, so the
// caller has to go on with the changed `value`. The setters do not call it.
bool PVSlide::validateValue(Value& value, const std::string& key) {
    if (key == "animationType") {
        // Null proposes the present value, which is then checked like any other.
        const unsigned long proposed = value.isNull() ? animationType() : value.unsignedIntegerValue();
        // Only types 0 and 1 exist here, so a proposed 5 becomes 1.
        value = proposed >= 2 ? 1UL : proposed;
        return true;
    }
    if (key == "duration") {
        double proposed = value.isNull() ? duration() : value.doubleValue();
        const auto transition = transitionItem();
        // A slide must last at least as long as its own transition: with a transition of 2, a
        // proposed 1 becomes 2. Without one, or with a cut, a proposed 0.1 becomes 0.25. With a
        // transition of 0.1, a proposed 0.05 becomes 0.1 and stays there.
        const double minimum =
            transition && transition->type() != PVTransitionTypeCut ? transition->duration() : 0.0;
        // The floor is not applied after raising to the transition's length.
        if (minimum > proposed) proposed = minimum;
        else if (!(proposed >= kMinimumDuration)) proposed = kMinimumDuration;  // NaN too
        value = proposed;
        return true;
    }
    if (key == "continueType") {
        const unsigned long proposed = value.isNull() ? continueType() : value.unsignedIntegerValue();
        // Values of 3 and above all become PVContinueTypeAtAudiomarker; 0 to 2 pass unchanged.
        value = proposed >= 3 ? static_cast<unsigned long>(PVContinueTypeAtAudiomarker) : proposed;
        return true;
    }
    return PVModelElement::validateValue(value, key);
}
