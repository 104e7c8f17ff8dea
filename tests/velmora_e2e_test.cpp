// Velmora.exe as a user meets it: started as a program of its own, its
// picker answered and its closing message read from the screen.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/files/question_file.h"
#include "test_tree.h"
#include "win_ui.h"

namespace {

// Bounds a single wait, not a whole test; a test makes several waits one after another.
constexpr DWORD kTimeoutMs = 30000;
const std::wstring kPickerCaption = L"Browse to the Starting course folder:";
const std::wstring kMessageCaption = L"question conversion";

// A course with two levels of question folders and a question file of its own,
// in a fresh temporary folder or in `base`.
struct Course {
    // Members are initialised in the order they are declared, so `tree` must stay above `root`,
    // which is built from its path.
    Course() : root(tree.path() / "course") { Write(); }
    // The files go below `base`, outside `tree`, so the TempFolder does not remove them and the
    // caller has to.
    explicit Course(const fs::path& base) : root(base / "course") { Write(); }
    void Write() const {
        // This file lies directly in the chosen folder and is expected to stay as it is; the three
        // below it are the ones a run converts.
        WriteBytes(root / "question.xml", TextQuestion("OWN"));
        WriteBytes(root / "unit 1" / "q1" / "question.xml", TextQuestion("Q1"));
        WriteBytes(root / "unit 1" / "q1" / "part" / "question.xml", TextQuestion("Q1P"));
        WriteBytes(root / "unit 2" / "q2" / "question.xml", TextQuestion("Q2"));
    }
    // Takes the place to look at as a parameter because one test renames the course before it
    // checks the files.
    bool Untouched(const fs::path& at) const {
        return ReadBytes(at / "question.xml") == TextQuestion("OWN") &&
               ReadBytes(at / "unit 1" / "q1" / "question.xml") == TextQuestion("Q1") &&
               ReadBytes(at / "unit 1" / "q1" / "part" / "question.xml") == TextQuestion("Q1P") &&
               ReadBytes(at / "unit 2" / "q2" / "question.xml") == TextQuestion("Q2");
    }
    TempFolder tree;
    fs::path root;
};

class Velmora {
  public:
    // Starts the program at once. A test must check started() before it uses the handle, which
    // stays null when the start fails.
    Velmora() {
        // CreateProcessW may write to its command line, so this is a modifiable string. The quotes
        // keep a path with spaces together as one argument.
        std::wstring command = L"\"" + VelmoraPath() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process_);
    }
    ~Velmora() {
        if (!started_) return;
        // A zero timeout only asks whether the program is still running, as it is when a failed
        // assertion leaves a test early. It is then ended, so that its windows are not found by
        // the next test.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
        }
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
    bool started() const { return started_; }
    bool Ended(DWORD timeoutMs) const {
        return WaitForSingleObject(process_.hProcess, timeoutMs) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const {
        DWORD code = 0;
        // The code is final only once Ended() has returned true; for a running process Windows
        // reports STILL_ACTIVE instead.
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }
    HANDLE process() const { return process_.hProcess; }

  private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// Memory in another process, for messages whose pointers must point there.
class RemoteMemory {
  public:
    // `process` is borrowed and must stay open until this object is destroyed, since the
    // destructor frees the memory through it.
    RemoteMemory(HANDLE process, size_t bytes)
        : process_(process),
          address_(VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE)) {}
    ~RemoteMemory() {
        // MEM_RELEASE requires a size of 0 and frees the whole allocation.
        if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;

    char* address() const { return static_cast<char*>(address_); }
    bool Write(size_t offset, const void* bytes, size_t count) const {
        // A failed allocation makes Write and Read return false, so callers need no separate check
        // of the address.
        return address_ != nullptr &&
               WriteProcessMemory(process_, address() + offset, bytes, count, nullptr);
    }
    bool Read(size_t offset, void* bytes, size_t count) const {
        return address_ != nullptr &&
               ReadProcessMemory(process_, address() + offset, bytes, count, nullptr);
    }

  private:
    HANDLE process_;
    void* address_;
};

// The text of the item selected in the picker's tree.
std::wstring SelectedItem(HANDLE process, HWND picker) {
    HWND tree = FindWindowExW(picker, nullptr, L"SysTreeView32", nullptr);
    // The tree answers with an item handle that has meaning only inside the picker's process, so
    // it is passed back in a message and not read here. With nothing selected the result is an
    // empty string.
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (item == nullptr) return {};
    constexpr int kChars = 260;
    // One remote block holds the request followed by its text buffer: the TVITEMW at offset 0 and
    // 260 characters straight after it.
    RemoteMemory remote(process, sizeof(TVITEMW) + kChars * sizeof(wchar_t));
    TVITEMW request{};
    request.mask = TVIF_TEXT;
    request.hItem = item;
    // The pointer must be valid in the picker's process, because the tree writes the text there,
    // so it is computed from the remote address.
    request.pszText = reinterpret_cast<wchar_t*>(remote.address() + sizeof(TVITEMW));
    request.cchTextMax = kChars;
    wchar_t text[kChars] = L"";
    // The order matters: the request is copied over, the tree fills the buffer, then only the text
    // is copied back. The first step to fail stops the rest.
    if (!remote.Write(0, &request, sizeof request) ||
        !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.address())) ||
        !remote.Read(sizeof(TVITEMW), text, sizeof text)) {
        return {};
    }
    text[kChars - 1] = L'\0';
    return text;
}

