// VQLog: levels gate traces, lines land in the log file with timestamp and thread, platform lines
// join them, and VQLogError writes failing statuses only.
#include <VQFoundation/VQLog.h>

#include <Platform/foundation/Log.h>

#include <tests/support/LogCapture.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm [tid name] ": digits where the pattern has '9'.
bool hasLinePrefix(const std::string& line) {
    const std::string pattern = "9999-99-99 99:99:99.999 [";
    // Shorter lines go first, because the loop below indexes the line by the pattern's positions.
    if (line.size() < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        // A '9' accepts any digit, so month 99 would pass; other pattern characters must match
        // exactly.
        if (pattern[i] == '9' ? !digit : line[i] != pattern[i]) return false;
    }
    size_t i = pattern.size();
    const size_t threadId = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    // The thread id needs at least one digit and a space after it; the size check comes before
    // line[i] is read.
    if (i == threadId || i >= line.size() || line[i] != ' ') return false;
    return line.find("] ", i) != std::string::npos;
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text after the timestamp and thread prefix.
std::string message(const std::string& line) {
    // The first "] " closes the prefix, so a later one inside the message stays in the result. A
    // line without it comes back whole.
    size_t end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

class VQLogTest : public testing::Test {
protected:
    // The folders of logFile are not made here, so opening must create them. A failed open ends
    // the test before its body runs.
    void SetUp() override { ASSERT_TRUE(VQLogOpen(logFile.string())); }
    void TearDown() override {
        VQLogClose();
        // The levels are global and outlive the fixture; without this reset a later test would
        // start with traces switched on.
        for (auto& level : sDomainLevel) level = 0;
    }
    // Reads the file while the log may still be open, so the tests rely on a line having reached
    // it once VQLog returns.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& line : readLines(logFile)) out.push_back(message(line));
        return out;
    }

    pvtest::TemporaryDirectory dir;
    std::filesystem::path logFile = dir / "Velqo" / "Pictorello" / "Logs" / "PictorelloPlayer.log";
};

TEST_F(VQLogTest, DomainLevelGatesTraces) {
    VQLogSetDomainLevel(kVQLogDomainPlayback, 3);
    // Counts how often a trace's argument is evaluated: the traces at levels 0 and 3 give 1 and 2,
    // and the other four must leave the count alone.
    int evaluated = 0;
    auto argument = [&] { return ++evaluated; };
    VQTrace(kVQLogDomainPlayback, 0, "level 0 %d", argument());
    VQTrace(kVQLogDomainPlayback, 3, "level 3 %d", argument());
    VQTrace(kVQLogDomainPlayback, 4, "level 4 %d", argument());
    VQTrace(kVQLogDomainAudio, 1, "audio %d", argument());
    VQTrace(-1, 0, "bad domain %d", argument());
    VQTrace(kVQLogDomainCount, 0, "bad domain %d", argument());
    EXPECT_EQ(messages(), (std::vector<std::string>{"level 0 1", "level 3 2"}));
    EXPECT_EQ(evaluated, 2);  // arguments of a trace that is not written are not evaluated

    VQLogSetDomainLevel(kVQLogDomainPlayback, 0);
    VQTrace(kVQLogDomainPlayback, 1, "now off");
    EXPECT_EQ(messages().size(), 2u);
}

TEST_F(VQLogTest, UnknownDomainIsLoggedAndIgnored) {
    // The domain count, 128, is one past the last valid index, and -3 lies before the first; both
    // get a message and leave the table as it was.
    VQLogSetDomainLevel(kVQLogDomainCount, 5);
    VQLogSetDomainLevel(-3, 5);
    EXPECT_EQ(messages(), (std::vector<std::string>{"VQLogSetDomainLevel: no domain 128",
                                                   "VQLogSetDomainLevel: no domain -3"}));
    for (const auto& level : sDomainLevel) EXPECT_EQ(level.load(), 0);
}

TEST_F(VQLogTest, LinesCarryTimestampAndThreadAndPlatformLinesJoinTheFile) {
    VQLog("=== USER EVENT === %s %s", "keyDown:", "<PVStageView: 0x1>");
    platform::logLine("UserDefaults: a platform line");
    // Joined before the file is read, so the third line is there and the order is fixed.
    std::thread([] { VQLog("from a thread"); }).join();

    auto lines = readLines(logFile);
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_TRUE(hasLinePrefix(line)) << line;
    EXPECT_EQ(message(lines[0]), "=== USER EVENT === keyDown: <PVStageView: 0x1>");
    EXPECT_EQ(message(lines[1]), "UserDefaults: a platform line");
    EXPECT_EQ(message(lines[2]), "from a thread");
    // Index 24 is the '[' after the timestamp, so the text compared is the thread id and name,
    // which must differ between the two threads.
    EXPECT_NE(lines[0].substr(24, lines[0].find(']') - 24), lines[2].substr(24, lines[2].find(']') - 24));
}

TEST_F(VQLogTest, OpenAppendsAndCloseStopsWritingToTheFile) {
    VQLog("first");
    VQLogClose();
    testing::internal::CaptureStderr();
    VQLog("to standard error");
    platform::logLine("platform to standard error");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("to standard error"), std::string::npos);
    EXPECT_NE(err.find("platform to standard error"), std::string::npos);

    // Reopening must append: "first" is still there, and what was logged while the file was closed
    // is not.
    ASSERT_TRUE(VQLogOpen(logFile.string()));
    VQLog("second");
    EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(VQLogTest, OpenFailureIsReportedAndKeepsTheOpenFile) {
    // A regular file stands where the path below needs a folder, so the open has to fail.
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(VQLogOpen((dir / "file" / "below" / "x.log").string()));
    VQLog("still here");
    auto logged = messages();
    ASSERT_EQ(logged.size(), 2u);
    // rfind from position 0 tests for a prefix, which leaves the rest of the line free.
    EXPECT_EQ(logged[0].rfind("VQLogOpen: cannot open " + (dir / "file" / "below" / "x.log").string(), 0), 0u);
    EXPECT_EQ(logged[1], "still here");
}

// Does without the fixture so that no log file is open, and the failure has to show up in the
// captured sink.
TEST(VQLog, OpenFailureWithoutAFileGoesThroughTheLogSink) {
    pvtest::TemporaryDirectory dir;
    std::ofstream(dir / "file") << "x";
    pvtest::LogCapture log;
    EXPECT_FALSE(VQLogOpen((dir / "file" / "x.log").string()));
    EXPECT_TRUE(log.contains("VQLogOpen: cannot open")) << ::testing::PrintToString(log.lines());
}

TEST_F(VQLogTest, ErrorWritesFailingStatusesOnly) {
    // Status 0 writes nothing. For the others the path is cut to its last component, a name
    // without a slash stays whole, and null names become "?".
    VQLogError(0, "openDocument", "/src/PVCore/document/PVDocument.cpp", 10);
    VQLogError(-43, "openDocument", "/src/PVCore/document/PVDocument.cpp", 120);
    VQLogError(-50, "Get document UTI", "Player.cpp", 7);
    VQLogError(1, nullptr, nullptr, 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{"ERROR -43 in openDocument (PVDocument.cpp:120)",
                                                   "ERROR -50 in Get document UTI (Player.cpp:7)",
                                                   "ERROR 1 in ? (?:0)"}));
}

TEST_F(VQLogTest, TracesAndLevelChangesFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // All threads flip one shared level, so the number of traces written varies from
                // run to run. The test therefore checks just that each line starts as a whole
                // trace does and that the OpenGL trace, whose level stays 0, is absent.
                VQLogSetDomainLevel(kVQLogDomainModel, i % 2 ? 3 : 0);
                VQTrace(kVQLogDomainModel, 3, "thread %d line %d", t, i);
                VQTrace(kVQLogDomainOpenGL, 1, "never");
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& m : messages()) EXPECT_EQ(m.rfind("thread ", 0), 0u) << m;
}

}  // namespace
