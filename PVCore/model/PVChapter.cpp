/*
 * Holds a chapter's name, notes, color, hotkey and expanded flag, and works out its place among
 * the slides on demand. The setters of the first four record an undo step before they store, while
 * the init, decode and copy methods write the fields directly and so record none. The parent
 * element is the slide that starts the chapter: startIndex is that slide's index, and length
 * counts on from it through the document's slides. Key-value access asks one table first and then
 * the base class. The color is a child element, so a new document and cleanup are passed on to it.
 */
#include <PVCore/model/PVChapter.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVOptionalString.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/NotificationCenter.h>

#include <VQFoundation/VQLog.h>

#include <cstdint>
#include <cstdio>

using platform::Value;

const char* const PVChapterDidChangeNameNotification = "com.velqo.pictorello.chapter.didChangeName";

namespace {

// Evaluated during static initialization, so that archives can find the class by the time they are
// read.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVChapter>(), true);

// Maps each key to a reader and a writer. The writers call the public setters, so a change made by
// key has the same undo steps and change messages as a direct call. startIndex and length have no
// writer because they are computed from the slides.
const platform::KeyTable<PVChapter>& keyTable() {
    static const platform::KeyTable<PVChapter> table{
        {"name", [](const PVChapter& c) { return valueWithOptionalString(c.name()); },
         [](PVChapter& c, const Value& v) { c.setName(optionalStringWithValue(v)); }},
        {"notes", [](const PVChapter& c) { return valueWithOptionalString(c.notes()); },
         [](PVChapter& c, const Value& v) { c.setNotes(optionalStringWithValue(v)); }, false},
        {"color", [](const PVChapter& c) { return Value(c.color()); },
         [](PVChapter& c, const Value& v) { c.setColor(v.objectAs<PVColor>()); }, false},
        {"hotkey", [](const PVChapter& c) { return Value(c.hotkey()); },
         [](PVChapter& c, const Value& v) { c.setHotkey(v.objectAs<VQHotkey>()); }, false},
        {"expanded", [](const PVChapter& c) { return Value(c.isExpanded()); },
         [](PVChapter& c, const Value& v) { c.setExpanded(v.boolValue()); }},
        {"startIndex", [](const PVChapter& c) { return Value(c.startIndex()); }, nullptr},
        {"length", [](const PVChapter& c) { return Value(c.length()); }, nullptr},
    };
    return table;
}

// The chapter a slide holds, read by key; none from an element that has no "chapter" key.
std::shared_ptr<platform::Object> chapterOfSlide(const PVModelElement& slide) {
    try {
        Value chapter = slide.valueForKey("chapter");
        return chapter.isObject() ? chapter.asObject() : nullptr;
    } catch (const platform::Exception& e) {
        // An undefined key just means that this kind of element has no chapter; other exceptions
        // are real failures and go on to the caller.
        if (e.name() != platform::Exception::UndefinedKey) throw;
        return nullptr;
    }
}

}  // namespace

PVChapter::~PVChapter() { VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__); }

// ---- Public properties ----

void PVChapter::setName(std::optional<std::string> name) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    auto old = this->name();
    // The test needs an old name: going from no name to no name still records an undo step and
    // posts the notification.
    if (old && old == name) return;
    // Captures the old name before the store. Undoing calls setName again, which records the
    // opposite step in turn.
    recordUndoInvocation<PVChapter>([old](PVChapter& c) { c.setName(old); });
    {
        // The inner block ends the change scope first, so the notification below is posted after
        // the key-value change is complete.
        platform::KeyValueChangeScope change(*this, "name");
        name_.store(std::move(name));
    }
    platform::NotificationCenter::defaultCenter().postNotificationName(PVChapterDidChangeNameNotification,
                                                                       Value(shared_from_this()));
}

void PVChapter::setNotes(std::optional<std::string> notes) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    auto old = this->notes();
    // As with the name, two absent values do not count as equal, and the change is carried out.
    if (old && old == notes) return;
    recordUndoInvocation<PVChapter>([old](PVChapter& c) { c.setNotes(old); });
    platform::KeyValueChangeScope change(*this, "notes");
    notes_.store(std::move(notes));
}

void PVChapter::setColor(const std::shared_ptr<PVColor>& color) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    auto old = this->color();
    if (old && old->isEqualToColor(color.get())) return;  // no old colour never counts as equal
    recordUndoInvocation<PVChapter>([old](PVChapter& c) { c.setColor(old); });
    // The color belongs to the element tree, so the old one is taken out and the new one put in
    // before the field changes. A hotkey is not a child element and needs neither step.
    detachChild(old);
    attachChild(color);
    platform::KeyValueChangeScope change(*this, "color");
    color_.store(color);
}

