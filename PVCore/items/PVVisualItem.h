#pragma once
// PVVisualItem: the abstract base of everything drawn on a slide: image items (still pictures and
// PDF pages), titles and movies. It holds what they share: one transform per keyframe of its slide
// and one motion envelope per step between two keyframes, the opacity envelope, the mask, border,
// fill, shadow and reflection, colour correction, mirroring and visibility, how the transforms are
// refitted when the media file is replaced, a thumbnail in memory and as a PNG file in the
// document's cache folder, the placeholder frame captured at first use, and smart-group membership.
//
// Every element-valued field (colours, envelopes, tint, mask, transforms, motion envelopes, the
// thumbnail file) is a child of the item: it has the item as parent and the item's document. Public
// setters are refused while the item's own locked flag is set, ignore an equal value (each by the
// rule its comment gives), record undo, detach the old child and attach the new one, and most ask
// for an update after kUpdateDelayLong. Values read from a document are stored as they are; users
// guard at use (a zoom of 0 counts as PVTransform::kMinimumZoom, gamma is clamped to 0.25..4 where
// thumbnails are corrected).
//
// Concrete classes register themselves for the slide's "visualItems" reader with registerItemClass.
//
// Threads: edits run on the main thread. Object fields and the shadow offset are atomic storage;
// the transform and motion-envelope lists each sit under a lock of their own, which firstTransform
// and lastTransform take, so the playback engine reads them from its threads; list getters answer
// snapshots. Thumbnails are made on the background queues and handed to the item on the main queue.
// The smart-group map is touched only on the priority serial background queue: never copy, unarchive
// or read a visual item's dictionary inside a block that waits for that queue.
#include <PVCore/items/PVLockedList.h>
#include <PVCore/model/PVAnimationEnvelope.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVMask.h>
#include <PVCore/model/PVOpacityEnvelope.h>
#include <PVCore/model/PVSlideElement.h>
#include <PVCore/model/PVTransform.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Types.h>
#include <Platform/foundation/Value.h>
#include <Platform/image/Image.h>
#include <Platform/text/AttributedString.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class PVCacheFileRef;
class PVSlide;

// How a visual item refits its transforms after its media file was replaced.
enum PVFileReplaceBehavior : long {
    PVFileReplaceKeep = 0,             // nothing happens
    PVFileReplaceFitStage = 1,         // every transform centred, media fitted into the stage
    PVFileReplaceFillStage = 2,        // the same, media covering the stage
    PVFileReplaceFitPlaceholder = 3,   // first and last zoom fitted into the placeholder frame
    PVFileReplaceFillPlaceholder = 4,  // the same, covering the frame (the default of new items)
    PVFileReplaceFitMask = 5,          // first and last transform placed on the mask, fitted into it
    PVFileReplaceFillMask = 6,         // the same, covering it
};

// The process-wide smart-group map, from a source item's uuid to the uuid of its latest copy. Read
// and change it only inside blocks run on the priority serial background queue.
std::map<std::string, std::string>& smartGroupMap();

class PVVisualItem : public PVSlideElement {
public:
    using Transforms = std::vector<std::shared_ptr<PVTransform>>;
    using Animations = std::vector<std::shared_ptr<PVAnimationEnvelope>>;
    using ImagePtr = std::shared_ptr<const platform::image::Image>;
    using UUIDList = std::vector<std::string>;

    ~PVVisualItem() override;

    // ---- Item classes of the slide's "visualItems" list ----

    // Registers T (a concrete visual item) under its class name with the slide elements' readers,
    // for visualItemWithPlist.
    template <class T>
    static void registerItemClass();
    // The item that the class named under "class" reads from the dictionary, with the document and
    // parent; nullptr for a missing class name, the older kinds "PVColorItem" and
    // "PVTransparentItem", a class that is not a registered visual item (logged) and when the class
    // reads nothing.
    static std::shared_ptr<PVVisualItem> visualItemWithPlist(const platform::Value& plist,
                                                             const std::shared_ptr<PVDocument>& document,
                                                             const std::shared_ptr<platform::Object>& parent);
    // Whether the item's class is the named class or derives from it (by the archive class chain).
    bool isKindOfClassNamed(std::string_view className) const;

