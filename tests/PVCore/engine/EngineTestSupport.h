#pragma once
// Fixtures of the engine tests: a stage view and a delegate that record what the engine asks of
// them, engine items whose loads the test completes, holds or fails, an engine that makes those
// items and records the calls into the parts not built yet, a show built in memory, and a frame
// driver on a simulated 60-Hz clock that runs exactly what the display link runs.
#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVEngineAudioItem.h>
#include <PVCore/engine/PVEngineMovieItem.h>
#include <PVCore/engine/PVEngineOperation.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVEngineVisualTransition.h>
#include <PVCore/render/PVStageView.h>

#include <Platform/foundation/Clock.h>
#include <Platform/foundation/RunLoop.h>

#include <tests/support/PausePoint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pvtest {

constexpr double kFrame = 1.0 / 60.0;

// The time of frame k on the simulated clock (frame 0 at 0 s).
inline double frameTime(long k) {
    return double(k) / 60.0;
}
// The first frame whose time is at or after t.
inline long firstFrameAtOrAfter(double t) {
    long k = long(std::floor(t * 60.0)) - 1;
    while (frameTime(k) < t) ++k;
    return k;
}

// What happened, in order, from any thread: a name, the engine time and whether it was the main
// thread.
class EventLog {
public:
    struct Event {
        std::string name;
        double time;
        bool onMainThread;
    };
    void record(std::string name, double time = 0) {
        std::lock_guard guard(mutex_);
        events_.push_back({std::move(name), time, platform::RunLoop::isMainThread()});
    }
    std::vector<Event> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const Event& event : events()) names.push_back(event.name);
        return names;
    }
    size_t count(const std::string& name) const {
        size_t n = 0;
        for (const Event& event : events()) n += event.name == name;
        return n;
    }
    // The times of every event of that name.
    std::vector<double> times(const std::string& name) const {
        std::vector<double> times;
        for (const Event& event : events())
            if (event.name == name) times.push_back(event.time);
        return times;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Records draws, layer changes and overlays; `drawPause` lets a test stop the frame thread inside
// a draw (holding the engine lock).
class RecordingStage : public PVStageView {
public:
    RecordingStage(const std::shared_ptr<PVDocument>& document, EventLog& log)
        : PVStageView(platform::Rect::make(0, 0, 1920, 1080), document), log_(log) {}
    void draw() override {
        draws.fetch_add(1);
        drawPause.reach();
    }
    void setBackgroundTexture(const std::shared_ptr<PVTexture>& texture, PVTransformValues) override {
        log_.record(texture ? "background" : "background cleared");
    }
    void setForegroundTexture(const std::shared_ptr<PVTexture>& texture, PVTransformValues, float) override {
        log_.record(texture ? "foreground" : "foreground cleared");
    }
    void createStatusTextureForType(PVStatusOverlayType type, double duration) override {
        log_.record("overlay " + std::to_string(type), duration);
    }
    std::atomic<long> draws{0};
    PausePoint drawPause;

private:
    EventLog& log_;
};

class RecordingDelegate : public PVPlaybackEngineDelegate {
public:
    explicit RecordingDelegate(EventLog& log) : log_(log) {}
    void engineWillStartPlaying(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&) override {
        log_.record("willStartPlaying");
    }
    void engineDidStartPlaying(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&) override {
        log_.record("didStartPlaying");
    }
    void engineWillStopPlaying(PVPlaybackEngine& engine, const std::shared_ptr<PVDocument>&) override {
        log_.record("willStopPlaying", engine.currentTime());
    }
    void engineDidStopPlaying(PVPlaybackEngine& engine, const std::shared_ptr<PVDocument>&) override {
        log_.record("didStopPlaying", engine.currentTime());
    }
    void engineDidloopAround(PVPlaybackEngine& engine, const std::shared_ptr<PVDocument>&) override {
        log_.record("didloopAround", engine.currentTime());
    }
    void engineIsPlayingAtTime(PVPlaybackEngine&, double runningTime) override {
        log_.record("isPlayingAtTime", runningTime);
    }

private:
    EventLog& log_;
};

// How a test item's load ends: at once, when the test says so, or with a failure.
enum class Load { Completes, Held, Fails };

// The part of the test items that records and loads: mixed into each engine item class.
template <class Base>
class TestItem : public Base {
public:
    template <class... Args>
    TestItem(EventLog& log, std::shared_ptr<platform::Clock> clock, Load load, std::string name, Args&&... args)
        : Base(std::forward<Args>(args)...), name(std::move(name)), log_(log), clock_(std::move(clock)), load_(load) {}

    void load() override {
        this->willLoad();
        if (load_ == Load::Completes) finishLoad();
        if (load_ == Load::Fails) this->didFailToLoad("the test fails it");
    }
    // Ends a held load (any thread).
    void finishLoad() {
        loaded_.store(true);
        this->didLoad();
        log_.record(name + " loaded", clock_->now());
    }
    void failLoad() { this->didFailToLoad("the test fails it"); }
    void prepare() override { log_.record(name + " prepare", clock_->now()); }
    void startAtTime(double time) override {
        log_.record(name + " start", clock_->now());
        startedWhileLoaded.store(loaded_.load());
        Base::startAtTime(time);
    }
    void stop() override {
        if (this->isStarted()) log_.record(name + " stop", clock_->now());
        Base::stop();
    }
    void unload() override {
        loaded_.store(false);
        Base::unload();
        log_.record(name + " unload", clock_->now());
    }
    bool isLoadedByTest() const { return loaded_.load(); }

    const std::string name;
    std::atomic<bool> startedWhileLoaded{false};

protected:
    EventLog& log_;
    std::shared_ptr<platform::Clock> clock_;
    const Load load_;
    std::atomic<bool> loaded_{false};
};

class TestVisualItem : public TestItem<PVEngineVisualItem> {
public:
    using TestItem::TestItem;
    bool isBitmapLoaded() const override { return loaded_.load(); }
    bool isTextureLoaded() const override { return loaded_.load(); }
};

class TestMovieItem : public TestItem<PVEngineMovieItem> {
public:
    using TestItem::TestItem;
    bool isBitmapLoaded() const override { return loaded_.load(); }
    bool isTextureLoaded() const override { return loaded_.load(); }
};

class TestAudioItem : public TestItem<PVEngineAudioItem> {
public:
    using TestItem::TestItem;
    bool isLoaded() const override { return loaded_.load(); }
    // The player calls an item without a player would make, in order, apart from the engine's log.
    void pause() override { playerCalls.record("pause"); }
    void setPosition(double seconds) override { playerCalls.record("position", seconds); }
    void setLoopedTime(double seconds) override { playerCalls.record("loopedTime", seconds); }
    EventLog playerCalls;
};

// A transition of the test's fractions and duration.
class TestTransition : public PVEngineVisualTransition {
public:
    TestTransition(std::shared_ptr<PVTransitionItem> item, std::shared_ptr<PVStageView> view, double start,
                   double finish)
        : PVEngineVisualTransition(std::move(item), std::move(view)), start_(start), finish_(finish) {}
    double startFraction() const override { return start_; }
    double finishFraction() const override { return finish_; }

private:
    double start_, finish_;
};

// Makes test items for the model items (completing at once unless the test scripts another end)
// and records the calls into the parts that are not built yet.
class TestEngine : public PVPlaybackEngine {
public:
    // Set before the engine plays.
    EventLog* log = nullptr;
    std::shared_ptr<platform::Clock> itemClock;
    std::map<const void*, Load> loads;  // by model item
    std::map<const void*, std::string> names;
    // When set, the fractions of every transition the factory makes.
    std::optional<std::pair<double, double>> transitionFractions;

    // Every engine item made, in order.
    std::vector<std::shared_ptr<PVEngineGenericItem>> made() const {
        std::lock_guard guard(madeMutex_);
        return made_;
    }
    template <class T>
    std::vector<std::shared_ptr<T>> madeFor(const void* model) const {
        std::vector<std::shared_ptr<T>> items;
        std::lock_guard guard(madeMutex_);
        for (size_t i = 0; i < made_.size(); ++i)
            if (madeModels_[i] == model)
                if (auto item = std::dynamic_pointer_cast<T>(made_[i])) items.push_back(item);
        return items;
    }

    std::shared_ptr<PVEngineVisualItem> engineImageItemForVisualItem(const std::shared_ptr<PVVisualItem>& item,
                                                                     const std::shared_ptr<PVSlide>& slide) override {
        return remember(item.get(), platform::make<TestVisualItem>(*log, itemClock, loadFor(item.get()),
                                                                   nameFor(item.get()), slide->duration()));
    }
    std::shared_ptr<PVEngineVisualItem> engineMovieItemForVisualItem(const std::shared_ptr<PVVisualItem>& item,
                                                                     const std::shared_ptr<PVSlide>& slide) override {
        return remember(item.get(), platform::make<TestMovieItem>(*log, itemClock, loadFor(item.get()), nameFor(item.get()),
                                                                  std::dynamic_pointer_cast<PVMovieItem>(item),
                                                                  slide->duration()));
    }
    std::shared_ptr<PVEngineAudioItem> engineAudioItemForAudioItem(const std::shared_ptr<PVAudioItem>& item) override {
        return remember(item.get(), platform::make<TestAudioItem>(*log, itemClock, loadFor(item.get()),
                                                                  nameFor(item.get()), item, nullptr, nullptr, fps(),
                                                                  std::weak_ptr<PVPlaybackEngine>(),
                                                                  audioDeviceUID()));
    }

    // The ducking and locked-audio calls are recorded; with `realAudio` they also do their work.
    bool pushDuckingItem(const ItemPtr& item) override {
        record("pushDucking", item);
        return realAudio && PVPlaybackEngine::pushDuckingItem(item);
    }
    void popDuckingItem(const ItemPtr& item) override {
        record("popDucking", item);
        if (realAudio) PVPlaybackEngine::popDuckingItem(item);
    }
    void updateFadeoutStartTimeForActiveDuckingItem(const ItemPtr& item) override {
        record("releaseDucking", item);
        if (realAudio) PVPlaybackEngine::updateFadeoutStartTimeForActiveDuckingItem(item);
    }
    void updateActiveDuckingItem() override {
        record("electDucking", nullptr);
        if (realAudio) PVPlaybackEngine::updateActiveDuckingItem();
    }
    void _pauseLockedAudioItems(const AudioItems& items) override {
        for (const auto& item : items) record("pauseLockedAudio", item);
        if (realAudio) PVPlaybackEngine::_pauseLockedAudioItems(items);
    }
    bool realAudio = false;
    void iPhoneSendPlay() override { record("phone play", nullptr); }
    void iPhoneSendPause() override { record("phone pause", nullptr); }
    void iPhoneSendStop() override { record("phone stop", nullptr); }
    void iPhoneSendDidPassCheckPointAtIndex(long index, double) override {
        record("phone checkpoint " + std::to_string(index), nullptr);
    }

protected:
    void removeAllCachedTextureTiles() override {
        record("tile cache emptied", nullptr);
        PVPlaybackEngine::removeAllCachedTextureTiles();
    }
    TransitionPtr visualTransitionForTransitionItem(const std::shared_ptr<PVTransitionItem>& item) override {
        TransitionPtr made = PVPlaybackEngine::visualTransitionForTransitionItem(item);
        if (!made || !transitionFractions) return made;
        return platform::make<TestTransition>(item, stageView(), transitionFractions->first,
                                              transitionFractions->second);
    }

    // Remembers an item made for the model (for engines that make their own test items).
    template <class T>
    std::shared_ptr<T> remember(const void* model, std::shared_ptr<T> item) {
        std::lock_guard guard(madeMutex_);
        made_.push_back(item);
        madeModels_.push_back(model);
        return item;
    }
    Load loadFor(const void* model) const {
        auto found = loads.find(model);
        return found == loads.end() ? Load::Completes : found->second;
    }
    std::string nameFor(const void* model) const {
        auto found = names.find(model);
        return found == names.end() ? "item" : found->second;
    }

private:
    void record(const std::string& what, const ItemPtr& item) {
        std::string name = what;
        if (auto named = std::dynamic_pointer_cast<TestItem<PVEngineVisualItem>>(item)) name += " " + named->name;
        if (auto named = std::dynamic_pointer_cast<TestItem<PVEngineMovieItem>>(item)) name += " " + named->name;
        if (auto named = std::dynamic_pointer_cast<TestItem<PVEngineAudioItem>>(item)) name += " " + named->name;
        if (log) log->record(name, itemClock ? itemClock->now() : 0);
    }

    mutable std::mutex madeMutex_;
    std::vector<std::shared_ptr<PVEngineGenericItem>> made_;
    std::vector<const void*> madeModels_;
};

// A show in memory, a recording stage and delegate, a test engine on a simulated clock and a frame
// driver. Frame k runs at exactly k / 60 s. EngineTest is the same as a GoogleTest fixture.
class EngineFixture {
public:
    EngineFixture() {
        auto show = PVDocument::make();
        show->settings()->setWidth(1920);
        show->settings()->setHeight(1080);
        useDocument(show);
        delegate = std::make_shared<RecordingDelegate>(log);
    }
    // Plays another document (one a PackageBuilder made) on a new stage.
    void useDocument(const std::shared_ptr<PVDocument>& show) {
        document = show;
        stage = platform::make<RecordingStage>(document, log);
    }
    ~EngineFixture() {
        if (engine && engine->isDisplayLinkRunning()) engine->performStopDisplayLink();
        PVPlaybackEngine::releaseSharedInstance();
        engine.reset();
        drainMainLoop();
    }

    // A slide appended to the show, coming in by a transition of the type and duration given.
    std::shared_ptr<PVSlide> addSlide(double duration, unsigned long continueType = PVContinueTypeAfterDuration,
                                      long transitionType = 2, double transitionDuration = 1.0) {
        auto slide = PVSlide::slideWithDocument(document, document);
        slide->setAtomic_duration(duration);
        slide->setAtomic_continueType(PVContinueType(continueType));
        slide->transitionItem()->setAtomic_type(PVTransitionType(transitionType));
        slide->transitionItem()->setAtomic_duration(transitionDuration);
        auto slides = document->slides();
        slides.push_back(slide);
        document->setSlides(slides);
        return slide;
    }
    // An image on the slide, shown by a test item of that name whose load ends as given.
    std::shared_ptr<PVImageItem> addImage(const std::shared_ptr<PVSlide>& slide, std::string name,
                                          Load load = Load::Completes) {
        auto image = PVModelElement::make<PVImageItem>(document, slide);
        slide->insertObjectInVisualItemsAtIndex(image, slide->countOfVisualItems());
        script(image.get(), std::move(name), load);
        return image;
    }
    // The name and load of the test item made for a model item.
    void script(const void* model, std::string name, Load load = Load::Completes) {
        scripted[model] = {std::move(name), load};
    }

    // The shared engine on the simulated clock, with the items' scripts (in place before it plays).
    template <class Engine = TestEngine>
    void makeEngine(double fadeDuration = 1.0, unsigned long option = PVEngineOptionDefault, double frameRate = 60) {
        engine = PVPlaybackEngine::sharedEngineWithDocument<Engine>(document, delegate, std::nullopt, std::nullopt,
                                                                    stage, nullptr, frameRate, fadeDuration, option);
        ASSERT_TRUE(engine);
        engine->setClock(clock);
        engine->log = &log;
        engine->itemClock = clock;
        for (const auto& [model, script] : scripted) {
            engine->names[model] = script.first;
            engine->loads[model] = script.second;
        }
    }
    // Plays without a display link; the first slide's loads run to their end.
    void play(long first = -1, long last = -1) {
        ASSERT_EQ(engine->playFromSlide(first, last, false), 0);
        engine->loadingQueue()->sync([] {});
    }

    // One refresh at the clock's time (frame `frameNumber`), the loads it started run to their end,
    // then the clock moves on to the next frame's time.
    void frame() {
        refresh();
        goToFrame(frameNumber + 1);
    }
    // The refresh alone, the clock staying where it is.
    void refresh() {
        DisplayLinkCallback(engine.get());
        engine->loadingQueue()->sync([] {});
    }
    // Moves the clock to frame k (not before the clock's time).
    void goToFrame(long k) {
        frameNumber = k;
        clock->advance(frameTime(k) - clock->now());
    }
    // Lets `seconds` pass between frames; the next frame is the first one at or after that moment.
    void wait(double seconds) {
        clock->advance(seconds);
        goToFrame(firstFrameAtOrAfter(clock->now()));
    }
    // Frames until the condition holds before a frame (at most `limit`); answers whether it held.
    bool framesUntil(const std::function<bool()>& condition, long limit = 100000) {
        for (long i = 0; i < limit; ++i) {
            if (condition()) return true;
            frame();
        }
        return condition();
    }
    void frames(long count) {
        for (long i = 0; i < count; ++i) frame();
    }
    // Frames up to (not including) frame k.
    void framesUntilFrame(long k) {
        while (frameNumber < k) frame();
    }
    static void drainMainLoop() {
        while (platform::RunLoop::main().pump()) {
        }
    }
    template <class T = TestVisualItem>
    std::shared_ptr<T> itemFor(const void* model, size_t which = 0) const {
        auto items = engine->madeFor<T>(model);
        return which < items.size() ? items[which] : nullptr;
    }

    EventLog log;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(0.0);
    long frameNumber = 0;
    std::shared_ptr<PVDocument> document;
    std::shared_ptr<RecordingStage> stage;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<TestEngine> engine;
    std::map<const void*, std::pair<std::string, Load>> scripted;
};

class EngineTest : public testing::Test, public EngineFixture {};

// The viewer's jump to a slide and click, as the stage view sends them.
inline void jumpToSlide(PVPlaybackEngine& engine, long index) {
    engine.jumpToSlide(index);
}
inline void click(PVPlaybackEngine& engine) {
    engine.handleMouseClick();
}

}  // namespace pvtest
