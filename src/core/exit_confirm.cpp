// The way out: "Exit to DOS" set to YES asks, Return ends the program, any other key stays.
#include "core/program.h"

namespace quintrel {

void Program::toggleExitItem() {
    dispatchKeyEvents();
    state.exitPending = !state.exitPending;
}

void Program::confirmExit() {
    dispatchKeyEvents();
    disableAllKeys();
    writeValueField(18, "YES");
    // Keys typed before the question never answer it.
    while (!keyboard_.pollKey().empty()) {
    }
    showExitPrompt();
    std::string answer;
    do {
        pacer_.waitForNextPass();
        answer = keyboard_.pollKey();
    } while (answer.empty());
    if (answer == "\r") state.quitRequested = true;
    if (!state.quitRequested) cancelExit();
}

void Program::showExitPrompt() {
    dispatchKeyEvents();
    console_.setCursor(22, 5);
    console_.writeText("       Touch the <RETURN> key to exit or any other");
    console_.writeText(" key to continue...     ");
}

void Program::cancelExit() {
    dispatchKeyEvents();
    state.exitPending = false;
    writeValueField(18, "NO ");
    drawHelpLine();
    enableAllKeys();
}

}  // namespace quintrel
