#pragma once

#include <atomic>

// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on a Windows console): the first
// asks the run to stop, so that it hands out no more work, finishes what it
// has begun and reports; a second ends the process at once, as a kill would.
namespace interrupt {

void Install();
// Set by the first interrupt.
const std::atomic<bool>& Requested();
// The exit status an interrupted run ends with: 128 and the signal's number
// (130 for Ctrl-C, 143 for SIGTERM).
int ExitStatus();

}  // namespace interrupt
