/*
 * Runs whole conversions over small trees on disk through Win32FileSystem and compares the outcome
 * reported with the bytes and temporary files left behind. Subclasses of the backend step in at
 * its virtual calls: to act just before a replacement, to refuse calls, to fail the copies of
 * metadata or to answer for the stream list. To have a file held by another process, the program
 * starts itself again with --hold, and two named events mark when it is held and when to let go.
 * The tests of Unix links and of the native converter need Wine.
 */
#include "convert/files/win32_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "convert/walk/question_tree.h"
#include "test_tree.h"
#include "tests/import_patch.h"

namespace {

class Recorder : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& questionFile, QuestionOutcome outcome) override {
        // Absent is dropped, so events.size() counts the folders where a question file was met,
        // and OutcomeOf can use Absent to mean that nothing was reported.
        if (outcome != QuestionOutcome::Absent) events.emplace_back(questionFile, outcome);
    }
    std::vector<std::pair<std::wstring, QuestionOutcome>> events;
};

// The root goes in as the test spells it, without the long prefix, and the tests look reported
// paths up by that same spelling joined with the names below it.
Recorder Convert(const fs::path& root, FileSystem& fs) {
    Recorder recorder;
    ConvertSubfolders(fs, root.wstring(), recorder);
    return recorder;
}

Recorder Convert(const fs::path& root) {
    Win32FileSystem fs;
    return Convert(root, fs);
}

// What the walk reported of `file`; Absent when it reported nothing.
QuestionOutcome OutcomeOf(const Recorder& recorder, const std::wstring& file) {
    // The first report of the path wins; a test that must rule out further ones also checks
    // events.size().
    for (const auto& [reported, outcome] : recorder.events) {
        if (reported == file) return outcome;
    }
    return QuestionOutcome::Absent;
}

// Runs a step of the test just before each replacement, as another program
// would between the read and the rename: races made certain, not timed.
class RacingFileSystem : public Win32FileSystem {
  public:
    explicit RacingFileSystem(std::function<void()> step) : step_(std::move(step)) {}
    ReplaceStatus ReplaceWithTemporary(const SourceFile& file, TemporaryFile& temporary) override {
        // By now the temporary file is written and still held, and the base class has yet to check
        // the question file and rename over it. Whatever the step does to either file falls into
        // that gap.
        step_();
        return Win32FileSystem::ReplaceWithTemporary(file, temporary);
    }

  private:
    std::function<void()> step_;
};

