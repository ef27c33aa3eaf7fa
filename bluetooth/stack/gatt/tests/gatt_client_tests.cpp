// The GATT client: each procedure's requests as a scripted peer answers
// them, where multi-request procedures go on and where they stop, long
// reads and writes at MTU 23, the cancelled long write, procedure
// refusals, GATT handles, and the link events the server layer hears.
#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/gatt/tests/att_fixture.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"

namespace {

using namespace att_test;

// What the completions below record, so that a test can check how often a procedure finished, with
// which code and with which entries.
struct Result {
    int calls = 0;
    // Starts at a value that is not success, so a completion that never ran cannot pass for one
    // that ended well.
    ZB_STATUS code = 0xFFFF;
    std::vector<uint16_t> handles; // per entry: its first two handles
    std::vector<uint16_t> uuids;
    Bytes value;
};
// The list completions append to it, so it is reset before each procedure; otherwise the entries
// of the last one would still be in front.
Result g_r;

void servicesDone(ZB_STATUS code, const GATT_SERVICE_ENTRY* e, uint16_t n, void*) {
    ++g_r.calls;
    g_r.code = code;
    for (uint16_t i = 0; i < n; ++i) {
        g_r.handles.push_back(e[i].startHandle);
        g_r.handles.push_back(e[i].endHandle);
        // 0xFFFF stands for a UUID that is not 16 bits long, instead of reading the wrong member
        // of the union.
        g_r.uuids.push_back(e[i].uuid.size == 2 ? e[i].uuid.value.uuid16 : 0xFFFF);
    }
}
void includesDone(ZB_STATUS code, const GATT_INCLUDE_ENTRY* e, uint16_t n, void*) {
    ++g_r.calls;
    g_r.code = code;
    for (uint16_t i = 0; i < n; ++i) {
        g_r.handles.push_back(e[i].handle);
        g_r.handles.push_back(e[i].startHandle);
        // 0 marks an entry without a 16-bit UUID, as happens when the response leaves the UUID
        // out.
        g_r.uuids.push_back(e[i].uuid.size == 2 ? e[i].uuid.value.uuid16 : 0);
    }
}
void characteristicsDone(ZB_STATUS code, const GATT_CHARACTERISTIC_ENTRY* e, uint16_t n, void*) {
    ++g_r.calls;
    g_r.code = code;
    for (uint16_t i = 0; i < n; ++i) {
        g_r.handles.push_back(e[i].handle);
        g_r.handles.push_back(e[i].valueHandle);
        g_r.uuids.push_back(e[i].uuid.value.uuid16);
    }
}
void descriptorsDone(ZB_STATUS code, const GATT_DESCRIPTOR_ENTRY* e, uint16_t n, void*) {
    ++g_r.calls;
    g_r.code = code;
    for (uint16_t i = 0; i < n; ++i) {
        g_r.handles.push_back(e[i].handle);
        g_r.uuids.push_back(e[i].type.value.uuid16);
    }
}
void readDone(ZB_STATUS code, const uint8_t* v, uint16_t n, void*) {
    ++g_r.calls;
    g_r.code = code;
    // Copied while the completion runs, so the checks do not depend on how long the client keeps
    // its buffer.
    g_r.value.assign(v, v + n);
}
void byUuidDone(ZB_STATUS code, const GATT_READ_BY_UUID_ENTRY* e, uint16_t n, void*) {
    ++g_r.calls;
    g_r.code = code;
    for (uint16_t i = 0; i < n; ++i) g_r.handles.push_back(e[i].handle);
}
void writeDone(ZB_STATUS code, void*) {
    ++g_r.calls;
    g_r.code = code;
}
void mtuDone(ZB_STATUS code, uint16_t mtu, void*) {
    ++g_r.calls;
    g_r.code = code;
    // The MTU goes into `handles` as its single entry, to spare a field of its own.
    g_r.handles = {mtu};
}

ZB_UUID uuid16(uint16_t v) {
    ZB_UUID u{};
    u.size = 2;
    u.value.uuid16 = v;
    return u;
}

// One link with this side as master, and its GATT handle. A test starts a procedure, then plays
// the peer by feeding in responses with `answer`.
class GattClient : public AttFixture {
protected:
    void SetUp() override {
        AttFixture::SetUp();
        g_r = Result{};
        master = linkUp(0x0040, 0);
        ASSERT_NE(master, nullptr);
        handle = GATT_GetHandle(master);
        // 0 is never given out as a GATT handle, so it can mean that the connection has no record.
        ASSERT_NE(handle, 0);
        takeSent();
    }
    // The one request sent, then the peer's answer to it.
    Bytes answer(const Bytes& response) {
        // Taken before the response goes in, because the response may make the client send its
        // next request at once, and the two would mix.
        const Bytes request = onlySent();
        receive(master, response);
        return request;
    }
    ZB_HCI_CONNECTION* master = nullptr;
    uint16_t handle = 0;
};

TEST_F(GattClient, ServiceDiscoveryGoesOnPastTheHighestEndUntilNotFoundOrTheLastHandle) {
    ASSERT_EQ(GATT_DiscoverAllPrimaryServices(handle, servicesDone, nullptr), ZB_OK);
    EXPECT_EQ(answer({0x11, 0x06, 0x01, 0x00, 0x05, 0x00, 0x00, 0x18, 0x06, 0x00, 0x09, 0x00, 0x0F, 0x18}),
              (Bytes{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}));
    // The highest end so far is 9, so the search goes on at 10. Error 0x0A (attribute not found)
    // is how a discovery normally ends, and the completion gets 0 for it.
    EXPECT_EQ(answer({0x01, 0x10, 0x0A, 0x00, 0x0A}), (Bytes{0x10, 0x0A, 0x00, 0xFF, 0xFF, 0x00, 0x28}));
    EXPECT_EQ(g_r.calls, 1);
    EXPECT_EQ(g_r.code, 0);
    EXPECT_EQ(g_r.handles, (std::vector<uint16_t>{1, 5, 6, 9}));
    EXPECT_EQ(g_r.uuids, (std::vector<uint16_t>{0x1800, 0x180F}));

    // A first response ending at 0xFFFF sends nothing more.
    g_r = Result{};
    ASSERT_EQ(GATT_DiscoverAllPrimaryServices(handle, servicesDone, nullptr), ZB_OK);
    // Going on past 0xFFFF would wrap the 16-bit start to 0, so the procedure ends without another
    // request.
    answer({0x11, 0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x18});
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(g_r.calls, 1);
    // Another error ends it with that code and the results so far.
    g_r = Result{};
    ASSERT_EQ(GATT_DiscoverAllPrimaryServices(handle, servicesDone, nullptr), ZB_OK);
    answer({0x11, 0x06, 0x01, 0x00, 0x05, 0x00, 0x00, 0x18});
    answer({0x01, 0x10, 0x06, 0x00, 0x11});
    // Unlike 0x0A, this code is passed on, and the one service already found still comes with it
    // (start and end, 2 handles).
    EXPECT_EQ(g_r.code, 0x11);
    EXPECT_EQ(g_r.handles.size(), 2u);
}

TEST_F(GattClient, ServiceByUuidCarriesTheUuidAndCharacteristicsStopBelowTheEnd) {
    const ZB_UUID battery = uuid16(0x180F);
    ASSERT_EQ(GATT_DiscoverPrimaryServiceByUuid(handle, servicesDone, &battery, nullptr), ZB_OK);
    EXPECT_EQ(answer({0x07, 0x10, 0x00, 0x20, 0x00}),
              (Bytes{0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18}));
    // The response held handles only, 0x10 to 0x20, so the search resumes at 0x21 and the UUID in
    // the result is the one asked for.
    EXPECT_EQ(answer({0x01, 0x06, 0x21, 0x00, 0x0A}), (Bytes{0x06, 0x21, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18}));
    EXPECT_EQ(g_r.uuids, (std::vector<uint16_t>{0x180F}));

    g_r = Result{};
    ASSERT_EQ(GATT_DiscoverAllCharacteristics(handle, characteristicsDone, 0x10, 0x20, nullptr), ZB_OK);
    EXPECT_EQ(answer({0x09, 0x07, 0x11, 0x00, 0x12, 0x12, 0x00, 0x19, 0x2A, 0x1E, 0x00, 0x02, 0x1F, 0x00, 0x00, 0x2A}),
              (Bytes{0x08, 0x10, 0x00, 0x20, 0x00, 0x03, 0x28}));
    // The last characteristic has its value at 0x1F, which leaves just 0x20 before the end. A
    // characteristic needs two handles, a declaration and a value, so no other can fit.
    EXPECT_TRUE(takeSent().empty()) << "0x001F is not below 0x001F";
    EXPECT_EQ(g_r.handles, (std::vector<uint16_t>{0x11, 0x12, 0x1E, 0x1F}));

    // By UUID: only those of the UUID enter the results.
    g_r = Result{};
    const ZB_UUID level = uuid16(0x2A19);
    ASSERT_EQ(GATT_DiscoverCharacteristicsByUuid(handle, characteristicsDone, &level, 0x10, 0x30, nullptr), ZB_OK);
    answer({0x09, 0x07, 0x11, 0x00, 0x12, 0x12, 0x00, 0x19, 0x2A, 0x1E, 0x00, 0x02, 0x1F, 0x00, 0x00, 0x2A});
    // The request asks for all declarations, since the UUID lies inside their values; the client
    // filters. The entry left out still moves the search on: its value is at 0x1F, so the next
    // start is 0x20.
    EXPECT_EQ(answer({0x01, 0x08, 0x20, 0x00, 0x0A}), (Bytes{0x08, 0x20, 0x00, 0x30, 0x00, 0x03, 0x28}));
    EXPECT_EQ(g_r.uuids, (std::vector<uint16_t>{0x2A19}));
}

TEST_F(GattClient, IncludesAndDescriptorsAreGatheredAcrossResponses) {
    ASSERT_EQ(GATT_FindIncludedServices(handle, includesDone, 1, 0x10, nullptr), ZB_OK);
    // Entry length 8 is the handle, the start, the end and a 16-bit UUID. The next response has
    // length 6, without the UUID, because a 128-bit one is not sent in an include declaration.
    EXPECT_EQ(answer({0x09, 0x08, 0x02, 0x00, 0x20, 0x00, 0x25, 0x00, 0x0F, 0x18}),
              (Bytes{0x08, 0x01, 0x00, 0x10, 0x00, 0x02, 0x28}));
    answer({0x09, 0x06, 0x03, 0x00, 0x30, 0x00, 0x35, 0x00});
    answer({0x01, 0x08, 0x04, 0x00, 0x0A});
    EXPECT_EQ(g_r.handles, (std::vector<uint16_t>{2, 0x20, 3, 0x30}));
    EXPECT_EQ(g_r.uuids, (std::vector<uint16_t>{0x180F, 0})) << "a 128-bit included service carries no UUID";

    g_r = Result{};
    ASSERT_EQ(GATT_DiscoverAllDescriptors(handle, descriptorsDone, 0x13, 0x15, nullptr), ZB_OK);
    EXPECT_EQ(answer({0x05, 0x01, 0x13, 0x00, 0x02, 0x29, 0x14, 0x00, 0x01, 0x29}),
              (Bytes{0x04, 0x13, 0x00, 0x15, 0x00}));
    // The first response ended at 0x14, so one more request asks for 0x15 alone. That is the end
    // of the range, and the procedure finishes without waiting for an error.
    EXPECT_EQ(answer({0x05, 0x01, 0x15, 0x00, 0x04, 0x29}), (Bytes{0x04, 0x15, 0x00, 0x15, 0x00}));
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(g_r.uuids, (std::vector<uint16_t>{0x2902, 0x2901, 0x2904}));
}

TEST_F(GattClient, ALongValueIsReadInBlobsUntilAShortOne) {
    Bytes value(512);
    // The pattern repeats every 256 bytes, which is no multiple of the 22-byte blocks, so a block
    // put in the wrong place shows up in the comparison.
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i);
    ASSERT_EQ(GATT_ReadCharacteristicValue(handle, readDone, 3, nullptr), ZB_OK);
    std::vector<uint16_t> offsets;
    size_t at = 0;
    // The round limit ends the test if the client never stops asking; the read needs 24 rounds.
    for (int round = 0; round < 40 && g_r.calls == 0; ++round) {
        const Bytes request = onlySent();
        ASSERT_FALSE(request.empty());
        if (request[0] == 0x0C) offsets.push_back(get16(request, 3));
        const size_t n = std::min<size_t>(22, value.size() - at);
        // A response opcode is one above its request: 0x0A gives 0x0B, and 0x0C gives 0x0D.
        Bytes rsp = {uint8_t(request[0] + 1)};
        rsp.insert(rsp.end(), value.begin() + long(at), value.begin() + long(at + n));
        at += n;
        receive(master, rsp);
    }
    EXPECT_EQ(g_r.code, 0);
    EXPECT_EQ(g_r.value, value);
    // Each response carries 22 bytes. The Read brings the first block and 23 blobs follow at 22,
    // 44 and so on up to 506; the last one has 6 bytes, and being short it ends the read.
    ASSERT_EQ(offsets.size(), 23u);
    EXPECT_EQ(offsets.front(), 22);
    EXPECT_EQ(offsets.back(), 506);

