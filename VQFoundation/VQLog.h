#pragma once
// VQLog: the process's log, in domains with levels.
//
// A trace of level n in domain d is written when the level table holds at least n for d; a trace
// that is not written costs one relaxed atomic read. Every line goes through the platform log sink
// (platform::setLogSink), so the platform layer's lines and ours share one destination and a test can
// collect both. With a log file open, lines are appended to it with a local timestamp (milliseconds)
// and the writing thread's id and name; otherwise they go to standard error as they are.
#include <atomic>
#include <string>

// Logging domains.
enum : int {
    kVQLogDomainMisc = 0,
    kVQLogDomainUserEvents = 1,
    kVQLogDomainModel = 2,
    kVQLogDomainFileIO = 3,
    kVQLogDomainPlayback = 10,
    kVQLogDomainExportRendering = 11,
    kVQLogDomainOpenGL = 12,
    kVQLogDomainAudio = 13,
    kVQLogDomainURLImageLoading = 127,
};
inline constexpr int kVQLogDomainCount = 128;

// The level of each domain, 0 (errors only) at start.
extern std::atomic<int> sDomainLevel[kVQLogDomainCount];

// Opens (creating its folders) the log file for appending and makes it the destination of every
// line, the platform layer's included; a file already open is closed first. When the file cannot be
// opened: false, a logged line, and the destination stays as it was.
bool VQLogOpen(const std::string& path);
// Closes the log file; lines go to standard error again.
void VQLogClose();

// Sets one domain's level; a domain outside 0..127 is logged and ignored.
void VQLogSetDomainLevel(int domain, int level);

// Whether a trace of `level` in `domain` is written.
inline bool VQLogIsEnabled(int domain, int level) {
    return unsigned(domain) < unsigned(kVQLogDomainCount) &&
           sDomainLevel[domain].load(std::memory_order_relaxed) >= level;
}

// Writes one line, always (errors, and what VQTrace lets through).
void VQLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Records the status of one step: a failing status (non-zero) is written with the operation, the
// source file's name and the line; 0 returns at once.
void VQLogError(long status, const char* operation, const char* file, int line);

// Writes the printf-style line when the domain's level is at least `level`. Objects are printed with
// "%s" and their description().c_str(); the arguments are evaluated only when the line is written.
#define VQTrace(domain, level, ...)                                      \
    do {                                                                 \
        if (VQLogIsEnabled((domain), (level))) VQLog(__VA_ARGS__);       \
    } while (0)
