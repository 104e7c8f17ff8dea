#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "picker/dir_dialog.h"
#include "test_tree.h"
#include "win_ui.h"

namespace {

constexpr DWORD kTimeoutMs = 20000;

struct PlacementCase {
    int clientWidth, clientHeight, screenWidth, screenHeight;
    PickerPlacement expected;
};

TEST(PlacePickerTest, CentresByClientSizeThenGrows) {
    const PlacementCase kCases[] = {
        {400, 300, 1920, 1080, {760, 390, 425, 360}},
        {401, 301, 1920, 1080, {759, 389, 426, 361}},
        {2000, 1200, 1919, 1079, {-40, -60, 2025, 1260}},  // rounds toward zero
        {0, 0, 800, 600, {400, 300, 25, 60}},
    };
    for (const PlacementCase& c : kCases) {
        PickerPlacement p =
            PlacePicker(c.clientWidth, c.clientHeight, c.screenWidth, c.screenHeight);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
    }
}

struct DialogSearch {
    bool visibleOnly;
    HWND found;
};

BOOL CALLBACK FindOwnDialog(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<DialogSearch*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t className[32] = L"";
    GetClassNameW(window, className, 32);
    if (process == GetCurrentProcessId() && (!search->visibleOnly || IsWindowVisible(window)) &&
        std::wstring(className) == L"#32770") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND OwnPicker(bool visibleOnly = true) {
    DialogSearch search{visibleOnly, nullptr};
    EnumWindows(&FindOwnDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Runs Browse on this thread while `drive` looks at the picker from another
// and closes it. `shown` tells whether a picker appeared at all.
BOOL BrowseWhile(CDirDialog& picker, const std::function<void(HWND)>& drive,
                 bool* shown = nullptr) {
    std::atomic<bool> done{false};
    std::atomic<bool> appeared{false};
    std::thread driver([&] {
        HWND window = nullptr;
        WaitFor([&] { return done || (window = OwnPicker()) != nullptr; }, kTimeoutMs);
        if (window == nullptr) {
            // A picker that never showed must not hold the test up either.
            if (!done && (window = OwnPicker(false)) != nullptr) PressButton(window, IDCANCEL);
            return;
        }
        appeared = true;
        drive(window);
        // Whatever the check found, the picker must not stay open.
        if (IsWindow(window)) PressButton(window, IDCANCEL);
    });
    BOOL result = picker.Browse();
    done = true;
    driver.join();
    if (shown != nullptr) *shown = appeared;
    return result;
}

// What the picker's code sends to the windows of this thread: each change of
// place and z-order, and each enabling or disabling of OK.
std::vector<WINDOWPOS> placements;
std::vector<LPARAM> enableOkRequests;
std::vector<std::wstring> selectionRequests;

LRESULT CALLBACK WatchMessages(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == WM_WINDOWPOSCHANGING) {
        placements.push_back(*reinterpret_cast<const WINDOWPOS*>(message->lParam));
    }
    if (code == HC_ACTION && message->message == BFFM_ENABLEOK) {
        enableOkRequests.push_back(message->lParam);
    }
    if (code == HC_ACTION && message->message == BFFM_SETSELECTIONW && message->wParam == TRUE) {
        selectionRequests.emplace_back(reinterpret_cast<const wchar_t*>(message->lParam));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Watches the messages of this thread while it lives.
class MessageWatch {
  public:
    MessageWatch() {
        placements.clear();
        enableOkRequests.clear();
        selectionRequests.clear();
        hook_ = SetWindowsHookExW(WH_CALLWNDPROC, &WatchMessages, nullptr, GetCurrentThreadId());
    }
    ~MessageWatch() { UnhookWindowsHookEx(hook_); }
    MessageWatch(const MessageWatch&) = delete;
    MessageWatch& operator=(const MessageWatch&) = delete;

  private:
    HHOOK hook_;
};

TEST(CDirDialogTest, OpensCentredTopmostWithOkEnabled) {
    CDirDialog picker;
    RECT rect{}, client{};
    BOOL okEnabled = FALSE;
    HWND picked = nullptr;
    MessageWatch watch;
    BrowseWhile(picker, [&](HWND window) {
        picked = window;
        // Placed when the shell reports the picker open, as it appears.
        WaitFor([&] { return GetWindowRect(window, &rect) && rect.left > 0; }, kTimeoutMs);
        Sleep(300);
        GetWindowRect(window, &rect);
        GetClientRect(window, &client);
        okEnabled = IsWindowEnabled(GetDlgItem(window, IDOK));
        SaveScreenshot(ArtifactPath(L"picker-open.bmp"));
    });

    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // Grown by 25 x 60 after being centred by its client size.
    EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - (width - 25)) / 2);
    EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - (height - 60)) / 2);
    EXPECT_GT(width - (client.right - client.left), 0);
    EXPECT_TRUE(okEnabled);
    EXPECT_EQ(std::count(enableOkRequests.begin(), enableOkRequests.end(), FALSE), 0);
    // Put above all other windows. (Wine keeps no WS_EX_TOPMOST on the
    // shell's picker, so the request itself is what is checked.)
    bool topmost = false;
    for (const WINDOWPOS& p : placements) {
        if (p.hwnd == picked && p.hwndInsertAfter == HWND_TOPMOST && p.x == rect.left &&
            p.y == rect.top && p.cx == width && p.cy == height) {
            topmost = true;
        }
    }
    EXPECT_TRUE(topmost);
}

TEST(CDirDialogTest, SetsTheCaptionOrKeepsTheShellsOwn) {
    std::wstring kept, set;
    CDirDialog plain;
    BrowseWhile(plain, [&](HWND window) { kept = WindowText(window); });
    CDirDialog captioned;
    captioned.windowCaption = L"Pick a course";
    BrowseWhile(captioned, [&](HWND window) {
        WaitFor([&] { return WindowText(window) == L"Pick a course"; }, kTimeoutMs);
        set = WindowText(window);
    });
    EXPECT_FALSE(kept.empty());
    EXPECT_NE(kept, L"Pick a course");
    EXPECT_EQ(set, L"Pick a course");
}

TEST(CDirDialogTest, ShowsOpenWithoutAPrompt) {
    bool open = false, prompt = false, noOpen = true;
    CDirDialog plain;
    BrowseWhile(plain, [&](HWND window) { open = HasChildText(window, L"Open"); });
    CDirDialog prompted;
    prompted.promptText = L"Velmora converter";
    BrowseWhile(prompted, [&](HWND window) {
        prompt = HasChildText(window, L"Velmora converter");
        noOpen = !HasChildText(window, L"Open");
    });
    EXPECT_TRUE(open);
    EXPECT_TRUE(prompt);
    EXPECT_TRUE(noOpen);
}

// Records what the picker reports and can refuse every selection.
class WatchingPicker : public CDirDialog {
  public:
    BOOL OnSelectionChanged(const std::wstring& path, std::wstring& statusText) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lastPath_ = path;
        if (refuse) statusText = L"Not a course folder";
        return !refuse;
    }
    std::wstring LastPath() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastPath_;
    }
    bool refuse = false;

  private:
    std::mutex mutex_;
    std::wstring lastPath_;
};

