#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace quintrel {

// Turns the bytes a terminal sends into PC key presses: characters (UTF-8 mapped to the
// PC character set), control codes, and the escape sequences of function and cursor keys
// as xterm, tmux, rxvt and the Linux console send them. Modifiers are ignored, so a key is
// recognised whatever shift or control keys are down.
class KeyDecoder {
public:
    void feed(std::string_view bytes);
    // The next complete key, if any. An escape sequence that has not yet ended waits for
    // more bytes until flushIncomplete says the terminal has gone quiet.
    bool next(KeyPress& key);
    // True while the buffer holds the start of a sequence that may still go on.
    bool incomplete() const { return !buffer_.empty() && needMore_; }
    // True while bytes wait that may make a key.
    bool hasKey() const { return !buffer_.empty() && !needMore_; }
    // The terminal has sent nothing more: a lone Esc (and what followed it) are keys.
    void flushIncomplete();

private:
    enum class Result { Key, Skip, NeedMore };
    Result decode(KeyPress& key, std::size_t& used, bool quiet) const;
    Result decodeEscape(KeyPress& key, std::size_t& used, bool quiet) const;
    Result decodeCsi(KeyPress& key, std::size_t& used) const;
    Result decodeSs3(KeyPress& key, std::size_t& used) const;
    Result decodeUtf8(KeyPress& key, std::size_t& used) const;

    std::string buffer_;
    bool needMore_ = false;
    bool quiet_ = false;
};

}  // namespace quintrel
