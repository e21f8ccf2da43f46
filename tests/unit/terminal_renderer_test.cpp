// The bytes the renderer writes to a terminal of a known type: only changed cells, a cursor
// move only where the cursor is not already, colours only where they change, everything
// again after a resize, and the terminal's modes as found after a stop. A small model of
// an ANSI terminal reads the bytes back where a test compares pictures rather than bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pacing/clock.h"
#include "terminal/console.h"
#include "terminal/cp437.h"
#include "terminal/terminal_renderer.h"
#include "terminal/vt_screen.h"
#include "platform/emergency_restore.h"
#include "support/scoped_env.h"

using namespace quintrel;
using quintrel::test::ScopedEnv;

namespace {

// Just enough of an ANSI terminal for the types the tests use (xterm-256color, vt100, ansi):
// cursor addressing, clearing, SGR with bold, reverse and 16 colours, UTF-8, a scrolling region
// with line feeds, a character insert, and the automatic margin with a pending wrap (xenl) or
// with a wrap at once.
// What it does not know it keeps in `unknown`, so that a test sees it.
struct TerminalModel {
    struct Shown {
        char32_t glyph = ' ';
        int fg = -1;  // -1: the terminal's default
        int bg = -1;
        bool bold = false;
        bool reverse = false;
        bool operator==(const Shown&) const = default;
    };

    TerminalModel(int rows, int cols, bool pendingWrap, bool fillsInPen = false)
        : rows(rows), cols(cols), pendingWrap(pendingWrap), fillsInPen(fillsInPen), bottom(rows - 1) {
        clear();
    }
    int rows, cols;
    bool pendingWrap;
    bool fillsInPen;  // bce: rows that scroll in take the pen's colours, else the defaults
    int top = 0, bottom;  // the scrolling region
    int regionScrolls = 0;
    std::vector<Shown> cells;
    int row = 0, col = 0;
    bool wrapPending = false;
    Shown pen;
    bool scrolled = false;
    int bells = 0;
    std::string unknown;

    Shown& at(int r, int c) { return cells[static_cast<std::size_t>(r * cols + c)]; }
    void clear() { cells.assign(static_cast<std::size_t>(rows * cols), Shown{}); }

