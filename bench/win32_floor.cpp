// win32-floor floor|read FOLDER: the least I/O a safe converter must do on
// Windows (see win32_floor_walk.h), or only the reads, on every question file
// below FOLDER; the Win32 counterpart of io-patterns.

#include <cstdio>
#include <string>

#include "bench/win32_floor_walk.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || (std::wstring(argv[1]) != L"floor" && std::wstring(argv[1]) != L"read")) {
        std::fputs("usage: win32-floor floor|read FOLDER\n", stderr);
        return 2;
    }
    FloorMode mode = std::wstring(argv[1]) == L"floor" ? FloorMode::Rewrite : FloorMode::ReadOnly;
    wchar_t full[32768];
    DWORD length = GetFullPathNameW(argv[2], 32768, full, nullptr);
    if (length == 0 || length >= 32768) return 2;
    unsigned long files = 0;
    FloorWalk(L"\\\\?\\" + std::wstring(full, length), mode, files);
    std::printf("%lu question files\n", files);
    return 0;
}
