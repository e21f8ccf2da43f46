#include "platform/terminal_input.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>

#include "platform/signals.h"

namespace quintrel {

void TerminalKeySource::readAvailable() {
    const Nanos now = clock_.now();
    if (!readable_ && now - lastRead_ < kReadInterval) return;
    lastRead_ = now;
    readable_ = false;
    char buf[512];
    for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // End of input or an error on a readable terminal: it has gone away.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) throw TerminationRequested{SIGHUP};
        if (n < 0) break;
        decoder_.feed({buf, static_cast<std::size_t>(n)});
        lastByte_ = now;
    }
    if (decoder_.incomplete() && now - lastByte_ >= kEscapeTimeout) decoder_.flushIncomplete();
}

bool TerminalKeySource::holdingBack() const { return clock_.now() < holdBackUntil_; }

bool TerminalKeySource::poll(KeyPress& key) {
    if (holdingBack()) return false;
    readAvailable();
    if (!decoder_.next(key)) return false;
    if (trapNumberOf(key) != 0) holdBackUntil_ = clock_.now() + kTrapKeySpacing;
    return true;
}

void TerminalKeySource::waitForInput() {
    if (holdingBack()) {
        const Nanos left = holdBackUntil_ - clock_.now();
        const timespec pause{0, static_cast<long>(left)};
        nanosleep(&pause, nullptr);
        return;
    }
    if (decoder_.hasKey()) return;
    if (idleHook_) idleHook_();
    for (;;) {
        signals::checkTermination();
        if (signals::takeResize() && resizeHook_) resizeHook_();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {signals::wakeFd(), POLLIN, 0}};
        const int timeout = decoder_.incomplete() ? static_cast<int>(kEscapeTimeout / kMillisecond) : -1;
        const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) signals::drain();
        signals::checkTermination();
        if (n == 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            readable_ = true;
            lastRead_ = -kSecond;
            if (n == 0) lastByte_ = clock_.now() - kEscapeTimeout;
            return;
        }
    }
}

}  // namespace quintrel