    void feed(std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == 0x1b) {
                i = escape(s, i);
            } else if (c == '\a') {
                ++bells, ++i;
            } else if (c == '\n') {
                lineFeed(), ++i;
            } else if (c == 0x0e || c == 0x0f) {
                ++i;  // character set shifts
            } else if (c < 0x20 || c == 0x7f) {
                unknown += "control " + std::to_string(c) + ";", ++i;
            } else {
                i = printable(s, i);
            }
        }
    }

    std::size_t printable(std::string_view s, std::size_t i) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < s.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        put(code);
        return i + length;
    }

    void put(char32_t code) {
        if (wrapPending) nextLine();
        Shown& cell = at(row, col);
        cell = pen;
        cell.glyph = code;
        if (col < cols - 1) ++col;
        else if (pendingWrap) wrapPending = true;
        else nextLine();
    }

    void nextLine() {
        wrapPending = false;
        col = 0;
        if (row < rows - 1) return void(++row);
        scrolled = true;
        cells.erase(cells.begin(), cells.begin() + cols);
        cells.resize(static_cast<std::size_t>(rows * cols));
    }

    void lineFeed() {
        wrapPending = false;
        if (row != bottom) return void(row += row < rows - 1);
        ++regionScrolls;
        const auto rowStart = [this](int r) { return cells.begin() + r * cols; };
        cells.erase(rowStart(top), rowStart(top + 1));
        Shown blank;
        if (fillsInPen) blank.fg = pen.fg, blank.bg = pen.bg;
        cells.insert(rowStart(bottom), static_cast<std::size_t>(cols), blank);
    }

    std::size_t escape(std::string_view s, std::size_t i) {
        if (i + 1 >= s.size()) return unknown += "cut escape;", s.size();
        const char kind = s[i + 1];
        if (kind == '(' || kind == ')') return i + 3;  // a character set
        if (kind == '=' || kind == '>') return i + 2;  // keypad modes
        if (kind != '[') return unknown += std::string("ESC ") + kind + ";", i + 2;
        std::size_t end = i + 2;
        while (end < s.size() && !(s[end] >= 0x40 && s[end] <= 0x7e)) ++end;
        if (end >= s.size()) return unknown += "cut CSI;", s.size();
        control(s.substr(i + 2, end - i - 2), s[end]);
        return end + 1;
    }

    static std::vector<int> numbers(std::string_view params) {
        std::vector<int> out{0};
        for (char c : params) {
            if (c == ';') out.push_back(0);
            else if (c >= '0' && c <= '9') out.back() = out.back() * 10 + (c - '0');
        }
        return out;
    }

    void control(std::string_view params, char final) {
        if (!params.empty() && params[0] == '?') return;  // private modes: screens, cursor, keypad
        const std::vector<int> p = numbers(params);
        switch (final) {
        case 'H':
            row = std::max(p[0], 1) - 1;
            col = std::max(p.size() > 1 ? p[1] : 1, 1) - 1;
            wrapPending = false;
            return;
        case 'J':
            if (p[0] == 2) return clear();
            for (int k = row * cols + col; k < rows * cols; ++k) cells[static_cast<std::size_t>(k)] = Shown{};
            return;
        case 'm':
            for (int n : p) rendition(n);
            return;
        case '@': {
            const int n = std::min(std::max(p[0], 1), cols - col);
            const auto at = cells.begin() + row * cols;
            cells.erase(at + cols - n, at + cols);
            cells.insert(at + col, static_cast<std::size_t>(n), Shown{});
            wrapPending = false;
            return;
        }
        case 't':
            return;  // window title stack
        case 'h':
        case 'l':
            return;  // modes
        case 'r':
            top = std::max(p[0], 1) - 1;
            bottom = (p.size() > 1 && p[1] > 0 ? std::min(p[1], rows) : rows) - 1;
            row = col = 0;
            wrapPending = false;
            return;
        default:
            unknown += "CSI " + std::string(params) + final + ";";
        }
    }

    void rendition(int n) {
        if (n == 0) pen = Shown{};
        else if (n == 1) pen.bold = true;
        else if (n == 7) pen.reverse = true;
        else if (n == 10) return;  // the primary font
        else if (n >= 30 && n <= 37) pen.fg = n - 30;
        else if (n == 39) pen.fg = -1;
        else if (n >= 40 && n <= 47) pen.bg = n - 40;
        else if (n == 49) pen.bg = -1;
        else if (n >= 90 && n <= 97) pen.fg = n - 90 + 8;
        else unknown += "SGR " + std::to_string(n) + ";";
    }
};

// How each type shows a PC cell. ANSI numbers the colours red before blue.
enum class Colours { sixteen, eight, none };
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

TerminalModel::Shown expected(const Cell& cell, Colours colours, bool utf8) {
    TerminalModel::Shown s;
    s.glyph = utf8 ? cp437ToUnicode(cell.glyph) : static_cast<char32_t>(asciiStandIn(cell.glyph));
    if (colours == Colours::none) {
        s.bold = cell.fg >= 8;
        s.reverse = cell.bg != 0;
        return s;
    }
    s.fg = kAnsi[cell.fg & 7] + (colours == Colours::sixteen && cell.fg >= 8 ? 8 : 0);
    s.bg = kAnsi[cell.bg & 7];
    s.bold = colours == Colours::eight && cell.fg >= 8;
    return s;
}

struct TermType {
    const char* name;
    Colours colours;
    bool pendingWrap;  // xenl; without it the bottom right corner is drawn by an insert
    bool fillsInPen = false;  // bce
};

