// HCI event reception: the event table against the Bluetooth Core
// Specification's parameter layouts, the format decoder with good and short
// parameters, the own handling of the structured events, matching against
// the expected-event queue, and the paths that stop the daemon.
#include "bluetooth/stack/hci/zb_hci_event.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "platform/log/log.h"

using namespace hci_event_test;

namespace {

// Parameter layout of each event as the Bluetooth Core Specification gives
// it (field widths in bytes, in order), with the table's class, match kind
// and completed opcode.
struct EventCase {
    uint8_t code;
    const char* format;
    std::vector<int> widths;
    uint8_t cls;
    uint8_t match;
    uint16_t opcode;
};

constexpr uint8_t S = ZB_HCI_EVT_SOLICITED, U = ZB_HCI_EVT_UNSOLICITED, E = ZB_HCI_EVT_EITHER;
constexpr uint8_t ANY = ZB_HCI_EVT_MATCH_ANY, H = ZB_HCI_EVT_MATCH_HANDLE, A = ZB_HCI_EVT_MATCH_ADDR, NO = 0;

const std::vector<EventCase> kFormatEvents = {
    {0x01, "s", {1}, S, ANY, 0x0401},
    {0x03, "sha11", {1, 2, 6, 1, 1}, E, A, 0},
    {0x04, "a31", {6, 3, 1}, U, NO, 0},
    {0x05, "shs", {1, 2, 1}, E, H, 0x0406},
    {0x06, "sh", {1, 2}, E, H, 0x0411},
    {0x07, "san", {1, 6, 248}, S, A, 0x0419},
    {0x08, "sh1", {1, 2, 1}, E, H, 0x0413},
    {0x09, "sh", {1, 2}, S, H, 0x0415},
    {0x0A, "sh1", {1, 2, 1}, E, ANY, 0x0417},
    {0x0B, "shf", {1, 2, 8}, S, H, 0x041B},
    {0x0C, "sh122", {1, 2, 1, 2, 2}, S, H, 0x041D},
    {0x0D, "sh114444", {1, 2, 1, 1, 4, 4, 4, 4}, E, H, 0x0807},
    {0x0F, "s12", {1, 1, 2}, U, NO, 0},
    {0x10, "1", {1}, U, NO, 0},
    {0x11, "h", {2}, U, NO, 0},
    {0x12, "sa1", {1, 6, 1}, E, A, 0x080B},
    {0x14, "sh12", {1, 2, 1, 2}, E, H, 0},
    {0x16, "a", {6}, U, NO, 0},
    {0x17, "a", {6}, U, NO, 0},
    {0x18, "akt", {6, 16, 1}, U, NO, 0},
    {0x1A, "1", {1}, U, NO, 0},
    {0x1B, "h1", {2, 1}, U, NO, 0},
    {0x1C, "sh2", {1, 2, 2}, S, H, 0x041F},
    {0x1D, "sh2", {1, 2, 2}, E, H, 0x040F},
    {0x1E, "h", {2}, U, NO, 0},
    {0x1F, "a1", {6, 1}, U, NO, 0},
    {0x20, "a1", {6, 1}, U, NO, 0},
    {0x21, "sh1114444", {1, 2, 1, 1, 1, 4, 4, 4, 4}, S, H, 0x0810},
    {0x23, "sh11f", {1, 2, 1, 1, 8}, S, H, 0x041C},
    {0x2C, "sha111221", {1, 2, 6, 1, 1, 1, 2, 2, 1}, E, A, 0},
    {0x2D, "sh1122", {1, 2, 1, 1, 2, 2}, E, H, 0x0428},
    {0x2E, "sh2222", {1, 2, 2, 2, 2, 2}, U, NO, 0},
    {0x30, "sh", {1, 2}, E, H, 0x0C53},
    {0x31, "a", {6}, U, NO, 0},
    {0x32, "a111", {6, 1, 1, 1}, U, NO, 0},
    {0x33, "a4", {6, 4}, U, NO, 0},
    {0x34, "a", {6}, U, NO, 0},
    {0x35, "a", {6}, U, NO, 0},
    {0x36, "sa", {1, 6}, U, NO, 0},
    {0x38, "h2", {2, 2}, U, NO, 0},
    {0x39, "h", {2}, S, H, 0x0C5F},
    {0x3B, "a4", {6, 4}, U, NO, 0},
    {0x3C, "a1", {6, 1}, U, NO, 0},
    {0x3D, "a8", {6, 8}, U, NO, 0},
    {0x47, "h", {2}, S, H, 0x043C},
    {0x57, "h", {2}, U, NO, 0},
};

// Events decoded by their own code (no format).
const std::vector<uint8_t> kOwnEvents = {0x02, 0x0E, 0x13, 0x15, 0x19, 0x22, 0x2F, 0x3E, 0x48, 0xFE, 0xFF};

uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Parameters whose byte i is (i * 7 + 3), with the first status byte set.
std::vector<uint8_t> params(const EventCase& c, uint8_t status, size_t length) {
    std::vector<uint8_t> p(length);
    for (size_t i = 0; i < length; ++i) p[i] = uint8_t(i * 7 + 3);
    if (c.format[0] == 's' && length > 0) p[0] = status;
    return p;
}

uintptr_t mapped(uint8_t hciError) {
    if (hciError == 0) return 0;
    if (hciError > 63 || hciError == 0x2B || hciError == 0x31 || hciError == 0x33) return 769;
    return 700u + hciError;
}

size_t total(const EventCase& c) {
    size_t n = 0;
    for (int w : c.widths) n += size_t(w);
    return n;
}

ZB_STATUS parse(const ZB_HCI_EVT_DESC* d, std::vector<uint8_t>& p, uintptr_t* slots, uint16_t* handle,
                uint8_t* addr) {
    // A reader over header + parameters, as the receive path builds it.
    std::vector<uint8_t> buf = {d->eventCode, uint8_t(p.size())};
    buf.insert(buf.end(), p.begin(), p.end());
    ZB_ByteStream bs;
    ByteStream_Init(bs, buf.data(), uint16_t(buf.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetPos(bs, 2);
    ZB_STATUS s = ZB_HCI_ParseEvent(d, &bs, slots, handle, addr);
    // Pointer slots point into buf; copy it back so they stay checkable.
    if (!p.empty()) std::memcpy(p.data(), buf.data() + 2, p.size());
    for (uint32_t i = 0; i < ZB_HCI_EVT_MAX_SLOTS; ++i) {
        const auto at = reinterpret_cast<const uint8_t*>(slots[i]);
        if (at >= buf.data() && at < buf.data() + buf.size())
            slots[i] = reinterpret_cast<uintptr_t>(p.data() + (at - buf.data() - 2));
    }
    return s;
}

class HciEventTableTest : public ::testing::Test {};

TEST_F(HciEventTableTest, TableMatchesTheCoreSpecificationLayouts) {
    const ZB_HCI_EVT_DESC* table = ZB_HCI_EventTable();
    for (uint32_t i = 1; i < ZB_HCI_EVT_TABLE_SIZE; ++i) EXPECT_LT(table[i - 1].eventCode, table[i].eventCode);
    ASSERT_EQ(kFormatEvents.size() + kOwnEvents.size() + 0, ZB_HCI_EVT_TABLE_SIZE);
    for (const EventCase& c : kFormatEvents) {
        SCOPED_TRACE(testing::Message() << "event 0x" << std::hex << int(c.code));
        const ZB_HCI_EVT_DESC* d = ZB_HCI_EventDescriptor(c.code);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->format, nullptr);
        EXPECT_STREQ(d->format, c.format);
        EXPECT_EQ(d->fieldCount, strlen(c.format));
        EXPECT_EQ(d->paramLength, total(c));
        EXPECT_EQ(d->eventClass, c.cls);
        EXPECT_EQ(d->matchKind, c.match);
        EXPECT_EQ(d->completesOpcode, c.opcode);
        EXPECT_LE(d->fieldCount, ZB_HCI_EVT_MAX_SLOTS);
    }
    for (uint8_t code : kOwnEvents) {
        const ZB_HCI_EVT_DESC* d = ZB_HCI_EventDescriptor(code);
        ASSERT_NE(d, nullptr) << int(code);
        EXPECT_EQ(d->ownParser, 1);
        EXPECT_EQ(d->eventClass, U);
    }
    // Gaps of the table, and codes whose index formula lands on another entry.
    for (int code : {0x00, 0x24, 0x2B, 0x37, 0x3A, 0x3F, 0x46, 0x49, 0x56, 0x58, 0x80, 0xC7, 0xC8, 0xC9, 0xFD})
        EXPECT_EQ(ZB_HCI_EventDescriptor(uint8_t(code)), nullptr) << code;
}

TEST_F(HciEventTableTest, DecodesEveryFormatEventWithGoodAndShortParameters) {
    for (const EventCase& c : kFormatEvents) {
        SCOPED_TRACE(testing::Message() << "event 0x" << std::hex << int(c.code));
        const ZB_HCI_EVT_DESC* d = ZB_HCI_EventDescriptor(c.code);
        ASSERT_NE(d, nullptr);
        const size_t n = total(c);

        // Good: every field read from its place.
        std::vector<uint8_t> p = params(c, 0, n);
        uintptr_t slots[ZB_HCI_EVT_MAX_SLOTS];
        uint16_t handle = 0;
        uint8_t addr[6] = {};
        ASSERT_EQ(parse(d, p, slots, &handle, addr), ZB_OK);
        size_t at = 0;
        for (size_t i = 0; i < c.widths.size(); ++i) {
            const uint8_t* f = p.data() + at;
            switch (c.format[i]) {
            case 's': EXPECT_EQ(slots[i], i == 0 ? 0u : mapped(f[0])); break;
            case 'h':
                EXPECT_EQ(handle, le(f, 2));
                EXPECT_EQ(slots[i], 0u);  // no record for it
                break;
            case 'a': {
                EXPECT_EQ(slots[i], reinterpret_cast<uintptr_t>(addr));
                for (int b = 0; b < 6; ++b) EXPECT_EQ(addr[b], f[5 - b]);
                break;
            }
            case '1': case '2': case '3': case '4': case 't':
                EXPECT_EQ(slots[i], le(f, c.widths[i]));
                break;
            case 'n':
                EXPECT_EQ(slots[i], reinterpret_cast<uintptr_t>(f));
                EXPECT_EQ(f[247], 0);  // always terminated
                break;
            default: EXPECT_EQ(slots[i], reinterpret_cast<uintptr_t>(f)); break;
            }
            at += size_t(c.widths[i]);
        }

        // One byte short with a successful status: the decode fails.
        p = params(c, 0, n - 1);
        EXPECT_EQ(parse(d, p, slots, &handle, addr), ZB_HCI_BAD_EVENT_PARM_LEN);

        // Only a failed status: the rest is tolerated with neutral values.
        if (c.format[0] == 's') {
            p = params(c, 0x05, 1);
            ASSERT_EQ(parse(d, p, slots, &handle, addr), ZB_OK);
            EXPECT_EQ(slots[0], 705u);
            for (size_t i = 1; i < c.widths.size(); ++i) {
                switch (c.format[i]) {
                case 's': EXPECT_EQ(slots[i], ZB_HCI_FAIL_MISSING_PARAMS); break;
                case 'a': EXPECT_EQ(slots[i], reinterpret_cast<uintptr_t>(addr)); break;
                case '8': case 'c': case 'f': case 'k': case 'n': {
                    const auto* z = reinterpret_cast<const uint8_t*>(slots[i]);
                    ASSERT_NE(z, nullptr);
                    for (int b = 0; b < c.widths[i]; ++b) ASSERT_EQ(z[b], 0);
                    break;
                }
                default: EXPECT_EQ(slots[i], 0u); break;
                }
            }
        }
    }
}

TEST_F(HciEventTableTest, StatusFieldsMapHciErrors) {
    const ZB_HCI_EVT_DESC* d = ZB_HCI_EventDescriptor(0x06);
    const struct {
        uint8_t code;
        ZB_STATUS status;
    } cases[] = {{0x00, 0}, {0x05, 705}, {0x3F, 763}, {0x2B, 769}, {0x31, 769}, {0x33, 769}, {0x40, 769}, {0xFF, 769}};
    for (const auto& c : cases) {
        std::vector<uint8_t> p = {c.code, 0x01, 0x00};
        uintptr_t slots[ZB_HCI_EVT_MAX_SLOTS];
        uint16_t handle = 0;
        uint8_t addr[6];
        ASSERT_EQ(parse(d, p, slots, &handle, addr), ZB_OK);
        EXPECT_EQ(slots[0], c.status) << int(c.code);
    }
}

// ---- Reception through the entry point ---------------------------------------------------

int gDecoded = 0;
ZB_STATUS gDecodedStatus = 0;
uint16_t gDecodedRest = 0;
void recordDecoder(ZB_STATUS status, ZB_HCI_Callback, ZB_ByteStream* reader) {
    ++gDecoded;
    gDecodedStatus = status;
    gDecodedRest = ByteStream_NumReadBytesAvail(*reader);
}

class HciEventTest : public HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        gDecoded = 0;
        gDecodedStatus = 0;
        gDecodedRest = 0;
    }
    uint16_t addWaiter(uint16_t opcode, uint8_t eventCode, uint16_t handle = 0, const uint8_t* addr = nullptr) {
        ZB_HCI_EXPECTED_EVENT r{};
        r.opcode = opcode;
        r.eventCode = eventCode;
        if (eventCode == 0x0E) {
            r.complete.decoder = recordDecoder;
            r.complete.callback = ZB_HCI_NoCallback;
        } else if (addr) {
            std::memcpy(r.matchAddr, addr, 6);
        } else {
            r.matchHandle = handle;
        }
        uint16_t index = 0;
        EXPECT_EQ(ZB_HCIExpEvQ_AddEvent(&r, &index), ZB_OK);
        return index;
    }
};

