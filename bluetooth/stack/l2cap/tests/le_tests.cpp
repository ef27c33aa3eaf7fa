// LE credit-based connections: incoming requests and their refusals,
// accepting with security checks, outgoing requests and their responses, the
// wait for pairing, and disconnection both ways.
#include <gtest/gtest.h>

#include "bluetooth/stack/l2cap/tests/le_test_fixture.h"
#include "bluetooth/stack/le/tests/le_upper_layer.h"

namespace {

using namespace le_test;

class Le : public LeFixture {};

// ---- Incoming ----------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    uint16_t spsm;
    uint16_t sourceCid;
    uint16_t result;
    const char* logLine;
};

TEST_F(Le, IncomingRequestsAreRefusedWithTheirResultAndNoRecord) {
    const std::vector<RefusalCase> cases = {
        {"SPSM 0", 0x0000, 0x0041, LE_L2CAP_RESULT_SPSM_NOT_SUPPORTED, "rejecting connect attempt due to invalid PSM 0"},
        {"SPSM above 0xFF", 0x0100, 0x0041, LE_L2CAP_RESULT_SPSM_NOT_SUPPORTED, "invalid PSM 256"},
        {"source CID 0x0035", kSpsm, 0x0035, LE_L2CAP_RESULT_INVALID_SOURCE_CID, "source CID out of range"},
        {"source CID 0x0080", kSpsm, 0x0080, LE_L2CAP_RESULT_INVALID_SOURCE_CID, "source CID out of range"},
        {"SPSM without owner", 0x0081, 0x0041, LE_L2CAP_RESULT_SPSM_NOT_SUPPORTED,
         "failure to find a handler for this channel"},
    };
    const uint32_t before = channelsInUse();
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        recv(command(LE_SIGNAL_CONNECT_REQ, 9, {c.spsm, c.sourceCid, 200, 50, 3}));
        const Bytes rsp = sentOne();
        ASSERT_EQ(rsp.size(), 14u);
        EXPECT_EQ(rsp[0], LE_SIGNAL_CONNECT_RSP);
        EXPECT_EQ(rsp[1], 9);
        EXPECT_EQ(get16(rsp, 4), c.sourceCid);
        EXPECT_EQ(get16(rsp, 10), 0); // no credits
        EXPECT_EQ(get16(rsp, 12), c.result);
        EXPECT_EQ(channelsInUse(), before);
        EXPECT_TRUE(g_events.empty());
        EXPECT_TRUE(logHas(c.logLine));
    }
}

TEST_F(Le, ReusedSourceCidIsRefusedWithResult10) {
    ASSERT_NE(acceptIncoming(0x0041, 300, 50, 3), 0);
    recv(command(LE_SIGNAL_CONNECT_REQ, 8, {kSpsm, 0x0041, 300, 50, 3}));
    const Bytes rsp = sentOne();
    ASSERT_EQ(rsp.size(), 14u);
    EXPECT_EQ(get16(rsp, 12), LE_L2CAP_RESULT_SOURCE_CID_IN_USE);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Le, FullTableIsRefusedWithResult4) {
    ZB_L2CAP_CHANNEL* filler = nullptr;
    while (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &filler, true) == ZB_OK) {
    }
    recv(command(LE_SIGNAL_CONNECT_REQ, 4, {kSpsm, 0x0041, 300, 50, 3}));
    const Bytes rsp = sentOne();
    ASSERT_EQ(rsp.size(), 14u);
    EXPECT_EQ(get16(rsp, 12), LE_L2CAP_RESULT_NO_RESOURCES);
}

