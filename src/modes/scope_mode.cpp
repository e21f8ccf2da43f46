/*
 * Every scope entry point here runs one dispatchKeyEvents and returns, so onKeyF3 in HEX display
 * enters no loop.
 */
#include "core/program.h"

namespace quintrel {

void Program::runScopeMode() { dispatchKeyEvents(); }
void Program::scopeSendKey() { dispatchKeyEvents(); }
void Program::scopeReceive() { dispatchKeyEvents(); }
void Program::scopeAdvance() { dispatchKeyEvents(); }
void Program::drawScopeStatusLine() { dispatchKeyEvents(); }
void Program::onScopeF4() { dispatchKeyEvents(); }

}  // namespace quintrel