TEST_F(HciEventTest, CommandCompleteReachesItsDecoderAndSetsCredits) {
    addWaiter(0x0C03, 0x0E);
    deliverEvent({0x0E, 0x06, 0x05, 0x03, 0x0C, 0x00, 0xAA, 0xBB});
    EXPECT_EQ(gDecoded, 1);
    EXPECT_EQ(gDecodedStatus, ZB_OK);
    EXPECT_EQ(gDecodedRest, 2);  // the reader starts after the status byte
    EXPECT_EQ(ZB_HCIFlow_NumCmdPktsAllowed, 5);
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 0);

    // Malformed: too short for an opcode, and no status byte.
    deliverEvent({0x0E, 0x02, 0x01, 0x03});
    EXPECT_TRUE(logHas("bad parm length: expected at least 3, got 2; eventId 14"));
    addWaiter(0x0C03, 0x0E);
    deliverEvent({0x0E, 0x03, 0x01, 0x03, 0x0C});
    EXPECT_TRUE(logHas("handle_CommandComplete bad parm length: no status byte"));
    EXPECT_EQ(gDecoded, 1);
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 1);
}

TEST_F(HciEventTest, CommandStatusSuccessForACommandCompleteWaiterGives769) {
    addWaiter(0x0C03, 0x0E);
    deliverEvent({0x0F, 0x04, 0x00, 0x01, 0x03, 0x0C});
    EXPECT_EQ(gDecoded, 1);
    EXPECT_EQ(gDecodedStatus, ZB_HCIERR_UNKNOWN_ERROR);
    EXPECT_EQ(gDecodedRest, 0);
    // A failed status is passed on as it is.
    addWaiter(0x0C03, 0x0E);
    deliverEvent({0x0F, 0x04, 0x0C, 0x01, 0x03, 0x0C});
    EXPECT_EQ(gDecodedStatus, 712);
    // A wrong length is refused.
    deliverEvent({0x0F, 0x03, 0x00, 0x01, 0x03, 0x0C});
    EXPECT_TRUE(logHas("handle_CommandStatus bad parm length: expected 4, got 3"));
}

