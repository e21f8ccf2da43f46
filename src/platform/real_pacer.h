#pragma once
#include <functional>
#include <vector>

struct epoll_event;

#include "platform/clock.h"
#include "platform/pacer.h"

namespace quintrel {

// Paces loop passes at about one millisecond on the real clock. Between passes it sleeps
// until the next tick, waking at once for terminal input, a signal or a device event.
// Once nothing has changed for a while (no screen change, no port write, no key) the
// ticks grow longer, so that an idle program costs next to nothing; any event brings the
// short tick back at once.
class RealPacer final : public Pacer {
public:
    static constexpr Nanos kTick = kMillisecond;
    static constexpr Nanos kIdleTick = 20 * kMillisecond;
    static constexpr Nanos kIdleAfter = 500 * kMillisecond;

    // Throws std::runtime_error when the event poll cannot be made.
    explicit RealPacer(const Clock& clock);
    ~RealPacer() override;
    RealPacer(const RealPacer&) = delete;
    RealPacer& operator=(const RealPacer&) = delete;

    // Both watches throw std::runtime_error when the descriptor cannot be watched; -1 is
    // no descriptor and is passed over.
    // Input that stays readable until it is read (the terminal, the signal pipe).
    void watchInput(int fd, std::function<void()> onReadable);
    // A device's event descriptor: only new events wake the pacer, not a backlog.
    void watchDevice(int fd);
    // Runs once per pass before the wait: renderer flushes, device upkeep.
    void setPassHook(std::function<void()> hook) { passHook_ = std::move(hook); }
    // A counter that moves whenever the program does something visible or sends data.
    void setActivityProbe(std::function<std::uint64_t()> probe) { activity_ = std::move(probe); }

    void waitForNextPass() override;
    void keepFastTick() override { fastTickKept_ = true; }
    void hurryNextPass() override { hurry_ = true; }
    long passes() const { return passes_; }

private:
    // Returns true if an input or device event ended the sleep early.
    bool sleepUntil(Nanos deadline);
    void add(int fd, epoll_event& ev, const char* what);
    Nanos currentTick(Nanos now);

    const Clock& clock_;
    int epoll_ = -1;
    std::vector<std::function<void()>> onReadable_;
    std::function<void()> passHook_;
    std::function<std::uint64_t()> activity_;
    std::uint64_t lastActivityCount_ = 0;
    Nanos lastActivity_ = 0;
    Nanos lastTick_ = 0;
    long passes_ = 0;
    bool fastTickKept_ = false;
    bool hurry_ = false;
};

}  // namespace quintrel
