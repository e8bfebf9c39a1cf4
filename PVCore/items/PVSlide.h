#pragma once
// PVSlide: one slide of the show. The document holds the slides in order and is each slide's parent.
// A slide owns its incoming transition, an optional chapter that starts at it, an optional colour,
// its visual items (index 0 drawn first, at the back), the audio items that start at it, its
// keyframe positions (every visual item holds one transform per keyframe) and the cache-file
// references of its preview and thumbnail. It carries the timing from which the document computes
// the checkpoint times: the continue type, the duration and the audio items that begin here.
//
// Setters record undo and most are refused while the slide's own locked flag is set; list edits
// announce ordered to-many changes and record their inverse. Every change that reaches the slide's
// update drops its preview and thumbnail and deletes their files. Values read from a document are
// stored as they are ("duration" and "continueType" unvalidated): users guard at use.
//
// Visual items are read through the classes registered with PVVisualItem::registerItemClass, audio
// items through the slide elements' reader "PVAudioItem" (PVSlideElement::registerReader); audio
// items are held as PVSlideElements.
//
// Previews and thumbnails (the Cache extension, PVSlide+Cache.cpp) are made on request, on the
// caller's thread, under a lock of their own that nothing else takes (rendering under it takes GL
// locks); the FIFO caches that bound them are main-thread only.
//
// Threads: edits run on the main thread (or the reading thread while a document is read). Fields are
// atomic storage and each list sits under a leaf mutex of its own, so the playback engine reads
// snapshots from its threads.
#include <PVCore/items/PVLockedList.h>
#include <PVCore/items/PVVisualItem.h>
#include <PVCore/model/PVChapter.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVModelElement.h>
#include <PVCore/model/PVSlideElement.h>
#include <PVCore/model/PVTransitionItem.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/URL.h>
#include <Platform/image/Image.h>
#include <Platform/text/AttributedString.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PVCacheFileRef;
class VQBitmapContext;

// How the show leaves a slide.
enum PVContinueType : unsigned long {
    PVContinueTypeAfterDuration = 0,  // after the slide's duration
    PVContinueTypeAtMouseclick = 1,   // at a click or a jump
    PVContinueTypeAtAudiomarker = 2,  // at the next audio marker (the duration when there is none)
    PVContinueTypeAtAbsoluteTime = 3, // only named; validation makes it 2
};

// The layout of an item's transforms on the stage (PVSlide's Edit extension): a bit set of which
// each group (position, rotation, zoom, preset) is decided by its first set bit in the order below.
enum PVLayoutOption : uint32_t {
    PVLayoutOptionCenter = 0x1,             // position (0, 0), the stage's centre
    PVLayoutOptionRandomPosition = 0x2,     // a random position in the space the zoomed item leaves free
    PVLayoutOptionPreferredRotation = 0x10, // the item's preferredRotation
    PVLayoutOptionRandomRotation = 0x20,    // preferredRotation plus a random angle within 15 degrees
    PVLayoutOptionActualSize = 0x100,       // zoom 1
    PVLayoutOptionRandomZoom = 0x200,       // a random zoom between the fit and the fill zoom
    PVLayoutOptionFill = 0x400,             // the turned item covers the stage
    PVLayoutOptionFill95 = 0x800,           // ... 0.95 of the stage
    PVLayoutOptionFill90 = 0x1000,          // ... 0.9 of the stage
    PVLayoutOptionFit = 0x2000,             // the turned item fits into the stage
    PVLayoutOptionFit95 = 0x4000,           // ... 0.95 of the stage
    PVLayoutOptionFit90 = 0x8000,           // ... 0.9 of the stage
    PVLayoutOptionZoomIn = 0x10000,         // every keyframe 1.1 times the zoom of the one before
    PVLayoutOptionZoomOut = 0x20000,        // every keyframe 1.1 times the zoom of the one after
};

// The boxes that slide previews, thumbnails and icons fit into.
extern const platform::Size kMaxPreviewSize;    // 480 x 480
extern const platform::Size kMaxThumbnailSize;  // 128 x 128
extern const platform::Size kMaxIconSize;       // 128 x 128

class PVSlide : public PVModelElement {
public:
    using VisualItems = std::vector<std::shared_ptr<PVVisualItem>>;
    using AudioItems = std::vector<std::shared_ptr<PVSlideElement>>;
    using Keyframes = std::vector<double>;
    using ImagePtr = std::shared_ptr<const platform::image::Image>;
    using AttributedStringPtr = std::shared_ptr<const platform::text::AttributedString>;

