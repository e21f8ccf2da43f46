#include "core/program.h"
#include "bus/uart_registers.h"

#include <algorithm>
#include <vector>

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
// The rates the names stand for, which another clock makes with divisors of its own.
constexpr unsigned kBaudRates[kBaudCount] = {50, 75, 110, 150, 300, 600, 1200, 1800, 2000, 2400, 3600, 4800, 7200, 9600};
// Divisor-latch values for the 1.8432 MHz clock: 115200 / rate, to the nearest whole number.
constexpr std::int16_t kBaudDivisors[kExtendedBaudCount] = {2304, 1536, 1047, 768, 384, 192, 96, 64, 58,
                                                            48,   32,   24,   16,  12,  6,   3,  2,  1};
constexpr std::int16_t kWordLengthCount = 4;
constexpr const char* kWordLengthNames[kWordLengthCount] = {"5 BIT", "6 BIT", "7 BIT", "8 BIT"};
constexpr std::int16_t kStopBitCount = 3;
// Padded to one width, so that a name written over a longer one leaves no old characters behind.
constexpr const char* kStopBitNames[kStopBitCount] = {"1    ", "1 1/2", "2    "};
constexpr std::int16_t kParityCount = 3;
constexpr const char* kParityNames[kParityCount] = {"NONE", "EVEN", "ODD "};

