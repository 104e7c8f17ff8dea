/*
 * Hosts the conversion run in a dialog and draws its icon while it is minimised. The constructor
 * loads the icon that OnInitDialog, OnPaint and OnQueryDragIcon share. OnInitDialog sets it on the
 * window and then makes the whole run, which ends the dialog before initialisation returns.
 */
#include "app/velmora_dlg.h"

#include "app/run_conversion.h"
#include "framework/cwinapp.h"

namespace {

const MessageEntry kHostMessages[] = {
    {WM_PAINT, 0, &CallHandler<CVelmoraDlg, &CVelmoraDlg::OnPaint>},
    {WM_QUERYDRAGICON, 0, &CallCursorHandler<CVelmoraDlg, &CVelmoraDlg::OnQueryDragIcon>},
};

// Gives null when no module holds the icon group.
HICON LoadMainIcon() {
    HINSTANCE module = FindResourceModule(MAKEINTRESOURCEW(IDR_MAINFRAME), RT_GROUP_ICON);
    return module != nullptr ? LoadIconW(module, MAKEINTRESOURCEW(IDR_MAINFRAME)) : nullptr;
}

}  // namespace

POINT PlaceIcon(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
    // A 33-pixel client and a 32-pixel icon give 1. If the icon is larger the position is
    // negative: 20 and 32 give -5.
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

void DrawCentredIcon(HDC dc, const RECT& client, HICON icon) {
    POINT at = PlaceIcon(client.right - client.left, client.bottom - client.top,
                         GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    DrawIcon(dc, at.x, at.y, icon);
}

CVelmoraDlg::CVelmoraDlg(CWnd* parent)
    : CDialog(IDD_VELMORA_DIALOG, parent), iconHandle(LoadMainIcon()) {}

const MessageTable CVelmoraDlg::messageTable =
    MakeMessageTable(&CDialog::messageTable, kHostMessages);

const MessageTable* CVelmoraDlg::GetMessageTable() const { return &messageTable; }

BOOL CVelmoraDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(iconHandle));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(iconHandle));
    RunConversion(*this);
    return TRUE;
}

void CVelmoraDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(*this);
    // The background goes first, since the icon is drawn over it.
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT client;
    GetClientRect(&client);
    DrawCentredIcon(dc.GetSafeHdc(), client, iconHandle);
}

HCURSOR CVelmoraDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(iconHandle); }
