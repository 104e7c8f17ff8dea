// question-convert [OPTION]... FOLDER...: the program's conversion, from the command line.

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
#include "tools/json_report.h"
#include "tools/picture_check.h"
#include "tools/progress_line.h"
#include "tools/unified_diff.h"

namespace {

constexpr int kAllConverted = 0;
constexpr int kSomePassedOver = 1;
constexpr int kUsageError = 2;
constexpr int kReportLost = 3;

constexpr const char* kUsage =
    "usage: question-convert [OPTION]... FOLDER...\n"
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
    "                 default, as many as the processors this process may use,\n"
    "                 at most 10); -j 1 rewrites them one after another. The\n"
    "                 files, the report and the exit status are the same for\n"
    "                 every N.\n"
    "  -n, --dry-run  write nothing: no file is created, written, renamed or\n"
    "                 removed. Each file a run would rewrite is named on standard\n"
    "                 output (\"would be rewritten\"), the others as a run would.\n"
    "  --check        as --dry-run, for a course kept in version control or a\n"
    "                 nightly job: exit 0 only when every question file is\n"
    "                 already converted.\n"
    "  --diff         as --dry-run, and shows each file it would rewrite as a\n"
    "                 unified diff (3 lines of context) on standard output, in\n"
    "                 place of its \"would be rewritten\" line, for patch -p0 or\n"
    "                 git apply -p0 where FOLDER is given relative. Lines are\n"
    "                 compared without their CR, and without a byte-order mark\n"
    "                 the file lacks: a change of line ends or an added mark is\n"
    "                 said once, before the file's headers. With --check: check's\n"
    "                 exit status; with -q: the diffs alone.\n"
    "  --color WHEN   colour the diffs as git does: always, never or auto (the\n"
#ifdef _WIN32
    "                 default: when standard output is a console and NO_COLOR is\n"
#else
    "                 default: when standard output is a terminal and NO_COLOR is\n"
#endif
    "                 not set).\n"
    "  --pictures     as --dry-run, and lists on standard output each picture a\n"
    "                 question file names (or its conversion would) that is not in\n"
    "                 its folder, one path a line; names that cannot work (empty,\n"
    "                 a character or name Windows forbids, a path of 260 or more,\n"
    "                 one picture for two questions, present only in another case)\n"
    "                 are named, with the summary, where files passed over are.\n"
    "                 Exit 0 only when every picture is present and usable.\n"
    "  --json         every report as one JSON object a line on standard output,\n"
    "                 as the manual page describes; not with --quiet or --diff.\n"
    "  -q, --quiet    no summary line and no progress line; with --dry-run or\n"
    "                 --check, no \"would be rewritten\" lines either: the exit\n"
    "                 status and the files passed over say it all.\n"
#ifdef _WIN32
    "  --flush        put each new version on the disk before it replaces a file:\n"
    "                 safe against a power cut, slower.\n"
#else
    "  --flush        put each new version on the disk before it replaces a file,\n"
    "                 and the folder after it: safe against a power cut, slower.\n"
#endif
    "  --backup DIR   before each file is rewritten, store the version read under\n"
    "                 DIR at its path below FOLDER (of several FOLDERs, below\n"
    "                 DIR/NAME, NAME the FOLDER's last name); DIR is made with its\n"
    "                 parents, the folders in it as needed. DIR and a FOLDER may\n"
    "                 not lie in each other by any route, and no walk enters DIR.\n"
    "                 Each backup keeps its file's owner, mode, access lists,\n"
    "                 attributes and time; each folder in DIR, those of the course\n"
    "                 folder it stands for (DIR itself FOLDER's, where the run\n"
    "                 makes it). A backup from an earlier run gives way only to\n"
    "                 that of a file rewritten. A folder in DIR that another user\n"
    "                 owns lets that user change a backup after the run. To restore:\n"
#ifdef _WIN32
    "                 robocopy DIR FOLDER /E /COPY:DATS /IS /IT\n"
#else
    "                 cp -a DIR/. FOLDER/\n"
#endif
    "  --no-preserve-root  walk FOLDER even when it is the system's root (\"/\",\n"
    "                 or a drive's root on Windows), which is refused otherwise.\n"
    "  -V, --version  print the version and exit.\n"
    "  -h, --help     print this help and exit (on Windows /? and -? too).\n"
    "\n"
#ifdef _WIN32
    "While standard error is a console and the run takes longer than half a\n"
#else
    "While standard error is a terminal and the run takes longer than half a\n"
#endif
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
    "     rewritten; --pictures: or a picture missing or unusable);\n"
    "  2  a usage error, FOLDER is not a folder (the system's reason is given),\n"
    "     or FOLDER is the system's root without --no-preserve-root, or --backup\n"
    "     DIR and a FOLDER lie in each other, or DIR would mix two FOLDERs' or\n"
    "     cannot be made;\n"
    "  3  the report could not be written (a \"write error\" line says why);\n"
#ifdef _WIN32
    "  -1073741510  interrupted by Ctrl-C or Ctrl-Break, the status Windows gives\n"
    "     a program they end (0xC000013A, STATUS_CONTROL_C_EXIT): no more files\n"
    "     were begun, those begun were finished, and the summary says\n"
    "     \"interrupted\". A second interrupt, half a second or more after the\n"
    "     first, ends the run at once.\n"
#else
    "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM: no more files were\n"
    "     begun, those begun were finished, the summary says \"interrupted\",\n"
    "     and the run ends by that signal, so that a script running it stops\n"
    "     too. A second interrupt, half a second or more after the first, ends\n"
    "     the run at once. One ignored when the run began (nohup, a script's\n"
    "     background job) stays ignored.\n"
#endif
    "Of several FOLDERs the worst status is given; one refused does not stop the\n"
    "others.\n";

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
            "A folder of --backup DIR that a link leads to is never entered, and is named\n"
            "(\"lies in the --backup folder: not entered\"); no fault either.\n"
            "* found only by writing (a full disk, another run, another owner, a change\n"
            "  made meanwhile): --dry-run and --check cannot see these. Writing nothing,\n"
            "  they also count a file reached by several links once for each.\n";
    return text + kExitStatus;
}