uint8_t acceptVendor(ZB_STATUS, uint16_t, uint8_t) { return 1; }

TEST_F(HciEventTest, VendorStatusHookLetsAVendorCommandSucceedOnCommandStatus) {
    ZB_HCI_SetVendorStatusHook(acceptVendor);
    addWaiter(0xFC4C, 0x0E);
    deliverEvent({0x0F, 0x04, 0x00, 0x01, 0x4C, 0xFC});
    EXPECT_EQ(gDecoded, 1);
    EXPECT_EQ(gDecodedStatus, ZB_OK);
    ZB_HCI_SetVendorStatusHook(nullptr);
}

TEST_F(HciEventTest, OrphanCommandCompletes) {
    // Vendor opcodes go to the vendor receivers: the daemon carries on.
    deliverEvent({0x0E, 0x04, 0x01, 0x00, 0xFC, 0x00});
    deliverEvent({0x0E, 0x03, 0x01, 0x00, 0x00});  // credits only
    EXPECT_EQ(ZB_HCIFlow_NumCmdPktsAllowed, 1);
    // A standard opcode restarts it.
    ZB_SetInternalBuildForTesting(false);
    EXPECT_EXIT(
        {
            tessel::log::setMirrorToStderr(true);
            deliverEvent({0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
        },
        ::testing::ExitedWithCode(0), "orphan event, opcode: 00000C03(.|\n)*reason: 635");
}

TEST_F(HciEventTest, FatalEventsStopTheDaemonWithTheirReason) {
    ZB_SetInternalBuildForTesting(false);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"unknown code", {0x24, 0x01, 0x00}, "reason: 607"},
        {"parameter underrun", {0x06, 0x03, 0x00, 0x01}, "reason: 651"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                tessel::log::setMirrorToStderr(true);
                deliverEvent(c.bytes);
            },
            ::testing::KilledBySignal(SIGABRT), c.reason);
    }
}

