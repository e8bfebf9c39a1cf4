/*
 * Checks how a variant value converts, compares, copies and moves, along with the dictionary and
 * date types it can hold. A table of rows drives one parameterised test of the loose conversions,
 * which answer with a zero or empty result when a kind has no reading. The typed accessors are
 * tested apart, because they throw on a wrong kind instead. The remaining tests build values and
 * read them back to show that containers belong to their value, objects are shared, and a value
 * stays usable after it was moved from or assigned a part of itself.
 */
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using platform::Value;

namespace {

// One row of the table: a value and what each of the four loose conversions must answer.
struct Coercion {
    Value value;
    bool asBool;
    long asInteger;
    double asDouble;
    std::string asString;
};

class ValueCoercion : public testing::TestWithParam<Coercion> {};

// The description is added to each failure because the rows have no names of their own.
TEST_P(ValueCoercion, AnswersAsThePlatformDoes) {
    const Coercion& c = GetParam();
    EXPECT_EQ(c.value.boolValue(), c.asBool) << c.value.description();
    EXPECT_EQ(c.value.integerValue(), c.asInteger) << c.value.description();
    EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.asDouble) << c.value.description();
    EXPECT_EQ(c.value.stringValue(), c.asString) << c.value.description();
}

// Text is read as far as it makes a number. As an integer "-3.5e2" stops at the point and gives
// -3, as a double it gives -350. Likewise "1e5" gives 1 and 100000. Twenty nines are clamped to
// the largest long, and "1e999" overflows to infinity. Hexadecimal, "inf" and "nan" are not read
// as numbers, and two signs in a row give 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueCoercion,
    testing::Values(Coercion{Value(), false, 0, 0, ""},
                    Coercion{Value(true), true, 1, 1, "1"},
                    Coercion{Value(false), false, 0, 0, "0"},
                    Coercion{Value(42), true, 42, 42, "42"},
                    Coercion{Value(-7L), true, -7, -7, "-7"},
                    Coercion{Value(2.75), true, 2, 2.75, "2.75"},
                    Coercion{Value(-2.75), true, -2, -2.75, "-2.75"},
                    Coercion{Value(0.1), true, 0, 0.1, "0.1"},
                    Coercion{Value("  12abc"), true, 12, 12, "  12abc"},
                    Coercion{Value("-3.5e2"), true, -3, -350, "-3.5e2"},
                    Coercion{Value("YES"), true, 0, 0, "YES"},
                    Coercion{Value("true"), true, 0, 0, "true"},
                    Coercion{Value("no"), false, 0, 0, "no"},
                    Coercion{Value("007"), true, 7, 7, "007"},
                    Coercion{Value("99999999999999999999"), true, std::numeric_limits<long>::max(), 1e20,
                             "99999999999999999999"},
                    Coercion{Value(" +5"), true, 5, 5, " +5"},
                    Coercion{Value("0x10"), false, 0, 0, "0x10"},
                    Coercion{Value("1e5"), true, 1, 1e5, "1e5"},
                    Coercion{Value("  "), false, 0, 0, "  "},
                    Coercion{Value("inf"), false, 0, 0, "inf"},
                    Coercion{Value("-nan"), false, 0, 0, "-nan"},
                    Coercion{Value("+-5"), false, 0, 0, "+-5"},
                    Coercion{Value("-.5"), false, 0, -0.5, "-.5"},
                    Coercion{Value("1e999"), true, 1, HUGE_VAL, "1e999"},
                    Coercion{Value(platform::Data{1, 2}), false, 0, 0, ""},
                    Coercion{Value::array({1}), false, 0, 0, ""}));

TEST(Value, DoubleToIntegerIsClampedAndNaNIsZero) {
    // A plain C++ cast is undefined for NaN and for doubles outside the target's range, so these
    // results depend on explicit checks.
    EXPECT_EQ(Value(std::nan("")).integerValue(), 0);
    EXPECT_EQ(Value(1e300).integerValue(), std::numeric_limits<long>::max());
    EXPECT_EQ(Value(-1e300).integerValue(), std::numeric_limits<long>::min());
    EXPECT_EQ(Value(-5.0).unsignedIntegerValue(), 0u);
}

