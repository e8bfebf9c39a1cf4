// The phone-remote fuzz target (fuzz/PhoneRemoteFuzzer.cpp), built here with the test's compiler and
// sanitizers, replayed over its seeds: each command's message alone, all of them in one stream, and
// that stream in pieces of a few patterns, each read as the one message it holds.
#include <fuzz/PhoneRemoteStream.h>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(PhoneRemoteFuzzReplay, EverySeedIsTakenWhateverThePieces) {
    const std::vector<platform::Dictionary> seeds = pvfuzz::phoneRemoteSeedMessages();
    std::vector<unsigned long> commands;
    for (const platform::Dictionary& seed : seeds) {
        const platform::Data input = pvfuzz::phoneRemoteFuzzInput({seed});
        EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
        const auto record = pvfuzz::readPhoneRemoteFuzzInput(input.data(), input.size(), nullptr);
        ASSERT_EQ(record.commands.size(), 1u);
        EXPECT_EQ(record.commands[0], seed.get("command").unsignedIntegerValue());
        commands.push_back(record.commands[0]);
    }
    const platform::Data stream = pvfuzz::phoneRemoteFuzzInput(seeds);
    for (const platform::Data& pattern : {platform::Data{1, 1}, platform::Data{3, 7, 1, 200}, platform::Data{8, 0, 9, 255, 2, 8, 8, 13, 1}}) {
        platform::Data input = pattern;
        input.insert(input.end(), stream.begin() + 1, stream.end());
        EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
        EXPECT_EQ(pvfuzz::readPhoneRemoteFuzzInput(input.data(), input.size(), nullptr).commands, commands);
    }
}

}  // namespace