TEST_F(HciEventTest, ShortAndIgnoredEventsAreDropped) {
    deliverEvent({0x06, 0x00});
    EXPECT_TRUE(logHas("Short event, numBytes = 2"));
    deliverEvent({0x48, 0x01, 0x00});  // decoded and ignored
    EXPECT_EQ(gSoftAsserts, 0);
    // Bytes past the declared length are not part of the event.
    addWaiter(0x0C03, 0x0E);
    deliverEvent({0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00, 0xEE, 0xEE});
    EXPECT_EQ(gDecodedRest, 0);
}

TEST_F(HciEventTest, RemoteNameFailureWithSevenBytesReachesConsumerAndWaiterGoes) {
    const uint8_t addr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    addWaiter(0x0419, 0x07, 0, addr);
    // Status 0x04 (page timeout), address on the wire least significant first.
    deliverEvent({0x07, 0x07, 0x04, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00});
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 0);  // the waiter was matched by address
    EXPECT_FALSE(logHas("missing parameters"));
    EXPECT_EQ(gSoftAsserts, 0);
}

TEST_F(HciEventTest, FailedDecodeOfASolicitedEventDropsItsWaiter) {
    addWaiter(0x041D, 0x0C, 0x0001);
    // Successful status, but the version fields are missing.
    deliverEvent({0x0C, 0x03, 0x00, 0x01, 0x00});
    EXPECT_TRUE(logHas("missing parameters, expected 8, got 3"));
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 0);
}

