// The kernel-pipe transport on its own: the user client, HCI and the
// trace replaced by fakes. Items built for each packet kind, per-pipe
// sequence numbers both ways, the receive thread's routing and its fatal
// ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/tests/transport_test_support.h"
#include "bluetooth/stack/transport/zb_corvexbt.h"
#include "platform/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kelp_tp_test::logHas;

struct Delivered {
    uint8_t type;
    Bytes bytes;
};

// One scripted answer of the fake read: a status, or items per pipe.
struct ReadAnswer {
    CorvexBTHciStatus status = CORVEXBT_HCI_SUCCESS;
    std::vector<std::pair<uint8_t, Bytes>> pipeBytes; // pipe, item bytes
    CorvexBTHciStatus pipeStatus = CORVEXBT_HCI_SUCCESS; // for every pipe that has bytes
};

struct Fake {
    std::mutex mutex;
    CorvexBTHciStatus openAnswer = 0, resetAnswer = 0, writeAnswer = 0, closeAnswer = 0;
    bool pipesPresent = true;
    ZB_PipePoolConfig pipes{};
    std::vector<std::pair<uint8_t, Bytes>> writes; // pipe, item
    std::deque<ReadAnswer> reads;
    int readCalls = 0, closeCalls = 0;
    std::vector<Delivered> received, traced;
    std::vector<ZB_STATUS> dataErrors, fatalErrors;
    std::vector<uint16_t> sentTraces;
    Bytes payload;
    uint8_t linkKind = ZB_HCIFLOW_KIND_ACL;
    bool passThrough = false;
    int syncs = 0;
};
Fake* gFake = nullptr;

CorvexBTHciStatus fOpen(void) { return gFake->openAnswer; }
CorvexBTHciStatus fClose(void) {
    std::lock_guard<std::mutex> g(gFake->mutex);
    ++gFake->closeCalls;
    return gFake->closeAnswer;
}
CorvexBTHciStatus fReset(void) { return gFake->resetAnswer; }
CorvexBTHciStatus fWrite(uint32_t count, const CorvexBTHciDescriptor* d) {
    std::lock_guard<std::mutex> g(gFake->mutex);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(d[i].flags, CORVEXBT_FLAG_WRITE);
        gFake->writes.emplace_back(d[i].pipe, Bytes(d[i].buffer, d[i].buffer + d[i].length));
    }
    return gFake->writeAnswer;
}
// Runs through the script, then answers "not open" as a closed client does.
CorvexBTHciStatus fRead(uint32_t count, const CorvexBTHciDescriptor* d, CorvexBTHciResult* results) {
    ReadAnswer a;
    {
        std::lock_guard<std::mutex> g(gFake->mutex);
        ++gFake->readCalls;
        if (gFake->reads.empty()) return CORVEXBT_HCI_NOT_OPEN;
        a = gFake->reads.front();
        gFake->reads.pop_front();
    }
    if (a.status != CORVEXBT_HCI_SUCCESS) return a.status;
    for (uint32_t i = 0; i < count; ++i) results[i] = {0, 0, CORVEXBT_HCI_NOT_FOUND};
    for (auto& [pipe, bytes] : a.pipeBytes) {
        for (uint32_t i = 0; i < count; ++i) {
            if (d[i].pipe != pipe) continue;
            EXPECT_LE(bytes.size(), d[i].length);
            std::memcpy(d[i].buffer, bytes.data(), bytes.size());
            uint8_t items = 0;
            for (size_t at = 0; at + 4 <= bytes.size(); at += 4 + (bytes[at] | bytes[at + 1] << 8)) ++items;
            results[i] = {items, uint32_t(bytes.size()), a.pipeStatus};
        }
    }
    return CORVEXBT_HCI_SUCCESS;
}
bool fPipes(ZB_PipePoolConfig* out) {
    if (!gFake->pipesPresent) return false;
    *out = gFake->pipes;
    return true;
}
void fReceived(uint8_t type, const uint8_t* b, uint16_t n) { gFake->received.push_back({type, Bytes(b, b + n)}); }
void fDataError(ZB_STATUS s) { gFake->dataErrors.push_back(s); }
void fFatal(ZB_STATUS s) { gFake->fatalErrors.push_back(s); }
void fCopy(uint8_t* dst) { std::memcpy(dst, gFake->payload.data(), gFake->payload.size()); }
void fSent(uint16_t h, const uint8_t*, size_t, uint8_t) { gFake->sentTraces.push_back(h); }
void fTraced(const uint8_t* b, size_t n, uint8_t t) { gFake->traced.push_back({t, Bytes(b, b + n)}); }
uint8_t fKind(uint16_t) { return gFake->linkKind; }
bool fPass(void) { return gFake->passThrough; }
void fSync(void) { ++gFake->syncs; }

