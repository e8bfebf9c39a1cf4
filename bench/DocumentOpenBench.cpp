// Times opening a slideshow package into the whole model tree: reading "Slideshow.plist", building
// the settings, slides and items, and the repairs, as PVDocument::makeWithContentsOfURL does it.
//
//   DocumentOpenBench PACKAGE... [benchmark flags]
//
// A package "NAME.pvs" gives the benchmark "Open/NAME". bench/compare-document-open writes the
// packages with tests/support/make_plistlib_package.py and runs this program beside Python's plistlib
// parsing the same lists.
#include <PVCore/document/PVDocument.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <string>

namespace {

void registerPackage(const std::string& path) {
    const auto url = platform::URL::fileURLWithPath(path);
    benchmark::RegisterBenchmark(("Open/" + std::filesystem::path(path).stem().string()).c_str(),
                                 [url](benchmark::State& state) {
                                     for (auto _ : state) {
                                         std::shared_ptr<platform::Error> error;
                                         auto document = PVDocument::makeWithContentsOfURL(url, kPictorelloSlideshowUTI, &error);
                                         if (!document) {
                                             state.SkipWithError(error ? error->description().c_str() : "no document");
                                             break;
                                         }
                                         state.PauseTiming();  // closing the show is not part of opening it
                                         document.reset();
                                         state.ResumeTiming();
                                     }
                                 })
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PACKAGE... [benchmark flags]\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (!std::filesystem::is_regular_file(std::filesystem::path(argv[i]) / "Slideshow.plist")) {
            std::fprintf(stderr, "%s holds no Slideshow.plist\n", argv[i]);
            return 1;
        }
        registerPackage(argv[i]);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
