#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "pacing/clock.h"
#include "pacing/real_pacer.h"

using namespace quintrel;

namespace {

// The pacer's client in these tests: it records the steps of each pass and names a wake
// time five seconds on (a wake that never comes fails a test, not hangs it) unless told
// none.
struct Recorder : PassClient {
    explicit Recorder(const Clock& clock) : clock(clock) {}
    const Clock& clock;
    std::optional<Nanos> wakeIn = 5 * kSecond;
    std::optional<Nanos> holdUntil;
    int wakesAsked = 0;
    int upkeeps = 0;
    int draws = 0;
    std::vector<Nanos> starts;

    void passStarts(Nanos now) override { starts.push_back(now); }
    void upkeep() override { ++upkeeps; }
    void draw() override { ++draws; }
    int floodEnds = 0;
    void floodEnded() override {  // a draw too
        ++floodEnds;
        ++draws;
    }
    std::optional<Nanos> nextWakeAt() override {
        ++wakesAsked;
        if (!wakeIn) return std::nullopt;
        return clock.now() + *wakeIn;
    }
    std::optional<Nanos> holdInputUntil() override { return holdUntil; }
};

// A descriptor epoll cannot watch (a regular file) must fail the start, not leave the
// program sleeping through its keys or spinning a core.
TEST(RealPacer, ADescriptorThatCannotBeWatchedFailsTheStart) {
    MonotonicClock clock;
    RealPacer pacer(clock);
    const int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_THROW(pacer.watchInput(file, [] {}), std::runtime_error);
    EXPECT_THROW(pacer.watchDevice(file), std::runtime_error);
    close(file);
}

TEST(RealPacer, NoDescriptorForEpollFailsTheStart) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to check the code";
#endif
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
        MonotonicClock clock;
        try {
            RealPacer pacer(clock);
        } catch (const std::runtime_error&) {
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RealPacer, TheNextPassComesOnTheTickOrAtTheEarliestWakeButNeverSooner) {
    constexpr Nanos t = 10 * kSecond, tick = RealPacer::kTick;
    struct Case {
        bool fast;
        std::optional<Nanos> wake;
        std::optional<Nanos> expected;
        std::optional<Nanos> asked = std::nullopt;  // by passBy
    };
    const Case cases[] = {
        {false, std::nullopt, std::nullopt},      // nothing scheduled: until an event
        {false, t + kSecond, t + kSecond},        // a scheduled change
        {false, t + tick / 2, t + tick},          // never sooner than the short tick
        {false, 0, t + tick},                     // a time already past: the next tick
        {true, std::nullopt, t + tick},           // something under way
        {true, t + kSecond, t + tick},
        // A transmitter that frees before the tick gets its pass then, or at once.
        {true, std::nullopt, t + tick / 10, t + tick / 10},
        {true, std::nullopt, 0, 0},
        {true, std::nullopt, t + tick, t + 2 * tick},
        {false, std::nullopt, t + kSecond, t + kSecond},
    };
    for (const auto& c : cases) EXPECT_EQ(RealPacer::nextPassAt(t, c.fast, c.wake, c.asked), c.expected);
}

// Passes back to back: one in kHurriedPassesPerClockRead starts a pass on a new time and runs
// the upkeep, the others keep the time of the one before; none sleeps, none draws.
TEST(RealPacer, HurriedPassesReadTheClockAndRunTheUpkeepOnceInTheirLimit) {
    MonotonicClock clock;
    RealPacer pacer(clock);
    Recorder client(clock);
    pacer.serve(client);
    for (int i = 1; i <= 3 * RealPacer::kHurriedPassesPerClockRead; ++i) {
        pacer.hurryNextPass();
        pacer.waitForNextPass();
        EXPECT_EQ(client.upkeeps, i / RealPacer::kHurriedPassesPerClockRead) << "pass " << i;
    }
    EXPECT_EQ(client.starts.size(), 3u);
    EXPECT_EQ(client.draws, 0);
    EXPECT_EQ(client.wakesAsked, 0);
}

// A run that does not end (a flood) draws once in kPassesBetweenRunDraws passes, so that
// the screen follows it; the pass that ends a run draws what it left.
TEST(RealPacer, ALongRunDrawsOnceInItsPassesBetweenDrawsAndAtItsEnd) {
    MonotonicClock clock;
    RealPacer pacer(clock);
    Recorder client(clock);
    client.wakeIn = 0;  // the pass that ends the run sleeps a tick at most
    pacer.serve(client);
    std::vector<int> drawnAt;
    for (int i = 1; i <= 2 * RealPacer::kPassesBetweenRunDraws; ++i) {
        const int before = client.draws;
        pacer.hurryNextPass();
        pacer.waitForNextPass();
        if (client.draws != before) drawnAt.push_back(i);
    }
    EXPECT_EQ(drawnAt, (std::vector<int>{RealPacer::kPassesBetweenRunDraws, 2 * RealPacer::kPassesBetweenRunDraws}));
    pacer.waitForNextPass();
    EXPECT_EQ(client.draws, 3);
}

// Nothing scheduled: the wait lasts until an event, and a watched input ends it.
TEST(RealPacer, WithNothingScheduledAnInputEndsTheWait) {
    MonotonicClock clock;
    RealPacer pacer(clock);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int readable = 0;
    pacer.watchInput(fds[0], [&] { ++readable; });
    Recorder client(clock);
    client.wakeIn.reset();
    pacer.serve(client);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    pacer.waitForNextPass();
    EXPECT_EQ(readable, 1);
    EXPECT_EQ(client.wakesAsked, 1);
    // Kept fast, the pass does not ask for a wake time.
    pacer.keepFastTick();
    pacer.waitForNextPass();
    EXPECT_EQ(client.wakesAsked, 1);
    close(fds[0]);
    close(fds[1]);
}

// A device's wake says whether its descriptor hung up.
TEST(RealPacer, ADeviceWakeTellsAHangUp) {
    MonotonicClock clock;
    RealPacer pacer(clock);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<bool> wakes;  // each wake's hang-up flag
    pacer.watchDevice(fds[0], [&](bool hangUp) { wakes.push_back(hangUp); });
    Recorder client(clock);
    pacer.serve(client);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    pacer.waitForNextPass();
    close(fds[1]);  // the far end goes
    pacer.waitForNextPass();
    EXPECT_EQ(wakes, (std::vector<bool>{false, true}));
    close(fds[0]);
}

// A device whose data may wait, on a pipe, with a key input beside it: the pacer's hold.
struct HeldDevice : ::testing::Test {
    MonotonicClock clock;
    RealPacer pacer{clock};
    Recorder client{clock};
    std::optional<Nanos>& holdUntil = client.holdUntil;
    int& draws = client.draws;
    int device[2] = {-1, -1}, key[2] = {-1, -1};
    std::vector<bool> wakes;  // what the device was told, each with its hang-up flag
    int held = 0;             // sleeps that held its data
    bool allowed = true;