    // ---- Defaults of new items (user defaults, registered once) ----

    static double defaultStrokeWidth();  // "defaultStrokeWidth", 0.0
    static void setDefaultStrokeWidth(double width);
    static std::shared_ptr<PVColor> defaultStrokeColor();  // "defaultStrokeColor", opaque black's data form
    static void setDefaultStrokeColor(const platform::Data& colorData);
    static std::shared_ptr<PVColor> defaultFillColor();  // "defaultFillColor", transparent black; unused by new items
    static void setDefaultFillColor(const platform::Data& colorData);
    static double defaultShadowRadius();  // "defaultShadowRadius", 0.0
    static void setDefaultShadowRadius(double radius);
    static platform::Size defaultShadowOffset();  // "defaultShadowOffset", "{0, 0}"
    static void setDefaultShadowOffset(const std::string& sizeString);
    static double defaultReflection();  // "defaultReflection", 0.0
    static void setDefaultReflection(double reflection);
    // Written, never read: new items take white, 1.0 and 1.0.
    static void setDefaultTint(const platform::Data& colorData);  // "defaultTint"
    static void setDefaultSaturation(double saturation);         // "defaultSaturation"
    static void setDefaultGamma(double gamma);                   // "defaultGamma"
    // Fixed answers, not stored.
    static std::shared_ptr<PVColor> defaultTint();  // a new white colour
    static double defaultSaturation() { return 1.0; }
    static double defaultGamma() { return 1.0; }
    static bool defaultApplyColorCorrection() { return false; }
    static std::shared_ptr<PVOpacityEnvelope> defaultOpacityEnvelope();  // a new opaque envelope

    // ---- Public properties ----

    bool isHidden() const { return atomic_hidden(); }
    void setHidden(bool hidden);  // no update
    bool isMirrored() const { return atomic_mirrored(); }
    void setMirrored(bool mirrored);  // no update
    double strokeWidth() const { return atomic_strokeWidth(); }
    void setStrokeWidth(double width);
    std::shared_ptr<PVColor> strokeColor() const { return atomic_strokeColor(); }
    // None stands for a copy of the settings' background colour when the item has a document, and
    // stays none otherwise. Equal within 0.001; no old colour never counts as equal.
    void setStrokeColor(std::shared_ptr<PVColor> color);
    std::shared_ptr<PVColor> fillColor() const { return atomic_fillColor(); }
    // None is allowed; equal only when both are set and within 0.001.
    void setFillColor(const std::shared_ptr<PVColor>& color);
    double shadowRadius() const { return atomic_shadowRadius(); }
    void setShadowRadius(double radius);
    platform::Size shadowOffset() const { return atomic_shadowOffset(); }
    void setShadowOffset(platform::Size offset);
    double reflection() const { return atomic_reflection(); }
    void setReflection(double reflection);
    std::shared_ptr<PVOpacityEnvelope> opacityEnvelope() const { return atomic_opacityEnvelope(); }
    // None stands for the opaque envelope; the same object is ignored.
    void setOpacityEnvelope(std::shared_ptr<PVOpacityEnvelope> envelope);
    bool applyColorCorrection() const { return atomic_applyColorCorrection(); }
    void setApplyColorCorrection(bool apply);
    std::shared_ptr<PVColor> tint() const { return atomic_tint(); }
    // None stands for a new white colour; equal within 0.001.
    void setTint(std::shared_ptr<PVColor> tint);
    double saturation() const { return atomic_saturation(); }
    void setSaturation(double saturation);
    double gamma() const { return atomic_gamma(); }
    void setGamma(double gamma);
    std::shared_ptr<PVMask> mask() const { return atomic_mask(); }
    // None is allowed (and always a change); the same object is ignored.
    void setMask(const std::shared_ptr<PVMask>& mask);
    // A dictionary a client attaches, or null. Stored without lock test, undo or update.
    platform::Value metadata() const { return atomic_metadata(); }
    void setMetadata(platform::Value metadata);
    long fileReplaceBehavior() const { return atomic_fileReplaceBehavior(); }
    void setFileReplaceBehavior(long behavior);  // no update
    // YES when the mask's type is not PVMaskTypeNone.
    bool shouldApplyMask() const;

