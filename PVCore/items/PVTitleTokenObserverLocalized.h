#pragma once
// PVTitleTokenObserverLocalized: the title-token kind of localized texts (PVLocalizedStringParser).
// It has no token table: it is active when the title's text holds a localized token, and replaces
// each by the text for the user's language. When prepared, a title whose document was written in
// another language than the user's is rendered again, whatever the document's update flag says.
//
// Threads as PVTitleTokenObserver's.
#include <PVCore/items/PVTitleTokenObserver.h>

class PVTitleTokenObserverLocalized : public PVTitleTokenObserver {
public:
    void checkForTokens() override;
    void replaceTokenStringsInText(Text* text) const override;
    // The base's steps; then, when active and the user's language differs from the document's
    // language code, discardCachedImage and the title's thumbnail file dropped.
    void prepare() override;
};
