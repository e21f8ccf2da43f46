#pragma once
#include <functional>
#include <optional>
#include <string>

namespace quintrel {

// Terminfo entries of one terminal type. A string that is absent is nullptr; curses' two
// marks of absence (NULL and (char*)-1) never get past the lookup.
struct TerminfoLookup {
    std::function<const char*(const char* name)> string;
    std::function<bool(const char* name)> flag;
};

// Why the screen cannot be drawn on this terminal type, or nothing if it can. The screen
// needs cursor addressing and a display that can be written over.
std::optional<std::string> terminalRefusal(const std::string& term, const TerminfoLookup& lookup);

// The entries of the terminal curses has loaded (by setupterm or newterm).
TerminfoLookup loadedTerminfo();
// One string of the loaded terminal, nullptr when it has none.
const char* terminfoString(const char* name);

// Loads the entry of $TERM for the terminal on `fd` and checks it: the one-line reason when
// the screen cannot run there, nothing when it can.
std::optional<std::string> checkTerminal(int fd);

}  // namespace quintrel
