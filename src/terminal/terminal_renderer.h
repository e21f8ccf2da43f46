#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pacing/clock.h"
#include "terminal/console.h"
#include "terminal/terminal_writer.h"
#include "terminal/undo_stack.h"
#include "terminal/vt_screen.h"

namespace quintrel {

// Shows the Console on the real terminal, through its terminfo strings alone: PC glyphs as
// Unicode (ASCII stand-ins where the locale is not UTF-8), PC colours, only changed cells,
// one write a flush, and bells close together rung as one. A change after a quiet spell is
// drawn at once; changes that follow each other closely are drawn at most about 60 times a
// second.
// What start() does to the terminal is a stack of undo steps (terminfo entry, modes,
// alternate screen, cursor, keypad mode) that stop() runs, and whose restore bytes a fatal
// signal's handler writes (see emergency_restore.h).
class TerminalRenderer {
public:
    static constexpr Nanos kFrame = kSecond / 60;
    // A screen unchanged this long before a change is quiet: the change is drawn at once.
    static constexpr Nanos kQuiet = 8 * kMillisecond;
    // The smallest terminal the VT console is drawn on.
    static constexpr int kVtMinRows = 5;
    static constexpr int kVtMinCols = 20;
    // Bells closer together than a tone lasts are one sound: at most one rings in this time.
    static constexpr Nanos kBellSpacing = 220 * kMillisecond;

    TerminalRenderer(const Console& console, const Clock& clock, std::FILE* out = stdout);
    ~TerminalRenderer() { stop(false); }
    TerminalRenderer(const TerminalRenderer&) = delete;
    TerminalRenderer& operator=(const TerminalRenderer&) = delete;

    // Takes over the terminal; throws std::runtime_error with a one-line reason if it can't.
    void start();
    // Draws what changed now.
    void flush();
    // Draws what changed if the screen was quiet before the change or the last flush is at
    // least a frame ago.
    void flushIfDue() { flushWhen(true); }
    // Draws what changed only if the screen was quiet before the change: while input is
    // still being taken, a frame that is due waits for the rest of it.
    void flushIfQuietBreak() { flushWhen(false); }
    // flushIfDue where a flood of input has ended: until the next flush a frame is kQuiet
    // long, so that the flood's end is on the screen soon after it was read, and still at
    // most one flush in kQuiet however the floods come.
    void flushAfterFlood();
    // When flushIfDue will draw changes not yet shown or ring a bell that waits for its
    // spacing; none when the terminal shows them all (or is too small to show them).
    std::optional<Nanos> nextFlushAt() const;
    // Adopts the new window size and redraws everything.
    void handleResize();
    // Draws what was written before the bell, then rings it. A bell within kBellSpacing of
    // the last one rang is not rung on its own: one bell for all of them rings with the
    // first flush once the spacing is over. The text is never held back for a bell.
    void ringBell();
    // The VT console's screen: drawn instead of the 80x25 screen while it is shown, at the
    // terminal's size, which it is told of at every resize.
    void setVtScreen(VtScreen* vt);
    // The terminal is smaller than what is shown needs: the notice of that is up.
    bool tooSmall() const { return started_ && tooSmall_; }
    // Bells rung on the terminal so far.
    std::uint64_t bellsRung() const { return bellsRung_; }
    // Restores the terminal. With showFinalScreen the console's last picture (at the end of
    // the program a blank screen) stays on the terminal with the cursor where it was.
    void stop(bool showFinalScreen);

private:
    // The steps of start(), each pushing its undo.
    void loadEntry();
    void takeModes();
    void openScreen();
    void hideCursor();
    void keypadOn();
    void publishRetake();
    void closeScreen();
    void showFinalScreen();

    void flushWhen(bool frameDue);
    // A frame's length, or kQuiet once a flood has ended.
    Nanos frameTime() const { return floodEnded_ ? kQuiet : kFrame; }
    void readSize();
    void draw();
    void drawChangedCells();
    void followScrolls();
    void showTooSmallNotice();
    bool showingVt() const { return vt_ && vt_->shown(); }
    std::uint64_t modelVersion() const { return showingVt() ? vt_->version() : console_.version(); }
    bool drawnAsShown() const { return shownValid_ && modelVersion() == shownVersion_ && drawnVt_ == showingVt(); }
    void checkSize();
    void drawVt();
    void followVtScrolls();
    void drawVtRows();
    void drawVtStatus();
    void drawVtOverlay();
    void placeVtCursor();
    void showCursor(bool on);
    void invalidate();
    void send();
    bool bellMayRing(Nanos now) const { return !lastBell_ || now - *lastBell_ >= kBellSpacing; }
    void addBell(Nanos now);
    void emit(const std::string& bytes);

    const Console& console_;
    const Clock& clock_;
    std::FILE* out_;
    int fd_;
    UndoStack undo_;
    std::string retakeBytes_;
    bool showFinalScreen_ = false;
    bool started_ = false;
    std::optional<TerminalWriter> writer_;
    int rows_ = Console::kRows;
    int cols_ = Console::kCols;
    bool tooSmall_ = false;
    bool noticeShown_ = false;
    std::array<Cell, Console::kRows * Console::kCols> shown_{};
    bool shownValid_ = false;
    std::uint64_t shownVersion_ = 0;
    std::uint64_t shownScrolls_ = 0;  // the console's scroll count when it was drawn
    VtScreen* vt_ = nullptr;
    bool drawnVt_ = false;             // what the terminal shows is the VT console
    std::uint64_t shownLayout_ = 0;    // the VT console's layout version as drawn
    std::vector<VtCell> vtShown_;      // its cells as drawn, host size
    std::vector<VtCell> statusShown_;
    std::vector<int> forcedVtRows_;    // rows to look at whatever their versions say
    bool cursorOn_ = false;
    Nanos lastFlush_ = 0;
    std::uint64_t seenVersion_ = 0;  // the console's version at the last change seen
    Nanos lastChangeSeen_ = 0;      // when a flush check saw it
    std::optional<Nanos> lastBell_;  // when the last bell rang
    bool bellOwed_ = false;          // a bell came within the spacing and has not rung yet
    bool floodEnded_ = false;        // since the last flush
    std::uint64_t bellsRung_ = 0;
};

}  // namespace quintrel
