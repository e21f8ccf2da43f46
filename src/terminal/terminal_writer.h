#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/console.h"
#include "terminal/vt_screen.h"

namespace quintrel {

// Turns cells into the bytes that show them on the terminal whose entry is loaded
// (loadTerminal), with nothing but its terminfo strings. It keeps the terminal's cursor and
// rendition as its own bytes leave them, so that a cell costs a cursor move only where the
// cursor is not already there, and colour or attribute bytes only where they differ from
// what the terminal has. Glyphs go out as UTF-8, or as ASCII stand-ins where the locale is
// not UTF-8. The bytes gather in bytes() until the caller writes them.
class TerminalWriter {
public:
    explicit TerminalWriter(bool utf8);

    void setSize(int rows, int cols);
    // The terminal's cursor and rendition are no longer what the bytes left (it was given
    // back for a while, or a write failed): the next cell moves and sets its rendition.
    void forget();
    // The normal rendition, the whole screen as the scrolling region, a blank screen and
    // the cursor at the top left.
    void clearScreen();
    // Rows and columns count from 0. A cell outside the terminal is not drawn, nor one
    // whose writing would scroll the screen (the bottom right corner of a terminal that
    // wraps at once after the last column: see putCorner).
    void put(int row, int col, const Cell& cell);
    // A cell of the VT console: its characters (a character and its combining marks) in
    // its attributes and colours, as near as the terminal has them. A wide character takes
    // two columns.
    void putVt(int row, int col, const VtCell& cell, const char32_t* chars, int count);
    // That corner of a terminal that wraps at once: writing it would scroll the screen.
    bool isCorner(int row, int col) const { return wrapsAtOnce_ && row == rows_ - 1 && col == cols_ - 1; }
    // Draws the corner by the terminal's insert: `corner` is written in the column before
    // it, then `left` is inserted in front of it, which pushes `corner` into the last
    // column without the cursor ever passing it. A terminal that cannot insert a
    // character keeps its own blank there.
    void putCorner(const Cell& left, const Cell& corner);
    // ASCII text in the terminal's normal rendition, cut at the right edge.
    void putPlain(int row, int col, std::string_view text);
    // Moves rows top..bottom up by `lines` within the terminal. False, with nothing written,
    // on a terminal without a scrolling region.
    // The rows that come in are normal blanks of the 80x25 screen, or with `defaultColours`
    // blanks in the terminal's own colours (the VT console's).
    bool scrollUp(int top, int bottom, int lines, bool defaultColours = false);
    // The whole screen as the scrolling region again, for the size set last.
    void resetRegion();
    // The bytes of resetRegion for a terminal of any size: `beforeRows`, the number of
    // rows in decimal, `afterRows`. False where the terminal's region string is not of
    // that form (or it has none).
    bool regionResetForAnySize(std::string& beforeRows, std::string& afterRows) const;
    // The rows a scroll brings in show what a normal blank cell (grey on black) would: the
    // terminal has no colours, or fills them in the colours set (bce). Otherwise they are in
    // colours of the terminal's own.
    bool scrollsInNormalBlanks() const { return !colours_ || fillsInColoursSet_; }
    void moveTo(int row, int col);
    void normalRendition();
    void bell();

    std::string& bytes() { return bytes_; }

private:
    // What the terminal draws with: ANSI colour numbers (0-255), -1 for the terminal's own
    // default colour; attributes as VtCell's bits.
    struct Rendition {
        int fg = -1;
        int bg = -1;
        std::uint8_t attrs = 0;
        bool operator==(const Rendition&) const = default;
    };
    struct Glyph {
        char bytes[4];
        std::uint8_t length;
    };
    void loadColours();
    void loadGlyphs(bool utf8);
    Rendition renditionOf(const Cell& cell) const;
    Rendition renditionOf(const VtCell& cell) const;
    int terminalColour(const VtColour& colour, bool& bright) const;
    const std::string& colourBytes(int colour, bool foreground);
    void appendChar(char32_t ch);
    void setRendition(const Rendition& want);
    bool writable(int row, int col) const;
    void place(int row, int col);
    void advance();
    void glyph(const Cell& cell);

    std::string cup_, sgr0_, op_, clear_, bell_, csr_, ind_;
    std::string insertBlank_, insertOne_, enterInsert_, leaveInsert_;  // ich 1, ich1, smir, rmir
    std::string setForeground_, setBackground_;
    // The attributes' strings, in VtCell's bit order; empty for one the terminal has not.
    std::array<std::string, 6> attrOn_;
    // The colour strings as they are first used, by ANSI number (as many as are used).
    std::vector<std::string> fgBytes_, bgBytes_;
    bool colours_ = false;
    bool ansiColours_ = false;   // setaf/setab rather than the PC-numbered setf/setb
    int colourCount_ = 0;
    bool utf8_ = false;
    bool sixteenColours_ = false;  // bright foregrounds as colours of their own, not bold
    bool wrapsAtOnce_ = false;     // writing the last column moves to the next line there and then
    bool fillsInColoursSet_ = false;
    bool safeToMoveInAttributes_ = true;
    std::array<Glyph, 256> glyphs_{};

    int rows_ = Console::kRows;
    int cols_ = Console::kCols;
    bool cursorKnown_ = false;
    int cursorRow_ = 0;
    int cursorCol_ = 0;
    bool renditionKnown_ = false;
    Rendition rendition_;
    std::string bytes_;
};

}  // namespace quintrel
