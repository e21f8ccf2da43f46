// The host's end of the guest's COM1: a pty whose slave the virtual machine drives as its
// serial line. Writes the slave's path to DIR/slave, keeps the line's settings as the
// guest's UART set them in DIR/status ("BAUD DATABITS PARITY STOPBITS", parity N/E/O/M/S),
// appends every byte the guest sends to DIR/data and sends at the master whatever is
// written into the FIFO DIR/send.
// Usage: line_peer DIR
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "devices/tty_termios.h"
#include "support/peer_pty.h"
#include "support/tty_speed.h"

using namespace quintrel;

namespace {

char parityLetter(const SerialLine& line) {
    if (!line.parity) return 'N';
    if (line.stickParity) return line.oddParity ? 'M' : 'S';
    return line.oddParity ? 'O' : 'E';
}

std::string describe(const SerialLine& line, unsigned speed) {
    return std::to_string(speed) + " " + std::to_string(line.dataBits) + " " + parityLetter(line) + " " +
           (line.twoStopBits ? "2" : "1") + "\n";
}

// Copies what is waiting on `from` to `to` (a file descriptor or the data file).
bool pump(int from, int to) {
    char buf[4096];
    const ssize_t n = read(from, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(to, buf + done, static_cast<std::size_t>(n - done));
        if (w < 0) return false;
        done += w;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    peer::Pty pty;
    if (!peer::openRawPty(pty)) return 1;
    const int master = pty.master;
    const std::string fifo = dir + "/send";
    if (mkfifo(fifo.c_str(), 0600) != 0) return 1;
    // Opened for writing too, so that the FIFO never reports end of file between writers.
    const int send = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    const int data = open((dir + "/data").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (send < 0 || data < 0) return 1;
    peer::publishSlave(dir, pty);
    std::string lastStatus;
    for (;;) {
        SerialLine line;
        unsigned speed = 0;
        bool other = false;
        if (ttyReadLine(master, line) && ttyReadSpeed(master, speed, other)) {
            const std::string status = describe(line, speed);
            if (status != lastStatus) peer::writeFileAtomically(dir + "/status", status);
            lastStatus = status;
        }
        pollfd fds[2] = {{master, POLLIN, 0}, {send, POLLIN, 0}};
        if (poll(fds, 2, 10) <= 0) continue;
        if (fds[0].revents & POLLIN) pump(master, data);
        if (fds[1].revents & POLLIN) pump(send, master);
    }
}