    // ---- Transforms and motion envelopes (ordered to-many "transforms" and "animations") ----

    // Snapshots of the lists.
    Transforms transforms() const;
    Animations animations() const;
    // Refused while locked; store the list as given (no undo) and attach every element.
    void setTransforms(Transforms transforms);
    void setAnimations(Animations animations);
    unsigned long countOfTransforms() const;
    unsigned long countOfAnimations() const;
    // Nothing when the index is not below the count.
    std::shared_ptr<PVTransform> objectInTransformsAtIndex(unsigned long index) const;
    std::shared_ptr<PVAnimationEnvelope> objectInAnimationsAtIndex(unsigned long index) const;
    // The edits are refused while locked and record their inverse; none asks for an update. An
    // index outside the list (above the count for insertion) is refused and logged. A null
    // transform is refused; a null motion envelope stands for a new linear one.
    void insertObjectInTransformsAtIndex(const std::shared_ptr<PVTransform>& transform, unsigned long index);
    void insertObjectInAnimationsAtIndex(std::shared_ptr<PVAnimationEnvelope> envelope, unsigned long index);
    void removeObjectFromTransformsAtIndex(unsigned long index);
    void removeObjectFromAnimationsAtIndex(unsigned long index);
    // Nothing when the new element has values equal to the present one.
    void replaceObjectInTransformsAtIndex(unsigned long index, const std::shared_ptr<PVTransform>& transform);
    void replaceObjectInAnimationsAtIndex(unsigned long index, std::shared_ptr<PVAnimationEnvelope> envelope);

    // ---- Media answers of the subclasses (the base answers zero, 0.0 and NO) ----

    virtual platform::Size originalSize() const;
    // originalSize with width and height exchanged when the media shows turned by a quarter.
    virtual platform::Size rotatedSize() const;
    // Degrees that show the media upright.
    virtual double preferredRotation() const;
    virtual bool needsRotating() const;
    virtual bool canUseColorCorrection() const;
    // Whether the thumbnail is kept as PNG (YES) or JPEG (NO) in archives.
    virtual bool thumbnailIsTransparent() const;
    // Whether the item may join a smart group: YES here.
    virtual bool allowSmartGroup() const;
    // The title's text with its tokens filled in; none here (titles answer).
    virtual std::shared_ptr<platform::text::AttributedString> titleByReplacingTokenStrings() const;

    // ---- Thumbnail ----

    // The thumbnail in memory (observable as "thumbnailImage"); stored without lock test or undo.
    ImagePtr thumbnailImage() const { return thumbnailImage_.load(); }
    void setThumbnailImage(ImagePtr image) { thumbnailImage_.store(std::move(image)); }
    std::shared_ptr<PVCacheFileRef> thumbnailFile() const { return atomic_thumbnailFile(); }
    // Another object than the stored one: the old reference is detached and the new one attached.
    void setThumbnailFile(const std::shared_ptr<PVCacheFileRef>& fileRef);
    // Starts making the thumbnail when none is held (subclasses); nothing here.
    virtual void loadThumbnailImage();
    // Announces a change of "thumbnailImage".
    void didChangeThumbnailImage();
    // Writes the image as "PVVisualItem-thumbnail-<uuid>.png" in the document's cache folder on the
    // serial background queue, inside the document's file-IO group (entered before this returns),
    // and makes it the item's thumbnail file on the main queue. Nothing without image or document.
    void saveThumbnailToCacheFolder(ImagePtr image);
    // Removes the thumbnail file, only when it is a regular file directly inside the document's
    // cache folder named "PVVisualItem-thumbnail-*.png" (otherwise logged and left).
    void deleteThumbnailFileInCacheFolder();
    // Forgets the thumbnail image and file (the file stays on disk).
    void invalidateThumbnail();
    // Reloads the thumbnail, showing the old one until the new one arrives.
    void update() override;
    // Drops the thumbnail image; the file stays.
    void purgeCachedData() override;

