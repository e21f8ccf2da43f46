// The test monitor's Recv and Xmit fields, blanked by the test modes and by a change of port.
#include "core/program.h"
#include "core/console_layout.h"

namespace quintrel {

void Program::clearMonitorFields() {
    using namespace layout;
    const std::string blank(kFieldCells, ' ');
    for (int row : {kMonitorRow, kMonitorLowRow})
        for (int col : {kRecvFieldCol, kXmitFieldCol}) {
            console_.setCursor(row, col);
            console_.writeLine(blank);
        }
    state.monitor.recvCol = 0;
    state.monitor.xmitCol = 0;
}

}  // namespace quintrel
