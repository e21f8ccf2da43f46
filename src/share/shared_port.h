#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/line_tap.h"
#include "share/share_address.h"

namespace quintrel {

// One port shared with other programs over a socket: every client gets every byte the
// port receives from its connection on (a sink of the line tap), and what clients write
// waits here for the port's transmitter (a line source), which sends it at the line's pace.
// Nothing here waits on a client:
// - received bytes wait for a client in a queue of its own of kUnreadLimit bytes; a client
//   that leaves more unread is dropped and said so, the others go on;
// - a client's bytes are taken from its socket only while its queue of kInputLimit has
//   room (once full, again when half of it has gone): a flood stays in the client's own
//   socket buffer and goes out at the line's pace;
// - the transmitter takes a client's bytes in turns of up to kTurnBytes, so that one
//   client's line is not cut by another's unless it is longer;
// - past kMaxClients a client gets one line saying so and is closed; one that left holds
//   its place until its bytes have gone out on the line.
// A UNIX socket is made for the user alone (0600); a path that is there already is taken
// only if it is a socket of the same user that nobody answers on (one left by a run that
// ended without removing it), and it is removed at the end only while it is still ours.
class SharedPort final : public LineTap, public LineSource {
public:
    static constexpr int kMaxClients = 64;
    static constexpr std::size_t kUnreadLimit = 64 * 1024;
    static constexpr std::size_t kInputLimit = 4096;
    static constexpr std::size_t kTurnBytes = 256;

    // What happened to a client, for the log: "client 2 connected (pid 4711)".
    using Note = std::function<void(const std::string& text)>;

    // Listens at `address`, for the port named `portName` ("COM1") in what it tells a
    // refused client. Throws std::runtime_error with a one-line reason.
    SharedPort(const ShareAddress& address, const std::string& portName, Note note);
    ~SharedPort() override;
    SharedPort(const SharedPort&) = delete;
    SharedPort& operator=(const SharedPort&) = delete;

    // Readable when a client connects, writes, takes what waits for it or goes away.
    int wakeFd() const { return epoll_; }
    // Accepts, reads and writes what the sockets take now, and lets go of clients that
    // left or were dropped; never waits.
    void service();
    // Once a pass: writes out what the line brought, reads again from clients that had no
    // room, drops a client that fell behind. Nothing when none of that is due.
    void upkeep() {
        if (upkeepDue_) tendClients();
    }
    // Clients connected now.
    int clientCount() const;
    const ShareAddress& address() const { return address_; }

    // The line tap: received bytes go to every client.
    void received(std::uint8_t byte, Nanos at, std::uint8_t flags, bool heldForRead) override;
    void heldByteRead() override {}
    void heldByteLost() override {}
    void sent(std::uint8_t, Nanos) override {}

    // The line source: the clients' bytes, in turns.
    bool hasByte() const override { return waitingInput_ > 0; }
    // The clients' bytes that wait for the line, all together.
    std::size_t waitingBytes() const { return waitingInput_; }
    Byte takeByte() override;

private:
    struct Client {
        int fd = -1;
        std::uint16_t number = 0;
        std::string unread;  // received bytes not yet written to it, from unreadFrom
        std::size_t unreadFrom = 0;
        std::string input;  // its bytes not yet sent on the line, from inputFrom
        std::size_t inputFrom = 0;
        std::uint32_t watched = 0;  // the events its descriptor is watched for
        bool inWatch = false;       // registered with the event poll
        bool writeBlocked = false;  // its socket buffer was full at the last write
        bool peerClosed = false;    // it hung up while its input was full: read as room comes
        bool connected = true;      // false once closed by either side; its input still goes out
        std::string dropReason;     // set when it must be dropped at the next service
        std::size_t unreadSize() const { return unread.size() - unreadFrom; }
        std::size_t inputSize() const { return input.size() - inputFrom; }
    };

    void holdSocketDirectory();
    void listenUnix();
    void listenTcp();
    void listenOn(int fd);
    int heldCount() const;  // connected, or left with bytes that still wait for the line
    void acceptClients();
    void refuse(int fd);
    void readFrom(Client& c);
    void writeTo(Client& c);
    void disconnect(Client& c, const std::string& why);
    void updateWatch(Client& c);
    void tendClients();
    void removeFinished();
    std::string peerText(int fd) const;
    void watchListener(bool on);

    ShareAddress address_;
    std::string portName_;
    Note note_;
    int epoll_ = -1;
    int listener_ = -1;
    bool listenerWatched_ = false;
    int socketDir_ = -1;      // the UNIX socket's directory, held from the start
    std::string socketName_;  // the socket's name in it
    std::string socketPath_;  // a path to it by way of the held directory where one fits
    dev_t socketDevice_ = 0;  // the UNIX socket's file, to remove only that one at the end
    ino_t socketInode_ = 0;
    bool madeSocketFile_ = false;
    std::vector<std::unique_ptr<Client>> clients_;
    std::uint16_t lastNumber_ = 0;
    std::size_t turn_ = 0;       // the client whose bytes the transmitter takes now
    std::size_t turnTaken_ = 0;  // bytes it took in this turn
    std::size_t waitingInput_ = 0;  // clients' bytes waiting for the line, all together
    bool upkeepDue_ = false;        // bytes to write, room to read into or a client to drop
};

}  // namespace quintrel
