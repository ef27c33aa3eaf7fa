// The fixture shared by the event and flow-control tests.
#include "bluetooth/stack/hci/tests/event_test_support.h"

#include "bluetooth/stack/hci/tests/scripted_init.h"

#include <cstring>
#include <optional>

#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace hci_event_test {

std::vector<TxPacket> gTx;
std::vector<ZB_STATUS> gTxAnswers;
int gSoftAsserts = 0;

namespace {

// Taken while a fixture's test runs; the log is the whole process's.
std::optional<tessel::testing::FileMark> gLogMark;

ZB_STATUS fakeSend(uint8_t type, uint16_t handleOrOpcode, uint16_t length) {
    TxPacket p{type, handleOrOpcode, std::vector<uint8_t>(length)};
    if (length) ZB_HciIfc_CopyPayload(p.payload.data());
    gTx.push_back(std::move(p));
    if (gTxAnswers.empty()) return ZB_HCI_TX_COMPLETE;
    ZB_STATUS s = gTxAnswers.front();
    gTxAnswers.erase(gTxAnswers.begin());
    return s;
}

ZB_STATUS countCapture(uint32_t) {
    ++gSoftAsserts;
    return ZB_OK;
}

uint32_t gTick = 1000;
void fakeClock(ZB_Time* out) {
    out->seconds = gTick / 10;
    out->milliseconds = uint16_t((gTick % 10) * 100);
}

} // namespace

void HciFixture::controllerBuffers(uint16_t& aclLength, uint16_t& aclCount, uint16_t& leLength, uint8_t& leCount) {
    aclLength = 1021;
    aclCount = 8;
    leLength = 251;
    leCount = 8;
}

void HciFixture::SetUp() {
    gTx.clear();
    gTxAnswers.clear();
    gSoftAsserts = 0;
    gLogMark.emplace(tessel::log::logFilePath());
    hci_scripted::ControllerAnswers answers;
    controllerBuffers(answers.aclLength, answers.aclCount, answers.leLength, answers.leCount);
    hci_scripted::installFakeTransport(fake_, "TEST", fakeSend, countCapture);
    gTick = 1000;
    ZB_Dispatch_SetClockForTesting(fakeClock);
    ASSERT_EQ(hci_scripted::startScriptedHci(ZB_HciConfig{1024, 16, {10, 10, 45, 16}, {0, 0, 0, 0, 0}}, answers), ZB_OK);
    ASSERT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    gTx.clear();
    gSoftAsserts = 0;
}

void HciFixture::TearDown() {
    ZB_HCI_ReleaseAllConnections();
    ZB_HCICmdQ_Flush();
    ZB_HCIFlow_Terminate();
    ZB_Dispatch_SetClockForTesting(nullptr);
    // The fake transport goes with the fixture; a later soft assertion must
    // not ask it for a capture.
    ZB_Transport_ClearInstall();
    gLogMark.reset();
}

void advanceTicks(uint32_t ticks) {
    for (uint32_t i = 0; i < ticks; ++i) {
        ++gTick;
        ZB_Dispatch_Run();
    }
}

std::string logText() {
    return gLogMark ? gLogMark->text() : tessel::testing::readFile(tessel::log::logFilePath());
}
bool logHas(const std::string& needle) { return logText().find(needle) != std::string::npos; }

ZB_HCI_CONNECTION* connectedAcl(const uint8_t addr[6], uint16_t handle) {
    ZB_HCI_CONNECTION* c = ZB_HCI_AllocAclConnection(addr, ZB_HCI_CONN_CONNECTED);
    if (!c) return nullptr;
    c->lmHandle = handle;
    ZB_HCIFlow_ConnectionAdded(c);
    return c;
}

ZB_HCI_CONNECTION* connectedLe(uint8_t lastAddrByte, uint16_t handle) {
    const uint8_t typed[7] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, lastAddrByte};
    ZB_HCI_CONNECTION* c = ZB_HCI_AllocLeConnection(typed);
    if (!c) return nullptr;
    c->le.state = ZB_HCI_CONN_CONNECTED;
    c->lmHandle = handle;
    ZB_HCIFlow_ConnectionAdded(c);
    return c;
}

void deliverEvent(const std::vector<uint8_t>& bytes) {
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_EVENT, bytes.data(), static_cast<uint16_t>(bytes.size()));
}

} // namespace hci_event_test
