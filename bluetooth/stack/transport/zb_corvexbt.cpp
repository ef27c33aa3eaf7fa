// The kernel-pipe transport. Items on the pipes: u16 length L of the H4
// packet that follows, u8 sequence number, u8 0, then indicator, header
// and payload. Each transmit pipe numbers its items from its own counter;
// each receive pipe checks against its own expected number. Counters
// survive a reopen, as the driver's do.
#include "bluetooth/stack/transport/zb_corvexbt.h"
#include "bluetooth/stack/transport/zb_corvexbt_mgmt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace {

// Built on first use, and the language lets only one thread build it, so the receive thread and
// the stack can both log first.
const tessel::log::Logger& tlog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "corvexbt_transport");
    return log;
}

// Receive pipes in the order of the read's descriptors.
constexpr uint8_t kRxOrder[CORVEXBT_TX_PIPE_COUNT] = {5, 7, 9, 8, 6};

// Shared by the stack's threads and the receive thread. The flags are atomic because the receive
// thread reads them without the stack lock; pipes is written before that thread is created and
// only read while it runs.
struct State {
    ZB_PipePoolConfig pipes{};
    // Indexed by pipe, transmit 0 to 4 and receive 5 to 9. Being bytes, the counters run from 255
    // back to 0, and received numbers are compared in the same width.
    uint8_t sequence[CORVEXBT_PIPE_COUNT]{};
    // Cleared by terminate before it closes the client; the receive thread takes a cleared flag as
    // the sign of an orderly end.
    std::atomic<bool> open{false};
    std::atomic<bool> routingSuspended{false};
    std::atomic<bool> problemReport{false};
    // Says there is a thread still to be joined. Only init and terminate touch it, whereas
    // threadRunning is cleared by the thread itself as it leaves.
    bool threadStarted = false;
    std::atomic<bool> threadRunning{false};
    pthread_t thread{};
};
State gState;

// Atomic because it may be set at any time while the receive thread loads it on a device error.
std::atomic<ZB_CorvexBTRecoveryFunc> gRecovery{nullptr};

const ZB_CorvexBTProblemReportSettings gReport = {0, 0, 0, "Bluetooth Controller", "1.0"};

// ---- Calls out -------------------------------------------------------------------------

// By default the calls up go to the host above (HCI and its trace).
void defaultDataReceived(uint8_t type, const uint8_t* b, uint16_t n) { ZB_Transport_Host().dataReceived(type, b, n); }
// The host is looked up at each call, so one installed later is used without touching the table
// below.
void defaultDataError(ZB_STATUS status) { ZB_Transport_Host().dataErrorDetected(status); }
void defaultFatalError(ZB_STATUS status) { ZB_Transport_Host().fatalErrorDetected(status); }
void defaultCopyPayload(uint8_t* destination) { ZB_Transport_Host().copyPayload(destination); }
void defaultTraceSent(uint16_t h, const uint8_t* b, size_t n, uint8_t t) {
    ZB_Transport_Host().tracePacketSent(h, b, n, t);
}
void defaultTraceReceived(const uint8_t* b, size_t n, uint8_t t) { ZB_Transport_Host().tracePacketReceived(b, n, t); }
uint8_t defaultLinkKind(uint16_t handle) { return ZB_Transport_Host().linkKindOfHandle(handle); }
bool defaultPassThrough(void) { return ZB_Transport_Host().isPassThroughActive(); }
void defaultSync(void) { ::sync(); }

// Filled by position, so the entries must stay in the order of the fields of ZB_CorvexBTCalls.
const ZB_CorvexBTCalls kDefaultCalls = {
    corvexbt_hci_open,  corvexbt_hci_close,   corvexbt_hci_transport_reset, corvexbt_hci_write,
    corvexbt_hci_read,  ZB_GetPipePoolConfig, defaultDataReceived,          defaultDataError,
    defaultFatalError,  defaultCopyPayload,   defaultTraceSent,             defaultTraceReceived,
    defaultLinkKind,    defaultPassThrough,   defaultSync,
};
// A copy, not a pointer, so a table passed in for a test need not outlive the call that sets it.
ZB_CorvexBTCalls gCalls = kDefaultCalls;

// Fatal conditions flush logs and traces to storage first.
void fatal(ZB_STATUS status) {
    gCalls.syncFileSystems();
    gCalls.fatalError(status);
}

// ---- Transport operations ------------------------------------------------------------------