    // Renders the slide at an engine time into the bitmap (A, R, G, B bytes, alpha 255) and answers
    // whether it did. Called on the thread that asks for the preview, under the preview lock.
    using PreviewRenderer = std::function<bool(const PVSlide& slide, double engineTime, VQBitmapContext& bitmap)>;

    ~PVSlide() override;

    // A new slide with a new transition item (document and the slide), stored without undo.
    static std::shared_ptr<PVSlide> slideWithDocument(const std::shared_ptr<PVDocument>& document,
                                                      const std::shared_ptr<platform::Object>& parent);

    // ---- Defaults of new slides (user defaults, registered once) ----

    static bool defaultAnimated();  // "defaultAnimated", YES
    static void setDefaultAnimated(bool animated);
    static unsigned long defaultAnimationType();  // "defaultAnimationType", 0
    static void setDefaultAnimationType(unsigned long type);
    // "defaultDuration", 5.0; the stored value raised to 0.25 when smaller (NaN too).
    static double defaultDuration();
    static void setDefaultDuration(double duration);
    static PVContinueType defaultContinueType();  // "defaultContinueType", 0
    static void setDefaultContinueType(unsigned long type);

    // ---- Fields ----

    bool isTransient() const { return atomic_transient(); }
    void setTransient(bool transient);  // never refused
    bool isAnimated() const { return atomic_animated(); }
    void setAnimated(bool animated);  // asks for an update
    unsigned long animationType() const { return atomic_animationType(); }
    void setAnimationType(unsigned long type);
    double duration() const { return atomic_duration(); }
    void setDuration(double duration);
    PVContinueType continueType() const { return atomic_continueType(); }
    void setContinueType(unsigned long type);
    bool suppressWarnings() const { return atomic_suppressWarnings(); }
    void setSuppressWarnings(bool suppress);
    long tag() const { return atomic_tag(); }
    void setTag(long tag);
    std::optional<std::string> name() const { return atomic_name(); }
    void setName(std::optional<std::string> name);
    AttributedStringPtr notes() const { return atomic_notes(); }
    // Ignored when the texts and attributes are equal.
    void setNotes(AttributedStringPtr notes);
    // The three element setters are not refused while locked and ignore the same object (colours:
    // equal within 0.001); the old element is detached, the new one attached.
    std::shared_ptr<PVChapter> chapter() const { return atomic_chapter(); }
    void setChapter(const std::shared_ptr<PVChapter>& chapter);
    std::shared_ptr<PVColor> backgroundColor() const { return atomic_backgroundColor(); }
    void setBackgroundColor(const std::shared_ptr<PVColor>& color);
    std::shared_ptr<PVTransitionItem> transitionItem() const { return atomic_transitionItem(); }
    void setTransitionItem(const std::shared_ptr<PVTransitionItem>& item);
    // Written by the engine: how late it passed the slide's timed checkpoint. Plain, no undo.
    double checkPointDelay() const { return checkPointDelay_.load(); }
    void setCheckPointDelay(double delay) { checkPointDelay_.store(delay); }
    bool kvoEnabled() const { return kvoEnabled_.load(); }
    void setKvoEnabled(bool enabled) { kvoEnabled_.store(enabled); }

    // ---- Lists (ordered to-many "visualItems", "audioItems", "keyframes"; never refused) ----

    VisualItems visualItems() const;
    // Replaces the list without undo; every item gets the slide as parent and its document; asks
    // for an update.
    void setVisualItems(VisualItems items);
    unsigned long countOfVisualItems() const;
    std::shared_ptr<PVVisualItem> objectInVisualItemsAtIndex(unsigned long index) const;  // none outside
    // The edits refuse a null item and an index outside the list (up to the count for an insertion;
    // logged). Insertion and replacement clear `transient`; all three ask for an update.
    void insertObjectInVisualItemsAtIndex(const std::shared_ptr<PVVisualItem>& item, unsigned long index);
    void removeObjectFromVisualItemsAtIndex(unsigned long index);
    // Nothing when the item is the one there.
    void replaceObjectInVisualItemsAtIndex(unsigned long index, const std::shared_ptr<PVVisualItem>& item);

