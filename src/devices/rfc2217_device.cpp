#include "devices/rfc2217_device.h"

#include "devices/device_error.h"
#include "platform/printable.h"
#include "bus/uart_registers.h"

namespace quintrel {

using namespace telnet;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Stick parity fixes the parity bit: odd with stick is mark, even with stick is space. The other
// two flags count for nothing while parity is off.
std::uint8_t parityCode(const SerialLine& line) {
    if (!line.parity) return kParityNone;
    if (line.stickParity) return line.oddParity ? kParityMark : kParitySpace;
    return line.oddParity ? kParityOdd : kParityEven;
}

// The inverse of parityCode. It relies on odd, even, mark and space being consecutive codes;
// kParityNone clears all three flags.
void applyParity(SerialLine& line, std::uint32_t code) {
    line.parity = code >= kParityOdd && code <= kParitySpace;
    line.oddParity = code == kParityOdd || code == kParityMark;
    line.stickParity = code == kParityMark || code == kParitySpace;
}

}  // namespace

std::string Rfc2217Device::settingText(Setting setting, std::uint32_t value) {
    static const char* const parities[] = {"?", "no parity", "odd parity", "even parity", "mark parity", "space parity"};
    switch (setting) {
        case kBaud: return std::to_string(value) + " baud";
        case kDataSize: return std::to_string(value) + " data bits";
        case kParity: return value <= kParitySpace ? parities[value] : "parity";
        case kStopSize: return std::to_string(value) + " stop bits";
        case kDtr: return value == kDtrOn ? "DTR on" : "DTR off";
        case kRts: return value == kRtsOn ? "RTS on" : "RTS off";
        case kBreak: return value == kBreakOn ? "break on" : "break off";
        case kFlowOut:
            return value == kFlowHardware ? "RTS/CTS flow" : value == kFlowXonXoff ? "XON/XOFF flow" : "no flow control";
    }
    return {};
}

// The callbacks capture this, so the device must stay at one address; open() keeps it on the heap
// from the start.
Rfc2217Device::Rfc2217Device(const NetworkEndpoint& endpoint)
    : NetworkBackend(endpoint),
      decoder_({[this](std::uint8_t b) { received_.push_back(b); },
                [this](std::uint8_t verb, std::uint8_t option) { onOption(verb, option); },
                [this](const std::vector<std::uint8_t>& body) { onSubnegotiation(body); }}) {}

std::unique_ptr<Rfc2217Device> Rfc2217Device::open(const NetworkEndpoint& endpoint) {
    std::unique_ptr<Rfc2217Device> device(new Rfc2217Device(endpoint));
    std::string error;
    if (!device->link_.connect(kConnectWait, error) || !device->negotiate(kConnectWait, error))
        throw DeviceError("rfc2217 " + printable(endpoint.text()) + ": " + error);
    // The line as the server has it: asked once, and taken as 9600 8N1 where it does not say.
    std::vector<std::uint8_t>& out = device->link_.outgoing();
    appendComPort(out, kSetBaudRate, {0, 0, 0, 0});
    appendComPort(out, kSetDataSize, {0});
    appendComPort(out, kSetParity, {0});
    appendComPort(out, kSetStopSize, {0});
    device->settingsAnswered_.reset();
    const auto deadline = SteadyClock::now() + kSettingsWait;
    while (device->pump() && !device->settingsAnswered_.all() && SteadyClock::now() < deadline) {
        device->link_.waitReadable(deadline - SteadyClock::now());
        device->newPass();
    }
    if (!device->linkUp()) throw DeviceError("rfc2217 " + printable(endpoint.text()) + ": " + device->lossText());
    return device;
}

bool Rfc2217Device::negotiate(TcpLink::Budget budget, std::string& error) {
    startNegotiation(budget);
    for (;;) {
        const Progress step = stepNegotiation(error);
        if (step != Progress::pending) return step == Progress::connected;
        link_.waitReadable(negotiationDeadline_ - SteadyClock::now());
        newPass();
    }
}