    void SetUp() override {
        ASSERT_EQ(pipe(device), 0);
        ASSERT_EQ(pipe(key), 0);
        pacer.watchInput(key[0], [this] {
            char c;
            ASSERT_EQ(read(key[0], &c, 1), 1);
        });
        pacer.watchDevice(device[0], [this](bool hangUp) { wakes.push_back(hangUp); },
                          {[this] { return allowed; }, [this] { ++held; }});
        pacer.serve(client);
    }
    void TearDown() override {
        for (int fd : {device[0], device[1], key[0], key[1]})
            if (fd >= 0) close(fd);
    }
    void send(int fd) { ASSERT_EQ(write(fd, "x", 1), 1); }
};

TEST_F(HeldDevice, ItsDataWaitsForTheHoldsEndButAHangUpDoesNot) {
    holdUntil = clock.now() + 60 * kSecond;  // far off: only events end these sleeps
    send(device[1]);
    send(key[1]);
    pacer.waitForNextPass();  // the key ended it; the data was not watched
    EXPECT_EQ(held, 1);
    EXPECT_TRUE(wakes.empty());
    holdUntil.reset();  // no frame pending: watched again, and what waits is told at once
    pacer.waitForNextPass();
    EXPECT_EQ(wakes, std::vector<bool>{false});
    char c;
    ASSERT_EQ(read(device[0], &c, 1), 1);
    holdUntil = clock.now() + 60 * kSecond;
    send(key[1]);
    pacer.waitForNextPass();
    EXPECT_EQ(held, 2);
    close(device[1]);
    device[1] = -1;
    pacer.waitForNextPass();  // the far end went: that wakes the pacer through the hold
    EXPECT_EQ(wakes, (std::vector<bool>{false, true}));
}

// At its end the hold tells the device to look, and the passes that take what came draw at
// the end of their run. So does a run after a quiet spell: what it took is one frame, the
// byte that broke the quiet and the rest of its burst together.
TEST_F(HeldDevice, AHoldRunsOutAtItsTimeAndARunDrawsOnlyAtItsEnd) {
    holdUntil = clock.now() + 50 * kMillisecond;
    send(device[1]);
    pacer.waitForNextPass();
    EXPECT_EQ(held, 1);
    EXPECT_EQ(wakes, std::vector<bool>{false});
    holdUntil.reset();
    for (int run : {1, 2, 40}) {
        SCOPED_TRACE(run);
        draws = 0;
        for (int i = 0; i < run; ++i) {
            pacer.hurryNextPass();
            pacer.waitForNextPass();
        }
        EXPECT_EQ(draws, 0) << "nothing drawn within the run";
        pacer.passBy(0);  // at once, without a hurry: the run ends, with one frame
        pacer.waitForNextPass();
        EXPECT_EQ(draws, 1);
    }
}

// A long run (a flood) draws once in kPassesBetweenRunDraws passes and, at its end, tells
// the client the flood has ended instead of drawing as after a short run.
TEST_F(HeldDevice, TheEndOfALongRunIsAFloodsEnd) {
    for (int run : {RealPacer::kPassesBetweenRunDraws - 1, RealPacer::kPassesBetweenRunDraws + 100}) {
        SCOPED_TRACE(run);
        draws = client.floodEnds = 0;
        for (int i = 0; i < run; ++i) {
            pacer.hurryNextPass();
            pacer.waitForNextPass();
        }
        const bool long_ = run >= RealPacer::kPassesBetweenRunDraws;
        EXPECT_EQ(draws, long_ ? 1 : 0);
        pacer.passBy(0);
        pacer.waitForNextPass();
        EXPECT_EQ(client.floodEnds, long_ ? 1 : 0);
        EXPECT_EQ(draws, long_ ? 2 : 1);
    }
}

TEST_F(HeldDevice, NoHoldWhereTheDeviceRefusesOrTheFastTickIsKept) {
    holdUntil = clock.now() + 60 * kSecond;
    allowed = false;
    send(device[1]);
    pacer.waitForNextPass();
    EXPECT_EQ(wakes, std::vector<bool>{false});
    allowed = true;
    pacer.keepFastTick();
    pacer.waitForNextPass();  // on the short tick; the data still watched
    EXPECT_EQ(held, 0);
}

}  // namespace
