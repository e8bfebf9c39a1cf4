/*
 * Turns SDL key input into key events with layout-independent key codes, UTF-8 characters and
 * device-independent modifier flags. The scancode is looked up in a table, which gives the key
 * code, extra flags and, for keys such as Tab or the arrows, a character. A key without such a
 * character falls back to the layout's key symbol, and the typed text is applied last. The table
 * is built on first use and is constant from then on.
 */
#include <Platform/app/Event.h>

#include <Platform/foundation/UTF8.h>

#include <SDL2/SDL.h>

#include <unordered_map>

namespace platform::app {

namespace {

std::string utf8(uint32_t code) {
    std::string text;
    appendUTF8(text, code);
    return text;
}

constexpr uint64_t kNumericPad = kModifierNumericPad;
constexpr uint64_t kFunction = kModifierFunction;

// One key of the table: its virtual key code, the character it always types (0: the layout's,
// from the key symbol) and the flags it adds.
struct KeyInfo {
    uint16_t keyCode;
    uint32_t character = 0;
    uint64_t flags = 0;
};

// The lambda runs once, on the first call. Later calls return the same map, so iterators from
// separate calls can be compared.
const std::unordered_map<int, KeyInfo>& keyTable() {
    static const std::unordered_map<int, KeyInfo> table = [] {
        std::unordered_map<int, KeyInfo> keys;
        // The main block in the order of its virtual key codes, from 0x00 on.
        const int mainBlock[] = {
            SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_F, SDL_SCANCODE_H, SDL_SCANCODE_G,
            SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C, SDL_SCANCODE_V, SDL_SCANCODE_NONUSBACKSLASH,
            SDL_SCANCODE_B, SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_E, SDL_SCANCODE_R, SDL_SCANCODE_Y,
            SDL_SCANCODE_T, SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4, SDL_SCANCODE_6,
            SDL_SCANCODE_5, SDL_SCANCODE_EQUALS, SDL_SCANCODE_9, SDL_SCANCODE_7, SDL_SCANCODE_MINUS, SDL_SCANCODE_8,
            SDL_SCANCODE_0, SDL_SCANCODE_RIGHTBRACKET, SDL_SCANCODE_O, SDL_SCANCODE_U, SDL_SCANCODE_LEFTBRACKET,
            SDL_SCANCODE_I, SDL_SCANCODE_P, SDL_SCANCODE_RETURN, SDL_SCANCODE_L, SDL_SCANCODE_J,
            SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_K, SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_BACKSLASH,
            SDL_SCANCODE_COMMA, SDL_SCANCODE_SLASH, SDL_SCANCODE_N, SDL_SCANCODE_M, SDL_SCANCODE_PERIOD,
        };
        uint16_t code = 0;
        // The position in the list is the key code: A gets 0x00, Return 0x24 and the final Period
        // 0x2F, right before Tab's 0x30. Inserting or moving an entry would shift the codes after
        // it. The character stays 0, which leaves it to the layout.
        for (int scancode : mainBlock) keys[scancode] = {code++};
        // Return has its code from the loop, so just the character is set; done earlier, the loop
        // would overwrite it.
        keys[SDL_SCANCODE_RETURN].character = '\r';
        keys[SDL_SCANCODE_TAB] = {0x30, '\t'};
        keys[SDL_SCANCODE_SPACE] = {0x31, ' '};
        keys[SDL_SCANCODE_GRAVE] = {0x32, '`'};
        keys[SDL_SCANCODE_BACKSPACE] = {0x33, 0x7F};
        keys[SDL_SCANCODE_ESCAPE] = {0x35, 0x1B};

        keys[SDL_SCANCODE_KP_PERIOD] = {0x41, '.', kNumericPad};
        keys[SDL_SCANCODE_KP_MULTIPLY] = {0x43, '*', kNumericPad};
        keys[SDL_SCANCODE_KP_PLUS] = {0x45, '+', kNumericPad};
        keys[SDL_SCANCODE_NUMLOCKCLEAR] = {0x47, 0xF739, kNumericPad};
        keys[SDL_SCANCODE_KP_DIVIDE] = {0x4B, '/', kNumericPad};
        keys[SDL_SCANCODE_KP_ENTER] = {0x4C, 0x03, kNumericPad};
        keys[SDL_SCANCODE_KP_MINUS] = {0x4E, '-', kNumericPad};
        keys[SDL_SCANCODE_KP_EQUALS] = {0x51, '=', kNumericPad};
        const int keypadDigits[] = {SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3,
                                    SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_7,
                                    SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_9};
        // The codes skip 0x5A between 7 (0x59) and 8 (0x5B), hence a list and not a sum.
        const uint16_t keypadCodes[] = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};
        for (uint32_t digit = 0; digit < 10; ++digit)
            keys[keypadDigits[digit]] = {keypadCodes[digit], '0' + digit, kNumericPad};

        const uint16_t functionCodes[] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F};
        // SDL numbers F1 to F12 consecutively, and the characters run alike: F1 gives U+F704 and
        // F12, with n = 11, U+F70F. The key codes follow no such order.
        for (uint32_t n = 0; n < 12; ++n) keys[SDL_SCANCODE_F1 + int(n)] = {functionCodes[n], 0xF704 + n, kFunction};

