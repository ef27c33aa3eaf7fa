// Least LE stack: LE GAP's lifecycle and the controller facts HCI hands
// over. Of the LE links it keeps
// only what L2CAP needs: LE Connection Complete makes the link's record,
// Disconnection Complete closes its channels. No advertising, scanning, test
// or ATT session state exists yet.
#include "bluetooth/stack/le/le_stack.h"

#include <cstring>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/zb_le_signal.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr uint32_t kLeModule = ZB_MODULE_LE; // also its configuration id

// LE GAP's state: present from its initialisation until its termination.
bool g_gapState = false;
bool g_testRunning = false;
LE_CONTROLLER_INFO g_info = {};
// White-list table of typed addresses (7 bytes each).
std::vector<uint8_t> g_whiteList;

} // namespace

ZB_STATUS LE_GAP_Init(void) {
    if (ZB_InitFlags_IsSet(kLeModule)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_ALREADY_INITIALIZED, "LE_GAP_Init");
        return ZB_STATUS_ALREADY_INITIALIZED;
    }
    g_gapState = true;
    g_testRunning = false;
    // The LE signalling channel lives in L2CAP's table, initialised before
    // LE GAP; without it no LE credit-based channel can open.
    const ZB_STATUS signalling = ZB_ChanMan_IsInitialized() ? LE_SignalMan_Init() : ZB_OK;
    if (signalling != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, signalling, "LE_SignalMan_Init failed %!", unsigned(signalling));
    ZB_InitFlags_Set(kLeModule);
    return ZB_OK;
}

ZB_STATUS LE_GAP_Terminate(void) {
    if (!g_gapState) return ZB_OK;
    if (!ZB_InitFlags_IsSet(kLeModule)) return ZB_STATUS_NOT_INITIALIZED;
    g_gapState = false;
    g_testRunning = false;
    // L2CAP's reassembly listens to LE security changes while LE runs.
    ZB_Sar_UnregisterLeCallbacks();
    return ZB_OK;
}

void LE_GAP_Dump(void) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, "LE_GAP:");
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, "  initialized %d, white list size %d, adv tx power %d",
                g_gapState ? 1 : 0, static_cast<int>(g_info.whiteListSize),
                static_cast<int>(g_info.advertisingTxPower));
}

namespace {
// The start's Command Complete: a refused start leaves no test running.
void testStarted(ZB_STATUS status) {
    if (status == ZB_OK) return;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, status, "LE test start failed %!", unsigned(status));
    g_testRunning = false;
}

bool validChannel(uint8_t channel) {
    if (channel <= 39) return true;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_INVALID_PARAMETERS, "Invalid test frequency %d",
           static_cast<int>(channel));
    return false;
}
} // namespace

ZB_STATUS LE_TEST_StartTransmitter(uint8_t channel, uint16_t length, uint8_t payload) {
    if (!validChannel(channel)) return ZB_STATUS_INVALID_PARAMETERS;
    if (length > 255) { // the test data length is one octet
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_INVALID_PARAMETERS, "Invalid payload length %d",
               static_cast<int>(length));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    const ZB_STATUS status = ZB_HCI_LeTransmitterTest(testStarted, channel, static_cast<uint8_t>(length), payload);
    if (status == ZB_OK) g_testRunning = true;
    return status;
}

ZB_STATUS LE_TEST_StartReceiver(uint8_t channel) {
    if (!validChannel(channel)) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_STATUS status = ZB_HCI_LeReceiverTest(testStarted, channel);
    if (status == ZB_OK) g_testRunning = true;
    return status;
}

// LE Test End's Command Complete carries the number of packets received.
ZB_STATUS LE_TEST_End(LE_TEST_END_CB completion) {
    if (!g_testRunning) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_INVALID_STATE, "No test started");
        return ZB_STATUS_INVALID_STATE;
    }
    const ZB_STATUS status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_TEST_END, ZB_HCI_CB(completion));
    if (status == ZB_OK) g_testRunning = false;
    return status;
}

void LE_ResetControllerState(uint8_t /*on*/) {}

ZB_STATUS LE_SetLocalMaxDataLength(uint16_t maxTxOctets, uint16_t maxTxTime, uint16_t maxRxOctets,
                                   uint16_t maxRxTime) {
    g_info.maxTxOctets = maxTxOctets;
    g_info.maxTxTime = maxTxTime;
    g_info.maxRxOctets = maxRxOctets;
    g_info.maxRxTime = maxRxTime;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, "Local EDL %s; TxOctets %d, TxTime %d, RxOctets %d, RxTime %d\n",
                "not supported", static_cast<int>(maxTxOctets), static_cast<int>(maxTxTime),
                static_cast<int>(maxRxOctets), static_cast<int>(maxRxTime));
    // Without the controller's LE features nothing is sent; the suggested
    // default data length follows once HCI offers its features and sends.
    return ZB_OK;
}

void LE_SetSupportedStates(const uint8_t* states) {
    if (states == nullptr) return;
    std::memcpy(g_info.supportedStates, states, sizeof g_info.supportedStates);
}

void LE_SetWhiteListSize(uint8_t size) {
    g_info.whiteListSize = size;
    g_whiteList.assign(static_cast<size_t>(size) * 7, 0);
}

void LE_SetAdvertisingTxPower(int8_t power) { g_info.advertisingTxPower = power; }

const LE_CONTROLLER_INFO* LE_GetControllerInfo(void) { return &g_info; }

void LE_HCIDisconnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    // HCI frees the record after this call when nobody holds a reference.
    if (status != ZB_OK || connection == nullptr) return;
    ZB_L2CAP_HandleLinkDown(connection, reason);
}

