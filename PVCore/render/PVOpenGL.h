#pragma once
// PVOpenGL: class operations of the renderer: registering the display-reconfiguration callback
// (prepare / cleanup, once each by the player), the colour-correction matrix and gamma table
// arithmetic, and pushing and popping the fixed-function model-view transform.
//
// The transform operations act on the context current on the calling thread (hold its lock); each
// set must be paired with one restoreTransform on the same context.
//
// PVDisplayChangeCallBack, the reconfiguration callback, posts "PVDisplaysWillChange" before and
// "PVDisplaysDidChange" after each display's change, with the display id (unsigned) as object, on
// the default notification centre, on the thread that reports the change (the main thread).
#include <PVCore/model/PVTransformValues.h>

#include <Platform/foundation/Geometry.h>

#include <cstdint>

inline constexpr const char* kPVDisplaysWillChangeNotification = "PVDisplaysWillChange";
inline constexpr const char* kPVDisplaysDidChangeNotification = "PVDisplaysDidChange";

void PVDisplayChangeCallBack(uint32_t display, uint32_t flags, void* userInfo);

class PVOpenGL {
public:
    static void prepare();
    static void cleanup();
    // Registers PVDisplayChangeCallBack; the status goes to VQLogError.
    static void registerDisplayChangeNotification();
    static void unregisterDisplayChangeNotification();

    // M = (1 - s) L + s diag(r, g, b, 1), column-major, L the luminance matrix (0.299, 0.587, 0.114).
    static void calculateColorMatrix(float matrix[16], double redFactor, double greenFactor, double blueFactor,
                                     double saturation);
    // T[i] = the integer part of 255 (i / 255)^gamma + 0.5 for each channel, three bytes per entry.
    static void calculateLookupTable(uint8_t table[256 * 3], double redGamma, double greenGamma, double blueGamma);

    // Selects the model-view matrix, pushes it, translates by (x, y, 0), rotates by `rotation`
    // degrees about z and scales by (zoomX, zoomY, 1).
    static void setPositionX(double x, double y, double zoomX, double zoomY, double rotation);
    static void setPosition(platform::Point position, double zoom, double rotation);
    static void setTransform(const PVTransformValues& transform);
    // Pops the current matrix.
    static void restoreTransform();
};
