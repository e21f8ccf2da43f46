#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quintrel::signals {

namespace {
volatile sig_atomic_t g_termination = 0;
volatile sig_atomic_t g_resize = 0;
int g_pipe[2] = {-1, -1};

void onSignal(int sig) {
    const int saved = errno;
    if (sig == SIGWINCH) g_resize = 1;
    else g_termination = sig;
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}
}  // namespace

void install() {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGWINCH}) sigaction(sig, &sa, nullptr);
    // A write to a vanished device must come back as an error, not end the program.
    signal(SIGPIPE, SIG_IGN);
}

int wakeFd() { return g_pipe[0]; }

void drain() {
    char buf[64];
    while (g_pipe[0] >= 0 && read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

int terminationSignal() { return g_termination; }

void checkTermination() {
    if (g_termination != 0) throw TerminationRequested{g_termination};
}

bool takeResize() {
    if (!g_resize) return false;
    g_resize = 0;
    return true;
}

}  // namespace quintrel::signals
