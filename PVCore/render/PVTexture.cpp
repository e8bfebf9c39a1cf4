/*
 * Draws a layer's tiles through a fill program chosen by its mask, then a border over them, and
 * draws shadows and drop-zone outlines as geometry of their own. A draw converts the layer
 * transform to physical values, binds a program with its colour and mask uniforms, draws the
 * tiles, and finishes with the stroke. The fill and stroke programs have to be created beforehand,
 * as a draw of them only loads the stored pointers. Changes to the colour fields reach the draw
 * through observers that recompute a matrix kept under its own mutex.
 */
#include <PVCore/render/PVTexture.h>

#include <PVCore/render/GLContext+Shader.h>
#include <PVCore/render/PVOpenGL.h>
#include <VQFoundation/VQLog.h>

#include <Platform/foundation/KeyTable.h>
#include <Platform/foundation/KeyValueChangeScope.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

using platform::Value;

namespace {

const platform::KeyTable<PVTexture>& keyTable() {
    static const auto* table = new platform::KeyTable<PVTexture>{
        {"applyColorCorrection", [](const PVTexture& t) { return Value(t.applyColorCorrection()); },
         [](PVTexture& t, const Value& v) { t.setApplyColorCorrection(v.boolValue()); }},
        {"tint", [](const PVTexture& t) { return Value(t.tint()); },
         [](PVTexture& t, const Value& v) { t.setTint(v.objectAs<PVColor>()); }, false},
        {"saturation", [](const PVTexture& t) { return Value(t.saturation()); },
         [](PVTexture& t, const Value& v) { t.setSaturation(v.doubleValue()); }},
        {"gamma", [](const PVTexture& t) { return Value(t.gamma()); },
         [](PVTexture& t, const Value& v) { t.setGamma(v.doubleValue()); }},
    };
    return *table;
}

// A number that NaN does not get past: NaN gives the floor.
double atLeast(double value, double floor) { return value > floor ? value : floor; }

// Without a mask transform the zoom is 0, so the half sizes in setMaskUniforms start from 0
// instead of from the mask's unscaled size.
double zoomOf(const std::shared_ptr<PVSimpleTransform>& transform) { return transform ? transform->zoom() : 0; }

}  // namespace

std::shared_ptr<PVTexture> PVTexture::texture() {
    return platform::make<PVTexture>();
}

// Answers a texture whose tiles are already uploaded, or null. On null, `failure` (if given) names
// the step: "read" for no tiles or a bitmap that did not load, "uploaded" for a failed upload. The
// bitmap is made before the context is locked, so the context is not held during that work.
std::shared_ptr<PVTexture> PVTexture::plainTextureWithTiles(const std::shared_ptr<PVTextureTiles>& tiles,
                                                            int64_t sleep, std::string* failure) {
    auto fail = [&](const char* step) -> std::shared_ptr<PVTexture> {
        if (failure) *failure = step;
        return nullptr;
    };
    if (!tiles) return fail("read");
    tiles->createBitmap();
    if (!tiles->bitmapIsLoaded()) return fail("read");
    std::shared_ptr<PVTexture> texture = PVTexture::texture();
    texture->setTextureTiles(tiles);
    texture->setApplyColorCorrection(false);
    // Has to come before createFillShader, which reads this flag: left on, a texture without a
    // mask would get the rectangle-mask program instead of the colour correction one.
    texture->setShouldAntialiasEdges(false);
    tiles->lockContext();
    tiles->createTiles();
    bool uploaded = tiles->loadTilesWithSleep(sleep);
    texture->createFillShader();
    // Unlocking comes before the check of the upload, so a failed upload gives the context back
    // too.
    tiles->unlockContext();
    if (!uploaded) return fail("uploaded");
    return texture;
}

PVTexture::PVTexture()
    : tint_(PVColor::colorWithRed(1, 1, 1, 1)),
      colorMatrix_(identityMatrix()),
      strokeColor_(PVColor::colorWithRed(0, 0, 0, 1)) {}

PVTexture::~PVTexture() {
    removeAllObserverBlocks();
}

const PVTexture::Matrix& PVTexture::identityMatrix() {
    // uncorrectedFillShader compares the colour matrix with this one element by element, so the
    // slightest difference counts as a correction.
    static const Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return identity;
}

// ---- Fields ----

void PVTexture::setApplyColorCorrection(bool apply) {
    platform::KeyValueChangeScope change(*this, "applyColorCorrection");
    applyColorCorrection_.store(apply);
}

void PVTexture::setTint(std::shared_ptr<PVColor> tint) {
    platform::KeyValueChangeScope change(*this, "tint");
    tint_.store(std::move(tint));
}

void PVTexture::setSaturation(double saturation) {
    platform::KeyValueChangeScope change(*this, "saturation");
    saturation_.store(saturation);
}

void PVTexture::setGamma(double gamma) {
    platform::KeyValueChangeScope change(*this, "gamma");
    gamma_.store(gamma);
}

PVTexture::Matrix PVTexture::colorMatrix() const {
    std::lock_guard guard(matrixMutex_);
    return colorMatrix_;
}

