#include "core/program.h"

namespace quintrel {

void Program::changeTestMode() { dispatchKeyEvents(); }
void Program::showTestMode() { dispatchKeyEvents(); }
void Program::drawMonitorLabels() { dispatchKeyEvents(); }
void Program::monitorStep() { dispatchKeyEvents(); }

}  // namespace quintrel
