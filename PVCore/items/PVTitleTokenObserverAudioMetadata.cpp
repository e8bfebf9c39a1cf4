/*
 * Produces the text behind the audio tokens whenever a title is rendered. The list kinds go
 * through valuesForKey, which walks the slides' music items into a sorted set, and the credits
 * kind walks all audio items in order and writes one block per file. Both read through
 * creditValue, so a missing value posts a notification and waits for its observers before the text
 * goes on. No result is kept here, and the next rendering asks again. prepare connects the kind to
 * credit updates, which drop the title's cached image.
 */
#include <PVCore/items/PVTitleTokenObserverAudioMetadata.h>

#include <PVCore/PVCoreBundle.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVSlide.h>

#include <Platform/foundation/NotificationCenter.h>
#include <Platform/foundation/URL.h>

#include <algorithm>
#include <set>

using platform::Value;

namespace {

// The line feed goes before each value except the first, so {"A", "B"} gives "A\nB" and an empty
// list gives "".
std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += (i ? "\n" : "") + values[i];
    return text;
}

// The format with each "%@" (or "%n$@") replaced by the argument, and "%%" by "%".
std::string formatted(const std::string& format, const std::vector<std::string>& arguments) {
    // Only the format is scanned, so a "%@" inside a song name is inserted as it stands. Numbered
    // places let a translation change the order: "%2$@: %1$@" with {"Song", "Ann"} gives "Ann:
    // Song".
    std::string text;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" as the last character is copied, which also keeps format[i + 1] below within the
        // string.
        if (format[i] != '%' || i + 1 == format.size()) {
            text += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            text += '%';
            ++i;
        } else if (format[i + 1] == '@') {
            // A place without an argument gives nothing; numbered places do not move this counter.
            if (next < arguments.size()) text += arguments[next];
            ++next;
            ++i;
        } else if (i + 3 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9' && format[i + 2] == '$' &&
                   format[i + 3] == '@') {
            // One digit is read, "1" meaning index 0. The three characters skipped here and the
            // loop's own step pass the whole "%1$@".
            const size_t n = size_t(format[i + 1] - '1');
            if (n < arguments.size()) text += arguments[n];
            i += 3;
        } else {
            // Copies just the "%" of an unknown sequence; the next round copies what follows, so
            // "%d" stays "%d".
            text += format[i];
        }
    }
    return text;
}

std::optional<std::string> stringOf(const Value& value) {
    if (!value.isString()) return std::nullopt;
    return value.asString();
}

// A single string counts as a list of one, so callers need not care which form a value has;
// entries that are not strings are left out.
std::vector<std::string> stringsOf(const Value& value) {
    std::vector<std::string> strings;
    if (value.isString()) strings.push_back(value.asString());
    if (value.isArray())
        for (const auto& entry : value.asArray())
            if (entry.isString()) strings.push_back(entry.asString());
    return strings;
}

}  // namespace

// ---- Base ----

void PVTitleTokenObserverAudioMetadata::prepare() {
    PVTitleTokenObserver::prepare();
    // The observer keeps the registration, so a block holding the observer strongly would keep
    // both alive for good.
    std::weak_ptr<PVTitleTokenObserver> weak = std::static_pointer_cast<PVTitleTokenObserver>(shared_from_this());
    keepNotificationRegistration(platform::NotificationCenter::defaultCenter().addObserverForName(
        kPVUpdateAucioCreditsNotification, Value(), [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->discardCachedImageIfActive();
        }));
}

void PVTitleTokenObserverAudioMetadata::cleanup() {
    PVTitleTokenObserver::cleanup();
    // Ends the key-path blocks only; the notification registration from prepare lasts until the
    // observer is destroyed.
    removeAllObserverBlocks();
    setIsClosing(true);
}

Value PVTitleTokenObserverAudioMetadata::valueForMissingKey(const std::string& key,
                                                            const std::shared_ptr<PVAudioItem>& item) {
    if (!item) return Value();
    // A copy has no document or parent: filling it in changes nothing in the show.
    const auto copy = PVModelElement::copyOf(item);
    // Posting returns after the observers have run, which is why the copy can be read straight
    // afterwards.
    platform::NotificationCenter::defaultCenter().postNotificationName(kPVUpdateAudioItemMetadataNotification,
                                                                       Value(copy));
    return copy->valueForKey(key);
}

Value PVTitleTokenObserverAudioMetadata::creditValue(const std::string& key, const std::shared_ptr<PVAudioItem>& item) {
    if (!item) return Value();
    Value value = item->valueForKey(key);
    // Only null leads to the question. The answer stays in the copy and is not written to the
    // item, so a later call for the same key asks again.
    return value.isNull() ? valueForMissingKey(key, item) : value;
}