    // ---- Geometry ----

    // The zoom range of the transforms: 0.0, 1e6 and 0.0 for an item without transforms.
    double maxZoom() const;
    double minZoom() const;
    double avgZoom() const;
    // The first and last transform, read under the list lock; none for an empty list.
    std::shared_ptr<PVTransform> firstTransform() const;
    std::shared_ptr<PVTransform> lastTransform() const;
    // A new transform (no document or parent) halfway between the first and the last; identity
    // without transforms.
    std::shared_ptr<PVTransform> halfTimeTransform() const;
    // A new transform at a fraction (clamped to 0..1) of the move along motion envelope 0: zoom
    // interpolated geometrically, rotation linearly, position by the zoom's own progress when the
    // zoom changes by more than 2 %. The first transform on a slide that is not animated; identity
    // without transforms; linear progress without a motion envelope.
    std::shared_ptr<PVTransform> transformAtFraction(double fraction) const;
    // Exchanges the values of the transforms at i and j in the item's transforms, its captured
    // placeholder transforms (captured first) and its mask's transforms, through the transforms'
    // undoable setters; a list where an index is out of range is left alone.
    void exchangeTransformAtIndex(unsigned long i, unsigned long j);
    // Refits the transforms to the new media by fileReplaceBehavior, then drops the slide's cached
    // images and files. Nothing while locked or for PVFileReplaceKeep; a rotated media size below 1
    // pixel refits nothing (logged) but still drops the slide's caches.
    void adjustTransformsAfterReplacingMediaFile();

    // A new item of class T read from the other's dictionary form, with its document and parent,
    // that then takes the other's uuid.
    template <class T>
    static std::shared_ptr<T> visualItemWithVisualItem(const std::shared_ptr<PVVisualItem>& item);

    // ---- PlaceholderSupport (PVVisualItem+PlaceholderSupport.cpp) ----

    // The captured size when both sides are at least 1; otherwise the rotated size, captured now.
    platform::Size initialPlaceholderSize() const;
    void setInitialPlaceholderSize(platform::Size size);
    // The captured transforms when there is one; otherwise copies of the transforms, captured now.
    Transforms initialPlaceholderTransforms() const;
    // Write once: appends copies (children of the item) only while nothing is captured.
    void setInitialPlaceholderTransforms(const Transforms& transforms);
    // The slide element's step, then the captured size and transforms are forgotten.
    void resetPlaceholder() override;

    // ---- Smart groups (PVVisualItem+SmartGroups.cpp) ----

    std::optional<UUIDList> smartGroupUUIDs() const { return atomic_smartGroupUUIDs(); }
    // Records undo with the old list and stores a copy; no lock test, no equality test, no update.
    void setSmartGroupUUIDs(std::optional<UUIDList> uuids);
    // map[source] = destination on the priority queue; nothing when either is empty.
    static void addToSmartGroupMap_srcUUID(const std::string& source, const std::string& destination);
    // Removes the first entry (in key order) whose key or value is the uuid.
    static void smartGroupMapRemoveUUID(const std::string& uuid);
    // Rewrites every member list of the slides' items from source to copy uuids, then empties
    // the map.
    static void convertSmartGroupUUIDsInSlides(const std::vector<std::shared_ptr<PVSlide>>& slides);
    // The member list mapped through the smart-group map (members the map lacks drop out, logged).
    void _convertSmartGroupUUIDs();
    // Every visual item of the document whose uuid is in the member list (slides in order, items
    // back to front); none without a member list, empty without a document.
    std::optional<std::vector<std::shared_ptr<PVVisualItem>>> smartGroupVisualItems() const;
    // Every member but the master takes the master's content, refitting its transforms; answers
    // the members.
    std::optional<std::vector<std::shared_ptr<PVVisualItem>>> updateSmartGroupContentWithMasterVisualItem(
        const std::shared_ptr<PVVisualItem>& master);
    // The per-kind hook: takes the master's content; NO and nothing here.
    virtual bool updateContentWithMasterVisualItem(const std::shared_ptr<PVVisualItem>& master, bool adjustTransforms);

