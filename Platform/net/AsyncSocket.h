#pragma once
// AsyncSocket: a non-blocking TCP socket on the main run loop. It is either a listener, which accepts
// connections and hands each over as a new AsyncSocket with the same delegate, or one connection
// (accepted, or opened to a numeric address) that reads exactly n bytes at a time and writes queued
// bytes, each read and write with a tag and without time-out.
//
// Everything happens on the main thread: make, use and release sockets there, and the delegate is
// called there, in the run loop's turns. Reports never come from inside the call that caused them:
// a finished read or write, an accepted connection and a close are reported in a later turn, so a
// delegate may call any operation from any report. The delegate is held weakly.
//
// The peer is outside input. A read to length grows its buffer as bytes arrive, never by the length
// asked for; writes queued and not yet sent are capped at MaxQueuedWriteBytes, past which the socket
// closes with an error (a peer that never reads cannot make us hold without bound). Writes never
// raise SIGPIPE. Connecting takes numeric addresses only, so nothing blocks on a name look-up.
#include <Platform/foundation/Error.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/foundation/Types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace platform::net {

class AsyncSocket;

// Reports of a socket; every method is optional.
class AsyncSocketDelegate {
public:
    virtual ~AsyncSocketDelegate() = default;
    // Asked before an accepted or opened connection goes on; false closes it unreported.
    virtual bool socketWillConnect(AsyncSocket& socket);
    // The listener accepted a connection, which already has the same delegate.
    virtual void socketDidAcceptNewSocket(AsyncSocket& listener, const std::shared_ptr<AsyncSocket>& newSocket);
    // The connection is open (also reported for an accepted one), with the peer's numeric address.
    virtual void socketDidConnectToHost(AsyncSocket& socket, const std::string& host, uint16_t port);
    virtual void socketDidReadData(AsyncSocket& socket, const Data& data, long tag);
    virtual void socketDidWriteData(AsyncSocket& socket, long tag);
    // The socket closed because of the error; socketDidDisconnect follows.
    virtual void socketWillDisconnectWithError(AsyncSocket& socket, const std::shared_ptr<Error>& error);
    // The socket closed: it is done, and reports nothing more.
    virtual void socketDidDisconnect(AsyncSocket& socket);
};

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
public:
    static constexpr size_t MaxQueuedWriteBytes = size_t(64) << 20;

    // The error domain of the socket's own failures (system calls report POSIX errors).
    static constexpr const char* ErrorDomain = "platform.net.AsyncSocket";
    enum ErrorCode : long {
        NotNumericAddress = 1,     // connect or listen on something that is no numeric address
        RefusedByDelegate = 2,     // socketWillConnect answered false for an opened connection
        WriteQueueFull = 3,        // more than MaxQueuedWriteBytes waiting to be sent
        AlreadyInUse = 4,          // listen or connect on a socket that is open or was
    };

    static std::shared_ptr<AsyncSocket> make(std::weak_ptr<AsyncSocketDelegate> delegate);
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // Listens on the port (0: the system chooses) on every address, IPv6 and IPv4 together (IPv4
    // alone where the system has no IPv6), or on one numeric address. False with the error on
    // failure.
    bool acceptOnPort(uint16_t port, std::shared_ptr<Error>* error = nullptr);
    bool acceptOnAddress(const std::string& address, uint16_t port, std::shared_ptr<Error>* error = nullptr);
    // Opens a connection to a numeric IPv4 or IPv6 address (with "%interface" for a link-local
    // one). False with the error when it cannot begin; a connection that fails later is reported
    // with socketWillDisconnectWithError and socketDidDisconnect.
    bool connectToHost(const std::string& host, uint16_t port, std::shared_ptr<Error>* error = nullptr);

    // Queues a read of exactly `length` bytes; reads finish in the order queued.
    void readDataToLength(size_t length, long tag);
    // Queues the bytes; writes finish in the order queued. Nothing on a closed socket.
    void writeData(Data data, long tag);
    // Closes at once; queued reads and writes are dropped. socketDidDisconnect follows in a later
    // turn when the socket was open. Closing again does nothing.
    void disconnect();
    // Stops reading and closes once the queued writes are sent.
    void disconnectAfterWriting();

    bool isListening() const { return state_ == State::Listening; }
    bool isConnected() const { return state_ == State::Connected; }
    bool isDisconnected() const { return state_ == State::Closed; }
    // The bound port of a listener or connection (0 when none).
    uint16_t localPort() const;
    // The peer's numeric address and port ("" and 0 until connected).
    const std::string& connectedHost() const { return peerHost_; }
    uint16_t connectedPort() const { return peerPort_; }
    // The capacity of the buffer of the read in progress (tests check it stays small).
    size_t readBufferCapacity() const { return readBuffer_.capacity(); }

private:
    enum class State { Idle, Listening, Connecting, Connected, Closed };
    struct Read {
        size_t length;
        long tag;
    };
    struct Write {
        Data bytes;
        long tag;
        size_t sent = 0;
    };

    explicit AsyncSocket(std::weak_ptr<AsyncSocketDelegate> delegate);
    static std::shared_ptr<AsyncSocket> makeAccepted(std::weak_ptr<AsyncSocketDelegate> delegate, int fd,
                                                     std::string host, uint16_t port);

    bool listenOn(const std::string& address, uint16_t port, std::shared_ptr<Error>* error);
    void handleEvents(unsigned events);
    void acceptConnections();
    void finishConnecting();
    void readAvailable();
    void writeAvailable();
    void deliverFinishedReads();
    // Asks the run loop for what the socket now waits for.
    void updateWatch();
    void closeWithError(std::shared_ptr<Error> error);
    void closeDescriptor();
    std::shared_ptr<AsyncSocketDelegate> delegate() const { return delegate_.lock(); }

    std::weak_ptr<AsyncSocketDelegate> delegate_;
    State state_ = State::Idle;
    int fd_ = -1;
    RunLoop::WatchId watch_ = 0;
    unsigned watchedEvents_ = 0;
    RunLoop::TimerId acceptPause_ = 0;
    std::string peerHost_;
    uint16_t peerPort_ = 0;
    std::deque<Read> reads_;
    Data readBuffer_;
    bool deliveryPosted_ = false;
    std::deque<Write> writes_;
    size_t queuedWriteBytes_ = 0;
    bool closeAfterWriting_ = false;
};

}  // namespace platform::net
