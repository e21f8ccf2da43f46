// "first/second" with the chosen word in reverse video: the status lines of the main
// screen and of the data scope.
#include "core/program.h"

namespace quintrel {

void Program::writeChoicePair(bool firstChosen, const std::string& first, const std::string& second) {
    const auto normal = [this] { console_.useNormalColours(); };
    const auto reverse = [this] { console_.useReverseColours(); };
    if (firstChosen) {
        reverse();
        console_.writeText(first);
        normal();
        console_.writeText("/" + second);
    } else {
        console_.writeText(first + "/");
        reverse();
        console_.writeText(second);
        normal();
    }
}

}  // namespace quintrel