    AudioItems audioItems() const;
    void setAudioItems(AudioItems items);  // no undo, no update
    unsigned long countOfAudioItems() const;
    std::shared_ptr<PVSlideElement> objectInAudioItemsAtIndex(unsigned long index) const;
    // As for visual items, without updates; only a replacement clears `transient`.
    void insertObjectInAudioItemsAtIndex(const std::shared_ptr<PVSlideElement>& item, unsigned long index);
    void removeObjectFromAudioItemsAtIndex(unsigned long index);
    void replaceObjectInAudioItemsAtIndex(unsigned long index, const std::shared_ptr<PVSlideElement>& item);

    Keyframes keyframes() const;
    void setKeyframes(Keyframes keyframes);  // nothing else
    unsigned long countOfKeyframes() const;
    double objectInKeyframesAtIndex(unsigned long index) const;  // 0.0 outside
    void insertObjectInKeyframesAtIndex(double keyframe, unsigned long index);
    void removeObjectFromKeyframesAtIndex(unsigned long index);
    void replaceObjectInKeyframesAtIndex(unsigned long index, double keyframe);  // nothing when unchanged

    // ---- Queries ----

    // The first image or movie item (titles passed over).
    std::shared_ptr<PVVisualItem> firstVisualItem() const;
    std::shared_ptr<PVVisualItem> firstMovieItem() const;
    std::shared_ptr<PVVisualItem> firstTitleItem() const;
    std::shared_ptr<PVSlideElement> firstAudioItem() const;
    std::shared_ptr<PVVisualItem> firstPlaceholderItem() const;
    bool isChapterStart() const { return chapter() != nullptr; }
    // A visual item's index among the visual items, an audio item's among the audio items.
    unsigned long indexOfElement(const PVModelElement& element) const override;
    // Every title's text with its tokens filled in, each followed by a line break.
    std::shared_ptr<platform::text::MutableAttributedString> titlesByReplacingTokenStrings() const;
    // The notes with the first "<TITLES>", "<TITEL>" and "<TITRES>" replaced by the titles, trimmed
    // at both ends; none without notes.
    std::shared_ptr<platform::text::AttributedString> notesByReplacingTitlesTokens() const;

    // ---- Edit (PVSlide+Edit.cpp): the editing operations of an authoring client ----
    //
    // Every change goes through the undoable list edits and setters above and those of the items,
    // so each step is undone by the document's undo manager (a move is a removal and an insertion in
    // one event group). An index that is not below the count logs "%s: Illegal index %u..." and
    // changes nothing; steps refused by a locked slide or item are passed over, and loops that grow
    // or shrink a list to a count stop at the first refused step. Random layouts draw from the C
    // library's rand(), which nothing here seeds. Main thread.
    //
    // With K keyframes (K at least 2) every visual item holds K transforms and K - 1 motion
    // envelopes; isConsistent tests it, and the operations that may break it log "%s: Keyframes and
    // transforms of slide %p are inconsistent..." (the change stays).

    // Visual items.
    std::shared_ptr<PVVisualItem> visualItemAtIndex(unsigned long index) const;
    // Gives the item one transform per keyframe, lays them out, appends the item and checks.
    void addVisualItem(const std::shared_ptr<PVVisualItem>& item, uint32_t option, platform::Size stageSize);
    void replaceVisualItem(const std::shared_ptr<PVVisualItem>& item, unsigned long index, uint32_t option,
                           platform::Size stageSize);
    void removeVisualItemAtIndex(unsigned long index);
    // From the last item down, every item of the named class or a subclass of it.
    void removeAllVisualItemsOfClass(std::string_view className);
    bool hasVisualItems() const;
    unsigned long countOfImageItems() const;
    unsigned long countOfMovieItems() const;
    unsigned long countOfTitleItems() const;
    unsigned long countOfQuartzComposerItems() const { return 0; }

    // Order of the visual items (index 0 at the back). A null item, or one that is not the slide's,
    // cannot move.
    bool canSendVisualItemToFront(const std::shared_ptr<PVVisualItem>& item) const;
    bool canSendVisualItemForward(const std::shared_ptr<PVVisualItem>& item) const;
    bool canSendVisualItemBackward(const std::shared_ptr<PVVisualItem>& item) const;
    bool canSendVisualItemToBack(const std::shared_ptr<PVVisualItem>& item) const;
    void sendVisualItemToFront(const std::shared_ptr<PVVisualItem>& item);
    void sendVisualItemForward(const std::shared_ptr<PVVisualItem>& item);
    void sendVisualItemBackward(const std::shared_ptr<PVVisualItem>& item);
    void sendVisualItemToBack(const std::shared_ptr<PVVisualItem>& item);

