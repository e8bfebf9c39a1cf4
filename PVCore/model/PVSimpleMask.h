#pragma once
// PVSimpleMask: the mask that cuts a visual item: only the part inside a rectangle, an oval or the
// shape of an image file shows at full opacity, the rest at `opacity` (the reverse when inverted),
// the edge softened over `feather`. Sizes are in the units of the item's natural size. The mask
// moves with the item: its first transform places it at the start of the item's motion, its last at
// the end.
//
// This is the plain value the renderer and the engine items hold: its setters store and announce
// their keys, without undo, lock test or update. PVMask, the document's element, adds those.
//
// Threads: the model edits masks on the main thread while the playback engine reads them on its own
// threads. The scalars are atomic and the file reference is swapped whole; the transform list is an
// immutable snapshot (`transforms()`): every edit publishes a new list, so a reader sees one whole
// list and may keep it. `firstTransform` and `lastTransform` each read one snapshot.
#include <PVCore/model/PVModelElement.h>
#include <PVCore/model/PVTransform.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class PVFileRef;

// The shape of a mask; a stored value outside the table reads as no mask.
enum PVMaskType : unsigned long {
    PVMaskTypeNone = 0,
    PVMaskTypeRect = 1,
    PVMaskTypeOval = 2,
    PVMaskTypeFile = 3,  // the image in `file`
};

class PVSimpleMask : public PVModelElement {
public:
    using TransformList = std::vector<std::shared_ptr<PVTransform>>;
    using Transforms = std::shared_ptr<const TransformList>;

    // ---- Making (T: the class of the new mask) ----

    // A new mask with the defaults, then the type, width, height and feather through T's setters.
    template <class T = PVSimpleMask>
    static std::shared_ptr<T> maskWithType(PVMaskType type, platform::Size size, double feather);
    // A new mask with the other's values, the same file reference object and a new list holding the
    // same transform objects; nullptr for none.
    template <class T = PVSimpleMask>
    static std::shared_ptr<T> maskWithMask(const std::shared_ptr<PVSimpleMask>& mask);

    // ---- Fields ----

    PVMaskType type() const { return type_.load(); }
    virtual void setType(PVMaskType type);
    // The image file of a file mask, or none.
    std::shared_ptr<PVFileRef> file() const { return file_.load(); }
    virtual void setFile(const std::shared_ptr<PVFileRef>& file);
    double width() const { return width_.load(); }
    virtual void setWidth(double width);
    double height() const { return height_.load(); }
    virtual void setHeight(double height);
    double feather() const { return feather_.load(); }
    virtual void setFeather(double feather);
    // The opacity 0..1 of the masked-out part.
    double opacity() const { return opacity_.load(); }
    virtual void setOpacity(double opacity);
    bool inverted() const { return inverted_.load(); }
    virtual void setInverted(bool inverted);
    // Neither stored nor archived; copies and comparisons read it.
    bool editing() const { return editing_.load(); }
    void setEditing(bool editing);
    // (width, height).
    platform::Size size() const { return {width(), height()}; }

    // The current list; never null.
    Transforms transforms() const { return transforms_.load(); }
    // Replaces the list (announced as a setting of "transforms"; the transforms are not attached).
    void setTransforms(TransformList transforms);

    // The first and the last transform of one snapshot; a new identity transform (position (0, 0),
    // zoom 1, rotation 0) when the list is empty.
    std::shared_ptr<PVTransform> firstTransform() const;
    std::shared_ptr<PVTransform> lastTransform() const;
    // A new transform halfway between the first and the last (the means of their positions, zooms
    // and rotations).
    std::shared_ptr<PVTransform> halfTimeTransform() const;
    // The values of transforms i and j change places through the transforms' own setters; the list
    // keeps its objects. An index outside the list is refused (logged).
    void exchangeTransformAtIndex(unsigned long i, unsigned long j);

    // "type=<type> size={w, h} feather=<int> opacity=<percent>[ inverted]"; the type of a file mask
    // is its file's name.
    std::string description() const override;

    // ---- Contract ----

    // No mask, no file, sizes and opacity 0, not inverted, not editing, two identity transforms
    // without a parent.
    void initDataFields() override;
    // The base's, then the file and every transform.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;
    // The element's keys, "type", "file" (when set), "width", "height", "feather", "opacity",
    // "inverted" and "transforms".
    platform::Value plist() const override;
    // Every key through the setters, a missing one reading 0 or NO and a missing "transforms" giving
    // an empty list; "file" when present, as a PVMediaFileRef with the mask as parent.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

    // ---- Key-value coding: "type", "file", "width", "height", "feather", "opacity", "inverted",
    // "editing", "transforms" (an array of the transforms) ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // nil: "type" a rectangle (not none), the numbers 0, "inverted" NO, through the setters.
    void setNilValueForKey(const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // The values through the receiver's setters, a copy of the file and a copy of each transform,
    // all with the new mask as parent.
    void copyFieldsFrom(const PVModelElement& source) override;

    // Publishes a new list (no announcement).
    void publishTransforms(TransformList transforms) {
        transforms_.store(std::make_shared<const TransformList>(std::move(transforms)));
    }

private:
    std::atomic<PVMaskType> type_{PVMaskTypeNone};
    platform::Synchronized<std::shared_ptr<PVFileRef>> file_;
    std::atomic<double> width_{0};
    std::atomic<double> height_{0};
    std::atomic<double> feather_{0};
    std::atomic<double> opacity_{0};
    std::atomic<bool> inverted_{false};
    std::atomic<bool> editing_{false};
    platform::Synchronized<Transforms> transforms_{std::make_shared<const TransformList>()};
};

// ---- Templates ----

template <class T>
std::shared_ptr<T> PVSimpleMask::maskWithType(PVMaskType type, platform::Size size, double feather) {
    static_assert(std::is_base_of_v<PVSimpleMask, T>, "masks derive from PVSimpleMask");
    auto mask = PVModelElement::make<T>();
    mask->setType(type);
    mask->setWidth(size.width);
    mask->setHeight(size.height);
    mask->setFeather(feather);
    return mask;
}

template <class T>
std::shared_ptr<T> PVSimpleMask::maskWithMask(const std::shared_ptr<PVSimpleMask>& mask) {
    static_assert(std::is_base_of_v<PVSimpleMask, T>, "masks derive from PVSimpleMask");
    if (!mask) return nullptr;
    auto made = PVModelElement::make<T>();
    made->setType(mask->type());
    made->setFile(mask->file());
    made->setWidth(mask->width());
    made->setHeight(mask->height());
    made->setFeather(mask->feather());
    made->setOpacity(mask->opacity());
    made->setInverted(mask->inverted());
    made->setEditing(mask->editing());
    made->setTransforms(*mask->transforms());
    return made;
}
