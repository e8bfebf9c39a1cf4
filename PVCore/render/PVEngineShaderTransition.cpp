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

std::optional<PVEngineVisualTransition::ProxyContent> PVEngineShaderTransition::proxyContent(
    long index, const std::vector<std::shared_ptr<PVEngineVisualItem>>& items) const {
    std::optional<ProxyContent> content = PVEngineFBOTransition::proxyContent(index, items);
    if (!content || !drawsStageBeneath()) return content;
    // As drawBackgroundWithOpacity(1) draws them.
    std::array<float, 4> color{};
    stageView()->stageRed(&color[0], &color[1], &color[2], &color[3]);
    content->stageColor = color;
    if (std::shared_ptr<PVTexture> background = stageView()->backgroundTexture()) {
        std::optional<PVTexture::StillState> picture = background->stillState();
        if (!picture) return std::nullopt;
        content->background = ProxyContent::Layer{*picture, {1, 1, 1, 1}, stageView()->backgroundTransform(), false};
    }
    return content;
}

void PVEngineShaderTransition::composeFrame(bool reversed) {
    std::shared_ptr<VQOpenGLShader> shader = stageView()->transitionShaderForType(type());
    if (!shader) {
        logMissingProgramOnce(type());
        drawFrameForProxyIndex(fraction() < 0.5 ? PVProxyIndexOutgoing : PVProxyIndexIncoming);
        return;
    }
    // Frame buffers of the view's own size: the stage quad maps them onto it texel for pixel, so a
    // program that samples at the fragment's own coordinate reads texel centres, where linear
    // filtering gives the texel itself.
    // Nearest sampling gives the same pixels at less cost to a software renderer.
    const platform::Size fbo = stageView()->fboSize();
    const bool texelForPixel =
        samplesOwnTexel() && fbo.width == stageView()->viewWidth() && fbo.height == stageView()->viewHeight();
    auto bindProxies = [&](GLint filter) {
        for (auto [unit, proxy] : {std::pair{GL_TEXTURE1, PVProxyIndexIncoming}, {GL_TEXTURE0, PVProxyIndexOutgoing}}) {
            glActiveTexture(unit);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, stageView()->textureForProxyIndex(proxy));
            if (!texelForPixel) continue;
            glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, filter);
            glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, filter);
        }
    };
    bindProxies(GL_NEAREST);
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
    // The other passes over the proxies (drawProxy, the zooming classes) filter linearly.
    bindProxies(GL_LINEAR);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
}