// Rates above 9600 a clock other than the PC's may make: the ones Linux names.
constexpr unsigned kHighRates[] = {19200,   38400,   57600,   115200,  230400,  460800,  500000,  576000, 921600,
                                   1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
// A named rate is in a clock's table when its divisor comes within 1% of it (2000 baud is
// 1986 on the PC's own clock) and fits the program's 16-bit numbers.
constexpr unsigned kTolerancePercent = 1;
constexpr int kLargestDivisor = 0x7FFF;

// A rate's name in four characters, as the stored ones: "9600", "19K2", "921K", "1M5 ".
std::string rateName(unsigned rate) {
    std::string name;
    if (rate < 10'000) name = std::to_string(rate);
    else if (rate < 100'000) name = std::to_string(rate / 1000) + "K" + std::to_string(rate % 1000 / 100);
    else if (rate < 1'000'000) name = std::to_string(rate / 1000) + "K";
    else name = std::to_string(rate / 1'000'000) + "M" + (rate % 1'000'000 >= 100'000 ? std::to_string(rate % 1'000'000 / 100'000) : "");
    if (name.size() < 4) name.resize(4, ' ');
    return name;
}

// Shifts a list counted from 0 into a table counted from 1; count must be below N, as table[count]
// is written. For the baud names table[14] gets names[13], 9600, and its divisor 12 lands at the
// same index.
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
    // Ten items from row 9 take rows 9 to 18, which are kComPortRow to kExitRow in the layout.
    state.menu.itemCount = 10;
    state.monitor.testChar = 32;
    state.monitor.asciiMode = false;
    state.monitor.localEcho = true;
    state.settings.dataReadyMask = 1;
    state.settings.comPort = 1;
    state.scope.scopeLastRow = 23;
    state.scope.scopeFirstCol = 7;
    state.scope.scopeFirstRow = 1;
    // 7 + 47 = 54, so the span is 48 columns, both ends included.
    state.scope.scopeLastCol = static_cast<std::int16_t>(state.scope.scopeFirstCol + 47);
    tables.onOffNames = {"", "ON ", "OFF"};
    state.settings.twoStateCount = 2;
    state.scope.scopeAsciiCol = 1;
    tables.comPortNames = {"", "COM1:", "COM2:"};
    for (auto [row, base] : {std::pair{1, kCom1Base}, std::pair{2, kCom2Base}}) {
        portTable[row].dataPort = static_cast<std::uint16_t>(base + uart::kData);
        portTable[row].lineStatusPort = static_cast<std::uint16_t>(base + uart::kLineStatus);
    }
    // Indexed by testMode itself: entry 0 is OFF, for which the main loop skips monitorStep.
    tables.testModeNames = {"OFF     ", "MANUAL  ", "AUTO INC", "AUTO REP"};
    state.menu.introShown = false;
    state.scope.asciiDump = true;
    loadStoredTables();
    fillPortColumns(1, kCom1Base);
    fillPortColumns(2, kCom2Base);
}

void Program::loadStoredTables() {
    loadBaudTable(1);
    loadBaudTable(2);
    useBaudTableOf(state.settings.comPort);
    tables.wordLengthCount = kWordLengthCount;
    loadNames(tables.wordLengthNames, kWordLengthNames, kWordLengthCount);
    tables.stopBitCount = kStopBitCount;
    loadNames(tables.stopBitNames, kStopBitNames, kStopBitCount);
    tables.parityCount = kParityCount;
    loadNames(tables.parityNames, kParityNames, kParityCount);
}

// The PC clock's table is the stored one; another clock's holds the stored rates and the
// higher named ones that it makes, its own top rate (divisor 1) and the port's start rate,
// from the slowest up, each divisor once.
void Program::loadBaudTable(int comPort) {
    BaudTable& table = tables.portBaudTables[comPort];
    const std::uint32_t clock = settings_.uartClock[comPort];
    table.names[0].clear();
    table.divisors[0] = 0;
    table.count = 0;
    const auto add = [&table](std::string name, int divisor) {
        for (std::int16_t i = 1; i <= table.count; ++i)
            if (table.divisors[i] == divisor) return;
        if (table.count == kBaudTableRoom) return;
        ++table.count;
        table.names[table.count] = std::move(name);
        table.divisors[table.count] = static_cast<std::int16_t>(divisor);
    };
    if (clock == uart::kPcClock) {
        const std::int16_t count = settings_.extendedRates ? kExtendedBaudCount : kBaudCount;
        for (std::int16_t i = 0; i < count; ++i) add(kBaudNames[i], kBaudDivisors[i]);
        return;
    }
    struct Candidate {
        std::string name;
        unsigned rate;
        bool exact;  // made to the whole baud, not only within the tolerance
    };
    std::vector<Candidate> candidates;
    for (std::int16_t i = 0; i < kBaudCount; ++i) candidates.push_back({kBaudNames[i], kBaudRates[i], false});
    for (unsigned rate : kHighRates) candidates.push_back({rateName(rate), rate, false});
    candidates.push_back({rateName(uart::rateOfDivisor(1, clock)), uart::rateOfDivisor(1, clock), true});
    if (const unsigned start = settings_.startRate[comPort]; start != 0) candidates.push_back({rateName(start), start, true});
    std::vector<std::pair<int, std::string>> kept;  // divisor and name
    for (const Candidate& c : candidates) {
        const int divisor = uart::divisorOfRate(c.rate, clock);
        if (divisor < 1 || divisor > kLargestDivisor) continue;
        const unsigned made = uart::rateOfDivisor(divisor, clock);
        const unsigned off = made > c.rate ? made - c.rate : c.rate - made;
        if (c.exact ? off != 0 : off * 100 > c.rate * kTolerancePercent) continue;
        kept.emplace_back(divisor, c.name);
    }
    // The slowest first: the largest divisor. A divisor met twice keeps its first name.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [divisor, name] : kept) add(std::move(name), divisor);
}

void Program::useBaudTableOf(int comPort) {
    const BaudTable& table = tables.portBaudTables[comPort];
    tables.baudCount = table.count;
    tables.baudNames = table.names;
    tables.baudDivisors = table.divisors;
}

void Program::fillPortColumns(int row, std::uint16_t base) {
    UartPortRow& r = portTable[row];
    const auto at = [base](int offset) { return static_cast<std::uint16_t>(base + offset); };
    // On the 8250 the divisor latch shares its addresses with other registers; a line-control bit
    // selects it.
    r.divisorLowPort = at(uart::kDivisorLow);
    r.divisorHighPort = at(uart::kDivisorHigh);
    r.lineControlPort = at(uart::kLineControl);
    r.modemControlPort = at(uart::kModemControl);
    r.modemStatusPort = at(uart::kModemStatus);
}

}  // namespace quintrel
