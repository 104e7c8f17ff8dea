// The converter on a file system it is not alone on: special files, other
// runs, editors, links swapped in, other owners, limits of the process, and
// names that are no plain text. Races are made to happen at a chosen step
// through the file-system seam, never by timing. The cases of other runs and
// editors that either backend meets are in other_writers_test.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/files/posix_descriptor.h"
#include "converter_run.h"
#include "test_tree.h"
#include "walk_outcomes.h"

namespace {

// The path, the colon and the closing newline are all part of the search, so a reason that is only
// the start of a longer one does not count. The front is not anchored: whatever precedes the path
// on its line is ignored.
bool Mentions(const std::string& text, const fs::path& file, const std::string& reason) {
    return text.find(file.string() + ": " + reason + "\n") != std::string::npos;
}

// Looks at the name itself through lstat, so a link is reported as a link and not as what it leads
// to; the checks that a file is still regular after a swap depend on that. A failed look is
// recorded against the path and gives back zeroed facts, not an end of the test.
struct stat StatOf(const fs::path& path) {
    struct stat facts {};
    EXPECT_EQ(lstat(path.c_str(), &facts), 0) << path;
    return facts;
}

bool IsRoot() { return geteuid() == 0; }

// The result is the raw wait status of std::system and not an exit code: 0 means success, but an
// exit with 3 comes back as 768 on Linux, so callers that want the code take it out with
// WEXITSTATUS.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep blanks in a path from splitting it, and also hold inside the double-quoted
// bash command of the closed-stream test. The path must contain no single quote of its own.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody does
// here. The file in "later" shows that the run still does its work with both the FIFO and the link
// to it in the tree.
TEST(SpecialFileTest, AFifoOrALinkToOneIsPassedOverWithoutWaiting) {
    TempFolder tree;
    fs::create_directories(tree.path() / "fifo");
    ASSERT_EQ(mkfifo((tree.path() / "fifo/question.xml").c_str(), 0644), 0);
    fs::create_directories(tree.path() / "linked");
    fs::create_symlink(tree.path() / "fifo/question.xml", tree.path() / "linked/question.xml");
    WriteBytes(tree.path() / "later/question.xml", TextQuestion("L"));

    // A converter that waited on the FIFO would be ended by the timeout.
    CommandRun run = QuestionConvert({tree.path().string()}, "timeout 20");
    // Separates two endings at once: 1 is the converter's own status when files were passed over,
    // while a run ended by timeout would give 124.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Mentions(run.err, tree.path() / "fifo/question.xml", "not a regular file"))
        << run.err;
    EXPECT_TRUE(Mentions(run.err, tree.path() / "linked/question.xml", "not a regular file"));
    EXPECT_EQ(ReadBytes(tree.path() / "later/question.xml"), ConvertedQuestion("L"));
    EXPECT_EQ(run.out, "1 rewritten, 0 already converted, 2 passed over\n");
}

// Whether anything opened the files `watched` while the watch was on.
class OpenWatch {
  public:
    // Non-blocking, so that asking when nothing has happened returns at once with -1 instead of
    // waiting for an event.
    OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Watch(const fs::path& file) {
        // Not following links puts the watch on the named object itself. Adding a watch does not
        // open the file, so the watch raises no open event of its own.
        return inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_DONT_FOLLOW) >= 0;
    }
    // One read takes the pending events off the queue, so it is meant to be asked once, after the
    // run. With no events the read gives -1, the loop is not entered and the answer is false. The
    // buffer is aligned because its bytes are read as inotify_event records.
    bool AnyOpened() {
        alignas(inotify_event) char events[4096];
        ssize_t filled = read(fd_, events, sizeof events);
        // A file removed ends its watch with an event of its own.
        for (ssize_t at = 0; at < filled;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_OPEN) != 0) return true;
            // Records vary in length: a fixed head followed by `len` bytes of name. Stepping by
            // the head alone would land inside a name wherever one is present.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        return false;
    }

  private:
    int fd_;
};

TEST(SpecialFileTest, NothingButARegularFileIsEverOpened) {
    TempFolder tree;
    fs::path fifo = tree.path() / "fifo/question.xml";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::vector<fs::path> special = {fifo};
    // A device of its own, as a serial port would be, where the test may make one.
    fs::path device = tree.path() / "device/question.xml";
    fs::create_directories(device.parent_path());
    // Making a device node needs privilege. Where it is refused the test goes on with the FIFO
    // alone, and no failure is recorded.
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) special.push_back(device);
    OpenWatch watch;
    std::vector<fs::path> passedOver;
    // Each special file is watched before the run and also gets a link in a folder named after its
    // own, as "fifo/question.xml" gets "link to fifo/question.xml". Both names have to be passed
    // over, and an open through the link would reach the watched object too.
    for (const fs::path& file : special) {
        ASSERT_TRUE(watch.Watch(file)) << file;
        fs::path link =
            tree.path() / ("link to " + file.parent_path().filename().string()) / "question.xml";
        fs::create_directories(link.parent_path());
        fs::create_symlink(file, link);
        passedOver.push_back(file);
        passedOver.push_back(link);
    }
    fs::create_directories(tree.path() / "null");
    // Checked by its outcome alone: other processes may open this device at any moment, so a watch
    // on it would prove nothing about the converter.
    fs::create_symlink("/dev/null", tree.path() / "null/question.xml");
    passedOver.push_back(tree.path() / "null/question.xml");
    // A FIFO at a temporary name is no run's file either: it goes, unopened.
    fs::path stray = tree.path() / "stray/question.xml_temp";
    WriteBytes(tree.path() / "stray/question.xml", TextQuestion("S"));
    ASSERT_EQ(mkfifo(stray.c_str(), 0644), 0);
    ASSERT_TRUE(watch.Watch(stray));

    Outcomes outcomes = Convert(tree.path());
    for (const fs::path& file : passedOver) {
        EXPECT_EQ(outcomes.Of(file), QuestionOutcome::NotRegular) << file;
    }
    // Asked after the whole walk, so it covers the direct names, the links to them and the stray
    // FIFO, whose removal is shown by the count of temporary files below.
    EXPECT_FALSE(watch.AnyOpened());
    EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
    EXPECT_EQ(ReadBytes(tree.path() / "stray/question.xml"), ConvertedQuestion("S"));
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

// The folder's listing is the look before the open of a file it lists as a
// regular file; what is put in its place after the listing is looked at anew.
TEST(SpecialFileTest, WhatTakesTheListedFilesPlaceIsLookedAtAnew) {
    struct Swap {
        const char* what;
        std::function<void(const fs::path&)> make;
        QuestionOutcome outcome;
        std::string converted;  // what the name then reads, where it was converted
    };
    const Swap kSwaps[] = {
        {"a new file renamed over it",
         [](const fs::path& file) {
             // Written beside the file and renamed over it, as editors save: the name then leads
             // to a different file from the one listed, not to the same file with new bytes.
             WriteBytes(file.string() + ".swp", TextQuestion("NEW"));
             fs::rename(file.string() + ".swp", file);
         },
         QuestionOutcome::Rewritten, ConvertedQuestion("NEW")},
        {"a FIFO",
         [](const fs::path& file) {
             fs::remove(file);
             // A failed ASSERT inside a lambda returns from the lambda only; the test itself
             // carries on to its outcome checks.
             ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
         },
         QuestionOutcome::NotRegular, ""},
        {"a folder",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         QuestionOutcome::IsFolder, ""},
        {"a link to a file",
         [](const fs::path& file) {
             WriteBytes(file.parent_path() / "target.xml", TextQuestion("LINKED"));
             fs::remove(file);
             fs::create_symlink("target.xml", file);
         },
         QuestionOutcome::Rewritten, ConvertedQuestion("LINKED")},
    };
    for (const Swap& swap : kSwaps) {
        SCOPED_TRACE(swap.what);
        TempFolder tree;
        fs::path file = tree.path() / "q/question.xml";
        WriteBytes(file, TextQuestion("OLD"));
        SeamFileSystem fs;
        // The step before OpenForReading lies after the listing that found a regular file and
        // before the open that relies on it, which is the gap each swap is meant to fill.
        Once(fs, Step::OpenForReading, [&] { swap.make(file); });
        Outcomes outcomes = Convert(tree.path(), fs);
        EXPECT_EQ(outcomes.Of(file), swap.outcome);
        // The FIFO and the folder have no content to compare, and a read of the FIFO here would
        // block the test, so an empty string means the name is not read.
        if (!swap.converted.empty()) {
            EXPECT_EQ(ReadBytes(file), swap.converted);
        }
        EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
    }
}

