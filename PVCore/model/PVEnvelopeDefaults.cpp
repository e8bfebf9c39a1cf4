/*
 * Reads and writes the four numbers of a trapezoid straight through to the standard user defaults;
 * the object itself holds just the key strings, so a value set through one instance is seen by
 * another built with the same keys.
 */
#include <PVCore/model/PVEnvelopeDefaults.h>

#include <Platform/foundation/UserDefaults.h>

#include <utility>

PVEnvelopeDefaults::PVEnvelopeDefaults(std::string startKey, std::string easeInKey, std::string easeOutKey,
                                       std::string finishKey)
    : startKey_(std::move(startKey)),
      easeInKey_(std::move(easeInKey)),
      easeOutKey_(std::move(easeOutKey)),
      finishKey_(std::move(finishKey)) {
    // The keys are taken from the members because the constructor's parameters have already been
    // moved from here.
    platform::UserDefaults::standard().registerDefaults({
        {startKey_, 0.0},
        {easeInKey_, 0.0},
        {easeOutKey_, 1.0},
        {finishKey_, 1.0},
    });
}

double PVEnvelopeDefaults::start() const { return platform::UserDefaults::standard().doubleForKey(startKey_); }
double PVEnvelopeDefaults::easeIn() const { return platform::UserDefaults::standard().doubleForKey(easeInKey_); }
double PVEnvelopeDefaults::easeOut() const { return platform::UserDefaults::standard().doubleForKey(easeOutKey_); }
double PVEnvelopeDefaults::finish() const { return platform::UserDefaults::standard().doubleForKey(finishKey_); }
// The setters are const since they change user defaults and not this object. Each stores its
// number as given, without clamping it or comparing it with the other three.
void PVEnvelopeDefaults::setStart(double start) const { platform::UserDefaults::standard().set(start, startKey_); }
void PVEnvelopeDefaults::setEaseIn(double easeIn) const { platform::UserDefaults::standard().set(easeIn, easeInKey_); }
void PVEnvelopeDefaults::setEaseOut(double easeOut) const {
    platform::UserDefaults::standard().set(easeOut, easeOutKey_);
}
void PVEnvelopeDefaults::setFinish(double finish) const { platform::UserDefaults::standard().set(finish, finishKey_); }
