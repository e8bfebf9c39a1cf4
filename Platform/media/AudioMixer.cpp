/*
 * Sums the sources' samples inside SDL's callback and leaves slow work, such as handlers and
 * freeing memory, to a service thread. The callback reads a source list through an atomic pointer;
 * addSource and removeSource copy that list, change the copy and publish it. What a callback may
 * still be reading goes to a retired list, stamped with the number of callbacks started, and is
 * freed once that many have finished. Reports travel the other way through a fixed ring. A mutex
 * guards the remaining state and is released before a handler runs or the device is closed.
 */
#include <Platform/media/AudioMixer.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Log.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform::media {

namespace {

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How often the service thread looks at the callback's queue while sources exist.
constexpr auto kServicePeriod = std::chrono::milliseconds(5);

}  // namespace

// The callback's reports: one producer (the callback), one consumer (the service thread).
class AudioMixer::EventQueue : public detail::MixEventSink {
public:
    explicit EventQueue(std::atomic<uint64_t>& dropped) : dropped_(dropped) {}

    // Runs on the callback's thread, so a full queue drops the report and counts it instead of
    // waiting. Both counters only grow: with tail 4100 and head 5, 4095 slots are in use and the
    // event goes to slot 4; the next push finds 4096 in use and drops.
    void push(const detail::MixEvent& event) override {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= kCapacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        slots_[tail % kCapacity] = event;
        // Stored last with release, so a pop that sees the new tail also sees the filled slot.
        tail_.store(tail + 1, std::memory_order_release);
    }

    bool pop(detail::MixEvent& event) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        event = slots_[head % kCapacity];
        // The slot is given back only after it was copied out; push relies on this when it
        // overwrites the slot.
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    static constexpr uint64_t kCapacity = 4096;
    std::array<detail::MixEvent, kCapacity> slots_{};
    std::atomic<uint64_t> head_{0};
    std::atomic<uint64_t> tail_{0};
    std::atomic<uint64_t>& dropped_;
};

std::shared_ptr<AudioMixer> AudioMixer::shared() {
    // Made once and never destroyed: SDL's thread may call the mixer until the process ends. The
    // device is closed at exit, before the rest of the process is torn down.
    static std::shared_ptr<AudioMixer>* instance = [] {
        auto* mixer = new std::shared_ptr<AudioMixer>(std::make_shared<AudioMixer>(false));
        (*mixer)->openDevice();
        std::atexit([] { (*instance)->closeDevice(); });
        return mixer;
    }();
    return *instance;
}

std::shared_ptr<AudioMixer> AudioMixer::makeOffline() {
    return std::make_shared<AudioMixer>(true);
}

AudioMixer::AudioMixer(bool offline)
    : offline_(offline), events_(std::make_unique<EventQueue>(droppedEvents_)) {
    // An empty list from the start lets addSource and removeSource copy *ownedSources_ without
    // testing for null.
    publish(std::make_unique<SourceList>());
    service_ = std::thread([this] { serviceLoop(); });
}

// The device goes first, so that SDL no longer calls into the mixer; then the service thread is
// joined. stopping_ is set under mutex_ because serviceLoop tests it under the same lock before
// waiting; otherwise the wake-up could fall between the test and the wait.
AudioMixer::~AudioMixer() {
    closeDevice();
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    serviceWake_.notify_all();
    if (service_.joinable()) service_.join();
    sources_.store(nullptr);
}

// ---- The device ----

bool AudioMixer::openDevice() {
    if (offline_) return false;
    // Called before the lock is taken, since closeDevice locks mutex_ itself.
    closeDevice();
    std::lock_guard lock(mutex_);
    // The driver is chosen anew at each opening (SDL_AUDIODRIVER may have changed).
    if (SDL_GetCurrentAudioDriver()) SDL_AudioQuit();
    SDL_AudioSpec wanted{};
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = uint8_t(kChannels);
    wanted.samples = uint16_t(kPeriodFrames);
    wanted.callback = deviceCallback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    auto tryOpen = [&]() -> SDL_AudioDeviceID {
        // The last 0 allows no changes to the format: SDL converts for the hardware, and the
        // callback gets the float stereo asked for.
        return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    };
    SDL_AudioDeviceID device = SDL_AudioInit(nullptr) == 0 ? tryOpen() : 0;
    if (device == 0) {
        logFormat("media::AudioMixer: no audio device (%s); the mix goes to SDL's dummy driver", SDL_GetError());
        if (SDL_GetCurrentAudioDriver()) SDL_AudioQuit();
        device = SDL_AudioInit("dummy") == 0 ? tryOpen() : 0;
        if (device == 0) {
            logFormat("media::AudioMixer: the dummy audio driver does not open either: %s", SDL_GetError());
            return false;
        }
    }
    device_ = device;
    driver_ = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
    devicePeriod_ = obtained.samples;
    // SDL opens a device paused; the callbacks start here.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void AudioMixer::closeDevice() {
    uint32_t device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
        device_ = 0;
        driver_.clear();
        devicePeriod_ = 0;
    }
    // Waits for the callback to finish; the callback takes no lock of ours.
    if (device) SDL_CloseAudioDevice(device);
}

