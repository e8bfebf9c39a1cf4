#pragma once
// Control: the state of a button or text field that a view's owner connects to it: enabled or
// not, and a value read as text or as an integer. It has no window of its own; a client that shows
// it reads the state. An action handler, when set, runs with the control as sender.
//
// Main thread only, as the rest of the user interface.
#include <functional>
#include <string>

namespace platform::app {

class Control {
public:
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const std::string& stringValue() const { return value_; }
    void setStringValue(std::string value) { value_ = std::move(value); }
    // The leading integer of the value (0 when it has none).
    long intValue() const;
    void setIntValue(long value) { value_ = std::to_string(value); }

    void setAction(std::function<void(Control&)> action) { action_ = std::move(action); }
    // A click or return: the action, when there is one and the control is enabled.
    void performClick();

private:
    bool enabled_ = true;
    std::string value_;
    std::function<void(Control&)> action_;
};

}  // namespace platform::app