// A question file's name as a diff's headers give it, for patch and git
// apply to find: its own bytes, quoted where need be; on Windows with '/'
// between the names, which patch tools there read as Windows does.
std::string NameInDiff(const PathText& path) {
    std::string name = PathToUtf8(path);
#ifdef _WIN32
    std::replace(name.begin(), name.end(), '\\', '/');
#endif
    return QuotedForDiff(name);
}

// What every summary ends with: the folders not listed, an interruption.
std::string SummaryEnd(const ConversionCounts& counts, bool interrupted) {
    std::string end;
    if (counts.foldersNotListed > 0) {
        end += ", " + std::to_string(counts.foldersNotListed) +
               (counts.foldersNotListed == 1 ? " folder" : " folders") + " not listed";
    }
    if (interrupted) end += ", interrupted";
    return end + "\n";
}

std::string Summary(const ConversionCounts& counts, bool dryRun, bool interrupted) {
    char line[200];
    std::snprintf(line, sizeof line, "%lu %s, %lu already converted, %lu passed over",
                  dryRun ? counts.wouldBeRewritten : counts.rewritten,
                  dryRun ? "would be rewritten" : "rewritten", counts.alreadyConverted,
                  counts.passedOver);
    return line + SummaryEnd(counts, interrupted);
}

