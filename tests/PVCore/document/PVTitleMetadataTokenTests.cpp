// Metadata tokens: the EXIF and IPTC values of the picture before a title on its slide (JPEGs
// written here through exiv2), read afresh at each render and shown in the user's locale; the
// show's music as song, album, artist and web-address lists and as the credits text, with values a
// client's observer fills in from the sound file's own tags.
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/items/PVTitleTokenObserverAudioMetadata.h>

#include <Platform/foundation/NotificationCenter.h>
#include <Platform/foundation/URL.h>
#include <Platform/media/MediaTags.h>

#include <tests/PVCore/document/TitleTokenTestSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/MediaFixtures.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using platform::Value;

namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

// Eight tokens joined by seven bars, so a value that is absent leaves its place empty and the
// position tells which one it was. A picture without tags renders as seven bars; with the file
// name and its bar in front there are eight.
constexpr const char* kImageTokens =
    "<IMAGE-TITLE>|<IMAGE-CAPTION>|<CAPTURE-DATE>|<CAPTURE-TIME>|<EXPOSURE-TIME>|<APERTURE>|<FOCAL-LENGTH>|<ISO-SPEED>";

// Titles here render picture tags that are rewritten on disk behind the item's back. The item gets
// no notice of such a write, so a changed text proves that rendering reads the file again.
class MetadataTokens : public pvtest::TitleTokenTest {
protected:
    // The picture's file rewritten as a JPEG holding the tags.
    static void writePicture(const std::shared_ptr<PVImageItem>& picture, const Tags& exif, const Tags& iptc = {}) {
        // The whole file is replaced, so no tag of an earlier call survives. The path comes from
        // fileRef(), the file the item uses at this moment, and two items sharing that file would
        // both see the new tags.
        pvtest::MetadataFixture metadata;
        metadata.exifTags = exif;
        metadata.iptcTags = iptc;
        pvtest::writeFile(picture->fileRef()->path(),
                          pvtest::withMetadata(pvtest::encodeJPEG(*pvtest::solidImage(16, 16, {255, 40, 80, 120})),
                                               metadata));
    }
};

TEST_F(MetadataTokens, EveryRowOfTheTableInTheUsersLocale) {
    auto slide = builder.addSlide();
    auto before = builder.addPicture(slide);
    auto title = builder.addTitle(slide, std::string("<IMAGE-FILENAME>|") + kImageTokens);
    auto after = builder.addPicture(slide, {.seed = 2});
    // The picture behind the title gets a title of its own. If the search for a target went the
    // wrong way, "Wrong picture" would appear in the text.
    writePicture(after, {}, {{"Iptc.Application2.ObjectName", "Wrong picture"}});
    // The bitmap is given before the pump, so the update flag seen afterwards can only come from
    // preparing the title.
    giveBitmap(title);
    pump();
    // Finding a target at preparation counts as a change while the title shows image tokens.
    EXPECT_TRUE(title->cachedImageNeedsUpdate());
    // The file name token follows the original file reference, while the tags are written to and
    // read from the current one.
    const std::string name = fs::path(before->originalFileRef()->path()).filename().string();
    // An empty name would let the comparisons pass even if the file name token rendered nothing.
    ASSERT_FALSE(name.empty());

    // The first row fills both sources of a value to fix which wins: the original date over the
    // digitized one, ApertureValue over FNumber, the 35 mm focal length over the plain one, and
    // the IPTC caption over the EXIF description. The second row leaves out the winners to show
    // the fallbacks.
    const struct {
        const char* language;
        // ApertureValue is a logarithmic EXIF unit: the f-number is 2^(value / 2), so 4/1 gives f4
        // and 6/1 gives f8. FNumber is used directly, 28/10 as f2.8 and 802/100 as f8. Exposure
        // times are shown as standard steps: 1/100 becomes 1/125 and 1/200 becomes 1/250, while
        // 5/2 is written as 2.5s.
        Tags exif;
        Tags iptc;
        // Without the file name, which the loop puts in front. The space before PM is a narrow
        // no-break space, as the locale data writes it; an ordinary space would not match.
        std::string expected;
    } cases[] = {
        {"en_US",
         {{"Exif.Photo.DateTimeOriginal", "2021:06:05 14:03:22"},
          {"Exif.Photo.DateTimeDigitized", "2019:01:01 08:00:00"},
          {"Exif.Photo.ExposureTime", "1/125"},
          {"Exif.Photo.ApertureValue", "4/1"},
          {"Exif.Photo.FNumber", "28/10"},
          {"Exif.Photo.FocalLengthIn35mmFilm", "50"},
          {"Exif.Photo.FocalLength", "355/10"},
          {"Exif.Photo.ISOSpeedRatings", "400"},
          {"Exif.Image.ImageDescription", "Not the caption"}},
         {{"Iptc.Application2.ObjectName", "Harbour"}, {"Iptc.Application2.Caption", "Boats at dawn"}},
         "Harbour|Boats at dawn|Jun 5, 2021|2:03\u202FPM|1/125s|f4|50mm|ISO 400"},
        // The second sources of each row, in German.
        {"de_DE",
         {{"Exif.Photo.DateTimeDigitized", "2021:06:05 14:03:22"},
          {"Exif.Photo.ExposureTime", "1/100"},
          {"Exif.Photo.FNumber", "28/10"},
          {"Exif.Photo.FocalLength", "355/10"},
          {"Exif.Image.ImageDescription", "Quay"}},
         {},
         "|Quay|05.06.2021|14:03|1/125s|f2.8|35.5mm|"},
        {"en",
         {{"Exif.Photo.ExposureTime", "5/2"}, {"Exif.Photo.FNumber", "802/100"}, {"Exif.Photo.FocalLength", "50/1"}},
         {},
         "||||2.5s|f8|50mm|"},
        {"en", {{"Exif.Photo.ExposureTime", "1/200"}, {"Exif.Photo.ApertureValue", "6/1"}}, {}, "||||1/250s|f8||"},
        // Shorter than 1/8000 s, a date that does not read.
        {"en", {{"Exif.Photo.ExposureTime", "1/10000"}, {"Exif.Photo.DateTimeOriginal", "2021-06-05"}}, {}, "|||||||"},
        {"en", {}, {}, "|||||||"},
    };
    // One title serves all the rows, with no pump in between. Only the language and the file
    // change, so each row also shows that nothing of the row before is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        environment.set("LANGUAGE", c.language);
        writePicture(before, c.exif, c.iptc);
        EXPECT_EQ(rendered(title), name + "|" + c.expected);
    }

    // A file that is not there, or not a picture, gives nothing.
    fs::remove(before->fileRef()->path());
    EXPECT_EQ(rendered(title), name + "||||||||");
    pvtest::writeFile(before->fileRef()->path(), std::string("not a picture"));
    EXPECT_EQ(rendered(title), name + "||||||||");
}

