/*
 * Moves the two proxies by offsets computed from the fraction and the values fixed in the
 * constructor; composeFrame draws each proxy inside its own matrix, so one offset does not carry
 * into the other.
 */
#include <PVCore/render/PVEnginePushTransition.h>

#include <epoxy/gl.h>

PVEnginePushTransition::PVEnginePushTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                               std::shared_ptr<PVStageView> stageView)
    : PVEngineFBOTransition(std::move(transitionItem), std::move(stageView)) {
    const auto& item = this->transitionItem();
    direction_ = directionForQuarterAngle(quarterAngle(item ? item->angle() : 0));
    if (item && item->option() != 0) {
        flyBackFraction_ = 0.2;
        flyBackDistance_ = -500;
        pushGap_ = 0.2;
    }
}

std::array<std::array<double, 3>, 2> PVEnginePushTransition::offsetsAtFraction(double f, bool reversed) const {
    const double q = flyBackFraction_, g = 1 + pushGap_, z = flyBackDistance_;
    const platform::Point d = direction_;
    std::array<std::array<double, 3>, 2> offsets;
    // With the option off q is 0, so this branch serves only f <= 0 and the test below avoids
    // dividing by zero.
    if (f <= q) {
        double e = q > 0 ? easeInOut(f / q) : 0.0;
        offsets = {{{0, 0, e * z}, {2 * d.x, 2 * d.y, z}}};
    } else if (f <= 1 - q) {
        // The slides stay g apart throughout: with g = 1.2 and e = 0.5 they stand at 0.6 and -0.6
        // times the direction.
        double e = easeInOut((f - q) / (1 - 2 * q));
        offsets = {{{e * g * d.x, e * g * d.y, z}, {(e - 1) * g * d.x, (e - 1) * g * d.y, z}}};
    } else if (f <= 1) {
        // Reached only with q above 0, since otherwise the branch before takes every f up to 1.
        double e = easeInOut(1 - (f - (1 - q)) / q);
        offsets = {{{2 * d.x, 2 * d.y, z}, {0, 0, e * z}}};
    } else {
        offsets = {{{2 * d.x, 2 * d.y, 0}, {0, 0, 0}}};
    }
    // Backwards only the sideways path is mirrored; the depth keeps its sign.
    if (reversed)
        for (auto& offset : offsets) {
            offset[0] = -offset[0];
            offset[1] = -offset[1];
        }
    return offsets;
}

void PVEnginePushTransition::composeFrame(bool reversed) {
    auto offsets = offsetsAtFraction(fraction(), reversed);
    for (long proxy : {long(PVProxyIndexOutgoing), long(PVProxyIndexIncoming)}) {
        const auto& offset = offsets[size_t(proxy)];
        glPushMatrix();
        glTranslatef(float(offset[0]), float(offset[1]), float(offset[2]));
        drawProxy(proxy, {1, 1, 1, 1});
        glPopMatrix();
    }
}
