// The phone remote's transport over loopback: a real listener, a real connection, and a phone played
// by a plain blocking socket (PhoneRemoteTestSupport.h).
#include "PhoneRemoteTestSupport.h"

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/net/AvahiServicePublisher.h>
#include <tests/support/LogCapture.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <cmath>
#include <limits>
#include <optional>

using platform::Data;
using platform::Dictionary;
using platform::Value;
using pvtest::frame;
using pvtest::message;
using pvtest::Phone;
using pvtest::PhoneRemoteLink;
using pvtest::operator+;

namespace {

// Exercises the remote's transport from both ends. In the link tests a played phone connects to
// the controller's listener and writes frames, each an eight-byte length followed by a payload;
// the commands the document received, or a closed connection, show the outcome. The controller's
// side moves on as the main run loop turns, so tests wait for a condition instead of checking
// right after a send. The client tests reverse the roles: the controller is told of a service and
// connects to a local listener. The last tests cover the shared controller and the reading of
// headers and command values.
TEST_F(PhoneRemoteLink, FramesSplitAnyWayMakeWholeMessages) {
    auto phone = connectPhone();
    // Back to back in one write, with an empty payload between them.
    phone->send(message(1) + PVPhoneRemoteMessage::header(0) + message(2));
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return document->received.size() == 2; }));
    // One byte per write, the loop turning between them.
    for (uint8_t byte : message(3)) {
        phone->send(Data{byte});
        platform::RunLoop::main().pump();
    }
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return document->received.size() == 3; }));
    // An exact-length payload followed by part of the next header: one message, then the rest.
    const Data next = message(5);
    // Three bytes end inside the eight-byte header of the next message, so the receiver has to
    // keep them until the rest arrives; losing them would shift every later frame.
    phone->send(message(4) + Data(next.begin(), next.begin() + 3));
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return document->received.size() == 4; }));
    phone->send(Data(next.begin() + 3, next.end()));
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return document->received.size() == 5; }));
    EXPECT_EQ(document->received, (std::vector<unsigned long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(document->iPhoneLastCommand(), 5u);
}

TEST_F(PhoneRemoteLink, PayloadsThatAreNoArchiveOfADictionaryAreDroppedAndTheNextMessageWorks) {
    Dictionary command;
    // A well-formed dictionary whose command is a string, not a number. It decodes, and is turned
    // down only when the command is read.
    command.set("command", Value("2"));
    Data outsideTheList = PVPhoneRemoteMessage::payload(Dictionary{{"command", Value(2)}});
    // The same archive naming a class that is not a property-list class.
    const std::string name = "NSDictionary";
    auto at = std::search(outsideTheList.begin(), outsideTheList.end(), name.begin(), name.end());
    ASSERT_NE(at, outsideTheList.end());
    // Changing one letter keeps the name's length, so the rest of the archive still reads as
    // before and only the class name is unknown.
    at[name.size() - 1] = 'X';
    const Data garbage = pvtest::bytesOf("not an archive at all");
    const Data rootArray = platform::KeyedArchiver::archivedDataWithRootValue(Value(platform::Array{Value(2)}));
    // A dictionary holding 40 arrays, one inside the other, around an ordinary command: every
    // class in it is acceptable, and its depth alone is the reason to refuse it.
    const Data deep = [] {
        Value nested = Value(Dictionary{{"command", Value(2)}});
        for (int i = 0; i < 40; ++i) nested = Value(platform::Array{nested});
        return platform::KeyedArchiver::archivedDataWithRootValue(Value(Dictionary{{"deep", nested}}));
    }();

    auto phone = connectPhone();
    pvtest::LogCapture log;
    // Five payloads to be dropped, then a good one, all in one write. As frames are handled in
    // order, the arrival of 7 means the five before it have been dealt with, and the log can be
    // counted.
    phone->send(frame(garbage) + frame(rootArray) + frame(outsideTheList) + frame(PVPhoneRemoteMessage::payload(command)) +
                frame(deep) + message(7));
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return !document->received.empty(); }));
    EXPECT_EQ(document->received, (std::vector<unsigned long>{7}));
    EXPECT_EQ(log.count("Phone remote: dropped a message"), 5u);
    EXPECT_TRUE(log.contains("\"command\" is string, no number"));
}

