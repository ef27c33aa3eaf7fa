// The ATT bearer: the client's request PDUs and their refusals, response
// matching and the decoding of well-formed and malformed responses, the
// 30 s response time-out, notifications and indications, the shared write
// pipeline, the local MTU, the automatic security after a refused request,
// and the link events the GATT client hears.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bluetooth/stack/gatt/tests/att_fixture.h"
#include "bluetooth/stack/le/tests/le_upper_layer.h"

namespace {

using namespace att_test;

// What the completions were told.
struct Done {
    uint8_t code = 0xFF;
    uint16_t mtu = 0;
    uint16_t count = 0;
    uint8_t entryLength = 0;
    Bytes value;
    std::vector<uint16_t> handles;
    int calls = 0;
};
Done g_done;

void mtuDone(LE_ATT_BEARER*, uint8_t code, uint16_t mtu, void*) {
    g_done.code = code;
    g_done.mtu = mtu;
    ++g_done.calls;
}
void findInfoDone(LE_ATT_BEARER*, uint8_t code, const LE_ATT_HANDLE_UUID* e, uint16_t count, void*) {
    g_done.code = code;
    g_done.count = count;
    for (uint16_t i = 0; i < count; ++i) g_done.handles.push_back(e[i].handle);
    ++g_done.calls;
}
void findByTypeDone(LE_ATT_BEARER*, uint8_t code, const uint8_t* payload, uint16_t pairs, void*) {
    g_done.code = code;
    g_done.count = pairs;
    for (uint16_t i = 0; i < pairs; ++i) g_done.handles.push_back(uint16_t(payload[4 * i] | (payload[4 * i + 1] << 8)));
    ++g_done.calls;
}
void readByTypeDone(LE_ATT_BEARER*, uint8_t code, const LE_ATT_HANDLE_VALUE* e, uint16_t count, uint8_t length,
                    void*) {
    g_done.code = code;
    g_done.count = count;
    g_done.entryLength = length;
    for (uint16_t i = 0; i < count; ++i) {
        g_done.handles.push_back(e[i].handle);
        g_done.value.insert(g_done.value.end(), e[i].value, e[i].value + (length - 2));
    }
    ++g_done.calls;
}
void groupDone(LE_ATT_BEARER*, uint8_t code, const LE_ATT_GROUP_VALUE* e, uint16_t count, uint8_t length, void*) {
    g_done.code = code;
    g_done.count = count;
    g_done.entryLength = length;
    for (uint16_t i = 0; i < count; ++i) {
        g_done.handles.push_back(e[i].handle);
        g_done.handles.push_back(e[i].endHandle);
    }
    ++g_done.calls;
}
void readDone(LE_ATT_BEARER*, uint8_t code, const uint8_t* value, uint16_t length, void*) {
    g_done.code = code;
    g_done.value.assign(value, value + length);
    ++g_done.calls;
}
void writeDone(LE_ATT_BEARER*, uint8_t code, void*) {
    g_done.code = code;
    ++g_done.calls;
}
void prepareDone(LE_ATT_BEARER*, uint8_t code, uint16_t handle, uint16_t offset, const uint8_t* value,
                 uint16_t length, void*) {
    g_done.code = code;
    g_done.handles = {handle, offset};
    if (value != nullptr) g_done.value.assign(value, value + length);
    ++g_done.calls;
}

const ZB_UUID kPrimary = [] {
    ZB_UUID u{};
    u.size = 2;
    u.value.uuid16 = 0x2800;
    return u;
}();

class AttBearer : public AttFixture {
protected:
    void SetUp() override {
        AttFixture::SetUp();
        g_done = Done{};
        master = linkUp(0x0040, 0);
        ASSERT_NE(master, nullptr);
        bearer = LE_ATT_FindBearerByConnection(master);
        ASSERT_NE(bearer, nullptr);
        takeSent();
    }
    ZB_HCI_CONNECTION* master = nullptr;
    LE_ATT_BEARER* bearer = nullptr;
};

// ---- Requests ----------------------------------------------------------------------------

struct RequestCase {
    const char* name;
    std::function<ZB_STATUS(LE_ATT_BEARER*)> send;
    Bytes pdu;
};

TEST_F(AttBearer, EachRequestSendsItsPduAndKeepsItPending) {
    const uint8_t value[] = {0xAA, 0xBB};
    const std::vector<RequestCase> cases = {
        {"mtu", [](LE_ATT_BEARER* b) { return LE_ATT_SendExchangeMtuReq(b, mtuDone, 185, nullptr); },
         {0x02, 0xB9, 0x00}},
        {"find info", [](LE_ATT_BEARER* b) { return LE_ATT_SendFindInfoReq(b, findInfoDone, 1, 0xFFFF, nullptr); },
         {0x04, 0x01, 0x00, 0xFF, 0xFF}},
        {"find by type",
         [&](LE_ATT_BEARER* b) {
             return LE_ATT_SendFindByTypeValueReq(b, findByTypeDone, 1, 0xFFFF, 0x2800, value, 2, nullptr);
         },
         {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0xAA, 0xBB}},
        {"read by type",
         [](LE_ATT_BEARER* b) {
             return LE_ATT_SendReadByTypeReq(b, readByTypeDone, 0x08, 1, 0x10, &kPrimary, nullptr);
         },
         {0x08, 0x01, 0x00, 0x10, 0x00, 0x00, 0x28}},
        {"read by group",
         [](LE_ATT_BEARER* b) {
             return LE_ATT_SendReadByGroupTypeReq(b, groupDone, 0x10, 1, 0xFFFF, &kPrimary, nullptr);
         },
         {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}},
        {"read", [](LE_ATT_BEARER* b) { return LE_ATT_SendReadReq(b, readDone, 0x0003, nullptr); },
         {0x0A, 0x03, 0x00}},
        {"read blob", [](LE_ATT_BEARER* b) { return LE_ATT_SendReadBlobReq(b, readDone, 0x0003, 22, nullptr); },
         {0x0C, 0x03, 0x00, 0x16, 0x00}},
        {"write",
         [&](LE_ATT_BEARER* b) { return LE_ATT_SendWriteReq(b, writeDone, 0x12, 0x0005, value, 2, nullptr); },
         {0x12, 0x05, 0x00, 0xAA, 0xBB}},
        {"prepare",
         [&](LE_ATT_BEARER* b) { return LE_ATT_SendPrepareWriteReq(b, prepareDone, 5, 4, value, 2, nullptr); },
         {0x16, 0x05, 0x00, 0x04, 0x00, 0xAA, 0xBB}},
        {"execute", [](LE_ATT_BEARER* b) { return LE_ATT_SendExecuteWriteReq(b, writeDone, 1, nullptr); },
         {0x18, 0x01}},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.send(bearer), ZB_OK);
        EXPECT_EQ(onlySent(), c.pdu);
        // One outstanding request per bearer.
        EXPECT_EQ(LE_ATT_SendReadReq(bearer, readDone, 1, nullptr), ZB_BUSY_FAIL);
        EXPECT_TRUE(takeSent().empty());
        // The peer refuses it: the completion hears the code, the bearer is idle again.
        receive(master, {0x01, c.pdu[0], 0x01, 0x00, 0x06});
        EXPECT_EQ(g_done.code, 0x06);
        g_done = Done{};
        if (c.pdu[0] == 0x02) LE_ATT_DB_EndMtuExchange(LE_ATT_GetDbLink(bearer), 0, 23);
    }
}

