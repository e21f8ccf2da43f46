#include "platform/real_pacer.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/signals.h"

namespace quintrel {

namespace {
// Without its wake-ups the program would sleep through keys or spin a core: a failure
// here ends the start.
[[noreturn]] void failSetUp(const char* what) {
    throw std::runtime_error(std::string("cannot ") + what + ": " + std::strerror(errno));
}
}  // namespace

RealPacer::RealPacer(const Clock& clock) : clock_(clock), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) failSetUp("create the event poll for pacing");
    lastTick_ = clock_.now();
}

int RealPacer::add(int fd, std::uint32_t events, std::function<void(std::uint32_t)> onEvent, const char* what) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = onEvent_.size();
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) failSetUp(what);
    onEvent_.push_back(std::move(onEvent));
    watchedEvents_.push_back(events);
    return static_cast<int>(onEvent_.size() - 1);
}

RealPacer::~RealPacer() {
    if (epoll_ >= 0) close(epoll_);
}

void RealPacer::watchInput(int fd, std::function<void()> onReadable) {
    if (fd < 0) return;
    add(fd, EPOLLIN, [onReadable = std::move(onReadable)](std::uint32_t) {
        if (onReadable) onReadable();
    }, "watch the input for the pacer");
}

int RealPacer::watchDevice(int fd, std::function<void(bool hangUp)> onEvent) {
    if (fd < 0) return -1;
    return add(fd, EPOLLIN | EPOLLPRI | EPOLLET, [onEvent = std::move(onEvent)](std::uint32_t events) {
        if (onEvent) onEvent((events & (EPOLLHUP | EPOLLERR)) != 0);
    }, "watch the device's events for the pacer");
}

bool RealPacer::rewatchDevice(int watch, int fd) {
    if (watch < 0 || static_cast<std::size_t>(watch) >= onEvent_.size() || fd < 0) return false;
    epoll_event ev{};
    ev.events = watchedEvents_[static_cast<std::size_t>(watch)];
    ev.data.u64 = static_cast<std::uint64_t>(watch);
    // A descriptor that was closed has left the set by itself; one kept is given the watch anew.
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0 ||
           (errno == EEXIST && epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0);
}

void RealPacer::waitForNextPass() {
    ++passes_;
    signals::checkTermination();
    // A hurried pass comes at once: more input waits. Passes back to back take well under a
    // microsecond each, so most keep the time of the one before (a few microseconds behind
    // at most) and skip the upkeep, which at the same time finds nothing new to do.
    if (hurry_ && ++hurriedWithoutClock_ < kHurriedPassesPerClockRead) {
        hurry_ = false;
        // The first of them draws what broke a quiet spell at once; the rest come within
        // a frame of it, which the flush after the upkeep keeps.
        if (hurriedWithoutClock_ == 1 && drawHook_) drawHook_();
        return;
    }
    hurriedWithoutClock_ = 0;
    if (passHook_) passHook_();
    if (drawHook_) drawHook_();
    const bool hurried = std::exchange(hurry_, false);
    const bool fast = std::exchange(fastTickKept_, false) | activitySinceLastPass();
    std::optional<Nanos> deadline;
    bool woken = false;
    if (!hurried) {
        deadline = nextPassAt(lastTick_, fast, fast ? std::nullopt : earliestWake());
        woken = sleepUntil(deadline);
    }
    const Nanos after = clock_.now();
    if (passClock_) passClock_->set(after);
    // Short ticks keep to a fixed grid, so that oversleeping does not stretch every pass;
    // an early wake, a hurried pass or a pass that fell behind starts the grid anew.
    lastTick_ = (woken || hurried || !deadline || after - *deadline > kTick) ? after : *deadline;
    if (!hurried && lookHook_) lookHook_();
    signals::checkTermination();
}

std::optional<Nanos> RealPacer::nextPassAt(Nanos lastTick, bool fastTick, std::optional<Nanos> earliestWake) {
    const Nanos nextTick = lastTick + kTick;
    if (fastTick) return nextTick;
    if (!earliestWake) return std::nullopt;
    return std::max(*earliestWake, nextTick);
}

bool RealPacer::activitySinceLastPass() {
    if (!activity_) return false;
    const std::uint64_t count = activity_();
    return std::exchange(lastActivityCount_, count) != count;
}

std::optional<Nanos> RealPacer::earliestWake() const {
    std::optional<Nanos> earliest;
    for (const auto& source : wakeSources_) earliest = earlierOf(earliest, source());
    return earliest;
}

bool RealPacer::sleepUntil(std::optional<Nanos> deadline) {
    for (;;) {
        timespec timeout{};
        Nanos left = 0;
        if (deadline) {
            left = std::max<Nanos>(*deadline - clock_.now(), 0);
            timeout = {static_cast<time_t>(left / kSecond), static_cast<long>(left % kSecond)};
        }
        epoll_event events[8];
        const int ready = waitEvents(events, 8, deadline ? &timeout : nullptr);
        if (ready < 0) {
            if (errno != EINTR) failSetUp("wait for events");  // would spin a core otherwise
            signals::checkTermination();
            continue;
        }
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag < onEvent_.size()) onEvent_[tag](events[i].events);
        }
        return ready > 0 && (!deadline || left > 0);
    }
}

// The wait to the nanosecond where the kernel has it, else to the next millisecond.
int RealPacer::waitEvents(epoll_event* events, int max, const timespec* timeout) {
    if (hasPwait2_) {
        const int n = epoll_pwait2(epoll_, events, max, timeout, nullptr);
        if (n >= 0 || errno != ENOSYS) return n;
        hasPwait2_ = false;
    }
    const int ms = !timeout ? -1
                            : static_cast<int>(std::min<Nanos>(
                                  (static_cast<Nanos>(timeout->tv_sec) * kSecond + timeout->tv_nsec + kMillisecond - 1) /
                                      kMillisecond,
                                  1 << 30));
    return epoll_wait(epoll_, events, max, ms);
}

}  // namespace quintrel
