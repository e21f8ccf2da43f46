#include "platform/key_decoder.h"

#include "platform/cp437.h"

namespace quintrel {

namespace {

constexpr char kEsc = 0x1B;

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
        default: return KeyPress{};
    }
}

// Final letters shared by CSI and SS3 sequences.
KeyPress letterKey(char final) {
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
        default: return KeyPress{};
    }
}

bool isKey(const KeyPress& k) { return k.code != 0 || k.scan != 0; }

}  // namespace

void KeyDecoder::feed(std::string_view bytes) {
    buffer_.append(bytes);
    needMore_ = false;
    quiet_ = false;
}

void KeyDecoder::flushIncomplete() {
    quiet_ = true;
    needMore_ = false;
}

bool KeyDecoder::next(KeyPress& key) {
    while (!buffer_.empty()) {
        std::size_t used = 0;
        const Result r = decode(key, used, quiet_);
        if (r == Result::NeedMore) {
            needMore_ = true;
            return false;
        }
        buffer_.erase(0, used);
        if (r == Result::Key) return true;
    }
    quiet_ = false;
    return false;
}

KeyDecoder::Result KeyDecoder::decode(KeyPress& key, std::size_t& used, bool quiet) const {
    const auto c = static_cast<unsigned char>(buffer_[0]);
    if (c == kEsc) return decodeEscape(key, used, quiet);
    if (c >= 0x80) return decodeUtf8(key, used);
    used = 1;
    if (c == 0x7F) key = charKey(8);        // the Backspace key sends DEL
    else if (c == 0) key = scanKey(scan::kCtrl2);
    else key = charKey(c);
    return Result::Key;
}

KeyDecoder::Result KeyDecoder::decodeEscape(KeyPress& key, std::size_t& used, bool quiet) const {
    Result r = Result::NeedMore;
    if (buffer_.size() >= 2) {
        if (buffer_[1] == '[') r = decodeCsi(key, used);
        else if (buffer_[1] == 'O') r = decodeSs3(key, used);
        else r = Result::Key, key = charKey(27), used = 1;  // Esc, then the next key on its own
    }
    if (r == Result::NeedMore && quiet) {
        key = charKey(27);
        used = 1;
        return Result::Key;
    }
    return r;
}

KeyDecoder::Result KeyDecoder::decodeCsi(KeyPress& key, std::size_t& used) const {
    // The Linux console sends ESC [ [ A to ESC [ [ E for F1 to F5.
    if (buffer_.size() >= 3 && buffer_[2] == '[') {
        if (buffer_.size() < 4) return Result::NeedMore;
        used = 4;
        const char f = buffer_[3];
        if (f >= 'A' && f <= 'E') {
            key = functionKey(f - 'A' + 1);
            return Result::Key;
        }
        return Result::Skip;
    }
    int firstParam = -1;
    int value = 0;
    bool inFirst = true;
    for (std::size_t i = 2; i < buffer_.size(); ++i) {
        const auto b = static_cast<unsigned char>(buffer_[i]);
        if (b >= '0' && b <= '9') {
            if (inFirst) value = value * 10 + (b - '0');
            continue;
        }
        if (b == ';' || b == ':') {
            if (inFirst) firstParam = value, inFirst = false;
            continue;
        }
        if (b >= 0x20 && b <= 0x3F) continue;  // other parameter and intermediate bytes
        used = i + 1;
        if (inFirst) firstParam = value;
        if (b < 0x40 || b > 0x7E) return Result::Skip;  // not a sequence after all
        key = b == '~' ? tildeKey(firstParam) : letterKey(static_cast<char>(b));
        return isKey(key) ? Result::Key : Result::Skip;
    }
    return Result::NeedMore;
}

KeyDecoder::Result KeyDecoder::decodeSs3(KeyPress& key, std::size_t& used) const {
    std::size_t i = 2;
    while (i < buffer_.size() && buffer_[i] >= '0' && buffer_[i] <= '9') ++i;  // modifiers
    if (i >= buffer_.size()) return Result::NeedMore;
    used = i + 1;
    const char f = buffer_[i];
    if (f >= 'p' && f <= 'y') {  // keypad digits in application mode
        key = charKey(static_cast<std::uint8_t>('0' + (f - 'p')));
        return Result::Key;
    }
    if (f == 'M') {
        key = charKey(13);
        return Result::Key;
    }
    key = letterKey(f);
    return isKey(key) ? Result::Key : Result::Skip;
}

KeyDecoder::Result KeyDecoder::decodeUtf8(KeyPress& key, std::size_t& used) const {
    const auto lead = static_cast<unsigned char>(buffer_[0]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1) {  // a stray continuation byte
        used = 1;
        return Result::Skip;
    }
    if (buffer_.size() < length) return Result::NeedMore;
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(buffer_[i]);
        if ((b & 0xC0) != 0x80) {
            used = i;
            return Result::Skip;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    used = length;
    const auto code = unicodeToCp437(cp);
    if (!code) return Result::Skip;  // no such character on the PC keyboard
    key = charKey(*code);
    return Result::Key;
}

}  // namespace quintrel
