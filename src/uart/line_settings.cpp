#include "core/program.h"

namespace quintrel {

void Program::applyBaudRate() { dispatchKeyEvents(); }
void Program::applyWordLength() { dispatchKeyEvents(); }
void Program::applyParity() { dispatchKeyEvents(); }
void Program::applyStopBits() { dispatchKeyEvents(); }

}  // namespace quintrel
