// F6 on the main screen: a break on the selected port, the line held at space for a
// quarter of a second by the LCR's break bit.
#include "core/program.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {
// Passes of about a millisecond: a quarter of a second.
constexpr int kBreakPasses = 250;
}  // namespace

void Program::onKeyF6() {
    checkpoint();
    holdAllKeys();
    sendBreak();
    enableAllKeys();
}

void Program::sendBreak() {
    const std::string name = tables.comPortNames[state.settings.comPort].substr(0, 4);
    writeToolLine("Sending a break on " + name + "...");
    const int lcr = port().lineControlPort;
    const int saved = ports_.readPort(lcr);
    ports_.writePort(lcr, saved | uart::kLcrBreak);
    for (int pass = 0; pass < kBreakPasses; ++pass) {
        pacer_.keepFastTick();
        pacer_.waitForNextPass();
    }
    ports_.writePort(lcr, saved & ~uart::kLcrBreak);
    writeToolLine("Break sent on " + name + " (0.25 s)");
}

}  // namespace quintrel
