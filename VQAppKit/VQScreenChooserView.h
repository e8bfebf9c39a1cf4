#pragma once
// VQScreenChooserView: a map of the attached screens (Platform/display's list) in their size and
// position on the desktop, scaled to fit the view, each numbered from 1 with its size in pixels,
// the selected one highlighted. A click on a screen or the arrow keys select; the index is an index
// of the screen list.
//
// Main thread only, like every view (the screen list is read there each time it is drawn).
#include <Platform/app/View.h>
#include <Platform/display/Screen.h>

#include <vector>

class VQScreenChooserView : public platform::app::View {
public:
    explicit VQScreenChooserView(const platform::Rect& frame) : View(frame) {}

    // Selects the screen at an index of the screen list; an index outside it changes nothing.
    void setScreenIndex(long index);
    long screenIndex() const { return screenIndex_; }

    // Where each screen is drawn in a view of that size (view pixels, y downwards), in the order
    // of the list: the desktop's bounding box scaled by one factor and centred, within a margin.
    static std::vector<platform::Rect> rectsForScreens(const std::vector<platform::display::Screen>& screens,
                                                       platform::Size viewSize);

    void draw(cairo_t* cr) override;
    void mouseDown(const platform::Point& point) override;
    // Left and up select the previous screen, right and down the next.
    bool keyDown(const platform::app::KeyEvent& event) override;

private:
    long screenIndex_ = 0;
};