    // Audio items.
    std::shared_ptr<PVSlideElement> audioItemAtIndex(unsigned long index) const;
    void addAudioItem(const std::shared_ptr<PVSlideElement>& item);
    void replaceAudioItem(const std::shared_ptr<PVSlideElement>& item, unsigned long index);
    void removeAudioItemAtIndex(unsigned long index);
    void removeAllAudioItems();
    // The audio items that play on this slide: this slide's, then those of earlier slides (nearest
    // first) whose span reaches it; none for a slide that is not one of its document's.
    AudioItems playingAudioItems() const;
    bool hasPlayingAudioItems() const;
    // YES when a marker of a playing audio item falls after the slide's start in the show.
    bool hasAudioMarker() const;
    // On every playing audio item.
    void setLockedTiming(bool lockedTiming);
    bool lockedTiming() const;
    // The duration that lets the first movie play through this slide and the next slide's
    // incoming transition (which gets the duration 0 when it is the longer).
    void setDurationAccordingToMovieItem();

    // Keyframes (stored in the order given, never sorted).
    double keyframeAtIndex(unsigned long index) const { return objectInKeyframesAtIndex(index); }
    // Appends the keyframe; every item gets a copy of its last motion envelope and last transform.
    void addKeyframe(double keyframe);
    // Removes the keyframe, each item's transform there and its motion envelope there (its last one
    // for the last keyframe).
    void removeKeyframeAtIndex(unsigned long index);
    void replaceKeyframe(double keyframe, unsigned long index);
    void attachTransforms();
    // Adds centred transforms of zoom 1 at the item's preferred rotation, or removes them from the
    // end, until the item has one per keyframe; then linear motion envelopes to one fewer.
    void attachTransformsToVisualItem(const std::shared_ptr<PVVisualItem>& item);
    std::shared_ptr<PVTransform> transformForVisualItemAtIndex(unsigned long itemIndex, unsigned long keyframeIndex) const;
    // Every item's transforms in reverse keyframe order (values exchanged; envelopes stay).
    void reverseAnimation();
    bool isConsistent() const;

    // Layout. The stage size is in stage points; a zoom that would not be a finite number (an item
    // of no size) is left as it was.
    void modifyTransformsOfVisualItem(const std::shared_ptr<PVVisualItem>& item, uint32_t option,
                                      platform::Size stageSize);
    void modifyTransform(const std::shared_ptr<PVTransform>& transform, const std::shared_ptr<PVVisualItem>& item,
                         uint32_t option, platform::Size stageSize);
    // The stage rectangle the item's original size covers under the transform.
    platform::Rect enclosingRectForVisualItem(const PVVisualItem& item, const PVSimpleTransform& transform) const;
    // Presets on the stage of the document's settings (nothing without them); each makes the slide
    // animated.
    void setZoomInAnimationForVisualItem(const std::shared_ptr<PVVisualItem>& item);
    void setZoomOutAnimationForVisualItem(const std::shared_ptr<PVVisualItem>& item);
    void setPanAnimationForVisualItem(const std::shared_ptr<PVVisualItem>& item);

    // A copy through the keyed archive: fresh uuids, no document or parent; the visual items' file
    // references (a title's cached-image file) take the source's shadow file names and documents by
    // position. None when the archive does not read back.
    std::shared_ptr<PVSlide> deepCopy() const;

    // ---- Cache (PVSlide+Cache.cpp) ----

