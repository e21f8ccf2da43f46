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
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>

#include "devices/device_error.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "devices/serial_uart.h"
#include "platform/printable.h"
#include "support/sysfs_tree.h"
#include "support/tty_speed.h"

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
    // Waits (bounded) for the wake descriptor, as the program's pacer does, and tells the
    // device it was woken.
    bool woken() {
        pollfd pfd{uart->wakeFd(), POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0) return false;
        uart->wakeSeen((pfd.revents & (POLLHUP | POLLERR)) != 0);
        return true;
    }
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
    while (got.size() < 5) {
        if (rd(kLineStatus) & kLsrDataReady) got.push_back(static_cast<char>(rd(kData)));
        else ASSERT_TRUE(woken()) << "no wake for the bytes from the far end";
    }
    EXPECT_EQ(got, std::string("\x00\xff\xff\r\n", 5));  // raw: nothing translated
}

// While the program's wait holds a tty's data unwatched, no wake says data came: the next
// pass reads the device all the same.
TEST_F(PtyTest, HeldInputIsReadByTheNextPassWithoutAWake) {
    open();
    EXPECT_TRUE(uart->mayHoldInput());
    ASSERT_EQ(write(master, "a", 1), 1);
    ASSERT_TRUE(woken());
    ASSERT_TRUE(rd(kLineStatus) & kLsrDataReady);
    EXPECT_EQ(rd(kData), 'a');
    EXPECT_FALSE(rd(kLineStatus) & kLsrDataReady);  // the read found the device empty
    ASSERT_EQ(write(master, "b", 1), 1);
    pollfd pfd{uart->wakeFd(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);  // it has come, and nobody was told
    EXPECT_FALSE(rd(kLineStatus) & kLsrDataReady);
    uart->inputHeld();
    ASSERT_TRUE(rd(kLineStatus) & kLsrDataReady);
    EXPECT_EQ(rd(kData), 'b');
}

TEST_F(PtyTest, PtyHasNoModemLines) {
    open();
    EXPECT_EQ(rd(kModemStatus), 0);
    wr(kModemControl, 0x0B);
    EXPECT_EQ(rd(kModemControl), 0x0B);
    EXPECT_EQ(rd(kModemStatus), 0);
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

// ---- a device that goes away ----

// A pty whose slave this process never opens: a terminal of some other program.
struct OtherTerminal {
    int master = -1;
    std::string path;
    dev_t number = 0;
    OtherTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = ptsname(master);
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) number = st.st_rdev;
    }
    ~OtherTerminal() {
        if (master >= 0) close(master);
    }
    termios modes() const {
        termios t{};
        tcgetattr(master, &t);  // a pty's settings, read from its master side
        return t;
    }
};

bool processHolds(const std::string& path) {
    DIR* d = opendir("/proc/self/fd");
    bool held = false;
    while (dirent* e = d ? readdir(d) : nullptr) {
        char target[256];
        const ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) held = true;
    }
    if (d) closedir(d);
    return held;
}

// Points `link` at `target`, as udev moves a name to the device plugged in now.
void pointLink(const std::string& link, const std::string& target) {
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
}

TEST_F(PtyTest, AFarEndThatClosesLeavesADeadLineAndItsNumberIsNeverOpenedAgain) {
    const std::string link = ::testing::TempDir() + "/quintrel-pty-away";
    pointLink(link, slavePath);
    uart = std::make_unique<SerialUart>(TtyDevice::open(link), clock);
    wr(kLineControl, 0x07);
    close(master);
    close(slave);
    master = slave = -1;
    EXPECT_EQ(rd(kLineStatus), kLsrThrEmpty | kLsrTransmitterEmpty);  // no data, transmitter empty
    ASSERT_TRUE(uart->lost());
    EXPECT_EQ(rd(kLineControl), 0x07);
    EXPECT_EQ(rd(kModemStatus), 0);
    EXPECT_EQ(uart->describe(), link + " (away, its far end closed)");

    // The number goes to the next terminal opened; failing that, the name moves to one.
    std::vector<std::unique_ptr<OtherTerminal>> others;
    while (others.size() < 16 && (others.empty() || others.back()->path != slavePath))
        others.push_back(std::make_unique<OtherTerminal>());
    const OtherTerminal& other = *others.back();
    ASSERT_FALSE(other.path.empty());
    if (other.path != slavePath) pointLink(link, other.path);
    const termios before = other.modes();
    for (int second = 0; second < 3; ++second) {
        clock.advance(kSecond);
        uart->service();
        EXPECT_EQ(uart->nextChangeAt(), std::nullopt);  // nothing to look for: the program sleeps
    }
    EXPECT_TRUE(uart->lost());
    EXPECT_FALSE(processHolds(other.path));
    EXPECT_TRUE(sameModes(before, other.modes()));
    uart.reset();
    EXPECT_TRUE(sameModes(before, other.modes()));
    unlink(link.c_str());
}

