/*
 * Runs TCP listeners and connections as a small state machine on the main run loop. A socket
 * leaves Idle once, for Listening or Connecting, and ends in Closed. Calls from outside change the
 * state or the queues of reads and writes; updateWatch then turns these into the events to wait
 * for, and handleEvents sends each event to the step for the current state. Those steps report to
 * the delegate, which may close the socket or queue more from within a report, so the loops test
 * the state again on each pass. Every close of an open socket that gets reported goes through
 * closeWithError, which posts the report for a later turn.
 */
#include <Platform/net/AsyncSocket.h>

#include <Platform/foundation/Log.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

namespace platform::net {

// A delegate that does not override this lets the connection go on; the other defaults ignore
// their report.
bool AsyncSocketDelegate::socketWillConnect(AsyncSocket&) { return true; }
void AsyncSocketDelegate::socketDidAcceptNewSocket(AsyncSocket&, const std::shared_ptr<AsyncSocket>&) {}
void AsyncSocketDelegate::socketDidConnectToHost(AsyncSocket&, const std::string&, uint16_t) {}
void AsyncSocketDelegate::socketDidReadData(AsyncSocket&, const Data&, long) {}
void AsyncSocketDelegate::socketDidWriteData(AsyncSocket&, long) {}
void AsyncSocketDelegate::socketWillDisconnectWithError(AsyncSocket&, const std::shared_ptr<Error>&) {}
void AsyncSocketDelegate::socketDidDisconnect(AsyncSocket&) {}

namespace {
// Bytes taken from the kernel for one read request in one step, and in one turn for one socket, so
// that one busy peer does not hold the loop.
constexpr size_t ReadChunkBytes = size_t(64) << 10;
// Tested before each receive, so a turn can pass it by less than one chunk: full chunks of 64 KiB
// reach 1 MiB after 16 receives, and then the loop gets its turn back.
constexpr size_t ReadBytesPerTurn = size_t(1) << 20;
// Counts tries, not successes: an accept that fails and is tried again uses up one of the 16.
constexpr int AcceptsPerTurn = 16;
constexpr int ListenBacklog = 16;
// After the process ran out of descriptors, accepting rests this long instead of spinning on a
// listener that stays readable.
constexpr double AcceptPauseSeconds = 0.5;

std::shared_ptr<Error> socketError(long code, const std::string& description) {
    return Error::make(AsyncSocket::ErrorDomain, code, {{Error::LocalizedDescriptionKey, description}});
}

// Callers may pass null for the error when they need only the false result.
void fail(std::shared_ptr<Error>* out, std::shared_ptr<Error> error) {
    if (out) *out = std::move(error);
}

// The numeric address and port of a socket address; an IPv4 address mapped into IPv6 (a dual-stack
// listener's IPv4 peers) is given in its IPv4 form.
std::pair<std::string, uint16_t> numericAddress(const sockaddr_storage& storage) {
    sockaddr_storage address = storage;
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        // The IPv4 address is the last four of the sixteen bytes, hence offset 12. The port is
        // copied as it stands, since both forms hold it in network byte order.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            v4.sin_port = v6.sin6_port;
            std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], 4);
            std::memset(&address, 0, sizeof address);
            std::memcpy(&address, &v4, sizeof v4);
        }
    }
    // The length has to fit the family now in the copy, which is AF_INET after the conversion
    // above even if the socket itself is IPv6.
    const socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {"", 0};
    return {host, uint16_t(std::strtoul(port, nullptr, 10))};
}

// Resolves a numeric address (no name look-up); an empty address is IPv6 "any".
addrinfo* numericAddressInfo(const std::string& address, uint16_t port, bool passive, std::shared_ptr<Error>* error) {
    // The caller owns the list returned and must release it with freeaddrinfo; null means that the
    // error has been filled in.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    int status = getaddrinfo(address.c_str(), service.c_str(), &hints, &result);
    if (status != 0 || !result) {
        fail(error, socketError(AsyncSocket::NotNumericAddress,
                                "\"" + address + "\" is no numeric address: " + gai_strerror(status)));
        return nullptr;
    }
    return result;
}

// These shortages do not pass by trying again at once, so acceptConnections pauses on them instead
// of going on.
bool isOutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
}  // namespace

// The constructor is private, which rules out make_shared. A shared_ptr must own the socket,
// because the callbacks take weak_from_this and closing takes shared_from_this.
std::shared_ptr<AsyncSocket> AsyncSocket::make(std::weak_ptr<AsyncSocketDelegate> delegate) {
    return std::shared_ptr<AsyncSocket>(new AsyncSocket(std::move(delegate)));
}

