// libFuzzer target: each input is the "Slideshow.plist" of a package in the process's own folder
// (fuzz/FuzzProcess.h), opened as the player opens a show: the whole model tree read and repaired,
// then the questions the player asks of a show it opened, and the model written back as a property
// list. A show either opens or answers an error, never both and never neither.
#include <fuzz/FuzzProcess.h>

#include <PVCore/document/PVDocument.h>

#include <Platform/foundation/Error.h>
#include <Platform/foundation/URL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    // The same package each time, with nothing left of what the last input's repairs wrote. Title
    // images may still be being written in the background while the folder goes: that is no fault.
    const fs::path package = pvfuzz::scratchFolder() / "Show.pvs";
    for (const char* folder : {"Files", "Cache"}) {
        std::error_code error;
        if (fs::is_directory(package / folder, error) && fs::is_empty(package / folder, error)) continue;
        fs::remove_all(package / folder, error);
        fs::create_directories(package / folder, error);
    }
    {
        std::ofstream plist(package / "Slideshow.plist", std::ios::binary);
        plist.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!plist) {
            std::perror("document fuzzer: cannot write the package");
            std::abort();
        }
    }

    std::shared_ptr<platform::Error> error;
    const auto document = PVDocument::makeWithContentsOfURL(platform::URL::fileURLWithPath(package.string()),
                                                            kPictorelloSlideshowUTI, &error);
    if (!document != bool(error)) {
        std::fprintf(stderr, "document fuzzer: %s\n", document ? "opened with an error" : "failed without an error");
        std::abort();
    }
    if (!document) return 0;
    document->countOfSlides();
    document->statistics();
    document->updateCheckpointTimesCache();
    document->hasMissingMediaFiles();
    document->audioCredits();
    document->dataForDataModelOfType(kPictorelloSlideshowUTI);
    return 0;
}
