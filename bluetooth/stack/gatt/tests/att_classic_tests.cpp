// ATT over classic links on real L2CAP records (signalling captured, the
// device and policy managers scripted): channels the peer opens and their
// answers, a second channel on a link, the MTU a confirmation settles,
// refused and failed channels, ATT both ways on an open channel, closing,
// fast connect, and the SDP record of the handle range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/l2cap/tests/sig_conn_fixture.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/sdp/sdp.h"

namespace {

using namespace sigtest;

constexpr uint16_t kAttPsm = 0x001F;

// What the profile and GATT heard.
struct Heard {
    std::vector<uint64_t> indications;
    std::vector<std::pair<uint64_t, ZB_STATUS>> confirms;
    std::vector<std::pair<uint64_t, ZB_STATUS>> disconnects;
    int gattConnected = 0;
    uint8_t transport = 0;
    int gattDisconnected = 0;
    uint16_t readyMtu = 0;
    int answer = -1; // what classicConnectionInd answers: -1 nothing, 0 refuse, 1 accept
};
// File-scope because the callbacks below are plain functions with no context argument that could
// carry a test object. SetUp assigns a fresh Heard, so counts from one test do not leak into the
// next.
Heard g_heard;

// Answers from inside the indication, so with 0 or 1 set the decision is made before the receive()
// that delivered the request returns. With -1 the request stays undecided and the test calls
// ATT_ClassicAccept itself.
void onInd(uint64_t address) {
    g_heard.indications.push_back(address);
    if (g_heard.answer >= 0) (void)ATT_ClassicAccept(address, uint8_t(g_heard.answer));
}
void onCfm(uint64_t address, ZB_STATUS result) { g_heard.confirms.push_back({address, result}); }
void onGone(uint64_t address, ZB_STATUS reason) { g_heard.disconnects.push_back({address, reason}); }
const BT_ATT_CLASSIC_CALLBACKS kProfile = {onInd, onCfm, onGone};

void gattConnected(ZB_HCI_CONNECTION*, uint16_t, LE_ATT_DB_LINK*, uint8_t transport, ZB_STATUS) {
    ++g_heard.gattConnected;
    g_heard.transport = transport;
}
void gattDisconnected(ZB_HCI_CONNECTION*, ZB_STATUS) { ++g_heard.gattDisconnected; }
void gattReady(ZB_HCI_CONNECTION*, uint8_t, uint16_t mtu, ZB_STATUS) { g_heard.readyMtu = mtu; }
const GATT_LE_CALLBACKS kGatt = {gattConnected, gattDisconnected, gattReady};

// 0xFFFF marks "onRead has not run": the later check for code 0 therefore also proves that the
// callback was reached.
ZB_STATUS g_readCode = 0xFFFF;
Bytes g_readValue;
void onRead(ZB_STATUS code, const uint8_t* value, uint16_t length, void*) {
    g_readCode = code;
    // Copied out, since the test compares the value after the callback has returned.
    g_readValue.assign(value, value + length);
}

// The same device as the fixture's kPeer, in integer form: the calls here take one form or the
// other, and a bearer opened with this value is looked up with kPeer.
const uint64_t kPeerValue = 0x001BDC010203ull;

// Puts LE GAP, GATT, the attribute database and the SDP database on top of the signalling fixture,
// and registers both listeners so that g_heard records what the profile and GATT are told.
class AttClassic : public SigFixture {
protected:
    size_t logMark = 0;

    // The log mark is taken after the base SetUp, so lines written while L2CAP comes up do not
    // count. The layers are initialised before the two callback tables are registered.
    void SetUp() override {
        SigFixture::SetUp();
        logMark = logText().size();
        g_heard = Heard{};
        g_readCode = 0xFFFF;
        g_readValue.clear();
        ASSERT_EQ(LE_GAP_Init(), ZB_OK);
        ASSERT_EQ(GATT_Init(), ZB_OK);
        ASSERT_EQ(LE_ATT_DB_Init(), ZB_OK);
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
        ASSERT_EQ(GATT_RegisterLeCallbacks(&kGatt), ZB_OK);
        BT_ATT_ClassicRegisterCallbacks(&kProfile);
    }
    // Both listeners are removed before the layers are taken down, and the base fixture goes last
    // because the layers above were brought up on top of it.
    void TearDown() override {
        BT_ATT_ClassicUnregisterCallbacks();
        GATT_UnregisterLeCallbacks();
        LE_ATT_Terminate();
        LE_ATT_UnregisterCallbacks();
        LE_ATT_DB_Reset();
        ZB_SDPDB_Shutdown();
        (void)LE_GAP_Terminate();
        LE_Events_Reset();
        LE_SMP_Reset();
        SigFixture::TearDown();
    }