TEST_F(Le, AcceptedChannelOpensWithOutMtuCappedAtFourteenPeerPdus) {
    recv(command(LE_SIGNAL_CONNECT_REQ, 7, {kSpsm, 0x0041, 1000, 23, 3}));
    ASSERT_EQ(g_events.size(), 1u);
    ASSERT_EQ(g_events[0].kind, 'i');
    EXPECT_EQ(g_events[0].a, kSpsm);
    const uint16_t cid = g_events[0].cid;
    EXPECT_GE(cid, LE_L2CAP_CID_FIRST);
    EXPECT_LE(cid, LE_L2CAP_CID_LAST);
    EXPECT_TRUE(sent().empty()); // the owner answers

    ASSERT_EQ(LE_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, &params, true), ZB_OK);
    EXPECT_EQ(sentOne(), command(LE_SIGNAL_CONNECT_RSP, 7, {cid, 512, 100, 10, 0}));
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[1].kind, 'c');
    EXPECT_EQ(g_events[1].a, 512);
    EXPECT_EQ(g_events[1].b, 322); // 14 x 23
    EXPECT_EQ(g_events[1].status, ZB_OK);
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->dynamicPart->state, 4);
    EXPECT_EQ(ch->dynamicPart->mode, ZB_L2CAP_MODE_LE_CREDIT);
    EXPECT_EQ(ch->dynamicPart->remoteCid, 0x0041);
    EXPECT_NE(BT_L2CAP_Queue_Find(cid), nullptr);
    EXPECT_EQ(LE_L2CAP_GetRemoteCredits(ch), 3u);
    EXPECT_EQ(LE_L2CAP_GetLocalCredits(ch), 10u);
}

TEST_F(Le, OwnerMayAcceptFromInsideItsIndication) {
    static const ZB_LE_L2CAP_PARAMS* accepted;
    accepted = &params;
    g_onIndication = [](uint16_t cid) {
        EXPECT_EQ(LE_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, accepted, true), ZB_OK);
    };
    recv(command(LE_SIGNAL_CONNECT_REQ, 7, {kSpsm, 0x0042, 300, 50, 3}));
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[1].kind, 'c');
    EXPECT_EQ(get16(sentOne(), 12), LE_L2CAP_RESULT_SUCCESS);
}

struct SecurityCase {
    const char* name;
    uint8_t encryptionRequired, authenticationRequired;
    bool encrypted, authenticated, bonded;
    uint8_t keySize;
    bool accept;
    uint16_t result;
};

TEST_F(Le, AcceptChecksLinkSecurityBeforeAccepting) {
    const std::vector<SecurityCase> cases = {
        {"encryption required, link clear", 1, 0, false, false, false, 0, true, LE_L2CAP_RESULT_INSUFFICIENT_ENCRYPTION},
        {"encryption required, bonded short key", 1, 0, true, true, true, 7, true, LE_L2CAP_RESULT_INSUFFICIENT_KEY_SIZE},
        {"encryption required, key not authenticated", 1, 0, true, false, false, 16, true,
         LE_L2CAP_RESULT_INSUFFICIENT_AUTHENTICATION},
        {"encryption required and met", 1, 0, true, true, true, 16, true, LE_L2CAP_RESULT_SUCCESS},
        {"authentication required, link clear", 0, 1, false, false, false, 0, true,
         LE_L2CAP_RESULT_INSUFFICIENT_AUTHORIZATION},
        {"authentication required and met", 0, 1, true, true, false, 16, true, LE_L2CAP_RESULT_SUCCESS},
        {"owner refuses", 0, 0, false, false, false, 0, false, LE_L2CAP_RESULT_NO_RESOURCES},
    };
    const le_upper_layer_test::UpperLayer upper;
    ASSERT_EQ(upper.status, ZB_OK);
    uint16_t remote = 0x0040;
    for (const SecurityCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_events.clear();
        ASSERT_EQ(LE_SMP_SetLinkSecurity(le, c.encrypted, c.authenticated, c.bonded, c.keySize), ZB_OK);
        recv(command(LE_SIGNAL_CONNECT_REQ, 3, {kSpsm, ++remote, 300, 50, 3}));
        ASSERT_EQ(g_events.size(), 1u);
        const uint16_t cid = g_events[0].cid;
        params.encryptionRequired = c.encryptionRequired;
        params.authenticationRequired = c.authenticationRequired;
        // The answer is the response's send status, refusal or not.
        EXPECT_EQ(LE_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, &params, c.accept), ZB_OK);
        const Bytes rsp = sentOne();
        ASSERT_EQ(rsp.size(), 14u);
        EXPECT_EQ(get16(rsp, 12), c.result);
        if (c.result == LE_L2CAP_RESULT_SUCCESS) {
            ASSERT_EQ(g_events.size(), 2u);
            EXPECT_EQ(g_events[1].kind, 'c');
            ASSERT_EQ(LE_L2CAP_Disconnect(cid), ZB_OK);
            sent();
            recv(command(LE_SIGNAL_DISCONNECT_RSP, 1, {remote, cid}));
        } else {
            // Refused: the record is gone and the owner, whose callbacks were
            // never stored, hears nothing.
            EXPECT_EQ(channel(cid), nullptr);
            EXPECT_EQ(g_events.size(), 1u);
        }
    }
}

