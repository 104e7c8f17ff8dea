// Velmora's conversion of a chosen folder as Velmora.exe runs it once its
// picker has closed, without the picker and the message box, so that it can
// be timed beside question-convert.exe.
//
// usage: velmora-run FOLDER [WORKERS]   (WORKERS: Velmora's own by default)

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "app/run_conversion.h"
#include "convert/walk/question_tree.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: velmora-run FOLDER [WORKERS]\n", stderr);
        return 2;
    }
    unsigned workers = argc == 3 ? static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10)) : 0;
    if (workers == 0 || workers > kMostWorkers) workers = DefaultWorkers();
    std::wstring message = ConvertChosenFolder(argv[1], workers);
    // The closing message, for a look at what the run did.
    std::fputws(message.c_str(), stdout);
    std::fputws(L"\n", stdout);
    return 0;
}