ZB_STATUS corvexbtInit(void) {
    // A second init would start another receive thread over the same state, so it is refused until
    // terminate has run.
    if (gState.open) return ZB_HCITRANS_IO_ERROR;
    CorvexBTHciStatus rc = gCalls.open();
    // Driver codes are 32 bits and mean nothing as stack statuses.
    if (rc != CORVEXBT_HCI_SUCCESS) return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    CorvexBTHciStatus reset = gCalls.transportReset();
    // A failed reset is reported but does not stop the start: the thread is still created, and the
    // failure comes back as the result at the end. A caller may therefore see an error while the
    // transport is open.
    if (reset != CORVEXBT_HCI_SUCCESS) fatal(ZB_HCITRANS_IO_ERROR);
    // Read into a local first, so the sizes kept from an earlier open are replaced only once the
    // driver has answered.
    ZB_PipePoolConfig pipes{};
    if (!gCalls.pipePoolConfig(&pipes)) {
        fatal(ZB_HCITRANS_NO_RESOURCES);
        return ZB_HCITRANS_NO_RESOURCES;
    }
    // All of this must be set before the thread is created: it leaves at once if open is false,
    // and it sizes its buffers from pipes.
    gState.pipes = pipes;
    gState.routingSuspended = false;
    gState.open = true;
    gState.threadRunning = true;
    if (pthread_create(&gState.thread, nullptr, corvexbt_rx_main, nullptr) != 0) {
        gState.open = false;
        gState.threadRunning = false;
        fatal(ZB_HCITRANS_NO_RESOURCES);
        return ZB_HCITRANS_NO_RESOURCES;
    }
    gState.threadStarted = true;
    // Needs privileges the daemon may lack; the thread runs either way.
    ZB_Thread_SetPriority(gState.thread, 63);
    return reset == CORVEXBT_HCI_SUCCESS ? ZB_OK : ZB_HCITRANS_IO_ERROR;
}

ZB_STATUS corvexbtIsReady(void) { return ZB_OK; }

ZB_STATUS corvexbtTerminate(void) {
    // The caller holds the stack lock, which is let go below for the join. It must not be the
    // receive thread, which would then wait for itself.
    if (!gState.open) return ZB_HCITRANS_IO_ERROR;
    // Cleared before the close, so that when the close ends the blocked read the receive thread
    // finds the flag down and leaves without reporting a fatal error.
    gState.open = false;
    CorvexBTHciStatus rc = gCalls.close();
    // A failed close is only logged; the thread must still be joined.
    if (rc != CORVEXBT_HCI_SUCCESS) {
        ZB_SoftAssert();
        tlog().error("corvexbt_transport_terminate: corvexbt_hci_close returned 0x%08X\n", rc);
    }
    if (!gState.threadStarted) return ZB_OK;
    // The thread takes the lock to deliver; its blocked read ends because
    // the client is closed.
    ZB_StackLock_Release();
    int joined = pthread_join(gState.thread, nullptr);
    // Taken again before anything else, since the caller expects to hold the lock on return.
    ZB_StackLock_Acquire();
    // Cleared even if the join failed, so the same thread is never joined twice.
    gState.threadStarted = false;
    if (joined != 0) {
        ZB_SoftAssert();
        tlog().error("corvexbt_transport_terminate: pthread_join returned 0x%08X\n", unsigned(joined));
        return ZB_HCITRANS_INTERNAL_ERROR;
    }
    return ZB_OK;
}

uint16_t corvexbtMaxPacketSize(void) {
    if (!gState.open) {
        // Asking for the size while closed is a fatal condition here, unlike a send, which just
        // returns an error.
        fatal(ZB_HCITRANS_IO_ERROR);
        return 0;
    }
    // Pipe 1 is the ACL pipe for links not marked LE. One byte of its item size goes to the packet
    // indicator, so 1025 gives 1024.
    uint32_t size = gState.pipes.itemSize[1];
    // Without this check 0 - 1 would wrap round and be reported as 65535.
    if (size == 0) return 0;
    return size - 1 > 0xFFFF ? 0xFFFF : uint16_t(size - 1);
}

ZB_STATUS corvexbtPrepareForSleep(void) { return ZB_OK; }

// The thread goes on reading and drops what it gets. Only the next successful pass through init
// clears the flag.
void corvexbtSuspendRxRouting(void) { gState.routingSuspended = true; }

