#pragma once

#include "cwnd.h"

// A modal dialog built from a dialog template resource.
class CDialog : public CWnd {
  public:
    CDialog(UINT templateId, CWnd* parent);

    // Shows the dialog and returns when it has ended, with the result given
    // to EndDialog, or -1 when it could not be made.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    // Called before the dialog is shown; TRUE gives the focus to its first control.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    static const MessageTable messageTable;

  protected:
    const MessageTable* GetMessageTable() const override;

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    CWnd* parent_;
};
