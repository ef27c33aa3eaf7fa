// The entry points the core knows L2CAP's transmit machinery and dumps by,
// over the scheduler and the transmit queues, and the echo calls of the
// server's fast connect over the signalling manager.
#include "bluetooth/stack/l2cap/l2cap.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"

bool ZB_L2CAP_TxQueueHasData(void) { return BT_L2CAP_Queue_IsReady(); }

ZB_STATUS ZB_L2CAP_WakeTxThread(void) {
    BT_L2CAP_Queue_Signal();
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_TerminateTx(ZB_STATUS /*leGapStatus*/) {
    BT_L2CAP_Queue_Terminate();
    return ZB_OK;
}

void ZB_L2CAP_DumpQueues(void) { BT_L2CAP_Queue_DumpAll(); }

// ---- Echo ----------------------------------------------------------------------------------

namespace {

ZB_L2CAP_ECHO_REQUEST_HANDLER g_echoRequestHandler = nullptr;

void echoRequestHook(const uint8_t* data, uint16_t totalLength, uint16_t echoLength, uint8_t identifier,
                     ZB_HCI_CONNECTION* connection) {
    if (g_echoRequestHandler != nullptr)
        g_echoRequestHandler(data, totalLength, echoLength, identifier, connection->lmHandle);
}

} // namespace

ZB_STATUS ZB_L2CAP_EchoRequest(ZB_L2CAP_ECHO_RESPONSE_CB callback, void* context, const uint8_t* address,
                               const uint8_t* data, uint16_t length) {
    return ZB_SignalMan_EchoRequest(callback, context, address, data, length);
}

ZB_STATUS ZB_L2CAP_RegisterEchoRequestHandler(ZB_L2CAP_ECHO_REQUEST_HANDLER handler) {
    if (handler == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    g_echoRequestHandler = handler;
    return ZB_SignalMan_RegisterEchoHook(echoRequestHook);
}

void ZB_L2CAP_DeregisterEchoRequestHandler(void) {
    ZB_SignalMan_DeregisterEchoHook();
    g_echoRequestHandler = nullptr;
}

ZB_STATUS ZB_L2CAP_SendSignal(const char* format, uint8_t code, uint16_t handle, uint8_t identifier,
                              const uint8_t* data, uint16_t length) {
    // Only the formats whose arguments this call has: any other letter
    // would make the builder read arguments that were never passed.
    if (format == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const bool withData = std::strcmp(format, "d") == 0;
    if (!withData && *format != '\0') return ZB_STATUS_INVALID_PARAMETERS;
    if (withData && data == nullptr && length != 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(handle);
    if (connection == nullptr) return ZB_STATUS_NOT_CONNECTED;
    if (!withData || length == 0) return ZB_SignalMan_SendCommand("", code, nullptr, connection, identifier);
    return ZB_SignalMan_SendCommand("d", code, nullptr, connection, identifier, data, unsigned(length));
}
