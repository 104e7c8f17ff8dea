// question-convert FOLDER: the program's conversion, from the command line.

#include <cstdio>
#include <string>
#include <vector>

#include "convert/native_file_system.h"
#include "convert/question_tree.h"

namespace {

constexpr int kAllConverted = 0;
constexpr int kSomePassedOver = 1;
constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "usage: question-convert FOLDER\n"
    "       question-convert --help | --version\n"
    "Converts every question.xml in the folders below FOLDER (not FOLDER's own):\n"
    "text questions become graphic questions, stored as UTF-8 with a byte-order\n"
    "mark and LF line ends. Each file passed over is named on standard error.\n"
    "Exit status: 0 all converted, 1 some passed over, 2 usage or folder error.\n";

// Counts what the walk reports and names each file passed over.
class Tally : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& questionFile, QuestionOutcome outcome) override {
        if (outcome == QuestionOutcome::Rewritten) {
            ++rewritten;
        } else if (outcome == QuestionOutcome::AlreadyConverted) {
            ++alreadyConverted;
        } else if (IsPassedOver(outcome)) {
            ++passedOver;
            std::fprintf(stderr, "%s: %s\n", PathToUtf8(questionFile).c_str(),
                         DescribeOutcome(outcome));
        }
    }
    void OnFolderNotListed(const PathText& folder) override {
        ++foldersNotListed;
        std::fprintf(stderr, "%s: folder cannot be listed\n", PathToUtf8(folder).c_str());
    }

    unsigned long rewritten = 0;
    unsigned long alreadyConverted = 0;
    unsigned long passedOver = 0;
    unsigned long foldersNotListed = 0;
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

int Run(const std::vector<PathText>& args) {
    if (args.size() == 1 && PathToUtf8(args[0]) == "--help") {
        std::fputs(kUsage, stdout);
        return kAllConverted;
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
    FolderIdentity identity;
    if (folder.empty() || !fs.IdentifyFolder(folder, identity)) {
        std::fprintf(stderr, "question-convert: %s: not a folder that can be found\n",
                     PathToUtf8(args[0]).c_str());
        return kUsageError;
    }
    Tally tally;
    ConvertSubfolders(fs, folder, tally);
    std::printf("%lu rewritten, %lu already converted, %lu passed over", tally.rewritten,
                tally.alreadyConverted, tally.passedOver);
    if (tally.foldersNotListed > 0) {
        std::printf(", %lu folders not listed", tally.foldersNotListed);
    }
    std::printf("\n");
    return tally.passedOver + tally.foldersNotListed == 0 ? kAllConverted : kSomePassedOver;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    std::vector<PathText> args(argv + 1, argv + argc);
    return Run(args);
}
