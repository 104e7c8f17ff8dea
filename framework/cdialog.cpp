/*
 * Runs a modal dialog and turns its raw messages into calls on a C++ object. DoModal hands `this`
 * to the dialog as its creation parameter; DialogProc keeps it in the window's DWLP_USER slot at
 * WM_INITDIALOG and reads it back for later messages, which go through Dispatch and the message
 * table. OK and Cancel end the dialog with their own identifiers unless overridden, and DoModal
 * returns that value.
 */
#include "cdialog.h"

#include "cwinapp.h"

namespace {

// Messages whose result a dialog procedure returns itself, instead of
// leaving it in DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_INITDIALOG:
            return true;
        default:
            return false;
    }
}

// Calls through these member pointers are still virtual, so a derived class that overrides OnOK or
// OnCancel is reached without a table of its own.
const MessageEntry kDialogMessages[] = {
    {WM_COMMAND, IDOK, &CallHandler<CDialog, &CDialog::OnOK>},
    {WM_COMMAND, IDCANCEL, &CallHandler<CDialog, &CDialog::OnCancel>},
};

}  // namespace

const MessageTable CDialog::messageTable = MakeMessageTable(nullptr, kDialogMessages);

CDialog::CDialog(UINT templateId, CWnd* parent) : templateId_(templateId), parent_(parent) {}

const MessageTable* CDialog::GetMessageTable() const { return &messageTable; }

INT_PTR CDialog::DoModal() {
    CWinApp* app = CWinApp::Current();
    HINSTANCE module = app != nullptr ? app->instance() : GetModuleHandleW(nullptr);
    INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(templateId_),
                                     parent_ != nullptr ? parent_->GetSafeHwnd() : nullptr,
                                     &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // The window is gone once the modal call returns, so its handle must not be used again.
    hwnd_ = nullptr;
    return result;
}

void CDialog::EndDialog(int result) { ::EndDialog(hwnd_, result); }

BOOL CDialog::OnInitDialog() { return TRUE; }

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->hwnd_ = window;
        return dialog->OnInitDialog();
    }
    auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, while the slot is still zero; FALSE
    // leaves them to the dialog manager.
    if (dialog == nullptr) return FALSE;
    LRESULT result = 0;
    if (!dialog->Dispatch(message, wParam, lParam, result)) return FALSE;
    if (ReturnsResultDirectly(message)) return static_cast<INT_PTR>(result);
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}
