#pragma once
// KeyEvent: a key press as the application loop hands it on: the virtual key code of the key and
// the modifier flags held with it. The device-independent modifiers are the bits of 0xffff0000
// (Shift, Control, Option, Command and the others of that range); the low bits may carry
// device-dependent detail such as which of two Shift keys was held. A plain value.
#include <cstdint>

namespace platform {

struct KeyEvent {
    static constexpr uint64_t ShiftKeyMask = 0x20000;
    static constexpr uint64_t ControlKeyMask = 0x40000;
    static constexpr uint64_t OptionKeyMask = 0x80000;
    static constexpr uint64_t CommandKeyMask = 0x100000;
    static constexpr uint64_t DeviceIndependentModifierFlagsMask = 0xffff0000;

    uint16_t keyCode = 0;
    uint64_t modifierFlags = 0;
};

}  // namespace platform
