#include "core/program.h"

namespace quintrel {

void Program::pollModemStatus() { dispatchKeyEvents(); }

}  // namespace quintrel