// Takes over the descriptor, which the new socket closes at the latest in its destructor. No watch
// is set yet: the first queued read or write adds it.
std::shared_ptr<AsyncSocket> AsyncSocket::makeAccepted(std::weak_ptr<AsyncSocketDelegate> delegate, int fd,
                                                       std::string host, uint16_t port) {
    auto socket = make(std::move(delegate));
    socket->fd_ = fd;
    socket->state_ = State::Connected;
    socket->peerHost_ = std::move(host);
    socket->peerPort_ = port;
    return socket;
}

AsyncSocket::AsyncSocket(std::weak_ptr<AsyncSocketDelegate> delegate) : delegate_(std::move(delegate)) {}

// Nothing is reported here. closeWithError could not be used, as shared_from_this fails once the
// last owner has gone.
AsyncSocket::~AsyncSocket() { closeDescriptor(); }

bool AsyncSocket::acceptOnPort(uint16_t port, std::shared_ptr<Error>* error) { return listenOn("", port, error); }

bool AsyncSocket::acceptOnAddress(const std::string& address, uint16_t port, std::shared_ptr<Error>* error) {
    // listenOn takes an empty address as "every address", so it is refused here; otherwise a
    // missing address would open the port on all interfaces.
    if (address.empty()) {
        fail(error, socketError(NotNumericAddress, "no address to listen on"));
        return false;
    }
    return listenOn(address, port, error);
}

// Members are set only after bind and listen have succeeded, so a failure leaves the socket Idle
// and a caller may try again with the same object.
bool AsyncSocket::listenOn(const std::string& address, uint16_t port, std::shared_ptr<Error>* error) {
    if (state_ != State::Idle) {
        fail(error, socketError(AlreadyInUse, "the socket is already in use"));
        return false;
    }
    // "Any": IPv6 with IPv4 mapped into it; IPv4 alone where the system has no IPv6.
    const bool any = address.empty();
    static constexpr int anyFamilies[] = {AF_INET6, AF_INET};
    // Only makes the loop run once; the real family comes from the parsed address.
    static constexpr int givenFamily[] = {AF_UNSPEC};
    const std::span<const int> families = any ? std::span<const int>(anyFamilies) : std::span<const int>(givenFamily);
    for (int family : families) {
        sockaddr_storage bound{};
        socklen_t boundLength = 0;
        if (any) {
            if (family == AF_INET6) {
                auto& v6 = reinterpret_cast<sockaddr_in6&>(bound);
                v6.sin6_family = AF_INET6;
                v6.sin6_addr = in6addr_any;
                v6.sin6_port = htons(port);
                boundLength = sizeof v6;
            } else {
                auto& v4 = reinterpret_cast<sockaddr_in&>(bound);
                v4.sin_family = AF_INET;
                v4.sin_addr.s_addr = htonl(INADDR_ANY);
                v4.sin_port = htons(port);
                boundLength = sizeof v4;
            }
        } else {
            addrinfo* info = numericAddressInfo(address, port, true, error);
            if (!info) return false;
            std::memcpy(&bound, info->ai_addr, info->ai_addrlen);
            boundLength = info->ai_addrlen;
            family = info->ai_family;
            freeaddrinfo(info);
        }
        int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            if (any && family == AF_INET6 && errno == EAFNOSUPPORT) continue;
            fail(error, Error::posix(errno));
            return false;
        }
        int on = 1, off = 0;
        // Lets a restarted listener bind its port while connections of the earlier one are still
        // in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The default of this option is a system setting, so it is switched off explicitly, and
        // before bind, after which it can no longer change. A given IPv6 address keeps the
        // system's default.
        if (family == AF_INET6 && any) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (bind(fd, reinterpret_cast<sockaddr*>(&bound), boundLength) != 0 || listen(fd, ListenBacklog) != 0) {
            // Saved first because close may overwrite errno.
            int saved = errno;
            ::close(fd);
            // A system can create IPv6 sockets and yet have no IPv6 address to bind; that too
            // leads on to the IPv4 pass. Other errors, such as a port in use, end the attempt.
            if (any && family == AF_INET6 && (saved == EADDRNOTAVAIL || saved == EAFNOSUPPORT)) continue;
            fail(error, Error::posix(saved));
            return false;
        }
        fd_ = fd;
        state_ = State::Listening;
        updateWatch();
        return true;
    }
    fail(error, Error::posix(EAFNOSUPPORT));
    return false;
}