// A writer waiting in its open of a FIFO until a reader opens it, as a
// program that feeds one does.
class BlockedWriter {
  public:
    explicit BlockedWriter(const fs::path& fifo)
        : thread_([this, fifo] {
              threadId_.store(static_cast<pid_t>(syscall(SYS_gettid)));
              int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
              released_.store(true);
              if (fd >= 0) close(fd);
          }) {}
    ~BlockedWriter() { thread_.join(); }
    BlockedWriter(const BlockedWriter&) = delete;
    BlockedWriter& operator=(const BlockedWriter&) = delete;
    // Whether it is waiting in its open now, as the kernel tells of the thread.
    bool Waiting() const {
        pid_t id = threadId_.load();
        if (id == 0 || released_.load()) return false;
        std::string syscall = ReadBytes("/proc/self/task/" + std::to_string(id) + "/syscall");
        return syscall.rfind(std::to_string(SYS_openat) + " ", 0) == 0;
    }
    bool WaitUntilWaiting() const {
        for (int tries = 0; tries < 5000 && !Waiting(); ++tries) usleep(1000);
        return Waiting();
    }
    bool Released() const { return released_.load(); }

  private:
    std::atomic<pid_t> threadId_{0};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

// Put in place of a file that the listing gave as a regular file, after the
// listing (as a listing ahead of the walk leaves seconds for), a FIFO or a
// device is never opened: a writer waiting on the FIFO waits on.
TEST(SpecialFileTest, ASpecialFileRenamedInAfterTheListingIsNeverOpened) {
    struct Special {
        const char* what;
        std::function<int(const fs::path&)> make;
    };
    const Special kSpecials[] = {
        {"a FIFO a writer waits on", [](const fs::path& at) { return mkfifo(at.c_str(), 0644); }},
        {"a character device",
         [](const fs::path& at) { return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)); }},
    };
    for (const Special& special : kSpecials) {
        SCOPED_TRACE(special.what);
        TempFolder tree;
        fs::path file = tree.path() / "q/question.xml";
        WriteBytes(file, TextQuestion("OLD"));
        fs::path made = tree.path() / "special";
        if (special.make(made) != 0) {
            EXPECT_FALSE(IsRoot()) << "root may make it";
            continue;
        }
        bool isFifo = S_ISFIFO(StatOf(made).st_mode);
        OpenWatch watch;
        ASSERT_TRUE(watch.Watch(made));
        std::optional<BlockedWriter> writer;
        if (isFifo) {
            writer.emplace(made);
            ASSERT_TRUE(writer->WaitUntilWaiting());
        }
        SeamFileSystem fs;
        Once(fs, Step::OpenForReading, [&] { fs::rename(made, file); });
        Outcomes outcomes = Convert(tree.path(), fs);
        EXPECT_EQ(outcomes.Of(file), QuestionOutcome::NotRegular);
        EXPECT_FALSE(watch.AnyOpened());
        if (writer) {
            EXPECT_TRUE(writer->Waiting()) << "the writer was let go";
            // Let it go now, as its reader would.
            Descriptor reader(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            writer.reset();
        }
        EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
    }
}

// Where /proc is not mounted (a chroot or a container without it), a file
// looked at is opened by name again: every file is still converted.
TEST(SpecialFileTest, WithoutProcEachFileIsConvertedAsWithIt) {
    if (!IsRoot()) GTEST_SKIP() << "only root unmounts /proc in a mount namespace of its own";
    TempFolder tree;
    WriteBytes(tree.path() / "q1/question.xml", TextQuestion("A"));
    fs::create_directories(tree.path() / "q2");
    fs::create_symlink("../q1/question.xml", tree.path() / "q2/question.xml");
    fs::create_directories(tree.path() / "q3");
    ASSERT_EQ(mkfifo((tree.path() / "q3/question.xml").c_str(), 0644), 0);
    WriteBytes(tree.path() / "q4/question.xml", ConvertedQuestion("D"));
    CommandRun run =
        QuestionConvert({"-j", "1", tree.path().string()},
                        "timeout 20 unshare --mount --propagation private sh -c "
                        "'umount -l /proc && test ! -e /proc/self && exec \"$0\" \"$@\"'");
    EXPECT_EQ(run.out, "1 rewritten, 2 already converted, 1 passed over\n") << run.err;
    EXPECT_TRUE(Mentions(run.err, tree.path() / "q3/question.xml", "not a regular file"));
    EXPECT_EQ(ReadBytes(tree.path() / "q1/question.xml"), ConvertedQuestion("A"));
    EXPECT_TRUE(fs::is_symlink(tree.path() / "q2/question.xml"));
}

// Another run may take a temporary file for a leftover in the moment between
// its creation and its lock, remove it and make its own: the file is then
// that run's to convert, and its temporary file stays.
TEST(OtherRunTest, ATemporaryFileTakenByAnotherRunBeforeItsLockIsLeftToThatRun) {
    TempFolder tree;
    fs::path file = tree.path() / "a/question.xml";
    fs::path temporary = tree.path() / "a/question.xml_temp";
    WriteBytes(file, TextQuestion("A"));
    SeamFileSystem fs;
    // By the first write the temporary file has been created and this run holds it open. Removing
    // the name leaves that descriptor on a file without a name, while question.xml_temp now leads
    // to the other run's file. The run has to tell the two apart, since cleaning up by name alone
    // would delete the wrong one.
    Once(fs, Step::Write, [&] {
        fs::remove(temporary);
        WriteBytes(temporary, "the other run's new version");
    });
    Outcomes outcomes = Convert(tree.path(), fs);
    EXPECT_EQ(outcomes.Of(file), QuestionOutcome::HeldByAnotherRun);
    EXPECT_EQ(ReadBytes(file), TextQuestion("A"));
    EXPECT_EQ(ReadBytes(temporary), "the other run's new version");
}