TEST_F(HciEventTest, InquiryResultWithRssiAcceptsBothLayouts) {
    const uint8_t r14[] = {0x22, 15, 1, 1, 2, 3, 4, 5, 6, 1, 0, 0x0C, 0x02, 0x5A, 0x34, 0x12, 0xC4};
    deliverEvent(std::vector<uint8_t>(std::begin(r14), std::end(r14)));
    EXPECT_FALSE(logHas("handle_InquiryResult"));
    const uint8_t r15[] = {0x22, 16, 1, 1, 2, 3, 4, 5, 6, 1, 0, 0, 0x0C, 0x02, 0x5A, 0x34, 0x12, 0xC4};
    deliverEvent(std::vector<uint8_t>(std::begin(r15), std::end(r15)));
    EXPECT_TRUE(logHas("handle_InquiryResult misinterpreted spec: expected 15, got 16"));
    const uint8_t bad[] = {0x22, 17, 1, 1, 2, 3, 4, 5, 6, 1, 0, 0, 0x0C, 0x02, 0x5A, 0x34, 0x12, 0xC4, 0};
    deliverEvent(std::vector<uint8_t>(std::begin(bad), std::end(bad)));
    EXPECT_TRUE(logHas("handle_InquiryResult bad parm length: expected 15, got 17"));
    // An extended result must carry one response in 255 bytes.
    std::vector<uint8_t> eir = {0x2F, 0xFF, 2};
    eir.resize(2 + 255);
    deliverEvent(eir);
    EXPECT_TRUE(logHas("handle_InquiryResult misinterpreted spec: expected 1 resp, got 2"));
    EXPECT_EQ(gSoftAsserts, 0);
}

TEST_F(HciEventTest, ReturnLinkKeysChecksItsCountAgainstTheLength) {
    std::vector<uint8_t> one = {0x15, 23, 1};
    one.resize(2 + 23, 0x42);
    deliverEvent(one);
    EXPECT_TRUE(logHas("Read link keys event is not supported"));
    // 12 keys claim 265 bytes: the length byte wraps to 9, but 9 bytes hold no key.
    std::vector<uint8_t> wrapped = {0x15, 9, 12, 0, 0, 0, 0, 0, 0, 0, 0};
    deliverEvent(wrapped);
    EXPECT_TRUE(logHas("handle_ReturnLinkKeys bad parm length: expected 9, got 9"));
    deliverEvent({0x15, 0x00, 0x00});
    EXPECT_TRUE(logHas("handle_ReturnLinkKeys bad parm length: expected at least 1, got 0"));
}