// A sysfs tree of the test's own, in which ptys stand for USB adapters.
struct UsbSysfs {
    std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / ("quintrel-away-sysfs-" + std::to_string(getpid()));
    UsbSysfs() { std::filesystem::remove_all(root); }
    ~UsbSysfs() { std::filesystem::remove_all(root); }
    // The device `number` is the adapter with this serial number, plugged in where the
    // one before it was.
    void plug(dev_t number, const std::string& serial) {
        std::filesystem::remove_all(root / "devices");
        test::plugUsbAdapter(root, number, "1-1", serial);
    }
};

TEST_F(PtyTest, OnlyTheSameAdapterIsTakenBackAndTheExitRestoresTheSettingsFirstFound) {
    termios found{};
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    cfsetospeed(&found, B1200);
    cfsetispeed(&found, B1200);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    struct stat st {};
    ASSERT_EQ(fstat(slave, &st), 0);
    UsbSysfs sysfs;
    sysfs.plug(st.st_rdev, "A1B2");
    const std::string link = ::testing::TempDir() + "/quintrel-usb-away";
    pointLink(link, slavePath);
    uart = std::make_unique<SerialUart>(TtyDevice::open(link, sysfs.root.string()), clock);
    close(master);
    close(slave);
    master = slave = -1;
    rd(kLineStatus);
    ASSERT_TRUE(uart->lost());
    EXPECT_EQ(uart->describe(), link + " (away, looking for it)");
    wr(kLineControl, 0x80);  // changed while away: 3600 baud, 7 bits, 2 stop bits
    wr(kData, 32);
    wr(kInterruptEnable, 0);
    wr(kLineControl, 0x06);

    // Another adapter of the same model is plugged in and gets the name: left alone.
    OtherTerminal another;
    ASSERT_FALSE(another.path.empty());
    sysfs.plug(another.number, "Z9Y8");
    pointLink(link, another.path);
    const termios anotherBefore = another.modes();
    clock.advance(kSecond);
    uart->service();
    EXPECT_TRUE(uart->lost());
    EXPECT_EQ(uart->describe(), link + " (away; another device is there)");
    EXPECT_FALSE(processHolds(another.path));
    EXPECT_TRUE(sameModes(anotherBefore, another.modes()));

    // The adapter itself comes back, under a new device number.
    OtherTerminal back;
    ASSERT_FALSE(back.path.empty());
    sysfs.plug(back.number, "A1B2");
    pointLink(link, back.path);
    clock.advance(kSecond);
    uart->service();
    ASSERT_FALSE(uart->lost());
    EXPECT_TRUE(processHolds(back.path));
    unsigned speed = 0;
    bool other = false;
    ASSERT_TRUE(ttyReadSpeed(back.master, speed, other));
    EXPECT_EQ(speed, 3600u);
    SerialLine line;
    ASSERT_TRUE(ttyReadLine(back.master, line));
    EXPECT_TRUE(line.twoStopBits);

    uart.reset();  // the program ends
    EXPECT_TRUE(sameModes(found, back.modes()));  // as first found, not as it came back
    EXPECT_FALSE(processHolds(back.path));
    unlink(link.c_str());
}

// ---- set-up calls that fail ----

TEST_F(PtyTest, RunningOutOfDescriptorsFailsTheOpenCleanly) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to check the code";
#endif
    // With room for only k more descriptors, the open either works or says why; it
    // never hangs on a watcher that could not start.
    for (int k = 0; k <= 1; ++k) {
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
        if (k < 1) {  // a pty needs the device alone: it is watched on its own descriptor
            EXPECT_NE(result.find(slavePath), std::string::npos) << result;
            EXPECT_EQ(result.find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(result, "opened");
        }
    }
}

}  // namespace