TEST(OtherRunTest, TheVersionExchangedOutIsNeverTakenForALeftover) {
    const std::string kEdited = TextQuestion("EDITED BY HAND");
    struct Case {
        const char* name;
        bool editorSaves;  // by rename, in the same moment
        QuestionOutcome first, second;
        std::string left;
    };
    // Alone, the second run finds the new version at question.xml and has nothing to do. After the
    // save it finds unconverted text there and needs the temporary name, which the first run still
    // occupies with the version read, so it gives way. The first run counts as Rewritten in both
    // cases, because the edit came after its exchange and stays in place.
    const Case kCases[] = {
        {"alone", false, QuestionOutcome::Rewritten, QuestionOutcome::AlreadyConverted,
         ConvertedQuestion("A")},
        {"after an editor's save", true, QuestionOutcome::Rewritten,
         QuestionOutcome::HeldByAnotherRun, kEdited},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFolder tree;
        fs::path file = tree.path() / "a/question.xml";
        fs::path temporary = tree.path() / "a/question.xml_temp";
        WriteBytes(file, TextQuestion("A"));
        SeamFileSystem first;
        Outcomes second;
        std::string exchangedOut;
        // The second run comes between the exchange and its check, when the
        // version read sits at the temporary name.
        Once(first, Step::Exchanged, [&] {
            if (c.editorSaves) {
                WriteBytes(file.string() + ".swp", kEdited);
                fs::rename(file.string() + ".swp", file);
            }
            // This inner run uses a file system without the seam, so it does not set off the step
            // that it is running in.
            second = Convert(tree.path());
            // Read inside the step, because the first run removes the old version once it goes on;
            // after the outer Convert there would be nothing left to look at.
            exchangedOut = fs::exists(temporary) ? ReadBytes(temporary) : "";
        });
        Outcomes outcomes = Convert(tree.path(), first);
        EXPECT_EQ(exchangedOut, TextQuestion("A")) << "the second run left it";
        EXPECT_EQ(second.Of(file), c.second);
        EXPECT_EQ(outcomes.Of(file), c.first);
        EXPECT_EQ(ReadBytes(file), c.left);
        EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
    }
}

TEST(EditorTest, AnEditJustAfterTheExchangeIsKeptAndSurvivesTheNextRun) {
    const std::string kEdited = TextQuestion("EDITED BY HAND");
    struct Case {
        const char* name;
        bool savedByRename;      // a new file renamed over question.xml
        bool oldVersionWritten;  // through a descriptor held open since before the run
        std::string left;        // at question.xml, and converted by the next run
        const char* nextRun;
        // A save after the exchange came after the replacement, as one a moment later would.
        QuestionOutcome outcome;
    };
    // Who holds which name decides each row. With only a rename, the old version is unchanged and
    // can go. With a rename and a write, question.xml belongs to the editor, so the written old
    // version stays at the temporary name. With only a write, question.xml still holds the run's
    // own version, so the old one can be exchanged back.
    const Case kCases[] = {
        {"a new file renamed over it", true, false, kEdited, "EDITED BY HAND",
         QuestionOutcome::Rewritten},
        {"renamed over it, the old version written too", true, true, kEdited, "EDITED BY HAND",
         QuestionOutcome::Changed},
        // Its write lands in the version exchanged out, which is put back.
        {"written through a descriptor open since before", false, true, TextQuestion("B"), "B",
         QuestionOutcome::Changed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFolder tree;
        fs::path file = tree.path() / "a/question.xml";
        fs::path temporary = tree.path() / "a/question.xml_temp";
        WriteBytes(file, TextQuestion("A"));
        // Older than any clock tick of the run, so that a write of the same size shows.
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
        // A descriptor follows the file and not its name: after the exchange, writes through it
        // land in the old version, which by then sits at question.xml_temp.
        int held = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        SeamFileSystem fs;
        Once(fs, Step::Exchanged, [&] {
            if (c.oldVersionWritten) {
                // The tag "<QuestionID>" is 12 characters long, so the offset falls on the letter
                // A behind it. Overwriting that one byte with B gives exactly TextQuestion("B") at
                // an unchanged size, which leaves the time of the write as the sign of the edit.
                size_t at = TextQuestion("A").find("<QuestionID>A") + 12;
                ASSERT_EQ(pwrite(held, "B", 1, static_cast<off_t>(at)), 1);
            }
            if (c.savedByRename) {
                WriteBytes(file.string() + ".swp", kEdited);
                fs::rename(file.string() + ".swp", file);
            }
        });
        Outcomes outcomes = Convert(tree.path(), fs);
        close(held);
        EXPECT_EQ(outcomes.Of(file), c.outcome);
        EXPECT_EQ(ReadBytes(file), c.left);
        // Only the version read is removed; one written since stays where it is.
        bool keptOld = c.savedByRename && c.oldVersionWritten;
        // The temporary name is in use only in the middle case, where it holds the text with B. In
        // the last case the same bytes are at question.xml instead, and a missing file compares as
        // an empty string.
        EXPECT_EQ(fs::exists(temporary) ? ReadBytes(temporary) : "",
                  keptOld ? TextQuestion("B") : "");

        // The edit that was kept is ordinary input for the next run. The old version left over in
        // the middle case must not hold that run up, and it is gone afterwards.
        EXPECT_EQ(Convert(tree.path()).Of(file), QuestionOutcome::Rewritten);
        EXPECT_EQ(ReadBytes(file), ConvertedQuestion(c.nextRun));
        EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
    }
}

TEST(RedirectTest, ALinkSwappedInForTheTemporaryFileRedirectsNothing) {
    TempFolder tree, elsewhere;
    fs::path victim = elsewhere.path() / "victim";
    WriteBytes(victim, "not a question");
    chmod(victim.c_str(), 0600);
    fs::path file = tree.path() / "a/question.xml";
    WriteBytes(file, TextQuestion("A"));
    // This works out to 06666, as unlike the victim's 0600 as possible. A change of mode made
    // through the temporary name would follow the link and show at once on the victim.
    chmod(file.c_str(), 06777 & ~0111);
    SeamFileSystem fs;
    Once(fs, Step::KeepMetadata, [&] {
        // The new version lives on under another name, still reachable through the run's
        // descriptor, while the name it had leads outside the tree. Owner and mode therefore have
        // to be set through the descriptor, and the name checked before it takes the place of
        // question.xml.
        fs::rename(tree.path() / "a/question.xml_temp", tree.path() / "a/moved");
        fs::create_symlink(victim, tree.path() / "a/question.xml_temp");
    });
    Outcomes outcomes = Convert(tree.path(), fs);
    EXPECT_EQ(outcomes.Of(file), QuestionOutcome::Changed);
    EXPECT_EQ(StatOf(victim).st_mode & 07777, 0600u);
    EXPECT_EQ(ReadBytes(victim), "not a question");
    // Had the swapped name been moved into place, question.xml would now be a link; StatOf does
    // not follow links, so it would show here.
    EXPECT_TRUE(S_ISREG(StatOf(file).st_mode));
    EXPECT_EQ(ReadBytes(file), TextQuestion("A"));
}

TEST(RedirectTest, AFolderSwappedForALinkRedirectsNothing) {
    TempFolder tree, elsewhere;
    WriteBytes(elsewhere.path() / "question.xml", "precious");
    fs::path file = tree.path() / "a/question.xml";
    WriteBytes(file, TextQuestion("A"));
    SeamFileSystem fs;
    // The folder is already open when the temporary file is to be made. Work relative to that open
    // folder lands in "a-moved", wherever the folder has been renamed to; a path built afresh
    // would go through the link and overwrite "precious".
    Once(fs, Step::CreateTemporary, [&] {
        fs::rename(tree.path() / "a", tree.path() / "a-moved");
        fs::create_directory_symlink(elsewhere.path(), tree.path() / "a");
    });
    Convert(tree.path(), fs);
    EXPECT_EQ(ReadBytes(elsewhere.path() / "question.xml"), "precious");
    EXPECT_FALSE(fs::exists(elsewhere.path() / "question.xml_temp"));
    EXPECT_EQ(ReadBytes(tree.path() / "a-moved/question.xml"), ConvertedQuestion("A"));
}

// A missing attribute, an empty one and one longer than 256 bytes all come back as an empty
// string. The length is passed on explicitly because an access list is binary and may contain zero
// bytes.
std::string Attribute(const fs::path& file, const char* name) {
    char value[256];
    ssize_t size = lgetxattr(file.c_str(), name, value, sizeof value);
    return size < 0 ? "" : std::string(value, static_cast<size_t>(size));
}

TEST(OwnerTest, RootKeepsOwnerGroupSpecialBitsAclAndAttributes) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to give files away";
    if (Shell("command -v setfacl >/dev/null") != 0) GTEST_SKIP() << "no setfacl";
    const mode_t kModes[] = {04755, 02644, 01644, 0640};
    TempFolder tree;
    for (mode_t mode : kModes) {
        // The folder is named by the mode in decimal, 04755 giving "2541". The checks after the
        // run build the same name to find the file again.
        fs::path file = tree.path() / std::to_string(mode) / "question.xml";
        WriteBytes(file, TextQuestion("M"));
        // Owner first, mode second: a change of owner can clear the set-user-ID and set-group-ID
        // bits, so the other order could lose the very bits under test.
        ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
    }
    fs::path rich = tree.path() / "rich/question.xml";
    WriteBytes(rich, TextQuestion("R"));
    ASSERT_EQ(Shell("setfacl -m user:1234:rw " + Quoted(rich)), 0);
    ASSERT_EQ(setxattr(rich.c_str(), "user.note", "kept", 4, 0), 0) << "user xattrs here?";
    std::string acl = Attribute(rich, "system.posix_acl_access");
    ASSERT_FALSE(acl.empty());
    // Taken after setfacl, since with an access list the group bits of the mode show the list's
    // mask and may differ from those the file was written with.
    mode_t richMode = StatOf(rich).st_mode;

    Outcomes outcomes = Convert(tree.path());
    for (mode_t mode : kModes) {
        SCOPED_TRACE(mode);
        fs::path file = tree.path() / std::to_string(mode) / "question.xml";
        EXPECT_EQ(outcomes.Of(file), QuestionOutcome::Rewritten);
        struct stat facts = StatOf(file);
        EXPECT_EQ(facts.st_uid, 1234u);
        EXPECT_EQ(facts.st_gid, 5678u);
        EXPECT_EQ(facts.st_mode & 07777, mode);
    }
    EXPECT_EQ(ReadBytes(rich), ConvertedQuestion("R"));
    EXPECT_EQ(Attribute(rich, "system.posix_acl_access"), acl);
    EXPECT_EQ(Attribute(rich, "user.note"), "kept");
    EXPECT_EQ(StatOf(rich).st_mode, richMode);
}

