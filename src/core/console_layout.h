#pragma once

// Every screen position the program writes to, named once for the routines and the tests.
// Positions are (row, column), both counted from 1, on the 80x25 screen.
namespace quintrel::layout {

struct Pos {
    int row;
    int col;
};

// The top left corner, where routines leave the cursor when they are done with it.
constexpr Pos kHome{1, 1};
constexpr int kFirstCol = 1;

// Title block and its double-line frame.
constexpr Pos kTitle{2, 15};
constexpr int kFrameTopRow = 1;
constexpr int kFrameBottomRow = 7;
constexpr int kFrameLeftCol = 13;
constexpr int kFrameRightCol = 67;
constexpr Pos kInfoLines[4] = {{3, 17}, {4, 28}, {5, 24}, {6, 34}};

// Menu: one row per item from the state's menuFirstRow; labels, pointer and values.
constexpr int kMenuLabelCol = 13;
constexpr int kPointerCol = 26;
constexpr int kValueCol = 28;
constexpr int kComPortRow = 9;
constexpr int kBaudRow = 10;
constexpr int kWordLengthRow = 11;
constexpr int kParityRow = 12;
constexpr int kStopBitsRow = 13;
constexpr int kDtrRow = 14;
constexpr int kRtsRow = 15;
constexpr int kLoopRow = 16;
constexpr int kTestRow = 17;
constexpr int kExitRow = 18;

// Modem-status panel: "HI " or "LOW" at this column of each input's row.
constexpr int kPanelCol = 64;
constexpr int kCtsRow = 10;
constexpr int kDsrRow = 11;
constexpr int kRiRow = 12;
constexpr int kDcdRow = 13;
constexpr int kDeltaCtsRow = 15;
constexpr int kDeltaDsrRow = 16;
constexpr int kTrailingRiRow = 17;
constexpr int kDeltaDcdRow = 18;

// Test monitor: labels and the two fields of 30 cells; HEX display puts the low digit on
// the second row.
constexpr int kMonitorRow = 20;
constexpr int kMonitorLowRow = 21;
constexpr Pos kRecvLabel{20, 1};
constexpr Pos kXmitLabel{20, 42};
constexpr int kRecvFieldCol = 7;
constexpr int kXmitFieldCol = 48;
constexpr int kFieldCells = 30;

// The line tools: row 23 the line errors, row 24 their messages and the hex prompt. Neither
// reaches column 80, where a write on row 24 would scroll the screen.
constexpr int kLineErrorsRow = 23;
constexpr int kToolLineRow = 24;
constexpr int kToolLineCols = 79;

// The help line (or the exit prompt over it) and the status line.
constexpr Pos kHelpLine{22, 5};
constexpr Pos kStatusLine{25, 3};
constexpr int kScreenCols = 80;

// Introduction page: written from its first row, blanked over these rows and columns.
constexpr int kIntroFirstRow = 9;
constexpr int kIntroLastRow = 24;
constexpr int kIntroBlankCols = 75;

// Data scope: row labels, the ASCII column (position p at column kScopeAsciiBaseCol + p),
// the bars of the transmit rows, and its status line.
constexpr int kScopeLabelCol = 1;
constexpr int kScopeAsciiBaseCol = 62;
constexpr int kScopeAsciiBarCols = 18;
constexpr int kScopeAsciiBlankCols = 17;
constexpr Pos kScopeStatusLine{25, 7};

}  // namespace quintrel::layout
