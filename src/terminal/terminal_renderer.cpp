#include "terminal/terminal_renderer.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "terminal/cp437.h"
#include "platform/emergency_restore.h"
#include "terminal/terminal_capabilities.h"

namespace quintrel {

namespace {
// No console cell has colours beyond 15: this one stands for a cell the terminal has blanked
// in colours of its own.
constexpr Cell kNotShown{0, 0xFF, 0xFF};
// No VT console cell is this wide: it stands for a cell whose picture is not known.
const VtCell kVtNotShown = [] {
    VtCell cell;
    cell.ch = 0;
    cell.width = 0xFF;
    return cell;
}();

// The modes the screen runs the terminal in: every key comes as it is typed (no echo, no
// line editing, no signals or flow control from keys, no CR/NL translation either way).
// The screen's bytes go out as they are written: with output processing off, the kernel
// hands a write straight to the terminal instead of looking at it byte by byte.
termios programModes(termios modes) {
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | BRKINT | PARMRK);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

void setModes(int fd, const termios& modes) {
    while (tcsetattr(fd, TCSADRAIN, &modes) != 0 && errno == EINTR) {
    }
}

// Writes all the bytes as a blocking write would: a signal or a short write only means
// going on, and a descriptor made non-blocking elsewhere is waited on until it takes more.
// False when the terminal refuses them (it is gone).
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{fd, POLLOUT, 0};
            poll(&writable, 1, -1);
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// The size when the terminal cannot tell it (not a terminal, or one that has none set).
int sizeWithoutWindow(const char* variable, const char* capability, int otherwise) {
    if (const char* value = std::getenv(variable); value && std::atoi(value) > 0) return std::atoi(value);
    const int fromEntry = terminfoNumber(capability);
    return fromEntry > 0 ? fromEntry : otherwise;
}
}  // namespace

TerminalRenderer::TerminalRenderer(const Console& console, const Clock& clock, std::FILE* out)
    : console_(console), clock_(clock), out_(out), fd_(fileno(out)), undo_(emergency::setRestoreBytes) {}

void TerminalRenderer::start() {
    std::setlocale(LC_ALL, "");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::fflush(out_);  // anything the stream holds goes out before the screen
    loadEntry();
    writer_.emplace(utf8);
    takeModes();
    openScreen();
    hideCursor();
    keypadOn();
    publishRetake();
    readSize();
    invalidate();
    lastFlush_ = lastChangeSeen_ = clock_.now() - kFrame;
    seenVersion_ = console_.version();
    flush();
}

// One write of bytes outside the drawing (the start steps and their undoing).
void TerminalRenderer::emit(const std::string& bytes) { writeAll(fd_, bytes); }

// The drawing so far, in one write. After a failed write nothing is known of the
// terminal's cursor or rendition.
void TerminalRenderer::send() {
    std::string& bytes = writer_->bytes();
    if (bytes.empty()) return;
    if (!writeAll(fd_, bytes)) writer_->forget();
    bytes.clear();
}

// The terminfo entry of $TERM: every string the screen writes comes from it.
void TerminalRenderer::loadEntry() {
    if (auto refusal = loadTerminal(fd_)) throw std::runtime_error(*refusal);
    undo_.push([this] {
        writer_.reset();
        unloadTerminal();
    });
}

// The modes as found, put back last. Arms the emergency restore for as long as the steps
// above it are on the stack.
void TerminalRenderer::takeModes() {
    termios found{};
    if (tcgetattr(fd_, &found) != 0) return;  // not a terminal: nothing to put back
    emergency::saveModes(fd_, found);
    emergency::arm();
    undo_.push([fd = fd_, found] {
        emergency::disarm();
        setModes(fd, found);
    });
    setModes(fd_, programModes(found));
}

// Frames scroll in a region of the screen and set the whole screen again after it, but a
// frame built before a size change sets the old size: every full drawing (after a start,
// a resize or a continue) sets the region again, and so does each way of giving the
// terminal back, the restore of a fatal signal and the retake after a stop included.
void TerminalRenderer::openScreen() {
    undo_.push([this] { closeScreen(); }, terminfoBytes("op") + terminfoBytes("sgr0") + terminfoBytes("rmcup"));
    started_ = true;
    emit(terminfoBytes("smcup"));
    retakeBytes_ += terminfoBytes("smcup");
    std::string beforeRows, afterRows;
    if (writer_->regionResetForAnySize(beforeRows, afterRows)) emergency::setRegionReset(beforeRows, afterRows);
}

void TerminalRenderer::hideCursor() {
    undo_.push([this] { emit(terminfoBytes("cnorm")); }, terminfoBytes("cnorm"));
    emit(terminfoBytes("civis"));
    retakeBytes_ += terminfoBytes("civis");
}

// Application keypad mode, so that the keypad's keys send their own sequences.
void TerminalRenderer::keypadOn() {
    undo_.push([this] { emit(terminfoBytes("rmkx")); }, terminfoBytes("rmkx"));
    emit(terminfoBytes("smkx"));
    retakeBytes_ += terminfoBytes("smkx");
}

// What a continue after a stop sends to take the terminal again.
void TerminalRenderer::publishRetake() {
    termios program{};
    if (tcgetattr(fd_, &program) == 0) emergency::setProgramModes(program);
    emergency::setRetakeBytes(retakeBytes_);
}

void TerminalRenderer::readSize() {
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows_ = ws.ws_row;
        cols_ = ws.ws_col;
    } else {
        rows_ = sizeWithoutWindow("LINES", "lines", 24);
        cols_ = sizeWithoutWindow("COLUMNS", "cols", 80);
    }
    writer_->setSize(rows_, cols_);
    if (vt_) vt_->setHostSize(rows_, cols_);
    checkSize();
}

