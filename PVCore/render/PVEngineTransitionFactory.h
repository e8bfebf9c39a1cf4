#pragma once
// PVEngineTransitionFactory: turns a slide's transition item into the engine's visual transition.
// The transition classes of the twenty types are not built yet: every type 0..19 gets the base
// transition (start fraction 0, finish fraction 1); the engine makes the first slide's cut and the
// end-of-show transition itself.
//
// Stateless; any thread.
#include <PVCore/model/PVTransitionItem.h>
#include <PVCore/render/PVEngineAudioTransition.h>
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
    // The volume ramps of sound across the item's transition: coming in (silence to full) and going
    // out (full to silence), over the part of the transition its type shows; a cut switches at
    // once. Without an item, the flat ramp.
    static std::shared_ptr<PVEngineAudioTransition> incomingAudioTransitionForTransitionItem(
        const std::shared_ptr<PVTransitionItem>& transitionItem);
    static std::shared_ptr<PVEngineAudioTransition> outgoingAudioTransitionForTransitionItem(
        const std::shared_ptr<PVTransitionItem>& transitionItem);
    // Whether the item's transition draws through the stage's frame buffers: every type 1..19, not
    // the cut (0), nothing outside 0..19 or without an item.
    static bool transitionNeedsFBO(const std::shared_ptr<PVTransitionItem>& transitionItem);
    // The program of a type drawn with one; none so far (the shader transitions are not built yet).
    static std::shared_ptr<VQOpenGLShader> createTransitionShaderForType(long type);
};
