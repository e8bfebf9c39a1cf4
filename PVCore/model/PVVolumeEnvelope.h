#pragma once
// PVVolumeEnvelope: a volume factor over the play time, in seconds, of an audio item or a movie's
// sound. The playback engine asks for the factor at the item's current time on every frame, from
// its display thread; the factor is computed from one snapshot of the points.
#include <PVCore/model/PVEnvelope.h>

#include <Platform/foundation/Geometry.h>

#include <memory>
#include <string>
#include <vector>

class PVVolumeEnvelope : public PVEnvelope {
public:
    // The single point {0, 1}: factor 1 at every time.
    static std::shared_ptr<PVVolumeEnvelope> identityVolumeEnvelope();
    // The four points shifted along x so that p1 lands on `inPoint`: {pk.x - p1.x + inPoint, pk.y}.
    static std::shared_ptr<PVVolumeEnvelope> volumeEnvelopeWithInPoint(double inPoint, platform::Point p1,
                                                                       platform::Point p2, platform::Point p3,
                                                                       platform::Point p4);

    // The factor at `time`, from the first point q with q.x > time: q's y when q is the first point
    // (flat before the curve), else the line from the point before q to q; the last point's y when
    // no point lies after `time`; 0 without points. A point at exactly `time` is passed over, so a
    // jump at one x gives the y of the last of its points.
    double factorAtTime(double time) const;

    static std::vector<std::string> codingClasses();

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
};
