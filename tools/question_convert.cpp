// question-convert [OPTION]... FOLDER: the program's conversion, from the command line.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "convert/files/backup_folder.h"
#include "convert/files/native_file_system.h"
#include "convert/walk/conversion_tally.h"
#include "convert/walk/question_tree.h"
#include "tools/backup_check.h"
#include "tools/command_line.h"
#include "tools/console.h"
#include "tools/folder_check.h"
#include "tools/interrupt.h"
#include "tools/progress_line.h"
#include "tools/unified_diff.h"

namespace {

constexpr int kAllConverted = 0;
constexpr int kSomePassedOver = 1;
constexpr int kUsageError = 2;
constexpr int kReportLost = 3;

constexpr const char* kUsage =
    "usage: question-convert FOLDER... [OPTION]...\n"
    "Converts every question.xml in the folders below FOLDER (not FOLDER's own):\n"
    "text questions become graphic questions, stored as UTF-8 with a byte-order\n"
    "mark and LF line ends. Several FOLDERs are walked one after another. Each\n"
    "file passed over is named on standard error with its reason, in the order\n"
    "the folders are walked; one line of summary for them all follows on\n"
    "standard output. A FOLDER below which no question file was found is named\n"
    "on standard error (\"no question file found below FOLDER\").\n"
    "\n"
    "Options, before or after the FOLDERs (\"--\" ends them); short ones may be\n"
    "combined, as in -nq or -qj4:\n"
    "  -j, --jobs N   rewrite up to N question files at once (up to 256; 0, the\n"
    "                 default, as many as the processors this process may use);\n"
    "                 -j 1 rewrites them one after another. The files, the report\n"
    "                 and the exit status are the same for every N.\n"
    "  -n, --dry-run  write nothing: no file is created, written, renamed or\n"
    "                 removed. Each file a run would rewrite is named on standard\n"
    "                 output (\"would be rewritten\"), the others as a run would.\n"
    "  --check        as --dry-run, for a course kept in version control or a\n"
    "                 nightly job: exit 0 only when every question file is\n"
    "                 already converted.\n"
    "  --diff         as --dry-run, and shows each file it would rewrite as a\n"
    "                 unified diff (3 lines of context) on standard output, in\n"
    "                 place of its \"would be rewritten\" line. Lines are compared\n"
    "                 without their CR and the byte-order mark: a change of line\n"
    "                 ends or an added mark is said once, after the file's headers.\n"
    "                 With --check: check's exit status; with -q: the diffs alone.\n"
    "  --color WHEN   colour the diffs as git does: always, never or auto (the\n"
    "                 default: when standard output is a terminal and NO_COLOR is\n"
    "                 not set).\n"
    "  -q, --quiet    no summary line and no progress line; with --dry-run or\n"
    "                 --check, no \"would be rewritten\" lines either: the exit\n"
    "                 status and the files passed over say it all.\n"
    "  --flush        put each new version on the disk before it replaces a file,\n"
    "                 and the folder after it: safe against a power cut, slower.\n"
    "  --backup DIR   before each file is rewritten, store the version read under\n"
    "                 DIR at its path below FOLDER (of several FOLDERs, below\n"
    "                 DIR/NAME, NAME the FOLDER's last name); DIR is made with its\n"
    "                 parents, the folders in it as needed, and must not lie in\n"
    "                 FOLDER. A backup from an earlier run is replaced. To restore:\n"
    "                 cp -a DIR/. FOLDER/ (on Windows: robocopy DIR FOLDER /E).\n"
    "  --no-preserve-root  walk FOLDER even when it is the system's root (\"/\",\n"
    "                 or a drive's root on Windows), which is refused otherwise.\n"
    "  -V, --version  print the version and exit.\n"
    "  -h, --help     print this help and exit (on Windows /? and -? too).\n"
    "\n"
    "While standard error is a terminal and the run takes longer than half a\n"
    "second, one line there shows the question files done, the folders found, the\n"
    "files a second and the folder being worked on; it is cleared before each\n"
    "report line and at the end.\n"
    "\n"
    "A question file passed over is left exactly as it was. The reasons:\n";

constexpr const char* kExitStatus =
    "\n"
    "Exit status:\n"
    "  0  every question file converted, or already converted (--check: every\n"
    "     one already converted);\n"
    "  1  some passed over, or folders not listed (--check: or some would be\n"
    "     rewritten);\n"
    "  2  a usage error, FOLDER is not a folder (the system's reason is given),\n"
    "     or FOLDER is the system's root without --no-preserve-root, or --backup\n"
    "     DIR lies inside a FOLDER, would mix two FOLDERs' or cannot be made;\n"
    "  3  the report could not be written;\n"
    "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM: no more files were\n"
    "     begun, those begun were finished, and the summary says \"interrupted\".\n"
    "     A second interrupt ends the run at once.\n"
    "Of several FOLDERs the worst status is given: the others are walked all the same.\n";

std::string HelpText() {
    std::string text = kUsage;
    for (const PassedOverReason& reason : kPassedOverReasons) {
        text += std::string("  ") + DescribeOutcome(reason.outcome) +
                (reason.foundByWriting ? " *" : "") + "\n";
    }
    text += "A folder that cannot be listed is named too (\"" +
            std::string(kFolderNotListedReason) +
            "\"):\nnothing below it is reached. A folder reached again by a link is named\n"
            "(\"already visited by another route\") and not entered again; that is no fault.\n"
            "* found only by writing (a full disk, another run, another owner, a change\n"
            "  made meanwhile): --dry-run and --check cannot see these. Writing nothing,\n"
            "  they also count a file reached by several links once for each.\n";
    return text + kExitStatus;
}

// What the run prints: each file passed over and each folder not listed on
// standard error, and, in a dry run, each file that would be rewritten on
// standard output, all as the walk meets them; the progress line between them.
class CommandReport : public ConversionTally {
  public:
    // `namesWouldBe`: a dry run names each file it would rewrite (not with
    // --quiet or --diff); `colourDiffs`: --diff's colours.
    CommandReport(Console& console, ProgressLine& progress, bool namesWouldBe,
                  bool colourDiffs = false)
        : console_(console),
          progress_(progress),
          namesWouldBe_(namesWouldBe),
          colourDiffs_(colourDiffs) {}

