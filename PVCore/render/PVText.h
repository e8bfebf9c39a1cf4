#pragma once
// PVText: measuring attributed text, and reading or setting attributes of a text view's text over
// ranges, for titles and an editing client. Class operations only.
//
// Any thread: each measurement makes its own layout manager on the calling thread. A text view is
// used by its holder alone (see PVTextViewPool).
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Range.h>
#include <Platform/text/AttributedString.h>
#include <Platform/text/LayoutManager.h>
#include <Platform/text/TextView.h>

#include <memory>
#include <optional>
#include <string_view>

class PVText {
public:
    // (width when it is above 0, else the wrap width; 1e7): the container text is laid out in.
    static platform::Size layoutSizeForTextStorage(const platform::text::AttributedString& storage, double width,
                                                   double autoWrapWidth);
    // The size of the rectangle the text takes laid out in that container; zero for no text.
    static platform::Size naturalSizeForTextStorage(const std::shared_ptr<const platform::text::AttributedString>& storage,
                                                    double width, double autoWrapWidth);
    // A new layout manager with a container of 1e7 × 1e7 points.
    static std::unique_ptr<platform::text::LayoutManager> _layoutManager();

    // The value of the attribute over the range: the first run's value, a run without one taking
    // the text system's default for that name (font Helvetica 12, colour black, ligature 1, the
    // default paragraph style, the I-beam cursor "IBeamCursor", 0 for superscript, underline, stroke
    // width, strikethrough, obliqueness and expansion; nothing for other names). `unique` says whether every
    // run of the range has an equal value. No view or an empty range: nothing, unique.
    static std::optional<platform::text::AttributeValue> attributeWithName(std::string_view name,
                                                                           const platform::text::TextView* view,
                                                                           platform::Range range, bool* unique);
    // The same over the whole text.
    static std::optional<platform::text::AttributeValue> attributeWithName(std::string_view name,
                                                                           const platform::text::TextView* view,
                                                                           bool* unique);
    // The attributes of the range's first run when every run of the range has equal ones; nothing
    // otherwise, and for no view or an empty range.
    static std::optional<platform::text::Attributes> attributesForView(const platform::text::TextView* view,
                                                                        platform::Range range);
    // The font over the range (the first run's, or Helvetica 12).
    static std::optional<platform::text::Font> fontForView(const platform::text::TextView* view, platform::Range range);

    // Every run's text colour (black where it has none) gets the opacity as its alpha.
    static void setOpacity(double opacity, platform::text::TextView* view);
    // The alpha of the text colour at the first character; 1.0 for empty text or no colour there.
    static double opacityForView(const platform::text::TextView* view);
};
