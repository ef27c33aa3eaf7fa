// Received HCI packets (events, ACL, SCO and the QMX channel) through the
// transport's entry point, with an HCI layer in the ready state and a few
// links up.
//
// Input: a sequence of packets, each as one byte of packet type (low 3
// bits), one byte of length, then that many bytes (cut at the input's end).
// Inputs that the daemon answers by stopping on purpose (unknown event code,
// parameters longer than the packet, an unanswered Command Complete of a
// standard command, a second link on a handle in use) are skipped: those
// stops are the specified answer, not faults.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluetooth/stack/hci/tests/scripted_init.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_event.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"

namespace {

ZB_STATUS sendRequest(uint8_t, uint16_t, uint16_t) { return ZB_HCI_TX_COMPLETE; }

hci_scripted::FakeTransport fake;

bool bringUp() {
    if (!std::getenv("TESSEL_ROOT")) {
        char dir[] = "/tmp/hci_rx_fuzz.XXXXXX";
        if (mkdtemp(dir)) tessel::paths::setRootForTesting(dir);
    }
    // Every rejected packet logs a line; writing them all would outlast the run.
    tessel::log::setMinimumLevel(tessel::log::Level::Fault);
    hci_scripted::installFakeTransport(fake, "FUZZ", sendRequest);
    hci_scripted::ControllerAnswers answers;
    answers.whiteListSize = 4;
    return hci_scripted::startScriptedHci(ZB_HciConfig{1024, 16, {10, 10, 45, 16}, {1, 1, 1, 0, 0}}, answers) == ZB_OK;
}

void releaseAll() {
    std::vector<ZB_HCI_CONNECTION*> all;
    ZB_HCI_CONNECTION* cur = nullptr;
    while (ZB_HCI_NextScoConnection(&cur)) all.push_back(cur);
    cur = nullptr;
    while (ZB_HCI_NextAclConnection(&cur)) all.push_back(cur);
    cur = nullptr;
    while (ZB_HCI_NextLeConnection(&cur)) all.push_back(cur);
    for (ZB_HCI_CONNECTION* c : all) ZB_HCI_ReleaseConnection(c);
}

// The stops the daemon makes on purpose.
bool stopsTheDaemon(const uint8_t* p, uint16_t n) {
    if (n <= 2 || p[0] == 0x13) return false;
    if (!ZB_HCI_EventDescriptor(p[0])) return true;
    const uint8_t paramLen = p[1];
    if (paramLen > n - 2) return true;
    if (p[0] == 0x0E && paramLen >= 4) {
        const uint16_t opcode = uint16_t(p[3] | (p[4] << 8));
        if (opcode != 0 && opcode < 0xFC00) return true;
    }
    if ((p[0] == 0x03 || p[0] == 0x2C) && paramLen >= 3 && p[2] == 0 &&
        ZB_HCI_ConnectionFromHandle(uint16_t(p[3] | (p[4] << 8))))
        return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = bringUp();
    if (!ready) abort();
    ZB_HCIFlow_Init(1021, 64, 251, 8, 8, 8, size > 0 && (data[0] & 0x80) ? 1 : 0);
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    if (ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(a, ZB_HCI_CONN_CONNECTED)) {
        acl->lmHandle = 0x0041;
        ZB_HCIFlow_ConnectionAdded(acl);
        if (ZB_HCI_CONNECTION* sco = ZB_HCI_AllocScoConnection(a)) {
            sco->sco.aclConnection = acl;
            sco->lmHandle = 0x0060;
        }
    }
    const uint8_t t[7] = {0, 1, 2, 3, 4, 5, 7};
    if (ZB_HCI_CONNECTION* le = ZB_HCI_AllocLeConnection(t)) {
        le->le.state = ZB_HCI_CONN_CONNECTED;
        le->lmHandle = 0x0050;
        ZB_HCIFlow_ConnectionAdded(le);
    }

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t type = data[at] & 0x07;
        size_t n = data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        // A copy of exactly the packet, so reading past it is caught.
        std::vector<uint8_t> packet(data + at, data + at + n);
        at += n;
        const uint8_t* bytes = packet.empty() ? nullptr : packet.data();
        if (type == ZB_HCI_PKT_EVENT && stopsTheDaemon(bytes, uint16_t(n))) continue;
        ZB_HCIIfc_DataReceived(type, bytes, uint16_t(n));
    }

    ZB_HCIExpEvQ_FailAll();
    ZB_HCICmdQ_Flush();
    releaseAll();
    ZB_HCIFlow_Terminate();
    return 0;
}
