#include "bluetooth/stack/vsc/tests/vsc_test_support.h"

#include "bluetooth/stack/devmgr/devmgr.h"

namespace vsc_test {

using hci_event_test::gTx;

namespace {
size_t gLogStart = 0;
} // namespace

void VscFixture::SetUp() {
    hci_event_test::HciFixture::SetUp();
    gLogStart = hci_event_test::logText().size();
    ZB_VSC_FUNCTIONS = {};
    ZB_VSC_SetEventHook(nullptr);
}

void VscFixture::TearDown() {
    ZB_DEVMGR_UnregisterVendorEventCallback(ZB_VSC_VendorEventCallback);
    ZB_HCI_SetVendorStatusHook(nullptr);
    ZB_HCIExpEvQ_SetVendorMatcher(nullptr);
    hci_event_test::HciFixture::TearDown();
    // Give every link record back so the leak checker sees only real leaks.
    for (bool (*next)(ZB_HCI_CONNECTION**) : {ZB_HCI_NextAclConnection, ZB_HCI_NextLeConnection}) {
        ZB_HCI_CONNECTION* c = nullptr;
        while (next(&c)) {
            ZB_HCI_ReleaseConnection(c);
            c = nullptr;
        }
    }
}

void VscFixture::start(uint32_t chipset, const ZB_VSC_EVENT_CALLBACKS* callbacks) {
    ASSERT_EQ(ZB_VSC_Init(chipset, callbacks), ZB_OK);
}

bool logLineHas(const std::string& text, const std::string& also) {
    const std::string log = hci_event_test::logText();
    size_t start = gLogStart;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find(text) != std::string::npos && line.find(also) != std::string::npos) return true;
        start = end + 1;
    }
    return false;
}

bool loggedFailure(const std::string& statusName) { return logLineHas("VSC failed", "status=" + statusName + ")"); }

Bytes cat(std::initializer_list<Piece> pieces) {
    Bytes out;
    for (const auto& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

void VscFixture::checkRows(const Row* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Row& r = rows[i];
        ASSERT_EQ(r.send(), ZB_OK) << r.name;
        EXPECT_EQ(takeSent(), (std::vector<Bytes>{r.expected})) << r.name;
        const uint8_t echoed = r.expected.size() > 3 ? r.expected[3] : 0;
        complete(uint16_t(r.expected[0] | r.expected[1] << 8), 0x00, {echoed, 0x00, 0x00});
    }
}

Bytes wire(uint16_t opcode, const Bytes& params) {
    Bytes out{uint8_t(opcode), uint8_t(opcode >> 8), uint8_t(params.size())};
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

std::vector<Bytes> VscFixture::takeSent() {
    ZB_Dispatch_RunPending();
    std::vector<Bytes> out;
    for (const auto& p : gTx) {
        if (p.type == ZB_HCI_PKT_COMMAND && (p.handleOrOpcode >> 10) == 0x3F) out.push_back(wire(p.handleOrOpcode, p.payload));
    }
    gTx.clear();
    return out;
}

void VscFixture::complete(uint16_t opcode, uint8_t status, const Bytes& returned) {
    Bytes e{0x0E, uint8_t(4 + returned.size()), 0x01, uint8_t(opcode), uint8_t(opcode >> 8), status};
    e.insert(e.end(), returned.begin(), returned.end());
    hci_event_test::deliverEvent(e);
    ZB_Dispatch_RunPending();
}

void VscFixture::commandStatus(uint16_t opcode, uint8_t status) {
    hci_event_test::deliverEvent({0x0F, 0x04, status, 0x01, uint8_t(opcode), uint8_t(opcode >> 8)});
    ZB_Dispatch_RunPending();
}

void VscFixture::vendorEvent(const Bytes& params) {
    Bytes e{0xFF, uint8_t(params.size())};
    e.insert(e.end(), params.begin(), params.end());
    hci_event_test::deliverEvent(e);
    ZB_Dispatch_RunPending();
}

} // namespace vsc_test
