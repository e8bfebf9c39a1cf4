// The property-list fuzzer's seed corpus, replayed through its round-trip check: each list reads
// or is refused as malformed, and what reads survives writing in both formats.
#include <fuzz/PropertyListRoundTrip.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TEST(PropertyListCorpus, EveryListReadsBackAsWrittenOrIsRefused) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pvtest::sourceDir() / "fuzz/corpus/property-list")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(pvfuzz::checkPropertyListRoundTrip(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << entry.path().filename();
        ++files;
    }
    EXPECT_GT(files, 0u);
}
