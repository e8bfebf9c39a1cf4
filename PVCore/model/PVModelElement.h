#pragma once
// PVModelElement: the base of every object of the slideshow document model (settings, slides,
// items, colours, transforms, envelopes, masks, markers, chapters, file references).
//
// It fixes the contract every model class follows:
// - Making: construct with platform::make<T>() and run one init method. The factories below do both
//   and answer nullptr when the init method answers false ("nil"). Init methods are virtual so that
//   `initDataFields` and the other hooks reach the subclass:
//       auto colour = PVModelElement::make<PVColor>(document, parent);
//       auto slide = PVModelElement::makeWithPlist<PVSlide>(plist, document, document);
// - Each class extends the forms by overriding and calling its base class first:
//   `initDataFields` (defaults, through storage accessors), `plist` / `initWithPlist`,
//   `encodeWithCoder` / `initWithCoder`, and `copyFieldsFrom` for `copy`. Every class overrides
//   `newInstance` to make a bare object of its own class and `codingClasses` to put its name in
//   front of its base's chain, and registers itself for keyed archives once, in its source file:
//       const bool registered = (PVModelElement::registerCodingClass<PVColor>(), true);
// - Identity: a uuid, fresh for new, copied and unarchived elements; only an element read from its
//   dictionary form keeps its stored uuid, which is checked against the process-wide set of known
//   uuids (a malformed, missing or repeated one is replaced and logged).
// - Tree: weak links up to the document and the parent (another element or the document).
// - Public setters, in this order: refuse while locked (lock-aware classes), ignore an equal value,
//   `recordUndoInvocation` with the inverse call, detach the old child and attach the new one (for
//   element values), store through the storage accessor, `setNeedsUpdateAfterDelay`.
// - Updates: coalesced calls of `setNeedsUpdate` on the main run loop; `setNeedsUpdate` runs
//   `update` and climbs to the parent, ending at the document.
//
// Threads: setters, updates and undo run on the main thread. The uuid, the locked flag, the
// version and the tree links may be read from any thread; the set of known uuids is guarded by a
// mutex of its own, so dictionaries may be read on any thread.
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/Coding.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Types.h>
#include <Platform/foundation/UndoManager.h>
#include <Platform/foundation/Value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class PVDocument;

// Delays, in seconds, that setters pass to setNeedsUpdateAfterDelay.
extern const double kUpdateDelayNone;   // 0.0: the next turn of the main loop
extern const double kUpdateDelayShort;  // 0.1
extern const double kUpdateDelayLong;   // 1.0

class PVModelElement : public PVObject, public platform::Coding {
public:
    // Construction is for the factories (and newInstance); an element is usable once an init
    // method has run.
    PVModelElement() = default;
    ~PVModelElement() override;

    // ---- Factories ----

