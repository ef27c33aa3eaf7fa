// The USB transport's reception: transfers cut into HCI packets, the ready
// list and the record pool; and the frames of an isochronous write. No
// device: transfers are handed to the cutter as the completion context
// would.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/transport/zb_usb.h"
#include "platform/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The defaulted comparison lets whole lists of deliveries be compared in a single EXPECT_EQ.
struct Delivered {
    uint8_t type;
    Bytes bytes;
    bool operator==(const Delivered&) const = default;
};

// Guards gDelivered, which the delivery thread fills in the threaded test while the test's own
// thread polls it.
std::mutex gMutex;
std::vector<Delivered> gDelivered;
std::vector<ZB_STATUS> gDataErrors;
std::vector<ZB_STATUS> gFatal;

uint8_t* noPacket(void) { return nullptr; }
ZB_STATUS deliver(ZB_RxPacketRecord* const* records, int32_t count) {
    {
        // The bytes are copied out before any record goes back, since a returned record may be
        // filled again at once. The lock covers only the list and is let go before the records are
        // returned.
        std::lock_guard<std::mutex> g(gMutex);
        for (int32_t i = 0; i < count; ++i)
            gDelivered.push_back({records[i]->packetType, Bytes(records[i]->bytes, records[i]->bytes + records[i]->length)});
    }
    for (int32_t i = 0; i < count; ++i) ZB_USB_ReturnRxRecord(records[i]);
    return ZB_OK;
}
void dataError(ZB_STATUS s) { gDataErrors.push_back(s); }
void fatalError(ZB_STATUS s) { gFatal.push_back(s); }
const ZB_USBCalls kCalls = {noPacket, deliver, dataError, fatalError};

class UsbRxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_StackWrapperToken_Init();
        ZB_USB_SetCallsForTesting(&kCalls);
        gDelivered.clear();
        gDataErrors.clear();
        gFatal.clear();
    }
    void TearDown() override {
        // The half-built packet is dropped first, then reception stops, and only then are the real
        // calls put back, so that no delivery still under way in a test can reach them.
        ZB_USB_ResetRxStream(&stream_);
        ZB_USB_StopRxForTesting();
        ZB_USB_SetCallsForTesting(nullptr);
    }
    // The kind also comes back as the packet type: 4 for events, 2 for ACL. Without the delivery
    // thread, packets wait on the ready list until the test calls ZB_USB_DeliverReadyForTesting.
    void start(uint8_t kind, bool deliveryThread = false) {
        ZB_USB_StartRxForTesting(deliveryThread);
        ZB_USB_InitRxStream(&stream_, kind);
    }
    ZB_STATUS cut(const Bytes& b) { return ZB_USB_CutTransfer(&stream_, b.data(), uint32_t(b.size())); }
    // Zeroed, so that TearDown can reset it even when a test never called start.
    ZB_USBRxStream stream_{};
};

