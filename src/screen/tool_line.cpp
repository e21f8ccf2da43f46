// Row 24 of the main screen: what the line tools say, and the hex prompt.
#include "core/program.h"
#include "core/console_layout.h"

namespace quintrel {

// The text padded to the row's width without a line end: row 24 must not scroll.
void Program::writeToolLine(const std::string& text) {
    console_.setCursor(layout::kToolLineRow, layout::kFirstCol);
    console_.useNormalColours();
    std::string line = text.substr(0, layout::kToolLineCols);
    line.resize(layout::kToolLineCols, ' ');
    console_.writeText(line);
}

}  // namespace quintrel
