#include "terminal/terminal_writer.h"

#include "terminal/cp437.h"
#include "terminal/terminal_capabilities.h"

namespace quintrel {

namespace {
// The ANSI colour number (setaf, setab) of each PC colour 0-7: black, blue, green, cyan, red,
// magenta, brown, grey. The older setf and setb take the PC's own numbers.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kPcColour[8] = {0, 1, 2, 3, 4, 5, 6, 7};

std::size_t encodeUtf8(char32_t code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;  // the PC character set lies within the first plane
}
}  // namespace

TerminalWriter::TerminalWriter(bool utf8)
    : cup_(terminfoString("cup") ? terminfoString("cup") : ""),
      sgr0_(terminfoBytes("sgr0")),
      op_(terminfoBytes("op")),
      clear_(terminfoBytes("clear")),
      bell_(terminfoString("bel") ? terminfoBytes("bel") : terminfoBytes("flash")),
      csr_(terminfoString("csr") ? terminfoString("csr") : ""),
      ind_(terminfoBytes("ind")) {
    // Attributes are only used where they can be dropped again.
    if (!sgr0_.empty()) {
        bold_ = terminfoBytes("bold");
        reverse_ = terminfoBytes("rev");
    }
    wrapsAtOnce_ = terminfoFlag("am") && !terminfoFlag("xenl");
    if (const char* ich = terminfoString("ich")) insertBlank_ = terminfoWithParameters(ich, 1);
    insertOne_ = terminfoBytes("ich1");
    if (terminfoString("smir") && terminfoString("rmir")) {
        enterInsert_ = terminfoBytes("smir");
        leaveInsert_ = terminfoBytes("rmir");
    }
    fillsInColoursSet_ = terminfoFlag("bce");
    safeToMoveInAttributes_ = terminfoFlag("msgr");
    loadColours();
    loadGlyphs(utf8);
}

void TerminalWriter::loadColours() {
    const int count = terminfoNumber("colors");
    const char* setaf = terminfoString("setaf");
    const char* setab = terminfoString("setab");
    const bool ansi = setaf && setab;
    if (count < 8 || (!ansi && !(terminfoString("setf") && terminfoString("setb")))) return;
    const std::string fg = ansi ? setaf : terminfoString("setf");
    const std::string bg = ansi ? setab : terminfoString("setb");
    const int* number = ansi ? kAnsiColour : kPcColour;
    colours_ = true;
    sixteenColours_ = count >= 16;
    for (int pc = 0; pc < 16; ++pc)
        fg_[pc] = terminfoWithParameters(fg, number[pc & 7] + (sixteenColours_ && pc >= 8 ? 8 : 0));
    for (int pc = 0; pc < 8; ++pc) bg_[pc] = terminfoWithParameters(bg, number[pc]);
}

void TerminalWriter::loadGlyphs(bool utf8) {
    for (int code = 0; code < 256; ++code) {
        Glyph& g = glyphs_[code];
        const auto glyph = static_cast<std::uint8_t>(code);
        if (utf8) {
            g.length = static_cast<std::uint8_t>(encodeUtf8(cp437ToUnicode(glyph), g.bytes));
        } else {
            g.bytes[0] = asciiStandIn(glyph);
            g.length = 1;
        }
    }
}

void TerminalWriter::setSize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    cursorKnown_ = false;
}

void TerminalWriter::forget() {
    cursorKnown_ = false;
    renditionKnown_ = false;
}

void TerminalWriter::clearScreen() {
    resetRegion();
    renditionKnown_ = false;
    normalRendition();
    bytes_ += clear_;
    cursorKnown_ = !clear_.empty();
    cursorRow_ = cursorCol_ = 0;
}

void TerminalWriter::put(int row, int col, const Cell& cell) {
    if (!writable(row, col)) return;
    place(row, col);
    setRendition(renditionOf(cell));
    glyph(cell);
    advance();
}

// A parameterised insert (ich) makes a blank that is written over at once. Otherwise a
// true insert mode (smir) takes the character itself, with ich1 in it where the terminal
// wants both; ich1 alone inserts a blank. Nothing moves the cursor in insert mode.
void TerminalWriter::putCorner(const Cell& left, const Cell& corner) {
    const int row = rows_ - 1;
    const int col = cols_ - 2;
    if (col < 0 || (insertBlank_.empty() && enterInsert_.empty() && insertOne_.empty())) return;
    place(row, col);
    setRendition(renditionOf(corner));
    glyph(corner);
    advance();
    place(row, col);
    setRendition(renditionOf(left));
    if (insertBlank_.empty() && !enterInsert_.empty()) {
        bytes_ += enterInsert_ + insertOne_;
        glyph(left);
        bytes_ += leaveInsert_;
    } else {
        bytes_ += insertBlank_.empty() ? insertOne_ : insertBlank_;
        glyph(left);
    }
    advance();
}

