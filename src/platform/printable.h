#pragma once
#include <string>
#include <string_view>

namespace quintrel {

// A string from outside the program (a device name, a path, a USB product string) made
// safe to show on a terminal or the screen: control characters (C0, DEL and C1), bytes
// that are not valid UTF-8 and the backslash itself become escapes such as \n, \e or \x9b,
// so that nothing in the text can move the cursor, change colours or set the title.
// Printable UTF-8 passes unchanged.
std::string printable(std::string_view text);

}  // namespace quintrel
