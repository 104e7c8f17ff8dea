// The host dialog and the framework under it, in this test's own process:
// the program's resources are linked into the test.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "app/velmora_app.h"
#include "app/velmora_dlg.h"
#include "win_ui.h"

namespace {

TEST(PlaceIconTest, CentresRoundingTowardZero) {
    struct Case {
        int width, height;
        LONG x, y;
    };
    // The expected values follow (size - 32 + 1) / 2 with C++ integer division. 37 gives 6 / 2 =
    // 3, 30 gives -1 / 2 = 0 and 0 gives -31 / 2 = -15; rounding down would give -1 and -16 for
    // the last two, so these cases pin the rounding.
    const Case kCases[] = {
        {36, 36, 2, 2}, {37, 37, 3, 3}, {30, 30, 0, 0}, {0, 0, -15, -15}, {100, 40, 34, 4}};
    for (const Case& c : kCases) {
        POINT at = PlaceIcon(c.width, c.height, 32, 32);
        EXPECT_EQ(at.x, c.x) << c.width;
        EXPECT_EQ(at.y, c.y) << c.height;
    }
}

TEST(MessageTableTest, HostTableChainsToTheDialogs) {
    const MessageTable* table = &CVelmoraDlg::messageTable;
    EXPECT_NE(FindMessageEntry(table, WM_PAINT, 0), nullptr);
    EXPECT_NE(FindMessageEntry(table, WM_QUERYDRAGICON, 0), nullptr);
    EXPECT_NE(FindMessageEntry(table, WM_COMMAND, IDOK), nullptr);
    EXPECT_NE(FindMessageEntry(table, WM_COMMAND, IDCANCEL), nullptr);
    EXPECT_EQ(FindMessageEntry(table, WM_COMMAND, 0xE146), nullptr);
    EXPECT_EQ(FindMessageEntry(table, WM_SIZE, 0), nullptr);
    // Looked up from CDialog's table alone, WM_PAINT has no entry, so the one found above belongs
    // to a table nearer the host.
    EXPECT_EQ(FindMessageEntry(&CDialog::messageTable, WM_PAINT, 0), nullptr);
}

TEST(MessageTableTest, TheApplicationTakesTheHelpCommandAndNothingElse) {
    CVelmoraApp app;
    EXPECT_TRUE(app.OnCmdMsg(0xE146));
    EXPECT_FALSE(app.OnCmdMsg(0xE140));
    EXPECT_FALSE(app.OnCmdMsg(IDOK));
}

// A window whose handler dispatches a second message to the same window
// while it handles the first, as a SendMessage to itself would.
class NestingWindow : public CWnd {
  public:
    bool Take(UINT message) {
        LRESULT result = 0;
        return Dispatch(message, 0, 0, result);
    }
    void OnOuter() {
        // The order matters: the outer request is already made when the nested dispatch starts. If
        // both dispatches shared one flag, the inner one could clear it or set it for the outer,
        // and the outer return value would be wrong.
        if (outerDefault) Default();
        innerHandled = Take(WM_APP + 2);
    }
    void OnInner() {
        if (innerDefault) Default();
    }
    bool outerDefault = false, innerDefault = false, innerHandled = false;

