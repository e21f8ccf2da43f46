// Menu navigation: Up and Down move the pointer, Left and Right hand the change to the
// routine of the item under it.
#include "core/program.h"

namespace quintrel {

namespace {
constexpr int kPointerColumn = 26;
constexpr char kPointerGlyph = 26;
}  // namespace

void Program::onKeyUp() {
    dispatchKeyEvents();
    state.prevItem = state.curItem;
    state.curItem = state.curItem == 1 ? state.itemCount : static_cast<std::int16_t>(state.curItem - 1);
    movePointer();
}

void Program::onKeyDown() {
    dispatchKeyEvents();
    state.prevItem = state.curItem;
    state.curItem = state.curItem == state.itemCount ? std::int16_t{1} : static_cast<std::int16_t>(state.curItem + 1);
    movePointer();
}

void Program::onKeyLeft() {
    dispatchKeyEvents();
    state.step = -1;
    runCurrentItem();
}

void Program::onKeyRight() {
    dispatchKeyEvents();
    state.step = 1;
    runCurrentItem();
}

void Program::runCurrentItem() {
    // The routine of each menu item; a curItem outside 1 to 10 runs nothing.
    switch (state.curItem) {
        case 1: selectComPort(); break;
        case 2: applyBaudRate(); break;
        case 3: applyWordLength(); break;
        case 4: applyParity(); break;
        case 5: applyStopBits(); break;
        case 6: applyDtr(); break;
        case 7: applyRts(); break;
        case 8: applyLoop(); break;
        case 9: changeTestMode(); break;
        case 10: toggleExitItem(); break;
        default: break;
    }
}

void Program::movePointer() {
    dispatchKeyEvents();
    console_.setColours(7, 0);
    holdAllKeys();
    console_.setCursor(state.prevItem + state.menuFirstRow - 1, kPointerColumn);
    console_.writeLine(" ");
    console_.setCursor(state.curItem + state.menuFirstRow - 1, kPointerColumn);
    console_.writeLine(std::string(1, kPointerGlyph));
    enableAllKeys();
}

}  // namespace quintrel
