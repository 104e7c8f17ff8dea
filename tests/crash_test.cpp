// question-convert killed with SIGKILL at points spread over its run: every
// question file is always its old bytes or its converted bytes, at most one
// temporary file a worker is left, and a second run finishes the job. With
// --backup, each file converted has its original at its backup path at every
// kill, and the second run leaves nothing else in the backup folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "convert/text/question_rewrite.h"
#include "convert/walk/question_tree.h"
#include "convert/walk/worker_pool.h"
#include "test_tree.h"

namespace {

struct Versions {
    std::string original;
    std::string converted;
};

std::map<fs::path, Versions> ReadCourse(const fs::path& root) {
    std::map<fs::path, Versions> course;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() != "question.xml") continue;
        Versions v{ReadBytes(entry.path()), {}};
        ByteBuffer result;
        v.converted = RewriteQuestionText(v.original, result) == RewriteVerdict::Rewritten
                          ? std::string(result.view())
                          : v.original;
        course[fs::relative(entry.path(), root)] = v;
    }
    return course;
}

// With `jobs` workers, 0 leaving the number to question-convert; the
// originals kept in `backup`, where one is given.
pid_t StartConverter(const fs::path& folder, int jobs, const fs::path& backup = {}) {
    std::vector<std::string> args{"question-convert", folder.string()};
    if (jobs != 0) args.push_back("--jobs=" + std::to_string(jobs));
    if (!backup.empty()) args.insert(args.end(), {"--backup", backup.string()});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execv(QUESTION_CONVERT_PATH, argv.data());
        _exit(127);
    }
    return pid;
}

int WaitForExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int CountTemporaryFiles(const fs::path& root) {
    int count = 0;
    if (!fs::exists(root)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        if (name.find("question.xml_") == 0) ++count;
    }
    return count;
}

struct Run {
    int jobs;
    bool backup;
};

class CrashTest : public testing::TestWithParam<Run> {};

TEST_P(CrashTest, AKillAtAnyPointLeavesEveryFileWholeAndARerunFinishes) {
    const int jobs = GetParam().jobs;
    const int mostTemporaryFiles = jobs == 0 ? static_cast<int>(DefaultWorkers()) : jobs;
    TempFolder scratch;
    fs::path pristine = scratch.path() / "pristine";
    std::string make = std::string("'" MAKE_COURSE_PATH "' '") + pristine.string() + "' 1500 11";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto course = ReadCourse(pristine);
    ASSERT_EQ(course.size(), 1500u);

    // The start of a process, timed apart: with many workers the conversion
    // is short beside it.
    fs::create_directory(scratch.path() / "empty");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(WaitForExit(StartConverter(scratch.path() / "empty", jobs)), 0);
    auto startUp = std::chrono::steady_clock::now() - start;
    fs::copy(pristine, scratch.path() / "timing", fs::copy_options::recursive);
    start = std::chrono::steady_clock::now();
    ASSERT_EQ(WaitForExit(StartConverter(scratch.path() / "timing", jobs)), 0);
    auto converting = std::chrono::steady_clock::now() - start - startUp;

    // The kills are spread over the conversion; where a run takes longer or
    // shorter than measured, as it may under load and the more so with many
    // workers, further rounds kill at the points between, until enough of
    // the kills have landed midway, so that the run is seen cut short.
    constexpr int kKills = 24;
    constexpr int kMostKills = 4 * kKills;
    const int wantedMidway = jobs == 1 ? kKills / 3 : kKills / 6;
    int caughtMidway = 0;
    for (int kill = 0; kill < kKills || (caughtMidway < wantedMidway && kill < kMostKills);
         ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        // 1/25, 2/25, ... 24/25 of the conversion, then the points halfway between.
        double point = (kill % kKills + 1 + (kill / kKills) % 2 * 0.5) / (kKills + 1);
        fs::path work = scratch.path() / ("run" + std::to_string(kill + 1));
        fs::path kept = GetParam().backup ? fs::path(work.string() + "-kept") : fs::path();
        fs::copy(pristine, work, fs::copy_options::recursive);
        pid_t pid = StartConverter(work, jobs, kept);
        std::this_thread::sleep_for(
            startUp + std::chrono::duration_cast<std::chrono::nanoseconds>(converting * point));
        ::kill(pid, SIGKILL);
        WaitForExit(pid);

        int converted = 0, old = 0;
        for (const auto& [file, versions] : course) {
            std::string now = ReadBytes(work / file);
            ASSERT_TRUE(now == versions.original || now == versions.converted) << file;
            if (versions.original != versions.converted) {
                (now == versions.converted ? converted : old) += 1;
            }
            if (!kept.empty() && now != versions.original) {
                ASSERT_EQ(ReadBytes(kept / file), versions.original) << file;
            }
        }
        EXPECT_LE(CountTemporaryFiles(work), mostTemporaryFiles);
        EXPECT_LE(CountTemporaryFiles(kept), mostTemporaryFiles);
        if (converted > 0 && old > 0) ++caughtMidway;

        EXPECT_EQ(WaitForExit(StartConverter(work, jobs, kept)), 0);
        for (const auto& [file, versions] : course) {
            ASSERT_EQ(ReadBytes(work / file), versions.converted) << file;
            if (!kept.empty() && versions.original != versions.converted) {
                ASSERT_EQ(ReadBytes(kept / file), versions.original) << file;
            }
        }
        EXPECT_EQ(CountTemporaryFiles(work), 0);
        EXPECT_EQ(CountTemporaryFiles(kept), 0);
        fs::remove_all(work);
        if (!kept.empty()) fs::remove_all(kept);
    }
    EXPECT_GE(caughtMidway, wantedMidway);
}

// One worker as the walk always had, a few, and the default; with backups,
// one worker and the default.
INSTANTIATE_TEST_SUITE_P(Workers, CrashTest,
                         testing::Values(Run{1, false}, Run{4, false}, Run{0, false}, Run{1, true},
                                         Run{0, true}),
                         [](const testing::TestParamInfo<Run>& info) {
                             const Run& run = info.param;
                             return (run.jobs == 0 ? std::string("Default")
                                                   : "Jobs" + std::to_string(run.jobs)) +
                                    (run.backup ? "WithBackups" : "");
                         });

}  // namespace
