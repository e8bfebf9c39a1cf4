/*
 * Gives the network tests a delegate that writes down its callbacks and a way to wait for them. A
 * test hands a RecordingSocketDelegate to its sockets, runs the main loop with runLoopUntil()
 * until the expected event is there, and then compares the recorded lines, data and sockets.
 * Events share one list, so their relative order can be checked too.
 */
#pragma once
// A socket delegate that records what it is told, for the network tests: events as lines, the bytes
// read, and the sockets it was handed.
#include <Platform/foundation/RunLoop.h>
#include <Platform/net/AsyncSocket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace pvtest {

class RecordingSocketDelegate : public platform::net::AsyncSocketDelegate {
public:
    bool socketWillConnect(platform::net::AsyncSocket&) override {
        events.push_back("will connect");
        // The attempt is recorded even when the answer is false, so a refused connection still
        // leaves its line.
        return allowConnections;
    }
    void socketDidAcceptNewSocket(platform::net::AsyncSocket&,
                                  const std::shared_ptr<platform::net::AsyncSocket>& newSocket) override {
        events.push_back("accepted");
        // Holding the shared pointer keeps the accepted socket alive after the callback returns.
        accepted.push_back(newSocket);
    }
    void socketDidConnectToHost(platform::net::AsyncSocket&, const std::string& host, uint16_t port) override {
        events.push_back("connected " + host);
        connectedPort = port;
    }
    void socketDidReadData(platform::net::AsyncSocket&, const platform::Data& data, long tag) override {
        // The line carries the byte count and the tag, so 5 bytes read with tag 2 give "read 5 tag
        // 2"; the bytes themselves go to reads.
        events.push_back("read " + std::to_string(data.size()) + " tag " + std::to_string(tag));
        reads.push_back(data);
    }
    void socketDidWriteData(platform::net::AsyncSocket&, long tag) override {
        events.push_back("wrote tag " + std::to_string(tag));
    }
    void socketWillDisconnectWithError(platform::net::AsyncSocket&,
                                       const std::shared_ptr<platform::Error>& error) override {
        events.push_back("will disconnect " + error->domain() + " " + std::to_string(error->code()));
    }
    void socketDidDisconnect(platform::net::AsyncSocket&) override { events.push_back("disconnected"); }

    // Matches whole lines, not prefixes: "connected" does not count "connected localhost".
    size_t count(const std::string& event) const { return size_t(std::count(events.begin(), events.end(), event)); }
    bool has(const std::string& event) const { return count(event) > 0; }

    // Set to false before connecting to have socketWillConnect() refuse.
    bool allowConnections = true;
    std::vector<std::string> events;
    std::vector<platform::Data> reads;
    std::vector<std::shared_ptr<platform::net::AsyncSocket>> accepted;
    uint16_t connectedPort = 0;
};

// Runs the main loop until the condition holds (at most ten seconds of real time).
inline bool runLoopUntil(const std::function<bool()>& condition) {
    // The result tells whether the condition was met, so a test should assert it before relying on
    // what it waited for.
    return platform::RunLoop::main().runUntil(condition, 10);
}

// Copies the characters without a terminating zero; zeros inside the string are kept.
inline platform::Data bytesOf(const std::string& text) { return platform::Data(text.begin(), text.end()); }

}  // namespace pvtest
