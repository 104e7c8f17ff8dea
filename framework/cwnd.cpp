#include "cwnd.h"

#include <utility>

#include "cwinapp.h"

bool CWnd::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    UINT commandId = message == WM_COMMAND ? LOWORD(wParam) : 0;
    const MessageEntry* entry = FindMessageEntry(GetMessageTable(), message, commandId);
    if (entry == nullptr) {
        // Commands the window does not take go on to the application.
        if (message == WM_COMMAND && lParam == 0 && CWinApp::Current() != nullptr &&
            CWinApp::Current()->OnCmdMsg(commandId)) {
            result = 0;
            return true;
        }
        return false;
    }
    // The flag of this dispatch: a message the handler sends to this same
    // window is dispatched with a flag of its own.
    bool defaultWanted = false;
    bool* outer = std::exchange(defaultWanted_, &defaultWanted);
    result = entry->handler(*this, wParam, lParam);
    defaultWanted_ = outer;
    return !defaultWanted;
}