TEST_F(AttBearer, RequestsOutsideTheirLimitsAreRefusedAndLeaveNothingPending) {
    uint8_t big[40] = {};
    LE_ATT_BEARER stranger{};
    const std::vector<std::pair<const char*, std::function<ZB_STATUS()>>> refusals = {
        {"mtu 22", [&] { return LE_ATT_SendExchangeMtuReq(bearer, mtuDone, 22, nullptr); }},
        {"start 0", [&] { return LE_ATT_SendFindInfoReq(bearer, findInfoDone, 0, 5, nullptr); }},
        {"start above end", [&] { return LE_ATT_SendReadByTypeReq(bearer, readByTypeDone, 8, 6, 5, &kPrimary, nullptr); }},
        {"read handle 0", [&] { return LE_ATT_SendReadReq(bearer, readDone, 0, nullptr); }},
        {"blob handle 0", [&] { return LE_ATT_SendReadBlobReq(bearer, readDone, 0, 0, nullptr); }},
        {"write handle 0", [&] { return LE_ATT_SendWriteReq(bearer, writeDone, 0x12, 0, big, 1, nullptr); }},
        {"no bearer", [&] { return LE_ATT_SendReadReq(nullptr, readDone, 1, nullptr); }},
    };
    for (const auto& [name, send] : refusals) {
        SCOPED_TRACE(name);
        EXPECT_EQ(send(), ZB_STATUS_INVALID_PARAMETERS);
    }
    const std::vector<std::pair<const char*, std::function<ZB_STATUS()>>> tooLong = {
        {"write 21 at MTU 23", [&] { return LE_ATT_SendWriteReq(bearer, writeDone, 0x12, 1, big, 21, nullptr); }},
        {"prepare 19", [&] { return LE_ATT_SendPrepareWriteReq(bearer, prepareDone, 1, 0, big, 19, nullptr); }},
        {"find by type 17",
         [&] { return LE_ATT_SendFindByTypeValueReq(bearer, findByTypeDone, 1, 2, 0x2800, big, 17, nullptr); }},
        {"bearer not in the list", [&] { return LE_ATT_SendReadReq(&stranger, readDone, 1, nullptr); }},
    };
    for (const auto& [name, send] : tooLong) {
        SCOPED_TRACE(name);
        EXPECT_EQ(send(), ZB_STATUS_MTU_EXCEEDED);
    }
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(bearer->pendingPdu, nullptr);
    // The largest that fits goes.
    EXPECT_EQ(LE_ATT_SendWriteReq(bearer, writeDone, 0x12, 1, big, 20, nullptr), ZB_OK);
    EXPECT_EQ(onlySent().size(), 23u);
}

