#include <PVCore/render/PVStageView.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>

PVStageView::PVStageView(platform::Rect frame, const std::shared_ptr<PVDocument>& document)
    : document_(document), frame_(frame) {}

std::weak_ptr<PVPlaybackEngine> PVStageView::engine() const {
    return engine_.load();
}

void PVStageView::setEngine(std::weak_ptr<PVPlaybackEngine> engine) {
    engine_.store(std::move(engine));
}

std::shared_ptr<platform::gl::Context> PVStageView::openGLContext() const {
    return context_.load();
}

void PVStageView::setOpenGLContext(std::shared_ptr<platform::gl::Context> context) {
    context_.store(std::move(context));
}

platform::Rect PVStageView::frame() const {
    return frame_.load();
}

void PVStageView::setFrame(platform::Rect frame) {
    frame_.store(frame);
}

void PVStageView::draw() {}

void PVStageView::setBackgroundTexture(const std::shared_ptr<PVTexture>&, PVTransformValues) {}

void PVStageView::setForegroundTexture(const std::shared_ptr<PVTexture>&, PVTransformValues, float) {}

void PVStageView::createStatusTextureForType(PVStatusOverlayType, double) {}

platform::Size PVStageView::stageSize() const {
    std::shared_ptr<PVDocument> document = document_.lock();
    std::shared_ptr<PVSettings> settings = document ? document->settings() : nullptr;
    return settings ? settings->stageSize() : platform::Size{};
}

void PVStageView::stageRed(float* red, float* green, float* blue, float* alpha) const {
    std::shared_ptr<PVDocument> document = document_.lock();
    std::shared_ptr<PVSettings> settings = document ? document->settings() : nullptr;
    std::shared_ptr<PVColor> color = settings ? settings->backgroundColor() : nullptr;
    if (red) *red = color ? float(color->red()) : 0.0f;
    if (green) *green = color ? float(color->green()) : 0.0f;
    if (blue) *blue = color ? float(color->blue()) : 0.0f;
    if (alpha) *alpha = color ? float(color->alpha()) : 0.0f;
}
