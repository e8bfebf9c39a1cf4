/*
 * Keeps one process-wide display listener and turns its events into will-change and did-change
 * notifications. The rest holds no state: two functions fill arrays the caller owns with
 * colour-correction values, and the transform calls act on the matrix stack of the current GL
 * context. Both other ways of setting a transform end in setPositionX, whose push restoreTransform
 * undoes.
 */
#include <PVCore/render/PVOpenGL.h>

#include <Platform/display/Reconfiguration.h>
#include <Platform/foundation/NotificationCenter.h>
#include <VQFoundation/VQLog.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

std::mutex gRegistrationMutex;
platform::display::ListenerToken gRegistration = 0;

}  // namespace

void PVDisplayChangeCallBack(uint32_t display, uint32_t flags, void*) {
    platform::Value displayID(display);
    if (flags & platform::display::kBeginConfiguration) {
        platform::NotificationCenter::defaultCenter().postNotificationName(kPVDisplaysWillChangeNotification, displayID);
        return;
    }
    VQLog("%s inDisplay=%d", "PVDisplayChangeCallBack", int(display));
    platform::NotificationCenter::defaultCenter().postNotificationName(kPVDisplaysDidChangeNotification, displayID);
}

void PVOpenGL::prepare() {
    registerDisplayChangeNotification();
}

void PVOpenGL::cleanup() {
    unregisterDisplayChangeNotification();
}

void PVOpenGL::registerDisplayChangeNotification() {
    int status = platform::display::kDisplaySuccess;
    {
        std::lock_guard guard(gRegistrationMutex);
        // A call while a token is held adds no second listener, so each change is posted once.
        if (gRegistration == 0)
            gRegistration = platform::display::addReconfigurationListener(
                [](uint32_t display, uint32_t flags) { PVDisplayChangeCallBack(display, flags, nullptr); });
    }
    VQLogError(status, "CGDisplayRegisterReconfigurationCallback", __FILE__, __LINE__);
}

void PVOpenGL::unregisterDisplayChangeNotification() {
    platform::display::ListenerToken token = 0;
    {
        std::lock_guard guard(gRegistrationMutex);
        // Taking the token and zeroing it in one locked step keeps two callers from removing the
        // same registration.
        token = std::exchange(gRegistration, 0);
    }
    int status = platform::display::removeReconfigurationListener(token);
    VQLogError(status, "CGDisplayRemoveReconfigurationCallback", __FILE__, __LINE__);
}

void PVOpenGL::calculateColorMatrix(float matrix[16], double redFactor, double greenFactor, double blueFactor,
                                    double saturation) {
    const float luminance[3] = {0.299f, 0.587f, 0.114f};
    const float factors[3] = {float(redFactor), float(greenFactor), float(blueFactor)};
    const double s = saturation;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            double l = column < 3 && row < 3 ? double(luminance[column]) : (row == 3 && column == 3 ? 1.0 : 0.0);
            double d = row == column ? (column < 3 ? double(factors[column]) : 1.0) : 0.0;
            // The luminance weight depends on the column alone, so at s = 0 the three colour
            // outputs are the same grey and the factors have no effect. With s = 0.5 and a red
            // factor of 1, matrix[0] is 0.1495 + 0.5 = 0.6495 and matrix[1] is 0.1495.
            matrix[column * 4 + row] = float((1 - s) * l + s * d);
        }
    }
}

void PVOpenGL::calculateLookupTable(uint8_t table[256 * 3], double redGamma, double greenGamma, double blueGamma) {
    auto level = [](int i, double gamma) {
        // The added 0.5 makes the cast round to nearest: gamma 2 at level 128 gives 64.25 + 0.5,
        // stored as 64.
        double value = 255.0 * std::pow(i / 255.0, gamma) + 0.5;
        // Values outside the byte range (a negative gamma at level 0) are held to it; NaN gives 0.
        return uint8_t(std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 255.0));
    };
    for (int i = 0; i < 256; ++i) {
        table[i * 3 + 0] = level(i, redGamma);
        table[i * 3 + 1] = level(i, greenGamma);
        table[i * 3 + 2] = level(i, blueGamma);
    }
}

void PVOpenGL::setPositionX(double x, double y, double zoomX, double zoomY, double rotation) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // GL applies the last call first, so a point is scaled, then rotated, then moved: with x = 10,
    // y = 0, zoom 2 and 90 degrees, (1, 0) becomes (2, 0), (0, 2) and at last (10, 2).
    glTranslated(x, y, 0);
    glRotated(rotation, 0, 0, 1);
    glScaled(zoomX, zoomY, 1);
}

void PVOpenGL::setPosition(platform::Point position, double zoom, double rotation) {
    setPositionX(position.x, position.y, zoom, zoom, rotation);
}

void PVOpenGL::setTransform(const PVTransformValues& transform) {
    setPositionX(transform.x, transform.y, transform.zoomx, transform.zoomy, transform.rotation);
}

void PVOpenGL::restoreTransform() {
    // Pops whichever stack is selected, so the matrix mode must still be GL_MODELVIEW, as
    // setPositionX left it.
    glPopMatrix();
}