// ---- Responses ---------------------------------------------------------------------------

TEST_F(AttBearer, ExchangeMtuTakesTheSmallerOfBothAndNeverBelow23) {
    struct Case {
        uint16_t offered, server, expected;
    };
    for (const Case& c : {Case{185, 17, 23}, Case{527, 600, 527}, Case{247, 100, 100}}) {
        SCOPED_TRACE(c.offered);
        LE_ATT_SetMtu(bearer, 23);
        g_done = Done{};
        ASSERT_EQ(LE_ATT_SendExchangeMtuReq(bearer, mtuDone, c.offered, nullptr), ZB_OK);
        takeSent();
        receive(master, {0x03, uint8_t(c.server), uint8_t(c.server >> 8)});
        EXPECT_EQ(g_done.code, 0);
        EXPECT_EQ(g_done.mtu, c.expected);
        EXPECT_EQ(LE_ATT_GetMtu(bearer), c.expected);
        EXPECT_EQ(LE_ATT_DB_GetLinkMtu(LE_ATT_GetDbLink(bearer)), c.expected);
    }
    // Only a bearer still at 23 may ask.
    EXPECT_EQ(LE_ATT_SendExchangeMtuReq(bearer, mtuDone, 100, nullptr), ZB_STATUS_SPEC_VIOLATION);
}

