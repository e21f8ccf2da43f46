// The fixed parts of the main screen: title block, frame, menu and panel labels, help line.
#include "core/program.h"

namespace quintrel {

namespace {

constexpr char kDoubleTopLeft = static_cast<char>(201);
constexpr char kDoubleTopRight = static_cast<char>(187);
constexpr char kDoubleBottomRight = static_cast<char>(188);
constexpr char kDoubleBottomLeft = static_cast<char>(200);
constexpr char kDoubleHorizontal = static_cast<char>(205);
constexpr char kDoubleVertical = static_cast<char>(186);
constexpr char kArrowUp = 24, kArrowDown = 25, kArrowRight = 26, kArrowLeft = 27;

constexpr const char* kMenuRows[10] = {
    "COM Port                    -----  Modem status  -----",
    "Baud Rate                   Clear to Send        :",
    "Word Length                 Data Set Ready       :",
    "Parity                      Ring Indicator       :",
    "Stop Bits                   Carrier Detect       :",
    "DTR is now                  ----- Delta  Signals -----",
    "RTS is now                  Delta Clear to Send  :",
    "LOOP is now                 Delta Data Set Ready :",
    "TEST is now                 Trailing Edge RI     :",
    "Exit to DOS                 Delta Carrier Detect :",
};

// The frame's inside ends at column 66.
std::string fitted(std::string text, int startColumn) {
    const std::size_t room = static_cast<std::size_t>(66 - startColumn + 1);
    if (text.size() > room) text.resize(room);
    return text;
}

}  // namespace

void Program::writeInfoLines() {
    const std::pair<std::pair<int, int>, std::string> lines[] = {
        {{3, 17}, "Serial port tool for the 8250 UART"},
        {{4, 28}, "COM1: " + described_.com1},
        {{5, 24}, "COM2: " + described_.com2},
        {{6, 34}, "Settings change on the fly"},
    };
    for (const auto& [pos, text] : lines) {
        console_.setCursor(pos.first, pos.second);
        console_.writeLine(fitted(text, pos.second));
    }
}

void Program::drawMainScreen() {
    dispatchKeyEvents();
    console_.clearScreen();
    console_.setCursor(2, 15);
    console_.writeLine("Quintrel V2.0");
    writeInfoLines();

    console_.setCursor(1, 13);
    console_.writeText(std::string(1, kDoubleTopLeft));
    console_.writeText(std::string(53, kDoubleHorizontal));
    console_.writeLine(std::string(1, kDoubleTopRight));
    for (int row = 2; row <= 6; ++row) {
        console_.setCursor(row, 67);
        console_.writeLine(std::string(1, kDoubleVertical));
    }
    console_.setCursor(7, 67);
    console_.writeLine(std::string(1, kDoubleBottomRight));
    for (int col = 66; col >= 14; --col) {
        console_.setCursor(7, col);
        console_.writeLine(std::string(1, kDoubleHorizontal));
    }
    console_.setCursor(7, 13);
    console_.writeLine(std::string(1, kDoubleBottomLeft));
    for (int row = 6; row >= 2; --row) {
        console_.setCursor(row, 13);
        console_.writeLine(std::string(1, kDoubleVertical));
    }

    if (!state.introShown) showIntroPage();

    for (int i = 0; i < 10; ++i) {
        console_.setCursor(9 + i, 13);
        console_.writeLine(kMenuRows[i]);
    }
    writeValueField(9, tables.comPortNames[state.comPort]);
    refreshAllSettings();
}

void Program::drawHelpLine() {
    dispatchKeyEvents();
    console_.setCursor(22, 5);
    console_.writeText(std::string("Use the ") + kArrowUp + kArrowDown + " keys to choose a function.");
    console_.writeText(std::string("  Use the ") + kArrowLeft + " " + kArrowRight);
    console_.writeLine(" keys to change a value.");
}

}  // namespace quintrel
