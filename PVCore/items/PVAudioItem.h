#pragma once
// PVAudioItem: a sound file placed on the show. It belongs to one slide (its parent, which holds
// it in its "audioItems"), starts there and plays over `length` slides. It carries its track (the
// tag), credit metadata for the title tokens, and every audio property through its own
// PVAudioPropertiesHelper (PVAudioPropertiesForwarding). Its own part in timing is the pair of
// fades it takes from the slides' transitions while its fades are automatic.
//
// The document's checkpoint times and the playback engine place it on the show's time line: it
// starts at its slide's start plus `effectiveFadeinOffset` and stops at the start of the slide
// after its span plus `effectiveFadeoutOffset` plus `effectiveFadeoutDuration`.
//
// The slide is read by key: its "duration" and "transitionItem", and its `index` in the document.
// Slides read their "audioItems" through the reader this class registers under "PVAudioItem"
// (PVSlideElement::makeWithRegisteredReader).
//
// Threads: every field is atomic storage. The media duration is loaded on the serial background
// queue; `duration` (and everything that needs it: copies, both forms, the initialiser) waits for
// that load, so never call those on the serial or priority background queue. Setters and
// notifications run on the model's (main) thread.
#include <PVCore/items/PVAudioPropertiesForwarding.h>
#include <PVCore/model/PVSlideElement.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Value.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PVTransitionItem;

// Posted with the item as object after setDocument, setFileRef and a change of the tag.
extern const char* const kPVUpdateAucioCreditsNotification;  // "updateAudioCredits"
// Posted by the title tokens with a copy of an item that lacks a credit value.
extern const char* const kPVUpdateAudioItemMetadataNotification;  // "updateAudioItemMetadata"

// The track of an audio item (its tag).
enum PVAudioTrack : long {
    PVAudioTrackMovie = 0,  // the sound of movie items; also a new item's tag until one is set
    PVAudioTrackMusic = 10,
    PVAudioTrackEffects = 20,
    PVAudioTrackNarration = 30,
};

// A range of slide indexes; a location of platform::NotFound is no range.
struct PVSlideRange {
    unsigned long location = platform::NotFound;
    unsigned long length = 0;
    bool operator==(const PVSlideRange&) const = default;
};

class PVAudioItem : public PVAudioPropertiesForwarding<PVSlideElement>, public PVAudioPropertiesHelperDelegate {
public:
    // A new item for the file, with the media duration loaded (this waits) and the out point set to it.
    static std::shared_ptr<PVAudioItem> audioItemWithFileRef(const std::shared_ptr<PVFileRef>& fileRef,
                                                             const std::shared_ptr<PVDocument>& document,
                                                             const std::shared_ptr<platform::Object>& parent);
    // initWithDocument, setFileRef, then in point 0 and out point = duration (waits) in storage.
    bool initWithFileRef(const std::shared_ptr<PVFileRef>& fileRef, const std::shared_ptr<PVDocument>& document,
                         const std::shared_ptr<platform::Object>& parent);

    // ---- Track and credits ----

    long tag() const { return atomic_tag(); }
    // Refused while locked; an equal tag is ignored; undoable; posts kPVUpdateAucioCreditsNotification.
    void setTag(long tag);
    std::optional<std::string> name() const { return atomic_name(); }
    // The four credit setters: refused while locked, ignored for equal values (none and none
    // included), undoable; they post nothing.
    void setName(const std::optional<std::string>& name);
    std::optional<std::vector<std::string>> artists() const { return atomic_artists(); }
    void setArtists(const std::optional<std::vector<std::string>>& artists);
    std::optional<std::string> album() const { return atomic_album(); }
    void setAlbum(const std::optional<std::string>& album);
    std::optional<std::vector<std::string>> urls() const { return atomic_urls(); }
    void setUrls(const std::optional<std::vector<std::string>>& urls);
    bool linkedToSlides() const { return atomic_linkedToSlides(); }
    void setLinkedToSlides(bool linked);
    // For an authoring client: copied, never stored.
    bool showWarnings() const { return showWarnings_.load(); }
    void setShowWarnings(bool show) { showWarnings_.store(show); }
    // Opaque data an authoring client keeps in the archive form only (null for none).
    platform::Value codingHelperInfo() const { return codingHelperInfo_.load(); }
    void setCodingHelperInfo(platform::Value info) { codingHelperInfo_.store(std::move(info)); }