// Gathers the values a draw depends on into one snapshot. There is none when the texture has a
// mask of a real type, or when the tiles cannot give a snapshot of their own; a mask of type none
// counts as no mask.
std::optional<PVTexture::StillState> PVTexture::stillState() const {
    const std::shared_ptr<PVSimpleMask> mask = this->mask();
    if (mask && mask->type() != PVMaskTypeNone) return std::nullopt;
    StillState state;
    if (const std::shared_ptr<PVTextureTiles> tiles = textureTiles()) {
        const std::optional<PVTextureTiles::StillState> texels = tiles->stillState();
        if (!texels) return std::nullopt;
        state.tiles = *texels;
        state.tilesStageScale = tiles->stageScale();
    }
    // A missing colour stays distinct from a real one, because drawing treats a null tint as white
    // and a null stroke colour as opaque black.
    auto components = [](const std::shared_ptr<PVColor>& color) -> std::optional<std::array<double, 4>> {
        if (!color) return std::nullopt;
        return std::array<double, 4>{color->r(), color->g(), color->b(), color->a()};
    };
    state.applyColorCorrection = applyColorCorrection();
    state.tint = components(tint());
    state.saturation = saturation();
    state.gamma = gamma();
    state.colorMatrix = colorMatrix();
    state.shouldAntialiasEdges = shouldAntialiasEdges();
    state.strokeColor = components(strokeColor());
    state.strokeWidth = strokeWidth();
    state.strokePlacement = strokePlacement();
    // These are bare addresses that do not keep the shaders alive: fit for comparing two states,
    // not for drawing.
    state.fillShader = fillShader().get();
    state.strokeShader = strokeShader().get();
    return state;
}

Value PVTexture::valueForKey(const std::string& key) const {
    if (auto value = keyTable().get(*this, key)) return *value;
    return PVObject::valueForKey(key);
}

void PVTexture::setValueForKey(const Value& value, const std::string& key) {
    if (!keyTable().set(*this, key, value)) PVObject::setValueForKey(value, key);
}

// ---- Preparation ----

void PVTexture::updateColorCorrection() {
    if (!applyColorCorrection()) {
        resetColorCorrection();
        return;
    }
    auto tint = this->tint();
    Matrix matrix;
    // The matrix carries tint and saturation only; gamma goes to the shader separately at draw
    // time. It is built in a local, so the lock covers just the copy.
    PVOpenGL::calculateColorMatrix(matrix.data(), tint ? tint->red() : 1, tint ? tint->green() : 1,
                                   tint ? tint->blue() : 1, saturation());
    std::lock_guard guard(matrixMutex_);
    colorMatrix_ = matrix;
}

void PVTexture::resetColorCorrection() {
    std::lock_guard guard(matrixMutex_);
    colorMatrix_ = identityMatrix();
}

// The blocks hold a weak reference, so observing does not keep the texture alive. Call this once a
// shared pointer owns the texture: before that weak_from_this is empty and the blocks would do
// nothing. The tint paths reach into the colour's components, so a change inside the colour object
// recomputes the matrix as well.
void PVTexture::observeColorCorrection() {
    std::weak_ptr<platform::Object> weak = weak_from_this();
    for (const char* keyPath : {"applyColorCorrection", "tint.red", "tint.green", "tint.blue", "saturation", "gamma"}) {
        addObserverForKeyPath(keyPath, [weak] {
            if (auto self = weak.lock()) static_cast<PVTexture&>(*self).updateColorCorrection();
        });
    }
    updateColorCorrection();
}

// Fixes the program until the next call, so it has to run again after the mask type or the
// antialiasing flag changes. The rectangle program also serves textures without a rectangle or
// oval mask when edges are to be antialiased. The name is stored even when no display context
// yields a shader.
void PVTexture::createFillShader() {
    auto tiles = textureTiles();
    auto display = tiles ? tiles->displayContext() : nullptr;
    const auto mask = this->mask();
    const PVMaskType type = mask ? mask->type() : PVMaskTypeNone;
    const char* name = type == PVMaskTypeRect   ? kRectMaskShader
                       : type == PVMaskTypeOval ? kOvalMaskShader
                       : shouldAntialiasEdges() ? kRectMaskShader
                                                : kColorCorrectionShader;
    fillShader_.store(display ? shaderWithName(*display, name) : nullptr);
    fillShaderName_.store(name);
}

void PVTexture::createStrokeShader() {
    auto tiles = textureTiles();
    auto display = tiles ? tiles->displayContext() : nullptr;
    const auto mask = this->mask();
    // Anything but an oval mask, no mask included, gets the rectangular border.
    const char* name = mask && mask->type() == PVMaskTypeOval ? kBorderOvalShader : kBorderRectShader;
    strokeShader_.store(display ? shaderWithName(*display, name) : nullptr);
}

// For callers that do not hold the tiles' context; plainTextureWithTiles, which has it locked,
// calls createFillShader directly.
void PVTexture::updateFillShader() {
    lockContext();
    createFillShader();
    unlockContext();
}

