// The introduction page, shown once below the title block before the menu is drawn.
#include "core/program.h"
#include "core/console_layout.h"

namespace quintrel {

namespace {

// Two paragraphs of at most 72 characters a line: the first line of each indented by
// nine spaces, the others by six.
constexpr const char* kWhatItIsFor[10] = {
    "         Quintrel configures the 8250 UART of COM1: or COM2: on the fly,",
    "      while data is being sent or received, so that serial peripherals",
    "      such as modems and touch panels can be connected and tested. Line",
    "      settings, modem control and status, a test transmitter, a terminal",
    "      and a data scope are all at hand from the keyboard.",
    "      You are free to use this program, to copy it and to pass it on to",
    "      others, as often as you like. Whenever you pass it on, pass this",
    "      notice on with it, unchanged, so that everyone who receives a copy",
    "      knows that they are free to do the same, on the same terms.",
    "      Nothing else is asked of you in return for using it.",
};
// Passing the program on: what goes with a copy.
constexpr const char* kPassingItOn[3] = {
    "         You may pass it on changed or unchanged, but ask nothing for it",
    "      beyond what the copy itself costs, and say plainly when you have",
    "      changed it, so that nobody takes your changes for the original.",
};
constexpr const char* kPressAnyKey = "      PRESS ANY KEY TO CONTINUE...";

}  // namespace

void Program::showIntroPage() {
    checkpoint();
    state.menu.introShown = true;
    console_.setCursor(layout::kIntroFirstRow, 1);
    for (const char* line : kWhatItIsFor) console_.writeLine(line);
    console_.writeLine("");
    for (const char* line : kPassingItOn) console_.writeLine(line);
    console_.writeLine("");
    // Row 24: a line end here would scroll the screen.
    console_.writeText(kPressAnyKey);
    keyboard_.waitKey();
    for (int row = layout::kIntroFirstRow; row <= layout::kIntroLastRow; ++row) {
        console_.setCursor(row, layout::kFirstCol);
        console_.writeText(std::string(layout::kIntroBlankCols, ' '));
    }
}

}  // namespace quintrel
