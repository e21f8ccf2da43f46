#include "pacing/real_pacer.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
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

RealPacer::RealPacer(const MonotonicClock& clock) : clock_(clock), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) failSetUp("create the event poll for pacing");
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) failSetUp("create the pacing timer");
    // Edge-triggered: each expiry wakes once, and setting the timer again forgets the last.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = kTimerTag;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev) != 0) failSetUp("watch the pacing timer");
    lastTick_ = clock_.now();
}

void RealPacer::add(int fd, std::uint32_t events, std::function<void(std::uint32_t)> onEvent, const char* what) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = onEvent_.size();
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) failSetUp(what);
    onEvent_.push_back(std::move(onEvent));
}

RealPacer::~RealPacer() {
    if (timer_ >= 0) close(timer_);
    if (epoll_ >= 0) close(epoll_);
}

void RealPacer::watchInput(int fd, std::function<void()> onReadable, std::function<bool()> wanted) {
    if (fd < 0) return;
    const std::uint64_t tag = onEvent_.size();
    add(fd, EPOLLIN, [onReadable = std::move(onReadable)](std::uint32_t) {
        if (onReadable) onReadable();
    }, "watch the input for the pacer");
    if (wanted) pausable_.push_back({fd, tag, std::move(wanted)});
}

// An input that is not wanted now is not watched (a hang-up still wakes the pacer), and is
// watched again, readable or not, once it is.
void RealPacer::watchWantedInputs() {
    for (PausableInput& input : pausable_) {
        const bool wanted = input.wanted();
        if (wanted == input.watched) continue;
        epoll_event ev{};
        ev.events = wanted ? std::uint32_t{EPOLLIN} : 0u;
        ev.data.u64 = input.tag;
        if (epoll_ctl(epoll_, EPOLL_CTL_MOD, input.fd, &ev) != 0) failSetUp("change the watch of an input");
        input.watched = wanted;
    }
}

namespace {
constexpr std::uint32_t kDeviceEvents = EPOLLIN | EPOLLPRI | EPOLLET;
constexpr std::uint32_t kDeviceHangUpOnly = EPOLLET;  // the kernel always adds EPOLLHUP and EPOLLERR
}  // namespace

namespace {
// A device's events as its wake: a type with a name rather than a lambda, so that its code
// keeps one name from build to build (scripts/runtime_layout.ld places it with the received
// byte's path).
struct DeviceEvents {
    std::function<void(bool hangUp)> onEvent;
    void operator()(std::uint32_t events) const {
        if (onEvent) onEvent((events & (EPOLLHUP | EPOLLERR)) != 0);
    }
};
}  // namespace

void RealPacer::watchDevice(int fd, std::function<void(bool hangUp)> onEvent, InputHold hold) {
    if (fd < 0) return;
    const std::uint64_t tag = onEvent_.size();
    add(fd, kDeviceEvents, DeviceEvents{std::move(onEvent)}, "watch the device's events for the pacer");
    if (hold.allowed && hold.held) holdable_.push_back({fd, tag, std::move(hold)});
}

void RealPacer::waitForNextPass() {
    ++passes_;
    signals::checkTermination();
    // A hurried pass comes at once: more input waits. Passes back to back take well under a
    // microsecond each, so most keep the time of the one before (a few microseconds behind
    // at most) and skip the upkeep, which at the same time finds nothing new to do.
    // Nothing is drawn within a run: what broke a quiet spell is drawn at the run's end,
    // with the rest of what the run took, in one frame.
    if (hurry_ && ++hurriedWithoutClock_ < kHurriedPassesPerClockRead) {
        hurry_ = false;
        ++runPasses_;
        ++runLength_;
        activitySinceLastPass();  // this pass is the one that sees what the last one did
        return;
    }
    hurriedWithoutClock_ = 0;
    if (!hurry_) {
        // The pass sleeps: what the passes before it took is drawn first, then the upkeep.
        if (runLength_ >= kPassesBetweenRunDraws) client_->floodEnded();
        else client_->draw();
        runPasses_ = runLength_ = 0;
        client_->upkeep();
    } else {
        client_->upkeep();
        ++runLength_;
        if (++runPasses_ >= kPassesBetweenRunDraws) {
            client_->draw();
            runPasses_ = 0;
        }
    }
    const bool hurried = std::exchange(hurry_, false);
    const bool moved = activitySinceLastPass();  // taken every pass, to compare with the next
    const bool fast = std::exchange(fastTickKept_, false) || moved;
    const std::optional<Nanos> asked = std::exchange(passBy_, std::nullopt);
    std::optional<Nanos> deadline;
    bool woken = false;
    if (!hurried) {
        deadline = nextPassAt(lastTick_, fast, fast ? std::nullopt : client_->nextWakeAt(), asked);
        holdInput(fast);
        watchWantedInputs();
        if (holdUntil_ && (!deadline || *deadline > *holdUntil_)) deadline = holdUntil_;
        woken = sleepUntil(deadline);
    }
    const Nanos after = clock_.now();
    if (holdUntil_ && after >= *holdUntil_) endHold();
    client_->passStarts(after);
    // Short ticks keep to a fixed grid, so that oversleeping does not stretch every pass;
    // an early wake, a hurried pass or a pass that fell behind starts the grid anew.
    lastTick_ = (woken || hurried || !deadline || after - *deadline > kTick) ? after : *deadline;
    if (!hurried) client_->inputLooked();
    signals::checkTermination();
}

