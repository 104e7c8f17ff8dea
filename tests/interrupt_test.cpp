// The converter's interrupt: the first signal asks the run to stop, and the
// run then ends by it; a second, a moment later, ends the process at once;
// one the process was started ignoring stays ignored.

#include "tools/interrupt.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

namespace {

// How a child that runs `body` and then exits with 0 ended: its wait status.
int ChildEnding(const std::function<void()>& body) {
    pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return status;
}

// Ends the child with `code` unless `holds`.
void Expect(bool holds, int code) {
    if (!holds) _exit(code);
}

TEST(InterruptTest, TheFirstSignalAsksToStopAndTheRunThenEndsByIt) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        int status = ChildEnding([signal] {
            interrupt::Install();
            raise(signal);
            Expect(interrupt::Requested().load(), 10);
            interrupt::EndAsInterrupted();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

TEST(InterruptTest, ASecondSignalAMomentLaterEndsAtOnceAndOneSentWithTheFirstIsTheFirst) {
    for (auto [first, second] :
         {std::pair{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGINT, SIGTERM}}) {
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
        int status = ChildEnding([first = first, second = second] {
            interrupt::Install();
            raise(first);
            // As `timeout` sends it: to the process, then to its group.
            raise(first);
            Expect(interrupt::Requested().load(), 10);
            usleep(700 * 1000);
            raise(second);
            _exit(11);  // still running after the second
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), second);
    }
}

TEST(InterruptTest, ASignalIgnoredFromTheStartStaysIgnored) {
    int status = ChildEnding([] {
        signal(SIGINT, SIG_IGN);
        interrupt::Install();
        raise(SIGINT);
        Expect(!interrupt::Requested().load(), 10);
        raise(SIGTERM);  // not ignored: taken
        Expect(interrupt::Requested().load(), 11);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
#endif
