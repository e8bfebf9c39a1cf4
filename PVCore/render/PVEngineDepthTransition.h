#pragma once
// PVEngineDepthTransition: the base of the transitions that turn slides, or strips of them, in
// three dimensions through the stage view's perspective (Flip, Cube, Shuffle, Topple, ThumbThrough,
// Blinds). They draw without a depth buffer: what is drawn later lies in front, so each class draws
// its pieces back to front. The base gives the axis quarter of an angle, a rotation that is skipped
// for a missing axis, the drawing of a proxy with textureColor held to 0..1 per component, and one
// textured quad of a proxy.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineFBOTransition.h>

class PVEngineDepthTransition : public PVEngineFBOTransition {
public:
    using PVEngineFBOTransition::PVEngineFBOTransition;

    // The turning axis of an angle in degrees, by its quarter: A for a <= 45 or a > 315 about x,
    // turning negatively; B for 45 < a <= 135 about y, positively; C for 135 < a <= 225 about x,
    // positively; D for 225 < a <= 315 about y, negatively. NaN sets no quarter: all fields 0.
    struct TurnAxis {
        double x = 0, y = 0, z = 0;
        double direction = 0;  // the turn's degrees, signed by the quarter
        bool aboutX = false;   // the axis is x (A and C), else y
        bool isSet() const { return x != 0 || y != 0 || z != 0; }

        static TurnAxis forAngle(double degrees, double turn);
    };

protected:
    // glRotatef about the axis; nothing when the axis is zero (an angle that set no quarter) or the
    // angle is not finite.
    static void rotate(double degrees, double x, double y, double z);
    static void rotate(double degrees, const TurnAxis& axis) { rotate(degrees, axis.x, axis.y, axis.z); }
    // The item's turning axis for a turn of that many degrees.
    TurnAxis turnAxis(double turn) const;
    // Draws proxy i with textureColor, each component held to 0..1 (NaN as 0).
    void drawProxyHeld(long index);
    // One quad with rectangle-texture coordinates: (tx0, ty0) at (x0, y0) to (tx1, ty1) at (x1, y1),
    // corners lower-left, lower-right, upper-right, upper-left. The caller binds the texture.
    static void drawTexturedQuad(float x0, float y0, float x1, float y1, float tx0, float ty0, float tx1, float ty1);
    // Binds proxy i's texture (texturing is enabled by the caller).
    void bindProxyTexture(long index) const;
};
