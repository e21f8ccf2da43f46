// The data scope: both directions of the line on one grid of eight row pairs, received
// bytes on the upper row, sent bytes on the lower row in reverse video, with an optional
// ASCII column and a blinking block at the current cell.
#include "core/program.h"
#include "core/console_layout.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {
constexpr int kBlinkPasses = 250;
constexpr int kCellWidth = 3;
constexpr int kRowsPerPair = 3;

// The ASCII column shows 32 to 127 as themselves (127 as its glyph), everything else as ".".
std::string asciiOf(std::uint8_t code) {
    return code >= 32 && code <= 127 ? std::string(1, static_cast<char>(code)) : ".";
}
}  // namespace

// A positioned write: cursor, colours, then the writes, with no check point after the
// placement, so no handler can move the cursor away from the grid in between.
void Program::writeScopeCell(int row, int col, bool reverse, const std::string& text,
                             const std::string& line) {
    console_.setCursor(row, col);
    if (reverse)
        console_.useReverseColours();
    else
        console_.useNormalColours();
    if (!text.empty()) console_.writeText(text);
    console_.writeLine(line);
}

void Program::runScopeMode() {
    checkpoint();
    auto& sc = state.scope;
    disableAllKeys();
    keyboard_.setBackPressure(true);  // every key typed ahead is sent, a paste whole
    console_.clearScreen();
    drawScopeStatusLine();
    sc.scopeCol = sc.scopeFirstCol;
    sc.scopeRow = sc.scopeFirstRow;
    state.terminal.leaveMode = false;
    sc.blinkPhase = 0;
    sc.blinkCount = 0;
    sc.scopeAsciiCol = 1;
    for (int r = sc.scopeFirstRow + 1; r <= sc.scopeLastRow + 1; r += kRowsPerPair) {
        writeScopeCell(r - 1, layout::kScopeLabelCol, false, "", "Recv:");
        writeScopeCell(r, layout::kScopeLabelCol, true, "", "Xmit:");
        writeScopeCell(r, sc.scopeFirstCol, true, "", std::string(sc.scopeLastCol, ' '));
        writeScopeCell(r, layout::kScopeAsciiBaseCol, true, "", std::string(layout::kScopeAsciiBarCols, ' '));
    }
    console_.useNormalColours();
    rearmKey(keyF3, &Program::onTerminalF3);
    rearmKey(keyF4, &Program::onScopeF4);
    while (!state.terminal.leaveMode) {
        // The blink is counted in passes: they keep the short tick while the scope runs.
        pacer_.keepFastTick();
        pacer_.waitForNextPass();
        checkpoint();
        // F4 redraws row 25: it must not run in the middle of the poll.
        holdKey(keyF4);
        state.terminal.keyText = keyWaitsForTransmitter() ? std::string() : keyboard_.pollKey();
        enableKey(keyF4);
        checkpoint();
        if (!state.terminal.keyText.empty()) scopeSendKey();
        scopeReceive();
        sendSourceBytes();
        if (++sc.blinkCount >= kBlinkPasses) blinkScopeCell();
    }
    console_.useNormalColours();
    disableKey(keyF4);
    leaveDataMode();
}

// Alternates a reverse and a normal blank at the current cell's transmit row: on the bar
// the normal blank shows as a dark block.
void Program::blinkScopeCell() {
    auto& sc = state.scope;
    const bool reverse = sc.blinkPhase == 0;
    sc.blinkPhase = reverse ? 1 : 0;
    writeScopeCell(sc.scopeRow + 1, sc.scopeCol, reverse, "", " ");
    sc.blinkCount = 0;
    if (sc.asciiDump) writeScopeCell(sc.scopeRow + 1, layout::kScopeAsciiBaseCol + sc.scopeAsciiCol, reverse, "", " ");
}

void Program::scopeSendKey() {
    checkpoint();
    if (!waitForTransmitter()) return;
    const auto& sc = state.scope;
    const auto code = static_cast<std::uint8_t>(state.terminal.keyText[0]);
    ports_.writePort(port().dataPort, code);
    const int asciiCol = layout::kScopeAsciiBaseCol + sc.scopeAsciiCol;
    writeScopeCell(sc.scopeRow, sc.scopeCol, false, "", "      ");
    if (sc.asciiDump) writeScopeCell(sc.scopeRow, asciiCol, false, "", " ");
    writeScopeCell(sc.scopeRow + 1, sc.scopeCol, true, formatHex2(code), "   ");
    if (sc.asciiDump) writeScopeCell(sc.scopeRow + 1, asciiCol, true, asciiOf(code), " ");
    scopeAdvance();
}

void Program::scopeReceive() {
    checkpoint();
    if (!(readLineStatus() & state.settings.dataReadyMask)) return;
    state.monitor.recvByte = static_cast<std::int16_t>(ports_.readPort(port().dataPort));
    const auto& sc = state.scope;
    const auto byte = static_cast<std::uint8_t>(state.monitor.recvByte);
    const int asciiCol = layout::kScopeAsciiBaseCol + sc.scopeAsciiCol;
    writeScopeCell(sc.scopeRow, sc.scopeCol, false, formatHex2(byte), "   ");
    if (sc.asciiDump) writeScopeCell(sc.scopeRow, asciiCol, false, asciiOf(byte), " ");
    writeScopeCell(sc.scopeRow + 1, sc.scopeCol, true, "", "      ");
    if (sc.asciiDump) writeScopeCell(sc.scopeRow + 1, asciiCol, true, "", "  ");
    scopeAdvance();
    hurryAfterReceivedByte();
}

void Program::scopeAdvance() {
    checkpoint();
    auto& sc = state.scope;
    sc.scopeCol += kCellWidth;
    sc.scopeAsciiCol += 1;
    if (sc.scopeCol <= sc.scopeLastCol) return;
    sc.scopeCol = sc.scopeFirstCol;
    sc.scopeAsciiCol = 1;
    sc.scopeRow += kRowsPerPair;
    if (sc.scopeRow > sc.scopeLastRow) sc.scopeRow = sc.scopeFirstRow;
    const int firstAsciiCol = layout::kScopeAsciiBaseCol + 1;
    writeScopeCell(sc.scopeRow, sc.scopeCol, false, "", "   ");
    if (sc.asciiDump) writeScopeCell(sc.scopeRow, firstAsciiCol, false, "", " ");
    writeScopeCell(sc.scopeRow + 1, sc.scopeCol, true, "", "   ");
    if (sc.asciiDump) writeScopeCell(sc.scopeRow + 1, firstAsciiCol, true, "", " ");
}

void Program::drawScopeStatusLine() {
    checkpoint();
    console_.setCursor(layout::kScopeStatusLine.row, layout::kScopeStatusLine.col);
    console_.useNormalColours();
    console_.writeText("F3=Main Menu  F4=");
    writeChoicePair(state.scope.asciiDump, "ENABLE", "DISABLE");
    console_.writeText(" ASCII dump");
}

void Program::onScopeF4() {
    checkpoint();
    const auto& sc = state.scope;
    if (sc.asciiDump) {
        const std::string blanks(layout::kScopeAsciiBlankCols, ' ');
        for (int r = sc.scopeFirstRow + 1; r <= sc.scopeLastRow; r += kRowsPerPair) {
            writeScopeCell(r - 1, layout::kScopeAsciiBaseCol, false, "", blanks);
            console_.setCursor(r, layout::kScopeAsciiBaseCol);
            console_.useReverseColours();
            console_.writeText(blanks);
        }
    }
    state.scope.asciiDump = !state.scope.asciiDump;
    drawScopeStatusLine();
}

}  // namespace quintrel
