#pragma once
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "pacing/clock.h"
#include "terminal/keys.h"

namespace quintrel {

// Turns the bytes a terminal sends into PC key presses: characters (UTF-8 mapped to the
// PC character set), control codes, and the escape sequences of function, cursor and
// keypad keys as xterm, tmux, rxvt and the Linux console send them. Modifiers are
// ignored, so a key is recognised whatever shift or control keys are down. Every complete
// CSI or SS3 sequence is a key: one not in the tables is a key without a character code.
//
// A terminal sends Alt+key as Esc and the key's byte in one write, and Esc then a key as
// two: Esc followed by a printable byte in the same read is the Alt key (no character
// code, the key's scan code), Esc at the end of a read is Esc.
//
// The decoder reads no clock: each call says what time it is. A sequence that has not
// ended (a lone Esc, a UTF-8 lead byte) waits for more bytes until the terminal has been
// quiet for kEscapeTimeout since its last byte; then its bytes are keys of their own.
class KeyDecoder {
public:
    // The terminal sends a key's sequence in one go; a lone Esc is known by silence.
    static constexpr Nanos kEscapeTimeout = 30 * kMillisecond;

    // Which terminal sends the bytes, where the same sequence means different keys.
    enum class Dialect {
        standard,
        // The Linux console: ESC O Q, R, S are the keypad's /, * and -, ESC O P is Num Lock
        // (its F1-F5 come as ESC [ [ A-E).
        linuxConsole,
    };

    explicit KeyDecoder(Dialect dialect = Dialect::standard) : dialect_(dialect) {}

    void feed(std::string_view bytes, Nanos now);
    // The next complete key at time `now`, if any.
    bool next(KeyPress& key, Nanos now);
    // When the unfinished sequence at the front becomes keys if no more bytes come;
    // empty when nothing waits for more bytes.
    std::optional<Nanos> releaseTime() const;
    // Bytes fed and not yet taken as keys.
    std::size_t pendingBytes() const { return buffer_.size() - start_; }

private:
    // NotSequence: the bytes after ESC [ or ESC O are no sequence (a control code came).
    enum class Result { Key, Skip, NeedMore, NotSequence };
    using Bytes = std::string_view;
    Result decode(Bytes in, KeyPress& key, std::size_t& used, bool quiet) const;
    Result decodeEscape(Bytes in, KeyPress& key, std::size_t& used, bool quiet) const;
    Result decodeCsi(Bytes in, KeyPress& key, std::size_t& used) const;
    Result decodeSs3(Bytes in, KeyPress& key, std::size_t& used) const;
    Result decodeUtf8(Bytes in, KeyPress& key, std::size_t& used, bool quiet) const;
    Result escapeThenByte(Bytes in, KeyPress& key, std::size_t& used) const;
    static Result escapeAlone(KeyPress& key, std::size_t& used);
    static Result singleByteKey(unsigned char byte, KeyPress& key, std::size_t& used);
    std::optional<KeyPress> ss3Key(char final) const;
    Bytes unread() const { return Bytes(buffer_).substr(start_); }
    // Whether the ESC at the front of the unread bytes was the last byte of its read.
    bool frontEscapeEndedRead() const;
    void consume(std::size_t used);

    Dialect dialect_;
    // Bytes from start_ on are unread; the front is dropped only now and then, so that
    // taking a key costs the same however much input waits behind it.
    std::string buffer_;
    std::size_t start_ = 0;
    // Bytes dropped from the front of buffer_ so far: buffer_[i] is input byte base_ + i.
    std::size_t base_ = 0;
    // Input positions of unread ESC bytes that ended a read, oldest first.
    std::deque<std::size_t> escapesEndingRead_;
    Nanos lastByte_ = 0;
};

}  // namespace quintrel
