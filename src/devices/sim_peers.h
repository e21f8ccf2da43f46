#pragma once
#include <cstdint>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "devices/sim_uart.h"
#include "devices/sim_wire.h"

namespace quintrel {

// The rate and format a device at the far end of a simulated line works at.
struct PeerSettings {
    int rate = static_cast<int>(uart::kFirmwareRate);
    std::uint8_t lcr = uart::kFirmwareLcr;  // word length, parity and stop bits as an 8250's LCR holds them
    uart::Flow flow = uart::Flow::none;  // the line's flow control, which the device keeps too
    bool operator==(const PeerSettings&) const = default;

    uart::FrameFormat format() const;
    // "2400 7E1", "110 8N2", "9600 5N1.5".
    std::string text() const;
};

// A device with a UART of its own at the far end of the line: it samples what the UART
// sends at its own settings and sends back at them, frame after frame. Under flow control
// it sends only while the line lets it (the UART's RTS on its CTS, or no XOFF from the
// UART), its bytes waiting meanwhile, and it stops the UART itself (its RTS on the UART's
// CTS, or an XOFF) while it has more waiting than it wants.
class SimPeer : public SimLine {
public:
    explicit SimPeer(PeerSettings settings) : settings_(settings) {}
    // Noise on what the device sends: each bit of a frame inverted with a chance of one in
    // `oneIn` (0: none), from a generator started at `seed`, the same run after run.
    void setBitNoise(std::uint32_t oneIn, std::uint32_t seed) {
        noiseOneIn_ = oneIn;
        noiseState_ = seed | 1;
    }

    void attached(SimUart& uart) override;
    void outputsChanged(SimUart&, bool, bool rts) override { uartRts_ = rts; }
    void advance(Nanos now) override;
    // While the device sends, about every frame; otherwise what the device has scheduled.
    std::optional<Nanos> nextChangeAt() const override;
    // Bytes waiting to be sent under flow control.
    std::size_t waiting() const { return queue_.size(); }

protected:
    // The next time the device itself changes something, if it has one scheduled.
    virtual std::optional<Nanos> scheduledChangeAt() const { return std::nullopt; }
    // A byte the device has received, with its error bits.
    virtual void received(const SimReceiver::Frame&) {}
    // Lets the device do what is due up to `now`.
    virtual void produce(Nanos /*now*/) {}
    // Sends a byte at the device's settings, as soon as its transmitter is free after `at`
    // (and, under flow control, the line lets it); returns when the frame ends unpaused.
    Nanos send(std::uint8_t byte, Nanos at);
    void setInputs(const uart::ModemInputs& inputs);
    // Under flow control: the device itself stops taking from the UART, or takes again
    // (its RTS, XOFF and XON); it also stops while too many of its bytes wait to be sent.
    void stopTaking(bool stop);
    const PeerSettings& settings() const { return settings_; }
    Nanos attachedAt() const { return attachedAt_; }
    Nanos lastAdvanceAt() const { return lastAdvance_; }

private:
    static constexpr std::size_t kQueueHigh = 256;  // stops the UART above this many waiting
    static constexpr std::size_t kQueueLow = 64;    // and lets it go on at this many
    static constexpr std::size_t kQueueBound = 64 * 1024;
    void writeFrame(std::uint8_t byte, Nanos start);
    void emitQueued(Nanos now);
    bool lineLetsSend() const;
    void updateReady();
    PeerSettings settings_;
    SimUart* uart_ = nullptr;
    SimWire tx_;
    SimReceiver receiver_;
    Nanos transmitterFreeAt_ = 0;
    Nanos attachedAt_ = 0;
    Nanos lastAdvance_ = 0;
    uart::ModemInputs inputs_;
    uart::ModemInputs wantedInputs_;  // the device's own, before the flow's CTS
    struct Queued {
        std::uint8_t byte;
        Nanos at;
    };
    std::deque<Queued> queue_;  // bytes to send, under flow control
    Nanos queueEndsAt_ = 0;
    bool uartRts_ = false;
    bool xoffReceived_ = false;
    bool ready_ = true;
    bool stopped_ = false;       // by the device itself
    bool queueStopped_ = false;  // by the bytes waiting
    std::uint32_t noiseOneIn_ = 0;
    std::uint32_t noiseState_ = 1;
    std::uint32_t noiseFlips(int bits);
};

// Sends back every byte it receives.
class SimEcho final : public SimPeer {
public:
    using SimPeer::SimPeer;
    std::string describe() const override { return "echo, " + settings().text(); }

private:
    void received(const SimReceiver::Frame& frame) override { send(frame.byte, frame.at); }
};

// Sends a line of readable text about once a second (a counter and a pangram, ended by
// CR LF), with DSR and CD up while it talks.
class SimTalker final : public SimPeer {
public:
    static constexpr Nanos kInterval = kSecond;
    using SimPeer::SimPeer;
    std::string describe() const override { return "talker, " + settings().text(); }
    static std::string lineText(int number);

private:
    void produce(Nanos now) override;
    std::optional<Nanos> scheduledChangeAt() const override;
    int lines_ = 0;
    Nanos nextLineAt_ = -1;
    Nanos talkingUntil_ = 0;
};

// A far end that takes what it receives into a small buffer and reads from it slowly, a
// byte every `perByte`. Under flow control it stops the UART when the buffer is nearly full
// and lets it go on when the buffer has room again; without, a byte that comes while the
// buffer is full is lost.
class SimSlowReader final : public SimPeer {
public:
    static constexpr std::size_t kHeadroom = 16;  // bytes that may still come once it says stop
    SimSlowReader(PeerSettings settings, Nanos perByte, std::size_t capacity = 64)
        : SimPeer(settings), perByte_(perByte), capacity_(capacity) {}
    std::string describe() const override { return "slow reader, " + settings().text(); }
    // Every byte it has taken, in order, and how many it lost.
    const std::vector<std::uint8_t>& taken() const { return taken_; }
    long lost() const { return lost_; }

private:
    void received(const SimReceiver::Frame& frame) override;
    void produce(Nanos now) override;
    std::optional<Nanos> scheduledChangeAt() const override;
    void readUntil(Nanos t);
    Nanos perByte_;
    std::size_t capacity_;
    std::size_t buffered_ = 0;
    Nanos nextReadAt_ = 0;
    std::vector<std::uint8_t> taken_;
    long lost_ = 0;
};

// Moves the modem-status inputs in a slow fixed pattern: CTS, DSR and CD on and off at
// different paces, and RI ringing for a while, then quiet.
class SimLinePattern final : public SimPeer {
public:
    static constexpr Nanos kStep = kSecond / 2;
    SimLinePattern() : SimPeer(PeerSettings{}) {}
    std::string describe() const override { return "line pattern"; }
    static uart::ModemInputs inputsAtStep(long step);

private:
    void produce(Nanos now) override;
    std::optional<Nanos> scheduledChangeAt() const override;
};

}  // namespace quintrel
