#pragma once
// A rig for the transition tests: a 160 x 90 offscreen stage view at one stage unit per pixel that
// ends its frames in a frame buffer of its own (as an export view does, so a pass that binds 0
// shows), an engine stepped by hand whose outgoing and incoming items and current transition the
// test sets, and one full-stage opaque picture per slide: A = (1, u, 0) outgoing and B = (0, v, 1)
// incoming, u and v rising 0..1 rightwards and upwards. The stage colour is S = 0.6 grey.
//
// Each frame is read back before its flush, with the GL state the frame left behind.
#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/render/PVEngineVisualTransition.h>
#include <PVCore/render/PVStageView.h>
#include <PVCore/render/PVTexture.h>

#include <Platform/gl/Context.h>
#include <Platform/image/Image.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace pvtest {

using Color = std::array<double, 4>;  // premultiplied R, G, B, A, 0..1

// An engine visual item drawing a texture at the stage centre, zoom 1, loaded and started from
// the start; the test sets its mirroring and opacity through the item's own setters.
class RigVisualItem : public PVEngineVisualItem {
public:
    explicit RigVisualItem(std::shared_ptr<PVTexture> texture);

    bool isBitmapLoaded() const override { return loaded.load(); }
    bool isTextureLoaded() const override { return loaded.load(); }

    std::atomic<bool> loaded{true};
};

// The engine stepped by hand: the lists, the transition and the fade are set, never played.
class RigEngine : public PVPlaybackEngine {
public:
    using PVPlaybackEngine::setCurrentVisualTransition;
    using PVPlaybackEngine::setFadeOpacity;
    using PVPlaybackEngine::setVisualItemsForProxyIndex;
};

// A layer over the picture's tiles at scale 1 on the display context (uploaded through a loading
// context sharing its objects), drawn without colour correction; null when it cannot be made.
std::shared_ptr<PVTexture> uploadedTexture(const platform::image::Image& picture,
                                           const std::shared_ptr<platform::gl::Context>& display);

// What the frame left: read before the flush.
struct FrameState {
    int program = -1;
    int activeTexture = 0;
    int unit1Texture = -1;  // the rectangle texture bound on unit 1
    bool rectangleTexturing = true, texturing2D = true, culling = true;
    int framebuffer = -1;
    std::array<int, 4> viewport{};
    int modelViewDepth = 0, projectionDepth = 0;
    unsigned error = 0;
};

class TransitionRig {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;
    static constexpr double kStageGray = 0.6;

    // Makes the context, the view (with the transitions' programs unless told not to, as previews
    // do), the engine and the two items; `isReady` says whether it could.
    explicit TransitionRig(bool transitionShaders = true);
    ~TransitionRig();
    bool isReady() const { return ready_; }

    std::shared_ptr<PVStageView> stageView() const;
    const std::shared_ptr<PVDocument>& document() const { return document_; }
    const std::shared_ptr<RigVisualItem>& outgoing() const { return outgoing_; }
    const std::shared_ptr<RigVisualItem>& incoming() const { return incoming_; }
    // The rig's own rendering target.
    uint32_t targetFBO() const;

    // The lists the next frames draw (the two items by default) and the transition.
    void setItems(long proxy, PVPlaybackEngine::VisualItems items);
    void setTransition(std::shared_ptr<PVEngineVisualTransition> transition);
    // A transition item of the type with the duration 1, angle 0, amount 1, direction 0,
    // option 0 and softness 0, for the classes to read.
    static std::shared_ptr<PVTransitionItem> transitionItem(long type);

    // One frame of the view; its pixels and state are kept.
    void drawFrame();
    // The frame's premultiplied colour at stage point (x, y), origin at the centre, y up: the
    // pixel whose centre is (x + 0.5, y + 0.5).
    Color at(int x, int y) const;
    const FrameState& state() const { return state_; }

    // The test pictures at stage point (x, y) (continuous; outside the stage they are held).
    static Color pictureA(double x, double y);
    static Color pictureB(double x, double y);
    static Color stage() { return {kStageGray, kStageGray, kStageGray, 1}; }

private:
    class View;

    bool ready_ = false;
    std::shared_ptr<platform::gl::Context> context_;
    std::shared_ptr<PVDocument> document_;
    std::shared_ptr<View> view_;
    std::shared_ptr<RigEngine> engine_;
    std::shared_ptr<RigVisualItem> outgoing_, incoming_;
    std::vector<unsigned char> pixels_;
    FrameState state_;
};

// Premultiplied `top` over `bottom`.
Color over(const Color& top, const Color& bottom);
// A colour scaled by k (a premultiplied fade).
Color scaled(const Color& color, double k);

}  // namespace pvtest
