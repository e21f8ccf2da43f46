#include "core/program.h"

namespace quintrel {

void Program::showIntroPage() { dispatchKeyEvents(); }

}  // namespace quintrel