// The first cell where the model's picture differs from the console's, or "".
std::string differenceBetween(TerminalModel& model, const Console& console, TermType type, bool utf8) {
    if (!model.unknown.empty()) return "not understood: " + model.unknown;
    if (model.scrolled) return "the screen scrolled";
    for (int r = 0; r < Console::kRows; ++r)
        for (int c = 0; c < Console::kCols; ++c) {
            const TerminalModel::Shown& shown = model.at(r, c);
            if (shown == expected(console.cell(r + 1, c + 1), type.colours, utf8)) continue;
            return "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1) + ": glyph " +
                   std::to_string(shown.glyph) + " fg " + std::to_string(shown.fg) + " bg " + std::to_string(shown.bg);
        }
    return "";
}
constexpr TermType kXterm{"xterm-256color", Colours::sixteen, true, true};
constexpr TermType kScreen{"screen", Colours::eight, true};  // colours, a region, no bce
constexpr TermType kVt100{"vt100", Colours::none, true};
constexpr TermType kAnsiType{"ansi", Colours::eight, false};

// The renderer on the slave of a pty of 80x25, read from the master.
struct PtyScreen {
    TermType type;
    bool utf8;
    ScopedEnv term;
    ScopedEnv locale;
    std::string localeBefore = std::setlocale(LC_ALL, nullptr);
    int master = -1;
    int slave = -1;
    std::FILE* out = nullptr;
    ManualClock clock;
    Console console;
    std::unique_ptr<TerminalRenderer> renderer;
    TerminalModel model{25, 80, type.pendingWrap, type.fillsInPen};