    // The search starts at the mark, so an equal message from an earlier test in the same log
    // cannot satisfy it. A log that has not grown gives false.
    bool loggedSinceSetUp(const std::string& needle) {
        const std::string text = logText();
        return text.size() > logMark && text.find(needle, logMark) != std::string::npos;
    }

    // A Connection Request for the ATT PSM: the local CID L2CAP chose (0
    // when none was indicated).
    uint16_t peerOpens(uint16_t sourceCid, uint8_t id = 30) {
        Bytes req;
        // The request holds the PSM, then the peer's CID, both low byte first: source CID 0x0060
        // gives 1F 00 60 00.
        put16(req, kAttPsm);
        put16(req, sourceCid);
        const size_t before = g_heard.indications.size();
        receive(ZB_L2CAP_SIG_CONNECT_REQ, id, req);
        // The count tells whether this request was indicated. If the profile refused it inside the
        // indication, the count has grown but the bearer is already gone, and the lookup below
        // yields 0 as well.
        if (g_heard.indications.size() == before) return 0;
        LE_ATT_BEARER* bearer = LE_ATT_FindBearerByConnection(acl);
        return bearer != nullptr ? bearer->cid : 0;
    }
    // The Connection Response to `sourceCid` last sent: its result.
    int responseResult(uint16_t sourceCid) {
        // Stays -1 when no response names this source CID. The loop does not stop at a match, so a
        // final result overrides an earlier one for the same channel. Offset 2 holds the source
        // CID and offset 4 the result.
        int result = -1;
        for (const Sent& s : sentWith(ZB_L2CAP_SIG_CONNECT_RSP))
            if (u16(s.data(), 2) == sourceCid) result = u16(s.data(), 4);
        return result;
    }
    // An accepted channel, confirmed with the two MTUs and open for data.
    uint16_t openAccepted(uint16_t inMtu = 672, uint16_t outMtu = 672) {
        g_heard.answer = 1;
        const uint16_t cid = peerOpens(0x0060);
        EXPECT_NE(cid, 0);
        // The policy manager is scripted, so its captured requests are granted by hand. The
        // success response is checked after that.
        for (const PolicyReq& p : g_policyReqs) p.callback(p.handle, ZB_OK, 0);
        EXPECT_EQ(responseResult(0x0060), 0);
        // The state is forced to open instead of running the configuration exchange, and the
        // confirmation that would follow it is delivered directly. The state must be set first,
        // because ATT may send as soon as it is confirmed.
        if (ZB_L2CAP_CHANNEL* ch = channel(cid)) ch->dynamicPart->state = ZB_L2CAP_STATE_OPEN;
        _attClassicConnectCfm(cid, inMtu, outMtu, ZB_OK);
        return cid;
    }
    // The ATT PDUs the channel sent since the last call.
    static std::vector<Bytes> sentOn(uint16_t cid) { return framesQueuedOn(cid); }
};

TEST_F(AttClassic, TheClientSideIsUpOnlyBetweenInitAndReset) {
    EXPECT_EQ(GATT_ClientInit(), ZB_OK);
    GATT_ResetAttributeLayers();
    EXPECT_EQ(GATT_ClientInit(), ZB_STATUS_NOT_INITIALIZED);
    ASSERT_EQ(GATT_Init(), ZB_OK);
    EXPECT_EQ(GATT_ClientInit(), ZB_OK);
}

TEST_F(AttClassic, AnAcceptedChannelCarriesTheServerAndTheClient) {
    // The outgoing MTU is the smaller one, so 185 is what the bearer and the ready callback must
    // both show.
    const uint16_t cid = openAccepted(672, 185);
    ASSERT_EQ(g_heard.indications, std::vector<uint64_t>{kPeerValue});
    ASSERT_EQ(g_heard.confirms.size(), 1u);
    EXPECT_EQ(g_heard.confirms[0], std::make_pair(kPeerValue, ZB_STATUS(ZB_OK)));
    EXPECT_EQ(g_heard.gattConnected, 1);
    EXPECT_EQ(g_heard.transport, 1) << "classic transport";
    EXPECT_EQ(g_heard.readyMtu, 185);
    LE_ATT_BEARER* bearer = LE_ATT_FindBearerByCid(cid);
    ASSERT_NE(bearer, nullptr);
    EXPECT_EQ(bearer->connection, acl);
    EXPECT_EQ(bearer->initiator, 0);
    EXPECT_EQ(LE_ATT_GetMtu(bearer), 185);

    // The peer's request reaches the server: an empty database answers
    // Invalid Handle on the same channel.
    const uint8_t read[] = {ATT_READ_REQ, 0x01, 0x00};
    _attClassicRecvDataInd(cid, read, sizeof read);
    // Reads as Error Response (01), the request's opcode (0A), handle 0x0001 low byte first, and
    // error 01. Taking the frames here also empties the queue, so the next check sees the client's
    // request alone.
    EXPECT_EQ(sentOn(cid), (std::vector<Bytes>{{0x01, 0x0A, 0x01, 0x00, 0x01}}));

    // The client runs over it too.
    const uint16_t handle = GATT_GetHandle(acl);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(GATT_ReadCharacteristicValue(handle, onRead, 0x0003, nullptr), ZB_OK);
    EXPECT_EQ(sentOn(cid), (std::vector<Bytes>{{ATT_READ_REQ, 0x03, 0x00}}));
    // An opcode followed by the value: onRead must get the two bytes after the opcode.
    const uint8_t response[] = {ATT_READ_RSP, 0x41, 0x42};
    _attClassicRecvDataInd(cid, response, sizeof response);
    EXPECT_EQ(g_readCode, 0);
    EXPECT_EQ(g_readValue, (Bytes{0x41, 0x42}));

    // The channel goes: the profile and GATT hear it and the bearer is gone.
    _attClassicDisconnectCB(cid, 0x13);
    ASSERT_EQ(g_heard.disconnects.size(), 1u);
    EXPECT_EQ(g_heard.disconnects[0], std::make_pair(kPeerValue, ZB_STATUS(0x13)));
    EXPECT_EQ(g_heard.gattDisconnected, 1);
    EXPECT_EQ(LE_ATT_CountBearers(), 0u);
    EXPECT_EQ(GATT_GetHandle(acl), 0);
}

TEST_F(AttClassic, ConfirmationsSettleTheSmallerMtuAndNeverLessThan48) {
    // The smaller of the two MTUs is taken, then raised to 48 if it is below that: 672 and 40 give
    // 40, so 48; 672 and 185 stay at 185.
    const struct {
        uint16_t in, out, mtu;
    } cases[] = {{672, 40, 48}, {672, 185, 185}, {100, 672, 100}, {23, 23, 48}, {672, 672, 672}};
    for (const auto& c : cases) {
        uint16_t cid = 0;
        ASSERT_EQ(BT_ATT_FastConnect_CreateChannel(kPeer, &cid), ZB_OK);
        ASSERT_EQ(BT_ATT_FastConnect_ClassicConnect(cid, c.in, c.out, ZB_OK), ZB_OK);
        LE_ATT_BEARER* bearer = LE_ATT_FindBearerByCid(cid);
        ASSERT_NE(bearer, nullptr);
        EXPECT_EQ(LE_ATT_GetMtu(bearer), c.mtu) << c.in << " " << c.out;
        EXPECT_EQ(bearer->initiator, 1);
        EXPECT_EQ(g_heard.readyMtu, c.mtu);
        // The fast disconnect drops the bearer and the channel, and tells nobody.
        const size_t confirms = g_heard.confirms.size();
        // Dropping the channel in every round also lets the next case start without a bearer for
        // this address.
        EXPECT_EQ(BT_ATT_ClassicFastDisconnectAtt(kPeer, cid), ZB_OK);
        EXPECT_EQ(LE_ATT_CountBearers(), 0u);
        EXPECT_EQ(channel(cid), nullptr);
        EXPECT_EQ(g_heard.confirms.size(), confirms);
        EXPECT_TRUE(g_heard.disconnects.empty());
    }
    EXPECT_EQ(BT_ATT_ClassicFastDisconnectAtt(kPeer, 0), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(AttClassic, ASecondChannelOnALinkWithABearerIsRefused) {
    const uint16_t first = openAccepted();
    ASSERT_NE(first, 0);
    Bytes req;
    put16(req, kAttPsm);
    // A source CID other than openAccepted's 0x0060 lets responseResult tell the two answers
    // apart.
    put16(req, 0x0061);
    receive(ZB_L2CAP_SIG_CONNECT_REQ, 31, req);
    EXPECT_EQ(responseResult(0x0061), ZB_L2CAP_CONNECT_RESULT_NO_RESOURCES);
    EXPECT_EQ(g_heard.indications.size(), 1u) << "the profile hears only the first";
    EXPECT_TRUE(loggedSinceSetUp("Att session with this connection already exists, reject duplicate"));
    EXPECT_EQ(LE_ATT_CountBearers(), 1u);
    EXPECT_EQ(LE_ATT_FindBearerByCid(first)->connection, acl);
}

TEST_F(AttClassic, RefusedAndFailedChannelsLeaveNoBearer) {
    // The profile refuses: the peer hears it and no accept error is logged.
    g_heard.answer = 0;
    (void)peerOpens(0x0062);
    ASSERT_EQ(g_heard.indications.size(), 1u);
    EXPECT_EQ(responseResult(0x0062), ZB_L2CAP_CONNECT_RESULT_NO_RESOURCES);
    EXPECT_EQ(LE_ATT_CountBearers(), 0u);
    EXPECT_FALSE(loggedSinceSetUp("Att L2CAP Accept error"));
    EXPECT_EQ(ATT_ClassicAccept(kPeerValue, 1), ZB_STATUS_INVALID_PARAMETERS) << "no bearer any more";
    EXPECT_EQ(ATT_ClassicAccept(0x001BDC0000FFull, 1), ZB_STATUS_INVALID_PARAMETERS) << "no link";

    // A confirmation with a failure: the profile hears the result, GATT nothing.
    g_heard.answer = -1;
    // With the answer at -1 the bearer outlives the indication, so the accept can succeed first
    // and the failure can arrive later, in the confirmation.
    const uint16_t cid = peerOpens(0x0063, 32);
    ASSERT_NE(cid, 0);
    ASSERT_EQ(ATT_ClassicAccept(kPeerValue, 1), ZB_OK);
    _attClassicConnectCfm(cid, 672, 672, ZB_L2CAP_SIGNALMAN_TIMEOUT);
    ASSERT_EQ(g_heard.confirms.size(), 1u);
    EXPECT_EQ(g_heard.confirms[0].second, ZB_L2CAP_SIGNALMAN_TIMEOUT);
    EXPECT_EQ(g_heard.gattConnected, 0);
    EXPECT_EQ(LE_ATT_CountBearers(), 0u);

    // An outgoing channel L2CAP refuses at once takes its bearer with it.
    g_connectReqStatus = ZB_STATUS_NOT_INITIALIZED;
    // The scripted status makes the link request fail inside the call, so the error is returned
    // directly rather than through a confirmation.
    EXPECT_EQ(BT_ATT_ClassicConnect(0x001BDC0000FFull), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(LE_ATT_CountBearers(), 0u);
}

TEST_F(AttClassic, WithoutAProfileThePeerIsRefusedAtOnce) {
    BT_ATT_ClassicUnregisterCallbacks();
    Bytes req;
    put16(req, kAttPsm);
    put16(req, 0x0064);
    receive(ZB_L2CAP_SIG_CONNECT_REQ, 33, req);
    EXPECT_EQ(responseResult(0x0064), ZB_L2CAP_CONNECT_RESULT_NO_RESOURCES);
    EXPECT_EQ(LE_ATT_CountBearers(), 0u);
}

TEST_F(AttClassic, OutgoingChannelsOneBearerPerAddressAndFastConnectReusesIt) {
    ASSERT_EQ(BT_ATT_ClassicConnect(kPeerValue), ZB_OK);
    ASSERT_EQ(g_connectReqs.size(), 1u) << "L2CAP asked for the link";
    // A second connect to the same address is refused while the first is still waiting for its
    // link, and the count below shows that it added no bearer.
    EXPECT_EQ(BT_ATT_ClassicConnect(kPeerValue), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(LE_ATT_CountBearers(), 1u);
    LE_ATT_BEARER* bearer = LE_ATT_FindClassicBearerByAddress(kPeer);
    ASSERT_NE(bearer, nullptr);
    EXPECT_EQ(bearer->initiator, 1);
    EXPECT_EQ(bearer->connection, nullptr) << "no link until the channel is confirmed";
    // No bearer has the link yet: closing it by address finds nothing.
    EXPECT_EQ(BT_ATT_ClassicDisconnect(kPeerValue), ZB_STATUS_INVALID_PARAMETERS);

    uint16_t cid = 0;
    ASSERT_EQ(BT_ATT_FastConnect_CreateChannel(kPeer, &cid), ZB_OK);
    ASSERT_EQ(BT_ATT_FastConnect_ClassicConnect(cid, 672, 672, ZB_OK), ZB_OK);
    EXPECT_EQ(LE_ATT_CountBearers(), 1u);
    // Comparing with the pointer taken earlier proves that the waiting bearer was given the new
    // channel, not replaced by another.
    EXPECT_EQ(LE_ATT_FindBearerByCid(cid), bearer);
    EXPECT_EQ(bearer->connection, acl);
    EXPECT_EQ(BT_ATT_FastConnect_ClassicConnect(0x7FFF, 672, 672, ZB_OK), ZB_STATUS_INVALID_CID);
}

TEST_F(AttClassic, ClosingByAddressSendsTheDisconnectionRequest) {
    const uint16_t cid = openAccepted();
    ASSERT_NE(cid, 0);
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_NE(ch, nullptr);
    // Set to the CID the peer gave in its request. The Disconnection Request names the receiver's
    // CID first and the sender's second, so a local CID of 0x0040 would give 60 00 40 00.
    ch->dynamicPart->remoteCid = 0x0060;
    ASSERT_EQ(BT_ATT_ClassicDisconnect(kPeerValue), ZB_OK);
    const std::vector<Sent> requests = sentWith(ZB_L2CAP_SIG_DISCONNECT_REQ);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].data(), (Bytes{0x60, 0x00, uint8_t(cid), uint8_t(cid >> 8)}));
}

TEST_F(AttClassic, TheSdpRecordCarriesTheHandleRange) {
    ASSERT_EQ(BT_ATT_ClassicRegisterHandles(0x0001, 0x0010), ZB_OK);
    ZB_DataElement uuid{};
    uuid.type = ZB_DATAELEM_UUID;
    uuid.size = 2;
    // The 16-bit UUID of the Generic Attribute service, by which the new record is found.
    uuid.value.u32 = 0x1801;
    uint16_t position = 0;
    uint32_t record = 0;
    ASSERT_EQ(ZB_SDPDB_ServiceSearch(&uuid, 1, &position, &record), ZB_OK);
    // 35 opens a sequence with a one-byte length, 19 is a 16-bit UUID and 09 a 16-bit unsigned
    // integer, values high byte first. In attribute 0x0004 the outer length 0x13 is 19: 8 bytes
    // for L2CAP with PSM 0x001F, and 11 for ATT with handles 0x0001 to 0x0010.
    const struct {
        uint16_t id;
        Bytes encoded;
    } cases[] = {
        {0x0001, {0x35, 0x03, 0x19, 0x18, 0x01}},
        {0x0004, {0x35, 0x13, 0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x1F,
                  0x35, 0x09, 0x19, 0x00, 0x07, 0x09, 0x00, 0x01, 0x09, 0x00, 0x10}},
        {0x0005, {0x35, 0x03, 0x19, 0x10, 0x02}},
    };
    for (const auto& c : cases) {
        ZB_DataElement id{};
        id.type = ZB_DATAELEM_UINT;
        id.size = 2;
        id.value.u32 = c.id;
        // Starts at 0 for each attribute, so no search depends on where the previous one ended.
        uint32_t at = 0;
        const ZB_SDPDB_ATTRIBUTE* attribute = nullptr;
        ASSERT_EQ(ZB_SDPDB_AttributeSearch(record, &id, 1, &at, &attribute), ZB_OK) << c.id;
        uint8_t buffer[64] = {};
        ZB_ByteStream bs;
        ByteStream_Init(bs, buffer, sizeof buffer);
        ByteStream_Open(bs, BYTESTREAM_WRITE);
        ASSERT_TRUE(ZB_DataElement_Marshal(&bs, &attribute->value));
        // The marshalled size limits the comparison to the bytes written, leaving out the zeros in
        // the rest of the buffer. The longest case takes 21 of the 64.
        EXPECT_EQ(Bytes(buffer, buffer + ZB_DataElement_MarshalledSize(&attribute->value)), c.encoded) << c.id;
    }
}

} // namespace
