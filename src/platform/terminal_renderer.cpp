#include "platform/terminal_renderer.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <curses.h>
#include <term.h>

#include "platform/cp437.h"
#include "platform/emergency_restore.h"
#include "platform/terminal_capabilities.h"

namespace quintrel {

namespace {
// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, grey) in curses terms.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

std::FILE* g_emitTo = stdout;
int putToStream(int c) { return std::fputc(c, g_emitTo); }

// A capability as bytes for a plain write(); empty when the terminal has none.
std::string capabilityBytes(const char* name) {
    const char* cap = terminfoString(name);
    return cap ? emergency::withoutPadding(cap) : std::string();
}
}  // namespace

TerminalRenderer::TerminalRenderer(const Console& console, const Clock& clock, std::FILE* out, std::FILE* in)
    : console_(console), clock_(clock), out_(out), in_(in), undo_(emergency::setRestoreBytes) {}

void TerminalRenderer::start() {
    std::setlocale(LC_ALL, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (auto refusal = checkTerminal(fileno(out_))) throw std::runtime_error(*refusal);
    saveModes();
    openScreen();
    hideCursor();
    keypadOn();
    publishRetake();
    colours_ = has_colors();
    if (colours_) start_color();
    tooSmall_ = LINES < Console::kRows || COLS < Console::kCols;
    invalidate();
    lastFlush_ = lastChangeSeen_ = clock_.now() - kFrame;
    seenVersion_ = console_.version();
    flush();
}

// Sends a capability (or nothing, when the terminal has none) on the renderer's stream at
// once: curses has written what it drew when a refresh returns, so the order holds.
void TerminalRenderer::emit(const char* capability) {
    if (!capability) return;
    g_emitTo = out_;
    tputs(capability, 1, putToStream);
    std::fflush(out_);
}

// The modes as found, put back last. Arms the emergency restore for as long as the steps
// above it are on the stack.
void TerminalRenderer::saveModes() {
    const int fd = fileno(out_);
    termios found{};
    if (tcgetattr(fd, &found) != 0) return;  // not a terminal: nothing to put back
    emergency::saveModes(fd, found);
    emergency::arm();
    undo_.push([fd, found] {
        emergency::disarm();
        while (tcsetattr(fd, TCSADRAIN, &found) != 0 && errno == EINTR) {
        }
    });
}

// Curses takes the terminal: the alternate screen, and raw modes (no echo, no line
// editing, no signals from keys).
void TerminalRenderer::openScreen() {
    SCREEN* screen = newterm(nullptr, out_, in_);
    if (!screen) throw std::runtime_error(std::string("cannot start the screen on terminal type '") +
                                          (std::getenv("TERM") ? std::getenv("TERM") : "") + "'");
    screen_ = screen;
    set_term(screen);
    started_ = true;
    undo_.push([this] { closeScreen(); }, capabilityBytes("op") + capabilityBytes("sgr0") + capabilityBytes("rmcup"));
    retakeBytes_ += capabilityBytes("smcup");
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    leaveok(stdscr, TRUE);
    typeahead(-1);  // a refresh draws everything at once, without looking for input first
}

void TerminalRenderer::hideCursor() {
    curs_set(0);
    undo_.push([] { curs_set(1); }, capabilityBytes("cnorm"));
    retakeBytes_ += capabilityBytes("civis");
}

// Application keypad mode, so that the keypad's keys send their own sequences.
void TerminalRenderer::keypadOn() {
    emit(terminfoString("smkx"));
    undo_.push([this] { emit(terminfoString("rmkx")); }, capabilityBytes("rmkx"));
    retakeBytes_ += capabilityBytes("smkx");
}

// What a continue after a stop sends to take the terminal again.
void TerminalRenderer::publishRetake() {
    termios program{};
    if (tcgetattr(fileno(out_), &program) == 0) emergency::setProgramModes(program);
    emergency::setRetakeBytes(retakeBytes_);
}

void TerminalRenderer::invalidate() {
    shownValid_ = false;
    if (started_) {
        clearok(curscr, TRUE);
        erase();
    }
}

void TerminalRenderer::handleResize() {
    if (!started_) return;
    winsize ws{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    tooSmall_ = LINES < Console::kRows || COLS < Console::kCols;
    invalidate();
    flush();
}

void TerminalRenderer::flushIfDue() {
    if (!started_) return;
    const std::uint64_t version = console_.version();
    if (shownValid_ && version == shownVersion_) return;
    const Nanos now = clock_.now();
    if (version != seenVersion_) {
        const bool quietBefore = now - lastChangeSeen_ >= kQuiet;
        seenVersion_ = version;
        lastChangeSeen_ = now;
        if (quietBefore) return flush();
    }
    if (now - lastFlush_ >= kFrame) flush();
}

std::optional<Nanos> TerminalRenderer::nextFlushAt() const {
    if (!started_ || tooSmall_ || (shownValid_ && console_.version() == shownVersion_)) return std::nullopt;
    return lastFlush_ + kFrame;
}

void TerminalRenderer::flush() {
    if (!started_) return;
    lastFlush_ = clock_.now();
    if (tooSmall_) {
        showTooSmallNotice();
        return;
    }
    if (!shownValid_ || console_.version() != shownVersion_) {
        for (int r = 1; r <= Console::kRows; ++r) {
            for (int c = 1; c <= Console::kCols; ++c) {
                const Cell& cell = console_.cell(r, c);
                Cell& shown = shown_[(r - 1) * Console::kCols + (c - 1)];
                if (shownValid_ && shown == cell) continue;
                drawCell(r, c, cell);
                shown = cell;
            }
        }
        shownValid_ = true;
        shownVersion_ = console_.version();
    }
    refresh();
}

void TerminalRenderer::ringBell() {
    if (!started_) return;
    flush();
    if (const char* bellCapability = terminfoString("bel")) emit(bellCapability);
    else beep();
}

void TerminalRenderer::showTooSmallNotice() {
    erase();
    attrset(A_NORMAL);
    const std::string line1 = "Quintrel needs a terminal of at least 80x25; this one is " + std::to_string(COLS) +
                              "x" + std::to_string(LINES) + ".";
    mvaddnstr(0, 0, line1.c_str(), COLS);
    mvaddnstr(1, 0, "Enlarge the window to go on.", COLS);
    refresh();
    shownValid_ = false;
}

void TerminalRenderer::drawCell(int row, int col, const Cell& cell) {
    attr_t attr = A_NORMAL;
    short pair = 0;
    if (colours_) {
        pair = pairFor(cell.fg, cell.bg);
        if (cell.fg >= 8 && COLORS < 16) attr |= A_BOLD;
    } else {
        if (cell.bg != 0) attr |= A_REVERSE;  // reverse video stands in for a background colour
        if (cell.fg >= 8) attr |= A_BOLD;
    }
    if (utf8_) {
        wchar_t text[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.glyph)), 0};
        cchar_t cc;
        setcchar(&cc, text, attr, pair, nullptr);
        mvadd_wch(row - 1, col - 1, &cc);
    } else {
        mvaddch(row - 1, col - 1,
                static_cast<chtype>(static_cast<unsigned char>(asciiStandIn(cell.glyph))) | attr | COLOR_PAIR(pair));
    }
}

short TerminalRenderer::pairFor(int fg, int bg) {
    const int key = fg * 16 + bg;
    if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
    if (nextPair_ >= COLOR_PAIRS) return 0;
    const bool bright = COLORS >= 16;
    const auto curses = [&](int pc) { return static_cast<short>(kCursesColour[pc & 7] + (bright && pc >= 8 ? 8 : 0)); };
    const short pair = nextPair_++;
    init_pair(pair, curses(fg), curses(bg & 7));
    pairs_[key] = pair;
    return pair;
}

void TerminalRenderer::stop(bool showFinalScreen) {
    if (showFinalScreen && started_) flush();
    showFinalScreen_ = showFinalScreen;
    undo_.unwind();
    retakeBytes_.clear();
}

void TerminalRenderer::closeScreen() {
    endwin();
    if (showFinalScreen_) showFinalScreen();
    delscreen(static_cast<SCREEN*>(screen_));
    screen_ = nullptr;
    started_ = false;
}

// The terminal may have switched back from an alternate screen: show the console's last
// picture there too, which at the end of the program is a blank screen. Curses has let go
// of the terminal, so everything goes out through the one stream, in order.
void TerminalRenderer::showFinalScreen() {
    emit(terminfoString("clear"));
    const char* cup = terminfoString("cup");
    if (!cup) return;
    for (int r = 1; r <= Console::kRows; ++r) {
        std::string row = console_.rowText(r);
        if (row.find_first_not_of(' ') == std::string::npos) continue;
        emit(tparm(const_cast<char*>(cup), r - 1, 0));
        for (char c : row) std::fputc(asciiStandIn(static_cast<unsigned char>(c)), out_);
    }
    emit(tparm(const_cast<char*>(cup), console_.cursorRow() - 1, console_.cursorCol() - 1));
}

}  // namespace quintrel
