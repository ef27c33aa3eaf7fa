// The command descriptor table and both encoders, checked against command
// packets laid out as the Bluetooth Core Specification defines each HCI
// command's parameters (its HCI command chapter, section 7).
#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/runtime/runtime.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

struct Encoded {
    ZB_STATUS status = ZB_STATUS_NONE;
    Bytes packet;
    ZB_HCI_CONNECTION* matchRecord = nullptr;
    uint8_t matchAddr[6] = {};
    uint8_t matchTypedAddr[7] = {};
    ZB_HCI_VENDOR_CMD_INFO vendor = {};
};

void Collect(Encoded& e, ZB_ByteStream& bs) {
    if (e.status != ZB_OK) return;
    const uint8_t* data = ByteStream_GetDataPointer(bs);
    e.packet.assign(data, data + ByteStream_GetSize(bs));
    ZB_Free(ByteStream_GetDataPointer(bs));
}

Encoded EncodeWith(const ZB_HCI_CMD_DESC* desc, ...) {
    Encoded e;
    ZB_ByteStream bs = {};
    va_list args;
    va_start(args, desc);
    if (desc->complexEncoder) {
        e.status = ZB_HCI_EncodeComplexCommand(args, desc, &bs, &e.vendor);
    } else {
        e.status = ZB_HCI_EncodeCommand(args, desc, &bs, &e.matchRecord, e.matchAddr, e.matchTypedAddr);
    }
    va_end(args);
    Collect(e, bs);
    return e;
}

template <typename... A>
Encoded Encode(uint32_t id, A... args) {
    return EncodeWith(ZB_HCI_GetCmdDesc(id), args...);
}

ZB_HCI_CONNECTION Connection(uint16_t handle) {
    ZB_HCI_CONNECTION c;
    std::memset(&c, 0, sizeof(c));
    c.lmHandle = handle;
    return c;
}

// Addresses are kept most significant byte first.
const uint8_t kAddr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kOnes[6] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

// ---- Packets laid out as the Core Specification's command formats --------------------------

struct CoreCase {
    const char* command;
    std::function<Encoded()> encode;
    const char* expected;
};

