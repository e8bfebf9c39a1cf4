#include <PVCore/render/PVEngineTransitionFactory.h>

#include <PVCore/model/PVTransitionType.h>

std::shared_ptr<PVEngineVisualTransition> PVEngineTransitionFactory::visualTransitionForTransitionItem(
    const std::shared_ptr<PVTransitionItem>& transitionItem, const std::shared_ptr<PVStageView>& stageView) {
    if (!transitionItem) return nullptr;
    long type = transitionItem->type();
    if (type < PVTransitionTypeCut || type > PVTransitionTypeBrokenTube) return nullptr;
    return platform::make<PVEngineVisualTransition>(transitionItem, stageView);
}

bool PVEngineTransitionFactory::transitionNeedsFBO(const std::shared_ptr<PVTransitionItem>& transitionItem) {
    if (!transitionItem) return false;
    long type = transitionItem->type();
    return type > PVTransitionTypeCut && type <= PVTransitionTypeBrokenTube;
}

std::shared_ptr<VQOpenGLShader> PVEngineTransitionFactory::createTransitionShaderForType(long) {
    return nullptr;
}
