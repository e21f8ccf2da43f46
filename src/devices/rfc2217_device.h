#pragma once
#include <array>
#include <bitset>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "devices/rfc2217_telnet.h"
#include "devices/network_backend.h"

namespace quintrel {

// A serial port on a server that speaks the Telnet COM Port Control Option. Data goes both
// ways in Telnet BINARY mode with IAC doubled; settings and DTR, RTS and break become
// COM-PORT-OPTION commands at once, and the server's answers are what the line is taken to
// have. A value the server does not take (it answers another, or does not answer within
// kAnswerWait) is named in describe(). Modem status comes from NOTIFY-MODEMSTATE: each
// notification counts a change of a line when it carries that line's change bit or when
// the level differs from the last one, so the change bits of the 8250 model see both.
class Rfc2217Device final : public NetworkBackend {
public:
    static constexpr std::chrono::milliseconds kSettingsWait{1000};
    static constexpr std::chrono::seconds kAnswerWait{2};

    // Connects and negotiates; throws DeviceError with a one-line reason naming the server.
    static std::unique_ptr<Rfc2217Device> open(const NetworkEndpoint& endpoint);

    Io getLine(SerialLine& line) override;
    Io setLine(const SerialLine& line) override;
    Io setBreak(bool on) override;
    Io setFlow(uart::Flow flow) override;
    Io getModem(ModemLevels& levels) override;
    Io setModem(bool dtr, bool rts) override;
    Io changeCounts(ChangeCounts& counts) override;
    bool riCountsBothEdges() const override { return false; }  // counted at trailing edges only
    void close() override;
    std::string describe() const override;

private:
    explicit Rfc2217Device(const NetworkEndpoint& endpoint);
    enum class Agreement { Waiting, Agreed, Refused };
    // One setting asked of the server and not yet answered as asked.
    struct Asked {
        std::uint32_t value;
        std::chrono::steady_clock::time_point deadline;
    };
    // The four line settings come first: the server's answers to them at the start are
    // counted in settingsAnswered_.
    enum Setting { kBaud, kDataSize, kParity, kStopSize, kDtr, kRts, kBreak, kFlowOut };
    static constexpr std::size_t kLineSettings = 4;
    // One side of a Telnet option, as the loop-free negotiation keeps it: answered only
    // when its state changes, so that no pair of peers can answer each other for ever.
    // We never ask to turn one off, so there is no state of waiting for that.
    enum class OptionState { off, on, wantOn };
    struct OptionSides {
        OptionState ours = OptionState::off;    // what we do (WILL / WONT)
        OptionState theirs = OptionState::off;  // what the server does (DO / DONT)
    };

    // The Telnet negotiation: begun, then stepped without waiting (open() waits between
    // the steps, a reconnect does not).
    bool negotiate(TcpLink::Budget budget, std::string& error);
    void startNegotiation(TcpLink::Budget budget);
    Progress stepNegotiation(std::string& error);
    void startHandshake() override { startNegotiation(kReconnectWait); }
    Progress stepHandshake() override {
        std::string error;
        return stepNegotiation(error);
    }
    void take(const std::uint8_t* bytes, std::size_t n) override { decoder_.feed(bytes, n); }
    // Data bytes go out with IAC doubled.
    void queueData(std::vector<std::uint8_t>& out, std::uint8_t byte) override { telnet::appendEscaped(out, byte); }
    void afterPump() override { checkOverdueAnswers(); }
    void onOption(std::uint8_t verb, std::uint8_t option);
    void onSubnegotiation(const std::vector<std::uint8_t>& body);
    void onAnswer(std::uint8_t command, std::uint32_t value);
    void onControlAnswer(std::uint32_t value);
    void onModemState(std::uint8_t state);
    void lineSettingAnswered(Setting setting, std::uint32_t value);
    void answered(Setting setting, std::uint32_t value);
    void ask(Setting setting, std::uint8_t command, std::uint32_t value, std::size_t width);
    void askOption(std::uint8_t verb, std::uint8_t option);
    void answerOption(OptionState& side, bool on, bool wanted, std::uint8_t yesVerb, std::uint8_t noVerb,
                      std::uint8_t option);
    void checkOverdueAnswers();
    void askFlow();
    static std::string settingText(Setting setting, std::uint32_t value);

    telnet::Decoder decoder_;
    Agreement comPort_ = Agreement::Waiting;
    std::chrono::steady_clock::time_point negotiationDeadline_{};
    std::array<OptionSides, 256> options_{};

    SerialLine line_;  // as the server last answered (9600 8N1 until it does)
    std::bitset<kLineSettings> settingsAnswered_;
    ModemLevels levels_{.dtr = true, .rts = true};
    uart::Flow flow_ = uart::Flow::none;  // asked for again at every connect
    ChangeCounts counts_;
    // Requests still without an answer, oldest first: the server answers them in order.
    std::map<Setting, std::deque<Asked>> asked_;
    std::map<Setting, std::string> refusals_;
};

}  // namespace quintrel
