#pragma once
// PVSimpleTransform: a picture's placement on the stage: a position (stage pixels; (0, 0) puts the
// picture's centre on the stage's centre), a zoom factor and a rotation in degrees.
//
// This is the plain value: its setters store and announce the change, without lock test, undo or
// update (PVTransform adds those). "x" and "y" are the position's components as keys of their own;
// observers of them are told of every change of "position".
//
// Threads: the position is read and written as one value; zoom and rotation are single atomic
// doubles. The playback engine reads them on its own threads while the main thread may change them,
// so the three may mix old and new during a change.
#include <PVCore/model/PVModelElement.h>
#include <PVCore/model/PVTransformValues.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class PVSimpleTransform : public PVModelElement {
public:
    // ---- Making (new transforms without document or parent, set through the public setters) ----

    static std::shared_ptr<PVSimpleTransform> transformWithPosition(platform::Point position, double zoom,
                                                                    double rotation);
    static std::shared_ptr<PVSimpleTransform> transformWithTransform(const PVSimpleTransform& transform);

    // ---- Values ----

    platform::Point position() const;
    virtual void setPosition(platform::Point position);
    double zoom() const { return zoom_.load(); }
    virtual void setZoom(double zoom);
    double rotation() const { return rotation_.load(); }
    virtual void setRotation(double rotation);

    // The position's components; the setters go through setPosition.
    double x() const { return position().x; }
    void setX(double x);
    double y() const { return position().y; }
    void setY(double y);

    // (x, y, zoom, zoom, rotation).
    PVTransformValues values() const;
    // The positions, zooms and rotations of the two change places, each set through its own
    // setters (so a PVTransform records undo and keeps its lock rule).
    static void exchangeValues(PVSimpleTransform& a, PVSimpleTransform& b);

    // ---- Exact comparisons ----

    bool isEqualToTransform(const PVSimpleTransform& other) const;
    bool isEqualToPosition(platform::Point position) const;
    bool isEqualToX(double x) const;
    bool isEqualToY(double y) const;
    bool isEqualToZoom(double zoom) const;
    bool isEqualToRotation(double rotation) const;

    // "position=(x,y) zoom=z rotation=r" with three decimals each.
    std::string description() const override;

    // ---- Contract ----

    // Position (0, 0), zoom 1, rotation 0.
    void initDataFields() override;
    // Reads "position" (point text), "zoom" and "rotation", a missing key giving 0, and stores them
    // without clamp or lock test; a non-finite coordinate or rotation then becomes 0 and a
    // non-finite zoom 1 (a finite zoom is kept, 0 included).
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // "position" (point text), "zoom", "rotation", always.
    platform::Value plist() const override;
    // "position" (point text), "posx", "posy", "zoom", "rotation".
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // The position from "position" when present, otherwise "posx" and "posy"; "zoom", "rotation";
    // stored as read, with the same repairs of non-finite values as initWithPlist.
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

    // ---- Key-value coding: "position" (point text), "x", "y", "zoom", "rotation" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // nil: "position" (0, 0), "zoom" 1, "rotation" 0 (also "x", "y": 0), stored without undo.
    void setNilValueForKey(const std::string& key) override;
    // "x" and "y" depend on "position".
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

protected:
    // A new T (PVSimpleTransform or a subclass) with the three values set through T's setters.
    template <class T>
    static std::shared_ptr<T> makeTransform(platform::Point position, double zoom, double rotation);

    std::shared_ptr<PVModelElement> newInstance() const override;
    // Sets the three values through the receiver's public setters, as on an unlocked transform; the
    // copy is then locked when the source was.
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    // Stores values read from a dictionary or an archive, repairing non-finite ones.
    void storeReadValues(platform::Point position, double zoom, double rotation);

    platform::Synchronized<platform::Point> position_;
    std::atomic<double> zoom_{1};
    std::atomic<double> rotation_{0};
};

template <class T>
std::shared_ptr<T> PVSimpleTransform::makeTransform(platform::Point position, double zoom, double rotation) {
    static_assert(std::is_base_of_v<PVSimpleTransform, T>, "transforms derive from PVSimpleTransform");
    auto transform = PVModelElement::make<T>();
    transform->setPosition(position);
    transform->setZoom(zoom);
    transform->setRotation(rotation);
    return transform;
}
