/*
 * Builds animation envelopes either from four trapezoid values or from a list of speed points. The
 * four default values live behind one shared PVEnvelopeDefaults object, which the constructor and
 * the static accessors reach through the same function, so whichever runs first creates it.
 * defaultEnvelope reads these values at the moment of the call; envelopes made earlier are not
 * touched by a later setter.
 */
#include <PVCore/model/PVAnimationEnvelope.h>

#include <PVCore/model/PVEnvelopeDefaults.h>

namespace {

// The comma expression registers the class for archives during static initialization and then
// yields true.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVAnimationEnvelope>(), true);

// Registered at the first use of the class; "defaulAnimationEaseIn" is the stored key's spelling.
const PVEnvelopeDefaults& defaults() {
    // The function-local static is created once, even with concurrent first calls, and is never
    // deleted, so it stays usable while the process exits.
    static const auto* keys =
        new PVEnvelopeDefaults("defaultAnimationStart", "defaulAnimationEaseIn", "defaultAnimationEaseOut",
                               "defaultAnimationFinish");
    return *keys;
}

}  // namespace

PVAnimationEnvelope::PVAnimationEnvelope() { defaults(); }

std::shared_ptr<PVAnimationEnvelope> PVAnimationEnvelope::linearEnvelope() {
    // With ease-in at 0 and ease-out at 1 there are no ramps, so the speed is at its full level
    // throughout.
    return envelopeWithStart<PVAnimationEnvelope>(0, 0, 1, 1);
}

double PVAnimationEnvelope::defaultStart() { return defaults().start(); }
double PVAnimationEnvelope::defaultEaseIn() { return defaults().easeIn(); }
double PVAnimationEnvelope::defaultEaseOut() { return defaults().easeOut(); }
double PVAnimationEnvelope::defaultFinish() { return defaults().finish(); }
void PVAnimationEnvelope::setDefaultStart(double start) { defaults().setStart(start); }
void PVAnimationEnvelope::setDefaultEaseIn(double easeIn) { defaults().setEaseIn(easeIn); }
void PVAnimationEnvelope::setDefaultEaseOut(double easeOut) { defaults().setEaseOut(easeOut); }
void PVAnimationEnvelope::setDefaultFinish(double finish) { defaults().setFinish(finish); }

std::shared_ptr<PVAnimationEnvelope> PVAnimationEnvelope::defaultEnvelope() {
    return envelopeWithStart<PVAnimationEnvelope>(defaultStart(), defaultEaseIn(), defaultEaseOut(), defaultFinish());
}

std::shared_ptr<PVAnimationEnvelope> PVAnimationEnvelope::bounceEnvelope() {
    // Two points at the same x make the speed jump, here from 1 to -0.6 at 0.4. From there the
    // motion runs back until 0.55, where the area has dropped from 0.2 to 0.11 (55 % progress),
    // and regains 0.2 at 0.7.
    return envelopeWithPoints<PVAnimationEnvelope>(
        pointStrings({{0, 0}, {0.4, 1}, {0.4, -0.6}, {0.7, 0.6}, {0.7, -0.3}, {0.85, 0.3}, {0.85, -0.2}, {1, 0.2}}));
}

std::shared_ptr<PVAnimationEnvelope> PVAnimationEnvelope::weakSpringEnvelope() {
    // The area reaches 0.5 at x = 0.5 and ends at 0.435, so the peak is 0.5 / 0.435, about 1.15.
    // Changing one point shifts the final area and with it the progress at each x.
    return envelopeWithPoints<PVAnimationEnvelope>(pointStrings({{0, 0}, {0.25, 2}, {0.5, 0}, {0.6, -0.8}, {0.7, 0},
                                                                 {0.75, 0.4}, {0.8, 0}, {0.85, -0.2}, {0.9, 0},
                                                                 {0.95, 0.1}, {1, 0}}));
}

std::shared_ptr<PVAnimationEnvelope> PVAnimationEnvelope::strongSpringEnvelope() {
    return envelopeWithPoints<PVAnimationEnvelope>(pointStrings({{0, 4}, {0.5, 0}, {0.6, -0.4}, {0.7, 0}, {0.75, 0.2},
                                                                 {0.8, 0}, {0.85, -0.1}, {0.9, 0}, {0.95, 0.05},
                                                                 {1, 0}}));
}

std::shared_ptr<PVAnimationEnvelope> PVAnimationEnvelope::fastSlowFastEnvelope() {
    return envelopeWithPoints<PVAnimationEnvelope>(pointStrings({{0, 1}, {0.07, 0.005}, {0.93, 0.005}, {1, 1}}));
}

std::vector<std::string> PVAnimationEnvelope::codingClasses() {
    auto classes = PVEnvelope::codingClasses();
    classes.insert(classes.begin(), "PVAnimationEnvelope");
    return classes;
}

std::shared_ptr<PVModelElement> PVAnimationEnvelope::newInstance() const {
    return platform::make<PVAnimationEnvelope>();
}
