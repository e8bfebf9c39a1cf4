#pragma once
// Button: a push button with a title and an action. A disabled button draws greyed and ignores
// clicks and keys. The default button also acts on Return (and the keypad's Enter), the cancel
// button on Escape, whichever view of the window has the key first.
//
// Main thread only, like every view; the action runs there, inside the event that fired it.
#include <Platform/app/View.h>

#include <functional>
#include <string>

namespace platform::app {

class Button : public View {
public:
    enum class Role { Plain, Default, Cancel };

    Button(const Rect& frame, std::string title, Role role = Role::Plain) : View(frame), title_(std::move(title)), role_(role) {}

    const std::string& title() const { return title_; }
    Role role() const { return role_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // What a click does: the action, when the button is enabled.
    void performClick();

    void draw(cairo_t* cr) override;
    void mouseDown(const Point&) override { performClick(); }
    bool keyDown(const KeyEvent& event) override;

private:
    std::string title_;
    Role role_;
    bool enabled_ = true;
    std::function<void()> action_;
};

}  // namespace platform::app