TEST_F(HciEventTest, ConnectionCompleteMakesARecordForAnUnknownLink) {
    // Success for an address nobody asked about: an accepting ACL record.
    deliverEvent({0x03, 0x0B, 0x00, 0x42, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01, 0x00});
    ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(0x0042);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, ZB_HCI_CONN_KIND_ACL);
    const uint8_t addr[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(std::memcmp(c->acl.addr, addr, 6), 0);
    EXPECT_TRUE(logHas("unknown ACL connection"));
    // A failure for an unknown address makes nothing.
    deliverEvent({0x03, 0x0B, 0x04, 0x43, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00});
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x0043), nullptr);
}

TEST_F(HciEventTest, ConnectionCompleteWithAnOwnedHandleStopsTheDaemon) {
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_NE(connectedAcl(a, 0x0042), nullptr);
    ZB_SetInternalBuildForTesting(false);
    EXPECT_EXIT(
        {
            tessel::log::setMirrorToStderr(true);
            deliverEvent({0x03, 0x0B, 0x00, 0x42, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01, 0x00});
        },
        ::testing::KilledBySignal(SIGABRT), "Duplicate LM handle 0x00000042(.|\n)*reason: 649");
}

TEST_F(HciEventTest, DisconnectionCompleteReleasesTheRecordAndFixesAZeroReason) {
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    ZB_HCI_CONNECTION* c = connectedAcl(a, 0x0042);
    ASSERT_NE(c, nullptr);
    addWaiter(0x0406, 0x05, 0x0042);
    addWaiter(0x0411, 0x06, 0x0042);
    deliverEvent({0x05, 0x04, 0x00, 0x42, 0x00, 0x00});
    EXPECT_TRUE(logHas("Status and Reason both SUCCESS for disconnect"));
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x0042), nullptr);
    EXPECT_EQ(ZB_HCIExpEvQ_Count(), 0);
    deliverEvent({0x05, 0x04, 0x00, 0x42, 0x00, 0x13});
    EXPECT_TRUE(logHas("Disconnect complete event for a connection we didn't know about 66"));
}

TEST_F(HciEventTest, EventsWaitUntilInitialisationIsDone) {
    ZB_HCI_ResetForTesting();
    ASSERT_EQ(ZB_HCIAPI_Init(nullptr), ZB_OK);
    deliverEvent({0x06, 0x03, 0x00, 0x01, 0x00});
    EXPECT_TRUE(logHas("HCI Device initialization in progress, ignoring event"));
    // Hardware Error before initialisation stops the daemon.
    ZB_HCI_ResetForTesting();
    ZB_SetInternalBuildForTesting(false);
    EXPECT_EXIT(
        {
            tessel::log::setMirrorToStderr(true);
            deliverEvent({0x10, 0x01, 0x05});
        },
        ::testing::KilledBySignal(SIGABRT), "reason: 650");
}

TEST_F(HciEventTest, EntryPointDemultiplexesAndRemembersTheLastPacket) {
    const uint8_t qmx[] = {0x03, 0xAA, 0xBB, 0xCC};
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_QMX, qmx, sizeof qmx);
    uint16_t n = 0;
    const uint8_t* last = ZB_HCIIfc_GetLastPacket(&n);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::vector<uint8_t>(last, last + 5), (std::vector<uint8_t>{7, 0x03, 0xAA, 0xBB, 0xCC}));
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_QMX, qmx, 3);
    EXPECT_TRUE(logHas("Got incorrect packet on LMP channel: expected 3 gotfirst 3 bytes 3 170 187"));
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_QMX, qmx, 0);  // nothing to read
    EXPECT_EQ(gSoftAsserts, 0);
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_COMMAND, qmx, sizeof qmx);
    ZB_HCIIfc_DataReceived(9, qmx, sizeof qmx);
    EXPECT_EQ(gSoftAsserts, 2);
    ZB_HCIIfc_SendCompleted(ZB_HCI_PKT_EVENT, ZB_OK);
    ZB_HCIIfc_SendCompleted(6, ZB_OK);
    EXPECT_EQ(gSoftAsserts, 4);
    EXPECT_TRUE(logHas("ZB_HCIIfc_SendCompleted, invalid sendType 4"));
    EXPECT_TRUE(logHas("ZB_HCIIfc_SendCompleted, unknown sendType 6"));
}

} // namespace