// Selects `folder` in the picker of another process, as a user would by
// clicking it: the path goes into that process's memory for BFFM_SETSELECTIONW.
bool SelectFolder(HANDLE process, HWND picker, const fs::path& folder,
                  const std::wstring& itemText) {
    std::wstring path = folder.wstring();
    // The extra character is the terminating null, which the picker needs to find the end of the
    // path.
    RemoteMemory remote(process, (path.size() + 1) * sizeof(wchar_t));
    if (!remote.Write(0, path.c_str(), (path.size() + 1) * sizeof(wchar_t))) return false;
    return WaitFor(
        [&] {
            // TRUE says that the last argument is a path string and not an item identifier list.
            // The message is sent again on each try until the tree shows the wanted item as
            // selected.
            SendMessageW(picker, BFFM_SETSELECTIONW, TRUE,
                         reinterpret_cast<LPARAM>(remote.address()));
            // Searches within the label instead of comparing it whole, since a label can hold more
            // than the name, as a drive's does.
            return SelectedItem(process, picker).find(itemText) != std::wstring::npos;
        },
        kTimeoutMs);
}

bool SelectFolder(HANDLE process, HWND picker, const fs::path& folder) {
    return SelectFolder(process, picker, folder, folder.filename().wstring());
}

// Returns null when no picker appears in time. The wait for the child text is not checked here, so
// a test that depends on that text has to assert it.
HWND OpenPicker() {
    HWND picker = WaitForWindow(kPickerCaption, kTimeoutMs);
    if (picker != nullptr) {
        // Wait until the shell has finished opening it.
        WaitFor([&] { return HasChildText(picker, L"Velmora converter"); }, kTimeoutMs);
        Sleep(500);
    }
    return picker;
}

// The text the closing message shows, read from its static control as a
// user reads it (0xFFFF is the message box's text control).
std::wstring MessageText(HWND box) { return WindowText(GetDlgItem(box, 0xFFFF)); }

// Splits at each newline and keeps empty lines, so there is at least one element: "a\n\nb" gives
// "a", "" and "b", and a text ending in a newline gives an empty last element.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The box names each file left on two lines, its path and its reason
// indented below it; joined as "path: reason", as the converter reports it.
std::vector<std::wstring> JoinedEntries(const std::vector<std::wstring>& lines) {
    std::vector<std::wstring> entries;
    // Writing the bound as i + 1 keeps an empty list from wrapping below zero. An unpaired last
    // line is left out.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        const std::wstring kIndent = L"    ";
        // One line without the indent empties the whole result, so a changed layout fails the
        // comparison instead of matching in part.
        if (lines[i + 1].compare(0, kIndent.size(), kIndent) != 0) return {};
        entries.push_back(lines[i] + L": " + lines[i + 1].substr(kIndent.size()));
    }
    return entries;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Widens char by char, which is exact for ASCII text only.
std::wstring Wide(const char* reason) { return std::wstring(reason, reason + strlen(reason)); }

