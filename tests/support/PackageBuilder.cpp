/*
 * Builds a slideshow package on disk for tests. Calls that add media write or link a file under a
 * fresh name, import it into the document and hang an item on a slide; visual items get their
 * place and motion through one shared step. The constructor makes the package's folders and the
 * document that the later calls fill, and save() writes that document out. A failed import or
 * title image throws, while a failed save hands its error back.
 */
#include <tests/support/PackageBuilder.h>

#include <PVCore/document/PVFileRefController.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVAnimationEnvelope.h>
#include <PVCore/model/PVBackgroundQueue.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVTransform.h>

#include <Platform/foundation/Color.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/image/Image.h>
#include <Platform/image/PixelBuffer.h>
#include <Platform/text/AttributedString.h>

#include <tests/support/ImageFixtures.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;
using platform::Point;
using platform::URL;
using platform::Value;

namespace pvtest {

namespace {

// Runs what the background queues and the main queue hold until nothing is left.
void finishBackgroundWork(const PVDocument& document) {
    // Goes round again because a main-queue turn may start new file work after the group was
    // waited for; it ends only when the group is still empty after the pumping.
    do {
        PVBackgroundQueue::sharedQueue()->operationQueue()->waitUntilAllOperationsAreFinished();
        // An empty block, run synchronously, returns once the blocks queued before it on the
        // serial queue are done.
        PVBackgroundQueue::sharedQueue()->serialQueue()->sync([] {});
        document.fileIOGroup()->wait();
        while (platform::RunLoop::main().pump()) {
        }
    } while (!document.fileIOGroup()->isEmpty());
}

// A landscape: a sky from the seed's colour down to a pale horizon, a sun, and three hills in front.
std::shared_ptr<const platform::image::Image> landscape(size_t width, size_t height, unsigned seed) {
    const double hue = std::fmod(seed * 0.38196601125, 1.0);  // seeds spread round the colour circle
    const auto channel = [](double h) { return 0.5 + 0.5 * std::cos(6.283185307 * h); };
    // The channels sit a third of the colour circle apart: seed 0 has hue 0 and gives a sky of 1,
    // 0.25, 0.25.
    const double skyR = channel(hue), skyG = channel(hue + 1.0 / 3), skyB = channel(hue + 2.0 / 3);
    const double sunX = 0.2 + 0.6 * std::fmod(seed * 0.618, 1.0), sunY = 0.3, sunRadius = 0.08;
    auto pixels = platform::image::PixelBuffer::allocate(width * height * 4);
    for (size_t y = 0; y < height; ++y) {
        const double v = double(y) / double(height);
        uint8_t* row = pixels.data() + y * width * 4;
        for (size_t x = 0; x < width; ++x) {
            const double u = double(x) / double(width);
            double r = skyR + (1 - skyR) * v, g = skyG + (1 - skyG) * v, b = skyB + (1 - skyB) * v;
            // Scaled by the aspect ratio, so the sun stays round in a wide picture.
            const double dx = (u - sunX) * double(width) / double(height), dy = v - sunY;
            if (dx * dx + dy * dy < sunRadius * sunRadius) r = 1.0, g = 0.92, b = 0.6;
            // Painted from back to front, each nearer hill over the one before. The tops swing by
            // 0.06 round 0.55, 0.67 and 0.79 of the height; the highest point, 0.49, stays below
            // the sun's lower edge at 0.38.
            for (int hill = 0; hill < 3; ++hill) {
                const double top = 0.55 + 0.12 * hill + 0.06 * std::sin(6.283185307 * (u * (hill + 1.3) + seed * 0.1 + hill));
                if (v > top) {
                    const double shade = 0.25 + 0.2 * hill + 0.1 * (v - top);
                    r = 0.15 * shade + 0.2 * skyR * (1 - shade);
                    g = 0.55 * shade + 0.1;
                    b = 0.2 * shade + 0.2 * skyB * (1 - shade);
                }
            }
            uint8_t* p = row + x * 4;
            p[0] = 255;
            p[1] = uint8_t(std::clamp(r, 0.0, 1.0) * 255 + 0.5);
            p[2] = uint8_t(std::clamp(g, 0.0, 1.0) * 255 + 0.5);
            p[3] = uint8_t(std::clamp(b, 0.0, 1.0) * 255 + 0.5);
        }
    }
    return platform::image::Image::make(width, height, width * 4, platform::image::PixelFormat::ARGB,
                                        std::move(pixels));
}

void require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("PackageBuilder: " + what);
}

}  // namespace

// Folders that exist already are kept. The stage is 1920 x 1080 until stage() or plainSlides()
// changes it.
PackageBuilder::PackageBuilder(fs::path package) : package_(std::move(package)) {
    fs::create_directories(package_ / "Files");
    fs::create_directories(package_ / "Cache");
    document_ = PVDocument::make();
    document_->setFileURL(packageURL());
    stage(1920, 1080);
}

