// question-convert killed with SIGKILL at points spread over its run: every
// question file is always its old bytes or its converted bytes, at most one
// temporary file a worker is left, and a second run finishes the job.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "convert/text/question_rewrite.h"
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

// With `jobs` workers; 0 leaves the number to question-convert.
pid_t StartConverter(const fs::path& folder, int jobs) {
    std::string option = "--jobs=" + std::to_string(jobs);
    pid_t pid = fork();
    if (pid == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        if (jobs == 0) {
            execl(QUESTION_CONVERT_PATH, "question-convert", folder.c_str(), nullptr);
        } else {
            execl(QUESTION_CONVERT_PATH, "question-convert", folder.c_str(), option.c_str(),
                  nullptr);
        }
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
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == "question.xml_temp") ++count;
    }
    return count;
}

class CrashTest : public testing::TestWithParam<int> {};

TEST_P(CrashTest, AKillAtAnyPointLeavesEveryFileWholeAndARerunFinishes) {
    const int jobs = GetParam();
    const int mostTemporaryFiles =
        jobs == 0 ? static_cast<int>(WorkerPool::UsableProcessors()) : jobs;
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
        fs::copy(pristine, work, fs::copy_options::recursive);
        pid_t pid = StartConverter(work, jobs);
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
        }
        EXPECT_LE(CountTemporaryFiles(work), mostTemporaryFiles);
        if (converted > 0 && old > 0) ++caughtMidway;

        EXPECT_EQ(WaitForExit(StartConverter(work, jobs)), 0);
        for (const auto& [file, versions] : course) {
            ASSERT_EQ(ReadBytes(work / file), versions.converted) << file;
        }
        EXPECT_EQ(CountTemporaryFiles(work), 0);
        fs::remove_all(work);
    }
    EXPECT_GE(caughtMidway, wantedMidway);
}

// One worker as the walk always had, a few, and the default.
INSTANTIATE_TEST_SUITE_P(Workers, CrashTest, testing::Values(1, 4, 0),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Default")
                                                    : "Jobs" + std::to_string(info.param);
                         });

}  // namespace