// Runs question-convert.exe on `folder` and returns the lines it writes on
// standard error, each without `folder` and its separator.
std::vector<std::wstring> QuestionConvertReport(const fs::path& folder) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // Its summary goes nowhere, but to a handle that takes it: with none,
    // writing it fails, and the run says so among the lines compared.
    HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = nowhere;
    startup.hStdError = writeEnd;
    std::wstring command = L"\"" + QuestionConvertPath() + L"\" \"" + folder.wstring() + L"\"";
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (started && ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    CloseHandle(readEnd);
    if (!started) return {};
    WaitForSingleObject(process.hProcess, kTimeoutMs);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    std::wstring text(bytes.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    text.data(), static_cast<int>(text.size())));
    std::vector<std::wstring> lines = Lines(text);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::wstring prefix = folder.wstring() + L"\\";
    for (std::wstring& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    }
    return lines;
}

// Holds a file open for writing, letting others only read it, as an editor may.
class FileHeldOpen {
  public:
    // FILE_SHARE_READ alone makes another program's attempt to open the file for writing or
    // deletion fail, while the test can still read it to compare its bytes.
    explicit FileHeldOpen(const fs::path& file)
        : handle_(CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~FileHeldOpen() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    FileHeldOpen(const FileHeldOpen&) = delete;
    FileHeldOpen& operator=(const FileHeldOpen&) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

// Question files that cannot be converted faithfully, each of one kind:
// Latin-1 text, a read-only file, and a file held open by another process.
struct FaultyFile {
    // A test casts 0, 1 and 2 to this type, so the kinds must keep these consecutive values; a
    // kind added here also needs that test's divisor changed.
    enum Kind { Latin1, ReadOnly, HeldOpen };
    static std::string Bytes(Kind kind) {
        // In UTF-8 the byte E9 opens a three-byte sequence, so the newline after it makes the text
        // invalid.
        return kind == Latin1 ? "<?xml version=\"1.0\"?>\n<xmlFile>\ncaf\xE9\n</xmlFile>\n"
                              : TextQuestion("F");
    }
    static const char* Reason(Kind kind) {
        switch (kind) {
            case Latin1:
                return DescribeOutcome(QuestionOutcome::NotUtf8);
            case ReadOnly:
                return DescribeOutcome(QuestionOutcome::ReadOnly);
            case HeldOpen:
                break;
        }
        return DescribeOutcome(QuestionOutcome::HeldByAnotherProgram);
    }
};

// A course with one convertible question file and faulty ones in folders of their own.
class FaultyCourse {
  public:
    FaultyCourse() : root(tree.path() / "course") {
        WriteBytes(root / "good" / "question.xml", TextQuestion("G"));
    }
    ~FaultyCourse() {
        // The destructor's body runs before the members are destroyed, so the attribute is cleared
        // while the files are still there, ahead of the folder's removal.
        for (const fs::path& file : readOnly_)
            SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    // Adds a faulty file; returns the line the closing message gives it.
    std::wstring Add(const std::string& folder, FaultyFile::Kind kind) {
        fs::path file = root / folder / "question.xml";
        // The bytes must be written first: once the file is read-only or held open, this write
        // would fail.
        WriteBytes(file, FaultyFile::Bytes(kind));
        if (kind == FaultyFile::ReadOnly) {
            SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
            readOnly_.push_back(file);
        }
        if (kind == FaultyFile::HeldOpen) held_.push_back(std::make_unique<FileHeldOpen>(file));
        faulty_.push_back({file, kind});
        return fs::path(folder).wstring() + L"\\question.xml: " + Wide(FaultyFile::Reason(kind));
    }
    // A file that could not be held would simply be converted, so tests assert this before they
    // start the program.
    bool AllHeld() const {
        return std::all_of(held_.begin(), held_.end(), [](const auto& h) { return h->held(); });
    }
    bool FaultyUntouched() const {
        return std::all_of(faulty_.begin(), faulty_.end(), [](const auto& f) {
            return ReadBytes(f.first) == FaultyFile::Bytes(f.second);
        });
    }

    // Members are destroyed in reverse order, so `tree` stays first: the handles in `held_` are
    // closed before the folder is removed, and Windows would not delete a file held that way.
    TempFolder tree;
    fs::path root;

  private:
    std::vector<fs::path> readOnly_;
    std::vector<std::unique_ptr<FileHeldOpen>> held_;
    std::vector<std::pair<fs::path, FaultyFile::Kind>> faulty_;
};

// Starts Velmora, chooses `folder` in its picker and returns its closing message.
HWND ConvertWithVelmora(Velmora& velmora, const fs::path& folder) {
    // A failure at any step up to the closing message comes back as null, so a caller needs one
    // assertion on the result.
    if (!velmora.started()) return nullptr;
    HWND picker = OpenPicker();
    if (picker == nullptr || !SelectFolder(velmora.process(), picker, folder)) return nullptr;
    Sleep(500);
    PressButton(picker, IDOK);
    return WaitForWindow(kMessageCaption, kTimeoutMs);
}

// The closing message's form, the same whatever it says: owned by the host
// dialog, system-modal (so on top), an icon and one OK button.
// The stop icon, system-modal, one OK button, owned by the host dialog, as the box shows them.
void ExpectClosingMessageForm(HWND box) {
    EXPECT_EQ(WindowText(GetWindow(box, GW_OWNER)), L"Velmora");
    MessageBoxLook look = LookAtMessageBox(box);
    EXPECT_NE(look.icon, nullptr);
    EXPECT_TRUE(look.topmost);
    EXPECT_TRUE(look.ownerDisabled);
    // Compares the whole list, so a second button or another caption fails as well.
    EXPECT_EQ(look.buttons, (std::vector<std::pair<int, std::wstring>>{{IDOK, L"OK"}}));
}

void CloseClosingMessage(HWND box) {
    // The message box's one button is OK.
    PressButton(box, IDOK);
}

TEST(VelmoraTest, ConvertsTheChosenCourseAndSaysSo) {
    Course course;
    Velmora velmora;
    ASSERT_TRUE(velmora.started());
    HWND picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(HasChildText(picker, L"Velmora converter"));
    ASSERT_TRUE(SelectFolder(velmora.process(), picker, course.root));
    Sleep(500);
    // The pictures are kept for a person to look at; no test compares them.
    SaveScreenshot(ArtifactPath(L"run-1-picker.bmp"));
    PressButton(picker, IDOK);

    HWND box = WaitForWindow(kMessageCaption, kTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageText(box), L"utility completed");
    ExpectClosingMessageForm(box);
    SaveScreenshot(ArtifactPath(L"run-2-message.bmp"));
    // The conversion is over before the message shows.
    EXPECT_EQ(ReadBytes(course.root / "question.xml"), TextQuestion("OWN"));
    // The box is still open while these files are read. The part nested inside q1 shows that the
    // walk goes on below a folder that has a question file itself.
    EXPECT_EQ(ReadBytes(course.root / "unit 1" / "q1" / "question.xml"), ConvertedQuestion("Q1"));
    EXPECT_EQ(ReadBytes(course.root / "unit 1" / "q1" / "part" / "question.xml"),
              ConvertedQuestion("Q1P"));
    EXPECT_EQ(ReadBytes(course.root / "unit 2" / "q2" / "question.xml"), ConvertedQuestion("Q2"));

    CloseClosingMessage(box);
    EXPECT_TRUE(velmora.Ended(kTimeoutMs));
    // Read after the wait above, when the code is final.
    EXPECT_EQ(velmora.ExitCode(), 0u);
    SaveScreenshot(ArtifactPath(L"run-3-ended.bmp"));
}

TEST(VelmoraTest, CancellingThePickerShowsTheSameMessageAndTouchesNothing) {
    Course course;
    Velmora velmora;
    ASSERT_TRUE(velmora.started());
    HWND picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    // A convertible course is selected before cancelling, so untouched files show that the cancel
    // counted and not that nothing was chosen. The result is not asserted, as the outcome must be
    // the same either way.
    SelectFolder(velmora.process(), picker, course.root);
    PressButton(picker, IDCANCEL);

    HWND box = WaitForWindow(kMessageCaption, kTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageText(box), L"utility completed");
    ExpectClosingMessageForm(box);
    SaveScreenshot(ArtifactPath(L"cancel-message.bmp"));
    CloseClosingMessage(box);
    EXPECT_TRUE(velmora.Ended(kTimeoutMs));
    EXPECT_TRUE(course.Untouched(course.root));
}

TEST(VelmoraTest, SaysSoWhenNoQuestionFileWasFound) {
    Course course;
    fs::create_directories(course.tree.path() / "empty");
    struct Case {
        fs::path folder;
        std::wstring sentence;
    };
    // Each sentence follows the folder's path directly, so the empty folder gives just "<path>."
    // and the question folder gives "<path>: a folder's own question.xml…". The second folder has
    // a question file but no folder below it.
    const Case kCases[] = {
        {course.tree.path() / "empty", L"."},
        {course.root / "unit 2" / "q2",
         L": a folder's own question.xml is never converted; choose the course folder above it."},
    };
    // Each case runs a program of its own, which must have closed before the next one starts
    // looking for windows by the same captions.
    for (const Case& c : kCases) {
        Velmora velmora;
        HWND box = ConvertWithVelmora(velmora, c.folder);
        ASSERT_NE(box, nullptr) << c.folder;
        EXPECT_EQ(MessageText(box), L"utility completed\n\nNo question file found below " +
                                        c.folder.wstring() + c.sentence);
        ExpectClosingMessageForm(box);
        CloseClosingMessage(box);
        EXPECT_TRUE(velmora.Ended(kTimeoutMs));
    }
    SaveScreenshot(ArtifactPath(L"nothing-found-ended.bmp"));
    EXPECT_TRUE(course.Untouched(course.root));
}

TEST(VelmoraTest, NamesEachFileLeftAsItWasWithItsReason) {
    FaultyCourse course;
    std::vector<std::wstring> expected = {
        course.Add("unit 1\\latin", FaultyFile::Latin1),
        course.Add("unit 1\\locked", FaultyFile::ReadOnly),
        course.Add("held", FaultyFile::HeldOpen),
    };
    ASSERT_TRUE(course.AllHeld());
    Velmora velmora;
    HWND box = ConvertWithVelmora(velmora, course.root);
    ASSERT_NE(box, nullptr);
    SaveScreenshot(ArtifactPath(L"left-message.bmp"));

    std::vector<std::wstring> lines = Lines(MessageText(box));
    // Nine lines are the sentence, a blank, the count, and two lines for each of three files.
    ASSERT_EQ(lines.size(), 9u) << MessageText(box);
    EXPECT_EQ(lines[0], L"utility completed");
    EXPECT_EQ(lines[1], L"");
    EXPECT_EQ(lines[2], L"3 question files were left as they were:");
    std::vector<std::wstring> named = JoinedEntries({lines.begin() + 3, lines.end()});
    // Files are named in the order the walk meets them, which need not be the order they were
    // added in, so both sides are sorted.
    EXPECT_EQ(Sorted(named), Sorted(expected));
    // The command-line converter says the same of the same tree, in the same order.
    EXPECT_EQ(QuestionConvertReport(course.root), named);
    ExpectClosingMessageForm(box);

    // Checked while the course still holds its files open and read-only, so the program had no
    // chance to change them later.
    EXPECT_TRUE(course.FaultyUntouched());
    EXPECT_EQ(ReadBytes(course.root / "good" / "question.xml"), ConvertedQuestion("G"));
    CloseClosingMessage(box);
    EXPECT_TRUE(velmora.Ended(kTimeoutMs));
    EXPECT_EQ(velmora.ExitCode(), 0u);
}

TEST(VelmoraTest, NamesTheFirstTenFilesLeftAndCountsTheRest) {
    FaultyCourse course;
    std::vector<std::wstring> all;
    for (int i = 0; i < 15; ++i) {
        // Counting 0 to 14 through three kinds gives five files of each.
        auto kind = static_cast<FaultyFile::Kind>(i % 3);
        all.push_back(course.Add("q" + std::to_string(i), kind));
    }
    ASSERT_TRUE(course.AllHeld());
    Velmora velmora;
    HWND box = ConvertWithVelmora(velmora, course.root);
    ASSERT_NE(box, nullptr);
    SaveScreenshot(ArtifactPath(L"left-many-message.bmp"));

    std::vector<std::wstring> lines = Lines(MessageText(box));
    // 24 lines are three at the top, ten files of two lines each, and the line that counts the
    // other 15 - 10 = 5.
    ASSERT_EQ(lines.size(), 24u) << MessageText(box);
    EXPECT_EQ(lines[2], L"15 question files were left as they were:");
    EXPECT_EQ(lines[23], L"\u2026 and 5 more");
    // Takes indexes 3 to 22, the ten pairs, and leaves out the counting line at 23, which has no
    // partner.
    std::vector<std::wstring> named = JoinedEntries({lines.begin() + 3, lines.begin() + 23});
    ASSERT_EQ(named.size(), 10u);
    // Which ten are named depends on the walk, so each is only looked up among the fifteen here;
    // the order is checked against the report below.
    for (const std::wstring& line : named) {
        EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line;
    }
    // The first ten the walk met, as the command-line converter lists them.
    std::vector<std::wstring> report = QuestionConvertReport(course.root);
    ASSERT_EQ(report.size(), 15u);
    EXPECT_EQ(Sorted(report), Sorted(all));
    EXPECT_EQ(std::vector<std::wstring>(report.begin(), report.begin() + 10), named);
    ExpectClosingMessageForm(box);

    EXPECT_TRUE(course.FaultyUntouched());
    CloseClosingMessage(box);
    EXPECT_TRUE(velmora.Ended(kTimeoutMs));
}

TEST(VelmoraTest, AChosenFolderThatHasGoneEndsAtOnceWithoutAMessage) {
    Course course;
    Velmora velmora;
    ASSERT_TRUE(velmora.started());
    HWND picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(SelectFolder(velmora.process(), picker, course.root));
    Sleep(500);
    // The new place is inside the same temporary folder, so the move is a plain rename and the
    // course is still removed at the end.
    fs::path moved = course.tree.path() / "moved away";
    // The folder must go after it is selected and before OK is pressed, so that the picker hands
    // over a path that no longer exists.
    fs::rename(course.root, moved);
    PressButton(picker, IDOK);

    bool messageShown = false;
    bool ended = WaitFor(
        [&] {
            // A zero timeout looks for the message without waiting. Looking on every try catches a
            // message that shows for a while before the program ends, which one look at the end
            // would miss.
            if (WaitForWindow(kMessageCaption, 0) != nullptr) messageShown = true;
            return velmora.Ended(0);
        },
        kTimeoutMs);
    SaveScreenshot(ArtifactPath(L"gone-ended.bmp"));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(messageShown);
    EXPECT_TRUE(course.Untouched(moved));
}

// A find on a root folder yields no entry, so choosing one ends the run as a
// folder that has gone does: a wildcard find there would convert a whole drive.
TEST(VelmoraTest, ADrivesRootEndsAtOnceWithoutAMessageAndTouchesNothing) {
    const fs::path drive = L"V:\\";
    ASSERT_NE(GetDriveTypeW(drive.c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR))
        << "the test_drive fixture gives the prefix a drive V:";
    // Puts a course on the drive, so that a run which did walk the root would have files to
    // convert and be noticed.
    Course course(drive);
    Velmora velmora;
    ASSERT_TRUE(velmora.started());
    HWND picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    // The item text is given because a root has no filename. On failure the output shows one '?'
    // for each character of the selected label, since the stream takes narrow text.
    ASSERT_TRUE(SelectFolder(velmora.process(), picker, drive, L"V:"))
        << "selected: " << std::string(SelectedItem(velmora.process(), picker).size(), '?');
    Sleep(500);
    SaveScreenshot(ArtifactPath(L"root-picker.bmp"));
    PressButton(picker, IDOK);

    bool messageShown = false;
    bool ended = WaitFor(
        [&] {
            if (WaitForWindow(kMessageCaption, 0) != nullptr) messageShown = true;
            return velmora.Ended(0);
        },
        kTimeoutMs);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(messageShown);
    EXPECT_TRUE(course.Untouched(course.root));
    std::error_code ignored;
    // This course lies on the drive and not in the temporary folder, so it is removed here, after
    // its files have been compared.
    fs::remove_all(course.root, ignored);
}

}  // namespace
