#include "terminal/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "platform/signals.h"

namespace quintrel {

namespace {

KeyDecoder::Dialect dialectOfTerminal() {
    const char* term = std::getenv("TERM");
    return term && std::string_view(term) == "linux" ? KeyDecoder::Dialect::linuxConsole
                                                      : KeyDecoder::Dialect::standard;
}

}  // namespace

TerminalKeySource::TerminalKeySource(int fd, const Clock& clock)
    : TerminalKeySource(fd, clock, dialectOfTerminal()) {}

bool TerminalKeySource::readSlice(Nanos now) {
    if (!readable_ && now - lastRead_ < kReadInterval) return false;
    lastRead_ = now;
    readable_ = false;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) return false;
    char buf[kSliceBytes];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // End of input or an error on a readable terminal: it has gone away.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) throw TerminationRequested{SIGHUP};
    if (n < 0) return false;
    decoder_.feed({buf, static_cast<std::size_t>(n)}, now);
    return true;
}

// A poll that finds nothing finds nothing again at the same time unless input is marked:
// the many check points of one pass cost a comparison.
bool TerminalKeySource::poll(KeyPress& key) {
    if (knownEmpty()) return false;
    const Nanos now = clock_.now();
    const bool taken = decoder_.next(key, now) || (readSlice(now) && decoder_.next(key, now));
    if (taken) {
        ++keysTaken_;
        forgetEmpty();
        if (waitClient_) waitClient_->keyTaken(key);
    } else {
        noteEmpty(clock_);
    }
    return taken;
}

std::optional<Nanos> TerminalKeySource::nextKeyAt() const {
    if (auto due = decoder_.releaseTime()) return due;
    if (decoder_.pendingBytes() > 0) return clock_.now();
    return std::nullopt;
}

int TerminalKeySource::waitTimeoutMs() const {
    const auto due = decoder_.releaseTime();
    if (!due) return -1;
    const Nanos left = *due - clock_.now();
    return left <= 0 ? 0 : static_cast<int>((left + kMillisecond - 1) / kMillisecond);
}

void TerminalKeySource::waitForInput() {
    if (decoder_.pendingBytes() > 0 && !decoder_.releaseTime()) return;  // a key is ready
    if (waitClient_) waitClient_->waitStarts();
    for (;;) {
        signals::checkTermination();
        if (signals::takeResize() && waitClient_) waitClient_->resizedInWait();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {signals::wakeFd(), POLLIN, 0}};
        const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, waitTimeoutMs());
        if (waitClient_) waitClient_->waitEnded();
        if (n < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) signals::drain();
        signals::checkTermination();
        if (n == 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            markReadable();
            return;
        }
    }
}

}  // namespace quintrel