    // An error ends the read with the bytes so far.
    g_r = Result{};
    ASSERT_EQ(GATT_ReadLongCharacteristicValue(handle, readDone, 3, 100, nullptr), ZB_OK);
    // 23 bytes of 0x0D serve as both the opcode and 22 bytes of value. The response is full, so
    // the client asks again. The first offset is the caller's 100, or 0x64.
    EXPECT_EQ(answer(Bytes(23, 0x0D)), (Bytes{0x0C, 0x03, 0x00, 0x64, 0x00}));
    answer({0x01, 0x0C, 0x03, 0x00, 0x07});
    // The completion gets the error code together with the 22 bytes read before it, so a caller
    // has to look at both.
    EXPECT_EQ(g_r.code, 0x07);
    EXPECT_EQ(g_r.value.size(), 22u);
}

TEST_F(GattClient, ALongWriteIsPreparedInPiecesThenExecuted) {
    Bytes value(100);
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(200 - i);
    ASSERT_EQ(GATT_WriteLongCharacteristicValue(handle, writeDone, 7, 10, value.data(), 100, nullptr), ZB_OK);
    std::vector<uint16_t> offsets;
    for (int round = 0; round < 10; ++round) {
        Bytes request = onlySent();
        ASSERT_FALSE(request.empty());
        // Flag 1 carries out the prepared pieces. It may come only after all of them have been
        // echoed.
        if (request[0] == 0x18) {
            EXPECT_EQ(request, (Bytes{0x18, 0x01}));
            receive(master, {0x19});
            break;
        }
        ASSERT_EQ(request[0], 0x16);
        EXPECT_LE(request.size(), 23u);
        offsets.push_back(get16(request, 3));
        // The peer has to echo handle, offset and value unchanged; just the opcode becomes that of
        // the response.
        request[0] = 0x17;
        receive(master, request);
    }
    // At MTU 23 a piece holds 23 - 5 = 18 bytes. Counting from the caller's offset 10, five full
    // pieces cover 90 bytes and the last 10 go to offset 100.
    EXPECT_EQ(offsets, (std::vector<uint16_t>{10, 28, 46, 64, 82, 100}));
    EXPECT_EQ(g_r.calls, 1);
    EXPECT_EQ(g_r.code, 0);
}

