/*
 * Makes opacity envelopes and keeps the four numbers that shape new ones in user defaults. The
 * getters and setters of these four share one PVEnvelopeDefaults object, made by the first call of
 * defaults(), and defaultEnvelope() reads the four back and builds a trapezoid from them. The
 * plateau takes no part in that path.
 */
#include <PVCore/model/PVOpacityEnvelope.h>

#include <PVCore/model/PVEnvelopeDefaults.h>

#include <Platform/foundation/UserDefaults.h>

namespace {

// The comma expression makes a bool of the registration call, so that it runs while static
// variables are initialized, with no call from elsewhere.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVOpacityEnvelope>(), true);

// Registered at the first use of the class; "defaulOpacityEaseIn" is the stored key's spelling.
const PVEnvelopeDefaults& defaults() {
    // Made once, even with several threads calling, and not deleted, so it stays usable during
    // process exit.
    static const auto* keys =
        new PVEnvelopeDefaults("defaultOpacityStart", "defaulOpacityEaseIn", "defaultOpacityEaseOut",
                               "defaultOpacityFinish");
    return *keys;
}

}  // namespace

PVOpacityEnvelope::PVOpacityEnvelope() { defaults(); }

std::shared_ptr<PVOpacityEnvelope> PVOpacityEnvelope::opaqueEnvelope() {
    return envelopeWithStart<PVOpacityEnvelope>(0, 0, 1, 1);
}

double PVOpacityEnvelope::defaultStart() { return defaults().start(); }
double PVOpacityEnvelope::defaultEaseIn() { return defaults().easeIn(); }
double PVOpacityEnvelope::defaultEaseOut() { return defaults().easeOut(); }
double PVOpacityEnvelope::defaultFinish() { return defaults().finish(); }
void PVOpacityEnvelope::setDefaultStart(double start) { defaults().setStart(start); }
void PVOpacityEnvelope::setDefaultEaseIn(double easeIn) { defaults().setEaseIn(easeIn); }
void PVOpacityEnvelope::setDefaultEaseOut(double easeOut) { defaults().setEaseOut(easeOut); }
void PVOpacityEnvelope::setDefaultFinish(double finish) { defaults().setFinish(finish); }

double PVOpacityEnvelope::defaultPlateau() {
    return 1.0;
}

void PVOpacityEnvelope::setDefaultPlateau(double plateau) {
    defaults();  // this, too, is a first use of the class's defaults
    platform::UserDefaults::standard().set(plateau, "defaultOpacityPlateau");
}

std::shared_ptr<PVOpacityEnvelope> PVOpacityEnvelope::defaultEnvelope() {
    return envelopeWithStart<PVOpacityEnvelope>(defaultStart(), defaultEaseIn(), defaultEaseOut(), defaultFinish());
}

std::vector<std::string> PVOpacityEnvelope::codingClasses() {
    auto classes = PVEnvelope::codingClasses();
    // The class's own name goes in front of those the base class lists.
    classes.insert(classes.begin(), "PVOpacityEnvelope");
    return classes;
}

std::shared_ptr<PVModelElement> PVOpacityEnvelope::newInstance() const {
    return platform::make<PVOpacityEnvelope>();
}
