#include "platform/terminal_renderer.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <curses.h>
#include <term.h>

#include "platform/cp437.h"

namespace quintrel {

namespace {
// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, grey) in curses terms.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void putCapability(const char* name) {
    char* cap = tigetstr(const_cast<char*>(name));
    if (cap && cap != reinterpret_cast<char*>(-1)) putp(cap);
}
}  // namespace

void TerminalRenderer::start() {
    std::setlocale(LC_ALL, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const char* term = std::getenv("TERM");
    if (!term || !*term) throw std::runtime_error("TERM is not set: cannot drive this terminal");
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (!screen) throw std::runtime_error(std::string("unknown terminal type '") + term + "'");
    screen_ = screen;
    set_term(screen);
    started_ = true;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    leaveok(stdscr, TRUE);
    curs_set(0);
    colours_ = has_colors();
    if (colours_) start_color();
    tooSmall_ = LINES < Console::kRows || COLS < Console::kCols;
    invalidate();
    lastFlush_ = clock_.now() - kFrame;
    flush();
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
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    tooSmall_ = LINES < Console::kRows || COLS < Console::kCols;
    invalidate();
    flush();
}

void TerminalRenderer::flushIfDue() {
    if (!started_) return;
    if (shownValid_ && console_.version() == shownVersion_ && console_.bellCount() == bellsRung_) return;
    if (clock_.now() - lastFlush_ < kFrame) return;
    flush();
}

void TerminalRenderer::flush() {
    if (!started_) return;
    lastFlush_ = clock_.now();
    if (console_.bellCount() != bellsRung_) {
        // Rung without waiting for the tone: bells written close together merge.
        bellsRung_ = console_.bellCount();
        beep();
    }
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
    if (!started_) return;
    if (showFinalScreen) flush();
    curs_set(1);
    endwin();
    if (showFinalScreen) {
        // The terminal may have switched back from an alternate screen: show the console's
        // last picture there too, which at the end of the program is a blank screen.
        putCapability("clear");
        for (int r = 1; r <= Console::kRows; ++r) {
            std::string row = console_.rowText(r);
            if (row.find_first_not_of(' ') == std::string::npos) continue;
            putp(tparm(tigetstr(const_cast<char*>("cup")), r - 1, 0));
            for (char c : row) std::fputc(asciiStandIn(static_cast<unsigned char>(c)), stdout);
        }
        char* cup = tigetstr(const_cast<char*>("cup"));
        if (cup && cup != reinterpret_cast<char*>(-1))
            putp(tparm(cup, console_.cursorRow() - 1, console_.cursorCol() - 1));
        std::fflush(stdout);
    }
    delscreen(static_cast<SCREEN*>(screen_));
    screen_ = nullptr;
    started_ = false;
}

}  // namespace quintrel