bool AsyncSocket::connectToHost(const std::string& host, uint16_t port, std::shared_ptr<Error>* error) {
    if (state_ != State::Idle) {
        fail(error, socketError(AlreadyInUse, "the socket is already in use"));
        return false;
    }
    if (host.empty()) {
        fail(error, socketError(NotNumericAddress, "no address to connect to"));
        return false;
    }
    addrinfo* info = numericAddressInfo(host, port, false, error);
    if (!info) return false;
    int fd = ::socket(info->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        fail(error, Error::posix(errno));
        freeaddrinfo(info);
        return false;
    }
    // Asked inside this call, while the socket is still Idle and does not hold the descriptor.
    // Without a living delegate the connection goes ahead.
    if (auto owner = delegate(); owner && !owner->socketWillConnect(*this)) {
        ::close(fd);
        freeaddrinfo(info);
        fail(error, socketError(RefusedByDelegate, "the connection was refused before it began"));
        return false;
    }
    int status = ::connect(fd, info->ai_addr, info->ai_addrlen);
    int saved = errno;
    freeaddrinfo(info);
    // A connect that succeeds at once also goes on through Connecting, so socketDidConnectToHost
    // comes in a later turn in either case.
    if (status != 0 && saved != EINPROGRESS) {
        ::close(fd);
        fail(error, Error::posix(saved));
        return false;
    }
    fd_ = fd;
    state_ = State::Connecting;  // finished when the socket becomes writable, in a later turn
    updateWatch();
    return true;
}

uint16_t AsyncSocket::localPort() const {
    // After listening on port 0, this is how to learn which port the system chose.
    if (fd_ < 0) return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return numericAddress(address).second;
}

void AsyncSocket::readDataToLength(size_t length, long tag) {
    // A read may be queued before the connection is open and waits there. On a closed, listening
    // or finishing socket it is dropped without a report.
    if (state_ == State::Closed || state_ == State::Listening || closeAfterWriting_) return;
    reads_.push_back({length, tag});
    // Only a lone empty read needs the post. One queued behind others is finished by the loop in
    // deliverFinishedReads: with reads of 4, 0 and 8 bytes, the arrival of 4 bytes reports the
    // first two and stops at the third.
    if (length == 0 && reads_.size() == 1 && !deliveryPosted_) {
        // Nothing to wait for, but the report still comes in a later turn.
        deliveryPosted_ = true;
        RunLoop::main().post([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->deliveryPosted_ = false;
                self->deliverFinishedReads();
                self->updateWatch();
            }
        });
        return;
    }
    updateWatch();
}

void AsyncSocket::writeData(Data data, long tag) {
    if (state_ == State::Closed || state_ == State::Listening || closeAfterWriting_) return;
    // Written as a subtraction because a sum could wrap for a huge size; the queued count never
    // exceeds the limit, so the difference cannot. With 60 MiB waiting, 4 MiB more is accepted and
    // one byte beyond that closes the socket.
    if (data.size() > MaxQueuedWriteBytes - queuedWriteBytes_) {
        logFormat("AsyncSocket: more than %zu bytes wait to be sent to %s; closing the connection",
                  MaxQueuedWriteBytes, peerHost_.c_str());
        closeWithError(socketError(WriteQueueFull, "the peer does not take the bytes sent to it"));
        return;
    }
    queuedWriteBytes_ += data.size();
    writes_.push_back({std::move(data), tag});
    updateWatch();
}

// An Idle socket becomes Closed with no report and cannot be used to listen or connect afterwards.
void AsyncSocket::disconnect() {
    if (state_ == State::Idle) {
        state_ = State::Closed;
        return;
    }
    closeWithError(nullptr);
}

void AsyncSocket::disconnectAfterWriting() {
    // With no read queued, updateWatch stops asking for readable events. Writes waiting on a
    // connection that is not open yet are dropped, as the socket then closes at once.
    reads_.clear();
    if (writes_.empty() || state_ != State::Connected) {
        disconnect();
        return;
    }
    // From here on readDataToLength and writeData ignore their calls, so the write queue can only
    // shrink and the close is reached once it is empty.
    closeAfterWriting_ = true;
    updateWatch();
}

