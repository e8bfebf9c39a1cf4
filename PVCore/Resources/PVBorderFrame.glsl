// The border programs' frame: a fragment of the border's quad (in stage coordinates) taken into the
// layer's own frame (less the position, turned back, divided by the zoom), and the half sizes of
// the four outlines: the band between uDim2 and uDim3 is covered fully, fading to nothing at uDim1
// inside and uDim4 outside.
#version 120
uniform vec2 uPosition;
uniform vec2 uZoom;
uniform mat2 uRotation;
uniform vec4 uColor;
uniform vec2 uDim1;
uniform vec2 uDim2;
uniform vec2 uDim3;
uniform vec2 uDim4;
varying vec2 vStage;

vec2 layerPoint() {
    return (uRotation * (vStage - uPosition)) / max(abs(uZoom), vec2(1e-6));
}
