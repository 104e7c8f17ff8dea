// The in-memory rewrite of question files of 1 KB to 50 MB, beside memcpy
// of the same bytes: Google Benchmark reports bytes per second.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "convert/question_rewrite.h"

namespace {

// A question file as courses hold them: CR LF line ends, text and other
// segments, some non-ASCII text.
std::string RealisticFile(size_t size) {
    std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmlFile>\r\n";
    for (int segment = 0; file.size() < size; ++segment) {
        file += "\t<Segment>\r\n";
        file += segment % 2 == 0 ? "\t\t<Subtype>TEXT_QST</Subtype>\r\n"
                                 : "\t\t<Subtype>MULTI_QST</Subtype>\r\n";
        file += "\t\t<QuestionID>Q" + std::to_string(segment) + "A</QuestionID>\r\n";
        file += "\t\t<Stem>Which membrane gradient drives the caf\xC3\xA9 enzyme?</Stem>\r\n";
        for (int answer = 0; answer < 12 && file.size() < size; ++answer) {
            file += "\t\t<Answer>The protein nucleus osmosis of species number " +
                    std::to_string(answer) + " under climate \xCE\xBB.</Answer>\r\n";
        }
        file += "\t</Segment>\r\n";
    }
    return file + "</xmlFile>\r\n";
}

void BM_Rewrite(benchmark::State& state) {
    std::string file = RealisticFile(static_cast<size_t>(state.range(0)));
    ByteBuffer result;
    for (auto _ : state) {
        RewriteQuestionText(file, result);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

void BM_Memcpy(benchmark::State& state) {
    std::string file = RealisticFile(static_cast<size_t>(state.range(0)));
    std::string copy(file.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

constexpr int64_t kSizes[] = {1 << 10, 10 << 10, 1 << 20, 50 << 20};

}  // namespace

BENCHMARK(BM_Rewrite)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3]);
BENCHMARK(BM_Memcpy)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3]);
BENCHMARK_MAIN();