TEST(Value, UnsignedIntegersAboveTheSignedRangeKeepTheirValue) {
    Value big(uint64_t(18446744073709551615ull));
    EXPECT_TRUE(big.isUnsignedInteger());
    EXPECT_EQ(big.unsignedIntegerValue(), 18446744073709551615ull);
    EXPECT_EQ(big.stringValue(), "18446744073709551615");
    // The loose conversion clamps to the largest long, while the typed accessor below throws
    // rather than give a different number.
    EXPECT_EQ(big.integerValue(), std::numeric_limits<long>::max());
    EXPECT_THROW(big.asInteger(), platform::Exception);
    // A small unsigned number is kept as an ordinary integer; only those above the signed range
    // get the unsigned kind.
    EXPECT_FALSE(Value(uint64_t(5)).isUnsignedInteger());
}

TEST(Value, TypedAccessorsThrowOnTheWrongKind) {
    Value s("text");
    EXPECT_EQ(s.asString(), "text");
    EXPECT_THROW(s.asArray(), platform::Exception);
    EXPECT_THROW(s.asDictionary(), platform::Exception);
    EXPECT_THROW(Value(1).asString(), platform::Exception);
    EXPECT_THROW(Value(true).asInteger(), platform::Exception);
    // An integer is accepted where a real is asked for, but a boolean is not accepted as an
    // integer.
    EXPECT_DOUBLE_EQ(Value(3).asReal(), 3.0);
    // Caught by hand because EXPECT_THROW checks only the type, and here the name and the reason
    // matter too. FAIL covers the case that nothing is thrown.
    try {
        Value(1.5).asData();
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), platform::Exception::TypeMismatch);
        EXPECT_EQ(e.reason(), "expected data, found real");
    }
}

TEST(Value, StrictEqualityKeepsKindsApart) {
    // Numerically equal values of different kinds are still unequal.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_EQ(Value("a"), Value(std::string("a")));
    EXPECT_EQ(Value::array({1, "x"}), Value::array({1, "x"}));
    EXPECT_NE(Value::array({1}), Value::array({1, 2}));
}

TEST(Value, DictionaryIsOrderedByKeyAndLastDuplicateWins) {
    // "b" comes twice, so two entries remain and the later 3 replaces 1.
    platform::Dictionary d = platform::Dictionary::fromEntries({{"b", 1}, {"a", 2}, {"b", 3}});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.get("b"), Value(3));
    EXPECT_TRUE(d.get("missing").isNull());

    Value v;
    // Indexing a null value turns it into a dictionary, and a missing key is added, so the next
    // line builds two levels at once.
    v["z"] = 1;
    v["m"]["inner"] = "x";
    EXPECT_EQ(v.asDictionary().keys(), (std::vector<std::string>{"m", "z"}));
    EXPECT_EQ(v.get("m").get("inner"), Value("x"));
    // Asking an integer for a key gives null and doesn't throw, so reads can be chained without
    // checking each level.
    EXPECT_TRUE(v.get("z").get("anything").isNull());
    EXPECT_TRUE(v.asDictionary().erase("z"));
    EXPECT_FALSE(v.contains("z"));
}

// Keys that differ only past their first eight bytes, are prefixes of one another, are empty,
// hold a NUL or bytes above 0x7F: every one is found, inserted in byte order, and nothing else is.
TEST(Value, DictionaryFindsKeysByAllTheirBytes) {
    using namespace std::string_literals;
    // The s suffix keeps embedded NUL bytes: "abcdefgh\0"s has nine bytes, where a plain literal
    // would end at eight and repeat another key.
    const std::vector<std::string> keys = {
        "", "a", "ab", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgh\0"s, "abcdefghij",
        "abcdefgX", "transitionDuration", "transitionDirection", "transitionAngle", "a\0"s, "a\0b"s,
        "\xC3\xA9t\xC3\xA9", "zz", "\x7F", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
    };
    platform::Dictionary built;
    std::vector<platform::Dictionary::Entry> entries;
    for (size_t i = 0; i < keys.size(); ++i) {
        // The position serves as the value, so finding the wrong key shows up as a wrong number.
        built[keys[i]] = Value(int(i));
        entries.emplace_back(keys[i], Value(int(i)));
    }
    std::vector<std::string> sorted = keys;
    // std::string compares bytes as unsigned, so the 0xFF key sorts last even where char is
    // signed.
    std::sort(sorted.begin(), sorted.end());
    const platform::Dictionary read = platform::Dictionary::fromEntries(std::move(entries));
    // Inserting one by one and building all at once must give the same order and the same lookups.
    for (const platform::Dictionary* d : std::initializer_list<const platform::Dictionary*>{&built, &read}) {
        EXPECT_EQ(d->keys(), sorted);
        for (size_t i = 0; i < keys.size(); ++i) {
            const Value* found = d->find(keys[i]);
            ASSERT_NE(found, nullptr) << keys[i];
            EXPECT_EQ(*found, Value(int(i))) << keys[i];
        }
        // Near misses: prefixes and extensions of real keys, and a key that differs only in its
        // ninth byte.
        for (std::string_view absent : {"abc", "abcdefgh\1", "abcdefghijk", "transition", "transitionDurations",
                                        "b", "\xC3", "\xFF"})
            EXPECT_FALSE(d->contains(absent)) << absent;
        EXPECT_FALSE(d->contains("a\0c"s)) << "a, NUL, c";
    }
    platform::Dictionary erased = built;
    // Erasing the eight-byte key must leave the longer ones that start with the same eight bytes.
    EXPECT_TRUE(erased.erase("abcdefgh"));
    EXPECT_FALSE(erased.contains("abcdefgh"));
    EXPECT_TRUE(erased.contains("abcdefghi"));
    EXPECT_TRUE(erased.contains("abcdefgh\0"s));
}