    // ---- Storage: no checks, undo, re-parenting or update ----

    bool atomic_hidden() const { return hidden_.load(); }
    void setAtomic_hidden(bool hidden) { hidden_.store(hidden); }
    bool atomic_mirrored() const { return mirrored_.load(); }
    void setAtomic_mirrored(bool mirrored) { mirrored_.store(mirrored); }
    double atomic_strokeWidth() const { return strokeWidth_.load(); }
    void setAtomic_strokeWidth(double width) { strokeWidth_.store(width); }
    std::shared_ptr<PVColor> atomic_strokeColor() const { return strokeColor_.load(); }
    void setAtomic_strokeColor(std::shared_ptr<PVColor> color) { strokeColor_.store(std::move(color)); }
    std::shared_ptr<PVColor> atomic_fillColor() const { return fillColor_.load(); }
    void setAtomic_fillColor(std::shared_ptr<PVColor> color) { fillColor_.store(std::move(color)); }
    double atomic_shadowRadius() const { return shadowRadius_.load(); }
    void setAtomic_shadowRadius(double radius) { shadowRadius_.store(radius); }
    platform::Size atomic_shadowOffset() const { return shadowOffset_.load(); }
    void setAtomic_shadowOffset(platform::Size offset) { shadowOffset_.store(offset); }
    double atomic_reflection() const { return reflection_.load(); }
    void setAtomic_reflection(double reflection) { reflection_.store(reflection); }
    std::shared_ptr<PVOpacityEnvelope> atomic_opacityEnvelope() const { return opacityEnvelope_.load(); }
    void setAtomic_opacityEnvelope(std::shared_ptr<PVOpacityEnvelope> envelope) {
        opacityEnvelope_.store(std::move(envelope));
    }
    bool atomic_applyColorCorrection() const { return applyColorCorrection_.load(); }
    void setAtomic_applyColorCorrection(bool apply) { applyColorCorrection_.store(apply); }
    std::shared_ptr<PVColor> atomic_tint() const { return tint_.load(); }
    void setAtomic_tint(std::shared_ptr<PVColor> tint) { tint_.store(std::move(tint)); }
    double atomic_saturation() const { return saturation_.load(); }
    void setAtomic_saturation(double saturation) { saturation_.store(saturation); }
    double atomic_gamma() const { return gamma_.load(); }
    void setAtomic_gamma(double gamma) { gamma_.store(gamma); }
    std::shared_ptr<PVMask> atomic_mask() const { return mask_.load(); }
    void setAtomic_mask(std::shared_ptr<PVMask> mask) { mask_.store(std::move(mask)); }
    Transforms atomic_transforms() const;
    void setAtomic_transforms(Transforms transforms);
    Animations atomic_animations() const;
    void setAtomic_animations(Animations animations);
    platform::Value atomic_metadata() const { return metadata_.load(); }
    void setAtomic_metadata(platform::Value metadata) { metadata_.store(std::move(metadata)); }
    long atomic_fileReplaceBehavior() const { return fileReplaceBehavior_.load(); }
    void setAtomic_fileReplaceBehavior(long behavior) { fileReplaceBehavior_.store(behavior); }
    std::shared_ptr<PVCacheFileRef> atomic_thumbnailFile() const { return thumbnailFile_.load(); }
    void setAtomic_thumbnailFile(std::shared_ptr<PVCacheFileRef> fileRef) { thumbnailFile_.store(std::move(fileRef)); }
    std::optional<UUIDList> atomic_smartGroupUUIDs() const { return smartGroupUUIDs_.load(); }
    void setAtomic_smartGroupUUIDs(std::optional<UUIDList> uuids) { smartGroupUUIDs_.store(std::move(uuids)); }

