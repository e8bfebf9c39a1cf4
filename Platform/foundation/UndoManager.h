#pragma once
// UndoManager: the undo and redo stacks of a document. Model setters register the inverse of each
// change as a closure on a target, which is held weakly (an action whose target is gone is dropped).
//
// - Registrations are collected in groups; undo and redo work a whole group at a time, its actions in
//   reverse order of registration.
// - Actions registered while undoing go to the redo stack; while redoing, to the undo stack; any other
//   registration clears the redo stack.
// - With `groupsByEvent` (the default), the first registration outside a group opens one that closes at
//   the end of the main loop's turn; `beginUndoGrouping`/`endUndoGrouping` make explicit groups
//   (nested ones merge into the outermost).
//
// - A change listener hears of every change the stacks stand for: a group closed with actions in it
//   (Done), a group undone (Undone) and one redone (Redone); a document's change count follows it.
//
// For use on the main thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

class UndoManager : public std::enable_shared_from_this<UndoManager> {
public:
    static std::shared_ptr<UndoManager> make();

    enum class Change { Done, Undone, Redone };
    // Called after each change, on the thread that made it; an empty function removes the listener.
    void setChangeListener(std::function<void(Change)> listener) { changeListener_ = std::move(listener); }

    // Records `action`, to be called with the target on undo (or redo). Ignored while registration is
    // disabled. Throws platform::Exception for a null target or an empty action, and for a registration
    // outside any group when `groupsByEvent` is off.
    template <class T>
    void registerUndo(const std::shared_ptr<T>& target, std::type_identity_t<std::function<void(T&)>> action) {
        if (!action) registerAction(target, nullptr);
        else registerAction(target, [action = std::move(action)](void* t) { action(*static_cast<T*>(t)); });
    }

    // Undoes the newest group (closing the open by-event group first). Throws platform::Exception
    // while an explicit group is open. An exception from an action is passed on after the actions
    // that ran have their reverse on the other stack and the rest stay on this one.
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return state_ == State::Undoing; }
    bool isRedoing() const { return state_ == State::Redoing; }

    void beginUndoGrouping();
    // Throws platform::Exception without an open group.
    void endUndoGrouping();
    int groupingLevel() const { return groupingLevel_; }
    bool groupsByEvent() const { return groupsByEvent_; }
    void setGroupsByEvent(bool groupsByEvent) { groupsByEvent_ = groupsByEvent; }

    // Disabling nests; an enable without a matching disable is logged and ignored.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return disableCount_ == 0; }

    void removeAllActions();
    // Drops every action of the target (safe from the target's destructor through weak_from_this()).
    void removeAllActionsWithTarget(const std::weak_ptr<const void>& target);

    // Names the group being built (or, with none open, the newest undo group); undoing or redoing a
    // group gives its name to the group that reverses it.
    void setActionName(std::string name);
    std::string undoActionName() const;
    std::string redoActionName() const;

private:
    struct Action {
        std::weak_ptr<void> target;
        std::function<void(void*)> invoke;
    };
    struct Group {
        std::vector<Action> actions;
        std::string name;
        bool hasLiveAction() const;
    };
    enum class State { Idle, Undoing, Redoing };

    UndoManager() = default;
    void registerAction(std::shared_ptr<void> target, std::function<void(void*)> invoke);
    void closeGroupAtEndOfTurn();
    // Answers whether a group was undone or redone.
    bool perform(std::vector<Group>& from, std::vector<Group>& to, State state);
    void tell(Change change) const;
    static const Group* newestLiveGroup(const std::vector<Group>& stack);

    std::vector<Group> undoStack_;
    std::vector<Group> redoStack_;
    Group open_;            // the group being built while groupingLevel_ > 0
    Group* reversing_ = nullptr;  // the group collecting registrations during undo or redo
    int groupingLevel_ = 0;
    bool openedByEvent_ = false;
    bool endOfTurnHookPending_ = false;
    bool groupsByEvent_ = true;
    int disableCount_ = 0;
    State state_ = State::Idle;
    std::function<void(Change)> changeListener_;
};

}  // namespace platform
