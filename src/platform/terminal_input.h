#pragma once
#include <functional>

#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"

namespace quintrel {

// Key presses from the terminal on a file descriptor in raw mode.
class TerminalKeySource final : public KeySource {
public:
    TerminalKeySource(int fd, const Clock& clock) : fd_(fd), clock_(clock) {}

    bool poll(KeyPress& key) override;
    void waitForInput() override;

    // Runs before the source blocks for input, and when the window size changes while it
    // waits (the renderer flushes there).
    void setIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }
    void setResizeHook(std::function<void()> hook) { resizeHook_ = std::move(hook); }
    // The pacer saw the descriptor readable: read at the next poll without delay.
    void markReadable() { readable_ = true; }
    int fd() const { return fd_; }

private:
    // The terminal sends a key's escape sequence in one go; a lone Esc is known by silence.
    static constexpr Nanos kEscapeTimeout = 30 * kMillisecond;
    // Reads of the terminal are spread out: check points come far more often than keys.
    static constexpr Nanos kReadInterval = kMillisecond / 4;
    // A terminal delivers a burst of keys in one read, where a keyboard's presses come at
    // human pace. After a function or cursor key the next key waits a tick, so that the
    // key's handler runs before the following press is taken.
    static constexpr Nanos kTrapKeySpacing = kMillisecond;

    void readAvailable();
    bool holdingBack() const;

    int fd_;
    const Clock& clock_;
    KeyDecoder decoder_;
    Nanos lastRead_ = -kSecond;
    Nanos lastByte_ = 0;
    Nanos holdBackUntil_ = 0;
    bool readable_ = true;
    std::function<void()> idleHook_;
    std::function<void()> resizeHook_;
};

}  // namespace quintrel
