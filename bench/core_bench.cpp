// The in-memory rewrite of question files of 1 KB to 50 MB on each scan path,
// and the quick look at the converted file, beside memcpy of the same bytes:
// Google Benchmark reports bytes per second.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "convert/text/question_rewrite.h"
#include "convert/text/scan/text_scan.h"
#include "realistic_file.h"

namespace {

// The list is static because the registered benchmarks keep references to its elements and run
// after RegisterForEachPath has returned.
const std::vector<TextScanPath>& Paths() {
    static const std::vector<TextScanPath> paths = AvailableTextScanPaths();
    return paths;
}

// The input is made before the timed loop, so only the rewrite into the reused buffer is measured.
void BM_Rewrite(benchmark::State& state, const TextScanPath& path) {
    std::string file = RealisticQuestionFile(static_cast<size_t>(state.range(0)));
    ByteBuffer result;
    for (auto _ : state) {
        RewriteQuestionText(file, result, path);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

// The quick look at a file the rewrite made, which it must call converted.
void BM_QuickLook(benchmark::State& state, const TextScanPath& path) {
    ByteBuffer converted;
    // The rewrite here is preparation and stays outside the timing. The rate counts the bytes of
    // the converted file, not those of the input.
    RewriteQuestionText(RealisticQuestionFile(static_cast<size_t>(state.range(0))), converted,
                        path);
    std::string file(converted.view());
    for (auto _ : state) {
        bool isConverted = IsInConvertedForm(file, path);
        benchmark::DoNotOptimize(isConverted);
    }
    // Checked once more after the loop, so that the check itself costs no measured time.
    if (!IsInConvertedForm(file, path)) state.SkipWithError("the converted file is not recognised");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

void BM_Memcpy(benchmark::State& state) {
    std::string file = RealisticQuestionFile(static_cast<size_t>(state.range(0)));
    std::string copy(file.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler assume that the copied bytes are read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

constexpr int64_t kSizes[] = {1 << 10, 10 << 10, 1 << 20, 50 << 20};

void RegisterForEachPath() {
    for (const TextScanPath& path : Paths()) {
        // Capturing by reference is sound only because path is an element of the static list, not
        // a copy local to the loop.
        auto* rewrite = benchmark::RegisterBenchmark(
            (std::string("BM_Rewrite/") + path.name).c_str(),
            [&path](benchmark::State& state) { BM_Rewrite(state, path); });
        auto* look = benchmark::RegisterBenchmark(
            (std::string("BM_QuickLook/") + path.name).c_str(),
            [&path](benchmark::State& state) { BM_QuickLook(state, path); });
        for (int64_t size : kSizes) {
            rewrite->Arg(size);
            look->Arg(size);
        }
    }
}

}  // namespace

// Registered during static initialisation, with the sizes spelled out one by one; a size added to
// kSizes must be added here too.
BENCHMARK(BM_Memcpy)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3]);

int main(int argc, char** argv) {
    // The per-path benchmarks must be registered before RunSpecifiedBenchmarks, which runs what is
    // registered by then.
    RegisterForEachPath();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
