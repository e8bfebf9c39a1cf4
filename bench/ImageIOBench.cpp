// Times decoding a large JPEG file to a screen-sized B, G, R, A picture and making a 256-pixel
// thumbnail of it, each from reading the file on, and measures the decode's peak memory.
//
//   ImageIOBench JPEG-FILE [benchmark flags]
//
// bench/compare-djpeg makes the file (seeded noise through cjpeg) and runs this program beside
// djpeg's scaled decodes.
#include <Platform/foundation/FileContents.h>
#include <Platform/image/ImageSource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

using platform::image::ImageSource;
using platform::image::PixelBuffer;
using platform::image::PixelFormat;

namespace {

constexpr size_t kWidth = 1620, kHeight = 1080;

size_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return size_t(std::stoull(line.substr(std::string(field).size()))) * 1024;
    return 0;
}

bool decodeToScreen(const std::string& path) {
    auto contents = platform::readFileContents(path);
    auto source = contents.data ? ImageSource::make(contents.data) : nullptr;
    PixelBuffer screen = PixelBuffer::allocate(kWidth * kHeight * 4);
    return source && source->decode(0, kWidth, kHeight, PixelFormat::BGRA, screen.data(), kWidth * 4);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s JPEG-FILE [benchmark flags]\n", argv[0]);
        return 2;
    }
    static const std::string path = argv[1];
    // The peak memory of the first decode in the process, before any heap is left over from others.
    std::ofstream("/proc/self/clear_refs") << "5";
    const size_t before = statusBytes("VmRSS:");
    if (!decodeToScreen(path)) {
        std::fprintf(stderr, "cannot decode %s\n", argv[1]);
        return 1;
    }
    static const size_t peakRise = statusBytes("VmHWM:") - before;
    benchmark::RegisterBenchmark("DecodeTo1620x1080BGRA", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(decodeToScreen(path));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Thumbnail256", [](benchmark::State& state) {
        ImageSource::ThumbnailOptions options;
        options.maxPixelSize = 256;
        options.fromImageAlways = true;
        for (auto _ : state) {
            auto contents = platform::readFileContents(path);
            auto source = ImageSource::make(contents.data);
            benchmark::DoNotOptimize(source->thumbnail(0, options));
        }
    })->Unit(benchmark::kMillisecond);
    // The rise of the peak resident size over that first decode.
    benchmark::RegisterBenchmark("DecodePeakMemory", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(peakRise);
        state.counters["peak_rise_MiB"] = double(peakRise) / (1 << 20);
    })->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
