/*
 * Answers questions about fonts by PostScript name and converts fonts to other traits, with
 * fontconfig as the source. Apart from a plain change of size, the work goes through one
 * process-wide catalogue, which guards its maps with a mutex and copies answers out to the caller.
 * A name without an installed face takes one of two routes: conversions and trait queries read its
 * style suffix, while drawing asks fontconfig for a substitute. Answers kept per name, misses
 * included, stay until exit, so a font installed later under a name already asked for goes
 * unnoticed.
 */
#include <Platform/text/FontManager.h>

#include <Platform/foundation/Log.h>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace platform::text {

// Semibold (180) and heavier count as bold, medium (100) does not. Oblique faces count as italic.
FontTraits FontFace::traits() const { return {weight >= FC_WEIGHT_DEMIBOLD, slant != FC_SLANT_ROMAN}; }

namespace {

std::string patternString(FcPattern* pattern, const char* object) {
    FcChar8* text = nullptr;
    // A property can have several values; index 0 takes the first. The text belongs to the
    // pattern, so it is copied into the result.
    if (FcPatternGetString(pattern, object, 0, &text) != FcResultMatch || !text) return {};
    return reinterpret_cast<const char*>(text);
}

// The face a fontconfig pattern describes; nothing without a PostScript name.
std::optional<FontFace> faceOfPattern(FcPattern* pattern) {
    FontFace face;
    face.postScriptName = patternString(pattern, FC_POSTSCRIPT_NAME);
    if (face.postScriptName.empty()) return std::nullopt;
    face.family = patternString(pattern, FC_FAMILY);
    face.style = patternString(pattern, FC_STYLE);
    // When the pattern has no single number for a property, the call leaves the field alone and
    // FontFace's default stays: regular weight, roman slant, normal width.
    FcPatternGetInteger(pattern, FC_WEIGHT, 0, &face.weight);
    FcPatternGetInteger(pattern, FC_SLANT, 0, &face.slant);
    FcPatternGetInteger(pattern, FC_WIDTH, 0, &face.width);
    return face;
}

// A name split into its family part and a style suffix that names traits ("Bold", "Oblique").
struct StyledName {
    std::string base;
    std::string style;  // "" when the name has no style suffix
};

// Cuts at the last dash, and only before a known style word: "DejaVuSans-BoldOblique" gives
// "DejaVuSans" and "BoldOblique", while "Foo-Light" stays whole with an empty style. "Regular",
// "Roman" and "Plain" are cut off too, so that "Foo-Regular" made bold is "Foo-Bold". The match is
// case-sensitive.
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

// The fontconfig configuration and the cached answers; every fontconfig call of this class runs
// under `mutex`.
class FaceCatalogue {
public:
    static FaceCatalogue& shared() {
        static FaceCatalogue* catalogue = new FaceCatalogue;  // never destroyed: used until exit
        return *catalogue;
    }

    std::optional<FontFace> faceNamed(std::string_view postScriptName) {
        std::lock_guard guard(mutex_);
        return installedFaceLocked(postScriptName);
    }

    // An empty list is cached like any other, so an unknown family costs one query. Callers get a
    // copy that they can reorder without touching the cache.
    std::vector<FontFace> facesOfFamily(std::string_view family) {
        std::lock_guard guard(mutex_);
        auto known = families_.find(family);
        if (known != families_.end()) return known->second;
        std::string name(family);
        return families_.emplace(name, list(FC_FAMILY, name.c_str())).first->second;
    }

    std::vector<std::string> families() {
        std::lock_guard guard(mutex_);
        std::vector<std::string> names;
        std::set<std::string, std::less<>> seen;
        for (const FontFace& face : list(nullptr, nullptr))
            if (!face.family.empty() && seen.insert(face.family).second) names.push_back(face.family);
        return names;
    }

    // Keeps its answers in a map of their own, so that faceNamed never takes a substitute for an
    // installed face. The caching also limits the log line to once per name.
    FontFace drawingFace(std::string_view postScriptName) {
        std::lock_guard guard(mutex_);
        auto known = drawing_.find(postScriptName);
        if (known != drawing_.end()) return known->second;
        std::string name(postScriptName);
        FontFace face;
        if (std::optional<FontFace> installed = installedFaceLocked(name)) {
            face = *installed;
        } else {
            face = substitutedLocked(name);
            logFormat("Font \"%s\" is not installed: drawn with \"%s\" (%s)", name.c_str(), face.postScriptName.c_str(),
                      (face.family + " " + face.style).c_str());
        }
        drawing_.emplace(std::move(name), face);
        return face;
    }

private:
    // A null argument takes a reference to the current configuration, loading it if need be. The
    // result can be null, which list and substitutedLocked check.
    FaceCatalogue() : config_(FcConfigReference(nullptr)) {}

    // Call with mutex_ held: std::mutex is not recursive, so this must not lock it again. A miss
    // is stored as an empty optional, which tells "not found" apart from "not asked yet".
    std::optional<FontFace> installedFaceLocked(std::string_view postScriptName) {
        auto known = faces_.find(postScriptName);
        if (known != faces_.end()) return known->second;
        std::string name(postScriptName);
        std::optional<FontFace> face;
        std::vector<FontFace> found = list(FC_POSTSCRIPT_NAME, name.c_str());
        if (!found.empty()) face = found.front();
        faces_.emplace(std::move(name), face);
        return face;
    }

