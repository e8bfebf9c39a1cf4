// Offscreen export through PVFrameExporter at 1920 x 1080.
//
// BM_ExportDissolve: 240 frames at 60 fps of a show whose slide B comes in over slide A by a 4-s
// dissolve that starts at once (A lasts 0 s and comes in by a cut), each slide a generated 1080p
// JPEG; every frame goes to a callback that reads all its bytes. Counters: ms a frame, frames.
// With PV_BENCH_EXPORT_JPEGS=FOLDER the two pictures are also copied there as A.jpg and B.jpg, so
// bench/compare-export-xfade can hand the same files to its reference command.
//
// BM_ExportPeakRSS/N: a show of N slides of 0.5 s, each a different 1080p JPEG brought in by a
// 0.25-s dissolve, exported at 30 fps; the counter is the process's peak resident memory during the
// export alone (the high-water mark is reset once the package is made). Run each N in its own
// process (--benchmark_filter) to compare them.
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/render/PVFrameExporter.h>

#include <Platform/foundation/RunLoop.h>

#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kWidth = 1920, kHeight = 1080;

// A generated 1080p landscape JPEG, its colours from the seed.
pvtest::PictureSpec picture(unsigned seed) {
    pvtest::PictureSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.seed = seed;
    return spec;
}

// Sums the frame's bytes a word at a time, so every pixel is read.
uint64_t readFrame(const uint8_t* pixels, uint64_t rowBytes, uint64_t height) {
    uint64_t sum = 0;
    const uint8_t* end = pixels + rowBytes * height;
    for (const uint8_t* p = pixels; p + 8 <= end; p += 8) {
        uint64_t word;
        __builtin_memcpy(&word, p, 8);
        sum += word;
    }
    return sum;
}

// Exports the document and answers the frames delivered (-1 without an export).
long exportShow(const std::shared_ptr<PVDocument>& document, double fps, long maxFrames) {
    PVFrameExporter::Options options;
    options.width = kWidth;
    options.height = kHeight;
    options.fps = fps;
    options.maxFrames = maxFrames;
    uint64_t checksum = 0;
    long delivered = PVFrameExporter(document, options)
                         .exportFrames([&](long, double, const uint8_t* pixels, uint64_t, uint64_t height,
                                           uint64_t rowBytes) {
                             checksum += readFrame(pixels, rowBytes, height);
                             return true;
                         });
    benchmark::DoNotOptimize(checksum);
    while (platform::RunLoop::main().pump()) {
    }
    return delivered;
}

void BM_ExportDissolve(benchmark::State& state) {
    pvtest::TemporaryDirectory folder;
    pvtest::PackageBuilder builder(folder / "Dissolve.pvs");
    builder.stage(kWidth, kHeight);
    auto a = builder.addSlide({.duration = 0, .transition = PVTransitionTypeCut, .transitionDuration = 0});
    auto pictureA = builder.addPicture(a, picture(1));
    auto b = builder.addSlide({.duration = 5, .transition = PVTransitionTypeDissolve, .transitionDuration = 4});
    auto pictureB = builder.addPicture(b, picture(2));
    if (const char* out = std::getenv("PV_BENCH_EXPORT_JPEGS")) {
        fs::copy_file(pictureA->fileRef()->path(), fs::path(out) / "A.jpg", fs::copy_options::overwrite_existing);
        fs::copy_file(pictureB->fileRef()->path(), fs::path(out) / "B.jpg", fs::copy_options::overwrite_existing);
    }
    constexpr long kFrames = 240;
    long delivered = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        delivered = exportShow(builder.document(), 60, kFrames);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (delivered != kFrames) {
            state.SkipWithError(("the export stopped after " + std::to_string(delivered) + " frames").c_str());
            return;
        }
    }
    state.counters["frames"] = double(delivered);
    state.counters["ms_per_frame"] = seconds * 1e3 / double(state.iterations() * kFrames);
}
BENCHMARK(BM_ExportDissolve)->Unit(benchmark::kMillisecond)->Iterations(3);

// The kernel's high-water mark of resident memory (VmHWM), in kB; -1 when unreadable.
long peakResidentKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Starts the high-water mark again from the current resident memory.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

void BM_ExportPeakRSS(benchmark::State& state) {
    const long slides = long(state.range(0));
    pvtest::TemporaryDirectory folder;
    pvtest::PackageBuilder builder(folder / "Slides.pvs");
    builder.stage(kWidth, kHeight);
    for (long i = 0; i < slides; ++i) {
        auto slide = builder.addSlide(
            {.duration = 0.5, .transition = PVTransitionTypeDissolve, .transitionDuration = 0.25});
        builder.addPicture(slide, picture(unsigned(i + 1)));
    }
    if (!resetPeakResident()) {
        state.SkipWithError("the peak resident memory cannot be reset");
        return;
    }
    const long before = peakResidentKB();
    long delivered = 0;
    for (auto _ : state) delivered = exportShow(builder.document(), 30, -1);
    if (delivered <= 0) {
        state.SkipWithError("nothing was exported");
        return;
    }
    state.counters["frames"] = double(delivered);
    state.counters["rss_before_mb"] = double(before) / 1024;
    state.counters["peak_rss_mb"] = double(peakResidentKB()) / 1024;
}
BENCHMARK(BM_ExportPeakRSS)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
