#include "core/program.h"

namespace quintrel {

void Program::onKeyF1() { dispatchKeyEvents(); }
void Program::onKeyF2() { dispatchKeyEvents(); }
void Program::drawStatusLine() { dispatchKeyEvents(); }

}  // namespace quintrel