    // ---- Span (platform::NotFound for a missing index) ----

    // In force when its location is not NotFound: the slides the item plays over.
    PVSlideRange overrideSlideRange() const { return overrideSlideRange_.load(); }
    void setOverrideSlideRange(PVSlideRange range) { overrideSlideRange_.store(range); }
    // The override when in force, else (the parent slide's index, length).
    PVSlideRange slideRange() const;
    unsigned long firstSlideIndex() const { return slideRange().location; }
    // First index + span - 1; NotFound without a first index or for a span of 0.
    unsigned long lastSlideIndex() const;
    // The parent slide's index and that index + length - 1 (NotFound without a parent or for a
    // length of 0), into whichever is given; the override is not consulted. The engine uses this.
    void getFirstSlideIndex(unsigned long* first, unsigned long* last) const;
    // The indexes first..last, the document's slides among them and their uuids; the uuid of the
    // slide after the span (the last slide when the span reaches it). Empty without a span.
    std::vector<unsigned long> slideIndexes() const;
    std::vector<std::shared_ptr<PVModelElement>> slides() const;
    std::vector<std::string> slideIdentifiers() const;
    std::optional<std::string> fadeOutSlideIdentifier() const;

    // ---- Fades ----

    // Manual: the stored values. Automatic: from the transition T into the first slide,
    // startFraction(T) x duration(T) and (1 - startFraction(T)) x duration(T); offset 0 and
    // finishFraction(T') x duration(T') for the transition T' into the slide after the span. 0 when
    // that slide does not exist; a negative or non-finite transition duration counts 0.
    double effectiveFadeinOffset() const;
    double effectiveFadeinDuration() const;
    double effectiveFadeoutOffset() const;
    double effectiveFadeoutDuration() const;
    // Each sets the manual value (the automatic flag stays).
    void setEffectiveFadeinOffset(double seconds) { setFadeinOffset(seconds); }
    void setEffectiveFadeinDuration(double seconds) { setFadeinDuration(seconds); }
    void setEffectiveFadeoutOffset(double seconds) { setFadeoutOffset(seconds); }
    void setEffectiveFadeoutDuration(double seconds) { setFadeoutDuration(seconds); }
    // Stores the effective values as the manual ones (undoable).
    void copyFadeinValues() override;
    void copyFadeoutValues() override;
    // For a manual fade that overruns the slide's duration: moved back to end with the slide, or
    // offset 0 and the slide's whole duration when it is longer.
    void constrainFadeinForSlide(const std::shared_ptr<PVModelElement>& slide);
    void constrainFadeoutForSlide(const std::shared_ptr<PVModelElement>& slide);

    // Bounds of the manual fades (the helper asks): 0 for a negative value or NaN, else at most
    // what the slide leaves: the first slide's duration (less the fade-in offset for the
    // duration); for the fade-out the slide after the span, or the last slide. Never below 0.
    double audioPropertiesHelperConstrainFadeinOffset(const PVAudioPropertiesHelper&, double seconds) const override;
    double audioPropertiesHelperConstrainFadeinDuration(const PVAudioPropertiesHelper&, double seconds) const override;
    double audioPropertiesHelperConstrainFadeoutOffset(const PVAudioPropertiesHelper&, double seconds) const override;
    double audioPropertiesHelperConstrainFadeoutDuration(const PVAudioPropertiesHelper&,
                                                         double seconds) const override;

    // ---- Media ----