  protected:
    const MessageTable* GetMessageTable() const override;
};

const MessageEntry kNestingMessages[] = {
    {WM_APP + 1, 0, &CallHandler<NestingWindow, &NestingWindow::OnOuter>},
    {WM_APP + 2, 0, &CallHandler<NestingWindow, &NestingWindow::OnInner>},
};
constexpr MessageTable kNestingTable = MakeMessageTable(nullptr, kNestingMessages);
const MessageTable* NestingWindow::GetMessageTable() const { return &kNestingTable; }

TEST(DispatchTest, EachDispatchKeepsItsOwnRequestForTheDefault) {
    struct Case {
        bool outerDefault, innerDefault;
    };
    // {true, false} shows that the inner dispatch does not wipe the outer request, and {false,
    // true} that the inner request does not leak outward. In the first, outerHandled is false and
    // innerHandled is true.
    for (const Case& c :
         {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        NestingWindow window;
        window.outerDefault = c.outerDefault;
        window.innerDefault = c.innerDefault;
        bool outerHandled = window.Take(WM_APP + 1);
        EXPECT_EQ(outerHandled, !c.outerDefault) << c.outerDefault << c.innerDefault;
        EXPECT_EQ(window.innerHandled, !c.innerDefault) << c.outerDefault << c.innerDefault;
    }
}

// The host dialog without its conversion run, so that it stays open for
// looking at; everything else is CVelmoraDlg's own.
class OpenHostDialog : public CVelmoraDlg {
  public:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // WM_APP is posted, not sent, so it waits in the queue until the dialog's message loop
        // takes it. Sent, it would run the check inside OnInitDialog, before the dialog had
        // finished opening.
        PostMessageW(GetSafeHwnd(), WM_APP, 0, 0);
        return TRUE;
    }
    // The check ends the dialog.
    void RunChecks() { check(*this); }
    // Must be set before DoModal, since calling an empty std::function throws. A check that did
    // not end the dialog would leave DoModal waiting.
    std::function<void(OpenHostDialog&)> check;
    static const MessageTable messageTable;

  protected:
    const MessageTable* GetMessageTable() const override { return &messageTable; }
};

const MessageEntry kCheckMessages[] = {
    {WM_APP, 0, &CallHandler<OpenHostDialog, &OpenHostDialog::RunChecks>},
};
// Chaining to CVelmoraDlg's table keeps the host's handling of WM_PAINT and WM_QUERYDRAGICON in
// reach; this table adds just WM_APP.
const MessageTable OpenHostDialog::messageTable =
    MakeMessageTable(&CVelmoraDlg::messageTable, kCheckMessages);

// The messages that reach this thread's windows while it lives.
std::vector<UINT> seenMessages;

// A WH_CALLWNDPROC hook is called for sent messages before the window procedure gets them.
// Messages taken from the queue do not pass through it, so the painting test sends WM_PAINT
// itself.
LRESULT CALLBACK WatchMessages(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION)
        seenMessages.push_back(reinterpret_cast<const CWPSTRUCT*>(lParam)->message);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(HostDialogTest, OffersItsIconForDragging) {
    CVelmoraApp app;
    // LoadIconW hands out a shared icon: loading the same resource again gives the same handle, so
    // the test can compare handles instead of pictures.
    HICON expected = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(expected, nullptr);
    LRESULT offered = 0;
    OpenHostDialog dialog;
    dialog.check = [&](OpenHostDialog& host) {
        offered = host.SendMessage(WM_QUERYDRAGICON);
        host.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(reinterpret_cast<HICON>(offered), expected);
}

TEST(HostDialogTest, TheDialogsOwnButtonsEndIt) {
    CVelmoraApp app;
    for (int button : {IDOK, IDCANCEL}) {
        OpenHostDialog dialog;
        dialog.check = [&](OpenHostDialog& host) {
            // Built as a real click builds it: the button's id in the low word, BN_CLICKED in the
            // high word, the button's window in lParam. The check makes no EndDialog call, so
            // DoModal returns only if the dialog's own handling ends it.
            host.SendMessage(WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(host.GetSafeHwnd(), button)));
        };
        EXPECT_EQ(dialog.DoModal(), button);
    }
}

TEST(HostDialogTest, PaintsTheIconOnlyWhileMinimised) {
    CVelmoraApp app;
    // The two erase flags and `iconic` start at the value that fails their expectation, so a check
    // that did not run cannot pass.
    bool iconic = false, erasedIconic = false, erasedRestored = true;
    OpenHostDialog dialog;
    dialog.check = [&](OpenHostDialog& host) {
        HWND window = host.GetSafeHwnd();
        HHOOK hook =
            SetWindowsHookExW(WH_CALLWNDPROC, &WatchMessages, nullptr, GetCurrentThreadId());
        ShowWindow(window, SW_MINIMIZE);
        iconic = IsIconic(window);
        // Minimising can send messages of its own; clearing here leaves just those that come with
        // the WM_PAINT below. SendMessage returns when the painting is done, so the list is
        // complete when it is counted.
        seenMessages.clear();
        host.SendMessage(WM_PAINT);
        erasedIconic = std::count(seenMessages.begin(), seenMessages.end(), WM_ICONERASEBKGND) > 0;
        ShowWindow(window, SW_RESTORE);
        seenMessages.clear();
        host.SendMessage(WM_PAINT);
        erasedRestored =
            std::count(seenMessages.begin(), seenMessages.end(), WM_ICONERASEBKGND) > 0;
        UnhookWindowsHookEx(hook);
        host.EndDialog(IDOK);
    };
    dialog.DoModal();
    EXPECT_TRUE(iconic);
    EXPECT_TRUE(erasedIconic) << "the minimised window paints its icon";
    EXPECT_FALSE(erasedRestored) << "a restored window paints as a dialog";
}

// A small bitmap to draw on, filled with one colour.
class Canvas {
  public:
    Canvas(int width, int height) : width_(width), height_(height) {
        HDC screen = GetDC(nullptr);
        dc_ = CreateCompatibleDC(screen);
        // Made from the screen's context, not from dc_: a new memory context holds a monochrome
        // bitmap of one pixel, and a bitmap compatible with that would lose the icon's colours.
        bitmap_ = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        old_ = SelectObject(dc_, bitmap_);
        HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
        RECT all{0, 0, width, height};
        FillRect(dc_, &all, magenta);
        DeleteObject(magenta);
    }
    ~Canvas() {
        // The bitmap must be out of the context before it is deleted, because GDI does not delete
        // a bitmap that is still selected.
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return dc_; }
    std::vector<COLORREF> Pixels() const {
        std::vector<COLORREF> pixels;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) pixels.push_back(GetPixel(dc_, x, y));
        }
        return pixels;
    }

  private:
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

