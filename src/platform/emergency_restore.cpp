/*
 * Holds the terminal's modes and the byte strings that undo or redo its set-up, ready for use
 * inside signal handlers. Normal code has to store modes and bytes before it arms; restore and
 * retake then work from that state without locks or allocation.
 */
#include "platform/emergency_restore.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quintrel::emergency {

namespace {
// Two buffers per string: a setter fills the one not in use and then switches, so that a
// handler in any thread always reads a complete string.
struct Bytes {
    char data[1024];
    std::size_t size;
};
struct Published {
    Bytes buffers[2];
    std::atomic<int> current{0};

    void set(std::string_view bytes) {
        const int next = 1 - current.load();
        Bytes& b = buffers[next];
        // At most 1024 bytes are kept; the rest of a longer string is dropped.
        b.size = bytes.size() < sizeof b.data ? bytes.size() : sizeof b.data;
        std::memcpy(b.data, bytes.data(), b.size);
        current.store(next);
    }
    const Bytes& get() const { return buffers[current.load()]; }
};

Published g_restore;
Published g_retake;
std::atomic<int> g_fd{-1};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_haveProgramModes{false};
termios g_found{};
termios g_program{};

void writeAll(int fd, const Bytes& bytes) noexcept {
    std::size_t done = 0;
    // A short write goes on from where it stopped and an interrupted one is repeated. Any other
    // result gives up, so a dead terminal cannot keep a handler looping.
    while (done < bytes.size) {
        const ssize_t n = ::write(fd, bytes.data + done, bytes.size - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return;
    }
}

void setModes(int fd, const termios& modes) noexcept {
    while (tcsetattr(fd, TCSANOW, &modes) != 0 && errno == EINTR) {
    }
}
}  // namespace

void saveModes(int fd, const termios& found) {
    g_found = found;
    // Stored after the modes, because restore takes a valid descriptor as the sign that g_found is
    // filled.
    g_fd.store(fd);
}

void setProgramModes(const termios& program) {
    g_program = program;
    g_haveProgramModes.store(true);
}

void setRestoreBytes(std::string_view bytes) { g_restore.set(bytes); }
void setRetakeBytes(std::string_view bytes) { g_retake.set(bytes); }
void arm() { g_armed.store(true); }
void disarm() { g_armed.store(false); }
bool armed() { return g_armed.load(); }

void restore() noexcept {
    const int fd = g_fd.load();
    if (!g_armed.load() || fd < 0) return;
    // The interrupted code may be about to read errno, so it must not see what these calls leave
    // there.
    const int saved = errno;
    writeAll(fd, g_restore.get());
    setModes(fd, g_found);
    errno = saved;
}

void retake() noexcept {
    const int fd = g_fd.load();
    if (!g_armed.load() || fd < 0) return;
    // Continued in the background (bg): the terminal is the shell's until the job is in
    // the foreground again, which sends another SIGCONT.
    if (tcgetpgrp(fd) != getpgrp()) return;
    const int saved = errno;
    // Modes come first here, the reverse of restore. Without program modes the bytes are still
    // sent.
    if (g_haveProgramModes.load()) setModes(fd, g_program);
    writeAll(fd, g_retake.get());
    errno = saved;
}

std::string withoutPadding(std::string_view capability) {
    std::string out;
    for (std::size_t i = 0; i < capability.size(); ++i) {
        if (capability[i] == '$' && i + 1 < capability.size() && capability[i + 1] == '<') {
            const std::size_t close = capability.find('>', i);
            if (close != std::string_view::npos) {
                // Jumps to the '>' and lets the loop step past it: in "a$<5>b" i goes from 1 to 4,
                // then 5, giving "ab". A mark with no '>' is kept as text.
                i = close;
                continue;
            }
        }
        out.push_back(capability[i]);
    }
    return out;
}

}  // namespace quintrel::emergency
