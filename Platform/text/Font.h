#pragma once
// Font: the font attribute of attributed text, a PostScript name ("Helvetica-Bold", "DejaVuSans")
// and a size in points. A value: copies are independent and compare by name and size.
//
// Its traits (bold, italic) come from the installed face of that PostScript name, found through
// fontconfig; a name that no installed face has gets them from its style suffix ("-Bold",
// "-Italic", "-Oblique", "-BoldItalic"), so that text written elsewhere with fonts missing here
// keeps its styles. FontManager converts fonts to other sizes and traits. Thread-safe.
#include <string>

namespace platform::text {

struct FontTraits {
    bool bold = false;
    bool italic = false;
    bool operator==(const FontTraits&) const = default;
};

class Font {
public:
    // A size that is not a finite positive number becomes 12 points, the text system's default.
    Font(std::string postScriptName, double pointSize);

    const std::string& fontName() const { return name_; }
    double pointSize() const { return size_; }

    FontTraits traits() const;
    bool isBold() const { return traits().bold; }
    bool isItalic() const { return traits().italic; }

    bool operator==(const Font&) const = default;
    // "\"Helvetica\" 12 pt", for logs.
    std::string description() const;

private:
    std::string name_;
    double size_;
};

}  // namespace platform::text
