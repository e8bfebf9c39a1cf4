/*
 * Lets a title show changing values: an observer, held as a child element of its title, looks for
 * its kind's token strings in the title's text, replaces them when a bitmap is rendered, and
 * discards the bitmap when it may be out of date. Initialisation stores tokens and parent, then
 * setDocument queues a one-time preparation on the main queue, which makes the first token check
 * and starts observing. From then on an edit of the text leads to a coalesced check, the check
 * sets "active", and that change leads to a coalesced discard and a delayed update of the title.
 * The active flag links both halves, since replacement does nothing while it is false.
 */
#include <PVCore/items/PVTitleTokenObserver.h>

#include <PVCore/PVCoreBundle.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/items/PVTitleTokenObserverAudioMetadata.h>
#include <PVCore/items/PVTitleTokenObserverImageMetadata.h>
#include <PVCore/items/PVTitleTokenObserverLocalized.h>
#include <PVCore/items/PVTitleTokenObserverProperty.h>

#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/DispatchGroup.h>
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/Locale.h>
#include <Platform/text/UTF16.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>

using platform::Value;

// ---- Token kinds ----

std::string PVTitleTokenKind::localizedTokenName() const {
    const auto bundle = PVCoreBundle::bundle();
    return bundle ? bundle->localizedString(nameKey, nameDefault, "PVCore") : std::string(nameDefault);
}

std::string PVTitleTokenKind::tokenString() const {
    const std::string language = PVTitleTokenObserver::preferredLanguageCode();
    // A kind without an entry for the user's language falls back to its English token.
    for (const auto& [code, token] : tokenStrings())
        if (code == language) return token;
    return english;
}

std::string PVTitleTokenObserver::preferredLanguageCode() {
    // The user's order decides: with Spanish, German, English the result is "de", because "es" is
    // skipped and the search stops at the first supported code.
    for (const std::string& language : platform::Locale::preferredLanguages()) {
        const std::string code = platform::Locale::languageCode(language);
        if (code == "en" || code == "de" || code == "fr") return code;
    }
    return "en";
}

std::vector<std::shared_ptr<PVTitleTokenObserver>> PVTitleTokenObserver::tokenHelpersForTitleItem(
    const std::shared_ptr<PVTitleItem>& title) {
    // The order matters, because each helper searches the text its predecessors have already
    // changed. A value inserted by an early helper that contains the token of a later, active one
    // is replaced again; the reverse does not happen.
    std::vector<std::shared_ptr<PVTitleTokenObserver>> helpers;
    const auto add = [&](std::shared_ptr<PVTitleTokenObserver> helper) { helpers.push_back(std::move(helper)); };
    add(observerWithTitleItem<PVTitleTokenObserverAuthor>(title));
    add(observerWithTitleItem<PVTitleTokenObserverOrganization>(title));
    add(observerWithTitleItem<PVTitleTokenObserverCopyright>(title));
    add(observerWithTitleItem<PVTitleTokenObserverEmail>(title));
    add(observerWithTitleItem<PVTitleTokenObserverURL>(title));
    add(observerWithTitleItem<PVTitleTokenObserverSlideshowTitle>(title));
    add(observerWithTitleItem<PVTitleTokenObserverSlideshowSubtitle>(title));
    add(observerWithTitleItem<PVTitleTokenObserverSlideshowDescription>(title));
    add(observerWithTitleItem<PVTitleTokenObserverSlideIndex>(title));
    add(observerWithTitleItem<PVTitleTokenObserverSlideCount>(title));
    add(observerWithTitleItem<PVTitleTokenObserverSlideNotes>(title));
    add(observerWithTitleItem<PVTitleTokenObserverChapterName>(title));
    add(observerWithTitleItem<PVTitleTokenObserverImageFilename>(title));
    add(observerWithTitleItem<PVTitleTokenObserverImageTitle>(title));
    add(observerWithTitleItem<PVTitleTokenObserverImageCaption>(title));
    add(observerWithTitleItem<PVTitleTokenObserverImageCaptureDate>(title));
    add(observerWithTitleItem<PVTitleTokenObserverImageCaptureTime>(title));
    add(observerWithTitleItem<PVTitleTokenObserverImageExposureTime>(title));
    add(observerWithTitleItem<PVTitleTokenObserverImageAperture>(title));
    add(observerWithTitleItem<PVTitleTokenObserverImageFocalLength>(title));
    add(observerWithTitleItem<PVTitleTokenObserverImageISO>(title));
    add(observerWithTitleItem<PVTitleTokenObserverAudioSongs>(title));
    add(observerWithTitleItem<PVTitleTokenObserverAudioAlbums>(title));
    add(observerWithTitleItem<PVTitleTokenObserverAudioArtists>(title));
    add(observerWithTitleItem<PVTitleTokenObserverAudioURLs>(title));
    add(observerWithTitleItem<PVTitleTokenObserverAudioCredits>(title));
    add(observerWithTitleItem<PVTitleTokenObserverLocalized>(title));
    return helpers;
}

