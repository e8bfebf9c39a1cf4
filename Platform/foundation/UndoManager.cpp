#include <Platform/foundation/UndoManager.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>

#include <algorithm>

namespace platform {

std::shared_ptr<UndoManager> UndoManager::make() {
    return std::shared_ptr<UndoManager>(new UndoManager);
}

bool UndoManager::Group::hasLiveAction() const {
    return std::any_of(actions.begin(), actions.end(), [](const Action& a) { return !a.target.expired(); });
}

void UndoManager::registerAction(std::shared_ptr<void> target, std::function<void(void*)> invoke) {
    if (!target) throw Exception(Exception::InvalidArgument, "UndoManager::registerUndo needs a target");
    if (!invoke) throw Exception(Exception::InvalidArgument, "UndoManager::registerUndo needs an action");
    if (!isUndoRegistrationEnabled()) return;
    Action action{target, std::move(invoke)};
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
    open_.actions.push_back(std::move(action));
    redoStack_.clear();
}

void UndoManager::closeGroupAtEndOfTurn() {
    if (endOfTurnHookPending_) return;
    endOfTurnHookPending_ = true;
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
    if (--groupingLevel_ != 0) return;
    openedByEvent_ = false;
    Group group = std::move(open_);
    open_ = Group();
    if (!group.actions.empty()) undoStack_.push_back(std::move(group));
}

const UndoManager::Group* UndoManager::newestLiveGroup(const std::vector<Group>& stack) {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (it->hasLiveAction()) return &*it;
    return nullptr;
}

void UndoManager::perform(std::vector<Group>& from, std::vector<Group>& to, State state) {
    if (state_ != State::Idle) throw Exception(Exception::InternalInconsistency, "undo or redo inside undo or redo");
    if (groupingLevel_ == 1 && openedByEvent_) endUndoGrouping();
    if (groupingLevel_ != 0)
        throw Exception(Exception::InternalInconsistency, "undo or redo while an undo group is open");
    // Groups whose targets are all gone are dropped on the way.
    while (!from.empty() && !from.back().hasLiveAction()) from.pop_back();
    if (from.empty()) return;
    Group group = std::move(from.back());
    from.pop_back();

    Group reverse;
    reverse.name = group.name;
    state_ = state;
    reversing_ = &reverse;
    struct Restore {
        UndoManager& manager;
        ~Restore() {
            manager.state_ = State::Idle;
            manager.reversing_ = nullptr;
        }
    } restore{*this};
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        std::shared_ptr<void> target = it->target.lock();
        if (target) it->invoke(target.get());
    }
    if (!reverse.actions.empty()) to.push_back(std::move(reverse));
}

void UndoManager::undo() { perform(undoStack_, redoStack_, State::Undoing); }

void UndoManager::redo() { perform(redoStack_, undoStack_, State::Redoing); }

bool UndoManager::canUndo() const {
    return (groupingLevel_ > 0 && open_.hasLiveAction()) || newestLiveGroup(undoStack_);
}

bool UndoManager::canRedo() const { return newestLiveGroup(redoStack_) != nullptr; }

void UndoManager::disableUndoRegistration() { ++disableCount_; }

void UndoManager::enableUndoRegistration() {
    if (disableCount_ == 0) {
        logLine("UndoManager: enableUndoRegistration without a matching disable, ignored");
        return;
    }
    --disableCount_;
}

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    open_.actions.clear();
    if (reversing_) reversing_->actions.clear();
}

void UndoManager::removeAllActionsWithTarget(const std::weak_ptr<const void>& target) {
    auto sameTarget = [&target](const Action& action) {
        return !action.target.owner_before(target) && !target.owner_before(action.target);
    };
    auto strip = [&sameTarget](Group& group) { std::erase_if(group.actions, sameTarget); };
    for (std::vector<Group>* stack : {&undoStack_, &redoStack_}) {
        for (Group& group : *stack) strip(group);
        std::erase_if(*stack, [](const Group& group) { return group.actions.empty(); });
    }
    strip(open_);
    if (reversing_) strip(*reversing_);
}

void UndoManager::setActionName(std::string name) {
    if (reversing_) reversing_->name = std::move(name);
    else if (groupingLevel_ > 0) open_.name = std::move(name);
    else if (!undoStack_.empty()) undoStack_.back().name = std::move(name);
}

std::string UndoManager::undoActionName() const {
    if (groupingLevel_ > 0 && open_.hasLiveAction()) return open_.name;
    const Group* group = newestLiveGroup(undoStack_);
    return group ? group->name : std::string();
}

std::string UndoManager::redoActionName() const {
    const Group* group = newestLiveGroup(redoStack_);
    return group ? group->name : std::string();
}

}  // namespace platform
