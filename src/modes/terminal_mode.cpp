#include "core/program.h"

namespace quintrel {

void Program::onKeyF3() { dispatchKeyEvents(); }
void Program::runTerminalMode() { dispatchKeyEvents(); }
void Program::terminalSendKey() { dispatchKeyEvents(); }
void Program::terminalReceive() { dispatchKeyEvents(); }
void Program::onTerminalF3() { dispatchKeyEvents(); }
void Program::leaveDataMode() { dispatchKeyEvents(); }

}  // namespace quintrel
