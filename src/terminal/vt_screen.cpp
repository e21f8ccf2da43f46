#include "terminal/vt_screen.h"

#include <vterm.h>

#include <algorithm>
#include <stdexcept>

#include "terminal/cp437.h"

namespace quintrel {

namespace {

VtColour colourOf(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
    if (VTERM_COLOR_IS_INDEXED(&c)) return {VtColour::indexed, c.indexed.idx, 0, 0, 0};
    return {VtColour::rgb, 0, c.rgb.red, c.rgb.green, c.rgb.blue};
}

// The SGR parameters that give a colour back: 30-37, 90-97 and 38;5;N for an index,
// 38;2;R;G;B for RGB, 39 for the default (40 more for a background).
std::string colourParameters(const VTermColor& c, bool foreground) {
    const int base = foreground ? 30 : 40;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return std::to_string(base + 9);
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        const int i = c.indexed.idx;
        if (i < 8) return std::to_string(base + i);
        if (i < 16) return std::to_string(base + 60 + i - 8);
        return std::to_string(base + 8) + ";5;" + std::to_string(i);
    }
    return std::to_string(base + 8) + ";2;" + std::to_string(c.rgb.red) + ";" + std::to_string(c.rgb.green) + ";" +
           std::to_string(c.rgb.blue);
}

int penFlag(const VTermState* state, VTermAttr attr) {
    VTermValue v{};
    vterm_state_get_penattr(state, attr, &v);
    return attr == VTERM_ATTR_UNDERLINE ? v.number : v.boolean;
}

// The SGR sequence that sets the pen as it is now.
std::string penSequence(const VTermState* state) {
    std::string sgr = "\x1b[0";
    static constexpr std::pair<VTermAttr, const char*> kFlags[] = {
        {VTERM_ATTR_BOLD, ";1"},  {VTERM_ATTR_ITALIC, ";3"},  {VTERM_ATTR_BLINK, ";5"},
        {VTERM_ATTR_REVERSE, ";7"}, {VTERM_ATTR_STRIKE, ";9"},
    };
    for (auto [attr, parameter] : kFlags)
        if (penFlag(state, attr)) sgr += parameter;
    if (const int underline = penFlag(state, VTERM_ATTR_UNDERLINE)) sgr += underline == 2 ? ";21" : ";4";
    VTermValue fg{}, bg{};
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
    sgr += ";" + colourParameters(fg.color, true) + ";" + colourParameters(bg.color, false) + "m";
    return sgr;
}

constexpr VTermModifier modifierOf(std::uint8_t mods) {
    int m = VTERM_MOD_NONE;
    if (mods & key_mods::kShift) m |= VTERM_MOD_SHIFT;
    if (mods & key_mods::kAlt) m |= VTERM_MOD_ALT;
    if (mods & key_mods::kCtrl) m |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(m);
}

// The terminal key of a PC key without a character code.
VTermKey vtermKeyOf(std::uint8_t scanCode) {
    if (scanCode >= scan::kF1 && scanCode < scan::kF1 + 10) return static_cast<VTermKey>(VTERM_KEY_FUNCTION(scanCode - scan::kF1 + 1));
    switch (scanCode) {
        case scan::kF11: return static_cast<VTermKey>(VTERM_KEY_FUNCTION(11));
        case scan::kF12: return static_cast<VTermKey>(VTERM_KEY_FUNCTION(12));
        case scan::kUp: return VTERM_KEY_UP;
        case scan::kDown: return VTERM_KEY_DOWN;
        case scan::kLeft: return VTERM_KEY_LEFT;
        case scan::kRight: return VTERM_KEY_RIGHT;
        case scan::kHome: return VTERM_KEY_HOME;
        case scan::kEnd: return VTERM_KEY_END;
        case scan::kPageUp: return VTERM_KEY_PAGEUP;
        case scan::kPageDown: return VTERM_KEY_PAGEDOWN;
        case scan::kInsert: return VTERM_KEY_INS;
        case scan::kDelete: return VTERM_KEY_DEL;
        case scan::kShiftTab: return VTERM_KEY_TAB;
        default: return VTERM_KEY_NONE;
    }
}

}  // namespace