// "N", then `one` or `many` as N asks.
std::string Counted(unsigned long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// --pictures: the pictures, then the question files passed over.
std::string PictureSummary(const ConversionCounts& counts, const PictureCounts& pictures,
                           bool interrupted) {
    return Counted(pictures.named, "picture", "pictures") + " named, " +
           std::to_string(pictures.present) + " present, " + std::to_string(pictures.missing) +
           " missing, " + std::to_string(pictures.unusable) + " unusable; " +
           Counted(counts.passedOver, "question file", "question files") + " passed over" +
           SummaryEnd(counts, interrupted);
}

// How the run reports, as the command line asks.
struct ReportChoices {
    // A dry run names each file it would rewrite (not with --quiet, --diff
    // or --pictures).
    bool namesWouldBe = false;
    bool colourDiffs = false;  // --diff's colours
    bool json = false;         // every report a JSON object on a line of standard output
    bool pictures = false;     // each picture missing on standard output, the rest on error
};

// What the run prints: each file passed over and each folder not listed on
// standard error, and, in a dry run, each file that would be rewritten on
// standard output, all as the walk meets them; the progress line between
// them. With --pictures, each picture missing on standard output and each
// unusable on standard error; with --json, all of it on standard output.
class CommandReport : public ConversionTally {
  public:
    CommandReport(Console& console, ProgressLine& progress, const ReportChoices& choices)
        : console_(console), progress_(progress), choices_(choices) {}

    // A diff that could not be made is a report lost, not the end of the run.
    bool DiffLost() const { return diffLost_; }
    const PictureCheck& pictures() const { return pictures_; }

    // A whole-run message, such as --backup DIR refused, on standard error.
    void Note(const std::string& text) {
        progress_.Clear();
        console_.Write(Console::Err, "question-convert: " + text + "\n");
    }
    // A FOLDER that is not walked: `reason` in a word, `message` in words.
    void FolderRefused(const PathText& given, std::string_view reason, const std::string& message) {
        if (!choices_.json) return Note(PathForReport(given) + ": " + message);
        Write(Console::Out, JsonFolderRefused(given, reason, message));
    }
    // A walk that met no question file is no success to report in silence:
    // the folder chosen is likely the wrong one, often a question's own folder.
    void NothingFoundBelow(const PathText& given, bool holdsItsOwn) {
        if (choices_.json) return Write(Console::Out, JsonNoQuestionFile(given, holdsItsOwn));
        std::string text = "no question file found below " + PathForReport(given);
        if (holdsItsOwn) {
            text +=
                " (a folder's own question.xml is never converted: choose the course folder "
                "above it)";
        }
        Note(text);
    }
    // The walk of `folder` begins.
    void BeginWalk(const PathText& folder) { pictures_.BeginWalk(folder); }
    // The run's summary; with --pictures on standard error, so that standard
    // output is the list of pictures alone.
    void Summarize(bool dryRun, bool interrupted) {
        if (choices_.json) {
            if (interrupted) Write(Console::Out, JsonInterrupted(interrupt::ShellStatus()));
            Write(Console::Out,
                  JsonSummary(counts(), choices_.pictures ? &pictures_.counts() : nullptr));
        } else if (choices_.pictures) {
            Write(Console::Err, PictureSummary(counts(), pictures_.counts(), interrupted));
        } else {
            Write(Console::Out, Summary(counts(), dryRun, interrupted));
        }
    }

    void OnFolderListed(const PathText& folder) override { progress_.FolderListed(folder); }
    // Named, though it is no fault: a false "met again" would hide a whole subtree.
    void OnFolderMetAgain(const PathText& folder) override {
        if (choices_.json) return Write(Console::Out, JsonFolder(folder, "met_again"));
        Write(Console::Err, PathForReport(folder) + ": already visited by another route\n");
    }

    // Named, though it is no fault: the link that leads there may be a slip.
    void OnBackupFolderMet(const PathText& folder) override {
        if (choices_.json) return Write(Console::Out, JsonFolder(folder, "in_backup_folder"));
        Write(Console::Err, PathForReport(folder) + ": lies in the --backup folder: not entered\n");
    }

    // --diff: the file's changes, whole, in the walk's order.
    void OnWouldBeRewritten(const PathText& questionFile,
                            const BytesBeforeAndAfter& bytes) override {
        progress_.Clear();
        try {
            WriteUnifiedDiff(NameInDiff(questionFile), bytes.before.view(), bytes.after.view(),
                             bytes.trace, choices_.colourDiffs, [this](std::string_view piece) {
                                 console_.WriteExactly(Console::Out, piece);
                             });
        } catch (const std::bad_alloc&) {
            diffLost_ = true;
            console_.Write(Console::Err,
                           PathForReport(questionFile) + ": out of memory for its diff\n");
        }
    }

    // --pictures: each picture missing, as a path alone, and each that
    // cannot work, with its question file and the reason.
    void OnPictures(const PathText& questionFile, const std::vector<NamedPicture>& named) override {
        for (const JudgedPicture& picture : pictures_.Judge(questionFile, named)) {
            if (picture.verdict == PictureVerdict::Present) continue;
            if (choices_.json) {
                Write(Console::Out, JsonPicture(questionFile, picture));
            } else if (picture.verdict == PictureVerdict::Missing) {
                Write(Console::Out, PathForReport(picture.path) + "\n");
            } else {
                Write(Console::Err, PathForReport(questionFile) + ": picture " +
                                        PathForReport(PathFromUtf8(picture.name)) + ": " +
                                        WhyUnusable(picture) + "\n");
            }
        }
    }

  protected:
    void OnLeftAsItWas(const PathText& path, std::string_view reason) override {
        // As JSON, each is told with its outcome, once counted.
        if (choices_.json) return;
        Write(Console::Err, PathForReport(path) + ": " + std::string(reason) + "\n");
    }
    void OnCounted(const PathText& questionFile, QuestionOutcome outcome) override {
        if (choices_.json && outcome != QuestionOutcome::Absent) {
            Write(Console::Out, JsonQuestionFile(questionFile, outcome));
        } else if (outcome == QuestionOutcome::WouldBeRewritten && choices_.namesWouldBe) {
            Write(Console::Out,
                  PathForReport(questionFile) + ": " + DescribeOutcome(outcome) + "\n");
        }
        if (outcome != QuestionOutcome::Absent) progress_.QuestionFileDone();
    }
    void OnCountedNotListed(const PathText& folder) override {
        if (choices_.json) Write(Console::Out, JsonFolder(folder, "not_listed"));
    }

  private:
    void Write(Console::Stream stream, const std::string& text) {
        progress_.Clear();
        console_.Write(stream, text);
    }

    static std::string WhyUnusable(const JudgedPicture& picture) {
        if (picture.verdict != PictureVerdict::InOtherCase) return DescribeFault(picture.fault);
        return "present only in another case, as " + PathForReport(picture.foundAs);
    }

    Console& console_;
    ProgressLine& progress_;
    const ReportChoices choices_;
    PictureCheck pictures_;
    bool diffLost_ = false;
};

// Folder paths are joined to names with one separator, so trailing ones go,
// except where the path is a root such as "/" or "C:\".
PathText WithoutTrailingSeparators(PathText folder) {
    size_t keep = 1;
#ifdef _WIN32
    if (folder.size() >= 3 && folder[1] == L':') keep = 3;
#endif
    while (folder.size() > keep && IsPathSeparator(folder.back())) folder.pop_back();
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

// The folder given, ready to be walked; kUsageError, with the reason
// reported, when it is not to be walked.
int CheckFolder(const CommandLine& line, const PathText& given, const PathText& folder,
                FileSystem& fs, CommandReport& report) {
    // As rm and chmod do: a slip of the shell must not convert a whole system.
    if (!line.noPreserveRoot && IsSystemRoot(folder)) {
        report.FolderRefused(given, "system_root",
                             "refusing to walk the system's root (--no-preserve-root allows it)");
        return kUsageError;
    }
    FolderHandle opened;
    if (folder.empty() || !fs.OpenFolder(folder, opened)) {
        report.FolderRefused(given, "not_a_folder", WhyNotAFolder(folder));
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
    bool listed = fs.ListFolder(opened, PathFromUtf8("question.xml"), FileNames::Ignored, listing);
    fs.CloseFolder(opened);
    return listed && listing.file.seen;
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

// Refuses, before anything is written, a backup folder that is a FOLDER,
// lies inside one or holds one, or one in which the backups of two FOLDERs
// would mix; a run that writes makes it, with its parents. Opened once, into
// `backup`, also in a dry run where it is there: no walk enters it.
int PrepareBackup(const CommandLine& line, FileSystem& fs, bool write, CommandReport& report,
                  std::unique_ptr<BackupFolder>& backup) {
    std::string why = PrepareBackupFolder(fs, line.backup, line.folders, write, backup);
    if (why.empty()) return kAllConverted;
    report.Note("--backup " + PathForReport(line.backup) + ": " + why);
    return kUsageError;
}

// The backups of the walk of `folder` go to DIR, or, of several FOLDERs, to
// DIR's folder named as it is.
void BackUpWalkOf(BackupFolder& backup, const CommandLine& line, const PathText& folder) {
    backup.WalkBelow(line.folders.size() > 1 ? FirstLevelName(folder) : PathText());
}

// `status`, or kReportLost when a report could not be written: then said on
// standard error, as coreutils say it, where that stream still takes it.
int Finished(Console& console, int status) {
    if (console.AllWritten()) return status;
    console.Write(Console::Err, "question-convert: write error: " + console.WriteError() + "\n");
    console.AllWritten();
    return kReportLost;
}

// Each FOLDER walked in turn; one summary for them all, and the worst status.
int Convert(const CommandLine& line, Console& console) {
    NativeFileSystem fs(line.flush);
    bool dryRun = line.dryRun || line.check || line.diff || line.pictures;
    WalkOptions options;
    options.workers = line.jobs != 0 ? line.jobs : DefaultWorkers();
    options.mode = dryRun ? RewriteMode::DryRun : RewriteMode::Write;
    options.showChanges = line.diff;
    options.findPictures = line.pictures;
    options.stop = &interrupt::Requested();
    int status = kAllConverted;
    {
        ProgressLine progress(console, !line.quiet);
        ReportChoices choices;
        choices.namesWouldBe = !line.quiet && !line.diff && !line.pictures;
        choices.colourDiffs = line.diff && ColoursDiffs(line, console);
        choices.json = line.json;
        choices.pictures = line.pictures;
        CommandReport report(console, progress, choices);
        bool walked = false;
        std::unique_ptr<BackupFolder> backup;
        if (!line.backup.empty()) {
            int refused = PrepareBackup(line, fs, !dryRun, report, backup);
            if (refused != kAllConverted) return Finished(console, refused);
            options.backup = backup.get();
        }
        for (const PathText& given : line.folders) {
            if (interrupt::Requested()) break;
            PathText folder = WithoutTrailingSeparators(given);
            int checked = CheckFolder(line, given, folder, fs, report);
            status = std::max(status, checked);
            if (checked != kAllConverted) continue;
            ConversionCounts before = report.counts();
            if (backup) BackUpWalkOf(*backup, line, folder);
            report.BeginWalk(folder);
            ConvertSubfolders(fs, folder, report, options);
            walked = true;
            if (!interrupt::Requested() &&
                QuestionFilesMet(report.counts()) == QuestionFilesMet(before)) {
                report.NothingFoundBelow(given, HoldsQuestionFile(fs, folder));
            }
        }
        progress.Clear();
        // No summary when no FOLDER was walked, the reasons say it all; but
        // an interrupt that came first is said, as it is at any other time.
        bool interrupted = interrupt::Requested();
        if (!walked && !interrupted) return Finished(console, status);
        const ConversionCounts& counts = report.counts();
        if (!line.quiet) report.Summarize(dryRun, interrupted);
        bool allDone = counts.LeftAsTheyWere() == 0 &&
                       (!line.check || counts.wouldBeRewritten == 0) &&
                       (!line.pictures || report.pictures().AllPresentAndUsable());
        status = std::max(status, allDone ? kAllConverted : kSomePassedOver);
        if (report.DiffLost()) status = kReportLost;
    }
    return Finished(console, status);
}

int Run(const std::vector<PathText>& args, const StandardStreams& streams) {
    Console console(streams);
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(args, line, error)) {
        console.Write(Console::Err, "question-convert: " + error + " (see --help)\n");
        return Finished(console, kUsageError);
    }
    if (line.help || line.version) {
        console.Write(Console::Out,
                      line.help ? HelpText() : "question-convert " VELMORA_VERSION "\n");
        return Finished(console, kAllConverted);
    }
    return Convert(line, console);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    // First, so that an interrupt at any moment of the run is taken alike.
    interrupt::Install();
    StandardStreams streams;
    if (!PrepareProcess(streams)) return kReportLost;
    std::vector<PathText> args(argv + 1, argv + argc);
    int status = Run(args, streams);
    // Everything is reported and closed: the interrupt may end the process now.
    if (interrupt::Requested()) interrupt::EndAsInterrupted();
    return status;
}
