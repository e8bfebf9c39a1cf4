#pragma once
// PVStageView: the stage of one slideshow document, drawn with OpenGL. The playback engine made for
// it becomes its engine and draws it once per display refresh; the engine's transitions read the
// stage's size and colour from it.
//
// This is the part of the view that the engine and the transitions use: its engine, its OpenGL
// context, its frame, the per-frame `draw`, the background and foreground layer textures and the
// status overlays. The drawing itself (fit, layers, transitions, letterbox, fade) is not here yet:
// `draw` and the layer setters do nothing yet. Status overlays stay off (nothing switches them on),
// so asking for one does nothing.
//
// Threads: made on the main thread. `draw` runs on the display-link thread under the engine's lock
// (and window redraws on the main thread take that lock first); the engine link, the context and
// the frame may be read on any thread. Never take the engine's lock while holding this view's
// OpenGL context lock.
#include <PVCore/engine/PVStatusOverlayType.h>
#include <PVCore/model/PVTransformValues.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/gl/Context.h>

#include <memory>

class PVDocument;
class PVPlaybackEngine;
class PVTexture;

class PVStageView : public platform::Object {
public:
    // initWithFrame:andDocument: — the frame in backing pixels; the document is not retained.
    PVStageView(platform::Rect frame, const std::shared_ptr<PVDocument>& document);

    std::shared_ptr<PVDocument> document() const { return document_.lock(); }

    // The engine that drives the view: set by the engine when it is made, cleared when it goes.
    // A back pointer; the view does not keep the engine alive.
    virtual std::weak_ptr<PVPlaybackEngine> engine() const;
    virtual void setEngine(std::weak_ptr<PVPlaybackEngine> engine);

    // The view's OpenGL context; none before one was made (nothing is then uploaded or drawn).
    virtual std::shared_ptr<platform::gl::Context> openGLContext() const;
    void setOpenGLContext(std::shared_ptr<platform::gl::Context> context);

    // The view's frame in backing pixels.
    virtual platform::Rect frame() const;
    void setFrame(platform::Rect frame);

    // One frame: the engine calls it once per refresh.
    virtual void draw();

    // The layers under and over the slides; no texture clears a layer.
    virtual void setBackgroundTexture(const std::shared_ptr<PVTexture>& texture, PVTransformValues transform);
    virtual void setForegroundTexture(const std::shared_ptr<PVTexture>& texture, PVTransformValues transform,
                                      float opacity);

    // Shows the status picture for `duration` seconds (0 or less: until another one replaces it).
    virtual void createStatusTextureForType(PVStatusOverlayType type, double duration);

    // The settings' stage size in stage pixels; 0 x 0 without a document.
    platform::Size stageSize() const;
    // The settings' background colour as four floats; each pointer may be null. All 0 without a
    // document or colour.
    void stageRed(float* red, float* green, float* blue, float* alpha) const;

private:
    std::weak_ptr<PVDocument> document_;
    platform::Synchronized<std::weak_ptr<PVPlaybackEngine>> engine_;
    platform::Synchronized<std::shared_ptr<platform::gl::Context>> context_;
    platform::Synchronized<platform::Rect> frame_;
};
