/*
 * Opens the shell's folder picker through CDirDialog and checks what it is asked, what it shows
 * and what comes back. Browse blocks the test's thread, so BrowseWhile starts a second thread that
 * finds the window, works it and closes it. Meanwhile a message hook can record into globals what
 * is sent to the windows of the test's thread, and import patches record or replace the shell's
 * own functions. A MessageWatch clears the hook's globals and must exist before Browse is called,
 * on the same thread; RecordedBrowse resets its own record.
 */
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "picker/dir_dialog.h"
#include "test_tree.h"
#include "tests/import_patch.h"
#include "win_ui.h"

namespace {

constexpr DWORD kTimeoutMs = 20000;

struct PlacementCase {
    int clientWidth, clientHeight, screenWidth, screenHeight;
    PickerPlacement expected;
};

TEST(PlacePickerTest, CentresByClientSizeThenGrows) {
    // The place is (screen - client) / 2 and the size is the client's plus 25 by 60. The first
    // case gives (1920 - 400) / 2 = 760 and (1080 - 300) / 2 = 390, then 425 by 360. In the third,
    // -81 / 2 is -40 and -121 / 2 is -60, where rounding down would give -41 and -61.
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

// Matches a top-level window of this process whose class is #32770, the system's dialog class, and
// stops at the first. Another dialog open in this process would match as well, so a test must have
// just one open at a time.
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

// Returns null when nothing matches. EnumWindows' own result is not used, since it is FALSE when
// the callback stops early too.
HWND OwnPicker(bool visibleOnly = true) {
    DialogSearch search{visibleOnly, nullptr};
    EnumWindows(&FindOwnDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Runs Browse on this thread while `drive` looks at the picker from another
// and closes it. `shown` tells whether a picker appeared at all.
BOOL BrowseWhile(CDirDialog& picker, const std::function<void(HWND)>& drive,
                 bool* shown = nullptr) {
    // Tells the driver that Browse has returned, so that it stops waiting for a window that will
    // not come. Both flags are atomic because the two threads share them.
    std::atomic<bool> done{false};
    std::atomic<bool> appeared{false};
    std::thread driver([&] {
        HWND window = nullptr;
        // Once `done` is set the search is skipped and `window` stays null, so a driver that finds
        // no picker leaves without calling `drive`.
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
    // The join must come before the return: the driver uses locals of this function and of the
    // test, and what `drive` writes is complete only after it.
    driver.join();
    if (shown != nullptr) *shown = appeared;
    return result;
}

// What the picker's code sends to the windows of this thread: each change of
// place and z-order, and each enabling or disabling of OK.
std::vector<WINDOWPOS> placements;
std::vector<LPARAM> enableOkRequests;
// Only requests that name a folder by its path; those that pass an item list are left out.
std::vector<std::wstring> selectionRequests;
std::vector<std::wstring> statusTexts;
// BFFM_SETSTATUSTEXTW and BFFM_ENABLEOK in the order sent, with ENABLEOK's lParam.
std::vector<std::pair<UINT, LPARAM>> statusAndEnable;
// The picker's client and window size when it was first asked to go topmost,
// before that request moved or grew it.
SIZE clientBeforeTopmost{-1, -1};
SIZE windowBeforeTopmost{-1, -1};

LRESULT CALLBACK WatchMessages(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == WM_WINDOWPOSCHANGING) {
        const auto* place = reinterpret_cast<const WINDOWPOS*>(message->lParam);
        // WM_WINDOWPOSCHANGING comes before the change is made, so both rectangles still show the
        // old size. The negative width set by MessageWatch marks that nothing is measured yet,
        // which keeps later topmost requests from overwriting the first.
        if (place->hwndInsertAfter == HWND_TOPMOST && clientBeforeTopmost.cx < 0) {
            RECT client{}, window{};
            GetClientRect(message->hwnd, &client);
            GetWindowRect(message->hwnd, &window);
            clientBeforeTopmost = {client.right, client.bottom};
            windowBeforeTopmost = {window.right - window.left, window.bottom - window.top};
        }
        // Copied, as the structure belongs to the sender and is valid just while the message is
        // handled. The texts below are copied for the same reason.
        placements.push_back(*place);
    }
    if (code == HC_ACTION && message->message == BFFM_SETSTATUSTEXTW) {
        statusTexts.emplace_back(reinterpret_cast<const wchar_t*>(message->lParam));
        statusAndEnable.emplace_back(BFFM_SETSTATUSTEXTW, 0);
    }
    if (code == HC_ACTION && message->message == BFFM_ENABLEOK) {
        statusAndEnable.emplace_back(BFFM_ENABLEOK, message->lParam);
    }
    if (code == HC_ACTION && message->message == BFFM_ENABLEOK) {
        enableOkRequests.push_back(message->lParam);
    }
    // With TRUE in wParam, lParam points at a path; with FALSE it is an item list and must not be
    // read as text.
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
        statusTexts.clear();
        statusAndEnable.clear();
        clientBeforeTopmost = windowBeforeTopmost = {-1, -1};
        // The hook covers the calling thread alone, so the watch has to be made on the thread that
        // calls Browse.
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
        // The rectangle is read again after a pause, so that it is the settled one and not that of
        // a step on the way.
        Sleep(300);
        GetWindowRect(window, &rect);
        GetClientRect(window, &client);
        okEnabled = IsWindowEnabled(GetDlgItem(window, IDOK));
        SaveScreenshot(ArtifactPath(L"picker-open.bmp"));
    });

    // Taking the growth off again gives the size the centring used: a picker 425 wide on a screen
    // of 1920 is expected at (1920 - 400) / 2 = 760.
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // Grown by 25 x 60 after being centred by its client size.
    EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - (width - 25)) / 2);
    EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - (height - 60)) / 2);
    EXPECT_GT(width - (client.right - client.left), 0);
    // Centred by the client size it had before it grew, measured as it was
    // asked to move; its window size then was larger, so centring by that
    // would place it elsewhere.
    ASSERT_GT(clientBeforeTopmost.cx, 0);
    EXPECT_GT(windowBeforeTopmost.cx, clientBeforeTopmost.cx);
    EXPECT_GT(windowBeforeTopmost.cy, clientBeforeTopmost.cy);
    EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - clientBeforeTopmost.cx) / 2);
    EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - clientBeforeTopmost.cy) / 2);
    EXPECT_EQ(width, clientBeforeTopmost.cx + 25);
    EXPECT_EQ(height, clientBeforeTopmost.cy + 60);
    EXPECT_TRUE(okEnabled);
    EXPECT_EQ(std::count(enableOkRequests.begin(), enableOkRequests.end(), FALSE), 0);
    // Put above all other windows. (Wine keeps no WS_EX_TOPMOST on the
    // shell's picker, so the request itself is what is checked.)
    bool topmost = false;
    // One single request has to go topmost and carry the final place and size; separate requests
    // for each would not pass.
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
        // The window can be visible before its caption is set, so the test waits for the text
        // instead of reading it once.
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
        // A given prompt replaces "Open" and is not shown beside it.
        noOpen = !HasChildText(window, L"Open");
    });
    EXPECT_TRUE(open);
    EXPECT_TRUE(prompt);
    EXPECT_TRUE(noOpen);
}

