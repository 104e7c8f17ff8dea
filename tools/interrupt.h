#pragma once

#include <atomic>

// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on a Windows console): the first
// asks the run to stop, so that it hands out no more work, finishes what it
// has begun and reports; then the process ends as the interrupt would have
// ended it untaken, so that a script that started it stops too. A second,
// half a second or more after the first, ends the process at once, as a
// kill would; one sooner is the same interrupt sent twice (`timeout` sends
// its SIGTERM to the process and then to its group).
namespace interrupt {

// Takes SIGINT and SIGTERM, but leaves one the process was started ignoring
// (by `nohup`, or as a script's background job) ignored.
void Install();
// Set by the first interrupt.
const std::atomic<bool>& Requested();
// Ends the process as the first interrupt would have: by its signal, its
// default action restored (the shell shows 130 for SIGINT, 143 for
// SIGTERM); on Windows with STATUS_CONTROL_C_EXIT, as a program that
// Ctrl-C ends. Only once the run has reported, and only if Requested().
[[noreturn]] void EndAsInterrupted();

}  // namespace interrupt