// The register screens need 80x25; the VT console works from 20x5 up.
void TerminalRenderer::checkSize() {
    const bool vt = showingVt();
    tooSmall_ = vt ? rows_ < kVtMinRows || cols_ < kVtMinCols : rows_ < Console::kRows || cols_ < Console::kCols;
}

void TerminalRenderer::setVtScreen(VtScreen* vt) {
    vt_ = vt;
    if (vt_ && started_) vt_->setHostSize(rows_, cols_);
}

// Everything is drawn again, on a terminal in an unknown state (resized, or given back
// for a while).
void TerminalRenderer::invalidate() {
    shownValid_ = false;
    noticeShown_ = false;
    writer_->forget();
}

void TerminalRenderer::handleResize() {
    if (!started_) return;
    readSize();
    invalidate();
    flush();
}

void TerminalRenderer::flushWhen(bool frameDue) {
    if (!started_) return;
    if (drawnAsShown()) {
        if (bellOwed_ && bellMayRing(clock_.now())) flush();
        return;
    }
    const std::uint64_t version = modelVersion();
    const Nanos now = clock_.now();
    if (version != seenVersion_) {
        const bool quietBefore = now - lastChangeSeen_ >= kQuiet;
        seenVersion_ = version;
        lastChangeSeen_ = now;
        if (quietBefore) return flush();
    }
    if (frameDue && (now - lastFlush_ >= frameTime() || (bellOwed_ && bellMayRing(now)))) flush();
}

void TerminalRenderer::flushAfterFlood() {
    floodEnded_ = true;
    flushIfDue();
}

std::optional<Nanos> TerminalRenderer::nextFlushAt() const {
    if (!started_) return std::nullopt;
    std::optional<Nanos> next;
    if (bellOwed_) next = *lastBell_ + kBellSpacing;
    if (drawnAsShown() || (tooSmall_ && noticeShown_ && drawnVt_ == showingVt())) return next;
    return earlierOf(next, lastFlush_ + frameTime());
}

void TerminalRenderer::flush() {
    if (!started_) return;
    floodEnded_ = false;
    draw();
    if (bellOwed_ && bellMayRing(lastFlush_)) addBell(lastFlush_);
    send();
}

void TerminalRenderer::draw() {
    lastFlush_ = clock_.now();
    if (drawnVt_ != showingVt()) {
        // From one screen to the other: everything is drawn again, and the notice is the
        // one of the screen now shown.
        drawnVt_ = showingVt();
        checkSize();
        invalidate();
        if (!drawnVt_) showCursor(false);
    }
    if (tooSmall_) {
        if (!noticeShown_) showTooSmallNotice();
        return;
    }
    if (drawnVt_) return drawVt();
    if (!shownValid_ || console_.version() != shownVersion_) drawChangedCells();
}

void TerminalRenderer::drawVt() {
    if (!shownValid_ || vt_->layoutVersion() != shownLayout_) {
        writer_->clearScreen();
        vtShown_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), VtCell{});
        statusShown_.assign(static_cast<std::size_t>(cols_), VtCell{});
        shownValid_ = false;
    }
    followVtScrolls();
    drawVtRows();
    drawVtStatus();
    drawVtOverlay();
    placeVtCursor();
    shownValid_ = true;
    shownVersion_ = vt_->version();
    shownLayout_ = vt_->layoutVersion();
}

