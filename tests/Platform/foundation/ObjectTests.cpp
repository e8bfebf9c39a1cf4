/*
 * Follows objects built with platform::make through the end of their life, and checks the naming
 * and locking that the base class gives them. The helper classes override the willDealloc hook and
 * report through references to the test's own variables, because the object is gone when the
 * results are read. Those variables are therefore declared before the object and outlive it.
 */
#include <Platform/foundation/Object.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Record {
    std::vector<std::string> events;
    bool weakExpiredInHook = false;
    bool sharedFromThisThrewInHook = false;
};

class Tracked : public platform::Object {
public:
    explicit Tracked(Record& record) : record_(record) {}
    ~Tracked() override { record_.events.push_back("destroyed"); }

protected:
    void willDealloc() override {
        record_.events.push_back("willDealloc");
        // The last strong reference is already gone when the hook runs, so weak references have
        // expired and shared_from_this throws. The hook cannot bring the object back.
        record_.weakExpiredInHook = weak_from_this().expired();
        try {
            (void)shared_from_this();
        } catch (const std::bad_weak_ptr&) {
            record_.sharedFromThisThrewInHook = true;
        }
    }

private:
    Record& record_;
};

class Throwing : public platform::Object {
public:
    explicit Throwing(bool& destroyed) : destroyed_(destroyed) {}
    ~Throwing() override { destroyed_ = true; }

protected:
    // The exception must not leave the release that triggered it, nor keep the destructor from
    // running.
    void willDealloc() override { throw std::runtime_error("hook failed"); }

private:
    bool& destroyed_;
};

namespace inner {
class Named : public platform::Object {};
}  // namespace inner

TEST(Object, MakeRunsWillDeallocJustBeforeDestructionAndCannotRevive) {
    Record record;
    auto object = platform::make<Tracked>(record);
    std::weak_ptr<Tracked> weak = object;
    auto copy = object;
    object.reset();
    EXPECT_TRUE(record.events.empty()) << "a reference remains";
    copy.reset();
    EXPECT_EQ(record.events, (std::vector<std::string>{"willDealloc", "destroyed"}));
    EXPECT_TRUE(record.weakExpiredInHook);
    EXPECT_TRUE(record.sharedFromThisThrewInHook);
    EXPECT_TRUE(weak.expired());
}

TEST(Object, LastReleaseOnAnotherThreadRunsTheHookThere) {
    Record record;
    auto object = platform::make<Tracked>(record);
    // Moving the pointer into the thread leaves no reference here, so the reset there is the last
    // release. The join comes before the record is read.
    std::thread([o = std::move(object)]() mutable { o.reset(); }).join();
    EXPECT_EQ(record.events, (std::vector<std::string>{"willDealloc", "destroyed"}));
}

TEST(Object, ThrowingHookIsContainedAndTheObjectStillDies) {
    bool destroyed = false;
    auto object = platform::make<Throwing>(destroyed);
    EXPECT_NO_THROW(object.reset());
    EXPECT_TRUE(destroyed);
}

TEST(Object, ClassNameAndDescription) {
    auto object = platform::make<inner::Named>();
    EXPECT_EQ(object->className(), "(anonymous namespace)::inner::Named");
    const std::string description = object->description();
    // A search from the end limited to position 0 succeeds only if the text starts with this
    // prefix; the address after "0x" varies.
    EXPECT_EQ(description.rfind("<(anonymous namespace)::inner::Named: 0x", 0), 0u) << description;
    EXPECT_EQ(description.back(), '>');
}

TEST(Object, LockIsRecursive) {
    auto object = platform::make<inner::Named>();
    std::lock_guard outer(object->lock());
    // The same thread already holds the lock, so a second hold shows it is recursive. It needs its
    // own unlock; the guard gives back only the first.
    EXPECT_TRUE(object->lock().try_lock());
    object->lock().unlock();
}

}  // namespace
