#pragma once

#include <atomic>
#include <vector>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"
#include "convert/files/question_file.h"

// Hears of each question file and each folder as the walk meets them. Every
// call comes from the thread that runs the walk, in the walk's order.
class ConversionObserver {
  public:
    virtual ~ConversionObserver() = default;
    virtual void OnQuestionFile(const PathText& /*questionFile*/, QuestionOutcome /*outcome*/) {}
    // Just before OnQuestionFile, for a file a dry run would rewrite, when
    // the walk is asked to show changes: its bytes as they are and as they
    // would be, and where each line of the latter came from.
    virtual void OnWouldBeRewritten(const PathText& /*questionFile*/,
                                    const BytesBeforeAndAfter& /*bytes*/) {}
    // Just before OnQuestionFile, for a file already converted or that a dry
    // run would rewrite, when the walk is asked to find pictures: those its
    // converted text names, in order, each as its folder holds it.
    virtual void OnPictures(const PathText& /*questionFile*/,
                            const std::vector<NamedPicture>& /*pictures*/) {}
    virtual void OnFolderNotListed(const PathText& /*folder*/) {}
    // A folder reached again by another route (a link): neither converted again nor entered.
    virtual void OnFolderMetAgain(const PathText& /*folder*/) {}
    // A folder of the backups (WalkOptions::backup), reached by a link say: never entered.
    virtual void OnBackupFolderMet(const PathText& /*folder*/) {}
    // A folder has just been listed; its question file's outcome comes later,
    // once those met before it are reported. For a display of progress.
    virtual void OnFolderListed(const PathText& /*folder*/) {}
};

struct WalkOptions {
    // Question files rewritten at once, each by a worker thread of its own;
    // 1 rewrites them one after another on the calling thread.
    unsigned workers = 1;
    RewriteMode mode = RewriteMode::Write;
    // A dry run keeps both versions of each file it would rewrite, and its
    // rewrite's trace, until it is reported, for OnWouldBeRewritten;
    // otherwise none are kept.
    bool showChanges = false;
    // A dry run looks for the pictures each file names, for OnPictures.
    bool findPictures = false;
    // Set from outside (an interrupt): no folder is entered after it is, and
    // the rewrites begun are finished and reported.
    const std::atomic<bool>* stop = nullptr;
    // Where each file rewritten keeps the version read, stored before it is
    // replaced; none: no backup. The walk never enters its folders, nor
    // does a dry run, which stores nothing there.
    BackupFolder* backup = nullptr;
};

// The most workers a walk takes: each may hold a question file twice over.
inline constexpr unsigned kMostWorkers = 256;

// Past about ten workers a run on a local disk or in memory grows slower, not
// faster: every rewrite opens and closes descriptors in the process's one
// table, and creates an inode where its neighbours do, and the kernel's locks
// on both are then busier than the workers (bench/README.md, "Beside a
// parallel peer"). A share is no faster with more either: its wait is the
// server's.
inline constexpr unsigned kMostDefaultWorkers = 10;

// The workers of a run that is not told how many, question-convert's and
// Velmora's alike: one for each processor this process may use, at most
// kMostDefaultWorkers.
unsigned DefaultWorkers();

// Converts the question files of every folder below `folder`, at any depth,
// but not the one in `folder` itself: depth first, each folder's own question
// file before its subfolders, in the order the file system lists them. Links
// to folders are entered like folders, but no physical folder twice, and no
// folder of `options.backup` by any route. Each
// folder is opened once, and everything in it is done relative to it.
// With several workers the walk still decides, in its order, which folder
// is entered and reports in the same order; workers open and list the next
// folders ahead of it and rewrite question files side by side, at most
// `options.workers` of them at once.
void ConvertSubfolders(FileSystem& fs, const PathText& folder, ConversionObserver& observer,
                       const WalkOptions& options = {});
