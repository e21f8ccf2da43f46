// The RFC 2217 backend against a small in-process Telnet server, for what ser2net cannot be
// made to do: modem-state notifications with change bits, a refusal of COM-PORT-OPTION, and
// answers that differ from what was asked. It also checks the commands that DTR, RTS, break
// and the line settings become, since a pty behind ser2net has no modem lines to show them.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>

#include "devices/device_error.h"
#include "devices/network_backend.h"
#include "devices/rfc2217_device.h"
#include "devices/tcp_device.h"
#include "devices/serial_uart.h"
#include "support/network_servers.h"

using namespace quintrel;
using namespace quintrel::uart;
using quintrel::test::eventually;
using quintrel::test::OptionFloodServer;
using quintrel::test::TelnetServer;

namespace {

using Bytes = std::vector<std::uint8_t>;

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

long occurrences(const Bytes& haystack, const Bytes& needle) {
    long n = 0;
    for (auto it = haystack.begin(); (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end(); ++it)
        ++n;
    return n;
}

Bytes comPort(std::uint8_t command, Bytes value) {
    Bytes out{255, 250, 44, command};
    for (auto b : value) {
        out.push_back(b);
        if (b == 255) out.push_back(255);
    }
    out.insert(out.end(), {255, 240});
    return out;
}

struct Rfc2217DeviceTest : ::testing::Test {
    TelnetServer server{true};
    ManualClock clock;
    std::unique_ptr<SerialUart> uart;
    void open() { uart = std::make_unique<SerialUart>(Rfc2217Device::open(*parseEndpoint(server.endpoint())), clock); }
    std::uint8_t rd(int offset) { return uart->readRegister(offset); }
    void wr(int offset, std::uint8_t v) { uart->writeRegister(offset, v); }
    // Sends the server's notifications and waits until they have come in.
    void notify(Bytes states) {
        for (auto s : states) server.send(comPort(107, {s}));
        pollfd p{uart->wakeFd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
    bool serverGot(const Bytes& bytes) {
        return eventually([&] {
            rd(kLineStatus);  // lets the device take the server's answers
            return contains(server.received(), bytes);
        });
    }
};

TEST(Rfc2217Open, AServerThatRefusesComPortOptionIsAnErrorNamingIt) {
    TelnetServer server(false);
    try {
        Rfc2217Device::open(*parseEndpoint(server.endpoint()));
        FAIL() << "opened";
    } catch (const DeviceError& e) {
        EXPECT_EQ(std::string(e.what()), "rfc2217 " + server.endpoint() +
                                             ": the server does not agree to COM-PORT-OPTION (is it a Telnet RFC "
                                             "2217 port?)");
    }
}

TEST_F(Rfc2217DeviceTest, ConnectTurnsFlowControlOffAndAsksForEveryModemStateChange) {
    open();
    EXPECT_TRUE(serverGot(comPort(5, {1})));
    EXPECT_TRUE(serverGot(comPort(11, {0xFF})));  // the mask's 0xFF doubled inside the command
    EXPECT_TRUE(contains(server.received(), {255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
}

TEST_F(Rfc2217DeviceTest, ModemStatusTakesTheServersChangeBitsAndMakesThemFromLevels) {
    open();
    rd(kModemStatus);
    struct Step {
        Bytes states;
        std::uint8_t msr;
        const char* what;
    };
    const Step steps[] = {
        {{0x11}, 0x11, "CTS rises, with its change bit"},
        {{0x10}, 0x10, "the same state again: no change"},
        {{0x12}, 0x12, "a DSR pulse the server saw: its change bit alone"},
        {{0x30}, 0x32, "DSR rises without a change bit: made from the level"},
        {{0x70, 0x30}, 0x34, "RI on and off between two reads, without change bits: trailing edge"},
        {{0x34}, 0x34, "the server's trailing-edge bit alone"},
        {{0xB8}, 0xB8, "DCD rises with its change bit"},
        {{0x00}, 0x0B, "everything drops without change bits"},
    };
    for (const Step& s : steps) {
        notify(s.states);
        EXPECT_EQ(rd(kModemStatus), s.msr) << s.what;
    }
}

TEST_F(Rfc2217DeviceTest, SettingsDtrRtsAndBreakBecomeCommandsAtOnce) {
    open();
    wr(kLineControl, 0x80);
    wr(kData, 48);  // 2400 baud
    wr(kInterruptEnable, 0);
    wr(kLineControl, 0x3B);  // 8 bits, space parity, one stop bit
    EXPECT_TRUE(serverGot(comPort(1, {0x00, 0x00, 0x09, 0x60})));
    EXPECT_TRUE(serverGot(comPort(2, {8})));
    EXPECT_TRUE(serverGot(comPort(3, {5})));
    EXPECT_TRUE(serverGot(comPort(4, {1})));
    wr(kLineControl, 0x0E);  // 7 bits, odd parity, two stop bits
    EXPECT_TRUE(serverGot(comPort(2, {7})));
    EXPECT_TRUE(serverGot(comPort(3, {2})));
    EXPECT_TRUE(serverGot(comPort(4, {2})));
    wr(kModemControl, kMcrDtr);
    EXPECT_TRUE(serverGot(comPort(5, {8})));
    EXPECT_TRUE(serverGot(comPort(5, {12})));
    wr(kModemControl, kMcrRts);
    EXPECT_TRUE(serverGot(comPort(5, {9})));
    EXPECT_TRUE(serverGot(comPort(5, {11})));
    wr(kLineControl, 0x4E);
    EXPECT_TRUE(serverGot(comPort(5, {5})));
    wr(kLineControl, 0x0E);
    EXPECT_TRUE(serverGot(comPort(5, {6})));
    EXPECT_EQ(uart->describe(), "rfc2217 " + server.endpoint());  // all taken as asked
}

// A rate above the PC's goes in the four bytes of SET-BAUDRATE; a flow control goes as
// SET-CONTROL for both directions, and an answer of another is named.
TEST_F(Rfc2217DeviceTest, FastRatesAndFlowControlBecomeCommands) {
    uart = std::make_unique<SerialUart>(Rfc2217Device::open(*parseEndpoint(server.endpoint())), clock, 48'000'000);
    wr(kLineControl, 0x80);
    wr(kData, 1);  // 3000000 baud on a 48 MHz clock
    wr(kInterruptEnable, 0);
    wr(kLineControl, 0x03);
    EXPECT_TRUE(serverGot(comPort(1, {0x00, 0x2D, 0xC6, 0xC0})));
    struct Case {
        Flow flow;
        std::uint8_t outbound, inbound;
    };
    for (const Case& c : {Case{Flow::rtsCts, 3, 16}, Case{Flow::xonXoff, 2, 15}}) {
        uart->setFlow(c.flow);
        EXPECT_TRUE(serverGot(comPort(5, {c.outbound})));
        EXPECT_TRUE(serverGot(comPort(5, {c.inbound})));
    }
    server.setAnswer([](std::uint8_t command, std::uint32_t value) -> long { return command == 5 ? 1 : long(value); });
    uart->setFlow(Flow::rtsCts);
    EXPECT_TRUE(eventually([&] {
        rd(kLineStatus);
        return uart->describe().find("(refused RTS/CTS flow)") != std::string::npos;
    })) << uart->describe();
}

TEST_F(Rfc2217DeviceTest, AValueTheServerRefusesStaysInTheRegistersAndIsNamed) {
    server.setAnswer([](std::uint8_t command, std::uint32_t value) -> long {
        if (command == 1) return 9600;  // keeps its rate
        return value != 0 ? long(value) : command == 2 ? 8 : 1;
    });
    open();
    wr(kLineControl, 0x80);
    wr(kData, 48);
    wr(kLineControl, 0x03);
    EXPECT_TRUE(eventually([&] {
        rd(kLineStatus);
        return uart->describe().find("(refused 2400 baud, runs 9600 baud)") != std::string::npos;
    }));
    wr(kLineControl, 0x83);
    EXPECT_EQ(rd(kData), 48);
    wr(kLineControl, 0x03);
    // Taken when asked again for a rate the server keeps.
    wr(kLineControl, 0x80);
    wr(kData, 12);
    wr(kLineControl, 0x03);
    EXPECT_TRUE(eventually([&] {
        rd(kLineStatus);
        return uart->describe() == "rfc2217 " + server.endpoint();
    }));
}

// Each case on a fresh connection: what the server says about an option, and how often the
// client has then said `reply` in all (the negotiation at the start included).
TEST(Rfc2217Options, AnOptionIsAnsweredOnlyWhenItsStateChanges) {
    constexpr std::uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254;
    struct Case {
        Bytes fromServer;
        Bytes reply;
        long times;
        const char* what;
    };
    const Case cases[] = {
        {{IAC, WILL, 3, IAC, WILL, 3, IAC, WILL, 3}, {IAC, DO, 3}, 1, "agreement to our request: no answer"},
        {{IAC, WONT, 3, IAC, WONT, 3}, {IAC, DONT, 3}, 0, "refusal of our request: no answer"},
        {{IAC, WILL, 3, IAC, WONT, 3, IAC, WONT, 3}, {IAC, DONT, 3}, 1, "on, then off once"},
        {{IAC, DO, 0, IAC, DO, 0}, {IAC, WILL, 0}, 1, "our side agreed: no answer"},
        {{IAC, DO, 0, IAC, DONT, 0, IAC, DO, 0}, {IAC, WILL, 0}, 2, "off, then on again: answered"},
        {{IAC, WILL, 1, IAC, WILL, 1}, {IAC, DONT, 1}, 2, "an option we do not want: refused each time"},
        {{IAC, WONT, 1, IAC, DONT, 1}, {IAC, WONT, 1}, 0, "off already: no answer"},
    };
    for (const Case& c : cases) {
        TelnetServer server(true);
        ManualClock clock;
        SerialUart uart(Rfc2217Device::open(*parseEndpoint(server.endpoint())), clock);
        Bytes sent = c.fromServer;
        sent.push_back('z');
        server.send(sent);
        // The data byte after the options shows that they are taken; the one sent back after
        // it, that every answer to them has reached the server.
        ASSERT_TRUE(eventually([&] { return (uart.readRegister(kLineStatus) & kLsrDataReady) != 0; }));
        EXPECT_EQ(uart.readRegister(kData), 'z');
        uart.writeRegister(kData, 'q');
        ASSERT_TRUE(eventually([&] {
            uart.readRegister(kLineStatus);
            return contains(server.received(), {'q'});
        }));
        EXPECT_EQ(occurrences(server.received(), c.reply), c.times) << c.what;
    }
}

// A lost connection names its cause: the server that floods did not close it, it stopped
// reading what its flood asked for.
TEST(Rfc2217Options, AServerThatFloodsOptionsAndNeverReadsIsALostConnection) {
    OptionFloodServer server;
    const auto device = Rfc2217Device::open(*parseEndpoint(server.endpoint()));
    server.startFlood();
    ModemLevels levels;
    EXPECT_TRUE(eventually(
        [&] {
            device->newPass();
            device->getModem(levels);
            return device->hungUp();
        },
        60.0));
    EXPECT_EQ(device->describeAway(), "rfc2217 " + server.endpoint() + " (away, it stopped reading; looking for it)");
}

TEST(Rfc2217Options, AServerThatFloodsFromTheStartIsRefusedForNotReading) {
    OptionFloodServer server(OptionFloodServer::Flood::optionTurns, true);
    try {
        Rfc2217Device::open(*parseEndpoint(server.endpoint()));
        FAIL() << "opened";
    } catch (const DeviceError& e) {
        EXPECT_EQ(std::string(e.what()), "rfc2217 " + server.endpoint() +
                                             ": the server stopped reading (64 KiB unread) during the Telnet negotiation");
    }
}

// A flood of protocol bytes fills no queue that would stop the reading: it is read a
// pass's share at a time, however often the pass looks at the port, and the rest is left
// for the next pass, which the port asks for on the short tick.
TEST(Rfc2217Options, AFloodOfModemStatesIsReadAPassAtATime) {
    OptionFloodServer server(OptionFloodServer::Flood::modemStates);
    ManualClock clock;
    auto opened = Rfc2217Device::open(*parseEndpoint(server.endpoint()));
    Rfc2217Device* device = opened.get();
    SerialUart uart(std::move(opened), clock);
    server.startFlood();
    ChangeCounts counts;
    ASSERT_TRUE(eventually([&] {
        device->newPass();
        device->changeCounts(counts);
        return device->inputLeftForNextPass();
    }));
    // A notice is 7 bytes, and each one turns CTS.
    constexpr long kNoticesPerPass = NetworkBackend::kBytesPerPass / 7 + 1;
    for (int pass = 0; pass < 5; ++pass) {
        const long before = counts.cts;
        device->newPass();
        for (int look = 0; look < 100; ++look) ASSERT_EQ(device->changeCounts(counts), Io::ok);
        EXPECT_GT(counts.cts, before);
        EXPECT_LE(counts.cts - before, kNoticesPerPass);
        EXPECT_TRUE(device->inputLeftForNextPass());
    }
    uart.service();
    for (int look = 0; look < 100; ++look) uart.readRegister(kModemStatus);
    EXPECT_EQ(uart.nextChangeAt(), PortDevice::kPolledDevice);
    EXPECT_FALSE(uart.lost());
}

TEST_F(Rfc2217DeviceTest, AReadStoppedAtItsLimitKeepsAWakeUpForWhatIsLeft) {
    const auto device = Rfc2217Device::open(*parseEndpoint(server.endpoint()));
    Bytes flood;
    while (flood.size() <= 64 * 1024) {
        const Bytes notice = comPort(107, {0x10});
        flood.insert(flood.end(), notice.begin(), notice.end());
    }
    flood.insert(flood.end(), {'h', 'i'});
    server.send(flood);
    ASSERT_TRUE(eventually([&] { return server.allDelivered(); }));
    ModemLevels levels;
    ASSERT_EQ(device->getModem(levels), Io::ok);  // takes in as much as one pass may
    // What is left is for the next pass, on the short tick; a wake-up now would make that
    // pass at once.
    EXPECT_TRUE(device->inputLeftForNextPass()) << "what is left has no wake-up";
    pollfd p{device->wakeFd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    // The rest comes in over the passes that follow.
    Bytes got;
    for (int pass = 0; pass < 100 && got.size() < 2; ++pass) {
        device->newPass();
        std::uint8_t buffer[4];
        std::size_t n = 0;
        ASSERT_EQ(device->read(buffer, sizeof buffer, n), Io::ok);
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, (Bytes{'h', 'i'}));
}

// A listening socket on `port` whose accept queue is full: the kernel drops every further
// connection request, so a connect to it stays pending for as long as the test runs.
struct FullListener {
    int listener = -1, filler = -1;
    explicit FullListener(int port) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        bound = bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 0) == 0;
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bound = bound && ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;  // never accepted
    }
    ~FullListener() {
        ::close(filler);
        ::close(listener);
    }
    bool bound = false;
};

TEST(NetworkReconnect, AReopenToAServerThatNeverAnswersReturnsAtOnceAndStaysUnderWay) {
    using Opener = std::unique_ptr<SerialBackend> (*)(const NetworkEndpoint&);
    const Opener openers[] = {
        [](const NetworkEndpoint& e) -> std::unique_ptr<SerialBackend> { return Rfc2217Device::open(e); },
        [](const NetworkEndpoint& e) -> std::unique_ptr<SerialBackend> { return TcpDevice::open(e); },
    };
    for (Opener open : openers) {
        auto server = std::make_unique<TelnetServer>(true);
        const NetworkEndpoint endpoint = *parseEndpoint(server->endpoint());
        std::unique_ptr<SerialBackend> device = open(endpoint);
        device->close();  // the connection is lost ...
        server.reset();   // ... and the port answers no more
        FullListener silent(std::stoi(endpoint.port));
        ASSERT_TRUE(silent.bound);
        // Each call only looks: it comes back with the connection still pending, where a
        // call that waited would have given the attempt up.
        for (int look = 0; look < 3; ++look) {
            EXPECT_FALSE(device->reopen());
            EXPECT_TRUE(device->reopening()) << device->describe() << ", look " << look;
        }
    }
}

}  // namespace