TEST_F(GattClient, AnEchoOfOtherBytesCancelsTheLongWrite) {
    const Bytes value(30, 0x33);
    ASSERT_EQ(GATT_WriteLongCharacteristicValue(handle, writeDone, 7, 0, value.data(), 30, nullptr), ZB_OK);
    Bytes echo = onlySent();
    echo[0] = 0x17;
    // One changed byte means the peer has not stored what was sent. The client then sends Execute
    // Write with flags 0, so the peer discards its queue, and reports the error after the answer
    // to that.
    echo.back() = 0x34;
    receive(master, echo);
    EXPECT_EQ(answer({0x19}), (Bytes{0x18, 0x00}));
    EXPECT_EQ(g_r.code, LE_GATT_EXE_LONGCHARVALUE_RSP_ERROR);
    // An echo naming another handle ends it at once.
    g_r = Result{};
    ASSERT_EQ(GATT_WriteLongCharacteristicValue(handle, writeDone, 7, 0, value.data(), 30, nullptr), ZB_OK);
    echo = onlySent();
    echo[0] = 0x17;
    // Handle 8 instead of 7. This ends the write without a cancelling Execute Write and with a
    // different code.
    echo[1] = 0x08;
    receive(master, echo);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(g_r.code, LE_GATT_WRITE_LONGCHARVALUE_RSP_ERROR);
}