// Records what the picker reports and can refuse every selection.
class WatchingPicker : public CDirDialog {
  public:
    // Called on the thread that runs Browse, while LastPath is called from the driver, hence the
    // mutex. FALSE asks for OK to be disabled, and a status text is written just when refusing.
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
    // Trimmed in two steps: the blank and the tab go first, which bares the backslash, and then
    // that goes, leaving `folder`.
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
    // The first request is the picker's own; a repeat from the driver would come later in the
    // list.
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
    // The empty function leaves the closing to BrowseWhile, which presses Cancel.
    BrowseWhile(picker, [](HWND) {});
    EXPECT_EQ(picker.initialSelection, L"");
    EXPECT_TRUE(selectionRequests.empty()) << "no folder is preselected";
}

TEST(CDirDialogTest, ARootThatCannotBeUsedReturnsFalseWithoutAWindow) {
    // A path that does not exist, one of exactly 260 characters, which leaves no room for the NUL
    // in a MAX_PATH buffer, and one of 303.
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
                // Sent again at each poll, until OnSelectionChanged has been given this folder.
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

// Whether the calling thread is in a single-threaded COM apartment.
bool InSingleThreadedApartment() {
    // Joining a multithreaded apartment fails with RPC_E_CHANGED_MODE on a thread that is already
    // in a single-threaded one. If it succeeds, the thread was not in one, and the join must be
    // undone, or asking would leave the thread in an apartment.
    HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(joined)) {
        CoUninitialize();
        return false;
    }
    return joined == RPC_E_CHANGED_MODE;
}

