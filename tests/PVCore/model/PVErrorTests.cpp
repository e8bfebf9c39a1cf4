// PVError: errors of the product's domain; user info that stops at the first nil entry.
#include <PVCore/model/PVError.h>

#include <tests/PVCore/model/ModelTestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::Error;

// Keys come out in the iteration order of userInfo(), which the tests expect to be sorted, so an
// expected list has to be sorted before it is compared.
std::vector<std::string> keys(const Error& error) {
    std::vector<std::string> result;
    for (const auto& [key, value] : error.userInfo()) result.push_back(key);
    return result;
}

// The keys are the ones expected to survive, in whatever order is easiest to read; the test sorts
// its own copy.
struct TextCase {
    const char* name;
    std::optional<std::string> title;
    std::optional<std::string> message;
    std::vector<std::string> keys;
};

// The title is the first entry and the message the second. A nil message therefore loses only
// itself, while a nil title ends the list at once and drops a message that was given.
const std::vector<TextCase> kTextCases{
    {"Both", "Title", "Message", {Error::LocalizedDescriptionKey, Error::LocalizedRecoverySuggestionKey}},
    {"NoMessage", "Title", std::nullopt, {Error::LocalizedDescriptionKey}},
    {"NoTitle", std::nullopt, "Message", {}},
};

TEST(PVError, ErrorWithCodeStopsAtTheFirstNil) {
    for (const auto& c : kTextCases) {
        auto error = PVError::errorWithCode(7, c.title, c.message);
        EXPECT_EQ(error->domain(), "Pictorello") << c.name;
        EXPECT_EQ(error->code(), 7) << c.name;
        auto expected = c.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys(*error), expected) << c.name;
        // Two keys mean the message was stored. With one key or none, the suggestion reads as an
        // empty string.
        EXPECT_EQ(error->localizedRecoverySuggestion(), c.keys.size() == 2 ? "Message" : "") << c.name;
        if (!c.keys.empty()) {
            EXPECT_EQ(error->localizedDescription(), "Title") << c.name;
        }
    }
}

TEST(PVError, UnderlyingErrorGivesItsCodeAndANilOneKeepsTitleAndMessage) {
    // The code of the underlying error, here ENOENT, becomes the code of the new one, while the
    // domain stays the product's own.
    auto underlying = Error::posix(ENOENT, "/tmp/missing");
    auto error = PVError::errorWithUnderlyingError(underlying, "Title", "Message");
    EXPECT_EQ(error->domain(), "Pictorello");
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(error->underlyingError(), underlying);
    EXPECT_EQ(error->localizedDescription(), "Title");
    EXPECT_EQ(error->localizedRecoverySuggestion(), "Message");

    // A nil underlying error does not end the list as a nil title does: both texts are kept and
    // the code falls back to 0.
    auto withoutUnderlying = PVError::errorWithUnderlyingError(nullptr, "Title", "Message");
    EXPECT_EQ(withoutUnderlying->code(), 0);
    EXPECT_EQ(withoutUnderlying->underlyingError(), nullptr);
    EXPECT_EQ(withoutUnderlying->localizedDescription(), "Title");
    EXPECT_EQ(withoutUnderlying->localizedRecoverySuggestion(), "Message");

    // The underlying error is entered ahead of the title, so it is the one entry left when the
    // title is nil.
    auto noTitle = PVError::errorWithUnderlyingError(underlying, std::nullopt, "Message");
    EXPECT_EQ(keys(*noTitle), (std::vector<std::string>{Error::UnderlyingErrorKey}));
}

TEST(PVError, ErrorWithDomainStopsAtTheFirstNilOfSevenEntries) {
    auto attempter = pvtest::Node::make();
    const std::vector<std::string> options{"Retry", "Cancel"};
    auto full = PVError::errorWithDomain("Elsewhere", -3, "Header", "Body", attempter, options, platform::Value(42));
    EXPECT_EQ(full->domain(), "Elsewhere");
    EXPECT_EQ(full->code(), -3);
    EXPECT_EQ(full->userInfo().find(Error::RecoveryAttempterKey)->asObject(), attempter);
    EXPECT_EQ(*full->userInfo().find(Error::LocalizedRecoveryOptionsKey), platform::Value::array({"Retry", "Cancel"}));
    EXPECT_EQ(*full->userInfo().find("PVRecoveryInfo"), platform::Value(42));
    // Header, body, attempter, options and recovery info make the five entries; domain and code
    // are held outside the user info.
    EXPECT_EQ(full->userInfo().size(), 5u);

    // Each nil ends the list where it stands.
    EXPECT_EQ(PVError::errorWithDomain("D", 1, "H", "B", attempter, std::nullopt, platform::Value(1))->userInfo().size(), 3u);
    // The nil attempter stands third, so header and body remain. The options and the recovery info
    // behind it are dropped although both have values.
    EXPECT_EQ(PVError::errorWithDomain("D", 1, "H", "B", nullptr, options, platform::Value(1))->userInfo().size(), 2u);
    EXPECT_EQ(PVError::errorWithDomain("D", 1, "H", "B", attempter, options, platform::Value())->userInfo().size(), 4u);
    EXPECT_EQ(PVError::errorWithDomain("D", 1, std::nullopt, "B", attempter, options, platform::Value(1))->userInfo().size(), 0u);
}

}  // namespace
