#pragma once
// PVMask: the mask element of the document model; every visual item owns one. Its setters of type,
// file, sizes, opacity and inverted ignore an equal value, record the inverse call for undo, store
// through PVSimpleMask (one announcement) and ask for an update of the tree after kUpdateDelayLong;
// none tests the lock. The transform list is an ordered to-many key "transforms" with undoable
// insertion, removal and replacement (no lock test, no update). `editing` and `setTransforms` stay
// plain.
//
// Threads: edited on the main thread; readers on other threads use PVSimpleMask's snapshots.
#include <PVCore/model/PVSimpleMask.h>

#include <Platform/foundation/Geometry.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class PVMask : public PVSimpleMask {
public:
    void setType(PVMaskType type) override;
    // Ignored when the current file names the same path (a mask without a file takes any value).
    void setFile(const std::shared_ptr<PVFileRef>& file) override;
    void setWidth(double width) override;
    void setHeight(double height) override;
    void setFeather(double feather) override;
    void setOpacity(double opacity) override;
    void setInverted(bool inverted) override;

    // ---- The transform list ----

    unsigned long countOfTransforms() const;
    // Nothing when the index is not below the count.
    std::shared_ptr<PVTransform> objectInTransformsAtIndex(unsigned long index) const;
    // The three edits refuse an index outside the list (up to the count for insertion; logged).
    // Inserts the transform at the index with the mask's document and the mask as parent.
    void insertObject(const std::shared_ptr<PVTransform>& transform, unsigned long index);
    // Removes the transform at the index; it loses document and parent.
    void removeObjectFromTransformsAtIndex(unsigned long index);
    // Replaces the transform at the index unless the new one has equal values.
    void replaceObjectInTransformsAtIndex(unsigned long index, const std::shared_ptr<PVTransform>& transform);

    // ---- Comparisons ----

    // The same type, a file naming the same path (so a mask without a file equals no mask), exactly
    // equal sizes, feather and opacity, equal inverted and editing flags, and, over the length of the
    // shorter list, the same transform objects in the same places.
    bool isEqualToMask(const PVSimpleMask* other) const;
    bool isEqualToSize(platform::Size size) const;
    bool isEqualToFeather(double feather) const;
    bool isEqualToOpacity(double opacity) const;

    static std::vector<std::string> codingClasses();

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;

private:
    // The steps of the value setters after their trace: nothing for an equal value; otherwise undo
    // with the old value, `store`, and an update after kUpdateDelayLong.
    template <class T>
    void changeValue(T old, T value, void (PVMask::*setter)(T), const std::function<void()>& store);
};
