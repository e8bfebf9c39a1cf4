/*
 * Checks how the preferred languages are worked out from the process environment, and how the
 * language part is cut from an identifier. The fixture clears the four variables before each test,
 * which then sets the ones it needs and asks again, so a result follows from those settings and
 * not from the machine's own. Later calls see changed variables at once, which the precedence test
 * relies on.
 */
#include <Platform/foundation/Locale.h>

#include <tests/support/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// Starts each test with none of the locale variables set.
class LocaleEnvironment : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) environment_.unset(name);
    }
    void set(const char* name, const char* value) { environment_.set(name, value); }

private:
    pvtest::ScopedEnvironment environment_;
};

using Languages = std::vector<std::string>;

TEST_F(LocaleEnvironment, LanguageListComesFirst) {
    set("LANGUAGE", "de_CH:fr::de_CH.UTF-8:C");
    set("LANG", "it_IT.UTF-8");
    // "de_CH" becomes "de-CH", the empty item is skipped, "de_CH.UTF-8" loses its codeset and is
    // dropped as a duplicate, and "C" becomes "en". LANG adds nothing while the list is set.
    EXPECT_EQ(Locale::preferredLanguages(), (Languages{"de-CH", "fr", "en"}));
}

TEST_F(LocaleEnvironment, FirstSetLocaleVariableWithoutLanguageList) {
    set("LANG", "pt_BR.UTF-8");
    // Each variable set from here on outranks the ones before it: LC_MESSAGES beats LANG, and
    // LC_ALL beats both. Suffixes such as ".UTF-8" and "@latin" are cut off.
    EXPECT_EQ(Locale::preferredLanguages(), (Languages{"pt-BR"}));
    set("LC_MESSAGES", "sr_RS@latin");
    EXPECT_EQ(Locale::preferredLanguages(), (Languages{"sr-RS"}));
    set("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(Locale::preferredLanguages(), (Languages{"de-DE"}));
    set("LANGUAGE", "");  // an empty list counts as none
    EXPECT_EQ(Locale::preferredLanguages(), (Languages{"de-DE"}));
}

TEST_F(LocaleEnvironment, PosixLocalesAndNothingGiveEnglish) {
    EXPECT_EQ(Locale::preferredLanguages(), (Languages{"en"}));
    for (const char* posix : {"C", "POSIX", "C.UTF-8"}) {
        set("LANG", posix);
        EXPECT_EQ(Locale::preferredLanguages(), (Languages{"en"})) << posix;
    }
}

TEST(Locale, LanguageCodeIsTheLowerCaseLanguagePart) {
    EXPECT_EQ(Locale::languageCode("de-DE"), "de");
    EXPECT_EQ(Locale::languageCode("pt_BR"), "pt");
    EXPECT_EQ(Locale::languageCode("zh-Hans-CN"), "zh");
    EXPECT_EQ(Locale::languageCode("EN"), "en");
    EXPECT_EQ(Locale::languageCode("fr"), "fr");
    EXPECT_EQ(Locale::languageCode(""), "");
}

}  // namespace