TEST_F(Le, AcceptRefusesBadCallsWithoutAnswering) {
    EXPECT_EQ(LE_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, 0x0050, &params, true),
              ZB_STATUS_CID_NOT_FOUND);
    recv(command(LE_SIGNAL_CONNECT_REQ, 3, {kSpsm, 0x0041, 300, 50, 3}));
    const uint16_t cid = g_events.at(0).cid;
    ZB_LE_L2CAP_PARAMS tooLarge = params;
    tooLarge.mtu = 4096;
    EXPECT_EQ(LE_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, &tooLarge, true),
              ZB_STATUS_NO_RESOURCES);
    EXPECT_TRUE(logHas("Invalid Connect Params"));
    EXPECT_EQ(LE_L2CAP_Accept(nullptr, onDisconnect, onReceive, cid, &params, true), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(LE_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, &params, true), ZB_OK);
    EXPECT_EQ(LE_L2CAP_Accept(onConnectComplete, onDisconnect, onReceive, cid, &params, true),
              ZB_STATUS_INVALID_STATE);
}

// ---- Outgoing ------------------------------------------------------------------------------

TEST_F(Le, ConnectChecksItsArguments) {
    uint16_t cid = 0;
    ZB_LE_L2CAP_PARAMS bigMtu = params;
    bigMtu.mtu = 3000;
    ZB_LE_L2CAP_PARAMS smallMtu = params;
    smallMtu.mtu = 50;
    struct Case {
        const char* name;
        ZB_L2CAP_CONNECT_COMPLETE_CB cb;
        uint16_t spsm;
        ZB_HCI_CONNECTION* link;
        const ZB_LE_L2CAP_PARAMS* p;
        uint16_t* out;
        ZB_STATUS expected;
    };
    const std::vector<Case> cases = {
        {"no callback", nullptr, kSpsm, le, &params, &cid, ZB_STATUS_INVALID_PARAMETERS},
        {"no out CID", onConnectComplete, kSpsm, le, &params, nullptr, ZB_STATUS_INVALID_PARAMETERS},
        {"SPSM 0", onConnectComplete, 0, le, &params, &cid, ZB_STATUS_INVALID_PARAMETERS},
        {"SPSM 0x100", onConnectComplete, 0x100, le, &params, &cid, ZB_STATUS_INVALID_PARAMETERS},
        {"no LE link", onConnectComplete, kSpsm, nullptr, &params, &cid, ZB_STATUS_INVALID_HANDLE},
        {"MTU above 2048", onConnectComplete, kSpsm, le, &bigMtu, &cid, ZB_STATUS_NO_RESOURCES},
        {"MTU below MPS", onConnectComplete, kSpsm, le, &smallMtu, &cid, ZB_STATUS_INVALID_PARAMETERS},
    };
    const uint32_t before = channelsInUse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LE_L2CAP_Connect(c.cb, onDisconnect, onReceive, c.spsm, c.link, c.p, c.out), c.expected);
        EXPECT_EQ(channelsInUse(), before);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logHas("MTU must be equal or greater than MPS (MPS=100, MTU=50)"));
}