TEST_F(PhoneRemoteLink, OversizedLengthsCloseTheConnectionBeforeAnythingIsAllocated) {
    // The longest length taken: the buffer grows only as far as the bytes that came.
    {
        auto phone = connectPhone();
        // The header announces the longest payload allowed, but only 1000 bytes follow, so the
        // message stays incomplete.
        phone->send(PVPhoneRemoteMessage::header(PVPhoneRemoteMessage::MaxPayloadLength) + Data(1000, 0));
        auto socket = controller->dataSocket();
        // Nothing is expected to happen, so there is no condition to wait for; a fixed number of
        // turns gives the bytes time to arrive.
        for (int turn = 0; turn < 20; ++turn) platform::RunLoop::main().pump();
        ASSERT_TRUE(socket->isConnected());
        // Below 1 MiB, so the buffer was not sized from the announced length.
        EXPECT_LT(socket->readBufferCapacity(), size_t(1) << 20);
    }
    // The phone went out of scope with the block and its connection closed, which ends the link.
    // That has to be over before the loop below prepares a new one.
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return linkEnded(); }));

    // The first length is one past the limit. The second is the largest a header can hold: adding
    // the eight header bytes to it would wrap round to 7, so a sum checked afterwards would look
    // small.
    for (uint64_t length : {PVPhoneRemoteMessage::MaxPayloadLength + 1, std::numeric_limits<uint64_t>::max()}) {
        SCOPED_TRACE(length);
        publisher->stopped = 0;
        document->iPhoneRemotePrepare();
        // Preparing again opens a new listener, so the fixture's port has to be brought up to date
        // before a phone connects.
        port = controller->bonjourSocket()->localPort();
        auto phone = connectPhone();
        pvtest::LogCapture log;
        // A whole valid message follows the refused header. It must not be delivered, since after
        // a bad length there is no telling where the next frame starts.
        phone->send(PVPhoneRemoteMessage::header(length) + message(1));
        ASSERT_TRUE(pvtest::runLoopUntil([&] { return phone->drain(); }));
        EXPECT_TRUE(log.contains("announced a message of " + std::to_string(length) + " bytes"));
        EXPECT_TRUE(document->received.empty());
        ASSERT_TRUE(pvtest::runLoopUntil([&] { return linkEnded(); }));
    }
}

TEST_F(PhoneRemoteLink, ASecondPhoneReplacesTheFirst) {
    auto first = connectPhone();
    auto second = connectPhone();
    // The first phone sees its connection closed by the other side, which shows the controller has
    // let it go before the second one is used.
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return first->drain(); }));
    // The replaced connection's close does not end the link.
    second->send(message(9));
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return !document->received.empty(); }));
    EXPECT_FALSE(linkEnded());
    // Replies have to follow the replacement too: the command must come out at the second phone.
    document->iPhoneSendDataWithDictionary(Dictionary{{"command", Value(6)}});
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return second->commands().size() == 1; }));
    EXPECT_EQ(second->commands(), (std::vector<unsigned long>{6}));
}

TEST_F(PhoneRemoteLink, WhenThePhoneHangsUpTheLinkEndsAndNothingMoreIsSent) {
    auto phone = connectPhone();
    phone->hangUp();
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return linkEnded(); }));
    // With the phone gone there is no connection to write to, so this send has to pass without
    // effect and without bringing a data socket back.
    document->iPhoneSendDataWithDictionary(Dictionary{{"command", Value(6)}});
    EXPECT_FALSE(controller->dataSocket());
    // Cleaning up again, as the close reports and the owner both may, is harmless.
    document->iPhoneRemoteCleanup();
    document->iPhoneRemoteCleanup();
    // The hang-up stopped the service once, and the two extra clean-ups add nothing to the count.
    EXPECT_EQ(publisher->stopped, 1);
}