    PtyScreen(TermType t, bool utf8Locale = true)
        : type(t), utf8(utf8Locale), term("TERM", t.name), locale("LC_ALL", utf8Locale ? "C.UTF-8" : "C") {
        winsize ws{25, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
        out = fdopen(dup(slave), "w");
        renderer = std::make_unique<TerminalRenderer>(console, clock, out);
    }
    ~PtyScreen() {
        renderer.reset();
        if (out) std::fclose(out);
        close(master);
        close(slave);
        std::setlocale(LC_ALL, localeBefore.c_str());
    }

    // What reached the terminal since the last look: a mark written after it tells where
    // it ends, so that nothing depends on how soon the pty passes bytes on.
    std::string take() {
        static constexpr std::string_view kMark = "\x1bP<end of the bytes>\x1b\\";
        if (::write(slave, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) return "<mark not written>";
        std::string got;
        char buf[4096];
        while (got.size() < kMark.size() || got.compare(got.size() - kMark.size(), kMark.size(), kMark) != 0) {
            pollfd pfd{master, POLLIN, 0};
            if (poll(&pfd, 1, 10000) <= 0) return got + "<no end mark>";
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return got + "<read failed>";
            got.append(buf, static_cast<std::size_t>(n));
        }
        got.resize(got.size() - kMark.size());
        return got;
    }
    void start() {
        renderer->start();
        model.feed(take());
    }
    // The bytes of one flush, fed to the model too.
    std::string flush() {
        renderer->flush();
        std::string bytes = take();
        model.feed(bytes);
        return bytes;
    }
    void write(int row, int col, const char* text, int fg = Console::kLightGrey, int bg = Console::kBlack) {
        console.setCursor(row, col);
        console.setColours(fg, bg);
        console.writeText(text);
    }
    // The terminal changes size (and makes its whole screen the region); the renderer
    // has not heard of it yet.
    void terminalResizes(int rows, int cols) {
        winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
        ioctl(master, TIOCSWINSZ, &ws);
        model = TerminalModel(rows, cols, type.pendingWrap, type.fillsInPen);
        for (auto& cell : model.cells) cell.glyph = '#';  // whatever the terminal made of the old picture
    }
    void resize(int rows, int cols) {
        terminalResizes(rows, cols);
        renderer->handleResize();
        model.feed(take());
    }
    std::string difference() { return differenceBetween(model, console, type, utf8); }
};

TEST(TerminalRendererOnATerminal, OneChangedCharacterIsAMoveAndTheCharacterAndTheNextNeedsNoMove) {
    PtyScreen screen(kXterm);
    ASSERT_TRUE(screen.renderer);
    screen.start();
    EXPECT_EQ(screen.difference(), "");
    screen.write(5, 10, "K");
    EXPECT_EQ(screen.flush(), "\x1b[5;10HK") << "no colour bytes: grey on black is what the terminal has";
    screen.write(5, 11, "L");
    EXPECT_EQ(screen.flush(), "L");
    screen.write(5, 14, "M");
    EXPECT_EQ(screen.flush(), "\x1b[5;14HM");
    EXPECT_EQ(screen.flush(), "") << "nothing changed";
    // After the last column the cursor is taken to be nowhere in particular.
    screen.write(6, 80, "X");
    screen.write(7, 1, "Y");
    EXPECT_EQ(screen.flush(), "\x1b[6;80HX\x1b[7;1HY");
    EXPECT_EQ(screen.difference(), "");
}

TEST(TerminalRendererOnATerminal, AColourChangeIsSentOnceForARunAndOnlyWhereItChanges) {
    struct Case {
        TermType type;
        int fg, bg;
        const char* bytes;  // of "ABC" at row 3, then "D" in grey on black after it
    } cases[] = {
        {kXterm, Console::kBlack, Console::kLightGrey, "\x1b[3;1H\x1b[30m\x1b[47mABC\x1b[37m\x1b[40mD"},
        {kXterm, 15, 1, "\x1b[3;1H\x1b[97m\x1b[44mABC\x1b[37m\x1b[40mD"},  // bright white: a colour of its own
        {kAnsiType, 15, 1, "\x1b[3;1H\x1b[1m\x1b[44mABC\x1b[0;10m\x1b[37m\x1b[40mD"},  // bold for bright
        {kAnsiType, 2, 0, "\x1b[3;1H\x1b[32mABC\x1b[37mD"},
        {kVt100, Console::kBlack, Console::kLightGrey, "\x1b[3;1H\x1b[7mABC\x1b[m\x0f" "D"},  // reverse video
        {kVt100, 14, 0, "\x1b[3;1H\x1b[1mABC\x1b[m\x0f" "D"},
        {kVt100, 2, 0, "\x1b[3;1HABCD"},  // no colours: green looks like grey
    };
    for (const Case& c : cases) {
        PtyScreen screen(c.type);
        ASSERT_TRUE(screen.renderer);
        screen.start();
        screen.write(3, 1, "ABC", c.fg, c.bg);
        screen.write(3, 4, "D");
        EXPECT_EQ(screen.flush(), c.bytes) << c.type.name << " " << c.fg << "/" << c.bg;
        EXPECT_EQ(screen.difference(), "") << c.type.name;
    }
}

// Writing the bottom right corner of a terminal that wraps at once would scroll the screen:
// it is drawn by an insert in front of it, in its own colours, whether its left neighbour
// changes with it or not.
TEST(TerminalRendererOnATerminal, TheBottomRightCornerOfATerminalThatWrapsAtOnceIsDrawnByAnInsert) {
    PtyScreen screen(kAnsiType);
    ASSERT_TRUE(screen.renderer);
    screen.start();
    screen.console.hideKeyLabels();
    screen.write(25, 78, "xyz", 14, 1);
    ASSERT_EQ(screen.console.cell(25, 80).glyph, 'z');
    screen.flush();
    EXPECT_EQ(screen.difference(), "") << "the corner and the rest as the console has it, the screen not scrolled";
    screen.write(25, 80, "!", 2, 4);
    const std::string bytes = screen.flush();
    EXPECT_NE(bytes.find("\x1b[1@"), std::string::npos) << bytes;
    EXPECT_EQ(screen.difference(), "");
}

TEST(TerminalRendererOnATerminal, RandomChangesLookTheSameOnEveryTypeAndLocale) {
    struct Case {
        TermType type;
        bool utf8;
    } cases[] = {{kXterm, true}, {kXterm, false}, {kVt100, true}, {kAnsiType, false}, {kAnsiType, true}, {kScreen, true}};
    for (const Case& c : cases) {
        PtyScreen screen(c.type, c.utf8);
        ASSERT_TRUE(screen.renderer);
        screen.start();
        screen.console.hideKeyLabels();
        std::mt19937 random(7);
        auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        for (int step = 0; step < 400; ++step) {
            if (below(4) == 0) {
                screen.flush();
                ASSERT_EQ(screen.difference(), "") << c.type.name << " utf8 " << c.utf8 << " step " << step;
                continue;
            }
            if (below(10) == 0) {  // line feeds at the bottom: the rows scroll
                screen.console.setCursor(24, 1 + below(80));
                screen.console.setColours(below(16), below(8));
                screen.console.writeText(std::string(static_cast<std::size_t>(1 + below(3)), '\n'));
                continue;
            }
            std::string text(static_cast<std::size_t>(1 + below(12)), ' ');
            for (char& ch : text) ch = static_cast<char>(32 + below(224));
            screen.write(1 + below(25), 1 + below(80), text.c_str(), below(16), below(8));
        }
        screen.flush();
        EXPECT_EQ(screen.difference(), "") << c.type.name << " utf8 " << c.utf8;
    }
}

TEST(TerminalRendererOnATerminal, ScrolledRowsScrollOnTheTerminalWhereItHasARegionAndOnlyTheNewRowsAreDrawn) {
    struct Case {
        TermType type;
        int lineFeeds;
        int regionScrolls;  // on the terminal; none where it has no region or all rows are new
    } cases[] = {{kXterm, 1, 1}, {kXterm, 3, 3}, {kVt100, 2, 2}, {kScreen, 1, 1}, {kAnsiType, 1, 0}, {kXterm, 30, 0}};
    for (const Case& c : cases) {
        PtyScreen screen(c.type);
        ASSERT_TRUE(screen.renderer);
        screen.start();
        for (int r = 1; r <= Console::kScrollingRows; ++r)
            screen.write(r, 1, ("row " + std::to_string(r) + std::string(60, static_cast<char>('a' + r))).c_str(), r % 16, r % 8);
        screen.flush();
        ASSERT_EQ(screen.difference(), "") << c.type.name;
        screen.console.setCursor(Console::kScrollingRows, 1);
        screen.console.useNormalColours();  // the new rows' blanks as the old rows' ends
        screen.console.writeText(std::string(static_cast<std::size_t>(c.lineFeeds), '\n') + "new");
        const std::string bytes = screen.flush();
        EXPECT_EQ(screen.difference(), "") << c.type.name << " " << c.lineFeeds;
        EXPECT_EQ(screen.model.regionScrolls, c.regionScrolls) << c.type.name << " " << c.lineFeeds;
        // Where the rows come in as normal blanks only "new" is drawn, else the rows whole.
        const std::size_t perRow = c.type.fillsInPen || c.type.colours == Colours::none ? 10 : 100;
        if (c.regionScrolls > 0) {
            EXPECT_LT(bytes.size(), 30 + perRow * static_cast<std::size_t>(c.lineFeeds)) << c.type.name;
        }
    }
}

TEST(TerminalRendererOnATerminal, AResizeDrawsEverythingAgainAndATooSmallTerminalGetsTheNoticeOnce) {
    PtyScreen screen(kXterm);
    ASSERT_TRUE(screen.renderer);
    screen.start();
    screen.write(2, 5, "hello", 14, 1);
    screen.flush();
    screen.resize(30, 100);
    EXPECT_EQ(screen.difference(), "");
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 100; ++c)
            if (r >= 25 || c >= 80) {
                ASSERT_EQ(screen.model.at(r, c).glyph, U' ') << "outside the picture, blank";
            }

    screen.resize(20, 60);
    std::string notice;
    for (int c = 0; c < 60; ++c) notice += static_cast<char>(screen.model.at(0, c).glyph);
    EXPECT_EQ(notice, std::string("Quintrel needs a terminal of at least 80x25; this one is 60x20.").substr(0, 60));
    EXPECT_FALSE(screen.renderer->nextFlushAt()) << "nothing to draw while it is too small";
    screen.write(2, 5, "more");
    EXPECT_EQ(screen.flush(), "") << "the notice once, not at every flush";

    screen.resize(25, 80);
    EXPECT_EQ(screen.difference(), "");
}

// A scroll frame built before a size change sets the region of the old size on the new
// screen: the next full drawing and the terminal given back leave the whole screen the
// region, whichever comes first.
TEST(TerminalRendererOnATerminal, AScrollFrameForTheOldSizeLeavesNoRegionOfThatSize) {
    for (const bool endsBeforeTheResizeIsHandled : {false, true}) {
        PtyScreen screen(kXterm);
        ASSERT_TRUE(screen.renderer);
        screen.start();
        for (int r = 1; r <= Console::kScrollingRows; ++r) screen.write(r, 1, ("row " + std::to_string(r)).c_str());
        screen.flush();
        screen.terminalResizes(30, 80);
        screen.console.setCursor(Console::kScrollingRows, 1);
        screen.console.writeText("\nnew");
        screen.flush();
        ASSERT_EQ(screen.model.bottom, Console::kRows - 1) << "the frame sets the region of the size it knows";
        if (endsBeforeTheResizeIsHandled) {
            screen.renderer->stop(false);
        } else {
            screen.renderer->handleResize();
        }
        screen.model.feed(screen.take());
        EXPECT_EQ(screen.model.top, 0) << endsBeforeTheResizeIsHandled;
        EXPECT_EQ(screen.model.bottom, 29) << endsBeforeTheResizeIsHandled;
        if (!endsBeforeTheResizeIsHandled) {
            EXPECT_EQ(screen.difference(), "");
        }
    }
}

// What a fatal signal's handler writes sets the whole screen as the region for the size
// the terminal has then, before it leaves the program's screen.
TEST(TerminalRendererOnATerminal, TheRestoreBytesSetTheWholeScreenAsTheRegionForTheSizeOfTheMoment) {
    PtyScreen screen(kXterm);
    ASSERT_TRUE(screen.renderer);
    screen.start();
    for (const int rows : {25, 30}) {
        winsize ws{static_cast<unsigned short>(rows), 80, 0, 0};
        ioctl(screen.master, TIOCSWINSZ, &ws);  // not handled yet
        emergency::restore();
        const std::string bytes = screen.take();
        const auto region = bytes.find("\x1b[1;" + std::to_string(rows) + "r");
        ASSERT_NE(region, std::string::npos) << bytes;
        EXPECT_LT(region, bytes.find("\x1b[?1049l")) << bytes;
    }
}

TEST(TerminalRendererOnATerminal, TheModesAreTheProgramsWhileItRunsAndAsFoundAfterAStop) {
    PtyScreen screen(kXterm);
    ASSERT_TRUE(screen.renderer);
    termios found{};
    ASSERT_EQ(tcgetattr(screen.slave, &found), 0);
    ASSERT_TRUE(found.c_lflag & ICANON);
    screen.start();
    termios running{};
    ASSERT_EQ(tcgetattr(screen.slave, &running), 0);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(running.c_iflag & (IXON | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(running.c_oflag & OPOST, 0u);
    EXPECT_EQ(running.c_cc[VMIN], 1);
    EXPECT_EQ(running.c_cc[VTIME], 0);
    screen.renderer->stop(false);
    termios after{};
    ASSERT_EQ(tcgetattr(screen.slave, &after), 0);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(after.c_cc), NCCS), std::string(reinterpret_cast<char*>(found.c_cc), NCCS));
    const std::string bytes = screen.take();
    EXPECT_NE(bytes.find("\x1b[?25h"), std::string::npos) << "the cursor shown again";
    EXPECT_NE(bytes.find("\x1b[?1049l"), std::string::npos) << "off the alternate screen";
}

// A terminal that takes the bytes a little at a time (a descriptor made non-blocking, a
// full pipe): every byte of the frame still arrives, in order.
TEST(TerminalRendererOnATerminal, AFrameLargerThanTheTerminalTakesAtOnceArrivesWhole) {
    ScopedEnv term("TERM", "xterm-256color");
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    ScopedEnv rows("LINES", "25");
    ScopedEnv cols("COLUMNS", "80");
    const std::string localeBefore = std::setlocale(LC_ALL, nullptr);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    ManualClock clock;
    Console console;
    for (int r = 1; r <= 24; ++r) {
        console.setCursor(r, 1);
        console.writeText(std::string(79, static_cast<char>(0xB0 + r % 40)));
    }
    std::string received;
    std::thread reader([&] {
        char buf[512];
        for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
    });
    {
        std::FILE* out = fdopen(pipeFds[1], "w");
        TerminalRenderer renderer(console, clock, out);
        renderer.start();  // some 6 KiB of box glyphs into a pipe of 4 KiB
        renderer.stop(false);
        std::fclose(out);
    }
    reader.join();
    close(pipeFds[0]);
    std::setlocale(LC_ALL, localeBefore.c_str());
    TerminalModel model(25, 80, true);
    model.feed(received);
    EXPECT_EQ(differenceBetween(model, console, kXterm, true), "");
}

}  // namespace

