#pragma once
// PVStatusOverlayType: the small pictures the stage view can show over the show for a moment: the
// pause and play signs, the previous and next arrows and the volume level.
enum PVStatusOverlayType : long {
    PVStatusOverlayTypeNone = 0,
    PVStatusOverlayTypePause = 1,
    PVStatusOverlayTypePlay = 2,
    PVStatusOverlayTypePrev = 3,
    PVStatusOverlayTypeSucc = 4,
    PVStatusOverlayTypeVolume = 5,
};
