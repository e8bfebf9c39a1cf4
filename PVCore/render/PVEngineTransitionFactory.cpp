#include <PVCore/render/PVEngineTransitionFactory.h>

#include <PVCore/model/PVTransitionType.h>

namespace {

// Where in the transition the sound's ramp starts (incoming) or ends (outgoing).
double audioRampPoint(PVTransitionType type) {
    switch (type) {
    case PVTransitionTypeFade:
    case PVTransitionTypeFlip:
    case PVTransitionTypeTwirl:
    case PVTransitionTypeAperture:
    case PVTransitionTypeFlash:
        return 0.5;
    case PVTransitionTypeBrokenTube:
        return 0.67;
    default:
        return 0.0;
    }
}

}  // namespace

std::shared_ptr<PVEngineVisualTransition> PVEngineTransitionFactory::visualTransitionForTransitionItem(
    const std::shared_ptr<PVTransitionItem>& transitionItem, const std::shared_ptr<PVStageView>& stageView) {
    if (!transitionItem) return nullptr;
    long type = transitionItem->type();
    if (type < PVTransitionTypeCut || type > PVTransitionTypeBrokenTube) return nullptr;
    return platform::make<PVEngineVisualTransition>(transitionItem, stageView);
}

std::shared_ptr<PVEngineAudioTransition> PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(
    const std::shared_ptr<PVTransitionItem>& transitionItem) {
    if (!transitionItem) return PVEngineAudioTransition::flatTransition();
    PVTransitionType type = transitionItem->type();
    if (type == PVTransitionTypeCut) return platform::make<PVEngineAudioTransition>(platform::Point{0, 1}, platform::Point{0, 1});
    return platform::make<PVEngineAudioTransition>(platform::Point{audioRampPoint(type), 0}, platform::Point{1, 1});
}

std::shared_ptr<PVEngineAudioTransition> PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(
    const std::shared_ptr<PVTransitionItem>& transitionItem) {
    if (!transitionItem) return PVEngineAudioTransition::flatTransition();
    PVTransitionType type = transitionItem->type();
    if (type == PVTransitionTypeCut) return platform::make<PVEngineAudioTransition>(platform::Point{0, 0}, platform::Point{0, 0});
    double finish = audioRampPoint(type);
    return platform::make<PVEngineAudioTransition>(platform::Point{0, 1}, platform::Point{finish > 0 ? finish : 1.0, 0});
}

bool PVEngineTransitionFactory::transitionNeedsFBO(const std::shared_ptr<PVTransitionItem>& transitionItem) {
    if (!transitionItem) return false;
    long type = transitionItem->type();
    return type > PVTransitionTypeCut && type <= PVTransitionTypeBrokenTube;
}

std::shared_ptr<VQOpenGLShader> PVEngineTransitionFactory::createTransitionShaderForType(long) {
    return nullptr;
}
