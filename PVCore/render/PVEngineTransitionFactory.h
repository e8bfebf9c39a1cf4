#pragma once
// PVEngineTransitionFactory: turns a slide's transition item into the engine's visual transition.
// The transition classes of the twenty types are not built yet: every type 0..19 gets the base
// transition (start fraction 0, finish fraction 1); the engine makes the first slide's cut and the
// end-of-show transition itself.
//
// Stateless; any thread.
#include <PVCore/model/PVTransitionItem.h>
#include <PVCore/render/PVEngineVisualTransition.h>

#include <memory>

class PVStageView;
class VQOpenGLShader;

class PVEngineTransitionFactory {
public:
    // A new transition for the item's type on the view; none without an item or for a type outside
    // 0..19.
    static std::shared_ptr<PVEngineVisualTransition> visualTransitionForTransitionItem(
        const std::shared_ptr<PVTransitionItem>& transitionItem, const std::shared_ptr<PVStageView>& stageView);
    // Whether the item's transition draws through the stage's frame buffers: every type 1..19, not
    // the cut (0), nothing outside 0..19 or without an item.
    static bool transitionNeedsFBO(const std::shared_ptr<PVTransitionItem>& transitionItem);
    // The program of a type drawn with one; none so far (the shader transitions are not built yet).
    static std::shared_ptr<VQOpenGLShader> createTransitionShaderForType(long type);
};
