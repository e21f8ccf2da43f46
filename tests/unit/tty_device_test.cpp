#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>
#include <functional>

#include "devices/device_error.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "devices/serial_uart.h"
#include "platform/printable.h"

using namespace quintrel;
using namespace quintrel::uart;

namespace {

// A pty pair; the test plays the far end on the master side.
struct PtyTest : ::testing::Test {
    int master = -1, slave = -1;
    std::string slavePath;
    ManualClock clock;
    std::unique_ptr<SerialUart> uart;

    void SetUp() override {
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        slavePath = name;
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        uart.reset();
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    void open() { uart = std::make_unique<SerialUart>(TtyDevice::open(slavePath), clock); }
    std::uint8_t rd(int offset) { return uart->readRegister(offset); }
    void wr(int offset, std::uint8_t v) { uart->writeRegister(offset, v); }
    std::string fromMaster() {
        std::string out;
        char buf[64];
        pollfd pfd{master, POLLIN, 0};
        while (poll(&pfd, 1, 200) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            pfd.revents = 0;
            if (poll(&pfd, 1, 0) <= 0) break;
        }
        return out;
    }
};

TEST_F(PtyTest, RateAndStopBitsFoundAreReadBack) {
    SerialLine line;
    ASSERT_TRUE(ttyReadLine(slave, line));
    line.baud = 2400;
    line.twoStopBits = true;
    ASSERT_TRUE(ttyWriteLine(slave, line));
    open();
    EXPECT_EQ(rd(kLineControl), 0x07);
    wr(kLineControl, 0x87);
    EXPECT_EQ(rd(kData), 48);
    EXPECT_EQ(rd(kInterruptEnable), 0);
    wr(kLineControl, 0x07);
    unsigned speed = 0;
    bool other = false;
    ASSERT_TRUE(ttyReadSpeed(master, speed, other));
    EXPECT_EQ(speed, 2400u);  // reading the settings back changed nothing
}

TEST_F(PtyTest, BaudChangeReachesTheDeviceThroughBother) {
    open();
    wr(kLineControl, 0x80);
    wr(kData, 32);
    wr(kInterruptEnable, 0);
    wr(kLineControl, 0x03);
    unsigned speed = 0;
    bool other = false;
    ASSERT_TRUE(ttyReadSpeed(master, speed, other));
    EXPECT_EQ(speed, 3600u);
    EXPECT_TRUE(other);
}

TEST_F(PtyTest, BytesBothWays) {
    open();
    for (char c : std::string("hi!")) {
        while (!(rd(kLineStatus) & kLsrThrEmpty)) clock.advance(100'000);
        wr(kData, static_cast<std::uint8_t>(c));
    }
    while (!(rd(kLineStatus) & kLsrTransmitterEmpty)) clock.advance(100'000);
    EXPECT_EQ(fromMaster(), "hi!");
    // The device marks faults in its input, which doubles each 0xFF: undone before the
    // program sees it.
    ASSERT_EQ(write(master, "\x00\xff\xff\r\n", 5), 5);
    std::string got;
    for (int i = 0; i < 200 && got.size() < 5; ++i) {
        if (rd(kLineStatus) & kLsrDataReady) got.push_back(static_cast<char>(rd(kData)));
        else usleep(1000);
    }
    EXPECT_EQ(got, std::string("\x00\xff\xff\r\n", 5));  // raw: nothing translated
}

TEST_F(PtyTest, PtyHasNoModemLines) {
    open();
    EXPECT_EQ(rd(kModemStatus), 0);
    wr(kModemControl, 0x0B);
    EXPECT_EQ(rd(kModemControl), 0x0B);
    EXPECT_EQ(rd(kModemStatus), 0);
}

TEST_F(PtyTest, HangUpReadsAsEmptyBusAndRetriesWithoutCrashing) {
    open();
    EXPECT_NE(rd(kLineStatus), 0xFF);
    close(master);
    master = -1;
    close(slave);
    slave = -1;
    EXPECT_EQ(rd(kLineStatus), 0xFF);
    EXPECT_TRUE(uart->lost());
    EXPECT_EQ(rd(kModemStatus), 0xFF);
    wr(kData, 'x');  // vanishes
    clock.advance(kSecond);
    uart->service();  // the pty is gone for good: stays lost
    EXPECT_TRUE(uart->lost());
    EXPECT_EQ(rd(kData), 0xFF);
}

TEST_F(PtyTest, DeviceThatComesBackUnderItsNameGetsTheRegistersAgain) {
    // A name that moves to a new device, as /dev/serial/by-id does when an adapter is
    // plugged in again.
    const std::string link = ::testing::TempDir() + "/quintrel-pty-link";
    unlink(link.c_str());
    ASSERT_EQ(symlink(slavePath.c_str(), link.c_str()), 0);
    uart = std::make_unique<SerialUart>(TtyDevice::open(link), clock);
    wr(kLineControl, 0x80);
    wr(kData, 32);
    wr(kInterruptEnable, 0);
    wr(kLineControl, 0x07);
    close(master);
    close(slave);
    master = slave = -1;
    EXPECT_EQ(rd(kLineStatus), 0xFF);

    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    unlink(link.c_str());
    ASSERT_EQ(symlink(name, link.c_str()), 0);
    uart->service();
    EXPECT_TRUE(uart->lost());  // not before the next try, a second on
    clock.advance(kSecond);
    uart->service();
    ASSERT_FALSE(uart->lost());
    unsigned speed = 0;
    bool other = false;
    ASSERT_TRUE(ttyReadSpeed(master, speed, other));
    EXPECT_EQ(speed, 3600u);
    SerialLine line;
    ASSERT_TRUE(ttyReadLine(master, line));
    EXPECT_TRUE(line.twoStopBits);
    EXPECT_EQ(rd(kLineControl), 0x07);
    uart.reset();
    unlink(link.c_str());
}

TEST_F(PtyTest, ADeviceNameWithControlCharactersIsDescribedEscaped) {
    const std::string link = ::testing::TempDir() + "/quintrel\npty\x1b[2J";
    unlink(link.c_str());
    ASSERT_EQ(symlink(slavePath.c_str(), link.c_str()), 0);
    const std::string described = TtyDevice::open(link)->describe();  // the title block shows it
    unlink(link.c_str());
    EXPECT_EQ(described.find('\n'), std::string::npos) << described;
    EXPECT_EQ(described.find('\x1b'), std::string::npos) << described;
    EXPECT_NE(described.find("quintrel\\npty\\e[2J"), std::string::npos) << described;
}

TEST_F(PtyTest, SecondOpenIsRefusedAsBusy) {
    open();
    try {
        TtyDevice::open(slavePath);
        FAIL() << "opened twice";
    } catch (const DeviceError& e) {
        EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
    }
}

TEST(TtyDeviceOpen, BadPathsNameTheDeviceAndTheCause) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/does-not-exist", "no such device"},
        {"/dev/null", "not a serial device"},
        {"/dev/\x1b[2J\x1b]0;title\x07", "no such device"},
    };
    for (auto [path, cause] : cases) {
        try {
            TtyDevice::open(path);
            ADD_FAILURE() << path;
        } catch (const DeviceError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(printable(path)), std::string::npos) << what;
            EXPECT_EQ(what.find('\x1b'), std::string::npos) << what;
            EXPECT_NE(what.find(cause), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos);
        }
    }
}

// ---- what a closed device is left with ----

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST_F(PtyTest, ClosingGivesTheDeviceItsModesBackAndLiftsTheExclusiveLock) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);  // a fresh pty is cooked
    open();
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON);
    int exclusive = 0;
    ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_TRUE(exclusive);
    wr(kLineControl, 0x80);  // the program changes rate and format
    wr(kData, 32);
    wr(kInterruptEnable, 0);
    wr(kLineControl, 0x1F);

    uart.reset();  // the program ends
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(sameModes(before, after));
    unsigned speed = 0;
    bool other = false;
    ASSERT_TRUE(ttyReadSpeed(slave, speed, other));
    EXPECT_EQ(speed, 38400u);  // a pty's rate as it was found
    ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_FALSE(exclusive);  // another user's open is not told busy
    open();                   // nor is the next run
}

