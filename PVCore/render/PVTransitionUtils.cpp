/*
 * Answers questions about transitions from one constant table indexed by type number, and builds
 * the menu from a separate list of rows. That list mixes types (0 and up) with negative numbers
 * for headers and separators, so lookups by menu index first turn the index into a row number and
 * then ask by type. infoFor is the gate to the table: a number outside it gives null, which the
 * callers turn into false or nothing. The sound fractions do not use the table but a short list of
 * types that change over halfway.
 */
#include <PVCore/render/PVTransitionUtils.h>

#include <PVCore/PVCoreBundle.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/FileContents.h>
#include <Platform/image/ImageSource.h>
#include <Platform/text/TextCase.h>

#include <array>
#include <mutex>
#include <string>

namespace {

using Icon = std::shared_ptr<const platform::image::Image>;

// The menu: groups of types under their headers, between separators.
constexpr std::array<long, PVTransitionUtils::kRowCount> kTransitionOrder = {
    -10, 0, 1, 2, -50, -20, 3, 8, 9, 4, 5, 10, -50, -30, 6, 18, 7, 13, 14, 15, -50, -40, 11, 12, 16, 17, 19};

// The key finds the translation; the value is the English text handed along as the fallback.
struct Name {
    const char* key;
    const char* value;
};

// What the catalogue knows of a type.
struct TypeInfo {
    Name name;
    // Middle part of the picture names: "cut" stands for "transition-cut-white" and
    // "transition-cut-yellow". Each row needs one, since icons() builds a string from it
    // unchecked.
    const char* iconStem;
    const char* panelKey;  // none for the cut
    enum Angle { NoAngle, FreeAngle, ConstrainedAngle } angle;
    bool softness, amount;
    std::array<const char*, 2> directions;  // none when the first is null
    Name option;                            // none when the key is null
    bool color;
};

// The position in the table is the type number, so rows must keep the order of PVTransitionType. A
// new type also needs a larger size here, two more places in icons(), a row in kTransitionOrder
// with kRowCount raised, and a new upper bound in catalogueType.
constexpr std::array<TypeInfo, 20> kTypes = {{
    {{"Cut", "Cut"}, "cut", nullptr, TypeInfo::NoAngle, false, false, {}, {}, false},
    {{"Fade", "Fade"}, "fade", "Fade", TypeInfo::NoAngle, false, false, {}, {"Color", "Color"}, true},
    {{"Dissolve", "Dissolve"}, "dissolve", "Dissolve", TypeInfo::NoAngle, false, false, {}, {}, false},
    {{"LinearWipe", "Linear Wipe"}, "wipelinear", "LinearWipe", TypeInfo::FreeAngle, true, false, {}, {}, false},
    {{"Slide", "Slide"}, "slide", "Slide", TypeInfo::ConstrainedAngle, false, false, {}, {}, false},
    {{"Push", "Push"}, "push", "Push", TypeInfo::ConstrainedAngle, false, false, {}, {"Option3D", "3D"}, false},
    {{"Flip", "Flip"}, "flip", "Flip", TypeInfo::ConstrainedAngle, false, false, {}, {"OptionStripes", "Stripes"},
     false},
    {{"Cube", "Cube"}, "cube", "Cube", TypeInfo::ConstrainedAngle, false, false, {}, {}, false},
    {{"CircularWipe", "Circular Wipe"}, "wipecircular", "CircularWipe", TypeInfo::NoAngle, true, false,
     {"Inward", "Outward"}, {}, false},
    {{"AngularWipe", "Angular Wipe"}, "wipeangular", "AngularWipe", TypeInfo::NoAngle, false, false,
     {"Left", "Right"}, {}, false},
    {{"Twirl", "Twirl"}, "twirl", "Twirl", TypeInfo::NoAngle, false, false, {"Left", "Right"}, {}, false},
    {{"Zoom", "Zoom"}, "zoom", "Zoom", TypeInfo::NoAngle, false, true, {"Out", "In"}, {}, false},
    {{"Aperture", "Aperture"}, "aperture", "Aperture", TypeInfo::NoAngle, false, false, {}, {}, false},
    {{"Shuffle", "Shuffle"}, "shuffle", "Shuffle", TypeInfo::ConstrainedAngle, false, false, {}, {}, false},
    {{"Topple", "Topple"}, "topple", "Topple", TypeInfo::NoAngle, false, false, {}, {}, false},
    {{"ThumbThrough", "Thumb Through"}, "thumbthrough", "ThumbThrough", TypeInfo::NoAngle, false, false,
     {"Left", "Right"}, {}, false},
    {{"Flash", "Flash"}, "flash", "Flash", TypeInfo::NoAngle, false, false, {}, {}, false},
    {{"Pixelate", "Pixelate"}, "pixelate", "Pixelate", TypeInfo::NoAngle, false, true, {}, {}, false},
    {{"Blinds", "Blinds"}, "blinds", "Blinds", TypeInfo::ConstrainedAngle, true, true, {}, {}, false},
    {{"BrokenTube", "Broken TV"}, "brokentube", "BrokenTube", TypeInfo::NoAngle, false, true, {}, {}, false},
}};

// Header and separator rows are negative and so get null, which lets callers pass a menu row
// without sorting it first.
const TypeInfo* infoFor(long type) {
    return type >= 0 && type < long(kTypes.size()) ? &kTypes[size_t(type)] : nullptr;
}

// The separator's -50 is not among the cases and so has no name.
std::optional<Name> headerName(long row) {
    switch (row) {
    case -10: return Name{"TransitionGroupTraditional", "Traditional"};
    case -20: return Name{"TransitionGroup2D", "2D"};
    case -30: return Name{"TransitionGroup3D", "3D"};
    case -40: return Name{"TransitionGroupFun", "Fun"};
    default: return std::nullopt;
    }
}

std::string localized(const Name& name) {
    std::shared_ptr<platform::Bundle> bundle = PVCoreBundle::bundle();
    // Without the bundle the English text is used as it stands, so the caller still gets a name.
    return bundle ? bundle->localizedString(name.key, name.value, "PVCore") : std::string(name.value);
}

// A picture of the running application by name; none when it has none.
Icon applicationImage(const std::string& name) {
    std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
    // A picture that is absent, unreadable or not decodable ends as null; callers get an item
    // without an image, not an error.
    auto path = bundle ? bundle->pathForResource(name, "png") : std::nullopt;
    if (!path) return nullptr;
    platform::FileContents file = platform::readFileContents(path->string());
    auto source = file.data ? platform::image::ImageSource::make(file.data) : nullptr;
    return source ? source->image(0) : nullptr;
}

// Two per type: plain at 2 x type, selected at 2 x type + 1.
const std::array<Icon, 40>& icons() {
    static std::array<Icon, 40> loaded;
    static std::once_flag once;
    // call_once lets the first caller load while others wait; afterwards the array is only read,
    // so returning a reference needs no lock. A picture not found then stays null for the life of
    // the process.
    std::call_once(once, [] {
        for (size_t type = 0; type < kTypes.size(); ++type) {
            std::string stem = std::string("transition-") + kTypes[type].iconStem;
            // Type 3 fills places 6 and 7 with "transition-wipelinear-white" and
            // "transition-wipelinear-yellow"; iconForType relies on this layout.
            loaded[2 * type] = applicationImage(stem + "-white");
            loaded[2 * type + 1] = applicationImage(stem + "-yellow");
        }
    });
    return loaded;
}

// The type the fractions are looked up for: a negative one counts as Dissolve; one past the
// catalogue is a programming error.
PVTransitionType catalogueType(long type) {
    // Type -1 thus gives a start fraction of 0 and a finish fraction of 1.
    if (type < 0) return PVTransitionTypeDissolve;
    if (type > PVTransitionTypeBrokenTube)
        throw platform::Exception("PVTransitionException",
                                  "Forgot to add new case to switch statement for transition type " + std::to_string(type));
    return static_cast<PVTransitionType>(type);
}

// Both fractions use this list, so for these types the outgoing sound's fade and the incoming
// sound's delay have the same length: 1 second each in a 2 second Fade.
bool halfwayType(PVTransitionType type) {
    return type == PVTransitionTypeFade || type == PVTransitionTypeTwirl || type == PVTransitionTypeAperture;
}

}  // namespace