        keys[SDL_SCANCODE_INSERT] = {0x72, 0xF746, kFunction};
        keys[SDL_SCANCODE_HOME] = {0x73, 0xF729, kFunction};
        keys[SDL_SCANCODE_PAGEUP] = {0x74, 0xF72C, kFunction};
        keys[SDL_SCANCODE_DELETE] = {0x75, 0xF728, kFunction};
        keys[SDL_SCANCODE_END] = {0x77, 0xF72B, kFunction};
        keys[SDL_SCANCODE_PAGEDOWN] = {0x79, 0xF72D, kFunction};

        keys[SDL_SCANCODE_LEFT] = {0x7B, 0xF702, kNumericPad | kFunction};
        keys[SDL_SCANCODE_RIGHT] = {0x7C, 0xF703, kNumericPad | kFunction};
        keys[SDL_SCANCODE_DOWN] = {0x7D, 0xF701, kNumericPad | kFunction};
        keys[SDL_SCANCODE_UP] = {0x7E, 0xF700, kNumericPad | kFunction};
        return keys;
    }();
    return table;
}

// The character a key types on the layout without modifiers: the key symbol, a letter's case
// following Shift and Caps Lock.
std::string layoutCharacter(int keySymbol, unsigned sdlModifiers) {
    // Shift and Caps Lock cancel each other: for 'a', either one alone gives "A", both together
    // "a".
    if (keySymbol >= 'a' && keySymbol <= 'z') {
        bool upper = ((sdlModifiers & KMOD_SHIFT) != 0) != ((sdlModifiers & KMOD_CAPS) != 0);
        return std::string(1, char(upper ? keySymbol - 'a' + 'A' : keySymbol));
    }
    // SDL sets the SDLK_SCANCODE_MASK bit in the symbols of keys without a character; those,
    // control codes and Delete give an empty string. Shift is not applied here, so '1' stays "1".
    if (keySymbol >= 0x20 && keySymbol < SDLK_SCANCODE_MASK && keySymbol != SDLK_DELETE)
        return utf8(uint32_t(keySymbol));
    return {};
}

}  // namespace

bool isModifierKey(int scancode) {
    // The range test relies on SDL numbering the left and right Control, Shift, Alt and GUI keys
    // in one run.
    return (scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI) || scancode == SDL_SCANCODE_CAPSLOCK ||
           scancode == SDL_SCANCODE_MODE;
}

KeyEvent keyEventForKeyDown(int scancode, int keySymbol, unsigned sdlModifiers, bool repeat, const char* typedText) {
    KeyEvent event;
    event.modifierFlags = modifierFlagsForKeyModifiers(sdlModifiers);
    event.isARepeat = repeat;
    auto found = keyTable().find(scancode);
    if (found != keyTable().end()) {
        event.keyCode = found->second.keyCode;
        event.modifierFlags |= found->second.flags;
        if (found->second.character != 0) event.charactersIgnoringModifiers = utf8(found->second.character);
    }
    if (event.charactersIgnoringModifiers.empty()) event.charactersIgnoringModifiers = layoutCharacter(keySymbol, sdlModifiers);
    // Without typed text, as with an arrow key, both strings stay equal.
    event.characters = event.charactersIgnoringModifiers;
    if (typedText && *typedText) {
        event.characters = typedText;
        // Shift picks the layout's level; the other modifiers do not count for this text.
        bool fixedCharacter = found != keyTable().end() && found->second.character != 0;
        // With Control, Alt or GUI held the typed text may reflect those modifiers, so the key
        // symbol's character is kept.
        if (!fixedCharacter && (sdlModifiers & KMOD_SHIFT) && !(sdlModifiers & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)))
            event.charactersIgnoringModifiers = typedText;
    }
    return event;
}

// The Shift, Control, Alt and GUI masks match either side's key, so left and right give the same
// flag.
uint64_t modifierFlagsForKeyModifiers(unsigned sdlModifiers) {
    uint64_t flags = 0;
    if (sdlModifiers & KMOD_CAPS) flags |= kModifierCapsLock;
    if (sdlModifiers & KMOD_SHIFT) flags |= kModifierShift;
    if (sdlModifiers & KMOD_CTRL) flags |= kModifierControl;
    if (sdlModifiers & KMOD_ALT) flags |= kModifierOption;
    if (sdlModifiers & KMOD_GUI) flags |= kModifierCommand;
    return flags;
}

}  // namespace platform::app
