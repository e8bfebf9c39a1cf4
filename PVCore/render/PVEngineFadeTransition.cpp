/*
 * Shows one slide at a time, switching at fraction 0.5, where the fade is complete. The
 * constructor settles the colour from the option; composeFrame then either fades the picture
 * itself or lays the colour over it.
 */
#include <PVCore/render/PVEngineFadeTransition.h>

#include <PVCore/model/PVColor.h>

#include <epoxy/gl.h>

#include <cmath>

PVEngineFadeTransition::PVEngineFadeTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                               std::shared_ptr<PVStageView> stageView)
    : PVEngineFBOTransition(std::move(transitionItem), std::move(stageView)) {
    const auto& item = this->transitionItem();
    option_ = item ? item->option() : 0;
    if (option_ == 2) {
        fadeRed_ = fadeGreen_ = fadeBlue_ = 1;
    } else if (option_ != 1 && item) {
        if (std::shared_ptr<PVColor> color = item->color()) {
            fadeRed_ = color->red();
            fadeGreen_ = color->green();
            fadeBlue_ = color->blue();
        }
    }
}

bool PVEngineFadeTransition::drawsProxy(long index, bool) const {
    // Must split at the same fraction as composeFrame, which uses only the proxy chosen here.
    return fraction() < 0.5 ? index == PVProxyIndexOutgoing : index == PVProxyIndexIncoming;
}

void PVEngineFadeTransition::composeFrame(bool) {
    double f = fraction();
    // Falls from 1 to 0 at the middle and rises again: 0.5 at fractions 0.25 and 0.75.
    double k = clamp(std::fabs(1 - 2 * f));
    long proxy = f < 0.5 ? PVProxyIndexOutgoing : PVProxyIndexIncoming;
    if (option_ == 0) {
        drawProxy(proxy, {k, k, k, k});
        return;
    }
    drawProxy(proxy, {1, 1, 1, 1});
    // The cover's strength, multiplied into its colour as well as its alpha; at fraction 0.5 it is
    // 1.
    double c = 1 - k;
    glColor4f(float(c * fadeRed_), float(c * fadeGreen_), float(c * fadeBlue_), float(c));
    drawFrame();
}
