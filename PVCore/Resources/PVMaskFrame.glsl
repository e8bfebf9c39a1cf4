// The mask programs' frames: a fragment of the layer's own frame taken to the stage through the
// layer's transform, then into the mask's frame; and the opacity terms of the masked-out part.
uniform vec2 uObjectPosition;
uniform vec2 uObjectZoom;
uniform mat2 uObjectRotation;
uniform vec2 uMaskPosition;
uniform mat2 uMaskRotation;
uniform float uMaskOpacityOffset;
uniform float uMaskOpacityFactor;
varying vec2 vObject;

vec2 maskPoint() {
    vec2 stage = uObjectRotation * (vObject * uObjectZoom) + uObjectPosition;
    return uMaskRotation * (stage - uMaskPosition);
}

// The alpha factor for `inside`: 1 within the mask, 0 outside.
float maskAlpha(float inside) {
    return uMaskOpacityOffset + uMaskOpacityFactor * inside;
}
