#include "core/program.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {

// The stored tables, each with its count, in the order in which they are loaded. The
// extended baud table is the standard one with the four rates above 9600 after it.
constexpr std::int16_t kBaudCount = 14;
constexpr std::int16_t kExtendedBaudCount = 18;
constexpr const char* kBaudNames[kExtendedBaudCount] = {
    "50  ", "75  ", "110 ", "150 ", "300 ", "600 ", "1200", "1800", "2000",
    "2400", "3600", "4800", "7200", "9600", "19K2", "38K4", "57K6", "115K"};
// Divisor-latch values for the 1.8432 MHz clock: 115200 / rate, to the nearest whole number.
constexpr std::int16_t kBaudDivisors[kExtendedBaudCount] = {2304, 1536, 1047, 768, 384, 192, 96, 64, 58,
                                                            48,   32,   24,   16,  12,  6,   3,  2,  1};
constexpr std::int16_t kWordLengthCount = 4;
constexpr const char* kWordLengthNames[kWordLengthCount] = {"5 BIT", "6 BIT", "7 BIT", "8 BIT"};
constexpr std::int16_t kStopBitCount = 3;
constexpr const char* kStopBitNames[kStopBitCount] = {"1    ", "1 1/2", "2    "};
constexpr std::int16_t kParityCount = 3;
constexpr const char* kParityNames[kParityCount] = {"NONE", "EVEN", "ODD "};

template <std::size_t N>
void loadNames(std::array<std::string, N>& table, const char* const* names, std::int16_t count) {
    table[0].clear();
    for (std::int16_t i = 1; i <= count; ++i) table[i] = names[i - 1];
}

}  // namespace

void Program::initProgram() {
    checkpoint();
    console_.hideKeyLabels();
    console_.useNormalColours();
    state.exit.quitRequested = false;
    state.exit.exitPending = false;
    state.menu.prevItem = 1;
    state.menu.curItem = 1;
    state.menu.menuFirstRow = 9;
    state.menu.itemCount = 10;
    state.monitor.testChar = 32;
    state.monitor.asciiMode = false;
    state.monitor.localEcho = true;
    state.settings.dataReadyMask = 1;
    state.settings.comPort = 1;
    state.scope.scopeLastRow = 23;
    state.scope.scopeFirstCol = 7;
    state.scope.scopeFirstRow = 1;
    state.scope.scopeLastCol = static_cast<std::int16_t>(state.scope.scopeFirstCol + 47);
    tables.onOffNames = {"", "ON ", "OFF"};
    state.settings.twoStateCount = 2;
    state.scope.scopeAsciiCol = 1;
    tables.comPortNames = {"", "COM1:", "COM2:"};
    for (auto [row, base] : {std::pair{1, kCom1Base}, std::pair{2, kCom2Base}}) {
        portTable[row].dataPort = static_cast<std::uint16_t>(base + uart::kData);
        portTable[row].lineStatusPort = static_cast<std::uint16_t>(base + uart::kLineStatus);
    }
    tables.testModeNames = {"OFF     ", "MANUAL  ", "AUTO INC", "AUTO REP"};
    state.menu.introShown = false;
    state.scope.asciiDump = true;
    loadStoredTables();
    fillPortColumns(1, kCom1Base);
    fillPortColumns(2, kCom2Base);
}

void Program::loadStoredTables() {
    tables.baudCount = settings_.extendedRates ? kExtendedBaudCount : kBaudCount;
    loadNames(tables.baudNames, kBaudNames, tables.baudCount);
    tables.baudDivisors[0] = 0;
    for (std::int16_t i = 1; i <= tables.baudCount; ++i) tables.baudDivisors[i] = kBaudDivisors[i - 1];
    tables.wordLengthCount = kWordLengthCount;
    loadNames(tables.wordLengthNames, kWordLengthNames, kWordLengthCount);
    tables.stopBitCount = kStopBitCount;
    loadNames(tables.stopBitNames, kStopBitNames, kStopBitCount);
    tables.parityCount = kParityCount;
    loadNames(tables.parityNames, kParityNames, kParityCount);
}

void Program::fillPortColumns(int row, std::uint16_t base) {
    UartPortRow& r = portTable[row];
    const auto at = [base](int offset) { return static_cast<std::uint16_t>(base + offset); };
    r.divisorLowPort = at(uart::kDivisorLow);
    r.divisorHighPort = at(uart::kDivisorHigh);
    r.lineControlPort = at(uart::kLineControl);
    r.modemControlPort = at(uart::kModemControl);
    r.modemStatusPort = at(uart::kModemStatus);
}

}  // namespace quintrel