struct VtScreenCallbacks {
    static VtScreen& self(void* user) { return *static_cast<VtScreen*>(user); }
    static int damage(VTermRect rect, void* user) {
        self(user).damaged(rect.start_row, rect.end_row);
        return 1;
    }
    // A move of whole rows up within a region is kept as a scroll; any other move is
    // damage of where the cells went.
    static int moveRect(VTermRect dest, VTermRect src, void* user) {
        VtScreen& s = self(user);
        const bool wholeRows = dest.start_col == 0 && src.start_col == 0 && dest.end_col == s.cols_ && src.end_col == s.cols_;
        const int lines = src.start_row - dest.start_row;
        if (!wholeRows || lines <= 0) return 0;
        return s.movedUp(dest.start_row, src.end_row - 1, lines) ? 1 : 0;
    }
    static int moveCursor(VTermPos pos, VTermPos, int visible, void* user) {
        self(user).moved(pos.row, pos.col, visible != 0);
        return 1;
    }
    static int termProp(VTermProp prop, VTermValue* value, void* user) {
        VtScreen& s = self(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            s.cursorVisible_ = value->boolean != 0;
            s.changed();
        }
        return 1;
    }
    static int bell(void* user) {
        if (self(user).bell_) self(user).bell_();
        return 1;
    }
    static void output(const char* s, std::size_t len, void* user) { self(user).output_.append(s, len); }
    static constexpr VTermScreenCallbacks kScreen = {
        damage, moveRect, moveCursor, termProp, bell, nullptr, nullptr, nullptr,
    };
};

VtScreen::VtScreen() { rowVersions_.assign(static_cast<std::size_t>(rows_), version_); }

// The terminal state is made when the console is first used: a program that never opens it
// carries none of it.
VTerm* VtScreen::term() {
    if (vt_) return vt_;
    vt_ = vterm_new(rows_, cols_);
    if (!vt_) throw std::runtime_error("cannot make the VT console's screen");
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &VtScreenCallbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    vterm_screen_set_callbacks(screen_, &VtScreenCallbacks::kScreen, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    return vt_;
}

VtScreen::~VtScreen() {
    if (vt_) vterm_free(vt_);
}

void VtScreen::setShown(bool shown) {
    if (shown == shown_) return;
    if (shown) term();
    shown_ = shown;
    ++layoutVersion_;
    changed();
}

void VtScreen::setHostSize(int rows, int cols) {
    if (rows == hostRows_ && cols == hostCols_) return;
    hostRows_ = rows;
    hostCols_ = cols;
    relayout();
}

void VtScreen::setStatusShown(bool shown) {
    if (shown == statusShown_) return;
    statusShown_ = shown;
    relayout();
}

// The far side's screen takes the host terminal's size, less the status line; never less
// than one row and one column, where libvterm has something to hold.
void VtScreen::relayout() {
    const int rows = std::max(1, hostRows_ - (statusShown_ ? 1 : 0));
    const int cols = std::max(1, hostCols_);
    ++layoutVersion_;
    changed();
    scroll_ = {};
    if (rows != rows_ || cols != cols_) {
        rowVersions_.assign(static_cast<std::size_t>(std::max(rows, rows_)), version_);
        rows_ = rows;
        cols_ = cols;
        if (vt_) vterm_set_size(vt_, rows_, cols_);
    }
    rowVersions_.assign(static_cast<std::size_t>(rows_), version_);
}

void VtScreen::feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(term(), bytes.data(), bytes.size());
}

void VtScreen::writeLocal(std::string_view text, int colour) {
    term();
    const std::string pen = penSequence(state_);
    const std::string own = "\x1b[0;38;5;" + std::to_string(colour) + "m";
    feed(own);
    feed(text);
    feed(pen);
}

void VtScreen::clear() { feed("\x1b[H\x1b[2J"); }

void VtScreen::damaged(int startRow, int endRow) {
    changed();
    const int last = std::min(endRow, rows_);
    for (int r = std::max(0, startRow); r < last; ++r) rowVersions_[static_cast<std::size_t>(r)] = version_;
}

// Rows top..bottom moved up by `lines`: the rows' versions move with their cells, so that a
// change made before the move is still seen where the row went.
bool VtScreen::movedUp(int top, int bottom, int lines) {
    if (bottom >= rows_ || top < 0) return false;
    if (scroll_.lines > 0 && (scroll_.top != top || scroll_.bottom != bottom)) return false;
    scroll_ = {top, bottom, scroll_.lines + lines};
    for (int r = top; r + lines <= bottom; ++r)
        rowVersions_[static_cast<std::size_t>(r)] = rowVersions_[static_cast<std::size_t>(r + lines)];
    changed();
    return true;
}

