// LE pairing over HCI's fake transport with the SMP channel replaced by a
// recorder: the feature exchange's checks answer the reasons they give, a
// Keypress Notification is ignored, a second start is refused, the SMP
// time-out ends a pairing without a word on the channel; and two links of
// this one stack, one master and one slave, wired to each other, pair by
// each method to the same key, a wrong passkey failing at the confirm
// check, with no passkey or key in the log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/zb_smp_pairing_internal.h"
#include "bluetooth/stack/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Whether a logged message (the text after a line's time, process and
// subsystem) names `number` as a number of its own: the line headers'
// times and process ids hold digits of their own.
bool aMessageNames(const std::string& number) {
    const std::string text = hci_event_test::logText();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t header = line.find("] ");
        const std::string message = header == std::string::npos ? line : line.substr(header + 2);
        for (size_t at = message.find(number); at != std::string::npos; at = message.find(number, at + 1)) {
            const bool digitBefore = at > 0 && std::isdigit(static_cast<unsigned char>(message[at - 1]));
            const size_t after = at + number.size();
            const bool digitAfter = after < message.size() && std::isdigit(static_cast<unsigned char>(message[after]));
            if (!digitBefore && !digitAfter) return true;
        }
    }
    return false;
}

struct Sent {
    ZB_HCI_CONNECTION* connection;
    Bytes pdu;
};

std::vector<Sent> g_sent;
std::deque<Sent> g_air; // PDUs between the two wired links
bool g_wired = false;
ZB_HCI_CONNECTION* g_master = nullptr;
ZB_HCI_CONNECTION* g_slave = nullptr;

struct Completed {
    ZB_HCI_CONNECTION* connection;
    ZB_STATUS status;
};
std::vector<Completed> g_completed;

struct Display {
    Bytes peer;
    uint8_t kind;
    uint32_t value;
};
std::vector<Display> g_displays;
std::vector<Bytes> g_pairingRequests;

struct Stored {
    Bytes peer;
    uint32_t id;
};
std::vector<Stored> g_stored;
void onKeyStored(const uint8_t* peer, uint32_t id, const uint8_t*, uint16_t, void*) {
    g_stored.push_back({Bytes(peer, peer + 7), id});
}
// The controller's key requests the upper layer was asked for (EDIV of each).
std::vector<uint16_t> g_keyRequests;
void onKeyRequest(const uint8_t*, const uint8_t*, uint16_t ediv, void*) { g_keyRequests.push_back(ediv); }
const LE_SMP_SECURITY_CALLBACKS kKeyStore = {onKeyRequest, nullptr, onKeyStored};

// The channel's answer to the next sends (0 takes them).
ZB_STATUS g_sendAnswer = ZB_OK;
// Rewrites a PDU on its way between the wired links (a peer that says otherwise).
std::function<void(Bytes&)> g_onAir;

