/*
 * Checks the form of generated UUID strings, the validator for that form, and that no UUID repeats
 * across calls, threads or a fork. The generator's results are passed to the validator, which
 * accepts either letter case, so the stricter upper-case rule is checked character by character.
 */
#include <Platform/foundation/UUID.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

TEST(UUID, MadeInUpperCaseVersion4Form) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string uuid = makeUUIDString();
        ASSERT_EQ(uuid.size(), 36u);
        ASSERT_TRUE(isUUIDString(uuid)) << uuid;
        for (char c : uuid) ASSERT_FALSE(c >= 'a' && c <= 'f') << uuid;
        // Index 14 begins the third group (8 + 1 + 4 + 1) and holds the version.
        ASSERT_EQ(uuid[14], '4') << uuid;
        // Index 19 begins the fourth group. Its top two bits are fixed at 10, which leaves the
        // digits 8, 9, A and B.
        ASSERT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
        ASSERT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
    }
}

TEST(UUID, ValidatorAcceptsOnlyTheHyphenatedHexForm) {
    EXPECT_TRUE(isUUIDString("0F8E2A34-1B2C-4D5E-8F90-A1B2C3D4E5F6"));
    EXPECT_TRUE(isUUIDString("0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6"));
    for (const char* bad : {"", "../x", "/tmp/0F8E2A34-1B2C-4D5E-8F90-A1B2C3D4E5F6",
                            "0F8E2A34-1B2C-4D5E-8F90-A1B2C3D4E5F",     // 35 characters
                            "0F8E2A34-1B2C-4D5E-8F90-A1B2C3D4E5F6A",   // 37 characters
                            "0F8E2A341-B2C-4D5E-8F90-A1B2C3D4E5F6",    // hyphen misplaced
                            "0F8E2A34-1B2C-4D5E-8F90-A1B2C3D4E5G6",    // not hexadecimal
                            "0F8E2A34-1B2C-4D5E-8F90/A1B2C3D4E5F6",
                            "{0F8E2A34-1B2C-4D5E-8F90-A1B2C3D4E5F}",
                            "0F8E2A34 1B2C 4D5E 8F90 A1B2C3D4E5F6"}) {
        EXPECT_FALSE(isUUIDString(bad)) << bad;
    }
    // The view has the right length of 36, so only the NUL byte can make it fail.
    EXPECT_FALSE(isUUIDString(std::string_view("0F8E2A34-1B2C-4D5E-8F90-A1B2C3D4E5\0F", 36)));
}

TEST(UUID, PooledRandomnessIsNeverHandedOutTwice) {
    // Threads take from pools of their own; a child process after fork() from a fresh one.
    std::vector<std::string> made(4 * 3000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&made, t] {
            // Each thread writes its own range, thread 1 from 3000 to 5999, so the vector needs no
            // lock.
            for (int i = 0; i < 3000; ++i) made[size_t(t * 3000 + i)] = makeUUIDString();
        });
    for (auto& thread : threads) thread.join();
    makeUUIDString();  // the parent's pool holds bytes that a child must not reuse
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string uuid = makeUUIDString();
        // The child's memory is a copy, so its UUID has to come back through the pipe.
        [[maybe_unused]] ssize_t written = ::write(pipe[1], uuid.data(), uuid.size());
        ::_exit(0);
    }
    char buffer[36];
    ASSERT_EQ(::read(pipe[0], buffer, sizeof buffer), 36);
    ::waitpid(child, nullptr, 0);
    ::close(pipe[0]);
    ::close(pipe[1]);
    made.emplace_back(buffer, sizeof buffer);
    // If the child had used the copied pool, its UUID would equal this one, the parent's next.
    made.push_back(makeUUIDString());
    EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
}

}  // namespace