void VtScreen::moved(int row, int col, bool visible) {
    cursorRow_ = row;
    cursorCol_ = col;
    cursorVisible_ = visible;
    changed();
}

VtCell VtScreen::cell(int row, int col) const {
    VTermScreenCell c{};
    VtCell out;
    if (!screen_ || !vterm_screen_get_cell(screen_, VTermPos{row, col}, &c)) return out;
    // libvterm marks the right half of a wide character with a character of all ones.
    if (c.chars[0] == 0xFFFFFFFFu) {
        out.ch = 0;
        out.width = 0;
        return out;
    }
    out.ch = c.chars[0] == 0 ? U' ' : c.chars[0];
    out.width = static_cast<std::uint8_t>(c.width < 1 ? 1 : c.width);
    for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) {
        ++out.marks;
        out.markDigest = out.markDigest * 31 + c.chars[i];
    }
    out.attrs = static_cast<std::uint8_t>((c.attrs.bold ? VtCell::bold : 0) | (c.attrs.underline ? VtCell::underline : 0) |
                                          (c.attrs.italic ? VtCell::italic : 0) | (c.attrs.blink ? VtCell::blink : 0) |
                                          (c.attrs.reverse ? VtCell::reverse : 0) | (c.attrs.strike ? VtCell::strike : 0));
    out.fg = colourOf(c.fg, true);
    out.bg = colourOf(c.bg, false);
    return out;
}

int VtScreen::chars(int row, int col, char32_t* out, int room) const {
    VTermScreenCell c{};
    if (!screen_ || !vterm_screen_get_cell(screen_, VTermPos{row, col}, &c)) return 0;
    int n = 0;
    for (; n < VTERM_MAX_CHARS_PER_CELL && n < room && c.chars[n]; ++n) out[n] = c.chars[n];
    return n;
}

// The renderer draws the status line's cells that changed: no new layout.
void VtScreen::setStatus(std::vector<VtCell> cells) {
    if (cells == status_) return;
    status_ = std::move(cells);
    changed();
}

void VtScreen::setOverlay(std::vector<std::string> lines) {
    if (lines == overlay_) return;
    overlay_ = std::move(lines);
    ++layoutVersion_;
    changed();
}

void VtScreen::sendKey(const KeyPress& key, bool backspaceAsBs) {
    const VTermModifier mod = modifierOf(key.mods);
    if (key.code == 0) {
        if (key.scan == scan::kCtrl2) {
            output_ += '\0';
            return;
        }
        if (key.ch != 0) {  // Alt and a character, or a character the PC has not
            vterm_keyboard_unichar(term(), key.ch, mod);
            return;
        }
        const VTermKey k = vtermKeyOf(key.scan);
        if (k == VTERM_KEY_NONE) return;
        const VTermModifier shifted = key.scan == scan::kShiftTab ? static_cast<VTermModifier>(mod | VTERM_MOD_SHIFT) : mod;
        vterm_keyboard_key(term(), k, shifted);
        return;
    }
    // A character key: what was typed, or for a key from a script its PC character.
    const char32_t ch = key.ch != 0 ? key.ch : key.code < 0x80 ? key.code : cp437ToUnicode(key.code);
    const bool backspaceKey = ch == 0x7F || (key.ch == 0 && key.code == 8);
    if (backspaceKey) {
        if (key.mods & key_mods::kAlt) output_ += '\x1b';
        output_ += backspaceAsBs ? '\x08' : '\x7f';
        return;
    }
    if (ch == '\r' && !(key.mods & key_mods::kAlt)) {
        vterm_keyboard_key(term(), VTERM_KEY_ENTER, VTERM_MOD_NONE);  // CR, or CR LF in newline mode
        return;
    }
    if (ch < 0x20) {  // control characters go as they are, Alt as an Esc before them
        if (key.mods & key_mods::kAlt) output_ += '\x1b';
        output_ += static_cast<char>(ch);
        return;
    }
    vterm_keyboard_unichar(term(), ch, static_cast<VTermModifier>(mod & ~VTERM_MOD_SHIFT));
}

}  // namespace quintrel