TEST_F(PhoneRemoteLink, TheLinkEndsOnceOurOwnStopMessageIsWritten) {
    auto phone = connectPhone();
    // The phone's 13 leaves the last command at 13; a message of ours after it does not end the link.
    phone->send(message(13));
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return document->iPhoneLastCommand() == 13; }));
    // The last command is still the phone's 13 while this is written. A check of that value alone
    // after each write would end the link here by mistake.
    document->iPhoneSendDataWithDictionary(Dictionary{{"command", Value(7)}});
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return phone->commands().size() == 1; }));
    // The phone already has the 7, so the write is done; these turns leave room for a wrong close
    // to show itself.
    for (int turn = 0; turn < 5; ++turn) platform::RunLoop::main().pump();
    EXPECT_FALSE(linkEnded());

    document->iPhoneSendDataWithDictionary(Dictionary{{"command", Value(13)}});
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return linkEnded(); }));
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return phone->drain(); }));
    // The 13 reached the phone ahead of the close, so the link ends only after the message is out
    // and not when it is queued.
    EXPECT_EQ(phone->commands(), (std::vector<unsigned long>{7, 13}));
}

TEST_F(PhoneRemoteLink, ThePublisherSeesTheTypeTheCutNameAndTheListenersPort) {
    EXPECT_EQ(publisher->type, "_pictorello._tcp");
    EXPECT_EQ(publisher->name, "Show");
    EXPECT_EQ(publisher->port, port);
    // A DNS-SD instance name is a single DNS label and can hold at most 63 bytes, so a title of
    // 100 letters has to be cut to 63 before it is published.
    document->settings()->setTitle(std::string(100, 'T'));
    // Called without a clean-up first: the running service is replaced, which gives two publishes
    // and one stop in all.
    document->iPhoneRemotePrepare();
    EXPECT_EQ(publisher->name, std::string(63, 'T'));
    EXPECT_EQ(publisher->port, controller->bonjourSocket()->localPort());
    EXPECT_EQ(publisher->published, 2);
    EXPECT_EQ(publisher->stopped, 1);  // the first service, replaced
}

TEST_F(PhoneRemoteLink, AListenerThatCannotStartIsLoggedAndNothingIsPublished) {
    // The fixture starts with a working listener, which has to go before the failing address can
    // be tried.
    document->iPhoneRemoteCleanup();
    controller->setListenAddress("no address");
    pvtest::LogCapture log;
    // The fixture's own start was counted as well, so the count begins again at zero to show that
    // this attempt publishes nothing.
    publisher->published = 0;
    document->iPhoneRemotePrepare();
    EXPECT_TRUE(log.contains("Error starting server:"));
    EXPECT_FALSE(controller->bonjourSocket());
    EXPECT_EQ(publisher->published, 0);
}

TEST_F(PhoneRemoteLink, WithoutADNSSDDaemonTheRealPublisherLogsAndTheListenerStillAccepts) {
    document->iPhoneRemoteCleanup();
    // The publisher is made during the prepare call below, so the factory must be changed before
    // it.
    controller->setServicePublisherFactory([] { return platform::net::AvahiServicePublisher::make(); });
    pvtest::LogCapture log;
    document->iPhoneRemotePrepare();
    auto service = std::dynamic_pointer_cast<platform::net::AvahiServicePublisher>(controller->bonjourService());
    ASSERT_TRUE(service);
    // The outcome depends on the machine: where a daemon answers, publishing works and there is no
    // failure to look at.
    if (!log.contains("DNS-SD: cannot publish")) GTEST_SKIP() << "a DNS-SD daemon answers here";
    EXPECT_EQ(log.count("DNS-SD:"), 1u);
    // The phone connects by port number, without looking the service up, so a failed publish does
    // not keep it out.
    port = controller->bonjourSocket()->localPort();
    auto phone = connectPhone();
    phone->send(message(4));
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return !document->received.empty(); }));
}