TEST(HostDialogTest, DrawsTheIconAtTheComputedPlace) {
    // DrawIcon draws at the system icon size, and the places below are worked out for 32: a client
    // of 37 gives (37 - 32 + 1) / 2 = 3.
    ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    struct Case {
        int size;
        int at;
    };
    for (const Case& c : {Case{36, 2}, Case{37, 3}, Case{30, 0}}) {
        Canvas drawn(c.size, c.size), expected(c.size, c.size), shifted(c.size, c.size);
        RECT client{0, 0, c.size, c.size};
        DrawCentredIcon(drawn.dc(), client, icon);
        DrawIcon(expected.dc(), c.at, c.at, icon);
        // One pixel off in both directions: it shows that the comparison can tell places apart,
        // which a blank icon would not allow.
        DrawIcon(shifted.dc(), c.at + 1, c.at + 1, icon);
        EXPECT_EQ(drawn.Pixels(), expected.Pixels()) << c.size;
        EXPECT_NE(drawn.Pixels(), shifted.Pixels()) << c.size;
    }
}

struct IconMessage {
    HWND window;
    WPARAM which;
    LPARAM icon;
};
// WM_SETICON as sent, and the dialogs this thread initialises, in order.
std::vector<IconMessage> iconMessages;
std::vector<HWND> dialogsInitialised;
// Runs parallel to dialogsInitialised: entry i is how many WM_SETICON this thread's windows had
// been sent when dialog i got WM_INITDIALOG.
std::vector<size_t> iconMessagesAtInit;

LRESULT CALLBACK WatchIcons(int code, WPARAM wParam, LPARAM lParam) {
    const auto* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && m->message == WM_SETICON) {
        iconMessages.push_back({m->hwnd, m->wParam, m->lParam});
    }
    if (code == HC_ACTION && m->message == WM_INITDIALOG) {
        dialogsInitialised.push_back(m->hwnd);
        iconMessagesAtInit.push_back(iconMessages.size());
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The real host dialog, its conversion run and all: the picker is cancelled
// and the closing message looked at, then closed.
TEST(HostDialogTest, SetsBothIconsThenRunsAndClosesWithAStopBox) {
    CVelmoraApp app;
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(icon, nullptr);
    iconMessages.clear();
    dialogsInitialised.clear();
    iconMessagesAtInit.clear();
    MessageBoxLook look;
    bool pickerShown = false, boxShown = false;
    // DoModal blocks the test's thread, so a second thread works the windows. It goes on to wait
    // for the box even when no picker came, because an unanswered box would keep DoModal from
    // returning.
    std::thread driver([&] {
        HWND picker = WaitForWindow(L"Browse to the Starting course folder:", 20000);
        pickerShown = picker != nullptr;
        if (picker != nullptr) PressButton(picker, IDCANCEL);
        HWND box = WaitForWindow(L"question conversion", 20000);
        boxShown = box != nullptr;
        if (box == nullptr) return;
        Sleep(300);
        look = LookAtMessageBox(box);
        PressButton(box, IDOK);
    });
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &WatchIcons, nullptr, GetCurrentThreadId());
    CVelmoraDlg dialog;
    INT_PTR result = dialog.DoModal();
    UnhookWindowsHookEx(hook);
    // Joined before `look` and the two flags are read, as the driver writes them.
    driver.join();

    EXPECT_EQ(result, IDOK);
    ASSERT_GE(dialogsInitialised.size(), 2u) << "the host dialog, then the picker";
    HWND host = dialogsInitialised[0];
    // The first two WM_SETICON the host gets: big, then small, with the
    // program's icon, both before the picker opens.
    std::vector<IconMessage> toHost;
    for (const IconMessage& m : iconMessages) {
        if (m.window == host) toHost.push_back(m);
    }
    ASSERT_GE(toHost.size(), 2u);
    EXPECT_EQ(toHost[0].which, WPARAM{ICON_BIG});
    EXPECT_EQ(toHost[0].icon, reinterpret_cast<LPARAM>(icon));
    EXPECT_EQ(toHost[1].which, WPARAM{ICON_SMALL});
    EXPECT_EQ(toHost[1].icon, reinterpret_cast<LPARAM>(icon));
    EXPECT_GE(iconMessagesAtInit[1], 2u) << "set before the picker opens";

    EXPECT_TRUE(pickerShown);
    ASSERT_TRUE(boxShown);
    // MB_ICONHAND | MB_SYSTEMMODAL: the stop icon, above every window,
    // the host disabled beneath it, and one OK button.
    EXPECT_EQ(look.icon, LoadIconW(nullptr, IDI_HAND));
    // Without this, a box with no icon and a failed LoadIconW would compare equal above.
    EXPECT_NE(look.icon, nullptr);
    EXPECT_TRUE(look.topmost);
    EXPECT_TRUE(look.ownerDisabled);
    ASSERT_EQ(look.buttons.size(), 1u);
    EXPECT_EQ(look.buttons[0].first, IDOK);
    EXPECT_EQ(look.buttons[0].second, L"OK");
}

}  // namespace
