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
    kModifierNumericPad = 1u << 21,  // keypad keys and arrows
    kModifierFunction = 1u << 23,    // F-keys, the navigation keys and arrows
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

// A modifier key (Shift, Control, Alt, GUI, Caps Lock, AltGr) alone makes no key event.
bool isModifierKey(int sdlScancode);
// The key event of an SDL key-down: the virtual key code and added flags from the scancode (so that
// layouts do not move them), the characters from the key's fixed character or the layout's key
// symbol, and the text the key typed (SDL's text event that follows the key-down, or none). With
// Shift alone the typed text is also the character ignoring modifiers ("=" with Shift gives "+").
KeyEvent keyEventForKeyDown(int sdlScancode, int sdlKeySymbol, unsigned sdlModifiers, bool repeat,
                            const char* typedText);
// The device-independent flags of SDL key modifier bits.
uint64_t modifierFlagsForKeyModifiers(unsigned sdlModifiers);

}  // namespace platform::app