// The converter runs as user 1001 with group 2000. It may write to "others" through the group, but
// a new version made by 1001 could not be given back to user 1000. It may not write to "roots" at
// all. "own" is its own file, whose group 2000 differs from the run's primary group 1001 and has
// to be carried over.
TEST(OwnerTest, AUserNeverGivesAFileAwayNorReplacesOneNotTheirs) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to make the users' files";
    if (Shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    TempFolder tree;
    fs::permissions(tree.path(), fs::perms::all);
    fs::path others = tree.path() / "others/question.xml";  // another member's, group-writable
    fs::path roots = tree.path() / "roots/question.xml";    // root's, not writable by the user
    fs::path own = tree.path() / "own/question.xml";
    WriteBytes(others, TextQuestion("O"));
    WriteBytes(roots, TextQuestion("R"));
    WriteBytes(own, TextQuestion("W"));
    for (const char* folder : {"others", "roots", "own"}) {
        // The user owns all three folders and could therefore create and rename files in each.
        // What stops the first two conversions is the file's own owner and mode, not the folder.
        ASSERT_EQ(chown((tree.path() / folder).c_str(), 1001, 2000), 0);
        chmod((tree.path() / folder).c_str(), 0775);
    }
    ASSERT_EQ(chown(others.c_str(), 1000, 2000), 0);
    chmod(others.c_str(), 0664);
    chmod(roots.c_str(), 0644);
    ASSERT_EQ(chown(own.c_str(), 1001, 2000), 0);

    CommandRun run =
        QuestionConvert({tree.path().string()}, "setpriv --reuid=1001 --regid=1001 --groups=2000");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Mentions(run.err, others, "owned by another user")) << run.err;
    EXPECT_TRUE(Mentions(run.err, roots, "no write permission")) << run.err;
    EXPECT_EQ(ReadBytes(others), TextQuestion("O"));
    EXPECT_EQ(StatOf(others).st_uid, 1000u);
    EXPECT_EQ(StatOf(others).st_gid, 2000u);
    EXPECT_EQ(ReadBytes(roots), TextQuestion("R"));
    EXPECT_EQ(StatOf(roots).st_uid, 0u);
    EXPECT_EQ(ReadBytes(own), ConvertedQuestion("W"));
    EXPECT_EQ(StatOf(own).st_gid, 2000u);
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

// A change of mode or owner that the file system refuses, as FAT refuses them
// all: the run goes on only where the new version holds what was asked all
// the same, and a change already made by the creation is not asked for.
struct RefusedChange {
    const char* what;
    mode_t mode;
    // Meant for ChangeOwner or ChangeMode, the two calls that fail with the errno in `error`. At
    // another step the seam would fail without using that value.
    Step refused;
    int error;
    bool heldAnyway;  // the file system gives the new version what was asked
    QuestionOutcome outcome;
};

