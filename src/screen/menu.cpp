#include "core/program.h"

namespace quintrel {

void Program::onKeyUp() { dispatchKeyEvents(); }
void Program::onKeyDown() { dispatchKeyEvents(); }
void Program::onKeyLeft() { dispatchKeyEvents(); }
void Program::onKeyRight() { dispatchKeyEvents(); }
void Program::movePointer() { dispatchKeyEvents(); }

}  // namespace quintrel
