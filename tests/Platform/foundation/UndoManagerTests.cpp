/*
 * Runs an undo manager against a small model whose setters register their own inverses, and checks
 * undo, redo, grouping, error handling and change notices through public calls. Each effective
 * setter call stores a closure that puts the old state back; undoing runs that closure, which
 * calls a setter again, and what this registers becomes the redo. Changes gather in an open group
 * until the main loop is pumped, so tests pump between changes that should be undone separately.
 * Some tests switch this grouping off and open and close groups by hand. Later tests cover targets
 * that die, closures that throw, and closures whose destruction calls back into the manager.
 */
#include "MainLoopFixture.h"

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/UndoManager.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using platform::UndoManager;

namespace {

// A small model whose setters record their inverse, as model elements do.
class Model : public std::enable_shared_from_this<Model> {
public:
    explicit Model(std::shared_ptr<UndoManager> undo) : undo_(std::move(undo)) {}
    static std::shared_ptr<Model> make(std::shared_ptr<UndoManager> undo) { return std::make_shared<Model>(undo); }

    const std::string& title() const { return title_; }
    // An unchanged title returns before registering, so it leaves no empty undo step. Otherwise
    // the closure must be registered before the assignment, because it copies title_ as it is now.
    // Going from "untitled" to "first" stores "untitled"; undoing calls setTitle("untitled"),
    // which in turn registers "first" as the way back. If registration throws, the title stays as
    // it was.
    void setTitle(std::string title) {
        if (title == title_) return;
        undo_->registerUndo<Model>(shared_from_this(), [old = title_](Model& m) { m.setTitle(old); });
        title_ = std::move(title);
    }

    const std::vector<std::string>& items() const { return items_; }
    // The index must not exceed the item count. The closure keeps only the index, which names the
    // right item again only once every later change to the list has been undone; running actions
    // newest first provides that.
    void insertItem(std::string item, size_t index) {
        undo_->registerUndo<Model>(shared_from_this(), [index](Model& m) { m.removeItem(index); });
        items_.insert(items_.begin() + long(index), std::move(item));
    }
    void removeItem(size_t index) {
        // The capture copies the item before erase destroys it, so the registration has to come
        // first. The index must be below the item count, since items_[index] does no range check.
        undo_->registerUndo<Model>(shared_from_this(), [old = items_[index], index](Model& m) { m.insertItem(old, index); });
        items_.erase(items_.begin() + long(index));
    }

private:
    // The model owns the manager, while the manager holds its targets weakly, so the two don't
    // keep each other alive.
    std::shared_ptr<UndoManager> undo_;
    std::string title_ = "untitled";
    std::vector<std::string> items_;
};

}  // namespace

class UndoManagerTest : public MainLoopTest {
protected:
    // Declared before the model because members are initialised in order and the model is given
    // this manager.
    std::shared_ptr<UndoManager> undo = UndoManager::make();
    std::shared_ptr<Model> model = Model::make(undo);
};

TEST_F(UndoManagerTest, UndoAndRedoOfAPropertyRestoreEachValue) {
    model->setTitle("first");
    loop.pump();
    model->setTitle("second");
    loop.pump();
    EXPECT_TRUE(undo->canUndo());
    EXPECT_FALSE(undo->canRedo());

    // One call on the manager, made through a member pointer, with the title and both flags
    // expected after it.
    struct Step {
        void (UndoManager::*action)();
        const char* title;
        bool canUndo, canRedo;
    };
    // The history is "untitled", "first", "second", and the walk starts at its end. Two undos
    // reach "untitled", where nothing is left to undo; two redos return to "second", where nothing
    // is left to redo. The last undo leaves "second" waiting to be redone, so the new change after
    // the loop has something to clear.
    for (const Step& step : {Step{&UndoManager::undo, "first", true, true}, Step{&UndoManager::undo, "untitled", false, true},
                             Step{&UndoManager::redo, "first", true, true}, Step{&UndoManager::redo, "second", true, false},
                             Step{&UndoManager::undo, "first", true, true}}) {
        ((*undo).*step.action)();
        SCOPED_TRACE(step.title);
        EXPECT_EQ(model->title(), step.title);
        EXPECT_EQ(undo->canUndo(), step.canUndo);
        EXPECT_EQ(undo->canRedo(), step.canRedo);
    }
    // A new change clears what could be redone.
    model->setTitle("third");
    EXPECT_FALSE(undo->canRedo());
}