TEST(CDirDialogTest, CancelReturnsFalse) {
    CDirDialog picker;
    bool shown = false;
    EXPECT_FALSE(BrowseWhile(
        picker, [](HWND window) { PressButton(window, IDCANCEL); }, &shown));
    // Tells a cancelled picker from one that did not open, as both make Browse return FALSE.
    EXPECT_TRUE(shown);
}

using BrowseFunction = LPITEMIDLIST(WINAPI*)(LPBROWSEINFOW);
using PathFunction = BOOL(WINAPI*)(LPCITEMIDLIST, LPWSTR);

// What the picker handed the shell, and what the shell gave back.
struct BrowseCall {
    const CDirDialog* picker = nullptr;
    BrowseFunction realBrowse = nullptr;
    BROWSEINFOW record{};
    bool displayBufferIsChosenPath = false;
    std::wstring title;
    std::wstring rootFolder;  // the file-system path of pidlRoot
    int imageAfter = -1;
    bool inApartment = false;  // as the shell was called
};
// Global because the replacement must keep the shell function's signature and so cannot be handed
// a context of its own.
BrowseCall browseCall;

LPITEMIDLIST WINAPI RecordingBrowse(LPBROWSEINFOW info) {
    // Copied before the real call. Its pointers may be dead once Browse has returned, so the title
    // and the root are turned into strings here, and the tests compare the remaining pointers
    // without following them.
    browseCall.record = *info;
    browseCall.displayBufferIsChosenPath =
        info->pszDisplayName == browseCall.picker->chosenPath.data() &&
        browseCall.picker->chosenPath.size() == MAX_PATH;
    browseCall.title = info->lpszTitle != nullptr ? info->lpszTitle : L"(none)";
    wchar_t root[MAX_PATH] = L"";
    if (info->pidlRoot != nullptr) SHGetPathFromIDListW(info->pidlRoot, root);
    browseCall.rootFolder = root;
    browseCall.inApartment = InSingleThreadedApartment();
    LPITEMIDLIST chosen = browseCall.realBrowse(info);
    // The shell fills iImage during the call, so it is read afterwards.
    browseCall.imageAfter = info->iImage;
    return chosen;
}

// Browse with the shell's picker watched, while `drive` works it.
BOOL RecordedBrowse(CDirDialog& picker, const std::function<void(HWND)>& drive) {
    ImportPatch patch("shell32.dll", "SHBrowseForFolderW",
                      reinterpret_cast<void*>(&RecordingBrowse));
    EXPECT_TRUE(patch.patched());
    browseCall = BrowseCall{};
    browseCall.picker = &picker;
    // Must be stored before Browse, because RecordingBrowse calls the real picker through it.
    browseCall.realBrowse = patch.original<BrowseFunction>();
    return BrowseWhile(picker, drive);
}

TEST(CDirDialogTest, JoinsASingleThreadedApartmentForThePickerAndLeavesIt) {
    // Wine's shell joins one of its own inside the call, so it is looked at as
    // the shell is called.
    ASSERT_FALSE(InSingleThreadedApartment());
    CDirDialog picker;
    RecordedBrowse(picker, [](HWND window) { PressButton(window, IDCANCEL); });
    EXPECT_TRUE(browseCall.inApartment);
    EXPECT_FALSE(InSingleThreadedApartment());
}

TEST(CDirDialogTest, HandsTheShellARecordWithoutOwnerAndWithItsFlags) {
    struct Case {
        BOOL statusTextEnabled;
        const wchar_t* prompt;
        UINT flags;
        const wchar_t* title;
    };
    // The two flag values differ by the one bit 4, which goes with statusTextEnabled. An empty
    // prompt yields the title Open.
    const Case kCases[] = {{FALSE, L"", 9, L"Open"},
                           {TRUE, L"Velmora converter", 13, L"Velmora converter"}};
    for (const Case& c : kCases) {
        CDirDialog picker;
        picker.statusTextEnabled = c.statusTextEnabled;
        picker.promptText = c.prompt;
        // Any value but null would do: the check below then fails if the lambda does not run.
        HWND owner = reinterpret_cast<HWND>(1);
        MessageWatch watch;
        RecordedBrowse(picker, [&](HWND window) { owner = GetWindow(window, GW_OWNER); });
        const BROWSEINFOW& r = browseCall.record;
        EXPECT_EQ(r.hwndOwner, nullptr);
        EXPECT_EQ(owner, nullptr) << "the picker has no owner window";
        EXPECT_EQ(r.pidlRoot, nullptr);
        EXPECT_TRUE(browseCall.displayBufferIsChosenPath) << "chosenPath, 260 characters";
        EXPECT_EQ(browseCall.title, c.title);
        EXPECT_EQ(r.ulFlags, c.flags);
        EXPECT_NE(r.lpfn, nullptr);
        EXPECT_EQ(r.lParam, reinterpret_cast<LPARAM>(&picker));
        if (!c.statusTextEnabled) {
            EXPECT_TRUE(statusTexts.empty()) << "no status line to fill";
        }
    }
}