// Also clears what an earlier connection left. The options must be off before askOption runs, or
// it would send nothing, and hungUp_ must be false or the first pump would report the link lost.
void Rfc2217Device::startNegotiation(TcpLink::Budget budget) {
    negotiationDeadline_ = SteadyClock::now() + budget;
    comPort_ = Agreement::Waiting;
    hungUp_ = false;
    decoder_.reset();
    options_.fill({});
    // A Telnet option holds for one direction only, so both are asked for: WILL for what we send,
    // DO for what the server sends.
    for (std::uint8_t option : {kOptBinary, kOptSuppressGoAhead}) {
        askOption(kWill, option);
        askOption(kDo, option);
    }
    askOption(kWill, kOptComPort);
}

Rfc2217Device::Progress Rfc2217Device::stepNegotiation(std::string& error) {
    if (!pump()) {
        error = lossText() + " during the Telnet negotiation";
        return Progress::failed;
    }
    if (comPort_ == Agreement::Refused) {
        error = "the server does not agree to COM-PORT-OPTION (is it a Telnet RFC 2217 port?)";
        return Progress::failed;
    }
    if (comPort_ == Agreement::Waiting) {
        if (SteadyClock::now() < negotiationDeadline_) return Progress::pending;
        error = "no answer to COM-PORT-OPTION (is it a Telnet RFC 2217 port?)";
        return Progress::failed;
    }
    // The flow control asked for (none by default: the program drives RTS and watches CTS).
    askFlow();
    std::vector<std::uint8_t>& out = link_.outgoing();
    appendComPort(out, kSetModemStateMask, {0xFF});
    appendComPort(out, kSetLineStateMask, {0x00});
    return pump() ? Progress::connected : Progress::failed;
}

// We ask for an option only while it is off: the request is answered once, by the
// server's agreement or refusal.
void Rfc2217Device::askOption(std::uint8_t verb, std::uint8_t option) {
    // Marked wantOn before the answer can come, so that answerOption takes the agreement as a
    // reply and does not acknowledge it again.
    OptionState& side = verb == kWill ? options_[option].ours : options_[option].theirs;
    if (side != OptionState::off) return;
    side = OptionState::wantOn;
    appendOption(link_.outgoing(), verb, option);
}

// A server's WILL/WONT (for its side) or DO/DONT (for ours): answered only when it changes
// the option's state, or to refuse an option we do not want; an answer to our own request
// is taken without a reply.
void Rfc2217Device::answerOption(OptionState& side, bool on, bool wanted, std::uint8_t yesVerb,
                                 std::uint8_t noVerb, std::uint8_t option) {
    // Replying only to a change keeps both sides from acknowledging each other without end: a
    // second WILL for an option already on gets no reply.
    std::optional<std::uint8_t> reply;
    if (on) {
        if (side == OptionState::off) {
            if (wanted) side = OptionState::on;
            reply = wanted ? yesVerb : noVerb;
        } else {
            side = OptionState::on;  // agreed to our request, or said again
        }
    } else {
        // A refusal of our own request finds wantOn and is taken silently; only an option that was
        // on has its end confirmed.
        if (side == OptionState::on) reply = noVerb;
        side = OptionState::off;
    }
    if (reply) appendOption(link_.outgoing(), *reply, option);
}

void Rfc2217Device::onOption(std::uint8_t verb, std::uint8_t option) {
    const bool wanted = option == kOptBinary || option == kOptSuppressGoAhead;
    OptionSides& sides = options_[option];
    switch (verb) {
        case kWill:
        case kWont: answerOption(sides.theirs, verb == kWill, wanted, kDo, kDont, option); break;
        case kDo:
        case kDont:
            // COM-PORT-OPTION is wanted on our side only: a DO is agreed to, while a server
            // offering it with WILL gets DONT.
            answerOption(sides.ours, verb == kDo, wanted || option == kOptComPort, kWill, kWont, option);
            if (option == kOptComPort)
                comPort_ = sides.ours == OptionState::on ? Agreement::Agreed : Agreement::Refused;
            break;
    }
}

void Rfc2217Device::onSubnegotiation(const std::vector<std::uint8_t>& body) {
    // The body is option, command, value. A server's answer carries the client's command number
    // plus kServerReply, so anything not above that is no answer, and the subtraction cannot wrap.
    if (body.size() < 3 || body[0] != kOptComPort || body[1] <= kServerReply) return;
    const std::uint8_t command = body[1] - kServerReply;
    std::uint32_t value = 0;
    // Most significant byte first, at most four bytes: 00 00 25 80 gives 9600.
    for (std::size_t i = 2; i < body.size() && i < 6; ++i) value = (value << 8) | body[i];
    onAnswer(command, value);
}

