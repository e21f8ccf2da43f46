#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "devices/rfc2217_telnet.h"
#include "devices/serial_backend.h"
#include "devices/tcp_link.h"

namespace quintrel {

// A serial port on a server that speaks the Telnet COM Port Control Option. Data goes both
// ways in Telnet BINARY mode with IAC doubled; settings and DTR, RTS and break become
// COM-PORT-OPTION commands at once, and the server's answers are what the line is taken to
// have. A value the server does not take (it answers another, or does not answer within
// kAnswerWait) is named in describe(). Modem status comes from NOTIFY-MODEMSTATE: each
// notification counts a change of a line when it carries that line's change bit or when
// the level differs from the last one, so the change bits of the 8250 model see both.
class Rfc2217Device final : public SerialBackend {
public:
    static constexpr std::chrono::seconds kConnectWait{5};
    static constexpr std::chrono::milliseconds kReconnectWait{200};
    static constexpr std::chrono::milliseconds kSettingsWait{1000};
    static constexpr std::chrono::seconds kAnswerWait{2};

    // Connects and negotiates; throws DeviceError with a one-line reason naming the server.
    static std::unique_ptr<Rfc2217Device> open(const NetworkEndpoint& endpoint);

    Io getLine(SerialLine& line) override;
    Io setLine(const SerialLine& line) override;
    Io setBreak(bool on) override;
    Io writeByte(std::uint8_t byte) override;
    Io read(std::uint8_t* buffer, std::size_t size, std::size_t& got) override;
    Io getModem(ModemLevels& levels) override;
    Io setModem(bool dtr, bool rts) override;
    Io changeCounts(ChangeCounts& counts) override;
    Io outputPending(bool& pending) override;
    bool riCountsBothEdges() const override { return false; }  // counted at trailing edges only
    void close() override;
    bool reopen() override;
    bool hungUp() const override { return hungUp_; }
    int wakeFd() const override { return link_.wakeFd(); }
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

    bool negotiate(TcpLink::Budget budget, std::string& error);
    bool pump();  // takes what the server sent and sends what waits; false when lost
    void lose();
    void onOption(std::uint8_t verb, std::uint8_t option);
    void onSubnegotiation(const std::vector<std::uint8_t>& body);
    void onAnswer(std::uint8_t command, std::uint32_t value);
    void onModemState(std::uint8_t state);
    void answered(Setting setting, std::uint32_t value);
    void ask(Setting setting, std::uint8_t command, std::uint32_t value, std::size_t width);
    void sendOption(std::uint8_t verb, std::uint8_t option);
    void checkOverdueAnswers();

    TcpLink link_;
    telnet::Decoder decoder_;
    bool hungUp_ = false;
    Agreement comPort_ = Agreement::Waiting;
    std::map<std::uint8_t, std::uint8_t> saidWill_, saidDo_;  // last verb sent per option

    std::deque<std::uint8_t> received_;
    SerialLine line_;  // as the server last answered (9600 8N1 until it does)
    int settingAnswers_ = 0;
    ModemLevels levels_{.dtr = true, .rts = true};
    ChangeCounts counts_;
    std::map<Setting, Asked> asked_;
    std::map<Setting, std::string> refusals_;
};

}  // namespace quintrel