    // ---- Contract ----

    // The slide element's defaults, then those of a new item: stroke width 0, the default stroke
    // colour, no fill, the default shadow and reflection, the opaque envelope, colour correction
    // off with white tint, saturation and gamma 1, an empty mask of type none, no transforms or
    // motion envelopes, no metadata, behaviour 4.
    void initDataFields() override;
    // The slide element's step, then the document goes to every child.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;
    void cleanupSubTree() override;
    // "class" and the item's keys after the slide element's; asking for the placeholder frame
    // captures it.
    platform::Value plist() const override;
    // The item's keys after the slide element's; a missing media file is looked for in the
    // package's "Images" and "Files" folders (regular files only) by its original name.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // The thumbnail image goes in as PNG or JPEG (thumbnailIsTransparent); an unarchived item
    // records (archived uuid, its own uuid) in the smart-group map.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

    // ---- Key-value coding: the public properties by name ("hidden", "fillColor", ...),
    // "thumbnailImage" (read-only), "transforms", "animations", "smartGroupUUIDs" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // Through the public setters: behaviour 4, the numbers 0 (saturation and gamma 1), a zero
    // offset, colour correction on; object keys nil (the setters' substitutions apply).
    void setNilValueForKey(const std::string& key) override;
    // "strokeWidth" and "shadowRadius" at least 0, "gamma" within 0.25..4 (NaN to the lower
    // bound); always accepts.
    bool validateValue(platform::Value& value, const std::string& key) override;
    // A transform's position in the transforms, a motion envelope's in the animations.
    unsigned long indexOfElement(const PVModelElement& element) const override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // The values, copies of every element (children of the copy), the source's placeholder frame
    // (captured on the source), the member list and the smart-group map entry; not the thumbnail.
    void copyFieldsFrom(const PVModelElement& source) override;
    // Leaves the smart-group map, then the slide element's step.
    void willDealloc() override;

    // The slide the item lies on; none when its parent is not a slide.
    std::shared_ptr<PVSlide> parentSlide() const;
    // Drops the parent slide's cached images and files.
    void purgeSlideCaches() const;
    // The description lines the subclasses print after their header line.
    std::string itemDescriptionLines() const;
    // Parts of them that subclasses with lines of their own share: border, fill, shadow, reflection
    // and opacity envelope; the member uuids joined by ", "; and the "animation:" line with one line
    // per transform and its motion envelope.
    std::string appearanceDescriptionLines() const;
    std::string smartGroupDescription() const;
    std::string animationDescriptionLines() const;

    // The look of an item made from a media file, stored without undo: the stage colour (the
    // settings' background colour, opaque black without settings) as stroke and fill colour (copies,
    // children of the item), the default stroke width and an opaque envelope.
    void setMediaItemLook();
    // Gives the item a new mask of type none as a child, stored without undo.
    void attachDefaultMask();

