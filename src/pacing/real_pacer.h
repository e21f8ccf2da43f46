#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "pacing/clock.h"
#include "pacing/pacer.h"
#include "pacing/pass_client.h"

namespace quintrel {

// Paces loop passes on the real clock. While something is under way (keepFastTick) passes
// come on a short tick of about a millisecond. Otherwise the pacer sleeps until the next
// thing that can change the screen or the line: terminal input, a signal or a device event
// on a descriptor, or the earliest wake time its client names (a pending screen flush, a
// device's scheduled change). An idle program with nothing scheduled sleeps until an event.
// docs/architecture.md tells the steps of a pass and the words used here.
class RealPacer final : public Pacer {
public:
    static constexpr Nanos kTick = kMillisecond;
    // Of the passes that follow each other without a wait, one in this many reads the clock
    // and runs the client's upkeep.
    static constexpr int kHurriedPassesPerClockRead = 16;
    // A long run of passes back to back (a flood) draws a due frame once in this many.
    static constexpr int kPassesBetweenRunDraws = 1024;

    // Throws std::runtime_error when the event poll or its timer cannot be made.
    explicit RealPacer(const MonotonicClock& clock);
    ~RealPacer() override;
    RealPacer(const RealPacer&) = delete;
    RealPacer& operator=(const RealPacer&) = delete;

    // Both watches throw std::runtime_error when the descriptor cannot be watched; -1 is
    // no descriptor and is passed over.
    // Input that stays readable until it is read (the terminal, the signal pipe). With
    // `wanted`, the input is watched only while it says so (a full type-ahead reads no more
    // keys: the terminal's readable bytes must not wake every pass meanwhile).
    void watchInput(int fd, std::function<void()> onReadable, std::function<bool()> wanted = {});
    // What a device's data watch may be held for (see PassClient::holdInputUntil): whether
    // its data may wait now, and what to tell it each time the pacer sleeps without watching
    // its data.
    struct InputHold {
        std::function<bool()> allowed;
        std::function<void()> held;
    };
    // A device's event descriptor: only new events wake the pacer, not a backlog. Each
    // wake is told to `onEvent`, with whether the descriptor hung up. While the client holds
    // input (a stream's bytes that come before a pending frame are shown no sooner if they
    // are read at that frame), the data of a device that allows it goes unwatched and the
    // pacer sleeps until the frame instead of waking for each byte. A hang-up still wakes
    // it, and every pass in between (a key, a timer) still reads the device. Not while the
    // fast tick is kept.
    void watchDevice(int fd, std::function<void(bool hangUp)> onEvent = {}, InputHold hold = {});
    // The one client whose steps every pass runs; it must outlive the pacer's passes.
    void serve(PassClient& client) { client_ = &client; }

    // One pass's wait and the client's steps around it. The client draws after its upkeep
    // where a run of passes back to back ends, so that the change that broke a quiet spell
    // is drawn together with all the input the run took (the rest of a burst, a batch read
    // after a hold), or once in kPassesBetweenRunDraws of a long run (a flood); the end of
    // a run at least that long is a flood's end.
    void waitForNextPass() override;
    void keepFastTick() override { fastTickKept_ = true; }
    void hurryNextPass() override { hurry_ = true; }
    void passBy(Nanos when) override { passBy_ = earlierOf(passBy_, when); }
    long passes() const { return passes_; }

    // When the next pass is due after a pass whose tick fell at `lastTick`: on the next
    // short tick while the fast tick is kept; else at the earliest wake time, but never
    // sooner than that tick; none when only an event can bring it. A pass asked for by a
    // time (passBy) comes then if that is sooner, at once if it is past.
    static std::optional<Nanos> nextPassAt(Nanos lastTick, bool fastTick, std::optional<Nanos> earliestWake,
                                           std::optional<Nanos> askedBy = std::nullopt);

private:
    // Returns true if an input or device event ended the sleep early. No deadline: until
    // an event. A deadline already past only takes the events that have come.
    bool sleepUntil(std::optional<Nanos> deadline);
    void setTimer(std::optional<Nanos> deadline);
    void add(int fd, std::uint32_t events, std::function<void(std::uint32_t)> onEvent, const char* what);
    void holdInput(bool fastTick);
    void endHold();
    struct HeldWatch {
        int fd;
        std::uint64_t tag;  // its place in onEvent_
        InputHold hold;
        bool held = false;
    };
    void setDataWatched(HeldWatch& watch, bool watched);
    struct PausableInput {
        int fd;
        std::uint64_t tag;
        std::function<bool()> wanted;
        bool watched = true;
    };
    void watchWantedInputs();
    bool activitySinceLastPass();

    static constexpr std::uint64_t kTimerTag = ~std::uint64_t{0};

    const MonotonicClock& clock_;
    int epoll_ = -1;
    int timer_ = -1;  // runs out at the deadline of the sleep (CLOCK_MONOTONIC)
    std::optional<Nanos> timerSetFor_;
    int hurriedWithoutClock_ = 0;
    int runPasses_ = 0;  // hurried passes since the last that slept or drew a frame
    int runLength_ = 0;  // hurried passes since the last that slept
    std::vector<std::function<void(std::uint32_t events)>> onEvent_;
    PassClient noClient_;
    PassClient* client_ = &noClient_;
    std::vector<HeldWatch> holdable_;
    std::vector<PausableInput> pausable_;
    std::optional<Nanos> holdUntil_;  // while device data goes unwatched
    std::uint64_t lastActivityCount_ = 0;
    Nanos lastTick_ = 0;
    long passes_ = 0;
    bool fastTickKept_ = false;
    bool hurry_ = false;
    std::optional<Nanos> passBy_;  // asked for by the program for the next pass
};

}  // namespace quintrel