    // fontconfig's best face for the name's family and style; DejaVu Sans's defaults when fontconfig
    // finds nothing at all (no fonts installed).
    FontFace substitutedLocked(const std::string& name) {
        StyledName split = splitStyle(name);
        FontTraits traits = traitsOfStyle(split.style);
        // This face supplies the request's weight and slant and is also the fallback, which has an
        // empty PostScript name. For "Helvetica-BoldOblique" it has family "Helvetica", weight 200
        // and slant 110.
        FontFace face{"", split.base, traits.bold ? "Bold" : "Regular", traits.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR,
                      !traits.italic                                   ? FC_SLANT_ROMAN
                      : split.style.find("Oblique") != std::string::npos ? FC_SLANT_OBLIQUE
                                                                         : FC_SLANT_ITALIC,
                      FC_WIDTH_NORMAL};
        if (!config_) return face;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(split.base.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, face.weight);
        FcPatternAddInteger(pattern, FC_SLANT, face.slant);
        // FcFontMatch expects both substitution steps first: the configuration's rules, then
        // defaults for properties still unset.
        FcConfigSubstitute(config_, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config_, pattern, &result);
        if (match) {
            if (std::optional<FontFace> matched = faceOfPattern(match)) face = *matched;
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        return face;
    }

    // The faces whose `object` (a string property) is `value`; every face for a null object.
    std::vector<FontFace> list(const char* object, const char* value) {
        std::vector<FontFace> faces;
        if (!config_) return faces;
        FcPattern* pattern = FcPatternCreate();
        if (object) FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(value));
        // faceOfPattern finds only the properties asked for here, so the two must change together.
        FcObjectSet* objects =
            FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
        FcFontSet* set = FcFontList(config_, pattern, objects);
        for (int i = 0; set && i < set->nfont; ++i)
            if (std::optional<FontFace> face = faceOfPattern(set->fonts[i])) faces.push_back(std::move(*face));
        if (set) FcFontSetDestroy(set);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        return faces;
    }

    std::mutex mutex_;
    FcConfig* config_;  // the current configuration, referenced for the life of the process
    std::map<std::string, std::optional<FontFace>, std::less<>> faces_;
    std::map<std::string, std::vector<FontFace>, std::less<>> families_;
    std::map<std::string, FontFace, std::less<>> drawing_;
};

// The name of a face that is not installed, given the traits it should have.
std::string styledName(std::string_view name, FontTraits traits) {
    // The old suffix is replaced, not extended, and Oblique is kept where the name had it:
    // "Helvetica-Oblique" made bold becomes "Helvetica-BoldOblique".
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
    std::optional<FontFace> face = catalogue.faceNamed(font.fontName());
    FontTraits have = face ? face->traits() : traitsOfStyle(splitStyle(font.fontName()).style);
    // Traits are only added: false in `traits` means "leave as it is", so this call can't turn a
    // bold font regular.
    FontTraits want{have.bold || traits.bold, have.italic || traits.italic};
    if (want == have) return font;
    if (!face) return Font(styledName(font.fontName(), want), font.pointSize());

    // The face of the family of the same width that keeps the font's traits and has most of the
    // wanted ones (a family without a bold italic face gives its bold face), closest in weight to a
    // bold face when bold is added and to the current face otherwise.
    const int targetWeight = want.bold && !have.bold ? FC_WEIGHT_BOLD : face->weight;
    const auto matches = [&](FontTraits t) { return int(t.bold == want.bold) + int(t.italic == want.italic); };
    const FontFace* best = nullptr;
    // `best` points into this vector, so it must stay unchanged until the return.
    std::vector<FontFace> faces = catalogue.facesOfFamily(face->family);
    for (const FontFace& candidate : faces) {
        const FontTraits traits = candidate.traits();
        if (candidate.width != face->width || (traits.bold && !want.bold) || (traits.italic && !want.italic) ||
            (have.bold && !traits.bold) || (have.italic && !traits.italic))
            continue;
        // More matching traits win, then the nearer weight. When a regular font should become bold
        // italic and the family has no such face, Bold (200) and Italic (80) both score 1, and
        // Bold wins with a distance of 0 against 120.
        if (!best || matches(traits) > matches(best->traits()) ||
            (matches(traits) == matches(best->traits()) &&
             std::abs(candidate.weight - targetWeight) < std::abs(best->weight - targetWeight)))
            best = &candidate;
    }
    // A best face that adds no trait is dropped; otherwise asking for bold in a family with only
    // Regular and Medium would return Medium.
    return best && !(best->traits() == have) ? Font(best->postScriptName, font.pointSize()) : font;
}

FontTraits FontManager::traitsOfFontNamed(std::string_view postScriptName) {
    if (std::optional<FontFace> face = FaceCatalogue::shared().faceNamed(postScriptName)) return face->traits();
    return traitsOfStyle(splitStyle(postScriptName).style);
}

bool FontManager::isFontInstalled(std::string_view postScriptName) {
    return FaceCatalogue::shared().faceNamed(postScriptName).has_value();
}

FontFace FontManager::faceForFontNamed(std::string_view postScriptName) {
    return FaceCatalogue::shared().drawingFace(postScriptName);
}

std::vector<std::string> FontManager::availableFontFamilies() { return FaceCatalogue::shared().families(); }

std::vector<FontFace> FontManager::availableMembersOfFontFamily(std::string_view family) {
    std::vector<FontFace> members = FaceCatalogue::shared().facesOfFamily(family);
    // The stable sort keeps fontconfig's order among faces of equal weight and slant.
    std::stable_sort(members.begin(), members.end(), [](const FontFace& a, const FontFace& b) {
        return a.weight != b.weight ? a.weight < b.weight : a.slant < b.slant;
    });
    return members;
}

}  // namespace platform::text