bool AudioMixer::isDeviceOpen() const {
    std::lock_guard lock(mutex_);
    return device_ != 0;
}

std::string AudioMixer::driverName() const {
    std::lock_guard lock(mutex_);
    return driver_;
}

int AudioMixer::deviceLatencyFrames() const {
    std::lock_guard lock(mutex_);
    return devicePeriod_;
}

void AudioMixer::deviceCallback(void* mixer, uint8_t* stream, int bytes) {
    // A stereo float frame is 8 bytes, so 8192 bytes make 1024 frames.
    static_cast<AudioMixer*>(mixer)->render(reinterpret_cast<float*>(stream),
                                            bytes / int(sizeof(float) * kChannels));
}

// ---- The mix ----

void AudioMixer::render(float* out, int frames) {
    // Must come before sources_ is loaded: a callback that still gets the old list is then
    // included in the stamp publish reads after its store.
    callbacksStarted_.fetch_add(1);
    std::memset(out, 0, size_t(std::max(frames, 0)) * kChannels * sizeof(float));
    const uint64_t first = framesRendered_.load(std::memory_order_relaxed);
    const SourceList* list = sources_.load();
    if (list && frames > 0) {
        const int64_t now = steadyNanos();
        for (const auto& source : list->sources) source->mix(out, frames, first, now, *events_);
        // Clamped after all sources are added, so 0.7 + 0.7 - 0.6 gives 0.8 rather than a value
        // cut off halfway.
        for (int i = 0; i < frames * kChannels; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }
    framesRendered_.store(first + uint64_t(std::max(frames, 0)), std::memory_order_release);
    callbacksFinished_.fetch_add(1);
}

// ---- Sources ----

void AudioMixer::publish(std::unique_ptr<SourceList> list) {
    // Under mutex_ (or in the constructor): the owner of the list the callback sees.
    const SourceList* raw = list.get();
    std::shared_ptr<const void> old(ownedSources_.release());
    ownedSources_.reset(list.release());
    sources_.store(raw);
    // Read after the store, so it counts each callback that could have loaded the old list. With
    // callback 8 running, the stamp is 8 and finished is 7; the list stays until finished reaches
    // 8.
    if (old) retired_.push_back({callbacksStarted_.load(), std::move(old)});
}

void AudioMixer::addSource(std::shared_ptr<detail::AudioSource> source, EventHandler handler) {
    if (!source) return;
    {
        std::lock_guard lock(mutex_);
        auto list = std::make_unique<SourceList>(*ownedSources_);
        list->sources.push_back(source);
        handlers_[source->id()] = std::move(handler);
        publish(std::move(list));
    }
    serviceWake_.notify_all();
}

// The caller keeps `source` alive during the call, since its id is read here. The old list still
// holds a reference until it is freed.
void AudioMixer::removeSource(const detail::AudioSource* source) {
    if (!source) return;
    {
        std::lock_guard lock(mutex_);
        auto list = std::make_unique<SourceList>(*ownedSources_);
        std::erase_if(list->sources, [&](const auto& s) { return s.get() == source; });
        handlers_.erase(source->id());
        publish(std::move(list));
    }
    serviceWake_.notify_all();
}

// Unpublish `object` before calling: the stamp covers only callbacks that have started by now, not
// later ones.
void AudioMixer::retire(std::shared_ptr<const void> object) {
    if (!object) return;
    {
        std::lock_guard lock(mutex_);
        retired_.push_back({callbacksStarted_.load(), std::move(object)});
    }
    freeRetired();
    serviceWake_.notify_all();
}

void AudioMixer::freeRetired() {
    std::vector<Retired> done;
    {
        std::lock_guard lock(mutex_);
        const uint64_t finished = callbacksFinished_.load();
        auto passed = std::stable_partition(retired_.begin(), retired_.end(),
                                            [&](const Retired& r) { return r.afterCallbacks > finished; });
        // Entries with a stamp above `finished` stay in front; the others move out. When no
        // callback is running the two counts are equal, so everything retired goes at once.
        std::move(passed, retired_.end(), std::back_inserter(done));
        retired_.erase(passed, retired_.end());
    }
    // `done` goes here, outside the lock.
}

void AudioMixer::serviceLoop() {
    detail::MixEvent event;
    while (true) {
        while (events_->pop(event)) {
            EventHandler handler;
            {
                std::lock_guard lock(mutex_);
                auto it = handlers_.find(event.sourceId);
                // Copied so that it runs without the lock and may itself add or remove sources.
                // Reports of a source already removed find no handler and are skipped.
                if (it != handlers_.end()) handler = it->second;
            }
            if (!handler) continue;
            try {
                handler(event);
            } catch (...) {
                logCaughtException("media::AudioMixer's service thread");
            }
        }
        freeRetired();
        std::unique_lock lock(mutex_);
        if (stopping_.load()) return;
        // The callback never signals the condition variable, so with sources or retired objects
        // left the thread has to poll; otherwise it sleeps until notified.
        const bool idle = ownedSources_->sources.empty() && retired_.empty();
        if (idle)
            serviceWake_.wait(lock);
        else
            serviceWake_.wait_for(lock, kServicePeriod);
        if (stopping_.load()) return;
    }
}

}  // namespace platform::media
