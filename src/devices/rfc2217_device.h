#pragma once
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
    enum Setting { kBaud, kDataSize, kParity, kStopSize, kDtr, kRts, kBreak };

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
    void onModemState(std::uint8_t state);
    void answered(Setting setting, std::uint32_t value);
    void ask(Setting setting, std::uint8_t command, std::uint32_t value, std::size_t width);
    void sendOption(std::uint8_t verb, std::uint8_t option);
    void checkOverdueAnswers();

    telnet::Decoder decoder_;
    Agreement comPort_ = Agreement::Waiting;
    std::chrono::steady_clock::time_point negotiationDeadline_{};
    std::map<std::uint8_t, std::uint8_t> saidWill_, saidDo_;  // last verb sent per option

    SerialLine line_;  // as the server last answered (9600 8N1 until it does)
    int settingAnswers_ = 0;
    ModemLevels levels_{.dtr = true, .rts = true};
    ChangeCounts counts_;
    // Requests still without an answer, oldest first: the server answers them in order.
    std::map<Setting, std::deque<Asked>> asked_;
    std::map<Setting, std::string> refusals_;
};

}  // namespace quintrel
