#include "platform/real_pacer.h"

#include <poll.h>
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
constexpr std::uint64_t kDeviceTag = ~std::uint64_t{0};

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
    const bool hurried = std::exchange(hurry_, false);
    const bool fast = std::exchange(fastTickKept_, false) | activitySinceLastPass();
    const std::optional<Nanos> deadline = nextPassAt(lastTick_, fast, fast ? std::nullopt : earliestWake());
    const bool woken = !hurried && (!deadline || clock_.now() < *deadline) && sleepUntil(deadline);
    const Nanos after = clock_.now();
    // Short ticks keep to a fixed grid, so that oversleeping does not stretch every pass;
    // an early wake, a hurried pass or a pass that fell behind starts the grid anew.
    lastTick_ = (woken || hurried || !deadline || after - *deadline > kTick) ? after : *deadline;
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
        if (deadline) {
            const Nanos left = *deadline - clock_.now();
            if (left <= 0) return false;
            timeout = {static_cast<time_t>(left / kSecond), static_cast<long>(left % kSecond)};
        }
        pollfd pfd{epoll_, POLLIN, 0};
        const int n = ppoll(&pfd, 1, deadline ? &timeout : nullptr, nullptr);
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