// Converts one file while the seam refuses a single kind of change, then checks the outcome, the
// bytes, the mode, the owner and how often the change was asked for. Giving the file another owner
// needs root, so callers pass `otherOwner` only after checking for it. A failed ASSERT in here
// ends this helper, not the calling test.
void ConvertRefusing(const RefusedChange& change, bool otherOwner, int timesAsked) {
    SCOPED_TRACE(change.what);
    TempFolder tree;
    fs::path file = tree.path() / "q/question.xml";
    fs::path temporary = tree.path() / "q/question.xml_temp";
    WriteBytes(file, TextQuestion("Q"));
    ASSERT_EQ(chmod(file.c_str(), change.mode), 0);
    if (otherOwner) {
        ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
    }
    SeamFileSystem fs;
    fs.refusal = change.error;
    int asked = 0;
    fs.before = [&](Step step) {
        if (step != change.refused) return false;
        ++asked;
        // Plays a file system that gives the file the wanted mode by itself and still reports an
        // error: the change is made by path, outside the seam, and then the call is refused. The
        // converter can learn that the mode is right only by looking at the file again.
        if (change.heldAnyway && step == Step::ChangeMode) chmod(temporary.c_str(), change.mode);
        if (change.heldAnyway && step == Step::ChangeOwner) chown(temporary.c_str(), 1234, 5678);
        return true;
    };
    EXPECT_EQ(Convert(tree.path(), fs).Of(file), change.outcome);
    // Tells a change that was refused from one that was not attempted: both can end as Rewritten,
    // and only the count shows which one happened.
    EXPECT_EQ(asked, timesAsked);
    bool rewritten = change.outcome == QuestionOutcome::Rewritten;
    EXPECT_EQ(ReadBytes(file), rewritten ? ConvertedQuestion("Q") : TextQuestion("Q"));
    EXPECT_EQ(StatOf(file).st_mode & 07777, change.mode);
    EXPECT_EQ(StatOf(file).st_uid, otherOwner ? 1234u : geteuid());
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

TEST(OwnerTest, AModeTheFileSystemRefusesIsNeverLost) {
    // The mask can be read only by setting it, so it is set to 0 for a moment and put straight
    // back.
    mode_t mask = umask(0);
    umask(mask);
    const mode_t kCreated = 0600 & ~mask;  // the temporary file's own
    using Q = QuestionOutcome;
    // ENOSYS, EOPNOTSUPP and EPERM mean that the change is not on offer, and the run may go on if
    // the mode is right anyway. EIO is a failure of the disk, after which even a mode that looks
    // right is not relied on.
    const RefusedChange kChanges[] = {
        {"not held", 0664, Step::ChangeMode, ENOSYS, false, Q::MetadataNotKept},
        {"held", 0664, Step::ChangeMode, ENOSYS, true, Q::Rewritten},
        {"held, EOPNOTSUPP", 0664, Step::ChangeMode, EOPNOTSUPP, true, Q::Rewritten},
        {"held, EPERM", 0664, Step::ChangeMode, EPERM, true, Q::Rewritten},
        {"held, but the disk failed", 0664, Step::ChangeMode, EIO, true, Q::MetadataNotKept},
    };
    for (const RefusedChange& change : kChanges) ConvertRefusing(change, false, 1);
    // As created already: not asked at all.
    ConvertRefusing({"as created", kCreated, Step::ChangeMode, ENOSYS, false, Q::Rewritten}, false,
                    0);
    // With a mask of 022 no bit of 0644 is taken away, so the file can be created with its final
    // mode. A mask of 077 would strip 044, a change of mode would then be needed, and the expected
    // count of 0 would not hold.
    if ((mask & 0644) == 0) {
        ConvertRefusing({"as created, readable by anybody", 0644, Step::ChangeMode, ENOSYS, false,
                         Q::Rewritten},
                        false, 0);
    }
}

// While it is written, the new version is writable by the running user alone
// and readable by nobody who cannot read the file; once complete it has the
// file's mode whole.
TEST(OwnerTest, TheNewVersionIsNoMoreOpenWhileItIsWrittenThanTheFile) {
    // Fixed for the whole test, so that the modes in the table do not depend on the mask the tests
    // were started with; the old one is put back at the end.
    mode_t mask = umask(022);
    struct Made {
        mode_t file;
        bool attribute;  // the file has an extended attribute (an access list, say)
        mode_t whileWritten;
    };
    // Reading is opened early only where group and others may both read the file: 0664 is written
    // as 0644, while 0604, which shuts the group out, is written as 0600. Write bits for others
    // and the set-user-ID bit wait until the end. An extended attribute gives 0600 even for 0644,
    // since an access list could deny somebody what the mode seems to grant.
    const Made kModes[] = {
        {0644, false, 0644}, {0640, false, 0600},  {0600, false, 0600},
        {0664, false, 0644}, {0666, false, 0644},  {0604, false, 0600},
        {0755, false, 0755}, {04755, false, 0755}, {0644, true, 0600},
    };
    for (const Made& made : kModes) {
        // The mode appears in decimal in the trace, so 0644 reads as 420.
        SCOPED_TRACE(std::to_string(made.file) + (made.attribute ? " with an attribute" : ""));
        TempFolder tree;
        fs::path file = tree.path() / "q/question.xml";
        WriteBytes(file, TextQuestion("Q"));
        ASSERT_EQ(chmod(file.c_str(), made.file), 0);
        if (made.attribute && setxattr(file.c_str(), "user.velmora-test", "1", 1, 0) != 0) {
            continue;  // no user attributes on this file system
        }
        SeamFileSystem fs;
        mode_t seen = 0;
        // Seen before the first byte is written, because a mode tightened only afterwards would
        // already have let somebody open the file.
        Once(fs, Step::Write,
             [&] { seen = StatOf(tree.path() / "q/question.xml_temp").st_mode & 07777; });
        EXPECT_EQ(Convert(tree.path(), fs).Of(file), QuestionOutcome::Rewritten);
        EXPECT_EQ(seen, made.whileWritten);
        EXPECT_EQ(StatOf(file).st_mode & 07777, made.file);
    }
    umask(mask);
}

TEST(OwnerTest, AnOwnerTheFileSystemRefusesIsNeverLostNorGivenAway) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to give files away";
    using Q = QuestionOutcome;
    // EPERM means this user may not give the file away, hence the outcome naming its owner; ENOSYS
    // means the file system has no such change, hence the one about metadata. If the new version
    // has the right owner all the same, neither matters.
    const RefusedChange kChanges[] = {
        {"not held, EPERM", 0644, Step::ChangeOwner, EPERM, false, Q::OwnedByAnotherUser},
        {"not held, ENOSYS", 0644, Step::ChangeOwner, ENOSYS, false, Q::MetadataNotKept},
        {"held", 0644, Step::ChangeOwner, ENOSYS, true, Q::Rewritten},
    };
    for (const RefusedChange& change : kChanges) ConvertRefusing(change, true, 1);
}

// Makes `link` lead to `target`, the link owned by `owner`.
void MakeLink(const fs::path& target, const fs::path& link, uid_t owner) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    // lchown changes the link itself. A plain chown would follow it and change the owner of the
    // target, which would undo the set-up.
    ASSERT_EQ(lchown(link.c_str(), owner, owner), 0) << link;
}

TEST(OwnerTest, RootFollowsALinkOnlyToAFileItsOwnerOwns) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to make another user's links";
    constexpr uid_t kUser = 1234;
    TempFolder course, elsewhere;
    // Root's own, which the user may not even read.
    fs::path secret = elsewhere.path() / "secret.xml";
    WriteBytes(secret, TextQuestion("S"));
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    // Remembered for comparison after the run: a replaced file would have another inode, and one
    // written in place another time, even if its bytes came out the same.
    struct stat before = StatOf(secret);
    fs::path rootsLink = elsewhere.path() / "roots-link.xml";
    MakeLink(secret, rootsLink, 0);
    // The user's own file outside the course.
    fs::path own = elsewhere.path() / "bank/own.xml";
    WriteBytes(own, TextQuestion("O"));
    ASSERT_EQ(chown(own.c_str(), kUser, kUser), 0);
    fs::path ownHop = elsewhere.path() / "bank/hop.xml";
    MakeLink(own, ownHop, kUser);

    const fs::path kRefused[] = {
        course.path() / "to-secret/question.xml",           // the user's link to root's file
        course.path() / "through-roots-link/question.xml",  // ... through root's own link
        course.path() / "roots-link-to-own/question.xml",   // root's link to the user's file
    };
    // In the first two, a user's link would have root rewrite a file that user does not own, once
    // directly and once by way of root's link. In the third, link and file merely have different
    // owners, and that is refused as well. Only the chain whose links and file all belong to user
    // 1234 is followed.
    MakeLink(secret, kRefused[0], kUser);
    MakeLink(rootsLink, kRefused[1], kUser);
    MakeLink(own, kRefused[2], 0);
    fs::path followed = course.path() / "to-own/question.xml";
    MakeLink(ownHop, followed, kUser);  // the user's link to the user's link to the user's file
    for (const auto& entry : fs::recursive_directory_iterator(course.path())) {
        // Only the folders are handed over. The other entries are links, and chown follows links:
        // run on "to-secret/question.xml" it would give root's secret to the user and spoil the
        // test.
        if (entry.is_directory()) {
            ASSERT_EQ(chown(entry.path().c_str(), kUser, kUser), 0);
        }
    }
    ASSERT_EQ(chown(course.path().c_str(), kUser, kUser), 0);

    CommandRun run = QuestionConvert({course.path().string()});
    EXPECT_EQ(run.exitCode, 1);
    for (const fs::path& link : kRefused) {
        EXPECT_TRUE(Mentions(run.err, link, "a link to a file its owner does not own"))
            << link << "\n"
            << run.err;
        EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(ReadBytes(secret), TextQuestion("S"));
    struct stat after = StatOf(secret);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadBytes(own), ConvertedQuestion("O"));
    EXPECT_EQ(StatOf(own).st_uid, kUser);
    // The new version has to go to the end of the chain; replacing the name that was met would
    // have turned the user's link into a regular file.
    EXPECT_TRUE(fs::is_symlink(followed));
    EXPECT_EQ(run.out, "1 rewritten, 0 already converted, 3 passed over\n");
    EXPECT_FALSE(fs::exists(own.string() + "_temp"));
}

