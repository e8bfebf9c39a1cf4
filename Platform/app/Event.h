#pragma once
// Key and mouse events as the windows hand them to their responders (main thread).
//
// Key codes are the hardware-independent virtual key codes that documents store with chapter
// hotkeys ("KeyCode"), for the keys of a US keyboard layout's letter, digit, punctuation, editing,
// arrow and function keys; other keys have kUnknownKeyCode. Modifier flags are the device-independent
// bits that hotkeys store ("ModifierFlags"). Characters are UTF-8: the text the key types with its
// modifiers, and the key's own character (Shift still applied, as a keyboard layout does); the
// arrow, paging and function keys give the private-use characters U+F700 (up) to U+F72D (page down).
#include <Platform/foundation/Geometry.h>

#include <cstdint>
#include <string>

namespace platform::app {

enum ModifierFlags : uint64_t {
    kModifierCapsLock = 1u << 16,
    kModifierShift = 1u << 17,
    kModifierControl = 1u << 18,
    kModifierOption = 1u << 19,
    kModifierCommand = 1u << 20,
};

inline constexpr uint16_t kUnknownKeyCode = 0xFFFF;

struct KeyEvent {
    std::string characters;
    std::string charactersIgnoringModifiers;
    uint16_t keyCode = kUnknownKeyCode;
    uint64_t modifierFlags = 0;
    bool isARepeat = false;

    bool isOptionKeyDown() const { return (modifierFlags & kModifierOption) != 0; }
};

struct MouseEvent {
    // Window pixels, the origin at the window's bottom-left corner, y upwards.
    Point location;
    int button = 1;  // 1 left, 2 middle, 3 right
    int clickCount = 1;
    uint64_t modifierFlags = 0;
};

// The virtual key code of an SDL scancode (kUnknownKeyCode for keys outside the table).
uint16_t virtualKeyCodeForScancode(int scancode);
// The device-independent flags of SDL key modifier bits.
uint64_t modifierFlagsForKeyModifiers(unsigned sdlModifiers);
// The character of a key (SDL key symbol) without modifiers, Shift and Caps Lock applied to
// letters; empty for keys that type nothing.
std::string charactersForKey(int sdlKeySymbol, unsigned sdlModifiers);

}  // namespace platform::app
