// Baud rate, word length, parity and stop bits: each read back from the LCR and divisor
// latch when its index is 0, otherwise stepped by `step` with a read-modify-write of the LCR.
#include "core/program.h"
#include "core/console_layout.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {
// The baud routine sets DLAB alone: every other LCR bit cleared until the restore.
constexpr std::uint8_t kDlabOnly = uart::kLcrDlab;
constexpr int kParityBits = uart::kLcrParityEnable | uart::kLcrEvenParity;
constexpr int kEvenParity = uart::kLcrParityEnable | uart::kLcrEvenParity;
constexpr int kOddParity = uart::kLcrParityEnable;
}  // namespace

void Program::applyBaudRate() {
    checkpoint();
    const int lcr = port().lineControlPort;
    const int saved = ports_.readPort(lcr);
    ports_.writePort(lcr, kDlabOnly);
    {
        // No handler may reach the UART while the divisor latch is switched in.
        NoCheckpoint latchWindow(*this);
        if (state.settings.baudIndex == 0) {
            const int low = ports_.readPort(port().divisorLowPort);
            const int high = ports_.readPort(port().divisorHighPort);
            const int divisor = high * 256 + low;
            for (std::int16_t i = 1; i <= tables.baudCount; ++i)
                if (tables.baudDivisors[i] == divisor) state.settings.baudIndex = i;
        } else {
            state.settings.baudIndex = stepped(state.settings.baudIndex, tables.baudCount);
            const int divisor = tables.baudDivisors[state.settings.baudIndex];
            const int high = divisor / 256;
            const int low = divisor - 256 * high;
            ports_.writePort(port().divisorLowPort, low);
            ports_.writePort(port().divisorHighPort, high);
        }
        ports_.writePort(lcr, saved);
    }
    // Entry 0 is the empty text: an unknown divisor leaves the field as it was.
    writeValueField(layout::kBaudRow, tables.baudNames[state.settings.baudIndex]);
}

void Program::applyWordLength() {
    checkpoint();
    const int lcr = port().lineControlPort;
    const int saved = ports_.readPort(lcr);
    if (state.settings.wordLengthIndex == 0) {
        state.settings.wordLengthIndex = static_cast<std::int16_t>((saved & uart::kLcrWordLengthMask) + 1);
    } else {
        state.settings.wordLengthIndex = stepped(state.settings.wordLengthIndex, tables.wordLengthCount);
        ports_.writePort(lcr, (saved & ~uart::kLcrWordLengthMask) | (state.settings.wordLengthIndex - 1));
    }
    writeValueField(layout::kWordLengthRow, tables.wordLengthNames[state.settings.wordLengthIndex]);
}

void Program::applyParity() {
    checkpoint();
    const int lcr = port().lineControlPort;
    const int saved = ports_.readPort(lcr);
    if (state.settings.parityIndex == 0) {
        // Without bit 3 there is no parity, whatever bit 4 holds.
        switch (saved & kParityBits) {
            case kEvenParity: state.settings.parityIndex = 2; break;
            case kOddParity: state.settings.parityIndex = 3; break;
            default: state.settings.parityIndex = 1; break;
        }
    } else {
        state.settings.parityIndex = stepped(state.settings.parityIndex, tables.parityCount);
        switch (state.settings.parityIndex) {
            case 1: ports_.writePort(lcr, saved & ~kParityBits); break;
            case 2: ports_.writePort(lcr, saved | kEvenParity); break;
            default: ports_.writePort(lcr, (saved & ~kParityBits) | kOddParity); break;
        }
    }
    writeValueField(layout::kParityRow, tables.parityNames[state.settings.parityIndex]);
}

void Program::applyStopBits() {
    checkpoint();
    const int lcr = port().lineControlPort;
    const int saved = ports_.readPort(lcr);
    if (state.settings.stopBitsIndex == 0) {
        if ((saved & uart::kLcrStopBits) == 0) state.settings.stopBitsIndex = 1;
        else if ((saved & uart::kLcrWordLengthMask) == 0) state.settings.stopBitsIndex = 2;  // 5-bit words: one and a half
        else state.settings.stopBitsIndex = 3;
    } else {
        // "1 1/2" and "2    " write the same bit; the chip picks by the word length.
        state.settings.stopBitsIndex = stepped(state.settings.stopBitsIndex, tables.stopBitCount);
        ports_.writePort(lcr, state.settings.stopBitsIndex == 1 ? (saved & ~uart::kLcrStopBits) : (saved | uart::kLcrStopBits));
    }
    writeValueField(layout::kStopBitsRow, tables.stopBitNames[state.settings.stopBitsIndex]);
}

}  // namespace quintrel