bool Exists(const std::wstring& path) {
    // Each failure to read the attributes counts as absence, not just a missing file. The long
    // form lets it see names that end in a dot or pass 260 characters.
    return GetFileAttributesW(LongPathForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FILETIME FileTimeOf(int64_t ticks) {
    // The cast to DWORD keeps the low 32 bits of the ticks and the shift brings down the high 32,
    // so TicksOf(FileTimeOf(t)) gives t back.
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

int64_t TicksOf(const FILETIME& time) {
    // The high half is widened before the shift, or its bits would be lost; << binds tighter than
    // |, so the low half is joined in last.
    return static_cast<int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The 400 years from 1601 to 2001 are 146097 days of 864000000000 ticks each, which multiply to
// this value.
constexpr int64_t kYear2001 = 126227808000000000;  // 2001-01-01, in 100 ns since 1601

// A null time leaves that time of the file as it is, so a caller can set the creation time or the
// last-write time alone.
void SetTimes(const fs::path& file, const FILETIME* created, const FILETIME* written) {
    HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // A failed ASSERT returns from this helper alone; the calling test is marked as failed but
    // runs on.
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(handle, created, nullptr, written));
    CloseHandle(handle);
}

int64_t CreationTicks(const fs::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // -1 equals no time a test sets, so a file that cannot be asked compares as different from
    // kYear2001.
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return -1;
    return TicksOf(data.ftCreationTime);
}

// Writes a file whose path only the long form reaches. The folder must exist already, as
// CREATE_ALWAYS makes the file but no folder above it.
void WriteLong(const std::wstring& file, const std::string& bytes) {
    HANDLE handle = CreateFileW(LongPathForm(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
}

std::string ReadLong(const std::wstring& file) {
    HANDLE handle = CreateFileW(LongPathForm(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // The marker matches no question text, so a file that cannot be opened shows up as a failed
    // comparison instead of passing for an empty one.
    if (handle == INVALID_HANDLE_VALUE) return "<cannot open>";
    // The buffer is sized before the read, from the low 32 bits of the length, so the file must be
    // smaller than 4 GiB.
    std::string bytes(GetFileSize(handle, nullptr), '\0');
    DWORD got = 0;
    ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(handle);
    return bytes;
}

// Empties the folder depth first and then removes it, since RemoveDirectoryW takes only an empty
// folder. Each path is built by joining strings and goes through LongPathForm, so deep paths and
// names with a trailing dot or space are reached too.
void RemoveLongTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(LongPathForm(folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            // In a do-while loop `continue` jumps to the condition, so the search still advances.
            // Without this line the recursion would follow .. up out of the folder and delete what
            // lies beside it.
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveLongTree(path);
            } else {
                // DeleteFileW refuses a read-only file, so the attributes are reset first.
                SetFileAttributesW(LongPathForm(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(LongPathForm(path).c_str());
            }
        } while (FindNextFileW(find, &entry));
        // The search handle keeps the folder in use, so it is closed before the folder itself is
        // removed.
        FindClose(find);
    }
    RemoveDirectoryW(LongPathForm(folder).c_str());
}

TEST(LongPathFormTest, PrefixesAbsolutePaths) {
    const std::pair<const wchar_t*, const wchar_t*> kCases[] = {
        {L"C:\\course\\unit", L"\\\\?\\C:\\course\\unit"},
        {L"C:/course/unit", L"\\\\?\\C:\\course\\unit"},
        {L"\\\\server\\share\\course", L"\\\\?\\UNC\\server\\share\\course"},
        {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
    };
    for (const auto& [path, expected] : kCases) EXPECT_EQ(LongPathForm(path), expected) << path;
}

TEST(Win32FileSystemTest, ConvertsPathsLongerThan260Characters) {
    TempFolder tree;
    std::wstring folder = tree.path().wstring();
    const std::wstring kStep = L"\\a-folder-name-of-forty-characters-long--";
    // Each step adds 41 characters, the backslash included: a root of 60 characters passes 300
    // after six steps, at 306. The folders are made one at a time because CreateDirectoryW makes
    // only the last one of its path.
    while (folder.size() < 300) {
        folder += kStep;
        ASSERT_TRUE(CreateDirectoryW(LongPathForm(folder).c_str(), nullptr));
    }
    std::wstring file = folder + L"\\question.xml";
    WriteLong(file, TextQuestion("DEEP"));
    Recorder recorder = Convert(tree.path());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].second, QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadLong(file), ConvertedQuestion("DEEP"));
    // The chain is removed from its first folder down, through the long form.
    RemoveLongTree(tree.path().wstring() + kStep);
}

TEST(Win32FileSystemTest, ConvertsNamesEndingInADotOrASpace) {
    // Such names are made and reached only through the long form, joined as they are.
    TempFolder tree;
    std::wstring root = tree.path().wstring();
    // The prefix is put on the root before the odd names are joined to it. Ordinary path handling
    // would strip their trailing dots and spaces, and x. would then name the folder x.
    std::wstring longRoot = LongPathForm(root);
    // Parents stand before their children: x. must exist before z can be made in it, and y before
    // w.. for the same reason.
    const wchar_t* kFolders[] = {L"x.", L"y ", L"x.\\z ", L"y \\w..", L"plain"};
    for (const wchar_t* folder : kFolders) {
        ASSERT_TRUE(CreateDirectoryW((longRoot + L"\\" + folder).c_str(), nullptr))
            << PathToUtf8(folder);
        WriteLong(longRoot + L"\\" + folder + L"\\question.xml", TextQuestion("N"));
    }
    Recorder recorder = Convert(tree.path());
    for (const wchar_t* folder : kFolders) {
        EXPECT_EQ(OutcomeOf(recorder, root + L"\\" + folder + L"\\question.xml"),
                  QuestionOutcome::Rewritten)
            << PathToUtf8(folder);
        EXPECT_EQ(ReadLong(longRoot + L"\\" + folder + L"\\question.xml"), ConvertedQuestion("N"))
            << PathToUtf8(folder);
    }
    // One report for each of the five folders, the two nested ones included, and none for a name
    // that was changed on the way.
    EXPECT_EQ(recorder.events.size(), std::size(kFolders));
    // Three top folders are enough, as the nested two go with their parents.
    for (const wchar_t* top : {L"x.", L"y ", L"plain"}) RemoveLongTree(longRoot + L"\\" + top);
}

TEST(Win32FileSystemTest, LeavesAReadOnlyFileAndKeepsOtherAttributes) {
    const DWORD kKept[] = {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE,
                           FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_NORMAL};
    TempFolder tree;
    fs::path locked = tree.path() / "locked" / "question.xml";
    WriteBytes(locked, TextQuestion("L"));
    // Set after the file is written, since a read-only file could not be written any more.
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
    std::vector<DWORD> before;  // as the file system shows them: Wine shows every file archived
    for (DWORD attributes : kKept) {
        // The attribute value in decimal names the folder: hidden and archive are 2 + 32, so that
        // file lies in the folder 34. The second loop builds the same name to find the file again.
        fs::path file = tree.path() / std::to_string(attributes) / "question.xml";
        WriteBytes(file, TextQuestion("H"));
        SetFileAttributesW(file.c_str(), attributes);
        before.push_back(GetFileAttributesW(file.c_str()));
    }
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(OutcomeOf(recorder, locked.wstring()), QuestionOutcome::ReadOnly);
    EXPECT_EQ(ReadBytes(locked), TextQuestion("L"));
    for (size_t i = 0; i < std::size(kKept); ++i) {
        fs::path file = tree.path() / std::to_string(kKept[i]) / "question.xml";
        EXPECT_EQ(OutcomeOf(recorder, file.wstring()), QuestionOutcome::Rewritten) << kKept[i];
        EXPECT_EQ(ReadBytes(file), ConvertedQuestion("H")) << kKept[i];
        // A rewritten file is marked for the next backup, as any changed file is.
        DWORD expected = (before[i] & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE;
        // FILE_ATTRIBUTE_NORMAL has a meaning only when it stands alone, so it is masked out
        // before archive is added. A hidden file (0x2) is expected at 0x22, and a normal one
        // (0x80) at 0x20.
        EXPECT_EQ(GetFileAttributesW(file.c_str()), expected) << kKept[i];
    }
    // Read-only would stop the file from being deleted, so it is cleared once the test has looked.
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The new version is another file renamed into place, so it would show the time of the run as its
// creation time unless the backend carried the old one over.
TEST(Win32FileSystemTest, KeepsTheCreationTimeOfARewrittenFile) {
    TempFolder tree;
    fs::path file = tree.path() / "old" / "question.xml";
    WriteBytes(file, TextQuestion("C"));
    FILETIME created = FileTimeOf(kYear2001);
    SetTimes(file, &created, nullptr);
    // Reading the time back tells whether it was stored at all. Without this check a file system
    // that ignores creation times would fail the last line of the test.
    if (CreationTicks(file) != kYear2001) {
        GTEST_SKIP() << "this file system keeps no creation time that can be set";
    }
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(OutcomeOf(recorder, file.wstring()), QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(file), ConvertedQuestion("C"));
    EXPECT_EQ(CreationTicks(file), kYear2001);
}

TEST(Win32FileSystemTest, ListsSubfoldersInFindOrder) {
    TempFolder tree;
    // The names are made out of alphabetical order, one with a space and one outside ASCII, given
    // as UTF-8 and read through u8path.
    for (const char* name : {"b", "a", "c c", "\xC3\xA9tude", "hidden"}) {
        fs::create_directory(tree.path() / fs::u8path(name));
    }
    // A hidden folder must be listed like the others, while file.txt must not appear among the
    // subfolders.
    SetFileAttributesW((tree.path() / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    WriteBytes(tree.path() / "file.txt", "not a folder");

    std::vector<std::wstring> expected;
    WIN32_FIND_DATAW entry;
    // The expected order is asked of FindFirstFileW and not written down, because it depends on
    // the file system: NTFS sorts by name, while others may keep the order of creation.
    HANDLE find = FindFirstFileW((tree.path() / "*").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        std::wstring name = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..") {
            expected.push_back(name);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);

    Win32FileSystem fs;
    FolderHandle folder;
    ASSERT_TRUE(fs.OpenFolder(tree.path().wstring(), folder));
    FolderListing listing;
    // The listing looks for question.xml on the way; this folder has none, and the test uses only
    // the subfolders.
    ASSERT_TRUE(fs.ListFolder(folder, L"question.xml", FileNames::Ignored, listing));
    std::vector<std::wstring> names;
    for (const FolderEntry& listed : listing.subfolders) {
        names.push_back(listed.name);
        EXPECT_FALSE(listed.viaLink) << PathToUtf8(listed.name);
    }
    EXPECT_EQ(names, expected);
    // The count guards against both lists being short in the same way, as the expected one comes
    // from a search as well.
    EXPECT_EQ(names.size(), 5u);

    // The same folder by another spelling is the same folder; its subfolder is not.
    FolderHandle again;
    ASSERT_TRUE(fs.OpenFolder(tree.path().wstring() + L"\\b\\..", again));
    EXPECT_TRUE(folder.identity.known());
    EXPECT_TRUE(folder.identity == again.identity);
    FolderHandle sub;
    ASSERT_TRUE(fs.OpenSubfolder(folder, listing.subfolders.front(), sub));
    EXPECT_TRUE(sub.identity.known());
    EXPECT_TRUE(sub.identity != folder.identity);
    // A subfolder's path grows from the long form of its parent, so the walk can pass 260
    // characters at each step down.
    EXPECT_EQ(sub.path,
              LongPathForm(tree.path().wstring()) + L"\\" + listing.subfolders.front().name);
    // Handles are given back by hand, through the file system that opened them.
    for (FolderHandle* open : {&folder, &again, &sub}) fs.CloseFolder(*open);
}

TEST(Win32FileSystemTest, PassesOverWhatIsNoRegularFile) {
    // A device and a pipe stand where a file could, reached by their own names.
    HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\velmora-test-pipe", PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const std::pair<const wchar_t*, const wchar_t*> kSpecial[] = {
        {L"\\\\.", L"NUL"},
        {L"\\\\.\\pipe", L"velmora-test-pipe"},
    };
    Win32FileSystem fs;
    for (const auto& [folderPath, name] : kSpecial) {
        FolderHandle folder;
        // Only the path is filled in, without OpenFolder, as these prefixes are no folders to
        // open; path and name together spell \\.\NUL and the pipe's own name.
        folder.path = folderPath;
        SourceFile file;
        EXPECT_EQ(fs.OpenForReading(folder, name, file), OpenStatus::NotRegular)
            << PathToUtf8(name);
        // Called although the open was refused: CloseSource has to accept a file that did not come
        // open.
        fs.CloseSource(file);
    }
    // The pipe's name exists only while a handle to it is open, so it is closed after the loop.
    CloseHandle(pipe);

    TempFolder tree;
    // The third case stands on disk: a folder that bears the question file's name. The walk
    // reports it as a folder and does not try to convert it.
    fs::create_directories(tree.path() / "unit" / "question.xml");
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(OutcomeOf(recorder, (tree.path() / "unit" / "question.xml").wstring()),
              QuestionOutcome::IsFolder);
}

// A rename would put the new version under one name and leave the old bytes under the other,
// parting two names that stood for one file. The file is therefore left alone, and both names must
// still show the old text.
TEST(Win32FileSystemTest, LeavesAFileWithAnotherHardLink) {
    TempFolder tree;
    fs::path file = tree.path() / "unit" / "question.xml";
    fs::path other = tree.path() / "other.xml";
    WriteBytes(file, TextQuestion("K"));
    ASSERT_TRUE(CreateHardLinkW(other.c_str(), file.c_str(), nullptr));
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(OutcomeOf(recorder, file.wstring()), QuestionOutcome::HasOtherLinks);
    EXPECT_EQ(ReadBytes(file), TextQuestion("K"));
    EXPECT_EQ(ReadBytes(other), TextQuestion("K"));
}

TEST(Win32FileSystemTest, ConvertsTheTargetOfALinkAndKeepsTheLink) {
    TempFolder tree;
    // The target bears another name than question.xml, so the walk can reach it only through the
    // link.
    fs::path target = tree.path() / "elsewhere" / "real.xml";
    fs::path link = tree.path() / "unit" / "question.xml";
    WriteBytes(target, TextQuestion("T"));
    fs::create_directories(link.parent_path());
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    CreateSymbolicLinkW(link.c_str(), target.c_str(), kUnprivileged);
    // The result of the call above is not looked at; the attributes tell instead.
    // GetFileAttributesW answers for the link itself, so the reparse bit shows that a link was
    // made.
    DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    Recorder recorder = Convert(tree.path());
    // The outcome is reported under the link's path, although the bytes that change are the
    // target's.
    EXPECT_EQ(OutcomeOf(recorder, link.wstring()), QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(target), ConvertedQuestion("T"));
    EXPECT_TRUE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    // The temporary file may stand beside the link or beside the target, so both places are
    // checked.
    EXPECT_FALSE(Exists(link.wstring() + L"_temp"));
    EXPECT_FALSE(Exists(target.wstring() + L"_temp"));
}

// Two temporary files stand at the start, alike but for one thing: whether a process has the file
// open without sharing it. The held one is left with its bytes, the other is cleared away and its
// question file converted.
TEST(Win32FileSystemTest, AHeldTemporaryFileIsAnotherRunsAndAnUnheldOneALeftover) {
    TempFolder tree;
    fs::path held = tree.path() / "held" / "question.xml";
    fs::path left = tree.path() / "left" / "question.xml";
    WriteBytes(held, TextQuestion("A"));
    WriteBytes(left, TextQuestion("B"));
    WriteBytes(left.wstring() + L"_temp", "left by a run that was cut short");
    // Held as a live run holds its own: created unshared and kept open.
    HANDLE holder = CreateFileW((held.wstring() + L"_temp").c_str(), GENERIC_WRITE | DELETE, 0,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(holder, "live", 4, &written, nullptr);
    Recorder recorder = Convert(tree.path());
    // Closed only after the whole conversion, since the open handle is what marks the file as
    // live; after that ReadBytes can open it.
    CloseHandle(holder);

    EXPECT_EQ(OutcomeOf(recorder, held.wstring()), QuestionOutcome::HeldByAnotherRun);
    EXPECT_EQ(ReadBytes(held), TextQuestion("A"));
    EXPECT_EQ(ReadBytes(held.wstring() + L"_temp"), "live");
    EXPECT_EQ(OutcomeOf(recorder, left.wstring()), QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(left), ConvertedQuestion("B"));
    EXPECT_FALSE(Exists(left.wstring() + L"_temp"));
}

// Nests a whole second run inside the first one's replacement, while the first still holds its
// finished temporary file. The second must step back and touch nothing, and the first must then
// complete as if it had been alone.
TEST(Win32FileSystemTest, ASecondRunNeverTakesTheFirstRunsTemporaryFile) {
    TempFolder tree;
    fs::path file = tree.path() / "unit" / "question.xml";
    WriteBytes(file, TextQuestion("S"));
    Recorder second;
    std::vector<DWORD> refusals;  // how the live temporary file met opens for reading and deleting
    RacingFileSystem first([&] {
        // Both tries share everything, so a refusal can come only from the holder's side, which
        // shares neither reading nor deletion.
        for (DWORD access : {DWORD{GENERIC_READ}, DWORD{DELETE}}) {
            HANDLE opened = CreateFileW((file.wstring() + L"_temp").c_str(), access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
            // GetLastError is read at once, before another call can overwrite it; 0 stands for an
            // open that was let through.
            refusals.push_back(opened == INVALID_HANDLE_VALUE ? GetLastError() : 0);
            if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
        }
        // This run uses the plain backend, so it does not call the step again and the nesting ends
        // here.
        second = Convert(tree.path());
    });
    Recorder recorder = Convert(tree.path(), first);
    // Exactly two entries also show that the step ran just once, for the single replacement.
    EXPECT_EQ(refusals, std::vector<DWORD>(2, ERROR_SHARING_VIOLATION));
    EXPECT_EQ(OutcomeOf(second, file.wstring()), QuestionOutcome::HeldByAnotherRun);
    EXPECT_EQ(OutcomeOf(recorder, file.wstring()), QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(file), ConvertedQuestion("S"));
    EXPECT_FALSE(Exists(file.wstring() + L"_temp"));
}

// Overwrites from the start without cutting the file, so `bytes` must be at least as long as what
// stands there or an old tail would remain. OPEN_EXISTING keeps it the same file, unlike a
// replacement by rename. The open shares nothing, so it succeeds only when no other handle holds
// the file for reading, writing or deletion.
void WriteInPlace(const fs::path& file, const std::string& bytes) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
}

// Each edit falls between the read and the rename, and the run must notice it, report Changed and
// drop its own version. The edits differ in what gives them away: the last-write time, the size,
// the identity of the file, its attributes or its absence.
TEST(Win32FileSystemTest, AnEditMadeDuringTheRunIsKept) {
    struct Edit {
        const char* description;
        std::function<void(const fs::path&)> make;
        std::optional<std::string> kept;  // the bytes the file holds afterwards, if any
    };
    const std::string kOriginal = TextQuestion("E");
    // One letter for another keeps the length equal, so a comparison of sizes alone would miss
    // this edit.
    const std::string kSameSize = TextQuestion("X");
    const std::string kLonger = TextQuestion("LONGER");
    const Edit kEdits[] = {
        {"written in place, same size", [&](const fs::path& f) { WriteInPlace(f, kSameSize); },
         kSameSize},
        {"written in place, longer", [&](const fs::path& f) { WriteInPlace(f, kLonger); }, kLonger},
        {"replaced by a rename",
         [&](const fs::path& f) {
             // The other file is written beside the first and then moved over it, so the path
             // stays the same while the file behind it is a different one.
             fs::path saved = f.parent_path() / "saved.tmp";
             WriteBytes(saved, kLonger);
             EXPECT_TRUE(MoveFileExW(saved.c_str(), f.c_str(), MOVEFILE_REPLACE_EXISTING));
         },
         kLonger},
        {"marked hidden",
         [](const fs::path& f) { SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_HIDDEN); },
         kOriginal},
        {"removed", [](const fs::path& f) { EXPECT_TRUE(DeleteFileW(f.c_str())); }, std::nullopt},
    };
    // Each edit gets a fresh tree, so that an earlier one leaves no trace in the next.
    for (const Edit& edit : kEdits) {
        TempFolder tree;
        fs::path file = tree.path() / "unit" / "question.xml";
        WriteBytes(file, kOriginal);
        // An old last-write time, so that any write now shows in it.
        FILETIME old = FileTimeOf(kYear2001);
        SetTimes(file, nullptr, &old);
        // The lambda refers to `edit` and `file`, which outlive the conversion called just below.
        RacingFileSystem racing([&] { edit.make(file); });
        Recorder recorder = Convert(tree.path(), racing);
        EXPECT_EQ(OutcomeOf(recorder, file.wstring()), QuestionOutcome::Changed)
            << edit.description;
        if (edit.kept) {
            EXPECT_EQ(ReadBytes(file), *edit.kept) << edit.description;
        } else {
            // A removed file must stay removed; putting the converted version there would undo the
            // deletion.
            EXPECT_FALSE(Exists(file.wstring())) << edit.description;
        }
        EXPECT_FALSE(Exists(file.wstring() + L"_temp")) << edit.description;
        // Undoes the hidden attribute of the fourth edit; after the removal the call finds no file
        // and changes nothing.
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Holds a file open from another process, as a scanner or a sync client does:
// for `milliseconds` or until the end of the test, sharing it as `share`.
class HoldingProcess {
  public:
    // Starts this same program with --hold, which wmain passes to HoldFile, and returns once the
    // file is held or the start has failed. The caller checks started() before relying on the
    // hold.
    explicit HoldingProcess(const fs::path& file, DWORD milliseconds = 30000,
                            DWORD share = FILE_SHARE_READ) {
        // Both events exist before the child starts, because it only opens them by name. The names
        // are fixed, so one holder may live at a time. They are reset by hand (TRUE) and begin
        // unsignalled.
        held_ = CreateEventW(nullptr, TRUE, FALSE, L"velmora-test-held");
        release_ = CreateEventW(nullptr, TRUE, FALSE, L"velmora-test-release");
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // The paths are quoted, as they may hold spaces. For 300 ms and shared reading (1) the
        // tail of the line reads 300 1.
        std::wstring command = L"\"" + std::wstring(self) + L"\" --hold \"" + file.wstring() +
                               L"\" " + std::to_wstring(milliseconds) + L" " +
                               std::to_wstring(share);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write into its command line, so it is given the string's own buffer.
        // The && waits for the held event only if the process came up, and a child that cannot
        // open the file never signals it, so the wait ends after 20 s with started_ false.
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process_) &&
                   WaitForSingleObject(held_, 20000) == WAIT_OBJECT_0;
    }
    ~HoldingProcess() {
        // Signalled before the wait, or the child would sit out its full time: with the default of
        // 30000 ms it would outlast the 20000 ms waited here.
        SetEvent(release_);
        // The handle is null when the process was not created, since process_ starts out zeroed.
        if (process_.hProcess != nullptr) {
            // Waits for the child to end, so that the file is free again when the destructor
            // returns.
            WaitForSingleObject(process_.hProcess, 20000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(held_);
        CloseHandle(release_);
    }
    bool started() const { return started_; }

  private:
    HANDLE held_;
    HANDLE release_;
    PROCESS_INFORMATION process_{};
    bool started_;
};

struct Holding {
    const char* description;
    const char* held;  // the name held, beside question.xml
    DWORD share;
    DWORD milliseconds;
    QuestionOutcome outcome;
};

// The backend retries for about two seconds, so holds of 300 ms and 1.5 s end in time and holds of
// 5 s do not. When it gives up, the way the file is shared decides the report: a leftover held
// unshared is taken for another run's, one held with some sharing for another program's.
TEST(Win32FileSystemTest, WaitsForAMomentaryHolderAndGivesUpOnALongOne) {
    constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD kShareAll = kShareReadWrite | FILE_SHARE_DELETE;
    const Holding kHoldings[] = {
        {"question file, for 300 ms", "question.xml", FILE_SHARE_READ, 300,
         QuestionOutcome::Rewritten},
        {"question file, for 1.5 s", "question.xml", FILE_SHARE_READ, 1500,
         QuestionOutcome::Rewritten},
        {"question file, for 5 s", "question.xml", FILE_SHARE_READ, 5000,
         QuestionOutcome::HeldByAnotherProgram},
        {"leftover temporary file, for 300 ms", "question.xml_temp", kShareReadWrite, 300,
         QuestionOutcome::Rewritten},
        {"leftover temporary file, for 5 s", "question.xml_temp", kShareReadWrite, 5000,
         QuestionOutcome::HeldByAnotherProgram},
        // As scanners and indexers hold a file: sharing reading, writing and deletion.
        {"leftover, by a scanner, for 300 ms", "question.xml_temp", kShareAll, 300,
         QuestionOutcome::Rewritten},
        {"leftover, by a scanner, for 5 s", "question.xml_temp", kShareAll, 5000,
         QuestionOutcome::HeldByAnotherProgram},
        // Held unshared, as another program or a live run of this build holds one.
        {"leftover, unshared, for 5 s", "question.xml_temp", 0, 5000,
         QuestionOutcome::HeldByAnotherRun},
        {"folder, unshared, for 300 ms", "", 0, 300, QuestionOutcome::Rewritten},
    };
    for (const Holding& holding : kHoldings) {
        SCOPED_TRACE(holding.description);
        TempFolder tree;
        fs::path file = tree.path() / "q" / "question.xml";
        // Every case has a leftover beside the question file, so each conversion also has to clear
        // it away before it can write.
        WriteBytes(file, TextQuestion("Q"));
        WriteBytes(tree.path() / "q" / "question.xml_temp", "left by a run that was cut short");
        Recorder recorder;
        {
            // A name of none: the folder itself.
            fs::path held = *holding.held ? tree.path() / "q" / holding.held : tree.path() / "q";
            HoldingProcess holder(held, holding.milliseconds, holding.share);
            // Without this a child that failed to start would leave the file free, and a case that
            // expects a conversion would pass for the wrong reason.
            ASSERT_TRUE(holder.started());
            recorder = Convert(tree.path());
        }
        // The holder went with the block above, so the file can be read here even where 5 s have
        // not passed.
        EXPECT_EQ(OutcomeOf(recorder, file.wstring()), holding.outcome);
        bool converted = holding.outcome == QuestionOutcome::Rewritten;
        EXPECT_EQ(ReadBytes(file), converted ? ConvertedQuestion("Q") : TextQuestion("Q"));
        // Only a conversion promises that the temporary name is free; where the run gave up on a
        // held leftover, that file is still there.
        if (converted) {
            EXPECT_FALSE(Exists(file.wstring() + L"_temp"));
        }
    }
}

constexpr uint32_t kStatusAccessDenied = 0xC0000022;
constexpr uint32_t kStatusSharingViolation = 0xC0000043;
constexpr uint32_t kStatusDeletePending = 0xC0000056;

// Another program's handle; a file whose deletion is pending until another
// program closes it, which opens as "access denied"; and what a user who may
// not read or write a file meets.
const Win32Refusal kSharingViolation{ERROR_SHARING_VIOLATION, kStatusSharingViolation};
// The Win32 error is the same as for kAccessDenied, and only the NT status beside it tells the two
// apart. The difference matters: a pending deletion passes and is waited for, while a denial
// mostly is not.
const Win32Refusal kDeletePending{ERROR_ACCESS_DENIED, kStatusDeletePending};
const Win32Refusal kAccessDenied{ERROR_ACCESS_DENIED, kStatusAccessDenied};

// The backend with one kind of call refused, as a scanner would, a number of times.
class RefusingFileSystem : public Win32FileSystem {
  public:
    // With `refusals` at 0 nothing is refused, and the class just records the pauses.
    RefusingFileSystem(Win32Call call, int refusals, Win32Refusal refusal = kSharingViolation)
        : call_(call), refusals_(refusals), refusal_(refusal) {}
    // The milliseconds the backend asked to wait, summed over all its pauses.
    uint32_t paused = 0;
    int refused = 0;  // the refusals given

  protected:
    Win32Refusal InjectedRefusal(Win32Call call) override {
        // An empty refusal lets the real call go ahead. Other kinds of call pass through untouched
        // and use up none of the count.
        if (call != call_ || refusals_ == 0) return {};
        --refusals_;
        ++refused;
        return refusal_;
    }
    // Adds up the wait instead of sleeping, so two seconds of retries pass at once and a test can
    // still read how long the run would have waited.
    void Pause(uint32_t milliseconds) override { paused += milliseconds; }

  private:
    Win32Call call_;
    int refusals_;
    Win32Refusal refusal_;
};

// Goes through two kinds of refusal, six calls and two counts, 24 conversions in all. Three
// refusals are overcome within 200 ms of pauses; a thousand are more than the retries use up, so
// the backend gives up after 2000 to 2500 ms with the outcome listed for that call.
TEST(Win32FileSystemTest, RetriesARefusedCallForAboutTwoSeconds) {
    const std::pair<Win32Call, QuestionOutcome> kCalls[] = {
        {Win32Call::OpenToRead, QuestionOutcome::HeldByAnotherProgram},
        {Win32Call::Read, QuestionOutcome::ReadFailed},
        {Win32Call::CreateTemporary, QuestionOutcome::WriteFailed},
        {Win32Call::RemoveLeftover, QuestionOutcome::HeldByAnotherRun},
        {Win32Call::Check, QuestionOutcome::HeldByAnotherProgram},
        {Win32Call::Rename, QuestionOutcome::HeldByAnotherProgram},
    };
    const std::pair<const char*, Win32Refusal> kRefusals[] = {
        {"a sharing violation", kSharingViolation},
        {"a pending deletion", kDeletePending},
    };
    for (const auto& [description, refusal] : kRefusals) {
        for (const auto& [call, givenUp] : kCalls) {
            for (int refusals : {3, 1000}) {
                SCOPED_TRACE(std::string(description) + ", call " +
                             std::to_string(static_cast<int>(call)) + ", refused " +
                             std::to_string(refusals) + " times");
                TempFolder tree;
                fs::path file = tree.path() / "q" / "question.xml";
                WriteBytes(file, TextQuestion("Q"));
                // The call that removes a leftover is made only where one exists, so this case has
                // to put one there.
                if (call == Win32Call::RemoveLeftover) {
                    WriteBytes(file.string() + "_temp", "left by a run that was cut short");
                }
                RefusingFileSystem fs(call, refusals, refusal);
                Recorder recorder = Convert(tree.path(), fs);
                // The other count, 1000, stands for a refusal that never ends.
                bool retriedEnough = refusals == 3;
                EXPECT_EQ(OutcomeOf(recorder, file.wstring()),
                          retriedEnough ? QuestionOutcome::Rewritten : givenUp);
                EXPECT_EQ(ReadBytes(file),
                          retriedEnough ? ConvertedQuestion("Q") : TextQuestion("Q"));
                if (retriedEnough) {
                    EXPECT_GT(fs.paused, 0u);
                    EXPECT_LT(fs.paused, 200u);
                } else {
                    EXPECT_GE(fs.paused, 2000u);
                    EXPECT_LT(fs.paused, 2500u);
                }
                // In the leftover's case the run may give up with that file still in place, so
                // nothing is asserted about it.
                if (call != Win32Call::RemoveLeftover) {
                    EXPECT_FALSE(Exists(file.wstring() + L"_temp"));
                }
            }
        }
    }
}

TEST(Win32FileSystemTest, ADenialOfAccessIsNotWaitedFor) {
    // Ten files the user may not read among ten they may: each denial is met
    // once, and no file waits for it.
    {
        TempFolder tree;
        for (int i = 0; i < 20; ++i) {
            WriteBytes(tree.path() / ("q" + std::to_string(i)) / "question.xml", TextQuestion("Q"));
        }
        // The ten refusals go to the first ten opens. If a denial were tried again, the second try
        // would use up another refusal, and fewer than ten files would end as denied.
        RefusingFileSystem fs(Win32Call::OpenToRead, 10, kAccessDenied);
        Recorder recorder = Convert(tree.path(), fs);
        int denied = 0;
        int rewritten = 0;
        for (const auto& [file, outcome] : recorder.events) {
            bool isDenied = outcome == QuestionOutcome::CannotOpen;
            // A bool adds 0 or 1, so these two lines count the outcomes.
            denied += isDenied;
            rewritten += outcome == QuestionOutcome::Rewritten;
            EXPECT_EQ(ReadBytes(file), isDenied ? TextQuestion("Q") : ConvertedQuestion("Q"))
                << PathToUtf8(file);
        }
        EXPECT_EQ(denied, 10);
        EXPECT_EQ(rewritten, 10);
        // One refusal for each denied file: none was retried.
        EXPECT_EQ(fs.refused, 10);
        EXPECT_EQ(fs.paused, 0u);
    }
    // Every other call the same, but the rename: a rename over a file that
    // another program holds is refused as access denied, and is waited for.
    const std::pair<Win32Call, QuestionOutcome> kCalls[] = {
        {Win32Call::OpenToRead, QuestionOutcome::CannotOpen},
        {Win32Call::Read, QuestionOutcome::ReadFailed},
        {Win32Call::CreateTemporary, QuestionOutcome::WriteFailed},
        {Win32Call::RemoveLeftover, QuestionOutcome::WriteFailed},
        {Win32Call::Check, QuestionOutcome::ReplaceFailed},
        {Win32Call::Rename, QuestionOutcome::HeldByAnotherProgram},
    };
    // A denial stops a call at its first try, so the outcomes differ from those of a sharing
    // violation: a leftover that cannot be removed becomes WriteFailed and not HeldByAnotherRun,
    // and a check becomes ReplaceFailed and not HeldByAnotherProgram.
    for (const auto& [call, outcome] : kCalls) {
        SCOPED_TRACE("call " + std::to_string(static_cast<int>(call)));
        TempFolder tree;
        fs::path file = tree.path() / "q" / "question.xml";
        WriteBytes(file, TextQuestion("Q"));
        if (call == Win32Call::RemoveLeftover) {
            WriteBytes(file.string() + "_temp", "left by a run that was cut short");
        }
        RefusingFileSystem fs(call, 1000, kAccessDenied);
        Recorder recorder = Convert(tree.path(), fs);
        EXPECT_EQ(OutcomeOf(recorder, file.wstring()), outcome);
        EXPECT_EQ(ReadBytes(file), TextQuestion("Q"));
        if (call == Win32Call::Rename) {
            // The rename is the exception and uses up the whole two seconds before it is reported
            // as held.
            EXPECT_GE(fs.paused, 2000u);
        } else {
            EXPECT_EQ(fs.paused, 0u);
        }
    }
    // A real one, as Wine and Windows refuse a folder opened as a file.
    TempFolder tree;
    fs::create_directories(tree.path() / "unit" / "question.xml");
    // With no refusals to give, the denial is the system's own, and the class serves only to show
    // that no pause was asked for.
    RefusingFileSystem fs(Win32Call::OpenToRead, 0);
    Recorder recorder = Convert(tree.path(), fs);
    EXPECT_EQ(OutcomeOf(recorder, (tree.path() / "unit" / "question.xml").wstring()),
              QuestionOutcome::IsFolder);
    EXPECT_EQ(fs.paused, 0u);
}

// A volume that is write-protected will not change by waiting, so the first refusal must settle
// the matter. The thousand refusals make sure that a retry would meet the same answer and show in
// `paused`.
TEST(Win32FileSystemTest, AWriteProtectedVolumeIsNamedAtOnce) {
    TempFolder tree;
    fs::path file = tree.path() / "q" / "question.xml";
    WriteBytes(file, TextQuestion("Q"));
    // The status is 0 here, so the Win32 error alone has to lead to the right outcome.
    RefusingFileSystem fs(Win32Call::CreateTemporary, 1000, {ERROR_WRITE_PROTECT, 0});
    Recorder recorder = Convert(tree.path(), fs);
    EXPECT_EQ(OutcomeOf(recorder, file.wstring()), QuestionOutcome::ReadOnlyFileSystem);
    EXPECT_EQ(fs.paused, 0u) << "no other program's doing: not waited for";
    EXPECT_EQ(ReadBytes(file), TextQuestion("Q"));
    EXPECT_FALSE(Exists(file.wstring() + L"_temp"));
}

// The backend with the copies of security and streams watched, and made to fail.
class MetadataFileSystem : public Win32FileSystem {
  public:
    bool failSecurity = false;
    bool failStreams = false;
    std::vector<std::pair<std::wstring, std::wstring>> streamCopies;
    int securityCopies = 0;

  protected:
    bool KeepSecurity(FileHandle source, FileHandle temporary) override {
        ++securityCopies;
        // The count goes up before the failure is decided, so a copy that fails is counted too.
        // With failSecurity set, && skips the real copy.
        return !failSecurity && Win32FileSystem::KeepSecurity(source, temporary);
    }
    bool KeepStreams(const PathText& source, FileHandle sourceHandle,
                     const PathText& temporary) override {
        streamCopies.emplace_back(source, temporary);
        // The paths are recorded first for the same reason, so a test can see which files would
        // have been copied between.
        return !failStreams && Win32FileSystem::KeepStreams(source, sourceHandle, temporary);
    }
};

// Runs three times: with both copies working, with security failing and with streams failing. A
// copy that fails must leave the old file in place and take the temporary file away, as the new
// version would otherwise lose something the old one had.
TEST(Win32FileSystemTest, CopiesSecurityAndStreamsOfEachRewrittenFile) {
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing == 0 ? "nothing fails" : failing == 1 ? "security" : "streams");
        TempFolder tree;
        fs::path file = tree.path() / "q" / "question.xml";
        WriteBytes(file, TextQuestion("Q"));
        // An already converted file lies beside it, so that a copy made for a file that is not
        // rewritten would raise the counts.
        WriteBytes(tree.path() / "done" / "question.xml", ConvertedQuestion("D"));
        MetadataFileSystem fs;
        fs.failSecurity = failing == 1;
        fs.failStreams = failing == 2;
        Recorder recorder = Convert(tree.path(), fs);
        EXPECT_EQ(fs.securityCopies, 1) << "only the file that is rewritten";
        // When the security copy fails, the run may stop before it comes to the streams, so their
        // count is checked only in the other two rounds.
        if (failing != 1) {
            ASSERT_EQ(fs.streamCopies.size(), 1u);
            // The stream copy is given paths in long form, the temporary one being the question
            // file's path with _temp added.
            EXPECT_EQ(fs.streamCopies[0].first, LongPathForm(file.wstring()));
            EXPECT_EQ(fs.streamCopies[0].second, LongPathForm(file.wstring()) + L"_temp");
        }
        EXPECT_EQ(OutcomeOf(recorder, file.wstring()),
                  failing == 0 ? QuestionOutcome::Rewritten : QuestionOutcome::MetadataNotKept);
        EXPECT_EQ(ReadBytes(file), failing == 0 ? ConvertedQuestion("Q") : TextQuestion("Q"));
        EXPECT_FALSE(Exists(file.wstring() + L"_temp"));
    }
}

// The backend with the list of a file's streams as a test gives it: refused
// with `errors` in turn, then, if anything is left, given as `names`.
class StreamListFileSystem : public Win32FileSystem {
  public:
    // With no names left after the errors, the real list is asked for.
    StreamListFileSystem(std::vector<DWORD> errors, std::vector<std::wstring> names)
        : errors_(std::move(errors)), names_(std::move(names)) {}
    std::vector<uint32_t> capacities;  // of each try

  protected:
    // Fails one call for each error and then lays out the names as Windows would: a chain of
    // FILE_STREAM_INFO records, each giving the distance to the next. The capacity is recorded
    // before anything else, so `capacities` holds the failed tries as well.
    bool ListStreams(FileHandle file, void* into, uint32_t capacity) override {
        capacities.push_back(capacity);
        // The size, just raised, is the number of this try counted from 1. With two errors, tries
        // 1 and 2 take entries 0 and 1, and the third goes on to the names.
        if (capacities.size() <= errors_.size()) {
            SetLastError(errors_[capacities.size() - 1]);
            return false;
        }
        if (names_.empty()) return Win32FileSystem::ListStreams(file, into, capacity);
        auto* bytes = static_cast<unsigned char*>(into);
        size_t at = 0;
        FILE_STREAM_INFO* last = nullptr;
        for (const std::wstring& name : names_) {
            auto* stream = reinterpret_cast<FILE_STREAM_INFO*>(bytes + at);
            // The name starts at byte 24 of the record. The seven characters of ::$DATA take 14
            // bytes and make 38, which is rounded up to 40.
            size_t size = offsetof(FILE_STREAM_INFO, StreamName) + name.size() * sizeof(wchar_t);
            // Rounds up to a multiple of 8, so that the 64-bit members of the next record are
            // aligned. The second name has 22 characters, 24 + 44 = 68 bytes, which becomes 72;
            // both records together need 112 bytes, well within the first buffer of 4096.
            size = (size + 7) / 8 * 8;
            *stream = FILE_STREAM_INFO{};
            // The length counts bytes, not characters, and the name gets no terminating null.
            stream->StreamNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
            std::memcpy(stream->StreamName, name.data(), stream->StreamNameLength);
            // The distance is filled in only when a further record follows. The last one keeps the
            // 0 it was cleared to, which ends the list for its reader.
            if (last != nullptr) {
                last->NextEntryOffset =
                    static_cast<DWORD>(bytes + at - reinterpret_cast<unsigned char*>(last));
            }
            last = stream;
            at += size;
        }
        return true;
    }

  private:
    std::vector<DWORD> errors_;
    std::vector<std::wstring> names_;
};

// An error that means the volume or the file has no streams lets the conversion go on. An error
// that leaves the list unknown stops it, as a stream might be lost without a word.
TEST(Win32FileSystemTest, AStreamListThatCannotBeReadWholeLeavesTheFile) {
    struct Case {
        const char* description;
        std::vector<DWORD> errors;
        std::vector<std::wstring> names;  // the list given after the errors; none: the real one
        QuestionOutcome outcome;
    };
    // Eight errors are more than the five tries the backend makes, so it never comes to the end of
    // them and to a list it could read.
    const std::vector<DWORD> kAlwaysLonger(8, ERROR_MORE_DATA);
    const Case kCases[] = {
        {"longer than the longest list read", kAlwaysLonger, {}, QuestionOutcome::MetadataNotKept},
        {"refused", {ERROR_ACCESS_DENIED}, {}, QuestionOutcome::MetadataNotKept},
        {"cut short by the device", {ERROR_IO_DEVICE}, {}, QuestionOutcome::MetadataNotKept},
        {"a named stream that cannot be copied",
         {},
         {L"::$DATA", L":Zone.Identifier:$DATA"},
         QuestionOutcome::MetadataNotKept},
        {"no stream at all", {ERROR_HANDLE_EOF}, {}, QuestionOutcome::Rewritten},
        {"a volume without streams (FAT)",
         {ERROR_INVALID_PARAMETER},
         {},
         QuestionOutcome::Rewritten},
        {"a volume without streams (Wine)",
         {ERROR_INVALID_FUNCTION},
         {},
         QuestionOutcome::Rewritten},
        {"the content alone, read whole at the third try",
         {ERROR_MORE_DATA, ERROR_MORE_DATA},
         {L"::$DATA"},
         QuestionOutcome::Rewritten},
    };
    for (const Case& test : kCases) {
        SCOPED_TRACE(test.description);
        TempFolder tree;
        fs::path file = tree.path() / "q" / "question.xml";
        WriteBytes(file, TextQuestion("S"));
        StreamListFileSystem fs(test.errors, test.names);
        Recorder recorder = Convert(tree.path(), fs);
        EXPECT_EQ(OutcomeOf(recorder, file.wstring()), test.outcome);
        bool rewritten = test.outcome == QuestionOutcome::Rewritten;
        EXPECT_EQ(ReadBytes(file), rewritten ? ConvertedQuestion("S") : TextQuestion("S"));
        EXPECT_FALSE(Exists(file.wstring() + L"_temp"));
    }
    // A longer list is asked for in larger buffers, up to 1 MiB.
    TempFolder tree;
    WriteBytes(tree.path() / "q" / "question.xml", TextQuestion("S"));
    StreamListFileSystem fs(kAlwaysLonger, {});
    Convert(tree.path(), fs);
    // Each buffer is four times the one before, 4096 × 4 × 4 × 4 × 4 = 1048576, and after the
    // fifth the backend gives up.
    EXPECT_EQ(fs.capacities, (std::vector<uint32_t>{4096, 16384, 65536, 262144, 1048576}));
}

// GetFileInformationByHandleEx as a test makes it answer for FILE_ID_INFO:
// with a 64-bit volume serial unlike GetFileInformationByHandle's 32-bit one,
// as NTFS gives them, or not at all, as before Windows 8.
enum class FileIdAnswer { OtherSerial, Refused };
// Read by the replacement at each call, so the test sets it before a round begins.
FileIdAnswer fileIdAnswer = FileIdAnswer::OtherSerial;
// The way from the replacement to the real function. It is null until the test takes it from the
// patch, which must happen before the first call comes through.
BOOL(WINAPI* realFileInformation)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) = nullptr;

BOOL WINAPI FileInformationAsTold(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID into,
                                  DWORD size) {
    constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
    // Other kinds of question go straight to the real function, so only the answer about identity
    // changes.
    if (kind != kFileIdInfo) return realFileInformation(handle, kind, into, size);
    if (fileIdAnswer == FileIdAnswer::Refused) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A real failure is passed on as it is; the record is changed only once it has been filled in.
    if (!realFileInformation(handle, kind, into, size)) return FALSE;
    ULONGLONG serial = 0;  // the record's first member
    std::memcpy(&serial, into, sizeof serial);
    // Changes only bits in the upper 16 of the 64, which a 32-bit serial does not have, so the two
    // serials cannot be equal. The same bits turn over in each answer, so two answers about one
    // file still agree with each other.
    serial ^= 0x5EED000000000000ull;
    std::memcpy(into, &serial, sizeof serial);
    return TRUE;
}

// One file can be identified through a listing or through its own handle, and the walk compares
// the results. If the routes took the serial from different functions, the same folder would look
// like two and a file would seem to have changed between listing and opening.
TEST(Win32FileSystemTest, AFileOrFolderHasOneIdentityByEveryRoute) {
    TempFolder tree;
    fs::path unitPath = tree.path() / "unit";
    WriteBytes(unitPath / "question.xml", TextQuestion("I"));
    for (FileIdAnswer answer : {FileIdAnswer::OtherSerial, FileIdAnswer::Refused}) {
        SCOPED_TRACE(answer == FileIdAnswer::OtherSerial ? "two serials" : "no FILE_ID_INFO");
        fileIdAnswer = answer;
        ImportPatch patch("kernel32.dll", "GetFileInformationByHandleEx",
                          reinterpret_cast<void*>(&FileInformationAsTold));
        // If the patch did not take hold, the rounds would test the system's own answers and prove
        // nothing about the two cases.
        ASSERT_TRUE(patch.patched());
        realFileInformation = patch.original<decltype(realFileInformation)>();

        Win32FileSystem fs;
        FolderHandle root;
        FolderHandle unit;
        ASSERT_TRUE(fs.OpenFolder(tree.path().wstring(), root));
        FolderListing rootListing;
        ASSERT_TRUE(fs.ListFolder(root, L"question.xml", FileNames::Ignored, rootListing));
        // Exactly one subfolder, so entry 0 below is sure to be `unit`.
        ASSERT_EQ(rootListing.subfolders.size(), 1u);
        // A folder by its parent's listing and by its own path, as a link to it leads there.
        ASSERT_TRUE(fs.OpenFolder(unitPath.wstring(), unit));
        EXPECT_TRUE(unit.identity.known());
        EXPECT_TRUE(unit.identity == rootListing.subfolders[0].identity);
        // A file by its folder's listing, and opened by its name alone, as a
        // link or a second try reaches it.
        FolderListing listing;
        ASSERT_TRUE(fs.ListFolder(unit, L"question.xml", FileNames::Ignored, listing));
        // The identity in the listing counts only if the listing filled in the file's facts.
        ASSERT_TRUE(listing.file.factsListed);
        SourceFile file;
        // No listed file is passed along, so the facts come from the opened handle and not from
        // the listing.
        ASSERT_EQ(fs.OpenForReading(unit, L"question.xml", file), OpenStatus::Opened);
        EXPECT_TRUE(file.facts.identity.known());
        EXPECT_TRUE(file.facts.identity == listing.file.facts.identity);
        fs.CloseSource(file);
        fs.CloseFolder(unit);
        fs.CloseFolder(root);
    }
}

// Windows finds QUESTION.XML when asked for question.xml, so a replacement named after the search
// would change the case. The second file carries offline and temporary, which describe how the old
// version was stored and must not pass to the new one.
TEST(Win32FileSystemTest, KeepsTheNamesCaseAndMarksTheNewVersionForBackup) {
    TempFolder tree;
    fs::path upper = tree.path() / "upper" / "QUESTION.XML";
    WriteBytes(upper, TextQuestion("U"));
    fs::path placeholder = tree.path() / "cloud" / "question.xml";
    WriteBytes(placeholder, TextQuestion("C"));
    ASSERT_TRUE(SetFileAttributesW(placeholder.c_str(), FILE_ATTRIBUTE_HIDDEN |
                                                            FILE_ATTRIBUTE_OFFLINE |
                                                            FILE_ATTRIBUTE_TEMPORARY));
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(ReadBytes(upper), ConvertedQuestion("U"));
    std::vector<std::wstring> names;
    // The folder is listed because opening the file by either spelling would succeed. A single
    // entry also shows that no temporary file remains.
    for (const auto& entry : fs::directory_iterator(tree.path() / "upper")) {
        names.push_back(entry.path().filename().wstring());
    }
    EXPECT_EQ(names, std::vector<std::wstring>{L"QUESTION.XML"});
    EXPECT_EQ(ReadBytes(placeholder), ConvertedQuestion("C"));
    DWORD attributes = GetFileAttributesW(placeholder.c_str());
    // The mask picks the four bits in question: hidden is kept, archive added, offline and
    // temporary gone, which leaves 0x22. Other bits a file system may show are ignored.
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY),
              DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    SetFileAttributesW(placeholder.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32FileSystemTest, LeavesAFileHeldOpenByAnotherProcess) {
    TempFolder tree;
    fs::path writing = tree.path() / "writing" / "question.xml";
    WriteBytes(writing, TextQuestion("W"));
    WriteBytes(tree.path() / "free" / "question.xml", TextQuestion("F"));
    {
        // The default hold of 30 s outlasts the two seconds of retries, and the destructor ends it
        // early, so the test does not take that long.
        HoldingProcess holder(writing);
        ASSERT_TRUE(holder.started());
        Recorder recorder = Convert(tree.path());
        EXPECT_EQ(ReadBytes(writing), TextQuestion("W"));
        // One held file must not keep the walk from converting the others.
        EXPECT_EQ(ReadBytes(tree.path() / "free" / "question.xml"), ConvertedQuestion("F"));
        EXPECT_FALSE(fs::exists(tree.path() / "writing" / "question.xml_temp"));
        for (const auto& [file, outcome] : recorder.events) {
            if (file == writing.wstring()) {
                // Only the kind of outcome matters here; the test with the list of holdings pins
                // the exact ones.
                EXPECT_TRUE(IsPassedOver(outcome));
            }
        }
    }
    // Read again after the holder has let go, to show that nothing was put off until then.
    EXPECT_EQ(ReadBytes(writing), TextQuestion("W"));
}

// The path below Wine of a path under it, by Wine's own export; empty elsewhere.
std::string UnixPath(const fs::path& path) {
    using Call = char*(CDECL*)(LPCWSTR);
    // Windows has no such export, so the lookup gives null and the path stays empty; the callers
    // take that as the sign to skip.
    auto call = reinterpret_cast<Call>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = call != nullptr ? call(path.c_str()) : nullptr;
    if (unix == nullptr) return {};
    std::string result = unix;
    // Wine allocates the string on the process heap and leaves it to the caller, so it is freed
    // here once it has been copied.
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Single quotes keep the shell from splitting a path at a space; the path itself must hold no
// quote.
std::string Quoted(const std::string& unixPath) { return "'" + unixPath + "'"; }

bool WaitForFile(const fs::path& file, DWORD milliseconds = 60000) {
    // Looks every 5 ms. The limit adds up the sleeps alone, 12000 of them for the default minute,
    // so the real wait can be somewhat longer.
    for (DWORD waited = 0; waited < milliseconds; waited += 5) {
        if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(5);
    }
    return false;
}

// Starts a command of the system below Wine in its shell. Wine gives no
// handle to wait on for a Unix process, so the command writes its exit
// status to `done` as it ends.
bool StartUnix(const std::string& command, const fs::path& done) {
    // The command stands inside double quotes, so it must contain none itself. The semicolon has
    // the status written whether the command succeeded or not; a plain true leaves a 0 and a
    // newline in `done`.
    std::string line = "/bin/sh -c \"" + command + "; echo $? >" + Quoted(UnixPath(done)) + "\"";
    // Widens byte by byte, which is right for ASCII only, so the command and its paths must keep
    // to that.
    std::wstring wide(line.begin(), line.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    // The handles are closed at once, as they would not tell when the Unix process ends.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

// Runs it to its end: whether it exited 0.
bool RunUnix(const std::string& command, const fs::path& done) {
    // The file `done` must not exist beforehand, or the wait would end at once on an old status;
    // for that reason each command of a test names its own. The comparison includes the newline
    // that echo adds.
    return StartUnix(command, done) && WaitForFile(done) && ReadBytes(done) == "0\n";
}

// Opens another folder as a chosen one before each file is opened, as a run
// opens its backup folder or its next FOLDER.
class OtherFolderOpening : public Win32FileSystem {
  public:
    explicit OtherFolderOpening(fs::path other) : other_(std::move(other)) {}
    OpenStatus OpenForReading(const FolderHandle& folder, const PathText& name, SourceFile& file,
                              const ListedFile* listed) override {
        FolderHandle opened;
        // Closed again right away: it is the later opening that matters. A backend that took the
        // folder opened last for the chosen one would then judge the links of the walk against the
        // wrong folder.
        if (OpenFolder(other_.wstring(), opened)) CloseFolder(opened);
        return Win32FileSystem::OpenForReading(folder, name, file, listed);
    }

  private:
    fs::path other_;
};

// Two links are met in each case. One leads to a file inside the chosen folder, which is converted
// while the link stays; the other leads outside it, and there both the link and its target are
// left alone.
TEST(Win32FileSystemTest, AUnixLinkStaysALinkAndItsTargetIsConvertedWithinTheChosenFolder) {
    struct Case {
        const char* name;
        bool driveRoot;         // the chosen folder is drive V:'s root
        bool otherOpenedAfter;  // another folder is opened as chosen during the walk
    };
    const Case kCases[] = {
        {"a folder", false, false},
        {"a drive's root", true, false},
        {"a folder, another opened during the walk", false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Three separate folders: the tree itself, a place outside it for the second link's
        // target, and one for the status files, so that none of these turn up in the walk.
        TempFolder made, elsewhere, scratch;
        fs::path chosen = c.driveRoot ? fs::path(L"V:\\") : made.path();
        if (c.driveRoot) {
            ASSERT_NE(GetDriveTypeW(chosen.c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR))
                << "the test_drive fixture gives the prefix a drive V:";
        }
        std::string root = UnixPath(chosen);
        if (root.empty()) GTEST_SKIP() << "not under Wine: no Unix links to meet";
        // A drive's root may come back with a slash at its end; dropping it keeps the joined paths
        // below free of a double one.
        if (root.back() == '/') root.pop_back();
        fs::path shared = chosen / "bank" / "shared.xml";
        fs::path outside = elsewhere.path() / "outside.xml";
        WriteBytes(shared, TextQuestion("S"));
        WriteBytes(outside, TextQuestion("O"));
        fs::create_directories(chosen / "q1");
        fs::create_directories(chosen / "q2");
        // The inner link is relative and the outer one absolute, so both ways of writing a target
        // are met.
        ASSERT_TRUE(RunUnix("ln -s ../bank/shared.xml " + Quoted(root + "/q1/question.xml") +
                                " && ln -s " + Quoted(UnixPath(outside)) + " " +
                                Quoted(root + "/q2/question.xml"),
                            scratch.path() / "made"));

        OtherFolderOpening otherOpening(elsewhere.path());
        Win32FileSystem plain;
        Win32FileSystem& fs = c.otherOpenedAfter ? otherOpening : plain;
        Recorder recorder = Convert(chosen, fs);
        fs::path q1 = chosen / "q1" / "question.xml";
        fs::path q2 = chosen / "q2" / "question.xml";
        // Named as the walk names them, joined to the chosen folder as given.
        auto shown = [&](const wchar_t* folder) {
            return JoinPath(JoinPath(chosen.wstring(), folder), L"question.xml");
        };
        EXPECT_EQ(OutcomeOf(recorder, shown(L"q1")), QuestionOutcome::Rewritten);
        EXPECT_EQ(ReadBytes(shared), ConvertedQuestion("S"));
        // Out of the chosen folder Wine cannot tell whose link it is: both stay.
        EXPECT_EQ(OutcomeOf(recorder, shown(L"q2")), QuestionOutcome::LinkNotKept);
        EXPECT_EQ(ReadBytes(outside), TextQuestion("O"));
        EXPECT_EQ(std::string(DescribeOutcome(QuestionOutcome::LinkNotKept)),
                  "a link this system cannot keep");
        // Asked of the Unix side with test -L, which looks at the link itself; reading the file
        // from here would follow it and show nothing of the link.
        EXPECT_TRUE(RunUnix("test -L " + Quoted(root + "/q1/question.xml") + " && test -L " +
                                Quoted(root + "/q2/question.xml"),
                            scratch.path() / "kept"))
            << "both links are still links";
        EXPECT_FALSE(Exists(shared.wstring() + L"_temp"));
        EXPECT_FALSE(Exists(q1.wstring() + L"_temp"));
        EXPECT_FALSE(Exists(q2.wstring() + L"_temp"));
        // The drive's root is no TempFolder and outlives the round, so what was made there is
        // removed by hand.
        if (c.driveRoot) {
            EXPECT_TRUE(RunUnix("rm -rf " + Quoted(root + "/bank") + " " + Quoted(root + "/q1") +
                                    " " + Quoted(root + "/q2"),
                                scratch.path() / "removed"));
        }
    }
}

#ifdef NATIVE_QUESTION_CONVERT_PATH
// The native build's converter as a test starts it below Wine, maybe held
// at one moment of its replacement (tests/replacement_hold.cpp).
std::string NativeRun(const fs::path& tree, const fs::path& scratch, const char* holdAt) {
    std::string command;
    // Without a moment to hold at, the converter runs straight through and nothing is preloaded.
    // The assignments stand before the command, so they hold for that process alone.
    if (holdAt != nullptr) {
        command = std::string("VELMORA_HOLD_AT=") + holdAt +
                  " VELMORA_HOLD_DIR=" + Quoted(UnixPath(scratch)) +
                  " LD_PRELOAD=" + Quoted(NATIVE_REPLACEMENT_HOLD_PATH) + " ";
    }
    // Both output streams go to `report`, which the tests search and print on a failure; the exit
    // status goes to `done` through StartUnix.
    return command + Quoted(NATIVE_QUESTION_CONVERT_PATH) + " " + Quoted(UnixPath(tree)) + " >" +
           Quoted(UnixPath(scratch / "report")) + " 2>&1";
}

// Whether the native build's converter and seam are there to run.
bool NativeBuilt(const fs::path& scratch) {
    // The check for an empty path comes first, so outside Wine no shell is started.
    return !UnixPath(scratch).empty() &&
           RunUnix("test -x " + Quoted(NATIVE_QUESTION_CONVERT_PATH) + " && test -f " +
                       Quoted(NATIVE_REPLACEMENT_HOLD_PATH),
                   scratch / "built");
}

// The two runs take turns through files in `scratch`: the native one writes `held` when it has
// reached its moment, this one then converts and writes `release`, and `done` appears at the
// native run's end. In both moments a file stands at the temporary name that the Windows run must
// not remove.
TEST(Win32FileSystemTest, ANativeRunsLiveFilesAreNeverTakenForLeftovers) {
    // Held before its exchange, the native run's temporary file is live; held
    // after it, the version it exchanged out sits at the temporary name.
    const std::pair<const char*, QuestionOutcome> kMoments[] = {
        {"exchange", QuestionOutcome::HeldByAnotherRun},
        {"removal", QuestionOutcome::AlreadyConverted},
    };
    for (const auto& [moment, windowsOutcome] : kMoments) {
        SCOPED_TRACE(moment);
        TempFolder tree, scratch;
        if (!NativeBuilt(scratch.path())) GTEST_SKIP() << "no native build to run beside this one";
        fs::path file = tree.path() / "q" / "question.xml";
        WriteBytes(file, TextQuestion("N"));
        ASSERT_TRUE(
            StartUnix(NativeRun(tree.path(), scratch.path(), moment), scratch.path() / "done"));
        // Only after this is the native run known to stand at its moment; converting earlier would
        // test some other state.
        ASSERT_TRUE(WaitForFile(scratch.path() / "held"));
        // Before the exchange the question file is still the old one and its temporary file is
        // taken. After it the question file is already converted, so the run has nothing to do
        // there.
        Recorder windows = Convert(tree.path());
        EXPECT_TRUE(Exists(file.wstring() + L"_temp")) << "the native run's file is left to it";
        // The file's existence is the signal, so it is left empty.
        WriteBytes(scratch.path() / "release", "");
        ASSERT_TRUE(WaitForFile(scratch.path() / "done"));
        EXPECT_EQ(OutcomeOf(windows, file.wstring()), windowsOutcome);
        EXPECT_EQ(ReadBytes(scratch.path() / "done"), "0\n")
            << ReadBytes(scratch.path() / "report");
        EXPECT_NE(ReadBytes(scratch.path() / "report").find("1 rewritten"), std::string::npos)
            << ReadBytes(scratch.path() / "report");
        EXPECT_EQ(ReadBytes(file), ConvertedQuestion("N"));
        EXPECT_FALSE(Exists(file.wstring() + L"_temp"));
    }
}

// The reverse of the test above: the native run starts and ends within the Windows run's
// replacement, while the finished temporary file is still held.
TEST(Win32FileSystemTest, ALiveRunsTemporaryFileIsNeverTakenForALeftoverByANativeRun) {
    TempFolder tree, scratch;
    if (!NativeBuilt(scratch.path())) GTEST_SKIP() << "no native build to run beside this one";
    fs::path file = tree.path() / "q" / "question.xml";
    // Large, as a file whose writing takes a while.
    std::string big = TextQuestion("L");
    // Puts 32 × 1048576 = 33554432 letters and a newline before the first </Segment>, so the file
    // stays a question and only its text grows.
    big.insert(big.find("</Segment>"), std::string(32 << 20, 'x') + "\n");
    WriteBytes(file, big);
    bool nativeRan = false;
    std::string nativeReport;
    RacingFileSystem windows([&] {
        // RunUnix returns after the native run has ended, so its whole attempt falls before the
        // rename.
        nativeRan =
            RunUnix(NativeRun(tree.path(), scratch.path(), nullptr), scratch.path() / "done");
        nativeReport = ReadBytes(scratch.path() / "report");
    });
    Recorder recorder = Convert(tree.path(), windows);
    EXPECT_FALSE(nativeRan) << "a file passed over makes the exit status 1";
    EXPECT_NE(nativeReport.find("question.xml: being converted by another run"), std::string::npos)
        << nativeReport;
    EXPECT_EQ(OutcomeOf(recorder, file.wstring()), QuestionOutcome::Rewritten);
    std::string converted = ReadBytes(file);
    // The content is checked by its marks rather than compared whole: the UTF-8 byte order mark in
    // front, an expected word within and no carriage return.
    EXPECT_EQ(converted.compare(0, 3, "\xEF\xBB\xBF"), 0) << "converted";
    EXPECT_NE(converted.find("GRAPHIC_QST"), std::string::npos);
    EXPECT_EQ(converted.find('\r'), std::string::npos);
    EXPECT_FALSE(Exists(file.wstring() + L"_temp"));
}
#endif

// The child's side of HoldingProcess: opens the file, says so, and waits until it is released or
// its time is up.
int HoldFile(const wchar_t* file, DWORD milliseconds, DWORD share) {
    // A folder is held as a program that lists it holds it.
    DWORD attributes = GetFileAttributesW(file);
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A file is opened for writing too, so another program can open it only if it shares writing
    // in turn. CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE handle =
        CreateFileW(file, folder ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, share, nullptr,
                    OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
    // The held event stays unsignalled, so the parent's wait runs out and started() is false.
    if (handle == INVALID_HANDLE_VALUE) return 3;
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"velmora-test-held");
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, L"velmora-test-release");
    // Signalled only once the file is open; any earlier and the parent could begin its conversion
    // on a file that is still free.
    SetEvent(held);
    // Ends at whichever comes first, the release or the time given. The handle must stay open
    // until then, as it is the hold.
    WaitForSingleObject(release, milliseconds);
    CloseHandle(handle);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Decided before GoogleTest sees the arguments, so the child never runs tests of its own. The
    // five are the program, --hold, the file, the milliseconds and the share mode, as
    // HoldingProcess writes them.
    if (argc == 5 && std::wstring(argv[1]) == L"--hold") {
        return HoldFile(argv[2], std::wcstoul(argv[3], nullptr, 10),
                        std::wcstoul(argv[4], nullptr, 10));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
