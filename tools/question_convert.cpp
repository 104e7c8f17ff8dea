// question-convert FOLDER: the program's conversion, from the command line.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "convert/conversion_tally.h"
#include "convert/native_file_system.h"
#include "convert/question_tree.h"

namespace {

constexpr int kAllConverted = 0;
constexpr int kSomePassedOver = 1;
constexpr int kUsageError = 2;
constexpr int kReportLost = 3;

constexpr const char* kUsage =
    "usage: question-convert FOLDER\n"
    "       question-convert --help | --version\n"
    "Converts every question.xml in the folders below FOLDER (not FOLDER's own):\n"
    "text questions become graphic questions, stored as UTF-8 with a byte-order\n"
    "mark and LF line ends. Each file passed over is named on standard error.\n"
    "Exit status: 0 all converted, 1 some passed over, 2 usage or folder error,\n"
    "3 the report could not be written.\n";

// Names each question file passed over and each folder not listed on
// standard error, as the walk meets them.
class StreamedReport : public ConversionTally {
  protected:
    void OnLeftAsItWas(const PathText& path, std::string_view reason) override {
        std::fprintf(stderr, "%s: %.*s\n", PathForReport(path).c_str(),
                     static_cast<int>(reason.size()), reason.data());
    }
};

// Folder paths are joined to names with one separator, so trailing ones go,
// except where the path is a root such as "/" or "C:\".
PathText WithoutTrailingSeparators(PathText folder) {
    auto isSeparator = [](PathChar c) { return c == '/' || c == kPathSeparator; };
    size_t keep = 1;
#ifdef _WIN32
    if (folder.size() >= 3 && folder[1] == L':') keep = 3;
#endif
    while (folder.size() > keep && isSeparator(folder.back())) folder.pop_back();
    return folder;
}

bool IsFolderThatCanBeFound(FileSystem& fs, const PathText& path) {
    FolderHandle folder;
    if (path.empty() || !fs.OpenFolder(path, folder)) return false;
    fs.CloseFolder(folder);
    return true;
}

// Limits of the process are outcomes of single files, not the end of the run.
void PrepareProcess() {
#ifndef _WIN32
    // A write past the file-size limit fails instead of killing the run, and
    // a closed report stream fails its writes instead of ending the walk.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // One descriptor a folder level is held open: as deep as the system lets us.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
}

// True when everything written to the report streams reached them.
bool ReportsWritten() {
    bool out = std::fflush(stdout) == 0 && !std::ferror(stdout);
    bool err = std::fflush(stderr) == 0 && !std::ferror(stderr);
    return out && err;
}

int Run(const std::vector<PathText>& args) {
    if (args.size() == 1 && PathToUtf8(args[0]) == "--help") {
        std::fputs(kUsage, stdout);
        return ReportsWritten() ? kAllConverted : kReportLost;
    }
    if (args.size() == 1 && PathToUtf8(args[0]) == "--version") {
        std::puts("question-convert " VELMORA_VERSION);
        return kAllConverted;
    }
    if (args.size() != 1) {
        std::fputs("question-convert: expected one FOLDER argument (see --help)\n", stderr);
        return kUsageError;
    }
    PathText folder = WithoutTrailingSeparators(args[0]);
    NativeFileSystem fs;
    if (!IsFolderThatCanBeFound(fs, folder)) {
        std::fprintf(stderr, "question-convert: %s: not a folder that can be found\n",
                     PathForReport(args[0]).c_str());
        return kUsageError;
    }
    StreamedReport report;
    ConvertSubfolders(fs, folder, report);
    const ConversionCounts& counts = report.counts();
    std::printf("%lu rewritten, %lu already converted, %lu passed over", counts.rewritten,
                counts.alreadyConverted, counts.passedOver);
    if (counts.foldersNotListed > 0) {
        std::printf(", %lu %s not listed", counts.foldersNotListed,
                    counts.foldersNotListed == 1 ? "folder" : "folders");
    }
    std::printf("\n");
    if (!ReportsWritten()) return kReportLost;
    return counts.LeftAsTheyWere() == 0 ? kAllConverted : kSomePassedOver;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    PrepareProcess();
    std::vector<PathText> args(argv + 1, argv + argc);
    return Run(args);
}
