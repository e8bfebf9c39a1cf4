#pragma once
// PVEngineCardTransition: the base of the transitions that move the two slides as cards, one in
// front of the other (Shuffle, ThumbThrough): while the fraction is below 0.5 the outgoing card is
// drawn last, in front, then the incoming one. Each card's placement and colour come from the
// class; the colour may leave 0..1 (it is held there where it becomes the GL colour) and its alpha
// fades the card's stage shadow, drawn under the card when the class asks for one.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineDepthTransition.h>

class PVEngineCardTransition : public PVEngineDepthTransition {
public:
    using PVEngineDepthTransition::PVEngineDepthTransition;

    bool shouldDrawShadow() const { return shouldDrawShadow_; }

protected:
    // Shadow when the item's option is not 0, with shadowSize 0.04; else none, shadowSize 0.
    void takeShadowFromOption();
    // Applies proxy p's placement to the model-view and sets its colour as textureColor.
    virtual void applyStep(long proxy, bool reversed) = 0;
    // textureColor for proxy p at progress s: the incoming card fades in over the first 15 % and
    // brightens from 0.7, the outgoing one darkens to 0.7 and fades out over the last 15 %;
    // premultiplied, not held.
    void setCardColor(long proxy, double s);
    void composeFrame(bool reversed) final;

private:
    bool shouldDrawShadow_ = false;
};
