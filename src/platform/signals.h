#pragma once

namespace quintrel {

// Thrown out of a wait when SIGTERM, SIGHUP, SIGINT or SIGQUIT arrives, so that the stack
// unwinds and the terminal is restored before the program ends with that signal.
struct TerminationRequested {
    int signal;
};

// The process's signal handling for a full-screen run:
// - SIGTERM, SIGHUP, SIGINT, SIGQUIT end the program at once, the devices put back, until
//   deferTerminations(); from then on they are recorded and end it at its next check point,
//   and a second one while the first waits ends it at once, the terminal restored and the
//   ending note (emergency_restore.h) written;
// - SIGWINCH is recorded as a window size change;
// - SIGTSTP gives the terminal back and stops; SIGCONT (also after the uncatchable SIGSTOP)
//   takes the terminal again and counts as a size change, so that everything is redrawn; a
//   stop the kernel discards (no job control) takes the terminal back as SIGCONT does;
// - SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL and std::terminate restore the terminal and
//   the devices and then end the program as they would have;
// each wakes any wait through a self-pipe. The terminal parts act only while the
// emergency restore is armed (see emergency_restore.h).
namespace signals {
void install();
// From here on a termination signal waits for the program's next check point.
void deferTerminations();
// The read end of the self-pipe; readable after any watched signal.
int wakeFd();
// Empties the self-pipe.
void drain();
// Throws TerminationRequested if a termination signal has arrived.
void checkTermination();
// True once after each window size change (and after each continue).
bool takeResize();
// Ends the process with the default action of `sig`, as if the signal had not been caught.
[[noreturn]] void endWith(int sig);
}  // namespace signals

}  // namespace quintrel
