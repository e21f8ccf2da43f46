#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>


#include "pacing/clock.h"
#include "pacing/pacer.h"

namespace quintrel {

// Paces loop passes on the real clock. While something is under way (keepFastTick) passes
// come on a short tick of about a millisecond. Otherwise the pacer sleeps until the next
// thing that can change the screen or the line: terminal input, a signal or a device event
// on a descriptor, or the earliest time a wake source names (a pending screen flush, a
// device's scheduled change). An idle program with nothing scheduled sleeps until an event.
class RealPacer final : public Pacer {
public:
    static constexpr Nanos kTick = kMillisecond;
    // Of the passes that follow each other without a wait, one in this many reads the clock
    // and runs the pass hook.
    static constexpr int kHurriedPassesPerClockRead = 16;
    static constexpr int kPassesBetweenRunDraws = 1024;
    // When something next needs a pass though no descriptor will say so; none for nothing.
    // A time already past asks for a pass on the next short tick.
    using WakeSource = std::function<std::optional<Nanos>()>;

    // Throws std::runtime_error when the event poll or its timer cannot be made.
    explicit RealPacer(const MonotonicClock& clock);
    ~RealPacer() override;
    RealPacer(const RealPacer&) = delete;
    RealPacer& operator=(const RealPacer&) = delete;

    // Both watches throw std::runtime_error when the descriptor cannot be watched; -1 is
    // no descriptor and is passed over.
    // Input that stays readable until it is read (the terminal, the signal pipe).
    void watchInput(int fd, std::function<void()> onReadable);
    // What a device's data watch may be held for (see setInputHold): whether its data may
    // wait now, and what to tell it each time the pacer sleeps without watching its data.
    struct InputHold {
        std::function<bool()> allowed;
        std::function<void()> held;
    };
    // A device's event descriptor: only new events wake the pacer, not a backlog. Each
    // wake is told to `onEvent`, with whether the descriptor hung up.
    void watchDevice(int fd, std::function<void(bool hangUp)> onEvent = {}, InputHold hold = {});
    // Until when the data of a device that allows it may go unwatched; none for always
    // watched. A stream's bytes that come before a pending screen frame are shown no
    // sooner if they are read at that frame: the pacer then sleeps until the frame instead
    // of waking for each byte. A hang-up still wakes it, and every pass in between (a key,
    // a timer) still reads the device. Not while the fast tick is kept.
    void setInputHold(std::function<std::optional<Nanos>()> until) { inputHold_ = std::move(until); }
    // The clock the program reads within a pass: set once as each pass starts.
    void setPassClock(PassClock* clock) { passClock_ = clock; }
    // Runs before the wait of each pass (of passes back to back, one in
    // kHurriedPassesPerClockRead): device upkeep, a resize.
    void setPassHook(std::function<void()> hook) { passHook_ = std::move(hook); }
    // The screen's flush, told whether a frame that is due may be drawn too, or only a
    // change that broke a quiet spell. It runs after the first of passes back to back, for
    // a quiet spell's end only, so that such a change is drawn by the pass that made it; and
    // after the pass hook where a run of passes back to back ends, so that a frame shows all
    // the input the run took (a batch read after a hold), or once in kPassesBetweenRunDraws
    // of a long run (a flood).
    void setDrawHook(std::function<void(bool frameDue)> hook) { drawHook_ = std::move(hook); }
    void addWakeSource(WakeSource source) { wakeSources_.push_back(std::move(source)); }
    // Runs after a pass whose wait looked at every watched descriptor (all but a hurried
    // pass), once the pass clock is set: an input not reported readable then has nothing.
    void setLookHook(std::function<void()> hook) { lookHook_ = std::move(hook); }
    // A counter that moves whenever the program takes a key, changes the screen or writes a
    // port. The pass after one that moved it comes at once (hurried) or on the short tick:
    // what the program just did may change what it finds next (a handler's flag checked at
    // the top of the loop, a modem-status change bit that the read showing it clears).
    void setActivityProbe(std::function<std::uint64_t()> probe) { activity_ = std::move(probe); }

    void waitForNextPass() override;
    void keepFastTick() override { fastTickKept_ = true; }
    void hurryNextPass() override { hurry_ = true; }
    void wakeBy(Nanos at) override { wakeBy_ = earlierOf(wakeBy_, at); }
    long passes() const { return passes_; }

    // When the next pass is due after a pass whose tick fell at `lastTick`: on the next
    // short tick while the fast tick is kept; else at the earliest wake time, but never
    // sooner than that tick; none when only an event can bring it.
    static std::optional<Nanos> nextPassAt(Nanos lastTick, bool fastTick, std::optional<Nanos> earliestWake);

private:
    // Returns true if an input or device event ended the sleep early. No deadline: until
    // an event. A deadline already past only takes the events that have come.
    bool sleepUntil(std::optional<Nanos> deadline);
    void setTimer(std::optional<Nanos> deadline);
    void add(int fd, std::uint32_t events, std::function<void(std::uint32_t)> onEvent, const char* what);
    std::optional<Nanos> earliestWake() const;
    void holdInput(bool fastTick);
    void endHold();
    struct HeldWatch {
        int fd;
        std::uint64_t tag;  // its place in onEvent_
        InputHold hold;
        bool held = false;
    };
    void setDataWatched(HeldWatch& watch, bool watched);
    bool activitySinceLastPass();

    static constexpr std::uint64_t kTimerTag = ~std::uint64_t{0};

    const MonotonicClock& clock_;
    PassClock* passClock_ = nullptr;
    int epoll_ = -1;
    int timer_ = -1;  // runs out at the deadline of the sleep (CLOCK_MONOTONIC)
    std::optional<Nanos> timerSetFor_;
    int hurriedWithoutClock_ = 0;
    int runPasses_ = 0;  // hurried passes since the last that slept or drew a frame
    bool runAfterHold_ = false;  // these passes take the input a hold kept waiting
    std::vector<std::function<void(std::uint32_t events)>> onEvent_;
    std::function<void()> passHook_;
    std::function<void(bool)> drawHook_;
    std::function<void()> lookHook_;
    std::vector<WakeSource> wakeSources_;
    std::function<std::optional<Nanos>()> inputHold_;
    std::vector<HeldWatch> holdable_;
    std::optional<Nanos> holdUntil_;  // while device data goes unwatched
    std::function<std::uint64_t()> activity_;
    std::uint64_t lastActivityCount_ = 0;
    Nanos lastTick_ = 0;
    long passes_ = 0;
    bool fastTickKept_ = false;
    bool hurry_ = false;
    std::optional<Nanos> wakeBy_;
};

}  // namespace quintrel
