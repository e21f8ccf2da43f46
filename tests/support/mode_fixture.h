#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bus/uart_registers.h"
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

    // Types `paste` once `ready` holds and runs until all of it has reached the far end:
    // the share of the line it took from its first byte to its last, 0 when it never
    // arrived whole within the passes. The test checks sent() for its order.
    double lineShareOfPaste(const std::string& paste, std::function<bool()> ready) {
        std::vector<KeyPress> presses;
        for (unsigned char c : paste) presses.push_back(charKey(c));
        typeWhen(std::move(ready), presses);
        std::optional<Nanos> firstAt, lastAt;
        pacer.onPass([&](long) {
            com1.advance(clock.now());
            if (!firstAt && !far.sent.empty()) firstAt = clock.now();
            if (far.sent.size() < paste.size()) return;
            lastAt = clock.now();
            throw ScenarioEnd{};
        });
        run(100'000);
        if (!lastAt || *lastAt == *firstAt) return 0;
        const Nanos frame = com1.format().frameNanos();
        return static_cast<double>(paste.size() - 1) * frame / static_cast<double>(*lastAt - *firstAt);
    }

    // The port accesses of every pass made from now on that began and ended in a data mode.
    void recordModePasses() {
        pacer.onPass([this](long) {
            const bool inMode = inTerminal() || inScope();
            if (inMode && passStart_) modePasses.emplace_back(log.begin() + *passStart_, log.end());
            passStart_ = inMode ? std::optional<std::size_t>(log.size()) : std::nullopt;
        });
    }
    std::vector<std::vector<PortAccess>> modePasses;

private:
    std::optional<std::size_t> passStart_;
};

// The registers a pass reads after its last write (the key it sent), by name: "LSR DATA"
// for a line-status read and a data read.
inline std::string receiveSideOf(const std::vector<PortAccess>& pass, std::uint16_t base) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < pass.size(); ++i)
        if (pass[i].write) from = i + 1;
    std::string names;
    for (std::size_t i = from; i < pass.size(); ++i) {
        const int offset = pass[i].port - base;
        if (!names.empty()) names += ' ';
        names += offset == uart::kLineStatus ? "LSR" : offset == uart::kData ? "DATA" : std::to_string(offset);
    }
    return names;
}

// Checks that the receive side of every recorded pass read the line status once, and the
// data register only after it showed a byte; returns how many bytes were read.
inline int bytesReadOneLineStatusAPass(const ModeScenario& s) {
    EXPECT_GE(s.modePasses.size(), 20u);
    int dataReads = 0;
    for (const auto& pass : s.modePasses) {
        const std::string side = receiveSideOf(pass, kCom1Base);
        EXPECT_TRUE(side == "LSR" || side == "LSR DATA") << side;
        dataReads += side == "LSR DATA";
    }
    return dataReads;
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
inline std::string glyph(int code) { return std::string(1, static_cast<char>(code)); }

}  // namespace quintrel::test
