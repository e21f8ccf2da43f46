// The VT console: the selected port as a VT terminal at the host terminal's whole size.
// What arrives through the port's registers goes to the far side's screen (libvterm), keys
// go out as a terminal sends them, at the line's pace; a command key (Ctrl-T) and one more
// key act on the console itself.
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/program.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {
// A quarter second of 1 ms passes, as F6 holds it.
constexpr std::int16_t kVtBreakPasses = 250;
// Received bytes taken in one pass at most, so that keys and the screen keep their turn.
constexpr int kVtReceivePerPass = 4096;
// Keys are taken from the type-ahead only while fewer bytes than this wait for the line:
// the rest of a paste waits there (and behind it in the terminal) instead of piling up here.
constexpr std::size_t kVtSendRoom = 64;
// About a second of 1 ms passes: a command waits no longer for the bytes before it.
constexpr int kVtCommandWaitPasses = 1000;
// Colours of the status line and the timestamps (xterm's 256-colour numbers).
constexpr int kTimestampColour = 6;  // cyan
constexpr int kLampOnColour = 2;     // green

// The local time to the millisecond: "12:00:00.001".
std::string localTimeText() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    return text;
}

// The name of a control key typed with Ctrl: "Ctrl-T".
std::string controlKeyName(std::uint8_t code) {
    return std::string("Ctrl-") + static_cast<char>(code == 0 ? '@' : code + 0x40);
}

void appendText(std::vector<VtCell>& cells, const std::string& text, VtCell style) {
    for (unsigned char c : text) {
        style.ch = c;
        cells.push_back(style);
    }
}
}  // namespace

void Program::addConsoleCommand(ConsoleCommand command) {
    auto same = std::find_if(consoleCommands_.begin(), consoleCommands_.end(),
                             [&](const ConsoleCommand& c) { return c.key == command.key; });
    if (same != consoleCommands_.end()) *same = std::move(command);
    else consoleCommands_.push_back(std::move(command));
}

void Program::addBuiltInConsoleCommands() {
    timeSource_ = localTimeText;
    auto& vt = state.vt;
    vt.timestamps = settings_.console.timestamps;  // --timestamp: on from the start
    addConsoleCommand({'q', "quit Quintrel", [this] {
                           state.exit.quitRequested = true;
                           state.vt.leave = true;
                       }});
    addConsoleCommand({'b', "send a break (0.25 s)", [this] {
                           if (state.vt.breakPassesLeft > 0) return;
                           const int lcr = port().lineControlPort;
                           ports_.writePort(lcr, ports_.readPort(lcr) | uart::kLcrBreak);
                           state.vt.breakPassesLeft = kVtBreakPasses;
                           state.vt.message = "break sent";
                       }});
    addConsoleCommand({'m', "the main screen (F8 there comes back)", [this] { state.vt.leave = true; }});
    addConsoleCommand({'e', "local echo on/off", [&vt] {
                           vt.localEcho = !vt.localEcho;
                           vt.message = vt.localEcho ? "local echo on" : "local echo off";
                       }});
    addConsoleCommand({'t', "timestamps on/off", [&vt] {
                           vt.timestamps = !vt.timestamps;
                           vt.message = vt.timestamps ? "timestamps on" : "timestamps off";
                       }});
    addConsoleCommand({'c', "clear the screen", [this] { vt_->clear(); }});
    addConsoleCommand({'l', "capture log on/off", [this] {
                           if (!logControl_.exists || !logControl_.exists()) {
                               state.vt.message = "no capture log: start with --log FILE";
                               return;
                           }
                           logControl_.setRunning(!logControl_.running());
                           state.vt.message = logControl_.running() ? "capture log on" : "capture log paused";
                       }});
    addConsoleCommand({'h', "this help", [this] { toggleVtHelp(); }});
}

void Program::onKeyF8() {
    checkpoint();
    if (!vt_) return;
    runVtConsole();
    if (!state.exit.quitRequested) leaveVtConsole();
}

// Every key goes to the far side while the console runs: no trap takes one.
void Program::runVtConsole() {
    checkpoint();
    disableAllKeys();
    disableKey(keyF4);
    auto& vt = state.vt;
    vt.active = true;
    vt.leave = false;
    vt.commandPending = false;
    vt.commandWaits = false;
    vt.message.clear();
    readLineForVtStatus();
    vt_->setStatusShown(settings_.console.statusLine);
    vt_->setShown(true);
    while (!vt.leave) {
        pacer_.waitForNextPass();
        checkpoint();
        vtConsoleKeys();
        vtConsoleLine();
        if (zmodemOffer_ != ZmodemStartDetector::Offer::none) takeUpZmodemStart();
        vtConsoleBreakStep();
        sendSourceBytes();
        vtConsoleStatus();
    }
    if (vt.breakPassesLeft > 0) {  // the break ends with the console
        vt.breakPassesLeft = 1;
        vtConsoleBreakStep();
    }
    vt_->setOverlay({});
    vt.helpShown = false;
    vt_->setShown(false);
    vt.active = false;
}