void PVTexture::updateStrokeShader() {
    lockContext();
    createStrokeShader();
    unlockContext();
}

void PVTexture::lockContext() {
    if (auto tiles = textureTiles()) tiles->lockContext();
}

void PVTexture::unlockContext() {
    if (auto tiles = textureTiles()) tiles->unlockContext();
}

// ---- Drawing ----

std::array<float, 4> PVTexture::rotationMatrix(double degrees) {
    // Read as OpenGL columns, 90 degrees gives {0, 1, -1, 0}, which takes (1, 0) to (0, 1).
    // Passing the negated angle gives the inverse rotation.
    const float r = float(degrees * M_PI / 180);
    return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r)};
}

// The narrowest fade, in stage units: a stage scale of 2 gives 1, and no tiles or a scale that is
// not positive gives 2.
double PVTexture::minFeather() const {
    auto tiles = textureTiles();
    const double stageScale = tiles ? tiles->stageScale() : 0;
    return stageScale > 0 ? 2 / stageScale : 2;
}

// Answers the texture's own mask if it has a real type. Otherwise, with antialiased edges on, it
// answers a cached rectangle standing for the layer's frame and, as a side effect, makes the mask
// transform follow the layer. Callers therefore read maskTransform only after this call.
std::shared_ptr<PVSimpleMask> PVTexture::effectiveMaskForLayerTransform(const PVTransformValues& p, double scale) {
    auto mask = this->mask();
    if (mask && mask->type() != PVMaskTypeNone) return mask;
    auto tiles = textureTiles();
    if (!shouldAntialiasEdges() || !tiles) return mask;
    const double e = minFeather();
    const platform::Size natural = tiles->defaultMaskSize();
    // Taking one feather off the size makes the fade end at the picture's edge: at zoom 1, 100
    // units wide with a feather of 1 gives a mask 99 wide, and a fade centred on 49.5 runs from 49
    // to 50.
    const platform::Size size{natural.width - e, natural.height - e};
    if (!edgeMask_) edgeMask_ = PVSimpleMask::maskWithType(PVMaskTypeRect, size, e);
    if (edgeMask_->size() != size) {
        edgeMask_->setWidth(size.width);
        edgeMask_->setHeight(size.height);
    }
    if (edgeMask_->feather() != e) edgeMask_->setFeather(e);
    const platform::Point position{p.x, p.y};
    // A mirrored layer has a negative zoom. The rectangle is symmetric, so the sign can go; kept,
    // it would swap the mask's left and right edges.
    const double zoom = std::fabs(scale * p.zoomx);
    if (!edgeTransform_) edgeTransform_ = PVSimpleTransform::transformWithPosition(position, zoom, p.rotation);
    if (edgeTransform_->position() != position) edgeTransform_->setPosition(position);
    if (edgeTransform_->zoom() != zoom) edgeTransform_->setZoom(zoom);
    if (edgeTransform_->rotation() != p.rotation) edgeTransform_->setRotation(p.rotation);
    setMaskTransform(edgeTransform_);
    return edgeMask_;
}

// Binds a fill program and sets its uniforms. The rectangle answered is the area where the mask
// leaves the layer whole, which drawWithBaseColor may then draw without blending; nothing is
// answered when there is no such area, no shader, or a correcting program in use.
std::optional<platform::Rect> PVTexture::beginUsingFillShaderWithColor(const BaseColor& c, const PVTransformValues& p,
                                                                       bool hilite) {
    glColor4d(c[0], c[1], c[2], c[3]);
    auto shader = fillShader();
    if (!shader) return std::nullopt;
    const std::string program = fillShaderName_.load();
    if (auto plain = uncorrectedFillShader(hilite)) {
        plain->beginUsingShader();
        plain->setFloat(float(c[3]), "uOpacity");
        const std::optional<platform::Rect> inside = setMaskUniforms(*plain, program, p);
        if (program != kColorCorrectionShader) return inside;
        // This program has no mask to limit it, so a huge rectangle stands for the whole plane;
        // windowPixelsInside later cuts it down to the viewport.
        constexpr double kEverywhere = 1e12;
        return platform::Rect::make(-kEverywhere, -kEverywhere, 2 * kEverywhere, 2 * kEverywhere);
    }
    const bool corrected = applyColorCorrection();
    const Matrix matrix = corrected ? colorMatrix() : identityMatrix();
    const double g = correctionGamma();
    // A gamma below 1 lifts dark tones; the black level pulls them back so that b maps to 0.
    const double b = std::clamp((1 - g) * 0.1, 0.0, 1.0);
    // Applied as m * x + t, these send b to 0 and keep 1 at 1: for a gamma of 0.5, b is 0.05, t
    // about -0.0526 and m about 1.0526. A gamma of 1 or more gives b = 0, which changes nothing.
    const double t = -b / (1 - b), m = 1 - t;
    shader->beginUsingShader();
    shader->setMatrix(matrix.data(), 16, false, "uColorCorrectionMatrix");
    shader->setFloat(float(g), float(g), float(g), 1, "uGamma");
    shader->setFloat(float(m), float(m), float(m), 1, "uBlackLevelM");
    shader->setFloat(float(t), float(t), float(t), 0, "uBlackLevelT");
    shader->setFloat(float(c[3]), "uOpacity");
    // A program keeps its uniforms between draws, so the case without a highlight has to write
    // zeros, or the last highlight would stay in force.
    if (hilite) shader->setFloat(1.0f, 0.84f, 0.16f, 0.5f, "uMixColor");
    else shader->setFloat(0, 0, 0, 0, "uMixColor");
    setMaskUniforms(*shader, program, p);
    return std::nullopt;
}

