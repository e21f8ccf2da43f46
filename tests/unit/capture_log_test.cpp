#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "app/capture_session.h"
#include "devices/sim_lines.h"
#include "devices/sim_peers.h"
#include "devices/serial_uart.h"
#include "devices/sim_uart.h"
#include "observers/capture_log.h"
#include "bus/uart_registers.h"
#include "support/fake_serial.h"
#include "support/scenario.h"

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

// How many of this process's descriptors are open on `target` (as /proc names it).
int descriptorsOn(const std::string& target) {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* entry = readdir(dir)) {
        char link[4096];
        const std::string fd = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
        if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == target) ++count;
    }
    closedir(dir);
    return count;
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
    // Bytes as a device taps them, at the log clock's present time.
    static void send(CaptureLog& log, int com, std::uint8_t byte, const Clock& clock) { log.lineTap(com).sent(byte, clock.now()); }
    static void receive(CaptureLog& log, int com, std::uint8_t byte, const Clock& clock) {
        log.lineTap(com).received(byte, clock.now(), 0, false);
    }
    void send(CaptureLog& log, std::uint8_t byte) { send(log, 0, byte, clock); }
    void receive(CaptureLog& log, std::uint8_t byte) { receive(log, 0, byte, clock); }
};

TEST(CaptureFormat, TimestampAndEscapes) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(capture::formatTimestamp(1714564800LL * kSecond + 1'234'567'000), "2024-05-01 12:00:01.234567");
    EXPECT_EQ(capture::escapeBytes(std::string("Hi\r\n\t\"\\ ~\x7f\x00\xff", 12)),
              R"("Hi\r\n\t\"\\ ~\x7F\x00\xFF")");
}

// Start-up read-back, a sent line ended by its line feed, two bursts split at the gap, bytes received in between, a DTR change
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
        send(*log, static_cast<std::uint8_t>(first[i]));
    }
    at(4500);
    receive(*log, 'O');
    log->observe(r(0x3F8, 'O'));  // the program's read of a byte is not a byte of the line
    at(5500);
    receive(*log, 'K');
    at(14001);  // 10.001 ms after the last sent byte: a new burst
    send(*log, 0x01);
    at(15000);
    send(*log, '"');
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
    send(*log, 1, 0xFF, clock);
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

// A byte's sender is the one that wrote it into the transmitter holding register: the
// line takes it from there; a change of sender ends a burst, and a share's news is a line.
TEST_F(CaptureLogTest, BytesFromAShareClientAreMarkedWithItsNumber) {
    auto log = openLog();
    at(100);
    log->noteShare(0, "client 2 connected (pid 42)");
    const std::pair<std::uint8_t, std::uint16_t> written[] = {{'a', 0}, {'A', 2}, {'T', 2}, {'\r', 2}, {'b', 0}, {'Z', 12}};
    for (std::size_t i = 0; i < std::size(written); ++i) {
        at(200 + 100 * static_cast<Nanos>(i));
        log->observe({true, 0x3F8, written[i].first, written[i].second});
        send(*log, written[i].first);
    }
    receive(*log, 'k');  // received bytes have no sender
    log->close();
    const std::string text = readFile(path);
    const char* const expected[] = {
        "12:00:00.000100 COM1 SHARE client 2 connected (pid 42)\n",
        "12:00:00.000200 COM1 TX 61  \"a\"\n",
        "12:00:00.000300 COM1 TX client 2 41 54 0D  \"AT\\r\"\n",
        "12:00:00.000600 COM1 TX 62  \"b\"\n",
        "12:00:00.000700 COM1 RX 6B  \"k\"\n",
        "12:00:00.000700 COM1 TX client 12 5A  \"Z\"\n",
    };
    std::size_t from = 0;
    for (const char* line : expected) {
        const std::size_t found = text.find(line, from);
        EXPECT_NE(found, std::string::npos) << line << " after " << from << " in\n" << text;
        if (found != std::string::npos) from = found;
    }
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

// A steady stream with no gap and no line feed still reaches the file, in lines of at most
// 256 bytes; a line of text from the device, longer than that limit of old, is one log line
// that ends in its line feed, and what follows the line feed starts a new one.
TEST_F(CaptureLogTest, BurstsEndAfterALineFeedOrAtTheLengthLimit) {
    auto log = openLog();
    for (int i = 0; i < 300; ++i) {  // a byte every 0.1 ms
        at(100 * i);
        send(*log, 'b');
    }
    const std::string text = "boot: line 24 " + std::string(80, '=') + "\r\n";
    for (std::size_t i = 0; i < text.size(); ++i) {
        at(100'000 + 1000 * static_cast<Nanos>(i));
        receive(*log, static_cast<std::uint8_t>(text[i]));
    }
    receive(*log, 'x');
    log->close();
    const std::string closed = readFile(path);
    EXPECT_NE(closed.find("12:00:00.000000 COM1 TX 62 "), std::string::npos) << closed;
    EXPECT_NE(closed.find("12:00:00.025600 COM1 TX 62 "), std::string::npos) << closed;
    const std::string rx = "12:00:00.100000 COM1 RX 62 6F 6F 74 3A ";
    const std::size_t at = closed.find(rx);
    ASSERT_NE(at, std::string::npos) << closed;
    const std::string line = closed.substr(at, closed.find('\n', at) - at);
    const std::string whole = "  " + capture::escapeBytes(text);
    EXPECT_EQ(line.substr(line.size() - whole.size()), whole) << line;
    EXPECT_NE(closed.find(" COM1 RX 78  \"x\"\n"), std::string::npos) << closed;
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
    send(*log, 'a');
    send(*log, 'b');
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
// reason, keeps what it wrote up to the last whole line, and further bytes cost nothing and
// write nothing.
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
        send(*log, 'x');
    }
    const bool failed = log->failed();
    const std::string error = log->error();
    const std::string notice = log->notice();
    for (int i = 0; i < 100; ++i) send(*log, 'y');
    EXPECT_FALSE(log->close());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, std::strerror(EFBIG));
    EXPECT_EQ(notice, "Log stopped: file too large");
    const std::string text = readFile(path);
    ASSERT_NE(text.find("\"x\""), std::string::npos) << "what was written before is kept";
    EXPECT_EQ(text.back(), '\n') << "the line cut by the error is taken back";
    EXPECT_EQ(text.rfind("2024-05-01 12:00:00.000000 ---- LOG OPEN\n", 0), 0u);
    EXPECT_EQ(text.find("\"y\""), std::string::npos);
}

