#include "support/scenario.h"

namespace quintrel::test {

void ScriptedKeys::fireTriggers() {
    for (auto it = triggers_.begin(); it != triggers_.end();) {
        if (it->condition()) {
            for (auto k : it->keys) ready_.push_back(k);
            // Erased once fired, so its keys are released a single time.
            it = triggers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ScriptedKeys::poll(KeyPress& key) {
    fireTriggers();
    if (ready_.empty()) return false;
    key = ready_.front();
    ready_.pop_front();
    return true;
}

void ScriptedKeys::waitForInput() {
    fireTriggers();
    if (ready_.empty()) throw ScenarioEnd{};
}

void ScenarioPacer::waitForNextPass() {
    // Time always moves on, by a nanosecond at least, so that a run of passes ends.
    const Nanos now = clock_.now();
    const Nanos step = passBy_ ? std::clamp<Nanos>(*passBy_ - now, 1, kMillisecond) : kMillisecond;
    passBy_.reset();
    clock_.advance(step);
    ++passes_;
    if (passes_ > limit_) throw ScenarioEnd{};
    for (auto& hook : hooks_) hook(passes_);
}

Scenario::Scenario() : Scenario(KeySourceMaker{}) {}

Scenario::Scenario(const KeySourceMaker& makeKeys) : otherKeys(makeKeys ? makeKeys(clock) : nullptr) {
    com1.connect(&plug);
    com2.connect(&line2);
    bus.attach(kCom1Base, &com1);
    bus.attach(kCom2Base, &com2);
    ports.setObserver([this](const PortAccess& a) { log.push_back(a); });
    program = std::make_unique<Program>(console, keyboard, ports, pacer);
    program->setClock(clock);
}

bool Scenario::run(long passes) {
    pacer.stopAfter(passes);
    if (passIntroPage) keys.pressFirst(charKey(' '));
    try {
        program->runMainLoop();
        return true;
    } catch (const ScenarioEnd&) {
        return false;
    }
}

void Scenario::pressAt(long pass, KeyPress key) {
    pacer.onPass([this, pass, key](long now) {
        if (now == pass) keys.press(key);
    });
}

void Scenario::setDivisor(std::uint16_t base, int divisor) {
    const std::uint8_t lcr = bus.read(base + 3);
    // Bit 7 turns base and base + 1 into the divisor latch: 1047 goes out as 0x17, then 0x04.
    bus.write(base + 3, lcr | 0x80);
    bus.write(base, divisor & 0xFF);
    bus.write(base + 1, (divisor >> 8) & 0xFF);
    bus.write(base + 3, lcr);
}

}  // namespace quintrel::test