TEST_F(AttBearer, MalformedResponsesReachTheCompletionWithTheBearersOwnCodes) {
    struct Case {
        const char* name;
        std::function<ZB_STATUS()> send;
        Bytes response;
        uint8_t code;
    };
    const uint8_t v[] = {1};
    const std::vector<Case> cases = {
        {"mtu of 1 byte", [&] { LE_ATT_SetMtu(bearer, 23); return LE_ATT_SendExchangeMtuReq(bearer, mtuDone, 50, nullptr); },
         {0x03, 0x40}, ATT_BAD_MTU_RSP},
        {"find info of 4", [&] { return LE_ATT_SendFindInfoReq(bearer, findInfoDone, 1, 9, nullptr); },
         {0x05, 0x01, 0x01, 0x00, 0x00}, ATT_SHORT_FIND_INFO_RSP},
        {"find info format 3", [&] { return LE_ATT_SendFindInfoReq(bearer, findInfoDone, 1, 9, nullptr); },
         {0x05, 0x03, 0x01, 0x00, 0x00, 0x28}, ATT_BAD_FIND_INFO_RSP},
        {"find info cut entry", [&] { return LE_ATT_SendFindInfoReq(bearer, findInfoDone, 1, 9, nullptr); },
         {0x05, 0x01, 0x01, 0x00, 0x00, 0x28, 0x02}, ATT_BAD_FIND_INFO_RSP},
        {"find by type of 6",
         [&] { return LE_ATT_SendFindByTypeValueReq(bearer, findByTypeDone, 1, 9, 0x2800, v, 1, nullptr); },
         {0x07, 1, 0, 2, 0, 3, 0}, ATT_BAD_FIND_BY_TYPE_RSP},
        {"read by type of 2",
         [&] { return LE_ATT_SendReadByTypeReq(bearer, readByTypeDone, 8, 1, 9, &kPrimary, nullptr); },
         {0x09, 0x03, 0x01}, ATT_SHORT_READ_BY_TYPE_RSP},
        {"read by type length 1",
         [&] { return LE_ATT_SendReadByTypeReq(bearer, readByTypeDone, 8, 1, 9, &kPrimary, nullptr); },
         {0x09, 0x01, 0x01, 0x00}, ATT_BAD_READ_BY_TYPE_RSP},
        {"read by type not dividing",
         [&] { return LE_ATT_SendReadByTypeReq(bearer, readByTypeDone, 8, 1, 9, &kPrimary, nullptr); },
         {0x09, 0x04, 0x01, 0x00, 0xAA, 0xBB, 0x02}, ATT_BAD_READ_BY_TYPE_RSP},
        {"group of 4", [&] { return LE_ATT_SendReadByGroupTypeReq(bearer, groupDone, 0x10, 1, 9, &kPrimary, nullptr); },
         {0x11, 0x04, 0x01, 0x00, 0x05}, ATT_SHORT_READ_BY_GROUP_RSP},
        {"group length 3", [&] { return LE_ATT_SendReadByGroupTypeReq(bearer, groupDone, 0x10, 1, 9, &kPrimary, nullptr); },
         {0x11, 0x03, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00}, ATT_BAD_READ_BY_GROUP_RSP},
        {"prepare of 3", [&] { return LE_ATT_SendPrepareWriteReq(bearer, prepareDone, 1, 0, v, 1, nullptr); },
         {0x17, 0x01, 0x00, 0x00}, ATT_SHORT_PREPARE_WRITE_RSP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_done = Done{};
        ASSERT_EQ(c.send(), ZB_OK);
        takeSent();
        receive(master, c.response);
        EXPECT_EQ(g_done.calls, 1);
        EXPECT_EQ(g_done.code, c.code);
        EXPECT_EQ(g_done.count, 0);
        EXPECT_EQ(bearer->pendingPdu, nullptr);
        if (LE_ATT_GetDbLink(bearer)->exchangingMtu) LE_ATT_DB_EndMtuExchange(LE_ATT_GetDbLink(bearer), 0, 23);
    }
}

TEST_F(AttBearer, WellFormedResponsesAreDecodedIntoEntries) {
    ASSERT_EQ(LE_ATT_SendFindInfoReq(bearer, findInfoDone, 1, 9, nullptr), ZB_OK);
    receive(master, {0x05, 0x01, 0x01, 0x00, 0x00, 0x28, 0x02, 0x00, 0x03, 0x28});
    EXPECT_EQ(g_done.handles, (std::vector<uint16_t>{1, 2}));

    g_done = Done{};
    ASSERT_EQ(LE_ATT_SendReadByTypeReq(bearer, readByTypeDone, 8, 1, 9, &kPrimary, nullptr), ZB_OK);
    receive(master, {0x09, 0x04, 0x01, 0x00, 0xAA, 0xBB, 0x05, 0x00, 0xCC, 0xDD});
    EXPECT_EQ(g_done.entryLength, 4);
    EXPECT_EQ(g_done.handles, (std::vector<uint16_t>{1, 5}));
    EXPECT_EQ(g_done.value, (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));

    g_done = Done{};
    ASSERT_EQ(LE_ATT_SendReadByGroupTypeReq(bearer, groupDone, 0x10, 1, 0xFFFF, &kPrimary, nullptr), ZB_OK);
    receive(master, {0x11, 0x06, 0x01, 0x00, 0x05, 0x00, 0x0F, 0x18});
    EXPECT_EQ(g_done.handles, (std::vector<uint16_t>{1, 5}));

    g_done = Done{};
    const uint8_t v[] = {9, 8};
    ASSERT_EQ(LE_ATT_SendPrepareWriteReq(bearer, prepareDone, 7, 3, v, 2, nullptr), ZB_OK);
    receive(master, {0x17, 0x07, 0x00, 0x03, 0x00, 9, 8});
    EXPECT_EQ(g_done.handles, (std::vector<uint16_t>{7, 3}));
    EXPECT_EQ(g_done.value, (Bytes{9, 8}));
}

namespace {
LE_ATT_BEARER* g_chainBearer = nullptr;
void readThenRead(LE_ATT_BEARER* b, uint8_t code, const uint8_t* value, uint16_t length, void* context) {
    readDone(b, code, value, length, context);
    if (g_done.calls == 1) EXPECT_EQ(LE_ATT_SendReadReq(g_chainBearer, readDone, 2, nullptr), ZB_OK);
}
} // namespace

TEST_F(AttBearer, ACompletionMayStartTheNextRequestAndStrayResponsesAreDropped) {
    g_chainBearer = bearer;
    ASSERT_EQ(LE_ATT_SendReadReq(bearer, readThenRead, 1, nullptr), ZB_OK);
    takeSent();
    receive(master, {0x0D, 0x01}); // a Read Blob Response matches no Read Request
    EXPECT_EQ(g_done.calls, 0);
    receive(master, {0x0B, 0x11, 0x22});
    EXPECT_EQ(g_done.value, (Bytes{0x11, 0x22}));
    EXPECT_EQ(onlySent(), (Bytes{0x0A, 0x02, 0x00}));
    receive(master, {0x0B});
    EXPECT_EQ(g_done.calls, 2);
    EXPECT_TRUE(g_done.value.empty());
}

TEST_F(AttBearer, EveryErrorCodeReachesTheCompletionExceptThoseThatStartPairing) {
    // An unbonded, unencrypted peer: Insufficient Authentication, Authorization
    // and Encryption pair instead; a key size can only be short on an
    // encrypted link, so that one is delivered.
    for (uint8_t code = 0x01; code <= 0x11; ++code) {
        SCOPED_TRACE(int(code));
        g_done = Done{};
        ASSERT_EQ(LE_ATT_SendReadReq(bearer, readDone, 3, nullptr), ZB_OK);
        takeSent();
        receive(master, {0x01, 0x0A, 0x03, 0x00, code});
        const bool pairs = code == 0x05 || code == 0x08 || code == 0x0F;
        EXPECT_EQ(g_done.calls, pairs ? 0 : 1);
        if (pairs) {
            EXPECT_TRUE(LE_SMP_IsPairingInProgress(master));
            // The pairing fails: the request ends with Insufficient Encryption.
            LE_SMP_PairingComplete(master, ZB_STATUS_OUT_OF_MEMORY, false);
            EXPECT_EQ(g_done.code, 0x0F);
            // Having seen security, the bearer would not pair again: the next
            // code meets it as new.
            bearer->securitySeen = 0;
        } else {
            EXPECT_EQ(g_done.code, code);
        }
    }
}

TEST_F(AttBearer, AnErrorResponseForAnotherRequestOrOfTheWrongSizeLeavesTheRequestUntilTheLinkIsDropped) {
    ASSERT_EQ(LE_ATT_SendReadReq(bearer, readDone, 1, nullptr), ZB_OK);
    takeSent();
    receive(master, {0x01, 0x08, 0x01, 0x00, 0x0A});       // another opcode
    receive(master, {0x01, 0x0A, 0x01, 0x00, 0x0A, 0x00}); // 5-byte payload
    EXPECT_EQ(g_done.calls, 0);
    ASSERT_NE(bearer->pendingPdu, nullptr);
    advance(29);
    EXPECT_FALSE(logHas("Timeout waiting for ATT response, forcing a disconnect."));
    advance(2);
    EXPECT_TRUE(logHas("Timeout waiting for ATT response, forcing a disconnect."));
    EXPECT_EQ(g_done.calls, 0) << "the timed-out request is never completed";
}

// ---- Notifications, indications, unknown PDUs ----------------------------------------

struct Notified {
    uint16_t handle;
    Bytes value;
};
std::vector<Notified> g_notified;
void onNotification(ZB_HCI_CONNECTION*, uint16_t handle, const uint8_t* value, uint16_t length, void*) {
    g_notified.push_back({handle, Bytes(value, value + length)});
}

TEST_F(AttBearer, IndicationsAreConfirmedOnlyWhenLongEnoughAndUnknownOpcodesGetNoAnswer) {
    g_notified.clear();
    ASSERT_EQ(LE_ATT_RegisterNotificationHandler(onNotification, nullptr), ZB_OK);
    EXPECT_EQ(LE_ATT_RegisterNotificationHandler(onNotification, nullptr), ZB_STATUS_ALREADY_REGISTERED);
    receive(master, {0x1D, 0x05});
    EXPECT_TRUE(g_notified.empty());
    EXPECT_TRUE(takeSent().empty());
    receive(master, {0x1D, 0x05, 0x00});
    ASSERT_EQ(g_notified.size(), 1u);
    EXPECT_EQ(g_notified[0].handle, 5);
    EXPECT_TRUE(g_notified[0].value.empty());
    EXPECT_EQ(onlySent(), (Bytes{0x1E}));
    receive(master, {0x1B, 0x06, 0x00, 0x42});
    ASSERT_EQ(g_notified.size(), 2u);
    EXPECT_EQ(g_notified[1].value, (Bytes{0x42}));
    EXPECT_TRUE(takeSent().empty());
    receive(master, {0x20, 0x01});
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(logHas("Unknown opcode 0x00000020"));
    LE_ATT_UnregisterNotificationHandler(onNotification);
}

// ---- The write pipeline --------------------------------------------------------------------

int g_flowCalls = 0;
void onFlow() { ++g_flowCalls; }

TEST_F(AttBearer, UnreliableWritesWaitingAreBoundedTo32AndReliableOnesAreNot) {
    g_flowCalls = 0;
    ASSERT_EQ(LE_ATT_RegisterFlowCallback(onFlow), ZB_OK);
    EXPECT_EQ(LE_ATT_RegisterFlowCallback(onFlow), ZB_STATUS_ALREADY_REGISTERED);
    const uint8_t v[] = {0x01};
    ASSERT_EQ(LE_ATT_SendWriteReq(bearer, nullptr, ATT_WRITE_CMD, 3, v, 1, nullptr), ZB_OK); // in flight
    EXPECT_TRUE(LE_ATT_WriteInFlight());
    for (int i = 0; i < 32; ++i) ASSERT_EQ(LE_ATT_SendWriteReq(bearer, nullptr, ATT_WRITE_CMD, 3, v, 1, nullptr), ZB_OK);
    EXPECT_EQ(LE_ATT_QueuedUnreliableWrites(), 32);
    EXPECT_EQ(LE_ATT_SendWriteReq(bearer, nullptr, ATT_WRITE_CMD, 3, v, 1, nullptr), LE_ATT_WRITE_DATA_DROP_ERROR);
    ASSERT_EQ(LE_ATT_SendWriteReq(bearer, writeDone, ATT_WRITE_REQ, 3, v, 1, nullptr), ZB_OK);
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 34u);
    EXPECT_EQ(sent.back().pdu[0], ATT_WRITE_REQ);
    EXPECT_EQ(LE_ATT_QueuedUnreliableWrites(), 0);
    EXPECT_GE(g_flowCalls, 1);
}