void PVChapter::setHotkey(const std::shared_ptr<VQHotkey>& hotkey) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    auto old = this->hotkey();
    if (old && old->isEqualTo(hotkey.get())) return;  // no old hotkey never counts as equal
    recordUndoInvocation<PVChapter>([old](PVChapter& c) { c.setHotkey(old); });
    platform::KeyValueChangeScope change(*this, "hotkey");
    hotkey_.store(hotkey);
}

void PVChapter::setExpanded(bool expanded) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    // Unlike the other setters this one neither compares with the old value nor records an undo
    // step, so folding a chapter leaves the undo history alone.
    platform::KeyValueChangeScope change(*this, "expanded");
    expanded_.store(expanded);
}

// ---- Derived ----

unsigned long PVChapter::startIndex() const {
    // Without a parent, or with one that is not a model element, the chapter has no start and
    // gives NotFound.
    auto slide = std::dynamic_pointer_cast<PVModelElement>(parentElement());
    return slide ? slide->index() : platform::NotFound;
}

unsigned long PVChapter::length() const {
    auto document = this->document();
    if (!document) return 0;
    bool inside = false;
    unsigned long count = 0;
    // Counts from the slide that holds this chapter up to the next slide that holds another one.
    // If slide 1 holds this chapter and slide 4 the next, slides 1, 2 and 3 give a length of 3.
    // The last chapter runs to the end of the document, and a chapter that no slide holds has
    // length 0.
    for (const auto& slide : document->slides()) {
        // An empty entry in the list is neither counted nor taken as the end of the chapter.
        if (!slide) continue;
        if (auto chapter = chapterOfSlide(*slide)) {
            // Compares identity and not isEqualToChapter, which would itself have to look up start
            // indexes.
            if (chapter.get() == this) inside = true;
            else if (inside) break;
        }
        if (inside) ++count;
    }
    return count;
}

unsigned long PVChapter::index() const {
    // This is the position the document gives for the chapter itself; startIndex, in contrast, is
    // a slide position.
    auto document = this->document();
    return document ? document->indexOfElement(*this) : platform::NotFound;
}

bool PVChapter::isEqualToChapter(const PVChapter& other) const {
    auto mine = name();
    // A name is required, so a chapter without one equals no chapter, not even itself. Notes,
    // color, hotkey and the expanded flag play no part.
    return startIndex() == other.startIndex() && mine && mine == other.name();
}

bool PVChapter::isEqualToStartIndex(unsigned long startIndex) const { return this->startIndex() == startIndex; }

int PVChapter::compare(const PVChapter& other) const {
    unsigned long mine = startIndex();
    unsigned long theirs = other.startIndex();
    // The indexes are unsigned, so they are compared and not subtracted: 2 - 5 would wrap to a
    // huge positive number. Two chapters without a start slide compare as 0.
    if (mine == theirs) return 0;
    return mine < theirs ? -1 : 1;
}

// ---- Contract ----

void PVChapter::initDataFields() {
    PVModelElement::initDataFields();
    name_.store(std::nullopt);
    notes_.store(std::nullopt);
    color_.store(nullptr);
    hotkey_.store(nullptr);
    // A fresh chapter starts expanded; the other fields start absent.
    expanded_.store(true);
}

bool PVChapter::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                              const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The base class reads its part first, and if it fails, none of the chapter's own fields are
    // touched.
    if (!PVModelElement::initWithPlist(plist, document, parent)) return false;
    name_.store(optionalStringWithValue(plist.get("name")));
    notes_.store(optionalStringWithValue(plist.get("notes")));
    expanded_.store(plist.get("expanded").boolValue());
    if (const Value* stored = plist.find("color")) {
        // The chapter is handed over as the color's parent through shared_from_this, so it must
        // already be owned by a shared_ptr when this runs.
        auto color = PVModelElement::makeWithPlist<PVColor>(*stored, document, shared_from_this());
        // A fully transparent color (alpha 0) is not stored, so it reads as no color at all.
        if (color && color->alpha() > 0.0) color_.store(std::move(color));
    }
    if (const Value* stored = plist.find("hotkey")) hotkey_.store(VQHotkey::hotkeyWithDictionary(*stored));
    return true;
}

Value PVChapter::plist() const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    Value plist = PVModelElement::plist();
    // Absent values leave their key out, which initWithPlist relies on when it looks for "color"
    // and "hotkey" with find.
    if (auto name = this->name()) plist.set("name", *name);
    if (auto notes = this->notes()) plist.set("notes", *notes);
    if (auto color = this->color()) plist.set("color", color->plist());
    if (auto hotkey = this->hotkey()) plist.set("hotkey", hotkey->dictionaryRepresentationAndError());
    plist.set("expanded", isExpanded());
    // Written for readers of the plist; initWithPlist does not read it back, since the start
    // follows from the parent slide.
    plist.set("startIndex", startIndex());
    return plist;
}

