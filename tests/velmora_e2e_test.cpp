// Velmora.exe as a user meets it: started as a program of its own, its
// picker answered and its closing message read from the screen.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include "test_tree.h"
#include "win_ui.h"

namespace {

constexpr DWORD kTimeoutMs = 30000;
const std::wstring kPickerCaption = L"Browse to the Starting course folder:";
const std::wstring kMessageCaption = L"question conversion";

// A course with two levels of question folders and a question file of its own,
// in a fresh temporary folder or in `base`.
struct Course {
    Course() : root(tree.path() / "course") { Write(); }
    explicit Course(const fs::path& base) : root(base / "course") { Write(); }
    void Write() const {
        WriteBytes(root / "question.xml", TextQuestion("OWN"));
        WriteBytes(root / "unit 1" / "q1" / "question.xml", TextQuestion("Q1"));
        WriteBytes(root / "unit 1" / "q1" / "part" / "question.xml", TextQuestion("Q1P"));
        WriteBytes(root / "unit 2" / "q2" / "question.xml", TextQuestion("Q2"));
    }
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
    Velmora() {
        std::wstring command = L"\"" + VelmoraPath() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process_);
    }
    ~Velmora() {
        if (!started_) return;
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
    RemoteMemory(HANDLE process, size_t bytes)
        : process_(process),
          address_(VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE)) {}
    ~RemoteMemory() {
        if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;

    char* address() const { return static_cast<char*>(address_); }
    bool Write(size_t offset, const void* bytes, size_t count) const {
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
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (item == nullptr) return {};
    constexpr int kChars = 260;
    RemoteMemory remote(process, sizeof(TVITEMW) + kChars * sizeof(wchar_t));
    TVITEMW request{};
    request.mask = TVIF_TEXT;
    request.hItem = item;
    request.pszText = reinterpret_cast<wchar_t*>(remote.address() + sizeof(TVITEMW));
    request.cchTextMax = kChars;
    wchar_t text[kChars] = L"";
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
    RemoteMemory remote(process, (path.size() + 1) * sizeof(wchar_t));
    if (!remote.Write(0, path.c_str(), (path.size() + 1) * sizeof(wchar_t))) return false;
    return WaitFor(
        [&] {
            SendMessageW(picker, BFFM_SETSELECTIONW, TRUE,
                         reinterpret_cast<LPARAM>(remote.address()));
            return SelectedItem(process, picker).find(itemText) != std::wstring::npos;
        },
        kTimeoutMs);
}

bool SelectFolder(HANDLE process, HWND picker, const fs::path& folder) {
    return SelectFolder(process, picker, folder, folder.filename().wstring());
}

HWND OpenPicker() {
    HWND picker = WaitForWindow(kPickerCaption, kTimeoutMs);
    if (picker != nullptr) {
        // Wait until the shell has finished opening it.
        WaitFor([&] { return HasChildText(picker, L"Velmora converter"); }, kTimeoutMs);
        Sleep(500);
    }
    return picker;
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
    SaveScreenshot(ArtifactPath(L"run-1-picker.bmp"));
    PressButton(picker, IDOK);

    HWND box = WaitForWindow(kMessageCaption, kTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(HasChildText(box, L"utility completed"));
    EXPECT_EQ(WindowText(GetWindow(box, GW_OWNER)), L"Velmora");
    // The stop icon, system-modal, one OK button, as the box shows them.
    MessageBoxLook look = LookAtMessageBox(box);
    EXPECT_NE(look.icon, nullptr);
    EXPECT_TRUE(look.topmost);
    EXPECT_TRUE(look.ownerDisabled);
    EXPECT_EQ(look.buttons, (std::vector<std::pair<int, std::wstring>>{{IDOK, L"OK"}}));
    SaveScreenshot(ArtifactPath(L"run-2-message.bmp"));
    // The conversion is over before the message shows.
    EXPECT_EQ(ReadBytes(course.root / "question.xml"), TextQuestion("OWN"));
    EXPECT_EQ(ReadBytes(course.root / "unit 1" / "q1" / "question.xml"), ConvertedQuestion("Q1"));
    EXPECT_EQ(ReadBytes(course.root / "unit 1" / "q1" / "part" / "question.xml"),
              ConvertedQuestion("Q1P"));
    EXPECT_EQ(ReadBytes(course.root / "unit 2" / "q2" / "question.xml"), ConvertedQuestion("Q2"));

    CloseClosingMessage(box);
    EXPECT_TRUE(velmora.Ended(kTimeoutMs));
    EXPECT_EQ(velmora.ExitCode(), 0u);
    SaveScreenshot(ArtifactPath(L"run-3-ended.bmp"));
}

TEST(VelmoraTest, CancellingThePickerShowsTheSameMessageAndTouchesNothing) {
    Course course;
    Velmora velmora;
    ASSERT_TRUE(velmora.started());
    HWND picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    SelectFolder(velmora.process(), picker, course.root);
    PressButton(picker, IDCANCEL);

    HWND box = WaitForWindow(kMessageCaption, kTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(HasChildText(box, L"utility completed"));
    SaveScreenshot(ArtifactPath(L"cancel-message.bmp"));
    CloseClosingMessage(box);
    EXPECT_TRUE(velmora.Ended(kTimeoutMs));
    EXPECT_TRUE(course.Untouched(course.root));
}

TEST(VelmoraTest, AChosenFolderThatHasGoneEndsAtOnceWithoutAMessage) {
    Course course;
    Velmora velmora;
    ASSERT_TRUE(velmora.started());
    HWND picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(SelectFolder(velmora.process(), picker, course.root));
    Sleep(500);
    fs::path moved = course.tree.path() / "moved away";
    fs::rename(course.root, moved);
    PressButton(picker, IDOK);

    bool messageShown = false;
    bool ended = WaitFor(
        [&] {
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
    Course course(drive);
    Velmora velmora;
    ASSERT_TRUE(velmora.started());
    HWND picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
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
    fs::remove_all(course.root, ignored);
}

}  // namespace