TEST_F(PtyTest, ModesComeBackWhenAnExceptionEndsTheProgram) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    try {
        auto device = TtyDevice::open(slavePath);
        throw std::runtime_error("ended");
    } catch (const std::runtime_error&) {
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(sameModes(before, after));
}

// ---- the program's own terminal is no device ----

// Runs `setup` and an open of `path` in a child process (so that the test's own session
// and descriptors stay as they are) and returns the refusal, or "opened".
std::string refusalInChild(const std::function<void()>& setup, const std::string& path) {
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string result = "opened";
        try {
            setup();
            TtyDevice::open(path);
        } catch (const DeviceError& e) {
            result = e.what();
        }
        [[maybe_unused]] auto n = write(out[1], result.data(), result.size());
        _exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

TEST_F(PtyTest, TheProgramsOwnTerminalIsRefused) {
    const int slaveFd = slave;
    const std::string path = slavePath;
    const auto asControllingTerminal = [path] {
        setsid();
        const int fd = ::open(path.c_str(), O_RDWR);
        ioctl(fd, TIOCSCTTY, 0);
    };
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::string path;
    };
    const Case cases[] = {
        {"controlling terminal", asControllingTerminal, path},
        {"/dev/tty", asControllingTerminal, "/dev/tty"},
        {"standard input", [slaveFd] { dup2(slaveFd, 0); }, path},
        {"standard output", [slaveFd] { dup2(slaveFd, 1); }, path},
        {"standard error", [slaveFd] { dup2(slaveFd, 2); }, path},
    };
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    for (const auto& c : cases) {
        const std::string refusal = refusalInChild(c.setup, c.path);
        EXPECT_NE(refusal.find("the terminal this program runs on"), std::string::npos) << c.what << ": " << refusal;
        EXPECT_EQ(refusal.find('\n'), std::string::npos);
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(sameModes(before, after));  // refused before it was made raw
    EXPECT_EQ(refusalInChild([] {}, path), "opened");  // another terminal is fine
}

// ---- set-up calls that fail ----

TEST_F(PtyTest, RunningOutOfDescriptorsFailsTheOpenCleanly) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to check the code";
#endif
    // With room for only k more descriptors, the open either works or says why; it
    // never hangs on a watcher that could not start.
    for (int k = 0; k <= 4; ++k) {
        const std::string path = slavePath;
        const std::string result = refusalInChild(
            [k] {
                // Fill every gap below the highest descriptor, so that the limit counts.
                int highest = 0;
                if (DIR* d = opendir("/proc/self/fd")) {
                    while (dirent* e = readdir(d)) highest = std::max(highest, atoi(e->d_name));
                    closedir(d);
                }
                for (int fd = 0; fd <= highest; ++fd)
                    if (fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDONLY);
                const rlimit limit{static_cast<rlim_t>(highest + 1 + k), static_cast<rlim_t>(highest + 1 + k)};
                setrlimit(RLIMIT_NOFILE, &limit);
            },
            path);
        SCOPED_TRACE(k);
        if (k < 4) {  // the device, two event descriptors and the watcher's epoll
            EXPECT_NE(result.find(slavePath), std::string::npos) << result;
            EXPECT_EQ(result.find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(result, "opened");
        }
    }
}

}  // namespace

