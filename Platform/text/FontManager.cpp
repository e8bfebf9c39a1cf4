#include <Platform/text/FontManager.h>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::text {

namespace {

// What fontconfig says about one installed face.
struct Face {
    std::string postScriptName;
    std::string family;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    int width = FC_WIDTH_NORMAL;

    FontTraits traits() const { return {weight >= FC_WEIGHT_DEMIBOLD, slant != FC_SLANT_ROMAN}; }
};

// The fontconfig configuration and the cached answers; every fontconfig call runs under `mutex`.
class FaceCatalogue {
public:
    static FaceCatalogue& shared() {
        static FaceCatalogue catalogue;
        return catalogue;
    }

    std::optional<Face> faceNamed(std::string_view postScriptName) {
        std::lock_guard guard(mutex_);
        std::string name(postScriptName);
        auto known = faces_.find(name);
        if (known != faces_.end()) return known->second;
        std::optional<Face> face;
        std::vector<Face> found = list(FC_POSTSCRIPT_NAME, name);
        if (!found.empty()) face = found.front();
        faces_.emplace(std::move(name), face);
        return face;
    }

    std::vector<Face> facesOfFamily(const std::string& family) {
        std::lock_guard guard(mutex_);
        auto known = families_.find(family);
        if (known != families_.end()) return known->second;
        return families_.emplace(family, list(FC_FAMILY, family)).first->second;
    }

private:
    FaceCatalogue() : config_(FcInitLoadConfigAndFonts()) {}

    // The faces whose `object` (a string property) is `value`.
    std::vector<Face> list(const char* object, const std::string& value) {
        std::vector<Face> faces;
        if (!config_) return faces;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(value.c_str()));
        FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
        FcFontSet* set = FcFontList(config_, pattern, objects);
        for (int i = 0; set && i < set->nfont; ++i) {
            FcPattern* font = set->fonts[i];
            FcChar8* text = nullptr;
            Face face;
            if (FcPatternGetString(font, FC_POSTSCRIPT_NAME, 0, &text) != FcResultMatch) continue;
            face.postScriptName = reinterpret_cast<const char*>(text);
            if (FcPatternGetString(font, FC_FAMILY, 0, &text) == FcResultMatch)
                face.family = reinterpret_cast<const char*>(text);
            FcPatternGetInteger(font, FC_WEIGHT, 0, &face.weight);
            FcPatternGetInteger(font, FC_SLANT, 0, &face.slant);
            FcPatternGetInteger(font, FC_WIDTH, 0, &face.width);
            faces.push_back(std::move(face));
        }
        if (set) FcFontSetDestroy(set);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        return faces;
    }

    std::mutex mutex_;
    FcConfig* config_;  // kept for the life of the process
    std::map<std::string, std::optional<Face>, std::less<>> faces_;
    std::map<std::string, std::vector<Face>, std::less<>> families_;
};

// A name split into its family part and a style suffix that names traits ("Bold", "Oblique").
struct StyledName {
    std::string base;
    std::string style;  // "" when the name has no style suffix
};

StyledName splitStyle(std::string_view name) {
    size_t dash = name.rfind('-');
    if (dash != std::string_view::npos && dash > 0) {
        std::string_view style = name.substr(dash + 1);
        const bool namesTraits = style.find("Bold") != std::string_view::npos ||
                                 style.find("Italic") != std::string_view::npos ||
                                 style.find("Oblique") != std::string_view::npos;
        if (namesTraits || style == "Regular" || style == "Roman" || style == "Plain")
            return {std::string(name.substr(0, dash)), std::string(style)};
    }
    return {std::string(name), {}};
}

FontTraits traitsOfStyle(std::string_view style) {
    return {style.find("Bold") != std::string_view::npos,
            style.find("Italic") != std::string_view::npos || style.find("Oblique") != std::string_view::npos};
}

// The name of a face that is not installed, given the traits it should have.
std::string styledName(std::string_view name, FontTraits traits) {
    StyledName split = splitStyle(name);
    const char* slanted = split.style.find("Oblique") != std::string::npos ? "Oblique" : "Italic";
    if (traits.bold && traits.italic) return split.base + "-Bold" + slanted;
    if (traits.bold) return split.base + "-Bold";
    if (traits.italic) return split.base + "-" + slanted;
    return split.base;
}

}  // namespace

Font FontManager::convertFont(const Font& font, double pointSize) { return Font(font.fontName(), pointSize); }

Font FontManager::convertFont(const Font& font, FontTraits traits) {
    FaceCatalogue& catalogue = FaceCatalogue::shared();
    std::optional<Face> face = catalogue.faceNamed(font.fontName());
    FontTraits have = face ? face->traits() : traitsOfStyle(splitStyle(font.fontName()).style);
    FontTraits want{have.bold || traits.bold, have.italic || traits.italic};
    if (want == have) return font;
    if (!face) return Font(styledName(font.fontName(), want), font.pointSize());

    // The face of the family with the wanted traits and the same width, closest in weight to a bold
    // face when bold is wanted and to the current face otherwise.
    const int targetWeight = want.bold && !have.bold ? FC_WEIGHT_BOLD : face->weight;
    const Face* best = nullptr;
    std::vector<Face> faces = catalogue.facesOfFamily(face->family);
    for (const Face& candidate : faces) {
        if (candidate.width != face->width || !(candidate.traits() == want)) continue;
        if (!best || std::abs(candidate.weight - targetWeight) < std::abs(best->weight - targetWeight))
            best = &candidate;
    }
    return best ? Font(best->postScriptName, font.pointSize()) : font;
}

FontTraits FontManager::traitsOfFontNamed(std::string_view postScriptName) {
    if (std::optional<Face> face = FaceCatalogue::shared().faceNamed(postScriptName)) return face->traits();
    return traitsOfStyle(splitStyle(postScriptName).style);
}

bool FontManager::isFontInstalled(std::string_view postScriptName) {
    return FaceCatalogue::shared().faceNamed(postScriptName).has_value();
}

}  // namespace platform::text