    // Waits for the media properties, then the media duration in seconds (0 while unknown).
    double duration() const override;
    // On the serial background queue: the duration of the first audio track of the file (else the
    // container's), through a readable fallback in the package when the file is not readable; the
    // stored out point is lowered to it. An unreadable or unplayable file changes nothing (logged).
    void loadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>& document) override;
    std::string mediaType() const override { return "audio"; }

    // The superclass's, then posts kPVUpdateAucioCreditsNotification.
    void setFileRef(const std::shared_ptr<PVFileRef>& fileRef) override;
    // The superclass's and the helper's, then posts kPVUpdateAucioCreditsNotification.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;
    // A marker's index in the helper's list; NotFound for anything else.
    unsigned long indexOfElement(const PVModelElement& element) const override;

    // ---- Storage: atomic, no undo, no notification ----

    long atomic_tag() const { return tag_.load(); }
    void setAtomic_tag(long tag) { tag_.store(tag); }
    std::optional<std::string> atomic_name() const { return name_.load(); }
    void setAtomic_name(std::optional<std::string> name) { name_.store(std::move(name)); }
    std::optional<std::vector<std::string>> atomic_artists() const { return artists_.load(); }
    void setAtomic_artists(std::optional<std::vector<std::string>> artists) { artists_.store(std::move(artists)); }
    std::optional<std::string> atomic_album() const { return album_.load(); }
    void setAtomic_album(std::optional<std::string> album) { album_.store(std::move(album)); }
    std::optional<std::vector<std::string>> atomic_urls() const { return urls_.load(); }
    void setAtomic_urls(std::optional<std::vector<std::string>> urls) { urls_.store(std::move(urls)); }
    bool atomic_linkedToSlides() const { return linkedToSlides_.load(); }
    void setAtomic_linkedToSlides(bool linked) { linkedToSlides_.store(linked); }

    // ---- Forms ----

    // Markers from a "markers" list: a dictionary entry read as a marker, a number a new marker at
    // that time, both with the item's document and the item as parent; other entries skipped.
    std::shared_ptr<const PVAudioMarkerList> audioMarkersWithPlist(const platform::Value& entries);

    void initDataFields() override;
    // The slide element's keys, then the item's (the stored values; "duration" after waiting).
    platform::Value plist() const override;
    // Reads them: numbers and flags always (a missing one 0 or NO), the automatic flags only when
    // present; an envelope is kept only from documents after version 20500 and when it is not the
    // default trapezoid; "artist" of older documents; tags 0, 1, 2 read as 10, 20, 30; the stored
    // duration, reloaded unless a load finished with a positive one; and a missing file reference
    // repaired from a regular file of the original name in the package's "Audio" or "Files".
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

    std::string description() const override;

    // ---- Key-value coding: "tag", "name", "artists", "album", "urls", "linkedToSlides",
    // "showWarnings", the four effective fade keys, and the helper's keys by forwarding ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // The helper's keys as the forwarding says; "linkedToSlides" NO, "tag" 0, "name", "artists",
    // "album" none.
    void setNilValueForKey(const std::string& key) override;
    // The effective fade keys through the helper's fade constraints; the rest as forwarded.
    bool validateValue(platform::Value& value, const std::string& key) override;
    // Each effective fade value depends on its automatic flag and its manual value.
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // Waits for the source's media properties; the superclass's fields and its own helper; then
    // tag, credits, linked flag, coding info and showWarnings.
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    // The document's slide at an index (null past the end or without a document).
    std::shared_ptr<PVModelElement> slideAtIndex(unsigned long index) const;
    std::shared_ptr<PVModelElement> parentSlide() const;
    unsigned long parentIndex() const;
    // The index after the span (the override's when in force); NotFound without a first index.
    unsigned long indexAfterSpan() const;
    // The slide the fade-out constraints use: at min(last + 1, count - 1).
    std::shared_ptr<PVModelElement> fadeOutSlide() const;
    void postCreditsChanged();

    std::atomic<bool> showWarnings_{true};
    std::atomic<bool> linkedToSlides_{false};
    platform::Synchronized<platform::Value> codingHelperInfo_;
    std::atomic<long> tag_{0};
    platform::Synchronized<std::optional<std::string>> name_;
    platform::Synchronized<std::optional<std::vector<std::string>>> artists_;
    platform::Synchronized<std::optional<std::string>> album_;
    platform::Synchronized<std::optional<std::vector<std::string>>> urls_;
    platform::Synchronized<PVSlideRange> overrideSlideRange_;
};
