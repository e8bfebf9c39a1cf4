#pragma once
// PVChapter: marks a slide (its parent) as the start of a named section of the show, which runs to
// the slide before the next slide with a chapter. It carries notes, a colour, a hotkey that jumps
// to it during playback and an expanded flag. The phone remote receives chapters in their
// dictionary form; the chapter-name title token reads the name.
//
// Setters ignore an equal value and record undo; none tests a lock or asks for an update.
// Threads: edited on the main thread; every field is atomic storage, read by the engine.
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVModelElement.h>
#include <PVCore/model/VQHotkey.h>

#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Posted by a chapter (the object) after its name changed.
extern const char* const PVChapterDidChangeNameNotification;  // "com.velqo.pictorello.chapter.didChangeName"

class PVChapter : public PVModelElement {
public:
    ~PVChapter() override;

    // A new chapter of class T with the name stored as it is.
    template <class T = PVChapter>
    static std::shared_ptr<T> chapterWithName(std::optional<std::string> name, const std::shared_ptr<PVDocument>& document,
                                              const std::shared_ptr<platform::Object>& parent) {
        static_assert(std::is_base_of_v<PVChapter, T>, "chapters derive from PVChapter");
        auto chapter = PVModelElement::make<T>(document, parent);
        if (chapter) chapter->name_.store(std::move(name));
        return chapter;
    }

    // ---- Public properties ----

    std::optional<std::string> name() const { return name_.load(); }
    // Posts PVChapterDidChangeNameNotification after storing; a nil old name never counts as equal.
    void setName(std::optional<std::string> name);
    std::optional<std::string> notes() const { return notes_.load(); }
    void setNotes(std::optional<std::string> notes);
    std::shared_ptr<PVColor> color() const { return color_.load(); }
    // The old colour loses document and parent; the new one gets the chapter's and the chapter.
    void setColor(const std::shared_ptr<PVColor>& color);
    std::shared_ptr<VQHotkey> hotkey() const { return hotkey_.load(); }
    // Stored as given, not copied.
    void setHotkey(const std::shared_ptr<VQHotkey>& hotkey);
    bool isExpanded() const { return expanded_.load(); }
    // A plain store: no equality test, no undo.
    void setExpanded(bool expanded);

    // ---- Derived ----

    // The position of the parent slide among the document's slides (platform::NotFound without one).
    unsigned long startIndex() const;
    // The slides the chapter covers: its own and every following one up to the next slide with
    // another chapter; 0 when it is on no slide of the document.
    unsigned long length() const;
    // The document's indexOfElement for the chapter: the document indexes slides only, so this is
    // platform::NotFound.
    unsigned long index() const;

    bool isEqualToChapter(const PVChapter& other) const;  // same start index and equal names (not nil)
    bool isEqualToStartIndex(unsigned long startIndex) const;
    // By start index: -1 when the other's is larger, 0 when equal, 1 otherwise.
    int compare(const PVChapter& other) const;

    // ---- Contract ----

    // Name, notes, colour and hotkey nil; expanded.
    void initDataFields() override;
    // "name", "notes" as they stand, "expanded" (NO when absent), "color" when its alpha is above 0,
    // "hotkey" from its dictionary. "startIndex" is not read.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // "name", "notes", "color", "hotkey" when set; "expanded" and "startIndex" always.
    platform::Value plist() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();
    void setDocument(const std::shared_ptr<PVDocument>& document) override;
    void cleanupSubTree() override;

    std::string description() const override;

    // ---- Key-value coding: "name", "notes", "color", "hotkey", "expanded"; read-only
    // "startIndex" and "length" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // "name" becomes " " and "expanded" NO, through the setters.
    void setNilValueForKey(const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    platform::Synchronized<std::optional<std::string>> name_;
    platform::Synchronized<std::optional<std::string>> notes_;
    platform::Synchronized<std::shared_ptr<PVColor>> color_;
    platform::Synchronized<std::shared_ptr<VQHotkey>> hotkey_;
    std::atomic<bool> expanded_{true};
};
