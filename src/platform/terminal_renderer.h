#pragma once
#include <array>
#include <cstdint>
#include <map>

#include "platform/clock.h"
#include "platform/console.h"

namespace quintrel {

// Shows the Console on the real terminal through ncursesw: PC glyphs as Unicode (ASCII
// stand-ins where the locale is not UTF-8), PC colours, only changed cells, at most about
// 60 flushes a second. The terminal is restored by stop(), also on the way out of a signal.
class TerminalRenderer {
public:
    TerminalRenderer(const Console& console, const Clock& clock) : console_(console), clock_(clock) {}
    ~TerminalRenderer() { stop(false); }
    TerminalRenderer(const TerminalRenderer&) = delete;
    TerminalRenderer& operator=(const TerminalRenderer&) = delete;

    // Takes over the terminal; throws std::runtime_error with a one-line reason if it can't.
    void start();
    // Draws what changed now.
    void flush();
    // Draws what changed if the last flush is at least a frame ago.
    void flushIfDue();
    // Adopts the new window size and redraws everything.
    void handleResize();
    // Restores the terminal. With showFinalScreen the console's last picture (at the end of
    // the program a blank screen) stays on the terminal with the cursor where it was.
    void stop(bool showFinalScreen);


private:
    static constexpr Nanos kFrame = kSecond / 60;

    void drawCell(int row, int col, const Cell& cell);
    short pairFor(int fg, int bg);
    void showTooSmallNotice();
    void invalidate();

    const Console& console_;
    const Clock& clock_;
    bool started_ = false;
    bool utf8_ = false;
    bool colours_ = false;
    bool tooSmall_ = false;
    void* screen_ = nullptr;
    std::array<Cell, Console::kRows * Console::kCols> shown_{};
    bool shownValid_ = false;
    std::uint64_t shownVersion_ = 0;
    std::uint64_t bellsRung_ = 0;
    Nanos lastFlush_ = 0;
    std::map<int, short> pairs_;
    short nextPair_ = 1;
};

}  // namespace quintrel
