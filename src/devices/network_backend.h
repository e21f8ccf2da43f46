#pragma once
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "devices/serial_backend.h"
#include "devices/tcp_link.h"

namespace quintrel {

// The data path both network ports share: one TCP link, what arrived and waits to be read,
// and the hang-up when the server ends the connection or stops reading. A byte written is
// put on the link's queue as the protocol encodes it and handed to the socket as it takes
// it; a full queue makes the writer wait (busy) rather than grow without bound. What the
// socket delivers is taken kBytesPerPass at most in a pass of the program, data and
// protocol bytes alike: data waits in a bounded queue anyway, but protocol bytes do not,
// and a server that floods them would otherwise keep a core busy.
class NetworkBackend : public SerialBackend {
public:
    static constexpr std::chrono::seconds kConnectWait{5};
    // How long a reconnect's connection, and then its handshake, may take; never waited
    // for, only looked at on later calls.
    static constexpr std::chrono::milliseconds kReconnectWait{200};
    // Hundreds of times what the fastest serial line delivers in a pass of a millisecond.
    static constexpr std::size_t kBytesPerPass = 4096;
    // What may be queued for the server, the protocol's own answers included: a server
    // that leaves this much unread does not read, and the connection counts as lost.
    static constexpr std::size_t kMaxUnsent = 64 * 1024;

    Io writeByte(std::uint8_t byte) final;
    Io read(std::uint8_t* buffer, std::size_t size, std::size_t& got) final;
    Io outputPending(bool& pending) final;
    // Never waits: starts a connection to the address found at the start, and on later
    // calls looks whether it is up and takes the protocol's handshake a step further.
    bool reopen() final;
    bool reopening() const final { return reopening_; }
    int wakeFd() const final { return link_.wakeFd(); }
    void newPass() final { passBudget_ = kBytesPerPass; }
    bool inputLeftForNextPass() const final { return passBudget_ == 0 && linkUp(); }
    std::string describeAway() const override;

protected:
    explicit NetworkBackend(const NetworkEndpoint& endpoint) : link_(endpoint) {}

    // Takes what the server sent and sends what waits; false when the connection is lost.
    bool pump();
    bool linkUp() const { return link_.connected() && !hungUp_; }
    // Closes the connection (and any reconnect under way) and drops what was not read.
    void closeLink();
    // Why the connection was last lost, in a few words: "the server closed the
    // connection", "the server stopped reading (64 KiB unread)".
    std::string lossText() const;
    using Progress = TcpLink::Progress;

    TcpLink link_;
    std::deque<std::uint8_t> received_;

private:
    // What the socket delivered; plain data unless the protocol frames it.
    virtual void take(const std::uint8_t* bytes, std::size_t n) { received_.insert(received_.end(), bytes, bytes + n); }
    // One data byte onto the outgoing queue, as the protocol writes it.
    virtual void queueData(std::vector<std::uint8_t>& out, std::uint8_t byte) { out.push_back(byte); }
    // After each pump: for the protocol's own deadlines.
    virtual void afterPump() {}
    // The protocol's handshake on a new connection, begun once and then taken a step at a
    // time without waiting until it is through (connected) or has failed.
    virtual void startHandshake() {}
    virtual Progress stepHandshake() {
        hungUp_ = false;
        return Progress::connected;
    }

    enum class Loss { closed, stoppedReading };
    void lose(Loss why);

    bool reopening_ = false;    // a reconnect under way
    bool handshaking_ = false;  // ... whose connection is up
    Loss loss_ = Loss::closed;  // the cause of the last hang-up
    std::size_t passBudget_ = kBytesPerPass;
};

}  // namespace quintrel
