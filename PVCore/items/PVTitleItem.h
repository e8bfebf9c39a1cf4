#pragma once
// PVTitleItem: the visual item of a slide that shows text. It holds attributed text (fonts, colours,
// paragraph styles and shadows are attributes of the text), a layout width and an opacity, and
// turns them into a bitmap drawn by PVTextBitmap at the item's largest zoom (at most 4096 pixels a
// side), so that the engine uploads and moves it like an image. The bitmap is kept in memory
// (`cachedImage`) and as "title-<uuid>.png" in the document's "Files" folder (`cachedImageFile`),
// so a player that need not lay text out draws the title from its file. The item records the scale
// and the fill colour the bitmap was made with and drops bitmap and file when either no longer
// matches, and at once when the text, the width or the opacity changes.
//
// Files: a title only ever writes and deletes its own "title-<uuid>.png", as a regular file directly
// inside the document's "Files" folder or the package's older "Titles" folder; any other path a
// document names is left alone with a logged warning, so a copy, or a title whose uuid was replaced,
// never deletes another title's file. A copy takes the bitmap but not the file reference, and saves
// a file of its own once it is in a document.
//
// Threads: edits run on the main thread. The stored fields are atomic; the cached bitmap and its
// file are read and changed under the title's recursive lock (`lock()`), which the engine's loading
// queue takes too, so a render on one thread makes the others wait. An asynchronous save runs on the
// concurrent background queue inside the document's file-IO group (entered before it is queued) and
// holds the title weakly. Rendering lays text out on the calling thread: slow work, not for a frame
// callback.
#include <PVCore/items/PVVisualItem.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/text/AttributedString.h>
#include <Platform/text/MutableAttributedString.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PVFileRef;
class PVMediaFileRef;
class PVTitleTokenObserver;

class PVTitleItem : public PVVisualItem {
public:
    using TextPtr = std::shared_ptr<platform::text::AttributedString>;

    // The inset around the text in the bitmap, in points.
    static constexpr double kTextInset = 64;
    // The largest pixel side of the cached bitmap.
    static constexpr double kMaxBitmapSide = 4096;
    // The longest side of a thumbnail.
    static constexpr double kThumbnailMaxSize = 256;

    // ---- Making ----

    // A title made by initWithText; nullptr when it cannot be made.
    static std::shared_ptr<PVTitleItem> titleItemWithText(const TextPtr& text, const std::shared_ptr<PVDocument>& document,
                                                          const std::shared_ptr<platform::Object>& parent);
    // A title made by initWithFileRef; nullptr for no reference.
    static std::shared_ptr<PVTitleItem> titleItemWithFileRef(const std::shared_ptr<PVFileRef>& fileRef,
                                                             const std::shared_ptr<PVDocument>& document,
                                                             const std::shared_ptr<platform::Object>& parent);

    // The element's construction, then the text as given, the width 0.9 × the settings' stage width
    // (1920 without document or settings), opacity 1 and an update on the next turn.
    bool initWithText(const TextPtr& text, const std::shared_ptr<PVDocument>& document,
                      const std::shared_ptr<platform::Object>& parent);
    // The text of an ".rtfd" folder, or of a flattened RTFD or RTF file of at most 64 MiB, read
    // through a pooled text view; a file that gives no text is logged and the title starts empty.
    // False for no reference.
    bool initWithFileRef(const std::shared_ptr<PVFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                         const std::shared_ptr<platform::Object>& parent);
    // Makes the title-token observers (one of each kind, PVTitleTokenObserver) when the main
    // bundle's identifier, lower-cased, begins with "com.velqo.pictorello" (an authoring client);
    // the player's titles have none.
    void initTokenHelpers();
    // The title-token observers, in the order they replace their tokens; empty without them.
    std::vector<std::shared_ptr<PVTitleTokenObserver>> titleTokenHelpers() const { return titleTokenHelpers_.load(); }

    // ---- Text, width, opacity ----

    TextPtr text() const { return atomic_text(); }
    // Refused while locked; an equal text is ignored; the inverse is recorded only while
    // textUndoEnabled. A stored change drops bitmap, file and thumbnail file; update after
    // kUpdateDelayLong.
    void setText(TextPtr text);
    // The plain characters of the text ("" without text).
    std::string string() const;
    double width() const { return atomic_width(); }
    // The same rules (the inverse always recorded).
    void setWidth(double width);
    double opacity() const { return atomic_opacity(); }
    void setOpacity(double opacity);
    // 0.9 × the settings' stage width; 0 without document.
    double autoWrapWidth() const;
    // The width when it is above 0, else autoWrapWidth.
    double layoutWidth() const;

