// F5 on the main screen: the selected port's rate, word length and parity found by
// listening to what arrives at each setting, every setting made through the menu's own
// routines, so that the fields show it and the chip gets the register sequence of a step.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/program.h"
#include "line_control/settings_search.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {

// A setting is judged on what one burst of a talking device gives; a burst may be short,
// so the find waits this long for more before it judges on what it has.
constexpr int kQuietFrames = 3;
// How long one setting is listened to at most, in passes of about a millisecond: about a
// second and a half more than a talker's pause between lines.
constexpr int kListenPasses = 2500;
constexpr int kMinQuietPasses = 5;

std::string trimmed(const std::string& name) { return name.substr(0, name.find_last_not_of(' ') + 1); }

std::string formatName(const LineSetting& s) {
    return std::string(s.wordLengthIndex == 3 ? "7" : "8") + "NEO"[s.parityIndex - 1] + "1";
}

constexpr std::uint8_t kEventBits = uart::kLsrDataReady | uart::kLsrOverrun | uart::kLsrParityError |
                                   uart::kLsrFramingError | uart::kLsrBreak;

int percent(double share) { return static_cast<int>(share * 100 + 0.5); }

}  // namespace

void Program::onKeyF5() {
    checkpoint();
    holdAllKeys();
    findLineSettings();
    enableAllKeys();
}

void Program::findLineSettings() {
    const std::string name = tables.comPortNames[state.settings.comPort].substr(0, 4);
    const SavedLine saved = saveLineRegisters();
    // Keys typed before the find never stop it.
    while (!keyboard_.pollKey().empty()) {
    }
    // A device that is away hears nothing at any setting: that says nothing of the line.
    if (ports_.away(port().dataPort)) {
        writeToolLine("Find stopped on " + name + ": its device is away; settings as they were");
        return;
    }
    SettingsSearch search(tables.baudCount);
    auto verdict = SettingsSearch::Verdict::searching;
    while (verdict == SettingsSearch::Verdict::searching) {
        const LineSetting setting = search.current();
        applyLineSetting(setting);
        writeToolLine("Listening at " + trimmed(tables.baudNames[setting.baudIndex]) + " " + formatName(setting) +
                      "...  any key stops");
        LineSample sample;
        const ListenEnd end = listenToLine(sample, tables.baudDivisors[setting.baudIndex], setting.wordLengthIndex + 4);
        if (end != ListenEnd::heard) {
            restoreLineRegisters(saved);
            writeToolLine("Find stopped on " + name + (end == ListenEnd::deviceAway ? ": its device went away;" : ":") +
                          " settings as they were");
            return;
        }
        verdict = search.take(sample);
        state.tools.findSteps = static_cast<std::int16_t>(search.steps());
    }
    if (verdict == SettingsSearch::Verdict::found) {
        const LineSetting best = search.best();
        applyLineSetting(best);
        const LineSetting second = SettingsSearch::formatSetting(search.secondFormat(), best.baudIndex);
        char text[80];
        std::snprintf(text, sizeof text, "%s: %s %s, %d%% of %d bytes clean (next best %s: %d%%)", name.c_str(),
                      trimmed(tables.baudNames[best.baudIndex]).c_str(), formatName(best).c_str(),
                      percent(search.bestShare()), search.bytesAtBest(), formatName(second).c_str(),
                      percent(search.secondShare()));
        writeToolLine(text);
        return;
    }
    restoreLineRegisters(saved);
    switch (verdict) {
        case SettingsSearch::Verdict::nothingHeard:
            writeToolLine("Nothing heard on " + name + ": settings as they were");
            break;
        case SettingsSearch::Verdict::alike:
            writeToolLine(name + " reads alike at every rate, without line errors (a pty?): settings as they were");
            break;
        default:
            writeToolLine("No setting reads clearly best on " + name + ": settings as they were");
            break;
    }
}

