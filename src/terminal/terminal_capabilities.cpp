#include "terminal/terminal_capabilities.h"

#include <cstdlib>

#include "platform/emergency_restore.h"

// Last: the terminfo header defines capability names as macros.
#include <term.h>

namespace quintrel {

namespace {
struct Need {
    bool isString;  // a string that must be there, or a flag that must not be set
    const char* name;
    const char* reason;
};
constexpr Need kNeeds[] = {
    {true, "cup", "cannot position the cursor"},
    {false, "hc", "is a hard-copy terminal"},
    {false, "os", "overstrikes: a character cannot be written over"},
    {false, "gn", "is a generic type, not a known terminal"},
};
}  // namespace

std::optional<std::string> terminalRefusal(const std::string& term, const TerminfoLookup& lookup) {
    for (const Need& need : kNeeds) {
        const bool missing = need.isString ? lookup.string(need.name) == nullptr : lookup.flag(need.name);
        if (missing) return "terminal type '" + term + "' " + need.reason + ": the screen cannot be drawn on it";
    }
    return std::nullopt;
}

const char* terminfoString(const char* name) {
    const char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return nullptr;
    return s;
}

std::string terminfoBytes(const char* name) {
    const char* s = terminfoString(name);
    return s ? emergency::withoutPadding(s) : std::string();
}

int terminfoNumber(const char* name) {
    const int n = tigetnum(const_cast<char*>(name));
    return n < 0 ? -1 : n;
}

bool terminfoFlag(const char* name) { return tigetflag(const_cast<char*>(name)) > 0; }

std::string terminfoWithParameters(const std::string& capability, int p1, int p2) {
    const char* s = tiparm(capability.c_str(), p1, p2);
    return s ? emergency::withoutPadding(s) : std::string();
}

TerminfoLookup loadedTerminfo() { return TerminfoLookup{terminfoString, terminfoFlag}; }

std::optional<std::string> loadTerminal(int fd) {
    const char* term = std::getenv("TERM");
    if (!term || !*term) return std::string("TERM is not set: cannot drive this terminal");
    int error = 0;
    if (setupterm(const_cast<char*>(term), fd, &error) != 0)  // OK is 0; term.h alone does not name it
        return std::string("unknown terminal type '") + term + "'";
    auto refusal = terminalRefusal(term, loadedTerminfo());
    if (refusal) unloadTerminal();
    return refusal;
}

void unloadTerminal() {
    if (cur_term) del_curterm(cur_term);  // which also leaves none current
}

std::optional<std::string> checkTerminal(int fd) {
    auto refusal = loadTerminal(fd);
    if (!refusal) unloadTerminal();
    return refusal;
}

}  // namespace quintrel
