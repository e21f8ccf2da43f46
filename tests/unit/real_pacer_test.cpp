#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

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

}  // namespace
