#pragma once
// PVTitleTokenObserver: one kind of title token ("<AUTHOR>", "<SLIDE-NUMBER>", ...), owned by a title
// item of the authoring application. It knows its token in English, German and French, tells
// whether the title's text holds one of them (`active`), gives the text that replaces them when the
// title is rendered, and watches the value behind them: when that value changes, the title's
// cached bitmap and file are dropped so that the title is rendered again.
//
// Only an authoring client makes observers (a title makes them when the main bundle's identifier
// begins with "com.velqo.pictorello"); the player draws titles from their saved images. An observer
// is made with platform::make and initWithTitleItem, never from the dictionary or archive forms. Its
// parent is the title, its document the title's.
//
// Preparation: once the observer has a document whose file-IO group is empty, it prepares itself
// once on the main queue (checks for its tokens, starts observing). Reactions to changes run as
// coalesced calls on the main queue, and only while the document allows updating the data model
// (read each time: the playback engine switches it off).
//
// Threads: preparation, observation blocks and coalesced calls run on the main thread. Rendering
// calls replaceTokenStringsInText and renderedStringForTokenString on the rendering thread, under
// the title's lock: `active` is atomic, the token strings are synchronized, and values are read
// through thread-safe getters at that moment. An observer must not be made or prepared inside a
// block that waits for the title's lock.
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/NotificationCenter.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/text/MutableAttributedString.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class PVTitleItem;

// Language code and token string, in the order "en", "de", "fr"; the same string may occur twice.
using PVTitleTokenStrings = std::vector<std::pair<std::string, std::string>>;

// The table row of one token kind.
struct PVTitleTokenKind {
    const char* english;
    const char* german;
    const char* french;
    const char* nameKey;      // the display name's key in the strings table "PVCore"
    const char* nameDefault;  // and its English default
    const char* keypath = nullptr;  // property kinds: the key path, from the observer, of the value

    PVTitleTokenStrings tokenStrings() const { return {{"en", english}, {"de", german}, {"fr", french}}; }
    // The display name for token menus, localized from "PVCore" of the bundle "com.velqo.PVCore".
    std::string localizedTokenName() const;
    // The token in the user's language (PVTitleTokenObserver::preferredLanguageCode).
    std::string tokenString() const;
};

class PVTitleTokenObserver : public PVModelElement {
public:
    using Text = platform::text::MutableAttributedString;

    ~PVTitleTokenObserver() override;

    // One observer of each of the 27 kinds, in the order of replacement, for the title.
    static std::vector<std::shared_ptr<PVTitleTokenObserver>> tokenHelpersForTitleItem(
        const std::shared_ptr<PVTitleItem>& title);
    // An observer of kind T for the title.
    template <class T>
    static std::shared_ptr<T> observerWithTitleItem(const std::shared_ptr<PVTitleItem>& title) {
        auto observer = platform::make<T>();
        observer->initWithTitleItem(title);
        return observer;
    }

    // The first of "en", "de" and "fr" among the user's preferred languages; "en" when none is.
    static std::string preferredLanguageCode();

    // The kind's table row; none for the base class and the localized kind.
    virtual const PVTitleTokenKind* tokenKind() const { return nullptr; }

    // initWithTitleItem with the kind's token strings.
    void initWithTitleItem(const std::shared_ptr<PVTitleItem>& title);
    // The token strings, inactive, the title as parent, then setDocument with the title's document.
    void initWithTitleItem(const std::shared_ptr<PVTitleItem>& title, PVTitleTokenStrings tokenStrings);

    // The parent title; none once it is gone.
    std::shared_ptr<PVTitleItem> titleItem() const;

    // The base behaviour; with a document, the one-time preparation is scheduled: on the main queue
    // now when the document's file-IO group is empty, else when it becomes empty.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;

    // Run once, on the main thread: checkForTokens, the initial discard when asked for, then the
    // observations of the title's text and of `active`. Kinds add their steps after the base's.
    virtual void prepare();
    // `active` = whether the title's plain text holds one of the token strings.
    virtual void checkForTokens();
    // Drops the title's bitmap and file and asks for its update after kUpdateDelayLong.
    void discardCachedImage();
    // discardCachedImage while active and the document allows updating the data model.
    virtual void discardCachedImageIfActive();
    // While active: every occurrence of every token string replaced, literally and case-sensitively,
    // by the value text ("" when there is none); the search goes on behind each inserted value,
    // whose characters take the attributes of the first replaced character. Nothing for no text.
    virtual void replaceTokenStringsInText(Text* text) const;
    // The value text; "" here.
    virtual std::optional<std::string> renderedStringForTokenString() const;

    // Whether the one-time preparation has run.
    bool isPrepared() const { return prepared_.load(); }
    bool isActive() const { return active_.load(); }
    // Every call is announced as a change of "active", also when the value stays the same.
    void setActive(bool active);
    bool initialDiscardCachedImageIfActive() const { return initialDiscardCachedImageIfActive_.load(); }
    void setInitialDiscardCachedImageIfActive(bool discard) { initialDiscardCachedImageIfActive_.store(discard); }
    PVTitleTokenStrings tokenStrings() const { return tokenStrings_.load(); }
    void setTokenStrings(PVTitleTokenStrings tokenStrings) { tokenStrings_.store(std::move(tokenStrings)); }

    // ---- Key-value coding: "active", "initialDiscardCachedImageIfActive" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;

    // Whether the document exists and allows updating the data model, read now.
    bool documentAllowsUpdates() const;
    // Asks for one coalesced call of `call` on this observer on the main queue.
    void performCoalesced(const char* selector, std::function<void(PVTitleTokenObserver&)> call);

protected:
    // Observes a key path of this observer with a block that holds it weakly and runs `reaction`.
    void observe(const std::string& keyPath, std::function<void(PVTitleTokenObserver&)> reaction);
    // Keeps a notification registration until the observer is destroyed.
    void keepNotificationRegistration(platform::NotificationCenter::ObserverToken token);

private:
    void prepareOnce();

    std::atomic<bool> active_{false};
    std::atomic<bool> initialDiscardCachedImageIfActive_{false};
    std::atomic<bool> prepared_{false};
    platform::Synchronized<PVTitleTokenStrings> tokenStrings_;
    platform::Synchronized<std::vector<platform::NotificationCenter::ObserverToken>> notificationTokens_;
};