TEST(CDirDialogTest, SelectsTheInitialFolderWithoutTrailingBackslashAndBlank) {
    TempFolder tree;
    fs::create_directory(tree.path() / "course");
    std::wstring folder = (tree.path() / "course").wstring();
    WatchingPicker picker;
    picker.initialSelection = folder + L"\\ \t";
    MessageWatch watch;
    BOOL chosen = BrowseWhile(picker, [&](HWND window) {
        // Wine's picker now and then drops a selection asked for while it
        // opens; the same path asked for again selects it.
        if (!WaitFor([&] { return picker.LastPath() == folder; }, 3000)) {
            SendMessageW(window, BFFM_SETSELECTIONW, TRUE,
                         reinterpret_cast<LPARAM>(picker.initialSelection.c_str()));
            WaitFor([&] { return picker.LastPath() == folder; }, kTimeoutMs);
        }
        PressButton(window, IDOK);
    });
    ASSERT_FALSE(selectionRequests.empty());
    EXPECT_EQ(selectionRequests.front(), folder) << "asked for as the picker opened";
    EXPECT_EQ(picker.initialSelection, folder);
    EXPECT_EQ(picker.LastPath(), folder);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(picker.chosenPath, folder);
}

TEST(CDirDialogTest, ABlankInitialSelectionBecomesEmpty) {
    CDirDialog picker;
    picker.initialSelection = L" \t ";
    MessageWatch watch;
    BrowseWhile(picker, [](HWND) {});
    EXPECT_EQ(picker.initialSelection, L"");
    EXPECT_TRUE(selectionRequests.empty()) << "no folder is preselected";
}

TEST(CDirDialogTest, ARootThatCannotBeUsedReturnsFalseWithoutAWindow) {
    const std::wstring kRoots[] = {L"Q:\\no such\\folder\\at all", std::wstring(260, L'a'),
                                   L"C:\\" + std::wstring(300, L'b')};
    for (const std::wstring& root : kRoots) {
        CDirDialog picker;
        picker.rootPath = root;
        bool shown = true;
        EXPECT_FALSE(BrowseWhile(
            picker, [](HWND) {}, &shown));
        EXPECT_FALSE(shown) << root.size();
    }
}

TEST(CDirDialogTest, TheHookFillsTheStatusLineAndDisablesOk) {
    TempFolder tree;
    std::wstring folder = tree.path().wstring();
    WatchingPicker picker;
    picker.refuse = true;
    picker.statusTextEnabled = TRUE;
    bool status = false;
    MessageWatch watch;
    BrowseWhile(picker, [&](HWND window) {
        // A change of selection made once the picker is open, as the user's would be.
        WaitFor(
            [&] {
                SendMessageW(window, BFFM_SETSELECTIONW, TRUE,
                             reinterpret_cast<LPARAM>(folder.c_str()));
                return picker.LastPath() == folder;
            },
            kTimeoutMs);
        status = WaitFor([&] { return HasChildText(window, L"Not a course folder"); }, kTimeoutMs);
        SaveScreenshot(ArtifactPath(L"picker-status.bmp"));
    });
    EXPECT_TRUE(status);
    // OK is disabled as the hook asks. (Wine's picker enables it again with
    // its own check of the selection, so the request is what is checked.)
    EXPECT_NE(std::count(enableOkRequests.begin(), enableOkRequests.end(), FALSE), 0);
}

TEST(CDirDialogTest, CancelReturnsFalse) {
    CDirDialog picker;
    bool shown = false;
    EXPECT_FALSE(BrowseWhile(
        picker, [](HWND window) { PressButton(window, IDCANCEL); }, &shown));
    EXPECT_TRUE(shown);
}

}  // namespace
