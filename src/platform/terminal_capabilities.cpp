#include "platform/terminal_capabilities.h"

#include <cstdlib>

#include <curses.h>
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
        // True means refuse: a string counts when absent, a flag when set, so an entry with "hc"
        // set is turned down here.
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

TerminfoLookup loadedTerminfo() {
    return TerminfoLookup{
        terminfoString,
        [](const char* name) { return tigetflag(const_cast<char*>(name)) > 0; },
    };
}

std::optional<std::string> checkTerminal(int fd) {
    const char* term = std::getenv("TERM");
    if (!term || !*term) return std::string("TERM is not set: cannot drive this terminal");
    int error = 0;
    if (setupterm(const_cast<char*>(term), fd, &error) != OK)
        return std::string("unknown terminal type '") + term + "'";
    auto refusal = terminalRefusal(term, loadedTerminfo());
    del_curterm(cur_term);
    return refusal;
}

}  // namespace quintrel