TEST(CDirDialogTest, AValidRootIsTheTopOfTheTreeAndTheImageIndexIsTheShells) {
    TempFolder tree;
    fs::create_directory(tree.path() / "top");
    fs::create_directory(tree.path() / "top" / "course");
    std::wstring top = (tree.path() / "top").wstring();
    std::wstring course = (tree.path() / "top" / "course").wstring();
    WatchingPicker picker;
    picker.rootPath = top;
    // Differs from any index the checks below accept, so the last one shows that Browse wrote the
    // field.
    picker.imageIndex = -7;
    std::wstring rootItem;
    HTREEITEM sibling = reinterpret_cast<HTREEITEM>(1);
    BOOL chosen = RecordedBrowse(picker, [&](HWND window) {
        HWND view = FindWindowExW(window, nullptr, L"SysTreeView32", nullptr);
        auto root = reinterpret_cast<HTREEITEM>(SendMessageW(view, TVM_GETNEXTITEM, TVGN_ROOT, 0));
        wchar_t text[MAX_PATH] = L"";
        TVITEMW item{};
        item.mask = TVIF_TEXT;
        item.hItem = root;
        item.pszText = text;
        item.cchTextMax = MAX_PATH;
        // The driver is a thread of the picker's own process, so the tree view can write into
        // `text` directly; the message does not carry pointers across processes.
        if (root != nullptr &&
            SendMessageW(view, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
            rootItem = text;
        }
        // Asks for the item after the root at the same level; null means that nothing stands
        // beside it.
        sibling = reinterpret_cast<HTREEITEM>(
            SendMessageW(view, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(root)));
        WaitFor(
            [&] {
                SendMessageW(window, BFFM_SETSELECTIONW, TRUE,
                             reinterpret_cast<LPARAM>(course.c_str()));
                return picker.LastPath() == course;
            },
            kTimeoutMs);
        PressButton(window, IDOK);
    });
    EXPECT_EQ(browseCall.rootFolder, top) << "the root parsed into pidlRoot";
    EXPECT_EQ(rootItem, L"top");
    EXPECT_EQ(sibling, nullptr) << "the root is the tree's only top";
    ASSERT_TRUE(chosen);
    EXPECT_EQ(picker.chosenPath, course);
    EXPECT_GE(browseCall.imageAfter, 0);
    EXPECT_EQ(picker.imageIndex, browseCall.imageAfter);
}

TEST(CDirDialogTest, TrimsBlanksThenOneSlashOfEitherKind) {
    struct Case {
        const wchar_t* given;
        const wchar_t* trimmed;
    };
    // Blanks are trimmed once, then one slash. The last case shows the order: its text ends in a
    // slash, so no blank goes at first, the slash is taken, and the blank it bared stays.
    const Case kCases[] = {{L"C:\\course/", L"C:\\course"},
                           {L"C:\\course\\ \t", L"C:\\course"},
                           {L"C:\\course//", L"C:\\course/"},
                           {L"C:\\course\\\\", L"C:\\course\\"},
                           {L"C:\\course \\", L"C:\\course "}};
    for (const Case& c : kCases) {
        CDirDialog picker;
        picker.initialSelection = c.given;
        MessageWatch watch;
        BrowseWhile(picker, [](HWND) {});
        EXPECT_EQ(picker.initialSelection, c.trimmed);
        ASSERT_FALSE(selectionRequests.empty()) << c.given;
        EXPECT_EQ(selectionRequests.front(), c.trimmed);
    }
}

TEST(CDirDialogTest, AnItemOutsideTheFileSystemGetsAnEmptyPathAndAnEmptyStatus) {
    TempFolder tree;
    std::wstring folder = tree.path().wstring();
    LPITEMIDLIST computer = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
    WatchingPicker picker;
    picker.statusTextEnabled = TRUE;
    bool sawFolder = false, sawEmpty = false;
    MessageWatch watch;
    BOOL chosen = BrowseWhile(picker, [&](HWND window) {
        // A real folder has to come first: LastPath starts out empty, so the wait below would
        // otherwise end at once without proving anything.
        sawFolder = WaitFor(
            [&] {
                SendMessageW(window, BFFM_SETSELECTIONW, TRUE,
                             reinterpret_cast<LPARAM>(folder.c_str()));
                return picker.LastPath() == folder;
            },
            kTimeoutMs);
        sawEmpty = WaitFor(
            [&] {
                // FALSE says that lParam is an item list, the way to name a place that has no
                // path.
                SendMessageW(window, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(computer));
                return picker.LastPath().empty();
            },
            kTimeoutMs);
        PressButton(window, IDOK);
    });
    // Freed after the picker has closed, since the driver sends it until then.
    CoTaskMemFree(computer);
    EXPECT_TRUE(sawFolder);
    EXPECT_TRUE(sawEmpty) << "My Computer has no file-system path";
    EXPECT_FALSE(chosen);
    // The class's own hook leaves the status empty, and it is sent all the same.
    ASSERT_FALSE(statusTexts.empty());
    EXPECT_EQ(std::count(statusTexts.begin(), statusTexts.end(), L""),
              static_cast<long>(statusTexts.size()));
    EXPECT_GE(statusTexts.size(), 2u) << "one a change of selection";
    // Each status is followed by the hook's answer, TRUE. (Wine's picker sends
    // itself BFFM_ENABLEOK with its own check too, so only these are looked at.)
    for (size_t i = 0; i < statusAndEnable.size(); ++i) {
        if (statusAndEnable[i].first != BFFM_SETSTATUSTEXTW) continue;
        ASSERT_LT(i + 1, statusAndEnable.size());
        EXPECT_EQ(statusAndEnable[i + 1], std::make_pair(UINT{BFFM_ENABLEOK}, LPARAM{TRUE})) << i;
    }
}

// A shell that fills the picker's buffers to the last character, without the
// terminating NUL.
PathFunction realPathOfItem = nullptr;
// Switches FullPathOfItem between the real function and a buffer full of p.
bool fillPathToTheEnd = false;

// Opens no window: it fills the name buffer, sets the index the test expects and returns the item
// list of the temporary folder, from which the path is then asked.
LPITEMIDLIST WINAPI FullNameBrowse(LPBROWSEINFOW info) {
    std::fill(info->pszDisplayName, info->pszDisplayName + MAX_PATH, L'd');
    info->iImage = 5;
    return ILCreateFromPathW(fs::temp_directory_path().wstring().c_str());
}

BOOL WINAPI FullPathOfItem(LPCITEMIDLIST item, LPWSTR path) {
    if (!fillPathToTheEnd) return realPathOfItem(item, path);
    std::fill(path, path + MAX_PATH, L'p');
    return TRUE;
}

TEST(CDirDialogTest, TakesABufferWithoutNulWhole) {
    ImportPatch browse("shell32.dll", "SHBrowseForFolderW",
                       reinterpret_cast<void*>(&FullNameBrowse));
    ImportPatch path("shell32.dll", "SHGetPathFromIDListW",
                     reinterpret_cast<void*>(&FullPathOfItem));
    ASSERT_TRUE(browse.patched());
    ASSERT_TRUE(path.patched());
    // Set before the first Browse, as FullPathOfItem calls through it while fillPathToTheEnd is
    // false.
    realPathOfItem = path.original<PathFunction>();
    // temp_directory_path may end in a backslash, which the path got from a folder's item list
    // does not have, so it is taken off before comparing.
    std::wstring temp = fs::temp_directory_path().wstring();
    while (!temp.empty() && temp.back() == L'\\') temp.pop_back();
    // With false, chosenPath is the real temporary folder and nothing of the 260 d's is left; with
    // true it is all 260 p's, the last character included.
    for (bool full : {false, true}) {
        fillPathToTheEnd = full;
        CDirDialog picker;
        // Called directly, without BrowseWhile: the replaced shell function shows no window that a
        // driver would have to close.
        ASSERT_TRUE(picker.Browse()) << full;
        EXPECT_EQ(picker.chosenPath, full ? std::wstring(MAX_PATH, L'p') : temp);
        EXPECT_EQ(picker.imageIndex, 5);
    }
}

}  // namespace
