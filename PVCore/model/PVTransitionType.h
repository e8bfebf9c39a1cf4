#pragma once
// PVTransitionType: the kinds of transition by which a slide comes in after the previous one. A
// transition item holds one of the twenty kinds 0..19; the playback engine uses
// PVTransitionTypeEndOfShow for its own transition after the last slide.
enum PVTransitionType : long {
    PVTransitionTypeEndOfShow = -3,
    // The renderer's name of the end-of-show transition: it keeps the outgoing slide.
    PVTransitionTypeKeepOutgoing = PVTransitionTypeEndOfShow,
    // The catalogue's "Random" row; never stored in an item.
    PVTransitionTypeRandom = -2,
    PVTransitionTypeCut = 0,
    PVTransitionTypeFade = 1,
    PVTransitionTypeDissolve = 2,
    PVTransitionTypeLinearWipe = 3,
    PVTransitionTypeSlide = 4,
    PVTransitionTypePush = 5,
    PVTransitionTypeFlip = 6,
    PVTransitionTypeCube = 7,
    PVTransitionTypeCircularWipe = 8,
    PVTransitionTypeAngularWipe = 9,
    PVTransitionTypeTwirl = 10,
    PVTransitionTypeZoom = 11,
    PVTransitionTypeAperture = 12,
    PVTransitionTypeShuffle = 13,
    PVTransitionTypeTopple = 14,
    PVTransitionTypeThumbThrough = 15,
    PVTransitionTypeFlash = 16,
    PVTransitionTypePixelate = 17,
    PVTransitionTypeBlinds = 18,
    PVTransitionTypeBrokenTube = 19,
};

// The kind a stored value names: 0..19 as they are, any other value Dissolve.
inline PVTransitionType PVTransitionTypeFromValue(long value) {
    return value >= PVTransitionTypeCut && value <= PVTransitionTypeBrokenTube ? static_cast<PVTransitionType>(value)
                                                                                 : PVTransitionTypeDissolve;
}
