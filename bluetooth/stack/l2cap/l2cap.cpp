// Least L2CAP and SDP server: module initialisation, PSM registrations and
// an empty transmit path. No channel carries data yet, so the transmit
// queues are always empty and the dumps report nothing queued.
#include "bluetooth/stack/l2cap/l2cap.h"

#include <cstring>

#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_log.h"

ZB_L2CAP_CHANNEL_TABLE ZB_L2CAP_ChannelTable = {};

namespace {

constexpr uint16_t kMaxPsms = 32;

struct PsmEntry {
    uint16_t psm;
    ZB_L2CAP_CONNECTION_IND indication;
};

PsmEntry g_psms[kMaxPsms];
uint16_t g_psmCount = 0;

// The registration table's size comes from L2CAP's configuration record.
uint16_t psmLimit() {
    auto* config = static_cast<const ZB_L2capConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP));
    if (config == nullptr || config->psmEntries > kMaxPsms) return kMaxPsms;
    return config->psmEntries;
}

// The module initialiser pattern shared by L2CAP and the SDP server.
ZB_STATUS initModule(const char* name, uint32_t module, ZB_MODULE_ID logModule, const void* config) {
    if (ZB_InitFlags_IsSet(module)) {
        ZB_LOG(ZB_LOG_ERROR, logModule, ZB_STATUS_ALREADY_INITIALIZED, "%s", name);
        return ZB_STATUS_ALREADY_INITIALIZED;
    }
    if (config != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, logModule, "%s: configuration parameter is deprecated", name);
        ZB_ConfigTable_SetConfig(config, module);
    }
    ZB_InitFlags_Set(module);
    return ZB_OK;
}

} // namespace

ZB_STATUS ZB_L2CAP_Init(const void* config) {
    ZB_STATUS status = initModule("ZB_L2CAP_Init", ZB_CONFIG_L2CAP, ZB_MODULE_L2CAP, config);
    if (status != ZB_OK) return status;
    // A stack restart starts from no registrations and no channels.
    std::memset(g_psms, 0, sizeof g_psms);
    g_psmCount = 0;
    ZB_L2CAP_ChannelTable = {};
    // HCI's ZB_HCI_RegisterDataCallbacks takes ZB_L2CAP_HciDataCallbacks
    // here once HCI offers the registration.
    return ZB_OK;
}

ZB_STATUS ZB_SDPServer_Init(const void* config) {
    return initModule("ZB_SDPServer_Init", ZB_CONFIG_SDP_SERVER, ZB_MODULE_SDP, config);
}

bool ZB_L2CAP_TxQueueHasData(void) { return false; }

ZB_STATUS ZB_L2CAP_WakeTxThread(void) { return ZB_OK; }

ZB_STATUS ZB_L2CAP_TerminateTx(ZB_STATUS /*leGapStatus*/) { return ZB_OK; }

ZB_STATUS ZB_L2CAP_Register(uint16_t psm, ZB_L2CAP_CONNECTION_IND indication) {
    if (indication == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    for (uint16_t i = 0; i < g_psmCount; ++i) {
        if (g_psms[i].psm == psm) return ZB_STATUS_PSM_ALREADY_REGISTERED;
    }
    if (g_psmCount >= psmLimit()) return ZB_STATUS_NO_RESOURCES;
    g_psms[g_psmCount++] = {psm, indication};
    return ZB_OK;
}

ZB_STATUS ZB_Sar_AllocReassemblyBuffer(ZB_HCI_CONNECTION* connection) {
    // Reassembly state joins the record when L2CAP receives data.
    return connection == nullptr ? ZB_STATUS_INVALID_PARAMETERS : ZB_OK;
}

void ZB_Sar_FreeReassembly(ZB_HCI_CONNECTION* /*connection*/) {}

void ZB_L2CAP_QosViolation(ZB_HCI_CONNECTION* /*connection*/) {}

void ZB_L2CAP_PacketSent(ZB_HCI_CONNECTION* /*connection*/) {}

void ZB_L2CAP_AclDataReceived(ZB_HCI_CONNECTION* /*connection*/, uint8_t /*packetBoundary*/,
                              uint8_t /*broadcast*/, const uint8_t* /*data*/, uint16_t /*length*/) {}

void ZB_L2CAP_ReadyToSend(uint8_t /*unused*/, uint8_t /*linkKind*/) {}

void ZB_L2CAP_FlushOccurred(ZB_HCI_CONNECTION* /*connection*/, const uint8_t* /*params*/) {}

const ZB_L2CAP_HCI_DATA_CALLBACKS ZB_L2CAP_HciDataCallbacks = {
    ZB_L2CAP_PacketSent,
    ZB_L2CAP_AclDataReceived,
    ZB_L2CAP_ReadyToSend,
    ZB_L2CAP_FlushOccurred,
};

void ZB_L2CAP_DumpQueues(void) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "L2CAP Queue states :");
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "  transmit queues empty");
}

void ZB_L2CAP_DumpChannels(void) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "L2CAP data dump:");
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "  channels in use: %d",
                static_cast<int>(ZB_L2CAP_ChannelTable.channelCount));
}