// Has to run after each change of state, queues or accept pause, or the socket waits for the wrong
// events. It does nothing without a descriptor, so calling it after a close is harmless.
void AsyncSocket::updateWatch() {
    if (fd_ < 0) return;
    unsigned wanted = 0;
    switch (state_) {
    case State::Listening:
        if (!acceptPause_) wanted = RunLoop::Readable;
        break;
    case State::Connecting:
        wanted = RunLoop::Writable;
        break;
    case State::Connected:
        // Asks for readable events only while the first read lacks bytes. Data nobody has asked
        // for stays in the kernel, where TCP flow control slows the peer down.
        if (!reads_.empty() && reads_.front().length > readBuffer_.size()) wanted |= RunLoop::Readable;
        // An open connection is writable nearly all the time, so asking for this with an empty
        // queue would wake the loop over and over.
        if (!writes_.empty()) wanted |= RunLoop::Writable;
        break;
    case State::Idle:
    case State::Closed:
        break;
    }
    if (!watch_) {
        if (!wanted) return;
        // The weak reference keeps the watch from holding the socket alive. Once added, a watch
        // stays even when nothing is wanted, until closeDescriptor removes it.
        watch_ = RunLoop::main().addWatch(fd_, wanted, [weak = weak_from_this()](unsigned events) {
            if (auto self = weak.lock()) self->handleEvents(events);
        });
    } else if (wanted != watchedEvents_) {
        RunLoop::main().updateWatch(watch_, wanted);
    }
    watchedEvents_ = wanted;
}

void AsyncSocket::handleEvents(unsigned events) {
    // The delegate may release its last reference from any report.
    auto self = shared_from_this();
    switch (state_) {
    case State::Listening:
        acceptConnections();
        break;
    case State::Connecting:
        finishConnecting();
        break;
    case State::Connected:
        // Errors and hang-ups take the normal paths too, so that recv or send on a queued request
        // yields the errno or the end of the stream.
        if (events & (RunLoop::Readable | RunLoop::Error | RunLoop::HangUp)) readAvailable();
        // The state is tested again because reading, or the delegate during a report, may have
        // closed the socket.
        if (state_ == State::Connected && (events & (RunLoop::Writable | RunLoop::Error | RunLoop::HangUp)))
            writeAvailable();
        break;
    case State::Idle:
    case State::Closed:
        break;
    }
    updateWatch();
}

void AsyncSocket::acceptConnections() {
    // The delegate may close the listener from a report, which ends the loop.
    for (int i = 0; i < AcceptsPerTurn && state_ == State::Listening; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern a single connection or an interrupted call; others may still be
            // waiting.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (isOutOfResources(errno)) {
                logFormat("AsyncSocket: cannot accept a connection on port %u: %s", localPort(), std::strerror(errno));
                // While the timer id is set, updateWatch asks for nothing on the listener; the
                // timer clears it and watches again. Closing the listener cancels the timer.
                acceptPause_ = RunLoop::main().scheduleTimer(AcceptPauseSeconds, false, [weak = weak_from_this()] {
                    if (auto self = weak.lock()) {
                        self->acceptPause_ = 0;
                        self->updateWatch();
                    }
                });
            }
            return;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto [host, port] = numericAddress(peer);
        auto accepted = makeAccepted(delegate_, fd, host, port);
        auto owner = delegate();
        if (!owner) continue;  // nobody to hand it to: it closes as it goes
        // Comes first so that the delegate can keep the new socket. If it stores no reference, the
        // socket is destroyed, and its descriptor closed, at the end of this pass.
        owner->socketDidAcceptNewSocket(*this, accepted);
        if (!owner->socketWillConnect(*accepted)) {
            // Closed directly and not through closeWithError, so no disconnect is reported for a
            // connection that was never reported open.
            accepted->closeDescriptor();
            accepted->state_ = State::Closed;
            continue;
        }
        // The delegate may already have disconnected the new socket in one of the two calls above.
        if (accepted->isConnected()) owner->socketDidConnectToHost(*accepted, accepted->peerHost_, accepted->peerPort_);
    }
}

// Becoming writable says only that the attempt is over. SO_ERROR holds its outcome, 0 for success.
void AsyncSocket::finishConnecting() {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
        closeWithError(Error::posix(error));
        return;
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        closeWithError(Error::posix(errno));
        return;
    }
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::tie(peerHost_, peerPort_) = numericAddress(peer);
    // Set before the report, so the delegate finds the socket connected. Reads and writes queued
    // earlier get their events from the updateWatch at the end of handleEvents.
    state_ = State::Connected;
    if (auto owner = delegate()) owner->socketDidConnectToHost(*this, peerHost_, peerPort_);
}