ZB_STATUS recordSend(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length) {
    if (g_sendAnswer != ZB_OK) return g_sendAnswer;
    g_sent.push_back({connection, Bytes(pdu, pdu + length)});
    if (g_wired) {
        g_air.push_back({connection == g_master ? g_slave : g_master, Bytes(pdu, pdu + length)});
        if (g_onAir) g_onAir(g_air.back().pdu);
    }
    return ZB_OK;
}
void localAddress(ZB_HCI_CONNECTION* connection, uint8_t* typed) {
    // Each wired link's local address is the other link's peer address.
    ZB_HCI_CONNECTION* other = connection == g_master ? g_slave : g_master;
    if (g_wired && other != nullptr) std::memcpy(typed, other->le.addr, 7);
    else std::memset(typed, 0, 7);
}
void identity(uint8_t* typed) {
    const uint8_t id[7] = {0, 0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    std::memcpy(typed, id, 7);
}
uint8_t bondable(void) { return 1; }
bool g_linkReady = true;
bool linkReady(ZB_HCI_CONNECTION*) { return g_linkReady; }
// The peer's link-layer version and company; version 0: unknown.
uint8_t g_peerVersion = 0;
uint16_t g_peerCompany = 0;
bool remoteVersion(ZB_HCI_CONNECTION*, uint8_t* version, uint16_t* company) {
    *version = g_peerVersion;
    *company = g_peerCompany;
    return g_peerVersion != 0;
}
void completed(ZB_HCI_CONNECTION* connection, ZB_STATUS status) { g_completed.push_back({connection, status}); }

const LE_SMP_CHANNEL_OPS kOps = {
    .send = recordSend,
    .openChannel = nullptr,
    .closeChannel = nullptr,
    .leSupported = nullptr,
    .bondable = bondable,
    .linkReady = linkReady,
    .remoteVersion = remoteVersion,
    .localAddress = localAddress,
    .identityAddress = identity,
    .companionVersions = nullptr,
    .pairingComplete = completed,
};

std::vector<uint8_t> g_securityRequests; // the MITM bit of each
void onSecurityRequest(const uint8_t*, uint8_t mitm, void*) { g_securityRequests.push_back(mitm); }
void onPairingRequest(const uint8_t* peer, void*) { g_pairingRequests.emplace_back(peer, peer + 7); }
void onDisplay(const uint8_t* peer, uint8_t kind, const uint32_t* value, void*) {
    g_displays.push_back({Bytes(peer, peer + 7), kind, *value});
}

const uint8_t kIr[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kEr[16] = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0};

class SmpPairing : public hci_event_test::HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        g_sent.clear();
        g_air.clear();
        g_completed.clear();
        g_displays.clear();
        g_pairingRequests.clear();
        g_securityRequests.clear();
        g_sendAnswer = ZB_OK;
        g_linkReady = true;
        g_peerVersion = 0;
        g_peerCompany = 0;
        g_wired = false;
        g_onAir = nullptr;
        LE_SMP_ResetPairing();
        LE_SMP_ResetEncryption();
        LE_SMP_SetChannelOps(&kOps);
        ASSERT_EQ(LE_SMP_SetRootKeys(kIr, kIr, kEr, kIr), ZB_OK);
        ASSERT_EQ(LE_SMP_RegisterPairingCallbacks(onSecurityRequest, onPairingRequest, onDisplay, nullptr), ZB_OK);
        g_slave = hci_event_test::connectedLe(0x0B, 0x0041);
        g_slave->le.role = ZB_HCI_ROLE_SLAVE;
        g_master = hci_event_test::connectedLe(0x0A, 0x0040);
        g_master->le.role = 0;
    }
    void TearDown() override {
        LE_SMP_ResetPairing();
        LE_SMP_ResetEncryption();
        LE_SMP_SetChannelOps(nullptr);
        for (ZB_HCI_CONNECTION* c : {g_master, g_slave}) ZB_HCI_ReleaseConnection(c);
        g_master = g_slave = nullptr;
        HciFixture::TearDown();
    }

    static void receive(ZB_HCI_CONNECTION* c, const Bytes& pdu) {
        LE_SMP_ReceivePdu(c, pdu.data(), uint16_t(pdu.size()));
        ZB_Dispatch_RunPending();
    }
    // The reason of the one Pairing Failed sent, or -1.
    static int failedReason() {
        for (const Sent& s : g_sent)
            if (s.pdu.size() == 2 && s.pdu[0] == SMP_PAIRING_FAILED) return s.pdu[1];
        return -1;
    }
    // Carries the PDUs between the wired links until the air is quiet,
    // answering display requests as `answer` says.
    void run(const std::function<void(const Display&)>& answer) {
        size_t& seen = answered_;
        for (int guard = 0; guard < 1000; ++guard) {
            ZB_Dispatch_RunPending();
            while (seen < g_displays.size()) answer(g_displays[seen++]);
            if (g_air.empty()) {
                ZB_Dispatch_RunPending();
                if (g_air.empty() && seen == g_displays.size()) return;
                continue;
            }
            Sent s = g_air.front();
            g_air.pop_front();
            LE_SMP_ReceivePdu(s.connection, s.pdu.data(), uint16_t(s.pdu.size()));
        }
        FAIL() << "the pairing did not settle";
    }
    // Both wired links registered afresh with one IO capability.
    void startWired(bool sc, uint8_t input, uint8_t output) {
        LE_SMP_ResetPairing();
        ASSERT_EQ(LE_SMP_RegisterPairingCallbacks(onSecurityRequest, onPairingRequest, onDisplay, nullptr), ZB_OK);
        (void)LE_SMP_UnregisterSecurityCallbacks(&kKeyStore);
        ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kKeyStore, nullptr, input, output, sc ? 1 : 0, 0), ZB_OK);
        // The keys left with the unregistration; the upper layer gives them again.
        ASSERT_EQ(LE_SMP_SetRootKeys(kIr, kIr, kEr, kIr), ZB_OK);
        g_wired = true;
        g_sent.clear();
        g_air.clear();
        g_completed.clear();
        g_displays.clear();
        g_pairingRequests.clear();
        g_stored.clear();
        g_keyRequests.clear();
        answered_ = 0;
        hci_event_test::gTx.clear();
        g_master->le.encryptionState = ZB_HCI_LE_ENC_OFF; // an earlier case's encryption never completed
        g_slave->le.encryptionState = ZB_HCI_LE_ENC_OFF;
    }
    // The master asks, the slave's upper layer accepts, displays are answered.
    void pairToKeyReady(const std::function<void(const Display&)>& answer) {
        ASSERT_EQ(ZB_SMP_StartPairing(g_master, 1), ZB_OK);
        run(answer);
        ASSERT_EQ(g_pairingRequests.size(), 1u);
        ASSERT_EQ(LE_SMP_PairingRequestReply(slaveAddr(), 1, 0x05), ZB_OK);
        run(answer);
    }
    void endWired() {
        // The controller takes the command (Command Status), so the next case's goes out.
        hci_event_test::deliverEvent({0x0F, 0x04, 0x00, 0x01, 0x19, 0x20});
        LE_SMP_ResetPairing();
        (void)LE_SMP_UnregisterSecurityCallbacks(&kKeyStore);
        g_wired = false;
        g_air.clear();
    }
    static std::vector<uint32_t> storedFor(const ZB_HCI_CONNECTION* c) {
        std::vector<uint32_t> ids;
        for (const Stored& k : g_stored)
            if (std::memcmp(k.peer.data(), c->le.addr, 7) == 0) ids.push_back(k.id);
        return ids;
    }
    static const uint8_t* masterAddr() { return g_master->le.addr; }
    size_t answered_ = 0; // display requests answered so far
    static const uint8_t* slaveAddr() { return g_slave->le.addr; }
};

Bytes request(uint8_t io, uint8_t oob, uint8_t auth, uint8_t keySize, uint8_t init, uint8_t resp) {
    return {SMP_PAIRING_REQUEST, io, oob, auth, keySize, init, resp};
}

