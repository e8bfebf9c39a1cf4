#include <PVCore/render/PVEngineShaderTransition.h>

#include <PVCore/render/PVStageView.h>
#include <PVCore/render/VQOpenGLShader.h>
#include <VQFoundation/VQLog.h>

#include <epoxy/gl.h>

#include <atomic>
#include <cstdint>

namespace {

// The types whose missing program has been logged, one bit each (types 0..63).
std::atomic<uint64_t> gLoggedMissingPrograms{0};

void logMissingProgramOnce(long type) {
    const uint64_t bit = type >= 0 && type < 64 ? uint64_t(1) << type : 0;
    if (bit && (gLoggedMissingPrograms.fetch_or(bit) & bit)) return;
    VQLog("No shader program for transition type %ld: drawn as a cut at the middle", type);
}

}  // namespace

void PVEngineShaderTransition::beginSlideAtProxyIndex(long index, bool reversed) {
    PVEngineFBOTransition::beginSlideAtProxyIndex(index, reversed);
    if (drawsStageBeneath() && hasFBOs()) stageView()->drawBackgroundWithOpacity(1.0f);
}

void PVEngineShaderTransition::composeFrame(bool reversed) {
    std::shared_ptr<VQOpenGLShader> shader = stageView()->transitionShaderForType(type());
    if (!shader) {
        logMissingProgramOnce(type());
        drawFrameForProxyIndex(fraction() < 0.5 ? PVProxyIndexOutgoing : PVProxyIndexIncoming);
        return;
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, stageView()->textureForProxyIndex(PVProxyIndexIncoming));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, stageView()->textureForProxyIndex(PVProxyIndexOutgoing));
    shader->beginUsingShader();
    const bool swapped = swapsTextureUnits(reversed);
    shader->setInt(swapped ? 1 : 0, "uOutgoingTexture");
    shader->setInt(swapped ? 0 : 1, "uIncomingTexture");
    setUniforms(*shader, reversed);
    // Over two opaque pictures the programs draw opaque pixels, which blending would only copy:
    // without it the pass costs a software renderer a third.
    const bool opaque = drawsStageBeneath();
    if (opaque) glDisable(GL_BLEND);
    drawFrame();
    if (opaque) glEnable(GL_BLEND);
    shader->endUsingShader();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
}