double PVTransitionUtils::startFractionForType(long type) {
    return halfwayType(catalogueType(type)) ? 0.5 : 0.0;
}

double PVTransitionUtils::finishFractionForType(long type) {
    const PVTransitionType known = catalogueType(type);
    // The cut has no length to fade over, so it is taken out before the general case would give it
    // 1.
    if (known == PVTransitionTypeCut) return 0.0;
    return halfwayType(known) ? 0.5 : 1.0;
}

// ---- Catalogue ----

void PVTransitionUtils::rebuildMenu(platform::Menu& menu, const platform::MenuItem::Action& action,
                                    bool includeRandom) {
    // Emptied first, so the menu can be rebuilt any number of times without doubling its items.
    menu.removeAllItems();
    for (long row : kTransitionOrder) {
        if (row == kSeparatorRow) {
            menu.addItem(platform::MenuItem::separator());
            continue;
        }
        // Serves types and headers alike, as their numbers do not overlap.
        std::optional<std::string> name = nameForType(row);
        if (!name) continue;
        platform::MenuItem item;
        item.tag = row;
        // The separators are already dealt with, so what lies below -9 is one of the headers -10
        // to -40. They get no action, only a title in capitals.
        if (row < -9) {
            item.title = platform::text::uppercaseString(*name);
            item.isHeader = true;
        } else {
            item.title = *name;
            item.action = action;
            item.image = iconForType(row, true);
        }
        menu.addItem(std::move(item));
    }
    if (!includeRandom) return;
    std::string random = localized({"Random", "Random"});
    // Checked before the separator is added, so an empty name does not leave a separator dangling
    // at the end of the menu.
    if (random.empty()) return;
    menu.addItem(platform::MenuItem::separator());
    platform::MenuItem item;
    item.title = random;
    item.action = action;
    item.tag = PVTransitionTypeRandom;
    // Loaded on each rebuild, since icons() holds only pictures of catalogue types.
    item.image = applicationImage("transition-random");
    menu.addItem(std::move(item));
}

