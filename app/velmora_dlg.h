#pragma once

#include "app/resource.h"
#include "framework/cdialog.h"

// Where the minimised window draws its icon: centred, rounding toward zero.
POINT PlaceIcon(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

// Draws `icon` in the middle of a client area, as a minimised window shows it.
void DrawCentredIcon(HDC dc, const RECT& client, HICON icon);

// The host dialog: the whole conversion run takes place while it starts.
class CVelmoraDlg : public CDialog {
  public:
    explicit CVelmoraDlg(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnPaint();
    HCURSOR OnQueryDragIcon();

    static const MessageTable messageTable;

  protected:
    const MessageTable* GetMessageTable() const override;

  private:
    HICON iconHandle;
};
