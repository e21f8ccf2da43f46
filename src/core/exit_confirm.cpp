#include "core/program.h"

namespace quintrel {

void Program::toggleExitItem() { dispatchKeyEvents(); }
void Program::confirmExit() { dispatchKeyEvents(); }
void Program::showExitPrompt() { dispatchKeyEvents(); }
void Program::cancelExit() { dispatchKeyEvents(); }

}  // namespace quintrel
