#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/keys.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace quintrel {

// A colour of the far side's screen: the terminal's default, one of the 256 indexed
// colours, or 24-bit RGB.
struct VtColour {
    enum Kind : std::uint8_t { standard = 0, indexed = 1, rgb = 2 };
    Kind kind = standard;
    std::uint8_t index = 0;
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const VtColour&) const = default;
};

// One cell as a VT terminal shows it: its character (0 for the right half of a wide
// character), how many columns it takes, its attributes and colours. A cell with combining
// marks keeps their count and a digest of them; VtScreen::chars gives them all.
struct VtCell {
    enum Attr : std::uint8_t {
        bold = 1, underline = 2, italic = 4, blink = 8, reverse = 16, strike = 32,
    };
    char32_t ch = ' ';
    std::uint8_t width = 1;
    std::uint8_t attrs = 0;
    std::uint8_t marks = 0;     // combining characters after ch
    std::uint32_t markDigest = 0;
    VtColour fg, bg;
    bool operator==(const VtCell&) const = default;
};

// The screen of the far side of the line as a VT terminal (xterm-like) keeps it, held by
// libvterm: colours and attributes, cursor moves, erase, scrolling regions, the alternate
// screen, UTF-8, tabs and line wrap. Around it, what the VT console draws of its own: a
// status line at the bottom and an overlay of text in a box (the help). The renderer
// shows it at the host terminal's size while it is shown; the far side's screen is that
// size less the status line.
//
// Keys become the bytes a terminal sends for them, in the modes the far side has set
// (cursor keys in application mode, say); they and the answers the far side's queries get
// (cursor position, device attributes) gather in output() for the line.
class VtScreen {
public:
    VtScreen();
    ~VtScreen();
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    // The console is on the terminal (rather than the 80x25 screen).
    void setShown(bool shown);
    bool shown() const { return shown_; }

    // The host terminal's size: the far side's screen takes it all but the status line.
    void setHostSize(int rows, int cols);
    int hostRows() const { return hostRows_; }
    int hostCols() const { return hostCols_; }
    // The far side's screen.
    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Bytes from the far side.
    void feed(std::string_view bytes);
    // Text of the console's own (a timestamp) written at the cursor in an indexed colour;
    // the far side's pen is as it was afterwards.
    void writeLocal(std::string_view text, int colour);
    // Clears the far side's screen and homes the cursor.
    void clear();

    // Rows and columns from 0.
    VtCell cell(int row, int col) const;
    // The characters of a cell: its character and its combining marks.
    int chars(int row, int col, char32_t* out, int room) const;
    int cursorRow() const { return cursorRow_; }
    int cursorCol() const { return cursorCol_; }
    bool cursorVisible() const { return cursorVisible_; }

    // The status line: shown or not, and its cells (cut or blank-filled to the width).
    void setStatusShown(bool shown);
    bool statusShown() const { return statusShown_; }
    void setStatus(std::vector<VtCell> cells);
    const std::vector<VtCell>& status() const { return status_; }
    // Lines of text in a box over the middle of the screen; none for no overlay.
    void setOverlay(std::vector<std::string> lines);
    const std::vector<std::string>& overlay() const { return overlay_; }

    // Bumped on every change of what the renderer draws (cells, cursor, status, overlay,
    // size); rowVersion for the far side's rows (0-based); layoutVersion when everything is
    // to be drawn again (shown, resized, the overlay put up or away).
    std::uint64_t version() const { return version_; }
    std::uint64_t rowVersion(int row) const { return rowVersions_[static_cast<std::size_t>(row)]; }
    std::uint64_t layoutVersion() const { return layoutVersion_; }

    // Rows that moved up within a region since the renderer last took them: the same
    // region each time (another region's move is damage instead). The renderer moves its
    // picture so on the terminal too, so that a line feed at the bottom costs the row that
    // came in.
    struct Scroll {
        int top = 0, bottom = 0, lines = 0;  // rows top..bottom moved up by lines
    };
    Scroll takeScroll() {
        const Scroll s = scroll_;
        scroll_ = {};
        return s;
    }

    // Runs for a bell from the far side, once the text before it is in the cells.
    void setBellHook(std::function<void()> hook) { bell_ = std::move(hook); }

    // The bytes a terminal sends for the key. Backspace is DEL unless asBs (BS).
    void sendKey(const KeyPress& key, bool backspaceAsBs = false);
    // Bytes for the line: keys and the answers to the far side's queries.
    std::string& output() { return output_; }

private:
    void damaged(int startRow, int endRow);
    void moved(int row, int col, bool visible);
    bool movedUp(int top, int bottom, int lines);
    void changed() { ++version_; }
    void relayout();
    VTerm* term();

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    bool shown_ = false;
    int hostRows_ = 25;
    int hostCols_ = 80;
    int rows_ = 24;
    int cols_ = 80;
    int cursorRow_ = 0;
    int cursorCol_ = 0;
    bool cursorVisible_ = true;
    bool statusShown_ = true;
    std::vector<VtCell> status_;
    std::vector<std::string> overlay_;
    std::uint64_t version_ = 1;
    std::uint64_t layoutVersion_ = 1;
    std::vector<std::uint64_t> rowVersions_;
    Scroll scroll_;
    std::function<void()> bell_;
    std::string output_;
    friend struct VtScreenCallbacks;
};

}  // namespace quintrel
