// The way out: "Exit to DOS" set to YES asks, Return ends the program, any other key stays.
#include "core/program.h"
#include "core/console_layout.h"

namespace quintrel {

void Program::toggleExitItem() {
    checkpoint();
    state.exit.exitPending = !state.exit.exitPending;
}

void Program::confirmExit() {
    checkpoint();
    disableAllKeys();
    writeValueField(layout::kExitRow, "YES");
    // Keys typed before the question never answer it.
    while (!keyboard_.pollKey().empty()) {
    }
    showExitPrompt();
    std::string answer;
    do {
        pacer_.waitForNextPass();
        answer = keyboard_.pollKey();
    } while (answer.empty());
    if (answer == "\r") state.exit.quitRequested = true;
    if (!state.exit.quitRequested) cancelExit();
}

void Program::showExitPrompt() {
    checkpoint();
    console_.setCursor(layout::kHelpLine.row, layout::kHelpLine.col);
    console_.writeText("       Touch the <RETURN> key to exit or any other");
    console_.writeText(" key to continue...     ");
}

void Program::cancelExit() {
    checkpoint();
    state.exit.exitPending = false;
    writeValueField(layout::kExitRow, "NO ");
    drawHelpLine();
    enableAllKeys();
}

}  // namespace quintrel
