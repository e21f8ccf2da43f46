// F7 on the main screen: bytes typed in hexadecimal on row 24, sent on the selected port
// through the transmitter one a pass, as the MANUAL test mode sends keys.
#include <cctype>
#include <string>
#include <vector>

#include "core/program.h"
#include "core/console_layout.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {

constexpr const char* kPrompt = "Send (hex): ";
// What one Return sends at most.
constexpr std::size_t kMaxBytes = 16;
// Sixteen bytes written "1B 5B ..." fit, with room on the row for a note behind them.
constexpr std::size_t kInputCols = 48;
constexpr char kEsc = 27;
constexpr char kBackspace = 8;

struct HexBytes {
    std::vector<std::uint8_t> bytes;
    std::string badToken;  // the first token that is not a byte, if any
};

// Tokens separated by spaces, each one or two hexadecimal digits.
HexBytes parseHexBytes(const std::string& text) {
    HexBytes out;
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = 0; at < text.size();) {
        if (isSpace(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end])) ++end;
        const std::string token = text.substr(at, end - at);
        at = end;
        bool hex = token.size() <= 2;
        for (char c : token) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        if (!hex) {
            out.badToken = token;
            return out;
        }
        out.bytes.push_back(static_cast<std::uint8_t>(std::stoi(token, nullptr, 16)));
    }
    return out;
}

}  // namespace

void Program::onKeyF7() {
    checkpoint();
    // Every key, the trapped ones too, goes to the prompt, as at the exit question.
    disableAllKeys();
    promptHexBytes();
    enableAllKeys();
}

void Program::promptHexBytes() {
    const std::string name = tables.comPortNames[state.settings.comPort].substr(0, 4);
    std::string input;
    std::string note;
    for (;;) {
        writeToolLine(kPrompt + input + (note.empty() ? "" : "   " + note));
        std::string key;
        do {
            pacer_.waitForNextPass();
            key = keyboard_.pollKey();
        } while (key.empty());
        note.clear();
        if (key[0] == kEsc) break;
        if (key[0] == '\r') {
            const HexBytes parsed = parseHexBytes(input);
            if (!parsed.badToken.empty()) {
                note = "not a byte: " + parsed.badToken.substr(0, 8);
                continue;
            }
            // One-digit bytes would let more fit the row than the bound.
            if (parsed.bytes.size() > kMaxBytes) {
                note = "at most " + std::to_string(kMaxBytes) + " bytes";
                continue;
            }
            state.tools.hexToSend.insert(state.tools.hexToSend.end(), parsed.bytes.begin(), parsed.bytes.end());
            if (!parsed.bytes.empty()) {
                writeToolLine("Sending " + std::to_string(parsed.bytes.size()) + " bytes on " + name);
                return;
            }
            break;
        }
        if (key[0] == kBackspace) {
            if (!input.empty()) input.pop_back();
        } else if (key.size() == 1 && key[0] >= ' ' && key[0] < 127) {
            if (input.size() < kInputCols) input += key;
            else note = "no room for more";
        }
    }
    writeToolLine("");
}

// One byte a pass while the transmitter holding register is empty.
void Program::sendHexStep() {
    checkpoint();
    holdAllKeys();
    if (readLineStatus() & uart::kLsrThrEmpty) {
        const std::uint8_t byte = state.tools.hexToSend.front();
        state.tools.hexToSend.pop_front();
        transmitShownByte(byte);
    }
    if (state.tools.hexToSend.empty())
        pacer_.keepFastTick();
    else
        passWhenTransmitterFree();
    enableAllKeys();
}

}  // namespace quintrel
