#include "core/program.h"

#include "file_transfer/transfer_job.h"

namespace quintrel {

Program::Program(Console& console, Keyboard& keyboard, Ports& ports, Pacer& pacer, ProgramSettings settings)
    : console_(console), keyboard_(keyboard), ports_(ports), pacer_(pacer), settings_(settings),
      terminalMaps_(settings.maps.forTerminalMode()) {
    console_.setCheckpointHook(CheckpointCall{this});
    ports_.setCheckpointHook(CheckpointCall{this});
    keyboard_.setInterceptor(&keyTraps);
    addBuiltInConsoleCommands();
    addTransferConsoleCommands();
}

// A transfer still under way ends with the program: its child is killed and reaped.
Program::~Program() = default;

}  // namespace quintrel