void PVChapter::encodeWithCoder(platform::KeyedArchiver& coder) const {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    PVModelElement::encodeWithCoder(coder);
    // Unlike the plist, the archive gets an entry for absent values too. The keys must match those
    // in initWithCoder; the start index is not archived.
    coder.encodeObject(valueWithOptionalString(name()), "name");
    coder.encodeObject(valueWithOptionalString(notes()), "notes");
    coder.encodeObject(Value(color()), "color");
    coder.encodeObject(Value(hotkey()), "hotkey");
    coder.encodeBool(isExpanded(), "expanded");
}

bool PVChapter::initWithCoder(platform::KeyedUnarchiver& coder) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    if (!PVModelElement::initWithCoder(coder)) return false;
    // The decoded values go straight into the fields, so opening an archive records no undo steps
    // and posts no name change.
    name_.store(decodeOptionalString(coder, "name"));
    notes_.store(decodeOptionalString(coder, "notes"));
    color_.store(coder.decodeObject("color").objectAs<PVColor>());
    hotkey_.store(coder.decodeObject("hotkey").objectAs<VQHotkey>());
    expanded_.store(coder.decodeBool("expanded"));
    return true;
}

std::vector<std::string> PVChapter::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    // The class's own name goes in front of the names from the base class.
    classes.insert(classes.begin(), "PVChapter");
    return classes;
}

void PVChapter::setDocument(const std::shared_ptr<PVDocument>& document) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVModelElement::setDocument(document);
    // The color keeps its own document reference, which would otherwise still point to the
    // previous document after a move.
    if (auto color = this->color()) color->setDocument(document);
}

void PVChapter::cleanupSubTree() {
    cleanup();
    // The chapter cleans itself up first and then its one child element, the color.
    if (auto color = this->color()) color->cleanupSubTree();
}

std::string PVChapter::description() const {
    const std::string indent = indentString();
    const auto quoted = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("nil"); };
    auto color = this->color();
    auto hotkey = this->hotkey();
    // Two 64-bit numbers of at most 20 digits, the brackets, the comma and the closing zero need
    // 44 characters, so 64 are enough. Without a hotkey the text is (0,0).
    char hotkeyText[64];
    std::snprintf(hotkeyText, sizeof hotkeyText, "(%lu,%lu)", hotkey ? (unsigned long)hotkey->modifierFlags() : 0ul,
                  hotkey ? (unsigned long)hotkey->keyCode() : 0ul);
    // The index and start index are printed as 32-bit numbers: not found shows -1.
    std::string text = indent + "PVChapter " + std::to_string(int32_t(index())) + ":\n";
    text += indent + "\tstartIndex = " + std::to_string(int32_t(startIndex())) + "\n";
    text += indent + "\tname = " + quoted(name()) + "\n";
    text += indent + "\tnotes = " + quoted(notes()) + "\n";
    text += indent + "\tcolor = " + (color ? color->description() : std::string("nil")) + "\n";
    text += indent + "\thotkey = " + hotkeyText + "\n";
    text += indent + "\texpanded = " + (isExpanded() ? "YES" : "NO") + "\n";
    return text;
}

// ---- Key-value coding ----

Value PVChapter::valueForKey(const std::string& key) const {
    // The table answers for the chapter's own keys; a key it does not know goes to the base class.
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVModelElement::valueForKey(key);
}

void PVChapter::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
}

void PVChapter::setNilValueForKey(const std::string& key) {
    // A nil set by key becomes a name of one space, not an absent name. It goes through setName,
    // so it can be undone and is announced. For the flag, nil means collapsed.
    if (key == "name") setName(" ");
    else if (key == "expanded") setExpanded(false);
    else PVModelElement::setNilValueForKey(key);
}

// ---- Copies ----

std::shared_ptr<PVModelElement> PVChapter::newInstance() const {
    (void)registeredForArchives;
    return platform::make<PVChapter>();
}

void PVChapter::copyFieldsFrom(const PVModelElement& source) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    PVModelElement::copyFieldsFrom(source);
    // The cast is unchecked, so the source must be a PVChapter; a caller has to pair it with an
    // object from newInstance of the same class.
    const auto& chapter = static_cast<const PVChapter&>(source);
    name_.store(chapter.name());
    notes_.store(chapter.notes());
    auto color = chapter.color();
    // Color and hotkey are duplicated, not shared, so that changing one in the copy does not alter
    // the source chapter. The name and notes are plain strings and copy by value.
    color_.store(copyOf(color));
    auto hotkey = chapter.hotkey();
    hotkey_.store(hotkey ? hotkey->copy() : nullptr);
    expanded_.store(chapter.isExpanded());
}