// With correction off this is exactly 1, the value uncorrectedFillShader tests for. atLeast runs
// first because NaN would pass through std::clamp; here it becomes kMinGamma.
double PVTexture::correctionGamma() const {
    // A gamma read from a document may be anything: the valid range.
    return applyColorCorrection() ? std::clamp(atLeast(gamma(), kMinGamma), kMinGamma, kMaxGamma) : 1;
}

std::shared_ptr<VQOpenGLShader> PVTexture::uncorrectedFillShader(bool hilite) const {
    // An identity correction without a highlight changes no texel: the program without it draws
    // the same pixels at a fraction of the cost.
    if (hilite || correctionGamma() != 1) return nullptr;
    // The stored matrix counts only while correction is on, just as beginUsingFillShaderWithColor
    // uses the identity when it is off.
    if (applyColorCorrection() && colorMatrix() != identityMatrix()) return nullptr;
    return plainFillShader(fillShaderName_.load());
}

// Maps a correcting program to its counterpart without correction. The oval program has none, so
// the answer is null and the caller carries on with the correcting one.
std::shared_ptr<VQOpenGLShader> PVTexture::plainFillShader(const std::string& program) const {
    const char* name = program == kColorCorrectionShader ? kPlainShader
                       : program == kRectMaskShader      ? kPlainRectMaskShader
                                                         : nullptr;
    auto tiles = textureTiles();
    auto display = tiles ? tiles->displayContext() : nullptr;
    return name && display ? shaderWithName(*display, name) : nullptr;
}

// `program` is the name the fill shader was chosen under, even when `shader` is its uncorrected
// counterpart, and it decides which set of edge uniforms is written. Mask sizes are multiplied by
// the mask's zoom, so the edges are in the same units as its position.
std::optional<platform::Rect> PVTexture::setMaskUniforms(VQOpenGLShader& shader, const std::string& program,
                                                         const PVTransformValues& p) {
    const auto mask = effectiveMaskForLayerTransform(p, 1.0);
    // Only the mask programs take mask values; a mask set after the program was chosen is drawn by
    // the program's own shape.
    if (!mask || mask->type() == PVMaskTypeNone || program == kColorCorrectionShader) return std::nullopt;
    const double f = atLeast(mask->feather(), minFeather()), h = f / 2;
    const double z = zoomOf(maskTransform());
    double W = z * mask->width() / 2, H = z * mask->height() / 2;
    const long placement = strokePlacement();
    // Pulls the fill in under the border. For a stroke width of 10, placement 0 takes 5 off each
    // side, up to the inner edge of the band that drawStrokeWithSize centres on the mask edge;
    // placement -1 takes 10, and other values take nothing.
    const double shrink = placement == 0 ? strokeWidth() / 2 : placement == -1 ? strokeWidth() : 0;
    W -= shrink, H -= shrink;
    const double o = mask->opacity();
    // Alpha is offset + factor * coverage. With an opacity of 0.25, a normal mask gives 1 inside
    // and 0.25 outside, and an inverted one gives 0.25 inside and 1 outside.
    double offset = mask->inverted() ? 1 : o, factor = mask->inverted() ? o - 1 : 1 - o;
    if (mask->type() == PVMaskTypeFile) offset = 1, factor = 0;  // the file's shape is not drawn
    const auto transform = maskTransform();
    const platform::Point maskPosition = transform ? transform->position() : platform::Point{};
    const std::array<float, 4> objectRotation = rotationMatrix(p.rotation);
    // The angle is negated to turn stage positions back into the mask's own upright frame, where
    // its edges are plain limits on x and y.
    const std::array<float, 4> maskRotation = rotationMatrix(-(transform ? transform->rotation() : 0));
    shader.setFloat(float(p.x), float(p.y), "uObjectPosition");
    shader.setFloat(float(p.zoomx), float(p.zoomy), "uObjectZoom");
    shader.setMatrix(objectRotation.data(), 4, false, "uObjectRotation");
    shader.setFloat(float(maskPosition.x), float(maskPosition.y), "uMaskPosition");
    shader.setMatrix(maskRotation.data(), 4, false, "uMaskRotation");
    shader.setFloat(float(offset), "uMaskOpacityOffset");
    shader.setFloat(float(factor), "uMaskOpacityFactor");
    if (program == kRectMaskShader) {
        // Each edge is a ramp centred on the mask's border: with W = 50 and h = 1, the left side
        // fades in from -51 to -49 and the right side fades out from 49 to 51.
        shader.setFloat(float(-W - h), "uLeft0");
        shader.setFloat(float(-W + h), "uLeft1");
        shader.setFloat(float(W - h), "uRight1");
        shader.setFloat(float(W + h), "uRight0");
        shader.setFloat(float(H + h), "uTop0");
        shader.setFloat(float(H - h), "uTop1");
        shader.setFloat(float(-H + h), "uBottom1");
        shader.setFloat(float(-H - h), "uBottom0");
        // Inside the inner edges of an upright mask the program passes the layer whole when the
        // alpha terms add up to exactly 1 there, as the program adds them.
        const bool upright = !transform || transform->rotation() == 0;
        // An inverted mask with an opacity below 1 fails the sum, because its inside is dimmed,
        // and a mask no wider than its fade has no inner area left.
        if (upright && float(offset) + float(factor) == 1.0f && W - h > 0 && H - h > 0)
            return platform::Rect::make(maskPosition.x - (W - h), maskPosition.y - (H - h), 2 * (W - h), 2 * (H - h));
        return std::nullopt;
    } else {
        // The oval fades between an inner and an outer ellipse, and k keeps these apart even for a
        // tiny feather. The steps below widen the gap further: with W = H = 100 and h = 1, the
        // inner radii go from 99.5 to about 99.05 and 98.75, the outer ones from 101 to about
        // 101.57 and 101.81.
        const double k = std::max(1.0, h);
        const double a = std::max(0.0, W - k / 2), bb = std::max(0.0, H - k / 2);
        const double cc = std::max(0.0, W + k), d = std::max(0.0, H + k);
        // A ratio over an empty axis is 0, not NaN.
        auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
        const double a2 = a * std::pow(ratio(bb, d), 0.3);
        const double c2 = cc + std::pow(std::fabs(a - a2), 0.7);
        const double b2 = bb * std::pow(ratio(a2, c2), 0.3);
        const double d2 = d + std::pow(std::fabs(bb - b2), 0.7);
        shader.setFloat(float(a2), float(b2), "uInnerDim");
        shader.setFloat(float(c2), float(d2), "uOuterDim");
        shader.setFloat(1.0f, "uRoundness");
    }
    return std::nullopt;
}

