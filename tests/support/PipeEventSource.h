#pragma once
// A remote for the tests without hardware: the test writes `struct input_event` records (the bytes
// an input device gives) into a pipe and the reader reads them back. A SYN_DROPPED record stands for
// lost events; the keys in `downAfterLoss` are then still down, every other key is up. Closing the
// write end is the device going away.
#include <Platform/hid/EventSource.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <string>

namespace pvtest {

class PipeEventSource : public platform::hid::EventSource {
public:
    PipeEventSource() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            readFd_ = fds[0];
            writeFd_ = fds[1];
        }
    }
    ~PipeEventSource() override {
        closeWriteEnd();
        if (readFd_ >= 0) close(readFd_);
    }

    // The test's side (any thread).
    void send(unsigned short type, unsigned short code, int value) const {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        (void)!write(writeFd_, &event, sizeof event);
    }
    void key(unsigned short code, int value) const {
        send(EV_KEY, code, value);
        send(EV_SYN, SYN_REPORT, 0);
    }
    void closeWriteEnd() {
        if (writeFd_ >= 0) close(writeFd_);
        writeFd_ = -1;
    }
    std::set<unsigned> downAfterLoss;  // set before sending SYN_DROPPED
    std::atomic<bool> exclusive{false};
    std::atomic<int> exclusiveChanges{0};

    int fileDescriptor() const override { return readFd_; }
    Read next(input_event& event) override {
        ssize_t n = read(readFd_, &event, sizeof event);
        if (n == ssize_t(sizeof event)) return event.type == EV_SYN && event.code == SYN_DROPPED ? Read::Dropped : Read::Event;
        if (n < 0 && errno == EAGAIN) return Read::Empty;
        return Read::Gone;
    }
    bool isKeyDown(unsigned code) const override { return downAfterLoss.count(code) > 0; }
    bool setExclusive(bool on) override {
        exclusive.store(on);
        exclusiveChanges.fetch_add(1);
        return true;
    }
    std::string name() const override { return "test pipe"; }

private:
    int readFd_ = -1, writeFd_ = -1;
};

}  // namespace pvtest