const ZB_CorvexBTCalls kFakeCalls = {fOpen,     fClose,      fReset, fWrite, fRead,  fPipes, fReceived, fDataError,
                                     fFatal,    fCopy,       fSent,  fTraced, fKind, fPass,  fSync};

// One item: length, sequence number, 0, the H4 packet.
Bytes item(uint8_t seq, const Bytes& h4) {
    Bytes b = {uint8_t(h4.size()), uint8_t(h4.size() >> 8), seq, 0};
    b.insert(b.end(), h4.begin(), h4.end());
    return b;
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

std::atomic<int> gRecoveries{0};
void onRecovery(void) { gRecoveries.fetch_add(1); }

struct ReportSeen {
    int count = 0;
    uint32_t componentId = 0;
    std::string componentName;
} gReport;
void onReport(uint32_t, uint32_t, uint32_t id, const char* name, const char*) {
    ++gReport.count;
    gReport.componentId = id;
    gReport.componentName = name ? name : "";
}

class CorvexBTTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ = std::make_unique<Fake>();
        gFake = fake_.get();
        for (uint32_t i = 0; i < CORVEXBT_PIPE_COUNT; ++i) {
            fake_->pipes.itemSize[i] = 260;
            fake_->pipes.itemCount[i] = 4;
        }
        fake_->pipes.itemSize[1] = 1030;
        ZB_StackWrapperToken_Init();
        ZB_CorvexBT_SetCallsForTesting(&kFakeCalls);
        gRecoveries = 0;
        gReport = {};
    }
    void TearDown() override {
        if (ZB_CorvexBT_Snapshot().open) {
            ZB_StackLock_Acquire();
            ZB_CorvexBTTransport.terminate();
            ZB_StackLock_Release();
        }
        ZB_CorvexBT_SetCallsForTesting(nullptr);
        ZB_CorvexBT_SetRecoveryFunction(nullptr);
        ZB_ProblemReport_SetHandler(nullptr);
        ZB_CorvexBTDriver.enableTapToBugdesk(0);
        gFake = nullptr;
    }

    // Opens with the receive thread running through the scripted reads.
    ZB_STATUS init() {
        ZB_StackLock_Acquire();
        ZB_STATUS s = ZB_CorvexBTTransport.init();
        ZB_StackLock_Release();
        return s;
    }
    ZB_STATUS terminate() {
        ZB_StackLock_Acquire();
        ZB_STATUS s = ZB_CorvexBTTransport.terminate();
        ZB_StackLock_Release();
        return s;
    }
    ZB_STATUS send(uint8_t type, uint16_t handle, Bytes payload) {
        fake_->payload = payload;
        return corvexbt_transport_send_request(type, handle, uint16_t(payload.size()));
    }
    // Waits until the thread has asked for every scripted read and exited.
    void awaitThreadEnd() {
        ASSERT_TRUE(tessel::testing::waitFor([] { return !ZB_CorvexBT_Snapshot().threadRunning; },
                                             std::chrono::seconds(5)));
    }
    // Delivers one read's items through the receive path directly.
    bool deliver(uint8_t pipe, const Bytes& bytes, uint8_t items) {
        Bytes buffer = bytes;
        CorvexBTHciDescriptor d{pipe, CORVEXBT_FLAG_READ, uint32_t(buffer.size()), buffer.data()};
        CorvexBTHciResult r{items, uint32_t(buffer.size()), 0};
        return ZB_CorvexBT_HandleReadItems(1, &d, &r);
    }

    std::unique_ptr<Fake> fake_;
};

