/*
 * The mode and monitor steps only dispatch key events; clearMonitorFields blanks both fields and
 * rewinds their positions.
 */
#include "core/program.h"
#include "core/screen_layout.h"

namespace quintrel {

void Program::changeTestMode() { dispatchKeyEvents(); }
void Program::showTestMode() { dispatchKeyEvents(); }
void Program::drawMonitorLabels() { dispatchKeyEvents(); }
void Program::monitorStep() { dispatchKeyEvents(); }

void Program::clearMonitorFields() {
    using namespace layout;
    const std::string blank(kFieldCells, ' ');
    for (int row : {kMonitorRow, kMonitorLowRow})
        for (int col : {kRecvFieldCol, kXmitFieldCol}) {
            console_.setCursor(row, col);
            console_.writeLine(blank);
        }
    // showMonitorByte adds these to the field's base column, so 0 puts the next byte in the first
    // blanked cell.
    state.monitor.recvCol = 0;
    state.monitor.xmitCol = 0;
}

}  // namespace quintrel
