// The key table: SDL key-downs (and the text events that follow them) as key events.
#include <Platform/app/Application.h>
#include <Platform/app/Event.h>
#include <Platform/app/Window.h>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

using namespace platform::app;

namespace {

// The keypad flag is not confined to the keypad: the arrow keys are expected to carry both flags,
// while F1, Insert and Page Up carry the function flag alone.
constexpr uint64_t kNumericPad = kModifierNumericPad, kFunction = kModifierFunction;

// One row of the table. The fields from scancode to typed go into keyEventForKeyDown; keyCode,
// ignoringModifiers and flags are what has to come out.
struct KeyCase {
    const char* name;
    int scancode;
    int keySymbol;  // the layout's
    unsigned modifiers;
    // With nullptr here the event's characters fall back to the text of ignoringModifiers.
    const char* typed;  // the text event after the key-down, or none
    uint16_t keyCode;
    // Shift and Caps Lock still show in this text in spite of the name: Shift a gives "A" and
    // Control Caps Lock c gives "C". GUI Shift 3, which types nothing, stays "3".
    const char* ignoringModifiers;
    uint64_t flags;
};

}  // namespace

TEST(KeyEvent, TheTableGivesKeyCodesByPositionCharactersByLayoutAndTheKeysFlags) {
    // The key code follows the scancode and the text follows the layout: the first two rows share
    // SDL_SCANCODE_A and the code 0x00, yet give "a" and "q". A key outside the table still makes
    // an event, with kUnknownKeyCode and empty text.
    const KeyCase cases[] = {
        {"a", SDL_SCANCODE_A, SDLK_a, 0, "a", 0x00, "a", 0},
        {"the A key on a French layout keeps its code", SDL_SCANCODE_A, SDLK_q, 0, "q", 0x00, "q", 0},
        {"the key left of Z on a European keyboard", SDL_SCANCODE_NONUSBACKSLASH, '<', 0, "<", 0x0A, "<", 0},
        {"Shift =", SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LSHIFT, "+", 0x18, "+", kModifierShift},
        {"Shift a", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, "A", 0x00, "A", kModifierShift},
        {"Return", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, nullptr, 0x24, "\r", 0},
        {"Grave", SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0, "`", 0x32, "`", 0},
        {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, nullptr, 0x33, "\x7f", 0},
        {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, nullptr, 0x35, "\x1b", 0},
        {"keypad +", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, "+", 0x45, "+", kNumericPad},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, nullptr, 0x4C, "\x03", kNumericPad},
        {"Num Lock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, 0, nullptr, 0x47, "\xEF\x9C\xB9", kNumericPad},
        {"keypad 7", SDL_SCANCODE_KP_7, SDLK_KP_7, 0, "7", 0x59, "7", kNumericPad},
        {"keypad 8", SDL_SCANCODE_KP_8, SDLK_KP_8, 0, "8", 0x5B, "8", kNumericPad},
        {"F1", SDL_SCANCODE_F1, SDLK_F1, 0, nullptr, 0x7A, "\xEF\x9C\x84", kFunction},
        {"F12", SDL_SCANCODE_F12, SDLK_F12, 0, nullptr, 0x6F, "\xEF\x9C\x8F", kFunction},
        {"Insert", SDL_SCANCODE_INSERT, SDLK_INSERT, 0, nullptr, 0x72, "\xEF\x9D\x86", kFunction},
        {"Page Up", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, nullptr, 0x74, "\xEF\x9C\xAC", kFunction},
        {"Page Down", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, nullptr, 0x79, "\xEF\x9C\xAD", kFunction},
        {"Up", SDL_SCANCODE_UP, SDLK_UP, 0, nullptr, 0x7E, "\xEF\x9C\x80", kNumericPad | kFunction},
        {"Option Left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_RALT, nullptr, 0x7B, "\xEF\x9C\x82",
         kModifierOption | kNumericPad | kFunction},
        {"GUI 3", SDL_SCANCODE_3, SDLK_3, KMOD_LGUI, nullptr, 0x14, "3", kModifierCommand},
        {"GUI Shift 3", SDL_SCANCODE_3, SDLK_3, KMOD_LGUI | KMOD_LSHIFT, nullptr, 0x14, "3",
         kModifierCommand | kModifierShift},
        {"Control Caps Lock c", SDL_SCANCODE_C, SDLK_c, KMOD_CTRL | KMOD_CAPS, nullptr, 0x08, "C",
         kModifierControl | kModifierCapsLock},
        {"a key outside the table", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, 0, nullptr, kUnknownKeyCode, "", 0},
    };
    for (const KeyCase& c : cases) {
        // Names the row in the message of a failed check, as the checks below share their lines
        // among all rows.
        SCOPED_TRACE(c.name);
        KeyEvent event = keyEventForKeyDown(c.scancode, c.keySymbol, c.modifiers, false, c.typed);
        EXPECT_EQ(event.keyCode, c.keyCode);
        EXPECT_EQ(event.charactersIgnoringModifiers, c.ignoringModifiers);
        // Return types nothing, so both strings are "\r"; Shift = types "+", and both are "+".
        EXPECT_EQ(event.characters, c.typed ? c.typed : c.ignoringModifiers);
        EXPECT_EQ(event.modifierFlags, c.flags);
        EXPECT_FALSE(event.isARepeat);
    }
    EXPECT_TRUE(keyEventForKeyDown(SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, true, nullptr).isARepeat);
    // Left Alt here and right Alt in the "Option Left" row: either side counts as Option.
    EXPECT_TRUE(keyEventForKeyDown(SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_LALT, false, nullptr).isOptionKeyDown());
    for (int modifier : {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_RGUI,
                         SDL_SCANCODE_CAPSLOCK})
        EXPECT_TRUE(isModifierKey(modifier)) << modifier;
    EXPECT_FALSE(isModifierKey(SDL_SCANCODE_A));
}