// The lines of the log that begin with `prefix` after the stamp, from what `text` holds.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 27 && line.compare(27, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

// The talker on COM2 while the main screen shows COM1 with TEST OFF: nobody reads its
// receiver, so each byte is overwritten by the next, as on the chip. Every line it sends
// is in the log all the same, marked as lost, one log line per text line, stamped when it
// arrived: a second apart.
TEST_F(CaptureLogTest, TalkerOnTheMainScreenIsLoggedThoughNobodyReadsIt) {
    test::Scenario s;
    s.clock.set(clock.now());
    SimTalker talker(PeerSettings{9600, 0x03});
    s.com2.connect(&talker);
    std::string error;
    auto log = CaptureLog::open(path, s.clock, error);
    ASSERT_TRUE(log) << error;
    s.com2.setLineTap(&log->lineTap(1));
    s.ports.setObserver([&](const PortAccess& a) { log->observe(a); });
    // As the program's pass hook does: every device's upkeep, then the log's.
    s.pacer.onPass([&](long) {
        for (PortDevice* d : s.bus.devices()) d->service();
        log->tick();
    });
    s.run(3600);
    s.com2.setLineTap(nullptr);
    log->close();
    const std::string text = readFile(path);
    const auto lines = linesWith(text, "COM2 RX");
    ASSERT_EQ(lines.size(), 4u) << text;
    for (int n = 1; n <= 3; ++n) {
        const std::string& line = lines[n - 1];
        EXPECT_EQ(line.substr(27, 13), "COM2 RX LOST ") << line;
        // Stamped at its first byte's stop bit: the same fraction of each second.
        EXPECT_EQ(line.substr(17, 2), "0" + std::to_string(n)) << line;
        EXPECT_EQ(line.substr(20), lines[0].substr(20, 6) + line.substr(26)) << line;
    }
    for (int n = 1; n <= 2; ++n) {
        const std::string whole = "  " + capture::escapeBytes(SimTalker::lineText(n));
        EXPECT_EQ(lines[n - 1].substr(lines[n - 1].size() - whole.size()), whole);
    }
    // The last line feed still waits in the receiver, unread and not yet overwritten.
    EXPECT_NE(lines[2].find("  " + capture::escapeBytes("0003 The quick brown fox jumps over the lazy dog.\r")), std::string::npos);
    EXPECT_EQ(lines[3].substr(27), "COM2 RX 0A  \"\\n\"");
}

