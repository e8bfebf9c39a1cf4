#include <Platform/foundation/Synchronized.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

// Reads the value it sits in when it is destroyed, as an owner's child may do from its will-dealloc
// hook when the owner replaces it.
struct ReadsBackOnDestruction {
    platform::Synchronized<std::shared_ptr<ReadsBackOnDestruction>>* holder = nullptr;
    bool* sawReplacement = nullptr;
    ~ReadsBackOnDestruction() {
        if (holder) *sawReplacement = holder->load() != nullptr;
    }
};

TEST(Synchronized, ReplacedValueIsReleasedOutsideTheLock) {
    platform::Synchronized<std::shared_ptr<ReadsBackOnDestruction>> holder;
    bool sawReplacement = false;
    auto first = std::make_shared<ReadsBackOnDestruction>();
    first->holder = &holder;
    first->sawReplacement = &sawReplacement;
    holder.store(std::move(first));
    holder.store(std::make_shared<ReadsBackOnDestruction>());  // would deadlock if released under the lock
    EXPECT_TRUE(sawReplacement);
}

TEST(Synchronized, ReadersSeeWholeValues) {
    platform::Synchronized<std::string> text(std::string(64, 'a'));
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) text.store(std::string(64, i % 2 ? 'b' : 'a'));
    });
    for (int i = 0; i < 2000; ++i) {
        std::string seen = text.load();
        ASSERT_EQ(seen.size(), 64u);
        EXPECT_EQ(seen.find_first_not_of(seen[0]), std::string::npos);
    }
    writer.join();
    EXPECT_EQ(text.exchange("z"), std::string(64, 'b'));
}

}  // namespace