TEST_F(SmpPairing, PairingRequestChecksAnswerTheirReasons) {
    struct Case {
        const char* name;
        Bytes pdu;
        int reason; // -1: accepted, the upper layer is asked
        bool record = true; // a pairing record was made, so its end is reported
    } cases[] = {
        {"short", {SMP_PAIRING_REQUEST, 3, 0, 1, 16, 3}, 8, false},
        {"long", {SMP_PAIRING_REQUEST, 3, 0, 1, 16, 3, 3, 0}, 8, false},
        {"IO capability 5", request(5, 0, 1, 16, 3, 3), 3},
        {"OOB flag 2", request(3, 2, 1, 16, 3, 3), 8},
        {"key size 6", request(3, 0, 1, 6, 3, 3), 6},
        {"initiator keys 16", request(3, 0, 1, 16, 16, 3), 8},
        {"responder keys 16", request(3, 0, 1, 16, 3, 16), 8},
        {"reserved AuthReq bits", request(3, 0, 0xC1, 16, 3, 3), -1},
        {"key size 20", request(3, 0, 1, 20, 3, 3), -1},
        {"key size 7, the least allowed", request(3, 0, 1, 7, 3, 3), -1},
        {"IO capability 4, keyboard and display", request(4, 0, 1, 16, 3, 3), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_completed.clear();
        g_pairingRequests.clear();
        receive(g_slave, c.pdu);
        EXPECT_EQ(failedReason(), c.reason);
        if (c.reason < 0) {
            EXPECT_EQ(g_pairingRequests.size(), 1u);
            EXPECT_TRUE(LE_SMP_ConnectionIsPairing(g_slave));
            ASSERT_EQ(LE_SMP_CancelPairing(slaveAddr()), ZB_OK);
            EXPECT_EQ(failedReason(), 8);
        }
        // Either way no record is left, and one that was made reported its end once.
        EXPECT_FALSE(LE_SMP_ConnectionIsPairing(g_slave));
        ASSERT_EQ(g_completed.size(), c.record ? 1u : 0u);
        if (!c.record) continue;
        EXPECT_EQ(g_completed[0].status, c.reason < 0 ? ZB_LE_SECURITY_UNSPECIFIED_REASON
                                                       : SMP_ReasonStatus(uint8_t(c.reason)));
    }
}

TEST_F(SmpPairing, PduOutOfPlaceFailsAndOthersAreIgnored) {
    // A Pairing Response to a slave, or without a request.
    receive(g_slave, {SMP_PAIRING_RESPONSE, 3, 0, 1, 16, 3, 3});
    EXPECT_EQ(failedReason(), 8);
    g_sent.clear();
    receive(g_master, {SMP_PAIRING_RESPONSE, 3, 0, 1, 16, 3, 3});
    EXPECT_EQ(failedReason(), 8);
    g_sent.clear();
    // A confirm without a pairing.
    receive(g_master, Bytes(17, SMP_PAIRING_CONFIRM));
    EXPECT_EQ(failedReason(), 8);
    g_sent.clear();
    // A second Pairing Request while the first waits for the upper layer.
    receive(g_slave, request(3, 0, 1, 16, 3, 3));
    EXPECT_EQ(failedReason(), -1);
    receive(g_slave, request(3, 0, 1, 16, 3, 3));
    EXPECT_EQ(failedReason(), 8);
    EXPECT_FALSE(LE_SMP_ConnectionIsPairing(g_slave));
    g_sent.clear();
    g_completed.clear();
    // Keypress Notification, code 0, codes above 13, an empty PDU: nothing.
    for (const Bytes& pdu : {Bytes{14, 0}, Bytes{0}, Bytes{15, 1, 2}, Bytes{0xFF}, Bytes{}}) receive(g_slave, pdu);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(g_completed.empty());
}

TEST_F(SmpPairing, StartingTwiceAnswersInProgressAndRootKeysAreNeeded) {
    ASSERT_EQ(ZB_SMP_StartPairing(g_master, 1), ZB_OK);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].pdu, (Bytes{SMP_PAIRING_REQUEST, LE_SMP_IO_NO_INPUT_NO_OUTPUT, 0, 0x0D, 16, 3, 3}));
    EXPECT_EQ(ZB_SMP_StartPairing(g_master, 1), ZB_LE_SECURITY_IN_PROGRESS);
    EXPECT_TRUE(hci_event_test::logHas("Cannot ask for pairing, device is already in state SMP_STATE_PAIRING_REQ."));
    EXPECT_EQ(g_sent.size(), 1u);
    // The slave asks with a Security Request, and only once.
    ASSERT_EQ(ZB_SMP_StartPairing(g_slave, 0), ZB_OK);
    EXPECT_EQ(g_sent.back().pdu, (Bytes{SMP_SECURITY_REQUEST, 0x09}));
    EXPECT_EQ(ZB_SMP_StartPairing(g_slave, 0), ZB_LE_SECURITY_IN_PROGRESS);
    EXPECT_TRUE(hci_event_test::logHas("Cannot send a security request, device is in state SMP_STATE_SEC_REQ."));
    const uint8_t zero[16] = {};
    LE_SMP_ResetPairing();
    ASSERT_EQ(LE_SMP_SetRootKeys(zero, zero, zero, zero), ZB_OK);
    EXPECT_EQ(ZB_SMP_StartPairing(g_master, 0), ZB_LE_SECURITY_ERROR_NO_ROOT_KEYS);
    EXPECT_EQ(LE_SMP_PasskeyReply(masterAddr(), 1000000), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(SmpPairing, TheTimeOutEndsThePairingSilently) {
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "user answered" : "user silent");
        g_sent.clear();
        g_completed.clear();
        g_displays.clear();
        ASSERT_EQ(ZB_SMP_StartPairing(g_master, 0), ZB_OK);
        receive(g_master, {SMP_PAIRING_RESPONSE, LE_SMP_IO_NO_INPUT_NO_OUTPUT, 0, 0x01, 16, 3, 3});
        ASSERT_EQ(g_displays.size(), 1u); // legacy just works asks for a confirmation
        if (answered) ASSERT_EQ(LE_SMP_PasskeyReply(masterAddr(), 0), ZB_OK);
        const size_t sent = g_sent.size();
        hci_event_test::advanceTicks(299);
        EXPECT_TRUE(g_completed.empty());
        hci_event_test::advanceTicks(2);
        ASSERT_EQ(g_completed.size(), 1u);
        EXPECT_EQ(g_completed[0].status, answered ? ZB_LE_SECURITY_TIMEOUT : ZB_LE_SECURITY_TIMEOUT_USER_RSP);
        EXPECT_EQ(g_sent.size(), sent) << "nothing is sent at the time-out";
        EXPECT_FALSE(LE_SMP_ConnectionIsPairing(g_master));
    }
}

