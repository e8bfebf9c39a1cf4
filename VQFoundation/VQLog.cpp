/*
 * Formats printf-style calls and hands the text to the platform log, which passes it back to
 * writeLine while that is installed as the sink. VQLogOpen installs it and VQLogClose removes it,
 * so the time and thread stamp is added just in between. gLogMutex guards the file pointer and
 * each write, while the domain levels are atomics read without a lock.
 */
#include <VQFoundation/VQLog.h>

#include <Platform/foundation/Log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <sys/time.h>
#include <unistd.h>

std::atomic<int> sDomainLevel[kVQLogDomainCount] = {};

namespace {

std::mutex gLogMutex;
FILE* gLogFile = nullptr;  // under gLogMutex; standard error when null

// "2026-12-21 10:04:42.123 [4711 name] " for the calling thread.
std::string linePrefix() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char thread[16] = "";
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    char prefix[96];
    size_t n = strftime(prefix, sizeof prefix, "%Y-%m-%d %H:%M:%S", &local);
    // Continues right after the seconds, since strftime returned the length written; 42999
    // microseconds become ".042".
    snprintf(prefix + n, sizeof prefix - n, ".%03ld [%ld %s] ", long(now.tv_usec / 1000), long(gettid()), thread);
    return prefix;
}

void writeLine(std::string_view text) {
    std::string line = linePrefix();
    line.append(text);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::lock_guard lock(gLogMutex);
    // Null when VQLogClose has cleared the file while this line was on its way.
    FILE* out = gLogFile ? gLogFile : stderr;
    fwrite(line.data(), 1, line.size(), out);
    fflush(out);  // a crash must not lose the last lines
}

}  // namespace

bool VQLogOpen(const std::string& path) {
    std::error_code error;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    FILE* file = fopen(path.c_str(), "ae");
    if (!file) {
        int saved = errno;
        platform::logLine("VQLogOpen: cannot open " + path + ": " + strerror(saved));
        return false;
    }
    FILE* old;
    {
        // Swapping under the lock makes the later fclose possible: writeLine reads the pointer and
        // writes under the same lock, so nobody still uses the old file.
        std::lock_guard lock(gLogMutex);
        old = gLogFile;
        gLogFile = file;
    }
    if (old) fclose(old);
    platform::setLogSink(writeLine);
    return true;
}

void VQLogClose() {
    platform::setLogSink({});
    FILE* old;
    {
        std::lock_guard lock(gLogMutex);
        old = gLogFile;
        gLogFile = nullptr;
    }
    if (old) fclose(old);
}

void VQLogSetDomainLevel(int domain, int level) {
    // The unsigned cast folds both bounds into one test, as -1 becomes a huge number.
    if (unsigned(domain) >= unsigned(kVQLogDomainCount)) {
        VQLog("VQLogSetDomainLevel: no domain %d", domain);
        return;
    }
    sDomainLevel[domain].store(level, std::memory_order_relaxed);
}

void VQLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = platform::formatV(format, args);
    va_end(args);
    platform::logLine(text);
}

void VQLogError(long status, const char* operation, const char* file, int line) {
    if (status == 0) return;
    const char* name = file ? strrchr(file, '/') : nullptr;
    // "/src/Reader.cpp" is logged as "Reader.cpp"; a path without a slash stays whole.
    name = name ? name + 1 : (file ? file : "?");
    VQLog("ERROR %ld in %s (%s:%d)", status, operation ? operation : "?", name, line);
}
