// The fixed parts of the main screen: title block, frame, menu and panel labels, help line.
#include <algorithm>

#include "core/program.h"
#include "core/console_layout.h"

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

// Information lines stay inside the frame.
std::string fitted(std::string text, int startColumn) {
    const std::size_t room = static_cast<std::size_t>(layout::kFrameRightCol - startColumn);
    if (text.size() > room) text.resize(room);
    return text;
}

// An information line starts at its place in the title block, or as far to the left as its
// text needs (a long device name, a note that the device is away), never over the frame.
int infoLineStart(int index, std::size_t length) {
    const int fits = layout::kFrameRightCol - static_cast<int>(std::min<std::size_t>(length, 80));
    return std::max(layout::kFrameLeftCol + 2, std::min(layout::kInfoLines[index].col, fits));
}

}  // namespace

constexpr const char* kDescribedNames[2] = {"COM1: ", "COM2: "};

// "COM1: " and the port's description; one too long for the frame, even moved to its left
// edge, loses its beginning, since the end of a device path (an adapter's serial number)
// is what tells two apart.
std::string portInfoText(int port, const std::string& description) {
    const std::string label = kDescribedNames[port];
    const std::size_t room = static_cast<std::size_t>(layout::kFrameRightCol - infoLineStart(1 + port, 80));
    if (label.size() + description.size() <= room) return label + description;
    const std::string cut = "...";
    return label + cut + description.substr(description.size() - (room - label.size() - cut.size()));
}

// Padded so that what the text drawn `before` covered is blanked.
void Program::writeInfoLine(int index, std::string text, const std::string& before) {
    const int start = infoLineStart(index, text.size());
    const int startBefore = infoLineStart(index, before.size());
    const int from = std::min(start, startBefore);
    text.insert(0, static_cast<std::size_t>(start - from), ' ');
    const std::size_t width = before.size() + static_cast<std::size_t>(startBefore - from);
    if (text.size() < width) text.resize(width, ' ');
    console_.setCursor(layout::kInfoLines[index].row, from);
    console_.writeLine(fitted(std::move(text), from));
}

void Program::writeInfoLines() {
    for (int port = 0; port < 2; ++port) shownDescriptions_[port] = ports_.describe(kComBases[port]);
    writeInfoLine(0, "Serial port tool for the 8250 UART");
    writeInfoLine(1, portInfoText(0, shownDescriptions_[0]));
    writeInfoLine(2, portInfoText(1, shownDescriptions_[1]));
    shownNotice_ = currentNotice();
    writeInfoLine(3, shownNotice_);
}

std::string Program::currentNotice() const {
    std::string notice = noticeSource_ ? noticeSource_() : std::string();
    return notice.empty() ? "Settings change on the fly" : notice;
}

// A port's description changes with its link (a setting the server refused, say), the notice
// with what happens outside (the capture log stops): its info line is drawn again then, with
// the menu keys held as for any redraw, and not otherwise.
void Program::pollPortDescriptions() {
    for (int port = 0; port < 2; ++port) {
        std::string text = ports_.describe(kComBases[port]);
        if (text == shownDescriptions_[port]) continue;
        holdAllKeys();
        const std::string before = portInfoText(port, shownDescriptions_[port]);
        shownDescriptions_[port] = std::move(text);
        writeInfoLine(1 + port, portInfoText(port, shownDescriptions_[port]), before);
        enableAllKeys();
    }
    if (!noticeSource_) return;
    std::string notice = currentNotice();
    if (notice == shownNotice_) return;
    holdAllKeys();
    const std::string before = shownNotice_;
    shownNotice_ = std::move(notice);
    writeInfoLine(3, shownNotice_, before);
    enableAllKeys();
}

void Program::drawMainScreen() {
    checkpoint();
    console_.clearScreen();
    console_.setCursor(layout::kTitle.row, layout::kTitle.col);
    console_.writeLine("Quintrel V" QUINTREL_TITLE_VERSION);
    writeInfoLines();

    drawFrame();

    if (!state.menu.introShown) showIntroPage();

    for (int i = 0; i < 10; ++i) {
        console_.setCursor(layout::kComPortRow + i, layout::kMenuLabelCol);
        console_.writeLine(kMenuRows[i]);
    }
    writeValueField(layout::kComPortRow, tables.comPortNames[state.settings.comPort]);
    refreshAllSettings();
}

// Top edge left to right, right side down, bottom edge right to left, left side up.
void Program::drawFrame() {
    using namespace layout;
    const int top = kFrameTopRow, bottom = kFrameBottomRow, left = kFrameLeftCol, right = kFrameRightCol;
    console_.setCursor(top, left);
    console_.writeText(std::string(1, kDoubleTopLeft));
    console_.writeText(std::string(right - left - 1, kDoubleHorizontal));
    console_.writeLine(std::string(1, kDoubleTopRight));
    for (int row = top + 1; row < bottom; ++row) {
        console_.setCursor(row, right);
        console_.writeLine(std::string(1, kDoubleVertical));
    }
    console_.setCursor(bottom, right);
    console_.writeLine(std::string(1, kDoubleBottomRight));
    for (int col = right - 1; col > left; --col) {
        console_.setCursor(bottom, col);
        console_.writeLine(std::string(1, kDoubleHorizontal));
    }
    console_.setCursor(bottom, left);
    console_.writeLine(std::string(1, kDoubleBottomLeft));
    for (int row = bottom - 1; row > top; --row) {
        console_.setCursor(row, left);
        console_.writeLine(std::string(1, kDoubleVertical));
    }
}

void Program::drawHelpLine() {
    checkpoint();
    console_.setCursor(layout::kHelpLine.row, layout::kHelpLine.col);
    console_.writeText(std::string("Use the ") + kArrowUp + kArrowDown + " keys to choose a function.");
    console_.writeText(std::string("  Use the ") + kArrowLeft + " " + kArrowRight);
    console_.writeLine(" keys to change a value.");
}

}  // namespace quintrel
