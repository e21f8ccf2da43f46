#pragma once

namespace quintrel {

// Thrown out of a wait when SIGTERM, SIGHUP or SIGINT arrives, so that the stack unwinds
// and the terminal is restored before the program ends.
struct TerminationRequested {
    int signal;
};

// The process's signal handling for a full-screen run: termination signals and window
// size changes are recorded and wake any wait through a self-pipe.
namespace signals {
void install();
// The read end of the self-pipe; readable after any watched signal.
int wakeFd();
// Empties the self-pipe.
void drain();
// The termination signal that arrived, or 0.
int terminationSignal();
// Throws TerminationRequested if a termination signal has arrived.
void checkTermination();
// True once after each window size change.
bool takeResize();
}  // namespace signals

}  // namespace quintrel