// Frames with faults, each alone on a receiver at 9600 8E1 or 8N1, and how the log shows them.
TEST_F(CaptureLogTest, ReceivedFaultsAreMarkedPerByte) {
    using uart::FrameFormat;
    struct Case {
        const char* what;
        std::uint8_t receiverLcr;
        std::function<void(SimUart&, Nanos)> arrive;
        std::vector<std::string> logged;  // the RX lines after the stamp and port
    };
    const FrameFormat n81 = FrameFormat::fromRegisters(0x03, 12), o81 = FrameFormat::fromRegisters(0x0B, 12);
    // Frames one after another from t, each at its own format, on a wire the port listens to.
    const auto frames = [](std::vector<std::pair<std::uint8_t, FrameFormat>> sent) {
        return [sent](SimUart& u, Nanos t) {
            static SimWire wire;
            wire = SimWire();
            u.listenTo(&wire);
            for (const auto& [byte, f] : sent) {
                wire.sendFrame(byte, f, t);
                t += f.frameNanos();
            }
            wire.settleUntil(t + 20 * kMillisecond);
            u.advance(t + 20 * kMillisecond);
            u.listenTo(nullptr);
        };
    };
    const auto frame = [&](std::uint8_t byte, FrameFormat f) { return frames({{byte, f}}); };
    const Case cases[] = {
        {"clean", 0x03, frame('A', n81), {"RX 41  \"A\""}},
        {"odd parity sent, even expected", 0x1B, frame('A', o81), {"RX PARITY 41  \"A\""}},
        // 5 data bits: the sender's bit 5, a space, falls where the stop bit belongs.
        {"no stop bit", 0x00, frame(0xDF, n81), {"RX FRAMING 1F  \"\\x1F\""}},
        {"break", 0x03,
         [](SimUart& u, Nanos t) {
             static SimWire wire;
             wire = SimWire();
             u.listenTo(&wire);
             wire.setBreak(true, t);
             wire.setBreak(false, t + 5 * kMillisecond);
             wire.settleUntil(t + 20 * kMillisecond);
             u.advance(t + 20 * kMillisecond);
             u.listenTo(nullptr);
         },
         {"RX BREAK FRAMING 00  \"\\x00\""}},
        {"overrun: two bytes, none read in between", 0x03, frames({{'A', n81}, {'B', n81}}),
         {"RX LOST 41  \"A\"", "RX 42  \"B\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        auto log = openLog();
        SimUart port(clock);
        port.writeRegister(uart::kLineControl, c.receiverLcr);
        port.setLineTap(&log->lineTap(0));
        c.arrive(port, clock.now() + kMillisecond);
        port.readRegister(uart::kData);
        log->close();
        std::vector<std::string> logged;
        for (const std::string& line : linesWith(readFile(path), "COM1 RX")) logged.push_back(line.substr(32));
        EXPECT_EQ(logged, c.logged);
    }
}

// A byte left in the receiver is written as received once it has waited long enough, so
// that a device that goes quiet does not keep its last line out of the file.
TEST_F(CaptureLogTest, AByteLeftUnreadIsWrittenAfterAWhile) {
    auto log = openLog();
    LineTap& tap = log->lineTap(1);
    for (std::uint8_t c : std::string("ok")) {
        tap.received(c, clock.now(), 0, true);
        tap.heldByteLost();  // overwritten by the next, as on the chip
    }
    tap.received('\n', clock.now(), 0, true);
    while (auto next = log->nextTickAt()) {
        clock.set(*next);
        log->tick();
        if (clock.now() > CaptureLog::kHeldMaxWait + 1714564800LL * kSecond + kSecond) break;
    }
    EXPECT_EQ(linesWith(readFile(path), "COM2 RX"),
              (std::vector<std::string>{"2024-05-01 12:00:00.000000 COM2 RX LOST 6F 6B  \"ok\"",
                                        "2024-05-01 12:00:00.000000 COM2 RX 0A  \"\\n\""}));
}

// The register model of a tty takes what the kernel holds at every upkeep, read or not,
// so that the tap stamps it when it came; the program still reads every byte in order.
TEST_F(CaptureLogTest, TtyBytesAreStampedWhenTakenNotWhenRead) {
    test::Wire wire;
    SerialUart port(std::make_unique<test::FakeSerial>(wire), clock);
    auto log = openLog();
    port.setLineTap(&log->lineTap(0));
    at(1000);
    for (char c : std::string("ok\r\n")) wire.incoming.push_back(static_cast<std::uint8_t>(c));
    port.service();
    at(5'000'000);  // read five seconds later
    std::string read;
    while (port.readRegister(uart::kLineStatus) & uart::kLsrDataReady) read += static_cast<char>(port.readRegister(uart::kData));
    EXPECT_EQ(read, "ok\r\n");
    log->close();
    EXPECT_EQ(linesWith(readFile(path), "COM1 RX"), std::vector<std::string>{"2024-05-01 12:00:00.001000 COM1 RX 6F 6B 0D 0A  \"ok\\r\\n\""});
}

TEST_F(CaptureLogTest, AFifoWithNoReaderIsRefusedAtOnce) {
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(CaptureLog::open(path, clock, error));
    EXPECT_EQ(error, "capture log " + path + ": a FIFO with no reader (start the reader first)");
}

// A reader that stops reading: nothing blocks, the backlog stays bounded, the lines that
// did not fit are counted, and once the reader catches up the log says how many it dropped.
TEST_F(CaptureLogTest, AStalledReaderNeverBlocksTheLog) {
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto log = openLog();
    Nanos t = 0;
    for (int i = 0; i < 40'000; ++i, t += 20'000) {  // every byte its own line
        at(t);
        send(*log, 'x');
    }
    EXPECT_GT(log->droppedLines(), 0);
    EXPECT_EQ(log->notice(), "Log: lines lost, slow reader");
    std::string got;
    for (int pass = 0; pass < 1000 && got.find("LOG DROPPED") == std::string::npos; ++pass) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
        at(t += CaptureLog::kFlushEvery);
        log->tick();
    }
    const std::string dropped = "LOG DROPPED " + std::to_string(log->droppedLines()) + " lines: the reader did not keep up\n";
    EXPECT_NE(got.find(dropped), std::string::npos);
    EXPECT_FALSE(log->close()) << "a log with lines dropped is not a whole log";
    ::close(reader);
}

TEST_F(CaptureLogTest, ReaderGoneOrFileDeletedStopsTheLog) {
    {
        auto log = openLog();
        unlink(path.c_str());
        at(200'000);
        send(*log, 'x');
        log->tick();
        EXPECT_TRUE(log->failed());
        EXPECT_EQ(log->error(), "the file was deleted");
        EXPECT_EQ(log->notice(), "Log stopped: file deleted");
        EXPECT_EQ(descriptorsOn(path + " (deleted)"), 0) << "the deleted file's space is freed once the log stops";
    }
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const auto oldHandler = signal(SIGPIPE, SIG_IGN);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    auto log = openLog();
    ::close(reader);
    at(400'000);
    send(*log, 'x');
    at(500'000);
    log->tick();
    signal(SIGPIPE, oldHandler);
    EXPECT_EQ(log->notice(), "Log stopped: reader gone");
    EXPECT_FALSE(log->close());
}

// The main screen's last information line gives way to a notice from outside while there
// is one, drawn when it comes, and the line's own text is kept otherwise.
TEST_F(CaptureLogTest, ANoticeTakesTheLastInformationLineWhenItComes) {
    test::Scenario s;
    std::string notice;
    s.program->setNoticeSource([&] { return notice; });
    std::string before, after;
    s.pacer.onPass([&](long pass) {
        if (pass == 100) before = s.text(6, 34, 32);
        if (pass == 100) notice = "Log stopped: disk full";
    });
    s.run(200);
    after = s.text(6, 34, 32);
    EXPECT_EQ(before, "Settings change on the fly      ");
    EXPECT_EQ(after, "Log stopped: disk full          ");
}

TEST_F(CaptureLogTest, SessionRefusesAFileItCannotOpenAndNamesIt) {
    PortBus bus;
    Ports ports(bus);
    try {
        CaptureSession session("/nonexistent-dir/capture.log", ports, clock);
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "capture log /nonexistent-dir/capture.log: No such file or directory");
    }
    CaptureSession none("", ports, clock);
    EXPECT_EQ(none.finish(), "");
}

// A terminal as the log would get log text on a device's line or over the screen: each
// kind is refused with the words a port's device argument gets, a plain file or a
// character device that is no terminal is taken.
TEST_F(CaptureLogTest, SessionRefusesATerminalOrAPortsDeviceAsTheLog) {
    int master = -1, slave = -1, ownMaster = -1, ownSlave = -1;
    char name[128], ownName[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&ownMaster, &ownSlave, ownName, nullptr, nullptr), 0);
    // The second pty stands for the terminal the program runs on: its standard input.
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(ownSlave, STDIN_FILENO), STDIN_FILENO);
    const std::string pty = name, own = ownName;
    struct Case {
        std::string log;
        std::array<std::string, 2> portPaths;
        std::string refusal;  // empty: taken
    } cases[] = {
        {pty, {"sim", pty}, "capture log " + pty + ": COM2 uses it (as " + pty + ")"},
        {pty, {pty, ""}, "capture log " + pty + ": COM1 uses it (as " + pty + ")"},
        {pty, {}, "capture log " + pty + ": a terminal or serial device (a tty); name a file"},
        {"/dev/tty", {}, "capture log /dev/tty: the terminal this program runs on; name a file"},
        {own, {}, "capture log " + own + ": the terminal this program runs on; name a file"},
        {"/dev/null", {pty, ""}, ""},
        {path, {pty, pty}, ""},
    };
    PortBus bus;
    Ports ports(bus);
    for (const Case& c : cases) {
        std::string refusal;
        try {
            CaptureSession session(c.log, ports, clock, c.portPaths);
        } catch (const std::runtime_error& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal) << c.log;
    }
    dup2(savedStdin, STDIN_FILENO);
    fcntl(master, F_SETFL, O_NONBLOCK);
    char noise[64];
    EXPECT_EQ(read(master, noise, sizeof noise), -1) << "nothing reached the refused device";
    for (const int fd : {savedStdin, master, slave, ownMaster, ownSlave}) close(fd);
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
        CaptureSession session(path, ports, clock);
        ports.writePort(0x3FB, 0x83);
        ports.readPort(0x3F8);
        ports.readPort(0x3F9);
        ports.writePort(0x3FB, 0x03);
        EXPECT_EQ(session.finish(), "");
    }
    const std::string text = readFile(path);
    EXPECT_NE(text.find(" COM1 RATE 921600 (divisor 0)\n"), std::string::npos) << text;
}