std::vector<std::string> PVTitleTokenObserverAudioMetadata::valuesForKey(const std::string& key) const {
    const auto document = this->document();
    if (!document) return {};
    // The set drops duplicates and sorts by bytes, not by language rules: "Zoo" comes before
    // "abba".
    std::set<std::string> values;
    for (const auto& element : document->slides()) {
        const auto slide = std::dynamic_pointer_cast<PVSlide>(element);
        if (!slide) continue;
        for (const auto& audio : slide->audioItems()) {
            const auto item = std::dynamic_pointer_cast<PVAudioItem>(audio);
            // Other audio tracks are left out of the lists, while the credits kind takes items of
            // every tag.
            if (!item || item->tag() != PVAudioTrackMusic) continue;
            for (auto& value : stringsOf(creditValue(key, item))) values.insert(std::move(value));
        }
    }
    return {values.begin(), values.end()};
}

// ---- Kinds ----

std::optional<std::string> PVTitleTokenObserverAudioSongs::renderedStringForTokenString() const {
    return joined(valuesForKey("name"));
}

std::optional<std::string> PVTitleTokenObserverAudioAlbums::renderedStringForTokenString() const {
    return joined(valuesForKey("album"));
}

std::optional<std::string> PVTitleTokenObserverAudioArtists::renderedStringForTokenString() const {
    // Each artist of a song gets a line here; the credits name the first one only.
    return joined(valuesForKey("artists"));
}

std::optional<std::string> PVTitleTokenObserverAudioURLs::renderedStringForTokenString() const {
    return joined(valuesForKey("urls"));
}

std::optional<std::string> PVTitleTokenObserverAudioCredits::renderedStringForTokenString() const {
    const auto document = this->document();
    if (!document) return std::string();
    return creditsForAudioItems(document->allAudioItems());
}

std::string PVTitleTokenObserverAudioCredits::creditsForAudioItems(
    const std::vector<std::shared_ptr<PVSlideElement>>& items) {
    const auto bundle = PVCoreBundle::bundle();
    // The format must bring its own line feed, since none is added after the title line below.
    const std::string format = bundle ? bundle->localizedString("SongByArtistFormat", "\u201C%@\u201D by %@\n", "PVCore")
                                      : std::string("\u201C%@\u201D by %@\n");
    std::string result;
    std::vector<platform::URL> seen;
    for (const auto& element : items) {
        const auto item = std::dynamic_pointer_cast<PVAudioItem>(element);
        if (!item) continue;
        const auto fileRef = item->fileRef();
        const platform::URL url = fileRef ? fileRef->url() : platform::URL();
        // Items without a valid address cannot be compared and each get their own block.
        if (url.isValid()) {
            if (std::find(seen.begin(), seen.end(), url) != seen.end()) continue;  // the same file again
            seen.push_back(url);
        }
        const auto name = stringOf(creditValue("name", item));
        const auto artists = stringsOf(creditValue("artists", item));
        const auto urls = stringsOf(creditValue("urls", item));
        // With the default format, "Blue" and {"Ann", "Bob"} give “Blue” by Ann. Artists without a
        // name add nothing.
        if (!format.empty() && name && !artists.empty()) result += formatted(format, {*name, artists.front()});
        else if (name) result += formatted("\u201C%@\u201D\n", {*name});
        if (!urls.empty()) result += urls.front() + "\n";
        // The empty line closes a block, so an item that wrote no line must not add one.
        if (name || !urls.empty()) result += "\n";
    }
    // The last block ends with its own line feed and the empty line's; both are cut. The size
    // check covers an empty result.
    if (result.size() >= 2 && result.compare(result.size() - 2, 2, "\n\n") == 0) result.resize(result.size() - 2);
    return result;
}

// ---- The table ----

const PVTitleTokenKind& PVTitleTokenObserverAudioSongs::kind() {
    // Built at the first call and kept for the life of the program, so the pointer tokenKind hands
    // out stays valid.
    static const PVTitleTokenKind row{"<AUDIO-SONGS>", "<AUDIO-LIEDER>", "<AUDIO-CHANSONS>", "TokenNameAudioSongs",
                                      "Audio Songs"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverAudioAlbums::kind() {
    static const PVTitleTokenKind row{"<AUDIO-ALBUMS>", "<AUDIO-ALBUMS>", "<AUDIO-ALBUMS>", "TokenNameAudioAlbums",
                                      "Audio Albums"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverAudioArtists::kind() {
    static const PVTitleTokenKind row{"<AUDIO-ARTISTS>", "<AUDIO-INTERPRETEN>", "<AUDIO-ARTISTES>",
                                      "TokenNameAudioArtists", "Audio Artists"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverAudioURLs::kind() {
    static const PVTitleTokenKind row{"<AUDIO-URLS>", "<AUDIO-URLS>", "<AUDIO-URLS>", "TokenNameAudioURLs",
                                      "Audio URLs"};
    return row;
}

const PVTitleTokenKind& PVTitleTokenObserverAudioCredits::kind() {
    // Languages may share a string; tokenStrings still gives one entry per language.
    static const PVTitleTokenKind row{"<AUDIO-CREDITS>", "<AUDIO-ANGABEN>", "<AUDIO-CREDITS>",
                                      "TokenNameAudioCredits", "Audio Credits"};
    return row;
}
