#pragma once
// PVEngineShaderTransition: the base of the transitions that mix the two proxy textures in a
// fragment program. Each proxy is drawn into its frame buffer (over the stage colour and background
// for the classes that say so); endFrame binds proxy 0's texture to unit 0 and proxy 1's to unit 1,
// sets "uOutgoingTexture" and "uIncomingTexture" (the unit numbers) and the class's own uniforms,
// and draws the stage quad once through the stage view's program for the type.
//
// The programs are the core bundle's "<class name>.vs" and ".fs", made once per stage view when it
// prepares OpenGL (createShader). Where the view has none for the type (previews make none, or the
// program did not build) the class draws the outgoing proxy while the fraction is below 0.5, then
// the incoming one, logged once per type.
//
// Threads: as PVEngineVisualTransition; the uniforms are set inside the frame, under the stage
// view's context lock.
#include <PVCore/render/PVEngineFBOTransition.h>

#include <memory>

class PVEngineShaderTransition : public PVEngineFBOTransition {
public:
    using PVEngineFBOTransition::PVEngineFBOTransition;

    void beginSlideAtProxyIndex(long index, bool reversed) final;
    // With the stage colour and background layer beneath for the classes that draw them.
    std::optional<ProxyContent> proxyContent(long index,
                                             const std::vector<std::shared_ptr<PVEngineVisualItem>>& items) const final;

protected:
    void composeFrame(bool reversed) final;

    // Sets the class's uniforms on the program in use.
    virtual void setUniforms(VQOpenGLShader& shader, bool reversed) = 0;
    // Whether "uOutgoingTexture" reads unit 1 and "uIncomingTexture" unit 0 this frame.
    virtual bool swapsTextureUnits(bool /*reversed*/) const { return false; }
    // Whether each proxy texture holds an opaque picture: the stage colour and background layer
    // beneath the items. The program must then draw opaque pixels: the stage quad is drawn
    // without blending.
    virtual bool drawsStageBeneath() const { return false; }
    // Whether the class's program samples both textures only at the fragment's own texture
    // coordinate (no displacement, no blocks): nearest sampling then gives what linear gives
    // wherever the frame buffers match the view pixel for pixel.
    virtual bool samplesOwnTexel() const { return false; }
};