    // A new element of class T with its defaults, attached to `document` and `parent`.
    template <class T>
    static std::shared_ptr<T> make(const std::shared_ptr<PVDocument>& document = nullptr,
                                   const std::shared_ptr<platform::Object>& parent = nullptr);
    // An element of class T read from its dictionary form, or nullptr when it cannot be read.
    template <class T>
    static std::shared_ptr<T> makeWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                                            const std::shared_ptr<platform::Object>& parent);

    // The dictionary forms of the elements, in order; null entries are passed over.
    static platform::Value plistsWithModelElements(const std::vector<std::shared_ptr<PVModelElement>>& elements);
    // One element of class T from each dictionary of the array, in order; entries whose init method
    // answers false are left out. Null gives no elements; any other value that is not an array, and
    // an entry that is not a dictionary, throw platform::Exception (a reading error of the document).
    template <class T>
    static std::vector<std::shared_ptr<T>> modelElementsWithPlists(const platform::Value& plists,
                                                                   const std::shared_ptr<PVDocument>& document,
                                                                   const std::shared_ptr<platform::Object>& parent);

    // ---- Init methods (run by the factories; false means "nil") ----

    // Defaults, then document and parent.
    virtual bool initWithDocument(const std::shared_ptr<PVDocument>& document,
                                  const std::shared_ptr<platform::Object>& parent);
    // Sets the defaults through storage accessors (no undo, no update). Each class calls its base
    // class first. The base: no document, no parent, version 1, a fresh uuid (none yet while reading
    // a dictionary: see isReadingPlist), unlocked.
    virtual void initDataFields();
    // Reads the dictionary form: defaults, the parent, then "version" and "locked" when present and
    // the uuid rule; each class reads its keys after its base class. The document is not attached
    // here (the reader of the whole document does that with setDocument); it is handed on to the
    // readers of child elements. A value that is not a dictionary, and a key of a kind that cannot
    // be read (see integerFromPlist), throw platform::Exception, which the document's reader turns
    // into a reading error.
    virtual bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                               const std::shared_ptr<platform::Object>& parent);

    // ---- Forms ----

    // The dictionary form: "version", "uuid", "locked"; each class adds its keys after its base's.
    virtual platform::Value plist() const;

    // Keyed archive: "document" and "parentElement" (conditional), "version", "uuid", "locked".
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Defaults, then document, parent, version and locked from the archive; the stored uuid is not
    // read back, so the element keeps a fresh one.
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;

    // The archive class chain, most derived first: {"PVModelElement", "PVObject", "NSObject"}.
    // A subclass answers its own name in front of its base's chain.
    static std::vector<std::string> codingClasses();
    // Registers T with platform::Coding under T::codingClasses(), made by platform::make<T>().
    template <class T>
    static void registerCodingClass();

    // A new element of the receiver's class: defaults, then copyFieldsFrom(*this). It has a fresh
    // uuid, no document and no parent.
    std::shared_ptr<PVModelElement> copy() const;
    // The copy of an element typed as the element; null for null.
    template <class T>
    static std::shared_ptr<T> copyOf(const std::shared_ptr<T>& element) {
        return element ? std::static_pointer_cast<T>(element->copy()) : nullptr;
    }

    // ---- Identity and tree ----

    std::shared_ptr<PVDocument> document() const;
    // Attaches the element to a document; classes with children pass the document on to them.
    virtual void setDocument(const std::shared_ptr<PVDocument>& document);
    // Another element, or the document for top-level elements; null when detached.
    std::shared_ptr<platform::Object> parentElement() const;
    void setParentElement(const std::shared_ptr<platform::Object>& parent);

    int64_t version() const { return version_.load(); }
    void setVersion(int64_t version);
    std::string uuid() const;
    void setUuid(std::string uuid);
    // Takes the other element's uuid (nothing for a null element).
    void cloneUIIDFrom(const std::shared_ptr<PVModelElement>& element);

    // The element's position in its parent (the parent's indexOfElement), platform::NotFound when it
    // has no parent or the parent does not index its children.
    unsigned long index() const;
    // The position of a child element; the base holds none and answers platform::NotFound.
    virtual unsigned long indexOfElement(const PVModelElement& element) const;

    // The uuids met while reading dictionaries since the last reset (a copy).
    static std::set<std::string> knownUUIDs();
    // Empties the set; the document's reader calls it before reading a document.
    static void resetKnownUUIDs();

    // The uuid rule of the elements read on one thread, collected instead of applied, so that a
    // reader can read parts of a document on several threads and still replace repeated uuids as a
    // reading in order does: each thread collects the rule of its part, then one thread applies the
    // parts in the document's order. Until then a collected element holds its stored uuid when that
    // is well formed, else none.
    class DeferredUUIDRule {
    public:
        // Runs `read` on the calling thread, collecting the rule of every element read meanwhile on
        // this thread (also when `read` throws).
        void collect(const std::function<void()>& read);
        // Applies the collected rule in reading order, as reading in order would have. The
        // dictionaries that were read must still exist; elements gone since then only leave their
        // uuids known.
        void apply();

    private:
        friend class PVModelElement;
        struct Claim {
            std::weak_ptr<platform::Object> element;
            const platform::Value* stored;  // the stored uuid, null when missing
            bool wellFormed;                // and then its 128 bits
            uint64_t high, low;
        };
        std::vector<Claim> claims_;
    };

    // ---- Locking ----

    bool isLocked() const { return atomic_locked(); }
    // Records undo when the value changes; refuses nothing and asks for no update.
    void setLocked(bool locked);
    // The direct parent's flag when that parent is locked, otherwise the element's own flag (one
    // level only).
    bool isInLockedTree() const;
    bool atomic_locked() const { return locked_.load(); }
    void setAtomic_locked(bool locked) { locked_.store(locked); }

    // ---- Changes ----

    // Records `inverse` (the same setter with the old value) on the document's undo manager, with
    // this element as target, when the document allows data-model undo; otherwise nothing. Answers
    // whether it was recorded. T is the class whose setter the inverse calls.
    template <class T>
    bool recordUndoInvocation(std::function<void(T&)> inverse);
    // The document's undo manager while the document allows data-model undo, otherwise null.
    std::shared_ptr<platform::UndoManager> undoManagerForRecording() const;

    // Asks for one coalesced setNeedsUpdate after `delay` seconds, while the document allows
    // updating the data model; otherwise (or without a document) nothing is queued.
    virtual void setNeedsUpdateAfterDelay(double delay);
    // While the document allows updates: update, then the parent's setNeedsUpdate.
    virtual void setNeedsUpdate();
    // Recomputes derived state; the base only logs.
    virtual void update();

    // ---- Hooks ----

    // Runs before the element is discarded; the base does nothing.
    virtual void cleanup();
    // cleanup, and (in classes with children) the children's cleanupSubTree.
    virtual void cleanupSubTree();
    // Drops cached images or files when the model-object cache asks; the base does nothing.
    virtual void purgeCachedData();

    // The parent element's indentString plus a tab; a single tab without an element parent.
    std::string indentString() const;
    // Multi-line text of the element's fields; empty at the base (see descriptionHeader).
    std::string description() const override;

    // ---- Key-value coding: "version", "uuid", "locked"; read-only "index", "document" and
    // "parentElement" (announced by their setters, so key paths through them follow the tree) ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // Announces a change of the key and stores nothing; classes map nil to a default per key.
    void setNilValueForKey(const std::string& key) override;

