#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quintrel {

// One character cell of the text screen: a glyph of the PC character set and its colours.
struct Cell {
    std::uint8_t glyph = ' ';
    std::uint8_t fg = 7;
    std::uint8_t bg = 0;
    bool operator==(const Cell&) const = default;
};

// The 80x25 colour text screen as a model: cells, cursor and the writing rules of the
// PC console. It knows nothing of terminals; the renderer shows it, tests read it.
class Console {
public:
    static constexpr int kRows = 25;
    static constexpr int kCols = 80;
    static constexpr int kScrollingRows = 24;  // rows 1-24 scroll; row 25 never does

    Console();

    // Placing the cursor is a check point of the program: the hook runs before it.
    void setCheckpointHook(std::function<void()> hook) { checkpoint_ = std::move(hook); }
    // Runs for each bell written, when the text before it is in the cells: the renderer
    // rings there, so that every bell rings in order with the text around it.
    void setBellHook(std::function<void()> hook) { bell_ = std::move(hook); }

    void setCursor(int row, int col);
    // The PC's colour numbers: light grey on black is the normal text, black on light grey
    // the reverse video of the highlights.
    static constexpr int kLightGrey = 7;
    static constexpr int kBlack = 0;
    void setColours(int fg, int bg);
    void useNormalColours() { setColours(kLightGrey, kBlack); }
    void useReverseColours() { setColours(kBlack, kLightGrey); }
    void writeText(std::string_view text);
    void writeLine(std::string_view text);
    void clearScreen();
    void hideKeyLabels();

    const Cell& cell(int row, int col) const { return cells_[index(row, col)]; }
    std::string rowText(int row) const;  // the 80 glyph bytes of a row
    std::string text(int row, int col, int length) const;
    int cursorRow() const { return row_; }
    int cursorCol() const { return col_; }
    int foreground() const { return fg_; }
    int background() const { return bg_; }
    bool keyLabelsHidden() const { return keyLabelsHidden_; }

    // Bumped on every change of a cell; lets the renderer skip idle flushes.
    std::uint64_t version() const { return version_; }
    // The version at the last change of a row (1-25): the renderer looks only at rows
    // changed since it drew.
    std::uint64_t rowVersion(int row) const { return rowVersions_[static_cast<std::size_t>(row - 1)]; }
    // Count of the times rows 1-24 moved up a line so far.
    std::uint64_t scrollCount() const { return scrolls_; }
    // Count of bells written so far.
    std::uint64_t bellCount() const { return bells_; }

private:
    static int index(int row, int col) { return (row - 1) * kCols + (col - 1); }
    int lastCursorRow() const { return keyLabelsHidden_ ? kRows : kRows - 1; }
    void put(std::uint8_t glyph);
    void endLine();
    void scrollUp();
    void tab();
    void cursorRight();
    void cursorLeft();
    void writeChar(std::uint8_t c);
    void changed(int firstRow, int lastRow);

    std::array<Cell, kRows * kCols> cells_{};
    int row_ = 1;
    int col_ = 1;
    std::uint8_t fg_ = 7;
    std::uint8_t bg_ = 0;
    bool keyLabelsHidden_ = false;
    std::uint64_t version_ = 0;
    std::array<std::uint64_t, kRows> rowVersions_{};
    std::uint64_t scrolls_ = 0;
    std::uint64_t bells_ = 0;
    std::function<void()> checkpoint_;
    std::function<void()> bell_;
};

}  // namespace quintrel
