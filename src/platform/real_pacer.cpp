#include "platform/real_pacer.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/signals.h"

namespace quintrel {

namespace {
constexpr std::uint64_t kDeviceTag = ~std::uint64_t{0};

// Without its wake-ups the program would sleep through keys or spin a core: a failure
// here ends the start.
[[noreturn]] void failSetUp(const char* what) {
    throw std::runtime_error(std::string("cannot ") + what + ": " + std::strerror(errno));
}
}  // namespace

RealPacer::RealPacer(const Clock& clock) : clock_(clock), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) failSetUp("create the event poll for pacing");
    lastTick_ = lastActivity_ = clock_.now();
}

void RealPacer::add(int fd, epoll_event& ev, const char* what) {
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) failSetUp(what);
}

RealPacer::~RealPacer() {
    if (epoll_ >= 0) close(epoll_);
}

void RealPacer::watchInput(int fd, std::function<void()> onReadable) {
    if (fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = onReadable_.size();
    add(fd, ev, "watch the input for the pacer");
    onReadable_.push_back(std::move(onReadable));
}

void RealPacer::watchDevice(int fd) {
    if (fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLPRI | EPOLLET;
    ev.data.u64 = kDeviceTag;
    add(fd, ev, "watch the device's events for the pacer");
}

void RealPacer::waitForNextPass() {
    ++passes_;
    signals::checkTermination();
    if (passHook_) passHook_();
    const Nanos now = clock_.now();
    const Nanos tick = currentTick(now);
    const Nanos deadline = lastTick_ + tick;
    bool woken = false;
    const bool hurried = std::exchange(hurry_, false);
    if (now < deadline && !hurried) woken = sleepUntil(deadline);
    const Nanos after = clock_.now();
    if (woken) lastActivity_ = after;
    // Ticks keep to a fixed grid, so that oversleeping does not stretch every pass; an
    // early wake, a hurried pass or a pass that fell behind starts the grid anew.
    lastTick_ = (woken || hurried || after - deadline > tick) ? after : deadline;
    signals::checkTermination();
}

Nanos RealPacer::currentTick(Nanos now) {
    if (fastTickKept_) {
        fastTickKept_ = false;
        lastActivity_ = now;
    }
    if (!activity_) return kTick;
    const std::uint64_t count = activity_();
    if (count != lastActivityCount_) {
        lastActivityCount_ = count;
        lastActivity_ = now;
    }
    return now - lastActivity_ >= kIdleAfter ? kIdleTick : kTick;
}

bool RealPacer::sleepUntil(Nanos deadline) {
    for (;;) {
        const Nanos left = deadline - clock_.now();
        if (left <= 0) return false;
        pollfd pfd{epoll_, POLLIN, 0};
        const timespec timeout{static_cast<time_t>(left / kSecond), static_cast<long>(left % kSecond)};
        const int n = ppoll(&pfd, 1, &timeout, nullptr);
        if (n == 0) return false;
        if (n < 0) {
            if (errno != EINTR) failSetUp("wait for events");  // would spin a core otherwise
            signals::checkTermination();
            continue;
        }
        epoll_event events[8];
        const int ready = epoll_wait(epoll_, events, 8, 0);
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag != kDeviceTag && tag < onReadable_.size() && onReadable_[tag]) onReadable_[tag]();
        }
        return true;
    }
}

}  // namespace quintrel
