// Files sent and received through the program with lrzsz on the far side of a pty pair:
// every protocol and size, both ways, byte for byte; a cancel, a far side killed, a missing
// program; a cancel the line holds back.
#include <gtest/gtest.h>

#include "core/console_layout.h"
#include "devices/rfc2217_device.h"
#include "devices/tcp_link.h"
#include "support/mode_fixture.h"
#include "support/network_servers.h"
#include "support/scratch_dir.h"
#include "support/scoped_env.h"
#include "support/transfer_rig.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

struct Protocol {
    const char* name;
    char key;  // at the protocol prompt ('\r' for ZMODEM)
    std::vector<std::string> farReceive;  // the far side's receiver (the name added for XMODEM)
    std::vector<std::string> farSend;
    bool namesFile;
    std::size_t block;  // XMODEM pads the last block with 0x1A; 0 for an exact length
};

const Protocol kZmodem{"ZMODEM", '\r', {"rz", "-y"}, {"sz"}, false, 0};
const Protocol kYmodem{"YMODEM", 'y', {"rb", "-y"}, {"sb"}, false, 0};
const Protocol kXmodemCrc{"XMODEM-CRC", 'x', {"rx", "-c"}, {"sx"}, true, 128};
const Protocol kXmodem1k{"XMODEM-1K", 'k', {"rx", "-c"}, {"sx", "-k"}, true, 128};

// What arrives: the file itself, or for XMODEM the file padded to a whole block with 0x1A.
void expectSameFile(const Protocol& p, const std::string& sent, const std::string& got) {
    if (p.block == 0) {
        EXPECT_EQ(got.size(), sent.size());
        EXPECT_TRUE(got == sent) << "the files differ";
        return;
    }
    ASSERT_GE(got.size(), sent.size());
    EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0) << "the files differ";
    EXPECT_LT(got.size() - sent.size(), 1024u);
    EXPECT_EQ(got.find_first_not_of('\x1a', sent.size()), std::string::npos);
}

struct Case {
    const Protocol* protocol;
    std::size_t size;
};
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.protocol->name;
    std::erase(name, '-');
    return name + "_" + std::to_string(info.param.size) + "bytes";
}

const std::vector<Case> kCases = [] {
    std::vector<Case> cases;
    for (const Protocol* p : {&kZmodem, &kYmodem, &kXmodemCrc, &kXmodem1k})
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}}) cases.push_back({p, size});
    cases.push_back({&kZmodem, 1 << 20});  // the long one, in ZMODEM alone
    return cases;
}();

// A file of `size` sent with the protocol to the far side's receiver, which gets it whole.
void sendThrough(TransferRig& rig, const Protocol& protocol, std::size_t size) {
    const std::string bytes = patternBytes(size);
    const auto file = rig.dir / "near" / "-data.bin";  // a name an option parser would take
    TransferRig::writeFile(file, bytes);
    std::vector<std::string> far = protocol.farReceive;
    if (protocol.namesFile) far.push_back("./-data.bin");
    rig.startFar(far);
    auto keys = TransferRig::typed(file.string() + "\r");
    keys.insert(keys.begin(), functionKey(9));
    keys.push_back(charKey(protocol.key));
    rig.pressOnMainScreen(keys);
    ASSERT_TRUE(rig.runTransfer()) << rig.screen();
    EXPECT_EQ(rig.row(layout::kToolLineRow).rfind("Sent -data.bin", 0), 0u) << rig.row(layout::kToolLineRow);
    EXPECT_EQ(rig.waitFar(), 0);
    expectSameFile(protocol, bytes, TransferRig::readFile(rig.dir / "far" / "-data.bin"));
}

