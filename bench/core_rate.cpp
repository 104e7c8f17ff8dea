// core-rate: the in-memory rewrite and the quick look of question files of
// 1 KB to 50 MB on each scan path this processor has, beside memcpy, in bytes
// per second: the best of five rounds of about a fifth of a second each.
// Built for both systems (Google Benchmark is not at hand for Windows), so
// that the Windows build's own paths are measured where it runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/text/question_rewrite.h"
#include "convert/text/scan/text_scan.h"
#include "realistic_file.h"

namespace {

constexpr size_t kSizes[] = {1 << 10, 10 << 10, 1 << 20, 50 << 20};
constexpr int kRounds = 5;
constexpr double kRoundSeconds = 0.2;

// Bytes a second of `work` on `bytes` bytes, best of the rounds.
template <class Work>
double Rate(size_t bytes, Work work) {
    using Clock = std::chrono::steady_clock;
    size_t repeats = std::max<size_t>(1, (64u << 20) / bytes / 16);
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        size_t done = 0;
        auto start = Clock::now();
        double seconds = 0;
        do {
            for (size_t i = 0; i < repeats; ++i) work();
            done += repeats;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < kRoundSeconds);
        best = std::max(best, static_cast<double>(done * bytes) / seconds);
    }
    return best;
}

}  // namespace

int main() {
    std::printf("| file | path | rewrite | quick look | memcpy |\n|---|---|---:|---:|---:|\n");
    for (size_t size : kSizes) {
        std::string file = RealisticQuestionFile(size);
        std::string copy(file.size(), '\0');
        double copyRate = Rate(file.size(), [&] {
            std::memcpy(&copy[0], file.data(), file.size());
            // Keeps the copy from being optimised away.
            if (copy[file.size() / 2] != file[file.size() / 2]) std::abort();
        });
        for (const TextScanPath& path : AvailableTextScanPaths()) {
            ByteBuffer result;
            double rewrite = Rate(file.size(), [&] {
                if (RewriteQuestionText(file, result, path) != RewriteVerdict::Rewritten) {
                    std::abort();
                }
            });
            std::string converted(result.view());
            double look = Rate(converted.size(), [&] {
                if (!IsInConvertedForm(converted, path)) std::abort();
            });
            std::printf("| %zu KB | %s | %.2f GB/s | %.2f GB/s | %.1f GB/s |\n", size >> 10,
                        path.name, rewrite / 1e9, look / 1e9, copyRate / 1e9);
        }
    }
    return 0;
}