    // A diff that could not be made is a report lost, not the end of the run.
    bool DiffLost() const { return diffLost_; }

    // A whole-run message, such as a FOLDER refused, where the reports go.
    void Note(const std::string& text) {
        progress_.Clear();
        console_.Write(Console::Err, "question-convert: " + text + "\n");
    }

    void OnFolderListed(const PathText& folder) override { progress_.FolderListed(folder); }
    // Named, though it is no fault: a false "met again" would hide a whole subtree.
    void OnFolderMetAgain(const PathText& folder) override {
        progress_.Clear();
        console_.Write(Console::Err,
                       PathForReport(folder) + ": already visited by another route\n");
    }

    // --diff: the file's changes, whole, in the walk's order.
    void OnWouldBeRewritten(const PathText& questionFile, std::string_view before,
                            std::string_view after) override {
        progress_.Clear();
        std::string shown = PathForReport(questionFile);
        try {
            console_.Write(Console::Out, UnifiedDiff(shown, before, after, colourDiffs_));
        } catch (const std::bad_alloc&) {
            diffLost_ = true;
            console_.Write(Console::Err, shown + ": out of memory for its diff\n");
        }
    }

  protected:
    void OnLeftAsItWas(const PathText& path, std::string_view reason) override {
        progress_.Clear();
        console_.Write(Console::Err, PathForReport(path) + ": " + std::string(reason) + "\n");
    }
    void OnCounted(const PathText& questionFile, QuestionOutcome outcome) override {
        if (outcome == QuestionOutcome::WouldBeRewritten && namesWouldBe_) {
            progress_.Clear();
            console_.Write(Console::Out,
                           PathForReport(questionFile) + ": " + DescribeOutcome(outcome) + "\n");
        }
        if (outcome != QuestionOutcome::Absent) progress_.QuestionFileDone();
    }

  private:
    Console& console_;
    ProgressLine& progress_;
    const bool namesWouldBe_;
    const bool colourDiffs_;
    bool diffLost_ = false;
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

#ifndef _WIN32
// Started with a standard descriptor closed (by cron, a service, `>&-`), the
// run would be given that number for a file it opens, and a report line
// meant for the stream would be written into that file. Each closed one is
// opened on /dev/null before anything else is opened, and marked closed so
// that a report for it still counts as not written. False when even that
// cannot be done: nothing is safe to open then.
bool HoldStandardDescriptors(StandardStreams& streams) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, as the lower ones are open.
        int opened = open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened != fd) {
            if (opened >= 0) close(opened);
            return false;
        }
        if (fd == 1) streams.outClosed = true;
        if (fd == 2) streams.errClosed = true;
    }
    return true;
}
#endif