// The far side's sender gives a file of `size`, received whole into the directory (or the
// file, for XMODEM) named at the prompt.
void receiveThrough(TransferRig& rig, const Protocol& protocol, std::size_t size) {
    const std::string bytes = patternBytes(size);
    TransferRig::writeFile(rig.dir / "far" / "data.bin", bytes);
    std::vector<std::string> far = protocol.farSend;
    far.push_back("data.bin");
    rig.startFar(far);
    const auto into = rig.dir / "near";
    std::vector<KeyPress> keys{functionKey(10), charKey(protocol.key)};
    if (!protocol.namesFile) keys.push_back(charKey(8));  // the "." offered
    for (KeyPress k : TransferRig::typed((protocol.namesFile ? into / "data.bin" : into).string() + "\r"))
        keys.push_back(k);
    rig.pressOnMainScreen(keys);
    ASSERT_TRUE(rig.runTransfer()) << rig.screen();
    EXPECT_EQ(rig.row(layout::kToolLineRow).rfind("Received into", 0), 0u) << rig.row(layout::kToolLineRow);
    EXPECT_EQ(rig.waitFar(), 0);
    expectSameFile(protocol, bytes, TransferRig::readFile(into / "data.bin"));
}

class LrzszTransfer : public ::testing::TestWithParam<Case> {};

TEST_P(LrzszTransfer, SentFileArrivesWhole) {
    TransferRig rig;
    sendThrough(rig, *GetParam().protocol, GetParam().size);
}

TEST_P(LrzszTransfer, ReceivedFileArrivesWhole) {
    TransferRig rig;
    receiveThrough(rig, *GetParam().protocol, GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(EveryProtocolAndSize, LrzszTransfer, ::testing::ValuesIn(kCases), caseName);

// The same through ser2net's RFC 2217 port at 115200 baud, a pty behind it: the Telnet
// layer must carry every byte value (0xFF doubled as IAC) both ways.
class LrzszThroughSer2net : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!test::ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh test installs it)";
        server = std::make_unique<test::Ser2net>("telnet(rfc2217)", "115200n81");
        ASSERT_TRUE(server->started()) << "ser2net did not listen on " << server->endpoint();
        rig = std::make_unique<TransferRig>(ProgramSettings{}, Rfc2217Device::open(*parseEndpoint(server->endpoint())),
                                            server->master());
    }
    std::unique_ptr<test::Ser2net> server;
    std::unique_ptr<TransferRig> rig;  // ended before the server
    void TearDown() override { rig.reset(); }
};

TEST_P(LrzszThroughSer2net, SentFileArrivesWhole) { sendThrough(*rig, *GetParam().protocol, GetParam().size); }
TEST_P(LrzszThroughSer2net, ReceivedFileArrivesWhole) { receiveThrough(*rig, *GetParam().protocol, GetParam().size); }

INSTANTIATE_TEST_SUITE_P(EveryProtocol, LrzszThroughSer2net,
                         ::testing::Values(Case{&kZmodem, 1024}, Case{&kYmodem, 1024}, Case{&kXmodemCrc, 1024},
                                           Case{&kXmodem1k, 1024}),
                         caseName);

}  // namespace

