/*
 * Turns a token in a title into text taken from the document, the slide or the chapter.
 * Preparation observes the key path of the kind's table row, and a change there discards the
 * title's cached bitmap. Rendering reads the same path, except for the slide number, slide count
 * and notes, which ask the model directly and use their path for observation. A missing value
 * gives empty text, so the token vanishes from the title.
 */
#include <PVCore/items/PVTitleTokenObserverProperty.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>

#include <Platform/foundation/Exception.h>

#include <VQFoundation/VQLog.h>

#include <cstdint>

using platform::Value;

namespace {

// The title's slide; none when the title lies elsewhere or is gone.
std::shared_ptr<PVSlide> slideOf(const PVTitleTokenObserver& observer) {
    const auto title = observer.titleItem();
    return title ? std::dynamic_pointer_cast<PVSlide>(title->parentElement()) : nullptr;
}

}  // namespace

std::string PVTitleTokenObserverProperty::keypath() const {
    // Both the row and its path may be null; an empty string stands for either, and the callers
    // test for that alone.
    const PVTitleTokenKind* kind = tokenKind();
    return kind && kind->keypath ? kind->keypath : "";
}

void PVTitleTokenObserverProperty::prepare() {
    PVTitleTokenObserver::prepare();
    const std::string path = keypath();
    if (path.empty()) return;
    // The callbacks receive the observer as an argument and capture nothing. The update flag is
    // tested when the change arrives, the active state when the coalesced call runs.
    observe(path, [](PVTitleTokenObserver& self) {
        if (self.documentAllowsUpdates())
            self.performCoalesced("discardCachedImageIfActive",
                                  [](PVTitleTokenObserver& observer) { observer.discardCachedImageIfActive(); });
    });
}

std::optional<std::string> PVTitleTokenObserverProperty::renderedStringForTokenString() const {
    const std::string path = keypath();
    if (path.empty()) return std::string();
    Value value;
    try {
        // A step of the path that does not exist may raise an exception. It ends here as empty
        // text, so one bad path does not stop the rendering of the title.
        value = valueForKeyPath(path);
    } catch (const platform::Exception& e) {
        VQLog("%s: %s: %s", __PRETTY_FUNCTION__, path.c_str(), e.reason().c_str());
        return std::string();
    }
    if (value.isNull()) return std::string();
    // Strings are passed on as they are; numbers and other values take their text form.
    return value.isString() ? value.asString() : value.stringValue();
}

std::optional<std::string> PVTitleTokenObserverSlideIndex::renderedStringForTokenString() const {
    const auto slide = slideOf(*this);
    const unsigned long index = slide ? slide->index() : platform::NotFound;
    if (index == platform::NotFound) return std::string();  // not NotFound + 1
    // Slides are counted from 0 in the model and from 1 in the text: index 4 gives "5".
    return std::to_string(int32_t(index + 1));
}

std::optional<std::string> PVTitleTokenObserverSlideCount::renderedStringForTokenString() const {
    const auto document = this->document();
    return std::to_string(int32_t(document ? document->countOfSlides() : 0));
}

std::optional<std::string> PVTitleTokenObserverSlideNotes::renderedStringForTokenString() const {
    const auto slide = slideOf(*this);
    // The path of this kind ends at the notes object, while the title needs its plain characters,
    // hence the direct call.
    const auto notes = slide ? slide->notes() : nullptr;
    return notes ? notes->string() : std::string();
}

// ---- The table ----

const PVTitleTokenKind& PVTitleTokenObserverAuthor::kind() {
    // A row holds the English, German and French spelling of the token, the key of its name, the
    // display name and the key path. As a static it is built on first use and keeps its address,
    // which tokenKind hands out as a pointer.
    static const PVTitleTokenKind row{"<AUTHOR>", "<AUTOR>", "<AUTEUR>", "TokenNameAuthor", "Author",
                                      "document.settings.author"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverOrganization::kind() {
    static const PVTitleTokenKind row{"<ORGANIZATION>", "<ORGANISATION>", "<ORGANISATION>", "TokenNameOrganization",
                                      "Organization", "document.settings.organization"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverCopyright::kind() {
    static const PVTitleTokenKind row{"<COPYRIGHT>", "<COPYRIGHT>", "<COPYRIGHT>", "TokenNameCopyright", "Copyright",
                                      "document.settings.copyright"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverEmail::kind() {
    static const PVTitleTokenKind row{"<EMAIL>", "<EMAIL>", "<EMAIL>", "TokenNameEmail", "Email",
                                      "document.settings.email"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverURL::kind() {
    static const PVTitleTokenKind row{"<URL>", "<URL>", "<URL>", "TokenNameURL", "URL", "document.settings.url"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverSlideshowTitle::kind() {
    static const PVTitleTokenKind row{"<SLIDESHOW-TITLE>", "<DIASHOW-TITEL>", "<DIAPORAMA-TITRE>",
                                      "TokenNameSlideshowTitle", "Slideshow Title", "document.settings.title"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverSlideshowSubtitle::kind() {
    static const PVTitleTokenKind row{"<SLIDESHOW-SUBTITLE>", "<DIASHOW-UNTERTITEL>", "<DIAPORAMA-SOUS-TITRE>",
                                      "TokenNameSlideshowSubtitle", "Slideshow Subtitle", "document.settings.subtitle"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverSlideshowDescription::kind() {
    static const PVTitleTokenKind row{"<SLIDESHOW-DESCRIPTION>", "<DIASHOW-BESCHREIBUNG>", "<DIAPORAMA-DESCRIPTION>",
                                      "TokenNameSlideshowDescription", "Slideshow Description",
                                      "document.settings.notes"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverSlideIndex::kind() {
    // The path names the whole slide list, since moving or inserting another slide can change this
    // slide's number as well.
    static const PVTitleTokenKind row{"<SLIDE-NUMBER>", "<DIA-NUMMER>", "<DIAPO-NUMERO>", "TokenNameSlideIndex",
                                      "Slide Number", "document.slides"};
    return row;
}

// The display name is the slide number's, as the strings table has it.
const PVTitleTokenKind& PVTitleTokenObserverSlideCount::kind() {
    static const PVTitleTokenKind row{"<SLIDE-COUNT>", "<DIA-ANZAHL>", "<DIAPO-COMPTAGE>", "TokenNameSlideIndex",
                                      "Slide Number", "document.slides"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverSlideNotes::kind() {
    // From the observer, the first parentElement leads to the title and the second to its slide.
    static const PVTitleTokenKind row{"<SLIDE-NOTES>", "<DIA-NOTIZEN>", "<DIAPO-NOTES>", "TokenNameSlideNotes",
                                      "Slide Notes", "parentElement.parentElement.notes"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverChapterName::kind() {
    static const PVTitleTokenKind row{"<CHAPTER>", "<KAPITEL>", "<CHAPITRE>", "TokenNameChapterName", "Chapter",
                                      "parentElement.parentElement.chapter.name"};
    return row;
}
