#include "core/program.h"

namespace quintrel {

void Program::drawMainScreen() { dispatchKeyEvents(); }
void Program::drawHelpLine() { dispatchKeyEvents(); }

}  // namespace quintrel
