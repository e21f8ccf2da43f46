// The display toggles F1 (ASCII/HEX) and F2 (echo) and the status line on row 25.
#include "core/program.h"
#include "core/console_layout.h"

namespace quintrel {

// In terminal mode the toggles only flip their flag: the mode reads it for later bytes,
// and the trap states stay as the mode set them.
void Program::onKeyF1() {
    checkpoint();
    state.monitor.asciiMode = !state.monitor.asciiMode;
    if (state.terminal.terminalActive) return;
    holdAllKeys();
    if (state.monitor.testMode != 0) {
        // HEX display's low digits on the monitor's second row do not belong to ASCII.
        console_.setCursor(layout::kMonitorLowRow, 1);
        console_.writeLine(std::string(layout::kScreenCols, ' '));
    }
    drawStatusLine();
    enableAllKeys();
}

void Program::onKeyF2() {
    checkpoint();
    state.monitor.localEcho = !state.monitor.localEcho;
    if (state.terminal.terminalActive) return;
    holdAllKeys();
    drawStatusLine();
    enableAllKeys();
}

void Program::drawStatusLine() {
    checkpoint();
    console_.setCursor(layout::kStatusLine.row, layout::kStatusLine.col);
    console_.useNormalColours();
    console_.writeText("F1=");
    writeChoicePair(state.monitor.asciiMode, "ASCII", "HEX");
    console_.writeText(" toggle   F2=Local ");
    writeChoicePair(state.monitor.localEcho, "ECHO", "NOECHO");
    console_.writeText(" toggle  F3=Terminal Mode");
    console_.setCursor(layout::kHome.row, layout::kHome.col);
}

}  // namespace quintrel