TEST(SmpMethod, IoCapabilitiesChooseTheMethod) {
    // Rows: initiator display only, display yes/no, keyboard only, none,
    // keyboard display; columns the responder's. J just works, I the
    // initiator shows, R the responder shows, B both enter, N compare.
    const char* legacy[5] = {"JJIJI", "JJIJI", "RRBJR", "JJJJJ", "RRIJI"};
    const char* secure[5] = {"JJIJI", "JNIJN", "RRBJR", "JJJJJ", "RNIJN"};
    const char letters[] = " JIRBON";
    for (uint8_t i = 0; i < 5; ++i) {
        for (uint8_t r = 0; r < 5; ++r) {
            EXPECT_EQ(letters[LE_SMP_SelectMethod(i, r, false)], legacy[i][r]) << int(i) << "/" << int(r);
            EXPECT_EQ(letters[LE_SMP_SelectMethod(i, r, true)], secure[i][r]) << int(i) << "/" << int(r);
        }
    }
}

// ---- Two wired links -------------------------------------------------------------------------

struct WiredCase {
    const char* name;
    uint8_t input, output; // of both sides
    bool sc;
    uint8_t method;
};

TEST_F(SmpPairing, WiredLinksPairToTheSameKeyByEachMethod) {
    const WiredCase cases[] = {
        {"legacy just works", 1, 16, false, SMP_METHOD_JUST_WORKS},
        {"legacy passkey, both enter", 3, 16, false, SMP_METHOD_PASSKEY_BOTH_ENTER},
        {"secure just works", 1, 16, true, SMP_METHOD_JUST_WORKS},
        {"secure passkey, both enter", 3, 16, true, SMP_METHOD_PASSKEY_BOTH_ENTER},
        {"secure numeric comparison", 2, 32, true, SMP_METHOD_NUMERIC_COMPARISON},
    };
    const uint32_t passkey = 4242;
    for (const WiredCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWired(c.sc, c.input, c.output));
        std::vector<uint32_t> compared;
        // Each link answers its own display requests (a display names the link by its peer).
        auto answer = [&](const Display& d) {
            if (d.kind == LE_SMP_DISPLAY_COMPARE) compared.push_back(d.value);
            ASSERT_EQ(LE_SMP_PasskeyReply(d.peer.data(), d.kind == LE_SMP_DISPLAY_ENTER_PASSKEY ? passkey : 0), ZB_OK);
        };
        ASSERT_NO_FATAL_FAILURE(pairToKeyReady(answer));
        EXPECT_EQ(failedReason(), -1);
        const ZB_SMP_PAIRING* m = SMP_FindPairing(g_master);
        const ZB_SMP_PAIRING* s = SMP_FindPairing(g_slave);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(m->method, c.method);
        EXPECT_EQ(s->method, c.method);
        EXPECT_EQ(m->state, SMP_STATE_KEY_READY);
        EXPECT_EQ(s->state, SMP_STATE_KEY_READY);
        if (c.method == SMP_METHOD_NUMERIC_COMPARISON) {
            ASSERT_EQ(compared.size(), 2u);
            EXPECT_EQ(compared[0], compared[1]);
            EXPECT_LT(compared[0], 1000000u);
        }
        if (c.sc && c.method == SMP_METHOD_PASSKEY_BOTH_ENTER) {
            size_t confirms = 0;
            for (const Sent& p : g_sent)
                if (p.connection == g_master && p.pdu[0] == SMP_PAIRING_CONFIRM) ++confirms;
            EXPECT_EQ(confirms, 20u) << "twenty passkey rounds";
        }
        // The slave answers its controller with the key the master starts encryption with.
        uint8_t key[16], size = 0, type = 0;
        ASSERT_TRUE(SMP_PairingKeyForLtkRequest(g_slave, key, &size, &type));
        ASSERT_FALSE(hci_event_test::gTx.empty());
        const Bytes& start = hci_event_test::gTx.back().payload;
        ASSERT_GE(start.size(), 16u);
        EXPECT_EQ(Bytes(start.end() - 16, start.end()), Bytes(key, key + 16)) << "the same key on both links";
        EXPECT_EQ(type, uint8_t((c.sc ? 2 : 0) + (c.method == SMP_METHOD_JUST_WORKS ? 0 : 1)));
        // Neither the passkey nor the key is ever logged.
        char hexKey[40];
        for (int i = 0; i < 16; ++i) std::snprintf(hexKey + 2 * i, 3, "%02x", key[i]);
        EXPECT_FALSE(hci_event_test::logHas(hexKey));
        char sixDigits[8];
        std::snprintf(sixDigits, sizeof sixDigits, "%06u", unsigned(passkey));
        EXPECT_FALSE(aMessageNames(std::to_string(passkey)));
        EXPECT_FALSE(aMessageNames(sixDigits));
        endWired();
    }
}

