#include "core/program.h"

namespace quintrel {

void Program::applyDtr() { dispatchKeyEvents(); }
void Program::applyRts() { dispatchKeyEvents(); }
void Program::applyLoop() { dispatchKeyEvents(); }
void Program::selectComPort() { dispatchKeyEvents(); }
void Program::refreshAllSettings() { dispatchKeyEvents(); }

}  // namespace quintrel
