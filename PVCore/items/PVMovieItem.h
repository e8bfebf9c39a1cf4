#pragma once
// PVMovieItem: the visual item that plays a movie file, picture and sound, on a slide. On top of the
// visual item it knows the movie's media properties (duration, the natural size of the first video
// track, and `compatible`: whether we can play it), loaded in the background when the file reference
// is set; it carries every audio property through its own PVAudioPropertiesHelper
// (PVAudioPropertiesForwarding: volume, loops, ducking, in and out points, fades, volume envelope,
// markers); and it makes a 256-pixel thumbnail at its poster time, colour corrected like the item.
// A movie item never joins a smart group and never takes over a master's content. Its forms are
// the visual item's under "class" "PVMovieItem", plus the audio keys and the media properties.
//
// The fade hooks are the helper's: without a delegate its constraints answer their argument and
// the copy hooks do nothing, as a movie item wants.
//
// Threads: the media properties are loaded on the serial background queue and stored atomically;
// `compatible`, `convertible`, `duration`, `size` (and copies and both forms) block the calling
// thread, the main thread too, until the loads asked for so far have finished, so never call them
// on the serial or priority background queue. The playback engine reads `compatible` and the audio
// values from its threads (atomic storage). Thumbnails are made on the concurrent background queue
// under the movie file's VQFileLock and handed to the item on the main queue.
#include <PVCore/items/PVAudioPropertiesForwarding.h>
#include <PVCore/items/PVVisualItem.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Value.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class PVFileRef;

class PVMovieItem : public PVAudioPropertiesForwarding<PVVisualItem> {
public:
    static constexpr double kThumbnailMaxSize = 256;

    // A new movie item made by initWithFileRef.
    static std::shared_ptr<PVMovieItem> movieItemWithFileRef(const std::shared_ptr<PVFileRef>& fileRef,
                                                             const std::shared_ptr<PVDocument>& document,
                                                             const std::shared_ptr<platform::Object>& parent);
    // The element's construction; the stage colour (opaque black without settings) as stroke and
    // fill colour, the default stroke width and an opaque envelope; the reference through setFileRef
    // (which starts the media load) and as original reference; an update on the next turn.
    bool initWithFileRef(const std::shared_ptr<PVFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                         const std::shared_ptr<platform::Object>& parent);
    // A new movie item read from the other item's dictionary form with its document and parent,
    // taking its uuid; a volume of 0 (a source without audio properties) becomes 1.0.
    static std::shared_ptr<PVMovieItem> visualItemWithVisualItem(const std::shared_ptr<PVVisualItem>& item);

    // The slide element's setter (a changed reference reloads the media properties), then an update
    // on the next turn.
    void setFileRef(const std::shared_ptr<PVFileRef>& fileRef) override;

    // ---- Media properties (each waits for the loads asked for so far) ----

    bool compatible() const;
    // Carried through the forms and copies; nothing computes it.
    bool convertible() const;
    // The media duration in seconds (the helper's).
    double duration() const override;
    // The natural size of the first video track; zero without one.
    platform::Size size() const;
    platform::Size originalSize() const override { return size(); }
    platform::Size rotatedSize() const override { return size(); }
    // The middle of the in and out points as the helper's getters read them (an out point of 0 is
    // the end of the media). No waiting.
    double posterTime() const;

    // On the serial background queue: a readable media file's duration, size and playable flag
    // (PVMovieMedia). An unreadable file changes nothing (logged).
    void loadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>& document) override;

    // ---- Visual item hooks ----

    bool canUseColorCorrection() const override { return true; }
    bool thumbnailIsTransparent() const override { return false; }
    bool allowSmartGroup() const override { return false; }
    bool updateContentWithMasterVisualItem(const std::shared_ptr<PVVisualItem>&, bool) override { return false; }
    std::string mediaType() const override { return "movie"; }
    // From the thumbnail file when it reads, else the frame at the poster time (taken once the media
    // properties are loaded) fitted into 256 x 256 and saved uncorrected as the thumbnail file;
    // corrected at each load. Nothing while a thumbnail is held or without a document; a load that
    // gives no picture keeps what the item holds.
    void loadThumbnailImage() override;
    // A transform's or motion envelope's index, else a marker's in the helper's list.
    unsigned long indexOfElement(const PVModelElement& element) const override;

    // ---- Storage: atomic, no waiting ----

    platform::Size atomic_size() const { return size_.load(); }
    void setAtomic_size(platform::Size size) { size_.store(size); }
    bool atomic_compatible() const { return compatible_.load(); }
    void setAtomic_compatible(bool compatible) { compatible_.store(compatible); }
    bool atomic_convertible() const { return convertible_.load(); }
    void setAtomic_convertible(bool convertible) { convertible_.store(convertible); }

    // ---- Contract ----

    // The visual item's defaults and a helper of the item's own; compatible and convertible YES, a
    // zero size, media properties loaded asynchronously.
    void initDataFields() override;
    // The visual item's keys, the stored audio values, markers and envelope when set, then (after
    // waiting) "compatible", "convertible", "duration" and "size" ("{w, h}").
    platform::Value plist() const override;
    // Reads them (the automatic fades, markers, envelope, "compatible" and "convertible" only when
    // present; the envelope's parent is the item). Stored properties count as good when a load had
    // finished, duration, width and height are above 0 and "convertible" was stored; then an out
    // point past the duration is lowered to it. Otherwise they are reloaded at once.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Reloads unless a load had finished and duration, width and height are above 0.
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();
    std::string description() const override;

    // ---- Key-value coding: "size", "originalSize", "rotatedSize" (size strings), "compatible",
    // "convertible", "posterTime" (all read-only), and the helper's keys by forwarding ----

    platform::Value valueForKey(const std::string& key) const override;
    // "posterTime" follows "inPoint", "outPoint" and "duration"; the sizes follow "size".
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // Waits for the source's media properties; the visual item's fields and a helper of its own
    // (a copy of the source's); then size, compatible and convertible.
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    using Forwarding = PVAudioPropertiesForwarding<PVVisualItem>;

    std::atomic<bool> compatible_{true};
    std::atomic<bool> convertible_{true};
    platform::Synchronized<platform::Size> size_;
};
