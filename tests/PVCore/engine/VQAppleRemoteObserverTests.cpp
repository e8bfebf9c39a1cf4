// The remote observer turns the reader's button codes into its delegate's six calls.
#include <PVCore/engine/VQAppleRemoteObserver.h>

#include <Platform/foundation/RunLoop.h>

#include <tests/support/PipeEventSource.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns the six calls into strings in one list, so a case checks button, edge, hold state, order
// and number of calls with a single comparison.
class RecordingDelegate : public VQAppleRemoteObserverDelegate {
public:
    void didPressPlusButton(bool down, bool holding) override { record("plus", down, holding); }
    void didPressMinusButton(bool down, bool holding) override { record("minus", down, holding); }
    void didPressMenuButton(bool down, bool holding) override { record("menu", down, holding); }
    void didPressPlayButton(bool down, bool holding) override { record("play", down, holding); }
    void didPressRightButton(bool down, bool holding) override { record("right", down, holding); }
    void didPressLeftButton(bool down, bool holding) override { record("left", down, holding); }
    std::vector<std::string> calls;

private:
    // For example, plus with down and holding both true gives "plus down held"; with both false it
    // gives "plus up".
    void record(const char* button, bool down, bool holding) {
        calls.push_back(std::string(button) + (down ? " down" : " up") + (holding ? " held" : ""));
    }
};

}  // namespace

TEST(VQAppleRemoteObserver, EachCodeOfTheTableCallsItsButtonAndOtherCodesOrNoDelegateCallNothing) {
    // The reader owns the source once the factory returns, so this raw pointer is the test's only
    // handle on it. It is set when the factory runs, hence the null check before its first use.
    pvtest::PipeEventSource* pipe = nullptr;
    auto reader = std::make_shared<platform::hid::RemoteReader>(std::weak_ptr<platform::hid::RemoteReaderDelegate>(), [&] {
        platform::hid::RemoteReader::Sources sources;
        auto source = std::make_unique<pvtest::PipeEventSource>();
        pipe = source.get();
        sources.push_back(std::move(source));
        return sources;
    });
    auto observer = VQAppleRemoteObserver::observerWithRemote(reader);
    EXPECT_EQ(observer->appleRemote(), reader);
    EXPECT_TRUE(reader->isListening()) << "observing from its creation";
    EXPECT_TRUE(reader->isExclusive());
    ASSERT_NE(pipe, nullptr);
    EXPECT_TRUE(pipe->exclusive.load());

    // Without a delegate a press calls nothing.
    pipe->key(KEY_PLAYPAUSE, 1);
    pipe->key(KEY_PLAYPAUSE, 0);
    auto delegate = std::make_shared<RecordingDelegate>();
    observer->setDelegate(delegate);
    observer->stopObserving();
    // Pumps until nothing is left to run. Both key edges were sent before the delegate was set, so
    // a late delivery to it would show up in calls.
    while (platform::RunLoop::main().pump()) {
    }
    EXPECT_TRUE(delegate->calls.empty());

    // A short press through the reader: both edges, not held.
    observer->startObserving();
    pipe->key(KEY_PLAYPAUSE, 1);
    pipe->key(KEY_PLAYPAUSE, 0);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate->calls.size() >= 2; }, 10));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"play down", "play up"}));
    observer->stopObserving();

    struct Case {
        int code;
        bool down;
        const char* call;  // none: nothing is called
    };
    // Every code that calls a button is a power of two, and a held code is 64 times the short one:
    // 2 is plus, 128 is plus held. Code 3 shares a bit with 2 yet calls nothing, so codes are
    // matched whole, not bit by bit.
    const Case cases[] = {
        {2, true, "plus down"},          {4, false, "minus up"},          {8, true, "menu down"},
        {16, true, "play down"},         {32, true, "right down"},        {64, false, "left up"},
        {128, true, "plus down held"},   {256, true, "minus down held"},  {512, false, "menu up held"},
        {1024, true, "play down held"},  {2048, true, "right down held"}, {4096, false, "left up held"},
        {3, true, nullptr},              {0, true, nullptr},              {8192, true, nullptr},
    };
    for (const Case& c : cases) {
        delegate->calls.clear();
        // Goes straight to the observer, so it works although observing has stopped, and the call
        // is complete on return without a run loop turn.
        observer->remoteButtonEvent(c.code, c.down, *reader);
        EXPECT_EQ(delegate->calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.code;
    }
}