TEST_F(MetadataTokens, OnlyAPictureBeforeTheTitleCounts) {
    auto slide = builder.addSlide();
    // The title is added first and so lies at index 0 with both pictures behind it. It has no
    // target, and all eight places stay empty.
    auto title = builder.addTitle(slide, kImageTokens);
    auto first = builder.addPicture(slide);
    auto second = builder.addPicture(slide, {.seed = 3});
    writePicture(first, {{"Exif.Photo.ISOSpeedRatings", "100"}});
    writePicture(second, {{"Exif.Photo.ISOSpeedRatings", "200"}});
    pump();
    EXPECT_EQ(rendered(title), "|||||||");

    // Moved behind the first picture: its target follows the slide's items.
    giveBitmap(title);
    // Taking out index 0 leaves the two pictures, and inserting at 1 gives first picture, title,
    // second picture. The ISO value must then be the 100 of the first. The local pointer keeps the
    // title alive while no slide holds it.
    slide->removeObjectFromVisualItemsAtIndex(0);
    slide->insertObjectInVisualItemsAtIndex(title, 1);
    pump();
    EXPECT_EQ(rendered(title), "|||||||ISO 100");
    EXPECT_TRUE(title->cachedImageNeedsUpdate());

    // Another file for the target renders the title again.
    giveBitmap(title);
    // The target item stays the same and only its file changes, to the one tagged ISO 200. The
    // bitmap is given again just before, so the flag belongs to this change alone.
    first->setFileRef(second->fileRef());
    pump();
    EXPECT_TRUE(title->cachedImageNeedsUpdate());
    EXPECT_EQ(rendered(title), "|||||||ISO 200");
}

// ---- Music and credits ----

class MusicTokens : public pvtest::TitleTokenTest {
protected:
    // A short real sound with the values the tokens show. The track is stored as the item's tag,
    // and it decides whether the song, artist, album and address lists take the item in.
    std::shared_ptr<PVAudioItem> song(const std::shared_ptr<PVSlide>& slide, const std::string& name,
                                      const std::string& artist, long track = PVAudioTrackMusic) {
        auto item = builder.addTone(slide, {.seconds = 0.2});
        item->setTag(track);
        item->setName(name);
        item->setArtists(std::vector<std::string>{artist});
        return item;
    }
    // Another item over the same file.
    static std::shared_ptr<PVAudioItem> sameFile(const std::shared_ptr<PVAudioItem>& item,
                                                 const std::shared_ptr<PVSlide>& slide) {
        // A new reference made from the same URL, so the two items share the path but not the
        // reference object. Duplicates therefore can't be found by comparing references. The album
        // and addresses are not copied.
        auto ref = PVFileRef::fileRefWithURL<PVMediaFileRef>(item->fileRef()->url());
        auto copy = PVAudioItem::audioItemWithFileRef(ref, item->document(), slide);
        slide->insertObjectInAudioItemsAtIndex(copy, slide->countOfAudioItems());
        copy->setTag(item->tag());
        copy->setName(item->name());
        copy->setArtists(item->artists());
        return copy;
    }
};

