#include "core/program.h"

namespace quintrel {

Program::Program(Console& console, Keyboard& keyboard, Ports& ports, Pacer& pacer, ProgramSettings settings)
    : console_(console), keyboard_(keyboard), ports_(ports), pacer_(pacer), settings_(settings) {
    console_.setCheckpointHook([this] { checkpoint(); });
    ports_.setCheckpointHook([this] { checkpoint(); });
    keyboard_.setInterceptor(&keyTraps);
}

std::string formatHex2(int value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const int byte = value & 0xFF;
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

}  // namespace quintrel
