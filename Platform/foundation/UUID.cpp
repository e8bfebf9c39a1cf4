#include <Platform/foundation/UUID.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/NumberText.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sys/random.h>

namespace platform {

namespace {

// Bumped in a child process after fork(), so that it never hands out the parent's pooled bytes.
std::atomic<unsigned> forkGeneration{0};
const bool watchingForks = [] {
    pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
    return true;
}();

void fillRandom(uint8_t* bytes, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        ssize_t n = getrandom(bytes + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception(Exception::InternalInconsistency,
                            std::string("no random bytes for a UUID: ") + std::strerror(errno));
        }
        filled += size_t(n);
    }
}

bool isHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Random bytes for UUIDs, taken from the system in blocks: a document's reader makes thousands of
// UUIDs, and a system call for each was most of their cost.
class RandomPool {
public:
    void take(uint8_t* bytes, size_t count) {
        if (generation_ != forkGeneration.load() || used_ + count > sizeof pool_) {
            fillRandom(pool_, sizeof pool_);
            generation_ = forkGeneration.load();
            used_ = 0;
        }
        std::memcpy(bytes, pool_ + used_, count);
        std::memset(pool_ + used_, 0, count);  // handed out once
        used_ += count;
    }

private:
    uint8_t pool_[4096];
    size_t used_ = sizeof pool_;
    unsigned generation_ = 0;
};

}  // namespace

std::string makeUUIDString() {
    (void)watchingForks;
    thread_local RandomPool pool;
    uint8_t bytes[16];
    pool.take(bytes, sizeof bytes);
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += upperHexDigit(bytes[i] >> 4);
        text += upperHexDigit(bytes[i]);
    }
    return text;
}

bool isUUIDString(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (isHyphenPosition(i) ? c != '-' : hexDigitValue(c) < 0) return false;
    }
    return true;
}

}  // namespace platform
