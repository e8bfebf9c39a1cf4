// The snippet description: its dictionary form is its own keyed archive, raising the revision on
// every write; reading admits nothing but the class itself and plain values.
#include "PVValuesTestSupport.h"

#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSnippetInfo.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/PropertyList.h>

#include <gtest/gtest.h>

using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

// The fields are given values that differ from those of a new description, so one lost in writing
// or copying shows up. The revision of 4 becomes 5 on the first write.
std::shared_ptr<PVSnippetInfo> filledSnippet() {
    auto info = PVSnippetInfo::snippetInfoWithDocument(nullptr, nullptr);
    info->setIdentifier("com.example.snippet");
    info->setRevision(4);
    info->setMinimumApplicationVersion(4100);
    info->setInstallationPath("Snippets/Intro");
    info->setDisplayNames(Dictionary{{"en", "Intro"}, {"de", "Einleitung"}});
    info->setUniversal(true);
    info->setSortPriority(-7);
    info->setCreatorURL("https://example.com/");
    info->setSourceURL("https://example.com/intro");
    return info;
}

// The UUID is left out on purpose, because reading and copying both give the result a new one.
void expectSameFields(const PVSnippetInfo& a, const PVSnippetInfo& b) {
    EXPECT_EQ(a.identifier(), b.identifier());
    EXPECT_EQ(a.revision(), b.revision());
    EXPECT_EQ(a.minimumApplicationVersion(), b.minimumApplicationVersion());
    EXPECT_EQ(a.installationPath(), b.installationPath());
    EXPECT_EQ(a.displayNames(), b.displayNames());
    EXPECT_EQ(a.isUniversal(), b.isUniversal());
    EXPECT_EQ(a.sortPriority(), b.sortPriority());
    EXPECT_EQ(a.creatorURL(), b.creatorURL());
    EXPECT_EQ(a.sourceURL(), b.sourceURL());
}

std::shared_ptr<PVSnippetInfo> read(const Value& plist) {
    return PVModelElement::makeWithPlist<PVSnippetInfo>(plist, nullptr, nullptr);
}

TEST(PVSnippetInfo, NewDescriptionsAreEmpty) {
    auto info = PVSnippetInfo::snippetInfoWithDocument(nullptr, nullptr);
    EXPECT_FALSE(info->identifier());
    EXPECT_EQ(info->revision(), 0);
    EXPECT_EQ(info->displayNames(), Value::dictionary());
    EXPECT_FALSE(info->isUniversal());
    // A null value is accepted and gives an empty description, unlike the wrong types and broken
    // data in the throwing test below.
    auto fromNothing = read(Value());
    ASSERT_TRUE(fromNothing);
    expectSameFields(*fromNothing, *info);
}

TEST(PVSnippetInfo, WritingRaisesTheRevisionAndReadsBackUnderANewUuid) {
    auto info = filledSnippet();
    // The revision is raised before the fields are archived: 4 becomes 5 in the object and 5 is
    // what the data holds. Were it raised afterwards, the description read back would say 4.
    Value first = info->plist();
    EXPECT_EQ(info->revision(), 5);
    ASSERT_TRUE(first.isData());
    auto back = read(first);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->revision(), 5);
    EXPECT_NE(back->uuid(), info->uuid());
    expectSameFields(*back, *info);

    // A second write of the same object raises it again, so calling plist() merely to look at the
    // fields changes them.
    EXPECT_EQ(read(info->plist())->revision(), 6);
    EXPECT_EQ(info->revision(), 6);
}