// Back on the main screen, every setting read back, the main screen's keys as they were.
void Program::leaveVtConsole() {
    checkpoint();
    drawMainScreen();
    showTestMode();
    enableAllKeys();
}

bool Program::isCommandKey(const KeyPress& key) const {
    return key.code == settings_.console.commandKey && key.code != 0 && !(key.mods & key_mods::kAlt);
}

// Keys while the line has room for them: the command key and its action, or the bytes a
// terminal sends for the key.
// A command acts in order with the keys typed before it: it waits until their bytes have
// gone out (a break after the text, the log paused after it).
void Program::vtConsoleKeys() {
    auto& vt = state.vt;
    KeyPress key;
    while (!vt.leave && vt.toSend.size() < kVtSendRoom) {
        if (vt.commandWaits) {
            if (!lineSentForVt()) return;
            vt.commandWaits = false;
            vtConsoleCommand(vt.waitingCommand);
            vt.toSend += vt_->output();
            vt_->output().clear();
            continue;
        }
        if (!keyboard_.pollPress(key)) return;
        if (vt.commandPending) {
            vt.commandPending = false;
            vt.waitingCommand = key;
            vt.commandWaits = true;
        } else if (isCommandKey(key)) {
            vt.commandPending = true;
            vt.message = controlKeyName(settings_.console.commandKey) + ": h for help";
        } else if (vt.helpShown) {
            toggleVtHelp();  // any key puts the help away
        } else {
            vt_->sendKey(key, settings_.console.backspaceAsBs);
            if (vt.localEcho) vt_->feed(vt_->output());
            mapSentForVt(vt_->output());
        }
        vt.toSend += vt_->output();
        vt_->output().clear();
    }
}

// The sent maps (--map) change a key's bytes before they go on the line.
void Program::mapSentForVt(std::string& bytes) const {
    if (settings_.maps.empty()) return;
    std::string mapped;
    for (const char c : bytes)
        for (const std::uint8_t byte : settings_.maps.sent(static_cast<std::uint8_t>(c))) mapped += static_cast<char>(byte);
    bytes = std::move(mapped);
}

// Whether the bytes before a command have left the transmitter, its shift register too; a
// transmitter that never says so is given about a second.
bool Program::lineSentForVt() {
    auto& vt = state.vt;
    const bool sent = vt.toSend.empty() && (readLineStatus() & uart::kLsrTransmitterEmpty);
    if (sent || ++vt.commandWaitPasses > kVtCommandWaitPasses) {
        vt.commandWaitPasses = 0;
        return true;
    }
    pacer_.keepFastTick();
    return false;
}

void Program::vtConsoleCommand(const KeyPress& key) {
    auto& vt = state.vt;
    if (isCommandKey(key)) {  // the command key twice sends it once
        vt.toSend += static_cast<char>(settings_.console.commandKey);
        vt.message.clear();
        return;
    }
    const char typed = static_cast<char>(key.code);
    for (const ConsoleCommand& command : consoleCommands_) {
        if (key.code != 0 && (command.key == typed || command.key == static_cast<char>(typed | 0x20))) {
            vt.message.clear();
            command.run();
            return;
        }
    }
    vt.message = controlKeyName(settings_.console.commandKey) + " and that key do nothing: h for help";
}

void Program::toggleVtHelp() {
    auto& vt = state.vt;
    vt.helpShown = !vt.helpShown;
    if (!vt.helpShown) {
        vt_->setOverlay({});
        return;
    }
    const std::string name = controlKeyName(settings_.console.commandKey);
    std::vector<std::string> lines{"VT console: " + name + " and then", ""};
    for (const ConsoleCommand& command : consoleCommands_) lines.push_back(std::string("  ") + command.key + "  " + command.help);
    lines.push_back("  " + name + "  sends " + name);
    lines.push_back("");
    lines.push_back("Any key puts this away.");
    vt_->setOverlay(std::move(lines));
}

// One pass of the line: one byte out when the transmitter is free, then what has arrived.
// Each line-status read is followed by the data read of the byte it showed, so that its
// error bits are that byte's.
void Program::vtConsoleLine() {
    auto& vt = state.vt;
    std::uint8_t lsr = readLineStatus();
    if (!vt.toSend.empty()) {
        if (lsr & uart::kLsrThrEmpty) {
            const char byte = vt.toSend.front();
            vt.toSend.erase(0, 1);
            ports_.writePort(port().dataPort, static_cast<std::uint8_t>(byte));
            ++vt.bytesOut;
        }
        if (!vt.toSend.empty() || keyboard_.typeAheadSize() > 0) passWhenTransmitterFree();
    }
    std::string received;
    for (int n = 0; n < kVtReceivePerPass && (lsr & state.settings.dataReadyMask); ++n) {
        state.monitor.recvByte = static_cast<std::int16_t>(ports_.readPort(port().dataPort));
        received += static_cast<char>(state.monitor.recvByte);
        lsr = readLineStatus();
    }
    if (received.empty()) return;
    vt.bytesIn += received.size();
    noticeZmodemStartInVt(received);
    mapReceivedForVt(received);
    receivedForVt(received);
    vt.toSend += vt_->output();  // the answers to the far side's queries
    vt_->output().clear();
    hurryAfterReceivedByte();
}

