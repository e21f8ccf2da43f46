#include "core/program.h"

namespace quintrel {

void Program::runMainLoop() {
    console_.clearScreen();
    keyTraps.reset();
    initProgram();
    // Started in the VT console: the main screen, and its introduction page, come when it
    // is first left for them.
    if (settings_.console.atStart && vt_) runVtConsole();
    if (!state.exit.quitRequested) runMainScreen();
    console_.clearScreen();
    console_.writeLine("");
}

void Program::runMainScreen() {
    drawMainScreen();
    armKeyTraps();
    for (;;) {
        pacer_.waitForNextPass();
        checkpoint();
        if (state.exit.quitRequested) break;
        checkpoint();
        if (state.exit.exitPending) confirmExit();
        checkpoint();
        if (!state.tools.hexToSend.empty()) sendHexStep();
        checkpoint();
        if (state.monitor.testMode > 0) monitorStep();
        checkpoint();
        sendSourceBytes();
        pollModemStatus();
        pollPortDescriptions();
        pollLineErrors();
    }
}

void Program::armKeyTraps() {
    checkpoint();
    static constexpr std::pair<int, void (Program::*)()> kMainMenuHandlers[] = {
        {keyF1, &Program::onKeyF1},     {keyF2, &Program::onKeyF2},       {keyF3, &Program::onKeyF3},
        {keyUp, &Program::onKeyUp},     {keyLeft, &Program::onKeyLeft},   {keyRight, &Program::onKeyRight},
        {keyDown, &Program::onKeyDown},
    };
    for (auto [key, handler] : kMainMenuHandlers) {
        enableKey(key);
        setKeyHandler(key, handler);
    }
    armToolKeys();
}

void Program::armToolKeys() {
    static constexpr std::pair<int, void (Program::*)()> kToolHandlers[] = {
        {keyF5, &Program::onKeyF5}, {keyF6, &Program::onKeyF6}, {keyF7, &Program::onKeyF7},
        {keyF8, &Program::onKeyF8}, {keyF9, &Program::onKeyF9}, {keyF10, &Program::onKeyF10}};
    for (auto [key, handler] : kToolHandlers) {
        enableKey(key);
        setKeyHandler(key, handler);
    }
}

// A held trap that is enabled keeps one press pending, which enableAllKeys then queues.
void Program::holdAllKeys() {
    checkpoint();
    for (int key : kMainMenuKeys) keyTraps.holdKey(key);
    for (int key : kToolKeys) keyTraps.holdKey(key);
}

void Program::enableAllKeys() {
    checkpoint();
    for (int key : kMainMenuKeys) keyTraps.enableKey(key);
    for (int key : kToolKeys) keyTraps.enableKey(key);
}

// Unlike a hold this drops pending presses, and later ones go to the type-ahead, where confirmExit
// polls for its answer. The handlers stay set.
void Program::disableAllKeys() {
    checkpoint();
    for (int key : kMainMenuKeys) keyTraps.disableKey(key);
    for (int key : kToolKeys) keyTraps.disableKey(key);
}

void Program::enableKey(int key) { keyTraps.enableKey(key); }
void Program::holdKey(int key) { keyTraps.holdKey(key); }
void Program::disableKey(int key) { keyTraps.disableKey(key); }

void Program::setKeyHandler(int key, void (Program::*handler)()) {
    keyTraps.setKeyHandler(key, [this, handler] { (this->*handler)(); });
}

// An enabled trap with a new handler; a press taken before is forgotten.
void Program::rearmKey(int key, void (Program::*handler)()) {
    // Disabling first clears the pending press, so enabling cannot queue the old handler.
    disableKey(key);
    enableKey(key);
    setKeyHandler(key, handler);
}

}  // namespace quintrel
