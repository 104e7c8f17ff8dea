#include "tools/interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace interrupt {
namespace {

// What a signal handler may touch: lock-free atomics, nothing else.
std::atomic<bool> requested{false};
std::atomic<int> status{0};

#ifdef _WIN32
// Ctrl-C and Ctrl-Break end the run as SIGINT does on POSIX.
constexpr int kSigintStatus = 130;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    int none = 0;
    if (!status.compare_exchange_strong(none, kSigintStatus)) {
        TerminateProcess(GetCurrentProcess(), kSigintStatus);
    }
    requested.store(true);
    return TRUE;
}
#else
void OnSignal(int signal) {
    int none = 0;
    if (!status.compare_exchange_strong(none, 128 + signal)) {
        // The second: ended by the signal itself, at once.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    requested.store(true);
}
#endif

}  // namespace

void Install() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

const std::atomic<bool>& Requested() { return requested; }

int ExitStatus() { return status.load(); }

}  // namespace interrupt