// A value out of range is dropped whole: line_ keeps the last good setting and the request stays
// open until it is overdue.
void Rfc2217Device::onAnswer(std::uint8_t command, std::uint32_t value) {
    switch (command) {
        case kSetBaudRate:
            if (value == 0) break;
            line_.baud = value;
            lineSettingAnswered(kBaud, value);
            break;
        case kSetDataSize:
            if (value < 5 || value > 8) break;
            line_.dataBits = static_cast<int>(value);
            lineSettingAnswered(kDataSize, value);
            break;
        case kSetParity:
            if (value < kParityNone || value > kParitySpace) break;
            applyParity(line_, value);
            lineSettingAnswered(kParity, value);
            break;
        case kSetStopSize:
            if (value < 1 || value > 3) break;
            line_.twoStopBits = value != 1;
            lineSettingAnswered(kStopSize, value);
            break;
        case kSetControl: onControlAnswer(value); break;
        case kNotifyModemState: onModemState(static_cast<std::uint8_t>(value)); break;
        default: break;
    }
}

void Rfc2217Device::lineSettingAnswered(Setting setting, std::uint32_t value) {
    settingsAnswered_.set(setting);
    answered(setting, value);
}

void Rfc2217Device::onControlAnswer(std::uint32_t value) {
    if (value >= kFlowNone && value <= kFlowHardware) {
        answered(kFlowOut, value);
    } else if (value == kDtrOn || value == kDtrOff) {
        levels_.dtr = value == kDtrOn;
        answered(kDtr, value);
    } else if (value == kRtsOn || value == kRtsOff) {
        levels_.rts = value == kRtsOn;
        answered(kRts, value);
    } else if (value == kBreakOn || value == kBreakOff) {
        answered(kBreak, value);
    }
}

// An answer belongs to the oldest request of its setting; only the answer to the latest
// request says whether the setting now stands as asked.
void Rfc2217Device::answered(Setting setting, std::uint32_t value) {
    const auto it = asked_.find(setting);
    if (it == asked_.end() || it->second.empty()) return;
    const Asked request = it->second.front();
    it->second.pop_front();
    if (!it->second.empty()) return;
    asked_.erase(it);
    if (request.value == value) refusals_.erase(setting);
    else if (setting == kBaud) refusals_[setting] = "refused " + settingText(setting, request.value) + ", runs " + settingText(setting, value);
    else refusals_[setting] = "refused " + settingText(setting, request.value);
}

// The front request is the oldest, so its deadline decides for the setting. All its requests are
// then dropped, and the note names the latest value; it stays until a later request is answered as
// asked.
void Rfc2217Device::checkOverdueAnswers() {
    const auto now = SteadyClock::now();
    for (auto it = asked_.begin(); it != asked_.end();) {
        if (now < it->second.front().deadline) {
            ++it;
            continue;
        }
        refusals_[it->first] = "no answer to " + settingText(it->first, it->second.back().value);
        it = asked_.erase(it);
    }
}

// NOTIFY-MODEMSTATE carries the levels and change bits where the 8250's MSR has them.
void Rfc2217Device::onModemState(std::uint8_t state) {
    using namespace uart;
    const bool cts = state & kMsrCts, dsr = state & kMsrDsr, ri = state & kMsrRi, dcd = state & kMsrDcd;
    // The server's change bits, and the levels for a server that sends none.
    if ((state & kMsrDeltaCts) || cts != levels_.cts) ++counts_.cts;
    if ((state & kMsrDeltaDsr) || dsr != levels_.dsr) ++counts_.dsr;
    // Ring counts only when it ends, as the 8250's trailing edge bit does; the other lines count
    // both edges. A change bit and a level difference in one notice count once.
    if ((state & kMsrTrailingRi) || (levels_.ri && !ri)) ++counts_.rng;
    if ((state & kMsrDeltaDcd) || dcd != levels_.dcd) ++counts_.dcd;
    levels_.cts = cts;
    levels_.dsr = dsr;
    levels_.ri = ri;
    levels_.dcd = dcd;
}

