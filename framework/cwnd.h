#pragma once

#include <windows.h>

#include "message_table.h"

// A window of the program, taking its messages through a message table.
class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return hwnd_; }
    BOOL IsIconic() const { return ::IsIconic(hwnd_); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(hwnd_, message, wParam, lParam);
    }
    void GetClientRect(RECT* rect) const { ::GetClientRect(hwnd_, rect); }

    // The base painting: what the window would do without a handler of its own.
    void OnPaint() { Default(); }

  protected:
    // Leaves the message in hand to the window's default handling.
    void Default() {
        if (defaultWanted_ != nullptr) *defaultWanted_ = true;
    }

    // Runs the table's handler for a message. False when there is none, or
    // the handler asked for the default handling.
    bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    HWND hwnd_ = nullptr;

  private:
    // The flag of the dispatch in hand, or none outside one.
    bool* defaultWanted_ = nullptr;
};

// A paint context for the duration of one WM_PAINT.
class CPaintDC {
  public:
    explicit CPaintDC(const CWnd& window) : window_(window.GetSafeHwnd()) {
        dc_ = BeginPaint(window_, &paint_);
    }
    ~CPaintDC() { EndPaint(window_, &paint_); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return dc_; }

  private:
    HWND window_;
    PAINTSTRUCT paint_;
    HDC dc_;
};
