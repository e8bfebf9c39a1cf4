#pragma once
// PVEngineOperation: one deferred step of the engine: a member of the engine called with one engine
// item (or none), due at an offset from a checkpoint. The engine keeps two lists of them, the steps
// before the next checkpoint and the steps after the last one, and its frame runs each when it is
// due; the list holds the only reference, and an operation runs once.
//
// Threads: made, held and run on the engine's frame thread, or on the main thread under the
// engine's lock.
#include <functional>
#include <memory>
#include <string>

class PVEngineGenericItem;
class PVPlaybackEngine;

class PVEngineOperation {
public:
    using Item = std::shared_ptr<PVEngineGenericItem>;

    // initWithTarget:selector:object: — `step` is a member of the engine taking a shared_ptr to an
    // engine item class (the item is handed over as that class); `selector` names it in logs.
    template <class Result, class ItemClass>
    PVEngineOperation(Result (PVPlaybackEngine::*step)(const std::shared_ptr<ItemClass>&), Item item,
                      std::string selector, double offsetFromCheckPoint, double checkPointTime = 0);

    // Runs the step on the engine.
    void start(PVPlaybackEngine& engine) const { step_(engine, item_); }

    // The engine time of the checkpoint it belongs to (after-checkpoint steps; 0 otherwise).
    double checkPointTime() const { return checkPointTime_; }
    void setCheckPointTime(double time) { checkPointTime_ = time; }
    // When it is due, counted from its checkpoint; may be negative.
    double offsetFromCheckPoint() const { return offsetFromCheckPoint_; }
    void setOffsetFromCheckPoint(double offset) { offsetFromCheckPoint_ = offset; }

    const Item& item() const { return item_; }
    const std::string& selector() const { return selector_; }

private:
    std::function<void(PVPlaybackEngine&, const Item&)> step_;
    Item item_;
    std::string selector_;
    double checkPointTime_;
    double offsetFromCheckPoint_;
};

template <class Result, class ItemClass>
PVEngineOperation::PVEngineOperation(Result (PVPlaybackEngine::*step)(const std::shared_ptr<ItemClass>&), Item item,
                                     std::string selector, double offsetFromCheckPoint, double checkPointTime)
    : step_([step](PVPlaybackEngine& engine, const Item& item) {
          (engine.*step)(std::static_pointer_cast<ItemClass>(item));
      }),
      item_(std::move(item)),
      selector_(std::move(selector)),
      checkPointTime_(checkPointTime),
      offsetFromCheckPoint_(offsetFromCheckPoint) {}
