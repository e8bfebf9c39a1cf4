#pragma once
// PVTransitionUtils: what the renderer's catalogue of transitions tells the model. For now the
// sound fractions per transition type, from which audio items take their automatic fades: where
// in a transition the sound of an incoming item begins, and over how much of it the sound of an
// outgoing item fades out. Stateless; any thread.
#include <PVCore/model/PVTransitionType.h>

class PVTransitionUtils {
public:
    // The fraction 0..1 of a transition's duration after which the sound of an item that starts
    // with the incoming slide begins: 0.5 for Fade, Twirl and Aperture, 0 for the other types
    // 0..19; a negative type answers as Dissolve. Above 19 throws platform::Exception
    // "PVTransitionException".
    static double startFractionForType(long type);
    // The fraction 0..1 of a transition's duration over which the sound of an item that ends with
    // the outgoing slide fades out: 0 for Cut, 0.5 for Fade, Twirl and Aperture, 1 for the other
    // types 1..19; a negative type answers as Dissolve. Above 19 throws like the above.
    static double finishFractionForType(long type);
};
