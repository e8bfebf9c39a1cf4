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

}  // namespace

uint16_t virtualKeyCodeForScancode(int scancode) {
    static const std::unordered_map<int, uint16_t> table = {
        {SDL_SCANCODE_A, 0x00}, {SDL_SCANCODE_S, 0x01}, {SDL_SCANCODE_D, 0x02}, {SDL_SCANCODE_F, 0x03},
        {SDL_SCANCODE_H, 0x04}, {SDL_SCANCODE_G, 0x05}, {SDL_SCANCODE_Z, 0x06}, {SDL_SCANCODE_X, 0x07},
        {SDL_SCANCODE_C, 0x08}, {SDL_SCANCODE_V, 0x09}, {SDL_SCANCODE_B, 0x0B}, {SDL_SCANCODE_Q, 0x0C},
        {SDL_SCANCODE_W, 0x0D}, {SDL_SCANCODE_E, 0x0E}, {SDL_SCANCODE_R, 0x0F}, {SDL_SCANCODE_Y, 0x10},
        {SDL_SCANCODE_T, 0x11}, {SDL_SCANCODE_1, 0x12}, {SDL_SCANCODE_2, 0x13}, {SDL_SCANCODE_3, 0x14},
        {SDL_SCANCODE_4, 0x15}, {SDL_SCANCODE_6, 0x16}, {SDL_SCANCODE_5, 0x17}, {SDL_SCANCODE_EQUALS, 0x18},
        {SDL_SCANCODE_9, 0x19}, {SDL_SCANCODE_7, 0x1A}, {SDL_SCANCODE_MINUS, 0x1B}, {SDL_SCANCODE_8, 0x1C},
        {SDL_SCANCODE_0, 0x1D}, {SDL_SCANCODE_RIGHTBRACKET, 0x1E}, {SDL_SCANCODE_O, 0x1F}, {SDL_SCANCODE_U, 0x20},
        {SDL_SCANCODE_LEFTBRACKET, 0x21}, {SDL_SCANCODE_I, 0x22}, {SDL_SCANCODE_P, 0x23},
        {SDL_SCANCODE_RETURN, 0x24}, {SDL_SCANCODE_L, 0x25}, {SDL_SCANCODE_J, 0x26},
        {SDL_SCANCODE_APOSTROPHE, 0x27}, {SDL_SCANCODE_K, 0x28}, {SDL_SCANCODE_SEMICOLON, 0x29},
        {SDL_SCANCODE_BACKSLASH, 0x2A}, {SDL_SCANCODE_COMMA, 0x2B}, {SDL_SCANCODE_SLASH, 0x2C},
        {SDL_SCANCODE_N, 0x2D}, {SDL_SCANCODE_M, 0x2E}, {SDL_SCANCODE_PERIOD, 0x2F}, {SDL_SCANCODE_TAB, 0x30},
        {SDL_SCANCODE_SPACE, 0x31}, {SDL_SCANCODE_GRAVE, 0x32}, {SDL_SCANCODE_BACKSPACE, 0x33},
        {SDL_SCANCODE_ESCAPE, 0x35}, {SDL_SCANCODE_KP_ENTER, 0x4C}, {SDL_SCANCODE_KP_PLUS, 0x45},
        {SDL_SCANCODE_KP_MINUS, 0x4E}, {SDL_SCANCODE_F5, 0x60}, {SDL_SCANCODE_F6, 0x61}, {SDL_SCANCODE_F7, 0x62},
        {SDL_SCANCODE_F3, 0x63}, {SDL_SCANCODE_F8, 0x64}, {SDL_SCANCODE_F9, 0x65}, {SDL_SCANCODE_F11, 0x67},
        {SDL_SCANCODE_F10, 0x6D}, {SDL_SCANCODE_F12, 0x6F}, {SDL_SCANCODE_HOME, 0x73}, {SDL_SCANCODE_PAGEUP, 0x74},
        {SDL_SCANCODE_DELETE, 0x75}, {SDL_SCANCODE_F4, 0x76}, {SDL_SCANCODE_END, 0x77}, {SDL_SCANCODE_F2, 0x78},
        {SDL_SCANCODE_PAGEDOWN, 0x79}, {SDL_SCANCODE_F1, 0x7A}, {SDL_SCANCODE_LEFT, 0x7B},
        {SDL_SCANCODE_RIGHT, 0x7C}, {SDL_SCANCODE_DOWN, 0x7D}, {SDL_SCANCODE_UP, 0x7E},
    };
    auto it = table.find(scancode);
    return it == table.end() ? kUnknownKeyCode : it->second;
}

uint64_t modifierFlagsForKeyModifiers(unsigned sdlModifiers) {
    uint64_t flags = 0;
    if (sdlModifiers & KMOD_CAPS) flags |= kModifierCapsLock;
    if (sdlModifiers & KMOD_SHIFT) flags |= kModifierShift;
    if (sdlModifiers & KMOD_CTRL) flags |= kModifierControl;
    if (sdlModifiers & KMOD_ALT) flags |= kModifierOption;
    if (sdlModifiers & KMOD_GUI) flags |= kModifierCommand;
    return flags;
}

std::string charactersForKey(int sdlKeySymbol, unsigned sdlModifiers) {
    static const std::unordered_map<int, uint32_t> special = {
        {SDLK_RETURN, '\r'}, {SDLK_KP_ENTER, 0x03}, {SDLK_TAB, '\t'}, {SDLK_ESCAPE, 0x1B},
        {SDLK_BACKSPACE, 0x7F}, {SDLK_UP, 0xF700}, {SDLK_DOWN, 0xF701}, {SDLK_LEFT, 0xF702},
        {SDLK_RIGHT, 0xF703}, {SDLK_DELETE, 0xF728}, {SDLK_HOME, 0xF729}, {SDLK_END, 0xF72B},
        {SDLK_PAGEUP, 0xF72C}, {SDLK_PAGEDOWN, 0xF72D}, {SDLK_KP_PLUS, '+'}, {SDLK_KP_MINUS, '-'},
    };
    if (auto it = special.find(sdlKeySymbol); it != special.end()) return utf8(it->second);
    if (sdlKeySymbol >= SDLK_F1 && sdlKeySymbol <= SDLK_F12) return utf8(0xF704 + uint32_t(sdlKeySymbol - SDLK_F1));
    if (sdlKeySymbol >= 'a' && sdlKeySymbol <= 'z') {
        bool upper = ((sdlModifiers & KMOD_SHIFT) != 0) != ((sdlModifiers & KMOD_CAPS) != 0);
        return std::string(1, char(upper ? sdlKeySymbol - 'a' + 'A' : sdlKeySymbol));
    }
    // Printable keys: SDL's key symbol is the character the key types without modifiers.
    if (sdlKeySymbol >= 0x20 && sdlKeySymbol < SDLK_SCANCODE_MASK && sdlKeySymbol != SDLK_DELETE)
        return utf8(uint32_t(sdlKeySymbol));
    return {};
}

}  // namespace platform::app
