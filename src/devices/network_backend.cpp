#include "devices/network_backend.h"

namespace quintrel {

namespace {
constexpr std::size_t kMaxReceived = 64 * 1024;  // beyond this the server waits (TCP flow control)
constexpr std::size_t kMaxQueued = 2048;          // data queued for a socket that does not take it
// Everything queued for the server, the protocol's own answers included: a server that
// leaves this much unread does not read, and the connection counts as lost.
constexpr std::size_t kMaxUnsent = 64 * 1024;
}  // namespace

bool NetworkBackend::pump() {
    if (!link_.connected()) return false;
    if (received_.size() < kMaxReceived &&
        !link_.receive([this](const std::uint8_t* bytes, std::size_t n) { take(bytes, n); },
                       kMaxReceived - received_.size()))
        hungUp_ = true;
    if (!hungUp_ && !link_.flush()) hungUp_ = true;
    if (link_.queued() > kMaxUnsent) hungUp_ = true;
    afterPump();
    return !hungUp_;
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
    return handshake == Progress::connected;
}

}  // namespace quintrel
