// console-interrupt EVENT DELAY NOTE PROGRAM [ARGUMENT]...: starts PROGRAM in
// this program's console, with its standard handles, and after DELAY
// milliseconds sends it EVENT ("ctrl-c" or "ctrl-break") as the console
// does when the keys are pressed. How the event was sent is written to the
// file NOTE. Exits with the program's exit status; 250 and above are this
// helper's own failures.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kUsage = 250;
constexpr int kNotStarted = 251;
constexpr int kNotSent = 252;
constexpr int kNoEnd = 253;

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Ctrl-C goes to every process of the console, this one too: it lets it pass.
BOOL WINAPI LetPass(DWORD) { return TRUE; }

// A thread started in `process` at kernel32's CtrlRoutine, which is how
// Windows itself hands a console's event to a process: it calls the
// process's handlers as GenerateConsoleCtrlEvent would have them called.
bool StartControlRoutine(HANDLE process, DWORD event) {
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    if (routine == nullptr) return false;
    HANDLE thread =
        CreateRemoteThread(process, nullptr, 0, routine,
                           reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
}

// Ctrl-C reaches every process of the console (it cannot be sent to one
// group alone); Ctrl-Break the program's own group.
bool Send(DWORD event, const PROCESS_INFORMATION& program, std::string& note) {
    DWORD group = event == CTRL_C_EVENT || UnderWine() ? 0 : program.dwProcessId;
    if (GenerateConsoleCtrlEvent(event, group)) {
        note = "sent by GenerateConsoleCtrlEvent";
        return true;
    }
    DWORD error = GetLastError();
    note = "GenerateConsoleCtrlEvent failed with error " + std::to_string(error);
    // Wine 8 sends no Ctrl-Break that way: its console refuses it.
    if (event == CTRL_BREAK_EVENT && StartControlRoutine(program.hProcess, event)) {
        note += "; sent by starting the console's CtrlRoutine in the process";
        return true;
    }
    return false;
}

void WriteNote(const wchar_t* file, const std::string& note) {
    FILE* out = _wfopen(file, L"wb");
    if (out == nullptr) return;
    std::fputs((note + "\n").c_str(), out);
    std::fclose(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) return kUsage;
    std::wstring name = argv[1];
    if (name != L"ctrl-c" && name != L"ctrl-break") return kUsage;
    DWORD event = name == L"ctrl-c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    DWORD delay = wcstoul(argv[2], nullptr, 10);
    // Each quoted; none here holds a quote or ends in a backslash.
    std::wstring line;
    for (int i = 4; i < argc; ++i) line += (i > 4 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION program{};
    // A group of its own for Ctrl-Break, as on Windows; not under Wine,
    // where a process in one takes no event from CtrlRoutine either.
    DWORD flags = event == CTRL_BREAK_EVENT && !UnderWine() ? CREATE_NEW_PROCESS_GROUP : 0;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &program)) {
        WriteNote(argv[3], "not started: error " + std::to_string(GetLastError()));
        return kNotStarted;
    }
    SetConsoleCtrlHandler(LetPass, TRUE);
    Sleep(delay);
    std::string note;
    bool sent = Send(event, program, note);
    WriteNote(argv[3], note);
    int status = sent ? 0 : kNotSent;
    DWORD code = 0;
    if (WaitForSingleObject(program.hProcess, 120000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(program.hProcess, &code)) {
        TerminateProcess(program.hProcess, 1);
        status = kNoEnd;
    }
    CloseHandle(program.hProcess);
    CloseHandle(program.hThread);
    return status != 0 ? status : static_cast<int>(code);
}