// ---- Life ----

PVTitleTokenObserver::~PVTitleTokenObserver() {
    // Key-path reactions hold the observer weakly, but registrations kept through
    // keepNotificationRegistration have to be removed here, as do calls still waiting for their
    // delay.
    for (const auto token : notificationTokens_.load()) platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::cancelAllDelayedSelectors(*this);
}

void PVTitleTokenObserver::initWithTitleItem(const std::shared_ptr<PVTitleItem>& title) {
    const PVTitleTokenKind* kind = tokenKind();
    // Without a kind the token list is empty, so checkForTokens finds nothing.
    initWithTitleItem(title, kind ? kind->tokenStrings() : PVTitleTokenStrings{});
}

void PVTitleTokenObserver::initWithTitleItem(const std::shared_ptr<PVTitleItem>& title,
                                             PVTitleTokenStrings tokenStrings) {
    VQTrace(kVQLogDomainModel, 3, "%s %s", __PRETTY_FUNCTION__, className().c_str());
    // Tokens and parent must be in place before setDocument, which queues the preparation that
    // reads both. The flag is stored directly, so no change of "active" is announced.
    setTokenStrings(std::move(tokenStrings));
    active_.store(false);
    setParentElement(title);
    setDocument(title ? title->document() : nullptr);
}

std::shared_ptr<PVTitleItem> PVTitleTokenObserver::titleItem() const {
    // Null when there is no parent or the parent is not a title; callers have to check.
    return std::dynamic_pointer_cast<PVTitleItem>(parentElement());
}

void PVTitleTokenObserver::setDocument(const std::shared_ptr<PVDocument>& document) {
    PVModelElement::setDocument(document);
    if (!document) return;
    // The queued block must not keep the observer alive, hence the weak pointer. shared_from_this
    // needs an owning shared_ptr, so a document cannot be set from a constructor.
    std::weak_ptr<PVTitleTokenObserver> weak = std::static_pointer_cast<PVTitleTokenObserver>(shared_from_this());
    auto preparation = [weak] {
        if (auto self = weak.lock()) self->prepareOnce();
    };
    // Preparation waits for the document's pending file work, such as a title's background save.
    // With nothing pending it is still queued rather than called, so on the main thread it never
    // runs inside setDocument.
    const auto& group = document->fileIOGroup();
    if (group->isEmpty()) platform::DispatchQueue::main()->async(std::move(preparation));
    else group->notify(platform::DispatchQueue::main(), std::move(preparation));
}

void PVTitleTokenObserver::prepareOnce() {
    // setDocument can run more than once, and each call with a document queues a preparation; the
    // exchange lets only the first through, so the observations are not registered twice.
    if (prepared_.exchange(true)) return;
    prepare();
}

void PVTitleTokenObserver::prepare() {
    VQTrace(kVQLogDomainModel, 3, "%s %s", __PRETTY_FUNCTION__, className().c_str());
    // This check comes before "active" is observed, so its setActive does not discard a bitmap by
    // itself. Whether an existing bitmap goes at this point is decided by
    // initialDiscardCachedImageIfActive alone.
    checkForTokens();
    if (initialDiscardCachedImageIfActive()) discardCachedImageIfActive();
    observe("parentElement.text", [](PVTitleTokenObserver& self) {
        if (self.documentAllowsUpdates())
            self.performCoalesced("checkForTokens", [](PVTitleTokenObserver& observer) { observer.checkForTokens(); });
    });
    // Every setActive counts, so each re-check after an edit of the text drops the bitmap once.
    observe("active", [](PVTitleTokenObserver& self) {
        // Calls discardCachedImage, not the IfActive variant, so a check that has just turned the
        // observer inactive discards as well.
        if (self.documentAllowsUpdates())
            self.performCoalesced("discardCachedImage",
                                  [](PVTitleTokenObserver& observer) { observer.discardCachedImage(); });
    });
}

// ---- Tokens ----

void PVTitleTokenObserver::checkForTokens() {
    const auto title = titleItem();
    const std::string text = title ? title->string() : std::string();
    const auto tokens = tokenStrings();
    // A token in any language activates the observer, not just the one for the user's language.
    // Empty tokens are skipped because find reports an empty string in every text. Without a title
    // the text is empty and the result is false.
    setActive(std::any_of(tokens.begin(), tokens.end(), [&](const auto& entry) {
        return !entry.second.empty() && text.find(entry.second) != std::string::npos;
    }));
}

