#include "devices/network_backend.h"

#include <algorithm>

namespace quintrel {

namespace {
constexpr std::size_t kMaxReceived = 64 * 1024;  // beyond this the server waits (TCP flow control)
constexpr std::size_t kMaxQueued = 2048;          // data queued for a socket that does not take it
}  // namespace

void NetworkBackend::lose(Loss why) {
    if (!hungUp_) loss_ = why;
    hungUp_ = true;
}

bool NetworkBackend::pump() {
    if (!link_.connected()) return false;
    // Read, then leave the rest to the next pass, which comes on the short tick: a wake-up
    // for it now would make the next pass at once, and a flood would take the core.
    const std::size_t room = kMaxReceived - std::min(kMaxReceived, received_.size());
    const std::size_t limit = std::min(passBudget_, room);
    if (limit > 0) {
        std::size_t taken = 0;
        const auto sink = [this, &taken](const std::uint8_t* bytes, std::size_t n) {
            taken += n;
            take(bytes, n);
        };
        if (!link_.receive(sink, limit, room < passBudget_)) lose(Loss::closed);
        passBudget_ -= std::min(passBudget_, taken);
    }
    if (!hungUp_ && !link_.flush()) lose(Loss::closed);
    if (link_.queued() > kMaxUnsent) lose(Loss::stoppedReading);
    afterPump();
    return !hungUp_;
}

std::string NetworkBackend::lossText() const {
    if (loss_ == Loss::stoppedReading)
        return "the server stopped reading (" + std::to_string(kMaxUnsent / 1024) + " KiB unread)";
    return "the server closed the connection";
}

std::string NetworkBackend::describeAway() const {
    return describe() + (loss_ == Loss::stoppedReading ? " (away, it stopped reading; looking for it)" : " (away, looking for it)");
}

Io NetworkBackend::writeByte(std::uint8_t byte) {
    if (!linkUp()) return Io::failed;
    if (link_.queued() >= kMaxQueued) {
        if (!pump()) return Io::failed;
        if (link_.queued() >= kMaxQueued) return Io::busy;
    }
    queueData(link_.outgoing(), byte);
    return pump() ? Io::ok : Io::failed;
}

Io NetworkBackend::read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    const bool alive = pump();
    // What came before the end of the connection is handed out first.
    while (got < size && !received_.empty()) {
        buffer[got++] = received_.front();
        received_.pop_front();
    }
    return alive || got > 0 ? Io::ok : Io::failed;
}

Io NetworkBackend::outputPending(bool& pending) {
    pending = false;
    if (!pump()) return Io::failed;
    pending = link_.queued() != 0;
    return Io::ok;
}

void NetworkBackend::closeLink() {
    link_.close();
    received_.clear();
    reopening_ = handshaking_ = false;
}

bool NetworkBackend::reopen() {
    if (!reopening_) {
        closeLink();
        reopening_ = link_.startConnect(kReconnectWait);
        if (!reopening_) return false;
    }
    if (!handshaking_) {
        const Progress connect = link_.finishConnect();
        if (connect != Progress::connected) {
            reopening_ = connect == Progress::pending;
            return false;
        }
        handshaking_ = true;
        startHandshake();
    }
    const Progress handshake = stepHandshake();
    if (handshake == Progress::pending) return false;
    reopening_ = handshaking_ = false;
    if (handshake == Progress::failed) link_.close();
    if (handshake == Progress::connected) loss_ = Loss::closed;
    return handshake == Progress::connected;
}

}  // namespace quintrel
