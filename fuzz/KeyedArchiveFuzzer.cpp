// libFuzzer target: each input is a keyed archive decoded as the document decodes copied slides and
// items, with every class of the model admitted. An archive decodes or is refused as malformed;
// what decodes is archived again and that archive decodes too.
#include <fuzz/FuzzProcess.h>

#include <PVCore/document/PVDocument.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Kept small so that an input of a few bytes cannot take seconds by repeating shared references.
const platform::KeyedArchiveLimits kLimits{
    .maxDepth = 256,
    .maxValues = 100000,
    .maxBytes = size_t(16) << 20,
    .propertyList = {.maxBytes = size_t(1) << 20, .maxDepth = 256, .maxObjects = 100000,
                     .maxStringBytes = size_t(16) << 20}};

[[noreturn]] void fault(const char* step, const platform::Exception& e) {
    std::fprintf(stderr, "keyed-archive fuzzer: %s threw %s: %s\n", step, e.name().c_str(), e.reason().c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& classes = PVDocument::modelArchiveClasses();
    platform::Value root;
    try {
        root = platform::KeyedUnarchiver::unarchivedValueFromData(platform::Data(data, data + size), classes, kLimits);
    } catch (const platform::Exception& e) {
        if (e.name() == platform::Exception::Malformed) return 0;
        fault("decoding", e);
    }
    platform::Data again;
    try {
        again = platform::KeyedArchiver::archivedDataWithRootValue(root);
    } catch (const platform::Exception& e) {
        fault("archiving what decoded", e);
    }
    try {
        platform::KeyedUnarchiver::unarchivedValueFromData(again, classes, kLimits);
    } catch (const platform::Exception& e) {
        fault("decoding it again", e);
    }
    return 0;
}
