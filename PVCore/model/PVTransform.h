#pragma once
// PVTransform: the transform of the document model (visual items' key frames, mask transforms, the
// settings' layers). Its setters are undoable and lock-aware: refused while the transform is in a
// locked tree, an exactly equal value ignored, the inverse call recorded, then an update of the
// tree asked for after kUpdateDelayLong. The zoom is kept at or above kMinimumZoom (NaN included).
//
// Reading the dictionary or archive form stores values as they are (a zoom of 0 from a file stays
// 0); users of the zoom guard against a zero divisor.
#include <PVCore/model/PVSimpleTransform.h>

#include <Platform/foundation/Geometry.h>

#include <memory>
#include <string>
#include <vector>

class PVTransform : public PVSimpleTransform {
public:
    static constexpr double kMinimumZoom = 1e-6;

    // New transforms of this class, without document or parent (the zoom kept at the minimum).
    static std::shared_ptr<PVTransform> transformWithPosition(platform::Point position, double zoom,
                                                              double rotation);
    static std::shared_ptr<PVTransform> transformWithTransform(const PVSimpleTransform& transform);

    void setPosition(platform::Point position) override;
    void setZoom(double zoom) override;
    void setRotation(double rotation) override;

    // The axis-aligned bounds, in stage pixels, of a picture of `size` placed by this transform.
    platform::Rect enclosingBoundsWithSize(platform::Size size) const;

    static std::vector<std::string> codingClasses();

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
};
