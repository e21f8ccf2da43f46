#pragma once
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/program.h"
#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "pacing/clock.h"
#include "terminal/console.h"
#include "terminal/keyboard.h"
#include "bus/port_bus.h"

namespace quintrel::test {

// Ends a scenario run: thrown by the pacer at the pass limit, or by the key source when the
// program waits for a key that the script will never give.
struct ScenarioEnd {};

// Key presses by script: some ready from the start, others released when a condition first
// holds (checked every time the keyboard takes input, that is at every check point and
// every poll).
class ScriptedKeys final : public KeySource {
public:
    void press(KeyPress key) { ready_.push_back(key); }
    // Ahead of every key pressed so far.
    void pressFirst(KeyPress key) { ready_.push_front(key); }
    void press(const std::vector<KeyPress>& keys) {
        for (auto k : keys) press(k);
    }
    void type(const std::string& text) {
        for (unsigned char c : text) press(charKey(c));
    }
    void when(std::function<bool()> condition, std::vector<KeyPress> keys) {
        triggers_.push_back({std::move(condition), std::move(keys)});
    }
    bool poll(KeyPress& key) override;
    void waitForInput() override;
    // Presses ready and not yet taken.
    std::size_t waiting() const { return ready_.size(); }

private:
    struct Trigger {
        std::function<bool()> condition;
        std::vector<KeyPress> keys;
    };
    void fireTriggers();
    std::deque<KeyPress> ready_;
    std::vector<Trigger> triggers_;
};

// A pacer that moves a manual clock by one millisecond a pass, or to the time a pass was
// asked for if that is sooner, and runs a hook each pass.
class ScenarioPacer final : public Pacer {
public:
    explicit ScenarioPacer(ManualClock& clock) : clock_(clock) {}
    void waitForNextPass() override;
    void passBy(Nanos when) override { passBy_ = earlierOf(passBy_, when); }
    void stopAfter(long passes) { limit_ = passes; }
    void onPass(std::function<void(long)> hook) { hooks_.push_back(std::move(hook)); }
    long passes() const { return passes_; }

private:
    ManualClock& clock_;
    std::optional<Nanos> passBy_;
    long passes_ = 0;
    long limit_ = 1000;
    std::vector<std::function<void(long)>> hooks_;
};

// A simulated device on a UART's line for tests: records what the UART sends, sampled at
// the UART's own format as the line advances; sends bytes to it at that format; and lets a
// test set the modem-status inputs.
class TestLine final : public SimLine {
public:
    void attached(SimUart& uart) override {
        uart_ = &uart;
        uart.txWire().markListened();
        uart.listenTo(&tx_);
    }
    void advance(Nanos now) override {
        if (!uart_) return;
        SimWire& wire = uart_->txWire();
        while (auto frame = receiver_.next(wire, uart_->format())) sent.push_back(frame->byte);
        wire.forgetBefore(receiver_.searchFrom());
        tx_.settleUntil(now);
    }
    // A frame at the UART's format (or at `as`) from `now` on, or from the end of the one
    // before.
    void send(std::uint8_t byte, Nanos now, std::optional<uart::FrameFormat> as = std::nullopt) {
        const uart::FrameFormat format = as.value_or(uart_->format());
        const Nanos start = std::max(now, txFreeAt_);
        tx_.sendFrame(byte, format, start);
        txFreeAt_ = start + format.frameNanos();
    }
    void outputsChanged(SimUart&, bool d, bool r) override {
        dtr = d;
        rts = r;
    }
    // Passive as COM2's default is, and described so: the screen reads as the program's own.
    std::string describe() const override { return "nothing attached"; }
    void setInputs(SimUart& uart, uart::ModemInputs inputs) { uart.setLineInputs(inputs); }

    std::vector<std::uint8_t> sent;
    bool dtr = false;
    bool rts = false;

private:
    SimUart* uart_ = nullptr;
    SimReceiver receiver_;
    SimWire tx_;
    Nanos txFreeAt_ = 0;
};

// A whole program on simulated parts: COM1 with a loop-back plug, COM2 on a test line,
// a manual clock, scripted keys, and a log of every port access.
struct Scenario {
    Scenario();
    // The same, with the keys from a source made on the scenario's clock instead of the script.
    using KeySourceMaker = std::function<std::unique_ptr<KeySource>(const Clock&)>;
    explicit Scenario(const KeySourceMaker& makeKeys);

    // Runs the program from its start until the pacer has made `passes` loop passes (or
    // the program ends by itself); returns true if the program ended by itself. Unless
    // passIntroPage is cleared, one key press ahead of the script ends the introduction page.
    bool run(long passes);
    bool passIntroPage = true;
    // Presses a key at the top of a given loop pass.
    void pressAt(long pass, KeyPress key);
    // Writes a register of a UART straight through the bus, as another program would.
    void poke(std::uint16_t address, std::uint8_t value) { bus.write(address, value); }
    void setDivisor(std::uint16_t base, int divisor);

    ManualClock clock;
    Console console;
    ScriptedKeys keys;
    std::unique_ptr<KeySource> otherKeys;
    Keyboard keyboard{otherKeys ? *otherKeys : static_cast<KeySource&>(keys)};
    SimUart com1{clock};
    SimUart com2{clock};
    LoopbackPlug plug;
    TestLine line2;
    PortBus bus;
    Ports ports{bus};
    ScenarioPacer pacer{clock};
    std::vector<PortAccess> log;
    std::unique_ptr<Program> program;

    std::string text(int row, int col, int length) const { return console.text(row, col, length); }
};

inline KeyPress up() { return scanKey(scan::kUp); }
inline KeyPress down() { return scanKey(scan::kDown); }
inline KeyPress left() { return scanKey(scan::kLeft); }
inline KeyPress right() { return scanKey(scan::kRight); }
inline KeyPress f(int n) { return functionKey(n); }
inline KeyPress enter() { return charKey(13); }

}  // namespace quintrel::test