    // The preview, from memory, else its cache file, else rendered (and saved); then the slide is
    // listed in PVSlideFifoCache. A slide without a document renders nothing. Main thread.
    ImagePtr preview();
    // The same for the thumbnail, made from the preview.
    ImagePtr thumbnail();
    ImagePtr previewLowLevel() const { return preview_.load(); }
    ImagePtr thumbnailLowLevel() const { return thumbnail_.load(); }
    void setPreview(ImagePtr image) { preview_.store(std::move(image)); }
    void setThumbnail(ImagePtr image) { thumbnail_.store(std::move(image)); }
    std::shared_ptr<PVCacheFileRef> previewFile() const { return atomic_previewFile(); }
    std::shared_ptr<PVCacheFileRef> thumbnailFile() const { return atomic_thumbnailFile(); }
    // The old reference is detached, the new one attached.
    void setPreviewFile(const std::shared_ptr<PVCacheFileRef>& fileRef);
    void setThumbnailFile(const std::shared_ptr<PVCacheFileRef>& fileRef);
    void setPreviewNeedsUpdate() { setPreview(nullptr); }
    void setThumbnailNeedsUpdate() { setThumbnail(nullptr); }
    bool previewNeedsUpdate() const { return !previewLowLevel(); }
    bool thumbnailNeedsUpdate() const { return !thumbnailFile(); }
    bool thumbnailFileNeedsUpdate() const { return !thumbnailFile(); }
    bool previewFileNeedsUpdate() const { return !previewFile(); }
    // Delete the cache file (only a regular file directly in the cache folder whose name carries
    // the slide's pattern; anything else is logged and left) and drop the reference.
    void setPreviewFileNeedsUpdate();
    void setThumbnailFileNeedsUpdate();
    // A preview rendered at the middle of the slide's time span (and saved).
    ImagePtr newPreviewByRenderingVisualItems();
    // A preview rendered at the engine time and saved as the preview file; none without a renderer,
    // a document or a stage of at least one pixel a side (logged).
    ImagePtr newPreviewByRenderingVisualItemsAtEngineTime(double engineTime);
    // The preview scaled onto the stage colour into the thumbnail size, saved as the thumbnail file.
    ImagePtr newThumbnailFromPreview(const ImagePtr& preview);
    // Writes the image as JPEG (quality 0.6) at the URL, removing what was there, and answers a new
    // reference to it; none when it was not written.
    std::shared_ptr<PVCacheFileRef> saveImage(const ImagePtr& image, const platform::URL& url);
    void loadCacheFiles();
    // Read an existing cache file into memory; a missing, misnamed, outside or unreadable file is
    // logged and its reference dropped.
    void loadPreviewFile();
    void loadThumbnailFile();
    void purgeCacheImages();
    void purgeCacheFiles();

    // Replaces the rendering call of previews (tests install stand-ins); empty: the one-slide
    // preview engine renders them.
    static void setPreviewRenderer(PreviewRenderer renderer);

    // ---- Storage: no checks, undo or announcement ----

    bool atomic_transient() const { return transient_.load(); }
    void setAtomic_transient(bool transient) { transient_.store(transient); }
    bool atomic_animated() const { return animated_.load(); }
    void setAtomic_animated(bool animated) { animated_.store(animated); }
    unsigned long atomic_animationType() const { return animationType_.load(); }
    void setAtomic_animationType(unsigned long type) { animationType_.store(type); }
    double atomic_duration() const { return duration_.load(); }
    void setAtomic_duration(double duration) { duration_.store(duration); }
    PVContinueType atomic_continueType() const { return continueType_.load(); }
    void setAtomic_continueType(PVContinueType type) { continueType_.store(type); }
    bool atomic_suppressWarnings() const { return suppressWarnings_.load(); }
    void setAtomic_suppressWarnings(bool suppress) { suppressWarnings_.store(suppress); }
    long atomic_tag() const { return tag_.load(); }
    void setAtomic_tag(long tag) { tag_.store(tag); }
    std::optional<std::string> atomic_name() const { return name_.load(); }
    void setAtomic_name(std::optional<std::string> name) { name_.store(std::move(name)); }
    AttributedStringPtr atomic_notes() const { return notes_.load(); }
    void setAtomic_notes(AttributedStringPtr notes) { notes_.store(std::move(notes)); }
    std::shared_ptr<PVChapter> atomic_chapter() const { return chapter_.load(); }
    void setAtomic_chapter(std::shared_ptr<PVChapter> chapter) { chapter_.store(std::move(chapter)); }
    std::shared_ptr<PVColor> atomic_backgroundColor() const { return backgroundColor_.load(); }
    void setAtomic_backgroundColor(std::shared_ptr<PVColor> color) { backgroundColor_.store(std::move(color)); }
    std::shared_ptr<PVTransitionItem> atomic_transitionItem() const { return transitionItem_.load(); }
    void setAtomic_transitionItem(std::shared_ptr<PVTransitionItem> item) { transitionItem_.store(std::move(item)); }
    std::shared_ptr<PVCacheFileRef> atomic_previewFile() const { return previewFile_.load(); }
    void setAtomic_previewFile(std::shared_ptr<PVCacheFileRef> fileRef) { previewFile_.store(std::move(fileRef)); }
    std::shared_ptr<PVCacheFileRef> atomic_thumbnailFile() const { return thumbnailFile_.load(); }
    void setAtomic_thumbnailFile(std::shared_ptr<PVCacheFileRef> fileRef) { thumbnailFile_.store(std::move(fileRef)); }

