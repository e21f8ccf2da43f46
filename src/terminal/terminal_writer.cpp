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
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;  // the PC character set lies within the first plane
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// The ANSI colour a PC colour is drawn in; with `sixteen`, the bright ones are colours of
// their own (8-15).
int ansiOfPc(int pc, bool sixteen) { return kAnsiColour[pc & 7] + (sixteen && pc >= 8 ? 8 : 0); }

// The nearest of the first 16 colours to an RGB colour, by the xterm palette's levels.
int nearestOfSixteen(int r, int g, int b) {
    static constexpr int kPalette[16][3] = {
        {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},   {0, 0, 238},     {205, 0, 205},
        {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0},   {0, 255, 0},     {255, 255, 0},
        {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    };
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        const long dr = r - kPalette[i][0], dg = g - kPalette[i][1], db = b - kPalette[i][2];
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

// The RGB value of one of the 256 indexed colours above the first 16 (the 6x6x6 cube and
// the grey ramp).
void rgbOfIndexed(int index, int& r, int& g, int& b) {
    if (index >= 232) {
        r = g = b = 8 + (index - 232) * 10;
        return;
    }
    static constexpr int kLevel[6] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    r = kLevel[i / 36], g = kLevel[(i / 6) % 6], b = kLevel[i % 6];
}

// The 256-colour index nearest to an RGB colour, in the cube.
int nearestIndexed(int r, int g, int b) {
    const auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    return 16 + 36 * level(r) + 6 * level(g) + level(b);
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
        static constexpr const char* kAttrNames[6] = {"bold", "smul", "sitm", "blink", "rev", "smxx"};
        for (std::size_t i = 0; i < attrOn_.size(); ++i) attrOn_[i] = terminfoBytes(kAttrNames[i]);
    }
    utf8_ = utf8;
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
    setForeground_ = ansi ? setaf : terminfoString("setf");
    setBackground_ = ansi ? setab : terminfoString("setb");
    ansiColours_ = ansi;
    colours_ = true;
    colourCount_ = count;
    sixteenColours_ = count >= 16;
}

// The string that sets an ANSI colour; setf and setb number the first eight as the PC does
// (the mapping is its own inverse).
const std::string& TerminalWriter::colourBytes(int colour, bool foreground) {
    std::vector<std::string>& table = foreground ? fgBytes_ : bgBytes_;
    if (table.size() <= static_cast<std::size_t>(colour)) table.resize(static_cast<std::size_t>(colour) + 1);
    std::string& bytes = table[static_cast<std::size_t>(colour)];
    if (bytes.empty()) {
        const int number = ansiColours_ ? colour : kPcColour[kAnsiColour[colour & 7]] + (colour & 8);
        bytes = terminfoWithParameters(foreground ? setForeground_ : setBackground_, number);
    }
    return bytes;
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

void TerminalWriter::putVt(int row, int col, const VtCell& cell, const char32_t* chars, int count) {
    if (!writable(row, col)) return;
    place(row, col);
    setRendition(renditionOf(cell));
    if (count == 0) {
        bytes_ += ' ';
    } else {
        for (int i = 0; i < count; ++i) appendChar(chars[i]);
    }
    advance();
    if (cell.width == 2) advance();
}

void TerminalWriter::appendChar(char32_t ch) {
    if (ch < 0x20 || ch == 0x7F || ch > 0x10FFFF) ch = '?';
    if (!utf8_ && ch >= 0x80) ch = '?';
    char out[4];
    bytes_.append(out, encodeUtf8(ch, out));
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
bool TerminalWriter::scrollUp(int top, int bottom, int lines, bool defaultColours) {
    if (csr_.empty() || ind_.empty() || cup_.empty() || top < 0 || bottom >= rows_ || top >= bottom) return false;
    bytes_ += terminfoWithParameters(csr_, top, bottom);
    cursorKnown_ = false;
    place(bottom, 0);
    if (defaultColours) normalRendition();
    else if (colours_ && fillsInColoursSet_) setRendition(renditionOf(Cell{}));  // the rows come in as normal blanks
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
    bool bold = false, reverse = false;
    if (colours_) {
        r.fg = ansiOfPc(fg, sixteenColours_);
        r.bg = ansiOfPc(cell.bg & 7, false);
        bold = !sixteenColours_ && fg >= 8;
    } else {
        bold = fg >= 8;
        reverse = cell.bg != 0;  // reverse video stands in for a background colour
    }
    if (bold && !attrOn_[0].empty()) r.attrs |= VtCell::bold;
    if (reverse && !attrOn_[4].empty()) r.attrs |= VtCell::reverse;
    return r;
}

// An ANSI colour the terminal has, as near as it can: one of the first 16 on a terminal of
// 8 (a bright one as its dark one in bold), of 16, or of 256.
int TerminalWriter::terminalColour(const VtColour& colour, bool& bright) const {
    if (colour.kind == VtColour::standard) return -1;
    int n = colour.index;
    if (colour.kind == VtColour::rgb) {
        n = colourCount_ >= 256 ? nearestIndexed(colour.r, colour.g, colour.b) : nearestOfSixteen(colour.r, colour.g, colour.b);
    } else if (n >= 16 && colourCount_ < 256) {
        int r = 0, g = 0, b = 0;
        rgbOfIndexed(n, r, g, b);
        n = nearestOfSixteen(r, g, b);
    }
    if (n >= 8 && n < 16 && !sixteenColours_) {
        bright = true;
        n -= 8;
    }
    return n;
}

TerminalWriter::Rendition TerminalWriter::renditionOf(const VtCell& cell) const {
    Rendition r;
    std::uint8_t attrs = cell.attrs;
    if (colours_) {
        bool bright = false, unused = false;
        r.fg = terminalColour(cell.fg, bright);
        r.bg = terminalColour(cell.bg, unused);
        if (bright) attrs |= VtCell::bold;
    }
    for (std::size_t i = 0; i < attrOn_.size(); ++i)
        if ((attrs & (1u << i)) && !attrOn_[i].empty()) r.attrs |= static_cast<std::uint8_t>(1u << i);
    return r;
}

// An attribute cannot be switched off alone: sgr0 drops them all, and the colours with them
// (op as well, for a terminal whose sgr0 leaves the colours as they were).
void TerminalWriter::setRendition(const Rendition& want) {
    if (renditionKnown_ && want == rendition_) return;
    const bool drop = !renditionKnown_ || (rendition_.attrs & ~want.attrs) != 0 ||
                      (want.fg < 0 && rendition_.fg >= 0) || (want.bg < 0 && rendition_.bg >= 0);
    if (drop) {
        bytes_ += sgr0_;
        if (colours_ && (want.fg < 0 || want.bg < 0)) bytes_ += op_;
        rendition_ = Rendition{};
        renditionKnown_ = true;
    }
    for (std::size_t i = 0; i < attrOn_.size(); ++i) {
        const auto bit = static_cast<std::uint8_t>(1u << i);
        if ((want.attrs & bit) && !(rendition_.attrs & bit)) bytes_ += attrOn_[i];
    }
    if (want.fg != rendition_.fg) bytes_ += colourBytes(want.fg, true);
    if (want.bg != rendition_.bg) bytes_ += colourBytes(want.bg, false);
    rendition_ = want;
}

bool TerminalWriter::writable(int row, int col) const {
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return false;
    return !(wrapsAtOnce_ && row == rows_ - 1 && col == cols_ - 1);
}

void TerminalWriter::place(int row, int col) {
    if (cursorKnown_ && row == cursorRow_ && col == cursorCol_) return;
    // Some terminals draw a move in standout or bold as a smear: the attributes go first.
    if (!safeToMoveInAttributes_ && rendition_.attrs != 0) {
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
