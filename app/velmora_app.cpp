#include "app/velmora_app.h"

#include "app/velmora_dlg.h"

namespace {

// The framework's standard help command.
constexpr UINT kHelpCommand = 0xE146;

const MessageEntry kAppMessages[] = {
    {WM_COMMAND, kHelpCommand, &CallHandler<CWinApp, &CWinApp::OnHelp>},
};
constexpr MessageTable kAppTable = MakeMessageTable(nullptr, kAppMessages);

}  // namespace

const MessageTable* CVelmoraApp::GetMessageTable() const { return &kAppTable; }

BOOL CVelmoraApp::InitInstance() {
    CWinApp::InitInstance();
    SetRegistryKey(L"Local AppWizard-Generated Applications");
    CVelmoraDlg dialog;
    mainWindow = &dialog;
    dialog.DoModal();
    mainWindow = nullptr;
    // The dialog is gone: end without a message loop.
    return FALSE;
}