TEST_F(MusicTokens, ListsAndCredits) {
    auto first = builder.addSlide();
    auto second = builder.addSlide();
    auto blue = song(first, "Blue", "Quay");
    sameFile(blue, second);
    // On the effects track the sound stays out of the four lists but still gets its place in the
    // credits.
    auto bang = song(second, "Bang", "Foley", PVAudioTrackEffects);
    bang->setArtists(std::nullopt);
    bang->setUrls(std::vector<std::string>{"https://fx.example/bang"});
    auto amber = song(second, "Amber", "Dune");
    amber->setAlbum("Sands");
    auto title = builder.addTitle(first, "<AUDIO-SONGS>|<AUDIO-ARTISTS>|<AUDIO-ALBUMS>|<AUDIO-URLS>");
    auto credits = builder.addTitle(first, "<AUDIO-CREDITS>");
    pump();

    // Each list is sorted and holds a value once: Blue was added first but follows Amber, and its
    // second item adds nothing. The last place is empty because the only address belongs to the
    // effect.
    EXPECT_EQ(rendered(title), "Amber\nBlue|Dune\nQuay|Sands|");
    // Credits keep the order of slides and items instead of sorting, and a repeated song is named
    // once. Without an artist the "by" is left out, an address goes on its own line, and a blank
    // line parts the entries. Amber's album is not mentioned.
    const std::string expected = "\u201CBlue\u201D by Quay\n\n\u201CBang\u201D\nhttps://fx.example/bang\n\n"
                                 "\u201CAmber\u201D by Dune";
    EXPECT_EQ(rendered(credits), expected);
    // rfind from position 0 finds only a match at the very start, so this is a prefix test: the
    // document's own text goes on after these entries.
    EXPECT_EQ(document()->audioCredits().rfind(expected + "\n\n", 0), 0u);
    EXPECT_EQ(PVTitleTokenObserverAudioCredits::creditsForAudioItems({blue}), "\u201CBlue\u201D by Quay");
    EXPECT_EQ(PVTitleTokenObserverAudioCredits::creditsForAudioItems({}), "");

    // A track change is announced: the credits title renders again, the other one too (its lists).
    giveBitmap(credits);
    giveBitmap(title);
    // There is no pump before the checks, so the flags must be set during this call. Bang then
    // joins the songs between Amber and Blue and brings its address; it has no artist, so that
    // list stays as it was.
    bang->setTag(PVAudioTrackMusic);
    EXPECT_TRUE(credits->cachedImageNeedsUpdate());
    EXPECT_TRUE(title->cachedImageNeedsUpdate());
    EXPECT_EQ(rendered(title), "Amber\nBang\nBlue|Dune\nQuay|Sands|https://fx.example/bang");
}

TEST_F(MusicTokens, AClientFillsMissingValuesFromTheSoundFilesTags) {
    auto slide = builder.addSlide();
    const fs::path file = scratch / "night.mp3";
    pvtest::writeMovie(file, {.seconds = 0.3, .video = false,
                              .tags = {{"title", "Night Song"}, {"artist", "Tide"}, {"album", "Shore"}}});
    // Made straight from the file, so that the item has no name, artist or album of its own.
    // Values set on it would leave nothing for the observer to fill.
    auto item = PVAudioItem::audioItemWithFileRef(
        PVFileRef::fileRefWithURL<PVMediaFileRef>(platform::URL::fileURLWithPath(file.string())), document(), slide);
    slide->insertObjectInAudioItemsAtIndex(item, 0);
    item->setTag(PVAudioTrackMusic);

    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<std::shared_ptr<PVAudioItem>> asked;
    // The empty Value as the object accepts notifications about whichever item is asked for. The
    // block holds a reference to the local list, so the observer must be removed before that list
    // goes.
    const auto token = center.addObserverForName(
        kPVUpdateAudioItemMetadataNotification, Value(), [&](const platform::Notification& notification) {
            const auto copy = notification.object.objectAs<PVAudioItem>();
            // Recorded before the tags are read, so a request is counted even when the file gives
            // none and the values stay unset.
            asked.push_back(copy);
            const auto tags = platform::media::MediaTags::read(copy->fileRef()->path());
            if (!tags) return;
            copy->setName(tags->title);
            copy->setArtists(tags->artists);
            copy->setAlbum(tags->album);
        });
    auto title = builder.addTitle(slide, "<AUDIO-SONGS> / <AUDIO-CREDITS>");
    pump();
    EXPECT_EQ(rendered(title), "Night Song / \u201CNight Song\u201D by Tide");
    center.removeObserver(token);

    ASSERT_FALSE(asked.empty());
    // The copy belongs to no document, and the item's own name stays unset after the render. The
    // values serve that one text only, which is why the last render, with the observer gone, is
    // empty again.
    EXPECT_NE(asked.front(), item);  // the client fills a copy
    EXPECT_EQ(asked.front()->document(), nullptr);
    EXPECT_FALSE(item->name());
    // Without a client nothing fills them.
    EXPECT_EQ(rendered(title), " / ");
}

}  // namespace