    bool textUndoEnabled() const { return textUndoEnabled_.load(); }
    void setTextUndoEnabled(bool enabled) { textUndoEnabled_.store(enabled); }
    // Written to and read from the archive form only.
    bool suppressRenderingWhileSaving() const { return suppressRenderingWhileSaving_.load(); }
    void setSuppressRenderingWhileSaving(bool suppress) { suppressRenderingWhileSaving_.store(suppress); }
    // Set by the dictionary reader when "cachedImageFile" or "cachedImageScale" is missing.
    bool dataIsIncomplete() const { return dataIsIncomplete_.load(); }

    // ---- Cached bitmap ----

    // The bitmap: loaded from the file when none is in memory, else rendered (saving in the
    // background); may still be none.
    ImagePtr cachedImage();
    // Stores the bitmap (announced as "cachedImage").
    void setCachedImage(ImagePtr image);
    // YES when no bitmap is in memory.
    bool cachedImageNeedsUpdate() const;
    // Drops the bitmap; the file stays.
    void setCachedImageNeedsUpdate();
    std::shared_ptr<PVMediaFileRef> cachedImageFile() const { return atomic_cachedImageFile(); }
    // Detaches the old reference, stores and attaches the new one (the title's document, parent the
    // title).
    void setCachedImageFile(const std::shared_ptr<PVMediaFileRef>& fileRef);
    // YES when there is no reference, no path, no title file name or no file at the path.
    bool cachedImageFileNeedsUpdate() const;
    // Deletes the title's own file (guarded, see removeTitleFileAtPath) in "Files" and in the
    // package's "Titles", and forgets the reference.
    void setCachedImageFileNeedsUpdate();
    double cachedImageScale() const { return cachedImageScale_.load(); }
    void setCachedImageScale(double scale) { cachedImageScale_.store(scale); }
    std::shared_ptr<PVColor> cachedImageFillColor() const { return atomic_cachedImageFillColor(); }
    // Stores a copy (a child of the title), or none.
    void setCachedImageFillColor(const std::shared_ptr<PVColor>& color);

    // The pixel size the bitmap will have at the scale the pointer holds (at least 0.01, a NaN scale
    // counting as 0.01), lowered so no side passes 4096; the scale used is written back. A layout
    // width that is not finite gives a zero size.
    platform::Size bitmapSizeWithScale(double* scale) const;
    // A newly rendered bitmap at the scale (1.0 for a null pointer), of the text with its tokens
    // replaced and its shadows scaled; the scale the text bitmap used is written back. Nothing when
    // no bitmap can be made.
    ImagePtr imageForScale(double* scale);
    // Renders at maxZoom and records bitmap, scale and fill colour, drops the old file, then saves
    // the new file in the background (YES) or before returning (NO). Nothing changes when no bitmap
    // results.
    void createCachedImageAsync(bool async);
    void createCachedImage() { createCachedImageAsync(true); }
    // Loads the bitmap from the file when its name is the title file name; otherwise logs
    // "%s failed for %@" and drops the reference. A file that does not read as a picture of at most
    // 4096 pixels a side gives no bitmap.
    void loadCachedImage();
    // Writes the bitmap as "title-<uuid>.png" in the document's "Files" folder (through a temporary
    // file renamed into place) and makes it the cached file; YES when written. A failure drops the
    // reference and logs "%s failed for %@". Nothing is written (NO) for a document whose stage was
    // adjusted to a screen: the bitmap stays in memory.
    bool saveCachedImage();
    // Deletes the title's own file at the path: a regular file (not a link) named
    // "title-<uuid>.png" with this title's uuid, directly inside the document's "Files" folder or
    // the package's "Files" or "Titles". Anything else logs "%s WARNING trying to delete file: %@" and
    // is kept. YES when a file was deleted.
    bool removeTitleFileAtPath(const std::string& path);
    // The bitmap in memory as it is (no loading), with the cached scale through the pointer.
    ImagePtr CGImageWithScale(double* scale) const;

    // The pixel size of cachedImage (which may load or render it).
    platform::Size originalSize() const override;
    platform::Size rotatedSize() const override;

    // ---- Text helpers ----

    // A mutable copy of the text in which every token observer, in order, has replaced its tokens
    // (the plain copy without observers); an empty text without text. Called on the rendering
    // thread under the title's lock.
    std::shared_ptr<platform::text::AttributedString> titleByReplacingTokenStrings() const override;
    // Through the localized-text observer: when the text holds localized tokens, it is stored
    // (setText) with each replaced by the text for the user's language. Nothing without observers.
    void localizeText();
    // YES when the plain text holds an audio-artists or audio-credits token in any language.
    bool containsAudioCreditsToken() const;

    // ---- Visual item hooks ----

