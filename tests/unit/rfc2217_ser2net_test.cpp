// The network ports against Debian's ser2net with a pty behind it: what the program does at
// the 8250's registers is checked where it arrives, at the pty.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include "app/devices_setup.h"
#include "devices/device_error.h"
#include "devices/rfc2217_device.h"
#include "devices/tcp_device.h"
#include "devices/serial_uart.h"
#include "devices/tty_termios.h"
#include "support/tty_speed.h"
#include "bus/register_text.h"
#include "support/network_servers.h"

using namespace quintrel;
using namespace quintrel::uart;
using quintrel::test::eventually;
using quintrel::test::Ser2net;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The values 0 to 255 in order, so the Telnet escape byte 0xFF is always among them.
Bytes everyByteValue() {
    Bytes all;
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
    return all;
}

// Members are destroyed in reverse order, so uart goes before the server it is connected to and
// before the clock it was built with. A test calls start() first, since server and uart are null
// until then.
struct Ser2netTest : ::testing::Test {
    ManualClock clock;
    std::unique_ptr<Ser2net> server;
    std::unique_ptr<SerialUart> uart;
    void SetUp() override {
        if (!test::ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh test installs it)";
    }
    // For ASSERT_TRUE in the test itself: a failed assertion here would end only this helper.
    [[nodiscard]] ::testing::AssertionResult start(const std::string& accepter, const std::string& settings = "9600n81") {
        // The new server is up before the old one is destroyed, so a uart still connected to the
        // old one has to be reset by the caller first.
        server = std::make_unique<Ser2net>(accepter, settings);
        return serverUp();
    }
    [[nodiscard]] ::testing::AssertionResult serverUp() const {
        if (server->started()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "ser2net did not listen on " << server->endpoint() << " within "
                                             << Ser2net::kStartSeconds << " s";
    }
    void openRfc2217() { uart = std::make_unique<SerialUart>(Rfc2217Device::open(*parseEndpoint(server->endpoint())), clock); }
    std::uint8_t rd(int offset) { return uart->readRegister(offset); }
    void wr(int offset, std::uint8_t v) { uart->writeRegister(offset, v); }
    // Bit 7 of the line control register turns offsets 0 and 1 into the two halves of the divisor.
    // The lcr given must have that bit clear, or later data reads and writes would hit the
    // divisor. The rate is 115200 / divisor: 48 gives 2400.
    void setLine(int divisor, std::uint8_t lcr) {
        wr(kLineControl, 0x80);
        wr(kData, static_cast<std::uint8_t>(divisor));
        wr(kInterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
        wr(kLineControl, lcr);
    }
    // Sends through the transmitter at its pace on the manual clock.
    void send(const Bytes& bytes) {
        // Nothing else moves the clock during a send, so each wait has to advance it. The last
        // loop waits for the shift register too, not just the holding register, so the final byte
        // has left before this returns.
        for (std::uint8_t b : bytes) {
            while (!(rd(kLineStatus) & kLsrThrEmpty)) clock.advance(100'000);
            wr(kData, b);
        }
        while (!(rd(kLineStatus) & kLsrTransmitterEmpty)) clock.advance(100'000);
    }
    Bytes receive(std::size_t count) {
        Bytes got;
        // The result of the wait is dropped on purpose: on a timeout the bytes so far are
        // returned, and the caller's comparison shows what is missing.
        eventually([&] {
            while (got.size() < count && (rd(kLineStatus) & kLsrDataReady)) got.push_back(rd(kData));
            return got.size() >= count;
        });
        return got;
    }
    bool ptyHas(speed_t speed, bool twoStopBits) {
        return eventually([&] {
            // Read for its effect, not its value: the access gives the UART a turn at its
            // connection while the test waits.
            rd(kLineStatus);
            const termios t = server->ptyModes();
            return cfgetospeed(&t) == speed && ((t.c_cflag & CSTOPB) != 0) == twoStopBits;
        });
    }
};

TEST_F(Ser2netTest, TheRegistersStartWithTheSettingsTheServerReports) {
    ASSERT_TRUE(start("telnet(rfc2217)", "19200n82"));
    openRfc2217();
    // Opens the divisor latch but keeps the other bits as the server's settings left them; the
    // check of the line control register below masks bit 7 off again.
    wr(kLineControl, 0x80 | rd(kLineControl));
    // 115200 / 19200 = 6, so the high half is 0.
    EXPECT_EQ(rd(kData), 6);
    EXPECT_EQ(rd(kInterruptEnable), 0);
    EXPECT_EQ(rd(kLineControl) & 0x7F, 0x07);  // 8 bits, no parity, two stop bits
}

TEST_F(Ser2netTest, SettingsSteppedAtTheRegistersArriveAtThePty) {
    ASSERT_TRUE(start("telnet(rfc2217)"));
    openRfc2217();
    setLine(48, 0x07);  // 2400 8N2
    EXPECT_TRUE(ptyHas(B2400, true));
    setLine(3, 0x03);  // 38400 8N1
    EXPECT_TRUE(ptyHas(B38400, false));
    // 0x1A is 7 data bits (2 in bits 0-1), parity on (0x08) and even (0x10); bit 2 is clear, so
    // one stop bit.
    setLine(1, 0x1A);  // 115200 7E1: a pty keeps no word length or parity, the server answers them
    EXPECT_TRUE(ptyHas(B115200, false));
    EXPECT_TRUE(eventually([&] {
        rd(kLineStatus);
        return uart->describe() == "rfc2217 " + server->endpoint();
    })) << uart->describe();
}

// Rates above the PC's through a port with a faster clock: SET-BAUDRATE in 32 bits, the
// server's answer taken, and a rate it answers otherwise named with what it runs.
TEST_F(Ser2netTest, FastRatesReachThePtyAndAnOtherAnswerIsNamed) {
    struct Case {
        unsigned rate;
        speed_t speed;
        std::uint32_t clock;
        int divisor;
    };
    const Case cases[] = {
        {921600, B921600, 14'745'600, 1}, {460800, B460800, 14'745'600, 2},
        {1500000, B1500000, 48'000'000, 2}, {3000000, B3000000, 48'000'000, 1},
    };
    ASSERT_TRUE(start("telnet(rfc2217)"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        uart.reset();  // the port takes one connection at a time
        uart = std::make_unique<SerialUart>(Rfc2217Device::open(*parseEndpoint(server->endpoint())), clock, c.clock);
        setLine(c.divisor, 0x03);
        EXPECT_TRUE(ptyHas(c.speed, false));
        EXPECT_EQ(uart->describe(), "rfc2217 " + server->endpoint() + ", " + clockText(c.clock));
    }
    // A rate no B constant names is asked for and answered as it is.
    uart.reset();
    uart = std::make_unique<SerialUart>(Rfc2217Device::open(*parseEndpoint(server->endpoint())), clock, 16 * 1234567u);
    setLine(1, 0x03);
    EXPECT_TRUE(eventually([&] {
        rd(kLineStatus);
        unsigned speed = 0;
        bool other = false;
        return ttyReadSpeed(server->master(), speed, other) && speed == 1234567;
    }));
    EXPECT_TRUE(eventually([&] {
        rd(kLineStatus);
        return uart->describe() == "rfc2217 " + server->endpoint() + ", 19.753072 MHz";
    })) << uart->describe();
}

// The flow control asked by SET-CONTROL becomes the server's on its serial line.
TEST_F(Ser2netTest, FlowControlIsTheServersOnItsLine) {
    struct Case {
        Flow flow;
        bool crtscts, ixon;
        const char* shown;
    };
    const Case cases[] = {
        {Flow::rtsCts, true, false, ", RTS/CTS"}, {Flow::xonXoff, false, true, ", XON/XOFF"}, {Flow::none, false, false, ""},
    };
    ASSERT_TRUE(start("telnet(rfc2217)"));
    for (const Case& c : cases) {
        SCOPED_TRACE(flowText(c.flow));
        uart.reset();
        openRfc2217();
        uart->setFlow(c.flow);
        EXPECT_TRUE(eventually([&] {
            rd(kLineStatus);
            const termios t = server->ptyModes();
            return ((t.c_cflag & CRTSCTS) != 0) == c.crtscts && ((t.c_iflag & IXON) != 0) == c.ixon &&
                   ((t.c_iflag & IXOFF) != 0) == c.ixon;
        }));
        EXPECT_TRUE(eventually([&] {
            rd(kLineStatus);
            return uart->describe() == "rfc2217 " + server->endpoint() + c.shown;
        })) << uart->describe();
    }
}

TEST_F(Ser2netTest, EveryByteValuePassesBothWaysUnchangedOverEitherProtocol) {
    using Opener = std::unique_ptr<SerialBackend> (*)(const NetworkEndpoint&);
    // The lambdas spell out their return type because a function pointer needs the exact
    // signature, whichever device is opened.
    struct Case {
        const char* accepter;
        Opener open;
        const char* kind;
    };
    const Case cases[] = {
        {"telnet(rfc2217)", [](const NetworkEndpoint& e) -> std::unique_ptr<SerialBackend> { return Rfc2217Device::open(e); }, "rfc2217"},
        {"", [](const NetworkEndpoint& e) -> std::unique_ptr<SerialBackend> { return TcpDevice::open(e); }, "tcp"},
    };
    const Bytes all = everyByteValue();
    for (const Case& c : cases) {
        uart.reset();
        ASSERT_TRUE(start(c.accepter)) << c.kind;
        uart = std::make_unique<SerialUart>(c.open(*parseEndpoint(server->endpoint())), clock);
        // 115200 8N1: with fewer than 8 data bits the upper byte values could not pass.
        setLine(1, 0x03);
        send(all);
        EXPECT_EQ(server->readPty(256), all) << c.kind;
        // A short write would leave receive() waiting for bytes that never come, so it ends the
        // test here.
        ASSERT_EQ(::write(server->master(), all.data(), all.size()), 256);
        EXPECT_EQ(receive(256), all) << c.kind;
    }
}

TEST_F(Ser2netTest, ADroppedConnectionIsADeadLineAndGetsTheRegistersBackOnReturn) {
    ASSERT_TRUE(start("telnet(rfc2217)"));
    openRfc2217();
    setLine(48, 0x07);  // 2400 8N2
    ASSERT_TRUE(ptyHas(B2400, true));
    server->stop();
    EXPECT_TRUE(eventually([&] {
        rd(kLineStatus);
        return uart->lost();
    }));
    // Both transmitter bits stay set and no data is ready, so a program polling for an empty
    // transmitter does not hang on a dead line.
    EXPECT_EQ(rd(kLineStatus), kLsrThrEmpty | kLsrTransmitterEmpty);
    // The upper four bits are the input levels; the lower four only record changes and are left
    // out.
    EXPECT_EQ(rd(kModemStatus) & 0xF0, 0);
    EXPECT_EQ(rd(kLineControl), 0x07);
    EXPECT_EQ(uart->describe(), "rfc2217 " + server->endpoint() + " (away, looking for it)");
    // The same Ser2net is started again because uart still looks for the endpoint it was opened
    // with.
    server->start();  // back with its own settings: 9600 8N1
    ASSERT_TRUE(serverUp());
    uart->service();
    // The clock has not moved since the loss, so no retry is due although the server is listening
    // again.
    EXPECT_TRUE(uart->lost()) << "tried again only after the retry interval";
    clock.advance(SerialUart::kRetryInterval);
    // The reconnect never waits: the connection and the handshake finish over later looks.
    ASSERT_TRUE(eventually([&] {
        uart->service();
        return !uart->lost();
    }));
    // The server came back at 9600 8N1, so 2400 8N2 at the pty can only have come from the
    // registers.
    EXPECT_TRUE(ptyHas(B2400, true));
    send({'o', 'k', 0xFF});
    EXPECT_EQ(server->readPty(3), (Bytes{'o', 'k', 0xFF}));
}

TEST_F(Ser2netTest, StartUpErrorsAreOneLineNamingTheServerAndTheCause) {
    ASSERT_TRUE(start("telnet"));  // Telnet without the COM port option
    struct Case {
        std::string argument;
        std::string message;
    };
    const int closedPort = test::freeTcpPort();
    // A label of 64 bytes has no encoding in a DNS query (63 at most), so the resolver
    // library fails the name without sending anything off this machine.
    const std::string unsendableName = std::string(64, 'x') + ".invalid";
    const Case cases[] = {
        {"rfc2217://" + server->endpoint(),
         "COM1: rfc2217 " + server->endpoint() +
             ": the server does not agree to COM-PORT-OPTION (is it a Telnet RFC 2217 port?)"},
        {"rfc2217://127.0.0.1:" + std::to_string(closedPort),
         "COM1: rfc2217 127.0.0.1:" + std::to_string(closedPort) + ": connection refused"},
        {"tcp://127.0.0.1:" + std::to_string(closedPort),
         "COM1: tcp 127.0.0.1:" + std::to_string(closedPort) + ": connection refused"},
        {"rfc2217://" + unsendableName + ":2000",
         "COM1: rfc2217 " + unsendableName + ":2000: cannot resolve the host name"},
    };
    for (const Case& c : cases) {
        Options options;
        // Outside the try, so an argument that does not parse cannot pass for an open error.
        options.com1 = parseDeviceArgument(c.argument).device.value();
        try {
            BoundDevices devices(options, clock);
            ADD_FAILURE() << "opened " << c.argument;
        } catch (const DeviceError& e) {
            const std::string what = e.what();
            // Only the start is compared, so more text may follow; a shorter message fails, as
            // substr then returns all of it.
            EXPECT_EQ(what.substr(0, c.message.size()), c.message);
            EXPECT_EQ(what.find('\n'), std::string::npos);
        }
    }
}

TEST_F(Ser2netTest, RawTcpIsNamedAsSuchAndItsModemInputsReadLow) {
    ASSERT_TRUE(start(""));
    uart = std::make_unique<SerialUart>(TcpDevice::open(*parseEndpoint(server->endpoint())), clock);
    EXPECT_EQ(uart->describe(), "tcp " + server->endpoint() + " (raw)");
    // Raised outputs make no difference: a raw connection carries no modem lines.
    wr(kModemControl, kMcrDtr | kMcrRts);
    EXPECT_EQ(rd(kModemStatus) & 0xF0, 0);
}

}  // namespace