// Rows that moved up in the far side's screen move up on the terminal too, in its scrolling
// region: the rows that come in are then the only ones to draw. A move of the whole region
// or more, or on a terminal without a region, is drawn row by row.
void TerminalRenderer::followVtScrolls() {
    const VtScreen::Scroll scroll = vt_->takeScroll();
    if (!shownValid_ || scroll.lines == 0) return;
    const int height = scroll.bottom - scroll.top + 1;
    const auto row = [this](int r) { return vtShown_.begin() + static_cast<std::ptrdiff_t>(r) * cols_; };
    if (scroll.lines < height && scroll.bottom < rows_ && writer_->scrollUp(scroll.top, scroll.bottom, scroll.lines, true)) {
        std::copy(row(scroll.top + scroll.lines), row(scroll.bottom + 1), row(scroll.top));
        std::fill(row(scroll.bottom + 1 - scroll.lines), row(scroll.bottom + 1),
                  writer_->scrollsInNormalBlanks() ? VtCell{} : kVtNotShown);
        return;
    }
    std::fill(row(scroll.top), row(std::min(scroll.bottom + 1, rows_)), kVtNotShown);
    for (int r = scroll.top; r <= scroll.bottom && r < vt_->rows(); ++r) forcedVtRows_.push_back(r);
}

// The far side's rows changed since the last draw, cell by cell where they differ from
// what the terminal shows (a cleared terminal shows blanks in its own colours).
void TerminalRenderer::drawVtRows() {
    const int rows = std::min(vt_->rows(), rows_);
    const int cols = std::min(vt_->cols(), cols_);
    char32_t chars[8];
    const auto forced = [this](int r) { return std::find(forcedVtRows_.begin(), forcedVtRows_.end(), r) != forcedVtRows_.end(); };
    for (int r = 0; r < rows; ++r) {
        if (shownValid_ && vt_->rowVersion(r) <= shownVersion_ && !forced(r)) continue;
        VtCell* shownRow = &vtShown_[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_)];
        for (int c = 0; c < cols; ++c) {
            const VtCell cell = vt_->cell(r, c);
            if (cell == shownRow[c]) continue;
            shownRow[c] = cell;
            if (cell.width == 0) continue;  // the right half of a wide character
            const int n = cell.marks == 0 ? (chars[0] = cell.ch, 1) : vt_->chars(r, c, chars, 8);
            writer_->putVt(r, c, cell, chars, n);
        }
    }
    forcedVtRows_.clear();
}

void TerminalRenderer::drawVtStatus() {
    if (!vt_->statusShown()) return;
    const std::vector<VtCell>& status = vt_->status();
    const int row = rows_ - 1;
    for (int c = 0; c < cols_; ++c) {
        const VtCell cell = c < static_cast<int>(status.size()) ? status[static_cast<std::size_t>(c)] : VtCell{};
        VtCell& shown = statusShown_[static_cast<std::size_t>(c)];
        if (shownValid_ && cell == shown) continue;
        shown = cell;
        writer_->putVt(row, c, cell, &cell.ch, 1);
    }
}

// A box of text lines in reverse video over the middle of the screen; the cells beneath
// are drawn again once it is gone (a new layout).
void TerminalRenderer::drawVtOverlay() {
    const std::vector<std::string>& lines = vt_->overlay();
    if (lines.empty()) return;
    std::size_t width = 0;
    for (const std::string& line : lines) width = std::max(width, line.size());
    const int boxCols = std::min(cols_, static_cast<int>(width) + 4);
    const int boxRows = std::min(rows_, static_cast<int>(lines.size()) + 2);
    const int top = (rows_ - boxRows) / 2, left = (cols_ - boxCols) / 2;
    VtCell blank;
    blank.attrs = VtCell::reverse;
    for (int r = 0; r < boxRows; ++r) {
        const std::string* line = r >= 1 && r - 1 < static_cast<int>(lines.size()) ? &lines[static_cast<std::size_t>(r - 1)] : nullptr;
        for (int c = 0; c < boxCols; ++c) {
            VtCell cell = blank;
            const int at = c - 2;
            if (line && at >= 0 && at < static_cast<int>(line->size())) cell.ch = static_cast<unsigned char>((*line)[static_cast<std::size_t>(at)]);
            writer_->putVt(top + r, left + c, cell, &cell.ch, 1);
            if (top + r < vt_->rows()) vtShown_[static_cast<std::size_t>(top + r) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(left + c)] = cell;
        }
    }
}

void TerminalRenderer::placeVtCursor() {
    const bool visible = vt_->cursorVisible() && vt_->overlay().empty() && vt_->cursorRow() < rows_ && vt_->cursorCol() < cols_;
    if (visible) writer_->moveTo(vt_->cursorRow(), std::min(vt_->cursorCol(), cols_ - 1));
    showCursor(visible);
}

void TerminalRenderer::showCursor(bool on) {
    if (on == cursorOn_) return;
    cursorOn_ = on;
    writer_->bytes() += terminfoBytes(on ? "cnorm" : "civis");
}

