/*
 * Draws engine items and proxy textures with fixed-function OpenGL and supplies easing and
 * direction arithmetic. Geometry is in stage units centred on the origin, fixed from the view's
 * size at construction. An off-screen pass runs from beginUsingFBOForProxyIndex to
 * endUsingFBOForProxyIndex, and drawFrameForProxyIndex can then lay its texture over the stage.
 * isDrawn and placementOfItem serve both drawVisualItem and stillLayersOfItems, so the described
 * content follows the same rules as the drawing.
 */
#include <PVCore/render/PVEngineVisualTransition.h>

#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/render/PVStageView.h>
#include <PVCore/render/PVTexture.h>
#include <PVCore/render/VQOpenGLShader.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace {

platform::Size stageSizeOf(const std::shared_ptr<PVStageView>& view) {
    return view ? view->stageSize() : platform::Size{};
}

}  // namespace

// Members initialise in the header's declaration order: the size reads stageView_, since the
// argument is already moved from, and the edges read the size. A 1920 x 1080 stage gives edges at
// -960, 960, -540 and 540.
PVEngineVisualTransition::PVEngineVisualTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                   std::shared_ptr<PVStageView> stageView)
    : stageView_(std::move(stageView)),
      stageSize_(stageSizeOf(stageView_)),
      stageLeft_(float(-stageSize_.width / 2)),
      stageRight_(float(stageSize_.width / 2)),
      stageBottom_(float(-stageSize_.height / 2)),
      stageTop_(float(stageSize_.height / 2)),
      transitionItem_(std::move(transitionItem)) {
    float red = 0, green = 0, blue = 0, alpha = 0;
    if (stageView_) stageView_->stageRed(&red, &green, &blue, &alpha);
    stageColor_ = {red, green, blue, alpha};
}

long PVEngineVisualTransition::type() const {
    return transitionItem_ ? long(transitionItem_->type()) : 0;
}

double PVEngineVisualTransition::duration() const {
    return transitionItem_ ? transitionItem_->duration() : 0.0;
}

void PVEngineVisualTransition::getDefaultAudioFadeInIntervalStart(double* start, double* end) const {
    if (start) *start = 0.0;
    if (end) *end = 1.0;
}

void PVEngineVisualTransition::getDefaultAudioFadeOutIntervalStart(double* start, double* end) const {
    if (start) *start = 0.0;
    if (end) *end = 1.0;
}

bool PVEngineVisualTransition::shouldDrawVisualItemsForProxyIndex(long index, bool) const {
    return fraction() <= 1.0 || index == PVProxyIndexIncoming;
}

namespace {

// Whether drawVisualItem draws the item at all this frame.
bool isDrawn(const std::shared_ptr<PVEngineVisualItem>& item) {
    return item && item->isLoaded() && !item->isUnloading() && item->isStarted() && !item->isStopped();
}

// The base colour, transform and culling drawVisualItem draws the item's texture with, under the
// texture colour `color`.
PVEngineVisualTransition::ProxyContent::Layer placementOfItem(const PVEngineVisualItem& item,
                                                              const PVEngineVisualTransition::RGBA& color) {
    PVEngineVisualTransition::ProxyContent::Layer layer;
    // No frame transform yet: every field 0 (the type's defaults would zoom by 1).
    layer.transform = item.currentTransform().value_or(PVTransformValues{0, 0, 0, 0, 0});
    layer.optimize = true;
    if (item.isMirrored()) {
        layer.transform.zoomx = -layer.transform.zoomx;
        layer.optimize = false;
    }
    // The alpha scales red, green and blue too: white at alpha 0.5 with item opacity 0.5 becomes
    // 0.25 in all four.
    const double a = color[3] * item.currentOpacity();
    layer.color = {float(color[0] * a), float(color[1] * a), float(color[2] * a), float(a)};
    return layer;
}

}  // namespace

void PVEngineVisualTransition::drawVisualItem(const std::shared_ptr<PVEngineVisualItem>& item, long) {
    if (!isDrawn(item)) return;
    PVEngineVisualItem::FrameReference<PVTexture> texture = item->textureForFrame();
    if (!texture) return;
    const ProxyContent::Layer layer = placementOfItem(*item, textureColor_);
    texture->drawWithBaseColor(layer.color, layer.transform, stageSize_, layer.optimize, false);
}

std::optional<PVEngineVisualTransition::ProxyContent> PVEngineVisualTransition::proxyContent(
    long, const std::vector<std::shared_ptr<PVEngineVisualItem>>&) const {
    return std::nullopt;
}

std::optional<std::vector<PVEngineVisualTransition::ProxyContent::Layer>> PVEngineVisualTransition::stillLayersOfItems(
    const std::vector<std::shared_ptr<PVEngineVisualItem>>& items) const {
    std::vector<ProxyContent::Layer> layers;
    layers.reserve(items.size());
    for (const auto& item : items) {
        if (!isDrawn(item)) continue;
        PVEngineVisualItem::FrameReference<PVTexture> texture = item->textureForFrame();
        if (!texture) continue;
        std::optional<PVTexture::StillState> picture = texture->stillState();
        // One picture without a still state voids the whole answer, while undrawn items are merely
        // left out. An empty list therefore means that nothing is drawn, not that the content is
        // unknown.
        if (!picture) return std::nullopt;
        layers.push_back(placementOfItem(*item, {1, 1, 1, 1}));
        layers.back().picture = *picture;
    }
    return layers;
}

