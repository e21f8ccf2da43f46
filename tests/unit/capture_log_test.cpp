#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "app/capture_session.h"
#include "observers/capture_log.h"

using namespace quintrel;

namespace {

PortAccess w(std::uint16_t port, std::uint8_t value) { return {true, port, value}; }
PortAccess r(std::uint16_t port, std::uint8_t value) { return {false, port, value}; }

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh file in the test's temporary directory, local time set to UTC for the stamps.
struct CaptureLogTest : ::testing::Test {
    std::string path;
    ManualClock clock;
    void SetUp() override {
        char name[] = "/tmp/quintrel-capture-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        setenv("TZ", "UTC", 1);
        tzset();
        clock.set(1714564800LL * kSecond);  // 2024-05-01 12:00:00 UTC
    }
    void TearDown() override { unlink(path.c_str()); }
    std::unique_ptr<CaptureLog> openLog() {
        std::string error;
        auto log = CaptureLog::open(path, clock, error);
        EXPECT_TRUE(log) << error;
        return log;
    }
    void at(Nanos micros) { clock.set(1714564800LL * kSecond + micros * 1000); }
};

TEST(CaptureFormat, TimestampAndEscapes) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(capture::formatTimestamp(1714564800LL * kSecond + 1'234'567'000), "2024-05-01 12:00:01.234567");
    EXPECT_EQ(capture::escapeBytes(std::string("Hi\r\n\t\"\\ ~\x7f\x00\xff", 12)),
              R"("Hi\r\n\t\"\\ ~\x7F\x00\xFF")");
}

// Start-up read-back, two bursts split at the gap, bytes received in between, a DTR change
// that ends the open burst, a baud change through the divisor latch, a break, a change of
// the modem lines and one of their delta bits alone.
TEST_F(CaptureLogTest, ScenarioGivesOneLinePerBurstAndPerChange) {
    auto log = openLog();
    at(100);
    log->observe(r(0x3FB, 0x03));
    log->observe(w(0x3FB, 0x80));
    log->observe(r(0x3F8, 0x0C));
    log->observe(r(0x3F9, 0x00));
    log->observe(w(0x3FB, 0x03));
    log->observe(r(0x3FC, 0x00));
    log->observe(r(0x3FE, 0x30));
    log->observe(r(0x3FD, 0x60));  // line status: not logged
    const std::string first = "Hi\r\n";
    for (std::size_t i = 0; i < first.size(); ++i) {
        at(1000 + 1000 * static_cast<Nanos>(i));  // 1 ms apart: one burst
        log->observe(w(0x3F8, static_cast<std::uint8_t>(first[i])));
    }
    at(4500);
    log->observe(r(0x3F8, 'O'));
    at(5500);
    log->observe(r(0x3F8, 'K'));
    at(14001);  // 10.001 ms after the last sent byte: a new burst
    log->observe(w(0x3F8, 0x01));
    at(15000);
    log->observe(w(0x3F8, '"'));
    at(16000);
    log->observe(w(0x3FC, 0x09));  // DTR and OUT2
    log->observe(w(0x3FC, 0x01));  // OUT2 dropped: not a logged line
    log->observe(w(0x3FC, 0x00));
    log->observe(w(0x3FB, 0x80));
    log->observe(w(0x3F8, 0x01));
    log->observe(w(0x3F9, 0x00));
    log->observe(w(0x3FB, 0x03));
    log->observe(w(0x3FB, 0x43));
    log->observe(r(0x2FE, 0xB1));
    log->observe(r(0x2FE, 0xB0));  // only a delta bit differs
    log->observe(w(0x2F8, 0xFF));
    at(40000);
    log->tick();
    at(50000);
    EXPECT_TRUE(log->close());
    EXPECT_EQ(readFile(path),
              "2024-05-01 12:00:00.000000 ---- LOG OPEN\n"
              "2024-05-01 12:00:00.000100 COM1 FORMAT 8N1\n"
              "2024-05-01 12:00:00.000100 COM1 RATE 9600 (divisor 12)\n"
              "2024-05-01 12:00:00.000100 COM1 MCR DTR=LOW RTS=LOW LOOP=OFF\n"
              "2024-05-01 12:00:00.000100 COM1 MSR CTS=HI DSR=HI RI=LOW CD=LOW\n"
              "2024-05-01 12:00:00.001000 COM1 TX 48 69 0D 0A  \"Hi\\r\\n\"\n"
              "2024-05-01 12:00:00.004500 COM1 RX 4F 4B  \"OK\"\n"
              "2024-05-01 12:00:00.014001 COM1 TX 01 22  \"\\x01\\\"\"\n"
              "2024-05-01 12:00:00.016000 COM1 MCR DTR=HI RTS=LOW LOOP=OFF\n"
              "2024-05-01 12:00:00.016000 COM1 MCR DTR=LOW RTS=LOW LOOP=OFF\n"
              "2024-05-01 12:00:00.016000 COM1 RATE 115200 (divisor 1)\n"
              "2024-05-01 12:00:00.016000 COM1 FORMAT 8N1 BREAK\n"
              "2024-05-01 12:00:00.016000 COM2 MSR CTS=HI DSR=HI RI=LOW CD=HI\n"
              "2024-05-01 12:00:00.016000 COM2 TX FF  \"\\xFF\"\n"
              "2024-05-01 12:00:00.050000 ---- LOG CLOSE\n");
}

TEST_F(CaptureLogTest, FormatsRatesAndStickParity) {
    auto log = openLog();
    const std::pair<int, std::uint8_t> changes[] = {{1047, 0x1A}, {0, 0x0C}, {2, 0x28}, {2, 0x38}, {2, 0x3F}};
    for (const auto& [divisor, lcr] : changes) {
        log->observe(w(0x2FB, 0x80));
        log->observe(w(0x2F8, divisor & 0xFF));
        log->observe(w(0x2F9, divisor >> 8));
        log->observe(w(0x2FB, lcr));
    }
    log->close();
    const std::string text = readFile(path);
    for (const char* line : {"RATE 110 (divisor 1047)\n", "FORMAT 7E1\n", "RATE none (divisor 0)\n", "FORMAT 5O1.5\n",
                             "RATE 57600 (divisor 2)\n", "FORMAT 5M1\n", "FORMAT 5S1\n", "FORMAT 8S2\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A steady stream has no gap: it still reaches the file within the flush interval, in lines
// of at most 100 ms and 64 bytes.
TEST_F(CaptureLogTest, SteadyStreamIsCutIntoLinesThatReachTheFileInTime) {
    auto log = openLog();
    log->observe(w(0x3FB, 0x03));
    for (int i = 0; i <= 20; ++i) {  // a byte every 5 ms, up to 100 ms
        at(5000 * i);
        log->observe(w(0x3F8, 'a'));
    }
    const std::string text = readFile(path);
    EXPECT_NE(text.find("12:00:00.000000 COM1 TX 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61  "),
              std::string::npos) << text;
    EXPECT_EQ(text.find("LOG CLOSE"), std::string::npos);
    for (int i = 0; i < 70; ++i) {  // a byte every 0.1 ms: the 64-byte cut comes first
        at(200'000 + 100 * i);
        log->observe(w(0x3F8, 'b'));
    }
    log->close();
    const std::string closed = readFile(path);
    EXPECT_NE(closed.find("12:00:00.200000 COM1 TX 62 "), std::string::npos) << closed;
    EXPECT_NE(closed.find("12:00:00.206400 COM1 TX 62 62 62 62 62 62  \"bbbbbb\"\n"), std::string::npos) << closed;
}

// A program that sleeps until the log's next tick still ends each burst and writes it out
// in time, with nothing arriving meanwhile.
TEST_F(CaptureLogTest, SleepingUntilTheNextTickWritesABurstOutInTime) {
    auto log = openLog();
    log->observe(w(0x3FB, 0x03));
    at(1000);
    log->tick();  // the settings lines written out at once? not yet: the flush interval
    ASSERT_TRUE(log->nextTickAt());
    at(2000);
    log->observe(w(0x3F8, 'a'));
    log->observe(w(0x3F8, 'b'));
    const Nanos burstEnd = *log->nextTickAt();
    EXPECT_EQ(burstEnd, clock.now() + CaptureLog::kBurstGap + 1);
    int wakes = 0;
    while (auto next = log->nextTickAt()) {
        ASSERT_LT(++wakes, 5);
        ASSERT_GE(*next, clock.now());
        clock.set(*next);
        log->tick();
    }
    EXPECT_NE(readFile(path).find("12:00:00.002000 COM1 TX 61 62  \"ab\""), std::string::npos) << readFile(path);
    EXPECT_LE(clock.now(), burstEnd + CaptureLog::kFlushEvery);
}

TEST_F(CaptureLogTest, AppendsToWhatTheFileHeld) {
    { std::ofstream(path) << "earlier run\n"; }
    openLog()->close();
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
    EXPECT_NE(text.find("LOG CLOSE"), std::string::npos);
}

// A file that may not grow past a limit stands for a full disk: the log stops with the
// reason, keeps what it wrote, and further accesses cost nothing and write nothing.
TEST_F(CaptureLogTest, WriteErrorStopsTheLogWithItsReason) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    auto log = openLog();
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 2000 && !log->failed(); ++i) {
        at(20'000 * i);  // every byte its own burst
        log->observe(w(0x3F8, 'x'));
    }
    const bool failed = log->failed();
    const std::string error = log->error();
    for (int i = 0; i < 100; ++i) log->observe(w(0x3F8, 'y'));
    EXPECT_FALSE(log->close());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, std::strerror(EFBIG));
    const std::string text = readFile(path);
    EXPECT_LE(text.size(), 4096u);
    EXPECT_EQ(text.rfind("2024-05-01 12:00:00.000000 ---- LOG OPEN\n", 0), 0u);
    EXPECT_EQ(text.find("\"y\""), std::string::npos);
}

TEST_F(CaptureLogTest, SessionRefusesAFileItCannotOpenAndNamesIt) {
    PortBus bus;
    Ports ports(bus);
    try {
        CaptureSession session("/nonexistent-dir/capture.log", ports);
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "capture log /nonexistent-dir/capture.log: No such file or directory");
    }
    CaptureSession none("", ports);
    EXPECT_EQ(none.finish(), "");
}

// A serial port found at a rate no divisor gives reads a divisor of 0 and runs at that rate.
TEST_F(CaptureLogTest, ADivisorOfZeroIsLoggedAtTheRateTheDeviceRunsAt) {
    struct FoundAt921600 final : PortDevice {
        std::uint8_t lcr = 0x03;
        std::uint8_t readRegister(int offset) override { return offset == 3 ? lcr : 0; }
        void writeRegister(int offset, std::uint8_t value) override {
            if (offset == 3) lcr = value;
        }
        void reset() override {}
        unsigned rateAtZeroDivisor() const override { return 921600; }
        std::string describe() const override { return "serial port"; }
    } device;
    PortBus bus;
    bus.attach(0x3F8, &device);
    Ports ports(bus);
    {
        CaptureSession session(path, ports);
        ports.writePort(0x3FB, 0x83);
        ports.readPort(0x3F8);
        ports.readPort(0x3F9);
        ports.writePort(0x3FB, 0x03);
        EXPECT_EQ(session.finish(), "");
    }
    const std::string text = readFile(path);
    EXPECT_NE(text.find(" COM1 RATE 921600 (divisor 0)\n"), std::string::npos) << text;
}

TEST_F(CaptureLogTest, SessionSeesEveryAccessOfThePortFacade) {
    PortBus bus;
    Ports ports(bus);
    {
        CaptureSession session(path, ports);
        ports.writePort(0x3F8, 'A');
        ports.readPort(0x3FE);
        EXPECT_EQ(session.finish(), "");
        ports.writePort(0x3F8, 'B');  // after the end: no longer observed
    }
    const std::string text = readFile(path);
    EXPECT_NE(text.find(" COM1 TX 41  \"A\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" COM1 MSR CTS=HI DSR=HI RI=HI CD=HI\n"), std::string::npos);  // empty bus: all ones
    EXPECT_EQ(text.find("\"B\""), std::string::npos);
}

}  // namespace