    // Makes a thumbnail from the media file, on the background queue, for `loadThumbnailImage`.
    // Called with the readable media file's path while no thumbnail file gives one; answers none
    // when it cannot.
    using ThumbnailMaker = std::function<ImagePtr(const std::string& mediaPath)>;
    // What becomes of a load that gives no thumbnail: handed over as none all the same (the item's
    // thumbnail is cleared), or nothing at all.
    enum class EmptyThumbnail { HandOver, Drop };
    // The steps image and movie items share, nothing while a thumbnail is held: on the concurrent
    // background queue (nothing once the item has left its document) the thumbnail file is read,
    // else `fromMedia` makes one, saved uncorrected as the thumbnail file; it is colour corrected
    // when the item applies a correction that changes anything (gamma held to 0.25..4), and handed
    // to the item on the main queue while it still has a document.
    void loadThumbnailImageWith(ThumbnailMaker fromMedia, EmptyThumbnail empty);

private:
    // Keeps the transforms themselves (made children of the item) as the captured placeholder
    // transforms, once: what setInitialPlaceholderTransforms does with copies, and the reader with
    // the transforms it read, so that their uuids survive.
    void captureInitialPlaceholderTransforms(Transforms transforms);
    // The steps of the scalar setters: refused while locked, nothing for an equal value, undo with
    // the old value, announced, stored, then an update when `update`.
    template <class T>
    void setScalar(const char* key, T (PVVisualItem::*getter)() const, void (PVVisualItem::*store)(T),
                   void (PVVisualItem::*publicSet)(T), T value, bool update);
    // The steps of the element setters after the lock test and the equality test.
    template <class T, class Arg>
    void replaceElement(const char* key, const std::shared_ptr<T>& old, const std::shared_ptr<T>& element,
                        void (PVVisualItem::*store)(std::shared_ptr<T>), void (PVVisualItem::*publicSet)(Arg));

    std::atomic<bool> hidden_{false};
    std::atomic<bool> mirrored_{false};
    std::atomic<double> strokeWidth_{0};
    platform::Synchronized<std::shared_ptr<PVColor>> strokeColor_;
    platform::Synchronized<std::shared_ptr<PVColor>> fillColor_;
    std::atomic<double> shadowRadius_{0};
    platform::Synchronized<platform::Size> shadowOffset_;
    std::atomic<double> reflection_{0};
    platform::Synchronized<std::shared_ptr<PVOpacityEnvelope>> opacityEnvelope_;
    std::atomic<bool> applyColorCorrection_{false};
    platform::Synchronized<std::shared_ptr<PVColor>> tint_;
    std::atomic<double> saturation_{1};
    std::atomic<double> gamma_{1};
    platform::Synchronized<std::shared_ptr<PVMask>> mask_;
    PVLockedList<std::shared_ptr<PVTransform>> transforms_;
    PVLockedList<std::shared_ptr<PVAnimationEnvelope>> animations_;
    platform::Synchronized<platform::Value> metadata_;
    std::atomic<long> fileReplaceBehavior_{PVFileReplaceFillPlaceholder};
    platform::Synchronized<ImagePtr> thumbnailImage_;
    platform::Synchronized<std::shared_ptr<PVCacheFileRef>> thumbnailFile_;
    platform::Synchronized<std::optional<UUIDList>> smartGroupUUIDs_;
    // The placeholder frame, captured by const getters (the dictionary writer asks).
    mutable std::mutex placeholderMutex_;
    mutable platform::Size initialPlaceholderSize_;
    mutable std::optional<Transforms> initialPlaceholderTransforms_;
};

// ---- Templates ----

template <class T>
void PVVisualItem::registerItemClass() {
    static_assert(std::is_base_of_v<PVVisualItem, T>, "visual item classes derive from PVVisualItem");
    registerReader(T::codingClasses().front(),
                   [](const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                      const std::shared_ptr<platform::Object>& parent) -> std::shared_ptr<PVSlideElement> {
                       return PVModelElement::makeWithPlist<T>(plist, document, parent);
                   });
}

template <class T>
std::shared_ptr<T> PVVisualItem::visualItemWithVisualItem(const std::shared_ptr<PVVisualItem>& item) {
    static_assert(std::is_base_of_v<PVVisualItem, T>, "visual item classes derive from PVVisualItem");
    if (!item) return nullptr;
    auto parent = item->parentElement();
    auto made = PVModelElement::makeWithPlist<T>(item->plist(), item->document(), parent);
    if (made) made->cloneUIIDFrom(item);
    return made;
}