TEST_F(SmpPairing, AWrongPasskeyFailsAtTheConfirmCheck) {
    for (bool sc : {false, true}) {
        SCOPED_TRACE(sc ? "secure connections" : "legacy");
        ASSERT_NO_FATAL_FAILURE(startWired(sc, 3, 16));
        auto answer = [&](const Display& d) {
            const bool atMaster = std::memcmp(d.peer.data(), masterAddr(), 7) == 0;
            ASSERT_EQ(LE_SMP_PasskeyReply(d.peer.data(), atMaster ? 123456 : 123457), ZB_OK);
        };
        ASSERT_NO_FATAL_FAILURE(pairToKeyReady(answer));
        EXPECT_EQ(failedReason(), SMP_REASON_CONFIRM_VALUE_FAILED);
        ASSERT_EQ(g_completed.size(), 2u);
        for (const Completed& c : g_completed) EXPECT_EQ(c.status, ZB_LE_SECURITY_CONFIRM_VALUE_FAILED);
        EXPECT_FALSE(LE_SMP_ConnectionIsPairing(g_master));
        EXPECT_FALSE(LE_SMP_ConnectionIsPairing(g_slave));
        endWired();
    }
}

// ---- Key distribution ------------------------------------------------------------------------

void justWorks(const Display& d) { ASSERT_EQ(LE_SMP_PasskeyReply(d.peer.data(), 0), ZB_OK); }

// The slave's controller asks for the key while the link pairs: EDIV 0 and
// Rand 0 are the pairing's to answer, with its key or a refusal; any other
// request goes to the upper layer.
TEST_F(SmpPairing, TheControllersKeyRequestDuringAPairingIsAnsweredByThePairing) {
    constexpr uint16_t kReply = 0x201A, kNegativeReply = 0x201B;
    const uint8_t zeroRand[8] = {};
    const uint8_t someRand[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        bool keyReady;
        bool replyRefused; // the controller does not list LE Long Term Key Request Reply
        const uint8_t* rand;
        uint16_t ediv;
        int answer; // the command sent (-1: none)
        size_t upperLayerAsked;
    } cases[] = {
        {"no key yet", false, false, zeroRand, 0, kNegativeReply, 0},
        {"the key ready", true, false, zeroRand, 0, kReply, 0},
        {"the reply cannot be sent", true, true, zeroRand, 0, -1, 0},
        {"a stored key asked for", true, false, someRand, 0x1234, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWired(false, 1, 16));
        if (c.keyReady) {
            ASSERT_NO_FATAL_FAILURE(pairToKeyReady(justWorks));
            // The controller takes the master's LE Enable Encryption, so the slave's answer goes out.
            hci_event_test::deliverEvent({0x0F, 0x04, 0x00, 0x01, 0x19, 0x20});
        } else {
            ASSERT_EQ(ZB_SMP_StartPairing(g_master, 1), ZB_OK);
            run(justWorks);
            ASSERT_EQ(g_pairingRequests.size(), 1u) << "the slave waits for its upper layer";
        }
        ASSERT_TRUE(LE_SMP_ConnectionIsPairing(g_slave));
        if (c.replyRefused) ZB_HCI_SetCommandMaskBit(0x1C02, false);
        hci_event_test::gTx.clear();
        LE_SMP_HandleLtkRequest(g_slave->lmHandle, c.rand, c.ediv);
        ZB_HCI_SetCommandMaskBit(0x1C02, true);
        std::vector<int> sent;
        for (const hci_event_test::TxPacket& t : hci_event_test::gTx) sent.push_back(t.handleOrOpcode);
        EXPECT_EQ(sent, c.answer < 0 ? std::vector<int>{} : std::vector<int>{c.answer});
        EXPECT_EQ(g_keyRequests.size(), c.upperLayerAsked);
        endWired();
    }
}

// A peer whose largest key is shorter than ours gets a key of its size:
// the bytes beyond it are zero in the key the link is encrypted with, on
// whichever side the shorter size was offered. Secure Connections, whose
// checks do not cover the key size, lets the size be changed on the air.
TEST_F(SmpPairing, APeerOfferingAShorterKeyGetsAKeyOfItsSize) {
    constexpr uint16_t kLeStartEncryption = 0x2019, kLtkReply = 0x201A;
    const uint8_t zeroRand[8] = {};
    struct Case {
        const char* name;
        uint8_t shortened; // the PDU whose size is changed
        uint8_t size;
    } cases[] = {
        {"the slave offers 7", SMP_PAIRING_RESPONSE, 7},
        {"the slave offers 12", SMP_PAIRING_RESPONSE, 12},
        {"the master offers 7", SMP_PAIRING_REQUEST, 7},
        {"the master offers 15", SMP_PAIRING_REQUEST, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWired(true, 1, 16));
        g_onAir = [&](Bytes& pdu) {
            if (pdu.size() == 7 && pdu[0] == c.shortened) pdu[4] = c.size;
        };
        ASSERT_NO_FATAL_FAILURE(pairToKeyReady(justWorks));
        EXPECT_EQ(failedReason(), -1);
        Bytes key;
        if (c.shortened == SMP_PAIRING_RESPONSE) {
            // The master encrypts with the shortened key: LE Start Encryption's key is its last 16 bytes.
            ASSERT_FALSE(hci_event_test::gTx.empty());
            ASSERT_EQ(hci_event_test::gTx.back().handleOrOpcode, kLeStartEncryption);
            const Bytes& start = hci_event_test::gTx.back().payload;
            ASSERT_GE(start.size(), 16u);
            key.assign(start.end() - 16, start.end());
            uint8_t size = 0, type = 0, bonded = 0;
            ASSERT_TRUE(LE_SMP_GetLinkKeys(g_master, &size, &type, &bonded));
            EXPECT_EQ(size, c.size);
        } else {
            // The slave answers its controller's key request with the shortened key.
            hci_event_test::deliverEvent({0x0F, 0x04, 0x00, 0x01, 0x19, 0x20});
            hci_event_test::gTx.clear();
            LE_SMP_HandleLtkRequest(g_slave->lmHandle, zeroRand, 0);
            ASSERT_EQ(hci_event_test::gTx.size(), 1u);
            ASSERT_EQ(hci_event_test::gTx[0].handleOrOpcode, kLtkReply);
            const Bytes& reply = hci_event_test::gTx[0].payload;
            ASSERT_GE(reply.size(), 16u);
            key.assign(reply.end() - 16, reply.end());
        }
        EXPECT_NE(Bytes(key.begin(), key.begin() + c.size), Bytes(c.size, 0)) << "the key's own bytes";
        EXPECT_EQ(Bytes(key.begin() + c.size, key.end()), Bytes(16 - c.size, 0)) << "the bytes beyond its size";
        g_onAir = nullptr;
        endWired();
    }
}

