// Baud rate, word length, parity and stop bits: each read back from the LCR and divisor
// latch when its index is 0, otherwise stepped by `step` with a read-modify-write of the LCR.
#include "core/program.h"

namespace quintrel {

namespace {
constexpr int kValueColumn = 28;
constexpr std::uint8_t kDlabOnly = 0x80;
}  // namespace

std::int16_t Program::stepped(std::int16_t index, std::int16_t count) const {
    index = static_cast<std::int16_t>(index + state.step);
    if (index < 1) index = count;
    if (index > count) index = 1;
    return index;
}

void Program::writeValueField(int row, const std::string& text) {
    console_.setCursor(row, kValueColumn);
    console_.writeLine(text);
}

void Program::applyBaudRate() {
    dispatchKeyEvents();
    const int lcr = port().lineControlPort;
    const int saved = ports_.readPort(lcr);
    ports_.writePort(lcr, kDlabOnly);
    {
        // No handler may reach the UART while the divisor latch is switched in.
        NoCheckpoint latchWindow(*this);
        if (state.baudIndex == 0) {
            const int low = ports_.readPort(port().divisorLowPort);
            const int high = ports_.readPort(port().divisorHighPort);
            const int divisor = high * 256 + low;
            for (std::int16_t i = 1; i <= tables.baudCount; ++i)
                if (tables.baudDivisors[i] == divisor) state.baudIndex = i;
        } else {
            state.baudIndex = stepped(state.baudIndex, tables.baudCount);
            const int divisor = tables.baudDivisors[state.baudIndex];
            const int high = divisor / 256;
            const int low = divisor - 256 * high;
            ports_.writePort(port().divisorLowPort, low);
            ports_.writePort(port().divisorHighPort, high);
        }
        ports_.writePort(lcr, saved);
    }
    // Entry 0 is the empty text: an unknown divisor leaves the field as it was.
    writeValueField(10, tables.baudNames[state.baudIndex]);
}

void Program::applyWordLength() {
    dispatchKeyEvents();
    const int lcr = port().lineControlPort;
    const int saved = ports_.readPort(lcr);
    if (state.wordLengthIndex == 0) {
        state.wordLengthIndex = static_cast<std::int16_t>((saved & 0x03) + 1);
    } else {
        state.wordLengthIndex = stepped(state.wordLengthIndex, tables.wordLengthCount);
        ports_.writePort(lcr, (saved & 0xFC) | (state.wordLengthIndex - 1));
    }
    writeValueField(11, tables.wordLengthNames[state.wordLengthIndex]);
}

void Program::applyParity() {
    dispatchKeyEvents();
    const int lcr = port().lineControlPort;
    const int saved = ports_.readPort(lcr);
    if (state.parityIndex == 0) {
        // Without bit 3 there is no parity, whatever bit 4 holds.
        switch (saved & 0x18) {
            case 0x18: state.parityIndex = 2; break;
            case 0x08: state.parityIndex = 3; break;
            default: state.parityIndex = 1; break;
        }
    } else {
        state.parityIndex = stepped(state.parityIndex, tables.parityCount);
        switch (state.parityIndex) {
            case 1: ports_.writePort(lcr, saved & 0xE7); break;
            case 2: ports_.writePort(lcr, saved | 0x18); break;
            default: ports_.writePort(lcr, (saved & 0xE7) | 0x08); break;
        }
    }
    writeValueField(12, tables.parityNames[state.parityIndex]);
}

void Program::applyStopBits() {
    dispatchKeyEvents();
    const int lcr = port().lineControlPort;
    const int saved = ports_.readPort(lcr);
    if (state.stopBitsIndex == 0) {
        if ((saved & 0x04) == 0) state.stopBitsIndex = 1;
        else if ((saved & 0x03) == 0) state.stopBitsIndex = 2;  // 5-bit words: one and a half
        else state.stopBitsIndex = 3;
    } else {
        // "1 1/2" and "2    " write the same bit; the chip picks by the word length.
        state.stopBitsIndex = stepped(state.stopBitsIndex, tables.stopBitCount);
        ports_.writePort(lcr, state.stopBitsIndex == 1 ? (saved & 0xFB) : (saved | 0x04));
    }
    writeValueField(13, tables.stopBitNames[state.stopBitsIndex]);
}

}  // namespace quintrel