namespace {

std::uintmax_t sizeOf(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// A ZMODEM send of 1 MiB that is stopped a little way in, by Esc or by the far side's end.
struct StoppedSend {
    TransferRig rig;
    std::filesystem::path arrived;
    explicit StoppedSend(ProgramSettings settings = {}) : rig(std::move(settings)) {
        const auto file = rig.dir / "near" / "data.bin";
        TransferRig::writeFile(file, patternBytes(1 << 20));
        arrived = rig.dir / "far" / "data.bin";
        rig.startFar({"rz", "-y"});
        auto keys = TransferRig::typed(file.string() + "\r\r");
        keys.insert(keys.begin(), functionKey(9));
        rig.pressOnMainScreen(keys);
    }
    // Once part of the file has reached the far side.
    std::function<bool()> midFile() {
        return [this] { return sizeOf(arrived) >= 64 * 1024; };
    }
};

TEST(LrzszTransferStops, EscapeCancelsAndTheFarSideStops) {
    StoppedSend send;
    TransferRig& rig = send.rig;
    rig.keys.when(send.midFile(), {charKey(27)});
    ASSERT_TRUE(rig.runTransfer()) << rig.screen();
    EXPECT_EQ(rig.row(layout::kToolLineRow), "Cancelled: data.bin, the far side was told to stop");
    // The far side's rz takes the cancel and ends by itself, without the rest of the file.
    const int status = rig.waitFar();
    EXPECT_GT(status, 0);
    EXPECT_NE(status, -1) << "the far side did not stop";
    EXPECT_LT(sizeOf(send.arrived), 1u << 20);
    EXPECT_EQ(rig.row(layout::kLineErrorsRow), "") << "the program's messages stay on row 23";
}

TEST(LrzszTransferStops, FarSideKilledMidFileEndsInOneLine) {
    ProgramSettings settings;
    settings.transferQuietLimit = 2 * kSecond;
    StoppedSend send(std::move(settings));
    TransferRig& rig = send.rig;
    bool killed = false;
    rig.keys.when([&] { return send.midFile()() && !killed && (rig.stopFar(), killed = true); }, {});
    ASSERT_TRUE(rig.runTransfer()) << rig.screen();
    EXPECT_TRUE(killed);
    EXPECT_EQ(rig.row(layout::kToolLineRow).rfind("Transfer failed: ", 0), 0u) << rig.row(layout::kToolLineRow);
}

// What cannot start says why in one line on row 24, and nothing is left running.
TEST(LrzszTransferStops, WhatCannotStartSaysWhy) {
    struct Case {
        const char* what;
        std::vector<std::string> sendCommand;
        const char* path;  // empty: the PATH without lrzsz
        std::string expected;
    };
    const std::string emptyDir = ::testing::TempDir();
    const std::vector<Case> cases = {
        {"lrzsz missing", {}, "", "sz not found: install lrzsz (apt install lrzsz)"},
        {"another program missing", {"quintrel-no-such-program", "-x"}, nullptr,
         "quintrel-no-such-program not found: check --send-command / --receive-command"},
        {"file missing", {}, nullptr, "Cannot send missing.bin: No such file or directory"},
        {"a directory", {}, nullptr, "Cannot send near: a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramSettings settings;
        settings.sendCommand = c.sendCommand;
        TransferRig rig(std::move(settings));
        std::optional<ScopedEnv> path;
        if (c.path) path.emplace("PATH", (rig.dir / "far").c_str());
        TransferRig::writeFile(rig.dir / "near" / "data.bin", "x");
        std::string file = (rig.dir / "near" / "data.bin").string();
        if (c.expected.find("missing.bin") != std::string::npos) file = (rig.dir / "near" / "missing.bin").string();
        if (c.expected.find("a directory") != std::string::npos) file = (rig.dir / "near").string();
        auto keys = TransferRig::typed(file + "\r\r");
        keys.insert(keys.begin(), functionKey(9));
        rig.pressOnMainScreen(keys);
        ASSERT_TRUE(rig.runUntil([&] { return rig.row(layout::kToolLineRow) == c.expected; }, 10 * kSecond))
            << rig.row(layout::kToolLineRow);
        EXPECT_FALSE(rig.program->transferRunning());
    }
}

}  // namespace

namespace {

// With --zmodem-auto, terminal mode takes up the session the far side's rz or sz begins:
// the offer on row 24, the name typed, the file through whole, terminal mode still on.
TEST(ZmodemAutoStart, TerminalModeOffersTheTransferTheFarSideBegan) {
    struct Case {
        const char* what;
        std::vector<std::string> far;
        const char* offer;
        bool send;
    };
    const Case cases[] = {
        {"rz on the far side", {"rz", "-y"}, "The far side waits for a ZMODEM file. Send file:", true},
        {"sz on the far side", {"sz", "data.bin"}, "The far side sends by ZMODEM. Receive into directory: .", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramSettings settings;
        settings.zmodemAuto = true;
        TransferRig rig(std::move(settings));
        const std::string bytes = patternBytes(4096);
        const auto from = (c.send ? rig.dir / "near" : rig.dir / "far") / "data.bin";
        const auto to = (c.send ? rig.dir / "far" : rig.dir / "near") / "data.bin";
        TransferRig::writeFile(from, bytes);
        rig.pressOnMainScreen({functionKey(1)});  // ASCII display, then terminal mode
        rig.keys.when([&] { return rig.program->state.monitor.asciiMode; }, {functionKey(3)});
        std::vector<KeyPress> answer;
        if (!c.send) answer.push_back(charKey(8));
        for (KeyPress k : TransferRig::typed((c.send ? from : rig.dir / "near").string() + "\r")) answer.push_back(k);
        rig.keys.when([&] { return rig.row(layout::kToolLineRow) == c.offer; }, answer);
        rig.startFar(c.far);
        ASSERT_TRUE(rig.runTransfer()) << rig.screen();
        EXPECT_TRUE(rig.program->state.terminal.terminalActive);
        EXPECT_EQ(rig.waitFar(), 0);
        EXPECT_TRUE(TransferRig::readFile(to) == bytes) << rig.row(layout::kToolLineRow);
    }
}

}  // namespace

namespace {

// In the VT console: the command key and s sends, its prompts and progress in a box over the
// far side's screen, and afterwards nothing of the transfer on that screen, its end on the
// status line; a ZMODEM start from the far side is taken up there without being shown.
TEST(ZmodemAutoStart, TheVtConsoleSendsOnItsCommandKeyAndTakesUpAFarStart) {
    for (const bool commandKey : {true, false}) {
        SCOPED_TRACE(commandKey ? "Ctrl-T s" : "the far side's start");
        TransferRig rig;
        const std::string bytes = patternBytes(4096);
        const auto file = rig.dir / "near" / "data.bin";
        TransferRig::writeFile(file, bytes);
        rig.pressOnMainScreen({functionKey(8)});
        const std::string offer = commandKey ? "Send file: " : "The far side waits for a ZMODEM file. Send file: ";
        if (commandKey) rig.keys.when([&] { return rig.program->state.vt.active; }, {charKey(20), charKey('s')});
        std::vector<KeyPress> answer = TransferRig::typed(file.string() + "\r");
        // By the command key to an XMODEM receiver, which makes no ZMODEM start of its own.
        if (commandKey) answer.push_back(charKey('x'));
        rig.keys.when([&] { return rig.overlayText().find(offer) != std::string::npos; }, answer);
        rig.startFar(commandKey ? std::vector<std::string>{"rx", "-c", "data.bin"} : std::vector<std::string>{"rz", "-y"});
        ASSERT_TRUE(rig.runTransfer()) << rig.overlayText() << rig.vtText();
        EXPECT_EQ(rig.waitFar(), 0);
        EXPECT_TRUE(TransferRig::readFile(rig.dir / "far" / "data.bin") == bytes);
        EXPECT_EQ(rig.program->state.vt.message.rfind("Sent data.bin", 0), 0u) << rig.program->state.vt.message;
        EXPECT_TRUE(rig.vt.overlay().empty());
        EXPECT_EQ(rig.vtText().find("B01"), std::string::npos) << rig.vtText();
        EXPECT_TRUE(rig.program->state.vt.active);
    }
}

}  // namespace

namespace {

// A receive takes the names the far side's sender gives, which must stay in the directory
// named at the prompt and not be hidden there (a home directory's .ssh, say).
TEST(LrzszReceiveNames, AHiddenNameFromTheSenderIsRefused) {
    for (const Protocol* protocol : {&kZmodem, &kYmodem}) {
        SCOPED_TRACE(protocol->name);
        TransferRig rig;
        std::filesystem::create_directory(rig.dir / "far" / ".ssh");
        TransferRig::writeFile(rig.dir / "far" / ".ssh" / "authorized_keys", "ssh-ed25519 AAAA far\n");
        std::vector<std::string> far = protocol->farSend;
        far.insert(far.end(), {"-f", ".ssh/authorized_keys"});  // the path as the name
        rig.startFar(far);
        const auto into = rig.dir / "near";
        std::vector<KeyPress> keys{functionKey(10), charKey(protocol->key), charKey(8)};
        for (KeyPress k : TransferRig::typed(into.string() + "\r")) keys.push_back(k);
        rig.pressOnMainScreen(keys);
        ASSERT_TRUE(rig.runTransfer()) << rig.screen();
        EXPECT_EQ(rig.row(layout::kToolLineRow).rfind("Transfer failed: ", 0), 0u) << rig.row(layout::kToolLineRow);
        EXPECT_FALSE(std::filesystem::exists(into / ".ssh"));
    }
}

// A file the far side already has is skipped by lrzsz with a success status: the end
// says so rather than that it went.
TEST(LrzszReceiveNames, AFileSkippedIsNotReportedAsSent) {
    struct Case {
        const char* what;
        bool send;
        const char* expected;  // how row 24 begins
    };
    for (const Case& c : {Case{"send to a far side that has it", true, "Not sent: the far side skipped data.bin"},
                          Case{"receive a file that is here", false, "Received into "}}) {
        SCOPED_TRACE(c.what);
        TransferRig rig;
        const auto near = rig.dir / "near" / "data.bin";
        const auto far = rig.dir / "far" / "data.bin";
        TransferRig::writeFile(near, "near's own\n");
        TransferRig::writeFile(far, "far's own\n");
        rig.startFar(c.send ? std::vector<std::string>{"rz"} : std::vector<std::string>{"sz", "data.bin"});
        std::vector<KeyPress> keys;
        if (c.send) {
            keys = TransferRig::typed(near.string() + "\r\r");
            keys.insert(keys.begin(), functionKey(9));
        } else {
            keys = {functionKey(10), charKey('\r'), charKey(8)};
            for (KeyPress k : TransferRig::typed((rig.dir / "near").string() + "\r")) keys.push_back(k);
        }
        rig.pressOnMainScreen(keys);
        ASSERT_TRUE(rig.runTransfer()) << rig.screen();
        const std::string end = rig.row(layout::kToolLineRow);
        EXPECT_EQ(end.rfind(c.expected, 0), 0u) << end;
        EXPECT_NE(end.find("skipped"), std::string::npos) << end;
        EXPECT_EQ(TransferRig::readFile(near), "near's own\n");
        EXPECT_EQ(TransferRig::readFile(far), "far's own\n");
    }
}

}  // namespace

namespace {

// A cancel whose bytes the line does not let out (CTS held low under RTS/CTS) ends saying
// so, not that the far side was told.
TEST(LrzszTransferStops, ACancelTheLineHoldsBackIsNotSaidToHaveGone) {
    ModeScenario s;
    s.com1.setFlow(uart::Flow::rtsCts);
    const ScratchDir scratch;
    const std::filesystem::path file = scratch.path / "quintrel-held.bin";
    TransferRig::writeFile(file, "held");
    std::vector<KeyPress> keys{functionKey(9)};
    for (unsigned char c : file.string() + "\r\r") keys.push_back(charKey(c));
    s.typeWhen([&] { return s.program->keyTraps.trap(keyF9).enabled; }, keys);
    s.typeWhen([&] { return s.program->transferRunning(); }, {charKey(27)});
    bool ran = false;
    s.pacer.onPass([&](long) { ran = ran || s.program->transferRunning(); });
    s.run(8000);
    ASSERT_TRUE(ran);
    EXPECT_FALSE(s.program->transferRunning());
    const std::string end = s.console.rowText(layout::kToolLineRow);
    EXPECT_EQ(end.rfind("Cancelled: quintrel-held.bin", 0), 0u) << end;
    EXPECT_EQ(end.find("told to stop"), std::string::npos) << end;
    EXPECT_TRUE(s.far.sent.empty());
}

}  // namespace
