// The far end of a pty for end-to-end tests: sets the line up as asked, writes the slave's
// path to a file, then keeps writing the line's rate and stop bits as the master sees
// them (TCGETS2) to a status file, appends every byte it receives to a data file, and
// sends what a test puts into the outbox file (removing it once sent).
// Usage: pty_peer BAUD STOPBITS DIR   (files DIR/slave, DIR/status, DIR/data, DIR/outbox)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "devices/tty_termios.h"
#include "support/peer_pty.h"
#include "support/tty_speed.h"

using namespace quintrel;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string dir = argv[3];
    peer::Pty pty;
    const bool ready = peer::openRawPty(pty, [&](int slave) {
        SerialLine line;
        ttyReadLine(slave, line);
        line.baud = static_cast<unsigned>(std::atoi(argv[1]));
        line.twoStopBits = std::atoi(argv[2]) == 2;
        return ttyWriteLine(slave, line);
    });
    if (!ready) return 1;
    const int master = pty.master;
    peer::publishSlave(dir, pty);
    std::FILE* data = std::fopen((dir + "/data").c_str(), "ab");
    for (;;) {
        SerialLine now;
        unsigned speed = 0;
        bool other = false;
        if (ttyReadLine(master, now) && ttyReadSpeed(master, speed, other))
            peer::writeFileAtomically(dir + "/status", std::to_string(speed) + (other ? " BOTHER" : " B") +
                                                          (now.twoStopBits ? " 2" : " 1") + "\n");
        const std::string outbox = dir + "/outbox";
        if (std::ifstream in{outbox}) {
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            if (write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) std::remove(outbox.c_str());
        }
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, 20) > 0 && (pfd.revents & POLLIN)) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                std::fwrite(buf, 1, static_cast<std::size_t>(n), data);
                std::fflush(data);
            }
        }
    }
}
