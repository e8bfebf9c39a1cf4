#include "SocketTestSupport.h"

#include <Platform/net/AsyncSocket.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

using platform::Data;
using platform::net::AsyncSocket;
using pvtest::bytesOf;
using pvtest::RecordingSocketDelegate;
using pvtest::runLoopUntil;

namespace {

// A listener on 127.0.0.1 and one client connected to it, each with its own recording delegate;
// `server` is the accepted connection.
class AsyncSocketTest : public testing::Test {
protected:
    void SetUp() override {
        listener = AsyncSocket::make(serverDelegate);
        std::shared_ptr<platform::Error> error;
        ASSERT_TRUE(listener->acceptOnAddress("127.0.0.1", 0, &error)) << error->description();
        ASSERT_NE(listener->localPort(), 0);
        client = AsyncSocket::make(clientDelegate);
        ASSERT_TRUE(client->connectToHost("127.0.0.1", listener->localPort(), &error)) << error->description();
        ASSERT_TRUE(runLoopUntil([&] {
            return !serverDelegate->accepted.empty() && clientDelegate->has("connected 127.0.0.1");
        }));
        server = serverDelegate->accepted.front();
    }
    void TearDown() override {
        for (auto* socket : {&listener, &client, &server})
            if (*socket) (*socket)->disconnect();
        platform::RunLoop::main().pump();
    }

    std::shared_ptr<RecordingSocketDelegate> serverDelegate = std::make_shared<RecordingSocketDelegate>();
    std::shared_ptr<RecordingSocketDelegate> clientDelegate = std::make_shared<RecordingSocketDelegate>();
    std::shared_ptr<AsyncSocket> listener, client, server;
};

TEST_F(AsyncSocketTest, AcceptedConnectionIsReportedInOrderWithThePeerAddress) {
    EXPECT_EQ(serverDelegate->events, (std::vector<std::string>{"accepted", "will connect", "connected 127.0.0.1"}));
    EXPECT_EQ(serverDelegate->connectedPort, client->localPort());
    EXPECT_TRUE(server->isConnected());
    EXPECT_EQ(server->connectedHost(), "127.0.0.1");
    EXPECT_EQ(clientDelegate->events, (std::vector<std::string>{"will connect", "connected 127.0.0.1"}));
    EXPECT_EQ(clientDelegate->connectedPort, listener->localPort());
}

// Reads take exactly their length, in the order queued, whatever the writes' sizes; the finished
// write is reported by tag on the other side.
TEST_F(AsyncSocketTest, ReadsTakeExactlyTheirLengthAcrossWrites) {
    server->readDataToLength(3, 1);
    server->readDataToLength(5, 2);
    client->writeData(bytesOf("ab"), 7);
    client->writeData(bytesOf("cdefgh"), 8);
    ASSERT_TRUE(runLoopUntil([&] { return serverDelegate->reads.size() == 2 && clientDelegate->has("wrote tag 8"); }));
    EXPECT_EQ(serverDelegate->reads[0], bytesOf("abc"));
    EXPECT_EQ(serverDelegate->reads[1], bytesOf("defgh"));
    EXPECT_TRUE(serverDelegate->has("read 3 tag 1"));
    EXPECT_TRUE(serverDelegate->has("read 5 tag 2"));
    EXPECT_TRUE(clientDelegate->has("wrote tag 7"));
    // A read of nothing finishes too, in a later turn.
    server->readDataToLength(0, 3);
    EXPECT_FALSE(serverDelegate->has("read 0 tag 3"));
    ASSERT_TRUE(runLoopUntil([&] { return serverDelegate->has("read 0 tag 3"); }));
}

// A peer that announces much and sends little makes the buffer grow with what arrived only.
TEST_F(AsyncSocketTest, ReadBufferGrowsWithTheBytesThatArriveNotWithTheLengthAsked) {
    const size_t announced = size_t(256) << 20;
    server->readDataToLength(announced, 2);
    client->writeData(Data(100, 'x'), 1);
    ASSERT_TRUE(runLoopUntil([&] { return clientDelegate->has("wrote tag 1"); }));
    ASSERT_TRUE(runLoopUntil([&] { return server->readBufferCapacity() >= 100; }));
    for (int turn = 0; turn < 10; ++turn) platform::RunLoop::main().pump();
    EXPECT_LT(server->readBufferCapacity(), size_t(1) << 20);
    EXPECT_TRUE(serverDelegate->reads.empty());
}

// Closing reports come in a later turn, once; the peer sees the end of the stream.
TEST_F(AsyncSocketTest, CloseIsReportedInALaterTurnAndThePeerSeesIt) {
    client->readDataToLength(1, 1);
    server->disconnect();
    EXPECT_FALSE(serverDelegate->has("disconnected"));
    EXPECT_TRUE(server->isDisconnected());
    server->disconnect();
    ASSERT_TRUE(runLoopUntil([&] { return serverDelegate->has("disconnected") && clientDelegate->has("disconnected"); }));
    EXPECT_EQ(serverDelegate->count("disconnected"), 1u);
    EXPECT_FALSE(serverDelegate->has("will disconnect"));
    // The peer's clean close is no error either.
    EXPECT_EQ(clientDelegate->events.back(), "disconnected");
    for (const auto& event : clientDelegate->events) EXPECT_EQ(event.find("will disconnect"), std::string::npos);
    // Nothing more is read, written or reported.
    server->writeData(bytesOf("late"), 9);
    server->readDataToLength(4, 9);
    platform::RunLoop::main().pump();
    EXPECT_EQ(serverDelegate->count("disconnected"), 1u);
}

// Writes to a peer that has gone fail with an error, without a signal that ends the process.
TEST_F(AsyncSocketTest, WritingToAClosedPeerReportsAnErrorWithoutSignal) {
    client->disconnect();
    ASSERT_TRUE(runLoopUntil([&] { return clientDelegate->has("disconnected"); }));
    for (int i = 0; i < 100 && !server->isDisconnected(); ++i) {
        server->writeData(Data(64 << 10, 'y'), 5);
        platform::RunLoop::main().pump();
    }
    ASSERT_TRUE(runLoopUntil([&] { return serverDelegate->has("disconnected"); }));
    const auto& events = serverDelegate->events;
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events[events.size() - 2] == "will disconnect POSIX " + std::to_string(EPIPE) ||
                events[events.size() - 2] == "will disconnect POSIX " + std::to_string(ECONNRESET))
        << events[events.size() - 2];
}

