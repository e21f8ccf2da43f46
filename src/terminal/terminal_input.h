#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "pacing/clock.h"
#include "terminal/key_decoder.h"
#include "terminal/keyboard.h"

namespace quintrel {

// Thrown by a key filter to end the program at once, as a normal ending (the way out of the
// notice that the window is too small).
struct QuitFromNotice {};

// What a key source tells the program around it of its waits for input and of the keys it
// takes; each step does nothing unless overridden.
class KeyWaitClient {
public:
    virtual ~KeyWaitClient() = default;
    // Before the source blocks for input (the renderer flushes there).
    virtual void waitStarts() {}
    // The window size changed while the source waits.
    virtual void resizedInWait() {}
    // A wait for input ended: time has moved on (the program's clock is set there).
    virtual void waitEnded() {}
    // A key was taken from the terminal, before anyone polls it.
    virtual void keyTaken(const KeyPress&) {}
};

// Key presses from the terminal on a file descriptor in raw mode.
class TerminalKeySource final : public KeySource {
public:
    // At most this much input is read at a time, so that a large paste is taken a slice
    // per check point and the keys and signals behind it are seen within a pass.
    static constexpr std::size_t kSliceBytes = 4096;
    // Reads of the terminal are spread out: check points come far more often than keys.
    static constexpr Nanos kReadInterval = kMillisecond / 4;

    // The decoder's dialect follows $TERM unless given.
    TerminalKeySource(int fd, const Clock& clock);
    TerminalKeySource(int fd, const Clock& clock, KeyDecoder::Dialect dialect)
        : fd_(fd), clock_(clock), decoder_(dialect) {}

    bool poll(KeyPress& key) override;
    void waitForInput() override;

    // The one client told of every wait for input; it must outlive the source's waits.
    void serveWait(KeyWaitClient& client) { waitClient_ = &client; }
    // The pacer saw the descriptor readable: read at the next poll without delay.
    void markReadable() {
        readable_ = true;
        forgetEmpty();
    }
    // The pacer has just looked at the descriptor: unless it said readable, the next read
    // is due a read interval from now.
    void markLooked() { lastRead_ = clock_.now(); }
    // When input already read becomes keys without more bytes: an unfinished sequence's
    // release, or a time past when whole keys wait to be polled; none when nothing waits.
    std::optional<Nanos> nextKeyAt() const;
    int fd() const { return fd_; }
    // Keys polled so far: a sign of activity for pacing.
    std::uint64_t keysTaken() const { return keysTaken_; }

private:
    // Reads one slice if one is due; false if nothing new was read.
    bool readSlice(Nanos now);
    // Milliseconds to wait for input: until an unfinished sequence is due, or for ever.
    int waitTimeoutMs() const;

    int fd_;
    const Clock& clock_;
    KeyDecoder decoder_;
    Nanos lastRead_ = -kSecond;
    bool readable_ = true;
    std::uint64_t keysTaken_ = 0;
    KeyWaitClient* waitClient_ = nullptr;
};

}  // namespace quintrel