protected:
    // A bare, uninitialised object of the receiver's own class: platform::make<T>().
    virtual std::shared_ptr<PVModelElement> newInstance() const;
    // Copies the fields of `source` (an object of the receiver's class) after the base class's.
    // The base copies version and the locked flag.
    virtual void copyFieldsFrom(const PVModelElement& source);

    // Asks for one coalesced setNeedsUpdate of `element` after `delay` seconds (one selector for
    // every request, so requests for the same element end in one call).
    static void performCoalescedSetNeedsUpdate(const std::shared_ptr<PVModelElement>& element, double delay);

    // The links of a child element (a colour, a transform, a file reference) that a setter puts in
    // or takes out: `attachChild` gives the child this element's document, then this element as
    // parent; `detachChild` clears the child's parent, then its document. Null does nothing.
    void attachChild(const std::shared_ptr<PVModelElement>& child);
    static void detachChild(const std::shared_ptr<PVModelElement>& child);

    // Whether a list edit may use `index` on a list of `count` elements (`extra` 1 for an insertion,
    // which may append); logs "<operation>: index <i> is outside the <count> <noun>; refused" when not.
    static bool isIndexInList(unsigned long index, size_t count, size_t extra, const char* noun, const char* operation);

    // Number and flag values of a dictionary form: a number, a bool or a string, read as the
    // coercing Value accessors read them. Any other kind (an array, a dictionary, data, a date, null)
    // throws platform::Exception "TypeMismatchException" naming the class and the key.
    long integerFromPlist(const platform::Value& value, std::string_view key) const;
    bool boolFromPlist(const platform::Value& value, std::string_view key) const;

    // Lines of a description: "<indent>ClassName:\n" and "<indent>\tname = value\n".
    std::string descriptionHeader() const;
    std::string descriptionField(std::string_view name, std::string_view value) const;

    // True while initWithPlist runs initDataFields: defaults that the reader always sets from the
    // dictionary (the uuid, child elements read from their own keys) are then left unbuilt, and the
    // reader makes those the dictionary lacks.
    bool isReadingPlist() const { return readingPlist_; }

