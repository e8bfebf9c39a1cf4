#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Object.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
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
    Throwing(bool& destroyed, std::function<void()> hook) : destroyed_(destroyed), hook_(std::move(hook)) {}
    ~Throwing() override { destroyed_ = true; }

protected:
    void willDealloc() override { hook_(); }

private:
    bool& destroyed_;
    std::function<void()> hook_;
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
    std::thread([o = std::move(object)]() mutable { o.reset(); }).join();
    EXPECT_EQ(record.events, (std::vector<std::string>{"willDealloc", "destroyed"}));
}

TEST(Object, ThrowingHookIsContainedAndTheObjectStillDies) {
    const std::vector<std::pair<const char*, std::function<void()>>> hooks = {
        {"std::exception", [] { throw std::runtime_error("hook failed"); }},
        {"platform::Exception", [] { throw platform::Exception("TestException", "hook failed"); }},
        {"anything else", [] { throw 7; }},
    };
    for (const auto& [name, hook] : hooks) {
        pvtest::LogCapture log;
        bool destroyed = false;
        auto object = platform::make<Throwing>(destroyed, hook);
        EXPECT_NO_THROW(object.reset()) << name;
        EXPECT_TRUE(destroyed) << name;
        EXPECT_EQ(log.count("willDealloc"), 1u) << name;
    }
}

TEST(Object, ClassNameAndDescription) {
    auto object = platform::make<inner::Named>();
    EXPECT_EQ(object->className(), "(anonymous namespace)::inner::Named");
    const std::string description = object->description();
    EXPECT_EQ(description.rfind("<(anonymous namespace)::inner::Named: 0x", 0), 0u) << description;
    EXPECT_EQ(description.back(), '>');
}

TEST(Object, LockIsRecursive) {
    auto object = platform::make<inner::Named>();
    std::lock_guard outer(object->lock());
    EXPECT_TRUE(object->lock().try_lock());
    object->lock().unlock();
}

}  // namespace
