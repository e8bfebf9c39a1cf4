// The programs that bench/compare-waveform times and measures on one sound file:
//
//   WaveformBench waveform FILE   builds the whole file's waveform at 100 samples a second through
//                                 PVAudioWaveformBuffer and prints its length;
//   WaveformBench analyze FILE    runs PVAudioAnalyzer::analyzeFile and prints, as JSON, the peak
//                                 resident memory of the process right after it, and the number of
//                                 average and overview points.
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/engine/PVAudioWaveformBuffer.h>
#include <PVCore/items/PVAudioAnalyzer.h>
#include <PVCore/items/PVAudioItem.h>

#include <Platform/foundation/RunLoop.h>
#include <Platform/foundation/URL.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

class Completion : public PVAudioWaveformBufferDelegate {
public:
    void didLoadAudioWaveformBuffer(PVAudioWaveformBuffer&, double, PVTimeRange, PVIndexRange) override { done = true; }
    bool done = false;
};

int buildWaveform(const char* path) {
    auto document = PVDocument::make();
    auto ref = PVFileRef::fileRefWithURL<PVMediaFileRef>(platform::URL::fileURLWithPath(path));
    auto item = PVAudioItem::audioItemWithFileRef(ref, document, document);
    auto buffer = PVAudioWaveformBuffer::audioWaveformBufferWithAudioItem(item);
    if (!item || !buffer || !(item->duration() > 0)) {
        std::fprintf(stderr, "WaveformBench: %s has no sound to read\n", path);
        return 1;
    }
    auto completion = std::make_shared<Completion>();
    buffer->setDelegate(completion);
    buffer->loadWaveformWithSampleRate(100, {0, item->duration()});
    if (!platform::RunLoop::main().runUntil([&] { return completion->done; }, 3600)) return 1;
    std::printf("%zu\n", buffer->sampleCount());
    return 0;
}

int analyze(const char* path) {
    auto analyzer = platform::make<PVAudioAnalyzer>();
    analyzer->analyzeFile(platform::URL::fileURLWithPath(path));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto average = analyzer->averageWaveformPoints();
    const auto overview = analyzer->overViewWaveformPoints();
    if (!average) return 1;
    std::printf("{\"max_rss_kib\": %ld, \"average_points\": %zu, \"overview_points\": %zu, \"point_bytes\": %zu, "
                "\"bpm\": %.3f}\n",
                usage.ru_maxrss, average->size(), overview ? overview->size() : size_t(0), sizeof(platform::Point),
                analyzer->bpm());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "waveform") == 0) return buildWaveform(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "analyze") == 0) return analyze(argv[2]);
    std::fprintf(stderr, "usage: WaveformBench waveform|analyze FILE\n");
    return 2;
}