TEST_F(Le, ConnectSendsRequestAndOpensOnSuccessfulResponse) {
    uint16_t cid = 0;
    ASSERT_EQ(LE_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kSpsm, le, &params, &cid), ZB_OK);
    const Bytes req = sentOne();
    ASSERT_EQ(req.size(), 14u);
    const uint8_t id = req[1];
    EXPECT_NE(id, 0);
    EXPECT_EQ(req, command(LE_SIGNAL_CONNECT_REQ, id, {kSpsm, cid, 512, 100, 10}));
    EXPECT_EQ(channel(cid)->dynamicPart->state, 1);

    recv(command(LE_SIGNAL_CONNECT_RSP, id, {0x0047, 1000, 23, 5, 0}));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'c');
    EXPECT_EQ(g_events[0].cid, cid);
    EXPECT_EQ(g_events[0].a, 512);
    EXPECT_EQ(g_events[0].b, 322);
    EXPECT_EQ(g_events[0].status, ZB_OK);
    ZB_L2CAP_CHANNEL* ch = channel(cid);
    EXPECT_EQ(ch->dynamicPart->state, 4);
    EXPECT_EQ(ch->dynamicPart->remoteCid, 0x0047);
    EXPECT_EQ(LE_L2CAP_GetRemoteCredits(ch), 5u);
    EXPECT_NE(BT_L2CAP_Queue_Find(cid), nullptr);
    // The link's reassembly follows the new channel's MTU.
    ASSERT_NE(ZB_Sar_GetReassembly(le, false), nullptr);
    EXPECT_GE(ZB_Sar_GetReassembly(le, false)->bufferSize, 512);
}

TEST_F(Le, RequestThatCannotBeSentLeavesNoChannel) {
    le->le.state = ZB_HCI_CONN_DISC_IN_PROGRESS;
    const uint32_t before = channelsInUse();
    uint16_t cid = 0;
    EXPECT_NE(LE_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kSpsm, le, &params, &cid), ZB_OK);
    EXPECT_EQ(channelsInUse(), before);
    EXPECT_TRUE(g_events.empty());
    le->le.state = ZB_HCI_CONN_CONNECTED;
}

TEST_F(Le, ResponsesThatFailCloseTheChannelOnce) {
    struct Case {
        const char* name;
        uint16_t destinationCid;
        uint16_t result;
        ZB_STATUS status;
    };
    const std::vector<Case> cases = {
        {"destination CID out of range", 0x0030, 0, ZB_L2CAP_LE_INVALID_SOURCE_CID},
        {"no resources", 0, LE_L2CAP_RESULT_NO_RESOURCES, ZB_L2CAP_LE_NO_RESOURCES},
        {"SPSM not supported", 0, LE_L2CAP_RESULT_SPSM_NOT_SUPPORTED, ZB_L2CAP_LE_LE_PSM_NOT_SUPPORTED},
        {"authorization", 0, LE_L2CAP_RESULT_INSUFFICIENT_AUTHORIZATION, ZB_L2CAP_LE_INSUFFICIENT_AUTHORIZATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_events.clear();
        uint16_t cid = 0;
        ASSERT_EQ(LE_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kSpsm, le, &params, &cid), ZB_OK);
        const uint8_t id = sentOne().at(1);
        recv(command(LE_SIGNAL_CONNECT_RSP, uint8_t(id + 1), {0x0041, 100, 50, 1, 0}));
        EXPECT_TRUE(g_events.empty()); // unknown identifier: ignored
        recv(command(LE_SIGNAL_CONNECT_RSP, id, {c.destinationCid, 100, 50, 1, c.result}));
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].kind, 'c');
        EXPECT_EQ(g_events[0].status, c.status);
        EXPECT_EQ(g_events[0].a, 0);
        EXPECT_EQ(channel(cid), nullptr);
        recv(command(LE_SIGNAL_CONNECT_RSP, id, {0x0041, 100, 50, 1, 0}));
        EXPECT_EQ(g_events.size(), 1u);
    }
}

TEST_F(Le, PeerAskingForSecurityStartsPairingAndTheRequestIsResent) {
    uint16_t cid = 0;
    ASSERT_EQ(LE_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kSpsm, le, &params, &cid), ZB_OK);
    const Bytes first = sentOne();
    const uint8_t id = first[1];
    recv(command(LE_SIGNAL_CONNECT_RSP, id, {0, 0, 0, 0, LE_L2CAP_RESULT_INSUFFICIENT_AUTHENTICATION}));
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(LE_SMP_IsPairingInProgress(le));
    EXPECT_EQ(channel(cid)->dynamicPart->state, 1);
    ASSERT_NE(le->le.pairingWaitQueue, nullptr);
    EXPECT_EQ(ZB_Queue_Count(le->le.pairingWaitQueue), 1u);
    EXPECT_TRUE(sent().empty());

    LE_SMP_PairingComplete(le, ZB_OK, true);
    EXPECT_EQ(sentOne(), first); // same identifier, same values
    EXPECT_EQ(le->le.pairingWaitQueue, nullptr);

    recv(command(LE_SIGNAL_CONNECT_RSP, id, {0x0044, 256, 64, 2, 0}));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'c');
    EXPECT_EQ(g_events[0].status, ZB_OK);
    EXPECT_EQ(channel(cid)->dynamicPart->state, 4);
}