// ---- Client side ----

struct BrowserRecord {
    std::vector<std::string> searched;
    std::vector<platform::net::ServiceInstance> resolving;
    // Weak, so the record does not keep alive the delegate it was given.
    std::weak_ptr<platform::net::ServiceBrowserDelegate> delegate;
    int stopped = 0;
};

// Searches for nothing. It writes each request into a record shared with the test, which then
// plays the results by calling the controller's browser callbacks itself.
class RecordingBrowser : public platform::net::ServiceBrowser {
public:
    explicit RecordingBrowser(std::shared_ptr<BrowserRecord> record) : record_(std::move(record)) {}
    void stop() override { ++record_->stopped; }
    void resolve(const platform::net::ServiceInstance& service) override { record_->resolving.push_back(service); }
    void stopResolving() override {}

protected:
    bool searchType(const std::string& type) override {
        record_->searched.push_back(type);
        // Reports the search as started, so the controller carries on as it would with a working
        // browser.
        return true;
    }

private:
    std::shared_ptr<BrowserRecord> record_;
};

// Turns each callback into a line of text, so that one comparison checks their order, their
// content and that there were no others.
class ClientDelegate : public PVNetworkControllerDelegate {
public:
    void controllerDidResolveInstance(PVNetworkController&, const platform::net::ResolvedService&) override {
        events.push_back("resolved");
    }
    void controllerDidNotResolveInstance(PVNetworkController&, const platform::net::ServiceInstance& instance,
                                         const std::shared_ptr<platform::Error>& error) override {
        // The suffix lets the test tell a failure passed on without an error from one that carries
        // it.
        events.push_back("not resolved " + instance.name + (error ? " with error" : ""));
    }
    void controllerDidConnectToHost(PVNetworkController&, const std::string& host, uint16_t,
                                    const std::shared_ptr<platform::Error>&) override {
        events.push_back("connected " + host);
    }
    std::vector<std::string> events;
};

TEST(PVNetworkControllerClient, AFoundServiceIsResolvedAndConnectedOrItsFailureRelayed) {
    auto controller = PVNetworkController::make();
    auto record = std::make_shared<BrowserRecord>();
    controller->setServiceBrowserFactory([record](std::weak_ptr<platform::net::ServiceBrowserDelegate> delegate) {
        record->delegate = delegate;
        return std::make_shared<RecordingBrowser>(record);
    });
    auto delegate = std::make_shared<ClientDelegate>();
    controller->setDelegate(delegate);
    auto server = std::make_shared<pvtest::RecordingSocketDelegate>();
    auto listener = platform::net::AsyncSocket::make(server);
    // Port 0 lets the system pick a free one, which is read back below when the service is
    // reported as resolved.
    ASSERT_TRUE(listener->acceptOnAddress("127.0.0.1", 0));

    ASSERT_TRUE(controller->searchForServiceOfType("_pictorello._tcp."));
    // The type was passed with a trailing dot and reaches the browser without it.
    EXPECT_EQ(record->searched, (std::vector<std::string>{"_pictorello._tcp"}));
    auto browser = controller->netServiceBrowser();
    const platform::net::ServiceInstance show{"Show", "_pictorello._tcp", "local", 1, 0};
    controller->browserDidFindService(*browser, show);
    ASSERT_EQ(record->resolving.size(), 1u);
    // The service being resolved is remembered so that later reports can be matched against it,
    // and forgotten once the resolve has succeeded or failed.
    EXPECT_EQ(controller->dataService(), show);

    pvtest::LogCapture log;
    controller->browserDidResolveService(*browser, {show, "host.local", "127.0.0.1", listener->localPort(), {}});
    EXPECT_TRUE(log.contains("We connected to Pictorello Remote Service"));
    EXPECT_FALSE(controller->dataService());
    // The two ends finish in no fixed order, so the wait covers both the listener's accept and the
    // controller's report.
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return server->has("accepted") && !delegate->events.empty() &&
                                                   delegate->events.back() == "connected 127.0.0.1"; }));

    // A resolve that fails is relayed without an error; one for another service is ignored.
    const platform::net::ServiceInstance other{"Other", "_pictorello._tcp", "local", 1, 0};
    controller->browserDidFindService(*browser, other);
    // The service now being resolved is the other one, so this report about the first must leave
    // no event and must not clear the one in progress.
    controller->browserDidNotResolveService(*browser, show, nullptr);
    controller->browserDidNotResolveService(*browser, other, nullptr);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"resolved", "connected 127.0.0.1", "not resolved Other"}));
    EXPECT_FALSE(controller->dataService());

    // TXT values are raw bytes read as UTF-8, here with a two-byte letter. A key with an empty
    // value gives an empty string, while a missing key gives no string at all.
    Dictionary txt{{"name", Value(pvtest::bytesOf("Show \xC3\xA9"))}, {"empty", Value(Data())}};
    EXPECT_EQ(PVNetworkController::stringFromTXTDict(txt, "name"), "Show \xC3\xA9");
    EXPECT_EQ(PVNetworkController::stringFromTXTDict(txt, "empty"), "");
    EXPECT_EQ(PVNetworkController::stringFromTXTDict(txt, "missing"), std::nullopt);
    controller->disconnect();
}

