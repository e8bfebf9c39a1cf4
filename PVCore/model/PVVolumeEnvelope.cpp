/*
 * Builds volume curves from lists of points and evaluates them by linear interpolation. The
 * factories hand their points on as strings, while the evaluation reads numeric values from one
 * list held for the whole search.
 */
#include <PVCore/model/PVVolumeEnvelope.h>

namespace {

const bool registeredForArchives = (PVModelElement::registerCodingClass<PVVolumeEnvelope>(), true);

}  // namespace

std::shared_ptr<PVVolumeEnvelope> PVVolumeEnvelope::identityVolumeEnvelope() {
    return envelopeWithPoints<PVVolumeEnvelope>(pointStrings({{0, 1}}));
}

std::shared_ptr<PVVolumeEnvelope> PVVolumeEnvelope::volumeEnvelopeWithInPoint(double inPoint, platform::Point p1,
                                                                              platform::Point p2, platform::Point p3,
                                                                              platform::Point p4) {
    // Spacing and factors stay as given: with inPoint 10 and p1.x 2, a point at x 5 lands at 13.
    const auto shifted = [&](platform::Point p) { return platform::Point{p.x - p1.x + inPoint, p.y}; };
    return envelopeWithPoints<PVVolumeEnvelope>(pointStrings({shifted(p1), shifted(p2), shifted(p3), shifted(p4)}));
}

double PVVolumeEnvelope::factorAtTime(double time) const {
    const auto list = points();
    const auto& v = list->values;
    if (v.empty()) return 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].x > time) {
            if (i == 0) return v[i].y;
            const platform::Point& p = v[i - 1];
            const platform::Point& q = v[i];
            // Here p.x <= time < q.x, as p failed the test that q passed, so the divisor is above
            // zero. From {0, 0} to {4, 1}, time 1 gives 0.25.
            return p.y + (q.y - p.y) * (time - p.x) / (q.x - p.x);
        }
    }
    return v.back().y;
}

std::vector<std::string> PVVolumeEnvelope::codingClasses() {
    auto classes = PVEnvelope::codingClasses();
    classes.insert(classes.begin(), "PVVolumeEnvelope");
    return classes;
}

std::shared_ptr<PVModelElement> PVVolumeEnvelope::newInstance() const {
    return platform::make<PVVolumeEnvelope>();
}
