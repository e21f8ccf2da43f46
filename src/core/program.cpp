#include "core/program.h"

namespace quintrel {

Program::Program(Console& console, Keyboard& keyboard, Ports& ports, Pacer& pacer, ProgramSettings settings)
    : console_(console), keyboard_(keyboard), ports_(ports), pacer_(pacer), settings_(settings) {
    console_.setCheckpointHook([this] { checkpoint(); });
    ports_.setCheckpointHook([this] { checkpoint(); });
    keyboard_.setInterceptor(&keyTraps);
    addBuiltInConsoleCommands();
}

}  // namespace quintrel
