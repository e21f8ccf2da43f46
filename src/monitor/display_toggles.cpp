// The display toggles F1 (ASCII/HEX) and F2 (echo) and the status line on row 25.
#include "core/program.h"

namespace quintrel {

void Program::onKeyF1() { dispatchKeyEvents(); }
void Program::onKeyF2() { dispatchKeyEvents(); }

void Program::drawStatusLine() {
    dispatchKeyEvents();
    const auto normal = [this] { console_.setColours(7, 0); };
    const auto reverse = [this] { console_.setColours(0, 7); };
    console_.setCursor(25, 3);
    normal();
    console_.writeText("F1=");
    if (state.asciiMode) {
        reverse();
        console_.writeText("ASCII");
        normal();
        console_.writeText("/HEX");
    } else {
        console_.writeText("ASCII/");
        reverse();
        console_.writeText("HEX");
        normal();
    }
    console_.writeText(" toggle   F2=Local ");
    if (state.localEcho) {
        reverse();
        console_.writeText("ECHO");
        normal();
        console_.writeText("/NOECHO");
    } else {
        console_.writeText("ECHO/");
        reverse();
        console_.writeText("NOECHO");
        normal();
    }
    console_.writeText(" toggle  F3=Terminal Mode");
    console_.setCursor(1, 1);
}

}  // namespace quintrel