PackageBuilder& PackageBuilder::stage(int64_t width, int64_t height) {
    document_->settings()->setWidth(width);
    document_->settings()->setHeight(height);
    return *this;
}

// The counter goes up on every call, whatever the extension, so names do not repeat within one
// builder: media-4.png is followed by media-5.wav.
fs::path PackageBuilder::generatedFile(const std::string& extension) {
    return generated_ / ("media-" + std::to_string(++files_) + "." + extension);
}

// Imports the file and waits for the outcome. The callback writes to locals of this function, so
// it must have run before the return; the wait on the serial queue is there for that, and the
// check after it also fails when the callback has not run.
std::shared_ptr<PVMediaFileRef> PackageBuilder::imported(const fs::path& file) {
    auto ref = PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath(file.string()));
    std::shared_ptr<platform::Error> failure;
    bool done = false;
    PVFileRefController::sharedController()->importFile(ref, document_, [&](std::shared_ptr<platform::Error> error) {
        failure = std::move(error);
        done = true;
    });
    // A link completes at once, a copy on the serial background queue.
    PVBackgroundQueue::sharedQueue()->serialQueue()->sync([] {});
    require(done && !failure, "cannot import " + file.string());
    return ref;
}

std::shared_ptr<PVSlide> PackageBuilder::addSlide(const SlideSpec& spec) {
    auto slide = PVSlide::slideWithDocument(document_, document_);
    slide->setDuration(spec.duration);
    slide->setContinueType(spec.continueType);
    slide->transitionItem()->setType(spec.transition);
    slide->transitionItem()->setDuration(spec.transitionDuration);
    document_->insertObjectInSlidesAtIndex(slide, document_->countOfSlides());
    return slide;
}

// Sets the stage and background of the whole document, so slides added earlier change too.
PackageBuilder& PackageBuilder::plainSlides(int count, const SlideSpec& spec) {
    stage(160, 90);
    document_->settings()->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.6, 1));
    for (int i = 0; i < count; ++i) addSlide(spec);
    return *this;
}

// Gives the item a start and an end transform, with one linear envelope for the way between them.
// Equal ends keep it still, as with PDF pages, titles and movies.
void PackageBuilder::place(const std::shared_ptr<PVSlide>& slide, const std::shared_ptr<PVVisualItem>& item, Point from,
                           double fromZoom, Point to, double toZoom) {
    slide->insertObjectInVisualItemsAtIndex(item, slide->countOfVisualItems());
    item->setTransforms({PVTransform::transformWithPosition(from, fromZoom, 0),
                         PVTransform::transformWithPosition(to, toZoom, 0)});
    item->setAnimations({PVAnimationEnvelope::linearEnvelope()});
}

std::shared_ptr<PVImageItem> PackageBuilder::addPicture(const std::shared_ptr<PVSlide>& slide, const PictureSpec& spec) {
    // The extension has to match the encoder chosen below. A plain fill goes to PNG, which is
    // lossless and keeps the exact colour; a landscape goes to JPEG, the only case where quality
    // and seed count.
    const fs::path file = generatedFile(spec.fill ? "png" : "jpg");
    if (spec.fill)
        writeFile(file, encodePNG(*solidImage(spec.width, spec.height, *spec.fill)));
    else
        writeFile(file, encodeJPEG(*landscape(spec.width, spec.height, spec.seed), spec.quality));
    auto item = PVImageItem::imageItemWithFileRef(imported(file), document_, nullptr);
    place(slide, item, spec.fromPosition, spec.fromZoom, spec.toPosition, spec.toZoom);
    return item;
}

std::shared_ptr<PVImageItem> PackageBuilder::addPictureLinkedTo(const std::shared_ptr<PVSlide>& slide,
                                                               const fs::path& file) {
    // substr(1) drops the dot, ".jpg" to "jpg"; a file without an extension makes it throw
    // std::out_of_range.
    const fs::path link = generatedFile(file.extension().string().substr(1));
    // The same bytes get a fresh name without being copied. Both paths must lie on one file
    // system, or this throws.
    fs::create_hard_link(file, link);
    auto item = PVImageItem::imageItemWithFileRef(imported(link), document_, nullptr);
    place(slide, item, {0, 0}, 1.0, {0, 0}, 1.0);
    return item;
}

std::shared_ptr<PVImageItem> PackageBuilder::addPDFPage(const std::shared_ptr<PVSlide>& slide, const std::string& heading,
                                                       double widthPoints, double heightPoints) {
    const fs::path file = generatedFile("pdf");
    writeFile(file, pdfChartPage(widthPoints, heightPoints, heading));
    auto item = PVImageItem::imageItemWithFileRef(imported(file), document_, nullptr);
    place(slide, item, {0, 0}, 1.0, {0, 0}, 1.0);
    return item;
}

