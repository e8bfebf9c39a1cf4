/*
 * Swaps the localized tokens in a title's text for the viewer's language. The check for tokens
 * sets the active flag, and both the replacement and the language test made during preparation
 * depend on it, so the check has to come first.
 */
#include <PVCore/items/PVTitleTokenObserverLocalized.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVLocalizedStringParser.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/NSLocale+PVAdditions.h>

#include <algorithm>
#include <cctype>

namespace {

bool sameLanguage(const std::optional<std::string>& user, const std::string& document) {
    return user && user->size() == document.size() &&
           std::equal(user->begin(), user->end(), document.begin(), [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
           });
}

}  // namespace

void PVTitleTokenObserverLocalized::checkForTokens() {
    const auto title = titleItem();
    setActive(title && PVLocalizedStringParser::stringContainsLocalizedTokens(title->string()));
}

void PVTitleTokenObserverLocalized::replaceTokenStringsInText(Text* text) const {
    if (text && isActive()) PVLocalizedStringParser::localizeText(*text);
}

void PVTitleTokenObserverLocalized::prepare() {
    PVTitleTokenObserver::prepare();
    const auto document = this->document();
    // A viewer without a preferred language counts as different, so the title is rendered again.
    // Letter case is ignored, but "en" and "en-US" differ.
    if (!isActive() || !document || sameLanguage(preferredUserLanguage(), document->languageCode())) return;
    // Rendered again in the viewer's language, whether or not the document allows updates.
    discardCachedImage();
    if (const auto title = titleItem()) title->setThumbnailFile(nullptr);
}