// Each field set through its routine, as a step of one would set it.
void Program::applyLineSetting(const LineSetting& setting) {
    const std::int16_t step = state.menu.step;
    state.menu.step = 0;
    state.settings.baudIndex = setting.baudIndex;
    applyBaudRate();
    state.settings.wordLengthIndex = setting.wordLengthIndex;
    applyWordLength();
    state.settings.parityIndex = setting.parityIndex;
    applyParity();
    state.settings.stopBitsIndex = 1;
    applyStopBits();
    state.menu.step = step;
}

// Listens at the current setting until a sample's worth of bytes has come, the line has
// been quiet a while after some, or the time is up; or until a key stops the find, or the
// port's device goes away.
Program::ListenEnd Program::listenToLine(LineSample& sample, int divisor, int dataBits) {
    const std::int64_t clock = settings_.uartClock[state.settings.comPort];
    const int framePasses = static_cast<int>(std::int64_t{divisor} * 16 * 11 * 1000 / clock) + 1;
    const int quietPasses = std::max(kMinQuietPasses, kQuietFrames * framePasses);
    const int limit = std::max(kListenPasses, 4 * SettingsSearch::kSampleBytes * framePasses);
    // What the receiver holds from the setting before, and the frame it is in, are no sample.
    bool settling = true;
    ports_.readPort(port().lineStatusPort);
    ports_.readPort(port().dataPort);
    int lastHeard = -1;
    for (int pass = 0; pass < limit; ++pass) {
        pacer_.keepFastTick();
        pacer_.waitForNextPass();
        if (keyPressedDuringFind()) return ListenEnd::keyPressed;
        const auto lsr = static_cast<std::uint8_t>(ports_.readPort(port().lineStatusPort));
        if (ports_.away(port().dataPort)) return ListenEnd::deviceAway;
        const bool ready = lsr & uart::kLsrDataReady;
        std::optional<std::uint8_t> byte;
        if (ready) byte = static_cast<std::uint8_t>(ports_.readPort(port().dataPort));
        if (!(lsr & kEventBits)) {
            if (lastHeard >= 0 && pass - lastHeard > quietPasses && sample.bytes >= SettingsSearch::kMinBytes) break;
            continue;
        }
        lastHeard = pass;
        if (ready) pacer_.hurryNextPass();
        if (std::exchange(settling, false)) continue;
        sample.add(lsr, byte, dataBits);
        if (sample.bytes >= SettingsSearch::kSampleBytes) break;
    }
    return ListenEnd::heard;
}

// Any key: one typed, or a press of a trapped key, held meanwhile, that will run after.
bool Program::keyPressedDuringFind() {
    if (!keyboard_.pollKey().empty()) return true;
    for (int key = 1; key <= kTrapCount; ++key)
        if (keyTraps.trap(key).pending) return true;
    return false;
}

Program::SavedLine Program::saveLineRegisters() {
    SavedLine saved;
    const int lcr = port().lineControlPort;
    saved.lcr = static_cast<std::uint8_t>(ports_.readPort(lcr));
    ports_.writePort(lcr, saved.lcr | uart::kLcrDlab);
    {
        NoCheckpoint latchWindow(*this);
        saved.divisorLow = static_cast<std::uint8_t>(ports_.readPort(port().divisorLowPort));
        saved.divisorHigh = static_cast<std::uint8_t>(ports_.readPort(port().divisorHighPort));
        ports_.writePort(lcr, saved.lcr);
    }
    return saved;
}

// The registers as they were, then every field read back from them.
void Program::restoreLineRegisters(const SavedLine& saved) {
    const int lcr = port().lineControlPort;
    ports_.writePort(lcr, saved.lcr | uart::kLcrDlab);
    {
        NoCheckpoint latchWindow(*this);
        ports_.writePort(port().divisorLowPort, saved.divisorLow);
        ports_.writePort(port().divisorHighPort, saved.divisorHigh);
        ports_.writePort(lcr, saved.lcr);
    }
    state.settings.baudIndex = state.settings.wordLengthIndex = state.settings.parityIndex = 0;
    state.settings.stopBitsIndex = 0;
    applyBaudRate();
    applyWordLength();
    applyParity();
    applyStopBits();
}

}  // namespace quintrel
