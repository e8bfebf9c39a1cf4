#pragma once
// AudioMixer: the one mix of every sound the process plays, sent to one SDL2 audio device
// (float32, 48 kHz, stereo, 1024-frame periods). Each period it sums what every playing source
// holds for it, times the source's gain (ramped to a new gain over that period), and clamps the sum
// once at the end. Audio players (AudioPlayer) are its sources.
//
// Without a device SDL can open, it falls back (logged) to SDL's "dummy" driver, which consumes
// the mix in real time and plays nothing. SDL_AUDIODRIVER chooses the driver as usual ("disk" with
// SDL_DISKAUDIOFILE writes the mix to a file, which tests read back).
//
// Threads: the device's callback runs on SDL's audio thread and is real-time safe: it takes no
// lock a decoder holds, allocates, logs or frees nothing. Sources come and go through a published
// immutable list, freed (with anything else handed to `retire`) only after the callback has passed
// it. The callback's reports travel through a lock-free queue to the mixer's service thread, which
// hands them to each source's handler. Every member function is thread-safe; never call
// closeDevice from a source's handler.
//
// `shared()` is the process's mixer, with its device open. An offline mixer (`makeOffline`) has no
// device: its caller drives it through `render`, the callback's own entry (benchmarks).
#include <Platform/media/detail/AudioSource.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::media {

class AudioMixer : public std::enable_shared_from_this<AudioMixer> {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = detail::kOutputChannels;
    static constexpr int kPeriodFrames = 1024;

    // The process's mixer; its device is opened at the first call (see openDevice).
    static std::shared_ptr<AudioMixer> shared();
    // A mixer without a device.
    static std::shared_ptr<AudioMixer> makeOffline();
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // ---- The device ----

    // (Re)opens the device, reading SDL's driver settings anew; false when not even the dummy
    // driver opens (logged). Sources stay attached across a reopening.
    bool openDevice();
    // Stops and closes the device; when it returns the callback no longer runs (a disk driver's
    // file is complete).
    void closeDevice();
    bool isDeviceOpen() const;
    // SDL's name of the open driver ("pulseaudio", "disk", "dummy"); "" without a device.
    std::string driverName() const;
    // Frames the device holds beyond what the mixer has taken: one period while a device is
    // open, 0 offline.
    int deviceLatencyFrames() const;

    // ---- The mix ----

    // The callback's entry: writes `frames` mixed frames (interleaved stereo) to `out`.
    // Real-time safe; one caller at a time (the device's thread, or an offline mixer's driver).
    void render(float* out, int frames);
    // Output frames rendered so far.
    uint64_t framesRendered() const { return framesRendered_.load(std::memory_order_acquire); }
    // Reports lost because the callback's queue was full.
    uint64_t droppedEvents() const { return droppedEvents_.load(std::memory_order_relaxed); }

    // ---- Sources (AudioPlayer) ----

    using EventHandler = std::function<void(const detail::MixEvent&)>;
    // Adds a source; `handler` receives its reports on the mixer's service thread.
    void addSource(std::shared_ptr<detail::AudioSource> source, EventHandler handler);
    // Removes it; the mixer lets it go once the callback has passed it.
    void removeSource(const detail::AudioSource* source);
    // Keeps `object` until every callback that may still see data it owns has finished, then
    // frees it on a thread that is not the callback's.
    void retire(std::shared_ptr<const void> object);
    // A fresh id for a source.
    uint64_t nextSourceId() { return nextSourceId_.fetch_add(1) + 1; }

    explicit AudioMixer(bool offline);

private:
    struct SourceList {
        std::vector<std::shared_ptr<detail::AudioSource>> sources;
    };
    class EventQueue;
    struct Retired {
        uint64_t afterCallbacks;
        std::shared_ptr<const void> object;
    };

    static void deviceCallback(void* mixer, uint8_t* stream, int bytes);
    void publish(std::unique_ptr<SourceList> list);
    void freeRetired();
    void serviceLoop();

    const bool offline_;
    // The callback's view.
    std::atomic<const SourceList*> sources_{nullptr};
    std::atomic<uint64_t> callbacksStarted_{0};
    std::atomic<uint64_t> callbacksFinished_{0};
    std::atomic<uint64_t> framesRendered_{0};
    std::atomic<uint64_t> droppedEvents_{0};
    std::unique_ptr<EventQueue> events_;
    std::atomic<uint64_t> nextSourceId_{0};

    // Everything else, under mutex_ (never taken by the callback).
    mutable std::mutex mutex_;
    std::unique_ptr<const SourceList> ownedSources_;
    std::map<uint64_t, EventHandler> handlers_;
    std::vector<Retired> retired_;
    uint32_t device_ = 0;
    std::string driver_;
    int devicePeriod_ = 0;

    std::condition_variable serviceWake_;  // wakes an idle service thread
    std::atomic<bool> stopping_{false};
    std::thread service_;
};

}  // namespace platform::media