TEST_F(AttBearer, AnUnregisteredFlowCallbackHearsNothingAndMayBeRegisteredAgain) {
    g_flowCalls = 0;
    ASSERT_EQ(LE_ATT_RegisterFlowCallback(onFlow), ZB_OK);
    LE_ATT_UnregisterFlowCallback();
    const uint8_t v[] = {0x01};
    ASSERT_EQ(LE_ATT_SendWriteReq(bearer, nullptr, ATT_WRITE_CMD, 3, v, 1, nullptr), ZB_OK);
    takeSent();
    EXPECT_EQ(g_flowCalls, 0);
    EXPECT_EQ(LE_ATT_RegisterFlowCallback(onFlow), ZB_OK);
    LE_ATT_UnregisterFlowCallback();
}

TEST_F(AttBearer, RemovingTheBearerWhoseWriteIsInFlightStartsTheNextLinksWrite) {
    ZB_HCI_CONNECTION* other = linkUp(0x0041, 0, 0x2B);
    ASSERT_NE(other, nullptr);
    LE_ATT_BEARER* second = LE_ATT_FindBearerByConnection(other);
    ASSERT_NE(second, nullptr);
    takeSent();
    const uint8_t v[] = {0x07};
    ASSERT_EQ(LE_ATT_SendWriteReq(bearer, nullptr, ATT_WRITE_CMD, 3, v, 1, nullptr), ZB_OK);
    ASSERT_EQ(LE_ATT_SendReadReq(second, readDone, 9, nullptr), ZB_OK);
    ASSERT_EQ(LE_ATT_SendWriteReq(bearer, nullptr, ATT_WRITE_CMD, 4, v, 1, nullptr), ZB_OK);
    // The first link goes with its write in flight and one queued.
    ASSERT_EQ(LE_ATT_RemoveBearerForConnection(master), ZB_OK);
    EXPECT_EQ(LE_ATT_QueuedUnreliableWrites(), 0);
    const auto sent = takeSent();
    bool readSent = false;
    for (const Sent& s : sent) readSent |= s.connection == other && s.pdu == Bytes{0x0A, 0x09, 0x00};
    EXPECT_TRUE(readSent);
    EXPECT_EQ(LE_ATT_RemoveBearerForConnection(master), ZB_STATUS_INVALID_LE_CONNECTION);
}

