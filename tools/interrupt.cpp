#include "tools/interrupt.h"

#include <cstdlib>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace interrupt {
namespace {

// Sooner than this after the first, an interrupt is the first sent again:
// no one presses Ctrl-C twice that fast meaning "now", and a sender such as
// `timeout` signals the process and its group one right after the other.
constexpr long long kRepeatNanoseconds = 500'000'000;

// What a signal handler may touch: lock-free atomics, nothing else.
std::atomic<bool> requested{false};
std::atomic<long long> firstAt{0};  // 0 until the first interrupt
std::atomic<int> firstSignal{0};

// Counts an interrupt that came at `now` (never 0); true when it is a second
// one, which is to end the process at once.
bool IsSecond(long long now, int signal) {
    long long none = 0;
    if (firstAt.compare_exchange_strong(none, now)) {
        firstSignal.store(signal);
        requested.store(true);
        return false;
    }
    return now - none >= kRepeatNanoseconds;
}

#ifdef _WIN32
long long Now() { return static_cast<long long>(GetTickCount64()) * 1'000'000 + 1; }

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (IsSecond(Now(), static_cast<int>(event))) {
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
    return TRUE;
}
#else
static_assert(std::atomic<long long>::is_always_lock_free, "a signal handler needs it lock-free");

long long Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec + 1;
}

void OnSignal(int signal) {
    if (!IsSecond(Now(), signal)) return;
    // Ended by the signal itself, as soon as this handler returns.
    ::signal(signal, SIG_DFL);
    raise(signal);
}
#endif

}  // namespace

void Install() {
#ifdef _WIN32
    // A process started with Ctrl-C ignored keeps it so: Windows calls no
    // handler for it then.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // One handler at a time on a thread, so that the first is counted whole.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
#endif
}

const std::atomic<bool>& Requested() { return requested; }

void EndAsInterrupted() {
#ifdef _WIN32
    std::exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
#else
    int signal = firstSignal.load();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Not reached: the signal's default action ends the process.
    _exit(128 + signal);
#endif
}

}  // namespace interrupt
