#pragma once
#include <functional>
#include <optional>
#include <string>

namespace quintrel {

// Terminfo entries of one terminal type. A string that is absent is nullptr; terminfo's two
// marks of absence (NULL and (char*)-1) never get past the lookup.
struct TerminfoLookup {
    std::function<const char*(const char* name)> string;
    std::function<bool(const char* name)> flag;
};

// Why the screen cannot be drawn on this terminal type, or nothing if it can. The screen
// needs cursor addressing and a display that can be written over.
std::optional<std::string> terminalRefusal(const std::string& term, const TerminfoLookup& lookup);

// The entries of the terminal loaded by loadTerminal (or setupterm).
TerminfoLookup loadedTerminfo();
// One string of the loaded terminal, nullptr when it has none.
const char* terminfoString(const char* name);
// That string as it is to be written (padding marks removed); empty when it has none.
std::string terminfoBytes(const char* name);
// A number of the loaded terminal, -1 when it has none.
int terminfoNumber(const char* name);
bool terminfoFlag(const char* name);
// A parameterised string with its parameters filled in, as it is to be written.
std::string terminfoWithParameters(const std::string& capability, int p1, int p2 = 0);

// Loads the entry of $TERM for the terminal on `fd` and checks it: the one-line reason when
// the screen cannot run there (and nothing is loaded), nothing when it can and the entry is
// loaded until unloadTerminal.
std::optional<std::string> loadTerminal(int fd);
void unloadTerminal();
// loadTerminal's check alone: nothing stays loaded.
std::optional<std::string> checkTerminal(int fd);

}  // namespace quintrel