void TerminalWriter::glyph(const Cell& cell) {
    const Glyph& g = glyphs_[cell.glyph];
    bytes_.append(g.bytes, g.length);
}

void TerminalWriter::putPlain(int row, int col, std::string_view text) {
    for (char c : text) {
        if (!writable(row, col)) return;
        place(row, col);
        normalRendition();
        bytes_ += c;
        advance();
        ++col;
    }
}

// The region is the whole screen again at the end. Setting it takes the cursor home on
// some terminals and leaves it on others: where it is then is not known.
bool TerminalWriter::scrollUp(int top, int bottom, int lines) {
    if (csr_.empty() || ind_.empty() || cup_.empty() || top < 0 || bottom >= rows_ || top >= bottom) return false;
    bytes_ += terminfoWithParameters(csr_, top, bottom);
    cursorKnown_ = false;
    place(bottom, 0);
    if (colours_ && fillsInColoursSet_) setRendition(renditionOf(Cell{}));  // the rows come in as normal blanks
    for (int i = 0; i < lines; ++i) bytes_ += ind_;
    resetRegion();
    return true;
}

// A terminal that changed size since the size was set may have a region of another
// height: the renderer sets it again after every size change and when it gives the
// terminal back.
void TerminalWriter::resetRegion() {
    if (csr_.empty()) return;
    bytes_ += terminfoWithParameters(csr_, 0, rows_ - 1);
    cursorKnown_ = false;
}

bool TerminalWriter::regionResetForAnySize(std::string& beforeRows, std::string& afterRows) const {
    if (csr_.empty()) return false;
    const std::string sample = terminfoWithParameters(csr_, 0, 99);
    const std::size_t at = sample.rfind("100");
    if (at == std::string::npos) return false;
    beforeRows = sample.substr(0, at);
    afterRows = sample.substr(at + 3);
    return terminfoWithParameters(csr_, 0, 236) == beforeRows + "237" + afterRows;
}

void TerminalWriter::moveTo(int row, int col) { place(row, col); }

void TerminalWriter::normalRendition() { setRendition(Rendition{}); }

void TerminalWriter::bell() { bytes_ += bell_; }

TerminalWriter::Rendition TerminalWriter::renditionOf(const Cell& cell) const {
    const int fg = cell.fg & 15;
    Rendition r;
    if (colours_) {
        r.fg = sixteenColours_ ? fg : fg & 7;
        r.bg = cell.bg & 7;
        r.bold = !sixteenColours_ && fg >= 8;
    } else {
        r.bold = fg >= 8;
        r.reverse = cell.bg != 0;  // reverse video stands in for a background colour
    }
    r.bold = r.bold && !bold_.empty();
    r.reverse = r.reverse && !reverse_.empty();
    return r;
}

// An attribute cannot be switched off alone: sgr0 drops them all, and the colours with them
// (op as well, for a terminal whose sgr0 leaves the colours as they were).
void TerminalWriter::setRendition(const Rendition& want) {
    if (renditionKnown_ && want == rendition_) return;
    const bool drop = !renditionKnown_ || (rendition_.bold && !want.bold) || (rendition_.reverse && !want.reverse) ||
                      (want.fg < 0 && rendition_.fg >= 0) || (want.bg < 0 && rendition_.bg >= 0);
    if (drop) {
        bytes_ += sgr0_;
        if (colours_ && (want.fg < 0 || want.bg < 0)) bytes_ += op_;
        rendition_ = Rendition{};
        renditionKnown_ = true;
    }
    if (want.bold && !rendition_.bold) bytes_ += bold_;
    if (want.reverse && !rendition_.reverse) bytes_ += reverse_;
    if (want.fg != rendition_.fg) bytes_ += fg_[want.fg];
    if (want.bg != rendition_.bg) bytes_ += bg_[want.bg];
    rendition_ = want;
}

bool TerminalWriter::writable(int row, int col) const {
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return false;
    return !(wrapsAtOnce_ && row == rows_ - 1 && col == cols_ - 1);
}

void TerminalWriter::place(int row, int col) {
    if (cursorKnown_ && row == cursorRow_ && col == cursorCol_) return;
    // Some terminals draw a move in standout or bold as a smear: the attributes go first.
    if (!safeToMoveInAttributes_ && (rendition_.bold || rendition_.reverse)) {
        bytes_ += sgr0_;
        rendition_ = Rendition{};
    }
    bytes_ += terminfoWithParameters(cup_, row, col);
    cursorKnown_ = true;
    cursorRow_ = row;
    cursorCol_ = col;
}

// After the last column the terminal either has wrapped or waits to wrap with the next
// character: where the cursor is then is not worth knowing.
void TerminalWriter::advance() {
    if (++cursorCol_ >= cols_) cursorKnown_ = false;
}

}  // namespace quintrel
