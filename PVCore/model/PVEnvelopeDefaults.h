#pragma once
// PVEnvelopeDefaults: the trapezoid of new envelopes of one class, kept in user defaults under four
// keys of that class. The keys are registered with 0, 0, 1, 1 when the object is made, so a class
// keeps one instance in a function-local static and registers them once, at its first use.
// Thread-safe: user defaults are.
#include <string>

class PVEnvelopeDefaults {
public:
    PVEnvelopeDefaults(std::string startKey, std::string easeInKey, std::string easeOutKey, std::string finishKey);

    double start() const;
    double easeIn() const;
    double easeOut() const;
    double finish() const;
    void setStart(double start) const;
    void setEaseIn(double easeIn) const;
    void setEaseOut(double easeOut) const;
    void setFinish(double finish) const;

private:
    std::string startKey_;
    std::string easeInKey_;
    std::string easeOutKey_;
    std::string finishKey_;
};