TEST(LinkTest, LinksToOneFileStayLinksAndTheirTargetIsConverted) {
    TempFolder tree, elsewhere;
    fs::path shared = elsewhere.path() / "bank/shared.xml";
    WriteBytes(shared, TextQuestion("S"));
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(tree.path() / folder);
        fs::create_symlink(shared, tree.path() / folder / "question.xml");
    }
    Outcomes outcomes = Convert(tree.path());
    EXPECT_EQ(ReadBytes(shared), ConvertedQuestion("S"));
    for (const char* folder : {"a", "b"}) {
        EXPECT_TRUE(fs::is_symlink(tree.path() / folder / "question.xml")) << folder;
    }
    EXPECT_FALSE(fs::exists(elsewhere.path() / "bank/shared.xml_temp"));
    // Each link gets an outcome of its own, although the file behind them both is one and is
    // converted once.
    EXPECT_EQ(outcomes.events.size(), 2u);
}

TEST(LinkTest, ALeftoverBesideALinksTargetGoesUnlessALiveRunHoldsIt) {
    TempFolder tree;
    fs::path link = tree.path() / "q1/question.xml";
    fs::path target = tree.path() / "lib/common.xml";
    fs::path leftover = tree.path() / "lib/common.xml_temp";
    // As a run killed between the exchange and the removal of the old version leaves them.
    WriteBytes(target, ConvertedQuestion("C"));
    WriteBytes(leftover, TextQuestion("C"));
    fs::create_directories(link.parent_path());
    fs::create_symlink("../lib/common.xml", link);
    {
        // A live run's temporary file.
        int held = open(leftover.c_str(), O_RDONLY | O_CLOEXEC);
        // A flock belongs to one opening of the file, not to the process. The lock taken here
        // therefore holds against the converter's own open, although both run in this test
        // process.
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        EXPECT_EQ(Convert(tree.path()).Of(link), QuestionOutcome::AlreadyConverted);
        // Closing the only descriptor gives up the lock; from here on the same file counts as a
        // leftover of a run that has ended.
        close(held);
        EXPECT_EQ(ReadBytes(leftover), TextQuestion("C"));
    }
    PosixFileSystem fs;
    Outcomes dryRun;
    // The leftover is unlocked by now, so it is the dry run alone that spares it. The ordinary run
    // below removes it, under otherwise equal conditions.
    ConvertSubfolders(fs, tree.path().string(), dryRun, WalkOptions{1, RewriteMode::DryRun});
    EXPECT_TRUE(fs::exists(leftover)) << "a dry run removes nothing";

    EXPECT_EQ(Convert(tree.path()).Of(link), QuestionOutcome::AlreadyConverted);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(ReadBytes(target), ConvertedQuestion("C"));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(LinkTest, AFileWithOtherHardLinksIsPassedOver) {
    TempFolder tree, elsewhere;
    fs::path file = tree.path() / "a/question.xml";
    WriteBytes(file, TextQuestion("A"));
    fs::create_hard_link(file, elsewhere.path() / "copy.xml");
    EXPECT_EQ(Convert(tree.path()).Of(file), QuestionOutcome::HasOtherLinks);
    EXPECT_EQ(ReadBytes(file), TextQuestion("A"));
    // Still one inode under two names. A replacement would have put a new file at question.xml and
    // left copy.xml with the old text.
    EXPECT_EQ(StatOf(file).st_ino, StatOf(elsewhere.path() / "copy.xml").st_ino);
    EXPECT_EQ(std::string(DescribeOutcome(QuestionOutcome::HasOtherLinks)),
              "has other hard links; converting would split them");
}

TEST(LimitTest, AFileOverTheSizeLimitIsPassedOverAndTheRunGoesOn) {
    TempFolder tree;
    std::string big = TextQuestion("BIG");
    // Placed just before the closing tag, so the text stays within its segment and the file fails
    // for its size alone: about 614,400 bytes against a limit of 256 * 1024 = 262,144.
    big.insert(big.find("</Segment>"), std::string(600 * 1024, 'x') + "\n");
    WriteBytes(tree.path() / "big/question.xml", big);
    WriteBytes(tree.path() / "small/question.xml", TextQuestion("S"));
    // ulimit -f counts blocks of 1024 bytes.
    CommandRun run = QuestionConvert({tree.path().string()}, "ulimit -f 256;");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        Mentions(run.err, tree.path() / "big/question.xml", "the new version could not be written"))
        << run.err;
    EXPECT_EQ(ReadBytes(tree.path() / "big/question.xml"), big);
    EXPECT_EQ(ReadBytes(tree.path() / "small/question.xml"), ConvertedQuestion("S"));
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

TEST(LimitTest, MemoryRunningOutWhileListingIsAFolderNotListed) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/huge/question.xml", TextQuestion("H"));
    WriteBytes(tree.path() / "b/question.xml", TextQuestion("B"));
    SeamFileSystem fs;
    // The counter lives inside the lambda, which has to be mutable to change it. The first listing
    // is that of the starting folder, so the second belongs to "a" or "b", whichever the walk
    // takes first.
    fs.before = [listings = 0](Step step) mutable {
        if (step == Step::List && ++listings == 2) throw std::bad_alloc();
        return false;
    };
    Outcomes outcomes = Convert(tree.path(), fs);
    ASSERT_EQ(outcomes.notListed.size(), 1u);
    fs::path unlisted = outcomes.notListed[0];
    // The order of the two folders is not fixed, so the file expected to be converted is chosen as
    // the one in the folder that was not hit.
    fs::path other = unlisted.filename() == "a" ? tree.path() / "b/question.xml"
                                                : tree.path() / "a/huge/question.xml";
    EXPECT_TRUE(ReadBytes(other) == ConvertedQuestion("B") ||
                ReadBytes(other) == ConvertedQuestion("H"))
        << "the walk goes on past " << unlisted;
}

TEST(LimitTest, AClosedReportStreamEndsNeitherTheWalkNorTheStatus) {
    TempFolder tree;
    for (int i = 0; i < 40; ++i) {
        // A lone \xE9 is not valid UTF-8, so each of the 40 folders yields a report line, while
        // its subfolder holds a file to convert. Many lines are thus still due after the reader
        // has gone.
        WriteBytes(tree.path() / std::to_string(i) / "question.xml", "caf\xE9\n</xmlFile>\n");
        WriteBytes(tree.path() / std::to_string(i) / "sub/question.xml", TextQuestion("Q"));
    }
    // head leaves after one line, and later writes meet a pipe that nobody reads. Without pipefail
    // the status would be that of head, which is 0, and the converter's own would be lost.
    std::string command = "bash -c \"set -o pipefail; '" QUESTION_CONVERT_PATH "' " +
                          Quoted(tree.path()) + " 2>&1 | head -n 1 >/dev/null\"";
    int status = Shell(command);
    EXPECT_NE(status, 0) << "a report that could not be written is no success";
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(ReadBytes(tree.path() / std::to_string(i) / "sub/question.xml"),
                  ConvertedQuestion("Q"))
            << i;
    }
}

