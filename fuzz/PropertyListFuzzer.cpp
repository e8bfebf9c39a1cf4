// libFuzzer target: reads each input as a property list, writes what reads in both formats and
// reads that back (fuzz/PropertyListRoundTrip.h). Built with clang when PV_FUZZ is on; `make fuzz`.
#include <fuzz/PropertyListRoundTrip.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string fault = pvfuzz::checkPropertyListRoundTrip(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "property-list round trip: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
