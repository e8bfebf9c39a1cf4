// Times reading and writing slideshow-sized property lists, each in the format it is in.
//
//   PropertyListBench FILE... [benchmark flags]
//
// A file "NAME.plist" gives the benchmarks "Read/NAME" and "Write/NAME". bench/generate-slideshow-plist
// makes the lists; bench/compare-plistlib runs this program on them beside Python's plistlib.
#include <Platform/foundation/PropertyList.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>

using platform::Data;
using platform::PropertyList;
using platform::PropertyListFormat;
using platform::Value;

namespace {

Data load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void registerList(const std::string& name, const Data& bytes) {
    PropertyListFormat format{};
    Value value = PropertyList::read(bytes, &format);
    benchmark::RegisterBenchmark(("Read/" + name).c_str(), [&bytes](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(PropertyList::read(bytes));
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Write/" + name).c_str(), [value, format](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(PropertyList::write(value, format));
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE... [benchmark flags]\n", argv[0]);
        return 2;
    }
    static std::list<Data> lists;  // the benchmarks refer to them until the end
    for (int i = 1; i < argc; ++i) {
        const Data& bytes = lists.emplace_back(load(argv[i]));
        if (bytes.empty()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        registerList(std::filesystem::path(argv[i]).stem().string(), bytes);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
