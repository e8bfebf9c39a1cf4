#pragma once
// PVEngineApertureTransition: six camera-iris blades close over the outgoing slide and open on the
// incoming one; the slides change while the iris is closed.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineFBOTransition.h>

#include <array>

class PVEngineApertureTransition : public PVEngineFBOTransition {
public:
    PVEngineApertureTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                               std::shared_ptr<PVStageView> stageView);

    double startFraction() const override { return 0.5; }
    double finishFraction() const override { return 0.5; }

    // The half diagonal of the stage, and the side of the hexagon whose inradius it is.
    float maxRadius() const { return maxRadius_; }
    float edge() const { return edge_; }

protected:
    bool drawsProxy(long index, bool reversed) const override;
    void composeFrame(bool reversed) override;

private:
    struct Corner {
        float x, y;
    };
    void drawBlade(float fillGray, float lineGray) const;

    float maxRadius_ = 0, edge_ = 0;
    std::array<Corner, 7> corner_{};
};
