#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "bus/port_bus.h"      // kCom1Base, kCom2Base
#include "bus/register_text.h"  // formatHex2
#include "bus/uart_registers.h"
#include "terminal/keys.h"

namespace quintrel {

// The error bits of line-status readings, counted: each reading clears them on the chip,
// so every error is seen once.
struct LineErrorCounts {
    std::uint32_t framing = 0;
    std::uint32_t parity = 0;
    std::uint32_t overrun = 0;
    std::uint32_t breaks = 0;
    void add(std::uint8_t lsr) {
        framing += (lsr & uart::kLsrFramingError) != 0;
        parity += (lsr & uart::kLsrParityError) != 0;
        overrun += (lsr & uart::kLsrOverrun) != 0;
        breaks += (lsr & uart::kLsrBreak) != 0;
    }
    bool any() const { return framing + parity + overrun + breaks > 0; }
};

// The one record through which the program's routines communicate, grouped by the
// subsystem that owns each field. Numbers are 16-bit signed as the program defines them;
// every field starts at 0, false or empty.
struct ProgramState {
    // The way out (core): the exit item's request and the end of the main loop.
    struct Exit {
        bool quitRequested = false;
        bool exitPending = false;
    } exit;

    // Main menu (screen): pointer position and the direction of a value change.
    struct Menu {
        std::int16_t curItem = 0;
        std::int16_t prevItem = 0;
        std::int16_t menuFirstRow = 0;
        std::int16_t itemCount = 0;
        std::int16_t step = 0;
        bool introShown = false;
    } menu;

    // UART settings (uart); an index of 0 means "read back from the UART at the next call".
    struct Settings {
        std::int16_t comPort = 0;
        std::int16_t baudIndex = 0;
        std::int16_t wordLengthIndex = 0;
        std::int16_t parityIndex = 0;
        std::int16_t stopBitsIndex = 0;
        std::int16_t dtrIndex = 0;
        std::int16_t rtsIndex = 0;
        std::int16_t loopIndex = 0;
        std::int16_t twoStateCount = 0;
        std::int16_t dataReadyMask = 0;
    } settings;

    // Modem-status panel (uart): the MSR byte last shown; -2 forces a redraw.
    struct Panel {
        std::int16_t lastModemStatus = 0;
    } panel;

    // Line monitor: display toggles, test transmitter and its two fields.
    struct Monitor {
        bool asciiMode = false;
        bool localEcho = false;
        std::int16_t testMode = 0;
        std::int16_t testChar = 0;
        std::int16_t recvCol = 0;
        std::int16_t xmitCol = 0;
        std::int16_t recvByte = 0;  // the last byte read from the data port, in every mode
    } monitor;

    // Terminal mode, and what both data modes share.
    struct Terminal {
        bool terminalActive = false;
        bool leaveMode = false;
        std::string keyText;
        std::int16_t mappedNext = -1;  // the second byte a sent map made, still to send
    } terminal;

    // Line tools (line control, monitor): the errors found on each port (row 0 unused) and
    // the port whose counts row 23 shows (0 while none), and hex bytes still to be sent.
    struct Tools {
        std::array<LineErrorCounts, 3> errors{};
        std::int16_t errorPort = 0;
        std::deque<std::uint8_t> hexToSend;
        std::int16_t findSteps = 0;  // settings the last find listened at
    } tools;

    // The VT console: whether it runs and is to end, the command key's state, its toggles,
    // the bytes for the line still to go (keys and the answers to the far side's queries),
    // a break under way, the counts of the status line and a few words for it.
    struct VtConsole {
        bool active = false;
        bool leave = false;
        bool commandPending = false;
        bool commandWaits = false;  // the key after the command key, until the bytes before it are out
        KeyPress waitingCommand;
        std::int16_t commandWaitPasses = 0;
        bool localEcho = false;
        bool timestamps = false;
        bool atLineStart = true;  // the next byte received starts a line
        bool helpShown = false;
        std::string toSend;
        std::int16_t breakPassesLeft = 0;
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        std::uint16_t divisor = 0;  // the line's settings as read on entry
        std::uint8_t lineControl = 0;
        std::string message;
    } vt;

    // Data scope: the grid's geometry, the current cell and the blink.
    struct Scope {
        bool asciiDump = false;
        std::int16_t scopeFirstRow = 0;
        std::int16_t scopeLastRow = 0;
        std::int16_t scopeFirstCol = 0;
        std::int16_t scopeLastCol = 0;
        std::int16_t scopeAsciiCol = 0;
        std::int16_t scopeRow = 0;
        std::int16_t scopeCol = 0;
        std::int16_t blinkPhase = 0;
        std::int16_t blinkCount = 0;
    } scope;
};

// A port's baud rates: names and divisor-latch values, indexed from 1, from the slowest.
// Room for every rate a clock's table may hold; count says how many are in use.
constexpr int kBaudTableRoom = 40;
struct BaudTable {
    std::array<std::string, kBaudTableRoom + 1> names;
    std::array<std::int16_t, kBaudTableRoom + 1> divisors{};
    std::int16_t count = 0;
};

// Display names and values of every setting, filled once at start-up. Tables of names are
// indexed from 1 and their entry 0 is the empty text (testModeNames is indexed from 0).
// The baud table is the selected port's, taken from its clock's table on every change of
// port (with both ports on the PC clock the two are the same).
struct ChoiceTables {
    std::array<std::string, kBaudTableRoom + 1> baudNames;
    std::array<std::int16_t, kBaudTableRoom + 1> baudDivisors{};
    std::int16_t baudCount = 0;
    std::array<BaudTable, 3> portBaudTables;  // COM1 and COM2 (row 0 unused)
    std::array<std::string, 5> wordLengthNames;
    std::int16_t wordLengthCount = 0;
    std::array<std::string, 4> stopBitNames;
    std::int16_t stopBitCount = 0;
    std::array<std::string, 4> parityNames;
    std::int16_t parityCount = 0;
    std::array<std::string, 3> onOffNames;
    std::array<std::string, 4> testModeNames;
    std::array<std::string, 3> comPortNames;
};

// For COM1 (row 1) and COM2 (row 2) the I/O address of each 8250 register the program uses.
struct UartPortRow {
    std::uint16_t dataPort = 0;
    std::uint16_t divisorLowPort = 0;
    std::uint16_t divisorHighPort = 0;
    std::uint16_t lineControlPort = 0;
    std::uint16_t modemControlPort = 0;
    std::uint16_t lineStatusPort = 0;
    std::uint16_t modemStatusPort = 0;
};
using UartPortTable = std::array<UartPortRow, 3>;  // row 0 unused

}  // namespace quintrel
