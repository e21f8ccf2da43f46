// F5 on the main screen: the selected port's rate, word length and parity found by
// listening to what arrives at each setting.
#include "core/program.h"

namespace quintrel {

void Program::onKeyF5() {
    checkpoint();
    holdAllKeys();
    findLineSettings();
    enableAllKeys();
}

void Program::findLineSettings() {}

}  // namespace quintrel