// ---- MTU of a link ----------------------------------------------------------------------

TEST_F(AttBearer, TheLocalMtuIs527AsSlaveAndFollowsTheDataLengthAsMaster) {
    ZB_HCI_CONNECTION* slave = linkUp(0x0042, 1, 0x2C);
    ASSERT_NE(slave, nullptr);
    slave->le.maxRxOctets = slave->le.maxTxOctets = 27;
    EXPECT_EQ(LE_ATT_CalculateMtu(slave), 527);
    master->le.ceLength = 0;
    master->le.maxRxOctets = master->le.maxTxOctets = 27;
    const uint32_t bytes = LE_BytesPerInterval(27, 27, 7500, 1, 1);
    const uint32_t expected = bytes > 4 && bytes - 4 < 527 ? bytes - 4 : 527;
    EXPECT_EQ(LE_ATT_CalculateMtu(master), expected);
    EXPECT_EQ(LE_ATT_CalculateMtu(nullptr), 0);
}

// ---- Security after a refused request ------------------------------------------------------

TEST_F(AttBearer, InsufficientAuthenticationPairsAndSendsTheRequestAgainOnce) {
    ASSERT_EQ(LE_ATT_SendReadReq(bearer, readDone, 3, nullptr), ZB_OK);
    takeSent();
    receive(master, {0x01, 0x0A, 0x03, 0x00, 0x05});
    EXPECT_TRUE(LE_SMP_IsPairingInProgress(master));
    EXPECT_EQ(g_done.calls, 0);
    EXPECT_EQ(bearer->waitingForSecurity, 1);
    advance(40); // no response time-out while pairing
    EXPECT_FALSE(logHas("Timeout waiting for ATT response"));
    LE_SMP_PairingComplete(master, ZB_OK, true);
    EXPECT_EQ(onlySent(), (Bytes{0x0A, 0x03, 0x00}));
    // A second refusal for security reasons reaches the completion.
    receive(master, {0x01, 0x0A, 0x03, 0x00, 0x05});
    EXPECT_EQ(g_done.calls, 1);
    EXPECT_EQ(g_done.code, 0x05);
}

