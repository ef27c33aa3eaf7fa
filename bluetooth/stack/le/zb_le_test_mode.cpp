// LE direct test mode for the daemon's test commands: the controller's
// receiver and transmitter tests and their end with the packet count.
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

namespace {

#define LE_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, (status), __VA_ARGS__)

constexpr uint8_t kReceiver = 1;
constexpr uint8_t kTransmitter = 2;

LE_TEST_STATE g_test = {};
LE_TEST_END_CB g_endCallback = nullptr;

bool validChannel(uint8_t channel) {
    if (channel <= 39) return true;
    LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid test frequency %d", int(channel));
    return false;
}

void receiverStarted(ZB_STATUS status) {
    if (status != ZB_OK) LE_LOG(status, "Could not start RX test %!", unsigned(status));
    else g_test.active |= kReceiver;
    g_test.commandPending = 0;
}

void transmitterStarted(ZB_STATUS status) {
    if (status != ZB_OK) LE_LOG(status, "Could not start TX test %!", unsigned(status));
    else g_test.active |= kTransmitter;
    g_test.commandPending = 0;
}

void testEnded(ZB_STATUS status, uint16_t packets) {
    const LE_TEST_END_CB callback = g_endCallback;
    g_endCallback = nullptr;
    if (status == ZB_OK) {
        g_test = {};
    } else {
        // Still running: it can be ended again.
        LE_LOG(status, "Could not stop the test %!", unsigned(status));
        g_test.commandPending = 0;
    }
    if (callback != nullptr) callback(status, packets);
}

} // namespace

ZB_STATUS LE_TestReceiverStart(uint8_t channel) {
    if (g_test.commandPending || (g_test.active & kReceiver)) return ZB_BUSY_FAIL;
    if (!validChannel(channel)) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_STATUS s = ZB_HCI_LeReceiverTest(receiverStarted, channel);
    if (s != ZB_OK) {
        LE_LOG(s, "Failed to start RX LE test %!", unsigned(s));
        return s;
    }
    g_test.rxChannel = channel;
    g_test.commandPending = 1;
    return ZB_OK;
}

ZB_STATUS LE_TestTransmitterStart(uint8_t channel, uint8_t length, uint8_t payloadType) {
    if (g_test.commandPending || (g_test.active & kTransmitter)) return ZB_BUSY_FAIL;
    if (!validChannel(channel)) return ZB_STATUS_INVALID_PARAMETERS;
    if (length >= 38) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid payload length %d", int(length));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (payloadType >= 8) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid payload type %d", int(payloadType));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    const ZB_STATUS s = ZB_HCI_LeTransmitterTest(transmitterStarted, channel, length, payloadType);
    if (s != ZB_OK) {
        LE_LOG(s, "Failed to start TX LE test %!", unsigned(s));
        return s;
    }
    g_test.txChannel = channel;
    g_test.payloadLength = length;
    g_test.payloadType = payloadType;
    g_test.commandPending = 1;
    return ZB_OK;
}

ZB_STATUS LE_TestEnd(LE_TEST_END_CB callback) {
    if (g_test.active == 0) {
        LE_LOG(ZB_FAIL, "No test started");
        return ZB_FAIL;
    }
    const ZB_STATUS s = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_TEST_END, ZB_HCI_CB(testEnded));
    if (s != ZB_OK) {
        LE_LOG(s, "Failed to stop LE test %!", unsigned(s));
        return s;
    }
    g_test.commandPending = 1;
    g_endCallback = callback;
    return ZB_OK;
}

void LE_TestReset(void) {
    g_test = {};
    g_endCallback = nullptr;
}

const LE_TEST_STATE* LE_TestGetState(void) { return &g_test; }