ZB_STATUS corvexbtResetTransport(void) {
    // Init is tried even if terminate fails, and the first error is the one returned. On a
    // transport that was not open the result is therefore an error even when init has opened it.
    ZB_STATUS first = corvexbtTerminate();
    ZB_STATUS second = corvexbtInit();
    return first != ZB_OK ? first : second;
}

// ---- Driver operations ----------------------------------------------------------------------

ZB_STATUS driverInit(const char*) { return ZB_OK; }
ZB_STATUS driverClose(void) { return ZB_OK; }
ZB_STATUS driverEnableTapToBugdesk(uint32_t flag) {
    // Any value but 0 switches it on. It is looked at only when a read ends in a device error.
    gState.problemReport = flag != 0;
    return ZB_OK;
}

// ---- Receive --------------------------------------------------------------------------------

// The fatal end of the receive thread.
void readFailed(CorvexBTHciStatus readResult, CorvexBTHciStatus pipesResult) {
    ZB_SoftAssert();
    tlog().error("corvexbt_rx_main: corvexbt_hci_read failures, read result=%{public}s pipes result=%{public}s\n",
                 corvexbt_hci_status_name(readResult), corvexbt_hci_status_name(pipesResult));
    // The quiet way out: terminate closed the client, so the failed read was expected and nobody
    // above is told.
    if (readResult == CORVEXBT_HCI_NOT_OPEN || !gState.open) return;
    ZB_StackLock_Acquire();
    gCalls.dataError(ZB_HCITRANS_IO_ERROR);
    // Let go around the close and taken again afterwards, so the stack is not held up while the
    // driver closes.
    ZB_StackLock_Release();
    tlog().error("corvexbt_rx_main: corvexbt_hci_read returned fatal error, read result=0x%08X pipes result=0x%08X - "
                 "closing HCI device and aborting\n",
                 readResult, pipesResult);
    CorvexBTHciStatus rc = gCalls.close();
    if (rc != CORVEXBT_HCI_SUCCESS) {
        ZB_SoftAssert();
        tlog().error("corvexbt_rx_main: corvexbt_hci_close returned 0x%08X\n", rc);
    }
    // Held from here to the end, so the recovery function and the fatal call both run under the
    // stack lock, on the receive thread.
    ZB_StackLock_Acquire();
    ZB_STATUS status;
    if (readResult == CORVEXBT_HCI_DEVICE_ERROR) {
        tlog().error("corvexbt_rx_main: corvexbt_hci_read DEVICE_ERROR - probably Recovery is in progress\n");
        if (gState.problemReport)
            ZB_ProblemReport_Request(gReport.kind, gReport.reason, gReport.componentId, gReport.componentName,
                                     gReport.componentVersion);
        // Loaded once, so the pointer tested is the pointer called even if it is replaced
        // meanwhile. Recovery runs before the fatal call below.
        if (ZB_CorvexBTRecoveryFunc recovery = gRecovery.load()) recovery();
        status = ZB_HCITRANS_INTERNAL_ERROR;
    } else if (readResult == CORVEXBT_HCI_NO_MEMORY) {
        tlog().error("corvexbt_rx_main: corvexbt_hci_read NO_MEMORY - driver not READY, failed to allocate shared "
                     "memory blocks\n");
        status = ZB_HCITRANS_DEVICE_NOT_READY;
    } else {
        // All other results land here, including a read that succeeded while one of its pipes
        // failed.
        tlog().error("corvexbt_rx_main: corvexbt_hci_read DEVICE_OFFLINE - device was powered off\n");
        status = ZB_HCITRANS_IO_ERROR;
    }
    fatal(status);
    ZB_StackLock_Release();
}

} // namespace

// ---- Records --------------------------------------------------------------------------------

const HciTransport_t ZB_CorvexBTTransport = {
    ZB_TRANSPORT_KIND_CORVEXBT,
    "CORVEXBT",
    corvexbtInit,
    corvexbtIsReady,
    corvexbtTerminate,
    corvexbtMaxPacketSize,
    corvexbt_transport_send_request,
    nullptr,
    nullptr,
    corvexbtPrepareForSleep,
    nullptr,
    corvexbtSuspendRxRouting,
    corvexbtResetTransport,
};