std::optional<Nanos> RealPacer::nextPassAt(Nanos lastTick, bool fastTick, std::optional<Nanos> earliestWake,
                                           std::optional<Nanos> askedBy) {
    const Nanos nextTick = lastTick + kTick;
    std::optional<Nanos> next;
    if (fastTick) next = nextTick;
    else if (earliestWake) next = std::max(*earliestWake, nextTick);
    return earlierOf(next, askedBy);
}

bool RealPacer::activitySinceLastPass() {
    const std::uint64_t count = client_->activity();
    return std::exchange(lastActivityCount_, count) != count;
}

// Holds the data watch of every device that allows it while the hold source names a time
// more than a tick away, and gives it back to the others.
void RealPacer::holdInput(bool fastTick) {
    if (holdable_.empty()) return;
    std::optional<Nanos> until;
    if (!fastTick) until = client_->holdInputUntil();
    if (until && *until <= lastTick_ + kTick) until.reset();  // too close to save a wake
    holdUntil_.reset();
    for (HeldWatch& watch : holdable_) {
        const bool hold = until && watch.hold.allowed();
        if (hold != watch.held) setDataWatched(watch, !hold);
        if (!watch.held) continue;
        watch.hold.held();  // the pass at the end of the sleep reads what came meanwhile
        holdUntil_ = until;
    }
}

// The hold ran out: each held device looks at what its descriptor has (a serial device's
// event set keeps the data events it saw meanwhile) before its data is watched again.
void RealPacer::endHold() {
    holdUntil_.reset();
    for (HeldWatch& watch : holdable_) {
        if (!watch.held) continue;
        onEvent_[watch.tag](0);
        setDataWatched(watch, true);
    }
}

// A descriptor the device has since closed cannot be changed: it is watched no longer.
void RealPacer::setDataWatched(HeldWatch& watch, bool watched) {
    epoll_event ev{};
    ev.events = watched ? kDeviceEvents : kDeviceHangUpOnly;
    ev.data.u64 = watch.tag;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, watch.fd, &ev) == 0 || watched) watch.held = !watched;
}

bool RealPacer::sleepUntil(std::optional<Nanos> deadline) {
    setTimer(deadline);
    for (;;) {
        epoll_event events[8];
        const int ready = epoll_wait(epoll_, events, 8, -1);
        if (ready < 0) {
            if (errno != EINTR) failSetUp("wait for events");  // would spin a core otherwise
            signals::checkTermination();
            continue;
        }
        bool timedOut = false;
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kTimerTag) {
                timedOut = true;
                timerSetFor_.reset();  // it has run out
            } else if (tag < onEvent_.size()) {
                onEvent_[tag](events[i].events);
            }
        }
        return !timedOut;
    }
}

// The timer is set only when the deadline changes: a wait for the same frame or tick as the
// one before costs the kernel no timer of its own. A deadline already past runs out at once.
void RealPacer::setTimer(std::optional<Nanos> deadline) {
    if (deadline == timerSetFor_) return;
    itimerspec spec{};  // zero: no deadline
    if (deadline) {
        const Nanos at = std::max<Nanos>(*deadline, 1);
        spec.it_value = {static_cast<time_t>(at / kSecond), static_cast<long>(at % kSecond)};
    }
    if (timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) failSetUp("set the pacing timer");
    timerSetFor_ = deadline;
}

}  // namespace quintrel