namespace {

// Keeps a copy of each event in the order of delivery, so the test can look at them after the loop
// has run.
class Recorder : public Responder {
public:
    bool keyDown(const KeyEvent& event) override {
        keys.push_back(event);
        return true;
    }
    std::vector<KeyEvent> keys;
};

// Answers true itself, so the test does not rest on what the base class says about this kind of
// window.
class KeyWindow : public Window {
public:
    bool canBecomeKeyWindow() const override { return true; }
};

// The window ID addresses the event to one window. The braces zero the whole event first, so the
// fields not set here, such as the timestamp, are 0.
SDL_Event keyDown(uint32_t window, SDL_Scancode scancode, SDL_Keycode symbol, uint16_t modifiers, bool repeat) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = window;
    event.key.state = SDL_PRESSED;
    event.key.repeat = repeat;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = symbol;
    event.key.keysym.mod = modifiers;
    return event;
}

SDL_Event textInput(uint32_t window, const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = window;
    // The event holds its text in a fixed array; SDL_strlcpy cuts longer text to fit and still
    // ends it with a zero byte.
    SDL_strlcpy(event.text.text, text, sizeof event.text.text);
    return event;
}

}  // namespace

TEST(KeyEvent, PushedKeyDownsReachTheKeyWindowWithTheTextThatFollowsThemAndModifierKeysMakeNone) {
    ASSERT_EQ(Application::initializeVideo(), 0);
    auto window = Window::make<KeyWindow>(platform::Rect::make(0, 0, 64, 64));
    ASSERT_NE(window, nullptr);
    auto responder = std::make_shared<Recorder>();
    window->setFirstResponder(responder);
    window->makeKeyAndOrderFront();
    const uint32_t id = window->windowID();
    // Five SDL events that have to become three key events: Shift alone makes none, the = key and
    // the "+" after it make one together, and the two Page Downs make one each.
    std::vector<SDL_Event> events = {
        keyDown(id, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, false),
        keyDown(id, SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LSHIFT, false),
        textInput(id, "+"),
        keyDown(id, SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, false),
        keyDown(id, SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, true),
    };
    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // value on an error. All five are queued before the loop runs, so the "+" stands right behind
    // its key-down.
    for (SDL_Event& event : events) ASSERT_EQ(SDL_PushEvent(&event), 1);
    // Waits for three or more, so that a surplus event delivered by then fails the exact count
    // below.
    ASSERT_TRUE(Application::runUntil([&] { return responder->keys.size() >= 3; }, 10));
    ASSERT_EQ(responder->keys.size(), 3u);
    EXPECT_EQ(responder->keys[0].characters, "+");
    EXPECT_EQ(responder->keys[0].charactersIgnoringModifiers, "+");
    EXPECT_EQ(responder->keys[0].keyCode, 0x18);
    // Slot 0 went to the = key and not to Shift, so the first Page Down is in slot 1 and its
    // repeat in slot 2.
    EXPECT_EQ(responder->keys[1].keyCode, 0x79);
    EXPECT_FALSE(responder->keys[1].isARepeat);
    EXPECT_TRUE(responder->keys[2].isARepeat);
    window->close();
}