TEST_F(SmpPairing, LegacyPairingDistributesBothSidesKeysSlaveFirst) {
    ASSERT_NO_FATAL_FAILURE(startWired(false, 1, 16));
    ASSERT_NO_FATAL_FAILURE(pairToKeyReady(justWorks));
    g_sent.clear();
    // The slave's link encrypts first; its keys wait on the air until the master's does.
    LE_SMP_HandleEncryptionChange(ZB_OK, g_slave, 1);
    LE_SMP_HandleEncryptionChange(ZB_OK, g_master, 1);
    run(justWorks);
    std::vector<uint8_t> codes;
    for (const Sent& p : g_sent) codes.push_back(uint8_t((p.connection == g_master ? 0x80 : 0) | p.pdu[0]));
    EXPECT_EQ(codes, (std::vector<uint8_t>{6, 7, 8, 9, 0x86, 0x87, 0x88, 0x89}));
    ASSERT_EQ(g_completed.size(), 2u);
    for (const Completed& c : g_completed) EXPECT_EQ(c.status, ZB_OK);
    EXPECT_EQ(storedFor(g_slave), (std::vector<uint32_t>{6, 7, 8, 9, 0, 1, 2, 3, 4, 10, 11}));
    EXPECT_EQ(storedFor(g_master), (std::vector<uint32_t>{0, 1, 2, 3, 4, 10, 11, 6, 7, 8, 9}));
    endWired();
}

TEST_F(SmpPairing, SecureConnectionsStoresTheLtkAndSendsNoEncryptionInformation) {
    ASSERT_NO_FATAL_FAILURE(startWired(true, 1, 16));
    ASSERT_NO_FATAL_FAILURE(pairToKeyReady(justWorks));
    g_sent.clear();
    LE_SMP_HandleEncryptionChange(ZB_OK, g_slave, 1);
    LE_SMP_HandleEncryptionChange(ZB_OK, g_master, 1);
    run(justWorks);
    for (const Sent& p : g_sent) EXPECT_NE(p.pdu[0], SMP_ENCRYPTION_INFORMATION);
    ASSERT_EQ(g_completed.size(), 2u);
    EXPECT_EQ(storedFor(g_slave), (std::vector<uint32_t>{5, 7, 6, 10, 11}));
    EXPECT_EQ(storedFor(g_master), (std::vector<uint32_t>{10, 11, 5, 7, 6}));
    endWired();
}

Bytes pdu(uint8_t code, Bytes data) {
    data.insert(data.begin(), code);
    return data;
}

