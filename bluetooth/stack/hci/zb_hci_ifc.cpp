// The transports' entry points into HCI: demultiplexing of received packets
// and finished sends.
#include "bluetooth/stack/hci/zb_hci_ifc.h"

#include <atomic>
#include <cstring>

#include "bluetooth/stack/hci/zb_hci_capture.h"
#include "bluetooth/stack/hci/zb_hci_event.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

namespace {

std::atomic<ZB_HCIIfc_RxSink> rxSink{nullptr};

// Type and the first 4 bytes of the most recent packet.
uint8_t lastPacket[5];

constexpr uint8_t EVT_HARDWARE_ERROR = 0x10;

} // namespace

void ZB_HCIIfc_DataReceived(uint8_t packetType, const uint8_t* bytes, uint16_t length) {
    if (ZB_HCIIfc_RxSink sink = rxSink.load()) {
        sink(packetType, bytes, length);
        return;
    }
    if (!bytes) length = 0;
    if (!ZB_HCI_IsInitialized()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED,
               "ZB_HCIIfc_DataReceived, HCI not initialized - discarding data Type %d, NumBytes %d", packetType,
               length);
        if (packetType == ZB_HCI_PKT_EVENT && length > 0 && bytes[0] == EVT_HARDWARE_ERROR)
            ZB_FatalError(ZB_HCI_HW_ERROR_NOT_INITIALIZED);
        return;
    }
    std::memset(lastPacket, 0, sizeof lastPacket);
    lastPacket[0] = packetType;
    if (length > 0) std::memcpy(lastPacket + 1, bytes, length < 4 ? length : 4);
    HciTrace_PacketReceived(bytes, length, packetType);

    const uint8_t state = ZB_HCI_GetState();
    const bool ready = state == ZB_HCI_STATE_READY;
    switch (packetType) {
    case ZB_HCI_PKT_COMMAND:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE,
               "ZB_HCIIfc_DataReceived, invalid dataType %d, NumBytes %d", packetType, length);
        ZB_SoftAssert();
        break;
    case ZB_HCI_PKT_ACL:
        if (ready)
            ZB_HCIFlow_AclFrame(bytes, length);
        else
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED,
                   "ZB_HCIIfc_DataReceived, HCI not initialized - discarding ACL packet State %d, Numbytes %d",
                   state, length);
        break;
    case ZB_HCI_PKT_SCO:
        if (ready)
            ZB_HCIFlow_ScoFrame(bytes, length);
        else
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED,
                   "ZB_HCIIfc_DataReceived, HCI not initialized - discarding SCO packet State %d, Numbytes %d",
                   state, length);
        break;
    case ZB_HCI_PKT_EVENT:
        ZB_HCI_EventReceived(bytes, length);
        break;
    case ZB_HCI_PKT_QMX:
        if (!ready) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED,
                   "ZB_HCIIfc_DataReceived, HCI not initialized - discarding QMX packet State %d, Numbytes %d",
                   state, length);
        } else if (length == 0 || length != bytes[0] + 1u) {
            // An empty packet has no first bytes to show.
            uint8_t first[3] = {};
            if (length > 0) std::memcpy(first, bytes, length < 3 ? length : 3);
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
                   "ZB_HCIIfc_DataReceived, Got incorrect packet on LMP channel: expected %d gotfirst 3 bytes %d %d %d",
                   length, first[0], first[1], first[2]);
        }
        break;
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "ZB_HCIIfc_DataReceived, unknown dataType %d, state %d",
               packetType, state);
        ZB_SoftAssert();
        break;
    }
    ZB_Dispatch_RunPending();
}

void ZB_HCIIfc_SendCompleted(uint8_t sendType, ZB_STATUS status) {
    if (!ZB_HCI_IsInitialized()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED,
               "ZB_HCIIfc_SendCompleted, HCI not initialized - ignoring event");
        return;
    }
    switch (sendType) {
    case ZB_HCI_PKT_COMMAND: ZB_HCICmdQ_SendCompleted(); break;
    case ZB_HCI_PKT_ACL: ZB_HCIFlow_AclPacketSent(status); break;
    case ZB_HCI_PKT_SCO: ZB_HCIFlow_ScoPacketSent(status); break;
    case ZB_HCI_PKT_EVENT:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "ZB_HCIIfc_SendCompleted, invalid sendType %d", sendType);
        ZB_SoftAssert();
        break;
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "ZB_HCIIfc_SendCompleted, unknown sendType %d", sendType);
        ZB_SoftAssert();
        break;
    }
    ZB_Dispatch_RunPending();
}

const uint8_t* ZB_HCIIfc_GetLastPacket(uint16_t* length) {
    if (length) *length = sizeof lastPacket;
    return lastPacket;
}

void ZB_HCIIfc_SetRxSink(ZB_HCIIfc_RxSink sink) { rxSink.store(sink); }

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

const ZB_TRANSPORT_HOST kTransportHost = {
    .dataReceived = ZB_HCIIfc_DataReceived,
    .sendCompleted = ZB_HCIIfc_SendCompleted,
    .deviceHasBeenReset = ZB_HCIIfc_DeviceHasBeenReset,
    .dataErrorDetected = ZB_HCIIfc_DataErrorDetected,
    .fatalErrorDetected = ZB_HCIIfc_FatalErrorDetected,
    .copyPayload = ZB_HciIfc_CopyPayload,
    .getPacket = ZB_HciIfc_GetPacket,
    .tracePacketSent = HciTrace_PacketSent,
    .tracePacketReceived = HciTrace_PacketReceived,
    .tracePowerNote = HciTrace_PowerNote,
    .linkKindOfHandle = ZB_HCIFlow_LinkKindOfHandle,
    .isPassThroughActive = ZB_HCI_IsPassThroughActive,
    .isWakeLineModel = ZB_OS_IsWakeLineModel,
};

} // namespace

// The transports and the stack wrapper's batch delivery hand received
// packets here, from start-up on.
void ZB_HCIIfc_InstallHooks(void) {
    ZB_Transport_SetHost(&kTransportHost);
    ZB_StackWrapper_SetPacketSink(ZB_HCIIfc_DataReceived);
}

namespace {

const ZB_StartupHook kHooks(ZB_HCIIfc_InstallHooks);

} // namespace