// The trace and capture operations go to the driver's management
// interface through the installed client (zb_corvexbt_mgmt.h).
const HciDriver_t ZB_CorvexBTDriver = {
    ZB_DRIVER_KIND_CORVEXBT,
    "CORVEXBT",
    "auto",
    driverInit,
    nullptr,
    nullptr,
    driverClose,
    nullptr,
    ZB_CorvexBTDebug_SetTraceMode,
    ZB_CorvexBTDebug_SetTraceLevel,
    ZB_CorvexBTDebug_SetTraceMask,
    ZB_CorvexBTDebug_SetCaptureTimeout,
    ZB_CorvexBTDebug_TriggerCapture,
    driverEnableTapToBugdesk,
    ZB_CorvexBTDebug_GeneralDebug,
};

// ---- Send -----------------------------------------------------------------------------------

int ZB_CorvexBT_PipeOf(uint8_t packetType, uint8_t linkKind) {
    // Types 1 and 3 have a pipe each. Type 2 is spread by link kind: LE to 3, LE_COMPLETE to 4,
    // and any other kind, unknown included, to 1. Any other type gives -1, which the sender must
    // test before using it as an index.
    switch (packetType) {
    case 1: return 0;
    case 3: return 2;
    case 2:
        if (linkKind == ZB_HCIFLOW_KIND_LE) return 3;
        if (linkKind == ZB_HCIFLOW_KIND_LE_COMPLETE) return 4;
        return 1;
    default: return -1;
    }
}

ZB_STATUS corvexbt_transport_send_request(uint8_t packetType, uint16_t handleOrOpcode, uint16_t payloadLength) {
    if (!gState.open) return ZB_HCITRANS_IO_ERROR;
    // Only for type 2 is the second argument a handle, so only then is a link looked up.
    uint8_t kind = packetType == 2 ? gCalls.linkKindOfHandle(handleOrOpcode) : ZB_HCIFLOW_KIND_UNKNOWN;
    int pipe = ZB_CorvexBT_PipeOf(packetType, kind);
    if (pipe < 0) return ZB_HCITRANS_INTERNAL_ERROR;
    // Indicator, two bytes of handle or opcode, then a length of two bytes for type 2 and one
    // otherwise. A type 2 payload of 10 gives 15, and the item is 19 bytes with its own header.
    const uint32_t length = (packetType == 2 ? 5u : 4u) + payloadLength;
    // The item's length field is 16 bits.
    if (length > 0xFFFF) {
        ZB_SoftAssert();
        return ZB_HCITRANS_INTERNAL_ERROR;
    }
    if (length > gState.pipes.itemSize[pipe]) {
        ZB_SoftAssert();
        tlog().error("corvexbt_transport_send_request: headerBytes + length (%d) is greater than pipe[%d] size (%d)\n",
                     int(length), pipe, int(gState.pipes.itemSize[pipe]));
    }
    std::vector<uint8_t> item(CORVEXBT_ITEM_HEADER + length);
    item[0] = uint8_t(length);
    item[1] = uint8_t(length >> 8);
    // The number is used up here, before the write, so a write that fails still moves the counter
    // on.
    item[2] = gState.sequence[pipe]++;
    item[3] = 0;
    uint8_t* p = item.data() + CORVEXBT_ITEM_HEADER;
    p[0] = packetType;
    p[1] = uint8_t(handleOrOpcode);
    p[2] = uint8_t(handleOrOpcode >> 8);
    size_t at = 3;
    p[at++] = uint8_t(payloadLength);
    if (packetType == 2) p[at++] = uint8_t(payloadLength >> 8);
    // copyPayload is given only a destination, so the room for payloadLength bytes must already be
    // there; the vector was sized for it above.
    if (payloadLength == 0) gCalls.tracePacketSent(handleOrOpcode, nullptr, 0, packetType);
    else gCalls.copyPayload(p + at);
    // Points into item, which lives only until this function returns, so the bytes have to be
    // taken during the write.
    CorvexBTHciDescriptor d{uint8_t(pipe), CORVEXBT_FLAG_WRITE, uint32_t(item.size()), item.data()};
    if (gCalls.write(1, &d) != CORVEXBT_HCI_SUCCESS) {
        gCalls.dataError(ZB_HCITRANS_IO_ERROR);
        return ZB_HCITRANS_IO_ERROR;
    }
    // The send is over when the write returns, so completion is reported in the result and no
    // later call announces it.
    return ZB_HCI_TX_COMPLETE;
}

// ---- Receive --------------------------------------------------------------------------------