TEST_F(Le, FailedPairingEndsEveryWaitingChannelWithItsStatus) {
    uint16_t a = 0, b = 0;
    ASSERT_EQ(LE_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kSpsm, le, &params, &a), ZB_OK);
    ASSERT_EQ(LE_L2CAP_Connect(onConnectComplete, onDisconnect, onReceive, kSpsm, le, &params, &b), ZB_OK);
    const std::vector<Bytes> reqs = sent();
    ASSERT_EQ(reqs.size(), 2u);
    recv(command(LE_SIGNAL_CONNECT_RSP, reqs[0][1], {0, 0, 0, 0, LE_L2CAP_RESULT_INSUFFICIENT_ENCRYPTION}));
    recv(command(LE_SIGNAL_CONNECT_RSP, reqs[1][1], {0, 0, 0, 0, LE_L2CAP_RESULT_INSUFFICIENT_KEY_SIZE}));
    const ZB_STATUS failure = 1160;
    LE_SMP_PairingComplete(le, failure, false);
    ASSERT_EQ(g_events.size(), 2u);
    for (const Event& e : g_events) {
        EXPECT_EQ(e.kind, 'c');
        EXPECT_EQ(e.status, failure);
    }
    EXPECT_EQ(g_events[0].cid, a);
    EXPECT_EQ(g_events[1].cid, b);
    EXPECT_EQ(channel(a), nullptr);
    EXPECT_EQ(channel(b), nullptr);
    EXPECT_TRUE(sent().empty());
}

// ---- Disconnection --------------------------------------------------------------------------

TEST_F(Le, DisconnectRefusesWhatItCannotClose) {
    EXPECT_EQ(LE_L2CAP_Disconnect(ZB_L2CAP_CID_LE_SIGNALLING), ZB_STATUS_INVALID_CID);
    EXPECT_EQ(LE_L2CAP_Disconnect(0x0070), ZB_STATUS_CID_NOT_FOUND);
    recv(command(LE_SIGNAL_CONNECT_REQ, 3, {kSpsm, 0x0041, 300, 50, 3}));
    EXPECT_EQ(LE_L2CAP_Disconnect(g_events.at(0).cid), ZB_STATUS_INVALID_STATE); // not accepted yet
    EXPECT_TRUE(sent().empty());
}

TEST_F(Le, LocalDisconnectWaitsForTheResponse) {
    const uint16_t cid = acceptIncoming(0x0041, 300, 50, 3);
    ASSERT_NE(cid, 0);
    ASSERT_EQ(LE_L2CAP_Disconnect(cid), ZB_OK);
    const Bytes req = sentOne();
    EXPECT_EQ(req, command(LE_SIGNAL_DISCONNECT_REQ, req.at(1), {0x0041, cid}));
    EXPECT_EQ(channel(cid)->dynamicPart->state, 6);
    // A response naming other CIDs is not ours.
    recv(command(LE_SIGNAL_DISCONNECT_RSP, req[1], {0x0042, cid}));
    EXPECT_TRUE(g_events.empty());
    recv(command(LE_SIGNAL_DISCONNECT_RSP, req[1], {0x0041, cid}));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'd');
    EXPECT_EQ(g_events[0].status, ZB_L2CAP_DISCONNECT_LOCAL_REQUEST);
    EXPECT_EQ(channel(cid), nullptr);
}

