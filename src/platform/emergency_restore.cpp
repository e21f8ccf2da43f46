#include "platform/emergency_restore.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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
        b.size = bytes.size() < sizeof b.data ? bytes.size() : sizeof b.data;
        if (b.size > 0) std::memcpy(b.data, bytes.data(), b.size);  // an empty view may hold no pointer
        current.store(next);
    }
    const Bytes& get() const { return buffers[current.load()]; }
};

Published g_restore;
Published g_retake;
Published g_endingNote;
Published g_regionBeforeRows;
Published g_regionAfterRows;
std::atomic<bool> g_haveRegionReset{false};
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

// The region reset for the rows the terminal has now: a resize the program has not yet
// handled has changed them.
void writeRegionReset(int fd) noexcept {
    winsize ws{};
    if (!g_haveRegionReset.load() || ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return;
    char rows[8];
    std::size_t digits = 0;
    for (unsigned n = ws.ws_row; n > 0; n /= 10) rows[digits++] = static_cast<char>('0' + n % 10);
    Bytes bytes{};
    const auto append = [&bytes](const char* data, std::size_t size) {
        if (size > sizeof bytes.data - bytes.size) size = sizeof bytes.data - bytes.size;
        std::memcpy(bytes.data + bytes.size, data, size);
        bytes.size += size;
    };
    const Bytes& before = g_regionBeforeRows.get();
    const Bytes& after = g_regionAfterRows.get();
    append(before.data, before.size);
    while (digits > 0) append(&rows[--digits], 1);
    append(after.data, after.size);
    writeAll(fd, bytes);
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
void setRegionReset(std::string_view beforeRows, std::string_view afterRows) {
    g_haveRegionReset.store(false);
    g_regionBeforeRows.set(beforeRows);
    g_regionAfterRows.set(afterRows);
    g_haveRegionReset.store(true);
}
void clearRegionReset() { g_haveRegionReset.store(false); }
void setEndingNote(std::string_view line) {
    if (line.empty()) return g_endingNote.set("");
    char text[sizeof(Bytes::data)];
    const std::size_t size = std::min(line.size(), sizeof text - 1);
    std::memcpy(text, line.data(), size);
    text[size] = '\n';
    g_endingNote.set({text, size + 1});
}

void writeEndingNote() noexcept {
    const int saved = errno;
    writeAll(STDERR_FILENO, g_endingNote.get());
    errno = saved;
}

void arm() { g_armed.store(true); }
void disarm() { g_armed.store(false); }
bool armed() { return g_armed.load(); }

void restore() noexcept {
    const int fd = g_fd.load();
    if (!g_armed.load() || fd < 0) return;
    const int saved = errno;
    writeRegionReset(fd);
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
    if (g_haveProgramModes.load()) setModes(fd, g_program);
    writeAll(fd, g_retake.get());
    writeRegionReset(fd);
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