void LE_HCIConnectionComplete(ZB_STATUS, ZB_HCI_CONNECTION*) {}
void LE_ReadRemoteVersionInformationComplete(ZB_STATUS, ZB_HCI_CONNECTION*, uint8_t, uint16_t, uint16_t) {}

namespace {

constexpr uint8_t kLeConnectionComplete = 0x01;
constexpr uint8_t kLeEnhancedConnectionComplete = 0x0A;
// Subevent code through the clock accuracy.
constexpr uint8_t kConnectionCompleteLength = 19;
constexpr uint8_t kEnhancedConnectionCompleteLength = 31;

// A new LE link: its record, so that L2CAP can route and send on it.
void leConnectionComplete(ZB_ByteStream& bs, bool enhanced) {
    const uint8_t hciStatus = ByteStream_GetUINT8(bs);
    const uint16_t handle = uint16_t(ByteStream_GetUINT16_LE(bs) & 0x0FFF);
    const uint8_t role = ByteStream_GetUINT8(bs);
    uint8_t typed[ZB_HCI_TYPED_ADDR_LEN];
    typed[0] = ByteStream_GetUINT8(bs);
    ByteStream_GetBdAddr(bs, typed + 1);
    if (enhanced) ByteStream_Skip(bs, 12); // local and peer resolvable private addresses
    const uint16_t interval = ByteStream_GetUINT16_LE(bs);
    const uint16_t latency = ByteStream_GetUINT16_LE(bs);
    const uint16_t timeout = ByteStream_GetUINT16_LE(bs);
    if (hciStatus != 0) {
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_LE, ZB_HCI_ErrorToStatus(hciStatus), "LE connection failed %!",
               unsigned(ZB_HCI_ErrorToStatus(hciStatus)));
        return;
    }
    ZB_HCI_CONNECTION* owner = ZB_HCI_ConnectionFromHandle(handle);
    if (owner != nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_HCI_DUPLICATE_LM_HANDLE, "LE handle 0x%x already in use",
               unsigned(handle));
        return;
    }
    ZB_HCI_CONNECTION* record = ZB_HCI_LeConnectionFromAddr(typed);
    if (record == nullptr || record->le.state == ZB_HCI_CONN_DISCONNECTED) record = ZB_HCI_AllocLeConnection(typed);
    if (record == nullptr) {
        // Without a record the link cannot be used: end it.
        ZB_HCI_CONNECTION stand{};
        stand.lmHandle = handle;
        stand.kind = ZB_HCI_CONN_KIND_LE;
        const ZB_STATUS s = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, &stand, 0x14);
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, s, "LE disconnect failed %!", unsigned(s));
        return;
    }
    record->lmHandle = handle;
    record->le.state = ZB_HCI_CONN_CONNECTED;
    record->le.role = role == 1 ? ZB_HCI_ROLE_SLAVE : ZB_HCI_ROLE_MASTER;
    record->le.interval = interval;
    record->le.latency = latency;
    record->le.supervisionTimeout = timeout;
    record->le.readyState = LE_READY_IDLE;
    ZB_HCIFlow_ConnectionAdded(record);
    ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_LE, ZB_STATUS_NONE, "LE link up, handle 0x%x, role %d", unsigned(handle),
           int(role));
}

} // namespace

void LE_HandleLeMetaEvent(ZB_ByteStream* params, const ZB_HCI_EVT_DESC*, uint8_t paramLength) {
    if (params == nullptr || paramLength < 1) return;
    const uint8_t subevent = ByteStream_GetUINT8(*params);
    if (subevent == kLeConnectionComplete && paramLength >= kConnectionCompleteLength)
        leConnectionComplete(*params, false);
    else if (subevent == kLeEnhancedConnectionComplete && paramLength >= kEnhancedConnectionCompleteLength)
        leConnectionComplete(*params, true);
}
void LE_HandleCommandFailure(uint16_t, ZB_STATUS, uint64_t) {}
void LE_ReleaseConnectionState(ZB_HCI_CONNECTION*) {}
void _attClassicConnectionInd(uint16_t, const uint8_t*, uint16_t) {}

ZB_STATUS ZB_ATT_RegisterClassicPsm(void) { return ZB_L2CAP_Register(ZB_L2CAP_PSM_ATT, _attClassicConnectionInd); }

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

const ZB_HCI_LE_OPS kHciOps = {
    .disconnectionComplete = LE_HCIDisconnectionComplete,
    .connectionComplete = LE_HCIConnectionComplete,
    .readRemoteVersionComplete = LE_ReadRemoteVersionInformationComplete,
    .metaEvent = LE_HandleLeMetaEvent,
    .commandFailure = LE_HandleCommandFailure,
    .releaseConnectionState = LE_ReleaseConnectionState,
    .setLocalMaxDataLength = LE_SetLocalMaxDataLength,
    .setSupportedStates = LE_SetSupportedStates,
    .setWhiteListSize = LE_SetWhiteListSize,
    .setAdvertisingTxPower = LE_SetAdvertisingTxPower,
};

} // namespace

// HCI hands LE events and the controller's LE facts to the LE stack, and
// LE GAP is in the stack dump, from start-up on.
void LE_GAP_InstallHooks(void) {
    ZB_HCI_SetLeOps(&kHciOps);
    ZB_StackDump_AddSection(ZB_DUMP_LE_GAP, LE_GAP_Dump);
}

namespace {

const ZB_StartupHook kHooks(LE_GAP_InstallHooks);

} // namespace
