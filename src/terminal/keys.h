#pragma once
#include <cstdint>

namespace quintrel {

// One key press as the PC keyboard reports it: a character code, or code 0 and a scan code
// for a key without a character.
// What the PC does not tell, kept for the VT console, which sends keys as a terminal does:
// the modifiers held and the character typed (Unicode; 0x7F for the Backspace key). Two
// presses are the same key when the PC would report them alike.
struct KeyPress {
    std::uint8_t code = 0;
    std::uint8_t scan = 0;
    std::uint8_t mods = 0;  // key_mods bits
    char32_t ch = 0;
    bool operator==(const KeyPress& other) const { return code == other.code && scan == other.scan; }
    // A key the PC keyboard has: every one but a character outside the PC character set.
    bool onPcKeyboard() const { return code != 0 || scan != 0 || ch == 0; }
};

namespace key_mods {
constexpr std::uint8_t kShift = 1;
constexpr std::uint8_t kAlt = 2;
constexpr std::uint8_t kCtrl = 4;
}  // namespace key_mods

namespace scan {
constexpr std::uint8_t kShiftTab = 15;
constexpr std::uint8_t kF1 = 59;  // F1-F10 are 59-68
constexpr std::uint8_t kHome = 71;
constexpr std::uint8_t kUp = 72;
constexpr std::uint8_t kPageUp = 73;
constexpr std::uint8_t kLeft = 75;
constexpr std::uint8_t kRight = 77;
constexpr std::uint8_t kEnd = 79;
constexpr std::uint8_t kDown = 80;
constexpr std::uint8_t kPageDown = 81;
constexpr std::uint8_t kInsert = 82;
constexpr std::uint8_t kDelete = 83;
constexpr std::uint8_t kF11 = 133;
constexpr std::uint8_t kF12 = 134;
constexpr std::uint8_t kCtrl2 = 3;  // the key that gives character 0
}  // namespace scan

inline KeyPress charKey(std::uint8_t code) { return KeyPress{code, 0}; }
// A key without a character code whose scan code is not known: a key all the same, sent
// as the byte 0 like any other key without a code.
inline KeyPress unknownKey() { return KeyPress{0, 0}; }
inline KeyPress scanKey(std::uint8_t scanCode) { return KeyPress{0, scanCode}; }
inline KeyPress functionKey(int n) {  // F1-F12
    return scanKey(static_cast<std::uint8_t>(n <= 10 ? scan::kF1 + n - 1 : scan::kF11 + n - 11));
}

// Key-trap numbers: 1-10 are F1-F10, 11 Up, 12 Left, 13 Right, 14 Down.
enum TrapKey : int {
    keyF1 = 1, keyF2 = 2, keyF3 = 3, keyF4 = 4, keyF5 = 5, keyF6 = 6, keyF7 = 7, keyF8 = 8, keyF9 = 9,
    keyF10 = 10,
    keyUp = 11, keyLeft = 12, keyRight = 13, keyDown = 14,
};
constexpr int kTrapCount = 14;

// The trap number of a key, 0 for a key that no trap can take.
int trapNumberOf(const KeyPress& key);

}  // namespace quintrel
