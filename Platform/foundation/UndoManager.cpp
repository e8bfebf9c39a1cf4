/*
 * Records actions that reverse changes, gathers them in groups and plays whole groups back. New
 * actions land in open_, which moves to the undo stack when the outermost group closes. While
 * perform runs a group, reversing_ points to a fresh group that catches whatever the actions
 * register, and that group goes to the opposite stack; this is how undo feeds redo and the other
 * way round. Targets are held weakly, so groups whose targets have all gone are passed over.
 */
#include <Platform/foundation/UndoManager.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/foundation/detail/SameOwner.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace platform {

// The end-of-turn hook uses weak_from_this, which works only when a shared_ptr owns the manager.
std::shared_ptr<UndoManager> UndoManager::make() {
    return std::shared_ptr<UndoManager>(new UndoManager);
}

bool UndoManager::Group::hasLiveAction() const {
    return std::any_of(actions.begin(), actions.end(), [](const Action& a) { return !a.target.expired(); });
}

void UndoManager::registerAction(std::shared_ptr<void> target, std::function<void(void*)> invoke) {
    if (!target) throw Exception(Exception::InvalidArgument, "UndoManager::registerUndo needs a target");
    if (!invoke) throw Exception(Exception::InvalidArgument, "UndoManager::registerUndo needs an action");
    // Comes after the argument checks, so a missing target or action throws even while
    // registration is off.
    if (!isUndoRegistrationEnabled()) return;
    Action action{target, std::move(invoke)};
    // Must come before the grouping and redo code below: an action registered during undo or redo
    // belongs to the reverse group and must not clear the redo stack.
    if (reversing_) {
        reversing_->actions.push_back(std::move(action));
        return;
    }
    if (groupingLevel_ == 0) {
        if (!groupsByEvent_)
            throw Exception(Exception::InternalInconsistency,
                            "UndoManager: registration outside a group while grouping by event is off");
        beginUndoGrouping();
        openedByEvent_ = true;
        closeGroupAtEndOfTurn();
    }
    // A new change makes the recorded redo steps out of date, so the redo stack is emptied.
    open_.actions.push_back(std::move(action));
    // Discarded closures are destroyed once the stacks are consistent again: what they own may reach
    // back into the manager from its destructor (removeAllActionsWithTarget). The same holds below.
    const auto discarded = std::exchange(redoStack_, {});
}

void UndoManager::closeGroupAtEndOfTurn() {
    // One hook serves the whole turn, even if undo closes the by-event group and a later
    // registration opens another.
    if (endOfTurnHookPending_) return;
    endOfTurnHookPending_ = true;
    // The weak pointer keeps a waiting hook from prolonging the manager's life.
    RunLoop::main().runAtEndOfTurn([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->endOfTurnHookPending_ = false;
        // An explicit group still open inside the by-event one keeps it open until the next turn.
        if (!self->openedByEvent_) return;
        if (self->groupingLevel_ == 1) self->endUndoGrouping();
        else self->closeGroupAtEndOfTurn();
    });
}

void UndoManager::beginUndoGrouping() {
    ++groupingLevel_;
}

void UndoManager::endUndoGrouping() {
    if (groupingLevel_ == 0) throw Exception(Exception::InternalInconsistency, "endUndoGrouping without an open group");
    // Inner groups only count levels; their actions join the outermost group and are undone in one
    // step.
    if (--groupingLevel_ != 0) return;
    openedByEvent_ = false;
    Group group = std::move(open_);
    // open_ is reset and the group stored before the listener is told, so the listener sees the
    // finished state. A group without actions leaves no undo step, and its name is lost.
    open_ = Group();
    if (group.actions.empty()) return;
    undoStack_.push_back(std::move(group));
    tell(Change::Done);
}

void UndoManager::tell(Change change) const {
    if (changeListener_) changeListener_(change);
}

const UndoManager::Group* UndoManager::newestLiveGroup(const std::vector<Group>& stack) {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (it->hasLiveAction()) return &*it;
    return nullptr;
}

