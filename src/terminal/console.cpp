#include "terminal/console.h"

#include <algorithm>

namespace quintrel {

namespace {
constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kCursorRight = 28;
constexpr std::uint8_t kCursorLeft = 29;
}  // namespace

Console::Console() { cells_.fill(Cell{}); }

void Console::setCursor(int row, int col) {
    if (checkpoint_) checkpoint_();
    row_ = std::clamp(row, 1, lastCursorRow());
    col_ = std::clamp(col, 1, kCols);
}

void Console::setColours(int fg, int bg) {
    fg_ = static_cast<std::uint8_t>(fg & 0x0F);
    bg_ = static_cast<std::uint8_t>(bg & 0x0F);
}

void Console::writeText(std::string_view text) {
    // A text that does not fit in the rest of the row starts on the next one.
    if (col_ != 1 && static_cast<int>(text.size()) > kCols + 1 - col_) endLine();
    for (char c : text) writeChar(static_cast<std::uint8_t>(c));
}

void Console::writeLine(std::string_view text) {
    writeText(text);
    endLine();
}

void Console::clearScreen() {
    cells_.fill(Cell{' ', fg_, bg_});
    if (!keyLabelsHidden_) {
        // The reserved key-label row is not the program's to clear.
        for (int c = 1; c <= kCols; ++c) cells_[index(kRows, c)] = Cell{};
    }
    row_ = 1;
    col_ = 1;
    changed(1, kRows);
}

void Console::hideKeyLabels() {
    for (int c = 1; c <= kCols; ++c) cells_[index(kRows, c)] = Cell{' ', fg_, bg_};
    keyLabelsHidden_ = true;
    changed(kRows, kRows);
}

std::string Console::rowText(int row) const { return text(row, 1, kCols); }

std::string Console::text(int row, int col, int length) const {
    std::string out;
    for (int c = col; c < col + length && c <= kCols; ++c)
        out.push_back(static_cast<char>(cell(row, c).glyph));
    return out;
}

void Console::writeChar(std::uint8_t c) {
    if (c >= ' ') return put(c);  // the control codes below are the only ones with a rule
    switch (c) {
        case kReturn:
        case kLineFeed: endLine(); break;
        case kTab: tab(); break;
        case kBell:
            ++bells_;
            if (bell_) bell_();
            break;
        case kFormFeed: clearScreen(); break;
        case kCursorRight: cursorRight(); break;
        case kCursorLeft: cursorLeft(); break;
        default: put(c); break;
    }
}

void Console::put(std::uint8_t glyph) {
    cells_[index(row_, col_)] = Cell{glyph, fg_, bg_};
    changed(row_, row_);
    if (++col_ > kCols) endLine();
}

void Console::endLine() {
    col_ = 1;
    if (row_ >= kScrollingRows) {
        scrollUp();
        row_ = kScrollingRows;
    } else {
        ++row_;
    }
}

void Console::scrollUp() {
    std::copy(cells_.begin() + kCols, cells_.begin() + kScrollingRows * kCols, cells_.begin());
    std::fill(cells_.begin() + (kScrollingRows - 1) * kCols, cells_.begin() + kScrollingRows * kCols,
              Cell{' ', fg_, bg_});
    ++scrolls_;
    changed(1, kScrollingRows);
}

void Console::changed(int firstRow, int lastRow) {
    ++version_;
    for (int r = firstRow; r <= lastRow; ++r) rowVersions_[static_cast<std::size_t>(r - 1)] = version_;
}

void Console::tab() {
    do {
        put(' ');
    } while ((col_ - 1) % 8 != 0);
}

void Console::cursorRight() {
    if (++col_ > kCols) endLine();
}

void Console::cursorLeft() {
    if (col_ > 1) {
        --col_;
    } else if (row_ > 1) {
        --row_;
        col_ = kCols;
    }
}

}  // namespace quintrel