    // ---- Contract ----

    // Not transient, the registered defaults, no chapter, colour or transition, no items,
    // keyframes 0.0 and 1.0, no images or files, checkPointDelay -1.0, kvoEnabled.
    void initDataFields() override;
    // Scalars read always (a missing one reads 0 or NO), the rest when present.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    platform::Value plist() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();
    // The base's, then the chapter, colour, transition, every item and both cache references.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;
    void cleanupSubTree() override;
    // purgeCacheImages, then purgeCacheFiles.
    void update() override;
    std::string description() const override;

    // ---- Key-value coding: every field by name ("duration", "chapter", ...), the lists ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // "transient" NO; "animationType", "animated", "duration", "continueType" ignored; the element
    // and list keys through their setters with nil.
    void setNilValueForKey(const std::string& key) override;
    // "animationType" 2 or more -> 1; "duration" at least the incoming transition's (not a cut),
    // else at least 0.25; "continueType" 3 or more -> 2. Always accepts.
    bool validateValue(platform::Value& value, const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    template <class T>
    void setScalar(const char* key, bool refusedWhenLocked, T (PVSlide::*getter)() const, void (PVSlide::*store)(T),
                   void (PVSlide::*publicSet)(T), T value);
    template <class T>
    void replaceChildElement(const char* key, const std::shared_ptr<T>& old, const std::shared_ptr<T>& element,
                             void (PVSlide::*store)(std::shared_ptr<T>),
                             void (PVSlide::*publicSet)(const std::shared_ptr<T>&));
    static platform::UserDefaults& registeredDefaults();

    // The steps of the cache (PVSlide+Cache.cpp).
    std::shared_ptr<PVCacheFileRef> saveCacheFile(const ImagePtr& image, const char* format);
    void loadCacheFile(const std::shared_ptr<PVCacheFileRef>& fileRef, const char* pattern, bool isPreview,
                       const char* operation);
    void deleteCacheFile(const std::shared_ptr<PVCacheFileRef>& fileRef, const char* pattern, const char* operation);

    // The steps of Edit (PVSlide+Edit.cpp).
    bool isIllegalIndex(unsigned long index, unsigned long count, const char* operation) const;
    void checkConsistency(const char* operation) const;
    unsigned long countOfVisualItemsOfClass(std::string_view className) const;
    // The position of the slide's own item, NotFound for a null item or another slide's.
    unsigned long positionOfVisualItem(const std::shared_ptr<PVVisualItem>& item) const;
    void moveVisualItem(const std::shared_ptr<PVVisualItem>& item, unsigned long to);
    // Walks the playing audio items until `visit` answers false.
    void forEachPlayingAudioItem(const std::function<bool(const std::shared_ptr<PVSlideElement>&)>& visit) const;

    std::atomic<bool> transient_{false};
    std::atomic<bool> animated_{true};
    std::atomic<unsigned long> animationType_{0};
    std::atomic<double> duration_{5.0};
    std::atomic<PVContinueType> continueType_{PVContinueTypeAfterDuration};
    std::atomic<bool> suppressWarnings_{false};
    std::atomic<long> tag_{0};
    platform::Synchronized<std::optional<std::string>> name_;
    platform::Synchronized<AttributedStringPtr> notes_;
    platform::Synchronized<std::shared_ptr<PVChapter>> chapter_;
    platform::Synchronized<std::shared_ptr<PVColor>> backgroundColor_;
    platform::Synchronized<std::shared_ptr<PVTransitionItem>> transitionItem_;

    PVLockedList<std::shared_ptr<PVVisualItem>> visualItems_;
    PVLockedList<std::shared_ptr<PVSlideElement>> audioItems_;
    PVLockedList<double> keyframes_;

    std::recursive_mutex previewLock_;  // the preview and thumbnail getters' lock
    platform::Synchronized<ImagePtr> preview_;
    platform::Synchronized<ImagePtr> thumbnail_;
    platform::Synchronized<std::shared_ptr<PVCacheFileRef>> previewFile_;
    platform::Synchronized<std::shared_ptr<PVCacheFileRef>> thumbnailFile_;
    std::atomic<double> checkPointDelay_{-1.0};
    std::atomic<bool> kvoEnabled_{true};
};
