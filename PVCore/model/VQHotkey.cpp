/*
 * Makes hotkeys from key events, dictionaries and archives, and compares and prints them. The
 * factories all end in hotkeyWithKeyCode, which stores the flags unmasked. Dictionaries and
 * archives carry those stored flags, while equality, copies and text go through the masking
 * getter. Ordering works on the text form, so a change to stringValue also changes how hotkeys
 * sort.
 */
#include <PVCore/model/VQHotkey.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/StringCompare.h>
#include <Platform/text/ParagraphStyle.h>

namespace {

const bool registeredForArchives = [] {
    // The factory's object starts with key code -1 and no flags; initWithCoder then overwrites
    // both.
    platform::Coding::registerClass("VQHotkey", {"VQHotkey", "NSObject"}, [] { return platform::make<VQHotkey>(); });
    return true;
}();

}  // namespace

std::shared_ptr<VQHotkey> VQHotkey::emptyHotkey() { return hotkeyWithKeyCode(-1, 0); }

std::shared_ptr<VQHotkey> VQHotkey::hotkeyWithKeyCode(long keyCode, uint64_t modifierFlags) {
    (void)registeredForArchives;
    auto hotkey = platform::make<VQHotkey>();
    hotkey->setKeyCode(keyCode);
    hotkey->setModifierFlags(modifierFlags);
    return hotkey;
}

std::shared_ptr<VQHotkey> VQHotkey::hotkeyWithEvent(const platform::KeyEvent* event) {
    if (!event) return nullptr;
    // The mask keeps the key code within 0..65535, so an event cannot produce the empty hotkey.
    return hotkeyWithKeyCode(event->keyCode & 0xffff, event->modifierFlags);
}

std::shared_ptr<VQHotkey> VQHotkey::hotkeyWithDictionary(const platform::Value& dictionary) {
    const platform::Value* keyCode = dictionary.find("KeyCode");
    const platform::Value* flags = dictionary.find("ModifierFlags");
    if (!keyCode || !flags) return nullptr;
    // 32-bit values as they are stored: 4294967295 is the key code -1.
    const auto bits = [](const platform::Value& value) { return uint32_t(value.unsignedIntegerValue()); };
    // Only the key code is sign-extended; the flags stay unsigned, so a set top bit does not
    // spread into the upper half of the 64-bit field.
    return hotkeyWithKeyCode(int32_t(bits(*keyCode)), bits(*flags));
}

platform::Value VQHotkey::dictionaryRepresentationAndError(std::shared_ptr<platform::Error>*) const {
    return platform::Dictionary{{"KeyCode", keyCode()}, {"ModifierFlags", modifierFlags_.load()}};
}

// The copy equals its source but loses the low 16 flag bits: stored flags 0x100108 become
// 0x100000, and the copy's dictionary shows that.
std::shared_ptr<VQHotkey> VQHotkey::copy() const { return hotkeyWithKeyCode(keyCode(), modifierFlags()); }

bool VQHotkey::isEqualTo(const platform::Object* other) const {
    auto hotkey = dynamic_cast<const VQHotkey*>(other);
    return hotkey && hotkey->keyCode() == keyCode() && hotkey->modifierFlags() == modifierFlags();
}

int VQHotkey::compare(const platform::Object* other) const {
    auto hotkey = dynamic_cast<const VQHotkey*>(other);
    if (!hotkey) return 0;
    std::optional<std::string> theirs = hotkey->stringValue();
    if (!theirs) return -1;
    std::optional<std::string> mine = stringValue();
    if (!mine) return 0;
    // Numeric search puts "9 0" before "10 0", which a plain character comparison would reverse.
    // The flags decide only between equal key codes.
    return platform::compareStrings(*mine, *theirs, platform::CaseInsensitiveSearch | platform::NumericSearch);
}

std::optional<std::string> VQHotkey::stringValue() const {
    // Key code 0 is a real key and gives text such as "0 0"; only negative codes have none.
    if (keyCode() < 0) return std::nullopt;
    return std::to_string(keyCode()) + " " + std::to_string(modifierFlags());
}

std::string VQHotkey::description() const { return stringValue().value_or(""); }

std::optional<std::string> VQHotkey::debugDescription() const {
    std::optional<std::string> text = stringValue();
    if (!text) return std::nullopt;
    return *text + " - ModifierFlags:" + std::to_string(modifierFlags()) + " KeyCode:" + std::to_string(keyCode());
}

std::shared_ptr<platform::text::AttributedString> VQHotkey::attributedStringValue() const {
    // Built once, at the first call, and shared by all later ones.
    static const platform::text::ParagraphStyle centred = [] {
        platform::text::ParagraphStyle style;
        style.alignment = platform::text::TextAlignment::Center;
        return style;
    }();
    std::optional<std::string> text = stringValue();
    if (!text) return nullptr;
    return platform::text::AttributedString::make(*text, {{platform::text::ParagraphStyleAttributeName, centred}});
}

std::string VQHotkey::modifierStringForModifierFlags(uint32_t flags) {
    std::string text;
    // Each flag is tested on its own, so Command with Shift gives "@$" and no flags give an empty
    // string.
    if (flags & platform::KeyEvent::CommandKeyMask) text += "@";
    if (flags & platform::KeyEvent::ControlKeyMask) text += "^";
    if (flags & platform::KeyEvent::OptionKeyMask) text += "~";
    if (flags & platform::KeyEvent::ShiftKeyMask) text += "$";
    return text;
}

void VQHotkey::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeInteger(keyCode(), "keyCode");
    // The key's spelling must stay the same here and in initWithCoder, or archived flags are no
    // longer found.
    coder.encodeInteger(int64_t(modifierFlags_.load()), "modfierFlags");
}

bool VQHotkey::initWithCoder(platform::KeyedUnarchiver& coder) {
    setKeyCode(coder.decodeInteger("keyCode"));
    setModifierFlags(uint64_t(coder.decodeInteger("modfierFlags")));
    return true;
}

int VQHotkeyCompareDictionaries(const platform::Value& dictionary, const platform::Value& other) {
    auto first = VQHotkey::hotkeyWithDictionary(dictionary);
    auto second = VQHotkey::hotkeyWithDictionary(other);
    if (!first || !second) return 0;
    // Flags that differ only in their low 16 bits count as equal here, because the compared text
    // holds masked flags.
    return first->compare(second.get());
}