TEST(Value, CopiesAreDeep) {
    Value a = Value::array({Value::dictionary()});
    Value b = a;
    // Writes into the dictionary nested in b; the one in a must stay empty.
    b.asArray()[0]["k"] = 1;
    EXPECT_EQ(a.at(0).size(), 0u);
    EXPECT_EQ(b.at(0).size(), 1u);
    EXPECT_THROW(a.at(1), platform::Exception);
}

TEST(Value, HoldsObjectsByReference) {
    auto object = std::make_shared<platform::Object>();
    Value v(object);
    EXPECT_TRUE(v.isObject());
    EXPECT_EQ(v.asObject(), object);
    EXPECT_EQ(v.objectAs<platform::Object>(), object);
    // A null object pointer makes a null value, so a value of the object kind made this way holds
    // a real object.
    EXPECT_TRUE(Value(std::shared_ptr<platform::Object>()).isNull());
}

TEST(Value, DatesCountFromTheReferenceDate) {
    // The reference date lies 978307200 seconds after the Unix epoch, so 60 seconds later reads as
    // 60, and adding the offset again gives the Unix time back.
    platform::Date d = platform::Date::fromUnixTime(978307200.0 + 60);
    EXPECT_DOUBLE_EQ(d.secondsSinceReferenceDate, 60.0);
    EXPECT_DOUBLE_EQ(d.unixTime(), 978307260.0);
}

}  // namespace

// A moved-from value must stay usable: containers, strings and data alike.
TEST(Value, MovedFromValuesAreNullAndUsable) {
    // The loop variable is a copy, since elements of an initializer list are const and could not
    // be moved from.
    for (Value source : {Value::array({1}), Value(platform::Dictionary{{"k", 1}}), Value("text")}) {
        Value moved = std::move(source);
        // The standard library leaves most moved-from containers in an unspecified state; here
        // null is required, so that the calls below have a known start.
        EXPECT_TRUE(source.isNull()) << moved.description();
        Value copy = source;
        EXPECT_EQ(copy.size(), 0u);
        // Appending to null makes an array, just as indexing null by key below makes a dictionary.
        source.push_back(2);
        EXPECT_EQ(source, Value::array({2}));

        Value assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(moved.isNull());
        moved["k"] = 3;
        EXPECT_EQ(moved.get("k"), Value(3));
    }
}

// Walking down a tree by assignment: the source lives inside the value being replaced.
TEST(Value, AssigningAPartOfItselfKeepsThePart) {
    Value tree;
    tree["n"] = 7;
    tree["list"] = Value::array({Value::array({"deep"})});
    Value walk = tree;
    // The new content must be taken out before the old tree is destroyed, or it would be read
    // after its owner is gone.
    walk = walk.get("n");
    EXPECT_EQ(walk, Value(7));
    walk = tree;
    // The same by move: the source is emptied in place inside the tree that the assignment then
    // discards.
    walk = std::move(walk["n"]);
    EXPECT_EQ(walk, Value(7));
    walk = tree;
    walk = walk.get("list").at(0);
    EXPECT_EQ(walk, Value::array({"deep"}));
    walk = tree;
    // Here the source sits two levels down, in an array inside the dictionary, and must still
    // arrive whole.
    walk = std::move(walk["list"].asArray()[0]);
    EXPECT_EQ(walk, Value::array({"deep"}));
}