TEST_F(AttBearer, FailedPairingEndsTheRequestWithInsufficientEncryption) {
    ASSERT_EQ(LE_ATT_SendWriteReq(bearer, writeDone, ATT_WRITE_REQ, 3, nullptr, 0, nullptr), ZB_OK);
    takeSent();
    receive(master, {0x01, 0x12, 0x03, 0x00, 0x0F});
    EXPECT_EQ(g_done.calls, 0);
    LE_SMP_PairingComplete(master, ZB_STATUS_OUT_OF_MEMORY, false);
    EXPECT_EQ(g_done.calls, 1);
    EXPECT_EQ(g_done.code, 0x0F);
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(AttBearer, KeySizeAndAuthorizationFollowTheLinksState) {
    const le_upper_layer_test::UpperLayer upper;
    ASSERT_EQ(upper.status, ZB_OK);
    // Encrypted and authenticated at the full key size: nothing to do, the error is delivered.
    ASSERT_EQ(LE_SMP_SetLinkSecurity(master, true, true, true, 16), ZB_OK);
    for (uint8_t code : {uint8_t(0x0C), uint8_t(0x08), uint8_t(0x05), uint8_t(0x0F)}) {
        SCOPED_TRACE(int(code));
        g_done = Done{};
        ASSERT_EQ(LE_ATT_SendReadReq(bearer, readDone, 3, nullptr), ZB_OK);
        takeSent();
        receive(master, {0x01, 0x0A, 0x03, 0x00, code});
        EXPECT_EQ(g_done.code, code);
        EXPECT_FALSE(LE_SMP_IsPairingInProgress(master));
    }
    // A shorter key pairs again.
    ASSERT_EQ(LE_SMP_SetLinkSecurity(master, true, true, true, 7), ZB_OK);
    g_done = Done{};
    ASSERT_EQ(LE_ATT_SendReadReq(bearer, readDone, 3, nullptr), ZB_OK);
    takeSent();
    receive(master, {0x01, 0x0A, 0x03, 0x00, 0x0C});
    EXPECT_EQ(g_done.calls, 0);
    EXPECT_TRUE(LE_SMP_IsPairingInProgress(master));
}

TEST_F(AttBearer, AKeyOfUnknownSizeIsNotTakenForTheLargest) {
    const le_upper_layer_test::UpperLayer upper;
    ASSERT_EQ(upper.status, ZB_OK);
    // Encrypted, but nobody recorded the key's size: a refusal for the key
    // size pairs again rather than giving up at "already the largest".
    ASSERT_EQ(LE_SMP_SetLinkSecurity(master, true, true, true, 0), ZB_OK);
    uint8_t size = 0xEE;
    ASSERT_EQ(LE_SMP_GetKeySize(master, &size), ZB_OK);
    EXPECT_EQ(size, 0);
    ASSERT_EQ(LE_ATT_SendReadReq(bearer, readDone, 3, nullptr), ZB_OK);
    takeSent();
    receive(master, {0x01, 0x0A, 0x03, 0x00, 0x0C});
    EXPECT_EQ(g_done.calls, 0);
    EXPECT_TRUE(LE_SMP_IsPairingInProgress(master));
}

// ---- Link events ---------------------------------------------------------------------------

struct Heard {
    char kind;
    ZB_HCI_CONNECTION* connection;
    uint16_t mtu;
};
std::vector<Heard> g_heard;
void heardCreated(ZB_HCI_CONNECTION* c, LE_ATT_BEARER*, ZB_STATUS) { g_heard.push_back({'c', c, 0}); }
void heardDisconnected(ZB_HCI_CONNECTION* c, ZB_STATUS) { g_heard.push_back({'d', c, 0}); }
void heardReady(ZB_HCI_CONNECTION* c, uint8_t initiator, uint16_t mtu, ZB_STATUS) {
    g_heard.push_back({initiator ? 'R' : 'r', c, mtu});
}
void heardRemoved(LE_ATT_BEARER*) { g_heard.push_back({'x', nullptr, 0}); }

TEST_F(AttBearer, TheGattClientHearsCreationReadinessAndLossOfEachLink) {
    g_heard.clear();
    const LE_ATT_CALLBACKS callbacks = {heardCreated, heardDisconnected, heardReady, heardRemoved};
    LE_ATT_UnregisterCallbacks(); // the GATT client's
    ASSERT_EQ(LE_ATT_RegisterCallbacks(&callbacks), ZB_OK);
    ZB_HCI_CONNECTION* slave = linkUp(0x0043, 1, 0x2D);
    ASSERT_NE(slave, nullptr);
    LE_NotifyLinkReady(slave, ZB_OK);
    LE_ATT_DB_LINK* link = LE_ATT_DB_FindLink(slave);
    ASSERT_NE(link, nullptr);
    LE_NotifyDisconnection(slave, 0x13);
    ASSERT_EQ(g_heard.size(), 4u);
    EXPECT_EQ(g_heard[0].kind, 'c');
    EXPECT_EQ(g_heard[1].kind, 'r') << "a slave link was not initiated here";
    EXPECT_EQ(g_heard[1].mtu, 527);
    EXPECT_EQ(g_heard[2].kind, 'x');
    EXPECT_EQ(g_heard[3].kind, 'd');
    EXPECT_EQ(LE_ATT_FindBearerByConnection(slave), nullptr);
    EXPECT_EQ(LE_ATT_DB_FindLink(slave), nullptr);
}

} // namespace

