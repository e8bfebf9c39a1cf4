#pragma once
// VQAudioMarker: what the audio player needs of a cue point in a sound: its time in the media,
// its label and whether it is active (only active markers fire). The model's PVAudioMarker is one;
// the player takes an item's list of them and fires each active one as the sound passes its time.
//
// Threads: the player reads markers on its own threads while the model may change them on the
// main thread; implementations keep each value in atomic storage.
#include <optional>
#include <string>

class VQAudioMarker {
public:
    virtual ~VQAudioMarker() = default;

    // Seconds from the start of the media.
    virtual double time() const = 0;
    virtual void setTime(double time) = 0;
    // The label; none for an unnamed marker.
    virtual std::optional<std::string> name() const = 0;
    virtual void setName(const std::optional<std::string>& name) = 0;
    virtual bool active() const = 0;
    virtual void setActive(bool active) = 0;
};