std::shared_ptr<PVTitleItem> PackageBuilder::addTitle(const std::shared_ptr<PVSlide>& slide, const std::string& text,
                                                      double pointSize, Point position) {
    using namespace platform::text;
    auto string = AttributedString::make(text, {{FontAttributeName, Font("Helvetica-Bold", pointSize)},
                                                {ForegroundColorAttributeName, platform::Color::rgb(1, 1, 1)}});
    auto title = PVTitleItem::titleItemWithText(string, document_, nullptr);
    place(slide, title, position, 1.0, position, 1.0);
    // The check on the next line needs the image to exist by the time this call returns.
    title->createCachedImageAsync(false);
    require(title->cachedImageFile() != nullptr, "no image of the title \"" + text + "\"");
    return title;
}

std::shared_ptr<PVAudioItem> PackageBuilder::addTone(const std::shared_ptr<PVSlide>& slide, const WAVSpec& spec,
                                                     uint64_t length) {
    const fs::path file = generatedFile("wav");
    writeWAV(file, spec);
    // Sound goes into the slide's list of audio items and gets no transforms, so it does not pass
    // through place().
    auto item = PVAudioItem::audioItemWithFileRef(imported(file), document_, slide);
    item->setLength(length);
    slide->insertObjectInAudioItemsAtIndex(item, slide->countOfAudioItems());
    return item;
}

// Takes the spec by value, so forcing sound without pictures for the .m4a file leaves the caller's
// spec as it was. An empty melody gives the steady 440-Hz tone.
std::shared_ptr<PVAudioItem> PackageBuilder::addMelody(const std::shared_ptr<PVSlide>& slide, MovieSpec spec,
                                                       uint64_t length) {
    const fs::path file = generatedFile("m4a");
    spec.video = false;
    spec.audio = true;
    writeMovie(file, spec);
    auto item = PVAudioItem::audioItemWithFileRef(imported(file), document_, slide);
    item->setLength(length);
    slide->insertObjectInAudioItemsAtIndex(item, slide->countOfAudioItems());
    return item;
}

// Reuses addMelody() and then changes the item, which is already in the slide by then: tagged as
// narration, not looping, with ducking on.
std::shared_ptr<PVAudioItem> PackageBuilder::addNarration(const std::shared_ptr<PVSlide>& slide, const MovieSpec& spec,
                                                          double duckingFactor, uint64_t length) {
    auto item = addMelody(slide, spec, length);
    item->setTag(PVAudioTrackNarration);
    item->setLoops(false);
    item->setDuckingEnabled(true);
    item->setDuckingFactor(duckingFactor);
    return item;
}

std::shared_ptr<PVMovieItem> PackageBuilder::addMovie(const std::shared_ptr<PVSlide>& slide, const MovieSpec& spec) {
    const fs::path file = generatedFile("mov");
    writeMovie(file, spec);
    auto item = PVMovieItem::movieItemWithFileRef(imported(file), document_, nullptr);
    place(slide, item, {0, 0}, 1.0, {0, 0}, 1.0);
    item->waitForAsyncProperties();
    return item;
}

// Markers stand in the order of the calls; nothing here sorts them by time.
std::shared_ptr<PVAudioMarker> PackageBuilder::addMarker(const std::shared_ptr<PVAudioItem>& item, double time,
                                                         bool active) {
    auto marker = PVAudioMarker::audioMarkerWithDocument(document_, item);
    marker->setTime(time);
    marker->setActive(active);
    item->insertObjectInMarkersAtIndex(marker, item->countOfMarkers());
    return marker;
}

std::shared_ptr<PVChapter> PackageBuilder::addChapter(const std::shared_ptr<PVSlide>& slide, const std::string& name) {
    auto chapter = PVChapter::chapterWithName(name, document_, slide);
    slide->setChapter(chapter);
    return chapter;
}

// The first wait lets pending work reach the document before it is written, the second lets work
// that saving started come to its end. A null result means that no error was reported.
std::shared_ptr<platform::Error> PackageBuilder::save() {
    finishBackgroundWork(*document_);
    std::shared_ptr<platform::Error> error;
    document_->saveToURL(packageURL(), kPictorelloSlideshowUTI, &error);
    finishBackgroundWork(*document_);
    return error;
}

void PackageBuilder::writeRawPlist(const fs::path& package, const Value& root, platform::PropertyListFormat format) {
    const platform::Data bytes = platform::PropertyList::write(root, format);
    writeRawPlist(package, std::string(bytes.begin(), bytes.end()));
}

// Writes the bytes unchecked, so a test can plant a damaged plist. An existing plist is replaced;
// the package folder is made if needed, but not Files or Cache inside it.
void PackageBuilder::writeRawPlist(const fs::path& package, const std::string& bytes) {
    fs::create_directories(package);
    std::ofstream(package / "Slideshow.plist", std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace pvtest