// Limits of the process are outcomes of single files, not the end of the run.
bool PrepareProcess(StandardStreams& streams) {
#ifndef _WIN32
    if (!HoldStandardDescriptors(streams)) return false;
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
#else
    (void)streams;
#endif
#ifdef __GLIBC__
    // Under an address-space limit the workers share the process's heap (a
    // heap of a worker's own reserves 64 MiB at once), and a large buffer is
    // a mapping of its own, given back whole when freed: so the space several
    // workers took is there again, unbroken, for a file run alone.
    rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        mallopt(M_ARENA_MAX, 1);
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    }
#endif
    return true;
}

std::string Summary(const ConversionCounts& counts, bool dryRun, bool interrupted) {
    char line[200];
    std::snprintf(line, sizeof line, "%lu %s, %lu already converted, %lu passed over",
                  dryRun ? counts.wouldBeRewritten : counts.rewritten,
                  dryRun ? "would be rewritten" : "rewritten", counts.alreadyConverted,
                  counts.passedOver);
    std::string summary = line;
    if (counts.foldersNotListed > 0) {
        summary += ", " + std::to_string(counts.foldersNotListed) +
                   (counts.foldersNotListed == 1 ? " folder" : " folders") + " not listed";
    }
    if (interrupted) summary += ", interrupted";
    return summary + "\n";
}

// The folder given, ready to be walked; kUsageError, with the reason
// reported, when it is not to be walked.
int CheckFolder(const CommandLine& line, const PathText& given, const PathText& folder,
                FileSystem& fs, CommandReport& report) {
    // As rm and chmod do: a slip of the shell must not convert a whole system.
    if (!line.noPreserveRoot && IsSystemRoot(folder)) {
        report.Note(PathForReport(given) +
                    ": refusing to walk the system's root (--no-preserve-root allows it)");
        return kUsageError;
    }
    FolderHandle opened;
    if (folder.empty() || !fs.OpenFolder(folder, opened)) {
        report.Note(PathForReport(given) + ": " + WhyNotAFolder(folder));
        return kUsageError;
    }
    fs.CloseFolder(opened);
    return kAllConverted;
}

unsigned long QuestionFilesMet(const ConversionCounts& counts) {
    return counts.rewritten + counts.wouldBeRewritten + counts.alreadyConverted + counts.passedOver;
}

bool HoldsQuestionFile(FileSystem& fs, const PathText& folder) {
    FolderHandle opened;
    if (!fs.OpenFolder(folder, opened)) return false;
    FolderListing listing;
    bool listed = fs.ListFolder(opened, PathFromUtf8("question.xml"), listing);
    fs.CloseFolder(opened);
    return listed && listing.file.seen;
}

// A walk that met no question file is no success to report in silence: the
// folder chosen is likely the wrong one, often a question's own folder.
std::string NothingFoundBelow(FileSystem& fs, const PathText& folder, const PathText& given) {
    std::string text = "no question file found below " + PathForReport(given);
    if (HoldsQuestionFile(fs, folder)) {
        text +=
            " (a folder's own question.xml is never converted: choose the course folder "
            "above it)";
    }
    return text;
}

// --diff's colours: always, never, or on a terminal unless NO_COLOR is set.
bool ColoursDiffs(const CommandLine& line, const Console& console) {
    if (line.colour == ColourWhen::Never) return false;
    // Asked for even where always: a Windows console shows them only once told to.
    bool terminal = console.TakesColour(Console::Out);
    if (line.colour == ColourWhen::Always) return true;
    const char* noColour = std::getenv("NO_COLOR");
    return terminal && (noColour == nullptr || *noColour == '\0');
}

// Refuses, before anything is written, a backup folder inside a FOLDER, or
// one in which the backups of two FOLDERs would mix; a run that writes
// makes it, with its parents, and opens it into `backup`.
int PrepareBackup(const CommandLine& line, FileSystem& fs, bool write, CommandReport& report,
                  std::unique_ptr<BackupFolder>& backup) {
    const std::string shown = "--backup " + PathForReport(line.backup) + ": ";
    std::vector<PathText> names;
    for (const PathText& given : line.folders) {
        PathText folder = WithoutTrailingSeparators(given);
        std::string why = WhyNoBackupFolder(line.backup, folder);
        if (why.empty() && line.folders.size() > 1) {
            PathText name = FirstLevelName(folder);
            bool named = std::any_of(names.begin(), names.end(), [&](const PathText& other) {
                return IsSameFirstLevel(name, other);
            });
            if (name.empty()) why = "a FOLDER without a name has no folder of backups";
            if (named) why = "two FOLDERs named the same would share one";
            names.push_back(name);
        }
        if (!why.empty()) {
            report.Note(shown + why + " (" + PathForReport(given) + ")");
            return kUsageError;
        }
    }
    if (!write) return kAllConverted;
    std::string why = MakeBackupFolder(line.backup);
    FolderHandle root;
    if (!why.empty() || !fs.OpenFolder(line.backup, root)) {
        report.Note(shown + (why.empty() ? WhyNotAFolder(line.backup) : why));
        return kUsageError;
    }
    backup = std::make_unique<BackupFolder>(fs, root);
    return kAllConverted;
}