namespace {

// ---- LE GAP's reset of the attribute layers --------------------------------------------

class AttReset : public AttFixture {};

TEST_F(AttReset, LeGapsResetEndsEveryBearerAndTheBearersCallbacks) {
    g_heard.clear();
    const LE_ATT_CALLBACKS callbacks = {heardCreated, heardDisconnected, heardReady, heardRemoved};
    LE_ATT_UnregisterCallbacks(); // the GATT client's
    ASSERT_EQ(LE_ATT_RegisterCallbacks(&callbacks), ZB_OK);
    ZB_HCI_CONNECTION* c = linkUp(0x0044, 0, 0x2E);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(LE_ATT_CountBearers(), 1u);
    g_heard.clear();
    LE_GAP_ResetAttributeLayers();
    EXPECT_EQ(LE_ATT_CountBearers(), 0u);
    EXPECT_TRUE(g_heard.empty()) << "the callbacks were cleared first";
    EXPECT_NE(ZB_ChanMan_GetChannel(LE_ATT_CID, nullptr), ZB_OK) << "the ATT channel is released";
    // ATT starts again, and a new table may be registered.
    ASSERT_EQ(LE_ATT_Init(), ZB_OK);
    EXPECT_EQ(LE_ATT_RegisterCallbacks(&callbacks), ZB_OK);
}

} // namespace
