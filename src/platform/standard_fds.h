#pragma once

namespace quintrel {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that nothing opened
// later (a serial device) takes the place of standard input, output or error.
void openNullOnClosedStandardFds();

}  // namespace quintrel
