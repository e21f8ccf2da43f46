#pragma once
#include <array>
#include <memory>

#include "app/capture_session.h"
#include "app/options.h"
#include "bus/port_bus.h"
#include "share/shared_port.h"

namespace quintrel {

// The shared ports of one run (--share): opened before the terminal is taken, so that a
// refusal is a plain one-line error. Each watches its port's line, is its port's line
// source, puts its count of clients on the port's information line and tells the capture
// log what happens to its clients. Given back (sockets closed, a UNIX socket's file
// removed) when the run ends.
class ShareSession {
public:
    // Throws std::runtime_error naming the address that cannot be listened at.
    ShareSession(const Options& options, Ports& ports, CaptureSession& capture);
    ~ShareSession();
    ShareSession(const ShareSession&) = delete;
    ShareSession& operator=(const ShareSession&) = delete;

    // The share of COM1 (0) or COM2 (1); none when the port is not shared.
    SharedPort* port(int com) const { return shares_[com].get(); }
    // Once a pass: what the line brought goes out to the clients.
    void upkeep();

private:
    // Each share is its port's line source and watcher no more.
    void giveBack();

    Ports& ports_;
    std::array<std::unique_ptr<SharedPort>, 2> shares_;
};

}  // namespace quintrel