// A divisor on a chip with another clock is logged at the rate it makes there, the clock named.
TEST_F(CaptureLogTest, ARateOnAnotherClockIsLoggedWithTheClock) {
    PortBus bus;
    SimUart com1(clock, 48'000'000);
    bus.attach(0x3F8, &com1);
    Ports ports(bus);
    {
        CaptureSession session(path, ports, clock);
        ports.writePort(0x3FB, 0x83);
        ports.writePort(0x3F8, 2);
        ports.writePort(0x3F9, 0);
        ports.writePort(0x3FB, 0x03);
        EXPECT_EQ(session.finish(), "");
    }
    const std::string text = readFile(path);
    EXPECT_NE(text.find(" COM1 RATE 1500000 (divisor 2, clock 48 MHz)\n"), std::string::npos) << text;
}

// The session taps the device at COM1 and watches the port facade for the settings.
TEST_F(CaptureLogTest, SessionTapsTheDevicesAndSeesThePortFacade) {
    PortBus bus;
    SimUart com1(clock);
    bus.attach(0x3F8, &com1);
    Ports ports(bus);
    {
        CaptureSession session(path, ports, clock);
        ports.writePort(0x3F8, 'A');
        ports.readPort(0x3FE);
        ports.readPort(0x2FE);
        EXPECT_EQ(session.notice(), "");
        EXPECT_EQ(session.finish(), "");
        ports.writePort(0x3F8, 'B');  // after the end: no longer tapped
    }
    const std::string text = readFile(path);
    EXPECT_NE(text.find(" COM1 TX 41  \"A\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" COM2 MSR CTS=HI DSR=HI RI=HI CD=HI\n"), std::string::npos);  // empty bus: all ones
    EXPECT_EQ(text.find("\"B\""), std::string::npos);
}

// A device that goes away and comes back: one line each, in order with what the program
// read, and no flood of bytes nobody sent.
TEST_F(CaptureLogTest, SessionNotesADeviceThatGoesAwayAndComesBack) {
    test::Wire wire;
    wire.levels.cts = true;
    SerialUart uart(std::make_unique<test::FakeSerial>(wire), clock);
    PortBus bus;
    bus.attach(0x3F8, &uart);
    Ports ports(bus);
    {
        CaptureSession session(path, ports, clock);
        ports.readPort(0x3FE);
        wire.failed = true;
        ports.readPort(0x3FE);  // finds the device gone
        for (int i = 0; i < 1000; ++i) {
            if (ports.readPort(0x3FD) & uart::kLsrDataReady) ports.readPort(0x3F8);
            session.tick();
        }
        clock.advance(SerialUart::kRetryInterval);
        uart.service();  // back
        session.tick();
        EXPECT_EQ(session.finish(), "");
    }
    std::istringstream text(readFile(path));
    std::vector<std::string> entries;
    for (std::string line; std::getline(text, line);) entries.push_back(line.substr(27));  // after the stamp
    EXPECT_EQ(entries, (std::vector<std::string>{"---- LOG OPEN", "COM1 MSR CTS=HI DSR=LOW RI=LOW CD=LOW", "COM1 AWAY",
                                                 "COM1 MSR CTS=LOW DSR=LOW RI=LOW CD=LOW", "COM1 BACK", "---- LOG CLOSE"}));
}

}  // namespace