TEST(PVSnippetInfo, ForeignOrBrokenDataThrows) {
    // Valid data is needed for the truncated case. In the archive built next, the numbers index
    // the object list: the root is entry 1, its class is entry 2, its base is entry 0, the null
    // marker, and its text is entry 3. It is well formed, so what must be refused is the class.
    Data good = filledSnippet()->plist().asData();
    // An archive naming a URL class, as another writer might store one.
    Value url = Dictionary{{"$archiver", "NSKeyedArchiver"},
                           {"$version", 100000},
                           {"$top", Dictionary{{"root", platform::Uid{1}}}},
                           {"$objects", Value::array({"$null",
                                                      Dictionary{{"$class", platform::Uid{2}},
                                                                 {"NS.base", platform::Uid{0}},
                                                                 {"NS.relative", platform::Uid{3}}},
                                                      Dictionary{{"$classname", "NSURL"},
                                                                 {"$classes", Value::array({"NSURL", "NSObject"})}},
                                                      "file:///etc/passwd"})}};
    struct Case {
        const char* name;
        Value plist;
    };
    // The cases fail at different stages: bytes that do not parse, data that is no snippet
    // archive, well-formed archives of another class, and values that are not data at all. A plain
    // dictionary is refused even with a valid key, since the written form is data.
    const Case cases[] = {
        {"garbage", Value(Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3})},
        {"truncated", Value(Data(good.begin(), good.begin() + good.size() / 2))},
        {"a colour", Value(PVColor::colorWithRed(1, 0, 0, 1)->data())},
        {"a colour element", Value(platform::KeyedArchiver::archivedDataWithRootValue(Value(PVColor::colorWithRed(1, 0, 0, 1))))},
        {"a URL", Value(platform::PropertyList::write(url, platform::PropertyListFormat::Binary))},
        {"a dictionary", Value(Dictionary{{"identifier", "x"}})},
        {"a string", Value("snippet")},
    };
    // The name is printed on failure, because the loop would otherwise not tell which case did not
    // throw.
    for (const Case& c : cases) EXPECT_THROW(read(c.plist), platform::Exception) << c.name;
}

TEST(PVSnippetInfo, DisplayNamesAreStoredAsACopyAndEqualOnesRecordNoUndo) {
    auto document = pvtest::makeDocument(true, false);
    auto info = PVSnippetInfo::snippetInfoWithDocument(document, document);
    Value names = Dictionary{{"en", "Intro"}};
    info->setDisplayNames(names);
    document->undoManager()->removeAllActions();
    // An equal dictionary built separately must count as no change, so the comparison is by
    // content.
    info->setDisplayNames(Value(Dictionary{{"en", "Intro"}}));
    EXPECT_FALSE(document->undoManager()->canUndo());
    // The caller's dictionary grows to two entries after it was stored, while the description
    // still has one.
    names.set("fr", "Intro");
    EXPECT_EQ(info->displayNames().size(), 1u);

    // Now the two entries differ from the stored one, so the change is recorded and undo brings
    // the single entry back.
    info->setDisplayNames(names);
    EXPECT_TRUE(document->undoManager()->canUndo());
    document->undoManager()->undo();
    EXPECT_EQ(info->displayNames(), Value(Dictionary{{"en", "Intro"}}));

    // The colour is an object and not a plain value, so the whole dictionary is turned down and
    // the earlier names stay.
    info->setDisplayNames(Value(Dictionary{{"object", Value(PVColor::colorWithRed(0, 0, 0, 1))}}));  // refused
    EXPECT_EQ(info->displayNames(), Value(Dictionary{{"en", "Intro"}}));
}

TEST(PVSnippetInfo, CopiesHaveTheirOwnFieldsAndUuid) {
    auto info = filledSnippet();
    auto copy = std::dynamic_pointer_cast<PVSnippetInfo>(info->copy());
    ASSERT_TRUE(copy);
    // The revision is among the compared fields: copying leaves it at 4 on both sides, where
    // writing would have raised it.
    expectSameFields(*copy, *info);
    EXPECT_NE(copy->uuid(), info->uuid());
    Value names = copy->displayNames();
    // Adding a third name to the copy must leave the source at two, which fails if both share one
    // dictionary.
    names.set("it", "Introduzione");
    copy->setDisplayNames(names);
    EXPECT_EQ(info->displayNames().size(), 2u);
    EXPECT_EQ(copy->displayNames().size(), 3u);
}

}  // namespace
