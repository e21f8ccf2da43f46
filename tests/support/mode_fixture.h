#pragma once
#include <string>
#include <vector>

#include "support/scenario.h"

namespace quintrel::test {

// A whole program with COM1 on a test line instead of the loop-back plug, so that a test
// sees exactly what was sent and decides what is received.
struct ModeScenario : Scenario {
    TestLine far;
    ModeScenario() { com1.connect(&far); }

    // F1 (when asked for ASCII) and F3 on the first passes of the main menu.
    void enterMode(bool ascii) {
        long pass = 1;
        if (ascii) pressAt(pass++, f(1));
        pressAt(pass, f(3));
    }
    bool inTerminal() const { return program->state.terminal.terminalActive; }
    bool inScope() const { return program->keyTraps.trap(keyF4).enabled; }
    // Keys typed once the condition first holds (they go to the type-ahead together).
    void typeWhen(std::function<bool()> condition, std::vector<KeyPress> presses) {
        keys.when(std::move(condition), std::move(presses));
    }
    // Bytes arriving at COM1, one a pass from the first pass at which the condition holds.
    void receiveWhen(std::function<bool()> condition, std::vector<std::uint8_t> bytes) {
        pacer.onPass([this, condition, bytes, next = std::size_t{0}, started = false](long) mutable {
            if (!started) started = condition();
            if (started && next < bytes.size()) far.send(bytes[next++], clock.now());
        });
    }
    std::string sent() const { return std::string(far.sent.begin(), far.sent.end()); }
};

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
inline std::string glyph(int code) { return std::string(1, static_cast<char>(code)); }

}  // namespace quintrel::test