// The index counts headers and separators too: 0 gives the header -10, 1 the cut, 7 type 8.
// Random's item stands at index 28, past the 27 rows, and would come back as the cut, so it has to
// be recognised by its tag.
long PVTransitionUtils::typeForIndex(unsigned long index) {
    return index < kTransitionOrder.size() ? kTransitionOrder[index] : PVTransitionTypeCut;
}

std::optional<std::string> PVTransitionUtils::nameForIndex(unsigned long index) {
    return nameForType(typeForIndex(index));
}

std::shared_ptr<const platform::image::Image> PVTransitionUtils::iconForIndex(unsigned long index, bool selected) {
    return iconForType(typeForIndex(index), selected);
}

// Through these index lookups a header row has a name but neither a picture nor a panel.
std::optional<std::string> PVTransitionUtils::nibNameForIndex(unsigned long index) {
    return nibNameForType(typeForIndex(index));
}

std::optional<std::string> PVTransitionUtils::nameForType(long type) {
    if (const TypeInfo* info = infoFor(type)) return localized(info->name);
    if (std::optional<Name> header = headerName(type)) return localized(*header);
    return std::nullopt;
}

std::shared_ptr<const platform::image::Image> PVTransitionUtils::iconForType(long type, bool selected) {
    // infoFor is asked first because it keeps the index within 0 to 39; type 3 selected reads
    // place 7.
    return infoFor(type) ? icons()[size_t(2 * type + (selected ? 1 : 0))] : nullptr;
}

std::optional<std::string> PVTransitionUtils::nibNameForType(long type) {
    const TypeInfo* info = infoFor(type);
    // The cut is in the catalogue but has no panel key, hence the second test.
    if (!info || !info->panelKey) return std::nullopt;
    // Type 3 gives "PVTransitionLinearWipe".
    return std::string("PVTransition") + info->panelKey;
}

bool PVTransitionUtils::hasDurationForType(long type) {
    // Does not consult the catalogue: every number but the cut's answers true, header rows
    // included.
    return type != PVTransitionTypeCut;
}

bool PVTransitionUtils::hasAngleForType(long type, bool* constrained) {
    const TypeInfo* info = infoFor(type);
    bool has = info && info->angle != TypeInfo::NoAngle;
    // Written whenever the pointer is given, false for a type without an angle, so the caller need
    // not preset it.
    if (constrained) *constrained = has && info->angle == TypeInfo::ConstrainedAngle;
    return has;
}

bool PVTransitionUtils::hasSoftnessForType(long type) {
    const TypeInfo* info = infoFor(type);
    return info && info->softness;
}

bool PVTransitionUtils::hasAmountForType(long type) {
    const TypeInfo* info = infoFor(type);
    return info && info->amount;
}

bool PVTransitionUtils::hasDirectionForType(long type, std::vector<std::string>* names) {
    const TypeInfo* info = infoFor(type);
    // Only the first direction is tested but both are then localised, so a table row must fill in
    // both or neither.
    bool has = info && info->directions[0];
    if (names) {
        // Cleared even when the answer is false, so names from an earlier call do not linger.
        names->clear();
        if (has)
            for (const char* direction : info->directions) names->push_back(localized({direction, direction}));
    }
    return has;
}

bool PVTransitionUtils::hasOptionForType(long type, std::vector<std::string>* names) {
    const TypeInfo* info = infoFor(type);
    // The key decides; Push, for instance, has "Option3D" and yields the one name "3D".
    bool has = info && info->option.key;
    if (names) {
        names->clear();
        if (has) names->push_back(localized(info->option));
    }
    return has;
}

// Kept apart from the option: Fade has both an option named "Color" and this flag.
bool PVTransitionUtils::hasColorForType(long type) {
    const TypeInfo* info = infoFor(type);
    return info && info->color;
}
