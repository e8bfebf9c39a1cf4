// URLs in keyed archives: the platform's URL record ("NS.base" "$null", "NS.relative" the absolute
// string), stored once per URL, read back as file URLs only, with a base record applied and
// malformed records refused.
#include <Platform/foundation/Coding.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Object.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using platform::Array;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Uid;
using platform::URL;
using platform::Value;

namespace {

// Archives two URLs under "a" and "b".
class URLHolder : public platform::Object, public platform::Coding {
public:
    // The name under which the class is registered, allowed for decoding and written in the
    // hand-made class record, so the three have to agree.
    static constexpr const char* ClassName = "URLHolder";
    std::string className() const override { return ClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeURL(a, "a");
        coder.encodeURL(b, "b");
    }
    // A key that is absent does not fail the decode: the hand-made archives below give the holder
    // no "b", and it is still built.
    bool initWithCoder(KeyedUnarchiver& coder) override {
        a = coder.decodeURL("a");
        b = coder.decodeURL("b");
        return true;
    }
    URL a, b;
};

class KeyedArchiveURL : public testing::Test {
protected:
    // Runs once, before the first test. The unarchiver builds a holder through the factory
    // registered here under the archived class name, so decoding a holder depends on it.
    static void SetUpTestSuite() {
        platform::Coding::registerClass(URLHolder::ClassName, {URLHolder::ClassName, "NSObject"},
                                        [] { return std::make_shared<URLHolder>(); });
    }

    static Value archive(const URL& a, const URL& b) {
        auto holder = std::make_shared<URLHolder>();
        holder->a = a;
        holder->b = b;
        return KeyedArchiver::archivedValueWithRootValue(Value(holder));
    }
    static std::shared_ptr<URLHolder> decode(const Value& archive) {
        return KeyedUnarchiver::unarchivedValue(archive, KeyedUnarchiver::propertyListClassesAnd({URLHolder::ClassName}))
            .objectAs<URLHolder>();
    }
    // An archive of a holder whose "a" refers to the given entries' first one (appended after the
    // holder and its class record).
    static Value handMade(Array entries) {
        // Uids are positions in this array: 0 is "$null", 1 the holder, 2 its class record and 3
        // the URL class record, so the first given entry lands at 4 and the next at 5. Another
        // fixed entry here would shift the numbers the tests pass to urlRecord.
        Array objects{Value("$null"),
                      Dictionary{{"$class", Uid{2}}, {"a", Uid{4}}},
                      Dictionary{{"$classname", "URLHolder"}, {"$classes", Array{Value("URLHolder"), Value("NSObject")}}},
                      Dictionary{{"$classname", "NSURL"}, {"$classes", Array{Value("NSURL"), Value("NSObject")}}}};
        for (Value& entry : entries) objects.push_back(std::move(entry));
        return Dictionary{{"$archiver", "NSKeyedArchiver"},
                          {"$version", 100000},
                          {"$top", Dictionary{{"root", Uid{1}}}},
                          {"$objects", std::move(objects)}};
    }
    // Both arguments are positions in "$objects". A base of 0 points at "$null" and means the URL
    // has no base.
    static Value urlRecord(uint64_t base, uint64_t relative) {
        return Dictionary{{"$class", Uid{3}}, {"NS.base", Uid{base}}, {"NS.relative", Uid{relative}}};
    }
};

TEST_F(KeyedArchiveURL, FileURLsRoundTripAsOneRecordPerURL) {
    const URL url = URL::fileURLWithPath("/Shows/My Show.pvs/Files/é 1.jpg");
    // Both fields hold the same URL, so writing it once per field would give two records in the
    // count below.
    Value written = archive(url, url);
    const Array& objects = written.get("$objects").asArray();
    size_t records = 0;
    for (const Value& entry : objects) {
        // Strings, the holder and the class records have no Uid under this key and are passed
        // over.
        if (!entry.get("NS.relative").isUid()) continue;
        ++records;
        EXPECT_EQ(entry.get("NS.base"), Value(Uid{0}));
        EXPECT_EQ(objects.at(entry.get("NS.relative").asUid().value), Value(url.absoluteString()));
    }
    EXPECT_EQ(records, 1u);

    auto holder = decode(written);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->a, url);
    EXPECT_EQ(holder->b, url);
}

TEST_F(KeyedArchiveURL, OnlyFileURLsAreReadBack) {
    // A web URL and an empty one both come back invalid, while the decode as a whole still
    // succeeds.
    auto holder = decode(archive(URL::URLWithString("http://example.com/x.jpg"), URL()));
    ASSERT_TRUE(holder);
    EXPECT_FALSE(holder->a.isValid());
    EXPECT_FALSE(holder->b.isValid());
}

TEST_F(KeyedArchiveURL, ARelativeStringIsReadAgainstItsBase) {
    struct Case {
        const char* relative;
        const char* path;
    };
    // The base has no final slash yet counts as a directory: "x.jpg" lands inside Images, where
    // plain URL resolution would put it in its place. An absolute path drops the base's path, and
    // a full URL ignores the base.
    const Case cases[] = {{"x.jpg", "/Shows/Images/x.jpg"}, {"../y.jpg", "/Shows/y.jpg"}, {"/abs/z.jpg", "/abs/z.jpg"},
                          {"file:///other/w.jpg", "/other/w.jpg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        // The entries land at 4 to 7: the record at 4 takes its string from 5 and its base from 6,
        // whose own string is at 7.
        auto holder = decode(handMade({urlRecord(6, 5), Value(c.relative), urlRecord(0, 7), Value("file:///Shows/Images")}));
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->a.path(), c.path);
    }
}

TEST_F(KeyedArchiveURL, MalformedRecordsAreRefused) {
    struct Case {
        const char* name;
        Array entries;
    };
    // In the second case the record sits at 4 and names 4 as its base, so following bases
    // unchecked would never end. The last case holds a usable file URL, refused because it is bare
    // text instead of a record.
    const Case cases[] = {
        {"relative is not a string", {urlRecord(0, 5), Value(42)}},
        {"base refers to itself", {urlRecord(4, 5), Value("x")}},
        {"no base field", {Dictionary{{"$class", Uid{3}}, {"NS.relative", Uid{5}}}, Value("file:///x")}},
        {"a string where a record is expected", {Value("file:///x")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode(handMade(c.entries));
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << "decoded";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), platform::Exception::Malformed);
        }
    }
}

}  // namespace