// The received maps (--map) change what arrives before the screen takes it.
void Program::mapReceivedForVt(std::string& bytes) const {
    if (settings_.maps.empty()) return;
    std::string mapped;
    for (const char c : bytes)
        for (const std::uint8_t byte : settings_.maps.received(static_cast<std::uint8_t>(c))) mapped += static_cast<char>(byte);
    bytes = std::move(mapped);
}

// Received bytes to the far side's screen, each line started by its time when timestamps
// are on.
void Program::receivedForVt(std::string& bytes) {
    auto& vt = state.vt;
    if (!vt.timestamps) {
        vt_->feed(bytes);
        vt.atLineStart = !bytes.empty() && bytes.back() == '\n';
        return;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!vt.atLineStart) {
            vt.atLineStart = bytes[i] == '\n';
            continue;
        }
        vt_->feed(std::string_view(bytes).substr(from, i - from));
        from = i;
        vt_->writeLocal("[" + timeSource_() + "] ", kTimestampColour);
        vt.atLineStart = bytes[i] == '\n';
    }
    vt_->feed(std::string_view(bytes).substr(from));
}

void Program::vtConsoleBreakStep() {
    auto& vt = state.vt;
    if (vt.breakPassesLeft == 0) return;
    pacer_.keepFastTick();
    if (--vt.breakPassesLeft > 0) return;
    const int lcr = port().lineControlPort;
    ports_.writePort(lcr, ports_.readPort(lcr) & ~uart::kLcrBreak);
}

// The rate and format for the status line, read once as the console opens: the divisor
// latch is opened for it as the menu opens it, with no check point in between.
void Program::readLineForVtStatus() {
    const SavedLine line = saveLineRegisters();
    state.vt.divisor = static_cast<std::uint16_t>(line.divisorHigh * 256 + line.divisorLow);
    state.vt.lineControl = line.lcr;
}

// The bottom row: port, rate and format, the modem lines as lamps, the bytes each way, the
// log, the command key's help or its last word, and the port's device.
void Program::vtConsoleStatus() {
    if (!settings_.console.statusLine) return;
    auto& vt = state.vt;
    VtCell base;
    base.attrs = VtCell::reverse;
    std::vector<VtCell> cells;
    const std::uint16_t com = state.settings.comPort == 2 ? kCom2Base : kCom1Base;
    const std::uint32_t clock = settings_.uartClock[static_cast<std::size_t>(state.settings.comPort)];
    const std::string rate = vt.divisor == 0 ? "?" : std::to_string(uart::rateOfDivisor(vt.divisor, clock ? clock : uart::kPcClock));
    appendText(cells, " " + tables.comPortNames[state.settings.comPort].substr(0, 4) + " " + rate + " " +
                          uart::lineFormatText(vt.lineControl) + "  ",
               base);
    const int mcr = ports_.readPort(port().modemControlPort);
    const int msr = ports_.readPort(port().modemStatusPort);
    const std::pair<const char*, bool> lamps[] = {
        {"DTR", (mcr & uart::kMcrDtr) != 0}, {"RTS", (mcr & uart::kMcrRts) != 0}, {"CTS", (msr & uart::kMsrCts) != 0},
        {"DSR", (msr & uart::kMsrDsr) != 0}, {"CD", (msr & uart::kMsrDcd) != 0},  {"RI", (msr & uart::kMsrRi) != 0},
    };
    for (auto [name, on] : lamps) {
        VtCell lamp = base;
        if (on) {
            lamp.attrs = VtCell::bold;
            lamp.fg = {VtColour::indexed, 0, 0, 0, 0};
            lamp.bg = {VtColour::indexed, kLampOnColour, 0, 0, 0};
        }
        appendText(cells, name, lamp);
        appendText(cells, " ", base);
    }
    std::string rest = " in " + std::to_string(vt.bytesIn) + " out " + std::to_string(vt.bytesOut);
    if (logControl_.exists && logControl_.exists()) rest += logControl_.running() ? "  log on" : "  log paused";
    if (vt.timestamps) rest += "  time";
    if (vt.localEcho) rest += "  echo";
    rest += "  " + (vt.message.empty() ? controlKeyName(settings_.console.commandKey) + " h: help" : vt.message);
    rest += "  " + ports_.describe(com);  // last: cut first on a narrow terminal
    appendText(cells, rest, base);
    cells.resize(static_cast<std::size_t>(std::max<int>(vt_->hostCols(), 1)), [&] {
        VtCell blank = base;
        blank.ch = ' ';
        return blank;
    }());
    vt_->setStatus(std::move(cells));
}

}  // namespace quintrel