// Receives at most what the first read still lacks, so the buffer never holds bytes of a later
// one. A read of 200000 bytes takes at least four receives: three of up to 65536 bytes and one of
// 3392.
void AsyncSocket::readAvailable() {
    size_t taken = 0;
    while (state_ == State::Connected && !reads_.empty() && taken < ReadBytesPerTurn) {
        const size_t wanted = reads_.front().length;
        if (readBuffer_.size() < wanted) {
            const size_t have = readBuffer_.size();
            const size_t step = std::min(wanted - have, ReadChunkBytes);
            readBuffer_.resize(have + step);
            ssize_t got = ::recv(fd_, readBuffer_.data() + have, step, MSG_DONTWAIT);
            // Cuts the buffer back to the bytes that really came; its size is the only record of
            // how far the read has got.
            readBuffer_.resize(have + size_t(std::max<ssize_t>(got, 0)));
            if (got == 0) {
                // This also ends a read that is partly filled: its bytes are dropped, and the
                // delegate gets socketDidDisconnect without an error.
                closeWithError(nullptr);  // the peer closed the connection
                return;
            }
            if (got < 0) {
                if (errno == EINTR) continue;
                // When nothing more is there yet, the partial bytes stay in the buffer for the
                // next readable event.
                if (errno != EAGAIN && errno != EWOULDBLOCK) closeWithError(Error::posix(errno));
                return;
            }
            taken += size_t(got);
        }
        deliverFinishedReads();
    }
}

void AsyncSocket::deliverFinishedReads() {
    while (state_ == State::Connected && !reads_.empty() && readBuffer_.size() == reads_.front().length) {
        Read finished = reads_.front();
        // The read and its bytes are taken out before the report, so the delegate can queue
        // another read or disconnect without disturbing the data it is looking at.
        reads_.pop_front();
        Data bytes;
        bytes.swap(readBuffer_);
        if (auto owner = delegate()) owner->socketDidReadData(*this, bytes, finished.tag);
    }
}

void AsyncSocket::writeAvailable() {
    while (state_ == State::Connected && !writes_.empty()) {
        Write& write = writes_.front();
        // An empty write skips the send and is reported as soon as its turn comes.
        if (write.sent < write.bytes.size()) {
            ssize_t sent = ::send(fd_, write.bytes.data() + write.sent, write.bytes.size() - write.sent,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) closeWithError(Error::posix(errno));
                return;
            }
            // The kernel may take only part. If 60 of 100 bytes go, the next pass sends from
            // offset 60, and a full send buffer ends the loop until the next writable event.
            write.sent += size_t(sent);
            queuedWriteBytes_ -= size_t(sent);
            if (write.sent < write.bytes.size()) continue;
        }
        // Copied because pop_front destroys the element that write refers to. The report means
        // that the kernel took the bytes, not that the peer has them.
        const long tag = write.tag;
        writes_.pop_front();
        if (auto owner = delegate()) owner->socketDidWriteData(*this, tag);
    }
    if (state_ == State::Connected && writes_.empty() && closeAfterWriting_) closeWithError(nullptr);
}

// Each handle is reset after its release, so a second call does nothing. The watch goes before the
// descriptor, whose number the system may give to the next socket opened.
void AsyncSocket::closeDescriptor() {
    if (acceptPause_) RunLoop::main().cancelTimer(acceptPause_);
    acceptPause_ = 0;
    if (watch_) RunLoop::main().removeWatch(watch_);
    watch_ = 0;
    watchedEvents_ = 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void AsyncSocket::closeWithError(std::shared_ptr<Error> error) {
    if (state_ == State::Closed) return;
    const bool wasOpen = fd_ >= 0;
    // Set first, so that a further close does nothing and the loops up the call stack stop.
    state_ = State::Closed;
    closeDescriptor();
    reads_.clear();
    readBuffer_ = Data();
    writes_.clear();
    queuedWriteBytes_ = 0;
    // Only an Idle socket has no descriptor here, when its writes passed the limit before it
    // connected. It closes without a report.
    if (!wasOpen) return;
    // Reported in a later turn, never from inside the call that closed; the report keeps the socket.
    RunLoop::main().post([self = shared_from_this(), error = std::move(error)] {
        // Looked up when the report runs; a delegate released in the meantime gets none. Holding
        // it here keeps it alive through both calls.
        auto owner = self->delegate();
        if (!owner) return;
        if (error) owner->socketWillDisconnectWithError(*self, error);
        owner->socketDidDisconnect(*self);
    });
}

}  // namespace platform::net
