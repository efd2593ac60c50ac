#include "monitor/MasterStatus.h"

namespace obrix {

void CMasterStatus::reset() {
    szPath.clear();
    bContinue = 1;
    bPingClients = 0;
    nMaxBandwidth = 0;
    nPart = 0;
    pctPartComplete = 0;
    pctTotComplete = 0;
    nBcastSpeed = 0;
    status.reset();
}

} // namespace obrix
