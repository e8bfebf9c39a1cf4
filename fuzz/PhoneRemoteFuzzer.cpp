// libFuzzer target: reads each input as a piece pattern and a stream of phone-remote frames
// (fuzz/PhoneRemoteStream.h) through the header parser, the payload decoder, command parsing and
// the dispatch of engine commands to a recording stand-in for the engine.
// The engine tests also run it over streams of the seed messages in pieces.
#include <fuzz/PhoneRemoteStream.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t streamSize = 0;
    const pvfuzz::PhoneRemoteStreamRecord record = pvfuzz::readPhoneRemoteFuzzInput(data, size, &streamSize);
    const std::string fault = pvfuzz::phoneRemoteStreamFault(record, streamSize);
    if (!fault.empty()) {
        std::fprintf(stderr, "phone remote stream: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