TEST_F(UndoManagerTest, UndoAndRedoOfInsertionsRestoreTheListExactly) {
    model->insertItem("a", 0);
    loop.pump();
    model->insertItem("b", 0);
    // After "b" goes in at 0 the list is b, a, so index 2 is its end.
    model->insertItem("c", 2);
    loop.pump();
    EXPECT_EQ(model->items(), (std::vector<std::string>{"b", "a", "c"}));
    // This group must be reversed newest first: "c" leaves index 2, then "b" leaves index 0. In
    // the other order, removing "b" would shrink the list to two items and index 2 would no longer
    // exist.
    undo->undo();
    EXPECT_EQ(model->items(), std::vector<std::string>{"a"});
    undo->undo();
    EXPECT_TRUE(model->items().empty());
    // Undoing stored the inverses in the order "c", "b", so redo, again newest first, puts "b"
    // back at 0 before "c" at 2.
    undo->redo();
    undo->redo();
    EXPECT_EQ(model->items(), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(UndoManagerTest, ChangesOfOneLoopTurnFormOneGroup) {
    model->setTitle("one");
    model->setTitle("two");
    // The first change opened the group by itself; the second joined it and did not nest another.
    EXPECT_EQ(undo->groupingLevel(), 1);
    loop.pump();
    EXPECT_EQ(undo->groupingLevel(), 0);
    model->setTitle("three");
    loop.pump();
    undo->undo();
    EXPECT_EQ(model->title(), "two");
    // One call takes back both changes of the first turn: the closure for "two" restores "one",
    // then the closure for "one" restores "untitled".
    undo->undo();
    EXPECT_EQ(model->title(), "untitled");
    EXPECT_FALSE(undo->canUndo());
    undo->redo();
    EXPECT_EQ(model->title(), "two");
}

TEST_F(UndoManagerTest, UndoClosesTheOpenGroupOfTheTurnFirst) {
    model->setTitle("one");
    model->setTitle("two");
    // No pump has come between, so the group is still open here. Undo closes it itself and
    // reverses both changes.
    undo->undo();
    EXPECT_EQ(model->title(), "untitled");
    loop.pump();  // the turn's end finds nothing left to close
    EXPECT_EQ(undo->groupingLevel(), 0);
    undo->redo();
    EXPECT_EQ(model->title(), "two");
}

TEST_F(UndoManagerTest, ExplicitGroupsNestIntoOneAndMustBeClosedBeforeUndo) {
    undo->setGroupsByEvent(false);
    // With grouping by event off, nothing opens a group for a change made outside one, so
    // registering throws. The setter has not assigned yet, which is why the title is still
    // "untitled" when "one" is recorded below.
    EXPECT_THROW(model->setTitle("outside"), platform::Exception);
    undo->beginUndoGrouping();
    model->setTitle("one");
    undo->beginUndoGrouping();
    model->insertItem("x", 0);
    undo->endUndoGrouping();
    // The inner group is closed but the outer one is still open. The refusal must leave that group
    // intact, because it is closed and undone afterwards.
    EXPECT_THROW(undo->undo(), platform::Exception);
    undo->endUndoGrouping();
    EXPECT_THROW(undo->endUndoGrouping(), platform::Exception);
    // The inner group became part of the outer one, so a single undo takes back both the title and
    // the item.
    undo->undo();
    EXPECT_EQ(model->title(), "untitled");
    EXPECT_TRUE(model->items().empty());
}

TEST_F(UndoManagerTest, AnExplicitGroupInsideTheTurnsGroupKeepsItOpen) {
    model->setTitle("one");
    undo->beginUndoGrouping();
    model->setTitle("two");
    // The turn's group is level 1 and the explicit one level 2. The end of the turn cannot close
    // the outer group while the inner is open, so both stay until the inner is ended and the loop
    // is pumped again.
    loop.pump();
    EXPECT_EQ(undo->groupingLevel(), 2);
    undo->endUndoGrouping();
    loop.pump();
    EXPECT_EQ(undo->groupingLevel(), 0);
    undo->undo();
    EXPECT_EQ(model->title(), "untitled");
}

TEST_F(UndoManagerTest, DisabledRegistrationRecordsNothing) {
    pvtest::LogCapture log;
    undo->disableUndoRegistration();
    undo->disableUndoRegistration();
    model->setTitle("quiet");
    // Disabling is counted: after two disables, one enable still leaves registration off.
    undo->enableUndoRegistration();
    EXPECT_FALSE(undo->isUndoRegistrationEnabled());
    undo->enableUndoRegistration();
    // This third enable matches no disable. It is logged once and leaves registration on, so the
    // count does not go below zero.
    undo->enableUndoRegistration();
    EXPECT_EQ(log.count("enableUndoRegistration without a matching disable"), 1u);
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());
    loop.pump();
    EXPECT_FALSE(undo->canUndo());
}

TEST_F(UndoManagerTest, StateFlagsAreSetWhileActionsRun) {
    std::vector<std::string> seen;
    auto probe = std::make_shared<int>(0);
    // The outer closure runs during undo, so what it registers goes to the redo side and runs
    // during redo. Each run appends one string; if both flags were set at once it would read
    // "undoingredoing" and fail the comparison.
    undo->registerUndo<int>(probe, [&](int&) {
        seen.push_back(std::string(undo->isUndoing() ? "undoing" : "") + (undo->isRedoing() ? "redoing" : ""));
        undo->registerUndo<int>(probe, [&](int&) {
            seen.push_back(std::string(undo->isUndoing() ? "undoing" : "") + (undo->isRedoing() ? "redoing" : ""));
        });
    });
    loop.pump();
    undo->undo();
    undo->redo();
    EXPECT_EQ(seen, (std::vector<std::string>{"undoing", "redoing"}));
    EXPECT_FALSE(undo->isUndoing() || undo->isRedoing());
}

TEST_F(UndoManagerTest, ActionsOfAGoneOrRemovedTargetAreDropped) {
    auto gone = Model::make(undo);
    auto removed = Model::make(undo);
    model->setTitle("kept");
    loop.pump();
    // One group with actions of all three models, then one group of each.
    model->setTitle("kept again");
    gone->setTitle("gone");
    removed->setTitle("removed");
    loop.pump();
    gone->setTitle("gone again");
    loop.pump();
    removed->setTitle("removed again");
    loop.pump();

    // From the oldest, the groups are "kept", the mixed one, "gone again" and "removed again".
    // Once one target is removed and the other released, the two newest groups have nothing left
    // to run, so the next undo has to reach the mixed one.
    undo->removeAllActionsWithTarget(removed);
    std::weak_ptr<Model> weakGone = gone;
    gone.reset();
    EXPECT_TRUE(weakGone.expired()) << "the manager holds its targets weakly";

    undo->undo();  // the mixed group: only the live, unremoved model's action is left
    EXPECT_EQ(model->title(), "kept");
    EXPECT_EQ(removed->title(), "removed again");
    undo->undo();
    EXPECT_EQ(model->title(), "untitled");
    EXPECT_FALSE(undo->canUndo());

    // The two undos left changes that could be redone; clearing must empty that side too.
    undo->removeAllActions();
    EXPECT_FALSE(undo->canRedo());
}

// An undo closure often owns the value it puts back (a removed element). When the manager discards
// the closure, that value may die and, from its destructor, drop its own actions from the manager:
// the manager must not be in the middle of changing its stacks then.
class ForgetsItsActionsWhenDestroyed : public std::enable_shared_from_this<ForgetsItsActionsWhenDestroyed> {
public:
    ForgetsItsActionsWhenDestroyed(std::shared_ptr<UndoManager> undo, bool& destroyed)
        : undo_(std::move(undo)), destroyed_(destroyed) {}
    ~ForgetsItsActionsWhenDestroyed() {
        // The last shared owner is already gone here, so shared_from_this would throw. The weak
        // pointer has expired but still identifies this object's actions.
        undo_->removeAllActionsWithTarget(weak_from_this());
        // Set after the call into the manager, so a true flag also shows that the call returned.
        destroyed_ = true;
    }

private:
    std::shared_ptr<UndoManager> undo_;
    // A reference to the test's local, which must outlive this object.
    bool& destroyed_;
};

TEST_F(UndoManagerTest, DiscardedClosuresMayReenterTheManagerFromTheirCapturesDestructors) {
    struct Case {
        const char* name;
        // The owner is passed by reference so that a case can release the test's only pointer to
        // it.
        std::function<void(UndoManager&, std::shared_ptr<Model>&)> discard;
        bool canUndoAfter;
    };
    const std::vector<Case> cases = {
        {"removeAllActions", [](UndoManager& m, auto&) { m.removeAllActions(); }, false},
        {"removeAllActionsWithTarget", [](UndoManager& m, auto& owner) { m.removeAllActionsWithTarget(owner); },
         true},
        {"undo dropping a group whose targets are gone", [](UndoManager& m, auto& owner) {
             // With the owner gone, the newest group has no live target. Undo drops it and goes on
             // to the bystander's action, after which nothing is left to undo.
             owner.reset();
             m.undo();
         }, false},
        {"a new registration clearing the redo stack", [](UndoManager& m, auto& owner) {
             m.undo();  // the owner's closure moves to the redo stack
             ASSERT_TRUE(m.canRedo());
             m.beginUndoGrouping();
             m.registerUndo<Model>(owner, [](Model&) {});
             m.endUndoGrouping();
         }, true},
    };
    for (const Case& c : cases) {
        auto manager = UndoManager::make();
        manager->setGroupsByEvent(false);
        bool destroyed = false;
        auto value = std::make_shared<ForgetsItsActionsWhenDestroyed>(manager, destroyed);
        auto owner = Model::make(manager);
        auto bystander = Model::make(manager);
        // An earlier group with an action of the value itself, then the owner's closure that holds it
        // (and, when undone, registers a redo closure that holds it, as a setter would).
        manager->beginUndoGrouping();
        manager->registerUndo<ForgetsItsActionsWhenDestroyed>(value, [](auto&) {});
        manager->registerUndo<Model>(bystander, [](Model&) {});
        manager->endUndoGrouping();
        manager->beginUndoGrouping();
        // The closure copies value but refers to the manager; a copied manager pointer would make
        // the manager own itself through its own stack.
        manager->registerUndo<Model>(owner, [&manager, value](Model& m) {
            manager->registerUndo<Model>(m.shared_from_this(), [value](Model&) {});
        });
        manager->endUndoGrouping();
        // Now the stored closure is the last owner of value, so discarding it runs the destructor
        // inside the manager's own call.
        value.reset();
        ASSERT_FALSE(destroyed) << c.name;

        c.discard(*manager, owner);
        EXPECT_TRUE(destroyed) << c.name;
        EXPECT_EQ(manager->canUndo(), c.canUndoAfter) << c.name;
        manager->removeAllActions();
    }
}

TEST_F(UndoManagerTest, AnActionThatThrowsLosesNeitherTheReversedNorTheRemainingActions) {
    bool fail = true;
    // Registered before the title change in the same turn, so it runs second when the group is
    // undone.
    undo->registerUndo<Model>(model, [&fail](Model&) {
        if (fail) throw std::runtime_error("cannot undo this yet");
    });
    model->setTitle("changed");  // undone first, then the throwing action
    loop.pump();

    EXPECT_THROW(undo->undo(), std::runtime_error);
    EXPECT_EQ(model->title(), "untitled");
    EXPECT_FALSE(undo->isUndoing());
    ASSERT_TRUE(undo->canRedo()) << "the title change that was undone can be redone";
    ASSERT_TRUE(undo->canUndo()) << "the action that failed is still there";
    fail = false;
    // Only the failed action remains, and this time it runs through. The title is not touched
    // again, and its redo from the first attempt is still waiting.
    undo->undo();
    EXPECT_FALSE(undo->canUndo());
    undo->redo();
    EXPECT_EQ(model->title(), "changed");
}

TEST_F(UndoManagerTest, GroupsWhoseTargetsAreGoneAreSkipped) {
    auto gone = std::make_shared<int>(0);
    model->setTitle("kept");
    loop.pump();
    undo->registerUndo<int>(gone, [](int& v) { v = 1; });
    loop.pump();
    gone.reset();
    EXPECT_TRUE(undo->canUndo());
    undo->undo();  // skips the gone target's group and undoes the title
    EXPECT_EQ(model->title(), "untitled");
    EXPECT_FALSE(undo->canUndo());
}

TEST_F(UndoManagerTest, ActionNamesTravelBetweenTheStacks) {
    model->setTitle("one");
    // Named while the turn's group is open, so the name belongs to that group and moves with it.
    undo->setActionName("Rename");
    loop.pump();
    EXPECT_EQ(undo->undoActionName(), "Rename");
    undo->undo();
    EXPECT_EQ(undo->undoActionName(), "");
    EXPECT_EQ(undo->redoActionName(), "Rename");
    undo->redo();
    EXPECT_EQ(undo->undoActionName(), "Rename");
}

TEST_F(UndoManagerTest, BadRegistrationsAreRefused) {
    // A null target and a null action are both refused with an exception, and neither leaves
    // anything to undo.
    EXPECT_THROW(undo->registerUndo<Model>(nullptr, [](Model&) {}), platform::Exception);
    EXPECT_THROW(undo->registerUndo<Model>(model, nullptr), platform::Exception);
    EXPECT_FALSE(undo->canUndo());
}

TEST_F(UndoManagerTest, TheListenerHearsOfClosedGroupsUndoAndRedo) {
    using Change = UndoManager::Change;
    std::vector<Change> heard;
    undo->setChangeListener([&](Change change) { heard.push_back(change); });
    model->setTitle("first");
    model->setTitle("second");  // the same turn: one group
    EXPECT_TRUE(heard.empty());  // still open
    loop.pump();
    undo->beginUndoGrouping();
    undo->endUndoGrouping();  // empty: no change
    undo->undo();
    undo->redo();
    undo->undo();
    undo->undo();  // nothing left: no change
    // One entry for the closed turn, then one for each undo or redo that did something.
    EXPECT_EQ(heard, (std::vector<Change>{Change::Done, Change::Undone, Change::Redone, Change::Undone}));
    undo->setChangeListener(nullptr);
    // This closes another group after the listener was taken away, so the count must stay at four.
    model->setTitle("third");
    loop.pump();
    EXPECT_EQ(heard.size(), 4u);
}
