// write-fuzz-seeds: writes the generated part of the fuzz targets' seed corpora (`make fuzz-seeds`
// puts them in fuzz/corpus): shows written by the package builder, archives of their slides, rich
// text, small pictures of every format with metadata, PDF pages, and the phone's messages. Each
// file is written under its own name, so the inputs of past findings kept beside them stay.
#include <fuzz/PhoneRemoteStream.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/PackageBuilder.h>

#include <PVCore/model/PVSettings.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/text/Attributes.h>
#include <Platform/text/MutableAttributedString.h>
#include <Platform/text/RTFD.h>
#include <Platform/text/RTFWriter.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using platform::Data;

namespace {

// Set by main before any of the writers run, since write() puts every seed below it.
fs::path gCorpus;

// The folder is made on demand, so a new corpus needs no other set-up than its name here.
void write(const std::string& corpus, const std::string& name, const Data& bytes) {
    fs::create_directories(gCorpus / corpus);
    pvtest::writeFile(gCorpus / corpus / name, bytes);
}

// Takes the length from the string, so no terminating null ends up in the seed.
Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// Slideshow.plist of each show, the slides of each as keyed archives.
void writeShows(const fs::path& scratch) {
    {
        // The packages are built in the scratch folder; only the bytes read back out of them reach
        // the corpus.
        pvtest::PackageBuilder show(scratch / "Pictures.pvs");
        show.stage(640, 480);
        auto first = show.addSlide({.duration = 4});
        show.addPicture(first, {.width = 32, .height = 24, .toPosition = {20, -10}, .toZoom = 1.5, .fill = {}});
        show.addTitle(first, "Hello", 48, {0, -100});
        auto second = show.addSlide({.duration = 6, .transition = PVTransitionTypeCube});
        show.addPicture(second, {.width = 16, .height = 16, .fill = std::array<uint8_t, 4>{255, 0, 128, 255}});
        show.addChapter(second, "Second");
        // The package must be saved before its Slideshow.plist is read below. A failure becomes an
        // exception, which main reports and turns into exit code 1.
        if (auto error = show.save()) throw std::runtime_error(error->description());
        write("document", "pictures-titles.plist", pvtest::readFile(show.package() / "Slideshow.plist"));
        // The saved list is parsed and written again as binary, so the two document seeds hold the
        // same values and differ in format.
        const platform::Value root = platform::PropertyList::read(pvtest::readFile(show.package() / "Slideshow.plist"));
        pvtest::PackageBuilder::writeRawPlist(scratch / "Binary.pvs", root, platform::PropertyListFormat::Binary);
        write("document", "pictures-titles-binary.plist", pvtest::readFile(scratch / "Binary.pvs/Slideshow.plist"));
        size_t index = 0;
        // The slides are archived one by one and numbered from 0, so this show gives slide-0 and
        // slide-1.
        for (const auto& slide : show.document()->slides())
            write("keyed-archive", "slide-" + std::to_string(index++),
                  platform::KeyedArchiver::archivedDataWithRootValue(platform::Value(slide)));
        // The other archives leave the format to the archiver's default; this one asks for XML, so
        // that the reader of archives is also seeded with that form.
        write("keyed-archive", "settings-xml",
              platform::KeyedArchiver::archivedDataWithRootValue(platform::Value(show.document()->settings()),
                                                                 platform::PropertyListFormat::XML));
    }
    {
        pvtest::PackageBuilder show(scratch / "Sound.pvs");
        auto slide = show.addSlide({.duration = 3, .continueType = PVContinueTypeAfterDuration});
        auto tone = show.addTone(slide, {.seconds = 0.5}, 2);
        // The marker at 0.25 lies in the middle of the half-second tone.
        show.addMarker(tone, 0.25);
        // The inner call adds the slide and hands it straight to addMovie, as nothing else needs
        // it.
        show.addMovie(show.addSlide({.duration = 2}), {.seconds = 0.2, .width = 32, .height = 24});
        if (auto error = show.save()) throw std::runtime_error(error->description());
        write("document", "sound-movie.plist", pvtest::readFile(show.package() / "Slideshow.plist"));
        // Counting starts at 0 again, so the names need the "sound-slide-" prefix to stay apart
        // from the first show's slides.
        size_t index = 0;
        for (const auto& element : show.document()->slides())
            write("keyed-archive", "sound-slide-" + std::to_string(index++),
                  platform::KeyedArchiver::archivedDataWithRootValue(platform::Value(element)));
    }
}

// Styled text with an attachment as RTFD and as RTF; RTF of the words other writers use.
void writeText() {
    using namespace platform::text;
    // The second line has characters of two, three and four UTF-8 bytes. The last one lies outside
    // the basic plane and takes a surrogate pair in UTF-16, so its length differs between the
    // encodings.
    auto text = MutableAttributedString::make("Title\nSecond line: caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x89 ",
                                              {{FontAttributeName, Font("Helvetica-Bold", 36)},
                                               {ForegroundColorAttributeName, platform::Color::rgb(1, 0.5, 0, 0.75)}});
    // Ranges are a start and a length: 0 and 5 cover "Title", 6 and 6 cover "Second", and the
    // newline at 5 stays out of both.
    text->addAttribute(UnderlineStyleAttributeName, platform::Value(1), {0, 5});
    text->addAttribute(KernAttributeName, platform::Value(1.5), {6, 6});
    const TextAttachment dot{"dot.png",
                             std::make_shared<const Data>(pvtest::encodePNG(*pvtest::solidImage(2, 2, {255, 0, 0, 255})))};
    // An attachment is one placeholder character that carries the attachment as an attribute. It
    // is appended last, so the ranges above are not shifted.
    text->appendAttributedString(
        *AttributedString::makeWithUTF16(std::u16string(1, AttachmentCharacter), {{AttachmentAttributeName, dot}}));
    // The length is taken after the append; taken earlier, it would cut the attachment off both
    // seeds.
    const platform::Range all{0, text->length()};
    write("rtf", "styled.rtfd", RTFD::dataFromAttributedString(*text, all));
    write("rtf", "styled.rtf", RTFWriter::write(*text, all));
    write("keyed-archive", "attributed-string",
          platform::KeyedArchiver::archivedDataWithRootValue(platform::Value(std::shared_ptr<platform::Object>(text))));
    write("rtf", "code-pages.rtf",
          bytesOf("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;\\f1\\fcharset128 MS-Gothic;}"
                  "\\f0 caf\\'e9 \\uc2\\u8364\\'80\\'80 {\\f1 \\'82\\'a0}\\par\\pard\\qc\\sl-240 centred}"));
    write("rtf", "destinations.rtf",
          bytesOf("{\\rtf1{\\*\\generator x;}{\\info{\\title t}}{\\stylesheet{\\s1 s;}}{\\pict\\pngblip 89504e47}"
                  "{\\colortbl;\\red255\\green0\\blue0;}\\cf1\\b\\i\\strike text\\bin3 abc\\tab{\\NeXTGraphic a.png \\width1 "
                  "\\height1}\\u-3908?}"));
    // Ends with five groups still open: the outermost one and the four opened after "deep".
    write("rtf", "cut-short.rtf", bytesOf("{\\rtf1\\ansi{\\fonttbl\\f0 Times;}\\f0\\fs48 deep {{{{ unclosed"));
}

// Small pictures of each format, with metadata and an EXIF thumbnail in the JPEG; a PDF.
void writeImages() {
    const auto picture = pvtest::quadrantImage(16, 12);
    const Data jpeg = pvtest::encodeJPEG(*picture);
    write("image-header", "plain.jpg", jpeg);
    // Starts from the same JPEG as the plain seed, so the two differ by their metadata. The
    // thumbnail is a complete JPEG of its own inside the EXIF data, and 28/10 is the fraction EXIF
    // keeps for an aperture of 2.8.
    write("image-header", "metadata.jpg",
          pvtest::withMetadata(jpeg, {.orientation = 6,
                                      .exposureOneOver125 = true,
                                      .keywords = {"harbour", "boats"},
                                      .exifThumbnail = pvtest::encodeJPEG(*pvtest::quadrantImage(8, 6)),
                                      .exifTags = {{"Exif.Photo.FNumber", "28/10"}},
                                      .iptcTags = {{"Iptc.Application2.ObjectName", "Harbour"}}}));
    write("image-header", "progressive.jpg", pvtest::jpegWithScans(12));
    write("image-header", "plain.png", pvtest::encodePNG(*picture));
    write("image-header", "oriented.png", pvtest::withMetadata(pvtest::encodePNG(*picture), {.orientation = 3}));
    write("image-header", "frames.gif", pvtest::encodeGIF({picture, pvtest::solidImage(16, 12, {255, 0, 0, 255})}));
    // The two pages differ in size, 16 by 12 and 8 by 8, unlike the GIF frames above, which are
    // both 16 by 12.
    write("image-header", "pages.tiff", pvtest::encodeTIFF({picture, pvtest::quadrantImage(8, 8)}));
    write("image-header", "plain.webp", pvtest::encodeWebP(*picture));
    write("image-header", "plain.heic", pvtest::encodeHEIF(*picture));
    write("image-header", "pages.pdf", pvtest::pdfWithPage(200, 100, 2));
}

// One message of each command alone, and all of them in one stream read in pieces.
void writeMessages() {
    const auto messages = pvfuzz::phoneRemoteSeedMessages();
    // The command number alone makes the name, so two messages with one command would share a
    // file.
    for (const platform::Dictionary& message : messages)
        write("phone-remote", "command-" + std::to_string(message.get("command").asInteger()),
              pvfuzz::phoneRemoteFuzzInput({message}));
    Data pieces{3, 7, 1, 200};
    const Data stream = pvfuzz::phoneRemoteFuzzInput(messages);
    // The four bytes of pieces take the place of the stream's first byte, which is skipped here;
    // the messages after it are copied unchanged. The stream must therefore hold at least one
    // byte.
    pieces.insert(pieces.end(), stream.begin() + 1, stream.end());
    write("phone-remote", "all-in-pieces", pieces);
}

}  // namespace

// Exits with 2 for wrong usage, 1 when a seed could not be made and 0 when all are written. Seeds
// written before a failure stay.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    gCorpus = argv[1];
    try {
        // Lives inside the try block, so it is destroyed when a writer throws as well as after
        // success.
        pvtest::TemporaryDirectory scratch;
        writeShows(scratch.path());
        writeText();
        writeImages();
        writeMessages();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
