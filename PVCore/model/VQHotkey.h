#pragma once
// VQHotkey: a keyboard shortcut: a virtual key code and modifier flags. Chapters keep one to be
// jumped to during playback, in their dictionary form as {"KeyCode", "ModifierFlags"}.
//
// The flags are stored as given, device-dependent low bits included, and written so; the getter
// answers the device-independent ones (masked with 0xffff0000), and comparisons use those. A key
// code of -1 is the empty hotkey, which has no text.
//
// Threads: the two fields are atomic; setters are only called while a hotkey is made.
#include <Platform/app/KeyEvent.h>
#include <Platform/foundation/Coding.h>
#include <Platform/foundation/Error.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Value.h>
#include <Platform/text/AttributedString.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VQHotkey : public platform::Object, public platform::Coding {
public:
    static constexpr uint64_t kModifierFlagsMask = platform::KeyEvent::DeviceIndependentModifierFlagsMask;

    // Key code -1, no flags.
    static std::shared_ptr<VQHotkey> emptyHotkey();
    static std::shared_ptr<VQHotkey> hotkeyWithKeyCode(long keyCode, uint64_t modifierFlags);
    // The event's key code (low 16 bits) and its whole flags; nothing for no event.
    static std::shared_ptr<VQHotkey> hotkeyWithEvent(const platform::KeyEvent* event);
    // Both "KeyCode" (read as a signed 32-bit number) and "ModifierFlags" (unsigned 32-bit) must be
    // present; nothing otherwise.
    static std::shared_ptr<VQHotkey> hotkeyWithDictionary(const platform::Value& dictionary);

    // For make<T> and the archive; a new object is the empty hotkey.
    VQHotkey() = default;

    long keyCode() const { return keyCode_.load(); }
    void setKeyCode(long keyCode) { keyCode_.store(keyCode); }
    // The device-independent flags.
    uint64_t modifierFlags() const { return modifierFlags_.load() & kModifierFlagsMask; }
    void setModifierFlags(uint64_t flags) { modifierFlags_.store(flags); }

    // {"KeyCode": key code, "ModifierFlags": the stored flags, unmasked}; `error` is never set.
    platform::Value dictionaryRepresentationAndError(std::shared_ptr<platform::Error>* error = nullptr) const;

    // A new hotkey of the key code and the masked flags.
    std::shared_ptr<VQHotkey> copy() const;

    // A VQHotkey with the same key code and masked flags.
    bool isEqualTo(const platform::Object* other) const;
    // The descriptions compared case-insensitively and numerically; 0 for an object that is no
    // hotkey, or when this hotkey has no description; -1 when the other has none.
    int compare(const platform::Object* other) const;

    // "<key code> <masked flags>"; nothing for a negative key code.
    std::optional<std::string> stringValue() const;
    // stringValue, or "" for a negative key code.
    std::string description() const override;
    // "<stringValue> - ModifierFlags:<masked flags> KeyCode:<key code>"; nothing for a negative key code.
    std::optional<std::string> debugDescription() const;
    // stringValue centred; nothing for a negative key code.
    std::shared_ptr<platform::text::AttributedString> attributedStringValue() const;

    // "@" for Command, "^" Control, "~" Option, "$" Shift, in that order.
    static std::string modifierStringForModifierFlags(uint32_t flags);

    // ---- Archive: "keyCode" and "modfierFlags" (sic), the stored values ----

    std::string className() const override { return "VQHotkey"; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    std::atomic<long> keyCode_{-1};
    std::atomic<uint64_t> modifierFlags_{0};
};

// ---- NSDictionary(VQHotkeyComparison) ----

// The order of the hotkeys made from two dictionaries (VQHotkey::compare); 0 when either makes none.
int VQHotkeyCompareDictionaries(const platform::Value& dictionary, const platform::Value& other);
