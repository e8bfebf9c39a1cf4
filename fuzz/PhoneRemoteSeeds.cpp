// Writes the phone-remote fuzzer's seed corpus into the folder given: one input per command the
// phone sends, each one valid message in one piece (fuzz/PhoneRemoteStream.h).
#include <fuzz/PhoneRemoteStream.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    for (const platform::Dictionary& message : pvfuzz::phoneRemoteSeedMessages()) {
        const platform::Data input = pvfuzz::phoneRemoteFuzzInput({message});
        const std::string path = std::string(argv[1]) + "/command-" + std::to_string(message.get("command").asInteger());
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