// Started without its standard streams (as cron or a service may start it),
// the run must never be given their numbers for the files it writes: a report
// line would land in a question file.
TEST(LimitTest, ClosedStandardStreamsNeverLeadReportsIntoFiles) {
    struct Case {
        const char* redirections;
        bool somePassedOver;
        bool quiet;
        int status;
    };
    // Status 3 stands for output that was lost and takes precedence over the 1 for files passed
    // over, as the first and third rows show. The last row has closed streams too, but being quiet
    // with nothing to report it loses nothing and ends with 0.
    const Case kCases[] = {
        {"<&- >&- 2>&-", true, false, 3},  // reports and the summary lost
        {">&-", false, false, 3},          // the summary lost
        {"2>&-", true, true, 3},           // the reports lost
        {"<&- >&- 2>&-", false, true, 0},  // nothing to say, nothing lost
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.redirections) + (c.somePassedOver ? ", some passed over" : ""));
        TempFolder tree;
        const std::string kLatin1 = "caf\xE9\n</xmlFile>\n";
        // Every third file is invalid where the case asks for it, which makes 100 reports among
        // 200 conversions. An open takes the lowest free descriptor number, so with 0 to 2 closed
        // and eight jobs at work, a question file could easily end up with the number of a report
        // stream.
        for (int i = 0; i < 300; ++i) {
            bool bad = c.somePassedOver && i % 3 == 0;
            WriteBytes(tree.path() / std::to_string(i) / "question.xml",
                       bad ? kLatin1 : TextQuestion("Q"));
        }
        std::string command = "'" QUESTION_CONVERT_PATH "' -j 8 " + Quoted(tree.path()) +
                              (c.quiet ? " -q " : " ") + c.redirections;
        int status = Shell(command);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        for (int i = 0; i < 300; ++i) {
            bool bad = c.somePassedOver && i % 3 == 0;
            // Stops at the first damaged file instead of listing up to 300 of them.
            ASSERT_EQ(ReadBytes(tree.path() / std::to_string(i) / "question.xml"),
                      bad ? kLatin1 : ConvertedQuestion("Q"))
                << i;
        }
        EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
    }
}

