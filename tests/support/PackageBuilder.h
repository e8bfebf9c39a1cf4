#pragma once
// PackageBuilder: a slideshow package written in a few lines, for tests and the demo show. It makes
// the package folder with "Files" and "Cache" and a document whose file URL is the package, adds
// slides with their transitions and the items a show holds (generated pictures that pan and zoom,
// titles, PDF pages, tones, melodies and narrations that duck them, movies, markers, chapters),
// imports every media file it generates into "Files" through PVFileRefController, renders each
// title's image, and writes the show with saveToURL. writeRawPlist makes crafted packages for the
// reader's error cases.
//
// Main thread only: items wait for their media properties, and saving runs the main loop's work.
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVAudioMarker.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVChapter.h>

#include <Platform/foundation/Error.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/PropertyList.h>
#include <Platform/foundation/Value.h>

#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <array>
#include <optional>
#include <string>

namespace pvtest {

struct SlideSpec {
    double duration = 5.0;
    PVContinueType continueType = PVContinueTypeAfterDuration;
    long transition = PVTransitionTypeDissolve;  // the transition that brings the slide in
    double transitionDuration = 1.0;
};

// A picture drawn for the show: a sky, a sun and hills whose colours follow the seed, encoded as
// JPEG; it moves from the first placement to the second over the slide.
struct PictureSpec {
    size_t width = 320;
    size_t height = 240;
    unsigned seed = 1;
    double quality = 0.8;
    platform::Point fromPosition{0, 0};
    double fromZoom = 1.0;
    platform::Point toPosition{0, 0};
    double toZoom = 1.0;
    // When set, the picture is this one colour instead (A, R, G, B), as PNG.
    std::optional<std::array<uint8_t, 4>> fill;
};

// The stage colour of a plain show (PackageBuilder::plainSlides), as the bytes A, R, G, B that a
// frame reads back.
inline constexpr std::array<uint8_t, 4> kPlainStageColor{255, 51, 102, 153};

class PackageBuilder {
public:
    // A new show at the path (made, with "Files" and "Cache"), its stage 1920 x 1080.
    explicit PackageBuilder(std::filesystem::path package);
    PackageBuilder(const PackageBuilder&) = delete;
    PackageBuilder& operator=(const PackageBuilder&) = delete;

    const std::shared_ptr<PVDocument>& document() const { return document_; }
    const std::filesystem::path& package() const { return package_; }
    platform::URL packageURL() const { return platform::URL::fileURLWithPath(package_.string()); }

    PackageBuilder& stage(int64_t width, int64_t height);
    // A slide appended to the show.
    std::shared_ptr<PVSlide> addSlide(const SlideSpec& spec = {});
    // A plain show: a 160 x 90 stage of kPlainStageColor and `count` slides made from `spec`, with nothing
    // on them, so every frame shows the stage colour (black outside it).
    PackageBuilder& plainSlides(int count, const SlideSpec& spec);
    std::shared_ptr<PVImageItem> addPicture(const std::shared_ptr<PVSlide>& slide, const PictureSpec& spec = {});
    // A picture of an existing file, hard-linked under a name of its own (so no two items share a
    // file reference), at zoom 1 in the middle.
    std::shared_ptr<PVImageItem> addPictureLinkedTo(const std::shared_ptr<PVSlide>& slide,
                                                    const std::filesystem::path& file);
    // Page 1 of a generated PDF of the size in points (the heading over a bar chart), in the middle
    // at zoom 1; the item shows it at 2.5 pixels a point.
    std::shared_ptr<PVImageItem> addPDFPage(const std::shared_ptr<PVSlide>& slide, const std::string& heading,
                                            double widthPoints = 480, double heightPoints = 360);
    // A title in Helvetica of the size, at the position, its image rendered into "Files".
    std::shared_ptr<PVTitleItem> addTitle(const std::shared_ptr<PVSlide>& slide, const std::string& text,
                                          double pointSize = 72, platform::Point position = {0, 0});
    // A WAV tone that plays over `length` slides.
    std::shared_ptr<PVAudioItem> addTone(const std::shared_ptr<PVSlide>& slide, const WAVSpec& spec,
                                         uint64_t length = 1);
    // AAC sound (spec.video is ignored: sound only) that plays over `length` slides.
    std::shared_ptr<PVAudioItem> addMelody(const std::shared_ptr<PVSlide>& slide, MovieSpec spec, uint64_t length = 1);
    // A narration: sound made as addMelody's, on the narration track, played once, that ducks the
    // show's other sound by `duckingFactor` while it plays.
    std::shared_ptr<PVAudioItem> addNarration(const std::shared_ptr<PVSlide>& slide, const MovieSpec& spec,
                                              double duckingFactor = 0.5, uint64_t length = 1);
    std::shared_ptr<PVMovieItem> addMovie(const std::shared_ptr<PVSlide>& slide, const MovieSpec& spec = {});
    std::shared_ptr<PVAudioMarker> addMarker(const std::shared_ptr<PVAudioItem>& item, double time, bool active = true);
    std::shared_ptr<PVChapter> addChapter(const std::shared_ptr<PVSlide>& slide, const std::string& name);

    // Writes the show into its package (kPictorelloSlideshowUTI) once every media property is
    // loaded; the error, null when it was written.
    std::shared_ptr<platform::Error> save();

    // "Slideshow.plist" of the package (made with its folder when missing) holding the value, or
    // exactly the bytes.
    static void writeRawPlist(const std::filesystem::path& package, const platform::Value& root,
                              platform::PropertyListFormat format = platform::PropertyListFormat::XML);
    static void writeRawPlist(const std::filesystem::path& package, const std::string& bytes);

private:
    // A fresh path for a generated file in the builder's own folder.
    std::filesystem::path generatedFile(const std::string& extension);
    // A reference to the generated file, imported into the package's "Files".
    std::shared_ptr<PVMediaFileRef> imported(const std::filesystem::path& file);
    // The item on the slide with one transform per keyframe, moving from one placement to the other.
    void place(const std::shared_ptr<PVSlide>& slide, const std::shared_ptr<PVVisualItem>& item, platform::Point from,
               double fromZoom, platform::Point to, double toZoom);

    std::filesystem::path package_;
    TemporaryDirectory generated_;
    size_t files_ = 0;
    std::shared_ptr<PVDocument> document_;
};

}  // namespace pvtest
