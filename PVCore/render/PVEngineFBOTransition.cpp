/*
 * Routes each proxy's items into its frame buffer between beginSlideAtProxyIndex and
 * endSlideAtProxyIndex, then lets the derived class compose the textures in endFrame. Each step
 * asks hasFBOs first, so without buffers the whole sequence falls back to a cut.
 */
#include <PVCore/render/PVEngineFBOTransition.h>

#include <PVCore/render/PVStageView.h>
#include <VQFoundation/VQLog.h>

#include <epoxy/gl.h>

#include <mutex>

bool PVEngineFBOTransition::hasFBOs() const {
    const auto& view = stageView();
    // Both buffers are needed; one alone counts as none.
    if (view && view->fboForProxyIndex(PVProxyIndexOutgoing) && view->fboForProxyIndex(PVProxyIndexIncoming))
        return true;
    static std::once_flag logged;
    std::call_once(logged, [] { VQLog("The stage has no frame buffers: transitions through them are drawn as cuts"); });
    return false;
}

bool PVEngineFBOTransition::shouldDrawVisualItemsForProxyIndex(long index, bool reversed) const {
    // The class's own drawsProxy is passed over here, so that the fallback is the same for every
    // derived class.
    if (!hasFBOs()) return index == PVProxyIndexIncoming;
    return drawsProxy(index, reversed);
}

bool PVEngineFBOTransition::drawsProxy(long index, bool reversed) const {
    return PVEngineVisualTransition::shouldDrawVisualItemsForProxyIndex(index, reversed);
}

void PVEngineFBOTransition::beginSlideAtProxyIndex(long index, bool) {
    if (hasFBOs()) beginUsingFBOForProxyIndex(index);
    setFullAlpha();
}

void PVEngineFBOTransition::endSlideAtProxyIndex(long index, bool) {
    // Same condition as in beginSlideAtProxyIndex, to keep begin and end paired.
    if (hasFBOs()) endUsingFBOForProxyIndex(index);
}

std::optional<PVEngineVisualTransition::ProxyContent> PVEngineFBOTransition::proxyContent(
    long, const std::vector<std::shared_ptr<PVEngineVisualItem>>& items) const {
    if (!hasFBOs()) return std::nullopt;
    std::optional<std::vector<ProxyContent::Layer>> layers = stillLayersOfItems(items);
    // Without still layers for the items there is no content to describe.
    if (!layers) return std::nullopt;
    ProxyContent content;
    content.stageSize = stageSize();
    content.items = std::move(*layers);
    return content;
}

void PVEngineFBOTransition::endFrame(bool reversed) {
    if (!hasFBOs()) return;
    composeFrame(reversed);
    // Clears the texture state composeFrame may leave behind, so later drawing starts untextured.
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    setFullAlpha();
}
