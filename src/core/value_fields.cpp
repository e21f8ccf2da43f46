// The menu's value fields, which the line, modem, test-mode and exit routines all write.
#include "core/program.h"
#include "core/console_layout.h"

namespace quintrel {

// The index one step (state.menu.step) on from index, wrapping within 1..count.
std::int16_t Program::stepped(std::int16_t index, std::int16_t count) const {
    index = static_cast<std::int16_t>(index + state.menu.step);
    if (index < 1) index = count;
    if (index > count) index = 1;
    return index;
}

void Program::writeValueField(int row, const std::string& text) {
    console_.setCursor(row, layout::kValueCol);
    console_.writeLine(text);
}

}  // namespace quintrel