TEST_F(SmpPairing, TheMasterChecksTheKeysItReceives) {
    // A debug LTK as debug builds of some peers hand it out, as received.
    const Bytes debugLtk = {0xBF, 0x01, 0xFB, 0x9D, 0x4E, 0xF3, 0xBC, 0x36,
                            0xD8, 0x74, 0xF5, 0x39, 0x41, 0x38, 0x68, 0x4C};
    const Bytes ltk(16, 0x5C), irk(16, 0x1D), masterId = {0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes publicId = {0, 6, 5, 4, 3, 2, 1}, staticId = {1, 6, 5, 4, 3, 2, 0xC1}, badRandom = {1, 6, 5, 4, 3, 2, 0x41},
                zeroId = {0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<Bytes> pdus;
        ZB_STATUS status;
        std::vector<uint32_t> stored;
        Bytes knownIrk = {}; // the identity table's IRK for the identity, most significant first
    } cases[] = {
        {"public identity",
         {pdu(6, ltk), pdu(7, masterId), pdu(8, irk), pdu(9, publicId)},
         ZB_OK,
         {0, 1, 2, 3, 4, 10, 11, 6, 7, 8, 9}},
        {"static random identity", {pdu(6, ltk), pdu(7, masterId), pdu(8, irk), pdu(9, staticId)}, ZB_OK,
         {0, 1, 2, 3, 4, 10, 11, 6, 7, 8, 9}},
        {"debug LTK", {pdu(6, debugLtk), pdu(7, masterId), pdu(8, irk), pdu(9, publicId)},
         LE_SECURITY_ERROR_COMPROMISED_DEVICE, {}},
        {"random identity that is not static", {pdu(6, ltk), pdu(7, masterId), pdu(8, irk), pdu(9, badRandom)},
         ZB_LE_SECURITY_UNSPECIFIED_REASON, {0, 1, 2, 3, 4}},
        {"all-zero identity", {pdu(6, ltk), pdu(7, masterId), pdu(8, irk), pdu(9, zeroId)},
         ZB_LE_SECURITY_UNSPECIFIED_REASON, {0, 1, 2, 3, 4}},
        {"identification without its LTK", {pdu(7, masterId)}, ZB_LE_SECURITY_UNSPECIFIED_REASON, {}},
        {"address without its IRK", {pdu(9, publicId)}, ZB_LE_SECURITY_UNSPECIFIED_REASON, {}},
        {"short identification", {pdu(6, ltk), pdu(7, Bytes(9, 1))}, ZB_LE_SECURITY_UNSPECIFIED_REASON, {}},
        {"already paired with another IRK", {pdu(6, ltk), pdu(7, masterId), pdu(8, irk), pdu(9, publicId)},
         ZB_LE_SECURITY_ALREADY_PAIRED, {0, 1, 2, 3, 4}, Bytes(16, 0xEE)},
        {"paired before with the same IRK", {pdu(6, ltk), pdu(7, masterId), pdu(8, irk), pdu(9, publicId)}, ZB_OK,
         {0, 1, 2, 3, 4, 10, 11, 6, 7, 8, 9}, irk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWired(false, 1, 16));
        ASSERT_NO_FATAL_FAILURE(pairToKeyReady(justWorks));
        ZB_SMP_ClearIdentityKeys();
        const uint8_t identityTyped[7] = {0, 1, 2, 3, 4, 5, 6};
        if (!c.knownIrk.empty()) ASSERT_EQ(ZB_SMP_AddIdentityKey(identityTyped, c.knownIrk.data()), ZB_OK);
        g_wired = false; // the master hears only the keys below
        LE_SMP_HandleEncryptionChange(ZB_OK, g_master, 1);
        for (const Bytes& p : c.pdus) LE_SMP_ReceivePdu(g_master, p.data(), uint16_t(p.size()));
        ASSERT_EQ(g_completed.size(), 1u);
        EXPECT_EQ(g_completed[0].status, c.status);
        EXPECT_EQ(storedFor(g_master), c.stored);
        EXPECT_FALSE(LE_SMP_ConnectionIsPairing(g_master));
        g_master->le.hasIdentity = 0;
        ZB_SMP_ClearIdentityKeys();
        endWired();
    }
}

TEST_F(SmpPairing, KeysOnALinkThatIsNotEncryptedFail) {
    const struct {
        Bytes pdu;
        const char* line; // says which key was dropped
    } cases[] = {
        {pdu(SMP_ENCRYPTION_INFORMATION, Bytes(16, 7)), "The link is not encrypted, dumping LTK"},
        {pdu(SMP_MASTER_IDENTIFICATION, Bytes(10, 7)), "The link is not encrypted, dumping EDIV/Rand"},
        {pdu(SMP_IDENTITY_INFORMATION, Bytes(16, 7)), "The link is not encrypted, dumping IRK"},
        {pdu(SMP_IDENTITY_ADDRESS_INFORMATION, {0, 6, 5, 4, 3, 2, 1}),
         "The link is not encrypted, dumping Remote address"},
        {pdu(SMP_SIGNING_INFORMATION, Bytes(16, 7)), "The link is not encrypted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_NO_FATAL_FAILURE(startWired(false, 1, 16));
        ASSERT_NO_FATAL_FAILURE(pairToKeyReady(justWorks));
        g_wired = false;
        g_sent.clear();
        LE_SMP_ReceivePdu(g_slave, c.pdu.data(), uint16_t(c.pdu.size()));
        EXPECT_EQ(failedReason(), 8);
        ASSERT_EQ(g_completed.size(), 1u);
        EXPECT_EQ(g_completed[0].status, ZB_LE_SECURITY_UNSPECIFIED_REASON);
        EXPECT_TRUE(storedFor(g_slave).empty());
        EXPECT_TRUE(hci_event_test::logHas(c.line));
        endWired();
    }
}

// Secure Connections out of band: each side's data set reaches the other
// (as a second transport would carry it); a C that does not belong to the
// peer's key fails at the confirm check.
TEST_F(SmpPairing, SecureConnectionsOutOfBandPairsWithTheExchangedData) {
    for (bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt ? "the master's C corrupted" : "data as generated");
        ASSERT_NO_FATAL_FAILURE(startWired(true, 1, 16));
        ASSERT_EQ(LE_SMP_SetDeviceFlag(nullptr, 1), ZB_OK);
        LE_SMP_OOB_DATA masterData{}, slaveData{};
        ASSERT_EQ(LE_SMP_GenerateOobData(&masterData), ZB_OK);
        ASSERT_EQ(LE_SMP_GenerateOobData(&slaveData), ZB_OK);
        LE_SMP_OOB_DATA masterSent = masterData;
        if (corrupt) masterSent.c[0] ^= 1;
        auto answer = [&](const Display& d) {
            ASSERT_EQ(d.kind, LE_SMP_DISPLAY_SC_OOB);
            const bool atMaster = std::memcmp(d.peer.data(), masterAddr(), 7) == 0;
            const LE_SMP_OOB_DATA& own = atMaster ? masterData : slaveData;
            const LE_SMP_OOB_DATA& heard = atMaster ? slaveData : masterSent;
            ASSERT_EQ(LE_SMP_OobDataReply(d.peer.data(), heard.r, heard.c, &own), ZB_OK);
        };
        ASSERT_NO_FATAL_FAILURE(pairToKeyReady(answer));
        if (corrupt) {
            EXPECT_EQ(failedReason(), SMP_REASON_CONFIRM_VALUE_FAILED);
            ASSERT_EQ(g_completed.size(), 2u);
            for (const Completed& c : g_completed) EXPECT_EQ(c.status, ZB_LE_SECURITY_CONFIRM_VALUE_FAILED);
        } else {
            EXPECT_EQ(failedReason(), -1);
            const ZB_SMP_PAIRING* m = SMP_FindPairing(g_master);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->method, SMP_METHOD_OOB);
            EXPECT_EQ(m->state, SMP_STATE_KEY_READY);
            uint8_t key[16], size = 0, type = 0;
            ASSERT_TRUE(SMP_PairingKeyForLtkRequest(g_slave, key, &size, &type));
            EXPECT_EQ(type, 3);
            const Bytes& start = hci_event_test::gTx.back().payload;
            EXPECT_EQ(Bytes(start.end() - 16, start.end()), Bytes(key, key + 16));
        }
        LE_SMP_ClearOobTable();
        endWired();
    }
}

