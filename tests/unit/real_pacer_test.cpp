#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"
#include "platform/real_pacer.h"

using namespace quintrel;

namespace {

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
    };
    const Case cases[] = {
        {false, std::nullopt, std::nullopt},      // nothing scheduled: until an event
        {false, t + kSecond, t + kSecond},        // a scheduled change
        {false, t + tick / 2, t + tick},          // never sooner than the short tick
        {false, 0, t + tick},                     // a time already past: the next tick
        {true, std::nullopt, t + tick},           // something under way
        {true, t + kSecond, t + tick},
    };
    for (const auto& c : cases) EXPECT_EQ(RealPacer::nextPassAt(t, c.fast, c.wake), c.expected);
}

// Nothing scheduled: the wait lasts until an event, and a watched input ends it.
TEST(RealPacer, WithNothingScheduledAnInputEndsTheWait) {
    MonotonicClock clock;
    RealPacer pacer(clock);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int readable = 0;
    pacer.watchInput(fds[0], [&] { ++readable; });
    std::optional<Nanos> scheduled;
    int asked = 0;
    pacer.addWakeSource([&] {
        ++asked;
        return scheduled;
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    pacer.waitForNextPass();
    EXPECT_EQ(readable, 1);
    EXPECT_EQ(asked, 1);
    // Kept fast, the pass does not ask the wake sources.
    pacer.keepFastTick();
    pacer.waitForNextPass();
    EXPECT_EQ(asked, 1);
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
    pacer.addWakeSource([&] { return clock.now() + 5 * kSecond; });  // a wake that never comes fails, not hangs
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    pacer.waitForNextPass();
    close(fds[1]);  // the far end goes
    pacer.waitForNextPass();
    EXPECT_EQ(wakes, (std::vector<bool>{false, true}));
    close(fds[0]);
}

}  // namespace
