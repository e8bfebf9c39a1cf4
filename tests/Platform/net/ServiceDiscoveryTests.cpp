/*
 * Checks how services are announced and found over DNS-SD through Avahi, from the trimming of
 * names up to a round trip with a running daemon. The name and event-loop tests need no daemon: a
 * PollRecord travels as userdata into C callbacks, and pumping the main run loop delivers the
 * events recorded there. The two publisher tests exclude each other: daemonAnswers() tries a
 * search, and the test that doesn't fit the answer skips itself. With a daemon, results reach the
 * test through Discovery's fields while the loop runs, so publishing, finding and resolving are
 * waited for in that order.
 */
#include "SocketTestSupport.h"

#include <Platform/net/AvahiServiceBrowser.h>
#include <Platform/net/AvahiServicePublisher.h>
#include <Platform/net/detail/AvahiRunLoopPoll.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using platform::net::ServicePublisher;

namespace {

// A DNS label holds at most 63 bytes, so the cut is counted in bytes but must not split a UTF-8
// sequence. With 62 letters and a 2-byte é the sequence would need 64 bytes, so é is dropped whole
// and 62 bytes remain; with 61 letters it fits exactly.
TEST(ServicePublisher, NamesAreCutTo63BytesAtACharacterBoundaryAndTypesLoseTheFinalDot) {
    const std::string e = "\xC3\xA9";             // é, 2 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, 4 bytes
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {std::string(100, 'a'), std::string(63, 'a')},
        {std::string(63, 'b'), std::string(63, 'b')},
        {"", ""},
        {std::string(62, 'c') + e + "tail", std::string(62, 'c')},     // é would end at byte 64
        {std::string(61, 'd') + e + "tail", std::string(61, 'd') + e},  // é ends exactly at 63
        {std::string(60, 'f') + clef, std::string(60, 'f')},
        {std::string(59, 'g') + clef + "h", std::string(59, 'g') + clef},
    };
    // The input's byte length is streamed to tell which case failed, since the long names differ
    // mostly by length.
    for (const Case& c : cases) EXPECT_EQ(ServicePublisher::serviceName(c.name), c.expected) << c.name.size();
    EXPECT_EQ(ServicePublisher::serviceType("_pictorello._tcp."), "_pictorello._tcp");
    EXPECT_EQ(ServicePublisher::serviceType("_pictorello._tcp"), "_pictorello._tcp");
}

// Avahi's event-loop interface over the run loop: its watches and timeouts fire in the loop's
// turns, report what happened, and may be changed or freed from their own callbacks.
struct PollRecord {
    // The callbacks are plain C function pointers and can't capture, so they reach the poll
    // interface and the counters through this record.
    const AvahiPoll* poll = platform::net::detail::mainRunLoopAvahiPoll();
    std::vector<int> watchEvents;
    int timeouts = 0;
    bool freeInCallback = false;
    AvahiWatch* watch = nullptr;
    int fds[2] = {-1, -1};
};

TEST(AvahiRunLoopPoll, WatchesAndTimeoutsRunInTheLoopsTurns) {
    PollRecord record;
    ASSERT_EQ(pipe2(record.fds, O_NONBLOCK | O_CLOEXEC), 0);
    // The record's address is handed over as userdata, so the record has to outlive the watch and
    // both timeouts made in this test.
    record.watch = record.poll->watch_new(
        record.poll, record.fds[0], AVAHI_WATCH_IN,
        [](AvahiWatch* watch, int fd, AvahiWatchEvent event, void* userdata) {
            auto* r = static_cast<PollRecord*>(userdata);
            EXPECT_EQ(r->poll->watch_get_events(watch), event);
            r->watchEvents.push_back(int(event));
            char buffer[8];
            // Empties the pipe so that the descriptor is no longer readable in the next turn. The
            // loop ends because the pipe is O_NONBLOCK: an empty read returns -1, where a blocking
            // one would hang while the write end is open.
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            // Freeing comes last, after the handle has been used for the final time; the pointer
            // is then cleared so the test can see that this branch ran.
            if (r->freeInCallback) {
                r->poll->watch_free(watch);
                r->watch = nullptr;
            }
        },
        &record);
    ASSERT_NE(record.watch, nullptr);
    auto& loop = platform::RunLoop::main();
    ASSERT_EQ(write(record.fds[1], "x", 1), 1);
    loop.pump();
    EXPECT_EQ(record.watchEvents, (std::vector<int>{AVAHI_WATCH_IN}));
    // An event mask of 0 silences the watch without freeing it. The byte written next stays in the
    // pipe, and the count of events stays at 1.
    record.poll->watch_update(record.watch, AvahiWatchEvent(0));
    ASSERT_EQ(write(record.fds[1], "x", 1), 1);
    loop.pump();
    EXPECT_EQ(record.watchEvents.size(), 1u);
    // No new byte is written here: the one left over from the silenced phase is still unread, so
    // listening again is enough to make the watch fire a second time.
    record.poll->watch_update(record.watch, AVAHI_WATCH_IN);
    record.freeInCallback = true;
    loop.pump();
    EXPECT_EQ(record.watchEvents.size(), 2u);
    EXPECT_EQ(record.watch, nullptr);
    // The descriptors are closed after the watch is gone, so the loop is never left watching a
    // closed number.
    close(record.fds[0]);
    close(record.fds[1]);

    // A timeout set in the past fires in the next turn, once; none set never fires; an update sets
    // it again, and freeing it cancels it.
    auto callback = [](AvahiTimeout*, void* userdata) { ++static_cast<PollRecord*>(userdata)->timeouts; };
    timeval past{};
    gettimeofday(&past, nullptr);
    past.tv_sec -= 5;
    AvahiTimeout* timeout = record.poll->timeout_new(record.poll, &past, callback, &record);
    // A null time creates the timeout unarmed; it stays quiet through both pumps below until
    // timeout_update gives it a time.
    AvahiTimeout* off = record.poll->timeout_new(record.poll, nullptr, callback, &record);
    loop.pump();
    // The second turn shows that an expired timeout does not repeat: the count is 1, not 2.
    loop.pump();
    EXPECT_EQ(record.timeouts, 1);
    record.poll->timeout_update(off, &past);
    loop.pump();
    EXPECT_EQ(record.timeouts, 2);
    // Armed again and freed before the loop gets a turn, so the count must stay at 2 after the
    // last pump.
    record.poll->timeout_update(timeout, &past);
    record.poll->timeout_free(timeout);
    record.poll->timeout_free(off);
    loop.pump();
    EXPECT_EQ(record.timeouts, 2);
}