TEST_F(Le, RemoteDisconnectIsAnsweredAndClosesOnce) {
    const uint16_t cid = acceptIncoming(0x0041, 300, 50, 3);
    ASSERT_NE(cid, 0);
    recv(command(LE_SIGNAL_DISCONNECT_REQ, 5, {cid, 0x0042})); // wrong source CID
    EXPECT_TRUE(sent().empty());
    EXPECT_NE(channel(cid), nullptr);
    recv(command(LE_SIGNAL_DISCONNECT_REQ, 5, {cid, 0x0041}));
    EXPECT_EQ(sentOne(), command(LE_SIGNAL_DISCONNECT_RSP, 5, {cid, 0x0041}));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, 'd');
    EXPECT_EQ(g_events[0].status, ZB_L2CAP_DISCONNECT_REMOTE_REQUEST);
    // Repeated: the channel is gone, so the CID is rejected.
    recv(command(LE_SIGNAL_DISCONNECT_REQ, 6, {cid, 0x0041}));
    EXPECT_EQ(sentOne(), command(LE_SIGNAL_COMMAND_REJECT, 6, {LE_SIGNAL_REJECT_INVALID_CID, cid, 0x0041}));
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(Le, DisconnectRequestForAFixedCidIsRejected) {
    recv(command(LE_SIGNAL_DISCONNECT_REQ, 2, {ZB_L2CAP_CID_LE_SIGNALLING, 0x0041}));
    EXPECT_EQ(sentOne(),
              command(LE_SIGNAL_COMMAND_REJECT, 2, {LE_SIGNAL_REJECT_INVALID_CID, ZB_L2CAP_CID_LE_SIGNALLING, 0x0041}));
    EXPECT_NE(channel(ZB_L2CAP_CID_LE_SIGNALLING), nullptr);
}

// ---- The signalling channel's parser ---------------------------------------------------------

TEST_F(Le, SignallingParserDropsMisSizedCommandsAndRejectsUnknownOnes) {
    Bytes shortReq = command(LE_SIGNAL_CONNECT_REQ, 1, {kSpsm, 0x0041, 300, 50});
    recv(shortReq);
    Bytes lying = command(LE_SIGNAL_CONNECT_REQ, 1, {kSpsm, 0x0041, 300, 50, 3});
    lying[2] = 40; // announces more than the frame holds
    recv(lying);
    recv(Bytes{LE_SIGNAL_CONNECT_REQ, 1});
    // A command of the wrong size is logged and dropped without an answer.
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logHas("Invalid size in LE Connection Oriented L2CAP Channel connection request : 8"));
    EXPECT_TRUE(logHas("LE Signaling channel error : corrupted packet size"));
    EXPECT_TRUE(logHas("LE Signaling channel error : invalid packet size"));
    recv(command(0x7E, 4, {1}));
    EXPECT_EQ(sentOne(), command(LE_SIGNAL_COMMAND_REJECT, 4, {LE_SIGNAL_REJECT_NOT_UNDERSTOOD}));
}

TEST_F(Le, SignallingCommandsNeedAnLeLink) {
    const uint8_t addr[6] = {0, 0x1B, 0xDC, 0, 0, 9};
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(addr, ZB_HCI_CONN_CONNECTED);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(LE_SignalMan_LeCreditConnectionRequest(acl, 1, kSpsm, 0x40, 100, 50, 1), LE_SIGNALMAN_SEND_CHANN_REQ);
    EXPECT_EQ(LE_SignalMan_LeCreditConnectionResponse(acl, 1, 0x40, 100, 50, 1, 0), LE_SIGNALMAN_SEND_CHANN_RSP);
    EXPECT_EQ(LE_SignalMan_FlowControlCredit(acl, 1, 0x40, 1), LE_SIGNALMAN_FLOW_ERROR);
    EXPECT_EQ(LE_SignalMan_SendCommandReject(acl, 1, 0), LE_SIGNALMAN_SEND_REJECTED);
    EXPECT_EQ(LE_SignalMan_SendCommandRejectData(acl, 1, 0, 0, 0, 0), LE_SIGNALMAN_CMD_REJECT_ERROR);
    EXPECT_EQ(LE_SignalMan_DisconnectionRequest(acl, 1, 0x40, 0x41), LE_SIGNALMAN_DISC_REQ_ERROR);
    EXPECT_EQ(LE_SignalMan_DisconnectionResponse(acl, 1, 0x40, 0x41), LE_SIGNALMAN_DISC_RSP_ERROR);
    EXPECT_TRUE(logHas("This command is only available to LE devices."));
    EXPECT_TRUE(sent().empty());
    ZB_HCI_ReleaseConnection(acl);
}

} // namespace
