// Times reading and writing a slideshow-sized property list in XML and in binary.
//
//   PropertyListBench XML-FILE BINARY-FILE [benchmark flags]
//
// bench/generate-slideshow-plist makes the two files; bench/compare-plistlib runs this program
// on them beside Python's plistlib.
#include <Platform/foundation/PropertyList.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>

using platform::Data;
using platform::PropertyList;
using platform::PropertyListFormat;
using platform::Value;

namespace {

Data load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void registerFormat(const char* name, const Data& bytes, PropertyListFormat format) {
    Value value = PropertyList::read(bytes);
    benchmark::RegisterBenchmark((std::string("Read/") + name).c_str(), [&bytes](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(PropertyList::read(bytes));
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Write/") + name).c_str(), [value, format](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(PropertyList::write(value, format));
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s XML-FILE BINARY-FILE [benchmark flags]\n", argv[0]);
        return 2;
    }
    static const Data xml = load(argv[1]);
    static const Data binary = load(argv[2]);
    if (xml.empty() || binary.empty()) {
        std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    registerFormat("XML", xml, PropertyListFormat::XML);
    registerFormat("Binary", binary, PropertyListFormat::Binary);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