bool UndoManager::perform(std::vector<Group>& from, std::vector<Group>& to, State state) {
    if (state_ != State::Idle) throw Exception(Exception::InternalInconsistency, "undo or redo inside undo or redo");
    // Lets undo follow a registration in the same turn without waiting for the end-of-turn hook. A
    // group opened explicitly is the caller's to close, so it throws instead.
    if (groupingLevel_ == 1 && openedByEvent_) endUndoGrouping();
    if (groupingLevel_ != 0)
        throw Exception(Exception::InternalInconsistency, "undo or redo while an undo group is open");
    // Groups whose targets are all gone are dropped on the way.
    std::vector<Group> dropped;
    while (!from.empty() && !from.back().hasLiveAction()) {
        dropped.push_back(std::move(from.back()));
        from.pop_back();
    }
    if (from.empty()) return false;
    // Taken off the stack before running, so actions that change the stacks cannot invalidate it.
    Group group = std::move(from.back());
    from.pop_back();

    Group reverse;
    // The name carries over to the opposite stack unless an action sets another through
    // setActionName.
    reverse.name = group.name;
    state_ = state;
    reversing_ = &reverse;
    // Declared after the groups and therefore destroyed first: state_ and reversing_ are reset, on
    // return or exception, before the closures in those groups go.
    struct Restore {
        UndoManager& manager;
        ~Restore() {
            manager.state_ = State::Idle;
            manager.reversing_ = nullptr;
        }
    } restore{*this};
    size_t remaining = group.actions.size();  // actions run last first
    try {
        // remaining drops only after an action succeeds. With three actions, if the third succeeds
        // and the second throws, remaining is 2, so the first two go back on the stack.
        for (; remaining > 0; --remaining) {
            const Action& action = group.actions[remaining - 1];
            // The lock keeps the target alive during the call; an action whose target has gone is
            // skipped.
            if (std::shared_ptr<void> target = action.target.lock()) action.invoke(target.get());
        }
    } catch (...) {
        // The stacks stay true to the model: what was reversed can be reversed back, and the actions
        // not performed (the failing one included) can be tried again.
        group.actions.resize(remaining);
        from.push_back(std::move(group));
        if (!reverse.actions.empty()) to.push_back(std::move(reverse));
        throw;
    }
    if (!reverse.actions.empty()) to.push_back(std::move(reverse));
    return true;
}

void UndoManager::undo() {
    // The listener is told after perform has returned and state_ is Idle again; nothing is told
    // when there was nothing to undo.
    if (perform(undoStack_, redoStack_, State::Undoing)) tell(Change::Undone);
}

void UndoManager::redo() {
    if (perform(redoStack_, undoStack_, State::Redoing)) tell(Change::Redone);
}

bool UndoManager::canUndo() const {
    return (groupingLevel_ > 0 && open_.hasLiveAction()) || newestLiveGroup(undoStack_);
}

bool UndoManager::canRedo() const { return newestLiveGroup(redoStack_) != nullptr; }

// Calls nest: two disables need two enables before registration resumes.
void UndoManager::disableUndoRegistration() { ++disableCount_; }

void UndoManager::enableUndoRegistration() {
    if (disableCount_ == 0) {
        logLine("UndoManager: enableUndoRegistration without a matching disable, ignored");
        return;
    }
    --disableCount_;
}

void UndoManager::removeAllActions() {
    const auto undo = std::exchange(undoStack_, {});
    const auto redo = std::exchange(redoStack_, {});
    // Only the actions go; the grouping level stays, so a later endUndoGrouping still finds its
    // match.
    const auto open = std::exchange(open_.actions, {});
    const auto reversing = reversing_ ? std::exchange(reversing_->actions, {}) : std::vector<Action>();
}

void UndoManager::removeAllActionsWithTarget(const std::weak_ptr<const void>& target) {
    std::vector<Action> removed;
    auto strip = [&](Group& group) {
        // The partition is stable because perform depends on the order of the remaining actions.
        auto first = std::stable_partition(group.actions.begin(), group.actions.end(), [&target](const Action& a) {
            return !detail::sameOwner(a.target, target);
        });
        std::move(first, group.actions.end(), std::back_inserter(removed));
        group.actions.erase(first, group.actions.end());
    };
    for (std::vector<Group>* stack : {&undoStack_, &redoStack_}) {
        for (Group& group : *stack) strip(group);
        std::erase_if(*stack, [](const Group& group) { return group.actions.empty(); });
    }
    // The open and reverse groups may end up empty but stay in place, as they are still being
    // filled.
    strip(open_);
    if (reversing_) strip(*reversing_);
}

void UndoManager::setActionName(std::string name) {
    if (reversing_) reversing_->name = std::move(name);
    else if (groupingLevel_ > 0) open_.name = std::move(name);
    else if (!undoStack_.empty()) undoStack_.back().name = std::move(name);
}

std::string UndoManager::undoActionName() const {
    // Follows the same choice as canUndo, so the name belongs to the group that makes it answer
    // true.
    if (groupingLevel_ > 0 && open_.hasLiveAction()) return open_.name;
    const Group* group = newestLiveGroup(undoStack_);
    return group ? group->name : std::string();
}

std::string UndoManager::redoActionName() const {
    const Group* group = newestLiveGroup(redoStack_);
    return group ? group->name : std::string();
}

}  // namespace platform