void Rfc2217Device::ask(Setting setting, std::uint8_t command, std::uint32_t value, std::size_t width) {
    std::vector<std::uint8_t> bytes;
    // Most significant byte first, exactly width bytes: 9600 in four gives 00 00 25 80.
    for (std::size_t i = width; i-- > 0;) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    appendComPort(link_.outgoing(), command, bytes);
    asked_[setting].push_back({value, SteadyClock::now() + kAnswerWait});
}

Io Rfc2217Device::getLine(SerialLine& line) {
    if (!pump()) return Io::failed;
    line = line_;
    return Io::ok;
}

// Io::ok means queued on a live link, not accepted. The four settings are answered separately, so
// the server may take some and refuse others; line_ changes only with the answers.
Io Rfc2217Device::setLine(const SerialLine& line) {
    if (!linkUp()) return Io::failed;
    ask(kBaud, kSetBaudRate, line.baud, 4);
    ask(kDataSize, kSetDataSize, static_cast<std::uint32_t>(line.dataBits), 1);
    ask(kParity, kSetParity, parityCode(line), 1);
    ask(kStopSize, kSetStopSize, line.twoStopBits ? 2 : 1, 1);
    return pump() ? Io::ok : Io::failed;
}

// SET-CONTROL for both directions: the server's own flow control on its serial line.
void Rfc2217Device::askFlow() {
    if (flow_ == uart::Flow::none) {
        appendComPort(link_.outgoing(), kSetControl, {kFlowNone});  // as every server knows it
        return;
    }
    const std::uint8_t out = flow_ == uart::Flow::rtsCts    ? kFlowHardware
                             : flow_ == uart::Flow::xonXoff ? kFlowXonXoff
                                                            : kFlowNone;
    // The outbound value's answer says what the server took; servers answer the inbound one
    // each their own way (ser2net with another value though it sets the line as asked).
    ask(kFlowOut, kSetControl, out, 1);
    appendComPort(link_.outgoing(), kSetControl, {static_cast<std::uint8_t>(out + (kInboundFlowNone - kFlowNone))});
}

Io Rfc2217Device::setFlow(uart::Flow flow) {
    if (flow == flow_) return Io::ok;
    flow_ = flow;
    if (!linkUp()) return Io::ok;  // asked for at the next connect
    askFlow();
    return pump() ? Io::ok : Io::failed;
}

Io Rfc2217Device::setBreak(bool on) {
    if (!linkUp()) return Io::failed;
    ask(kBreak, kSetControl, on ? kBreakOn : kBreakOff, 1);
    return pump() ? Io::ok : Io::failed;
}

Io Rfc2217Device::setModem(bool dtr, bool rts) {
    if (!linkUp()) return Io::failed;
    ask(kDtr, kSetControl, dtr ? kDtrOn : kDtrOff, 1);
    ask(kRts, kSetControl, rts ? kRtsOn : kRtsOff, 1);
    // Taken as done at once, unlike the line settings. This comes before the pump, so that an
    // answer arriving in it has the last word.
    levels_.dtr = dtr;
    levels_.rts = rts;
    return pump() ? Io::ok : Io::failed;
}

Io Rfc2217Device::getModem(ModemLevels& levels) {
    if (!pump()) return Io::failed;
    levels = levels_;
    return Io::ok;
}

Io Rfc2217Device::changeCounts(ChangeCounts& counts) {
    if (!pump()) return Io::failed;
    counts = counts_;
    return Io::ok;
}

// Requests of the old connection can no longer be answered, and a half-received Telnet command
// must not run into the next one. The notes in refusals_ are kept.
void Rfc2217Device::close() {
    closeLink();
    decoder_.reset();
    asked_.clear();
    comPort_ = Agreement::Waiting;
}

std::string Rfc2217Device::describe() const {
    std::string text = "rfc2217 " + printable(link_.endpoint().text());
    std::string notes;
    for (const auto& [setting, note] : refusals_) notes += (notes.empty() ? "" : ", ") + note;
    return notes.empty() ? text : text + " (" + notes + ")";
}

}  // namespace quintrel
