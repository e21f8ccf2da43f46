#include "terminal/key_decoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "terminal/cp437.h"

namespace quintrel {

namespace {

constexpr char kEsc = 0x1B;
// No key's sequence is longer; a longer one is not a key and is dropped without a rescan
// of ever more bytes.
constexpr std::size_t kMaxSequence = 32;
// Parameters stop growing here: far above any key's number, far below overflow.
constexpr int kParamLimit = 9999;
// The read offset is folded back into the buffer once it has passed this many bytes.
constexpr std::size_t kCompactAfter = 4096;

// Bracketed paste marks the start and end of pasted text; they are no key presses.
constexpr int kPasteStart = 200;
constexpr int kPasteEnd = 201;

KeyPress tildeKey(int param) {
    switch (param) {
        case 1: case 7: return scanKey(scan::kHome);
        case 2: return scanKey(scan::kInsert);
        case 3: return scanKey(scan::kDelete);
        case 4: case 8: return scanKey(scan::kEnd);
        case 5: return scanKey(scan::kPageUp);
        case 6: return scanKey(scan::kPageDown);
        case 11: case 12: case 13: case 14: case 15: return functionKey(param - 10);
        case 17: case 18: case 19: case 20: case 21: return functionKey(param - 11);
        case 23: case 24: return functionKey(param - 12);
        default: return unknownKey();
    }
}

// Final letters shared by CSI and SS3 sequences.
std::optional<KeyPress> letterKey(char final) {
    switch (final) {
        case 'A': return scanKey(scan::kUp);
        case 'B': return scanKey(scan::kDown);
        case 'C': return scanKey(scan::kRight);
        case 'D': return scanKey(scan::kLeft);
        case 'H': return scanKey(scan::kHome);
        case 'F': return scanKey(scan::kEnd);
        case 'P': return functionKey(1);
        case 'Q': return functionKey(2);
        case 'R': return functionKey(3);
        case 'S': return functionKey(4);
        case 'Z': return scanKey(scan::kShiftTab);
        default: return std::nullopt;
    }
}

// The keypad in application mode (ESC O and a final letter). Its 8, 4, 6 and 2 are the
// arrows, as on the PC whatever the Num Lock state; the other keys give their characters.
std::optional<KeyPress> keypadKey(char final) {
    switch (final) {
        case 'x': return scanKey(scan::kUp);
        case 't': return scanKey(scan::kLeft);
        case 'v': return scanKey(scan::kRight);
        case 'r': return scanKey(scan::kDown);
        case 'n': return charKey('.');
        case 'k': return charKey('+');
        case 'l': return charKey('+');  // the Linux console's plus; the VT comma key stands there
        case 'm': return charKey('-');
        case 'j': return charKey('*');
        case 'o': return charKey('/');
        case 'X': return charKey('=');
        case 'M': return charKey(13);
        case 'I': return charKey(9);
        case ' ': return charKey(' ');
        default:
            if (final >= 'p' && final <= 'y') return charKey(static_cast<std::uint8_t>('0' + (final - 'p')));
            return std::nullopt;
    }
}

// Num Lock (ESC O P) gives no key, as on the PC.
std::optional<KeyPress> linuxConsoleSs3Key(char final) {
    switch (final) {
        case 'P': return std::nullopt;
        case 'Q': return charKey('/');
        case 'R': return charKey('*');
        case 'S': return charKey('-');
        default: return std::nullopt;
    }
}

// The scan code of the PC key that types a printable character (US layout), as Alt and
// that key report it: letters and punctuation their key's code, the top row's digits,
// minus and equals the codes 120-131 that the PC gives them with Alt.
KeyPress altKey(unsigned char c) {
    static constexpr struct { const char* chars; std::uint8_t firstScan; } kRows[] = {
        {"1234567890-=", 120}, {"!@#$%^&*()_+", 120},
        {"qwertyuiop[]", 16},  {"QWERTYUIOP{}", 16},
        {"asdfghjkl;'`", 30},  {"ASDFGHJKL:\"~", 30},
        {"\\zxcvbnm,./", 43},   {"|ZXCVBNM<>?", 43},
    };
    if (c == ' ') return scanKey(57);
    for (const auto& row : kRows) {
        const char* at = std::strchr(row.chars, c);
        if (at) return scanKey(static_cast<std::uint8_t>(row.firstScan + (at - row.chars)));
    }
    return unknownKey();
}

// The modifier bits of a key sequence's modifier parameter (1 + shift 1, alt 2, ctrl 4).
std::uint8_t modifiersOf(int parameter) {
    if (parameter < 2) return 0;
    return static_cast<std::uint8_t>((parameter - 1) & (key_mods::kShift | key_mods::kAlt | key_mods::kCtrl));
}

bool isPrintable(unsigned char b) { return b >= 0x20 && b <= 0x7E; }
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

void KeyDecoder::feed(std::string_view bytes, Nanos now) {
    if (bytes.empty()) return;
    if (start_ < buffer_.size() && buffer_.back() == kEsc) escapesEndingRead_.push_back(base_ + buffer_.size() - 1);
    buffer_.append(bytes);
    lastByte_ = now;
}

bool KeyDecoder::next(KeyPress& key, Nanos now) {
    const bool quiet = now - lastByte_ >= kEscapeTimeout;
    while (start_ < buffer_.size()) {
        std::size_t used = 0;
        const Result r = decode(unread(), key, used, quiet);
        if (r == Result::NeedMore) return false;
        consume(used);
        if (r == Result::Key) return true;
    }
    return false;
}

std::optional<Nanos> KeyDecoder::releaseTime() const {
    if (start_ == buffer_.size()) return std::nullopt;
    KeyPress key;
    std::size_t used = 0;
    if (decode(unread(), key, used, false) != Result::NeedMore) return std::nullopt;
    return lastByte_ + kEscapeTimeout;
}

void KeyDecoder::consume(std::size_t used) {
    start_ += used;
    while (!escapesEndingRead_.empty() && escapesEndingRead_.front() < base_ + start_) escapesEndingRead_.pop_front();
    if (start_ == buffer_.size()) {
        base_ += buffer_.size();
        buffer_.clear();
        start_ = 0;
    } else if (start_ >= kCompactAfter && start_ * 2 >= buffer_.size()) {
        base_ += start_;
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

bool KeyDecoder::frontEscapeEndedRead() const {
    return !escapesEndingRead_.empty() && escapesEndingRead_.front() == base_ + start_;
}

KeyDecoder::Result KeyDecoder::decode(Bytes in, KeyPress& key, std::size_t& used, bool quiet) const {
    const auto c = static_cast<unsigned char>(in[0]);
    if (c == kEsc) return decodeEscape(in, key, used, quiet);
    if (c >= 0x80) return decodeUtf8(in, key, used, quiet);
    used = 1;
    if (c == 0x7F) key = charKey(8);  // the Backspace key sends DEL
    else if (c == 0) key = scanKey(scan::kCtrl2);
    else key = charKey(c);
    if (c != 0) key.ch = c;
    return Result::Key;
}

KeyDecoder::Result KeyDecoder::decodeEscape(Bytes in, KeyPress& key, std::size_t& used, bool quiet) const {
    if (in.size() < 2) return quiet ? escapeAlone(key, used) : Result::NeedMore;
    Result r = Result::NotSequence;
    if (in[1] == '[') r = decodeCsi(in, key, used);
    else if (in[1] == 'O') r = decodeSs3(in, key, used);
    if (r == Result::NeedMore && !quiet) return r;
    // Not a sequence, or one left unfinished: Alt+[ and Alt+O start like one.
    if (r == Result::NeedMore || r == Result::NotSequence) return escapeThenByte(in, key, used);
    return r;
}

// Esc and the byte after it: Alt and that key when they came in one read.
KeyDecoder::Result KeyDecoder::escapeThenByte(Bytes in, KeyPress& key, std::size_t& used) const {
    const auto next = static_cast<unsigned char>(in[1]);
    if (!isPrintable(next) || frontEscapeEndedRead()) return escapeAlone(key, used);
    key = altKey(next);
    key.mods = key_mods::kAlt;
    key.ch = next;
    used = 2;
    return Result::Key;
}

KeyDecoder::Result KeyDecoder::escapeAlone(KeyPress& key, std::size_t& used) {
    key = charKey(27);
    key.ch = 27;
    used = 1;
    return Result::Key;
}

KeyDecoder::Result KeyDecoder::decodeCsi(Bytes in, KeyPress& key, std::size_t& used) const {
    // The Linux console sends ESC [ [ A to ESC [ [ E for F1 to F5.
    if (in.size() >= 3 && in[2] == '[') {
        if (in.size() < 4) return Result::NeedMore;
        const char f = in[3];
        if (!isPrintable(static_cast<unsigned char>(f))) return Result::NotSequence;
        used = 4;
        key = f >= 'A' && f <= 'E' ? functionKey(f - 'A' + 1) : unknownKey();
        return Result::Key;
    }
    int firstParam = -1;
    int value = 0;
    int modifierParam = 0;  // the second parameter: 1 + the modifier bits
    int param = 0;          // which parameter the digits belong to
    for (std::size_t i = 2; i < in.size(); ++i) {
        if (i >= kMaxSequence) {
            used = i;
            return Result::Skip;
        }
        const auto b = static_cast<unsigned char>(in[i]);
        if (b >= '0' && b <= '9') {
            if (param == 0) value = std::min(value * 10 + (b - '0'), kParamLimit);
            if (param == 1) modifierParam = std::min(modifierParam * 10 + (b - '0'), kParamLimit);
            continue;
        }
        if (b == ';' || b == ':') {
            if (param == 0) firstParam = value;
            ++param;
            continue;
        }
        if (b >= 0x20 && b <= 0x3F) continue;  // other parameter and intermediate bytes
        if (!isPrintable(b)) return Result::NotSequence;  // keys typed after Esc
        used = i + 1;
        if (param == 0) firstParam = value;
        if (b == '~' && (firstParam == kPasteStart || firstParam == kPasteEnd)) return Result::Skip;
        key = b == '~' ? tildeKey(firstParam) : letterKey(static_cast<char>(b)).value_or(unknownKey());
        key.mods = modifiersOf(modifierParam);
        if (b == 'Z') key.mods |= key_mods::kShift;
        return Result::Key;
    }
    return Result::NeedMore;
}

KeyDecoder::Result KeyDecoder::decodeSs3(Bytes in, KeyPress& key, std::size_t& used) const {
    std::size_t i = 2;
    while (i < in.size() && i < kMaxSequence && in[i] >= '0' && in[i] <= '9') ++i;  // modifiers
    if (i == kMaxSequence) {
        used = i;
        return Result::Skip;
    }
    if (i >= in.size()) return Result::NeedMore;
    if (!isPrintable(static_cast<unsigned char>(in[i]))) return Result::NotSequence;
    used = i + 1;
    const auto found = ss3Key(in[i]);
    if (!found) return Result::Skip;
    key = *found;
    int modifierParam = 0;
    for (std::size_t d = 2; d < i; ++d) modifierParam = std::min(modifierParam * 10 + (in[d] - '0'), kParamLimit);
    key.mods = modifiersOf(modifierParam);
    return Result::Key;
}

// The key of ESC O and a final byte; none for one that is no key press (Num Lock).
std::optional<KeyPress> KeyDecoder::ss3Key(char final) const {
    if (dialect_ == Dialect::linuxConsole && final >= 'P' && final <= 'S') return linuxConsoleSs3Key(final);
    if (auto key = keypadKey(final)) return key;
    return letterKey(final).value_or(unknownKey());
}

// A byte that is not part of a whole UTF-8 character is taken as Latin-1, as a terminal in
// such a character set sends it.
KeyDecoder::Result KeyDecoder::singleByteKey(unsigned char byte, KeyPress& key, std::size_t& used) {
    used = 1;
    const auto code = unicodeToCp437(byte);
    key = code ? charKey(*code) : KeyPress{};
    key.ch = byte;
    return Result::Key;
}

KeyDecoder::Result KeyDecoder::decodeUtf8(Bytes in, KeyPress& key, std::size_t& used, bool quiet) const {
    const auto lead = static_cast<unsigned char>(in[0]);
    const std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0) return singleByteKey(lead, key, used);  // continuation or never a lead
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= in.size()) return quiet ? singleByteKey(lead, key, used) : Result::NeedMore;
        const auto b = static_cast<unsigned char>(in[i]);
        if (!isContinuation(b)) return singleByteKey(lead, key, used);
        cp = (cp << 6) | (b & 0x3F);
    }
    const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return singleByteKey(lead, key, used);
    used = length;
    // A character the PC keyboard has not is a key only for the VT console.
    const auto code = unicodeToCp437(cp);
    key = code ? charKey(*code) : KeyPress{};
    key.ch = cp;
    return Result::Key;
}

}  // namespace quintrel
