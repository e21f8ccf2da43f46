// Menu navigation: Up and Down move the pointer, Left and Right hand the change to the
// routine of the item under it.
#include "core/program.h"
#include "core/console_layout.h"

namespace quintrel {

namespace {
constexpr char kPointerGlyph = 26;  // the right-arrow glyph
}  // namespace

void Program::onKeyUp() {
    checkpoint();
    state.menu.prevItem = state.menu.curItem;
    state.menu.curItem = state.menu.curItem == 1 ? state.menu.itemCount : static_cast<std::int16_t>(state.menu.curItem - 1);
    movePointer();
}

void Program::onKeyDown() {
    checkpoint();
    state.menu.prevItem = state.menu.curItem;
    state.menu.curItem = state.menu.curItem == state.menu.itemCount ? std::int16_t{1} : static_cast<std::int16_t>(state.menu.curItem + 1);
    movePointer();
}

void Program::onKeyLeft() {
    checkpoint();
    state.menu.step = -1;
    runCurrentItem();
}

void Program::onKeyRight() {
    checkpoint();
    state.menu.step = 1;
    runCurrentItem();
}

void Program::runCurrentItem() {
    // The routine of each menu item; a curItem outside 1 to 10 runs nothing.
    switch (state.menu.curItem) {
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
    checkpoint();
    console_.useNormalColours();
    holdAllKeys();
    console_.setCursor(state.menu.prevItem + state.menu.menuFirstRow - 1, layout::kPointerCol);
    console_.writeLine(" ");
    console_.setCursor(state.menu.curItem + state.menu.menuFirstRow - 1, layout::kPointerCol);
    console_.writeLine(std::string(1, kPointerGlyph));
    enableAllKeys();
}

}  // namespace quintrel
