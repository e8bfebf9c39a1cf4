#pragma once
// PVColor: the colour value of the document model: the stage colour of the settings, a transition's
// colour, the stroke, fill and tint colours of visual items, slide and chapter colours.
//
// Four doubles, red, green, blue and alpha, nominally 0..1 (not enforced); opaque black by default.
// A colour is a child element of the element that holds it: a change of a component asks for an
// update of that holder, coalesced, so a burst of changes ends in one update. Colours compare equal
// within 0.001 per component. They convert to and from platform::Color (RGB), and have a compact
// data form, the keyed archive of {"red", "green", "blue", "alpha"}, in which user defaults keep
// the colours of new objects.
//
// Threads: the four components are atomic; the renderer and the playback engine read them on their
// own threads while the main thread changes them (a reader may see a mix of old and new components
// during a change). Setters run on the main thread.
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/Color.h>
#include <Platform/foundation/Types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PVColor : public PVModelElement {
public:
    // ---- Making ----

    // New colours without document or parent.
    static std::shared_ptr<PVColor> colorWithRed(double red, double green, double blue, double alpha);
    // The colour's RGB components; a colour without an RGB form gives opaque black (logged).
    static std::shared_ptr<PVColor> colorWithColor(const platform::Color& color);
    // The data form read with setData; no data gives opaque black.
    static std::shared_ptr<PVColor> colorWithData(const std::optional<platform::Data>& data);

    // ---- Components ----

    // Storage: no lock test, no undo, no update, no change announcement.
    double r() const { return r_.load(); }
    void setR(double r) { r_.store(r); }
    double g() const { return g_.load(); }
    void setG(double g) { g_.store(g); }
    double b() const { return b_.load(); }
    void setB(double b) { b_.store(b); }
    double a() const { return a_.load(); }
    void setA(double a) { a_.store(a); }

    // The public components. A setter is refused while the colour is in a locked tree, ignores an
    // exactly equal value, records undo, announces the key and asks for an update of the holder
    // after kUpdateDelayLong.
    double red() const { return r(); }
    void setRed(double red);
    double green() const { return g(); }
    void setGreen(double green);
    double blue() const { return b(); }
    void setBlue(double blue);
    double alpha() const { return a(); }
    void setAlpha(double alpha);

    // ---- Platform colour and data form ----

    // An RGB platform colour of the four components.
    platform::Color color() const;
    // Stores the colour's RGB components (a grey colour converts) through the storage accessors.
    // A colour without an RGB form (a non-finite component) leaves the colour unchanged (logged).
    void setColor(const platform::Color& color);

    // The keyed archive (binary property list) of {"red", "green", "blue", "alpha"} as doubles.
    platform::Data data() const;
    // Reads such an archive into storage, a missing key giving 0. No data does nothing; data that is
    // not an archive of a dictionary leaves the colour unchanged (logged).
    void setData(const std::optional<platform::Data>& data);

    // ---- Comparison (within 0.001 per component) ----

    // No colour compares against four zero components.
    bool isEqualToColor(const PVColor* other) const;
    // A colour without an RGB form equals no colour.
    bool isEqualToPlatformColor(const platform::Color& color) const;
    // A PVColor (or subclass) compares with isEqualToColor; any other object, or none, is unequal.
    bool isEqual(const platform::Object* object) const;

    // "(r,g,b,a)" with three decimals each.
    std::string description() const override;

    // ---- Contract ----

    void initDataFields() override;
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // "red", "green", "blue", "alpha" as doubles, always.
    platform::Value plist() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

    // Asks for one coalesced setNeedsUpdate of the parent element (not of the colour) after the
    // delay, while the colour's document allows updates; nothing without an element parent.
    void setNeedsUpdateAfterDelay(double delay) override;

    // ---- Key-value coding: "red", "green", "blue", "alpha" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // A nil component becomes 0 (alpha too), stored without undo or update.
    void setNilValueForKey(const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    // Each component within 0.001 of the given one, in the order red, green, blue, alpha.
    bool isEqualToComponents(double red, double green, double blue, double alpha) const;

    std::atomic<double> r_{0};
    std::atomic<double> g_{0};
    std::atomic<double> b_{0};
    std::atomic<double> a_{1};
};