// The length counts the parameters only, so the result is two bytes longer: length 4 gives 6
// bytes, 255 gives 257.
Bytes event(uint8_t code, uint8_t length, uint8_t fill = 0xEE) {
    Bytes b{code, length};
    b.insert(b.end(), length, fill);
    return b;
}
// Handle and length go in low byte first: acl(0x2001, 27) starts 01 20 1B 00 and is 31 bytes long.
Bytes acl(uint16_t handle, uint16_t length) {
    Bytes b{uint8_t(handle), uint8_t(handle >> 8), uint8_t(length), uint8_t(length >> 8)};
    b.insert(b.end(), length, 0xAC);
    return b;
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Takes from up to but not including to; both must lie within the vector, as nothing checks them.
Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

struct CutCase {
    const char* name;
    uint8_t kind;
    std::vector<Bytes> transfers;
    std::vector<Bytes> packets; // delivered, in order
    std::vector<ZB_STATUS> dataErrors;
    std::vector<ZB_STATUS> fatal;
};

TEST_F(UsbRxTest, CuttingTransfersIntoPackets) {
    // In the first row the opening transfer holds 6 + 6 + 5 = 17 bytes, and the other 7 of e3's 12
    // come in the second.
    const Bytes e1 = event(0x0E, 4), e2 = event(0x0F, 4), e3 = event(0x0E, 10);
    const Bytes longEvent = event(0x0E, 255); // 257 bytes: the largest
    const Bytes a1 = acl(0x2001, 27), empty = acl(0x2001, 0);
    // The last two rows differ only in the length they declare. FF FF is 65535, over the largest
    // length, and counts as bad data. 88 13 is 0x1388, or 5000, which passes that check but does
    // not fit a record, and so is fatal.
    const std::vector<CutCase> cases = {
        {"two events and half a third; the rest in the next transfer",
         4,
         {join({e1, e2, slice(e3, 0, 5)}), slice(e3, 5, e3.size())},
         {e1, e2, e3},
         {},
         {}},
        {"an event longer than two transfers stays partial until the rest arrives",
         4,
         {slice(longEvent, 0, 16), slice(longEvent, 16, 32), slice(longEvent, 32, longEvent.size())},
         {longEvent},
         {},
         {}},
        {"an event header cut after its first byte is a data error",
         4,
         {join({e1, Bytes{0x0E}}), e2},
         {e1, e2},
         {ZB_HCITRANS_EVENT_DATA_ERROR},
         {}},
        {"an ACL header shorter than 4 bytes at the end of a transfer",
         2,
         {join({a1, Bytes{0x01, 0x20, 0x05}}), a1},
         {a1, a1},
         {ZB_HCITRANS_ACL_DATA_ERROR},
         {}},
        {"an ACL packet without payload", 2, {empty}, {empty}, {}, {}},
        {"ACL over the largest length is a data error",
         2,
         {Bytes{0x01, 0x20, 0xFF, 0xFF, 1, 2, 3}},
         {},
         {ZB_HCITRANS_ACL_DATA_ERROR},
         {}},
        {"ACL longer than a record is fatal", 2, {Bytes{0x01, 0x20, 0x88, 0x13, 1, 2, 3}}, {}, {}, {106}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh stream and a fresh start of reception, matched by the stop at the
        // end of the loop, so a row cannot inherit records from the one before.
        start(c.kind);
        gDelivered.clear();
        gDataErrors.clear();
        gFatal.clear();
        // The status of each cut is left aside because some rows are meant to fail; the errors are
        // seen through the recorded calls instead.
        for (const auto& t : c.transfers) cut(t);
        ZB_USB_DeliverReadyForTesting();
        std::vector<Delivered> want;
        for (const auto& p : c.packets) want.push_back({c.kind, p});
        EXPECT_EQ(gDelivered, want);
        EXPECT_EQ(gDataErrors, c.dataErrors);
        EXPECT_EQ(gFatal, c.fatal);
        EXPECT_EQ(stream_.partial, nullptr) << "nothing left half-assembled";
        ZB_USB_StopRxForTesting();
    }
}

TEST_F(UsbRxTest, ErrorDropsThePartialPacketAndTheNextTransferStartsClean) {
    start(4);
    const Bytes e = event(0x0E, 40);
    // The event is 42 bytes long and only 16 arrive, so the stream holds on to a partial record.
    ASSERT_EQ(cut(slice(e, 0, 16)), ZB_OK);
    EXPECT_NE(stream_.partial, nullptr);
    // A read that failed: the half packet goes.
    ZB_USB_ResetRxStream(&stream_);
    // Had the partial packet survived, these 42 bytes would be taken as its missing end and the
    // result would be a mix of both.
    ASSERT_EQ(cut(e), ZB_OK);
    ZB_USB_DeliverReadyForTesting();
    ASSERT_EQ(gDelivered.size(), 1u);
    EXPECT_EQ(gDelivered[0].bytes, e);
}

TEST_F(UsbRxTest, FullReadyListStartsOverAndKeepsItsRecords) {
    start(4);
    // Nothing delivers in this test, so each packet keeps its record on the ready list until the
    // list is full.
    for (uint32_t i = 0; i < ZB_USB_READY_LIST_MAX; ++i) ASSERT_EQ(cut(event(0x0E, 1, uint8_t(i))), ZB_OK);
    EXPECT_EQ(ZB_USB_ReadyCountForTesting(), ZB_USB_READY_LIST_MAX);
    EXPECT_EQ(ZB_USB_FreeCountForTesting(), 0u);
    // The 101st: the pending 100 are lost, their records reused.
    ASSERT_EQ(cut(event(0x0F, 1, 0x42)), ZB_OK);
    EXPECT_EQ(ZB_USB_ReadyCountForTesting(), 1u);
    // All 100 lost records are free while one is ready: the new packet's record is one more, not
    // one of those taken back.
    EXPECT_EQ(ZB_USB_FreeCountForTesting(), ZB_USB_FREE_LIST_MAX);
    ZB_USB_DeliverReadyForTesting();
    ASSERT_EQ(gDelivered.size(), 1u);
    EXPECT_EQ(gDelivered[0].bytes, (Bytes{0x0F, 0x01, 0x42}));
}

TEST_F(UsbRxTest, FreeListKeepsAtMostAHundred) {
    start(4);
    std::vector<ZB_USBTransfer*> taken;
    // Five more than the free list holds, all out at the same time, so that giving them back has
    // to overflow it.
    for (uint32_t i = 0; i < ZB_USB_FREE_LIST_MAX + 5; ++i) taken.push_back(ZB_USB_TakeRecord());
    for (auto* r : taken) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->capacity, ZB_USB_RECORD_CAPACITY);
        ZB_USB_ReleaseRecord(r);
    }
    EXPECT_EQ(ZB_USB_FreeCountForTesting(), ZB_USB_FREE_LIST_MAX);
}