    bool canUseColorCorrection() const override { return false; }
    bool thumbnailIsTransparent() const override { return true; }
    bool allowSmartGroup() const override { return true; }
    std::string mediaType() const override { return "text"; }
    // The master's text, width, opacity and fill colour through the setters, then bitmap, file and
    // thumbnail file dropped. NO for the title itself and for a master that is not a title.
    bool updateContentWithMasterVisualItem(const std::shared_ptr<PVVisualItem>& master, bool adjustTransforms) override;
    // From the thumbnail file, else a 256-pixel thumbnail of the title file (saved as the thumbnail
    // file), else on the main queue from cachedImage. Nothing while one is held or without document.
    void loadThumbnailImage() override;
    // Drops bitmap, file and thumbnail file when maxZoom and the recorded scale differ in their
    // first five decimals (or either is not a finite number in range) or the fill colour differs
    // from the recorded one; then the visual item's update.
    void update() override;

    // ---- Storage: no checks, undo or update ----

    TextPtr atomic_text() const { return text_.load(); }
    void setAtomic_text(TextPtr text) { text_.store(std::move(text)); }
    double atomic_width() const { return width_.load(); }
    void setAtomic_width(double width) { width_.store(width); }
    double atomic_opacity() const { return opacity_.load(); }
    void setAtomic_opacity(double opacity) { opacity_.store(opacity); }
    std::shared_ptr<PVMediaFileRef> atomic_cachedImageFile() const { return cachedImageFile_.load(); }
    void setAtomic_cachedImageFile(std::shared_ptr<PVMediaFileRef> fileRef) { cachedImageFile_.store(std::move(fileRef)); }
    std::shared_ptr<PVColor> atomic_cachedImageFillColor() const { return cachedImageFillColor_.load(); }
    void setAtomic_cachedImageFillColor(std::shared_ptr<PVColor> color) { cachedImageFillColor_.store(std::move(color)); }

    // ---- Contract ----

    // The visual item's defaults, then no text, width 0, opacity 1, scale 1, text undo on, and no
    // border (stroke width 0, no stroke colour).
    void initDataFields() override;
    // The visual item's step, then the document goes to the cached file reference, the fill colour
    // and every token observer; a title that holds a bitmap but no file (a copy) saves its file in
    // the background.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;
    // The visual item's, then every token observer's.
    void cleanupSubTree() override;
    // The visual item's keys, then "attributedString" (archive) and "text" (RTFD), "width",
    // "opactiy", "cachedImageFile", "cachedImageFillColor", "cachedImageScale".
    platform::Value plist() const override;
    // Prefers "attributedString" to "text"; a missing "width" or "opactiy" reads 0; a missing
    // "cachedImageFile" or "cachedImageScale" sets dataIsIncomplete. No border afterwards.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Its token observers drop the bitmap when they are prepared while their tokens are in the text.
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();
    std::string description() const override;

    // ---- Key-value coding: "text", "string" (read-only), "width", "opacity", "autoWrapWidth" and
    // "layoutWidth" (read-only), "textUndoEnabled", "suppressRenderingWhileSaving",
    // "dataIsIncomplete" (read-only), "cachedImageScale", "cachedImageFile", "cachedImageFillColor" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // "width" raised to at least 1, "opacity" clamped to 0..1 (NaN to the lower bound); always accepts.
    bool validateValue(platform::Value& value, const std::string& key) override;

    // Test hook: called on the saving thread with `false` as an asynchronous save begins (before it
    // takes the title's lock) and with `true` inside the lock just before the file is written.
    static void setSaveHookForTesting(std::function<void(bool locked)> hook);

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // The visual item's copy, then the text (through setText), width, opacity, the same bitmap, its
    // scale and a copy of its fill colour; no file reference; token observers of its own.
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    // The text with tokens replaced, as a mutable string.
    std::shared_ptr<platform::text::MutableAttributedString> replacedText() const;
    // Drops bitmap, file and thumbnail file: a change the recorded scale and colour cannot see.
    void dropCachedImageAndFiles();
    // Queues saveCachedImage on the concurrent background queue inside the document's file-IO group.
    void saveCachedImageInBackground();
    // Whether the name is "title-<uuid>.png" with this title's uuid.
    bool isOwnTitleFileName(const std::string& name) const;
    // The folders a title file may lie in: the document's "Files" folder, and the package's "Files"
    // and "Titles".
    std::vector<std::string> titleFileFolders() const;

    platform::Synchronized<TextPtr> text_;
    std::atomic<double> width_{0};
    std::atomic<double> opacity_{1};
    std::atomic<double> cachedImageScale_{1};
    platform::Synchronized<std::shared_ptr<PVMediaFileRef>> cachedImageFile_;
    platform::Synchronized<std::shared_ptr<PVColor>> cachedImageFillColor_;
    std::atomic<bool> textUndoEnabled_{true};
    std::atomic<bool> dataIsIncomplete_{false};
    std::atomic<bool> suppressRenderingWhileSaving_{false};
    ImagePtr cachedImage_;  // under lock()
    platform::Synchronized<std::vector<std::shared_ptr<PVTitleTokenObserver>>> titleTokenHelpers_;
};
