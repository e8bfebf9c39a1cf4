#pragma once
// PageView: shows an HTMLPage as one Pango layout (emphasis, headings and links as attributes of
// the text, never as markup), wrapped at the view's width. A click on a link hands its address to
// the link handler; the page itself never changes or follows a link.
//
// Main thread only, like every view.
#include <Platform/app/HTMLPage.h>
#include <Platform/app/View.h>

#include <functional>
#include <string>

typedef struct _PangoLayout PangoLayout;

namespace platform::app {

class PageView : public View {
public:
    explicit PageView(const Rect& frame) : View(frame) {}
    ~PageView() override;

    void setPage(HTMLPage page);
    const HTMLPage& page() const { return page_; }
    void setLinkHandler(std::function<void(const std::string&)> handler) { linkHandler_ = std::move(handler); }

    // The rectangles (view pixels) the link's text covers, line by line; empty without that range.
    std::vector<Rect> rectsOfRange(size_t start, size_t end);

    void draw(cairo_t* cr) override;
    void mouseDown(const Point& point) override;

private:
    static constexpr double kInset = 12;
    PangoLayout* layout();
    void dropLayout();

    HTMLPage page_;
    PangoLayout* layout_ = nullptr;
    std::function<void(const std::string&)> linkHandler_;
};

}  // namespace platform::app
