#pragma once
// PVTransitionItem: the transition by which a slide comes in after the previous one: its kind, its
// duration in seconds and the parameters the kinds read (angle in degrees, softness, amount,
// direction, a kind-specific option, a colour). Each slide holds one, with the slide as parent.
//
// The defaults of new items are user defaults ("defaultTransitionType" and the others below),
// registered once at the class's first use. Setters are refused while the item's own flag is locked
// (a locked slide does not lock its transition), ignore an equal value, record undo and announce the
// key; they ask for no update. Validation (validateValue) clamps proposed values in place; values
// read from a dictionary or an archive are stored as they are, so users guard at use.
//
// Threads: every field is atomic storage; the engine and the transitions read them off the main
// thread while the main thread changes them. Setters run on the main thread.
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVModelElement.h>
#include <PVCore/model/PVTransitionType.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/UserDefaults.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PVTransitionItem : public PVModelElement {
public:
    // A new item of class T made with its defaults, attached to `document` and `parent`.
    template <class T = PVTransitionItem>
    static std::shared_ptr<T> transitionItemWithDocument(const std::shared_ptr<PVDocument>& document,
                                                         const std::shared_ptr<platform::Object>& parent) {
        static_assert(std::is_base_of_v<PVTransitionItem, T>, "transition items derive from PVTransitionItem");
        return PVModelElement::make<T>(document, parent);
    }

    // ---- Defaults of new items (user defaults) ----

    // "defaultTransitionType" (2), "defaultTransitionDuration" (1.0), "defaultTransitionAngle" (90),
    // "defaultTransitionSoftness" (20), "defaultTransitionAmount" (32), "defaultTransitionDirection"
    // (1), "defaultTransitionOption" (0). The type is the stored integer as it is; a new item maps
    // it into 0..19.
    static long defaultType();
    static void setDefaultType(long type);
    static double defaultDuration();
    static void setDefaultDuration(double duration);
    static double defaultAngle();
    static void setDefaultAngle(double angle);
    static double defaultSoftness();
    static void setDefaultSoftness(double softness);
    static double defaultAmount();
    static void setDefaultAmount(double amount);
    static long defaultDirection();
    static void setDefaultDirection(long direction);
    static long defaultOption();
    static void setDefaultOption(long option);
    // "defaultTransitionColor", the colour's data form (not registered): a new colour, opaque black
    // while nothing is stored. Setting none removes the stored colour.
    static std::shared_ptr<PVColor> defaultColor();
    static void setDefaultColor(const std::shared_ptr<PVColor>& color);

    // ---- Public, undoable properties ----

    PVTransitionType type() const { return atomic_type(); }
    // Any value outside 0..19 becomes Dissolve.
    void setType(long type);
    double duration() const { return atomic_duration(); }
    void setDuration(double duration);
    double angle() const { return atomic_angle(); }
    void setAngle(double angle);
    double softness() const { return atomic_softness(); }
    void setSoftness(double softness);
    double amount() const { return atomic_amount(); }
    void setAmount(double amount);
    long direction() const { return atomic_direction(); }
    void setDirection(long direction);
    long option() const { return atomic_option(); }
    void setOption(long option);
    std::shared_ptr<PVColor> color() const { return atomic_color(); }
    // Ignored when the old colour equals the new one within 0.001 per component; the old colour
    // is detached, the new one gets the item's document and the item as parent.
    void setColor(const std::shared_ptr<PVColor>& color);

    // ---- Storage: no undo, no announcement ----

    PVTransitionType atomic_type() const { return type_.load(); }
    void setAtomic_type(PVTransitionType type) { type_.store(type); }
    double atomic_duration() const { return duration_.load(); }
    void setAtomic_duration(double duration) { duration_.store(duration); }
    double atomic_angle() const { return angle_.load(); }
    void setAtomic_angle(double angle) { angle_.store(angle); }
    double atomic_softness() const { return softness_.load(); }
    void setAtomic_softness(double softness) { softness_.store(softness); }
    double atomic_amount() const { return amount_.load(); }
    void setAtomic_amount(double amount) { amount_.store(amount); }
    long atomic_direction() const { return direction_.load(); }
    void setAtomic_direction(long direction) { direction_.store(direction); }
    long atomic_option() const { return option_.load(); }
    void setAtomic_option(long option) { option_.store(option); }
    std::shared_ptr<PVColor> atomic_color() const;
    void setAtomic_color(std::shared_ptr<PVColor> color);

    // ---- Key-value coding: "type", "duration", "angle", "softness", "amount", "direction",
    // "option", "color" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // nil: "type" Cut, "duration" unchanged, the other numbers 0, "color" none; through the setters.
    void setNilValueForKey(const std::string& key) override;
    // Clamps in place and always accepts: "type" below 0 gives 0; "duration" (not for a Cut) into
    // 0..the parent's "duration" (0 without a parent; no upper bound with a parent that answers no
    // "duration"); "angle" into
    // 0..360; "softness" into 0..100; "amount" at least 1; "direction" other than 0 and 1 gives 0.
    // NaN goes to the lower bound. A null proposal for duration, angle or softness checks the stored
    // value and is replaced only when that is out of range.
    bool validateValue(platform::Value& value, const std::string& key) override;

    // ---- Contract ----

    // The defaults above; the colour is a new one with the item as parent.
    void initDataFields() override;
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // "type", "duration", "angle", "softness", "amount", "direction", "option" always; "color" (the
    // colour's dictionary) when set.
    platform::Value plist() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();
    // Passes the document on to the colour.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;

    std::string description() const override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // A copy is unlocked, has version 1 and a copy of the colour of its own.
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    // Gives the item a new default colour with the item as parent.
    void attachDefaultColor();
    // The standard user defaults, with the defaults above registered (once, at the first call).
    static platform::UserDefaults& registeredDefaults();
    // The parent's "duration" by key-value coding: 0 without a parent, nothing from a parent that
    // does not answer it.
    std::optional<double> parentDuration() const;

    std::atomic<PVTransitionType> type_{PVTransitionTypeDissolve};
    std::atomic<double> duration_{0};
    std::atomic<double> angle_{0};
    std::atomic<double> softness_{0};
    std::atomic<double> amount_{0};
    std::atomic<long> direction_{0};
    std::atomic<long> option_{0};
    platform::Synchronized<std::shared_ptr<PVColor>> color_;
};