void TerminalRenderer::drawChangedCells() {
    if (!shownValid_) {
        writer_->clearScreen();
    } else {
        followScrolls();
    }
    for (int r = 1; r <= Console::kRows; ++r) {
        if (shownValid_ && console_.rowVersion(r) <= shownVersion_) continue;
        for (int c = 1; c <= Console::kCols; ++c) {
            const Cell& cell = console_.cell(r, c);
            Cell& shown = shown_[(r - 1) * Console::kCols + (c - 1)];
            if (shownValid_ && shown == cell) continue;
            if (writer_->isCorner(r - 1, c - 1)) writer_->putCorner(console_.cell(r, c - 1), cell);
            else writer_->put(r - 1, c - 1, cell);
            shown = cell;
        }
    }
    shownValid_ = true;
    shownVersion_ = console_.version();
    shownScrolls_ = console_.scrollCount();
}

// Rows that scrolled since the last draw scroll on the terminal too, so that a line feed
// at the bottom costs the text of the row that came in rather than the whole screen.
void TerminalRenderer::followScrolls() {
    constexpr int kScrolling = Console::kScrollingRows;
    const std::uint64_t lines = console_.scrollCount() - shownScrolls_;
    if (lines == 0 || lines >= static_cast<std::uint64_t>(kScrolling)) return;
    const int n = static_cast<int>(lines);
    if (!writer_->scrollUp(0, kScrolling - 1, n)) return;
    const auto row = [this](int r) { return shown_.begin() + r * Console::kCols; };
    std::copy(row(n), row(kScrolling), row(0));
    std::fill(row(kScrolling - n), row(kScrolling), writer_->scrollsInNormalBlanks() ? Cell{} : kNotShown);
}

void TerminalRenderer::ringBell() {
    if (!started_) return;
    const Nanos now = clock_.now();
    if (!bellMayRing(now)) {
        bellOwed_ = true;  // the text goes on at the frame rate; the bell waits its turn
        return;
    }
    draw();
    addBell(now);
    send();
}

void TerminalRenderer::addBell(Nanos now) {
    writer_->bell();
    lastBell_ = now;
    bellOwed_ = false;
    ++bellsRung_;
}


// What size is needed and the way out, each on a line of its own, so that a narrow terminal
// shows the beginning of each.
void TerminalRenderer::showTooSmallNotice() {
    showCursor(false);
    writer_->clearScreen();
    const bool vt = showingVt();
    const std::string needed = vt ? std::to_string(kVtMinCols) + "x" + std::to_string(kVtMinRows)
                                  : std::to_string(Console::kCols) + "x" + std::to_string(Console::kRows);
    const std::string size = std::to_string(cols_) + "x" + std::to_string(rows_);
    if (cols_ >= 60) {
        const char* what = vt ? "The VT console needs " : "Quintrel needs ";
        writer_->putPlain(0, 0, std::string(what) + "a terminal of at least " + needed + "; this one is " + size + ".");
        writer_->putPlain(1, 0, "Enlarge the window to go on,");
        writer_->putPlain(2, 0, "or press q, Esc or Ctrl-C to quit.");
    } else {  // the same, in lines that a narrow window shows whole
        writer_->putPlain(0, 0, "Needs at least " + needed + "; is " + size + ".");
        writer_->putPlain(1, 0, "Enlarge the window,");
        writer_->putPlain(2, 0, "or q, Esc, Ctrl-C: quit.");
    }
    noticeShown_ = true;
    shownValid_ = false;
}

void TerminalRenderer::stop(bool showFinalScreen) {
    if (showFinalScreen && started_) flush();
    showFinalScreen_ = showFinalScreen;
    undo_.unwind();
    retakeBytes_.clear();
}

// Leaves the alternate screen as the terminal's own screen expects: normal rendition, the
// cursor at the bottom left (where a terminal without an alternate screen goes on).
void TerminalRenderer::closeScreen() {
    emergency::clearRegionReset();
    readSize();  // the size now, which a resize not yet handled has changed
    writer_->normalRendition();
    writer_->resetRegion();
    writer_->moveTo(rows_ - 1, 0);
    writer_->bytes() += terminfoBytes("rmcup");
    send();
    writer_->forget();
    if (showFinalScreen_) showFinalScreen();
    started_ = false;
}

// The terminal may have switched back from an alternate screen: show the console's last
// picture there too, which at the end of the program is a blank screen.
void TerminalRenderer::showFinalScreen() {
    writer_->clearScreen();
    for (int r = 1; r <= Console::kRows; ++r) {
        std::string row = console_.rowText(r);
        for (char& c : row) c = asciiStandIn(static_cast<unsigned char>(c));
        row.erase(row.find_last_not_of(' ') + 1);
        writer_->putPlain(r - 1, 0, row);
    }
    writer_->moveTo(console_.cursorRow() - 1, console_.cursorCol() - 1);
    send();
}

}  // namespace quintrel
