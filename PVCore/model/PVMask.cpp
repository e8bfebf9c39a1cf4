/*
 * Makes edits of a mask undoable and keeps them in step with the document tree. A value setter
 * compares, records its own inverse, stores through the base class and schedules a delayed update;
 * a list edit checks the index, records the opposite edit, sets or clears the transform's links
 * and publishes a changed copy of the list. The undo closures call these same public methods, so
 * running one records its inverse in turn. Comparisons and archive support complete the class.
 */
#include <PVCore/model/PVMask.h>

#include <PVCore/document/PVFileRef.h>

#include <Platform/foundation/KeyValueChangeScope.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <utility>

namespace {

// The comma expression runs the registration for its side effect while this constant is
// initialised and yields true, so PVMask gets registered without an explicit call.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVMask>(), true);

}  // namespace

// ---- Value setters ----

template <class T>
void PVMask::changeValue(T old, T value, void (PVMask::*setter)(T), const std::function<void()>& store) {
    // The comparison is exact, with no tolerance: a width going from 10.0 to 10.0001 is a change
    // with an undo step of its own, while 0.0 to -0.0 counts as equal and leaves no trace.
    if (old == value) return;
    // The old value is captured by copy before the store runs; recorded after it, the closure
    // would still hold the right value, but the undo step would follow the announcement.
    recordUndoInvocation<PVMask>([old, setter](PVMask& mask) { (mask.*setter)(old); });
    store();
    setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

void PVMask::setType(PVMaskType type) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    // The qualified call to PVSimpleMask is essential: an unqualified setType would dispatch back
    // to this override, find the old value still in place and recurse without end. The other value
    // setters depend on the same qualification.
    changeValue(this->type(), type, &PVMask::setType, [&] { PVSimpleMask::setType(type); });
}

void PVMask::setFile(const std::shared_ptr<PVFileRef>& file) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    const auto old = this->file();
    if (old && old->isEqualToFileRef(file.get())) return;
    // The closure shares ownership of the old file reference, so it stays available for undo after
    // the mask has let go of it. It is empty when the mask had no file, and undo then clears the
    // file again.
    recordUndoInvocation<PVMask>([old](PVMask& mask) { mask.setFile(old); });
    PVSimpleMask::setFile(file);
    setNeedsUpdateAfterDelay(kUpdateDelayLong);
}

void PVMask::setWidth(double width) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    changeValue(this->width(), width, &PVMask::setWidth, [&] { PVSimpleMask::setWidth(width); });
}

void PVMask::setHeight(double height) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    changeValue(this->height(), height, &PVMask::setHeight, [&] { PVSimpleMask::setHeight(height); });
}

void PVMask::setFeather(double feather) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    changeValue(this->feather(), feather, &PVMask::setFeather, [&] { PVSimpleMask::setFeather(feather); });
}

void PVMask::setOpacity(double opacity) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    changeValue(this->opacity(), opacity, &PVMask::setOpacity, [&] { PVSimpleMask::setOpacity(opacity); });
}

void PVMask::setInverted(bool inverted) {
    VQTrace(kVQLogDomainModel, 3, "%s", __PRETTY_FUNCTION__);
    changeValue(this->inverted(), inverted, &PVMask::setInverted, [&] { PVSimpleMask::setInverted(inverted); });
}

// ---- The transform list ----

unsigned long PVMask::countOfTransforms() const {
    return transforms()->size();
}

std::shared_ptr<PVTransform> PVMask::objectInTransformsAtIndex(unsigned long index) const {
    // One snapshot serves both the bounds test and the access, so a list published in between
    // can't make the index invalid.
    const Transforms list = transforms();
    return index < list->size() ? (*list)[index] : nullptr;
}

void PVMask::insertObject(const std::shared_ptr<PVTransform>& transform, unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    const Transforms list = transforms();
    if (!transform || !isIndexInList(index, list->size(), 1, "transforms", __PRETTY_FUNCTION__)) return;
    recordUndoInvocation<PVMask>([index](PVMask& mask) { mask.removeObjectFromTransformsAtIndex(index); });
    // Links are set before the list is published, so whoever reacts to the insertion finds the
    // transform with its parent and document in place.
    attachChild(transform);
    // The edit works on a copy, and the published list is left untouched: a reader that holds the
    // earlier snapshot keeps iterating over unchanged contents.
    TransformList edited = *list;
    edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(index), transform);
    platform::KeyValueChangeScope change(*this, "transforms", platform::KeyValueChangeKind::Insertion, {index});
    publishTransforms(std::move(edited));
}

void PVMask::removeObjectFromTransformsAtIndex(unsigned long index) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    const Transforms list = transforms();
    if (!isIndexInList(index, list->size(), 0, "transforms", __PRETTY_FUNCTION__)) return;
    const auto removed = (*list)[index];
    // The closure owns the removed transform, so undo puts back the same object, not a copy, and
    // insertObject links it to the mask again.
    recordUndoInvocation<PVMask>([removed, index](PVMask& mask) { mask.insertObject(removed, index); });
    detachChild(removed);
    TransformList edited = *list;
    edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(index));
    platform::KeyValueChangeScope change(*this, "transforms", platform::KeyValueChangeKind::Removal, {index});
    publishTransforms(std::move(edited));
}

void PVMask::replaceObjectInTransformsAtIndex(unsigned long index, const std::shared_ptr<PVTransform>& transform) {
    VQTrace(kVQLogDomainModel, 4, "%s", __PRETTY_FUNCTION__);
    const Transforms list = transforms();
    if (!transform || !isIndexInList(index, list->size(), 0, "transforms", __PRETTY_FUNCTION__)) return;
    const auto current = (*list)[index];
    if (current->isEqualToTransform(*transform)) return;
    recordUndoInvocation<PVMask>(
        [current, index](PVMask& mask) { mask.replaceObjectInTransformsAtIndex(index, current); });
    detachChild(current);
    attachChild(transform);
    TransformList edited = *list;
    edited[index] = transform;
    platform::KeyValueChangeScope change(*this, "transforms", platform::KeyValueChangeKind::Replacement, {index});
    publishTransforms(std::move(edited));
}

// ---- Comparisons ----

bool PVMask::isEqualToMask(const PVSimpleMask* other) const {
    if (!other || type() != other->type()) return false;
    const auto fileRef = file();
    if (!fileRef || !fileRef->isEqualToFileRef(other->file().get())) return false;
    if (width() != other->width() || height() != other->height() || feather() != other->feather() ||
        opacity() != other->opacity() || inverted() != other->inverted() || editing() != other->editing())
        return false;
    const Transforms mine = transforms();
    const Transforms theirs = other->transforms();
    // This form of std::equal reads as many places from the second list as from the first, so the
    // smaller size bounds both: lists of 2 and 5 are compared over 2 places.
    return std::equal(mine->begin(), mine->begin() + std::ptrdiff_t(std::min(mine->size(), theirs->size())),
                      theirs->begin());
}

bool PVMask::isEqualToSize(platform::Size size) const {
    return this->size() == size;
}

bool PVMask::isEqualToFeather(double feather) const {
    return this->feather() == feather;
}

bool PVMask::isEqualToOpacity(double opacity) const {
    return this->opacity() == opacity;
}

std::vector<std::string> PVMask::codingClasses() {
    auto classes = PVSimpleMask::codingClasses();
    // The own name goes in front, which keeps the list ordered from the most derived class to the
    // base.
    classes.insert(classes.begin(), "PVMask");
    return classes;
}

std::shared_ptr<PVModelElement> PVMask::newInstance() const {
    (void)registeredForArchives;
    return platform::make<PVMask>();
}
