// The transport switch's PDUs and the controller's link-statistics reports.
// A fresh stack per input: the switch with classic on, an encrypted master
// and an encrypted slave LE link, each with a TS peer.
//
// Input: records [selector, length, bytes]. Selector bits 0-2: 0 a PDU on
// the master's TS pipe, 1 a PDU on the slave's, 2 a statistics report (the
// bytes, padded with zeros to 39), 3 puts the master's peer in state
// bytes[0] % 13, 4 the same for the slave's, 5 the decision executor, 6 a
// queued write of bytes[0] bytes on the master, 7 runs the dispatcher.
// FATAL_ERROR restarts the daemon by design and is left out.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/companion/bt_ts_internal.h"
#include "bluetooth/stack/companion/fuzz/cl_fuzz_support.h"

namespace {

constexpr uint16_t kMasterPipe = 0x0101, kSlavePipe = 0x0102;

void setState(uint16_t pipe, const uint8_t* bytes, uint16_t length) {
    if (length >= 1) BT_TS_SetPeerState(pipe, bytes[0] % 13u);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (l2cap_test::bringUpL2capWithoutThread(cl_fuzz::noTimer) != ZB_OK) return 0;
    (void)BT_CL_Init(1, 0);
    (void)BT_TS_Init(BT_TS_INIT_CLASSIC, nullptr);
    BT_TSAlgorithm_SetApplyHookForTesting(nullptr);
    const uint8_t a[7] = {0, 0xC0, 0x1B, 0xDC, 0, 0, 2};
    const uint8_t b[7] = {0, 0xC0, 0x1B, 0xDC, 0, 0, 3};
    ZB_HCI_CONNECTION* master = ZB_HCI_AllocLeConnection(a);
    ZB_HCI_CONNECTION* slave = ZB_HCI_AllocLeConnection(b);
    if (master != nullptr && slave != nullptr) {
        master->lmHandle = 0x0040;
        master->le.role = 0;
        slave->lmHandle = 0x0041;
        slave->le.role = 1;
        (void)LE_SMP_SetLinkSecurity(master, true, true, true, 16);
        (void)LE_SMP_SetLinkSecurity(slave, true, true, true, 16);
        BT_TS_PipeOpened(master, kMasterPipe, BT_TS_SERVICE_NAME, BT_TS_SERVICE_NAME_LENGTH, 2, 10);
        BT_TS_PipeOpened(slave, kSlavePipe, BT_TS_SERVICE_NAME, BT_TS_SERVICE_NAME_LENGTH, 2, 10);
        cl_fuzz::forEachRecord(data, size, [&](uint8_t selector, const uint8_t* bytes, uint16_t length) {
            switch (selector & 7) {
            case 0:
            case 1:
                if (length >= 1 && bytes[0] == BT_TS_OP_FATAL_ERROR) break;
                BT_TS_ReceivePdu((selector & 7) == 0 ? kMasterPipe : kSlavePipe, bytes, length);
                break;
            case 2: {
                uint8_t report[BT_CL_LINK_STATISTICS_LENGTH] = {};
                std::memcpy(report, bytes, length < sizeof report ? length : sizeof report);
                (void)BT_TS_LinkStatisticsReceived(report);
                break;
            }
            case 3: setState(kMasterPipe, bytes, length); break;
            case 4: setState(kSlavePipe, bytes, length); break;
            case 5: BT_TSAlgorithm_Apply(); break;
            case 6:
                if (length >= 1) BT_TSAlgorithm_DataQueued(master, bytes[0], length > 1 ? bytes[1] & 1 : 0);
                break;
            default: cl_fuzz::pass(); break;
            }
        });
        cl_fuzz::pass();
    }
    BT_TS_Deinit();
    cl_fuzz::tearDown();
    return 0;
}