// The slave's stage after the master's public key, whose own public key the
// channel refuses: the stage's failure is named by the step that ran it, and
// the slave's pairing ends.
TEST_F(SmpPairing, AStageAfterThePeersPublicKeyThatFailsIsNamed) {
    struct StageCase {
        const char* name;
        bool oob;
        uint8_t input, output;
        const char* line;
    };
    const StageCase cases[] = {
        {"numeric comparison", false, 2, 32, "leSMPDeferredJustWorksNumComparPublicKey failed"},
        {"out of band", true, 1, 16, "leSMPDeferredOOBPublicKey failed"},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWired(true, c.input, c.output));
        LE_SMP_OOB_DATA masterData{}, slaveData{};
        if (c.oob) {
            ASSERT_EQ(LE_SMP_SetDeviceFlag(nullptr, 1), ZB_OK);
            ASSERT_EQ(LE_SMP_GenerateOobData(&masterData), ZB_OK);
            ASSERT_EQ(LE_SMP_GenerateOobData(&slaveData), ZB_OK);
        }
        // The slave answers its display at once; the master only once the
        // slave's answer is in, so the slave has its data when the key comes.
        std::vector<Display> masterDisplays;
        auto answerOne = [&](const Display& d) {
            if (c.oob) {
                const bool atMaster = std::memcmp(d.peer.data(), masterAddr(), 7) == 0;
                const LE_SMP_OOB_DATA& own = atMaster ? masterData : slaveData;
                const LE_SMP_OOB_DATA& heard = atMaster ? slaveData : masterData;
                ASSERT_EQ(LE_SMP_OobDataReply(d.peer.data(), heard.r, heard.c, &own), ZB_OK);
            } else {
                ASSERT_EQ(LE_SMP_PasskeyReply(d.peer.data(), 0), ZB_OK);
            }
        };
        auto answer = [&](const Display& d) {
            if (std::memcmp(d.peer.data(), masterAddr(), 7) == 0) masterDisplays.push_back(d);
            else answerOne(d);
        };
        // Once the master's public key is on its way, the channel refuses the slave's sends.
        g_onAir = [](Bytes& pdu) {
            if (!pdu.empty() && pdu[0] == SMP_PAIRING_PUBLIC_KEY && g_sent.back().connection == g_master)
                g_sendAnswer = ZB_STATUS_NO_RESOURCES;
        };
        ASSERT_EQ(ZB_SMP_StartPairing(g_master, 1), ZB_OK);
        run(answer);
        ASSERT_EQ(LE_SMP_PairingRequestReply(slaveAddr(), 1, 0x05), ZB_OK);
        run(answer);
        for (const Display& d : masterDisplays) answerOne(d);
        run(answer);
        g_onAir = nullptr;
        g_sendAnswer = ZB_OK;
        EXPECT_TRUE(hci_event_test::logHas(c.line)) << hci_event_test::logText();
        EXPECT_FALSE(LE_SMP_ConnectionIsPairing(g_slave));
        LE_SMP_ClearOobTable();
        endWired();
    }
}

TEST_F(SmpPairing, ASecurityRequestBeforeTheLinkIsReadyWaitsForIt) {
    g_linkReady = false;
    receive(g_master, {SMP_SECURITY_REQUEST, 0x0D});
    EXPECT_TRUE(g_securityRequests.empty());
    EXPECT_TRUE(LE_SMP_ConnectionIsPairing(g_master));
    g_linkReady = true;
    LE_SMP_LinkReady(g_master, ZB_OK);
    ZB_Dispatch_RunPending();
    EXPECT_EQ(g_securityRequests, (std::vector<uint8_t>{1}));
    // A second one while the first is answered is ignored.
    receive(g_master, {SMP_SECURITY_REQUEST, 0x0D});
    EXPECT_EQ(g_securityRequests.size(), 1u);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(SmpPairing, OlderPeersOfSomeMakersAreNotOfferedSecureConnections) {
    struct Case {
        uint8_t version;
        uint16_t company;
        uint8_t authReq;
    } cases[] = {{7, 2, 0x05}, {6, 13, 0x05}, {7, 90, 0x05}, {8, 2, 0x0D}, {7, 3, 0x0D}, {0, 0, 0x0D}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " company " << c.company);
        LE_SMP_ResetPairing();
        g_sent.clear();
        g_peerVersion = c.version;
        g_peerCompany = c.company;
        ASSERT_EQ(ZB_SMP_StartPairing(g_master, 1), ZB_OK);
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0].pdu[3], c.authReq);
    }
    // As slave its Security Request still carries SC.
    g_sent.clear();
    ASSERT_EQ(ZB_SMP_StartPairing(g_slave, 1), ZB_OK);
    EXPECT_EQ(g_sent.back().pdu, (Bytes{SMP_SECURITY_REQUEST, 0x0D}));
}

// A confirm the channel refuses ends the pairing with the channel's status,
// reported once; the record is gone before the step that sent it returns.
TEST_F(SmpPairing, AConfirmTheChannelRefusesEndsThePairingOnce) {
    ASSERT_EQ(ZB_SMP_StartPairing(g_master, 0), ZB_OK);
    receive(g_master, {SMP_PAIRING_RESPONSE, LE_SMP_IO_NO_INPUT_NO_OUTPUT, 0, 0x01, 16, 3, 3});
    ASSERT_EQ(g_displays.size(), 1u);
    g_sendAnswer = ZB_STATUS_NO_RESOURCES;
    ASSERT_EQ(LE_SMP_PasskeyReply(masterAddr(), 0), ZB_OK);
    ASSERT_EQ(g_completed.size(), 1u);
    EXPECT_EQ(g_completed[0].status, ZB_STATUS_NO_RESOURCES);
    EXPECT_FALSE(LE_SMP_ConnectionIsPairing(g_master));
}

} // namespace
