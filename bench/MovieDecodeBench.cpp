// What showing a 1080p30 H.264 movie costs, on the fixture of bench/make-movie-fixture (its path
// in PV_BENCH_MOVIE; bench/compare-movie-decode sets it):
// - Decode/Convert: MovieFrameReader over the whole movie (decoding with frame threads, conversion
//   to ARGB); frames per second of wall time. Target: 30 or more.
// - Decode/ConvertUpload: the same, each frame then uploaded into a rectangle texture on an
//   offscreen context with glFinish, as the movie tiles do. Target: 30 or more.
// - Playback/RealTime: MoviePlayer playing the movie in real time (SDL's dummy audio driver paces
//   the sound clock) with a 60-Hz loop taking the due frame; counts the frames shown and dropped.
//   Target: none dropped.
#include <Platform/gl/Context.h>
#include <Platform/media/AudioMixer.h>
#include <Platform/media/MovieFrameReader.h>
#include <Platform/media/MoviePlayer.h>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using platform::media::MovieFrameReader;
using platform::media::MoviePlayer;

const char* movieFile(benchmark::State& state) {
    const char* file = std::getenv("PV_BENCH_MOVIE");
    if (!file) state.SkipWithError("set PV_BENCH_MOVIE (bench/compare-movie-decode does)");
    return file;
}

void decode(benchmark::State& state, bool upload) {
    const char* file = movieFile(state);
    if (!file) return;
    std::shared_ptr<platform::gl::Context> context;
    GLuint texture = 0;
    if (upload) {
        context = platform::gl::Context::makeOffscreen();
        if (!context || !context->lockAndMakeCurrent()) {
            state.SkipWithError("no offscreen OpenGL context");
            return;
        }
        glGenTextures(1, &texture);
    }
    int64_t frames = 0;
    for (auto _ : state) {
        auto reader = MovieFrameReader::open(file, {});
        if (!reader) {
            state.SkipWithError("the movie does not open");
            break;
        }
        bool first = true;
        while (auto frame = reader->nextFrame()) {
            ++frames;
            if (!upload) continue;
            const auto& image = *frame->image;
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image.rowBytes() / 4));
            if (first)
                glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, GLsizei(image.width()), GLsizei(image.height()), 0,
                             GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, image.pixels());
            else
                glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, GLsizei(image.width()), GLsizei(image.height()),
                                GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, image.pixels());
            glFinish();
            first = false;
        }
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    if (upload) {
        glDeleteTextures(1, &texture);
        context->unlock();
    }
}

void playback(benchmark::State& state) {
    const char* file = movieFile(state);
    if (!file) return;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    double shown = 0, dropped = 0;
    for (auto _ : state) {
        MoviePlayer player;
        if (!player.open(file)) {
            state.SkipWithError("the movie does not open");
            break;
        }
        while (!player.isReadyToPlay()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double end = player.asset()->firstVideoTrack()->end() - 0.1;
        player.play();
        auto next = std::chrono::steady_clock::now();
        while (player.currentTime() < end) {
            if (player.frameForTime(player.currentTime())) ++shown;
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        dropped += double(player.droppedFrames());
    }
    state.counters["shown"] = benchmark::Counter(shown, benchmark::Counter::kAvgIterations);
    state.counters["dropped"] = benchmark::Counter(dropped, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK_CAPTURE(decode, Convert, false)->Name("Decode/Convert")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(decode, ConvertUpload, true)->Name("Decode/ConvertUpload")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(playback)->Name("Playback/RealTime")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
