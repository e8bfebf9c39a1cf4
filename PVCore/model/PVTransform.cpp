/*
 * Adds undo, lock tests and update requests to the plain storage of PVSimpleTransform, and
 * computes the bounds of a placed picture. Each setter tests the lock, drops an equal value,
 * records the inverse, stores through the base class and then asks for an update. The inverse
 * calls the public setter again, so undoing passes through the same steps and records its own
 * inverse.
 */
#include <PVCore/model/PVTransform.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using platform::Point;

namespace {

// Evaluated during static initialisation for the effect of the call; the comma expression only
// supplies a value to store.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVTransform>(), true);

}  // namespace

std::shared_ptr<PVTransform> PVTransform::transformWithPosition(Point position, double zoom, double rotation) {
    return makeTransform<PVTransform>(position, zoom, rotation);
}

// Carries over the three values and nothing else of the source, which may be of another class
// derived from PVSimpleTransform.
std::shared_ptr<PVTransform> PVTransform::transformWithTransform(const PVSimpleTransform& transform) {
    return makeTransform<PVTransform>(transform.position(), transform.zoom(), transform.rotation());
}

void PVTransform::setPosition(Point position) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isInLockedTree()) return;
    const Point old = this->position();
    if (old == position) return;
    // Recorded before the store and with the old value captured by copy, so later changes cannot
    // alter what undo restores.
    recordUndoInvocation<PVTransform>([old](PVTransform& t) { t.setPosition(old); });
    // The class name is needed: an unqualified call would come back to this override without end.
    PVSimpleTransform::setPosition(position);
    setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

void PVTransform::setZoom(double zoom) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isInLockedTree()) return;
    const double old = this->zoom();
    // An invalid stored zoom is reported but does not stop the change that replaces it.
    if (!std::isfinite(old)) VQLog("%s zoom is not a valid number!", __PRETTY_FUNCTION__);
    // Written so that NaN goes to the floor too.
    if (!(zoom > kMinimumZoom)) zoom = kMinimumZoom;
    // Compared after the floor is applied, so asking for 0 at a zoom of 1e-6 leaves no undo step.
    if (old == zoom) return;
    recordUndoInvocation<PVTransform>([old](PVTransform& t) { t.setZoom(old); });
    PVSimpleTransform::setZoom(zoom);
    setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

// The angle is kept as given, not reduced to one turn: 370 stays 370.
void PVTransform::setRotation(double rotation) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    if (isInLockedTree()) return;
    const double old = this->rotation();
    if (old == rotation) return;
    recordUndoInvocation<PVTransform>([old](PVTransform& t) { t.setRotation(old); });
    PVSimpleTransform::setRotation(rotation);
    setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

// Turns the four scaled corners about the origin and takes their extremes. A 200 x 100 picture at
// zoom 1 turned by 90 degrees has half sides 100 and 50 and comes out 100 wide and 200 high.
platform::Rect PVTransform::enclosingBoundsWithSize(platform::Size size) const {
    const double z = zoom();
    const double a = size.width * z / 2;
    const double b = size.height * z / 2;
    const double theta = rotation() * std::numbers::pi / 180;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // Starting from the infinities lets the first corner set all four limits.
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (const Point corner : {Point{-a, -b}, Point{a, -b}, Point{a, b}, Point{-a, b}}) {
        const double x = corner.x * c - corner.y * s;
        const double y = corner.x * s + corner.y * c;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // Moving the picture does not change its extent, so the position enters only the origin of the
    // result.
    const Point p = position();
    return platform::Rect::make(minX + p.x, minY + p.y, maxX - minX, maxY - minY);
}

std::vector<std::string> PVTransform::codingClasses() {
    auto classes = PVSimpleTransform::codingClasses();
    classes.insert(classes.begin(), "PVTransform");
    return classes;
}

std::shared_ptr<PVModelElement> PVTransform::newInstance() const {
    (void)registeredForArchives;
    // A subclass must override this too, or its new instances would be plain PVTransform objects.
    return platform::make<PVTransform>();
}