void PVTitleTokenObserver::discardCachedImage() {
    const auto title = titleItem();
    VQTrace(kVQLogDomainModel, 3, "%s titleItem=%p", __PRETTY_FUNCTION__, static_cast<void*>(title.get()));
    if (!title) return;
    // Bitmap and file have to go together: with only the bitmap dropped, cachedImage would load
    // the outdated picture from the file again.
    title->setCachedImageNeedsUpdate();
    title->setCachedImageFileNeedsUpdate();
    title->setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

void PVTitleTokenObserver::discardCachedImageIfActive() {
    if (isActive() && documentAllowsUpdates()) discardCachedImage();
}

void PVTitleTokenObserver::replaceTokenStringsInText(Text* text) const {
    // Relies on an earlier checkForTokens: until preparation has run, tokens stay in the text as
    // typed.
    if (!text || !isActive()) return;
    // The value is fetched once and used for the tokens of all languages; no value counts as
    // empty, which removes the token. Positions and lengths are in UTF-16 units, where "ä" counts
    // one, not two as in UTF-8.
    const std::u16string value = platform::text::utf16FromUTF8(renderedStringForTokenString().value_or(""));
    for (const auto& entry : tokenStrings()) {
        const std::u16string token = platform::text::utf16FromUTF8(entry.second);
        // An empty token would match at every position and the loop below would not end.
        if (token.empty()) continue;
        size_t at = text->utf16().find(token);
        while (at != std::u16string::npos) {
            text->replaceCharactersInRange(platform::Range{at, token.size()}, value);
            // The search resumes behind the inserted value, so a value containing its own token
            // cannot loop. For example, a 2-unit token at 5 replaced by a 3-unit value continues
            // at 8.
            at = text->utf16().find(token, at + value.size());
        }
    }
}

// A kind that does not override this has its tokens replaced by nothing.
std::optional<std::string> PVTitleTokenObserver::renderedStringForTokenString() const { return std::string(); }

void PVTitleTokenObserver::setActive(bool active) {
    // There is no comparison with the old value: storing the same value again is announced too,
    // and prepare's reaction depends on that.
    platform::KeyValueChangeScope change(*this, "active");
    active_.store(active);
}

// ---- Helpers of the kinds ----

bool PVTitleTokenObserver::documentAllowsUpdates() const {
    // Without a document the answer is false, so the observed changes cause neither a check nor a
    // discard.
    const auto document = this->document();
    return document && document->allowsUpdatingDataModel();
}

void PVTitleTokenObserver::performCoalesced(const char* selector, std::function<void(PVTitleTokenObserver&)> call) {
    // Calls are merged by selector name, so different actions need different names. The cast holds
    // because the target is this observer.
    platform::performCoalescedSelector(shared_from_this(), selector, [call = std::move(call)](platform::Object& target) {
        call(static_cast<PVTitleTokenObserver&>(target));
    });
}

void PVTitleTokenObserver::observe(const std::string& keyPath, std::function<void(PVTitleTokenObserver&)> reaction) {
    // A strong pointer captured in the observer's own registration could keep it alive forever.
    std::weak_ptr<PVTitleTokenObserver> weak = std::static_pointer_cast<PVTitleTokenObserver>(shared_from_this());
    addObserverForKeyPath(keyPath, [weak, reaction = std::move(reaction)] {
        if (auto self = weak.lock()) reaction(*self);
    });
}

void PVTitleTokenObserver::keepNotificationRegistration(platform::NotificationCenter::ObserverToken token) {
    // The destructor removes just the registrations handed in here.
    auto tokens = notificationTokens_.load();
    tokens.push_back(token);
    notificationTokens_.store(std::move(tokens));
}

// ---- Key-value coding ----

namespace {

const platform::KeyTable<PVTitleTokenObserver>& keyTable() {
    // Allocated once and never freed, so the table stays usable during static destruction. Writing
    // "active" by key goes through setActive and therefore triggers the same discard as a token
    // check.
    static const auto* table = new platform::KeyTable<PVTitleTokenObserver>{
        {"active", [](const PVTitleTokenObserver& o) { return Value(o.isActive()); },
         [](PVTitleTokenObserver& o, const Value& v) { o.setActive(v.boolValue()); }},
        {"initialDiscardCachedImageIfActive",
         [](const PVTitleTokenObserver& o) { return Value(o.initialDiscardCachedImageIfActive()); },
         [](PVTitleTokenObserver& o, const Value& v) { o.setInitialDiscardCachedImageIfActive(v.boolValue()); }},
    };
    return *table;
}

}  // namespace

Value PVTitleTokenObserver::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVTitleTokenObserver::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}