bool ZB_CorvexBT_HandleReadItems(uint32_t count, const CorvexBTHciDescriptor* descriptors,
                                 const CorvexBTHciResult* results) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t pipe = descriptors[i].pipe;
        // The sequence array also holds the transmit counters, so a descriptor for any other pipe
        // is skipped before it can touch them.
        if (pipe < CORVEXBT_RX_PIPE_FIRST || pipe >= CORVEXBT_PIPE_COUNT) continue;
        const uint8_t* bytes = descriptors[i].buffer;
        // The smaller of what the driver reports and what the buffer holds, so the walk stays
        // inside the buffer.
        const uint32_t total = results[i].byteCount < descriptors[i].length ? results[i].byteCount : descriptors[i].length;
        // Never passes total, because each item's length is checked before it is added; the
        // unsigned total - at therefore cannot wrap.
        uint32_t at = 0;
        for (int item = 0; item < results[i].itemCount; ++item) {
            // Items come from the driver: each must lie within what it wrote.
            if (total - at < CORVEXBT_ITEM_HEADER) {
                ZB_SoftAssert();
                tlog().error("corvexbt_rx_main: pipe %d item %d: truncated header\n", int(pipe), item);
                break;
            }
            const uint32_t length = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8;
            const uint8_t received = bytes[at + 2];
            // With total 20, a first item of length 10 takes 14 bytes and leaves 6. The next
            // header takes 4 of those, so a length of 3 no longer fits. A length of 0 would lack
            // even the indicator. After a bad length the next item cannot be found, so the rest of
            // this pipe is dropped and the other pipes go on.
            if (length < 1 || length > total - at - CORVEXBT_ITEM_HEADER) {
                ZB_SoftAssert();
                tlog().error("corvexbt_rx_main: pipe %d item %d: bad length %d\n", int(pipe), item, int(length));
                break;
            }
            const uint8_t* packet = bytes + at + CORVEXBT_ITEM_HEADER;
            at += CORVEXBT_ITEM_HEADER + length;

            uint8_t expected = gState.sequence[pipe]++;
            // A gap is logged and the packet still delivered. If 7 was expected and 9 came, the
            // next expected number is 10, so one loss is reported once and not for each item after
            // it.
            if (received != expected) {
                ZB_SoftAssert();
                tlog().error("corvexbt_rx_main: seq_num[pipe=%d,item=%d] mismatch, expected %d received %d\n",
                             int(pipe), item, int(expected), int(received));
                gState.sequence[pipe] = uint8_t(received + 1);
                tlog().error("corvexbt_rx_main: resetting next seq_num to %d\n", int(gState.sequence[pipe]));
            }

            // Taken for each item, so other users of the stack get a turn between packets.
            // Terminate may have run while this waited, hence the second look at open; false tells
            // the thread to leave.
            ZB_StackLock_Acquire();
            if (!gState.open) {
                ZB_StackLock_Release();
                return false;
            }
            const uint8_t type = packet[0];
            // Without pass-through these packets go to the trace alone. The indicator and the byte
            // after it are left off, so a length of 1 has nothing to trace.
            if (type == ZB_TRANSPORT_PKT_QMX && !gCalls.isPassThroughActive()) {
                if (length >= 2) gCalls.tracePacketReceived(packet + 2, length - 2, ZB_TRANSPORT_PKT_QMX);
            } else {
                // The length without its indicator fits 16 bits, since the item's own length field
                // is no wider.
                gCalls.dataReceived(type, packet + 1, uint16_t(length - 1));
            }
            ZB_StackLock_Release();
        }
    }
    return true;
}