TEST_F(GattClient, ReadByUuidStopsAtItsLimitAndWritesAnswerOnce) {
    const ZB_UUID level = uuid16(0x2A19);
    ASSERT_EQ(GATT_ReadUsingCharacteristicUuid(handle, byUuidDone, &level, 1, 0xFFFF, 1, nullptr), ZB_OK);
    EXPECT_EQ(answer({0x09, 0x03, 0x03, 0x00, 0x64}), (Bytes{0x08, 0x01, 0x00, 0xFF, 0xFF, 0x19, 0x2A}));
    // The limit of 1 entry is reached, so the search stops although the range runs to 0xFFFF.
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(g_r.handles, (std::vector<uint16_t>{3}));
    // The start, 5, is above the end, 4; the call is refused before a request is sent.
    EXPECT_EQ(GATT_ReadUsingCharacteristicUuid(handle, byUuidDone, &level, 5, 4, 1, nullptr),
              ZB_STATUS_INVALID_PARAMETERS);

    g_r = Result{};
    const uint8_t v[] = {0x01, 0x00};
    ASSERT_EQ(GATT_WriteDescriptorValue(handle, writeDone, 4, v, 2, nullptr), ZB_OK);
    // A connection runs one procedure at a time; the write is still waiting for its response.
    EXPECT_EQ(GATT_ReadCharacteristicValue(handle, readDone, 3, nullptr), ZB_BUSY_FAIL);
    EXPECT_EQ(answer({0x13}), (Bytes{0x12, 0x04, 0x00, 0x01, 0x00}));
    EXPECT_EQ(g_r.calls, 1);
    EXPECT_EQ(g_r.code, 0);
    // Without a completion a Write Command goes and nothing waits.
    ASSERT_EQ(GATT_WriteCharacteristicValue(handle, nullptr, 3, v, 1, nullptr), ZB_OK);
    EXPECT_EQ(onlySent(), (Bytes{0x52, 0x03, 0x00, 0x01}));
    // Accepted at once, because the Write Command left no procedure pending.
    EXPECT_EQ(GATT_ReadCharacteristicValue(handle, readDone, 3, nullptr), ZB_OK);
}