// The file grew after its size was taken: read whole all the same, and left
// to the change.
TEST(LimitTest, AFileThatGrowsWhileItIsReadIsReadWholeAndLeftToTheChange) {
    TempFolder tree;
    fs::path file = tree.path() / "q/question.xml";
    WriteBytes(file, TextQuestion("G"));
    std::string grown = TextQuestion("G") + std::string(300000, 'x') + "\n";
    SeamFileSystem fs;
    // Comes between the open and the first read, so the size noted before is more than 300,000
    // bytes short. The content at the end must be the grown text entire, neither cut to the old
    // size nor converted.
    Once(fs, Step::Read, [&] { WriteBytes(file, grown); });
    Outcomes outcomes = Convert(tree.path(), fs);
    EXPECT_EQ(outcomes.Of(file), QuestionOutcome::Changed);
    EXPECT_EQ(ReadBytes(file), grown);
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

TEST(LimitTest, AFolderThatForbidsReplacingLeavesNoTemporaryFile) {
    TempFolder tree;
    fs::path folder = tree.path() / "append-only";
    WriteBytes(folder / "question.xml", TextQuestion("A"));
    // An append-only folder lets files be created but not removed or renamed. A temporary file
    // made there could not be cleaned up, so the run has to find this out before it creates one.
    if (Shell("chattr +a " + Quoted(folder) + " 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +a is not allowed here";
    }
    Outcomes outcomes = Convert(tree.path());
    // Lifted before the checks, because the folder could not be emptied for removal while the
    // attribute is on.
    Shell("chattr -a " + Quoted(folder));
    EXPECT_EQ(outcomes.Of(folder / "question.xml"), QuestionOutcome::FolderForbids);
    EXPECT_EQ(ReadBytes(folder / "question.xml"), TextQuestion("A"));
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

// A mount made read-only during the run is named as one when the temporary
// file cannot be made, though it was writable when the run looked at it.
TEST(LimitTest, AMountMadeReadOnlyDuringTheRunIsNamedAsOne) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to mount";
    TempFolder tree;
    fs::path disk = tree.path() / "disk";
    fs::create_directories(disk);
    if (mount("velmora-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    fs::path file = disk / "q/question.xml";
    WriteBytes(file, TextQuestion("Q"));
    SeamFileSystem fs;
    // Stays -1 if the step is not reached or the remount fails; the later ASSERT then reports a
    // set-up that did not work, not a wrong outcome.
    int remounted = -1;
    Once(fs, Step::CreateTemporary, [&] {
        remounted = mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    });
    Outcomes outcomes = Convert(disk, fs);
    std::string bytes = ReadBytes(file);
    // The bytes are read and the disk unmounted before any check that can end the test, so a
    // failure leaves no mount behind in the temporary folder.
    umount(disk.c_str());
    ASSERT_EQ(remounted, 0);
    EXPECT_EQ(outcomes.Of(file), QuestionOutcome::ReadOnlyFileSystem);
    EXPECT_EQ(bytes, TextQuestion("Q"));
}

// Whether a file system may hold write errors back until a file is closed is
// asked where the walk starts and where it crosses into another file system,
// and taken over from the parent folder everywhere else.
TEST(MountTest, AFileSystemCrossedIntoIsAskedAnew) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to mount";
    TempFolder tree;
    fs::path local = tree.path() / "local";
    fs::path mounted = tree.path() / "mounted";
    fs::create_directories(local / "inner");
    fs::create_directories(mounted);
    // Nothing in the converter's list of local file systems: taken as a network one.
    if (mount("velmora-test", mounted.c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount a ramfs here";
    }
    fs::create_directories(mounted / "inner");
    PosixFileSystem posix(false);
    FolderHandle top, localFolder, localInner, mountedFolder, mountedInner;
    ASSERT_TRUE(posix.OpenFolder(tree.path().string(), top));
    // Folders are opened one below the other, as the walk does it, because each takes over its
    // answer from the parent handle it is given. The "inner" folders show the taking over,
    // "mounted" the asking anew.
    ASSERT_TRUE(posix.OpenSubfolder(top, FolderEntry{"local", false, {}}, localFolder));
    ASSERT_TRUE(posix.OpenSubfolder(localFolder, FolderEntry{"inner", false, {}}, localInner));
    ASSERT_TRUE(posix.OpenSubfolder(top, FolderEntry{"mounted", false, {}}, mountedFolder));
    ASSERT_TRUE(posix.OpenSubfolder(mountedFolder, FolderEntry{"inner", false, {}}, mountedInner));
    EXPECT_EQ(top.holdsWriteErrors, Learned::No);
    EXPECT_EQ(localInner.holdsWriteErrors, Learned::No);
    EXPECT_EQ(mountedFolder.holdsWriteErrors, Learned::Yes);
    EXPECT_EQ(mountedInner.holdsWriteErrors, Learned::Yes);
    for (FolderHandle* folder : {&top, &localFolder, &localInner, &mountedFolder, &mountedInner}) {
        // Open folders keep a file system busy, and the umount further down would fail while any
        // on the mount was still held.
        posix.CloseFolder(*folder);
    }
    // And the run converts there as anywhere.
    WriteBytes(mounted / "inner/q/question.xml", TextQuestion("M"));
    Outcomes outcomes = Convert(tree.path());
    std::string bytes = ReadBytes(mounted / "inner/q/question.xml");
    umount(mounted.c_str());
    EXPECT_EQ(outcomes.Of(mounted / "inner/q/question.xml"), QuestionOutcome::Rewritten);
    EXPECT_EQ(bytes, ConvertedQuestion("M"));
}

TEST(ReportTest, ALinkToAFolderThatCannotBeEnteredIsReported) {
    if (Shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    TempFolder tree, closed;
    WriteBytes(closed.path() / "inner/question.xml", TextQuestion("I"));
    chmod(closed.path().c_str(), 0700);
    fs::create_directory_symlink(closed.path() / "inner", tree.path() / "link");
    WriteBytes(tree.path() / "open/question.xml", TextQuestion("O"));
    std::string asNobody;
    if (IsRoot()) {
        asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
        // The change of owner does not follow the link, so the closed folder stays root's with
        // mode 0700. The user "nobody" can list the tree and see the link, but cannot pass through
        // to the "inner" folder behind it.
        Shell("chown -R nobody:nogroup " + Quoted(tree.path()));
    }
    CommandRun run = QuestionConvert({tree.path().string()}, asNobody);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Mentions(run.err, tree.path() / "link", "folder cannot be listed")) << run.err;
    EXPECT_EQ(run.out, "1 rewritten, 0 already converted, 0 passed over, 1 folder not listed\n");
}

TEST(ReportTest, NamesThatAreNoPlainTextAreEscapedOneReportALine) {
    TempFolder tree;
    // Line breaks, control characters and stray bytes are escaped, while valid text such as the
    // accented e is shown as it is. A backslash is doubled, which keeps a name that really
    // contains a backslash and an n apart from one with a line break.
    const std::pair<std::string, std::string> kNames[] = {
        {"two\nlines", "two\\nlines"},      {"colour\x1b[31mred", "colour\\x1b[31mred"},
        {"latin\xff", "latin\\xff"},        {"tab\there", "tab\\there"},
        {"c1\xc2\x9b", "c1\\u009b"},        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"back\\nslash", "back\\\\nslash"},
    };
    for (const auto& [name, shown] : kNames) {
        WriteBytes(tree.path() / name / "question.xml", "caf\xE9\n</xmlFile>\n");
    }
    CommandRun run = QuestionConvert({tree.path().string()});
    for (const auto& [name, shown] : kNames) {
        EXPECT_TRUE(Mentions(run.err, tree.path() / shown / "question.xml", "not valid UTF-8"))
            << shown << "\n"
            << run.err;
    }
    // Seven names, seven lines: the line break in the first name has not split its report in two.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 7);
}

// What could not be written is said on standard error, as coreutils say it,
// where that stream is not the one lost.
TEST(ReportTest, AReportThatCannotBeWrittenIsNoSuccessAndSaysWhy) {
    const std::string kFull = "question-convert: write error: No space left on device\n";
    struct Case {
        std::string arguments, redirection, err;  // "" the course; err "-" when lost itself
    };
    const Case kRuns[] = {
        {"", ">/dev/full", kFull},        // the summary
        {"-n", ">/dev/full", kFull},      // the files it would rewrite
        {"--help", ">/dev/full", kFull},  // the help
        {"", ">&-", "question-convert: write error: Bad file descriptor\n"},
        {"--no-such-option", "2>/dev/full", "-"},  // a usage error
        {"--jobs", "2>/dev/full", "-"},            // a usage error
        {"/no/such/folder", "2>/dev/full", "-"},   // a folder that cannot be found
    };
    for (const Case& c : kRuns) {
        SCOPED_TRACE(c.arguments + " " + c.redirection);
        TempFolder tree;
        WriteBytes(tree.path() / "course/a/question.xml", TextQuestion("A"));
        const fs::path kErr = tree.path() / "err";
        std::string arguments = c.arguments == "-n" || c.arguments.empty()
                                    ? c.arguments + " " + Quoted(tree.path() / "course")
                                    : c.arguments;
        std::string errTo = c.err == "-" ? "" : " 2>" + Quoted(kErr);
        int status =
            Shell("'" QUESTION_CONVERT_PATH "' " + arguments + " " + c.redirection + errTo);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        if (c.err != "-") {
            EXPECT_EQ(ReadBytes(kErr), c.err);
        }
        EXPECT_EQ(ReadBytes(tree.path() / "course/a/question.xml"),
                  c.arguments.empty() ? ConvertedQuestion("A") : TextQuestion("A"));
    }
}

// Nothing can be known of what a folder holds that cannot be listed or
// searched: the folder is named, once, and no file in it.
TEST(ReportTest, AFolderThatCannotBeListedIsNamedAloneOnce) {
    if (Shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    TempFolder tree;
    fs::permissions(tree.path(), fs::perms::all);
    WriteBytes(tree.path() / "open/question.xml", TextQuestion("O"));
    fs::create_directory(tree.path() / "shut");
    // Root may list any folder, so the converter runs as nobody, who owns the files.
    std::string asNobody;
    if (IsRoot()) {
        asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
        Shell("chown -R nobody:nogroup " + Quoted(tree.path()));
    }
    chmod((tree.path() / "shut").c_str(), 0);
    CommandRun run = QuestionConvert({tree.path().string()}, asNobody);
    // Given back before the checks, so that the folder can be entered and removed again with the
    // rest of the tree.
    chmod((tree.path() / "shut").c_str(), 0755);
    EXPECT_EQ(run.exitCode, 1);
    // Compared whole and not searched, so a second mention of the folder or a report on anything
    // else would fail the test.
    EXPECT_EQ(run.err, (tree.path() / "shut").string() + ": folder cannot be listed\n");
    EXPECT_EQ(run.out, "1 rewritten, 0 already converted, 0 passed over, 1 folder not listed\n");
}

TEST(FlushTest, EachNewVersionReachesTheDiskBeforeItReplacesAFile) {
    TempFolder plain, flushed;
    for (const fs::path& root : {plain.path(), flushed.path()}) {
        WriteBytes(root / "a/question.xml", TextQuestion("A"));
        WriteBytes(root / "a/b/question.xml", TextQuestion("B"));
        WriteBytes(root / "c/question.xml", ConvertedQuestion("C"));
    }
    Convert(plain.path());
    SeamFileSystem fs(true);
    std::vector<Step> steps;
    fs.before = [&](Step step) {
        if (step == Step::FlushFile || step == Step::FlushFolder || step == Step::Replace) {
            steps.push_back(step);
        }
        return false;
    };
    Convert(flushed.path(), fs);
    // Two files rewritten; the one already converted is neither written nor flushed.
    const std::vector<Step> kEach = {Step::FlushFile, Step::Replace, Step::FlushFolder};
    std::vector<Step> expected = kEach;
    expected.insert(expected.end(), kEach.begin(), kEach.end());
    EXPECT_EQ(steps, expected);
    for (const char* file : {"a/question.xml", "a/b/question.xml", "c/question.xml"}) {
        // Flushing may change when things reach the disk but not what is written, so both trees
        // have to end up alike.
        EXPECT_EQ(ReadBytes(flushed.path() / file), ReadBytes(plain.path() / file)) << file;
    }
    CommandRun run = QuestionConvert({"--flush", plain.path().string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "0 rewritten, 3 already converted, 0 passed over\n");
}

TEST(FlushTest, AFailedFlushLeavesTheFileAsItWas) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
    SeamFileSystem fs(true);
    // The flush fails before the replacement is due, so the original is still in place and only
    // the temporary file has to be cleared away.
    fs.before = [](Step step) { return step == Step::FlushFile; };
    EXPECT_EQ(Convert(tree.path(), fs).Of(tree.path() / "a/question.xml"),
              QuestionOutcome::WriteFailed);
    EXPECT_EQ(ReadBytes(tree.path() / "a/question.xml"), TextQuestion("A"));
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

TEST(ReportTest, AFolderMetAgainIsNamedWithoutFault) {
    TempFolder tree;
    WriteBytes(tree.path() / "real/question.xml", TextQuestion("R"));
    fs::create_directory_symlink(tree.path() / "real", tree.path() / "alias");
    CommandRun run = QuestionConvert({"-j", "1", tree.path().string()});
    EXPECT_EQ(run.exitCode, 0);
    // Both names lead to one folder, and the one met second is reported. Which that is depends on
    // the order of the listing, so the test takes the name from the report itself.
    std::string named = run.err.find("alias: ") != std::string::npos ? "alias" : "real";
    EXPECT_TRUE(Mentions(run.err, tree.path() / named, "already visited by another route"))
        << run.err;
    // The second meeting counts neither as passed over nor as a folder not listed, which fits the
    // exit code of 0.
    EXPECT_EQ(run.out, "1 rewritten, 0 already converted, 0 passed over\n");
}

}  // namespace
