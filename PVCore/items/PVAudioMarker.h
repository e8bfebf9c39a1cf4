#pragma once
// PVAudioMarker: a cue point at a time inside the media of an audio item (or a movie's sound). A
// slide that continues at an audio marker moves on when the show reaches the next active marker
// of an item playing there; the document places markers on the show's time line and the audio
// player fires them. The list `markers` of the item's audio properties holds them, and a marker's
// parent is that item (or, for markers copied with a helper, the helper); its `index` is asked of
// the parent.
//
// Setters record undo and announce their key; none tests a lock. Markers recorded live by the
// engine are made with audioMarkerWithDocument and inserted into the item's list in time order.
//
// Threads: every field is atomic storage; the audio player and the document's checkpoint search
// read markers off the main thread while the main thread edits them.
#include <PVCore/engine/VQAudioMarker.h>
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class PVAudioMarker : public PVModelElement, public VQAudioMarker {
public:
    // A new marker of class T with its defaults: active, selected, time 0, no name, tag 0.
    template <class T = PVAudioMarker>
    static std::shared_ptr<T> audioMarkerWithDocument(const std::shared_ptr<PVDocument>& document,
                                                      const std::shared_ptr<platform::Object>& parent) {
        static_assert(std::is_base_of_v<PVAudioMarker, T>, "audio markers derive from PVAudioMarker");
        return PVModelElement::make<T>(document, parent);
    }

    // ---- Public properties (undoable, announced, no lock test) ----

    double time() const override { return atomic_time(); }
    // An equal time is ignored.
    void setTime(double time) override;
    std::optional<std::string> name() const override { return atomic_name(); }
    // Ignored only when both names are present and equal: a new name over none is always recorded.
    void setName(const std::optional<std::string>& name) override;
    bool active() const override { return atomic_active(); }
    void setActive(bool active) override;
    int64_t tag() const { return atomic_tag(); }
    void setTag(int64_t tag);
    // Selection state for an authoring client (no undo, not in the dictionary form).
    bool selected() const { return selected_.load(); }
    void setSelected(bool selected) { selected_.store(selected); }

    // The time, for readers that treat a marker as a number.
    double doubleValue() const { return time(); }
    float floatValue() const { return float(time()); }

    // -1 (ascending) when the other marker's time is greater, 0 when equal, 1 otherwise; sorting by
    // it orders markers by increasing time.
    int compare(const PVAudioMarker& other) const;

    // ---- Storage: no undo, no announcement ----

    double atomic_time() const { return time_.load(); }
    void setAtomic_time(double time) { time_.store(time); }
    std::optional<std::string> atomic_name() const { return name_.load(); }
    void setAtomic_name(std::optional<std::string> name) { name_.store(std::move(name)); }
    bool atomic_active() const { return active_.load(); }
    void setAtomic_active(bool active) { active_.store(active); }
    int64_t atomic_tag() const { return tag_.load(); }
    void setAtomic_tag(int64_t tag) { tag_.store(tag); }

    // ---- Contract ----

    void initDataFields() override;
    // The base's keys, "time", "name" (when set), "active", "tag".
    platform::Value plist() const override;
    // Missing keys: time 0, no name, active, tag 0.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // The base's keys, "time", "name", "active", "selected", "tag"; read back without presence tests.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

    // "1.250 (Verse)", or "1.250 " without a name.
    std::string description() const override;

    // ---- Key-value coding: "time", "name", "active", "tag", "selected" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // "time" sets 0, "name" none, through the setters.
    void setNilValueForKey(const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    std::atomic<bool> selected_{true};
    std::atomic<bool> active_{true};
    std::atomic<double> time_{0};
    platform::Synchronized<std::optional<std::string>> name_;
    std::atomic<int64_t> tag_{0};
};
