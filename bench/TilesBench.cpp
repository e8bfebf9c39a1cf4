// Times turning a large JPEG file into uploaded texture tiles fitted to a 1920 x 1080 stage (the
// whole path, glFinish included, and each stage apart: reading the file, decoding into the locked
// strips, cutting the grid, uploading), and measures the whole path's peak memory.
//
//   TilesBench JPEG-FILE SCALE [benchmark flags]
//
// bench/compare-djpeg makes the files (seeded noise through cjpeg) and runs this program beside
// djpeg's scaled decode, one process per file.
#include <PVCore/document/PVFileRefController.h>
#include <PVCore/render/PVLockedBitmapBuffer.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <PVCore/render/PVTextureTilesForImage.h>

#include <Platform/gl/Context.h>
#include <Platform/image/ImageSource.h>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string gPath;
double gScale = 1;
std::shared_ptr<platform::gl::Context> gDisplay;
std::shared_ptr<PVOpenGLContext> gLoad;

size_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return size_t(std::stoull(line.substr(std::string(field).size()))) * 1024;
    return 0;
}

std::shared_ptr<PVTextureTilesForImage> makeTiles() {
    return PVTextureTiles::textureTilesWithFile<PVTextureTilesForImage>(gPath, gScale, nullptr, gDisplay, gLoad);
}

// The engine item's path: decode into the strips, then the grid and every tile under the lock.
std::shared_ptr<PVTextureTilesForImage> fileToUploadedTiles() {
    auto tiles = makeTiles();
    if (tiles->createBitmap() != 0) return nullptr;
    tiles->lockContext();
    tiles->createTiles();
    const bool loaded = tiles->loadTilesWithSleep(0);
    glFinish();
    tiles->unlockContext();
    return loaded ? tiles : nullptr;
}

std::shared_ptr<const platform::Data> readFile() {
    return PVFileRefController::sharedController()->fileContentsAtURL(platform::URL::fileURLWithPath(gPath), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s JPEG-FILE SCALE [benchmark flags]\n", argv[0]);
        return 2;
    }
    gPath = argv[1];
    gScale = std::atof(argv[2]);
    gDisplay = platform::gl::Context::makeOffscreen();
    gLoad = gDisplay ? PVOpenGLContext::sharedContextWithContext(*gDisplay) : nullptr;
    if (!gLoad) {
        std::fprintf(stderr, "no OpenGL context\n");
        return 1;
    }
    // The peak memory of the first whole path in the process, before any heap is left over.
    std::ofstream("/proc/self/clear_refs") << "5";
    const size_t before = statusBytes("VmRSS:");
    auto first = fileToUploadedTiles();
    if (!first) {
        std::fprintf(stderr, "cannot make tiles of %s\n", gPath.c_str());
        return 1;
    }
    static const size_t peakRise = statusBytes("VmHWM:") - before;
    const auto& bitmap = *first->bitmapBuffer();
    static const double lockedBytes =
        double(bitmap.bufferRowBytesAtIndex(0)) * double(bitmap.height()) * double(bitmap.bufferCount());
    static const std::string size = std::to_string(long(first->physicalWidth())) + "x" +
                                    std::to_string(long(first->physicalHeight()));
    first.reset();

    benchmark::RegisterBenchmark("FileToUploadedTiles", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(fileToUploadedTiles());
        state.SetLabel(size);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Stage1ReadFile", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(readFile());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Stage2DecodeIntoStrips", [](benchmark::State& state) {
        auto source = platform::image::ImageSource::make(readFile());
        auto probe = makeTiles();
        probe->createBitmap();
        const auto width = uint64_t(probe->physicalWidth()), height = uint64_t(probe->physicalHeight());
        for (auto _ : state) {
            auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(width, height, nullptr);
            benchmark::DoNotOptimize(buffer->renderImage(*source, 0, 0, gScale != 1));
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Stage3CreateTiles", [](benchmark::State& state) {
        auto tiles = makeTiles();
        tiles->createBitmap();
        for (auto _ : state) {
            tiles->createTiles();
            state.PauseTiming();
            tiles->disposeTiles();
            state.ResumeTiming();
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Stage4Upload", [](benchmark::State& state) {
        auto tiles = makeTiles();
        tiles->createBitmap();
        for (auto _ : state) {
            state.PauseTiming();
            tiles->createTiles();
            state.ResumeTiming();
            tiles->lockContext();
            tiles->loadTilesWithSleep(0);
            glFinish();
            tiles->unlockContext();
            state.PauseTiming();
            tiles->unloadTilesWithSleep(0);
            state.ResumeTiming();
        }
    })->Unit(benchmark::kMillisecond);
    // The first whole path's rise of the peak resident size, and the locked bitmap's bytes.
    benchmark::RegisterBenchmark("PeakMemory", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(peakRise);
        state.counters["peak_rise_MiB"] = double(peakRise) / (1 << 20);
        state.counters["locked_MiB"] = lockedBytes / (1 << 20);
    })->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gLoad.reset();
    gDisplay.reset();
    return 0;
}