// Needs a stage view and a matching end call, which pops the attribute and matrix stacks pushed
// here. Only the viewport group is saved, so the clear colour stays transparent black afterwards.
void PVEngineVisualTransition::beginUsingFBOForProxyIndex(long index) {
    platform::Size fbo = stageView_->fboSize();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, stageView_->fboForProxyIndex(index));
    glPushAttrib(GL_VIEWPORT_BIT);
    glViewport(0, 0, GLsizei(fbo.width), GLsizei(fbo.height));
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // The camera at (0, 0, 4000) looking at the origin, y up; the stage at depth 0 then fills the
    // frame buffer under the view's projection.
    glTranslatef(0, 0, -4000);
    // Applied to vertices before the translation: either stage dimension becomes 4 units, so x 960
    // of a 1920 wide stage lands at 2. Depth keeps its scale.
    glScalef(float(4 / stageSize_.width), float(4 / stageSize_.height), 1);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

void PVEngineVisualTransition::endUsingFBOForProxyIndex(long) {
    // Drawing inside the pass may have left another matrix mode, and the pop must hit the stack
    // that begin pushed.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    // Binds the view's target rather than whatever was bound before begin, so passes cannot be
    // nested.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, stageView_->renderingTargetFBO());
}

void PVEngineVisualTransition::drawProxy(long index, const RGBA& color) {
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, stageView_->textureForProxyIndex(index));
    glColor4f(float(color[0]), float(color[1]), float(color[2]), float(color[3]));
    drawFrame();
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
}

void PVEngineVisualTransition::drawFrameForProxyIndex(long index) {
    drawProxy(index, textureColor_);
}

void PVEngineVisualTransition::drawFrame() {
    platform::Size fbo = stageView_->fboSize();
    // Texture coordinates span the whole buffer in its own pixels while vertices use stage units,
    // so a 3840 wide buffer still fits a 1920 wide stage.
    float fw = float(fbo.width), fh = float(fbo.height);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(stageLeft_, stageBottom_);
    glTexCoord2f(fw, 0);
    glVertex2f(stageRight_, stageBottom_);
    glTexCoord2f(fw, fh);
    glVertex2f(stageRight_, stageTop_);
    glTexCoord2f(0, fh);
    glVertex2f(stageLeft_, stageTop_);
    glEnd();
}

void PVEngineVisualTransition::drawStageShadow() {
    std::shared_ptr<VQOpenGLShader> shader = stageView_->rectangleShadowShader();
    if (!shader) return;
    // On a 1920 x 1080 stage with size 0.03, s is 32.4 and d is -6.48: the shadow sits slightly
    // low, and each bound pair lies s either side of a shifted edge.
    const float s = float(std::min(stageSize_.width, stageSize_.height) * shadowSize_);
    const float d = s * -0.2f;
    const float l = stageLeft_, r = stageRight_, b = stageBottom_, t = stageTop_;
    shader->beginUsingShader();
    shader->setFloat(l - s, l + s, r - s, r + s, "uBoundsX");
    shader->setFloat(b + d - s, b + d + s, t + d - s, t + d + s, "uBoundsY");
    shader->setFloat(float(clamp(textureColor_[3])), "uAlpha");
    glColor4f(1, 1, 1, 1);
    // Four strips that neither overlap nor cover the stage rectangle, so no pixel is blended twice
    // and the slide stays untouched.
    const float quads[16][2] = {
        {l - s, b + d - s}, {r + s, b + d - s}, {r + s, b}, {l - s, b},  // below
        {l - s, b},         {l, b},             {l, t},     {l - s, t},  // left
        {r, b},             {r + s, b},         {r + s, t}, {r, t},      // right
        {l - s, t},         {r + s, t},         {r + s, t + d + s}, {l - s, t + d + s},  // above
    };
    glEnableClientState(GL_VERTEX_ARRAY);
    // The pointer refers to this local array, which GL reads during glDrawArrays; no array buffer
    // may be bound here.
    glVertexPointer(2, GL_FLOAT, 0, quads);
    glDrawArrays(GL_QUADS, 0, 16);
    glDisableClientState(GL_VERTEX_ARRAY);
    shader->endUsingShader();
}

double PVEngineVisualTransition::clamp(double x) {
    return x > 0 ? (x < 1 ? x : 1.0) : 0.0;
}

// Speed climbs to 1 over r, holds, then falls over s; dividing by the total area makes the end
// exactly 1. With r and s 0.33, t 0.5 gives 0.335 / 0.67 = 0.5. The pieces only fit together while
// r + s is at most 1.
double PVEngineVisualTransition::trapezoid(double t, double r, double s) {
    if (!(t > 0)) return 0.0;
    if (t >= 1) return 1.0;
    // Area under the speed profile from 0 to t, piece by piece.
    double area;
    // These tests also keep zero ramps from dividing by zero: with r 0 the first branch is never
    // taken, with s 0 the last never is.
    if (t < r)
        area = t * t / (2 * r);
    else if (t <= 1 - s)
        area = r / 2 + (t - r);
    else
        area = r / 2 + (1 - s - r) + (s * s - (1 - t) * (1 - t)) / (2 * s);
    return area / (1 - r / 2 - s / 2);
}

double PVEngineVisualTransition::quarterAngle(double degrees) {
    // Angles are not wrapped, so -90 and 450 both give 0. Rounding to float comes before the
    // comparisons, so 44.9999999 counts as 45 and gives 90.
    float angle = float(degrees);
    if (!(angle >= 45) || angle >= 315) return 0;
    if (angle < 135) return 90;
    if (angle < 225) return 180;
    return 270;
}

platform::Point PVEngineVisualTransition::directionForQuarterAngle(double quarter) const {
    double radians = quarter * M_PI / 180;
    // The zero component can keep a tiny rounding residue: 90 on a 1920 wide stage gives x 1920
    // and y near 0, so don't test it for equality.
    return {double(float(std::sin(radians))) * stageSize_.width, double(float(std::cos(radians))) * stageSize_.height};
}