TEST(CmdDescEncoding, MatchesCoreSpecificationCommandFormats) {
    static ZB_HCI_CONNECTION acl40 = Connection(0x0040);
    static ZB_HCI_CONNECTION acl01 = Connection(0x0001);
    static const uint8_t eventMask[8] = {0xFF, 0xFF, 0xFB, 0xFF, 0x07, 0xF8, 0xBF, 0x3D};
    static const uint8_t linkKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                        0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    static const uint8_t autoAccept[1] = {0x02};
    static const uint32_t giac[1] = {0x9E8B33};
    static const uint8_t leRandomPeer[6] = {0xC0, 0x11, 0x22, 0x33, 0x44, 0x55};

    const CoreCase cases[] = {
        // 7.3.2: no parameters.
        {"HCI_Reset", [] { return Encode(ZB_HCI_CMD_ID_RESET); }, "01 03 0C 00"},
        // 7.1.1: LAP (3), Inquiry_Length, Num_Responses.
        {"HCI_Inquiry GIAC", [] { return Encode(ZB_HCI_CMD_ID_INQUIRY, 0x9E8B33u, 0x06u, 0x00u); },
         "01 01 04 05 33 8B 9E 06 00"},
        {"HCI_Inquiry_Cancel", [] { return Encode(ZB_HCI_CMD_ID_INQUIRY_CANCEL); }, "01 02 04 00"},
        // 7.1.5: BD_ADDR, Packet_Type, Page_Scan_Repetition_Mode, Reserved,
        // Clock_Offset, Allow_Role_Switch.
        {"HCI_Create_Connection",
         [] { return Encode(ZB_HCI_CMD_ID_CREATE_CNCT, kOnes, 0x0008u, 0x01u, 0x00u, 0x0000u, 0x00u); },
         "01 05 04 0D 11 11 11 11 11 11 08 00 01 00 00 00 00"},
        // 7.1.6: Connection_Handle, Reason.
        {"HCI_Disconnect", [] { return Encode(ZB_HCI_CMD_ID_DISC, &acl40, 0x13u); }, "01 06 04 03 40 00 13"},
        // 7.1.11: BD_ADDR, least significant octet first.
        {"HCI_Link_Key_Request_Negative_Reply", [] { return Encode(ZB_HCI_CMD_ID_LINK_KEY_REQ_NEG_REPLY, kAddr); },
         "01 0C 04 06 55 44 33 22 11 00"},
        // 7.2.2: Connection_Handle, Sniff_Max_Interval, Sniff_Min_Interval,
        // Sniff_Attempt, Sniff_Timeout.
        {"HCI_Sniff_Mode",
         [] { return Encode(ZB_HCI_CMD_ID_SNIFF_MODE, &acl01, 0x0320u, 0x0190u, 0x0004u, 0x0001u); },
         "01 03 08 0A 01 00 20 03 90 01 04 00 01 00"},
        // 7.3.1: Event_Mask (8).
        {"HCI_Set_Event_Mask", [] { return Encode(ZB_HCI_CMD_ID_SET_EVT_MASK, eventMask); },
         "01 01 0C 08 FF FF FB FF 07 F8 BF 3D"},
        // 7.3.3: Filter_Type, Filter_Condition_Type, Condition.
        {"HCI_Set_Event_Filter inquiry, all devices",
         [] { return Encode(ZB_HCI_CMD_ID_SET_EVT_FILTER, 0x01u, 0x00u, 0x00u, nullptr); }, "01 05 0C 02 01 00"},
        {"HCI_Set_Event_Filter connection setup, auto accept",
         [] { return Encode(ZB_HCI_CMD_ID_SET_EVT_FILTER, 0x02u, 0x00u, 0x01u, autoAccept); },
         "01 05 0C 03 02 00 02"},
        // 7.3.8: Num_Keys_To_Write, BD_ADDR[i], Link_Key[i].
        {"HCI_Write_Stored_Link_Key", [] { return Encode(ZB_HCI_CMD_ID_WRITE_STORED_LINK_KEY, kAddr, linkKey); },
         "01 11 0C 17 01 55 44 33 22 11 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
        // 7.3.16 Page_Timeout; 7.3.18 Scan_Enable; 7.3.26 Class_Of_Device.
        {"HCI_Write_Page_Timeout", [] { return Encode(ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT, 0x2000u); },
         "01 18 0C 02 00 20"},
        {"HCI_Write_Scan_Enable", [] { return Encode(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE, 0x03u); }, "01 1A 0C 01 03"},
        {"HCI_Write_Class_Of_Device", [] { return Encode(ZB_HCI_CMD_ID_WRITE_CLASS_OF_DEVICE, 0x5A020Cu); },
         "01 24 0C 03 0C 02 5A"},
        // 7.3.40: Num_Handles, Connection_Handle[i], Host_Num_Of_Completed_Packets[i].
        {"HCI_Host_Number_Of_Completed_Packets",
         [] { return Encode(ZB_HCI_CMD_ID_HOST_NUM_COMPLETED_PKTS, 0x0041u, 0x0002u); },
         "01 35 0C 05 01 41 00 02 00"},
        // 7.3.45: Num_Current_IAC, IAC_LAP[i] (3 octets each).
        {"HCI_Write_Current_IAC_LAP", [] { return Encode(ZB_HCI_CMD_ID_WRITE_CURRENT_IAC_LAP, 0x01u, giac); },
         "01 3A 0C 04 01 33 8B 9E"},
        // 7.3.50 Inquiry_Mode.
        {"HCI_Write_Inquiry_Mode", [] { return Encode(ZB_HCI_CMD_ID_WRITE_INQUIRY_MODE, 0x02u); }, "01 45 0C 01 02"},
        // 7.8.9: Advertising_Enable.
        {"HCI_LE_Set_Advertising_Enable", [] { return Encode(ZB_HCI_CMD_ID_LE_SET_ADVERTISE_ENABLE, 0x01u); },
         "01 0A 20 01 01"},
        // 7.8.10: LE_Scan_Type, LE_Scan_Interval, LE_Scan_Window,
        // Own_Address_Type, Scanning_Filter_Policy.
        {"HCI_LE_Set_Scan_Parameters",
         [] { return Encode(ZB_HCI_CMD_ID_LE_SET_SCAN_PARAMETERS, 0x01u, 0x0010u, 0x0010u, 0x00u, 0x00u); },
         "01 0B 20 07 01 10 00 10 00 00 00"},
        // 7.8.11: LE_Scan_Enable, Filter_Duplicates.
        {"HCI_LE_Set_Scan_Enable", [] { return Encode(ZB_HCI_CMD_ID_LE_SET_SCAN_ENABLE, 0x01u, 0x00u); },
         "01 0C 20 02 01 00"},
        // 7.8.12: LE_Scan_Interval, LE_Scan_Window, Initiator_Filter_Policy,
        // Peer_Address_Type, Peer_Address, Own_Address_Type,
        // Connection_Interval_Min/Max, Max_Latency, Supervision_Timeout,
        // Min/Max_CE_Length.
        {"HCI_LE_Create_Connection",
         [] {
             return Encode(ZB_HCI_CMD_ID_LE_CREATE_CONNECTION, 0x0060u, 0x0030u, 0x00u, 0x01u, leRandomPeer, 0x00u,
                           0x0018u, 0x0028u, 0x0000u, 0x002Au, 0x0000u, 0x0000u);
         },
         "01 0D 20 19 60 00 30 00 00 01 55 44 33 22 11 C0 00 18 00 28 00 00 00 2A 00 00 00 00 00"},
    };
    for (const CoreCase& c : cases) {
        SCOPED_TRACE(c.command);
        Encoded e = c.encode();
        ASSERT_EQ(e.status, ZB_OK);
        EXPECT_EQ(e.packet, Hex(c.expected));
    }
}

// ---- The table ---------------------------------------------------------------------------

unsigned FormatWidth(char c) {
    switch (c) {
    case '1': case 'l': case 'z': return 1;
    case '2': case 'h': return 2;
    case '3': return 3;
    case '4': return 4;
    case '8': case 'e': return 8;
    case 'a': return 6;
    case 'b': return 31;
    case 'c': return 10;
    case 'd': case 'k': case 'p': return 16;
    case 'i': return 240;
    case 'm': return 5;
    case 'n': return 248;
    default: return 0;
    }
}

TEST(CmdDescTable, RowsAreConsistent) {
    unsigned byEvent = 0, cached = 0, complex = 0;
    for (uint32_t id = 0; id < ZB_HCI_CMD_DESC_COUNT; ++id) {
        SCOPED_TRACE(id);
        const ZB_HCI_CMD_DESC* d = ZB_HCI_GetCmdDesc(id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ZB_HCI_CmdDescIndex(d), id);
        if (d->complexEncoder) {
            ++complex;
            EXPECT_STREQ(d->format, "");
        } else {
            unsigned sum = 0;
            for (const char* f = d->format; *f; ++f) {
                EXPECT_NE(FormatWidth(*f), 0u) << *f;
                sum += FormatWidth(*f);
            }
            EXPECT_EQ(d->paramLength, sum);
        }
        EXPECT_LE(d->decoderKind, 12);
        if (d->completesByEvent) {
            ++byEvent;
            EXPECT_EQ(d->decoderKind, 0);
            EXPECT_NE(d->eventCode, 0);
            EXPECT_GE(d->matchKind, ZB_HCI_MATCH_NONE);
            EXPECT_LE(d->matchKind, ZB_HCI_MATCH_LE_TYPED_ADDR);
        } else {
            EXPECT_EQ(d->matchKind, 0);
            EXPECT_EQ(d->eventCode, 0);
        }
        if (d->cached) {
            ++cached;
            EXPECT_FALSE(d->completesByEvent);
        }
        EXPECT_LE(d->supportedBit >> 8, 36);
    }
    EXPECT_EQ(cached, 25u);
    EXPECT_EQ(complex, 10u);
    EXPECT_EQ(byEvent, 35u);
    // One opcode, two rows: a new synchronous link and a renegotiated one.
    EXPECT_EQ(ZB_HCI_GetCmdDesc(26)->opcode, ZB_HCI_GetCmdDesc(27)->opcode);
    EXPECT_EQ(ZB_HCI_GetCmdDesc(26)->matchKind, ZB_HCI_MATCH_ADDR);
    EXPECT_EQ(ZB_HCI_GetCmdDesc(27)->matchKind, ZB_HCI_MATCH_HANDLE);
    EXPECT_EQ(ZB_HCI_GetCmdDesc(182)->altEventCode, 0x30);
    EXPECT_EQ(ZB_HCI_GetCmdDesc(198)->supportedBit, 0x00FF);
}

TEST(CmdDescTable, IdsOutsideTheTableGiveNoDescriptor) {
    EXPECT_EQ(ZB_HCI_GetCmdDesc(199), nullptr);
    EXPECT_EQ(ZB_HCI_GetCmdDesc(0xFFFFFFFF), nullptr);
    ZB_HCI_CMD_DESC outside = *ZB_HCI_GetCmdDesc(0);
    EXPECT_EQ(ZB_HCI_CmdDescIndex(&outside), ZB_HCI_CMD_DESC_COUNT);
}

// ---- Format characters ----------------------------------------------------------------------

TEST(CmdDescEncoding, AddressesGoOutReversedAndBecomeMatchData) {
    Encoded e = Encode(ZB_HCI_CMD_ID_ACCEPT_CNCT_REQ, kAddr, 0x01u);
    ASSERT_EQ(e.status, ZB_OK);
    EXPECT_EQ(e.packet, Hex("01 09 04 07 55 44 33 22 11 00 01"));
    EXPECT_EQ(0, std::memcmp(e.matchAddr, kAddr, 6)) << "the match address stays in the stack's order";
}

TEST(CmdDescEncoding, LeCreateConnectionRecordsTheTypedAddress) {
    const uint8_t peer[6] = {0xC0, 0x01, 0x02, 0x03, 0x04, 0x05};
    Encoded e = Encode(ZB_HCI_CMD_ID_LE_CREATE_CONNECTION, 0x10u, 0x10u, 0x00u, 0x01u, peer, 0x00u, 6u, 6u, 0u,
                       100u, 0u, 0u);
    ASSERT_EQ(e.status, ZB_OK);
    const uint8_t typed[7] = {0x01, 0xC0, 0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(0, std::memcmp(e.matchTypedAddr, typed, 7));
}

TEST(CmdDescEncoding, HandleCharacterWritesTheRecordsHandleAndReportsTheRecord) {
    ZB_HCI_CONNECTION acl = Connection(0x0ABC);
    Encoded e = Encode(ZB_HCI_CMD_ID_WRITE_LINK_SVISION_TO, &acl, 0x7D00u);
    ASSERT_EQ(e.status, ZB_OK);
    EXPECT_EQ(e.packet, Hex("01 37 0C 04 BC 0A 00 7D"));
    EXPECT_EQ(e.matchRecord, &acl);
}

TEST(CmdDescEncoding, LocalNameIsPaddedOrCutTo248Bytes) {
    Encoded shortName = Encode(ZB_HCI_CMD_ID_CHANGE_LOCAL_NAME, "abc");
    ASSERT_EQ(shortName.status, ZB_OK);
    ASSERT_EQ(shortName.packet.size(), 4u + 248u);
    EXPECT_EQ(Bytes(shortName.packet.begin(), shortName.packet.begin() + 7), Hex("01 13 0C F8 61 62 63"));
    EXPECT_EQ(Bytes(shortName.packet.begin() + 7, shortName.packet.end()), Bytes(245, 0));

    std::string longName(300, 'x');
    longName[247] = 'y';
    longName[248] = 'z';
    Encoded cut = Encode(ZB_HCI_CMD_ID_CHANGE_LOCAL_NAME, longName.c_str());
    ASSERT_EQ(cut.status, ZB_OK);
    ASSERT_EQ(cut.packet.size(), 4u + 248u) << "no terminator after a full-length name";
    EXPECT_EQ(cut.packet.back(), 'y');
}

TEST(CmdDescEncoding, InquiryLengthSetsTheWatchdog) {
    struct {
        unsigned length;
        uint8_t watchdog;
    } const cases[] = {{0x30, 61}, {203, 255}, {204, 255}, {0, 1}, {1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        ZB_HCI_SetInquiryWatchdog(0);
        ASSERT_EQ(Encode(ZB_HCI_CMD_ID_INQUIRY, 0x9E8B33u, c.length, 0u).status, ZB_OK);
        EXPECT_EQ(ZB_HCI_GetInquiryWatchdog(), c.watchdog);
    }
}

TEST(CmdDescEncoding, UnknownFormatCharacterIsATableError) {
    ZB_HCI_CMD_DESC bad = *ZB_HCI_GetCmdDesc(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE);
    bad.format = "1q";
    bad.paramLength = 2;
    Encoded e = EncodeWith(&bad, 1u, 2u);
    EXPECT_EQ(e.status, ZB_HCI_CMD_TABLE_ERROR);
    EXPECT_TRUE(e.packet.empty());
}

// ---- Complex encoders -------------------------------------------------------------------------

TEST(CmdDescComplex, VendorPassThroughNeedsAVendorOpcode) {
    const uint8_t params[2] = {0x01, 0x02};
    Encoded refused = Encode(ZB_HCI_CMD_ID_VENDOR_PASSTHROUGH, 0x0C03u, 2u, params, nullptr);
    EXPECT_EQ(refused.status, ZB_HCI_INVALID_OPCODE_ERROR);
    EXPECT_TRUE(refused.packet.empty());

    auto decoder = [](ZB_STATUS, ZB_HCI_Callback, ZB_ByteStream*) {};
    ZB_HCI_CmdCompleteDecoder d = decoder;
    Encoded e = Encode(ZB_HCI_CMD_ID_VENDOR_PASSTHROUGH, 0xFC4Eu, 2u, params, d);
    ASSERT_EQ(e.status, ZB_OK);
    EXPECT_EQ(e.packet, Hex("01 4E FC 02 01 02"));
    EXPECT_EQ(e.vendor.opcode, 0xFC4E);
    EXPECT_EQ(e.vendor.paramLength, 2);
    EXPECT_EQ(e.vendor.subcode, 0x01);
    EXPECT_EQ(e.vendor.decoder, d);
}

TEST(CmdDescComplex, MwsAndScanFrequencyTables) {
    const uint8_t mws[3] = {0xA1, 0xB2, 0xC3};
    Encoded e = Encode(ZB_HCI_CMD_ID_MWS_SIGNALING, 3u, mws);
    ASSERT_EQ(e.status, ZB_OK);
    EXPECT_EQ(e.packet, Hex("01 70 0C 03 A1 B2 C3"));

    const uint16_t low[2] = {0x0960, 0x0970};
    const uint16_t high[2] = {0x0965, 0x0975};
    Encoded t = Encode(ZB_HCI_CMD_ID_MWS_SET_SCAN_FREQ_TABLE, 9u, 2u, low, high);
    ASSERT_EQ(t.status, ZB_OK);
    EXPECT_EQ(t.packet, Hex("01 72 0C 09 02 60 09 70 09 65 09 75 09"));
}

TEST(CmdDescComplex, RowWithoutAnEncoderIsATableError) {
    ZB_HCI_CMD_DESC notComplex = *ZB_HCI_GetCmdDesc(ZB_HCI_CMD_ID_RESET);
    notComplex.complexEncoder = 1;
    // A copy is outside the table; the table's own Reset row has no encoder either.
    Encoded copy = EncodeWith(&notComplex);
    EXPECT_EQ(copy.status, ZB_HCI_CMD_TABLE_ERROR);
    ZB_ByteStream bs = {};
    auto encodeRow = [&](const ZB_HCI_CMD_DESC* d, ...) {
        va_list args;
        va_start(args, d);
        ZB_STATUS s = ZB_HCI_EncodeComplexCommand(args, d, &bs, nullptr);
        va_end(args);
        return s;
    };
    EXPECT_EQ(encodeRow(ZB_HCI_GetCmdDesc(ZB_HCI_CMD_ID_RESET)), ZB_HCI_CMD_TABLE_ERROR);
}

} // namespace
