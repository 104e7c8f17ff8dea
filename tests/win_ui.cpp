/*
 * Helpers for driving and inspecting windows from outside the process that owns them, plus
 * screenshots and paths derived from the running executable. Waiting is done by polling: a
 * condition is retried until it holds or time runs out, and the search for a window by caption
 * builds on that. Caption matching and child listing read text through one message-based routine,
 * so they treat an unresponsive window as having empty text. Screenshot pixels are copied through
 * GDI and written out as a BMP file assembled by hand.
 */
#include "win_ui.h"

namespace {

struct Search {
    const std::wstring* caption;
    HWND found;
};

BOOL CALLBACK MatchCaption(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    // The whole caption must match, including case. Returning FALSE ends the enumeration at the
    // first hit.
    if (IsWindowVisible(window) && WindowText(window) == *search->caption) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectText(HWND window, LPARAM data) {
    reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(WindowText(window));
    return TRUE;
}

// Appends the low byte first, as BMP fields require; through Put32, 54 becomes the bytes 36 00 00
// 00 in hex.
void Put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

// The condition runs at least once, even with a zero timeout. The limit is checked only between
// calls, so a slow condition can overrun it.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!condition()) {
        // Unsigned subtraction keeps the elapsed time right when the tick counter wraps to zero.
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(50);
    }
    return true;
}

HWND WaitForWindow(const std::wstring& caption, DWORD timeoutMs) {
    Search search{&caption, nullptr};
    WaitFor(
        [&] {
            EnumWindows(&MatchCaption, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeoutMs);
    return search.found;
}

std::wstring WindowText(HWND window) {
    // WM_GETTEXT reaches controls of other processes too, unlike GetWindowText.
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
    // One extra character leaves room for the terminator: "OK" reports 2, gets a buffer of 3 and
    // is cut back to 2.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 2000, &copied);
    // If the second message times out, copied stays 0 and the result is empty.
    text.resize(copied < text.size() ? copied : 0);
    return text;
}

std::vector<std::wstring> ChildTexts(HWND window) {
    std::vector<std::wstring> texts;
    // Enumeration also descends into nested children, not just direct ones.
    EnumChildWindows(window, &CollectText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

bool HasChildText(HWND window, const std::wstring& text) {
    for (const std::wstring& child : ChildTexts(window)) {
        if (child == text) return true;
    }
    return false;
}

MessageBoxLook LookAtMessageBox(HWND box) {
    MessageBoxLook look;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        wchar_t className[32] = L"";
        GetClassNameW(child, className, 32);
        LONG style = GetWindowLongW(child, GWL_STYLE);
        if (_wcsicmp(className, L"Button") == 0) {
            look.buttons.emplace_back(GetDlgCtrlID(child), WindowText(child));
        } else if (_wcsicmp(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            look.icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        }
    }
    look.topmost = (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    HWND owner = GetWindow(box, GW_OWNER);
    // A box without an owner reports false.
    look.ownerDisabled = owner != nullptr && !IsWindowEnabled(owner);
    return look;
}

// Posting returns before the dialog handles the click, so callers must wait for its effect.
void PressButton(HWND dialog, int buttonId) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, buttonId)));
}

bool SaveScreenshot(const std::wstring& file) {
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    // GetDIBits needs the bitmap deselected from any device context.
    SelectObject(memory, old);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // BMP rows are padded to multiples of four bytes: 1366 pixels take 4098 bytes, rounded up to
    // 4100.
    int rowBytes = ((width * 3 + 3) / 4) * 4;
    std::string pixels(static_cast<size_t>(rowBytes) * height, '\0');
    GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
              DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    std::string bmp = "BM";
    Put32(bmp, static_cast<unsigned>(14 + 40 + pixels.size()));
    Put32(bmp, 0);
    // Pixels start after the 14-byte file header and 40-byte info header; 24-bit images need no
    // colour table.
    Put32(bmp, 14 + 40);
    bmp.append(reinterpret_cast<const char*>(&header), sizeof header);
    bmp += pixels;

    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(out, bmp.data(), static_cast<DWORD>(bmp.size()), &written, nullptr);
    CloseHandle(out);
    return ok && written == bmp.size();
}

std::wstring ArtifactPath(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, length);
    folder.resize(folder.find_last_of(L'\\'));
    folder += L"\\artifacts";
    // An already existing folder makes this call fail harmlessly, so its result is ignored.
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + name;
}

namespace {

// A program of the Windows build, by its path below the build folder.
std::wstring BuiltProgram(const std::wstring& below) {
    wchar_t self[MAX_PATH];
    std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    path.resize(path.find_last_of(L'\\'));
    // The first cut drops the executable's name, the second its folder: b\tests\t.exe becomes
    // b\tests, then b.
    path.resize(path.find_last_of(L'\\'));
    return path + L"\\" + below;
}

}  // namespace

std::wstring VelmoraPath() { return BuiltProgram(L"app\\Velmora.exe"); }

std::wstring QuestionConvertPath() { return BuiltProgram(L"tools\\question-convert.exe"); }