// ---- The shared controller ----

TEST(PVNetworkControllerShared, ThreadsAskingAtOnceGetTheOneController) {
    // The threads wait at a latch so that they ask together; run alone (as ctest runs each test),
    // none of them finds a controller made before.
    std::latch start(8);
    // Sized before the threads start, so each writes only its own element and no lock is needed;
    // the results are read after all have been joined.
    std::vector<std::shared_ptr<PVNetworkController>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = PVNetworkController::sharedNetworkController();
        });
    for (auto& thread : threads) thread.join();
    for (const auto& controller : seen) EXPECT_EQ(controller, PVNetworkController::sharedNetworkController());
}

// ---- The message's "command" ----

TEST(PVPhoneRemoteMessage, CommandsAreTakenOnlyAsNumbersInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<Value> value;
        std::optional<unsigned long> expected;
    } cases[] = {
        {std::nullopt, 0},       {Value(13), 13},           {Value(7.0), 7},        {Value(true), 1},
        {Value("5"), std::nullopt}, {Value(-1), std::nullopt}, {Value(1e300), std::nullopt},
        {Value(nan), std::nullopt}, {Value(uint64_t(1) << 63), std::nullopt}, {Value(Data()), std::nullopt},
    };
    // A missing command counts as 0 and is no failure. Whole doubles and booleans are taken as
    // numbers. The value 2^63 would fit an unsigned 64-bit integer but is refused, as are
    // negative, huge and NaN values, strings and data.
    for (const Case& c : cases) {
        Dictionary message;
        if (c.value) message.set("command", *c.value);
        std::string failure;
        EXPECT_EQ(PVPhoneRemoteMessage::command(message, &failure), c.expected) << (c.value ? c.value->stringValue() : "missing");
        // The failure text is filled exactly when there is no result, so a caller can log it
        // without a further test.
        EXPECT_EQ(failure.empty(), c.expected.has_value());
    }
    // Headers read back what they announce, least significant byte first.
    EXPECT_EQ(PVPhoneRemoteMessage::header(0x0102030405060708ull),
              (Data{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(PVPhoneRemoteMessage::payloadLength(PVPhoneRemoteMessage::header(UINT64_MAX)), UINT64_MAX);
    // One byte short of a header: no length is given, rather than one made up from the bytes
    // present.
    EXPECT_EQ(PVPhoneRemoteMessage::payloadLength(Data(7, 0)), std::nullopt);
}

}  // namespace
