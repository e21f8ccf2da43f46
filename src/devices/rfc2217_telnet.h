#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quintrel::telnet {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kOptBinary = 0, kOptEcho = 1, kOptSuppressGoAhead = 3, kOptComPort = 44;

// COM-PORT-OPTION commands, client to server; the server answers with the same command plus 100.
enum ComPortCommand : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
};
constexpr std::uint8_t kServerReply = 100;

// SET-CONTROL values.
enum Control : std::uint8_t {
    kFlowNone = 1,  // outbound (and both ways, to servers that know no inbound value)
    kFlowXonXoff = 2,
    kFlowHardware = 3,
    kBreakOn = 5,
    kBreakOff = 6,
    kDtrRequest = 7,
    kDtrOn = 8,
    kDtrOff = 9,
    kRtsRequest = 10,
    kRtsOn = 11,
    kRtsOff = 12,
    kInboundFlowNone = 14,
    kInboundFlowXonXoff = 15,
    kInboundFlowHardware = 16,
};

// SET-PARITY values.
enum Parity : std::uint8_t { kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4, kParitySpace = 5 };

// Data with every IAC doubled, as it goes on the wire.
void appendEscaped(std::vector<std::uint8_t>& out, std::uint8_t byte);
// IAC SB COM-PORT-OPTION command value... IAC SE, with IAC in the value doubled.
void appendComPort(std::vector<std::uint8_t>& out, std::uint8_t command, const std::vector<std::uint8_t>& value);
void appendOption(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option);

// Splits the byte stream from a Telnet peer into data and commands. Bytes may come in any
// chunks: a command cut between two reads is finished by the next one.
class Decoder {
public:
    struct Handlers {
        std::function<void(std::uint8_t)> data;
        std::function<void(std::uint8_t verb, std::uint8_t option)> option;         // WILL/WONT/DO/DONT
        std::function<void(const std::vector<std::uint8_t>& body)> subnegotiation;  // option byte first
    };
    explicit Decoder(Handlers handlers) : h_(std::move(handlers)) {}
    void feed(const std::uint8_t* bytes, std::size_t size);
    void reset();

private:
    enum class State { Data, Iac, Verb, Sub, SubIac };
    static constexpr std::size_t kMaxSubnegotiation = 64;  // longer ones are not ours: cut short
    void take(std::uint8_t byte);

    Handlers h_;
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
};

}  // namespace quintrel::telnet