// A peer that takes nothing cannot make the socket queue without bound.
TEST_F(AsyncSocketTest, QueuedWritesPastTheCapCloseWithAnError) {
    pvtest::LogCapture log;
    const std::string full = "will disconnect " + std::string(AsyncSocket::ErrorDomain) + " " +
                             std::to_string(AsyncSocket::WriteQueueFull);
    server->writeData(Data(AsyncSocket::MaxQueuedWriteBytes - 10, 'z'), 1);
    EXPECT_TRUE(server->isConnected());
    server->writeData(Data(11, 'z'), 2);
    EXPECT_TRUE(server->isDisconnected());
    ASSERT_TRUE(runLoopUntil([&] { return serverDelegate->has("disconnected"); }));
    EXPECT_TRUE(serverDelegate->has(full));
    EXPECT_TRUE(log.contains("bytes wait to be sent"));
}

TEST_F(AsyncSocketTest, DisconnectAfterWritingSendsEverythingFirst) {
    client->readDataToLength(300000, 1);
    client->readDataToLength(1, 2);  // sees the end of the stream
    server->writeData(Data(200000, 'a'), 1);
    server->writeData(Data(100000, 'b'), 2);
    server->disconnectAfterWriting();
    EXPECT_FALSE(server->isDisconnected());
    ASSERT_TRUE(runLoopUntil([&] { return serverDelegate->has("disconnected") && clientDelegate->has("disconnected"); }));
    ASSERT_EQ(clientDelegate->reads.size(), 1u);
    EXPECT_EQ(clientDelegate->reads[0].back(), 'b');
    EXPECT_TRUE(serverDelegate->has("wrote tag 2"));
}

TEST(AsyncSocket, RefusedConnectionsAndNamesAreReported) {
    auto delegate = std::make_shared<RecordingSocketDelegate>();
    std::shared_ptr<platform::Error> error;
    // Names would need a look-up that blocks: refused before anything starts.
    auto named = AsyncSocket::make(delegate);
    EXPECT_FALSE(named->connectToHost("localhost", 80, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), AsyncSocket::NotNumericAddress);
    EXPECT_FALSE(AsyncSocket::make(delegate)->acceptOnAddress("example.invalid", 0, &error));
    // A port nobody listens on: the failure comes in a later turn.
    auto probe = AsyncSocket::make(delegate);
    ASSERT_TRUE(probe->acceptOnAddress("127.0.0.1", 0));
    const uint16_t closedPort = probe->localPort();
    probe->disconnect();
    auto refused = AsyncSocket::make(delegate);
    ASSERT_TRUE(refused->connectToHost("127.0.0.1", closedPort, &error));
    ASSERT_TRUE(runLoopUntil([&] { return delegate->count("disconnected") == 2; }));
    EXPECT_TRUE(delegate->has("will disconnect POSIX " + std::to_string(ECONNREFUSED)));
    // A delegate that refuses stops an opened connection before it begins.
    delegate->allowConnections = false;
    auto vetoed = AsyncSocket::make(delegate);
    EXPECT_FALSE(vetoed->connectToHost("127.0.0.1", closedPort, &error));
    EXPECT_EQ(error->code(), AsyncSocket::RefusedByDelegate);
}

// The default listener takes IPv4 peers on the dual-stack "any" address, and a refused accepted
// connection is closed without a report.
TEST(AsyncSocket, DualStackListenerAcceptsIPv4AndRefusedConnectionsClose) {
    auto serverDelegate = std::make_shared<RecordingSocketDelegate>();
    auto clientDelegate = std::make_shared<RecordingSocketDelegate>();
    auto listener = AsyncSocket::make(serverDelegate);
    ASSERT_TRUE(listener->acceptOnPort(0));
    serverDelegate->allowConnections = false;
    auto client = AsyncSocket::make(clientDelegate);
    ASSERT_TRUE(client->connectToHost("127.0.0.1", listener->localPort()));
    client->readDataToLength(1, 1);
    ASSERT_TRUE(runLoopUntil([&] { return clientDelegate->has("disconnected"); }));
    EXPECT_EQ(serverDelegate->events, (std::vector<std::string>{"accepted", "will connect"}));
    EXPECT_TRUE(serverDelegate->accepted.front()->isDisconnected());
    listener->disconnect();
    platform::RunLoop::main().pump();
}

}  // namespace