TEST_F(CorvexBTTest, ItemsGoToThePipeOfTheirKind) {
    ASSERT_EQ(init(), ZB_OK);
    struct Case {
        const char* what;
        uint8_t type;
        uint16_t handle;
        uint8_t kind;
        Bytes payload;
        uint8_t pipe;
        Bytes h4;
    } cases[] = {
        {"command, no payload", 1, 0x0C03, 0, {}, 0, {0x01, 0x03, 0x0C, 0x00}},
        {"command", 1, 0x0C1A, 0, {0x03}, 0, {0x01, 0x1A, 0x0C, 0x01, 0x03}},
        {"BR/EDR ACL", 2, 0x2001, ZB_HCIFLOW_KIND_ACL, {0xAA, 0xBB}, 1, {0x02, 0x01, 0x20, 0x02, 0x00, 0xAA, 0xBB}},
        {"unknown link", 2, 0x2005, ZB_HCIFLOW_KIND_UNKNOWN, {0xCC}, 1, {0x02, 0x05, 0x20, 0x01, 0x00, 0xCC}},
        {"LE ACL", 2, 0x2040, ZB_HCIFLOW_KIND_LE, {0x11}, 3, {0x02, 0x40, 0x20, 0x01, 0x00, 0x11}},
        {"LE ACL, both boundary bits", 2, 0x3040, ZB_HCIFLOW_KIND_LE_COMPLETE, {0x22}, 4,
         {0x02, 0x40, 0x30, 0x01, 0x00, 0x22}},
        {"SCO", 3, 0x0006, 0, {0x01, 0x02, 0x03}, 2, {0x03, 0x06, 0x00, 0x03, 0x01, 0x02, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_->writes.clear();
        fake_->linkKind = c.kind;
        const uint8_t seq = ZB_CorvexBT_Snapshot().sequence[c.pipe];
        EXPECT_EQ(send(c.type, c.handle, c.payload), ZB_HCI_TX_COMPLETE);
        ASSERT_EQ(fake_->writes.size(), 1u);
        EXPECT_EQ(fake_->writes[0].first, c.pipe);
        EXPECT_EQ(fake_->writes[0].second, item(seq, c.h4));
        EXPECT_EQ(ZB_CorvexBT_Snapshot().sequence[c.pipe], uint8_t(seq + 1));
    }
    // A packet without payload is traced by the transport itself.
    ASSERT_FALSE(fake_->sentTraces.empty());
    EXPECT_EQ(fake_->sentTraces[0], 0x0C03);
}

TEST_F(CorvexBTTest, EachTransmitPipeCountsOnItsOwnAndWraps) {
    ASSERT_EQ(init(), ZB_OK);
    const uint8_t cmd0 = ZB_CorvexBT_Snapshot().sequence[0];
    const uint8_t sco0 = ZB_CorvexBT_Snapshot().sequence[2];
    for (int i = 0; i < 300; ++i) ASSERT_EQ(send(1, 0x0C03, {}), ZB_HCI_TX_COMPLETE);
    EXPECT_EQ(send(3, 0x0006, {0x01}), ZB_HCI_TX_COMPLETE);
    EXPECT_EQ(fake_->writes[299].second[2], uint8_t(cmd0 + 299));
    EXPECT_EQ(ZB_CorvexBT_Snapshot().sequence[0], uint8_t(cmd0 + 300));
    EXPECT_EQ(fake_->writes[300].second[2], sco0);
}

TEST_F(CorvexBTTest, SendRefusals) {
    // Not open.
    EXPECT_EQ(send(1, 0x0C03, {}), ZB_HCITRANS_IO_ERROR);
    ASSERT_EQ(init(), ZB_OK);
    // A type without a pipe (the QMX size-limit packet included).
    EXPECT_EQ(send(7, 0x01F0, {}), ZB_HCITRANS_INTERNAL_ERROR);
    EXPECT_EQ(send(4, 0x0000, {}), ZB_HCITRANS_INTERNAL_ERROR);
    EXPECT_TRUE(fake_->writes.empty());
    // A failed write is a data error for that packet only.
    fake_->writeAnswer = CORVEXBT_HCI_FAILURE;
    EXPECT_EQ(send(1, 0x0C03, {}), ZB_HCITRANS_IO_ERROR);
    EXPECT_EQ(fake_->dataErrors, std::vector<ZB_STATUS>{ZB_HCITRANS_IO_ERROR});
    EXPECT_TRUE(fake_->fatalErrors.empty());
    fake_->writeAnswer = 0;
    EXPECT_EQ(send(1, 0x0C03, {}), ZB_HCI_TX_COMPLETE);
}

TEST_F(CorvexBTTest, OversizedCommandIsLoggedAndStillSubmitted) {
    fake_->pipes.itemSize[0] = 8;
    ASSERT_EQ(init(), ZB_OK);
    Bytes payload(10, 0x5A);
    EXPECT_EQ(send(1, 0x2008, payload), ZB_HCI_TX_COMPLETE);
    ASSERT_EQ(fake_->writes.size(), 1u);
    EXPECT_EQ(fake_->writes[0].second.size(), 4u + 4u + payload.size());
    EXPECT_TRUE(logHas("headerBytes + length (14) is greater than pipe[0] size (8)"));
}

TEST_F(CorvexBTTest, ReceivedSequenceMismatchIsDeliveredAndResynchronised) {
    ASSERT_EQ(init(), ZB_OK);
    awaitThreadEnd(); // no scripted reads: the items go in below
    // The numbers carry over a reopen: take them as this test finds them.
    const ZB_CorvexBTSnapshot before = ZB_CorvexBT_Snapshot();
    const uint8_t start = before.sequence[5];
    Bytes items;
    for (int i = 0; i < 7; ++i) items = concat({items, item(uint8_t(start + i), {0x04, 0x0E, 0x01, uint8_t(i)})});
    EXPECT_TRUE(deliver(5, items, 7));
    EXPECT_EQ(fake_->received.size(), 7u);
    // Seven expected next; nine arrives.
    EXPECT_TRUE(deliver(5, item(uint8_t(start + 9), {0x04, 0x0F, 0x00}), 1));
    ASSERT_EQ(fake_->received.size(), 8u);
    EXPECT_EQ(fake_->received.back().type, 4);
    EXPECT_EQ(fake_->received.back().bytes, (Bytes{0x0F, 0x00}));
    EXPECT_EQ(ZB_CorvexBT_Snapshot().sequence[5], uint8_t(start + 10));
    char expected[96];
    std::snprintf(expected, sizeof expected, "seq_num[pipe=5,item=0] mismatch, expected %d received %d",
                  int(uint8_t(start + 7)), int(uint8_t(start + 9)));
    EXPECT_TRUE(logHas(expected));
    // The other receive pipes keep their own numbers.
    EXPECT_EQ(ZB_CorvexBT_Snapshot().sequence[6], before.sequence[6]);
}

TEST_F(CorvexBTTest, QmxItemsGoToTheTraceUnlessPassThrough) {
    ASSERT_EQ(init(), ZB_OK);
    const Bytes qmx = {0x07, 0x01, 0xA1, 0xA2, 0xA3};
    fake_->passThrough = false;
    EXPECT_TRUE(deliver(8, item(ZB_CorvexBT_Snapshot().sequence[8], qmx), 1));
    ASSERT_EQ(fake_->traced.size(), 1u);
    EXPECT_EQ(fake_->traced[0].type, 7);
    EXPECT_EQ(fake_->traced[0].bytes, (Bytes{0xA1, 0xA2, 0xA3}));
    EXPECT_TRUE(fake_->received.empty());
    fake_->passThrough = true;
    EXPECT_TRUE(deliver(8, item(ZB_CorvexBT_Snapshot().sequence[8], qmx), 1));
    ASSERT_EQ(fake_->received.size(), 1u);
    EXPECT_EQ(fake_->received[0].type, 7);
    EXPECT_EQ(fake_->received[0].bytes, (Bytes{0x01, 0xA1, 0xA2, 0xA3}));
}

TEST_F(CorvexBTTest, MalformedItemsAreNotReadPastTheirEnd) {
    ASSERT_EQ(init(), ZB_OK);
    struct Case {
        const char* what;
        Bytes bytes;
        uint8_t items;
        size_t delivered;
    } cases[] = {
        {"length beyond the bytes", {0x10, 0x00, 0x00, 0x00, 0x04, 0x0E}, 1, 0},
        {"zero length", {0x00, 0x00, 0x00, 0x00}, 1, 0},
        {"header cut", {0x02, 0x00}, 1, 0},
        {"more items claimed than sent", concat({item(0, {0x04, 0x0E, 0x00})}), 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_->received.clear();
        EXPECT_TRUE(deliver(9, c.bytes, c.items));
        EXPECT_EQ(fake_->received.size(), c.delivered);
    }
}

TEST_F(CorvexBTTest, ReceiveThreadDeliversInPipeOrderAndDropsWhileSuspended) {
    const uint8_t e = ZB_CorvexBT_Snapshot().sequence[5];
    const uint8_t a = ZB_CorvexBT_Snapshot().sequence[6];
    ReadAnswer one;
    one.pipeBytes = {{5, item(e, {0x04, 0x0E, 0x00})}, {6, item(a, {0x02, 0x01, 0x20, 0x01, 0x00, 0x55})}};
    fake_->reads = {one};
    ASSERT_EQ(init(), ZB_OK);
    awaitThreadEnd();
    ASSERT_EQ(fake_->received.size(), 2u);
    // Descriptor order 5, 7, 9, 8, 6: the event comes first.
    EXPECT_EQ(fake_->received[0].type, 4);
    EXPECT_EQ(fake_->received[1].type, 2);
    EXPECT_EQ(fake_->received[1].bytes, (Bytes{0x01, 0x20, 0x01, 0x00, 0x55}));
    // A read that ends with "not open" is the quiet end.
    EXPECT_TRUE(fake_->fatalErrors.empty());
    EXPECT_TRUE(fake_->dataErrors.empty());
    EXPECT_EQ(terminate(), ZB_OK);

    // Suspended: the items are dropped and reading goes on.
    fake_->received.clear();
    fake_->readCalls = 0;
    ReadAnswer two;
    two.pipeBytes = {{5, item(ZB_CorvexBT_Snapshot().sequence[5], {0x04, 0x0E, 0x00})}};
    fake_->reads = {two, two, two};
    {
        // Suspend before the thread's first read is served.
        std::lock_guard<std::mutex> g(fake_->mutex);
        ASSERT_EQ(init(), ZB_OK);
        ZB_CorvexBTTransport.suspendRxRouting();
    }
    awaitThreadEnd();
    EXPECT_EQ(fake_->readCalls, 4);
    EXPECT_TRUE(fake_->received.empty());
    EXPECT_TRUE(logHas("rx route is suspended before terminate - dropping packets"));
}

TEST_F(CorvexBTTest, FailedReadsEndAsTheirCauseSays) {
    struct Case {
        const char* what;
        ReadAnswer answer;
        bool fatal;
        ZB_STATUS status;
        int recoveries;
        const char* line;
    } cases[] = {
        {"device error", {CORVEXBT_HCI_DEVICE_ERROR, {}, 0}, true, ZB_HCITRANS_INTERNAL_ERROR, 1,
         "corvexbt_hci_read DEVICE_ERROR - probably Recovery is in progress"},
        {"no memory", {CORVEXBT_HCI_NO_MEMORY, {}, 0}, true, ZB_HCITRANS_DEVICE_NOT_READY, 0,
         "corvexbt_hci_read NO_MEMORY - driver not READY"},
        {"other failure", {0xE00002BC, {}, 0}, true, ZB_HCITRANS_IO_ERROR, 0,
         "corvexbt_hci_read DEVICE_OFFLINE - device was powered off"},
        {"a pipe's own failure", {0, {{7, item(0, {0x03, 0x06, 0x00, 0x00})}}, CORVEXBT_HCI_IO_ERROR}, true,
         ZB_HCITRANS_IO_ERROR, 0, "after corvexbt_hci_read, pipe 7 returned status"},
        {"closed", {CORVEXBT_HCI_NOT_OPEN, {}, 0}, false, 0, 0, "Exiting rx thread"},
    };
    ZB_CorvexBT_SetRecoveryFunction(onRecovery);
    ZB_ProblemReport_SetHandler(onReport);
    ZB_CorvexBTDriver.enableTapToBugdesk(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_->fatalErrors.clear();
        fake_->dataErrors.clear();
        fake_->closeCalls = 0;
        gRecoveries = 0;
        gReport = {};
        fake_->reads = {c.answer};
        ASSERT_EQ(init(), ZB_OK);
        awaitThreadEnd();
        EXPECT_TRUE(logHas(c.line));
        if (c.fatal) {
            EXPECT_EQ(fake_->dataErrors, std::vector<ZB_STATUS>{ZB_HCITRANS_IO_ERROR});
            EXPECT_EQ(fake_->fatalErrors, std::vector<ZB_STATUS>{c.status});
            EXPECT_EQ(fake_->closeCalls, 1);
        } else {
            EXPECT_TRUE(fake_->fatalErrors.empty());
            EXPECT_TRUE(fake_->dataErrors.empty());
        }
        EXPECT_EQ(gRecoveries.load(), c.recoveries);
        EXPECT_EQ(gReport.count, c.recoveries);
        if (c.recoveries) {
            EXPECT_EQ(gReport.componentId, 0u);
            EXPECT_EQ(gReport.componentName, "Bluetooth Controller");
        }
        EXPECT_EQ(terminate(), ZB_OK);
    }
}

TEST_F(CorvexBTTest, InitAndTerminate) {
    // Terminate before open.
    EXPECT_EQ(terminate(), ZB_HCITRANS_IO_ERROR);
    // Max packet size while closed is fatal.
    EXPECT_EQ(ZB_CorvexBTTransport.maxPacketSize(), 0);
    EXPECT_EQ(fake_->fatalErrors, std::vector<ZB_STATUS>{ZB_HCITRANS_IO_ERROR});
    fake_->fatalErrors.clear();

    // No pipes description.
    fake_->pipesPresent = false;
    EXPECT_EQ(init(), ZB_HCITRANS_NO_RESOURCES);
    EXPECT_EQ(fake_->fatalErrors, std::vector<ZB_STATUS>{ZB_HCITRANS_NO_RESOURCES});
    EXPECT_GE(fake_->syncs, 1);
    fake_->pipesPresent = true;
    fake_->fatalErrors.clear();

    // A failed driver reset is fatal; the transport still opens.
    fake_->resetAnswer = CORVEXBT_HCI_FAILURE;
    EXPECT_EQ(init(), ZB_HCITRANS_IO_ERROR);
    EXPECT_EQ(fake_->fatalErrors, std::vector<ZB_STATUS>{ZB_HCITRANS_IO_ERROR});
    EXPECT_TRUE(ZB_CorvexBT_Snapshot().open);
    EXPECT_EQ(init(), ZB_HCITRANS_IO_ERROR) << "already open";
    EXPECT_EQ(terminate(), ZB_OK);
    fake_->resetAnswer = 0;

    ASSERT_EQ(init(), ZB_OK);
    EXPECT_EQ(ZB_CorvexBTTransport.maxPacketSize(), 1029);
    EXPECT_EQ(send(1, 0x0C03, {}), ZB_HCI_TX_COMPLETE);
    const uint8_t next = ZB_CorvexBT_Snapshot().sequence[0];
    // A reset reopens everything and keeps the counters.
    ZB_StackLock_Acquire();
    EXPECT_EQ(ZB_CorvexBTTransport.resetTransport(), ZB_OK);
    ZB_StackLock_Release();
    EXPECT_TRUE(ZB_CorvexBT_Snapshot().open);
    EXPECT_EQ(ZB_CorvexBT_Snapshot().sequence[0], next);
    // A close failure at terminate is logged, the thread is joined all the same.
    fake_->closeAnswer = CORVEXBT_HCI_FAILURE;
    EXPECT_EQ(terminate(), ZB_OK);
    EXPECT_TRUE(logHas("corvexbt_transport_terminate: corvexbt_hci_close returned 0x00000005"));
    EXPECT_FALSE(ZB_CorvexBT_Snapshot().threadRunning);
}

TEST_F(CorvexBTTest, PipeOfEveryKind) {
    EXPECT_EQ(ZB_CorvexBT_PipeOf(1, 0), 0);
    EXPECT_EQ(ZB_CorvexBT_PipeOf(3, 0), 2);
    EXPECT_EQ(ZB_CorvexBT_PipeOf(2, ZB_HCIFLOW_KIND_ACL), 1);
    EXPECT_EQ(ZB_CorvexBT_PipeOf(2, ZB_HCIFLOW_KIND_UNKNOWN), 1);
    EXPECT_EQ(ZB_CorvexBT_PipeOf(2, ZB_HCIFLOW_KIND_LE), 3);
    EXPECT_EQ(ZB_CorvexBT_PipeOf(2, ZB_HCIFLOW_KIND_LE_COMPLETE), 4);
    EXPECT_EQ(ZB_CorvexBT_PipeOf(7, 0), -1);
}

} // namespace

namespace {

// The user client itself, never opened: every call but open refuses.
TEST(CorvexBTHciClientTest, CallsBeforeOpenAreRefused) {
    uint8_t byte = 0;
    CorvexBTHciDescriptor d{0, CORVEXBT_FLAG_WRITE, 1, &byte};
    CorvexBTHciResult r{};
    struct Case {
        const char* line;
        CorvexBTHciStatus (*call)(CorvexBTHciDescriptor*, CorvexBTHciResult*);
    } cases[] = {
        {"corvexbt_hci_close: Not opened", [](CorvexBTHciDescriptor*, CorvexBTHciResult*) { return corvexbt_hci_close(); }},
        {"corvexbt_hci_transport_reset: Not opened",
         [](CorvexBTHciDescriptor*, CorvexBTHciResult*) { return corvexbt_hci_transport_reset(); }},
        {"corvexbt_hci_write: Not opened",
         [](CorvexBTHciDescriptor* d, CorvexBTHciResult*) { return corvexbt_hci_write(1, d); }},
        {"corvexbt_hci_read: Not opened",
         [](CorvexBTHciDescriptor* d, CorvexBTHciResult* r) { return corvexbt_hci_read(1, d, r); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.call(&d, &r), CORVEXBT_HCI_FAILURE);
        EXPECT_TRUE(logHas(c.line));
    }
    ZB_PipePoolConfig config{};
    EXPECT_FALSE(corvexbt_hci_pipes_info(&config));
    EXPECT_FALSE(ZB_GetPipePoolConfig(&config));
    EXPECT_TRUE(logHas("corvexbt_hci_pipes_info: service not opened"));
    EXPECT_FALSE(corvexbt_hci_is_open());
}

// The wire layout both sides of the user client agree on.
TEST(CorvexBTHciClientTest, DescriptorAndResultLayout) {
    uint8_t buffer[4];
    CorvexBTHciDescriptor d{6, CORVEXBT_FLAG_READ, 0x01020304, buffer};
    uint8_t out[CORVEXBT_DESCRIPTOR_SIZE];
    corvexbt_hci_encode_descriptor(d, out);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0x04);
    EXPECT_EQ(out[7], 0x01);
    uint64_t address = 0;
    for (int i = 0; i < 8; ++i) address |= uint64_t(out[8 + i]) << (8 * i);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(buffer));

    CorvexBTHciResult r{3, 0x00ABCDEF, CORVEXBT_HCI_NOT_FOUND};
    uint8_t res[CORVEXBT_RESULT_SIZE];
    corvexbt_hci_encode_result(r, res);
    EXPECT_EQ(res[0], 3);
    EXPECT_EQ(res[4], 0xF0);
    EXPECT_EQ(res[7], 0xE0);
    CorvexBTHciResult back = corvexbt_hci_decode_result(res);
    EXPECT_EQ(back.itemCount, 3);
    EXPECT_EQ(back.byteCount, 0x00ABCDEFu);
    EXPECT_EQ(back.status, CORVEXBT_HCI_NOT_FOUND);
    EXPECT_STREQ(corvexbt_hci_status_name(CORVEXBT_HCI_DEVICE_ERROR), "kReturnDeviceError");
    EXPECT_STREQ(corvexbt_hci_status_name(0x12345678), "UNKNOWN");
}

} // namespace