void PVTexture::endUsingFillShader() {
    if (auto shader = fillShader()) shader->endUsingShader();
}

void PVTexture::drawWithBaseColor(const BaseColor& c, const PVTransformValues& v, platform::Size stageSize,
                                  bool optimize, bool hilite) {
    auto tiles = textureTiles();
    const PVTransformValues p =
        tiles ? tiles->physicalTransformForLogicalTransform(v) : PVTransformValues{0, 0, 0, 0, 0};
    const std::optional<platform::Rect> whole = beginUsingFillShaderWithColor(c, p, hilite);
    // The unblended path either draws the whole layer and answers true, or answers false before it
    // has drawn or bound anything, so the ordinary draw can follow with the program still in
    // place.
    if (tiles && !(whole && drawOpaqueMiddleUnblended(*tiles, *whole, c, v, stageSize, optimize, hilite)))
        tiles->drawWithBaseColor(c, v, stageSize, optimize, hilite);
    endUsingFillShader();
    drawStrokeWithWidth(strokeWidth(), strokeColor(), c[3], v);
}

namespace {

// The window pixels whose centres lie inside the stage rectangle, less `margin` pixels on each
// side, under the current model-view, projection and viewport, as a scissor box (x, y, width,
// height); none when the stage does not map upright onto the window, or nothing is left.
std::optional<std::array<GLint, 4>> windowPixelsInside(const platform::Rect& r, GLint margin) {
    GLfloat mv[16], pr[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    glGetFloatv(GL_PROJECTION_MATRIX, pr);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The stage plane z = 0 to clip space: columns x, y and w of projection x model-view.
    auto m = [&](int row, int column) {
        double sum = 0;
        // OpenGL stores matrices column by column, so element (row, column) is at column * 4 +
        // row, and this sum is one element of projection times model-view.
        for (int k = 0; k < 4; ++k) sum += double(pr[k * 4 + row]) * double(mv[column * 4 + k]);
        return sum;
    };
    const double xx = m(0, 0), xy = m(0, 1), xw = m(0, 3), yx = m(1, 0), yy = m(1, 1), yw = m(1, 3);
    const double wx = m(3, 0), wy = m(3, 1), ww = m(3, 3);
    // Rotation, shear or perspective across the stage would slant the rectangle's edges in the
    // window, where a scissor box cannot follow them. The negated test refuses a NaN divisor as
    // well.
    if (xy != 0 || yx != 0 || wx != 0 || wy != 0 || !(ww > 0)) return std::nullopt;
    auto windowX = [&](double x) { return viewport[0] + ((xx * x + xw) / ww + 1) * viewport[2] / 2; };
    auto windowY = [&](double y) { return viewport[1] + ((yy * y + yw) / ww + 1) * viewport[3] / 2; };
    // A mirrored axis swaps the two edges, so they are sorted before rounding.
    const auto [x0, x1] = std::minmax({windowX(r.minX()), windowX(r.maxX())});
    const auto [y0, y1] = std::minmax({windowY(r.minY()), windowY(r.maxY())});
    // Pixel i's centre is i + 0.5; the box stays within the viewport.
    const double left = std::max(std::ceil(x0 - 0.5) + margin, double(viewport[0]));
    // With edges at 10.2 and 20.7 and a margin of 1, left is 10 + 1 = 11 and right is 20 - 1 = 19,
    // which makes a box 9 pixels wide.
    const double right = std::min(std::floor(x1 - 0.5) - margin, double(viewport[0] + viewport[2] - 1));
    const double bottom = std::max(std::ceil(y0 - 0.5) + margin, double(viewport[1]));
    const double top = std::min(std::floor(y1 - 0.5) - margin, double(viewport[1] + viewport[3] - 1));
    if (!(left <= right && bottom <= top)) return std::nullopt;
    return std::array<GLint, 4>{GLint(left), GLint(bottom), GLint(right - left + 1), GLint(top - bottom + 1)};
}

// Whether blending is on as the stage draws premultiplied colours: an opaque source then replaces
// the pixel.
bool blendsPremultiplied() {
    if (!glIsEnabled(GL_BLEND)) return false;
    GLint values[5];
    for (auto [name, value] : {std::pair{GL_BLEND_SRC_RGB, &values[0]}, {GL_BLEND_SRC_ALPHA, &values[1]},
                               {GL_BLEND_DST_RGB, &values[2]}, {GL_BLEND_DST_ALPHA, &values[3]},
                               {GL_BLEND_EQUATION_RGB, &values[4]}})
        glGetIntegerv(name, value);
    return values[0] == GL_ONE && values[1] == GL_ONE && values[2] == GL_ONE_MINUS_SRC_ALPHA &&
           values[3] == GL_ONE_MINUS_SRC_ALPHA && values[4] == GL_FUNC_ADD;
}

}  // namespace

// Draws the layer in up to five scissored passes that do not overlap: the box inside `whole` with
// blending off, then the strips around it with blending and the mask program, where edges may
// fade.
bool PVTexture::drawOpaqueMiddleUnblended(PVTextureTiles& tiles, const platform::Rect& whole, const BaseColor& c,
                                          const PVTransformValues& v, platform::Size stageSize, bool optimize,
                                          bool hilite) {
    // With alpha 1 and opaque texels, premultiplied blending adds the destination times 0, so
    // turning it off leaves the same pixels. A scissor test that is already on is refused, since
    // the boxes set here would replace the caller's.
    if (c[3] != 1 || !blendsPremultiplied() || glIsEnabled(GL_SCISSOR_TEST) || !tiles.isOpaque()) return false;
    auto program = uncorrectedFillShader(hilite);
    auto plain = program ? plainFillShader(kColorCorrectionShader) : nullptr;
    if (!plain) return false;
    // A pixel of margin keeps the fragments' own mask arithmetic well inside the box.
    const std::optional<std::array<GLint, 4>> box = windowPixelsInside(whole, 1);
    if (!box) return false;
    const auto [x, y, w, h] = *box;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const auto [vx, vy, vw, vh] = viewport;
    plain->beginUsingShader();
    plain->setFloat(float(c[3]), "uOpacity");
    glDisable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    tiles.drawWithBaseColor(c, v, stageSize, optimize, hilite);
    glEnable(GL_BLEND);
    // The uniforms set in beginUsingFillShaderWithColor are still held by this program, so binding
    // it again is enough.
    program->beginUsingShader();
    // The rest of the viewport around the box: below, above, left and right of it.
    const std::array<std::array<GLint, 4>, 4> around{{{vx, vy, vw, y - vy},
                                                      {vx, y + h, vw, vy + vh - (y + h)},
                                                      {vx, y, x - vx, h},
                                                      {x + w, y, vx + vw - (x + w), h}}};
    // For an 800 by 600 viewport at the origin and a box at (100, 50) of 600 by 400, the strips
    // are 800 by 50 below, 800 by 150 above, and 100 by 400 on either side. A box touching the
    // viewport's edge leaves an empty strip, which is skipped.
    for (const auto& [bx, by, bw, bh] : around) {
        if (bw <= 0 || bh <= 0) continue;
        glScissor(bx, by, bw, bh);
        tiles.drawWithBaseColor(c, v, stageSize, optimize, hilite);
    }
    glDisable(GL_SCISSOR_TEST);
    return true;
}

void PVTexture::drawStrokeWithWidth(double w, const std::shared_ptr<PVColor>& color, double opacity,
                                    const PVTransformValues& v) {
    auto tiles = textureTiles();
    if (!(w > 0.5) || !tiles) return;
    const double s = tiles->scale();
    // For a texture without a mask of its own this places the edge mask by the logical transform
    // times the tiles' scale, which the maskTransform read below then picks up.
    const auto mask = effectiveMaskForLayerTransform(v, s);
    PVTransformValues u;
    platform::Size size;
    if (mask && mask->type() != PVMaskTypeNone) {
        auto transform = maskTransform();
        if (!transform) return;  // a mask without a placement has no border
        u = transform->values();
        size = mask->size();
    } else {
        // The layer's own frame at the tiles' scale, where the picture measures its logical size.
        u = {v.x, v.y, v.zoomx * s, v.zoomy * s, v.rotation};
        size = {tiles->logicalWidth(), tiles->logicalHeight()};
    }
    if (!(std::fabs(u.zoomx) > 0)) return;
    u.rotation += tiles->rotationOffset();
    // The shader measures in the frame's unscaled units, so dividing by the zoom keeps the
    // border's thickness on the stage: a width of 10 at zoom 2 becomes 5.
    drawStrokeWithSize(size, w / u.zoomx, color, opacity, u);
}

void PVTexture::drawStrokeWithSize(platform::Size size, double w, const std::shared_ptr<PVColor>& color, double opacity,
                                   const PVTransformValues& u) {
    if (!(w > 0) || !strokeShader()) return;
    // Half the diagonal of the frame with its border, so an upright square of this reach covers
    // the frame at whatever rotation. A 290 by 390 frame with a width of 10 at zoom 1 gives 0.5 *
    // hypot(300, 400) = 250.
    const double r = 0.5 * std::hypot((size.width + w) * u.zoomx, (size.height + w) * u.zoomy);
    beginUsingStrokeShaderWithSize(size, w, color, opacity, u);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glVertex2d(u.x - r, u.y - r);
    glVertex2d(u.x + r, u.y - r);
    glVertex2d(u.x + r, u.y + r);
    glVertex2d(u.x - r, u.y + r);
    glEnd();
    endUsingStrokeShader();
}

void PVTexture::beginUsingStrokeShaderWithSize(platform::Size size, double w, const std::shared_ptr<PVColor>& color,
                                               double o, const PVTransformValues& u) {
    auto shader = strokeShader();
    if (!shader) return;
    auto tiles = textureTiles();
    const double stageScale = tiles ? tiles->stageScale() : 0;
    const double e = stageScale > 0 ? 1 / stageScale : 1;
    const double q = w / 2, X = std::fabs(size.width / 2), Y = std::fabs(size.height / 2);
    const std::array<float, 4> rotation = rotationMatrix(-u.rotation);
    shader->beginUsingShader();
    shader->setFloat(float(u.x), float(u.y), "uPosition");
    shader->setFloat(float(u.zoomx), float(u.zoomy), "uZoom");
    shader->setMatrix(rotation.data(), 4, false, "uRotation");
    const double red = color ? color->red() : 0, green = color ? color->green() : 0, blue = color ? color->blue() : 0;
    const double alpha = color ? color->alpha() : 1;
    shader->setFloat(float(red * o), float(green * o), float(blue * o), float(alpha * o), "uColor");
    // The four limits run outward across the border band, each edge softened by e: for a frame 100
    // wide, a width of 10 and e = 1, they are 44, 46, 54 and 56, solid between 46 and 54.
    shader->setFloat(float(X - q - e), float(Y - q - e), "uDim1");
    shader->setFloat(float(X - q + e), float(Y - q + e), "uDim2");
    shader->setFloat(float(X + q - e), float(Y + q - e), "uDim3");
    shader->setFloat(float(X + q + e), float(Y + q + e), "uDim4");
}

void PVTexture::endUsingStrokeShader() {
    if (auto shader = strokeShader()) shader->endUsingShader();
}

void PVTexture::drawShadow() {
    auto tiles = textureTiles();
    auto display = tiles ? tiles->displayContext() : nullptr;
    if (!display) return;
    // One program per share group: the stage view's, or made in its registry once.
    auto shader = shaderWithName(*display, kRectangleShadowShader);
    if (!shader && createShaderWithName(*display, kRectangleShadowShader))
        shader = shaderWithName(*display, kRectangleShadowShader);
    if (!shader) return;
    const double pw = tiles->physicalWidth(), ph = tiles->physicalHeight(), m = tiles->margin(), sc = tiles->scale();
    // The picture's edges about its centre, without the margin and in logical units: a physical
    // width of 220 with a margin of 10 and a scale of 2 gives -50 and 50.
    const double L = (m - pw / 2) / sc, R = (pw / 2 - m) / sc, B = (m - ph / 2) / sc, T = (ph / 2 - m) / sc;
    // The softness is a twentieth of the shorter side, and the shadow drops by a fifth of that: a
    // 100 by 200 layer gets s = 5 and y = -1. The quad reaches s beyond the shifted edges to take
    // in the whole fade.
    const double s = std::min(tiles->logicalWidth(), tiles->logicalHeight()) * 0.05, y = -0.2 * s;
    shader->beginUsingShader();
    shader->setFloat(float(L - s), float(L + s), float(R - s), float(R + s), "uBoundsX");
    shader->setFloat(float(B + y - s), float(B + y + s), float(T + y - s), float(T + y + s), "uBoundsY");
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glVertex2d(L - s, B + y - s);
    glVertex2d(R + s, B + y - s);
    glVertex2d(R + s, T + y + s);
    glVertex2d(L - s, T + y + s);
    glEnd();
    shader->endUsingShader();
}

void PVTexture::drawDropZoneWithInset(double inset, double lineWidth, double radius, platform::Size stageSize) {
    PVOpenGL::setTransform({0, 0, 1, 1, 0});
    drawDropZoneOutline(stageSize.width - 2 * inset, stageSize.height - 2 * inset, lineWidth, radius);
    PVOpenGL::restoreTransform();
}

void PVTexture::drawDropZoneWithInset(double inset, double lineWidth, double radius, const PVTransformValues& v) {
    auto tiles = textureTiles();
    if (!tiles) return;
    const double sc = tiles->scale(), pw = tiles->physicalWidth(), ph = tiles->physicalHeight(), m = tiles->margin();
    const auto mask = this->mask();
    PVTransformValues u;
    platform::Size size;
    double z;
    if (mask && mask->type() != PVMaskTypeNone) {
        auto transform = maskTransform();
        if (!transform) return;
        u = transform->values();
        z = u.zoomx;
        if (!(std::fabs(z) > 0)) return;
        // Dividing by the zoom cancels the scaling of the transform set below, so the inset keeps
        // its size on the stage: 10 at zoom 2 takes 5 units off each side. Line width and radius
        // are divided for the same reason.
        size = {mask->width() - 2 * inset / z, mask->height() - 2 * inset / z};
    } else {
        u = {v.x, v.y, v.zoomx * sc, v.zoomy * sc, v.rotation};
        z = v.zoomx * sc;
        if (!(std::fabs(z) > 0)) return;
        size = {(pw + 2 * m) / sc - 2 * inset / z, (ph + 2 * m) / sc - 2 * inset / z};
    }
    PVOpenGL::setTransform(u);
    drawDropZoneOutline(size.width, size.height, lineWidth / z, radius / z);
    PVOpenGL::restoreTransform();
}

// Counts the dashes that fit with a gap before, between and after them wider than 0.4 of the
// radius. Length 100 and radius 20 give dashes of 22: three leave gaps of 8.5, above 8, while four
// would leave 2.4. The limit of 99 ends the loop even for a radius of 0.
int PVTexture::dropZoneDashCount(double length, double radius) {
    const double dash = 1.1 * radius, minGap = 0.4 * radius;
    int n = 0;
    while (n < 99 && (length - (n + 1) * dash) / (n + 2) > minGap) ++n;
    return n;
}

void PVTexture::drawDropZoneOutline(double w, double h, double l, double r) {
    glColor4f(0, 0, 0, 0.15f);
    // The four corners: arcs from 0 to 90 degrees in 15-degree steps, radius r outside, r - l inside.
    const double centres[4][2] = {{w / 2 - r, h / 2 - r}, {-w / 2 + r, h / 2 - r}, {-w / 2 + r, -h / 2 + r},
                                  {w / 2 - r, -h / 2 + r}};
    for (int corner = 0; corner < 4; ++corner) {
        glBegin(GL_TRIANGLE_STRIP);
        for (int step = 0; step < 7; ++step) {
            // Corner i sweeps the quadrant starting at 90 * i degrees, so the centres have to stay
            // in counterclockwise order from the top right.
            const double a = (90.0 * corner + 15.0 * step) * M_PI / 180;
            for (double radius : {r, r - l})
                glVertex2d(centres[corner][0] + radius * std::cos(a), centres[corner][1] + radius * std::sin(a));
        }
        glEnd();
    }
    // Dashes on the straight parts, evenly spread.
    const double dash = 1.1 * r;
    auto dashes = [&](double length, auto&& quad) {
        const int n = dropZoneDashCount(length, r);
        if (n == 0) return;
        // The leftover length is shared among n + 1 gaps, ends included: length 100 with three
        // dashes of 22 gives gaps of 8.5 and starts at 8.5, 39 and 69.5.
        const double gap = (length - n * dash) / (n + 1);
        for (int i = 0; i < n; ++i) quad(gap + i * (dash + gap));
    };
    glBegin(GL_QUADS);
    dashes(w - 2 * r, [&](double at) {
        const double x0 = -w / 2 + r + at, x1 = x0 + dash;
        // Each dash is drawn on the bottom and the top edge. The top one starts at h / 2 - l, so
        // both grow upward by l and stay inside the outline.
        for (double y0 : {-h / 2, h / 2 - l}) {
            glVertex2d(x0, y0), glVertex2d(x1, y0), glVertex2d(x1, y0 + l), glVertex2d(x0, y0 + l);
        }
    });
    dashes(h - 2 * r, [&](double at) {
        const double y0 = -h / 2 + r + at, y1 = y0 + dash;
        for (double x0 : {-w / 2, w / 2 - l}) {
            glVertex2d(x0, y0), glVertex2d(x0 + l, y0), glVertex2d(x0 + l, y1), glVertex2d(x0, y1);
        }
    });
    glEnd();
}
