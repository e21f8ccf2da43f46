#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/device_restore.h"
#include "platform/emergency_restore.h"

namespace quintrel::signals {

namespace {
volatile sig_atomic_t g_termination = 0;
volatile sig_atomic_t g_resize = 0;
volatile sig_atomic_t g_checkPoints = 0;
volatile sig_atomic_t g_continues = 0;
int g_pipe[2] = {-1, -1};
std::terminate_handler g_previousTerminate = nullptr;

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

void wake() {
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = write(g_pipe[1], &byte, 1);
    }
}

void setHandler(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void raiseUnblocked(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// Ends the process at once with `sig`'s default action, the terminal and devices put back.
void endNow(int sig) {
    emergency::restore();
    emergency::restoreDevices();
    emergency::disarm();
    emergency::writeEndingNote();
    setHandler(sig, SIG_DFL);
    raiseUnblocked(sig);
}

void onTermination(int sig) {
    // Before the check points run (at start) nobody would act on it; and a second one
    // while the first waits means the program may be stuck.
    if (!g_checkPoints || g_termination != 0) {
        endNow(sig);
        return;
    }
    const int saved = errno;
    g_termination = sig;
    wake();
    errno = saved;
}

void onResize(int) {
    const int saved = errno;
    g_resize = 1;
    wake();
    errno = saved;
}

void onStop(int) {
    const int saved = errno;
    const sig_atomic_t continuesBefore = g_continues;
    emergency::restore();
    setHandler(SIGTSTP, SIG_DFL);
    raiseUnblocked(SIGTSTP);  // stops here until SIGCONT, whose handler runs before this returns
    setHandler(SIGTSTP, onStop);
    // Without job control (an orphaned process group) the kernel discards the stop: the
    // program goes on, so it takes the terminal back as a continue would.
    if (g_continues == continuesBefore) {
        emergency::retake();
        g_resize = 1;
        wake();
    }
    errno = saved;
}

void onContinue(int) {
    const int saved = errno;
    g_continues = g_continues + 1;
    emergency::retake();
    g_resize = 1;
    wake();
    errno = saved;
}

// The handler is reset to the default on entry (SA_RESETHAND); the signal raised again is
// delivered when the handler returns, with its default action.
void onFatal(int sig) {
    emergency::restore();
    emergency::restoreDevices();
    emergency::disarm();
    raise(sig);
}

void onTerminate() {
    emergency::restore();
    emergency::restoreDevices();
    emergency::disarm();
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}
}  // namespace

void install() {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
    for (int sig : kTerminationSignals) setHandler(sig, onTermination);
    setHandler(SIGWINCH, onResize);
    setHandler(SIGTSTP, onStop);
    setHandler(SIGCONT, onContinue);
    for (int sig : kFatalSignals) setHandler(sig, onFatal, SA_RESETHAND);
    if (!g_previousTerminate) g_previousTerminate = std::set_terminate(onTerminate);
    // A write to a vanished device must come back as an error, not end the program.
    signal(SIGPIPE, SIG_IGN);
}

void deferTerminations() { g_checkPoints = 1; }

int wakeFd() { return g_pipe[0]; }

void drain() {
    char buf[64];
    while (g_pipe[0] >= 0 && read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

void checkTermination() {
    if (g_termination != 0) throw TerminationRequested{g_termination};
}

bool takeResize() {
    if (!g_resize) return false;
    g_resize = 0;
    return true;
}

void endWith(int sig) {
    setHandler(sig, SIG_DFL);
    raiseUnblocked(sig);
    std::_Exit(128 + sig);
}

}  // namespace quintrel::signals
