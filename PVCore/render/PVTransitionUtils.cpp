#include <PVCore/render/PVTransitionUtils.h>

#include <Platform/foundation/Exception.h>

#include <string>

namespace {

// The type the fractions are looked up for: a negative one counts as Dissolve; one past the
// catalogue is a programming error.
PVTransitionType catalogueType(long type) {
    if (type < 0) return PVTransitionTypeDissolve;
    if (type > PVTransitionTypeBrokenTube)
        throw platform::Exception("PVTransitionException",
                                  "Forgot to add new case to switch statement for transition type " + std::to_string(type));
    return static_cast<PVTransitionType>(type);
}

bool halfwayType(PVTransitionType type) {
    return type == PVTransitionTypeFade || type == PVTransitionTypeTwirl || type == PVTransitionTypeAperture;
}

}  // namespace

double PVTransitionUtils::startFractionForType(long type) {
    return halfwayType(catalogueType(type)) ? 0.5 : 0.0;
}

double PVTransitionUtils::finishFractionForType(long type) {
    const PVTransitionType known = catalogueType(type);
    if (known == PVTransitionTypeCut) return 0.0;
    return halfwayType(known) ? 0.5 : 1.0;
}