private:
    // Applies the uuid rule to a stored uuid (none when the key is missing), or collects it for a
    // DeferredUUIDRule collecting on this thread.
    void adoptStoredUUID(const platform::Value* stored);
    enum class UUIDOutcome { Taken, Missing, Malformed, Duplicate };
    // The set part of the rule, under the known uuids' lock: a stored uuid is known from now on, or
    // the fresh one in `fresh` that replaces it.
    static UUIDOutcome uuidRuleOutcome(const platform::Value* stored, bool wellFormed, uint64_t high, uint64_t low,
                                       std::string& fresh);
    // Gives the element the fresh uuid that replaces its stored one, and logs why.
    void replaceUUID(const platform::Value* stored, UUIDOutcome outcome, std::string fresh);
    [[noreturn]] static void throwNotAList(const platform::Value& value);

    mutable std::mutex linksMutex_;  // guards the links and the uuid
    std::weak_ptr<PVDocument> document_;
    std::weak_ptr<platform::Object> parentElement_;
    std::string uuid_;
    std::atomic<int64_t> version_{1};
    std::atomic<bool> locked_{false};
    bool readingPlist_ = false;  // only while the reading thread runs initDataFields
};

// ---- Templates ----

template <class T>
std::shared_ptr<T> PVModelElement::make(const std::shared_ptr<PVDocument>& document,
                                        const std::shared_ptr<platform::Object>& parent) {
    static_assert(std::is_base_of_v<PVModelElement, T>, "model elements derive from PVModelElement");
    auto element = platform::make<T>();
    if (!element->initWithDocument(document, parent)) return nullptr;
    return element;
}

template <class T>
std::shared_ptr<T> PVModelElement::makeWithPlist(const platform::Value& plist,
                                                 const std::shared_ptr<PVDocument>& document,
                                                 const std::shared_ptr<platform::Object>& parent) {
    static_assert(std::is_base_of_v<PVModelElement, T>, "model elements derive from PVModelElement");
    auto element = platform::make<T>();
    if (!element->initWithPlist(plist, document, parent)) return nullptr;
    return element;
}

template <class T>
std::vector<std::shared_ptr<T>> PVModelElement::modelElementsWithPlists(
    const platform::Value& plists, const std::shared_ptr<PVDocument>& document,
    const std::shared_ptr<platform::Object>& parent) {
    std::vector<std::shared_ptr<T>> elements;
    if (plists.isNull()) return elements;
    if (!plists.isArray()) throwNotAList(plists);
    for (const auto& entry : plists.asArray()) {
        if (auto element = makeWithPlist<T>(entry, document, parent)) elements.push_back(std::move(element));
    }
    return elements;
}

template <class T>
void PVModelElement::registerCodingClass() {
    static_assert(std::is_base_of_v<PVModelElement, T>, "model elements derive from PVModelElement");
    auto classes = T::codingClasses();
    auto name = classes.front();
    platform::Coding::registerClass(name, std::move(classes), [] { return platform::make<T>(); });
}

template <class T>
bool PVModelElement::recordUndoInvocation(std::function<void(T&)> inverse) {
    static_assert(std::is_base_of_v<PVModelElement, T>, "undo targets are model elements");
    auto undoManager = undoManagerForRecording();
    if (!undoManager) return false;
    auto target = std::dynamic_pointer_cast<T>(shared_from_this());
    if (!target) return false;
    undoManager->registerUndo<T>(target, std::move(inverse));
    return true;
}