namespace {

std::vector<VtCell> statusText(const std::string& text) {
    std::vector<VtCell> cells;
    for (char c : text) {
        VtCell cell;
        cell.ch = static_cast<unsigned char>(c);
        cell.attrs = VtCell::reverse;
        cells.push_back(cell);
    }
    return cells;
}

}  // namespace

// The VT console at the terminal's size: its cells as libvterm holds them, only what
// changed at each flush (a received character, a count on the status line), the cursor
// where the far side has it; a new size or the overlay draws everything again.
TEST(TerminalRendererOnATerminal, TheVtConsoleDrawsOnlyWhatChangedAndFollowsTheSize) {
    PtyScreen screen(kXterm);
    ASSERT_TRUE(screen.renderer);
    VtScreen vt;
    screen.renderer->setVtScreen(&vt);
    screen.start();
    EXPECT_EQ(vt.rows(), 24);
    EXPECT_EQ(vt.cols(), 80);
    vt.setStatus(statusText(" in 1"));
    vt.setShown(true);
    vt.feed("\x1b[31mab");
    const std::string first = screen.flush();
    EXPECT_NE(first.find("\x1b[H\x1b[2J"), std::string::npos) << "shown: drawn whole";
    EXPECT_NE(first.find("a"), std::string::npos);

    vt.feed("c");
    vt.setStatus(statusText(" in 2"));
    const std::string next = screen.flush();
    EXPECT_EQ(next.find("\x1b[2J"), std::string::npos) << "no clear for a character and a count";
    EXPECT_NE(next.find("c"), std::string::npos);
    EXPECT_NE(next.find("2"), std::string::npos);
    EXPECT_LT(next.size(), 40u) << ::testing::PrintToString(next);
    EXPECT_EQ(screen.model.at(0, 2).glyph, U'c');
    EXPECT_EQ(screen.model.at(24, 4).glyph, U'2');
    EXPECT_EQ(screen.model.row, 0);
    EXPECT_EQ(screen.model.col, 3) << "the cursor where the far side has it";
    EXPECT_EQ(screen.flush(), "") << "nothing changed";

    // A line feed at the bottom scrolls the terminal too: the row that came in is drawn.
    vt.feed("\x1b[m");
    for (int i = 0; i < 30; ++i) vt.feed("\r\nline " + std::to_string(i));
    screen.flush();
    vt.feed("\r\nnew");
    const std::string scrolled = screen.flush();
    EXPECT_NE(scrolled.find("\x1b[1;24r"), std::string::npos) << ::testing::PrintToString(scrolled);
    EXPECT_LT(scrolled.size(), 60u) << ::testing::PrintToString(scrolled);
    EXPECT_EQ(screen.model.at(23, 0).glyph, U'n');
    EXPECT_EQ(screen.model.at(22, 5).glyph, U'2');
    EXPECT_EQ(screen.model.at(22, 6).glyph, U'9');
    EXPECT_EQ(screen.model.at(24, 4).glyph, U'2') << "the status line stays";
    EXPECT_EQ(screen.model.unknown, "");

    screen.resize(30, 100);
    EXPECT_EQ(vt.rows(), 29);
    EXPECT_EQ(vt.cols(), 100);
    EXPECT_EQ(screen.model.at(0, 0).glyph, U'l');
    vt.setOverlay({"help"});
    EXPECT_NE(screen.flush().find("help"), std::string::npos);
    vt.setOverlay({});
    screen.flush();
    for (int c = 0; c < 100; ++c) EXPECT_NE(screen.model.at(14, c).glyph, U'h') << "the overlay is gone";

    vt.setShown(false);
    screen.flush();
    EXPECT_EQ(screen.difference(), "") << "the 80x25 screen again";
}
