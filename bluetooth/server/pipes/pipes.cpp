// The pipes subsystem's shared instances (the LE L2CAP channel manager, the
// LE pipe manager, the statistics consumer) and the transport switch's
// start-up hooks; the managers' work is in their own files.
#include "bluetooth/server/pipes/pipes.h"

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

L2CAPChannelManager::L2CAPChannelManager() = default;

L2CAPChannelManager* L2CAPChannelManager::instance() {
    static L2CAPChannelManager* manager = new L2CAPChannelManager();
    return manager;
}

LePipeManager* LePipeManager::instance() {
    static LePipeManager* manager = new LePipeManager();
    return manager;
}

// The metrics service's requests go to the scalable pipe manager.
void LePipeManager::submitLinkStateMetric() { ScalablePipeManager::instance()->requestRssiMetric(); }
void LePipeManager::submitPhyStatsMetric() { ScalablePipeManager::instance()->requestLinkStatistics(); }

} // namespace kelp

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

// The switch is in the stack dump from start-up on (the companion link adds
// its own section); L2CAP's hooks are the switch's own, installed while it
// runs.
void installHooks(void) { ZB_StackDump_AddSection(ZB_DUMP_TRANSPORT_SWITCH, BT_TS_Dump); }
const ZB_StartupHook kHooks(installHooks);

} // namespace

namespace kelp {

BrindleStatisticsConsumer* BrindleStatisticsConsumer::instance() {
    static BrindleStatisticsConsumer* consumer = new BrindleStatisticsConsumer();
    return consumer;
}

void BrindleStatisticsConsumer::onStatistics(const uint8_t* /*record*/, int32_t /*linkIndex*/) {}

} // namespace kelp
