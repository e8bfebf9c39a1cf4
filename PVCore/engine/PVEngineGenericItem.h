#pragma once
// PVEngineGenericItem: the base of the engine items, the playback counterparts of a slide's items.
// The engine makes them ahead of their slide's checkpoint, has them load on its loading queue,
// starts and stops them on its time line and, for the visual ones, hands them to the transitions
// for drawing. An item's life: made, loading (willLoad on the thread that made it, load on the
// loading queue), loaded, started (startTime = the engine time of the start), stopped (startTime
// -1), unloading, unloaded. It may be unloaded without ever starting (a discarded preload).
//
// A load that gives up (a file that cannot be read, a player that cannot be made) reports it with
// `didFailToLoad`: the item then counts as done loading for the engine's checkpoint test, so it
// never holds the show, and it is never drawn or heard, since it is not loaded.
//
// Threads: the flags and times are atomic, written by the loading queue and by the engine's frame
// thread and read by both and by the renderer. An item is unloaded only after it was stopped, or
// before it ever started.
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <string>

// A ducking level at a slide time: factor 0 leaves a sound as it is, 1 silences it.
struct PVDuckingValue {
    double time = 0;
    double factor = 0;
};

class PVEngineGenericItem : public platform::Object {
public:
    // initWithDuration: — the slide's duration for visual items, 0 for audio items.
    explicit PVEngineGenericItem(double duration);

    virtual void willLoad();
    // willLoad then didLoad; subclasses do their work between the two.
    virtual void load();
    virtual void didLoad();
    // Ends a load that gives up: logged with the reason, not loading any more, and counted as done.
    void didFailToLoad(const std::string& reason);
    virtual void prepare() {}
    // didStartAtTime: the start time is t.
    virtual void startAtTime(double time);
    virtual void didStartAtTime(double time);
    virtual void idle() {}
    virtual void pause() {}
    // didStop: the start time is -1 again.
    virtual void stop();
    virtual void didStop();
    virtual void willUnload();
    // willUnload then didUnload.
    virtual void unload();
    virtual void didUnload();

    virtual bool isLoaded() const { return false; }
    bool isStarted() const { return startTime() >= 0; }
    // An item that never started counts as stopped.
    bool isStopped() const { return startTime() < 0; }
    virtual bool isUnloaded() const { return false; }
    bool hasFailedToLoad() const { return loadFailed_.load(); }

    virtual void setCurrentVolume(double volume) { currentVolume_.store(volume); }
    virtual double currentVolume() const { return currentVolume_.load(); }

    virtual bool duckingEnabled() const { return false; }
    virtual double duckingPriority() const { return 0.0; }
    virtual double duckingFactor() const { return 0.0; }
    // One frame of the item's ducking ramp at slide time t: from `startDucking` towards the
    // target's factor (0 when there is no master or the item is the master itself), reached at the
    // target's time but over 0.25 s at least. Stores the level as `currentDucking` and answers the
    // gain (1 - level) ^ 1.6.
    double updateDuckingWithMaster(const PVEngineGenericItem* master, PVDuckingValue target, double time);
    PVDuckingValue startDucking() const { return startDucking_.load(); }
    void setStartDucking(PVDuckingValue value) { startDucking_.store(value); }
    PVDuckingValue currentDucking() const { return currentDucking_.load(); }
    void setCurrentDucking(PVDuckingValue value) { currentDucking_.store(value); }

    double duration() const { return duration_.load(); }
    void setDuration(double duration) { duration_.store(duration); }
    // The engine time of the start; -1 when not started or stopped.
    double startTime() const { return startTime_.load(); }
    bool isLoading() const { return isLoading_.load(); }
    bool isUnloading() const { return isUnloading_.load(); }
    bool isThreadSafe() const { return isThreadSafe_.load(); }
    // Asks for frame-accurate media (an exporting client); nothing in the player sets it.
    bool isExport() const { return export_.load(); }
    void setExport(bool exporting) { export_.store(exporting); }

protected:
    void setThreadSafe(bool threadSafe) { isThreadSafe_.store(threadSafe); }

private:
    std::atomic<double> duration_;
    std::atomic<double> startTime_{-1};
    std::atomic<double> currentVolume_{-1};
    platform::Synchronized<PVDuckingValue> startDucking_;
    platform::Synchronized<PVDuckingValue> currentDucking_;
    std::atomic<bool> isLoading_{false};
    std::atomic<bool> isUnloading_{false};
    std::atomic<bool> loadFailed_{false};
    std::atomic<bool> isThreadSafe_{true};
    std::atomic<bool> export_{false};
};