TEST_F(GattClient, AWriteThatCannotBeSentIsLoggedWithItsPeerAndStatus) {
    // An internal build shows the peer's address in the line.
    const bool wasInternal = ZB_IsInternalBuild();
    // Switched on before the failing calls, because the log line is checked for the peer's
    // address.
    ASSERT_TRUE(ZB_SetInternalBuildForTesting(true));
    const Bytes tooLong(21, 0x01); // 3 + 21 bytes do not fit an MTU of 23
    EXPECT_EQ(GATT_WriteDescriptorValue(handle, writeDone, 4, tooLong.data(), uint16_t(tooLong.size()), nullptr),
              ZB_STATUS_MTU_EXCEEDED);
    EXPECT_EQ(GATT_WriteCharacteristicValue(handle, writeDone, 3, tooLong.data(), uint16_t(tooLong.size()), nullptr),
              ZB_STATUS_MTU_EXCEEDED);
    EXPECT_TRUE(ZB_SetInternalBuildForTesting(wasInternal));
    EXPECT_TRUE(logHas("Failed to write characteristic descriptor 00:1B:DC:00:00:2A ZB_STATUS_MTU_EXCEEDED"));
    EXPECT_TRUE(logHas("Failed to write request for bearer 0x00000040 ZB_STATUS_MTU_EXCEEDED"));
    // When the call itself returns an error, the completion is not called, so a caller has to
    // handle the failure from the return value.
    EXPECT_EQ(g_r.calls, 0);
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(GattClient, ProceduresNeedARecordAndACompletion) {
    // One above the only handle given out, so there is no record for it.
    EXPECT_EQ(GATT_DiscoverAllPrimaryServices(uint16_t(handle + 1), servicesDone, nullptr),
              ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(GATT_DiscoverAllPrimaryServices(handle, nullptr, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(GATT_WriteDescriptorValue(handle, nullptr, 4, nullptr, 0, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    // The bearer's refusal is the procedure's, and the record stays idle.
    EXPECT_EQ(GATT_ReadCharacteristicValue(handle, readDone, 0, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    // That this starts shows the refused read above has not left the connection busy. The client
    // offers 100, the peer answers 64, and the smaller of the two becomes the MTU.
    ASSERT_EQ(GATT_ExchangeMtu(handle, mtuDone, 100, nullptr), ZB_OK);
    answer({0x03, 0x40, 0x00});
    EXPECT_EQ(g_r.handles, (std::vector<uint16_t>{64}));
    uint16_t mtu = 0;
    EXPECT_EQ(GATT_GetConnectionMtu(handle, &mtu), ZB_OK);
    EXPECT_EQ(mtu, 64);
}

TEST_F(GattClient, HandlesWrapFrom0xFFFFTo1) {
    // Stands in for a real bearer, so handles can be drawn without 65,536 links.
    LE_ATT_BEARER fake{};
    uint16_t last = 0;
    for (uint32_t i = 0; i < 0x10000; ++i) {
        last = GATT_CreateConnection(nullptr, &fake);
        ASSERT_NE(last, 0);
        // Each record is given back before the next is made, so the loop uses up handle numbers
        // but not records.
        GATT_BearerRemoved(&fake);
    }
    // With 0 skipped there are 0xFFFF handles. 0x10000 draws go once round and one further, which
    // lands on handle + 1.
    EXPECT_EQ(last, uint16_t(handle + 0x10000 - 0xFFFF)) << "0 is skipped";
}

// One event as the server layer hears it: 'c' for connected, 'r' for ready, 'd' for disconnected.
// Fields an event does not have stay 0.
struct Heard {
    char kind;
    uint16_t handle;
    uint8_t transport;
    uint16_t mtu;
};
std::vector<Heard> g_heard;
void connected(ZB_HCI_CONNECTION*, uint16_t h, LE_ATT_DB_LINK* link, uint8_t transport, ZB_STATUS) {
    // '?' marks a connection reported without its database link record, so the kind check in the
    // test also covers that pointer.
    g_heard.push_back({link != nullptr ? 'c' : '?', h, transport, 0});
}
void gone(ZB_HCI_CONNECTION*, ZB_STATUS) { g_heard.push_back({'d', 0, 0, 0}); }
void ready(ZB_HCI_CONNECTION*, uint8_t, uint16_t mtu, ZB_STATUS) { g_heard.push_back({'r', 0, 0, mtu}); }

TEST_F(GattClient, TheServerLayerHearsEachLinksGattHandleReadinessAndLoss) {
    // SetUp does not clear this list.
    g_heard.clear();
    const GATT_LE_CALLBACKS callbacks = {connected, gone, ready};
    // Registered after the fixture's own link came up, so the events counted below are those of
    // the new slave link.
    ASSERT_EQ(GATT_RegisterLeCallbacks(&callbacks), ZB_OK);
    ZB_HCI_CONNECTION* slave = linkUp(0x0045, 1, 0x2F);
    ASSERT_NE(slave, nullptr);
    LE_NotifyLinkReady(slave, ZB_OK);
    // Read before the disconnection, after which the lookup gives 0.
    const uint16_t h = GATT_GetHandle(slave);
    LE_NotifyDisconnection(slave, 0x13);
    ASSERT_EQ(g_heard.size(), 3u);
    EXPECT_EQ(g_heard[0].kind, 'c');
    EXPECT_EQ(g_heard[0].handle, h);
    EXPECT_EQ(g_heard[0].transport, 2);
    EXPECT_EQ(g_heard[1].kind, 'r');
    EXPECT_EQ(g_heard[1].mtu, 527);
    EXPECT_EQ(g_heard[2].kind, 'd');
    EXPECT_EQ(GATT_GetHandle(slave), 0);
}

} // namespace