// The backups of the walk of `folder` go to DIR, or, of several FOLDERs, to
// DIR's folder named as it is.
void BackUpWalkOf(BackupFolder& backup, FileSystem& fs, const CommandLine& line,
                  const PathText& folder) {
    FolderHandle opened;
    FileIdentity identity;
    if (fs.OpenFolder(folder, opened)) identity = opened.identity;
    fs.CloseFolder(opened);
    backup.WalkBelow(folder, identity,
                     line.folders.size() > 1 ? FirstLevelName(folder) : PathText());
}

// Each FOLDER walked in turn; one summary for them all, and the worst status.
int Convert(const CommandLine& line, Console& console) {
    NativeFileSystem fs(line.flush);
    bool dryRun = line.dryRun || line.check || line.diff;
    WalkOptions options;
    options.workers = line.jobs != 0 ? line.jobs : DefaultWorkers();
    options.mode = dryRun ? RewriteMode::DryRun : RewriteMode::Write;
    options.showChanges = line.diff;
    options.stop = &interrupt::Requested();
    interrupt::Install();
    int status = kAllConverted;
    {
        ProgressLine progress(console, !line.quiet);
        CommandReport report(console, progress, !line.quiet && !line.diff,
                             line.diff && ColoursDiffs(line, console));
        bool walked = false;
        std::unique_ptr<BackupFolder> backup;
        if (!line.backup.empty()) {
            int refused = PrepareBackup(line, fs, !dryRun, report, backup);
            if (refused != kAllConverted) return console.AllWritten() ? refused : kReportLost;
            options.backup = backup.get();
        }
        for (const PathText& given : line.folders) {
            if (interrupt::Requested()) break;
            PathText folder = WithoutTrailingSeparators(given);
            int checked = CheckFolder(line, given, folder, fs, report);
            status = std::max(status, checked);
            if (checked != kAllConverted) continue;
            ConversionCounts before = report.counts();
            if (backup) BackUpWalkOf(*backup, fs, line, folder);
            ConvertSubfolders(fs, folder, report, options);
            walked = true;
            if (!interrupt::Requested() &&
                QuestionFilesMet(report.counts()) == QuestionFilesMet(before)) {
                report.Note(NothingFoundBelow(fs, folder, given));
            }
        }
        progress.Clear();
        // No summary when no FOLDER was walked: the reasons say it all.
        if (!walked) return console.AllWritten() ? status : kReportLost;
        const ConversionCounts& counts = report.counts();
        if (!line.quiet) {
            console.Write(Console::Out, Summary(counts, dryRun, interrupt::Requested()));
        }
        bool allDone =
            counts.LeftAsTheyWere() == 0 && (!line.check || counts.wouldBeRewritten == 0);
        status = std::max(status, allDone ? kAllConverted : kSomePassedOver);
        if (report.DiffLost()) status = kReportLost;
    }
    if (interrupt::Requested()) {
        console.AllWritten();
        return interrupt::ExitStatus();
    }
    return console.AllWritten() ? status : kReportLost;
}

int Run(const std::vector<PathText>& args, const StandardStreams& streams) {
    Console console(streams);
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(args, line, error)) {
        console.Write(Console::Err, "question-convert: " + error + " (see --help)\n");
        return console.AllWritten() ? kUsageError : kReportLost;
    }
    if (line.help || line.version) {
        console.Write(Console::Out,
                      line.help ? HelpText() : "question-convert " VELMORA_VERSION "\n");
        return console.AllWritten() ? kAllConverted : kReportLost;
    }
    return Convert(line, console);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    StandardStreams streams;
    if (!PrepareProcess(streams)) return kReportLost;
    std::vector<PathText> args(argv + 1, argv + argc);
    return Run(args, streams);
}