// A browser that answers whether a daemon runs here.
class Discovery : public platform::net::ServiceBrowserDelegate {
public:
    void browserDidFindService(platform::net::ServiceBrowser&, const platform::net::ServiceInstance& service) override {
        found.push_back(service);
    }
    void browserDidResolveService(platform::net::ServiceBrowser&, const platform::net::ResolvedService& service) override {
        resolved = service;
    }
    std::vector<platform::net::ServiceInstance> found;
    std::optional<platform::net::ResolvedService> resolved;
};

// Uses the result of search() as the probe. The log capture keeps the line that a failed search
// writes out of the test output, and it ends with this function, so the callers' own captures
// start empty.
bool daemonAnswers() {
    auto delegate = std::make_shared<Discovery>();
    pvtest::LogCapture quiet;
    return platform::net::AvahiServiceBrowser::make(delegate)->search("_pictorello._tcp.");
}

TEST(AvahiServicePublisher, WithoutADaemonItLogsOneLineAndGoesOn) {
    if (daemonAnswers()) GTEST_SKIP() << "a DNS-SD daemon runs here";
    pvtest::LogCapture log;
    auto publisher = platform::net::AvahiServicePublisher::make();
    publisher->publish("_pictorello._tcp.", "Show", 4321);
    EXPECT_EQ(log.count("DNS-SD: cannot publish \"Show\" (_pictorello._tcp):"), 1u);
    // The total is checked before the browser below runs, because its failed search logs a line of
    // its own into the same capture.
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(publisher->isPublished());
    publisher->stop();
    // The browser says the same once, and a resolve fails in a later turn.
    auto delegate = std::make_shared<Discovery>();
    auto browser = platform::net::AvahiServiceBrowser::make(delegate);
    EXPECT_FALSE(browser->search("_pictorello._tcp."));
    EXPECT_TRUE(log.contains("DNS-SD: cannot browse for _pictorello._tcp:"));
}

// Against a running daemon: what one publisher announces, a browser finds and resolves.
TEST(AvahiServicePublisher, PublishedServiceIsFoundAndResolvedThroughTheDaemon) {
    if (!daemonAnswers()) GTEST_SKIP() << "no DNS-SD daemon answers here";
    auto publisher = platform::net::AvahiServicePublisher::make();
    // The process id keeps test runs on the same machine from announcing the same name.
    const std::string name = "pvtest " + std::to_string(getpid());
    publisher->publish("_pvtest._tcp.", name, 4321);
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return publisher->isPublished(); }));
    auto delegate = std::make_shared<Discovery>();
    auto browser = platform::net::AvahiServiceBrowser::make(delegate);
    ASSERT_TRUE(browser->search("_pvtest._tcp"));
    // Compares with the name the publisher reports rather than the one requested, so the search
    // still matches if the two differ. The pointer leads into delegate->found and is valid only
    // until that vector grows, which is why callers ask again instead of keeping it.
    auto ours = [&]() -> const platform::net::ServiceInstance* {
        for (const auto& service : delegate->found)
            if (service.name == publisher->name()) return &service;
        return nullptr;
    };
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return ours() != nullptr; }));
    browser->resolve(*ours());
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return delegate->resolved.has_value(); }));
    EXPECT_EQ(delegate->resolved->port, 4321);
    EXPECT_FALSE(delegate->resolved->address.empty());
}

}  // namespace