void* corvexbt_rx_main(void*) {
    ZB_Thread_SetName("corvexbt_rx");
    if (!gState.open) {
        tlog().error("corvexbt_rx_main: btdev is NULL or not opened\n");
        tlog().notice("corvexbt_rx_main: Exiting rx thread\n");
        gState.threadRunning = false;
        return nullptr;
    }
    // Sized once, as the pipe sizes do not change while the thread runs. The descriptors keep
    // pointers into these buffers, so they must not be resized after the loop below.
    std::vector<std::vector<uint8_t>> buffers(CORVEXBT_TX_PIPE_COUNT);
    CorvexBTHciDescriptor descriptors[CORVEXBT_TX_PIPE_COUNT];
    CorvexBTHciResult results[CORVEXBT_TX_PIPE_COUNT];
    for (uint32_t i = 0; i < CORVEXBT_TX_PIPE_COUNT; ++i) {
        const uint8_t pipe = kRxOrder[i];
        // Worked out in 64 bits so the product does not wrap early: items of 1024 bytes, 8 to a
        // pipe, need (1024 + 4) * 8 = 8224.
        const uint64_t size = uint64_t(gState.pipes.itemSize[pipe] + uint64_t(CORVEXBT_ITEM_HEADER)) *
                              gState.pipes.itemCount[pipe];
        // A description asking for more than a 32-bit length is cut there.
        buffers[i].resize(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size_t(size));
        descriptors[i] = {pipe, CORVEXBT_FLAG_READ, uint32_t(buffers[i].size()), buffers[i].data()};
    }

    CorvexBTHciStatus readResult;
    CorvexBTHciStatus pipesResult;
    for (;;) {
        // Cleared so that counts left from the previous read cannot make old items look new.
        std::memset(results, 0, sizeof results);
        readResult = gCalls.read(CORVEXBT_TX_PIPE_COUNT, descriptors, results);
        pipesResult = CORVEXBT_HCI_SUCCESS;
        if (readResult == CORVEXBT_HCI_SUCCESS) {
            for (uint32_t i = 0; i < CORVEXBT_TX_PIPE_COUNT; ++i) {
                CorvexBTHciStatus s = results[i].status;
                // NOT_FOUND on one pipe is no failure, because a read covers all five and need not
                // bring something on each.
                if (s == CORVEXBT_HCI_SUCCESS || s == CORVEXBT_HCI_NOT_FOUND) continue;
                ZB_SoftAssert();
                tlog().error("corvexbt_rx_main: after corvexbt_hci_read, pipe %d returned status (0x%08X, %{public}s)\n",
                             int(descriptors[i].pipe), s, corvexbt_hci_status_name(s));
                // The loop goes on after a failure so that each failing pipe is logged. One is
                // enough to end the thread, and items read on the other pipes are then not
                // handled.
                pipesResult = CORVEXBT_HCI_DEVICE_ERROR;
            }
        }
        if (readResult != CORVEXBT_HCI_SUCCESS || pipesResult != CORVEXBT_HCI_SUCCESS) break;
        // The dropped items are not walked, so the expected sequence numbers stay where they were.
        if (gState.routingSuspended) {
            tlog().notice("corvexbt_rx_main: rx route is suspended before terminate - dropping packets\n");
            continue;
        }
        if (!ZB_CorvexBT_HandleReadItems(CORVEXBT_TX_PIPE_COUNT, descriptors, results)) {
            tlog().notice("corvexbt_rx_main: Exiting rx thread\n");
            gState.threadRunning = false;
            return nullptr;
        }
    }
    // Reached on a failed read or pipe, an orderly close included; readFailed tells these apart.
    readFailed(readResult, pipesResult);
    tlog().notice("corvexbt_rx_main: Exiting rx thread\n");
    gState.threadRunning = false;
    return nullptr;
}

// ---- Settings and seams ---------------------------------------------------------------------

void ZB_CorvexBT_SetRecoveryFunction(ZB_CorvexBTRecoveryFunc function) { gRecovery.store(function); }

// Sets the same single slot as ZB_CorvexBT_SetRecoveryFunction, so the later of two callers wins.
// Null empties it, and a device error then goes straight to the fatal call.
ZB_STATUS ZB_HciTransport_SetDeviceErrorCallback(ZB_HciTransportDeviceErrorCallback callback) {
    ZB_CorvexBT_SetRecoveryFunction(callback);
    return ZB_OK;
}

ZB_HciTransportDeviceErrorCallback ZB_HciTransport_DeviceErrorCallback(void) { return gRecovery.load(); }

// Null brings the defaults back. The table is replaced without a lock, so this belongs before init
// or after terminate, when no receive thread is using it.
void ZB_CorvexBT_SetCallsForTesting(const ZB_CorvexBTCalls* calls) { gCalls = calls ? *calls : kDefaultCalls; }

// The fields are read one after another without the lock, so they are sure to belong together only
// while the receive thread is idle or gone.
ZB_CorvexBTSnapshot ZB_CorvexBT_Snapshot(void) {
    ZB_CorvexBTSnapshot s{};
    s.open = gState.open;
    s.routingSuspended = gState.routingSuspended;
    s.problemReport = gState.problemReport;
    s.threadRunning = gState.threadRunning;
    std::memcpy(s.sequence, gState.sequence, sizeof s.sequence);
    return s;
}