TEST_F(UsbRxTest, DeliveryThreadHandsPacketsOverInOrder) {
    start(2, true);
    const Bytes a = acl(0x0001, 300), b = acl(0x0002, 1);
    // The first transfer has 64 of a's 304 bytes; the second has the other 240 followed by the 5
    // of b, so one transfer both ends a packet and holds a whole one.
    ASSERT_EQ(cut(slice(a, 0, 64)), ZB_OK);
    ASSERT_EQ(cut(join({slice(a, 64, a.size()), b})), ZB_OK);
    ASSERT_TRUE(tessel::testing::waitFor([] {
        // Taken anew at each poll, so the delivery thread can get in between to add its packets.
        std::lock_guard<std::mutex> g(gMutex);
        return gDelivered.size() == 2;
    }));
    std::lock_guard<std::mutex> g(gMutex);
    EXPECT_EQ(gDelivered[0], (Delivered{2, a}));
    EXPECT_EQ(gDelivered[1], (Delivered{2, b}));
}

// A write is cut into full frames and one short rest: 60 bytes at 17 give 17, 17, 17 and 9. If the
// frames would not all fit, none are made: 258 at 9 needs 29 where 14 are allowed, so the count is
// 0. A packet size of 0 gives no frames either.
TEST(UsbTxTest, IsochronousFrames) {
    struct Case {
        uint32_t length;
        uint16_t maxPacket;
        std::vector<uint16_t> frames;
    };
    const std::vector<Case> cases = {
        {100, 48, {48, 48, 4}}, // the 100-byte SCO packet
        {96, 48, {48, 48}},
        {3, 48, {3}},
        {60, 17, {17, 17, 17, 9}},
        {126, 9, std::vector<uint16_t>(14, 9)}, // 14 frames: all a write takes
        {258, 9, {}}, // 29 frames: more than a write takes
        {10, 0, {}},
    };
    for (const auto& c : cases) {
        uint16_t frames[14];
        const uint32_t n = ZB_USB_IsochFrames(c.length, c.maxPacket, frames, 14);
        // Only the first n entries are read; the rest of the array was never set.
        EXPECT_EQ(std::vector<uint16_t>(frames, frames + n), c.frames) << c.length << "/" << c.maxPacket;
    }
    // Two frames after the bus's 50 would be 52, so the device's 100 is the later one and is used.
    EXPECT_EQ(ZB_USB_IsochStartFrame(100, 50), 100u) << "the device's next frame when it is later";
    EXPECT_EQ(ZB_USB_IsochStartFrame(100, 200), 202u) << "else two frames after the bus's";
}

TEST(UsbTxTest, WithoutAnOpenDevice) {
    // Only the send needs a device. Packet size, sleep, and the driver's init and close all answer
    // without one, so they can be called before a device turns up.
    EXPECT_EQ(ZB_USBTransport.sendRequest(1, 0x0C03, 0), ZB_HCITRANS_IO_ERROR);
    EXPECT_EQ(ZB_USBTransport.maxPacketSize(), 2048);
    EXPECT_EQ(ZB_USBTransport.prepareForSleep(), ZB_OK);
    EXPECT_EQ(ZB_USBDriver.init("auto"), ZB_OK);
    EXPECT_EQ(ZB_USBDriver.close(), ZB_OK);
}

} // namespace
