#pragma once
// PVTransitionUtils: the catalogue of transitions an authoring interface builds its transition
// menu and parameter panels from: the menu order with its group headers, each type's localised
// name (the "com.velqo.PVCore" bundle's "PVCore" strings), icons (pictures in the running
// application, loaded once; none where it has none), panel name, and which parameters a type
// has; and the sound fractions audio items take their automatic fades from.
//
// Threads: the fractions and the parameter tables from any thread; names, icons and the menu on
// the interface's thread (the icons are loaded once, thread-safely, on first use).
#include <PVCore/model/PVTransitionType.h>

#include <Platform/app/Menu.h>
#include <Platform/image/Image.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PVTransitionUtils {
public:
    // Menu rows: a separator, and the four group headers.
    static constexpr long kSeparatorRow = -50;
    static constexpr long kRowCount = 27;

    // Fills the menu afresh: the rows in order (headers as header items, types with the action,
    // their selected icon and the type as tag), then with includeRandom a separator and a "Random"
    // item tagged PVTransitionTypeRandom with the "transition-random" picture.
    static void rebuildMenu(platform::Menu& menu, const platform::MenuItem::Action& action, bool includeRandom);

    // The menu row's entry; 0 (the cut) for an index past the rows.
    static long typeForIndex(unsigned long index);
    static std::optional<std::string> nameForIndex(unsigned long index);
    static std::shared_ptr<const platform::image::Image> iconForIndex(unsigned long index, bool selected);
    static std::optional<std::string> nibNameForIndex(unsigned long index);

    // The localised name of a type 0..19 or a group header; none for anything else.
    static std::optional<std::string> nameForType(long type);
    // The picture of a type 0..19, plain or selected; none otherwise or when the application has none.
    static std::shared_ptr<const platform::image::Image> iconForType(long type, bool selected);
    // The parameter panel's name ("PVTransition" + the type's key) for 1..19; none otherwise.
    static std::optional<std::string> nibNameForType(long type);

    static bool hasDurationForType(long type);
    // Angle for 3, 4, 5, 6, 7, 13 and 18; constrained (steps of 90 degrees) for those but 3.
    static bool hasAngleForType(long type, bool* constrained = nullptr);
    static bool hasSoftnessForType(long type);
    static bool hasAmountForType(long type);
    // The localised names of directions 0 and 1, when the type has a direction.
    static bool hasDirectionForType(long type, std::vector<std::string>* names = nullptr);
    // The localised name of the option, when the type has one.
    static bool hasOptionForType(long type, std::vector<std::string>* names = nullptr);
    static bool hasColorForType(long type);

    // The fraction 0..1 of a transition's duration after which the sound of an item that starts
    // with the incoming slide begins: 0.5 for Fade, Twirl and Aperture, 0 for the other types
    // 0..19; a negative type answers as Dissolve. Above 19 throws platform::Exception
    // "PVTransitionException".
    static double startFractionForType(long type);
    // The fraction 0..1 of a transition's duration over which the sound of an item that ends with
    // the outgoing slide fades out: 0 for Cut, 0.5 for Fade, Twirl and Aperture, 1 for the other
    // types 1..19; a negative type answers as Dissolve. Above 19 throws like the above.
    static double finishFractionForType(long type);
};
