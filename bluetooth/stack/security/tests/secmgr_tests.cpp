// The classic security manager over HCI, against a scripted controller that
// answers Authentication Requested and Set Connection Encryption with
// Command Status and their events as each case tells it to, and a test
// security entity that records what it is asked and answers as told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/hci/tests/controller_features_support.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace {

using hci_event_test::gTx;
using Bytes = std::vector<uint8_t>;

// HCI opcodes hold the command group in the top six bits and the command in the low ten: 0x0411 is
// group 1, command 0x11. They are kept here as plain integers; on the wire the low byte goes
// first.
constexpr uint16_t kAuthenticate = 0x0411;
constexpr uint16_t kSetEncryption = 0x0413;
constexpr uint16_t kLinkKeyReply = 0x040B;
constexpr uint16_t kLinkKeyNegativeReply = 0x040C;
constexpr uint16_t kPinNegativeReply = 0x040E;
constexpr uint16_t kIoCapReply = 0x042B;
constexpr uint16_t kConfirmReply = 0x042C;
constexpr uint16_t kConfirmNegativeReply = 0x042D;
constexpr uint16_t kIoCapNegativeReply = 0x0434;

// Addresses are written most significant byte first, as the manager's API takes them; events carry
// them the other way round, so each one goes through wire() first.
const uint8_t kPeer[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x09};
const uint8_t kOther[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
const uint8_t kThird[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0B};

// ---- the test entity and database ----------------------------------------------------------

struct Entity {
    // Gates getLinkKey. A key notification sets it, so a pairing played by the controller makes
    // the next key lookup succeed.
    bool haveKey = false;
    uint32_t keyType = ZB_LINK_KEY_UNAUTHENTICATED_P192;
    uint32_t level = ZB_SEC_LEVEL_2;
    uint32_t mode = 2;
    uint8_t ioCapability = 1;
    std::vector<std::string> calls;
    // 0xEE is neither 0 nor 1, so finding it afterwards proves that no confirmation request
    // reached the entity.
    uint8_t lastMitm = 0xEE;
    ZB_STATUS lastPairingStatus = ZB_STATUS_NONE;
    std::vector<ZB_SECMGR_SERVICE_UUID> askedServices; // of the level queries
} g_entity;

// Keeps the order of the callbacks, which the pairing test compares as a whole list.
void call(const char* name) { g_entity.calls.push_back(name); }
void pairingStarted(const uint8_t*) { call("started"); }
void pairingComplete(const uint8_t*, ZB_STATUS s) {
    call("complete");
    g_entity.lastPairingStatus = s;
}
void ioCapabilityResponse(const uint8_t*, uint8_t, uint8_t, uint8_t) { call("io-response"); }
// Answers from inside the callback, so the reply command is already queued when the delivery of
// the request returns and the next runController finds it.
void ioCapabilityRequest(const uint8_t* address) {
    call("io-request");
    ZB_SECMGR_IoCapabilityReply(0, address, g_entity.ioCapability, 0);
}
// Returning false stands for having no stored key, and then the record is left untouched.
// Otherwise the key bytes are a fixed filler; only the type varies between cases.
bool getLinkKey(const uint8_t* address, ZB_LINK_KEY_RECORD* out) {
    if (!g_entity.haveKey) return false;
    std::memcpy(out->address, address, 6);
    std::memset(out->linkKey, 0x5A, 16);
    out->keyType = g_entity.keyType;
    return true;
}
// Keeps the type and drops the key bytes. This is how pairing afresh can satisfy a level: a stored
// type 4 key replaced by a notified type 5 one is what the manager reads on its next lookup.
ZB_STATUS linkKeyNotification(const uint8_t*, const uint8_t*, uint32_t type, uint8_t) {
    call("key");
    g_entity.haveKey = true;
    g_entity.keyType = type;
    return ZB_OK;
}
void pinCodeRequest(const uint8_t*) { call("pin"); }
// Records the flag but does not answer, so no confirmation reply ever comes from this entity; the
// tests end the dialogue by delivering Simple Pairing Complete themselves.
void userConfirmationRequest(const uint8_t*, uint32_t, uint8_t mitm) {
    call("confirm");
    g_entity.lastMitm = mitm;
}
void passkeyRequest(const uint8_t*) { call("passkey"); }
void keypress(const uint8_t*, uint8_t) {}
void passkeyNotification(const uint8_t*, uint32_t) {}
void oobRequest(const uint8_t*) { call("oob"); }
void keyRefresh(ZB_STATUS, const uint8_t*) {}
void encryptionChange(ZB_STATUS, const uint8_t*, uint8_t) { call("encryption"); }

// Filled by position. Several callbacks share one signature, for example pairingStarted,
// pinCodeRequest and passkeyRequest, so swapping two of them would compile and only show as wrong
// names in the call list.
const ZB_SECMGR_ESE kEntity = {pairingStarted,  pairingComplete, ioCapabilityResponse, ioCapabilityRequest,
                               getLinkKey,      linkKeyNotification, pinCodeRequest,   userConfirmationRequest,
                               passkeyRequest,  keypress,        passkeyNotification,  oobRequest,
                               nullptr,         keyRefresh,      encryptionChange};
// Mode and level are read from g_entity at the moment of the query, so a test can change them
// between steps without registering the database again.
uint32_t securityMode() { return g_entity.mode; }
uint32_t securityLevel(ZB_SECMGR_SERVICE_UUID service, const uint8_t*) {
    g_entity.askedServices.push_back(service);
    return g_entity.level;
}
const ZB_SECMGR_SECURITY_DB kDatabase = {securityMode, securityLevel};

// ---- the scripted controller -----------------------------------------------------------------

struct Controller {
    // The enforcement table fills these members by position: {0x05, 0, 1, false, 4} fails the
    // authentication and leaves encryption working. Reordering the members would silently change
    // what the rows mean.
    uint8_t authError = 0;       // HCI error of Authentication Complete
    uint8_t encryptionError = 0; // of Encryption Change
    uint8_t encryptionOn = 1;    // the value Encryption Change reports
    bool pairOnAuthenticate = false; // a new key is notified before Authentication Complete
    // Used only when pairOnAuthenticate is set. The new key may still be too weak for the level,
    // which is how a pairing that does not help is played.
    uint8_t notifiedKeyType = 4;
} g_ctl;

// A copy of each command the controller has seen. runController empties gTx when it finishes, so
// the checks read this list instead.
struct Sent {
    uint16_t opcode;
    Bytes params;
};
std::vector<Sent> g_sent;

// Runs the dispatcher after the event, so that work the handler deferred is done, and any further
// command queued, before the caller's next step.
void deliver(Bytes event) {
    hci_event_test::deliverEvent(event);
    ZB_Dispatch_RunPending();
}
// The payload is status 0, one command credit and the opcode low byte first: 0x0411 goes out as
// 0x11, 0x04.
void commandStatus(uint16_t opcode) { deliver({0x0F, 4, 0, 1, uint8_t(opcode), uint8_t(opcode >> 8)}); }

// A reverse iterator refers to the element before its base, so starting at address + 6 yields
// address[5] first. kPeer becomes 09 00 00 DC 1B 00.
Bytes wire(const uint8_t* address) { return Bytes(std::reverse_iterator(address + 6), std::reverse_iterator(address)); }

// Answers each queued command in turn. Answering one may queue another, so the size is read again
// each round: Set Connection Encryption, sent once authentication completes, is answered within
// the same call. The limit of 100 stops an exchange that would otherwise never end.
void runController() {
    for (size_t done = 0; done < gTx.size() && done < 100; ++done) {
        // Taken by value because the events delivered below can append to gTx while this packet is
        // still in use.
        const hci_event_test::TxPacket p = gTx[done];
        if (p.type != ZB_HCI_PKT_COMMAND) continue;
        const uint16_t op = p.handleOrOpcode;
        const Bytes a = p.payload;
        g_sent.push_back({op, a});
        if (op == kAuthenticate) {
            commandStatus(op);
            // The key has to arrive before Authentication Complete, so that the manager already
            // sees the new type when it judges the result. The event names kPeer whatever handle
            // was authenticated, so this option suits only links to that device.
            if (g_ctl.pairOnAuthenticate) {
                // Length 23 is the address (6), the key (16) and the key type (1).
                Bytes k = {0x18, 23};
                Bytes w = wire(kPeer);
                k.insert(k.end(), w.begin(), w.end());
                k.insert(k.end(), 16, 0x33);
                k.push_back(g_ctl.notifiedKeyType);
                deliver(k);
            }
            // The first two parameter bytes of the command are the connection handle, low byte
            // first, and are echoed unchanged so the event finds its link.
            deliver({0x06, 3, g_ctl.authError, a[0], a[1]});
        } else if (op == kSetEncryption) {
            commandStatus(op);
            deliver({0x08, 4, g_ctl.encryptionError, a[0], a[1], g_ctl.encryptionOn});
        } else {
            // Any other command succeeds with Command Complete: one credit, the opcode, status 0,
            // then up to six bytes of the command's own parameters, which for the pairing replies
            // is the address. The length is corrected afterwards: six echoed bytes give 12 in all,
            // hence 10; two echoed bytes give 8, hence 6.
            Bytes e = {0x0E, 10, 1, uint8_t(op), uint8_t(op >> 8), 0};
            e.insert(e.end(), a.begin(), a.begin() + (a.size() >= 6 ? 6 : a.size()));
            e[1] = uint8_t(e.size() - 2);
            deliver(e);
        }
    }
    // Without this the next call would record and answer the same commands again.
    gTx.clear();
}

std::vector<uint16_t> opcodes() {
    std::vector<uint16_t> ops;
    for (const Sent& s : g_sent) ops.push_back(s.opcode);
    return ops;
}

// What the enforcement callback was told. The count matters as much as the status: it shows that
// the outcome is reported once, and not before the request has returned.
struct Enforced {
    int calls = 0;
    ZB_STATUS status = ZB_STATUS_NONE;
    uint32_t cookie = 0;
} g_enforced;
void onEnforced(ZB_STATUS status, uint32_t cookie) {
    ++g_enforced.calls;
    g_enforced.status = status;
    g_enforced.cookie = cookie;
}

// Gives each test an idle, bondable manager with the entity and database above registered. The
// scripts and records are globals, so they are reset here rather than by construction.
class SecMgr : public hci_event_test::HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        ZB_SECMGR_InstallHooks();
        g_entity = {};
        g_ctl = {};
        g_sent.clear();
        g_enforced = {};
        // Clearing the flags makes the Init calls below do their work again for this test, instead
        // of relying on the state an earlier test left behind.
        ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
        ZB_InitFlags_Unset(ZB_MODULE_SECMGR);
        ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
        ASSERT_EQ(ZB_SECMGR_Init(), ZB_OK);
        // The manager counts as registered only once it has both the entity and the security
        // database; the entity alone leaves the state unchanged.
        EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_NOT_REGISTERED);
        ASSERT_EQ(ZB_SECMGR_RegisterESE(&kEntity), ZB_OK);
        EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_NOT_REGISTERED);
        ASSERT_EQ(ZB_SECMGR_RegisterSecurityDB(&kDatabase), ZB_OK);
        EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_IDLE);
        ZB_SECMGR_SetBondable(1);
        // Drops whatever initialisation transmitted, so that runController sees only the commands
        // the test itself causes.
        gTx.clear();
    }
    void TearDown() override {
        // The connections are gathered first and released afterwards, because releasing one during
        // the walk would pull it from under the cursor.
        std::vector<ZB_HCI_CONNECTION*> left;
        ZB_HCI_CONNECTION* cursor = nullptr;
        while (ZB_HCI_NextAclConnection(&cursor)) left.push_back(cursor);
        for (ZB_HCI_CONNECTION* c : left) {
            // The manager must drop its record while the connection still exists, so this comes
            // before the release.
            ZB_SECMGR_DisconnectComplete(c, ZB_OK);
            ZB_HCI_ReleaseConnection(c);
        }
        HciFixture::TearDown();
    }
    // A link the device manager calls up, with its security record.
    ZB_HCI_CONNECTION* link(const uint8_t* address, uint16_t handle, bool ssp = true) {
        ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(address, handle);
        if (acl == nullptr) return nullptr;
        // Decides which key types are good enough: a plain combination key passes level 2 without
        // Simple Pairing but not with it.
        acl->acl.remoteSsp = ssp ? 1 : 0;
        // Marks the setup reads as finished, so an enforcement can start at once. The incoming
        // link test clears this again to see the wait.
        acl->acl.setupReadsDone = 1;
        acl->acl.refCount = 1;
        // Creates the manager's record of the link. The 0 says that the link came up unencrypted.
        ZB_SECMGR_ConnectComplete(acl, 0);
        return acl;
    }
    // ZB_OK only means that the request was accepted; its outcome reaches onEnforced later with
    // the cookie. The last argument marks the request as not incoming.
    ZB_STATUS enforce(const uint8_t* address, uint32_t cookie = 7) {
        return ZB_SECMGR_EnforcePolicy(onEnforced, address, ZB_SECMGR_ServiceUuid16(0x1101), cookie, 0);
    }
};

// The rule is a pure function of its arguments, so no fixture is needed.
TEST(SecMgrKeys, KeyTypeIsSufficientForEachLevel) {
    // Columns: key types 0 to 8; "x" sufficient.
    struct Row {
        // Each character is indexed by key type. For level 3 with Simple Pairing, "...x.x..x"
        // accepts types 3, 5 and 8; without it type 0 passes too. Level 4 accepts none, which is
        // why an enforcement at that level can only fail.
        uint32_t level;
        bool ssp;
        const char* sufficient;
    } rows[] = {
        {0, true, "xxxxxxxxx"},  {1, false, "xxxxxxxxx"}, {1, true, "...xxx.xx"}, {2, false, "x..xxx.xx"},
        {2, true, "...xxx.xx"},  {3, false, "x..x.x..x"}, {3, true, "...x.x..x"}, {4, true, "........."},
    };
    for (const Row& r : rows) {
        for (uint32_t type = 0; type <= 8; ++type) {
            EXPECT_EQ(ZB_SECMGR_KeyTypeIsSufficient(r.ssp, r.level, type), r.sufficient[type] == 'x')
                << "level " << r.level << (r.ssp ? " ssp" : "") << " key type " << type;
        }
    }
    EXPECT_FALSE(ZB_SECMGR_KeyTypeIsSufficient(true, 2, 9)) << "unknown key type";
}

// One enforcement from link up to outcome. An empty controller entry keeps the defaults, under
// which everything succeeds and no key is notified.
struct EnforceCase {
    const char* name;
    uint32_t level;
    bool ssp;
    bool haveKey;
    uint32_t keyType;
    uint8_t linkEncrypted; // as the link came up
    bool authenticated;    // the record knows a key was notified
    Controller controller;
    // Compared as an exact sequence, so an extra command or a different order fails the row.
    std::vector<uint16_t> commands;
    ZB_STATUS status;
};

// The path depends on three things. A good key on an encrypted link needs nothing; a link known to
// be authenticated needs only encryption; otherwise authentication comes first. After it the key
// is judged again: a type 4 key at level 3, replaced by another type 4, ends after kAuthenticate
// with ZB_SECMGR_INSUFFICIENT_LINK_KEY, while a type 5 goes on to encryption.
TEST_F(SecMgr, EnforcementAuthenticatesAndEncryptsAsTheLevelAndKeyNeed) {
    const EnforceCase cases[] = {
        {"level 0: nothing to do", 0, true, false, 0, 0, false, {}, {}, ZB_OK},
        {"level 1 without Simple Pairing", 1, false, false, 0, 0, false, {}, {}, ZB_OK},
        {"level 2, encrypted with a type 4 key", 2, true, true, 4, 1, false, {}, {}, ZB_OK},
        {"level 2, authenticated: encrypt", 2, true, true, 4, 0, true, {}, {kSetEncryption}, ZB_OK},
        {"level 2, idle: authenticate, then encrypt", 2, true, true, 4, 0, false, {}, {kAuthenticate, kSetEncryption},
         ZB_OK},
        {"level 2, no key: pair, then encrypt", 2, true, false, 0, 0, false, {0, 0, 1, true, 4},
         {kAuthenticate, kSetEncryption}, ZB_OK},
        {"level 3, unauthenticated key: pair afresh", 3, true, true, 4, 1, false, {0, 0, 1, true, 5},
         {kAuthenticate, kSetEncryption}, ZB_OK},
        {"level 3, pairing gives no better key", 3, true, true, 4, 1, false, {0, 0, 1, true, 4}, {kAuthenticate},
         ZB_SECMGR_INSUFFICIENT_LINK_KEY},
        {"level 4 is never met", 4, true, true, 8, 1, false, {}, {kAuthenticate}, ZB_SECMGR_INSUFFICIENT_LINK_KEY},
        {"level 5 is no level", 5, true, true, 8, 0, false, {}, {}, ZB_SECMGR_INVALID_SEC_LEVEL},
        {"authentication fails", 2, true, true, 4, 0, false, {0x05, 0, 1, false, 4}, {kAuthenticate},
         ZB_HCI_ErrorToStatus(0x05)},
        {"a missing key", 2, true, true, 4, 0, false, {0x06, 0, 1, false, 4}, {kAuthenticate},
         ZB_HCI_ErrorToStatus(0x06)},
        {"encryption stays off", 2, true, true, 4, 0, true, {0, 0, 0, false, 4}, {kSetEncryption},
         ZB_SECMGR_ENCRYPTION_FAILED},
        {"encryption fails", 2, true, true, 4, 0, true, {0, 0x05, 1, false, 4}, {kSetEncryption},
         ZB_SECMGR_ENCRYPTION_FAILED},
        {"an unknown encryption value counts as off", 2, true, true, 4, 0, true, {0, 0, 3, false, 4}, {kSetEncryption},
         ZB_SECMGR_ENCRYPTION_FAILED},
    };
    for (const EnforceCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_enforced = {};
        g_entity.level = c.level;
        g_entity.haveKey = c.haveKey;
        g_entity.keyType = c.keyType;
        g_ctl = c.controller;
        // Built by hand rather than with link(), because each row chooses the encryption state
        // that ConnectComplete is told.
        ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(kPeer, 0x0040);
        ASSERT_NE(acl, nullptr);
        acl->acl.remoteSsp = c.ssp;
        acl->acl.setupReadsDone = 1;
        acl->acl.refCount = 1;
        ZB_SECMGR_ConnectComplete(acl, c.linkEncrypted);
        // A notified key is what marks the record as authenticated. The event passes through
        // linkKeyNotification, so it carries the row's own key type to leave the entity's answer
        // as the row set it; the call it logs is then removed.
        if (c.authenticated) {
            Bytes k = {0x18, 23};
            Bytes w = wire(kPeer);
            k.insert(k.end(), w.begin(), w.end());
            k.insert(k.end(), 16, 0x44);
            k.push_back(uint8_t(c.keyType));
            deliver(k);
            g_entity.calls.clear();
        }
        // The result arrives through the callback even when there is nothing to do, so a caller
        // can rely on it not running inside this call.
        ASSERT_EQ(enforce(kPeer, 41), ZB_OK);
        EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_ENFORCING);
        EXPECT_EQ(g_enforced.calls, 0) << "the outcome comes later";
        // The first dispatch starts the queued enforcement and may send its first command;
        // runController then plays the exchange to its end.
        ZB_Dispatch_RunPending();
        runController();
        EXPECT_EQ(opcodes(), c.commands);
        EXPECT_EQ(g_enforced.calls, 1);
        EXPECT_EQ(g_enforced.status, c.status);
        EXPECT_EQ(g_enforced.cookie, 41u);
        EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_IDLE);
        uint32_t state = 99;
        ASSERT_TRUE(ZB_SECMGR_GetLinkState(acl, &state));
        EXPECT_EQ(ZB_SECMGR_ConnectionIsEncrypted(acl), state == ZB_SECMGR_LINK_ENCRYPTED);
        // Every row uses the same address and handle, so both the record and the connection must
        // be gone before the next one.
        ZB_SECMGR_DisconnectComplete(acl, ZB_OK);
        EXPECT_FALSE(ZB_SECMGR_GetLinkState(acl, &state)) << "the record goes with the link";
        ZB_HCI_ReleaseConnection(acl);
    }
}

TEST_F(SecMgr, OneDeviceAtATimeOneRequestWaiting) {
    g_entity.haveKey = true;
    ZB_HCI_CONNECTION* a = link(kPeer, 0x0040);
    ZB_HCI_CONNECTION* b = link(kOther, 0x0041);
    ZB_HCI_CONNECTION* c = link(kThird, 0x0042);
    ASSERT_TRUE(a && b && c);
    // The first request becomes the active one, the second takes the single waiting slot and the
    // third is turned away.
    ASSERT_EQ(enforce(kPeer, 1), ZB_OK);
    EXPECT_EQ(enforce(kOther, 2), ZB_OK) << "waits";
    EXPECT_EQ(enforce(kThird, 3), ZB_SECMGR_BUSY) << "no second waiting slot";
    EXPECT_TRUE(hci_event_test::logHas("Security Mgr Busy with"));
    EXPECT_TRUE(ZB_SECMGR_IsBusyWithDevice(a));
    EXPECT_FALSE(ZB_SECMGR_IsBusyWithDevice(b));
    // The waiting request starts only after the active one has finished, so several rounds of
    // dispatching and answering are needed. Six leaves room to spare.
    for (int i = 0; i < 6; ++i) {
        ZB_Dispatch_RunPending();
        runController();
    }
    // Two and not three: the refused request had its answer as a return value and gets no
    // callback.
    EXPECT_EQ(g_enforced.calls, 2);
    EXPECT_EQ(g_enforced.cookie, 2u) << "the waiting request ran after the first";
    EXPECT_EQ(g_enforced.status, ZB_OK);
}

TEST_F(SecMgr, AWaitingRequestWhoseDeviceLeavesIsDropped) {
    g_entity.haveKey = true;
    ZB_HCI_CONNECTION* a = link(kPeer, 0x0040);
    ZB_HCI_CONNECTION* b = link(kOther, 0x0041);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(enforce(kPeer, 1), ZB_OK);
    ASSERT_EQ(enforce(kOther, 2), ZB_OK);
    // Only the waiting device leaves. Its request vanishes without a callback, while the active
    // enforcement for the other device carries on.
    ZB_SECMGR_DisconnectComplete(b, ZB_HCI_ErrorToStatus(0x13));
    for (int i = 0; i < 6; ++i) {
        ZB_Dispatch_RunPending();
        runController();
    }
    EXPECT_EQ(g_enforced.calls, 1);
    EXPECT_EQ(g_enforced.cookie, 1u);
}

TEST_F(SecMgr, ADisconnectionEndsTheEnforcementWithItsReason) {
    g_entity.haveKey = true;
    ZB_HCI_CONNECTION* a = link(kPeer, 0x0040);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(enforce(kPeer, 1), ZB_OK);
    ZB_Dispatch_RunPending();
    gTx.clear(); // Authentication Requested is never answered
    // The callback is expected straight from this call, with no dispatch in between, and receives
    // the disconnection's own status rather than a general failure.
    ZB_SECMGR_DisconnectComplete(a, ZB_HCI_ErrorToStatus(0x08));
    EXPECT_EQ(g_enforced.calls, 1);
    EXPECT_EQ(g_enforced.status, ZB_HCI_ErrorToStatus(0x08));
    EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_IDLE);
}

TEST_F(SecMgr, AnIncomingLinkWaitsForItsSetupReads) {
    g_entity.haveKey = true;
    ZB_HCI_CONNECTION* a = link(kPeer, 0x0040);
    ASSERT_NE(a, nullptr);
    a->acl.setupReadsDone = 0;
    // Called directly because enforce() passes 0 for the incoming flag, and it is an incoming
    // request that waits here.
    ASSERT_EQ(ZB_SECMGR_EnforcePolicy(onEnforced, kPeer, ZB_SECMGR_ServiceUuid16(0x1101), 5, 1), ZB_OK);
    ZB_Dispatch_RunPending();
    runController();
    EXPECT_TRUE(g_sent.empty());
    // Three ticks make up the 300 ms between looks. Nothing may be sent while the reads are
    // outstanding, and the request must survive to be looked at again.
    hci_event_test::advanceTicks(3);
    EXPECT_TRUE(gTx.empty()) << "looked again after 300 ms, still waiting";
    a->acl.setupReadsDone = 1;
    // The next look finds the reads done, and the enforcement then runs as it would on any
    // unencrypted link.
    hci_event_test::advanceTicks(3);
    runController();
    EXPECT_EQ(opcodes(), (std::vector<uint16_t>{kAuthenticate, kSetEncryption}));
    EXPECT_EQ(g_enforced.status, ZB_OK);
}

TEST_F(SecMgr, TheDumpOfAnIdleManager) {
    link(kPeer, 0x0040);
    ASSERT_EQ(ZB_SECMGR_SetAutoReject(kPeer, 1), ZB_OK);
    ZB_SECMGR_Dump();
    // The lines are matched as fragments, which leaves the parts that vary out of the comparison.
    // The zero callback and cookie show that no request is held.
    for (const char* line : {"secmgrState: SEC_ST_IDLE", "bondable: ", "Connections known to secmgr: 1",
                             ", state IDLE, auto-rejecting", ", cb 00000000, cookie 00000000, incoming 0"}) {
        EXPECT_TRUE(hci_event_test::logHas(line)) << line;
    }
    // Auto-reject is kept in the link's record, so it cannot be set for a device without a
    // connection.
    EXPECT_EQ(ZB_SECMGR_SetAutoReject(kOther, 1), ZB_STATUS_NOT_CONNECTED);
}

TEST_F(SecMgr, LocalSecureConnectionsAreOnOnceTheControllerTookHostSupport) {
    constexpr uint16_t kWriteScHostSupport = 0x0C7A;
    const struct {
        const char* what;
        bool controllerSupports, disabled, enabled;
    } rows[] = {
        {"supported", true, false, true},
        {"not supported by the controller", false, false, false},
        {"disabled here", true, true, false},
    };
    // A reference into the scripted controller's feature table, which outlives the test; hence the
    // saved copy that is put back at the end.
    uint8_t& scHostFeatures = hci_test::controllerFeatureByte(2, 1);
    const uint8_t saved = scHostFeatures;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Changes bit 0 alone, so the other features in the byte stay as the controller support
        // set them.
        scHostFeatures = row.controllerSupports ? uint8_t(saved | 0x01) : uint8_t(saved & ~0x01);
        ZB_SECMGR_SetSecureConnectionsDisabled(row.disabled ? 1 : 0);
        ZB_InitFlags_Unset(ZB_MODULE_SECMGR);
        g_sent.clear();
        ASSERT_EQ(ZB_SECMGR_Init(), ZB_OK);
        // Sending the command is not enough: the feature counts as enabled only after the
        // controller has accepted it, which happens in runController.
        EXPECT_FALSE(ZB_SECMGR_LocalSecureConnectionsEnabled()) << "before the controller answers";
        runController();
        const std::vector<uint16_t> sent = opcodes();
        // Without the controller's support, or when disabled here, the command must not be sent at
        // all, not merely have its result ignored.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), kWriteScHostSupport), row.enabled ? 1 : 0);
        EXPECT_EQ(ZB_SECMGR_LocalSecureConnectionsEnabled(), row.enabled);
    }
    scHostFeatures = saved;
    // This setting also outlasts the test, so it is returned to its default.
    ZB_SECMGR_SetSecureConnectionsDisabled(0);
}

// ---- the pairing dialogue ------------------------------------------------------------------------

Bytes event(uint8_t code, const uint8_t* address, Bytes tail = {}) {
    // The length is unknown until the tail is added and is filled in last: an address with a tail
    // of three bytes gives 9.
    Bytes e = {code, 0};
    Bytes w = wire(address);
    e.insert(e.end(), w.begin(), w.end());
    e.insert(e.end(), tail.begin(), tail.end());
    e[1] = uint8_t(e.size() - 2);
    return e;
}

// Simple Pairing Complete: the status comes before the address.
Bytes pairingDone(uint8_t status, const uint8_t* address) {
    Bytes e = {0x36, 7, status};
    Bytes w = wire(address);
    e.insert(e.end(), w.begin(), w.end());
    return e;
}

// Searches from the newest command backwards and returns null if there was none. The pointer
// refers into g_sent, so use it before more commands are recorded or the list is cleared.
const Sent* lastSent(uint16_t opcode) {
    for (auto it = g_sent.rbegin(); it != g_sent.rend(); ++it)
        if (it->opcode == opcode) return &*it;
    return nullptr;
}

struct RemoteCase {
    const char* name;
    uint8_t remoteIo, remoteAuth, localIo;
    bool bondable;
    uint32_t mode;
    uint16_t answer;        // what the IO capability request gets
    uint8_t sentAuth;       // IO Capability Reply's requirements (or the refusal's reason)
    uint8_t mitm;           // what the confirmation request hands the entity
};

// The lowest bit of the requirements follows what both sides can do. Two DisplayYesNo devices turn
// 0x04 into 0x05 and the entity is told 1; against NoInputNoOutput, 0x05 falls to 0x04 and it is
// told 0. In security mode 3 the bit is set even though both sides have capability 3.
TEST_F(SecMgr, ARemoteDeviceStartsSimplePairing) {
    const RemoteCase cases[] = {
        {"DisplayYesNo asking general bonding", 1, 0x04, 1, true, 2, kIoCapReply, 0x05, 1},
        {"NoInputNoOutput asking MITM", 3, 0x05, 1, true, 2, kIoCapReply, 0x04, 0},
        {"bonding asked while not bondable", 1, 0x04, 1, false, 2, kIoCapNegativeReply, 0x18, 0xEE},
        {"security mode 3, not bondable, no bonding asked", 3, 0x00, 3, false, 3, kIoCapReply, 0x01, 1},
    };
    for (const RemoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_entity.calls.clear();
        g_entity.lastMitm = 0xEE;
        g_entity.ioCapability = c.localIo;
        g_entity.mode = c.mode;
        ZB_SECMGR_SetBondable(c.bondable);
        ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
        ASSERT_NE(acl, nullptr);
        // The remote's capability response comes before the request for ours. That order is what
        // marks the pairing as started by the remote device, and a request on its own in the idle
        // state is ignored.
        deliver(event(0x32, kPeer, {c.remoteIo, 0, c.remoteAuth}));
        EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_REMOTE_SSP);
        deliver(event(0x31, kPeer));
        runController();
        const Sent* reply = lastSent(c.answer);
        ASSERT_NE(reply, nullptr);
        ASSERT_GE(reply->params.size(), 7u);
        // The reply ends with the authentication requirements and the refusal with its reason, so
        // the last byte serves both kinds of row.
        EXPECT_EQ(reply->params.back(), c.sentAuth);
        if (c.answer == kIoCapReply) {
            // The number to compare, low byte first: 0x0001E240, or 123456.
            Bytes value = {0x40, 0xE2, 0x01, 0x00};
            deliver(event(0x33, kPeer, value));
            EXPECT_EQ(g_entity.lastMitm, c.mitm);
        }
        deliver(pairingDone(0, kPeer));
        EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_IDLE);
        // A refused pairing still reports its start and completion, but the manager refuses by
        // itself: the entity is not asked for its capability.
        std::vector<std::string> expected = {"started", "io-response"};
        if (c.answer == kIoCapReply) expected.insert(expected.end(), {"io-request", "confirm"});
        expected.push_back("complete");
        EXPECT_EQ(g_entity.calls, expected);
        ZB_SECMGR_DisconnectComplete(acl, ZB_OK);
        ZB_HCI_ReleaseConnection(acl);
    }
}

TEST_F(SecMgr, RequestsThatAreNotServedAreRefusedHere) {
    ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    deliver(event(0x31, kPeer)); // idle: neither answered nor passed on
    runController();
    EXPECT_TRUE(g_sent.empty());
    // Unlike the capability request above, a confirmation request outside a pairing is answered,
    // with a refusal.
    deliver(event(0x33, kPeer, {1, 0, 0, 0}));
    runController();
    EXPECT_NE(lastSent(kConfirmNegativeReply), nullptr) << "not pairing with the device";
    EXPECT_TRUE(hci_event_test::logHas("Not actively pairing or enforcing"));

    // Auto-reject: the entity is not asked.
    g_sent.clear();
    // Puts the manager into a pairing with this device first. Otherwise the refusal below would
    // come from the check for an active pairing and say nothing about auto-reject.
    deliver(event(0x32, kPeer, {1, 0, 0x04}));
    ASSERT_EQ(ZB_SECMGR_SetAutoReject(kPeer, 1), ZB_OK);
    deliver(event(0x33, kPeer, {1, 0, 0, 0}));
    runController();
    EXPECT_NE(lastSent(kConfirmNegativeReply), nullptr);
    EXPECT_EQ(lastSent(kConfirmReply), nullptr);
    // Ends the pairing with an error so that the PIN request below meets an idle manager.
    deliver(pairingDone(0x05, kPeer));
    EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_IDLE);

    // Not bondable: a PIN request is refused.
    g_sent.clear();
    ZB_SECMGR_SetBondable(0);
    deliver(event(0x16, kPeer));
    runController();
    EXPECT_NE(lastSent(kPinNegativeReply), nullptr);
    EXPECT_TRUE(hci_event_test::logHas("Non-bondable mode, rejecting pin code request"));
}

// The query is a plain function without a context argument, so the value it returns has to live at
// file scope.
uint32_t g_chipset = 0;
uint32_t chipset() { return g_chipset; }

// A second device's IO capability response while pairing with another is
// ignored; on the chipset that pairs on regardless the device is cut off.
TEST_F(SecMgr, AnIgnoredIoCapabilityResponseDisconnectsOnTheChipsetThatPairsRegardless) {
    constexpr uint16_t kDisconnect = 0x0406;
    ZB_SECMGR_SetChipsetQuery(chipset);
    // 3 is the chipset that needs the disconnection; 9 is a contrast that must show the response
    // being ignored and nothing more.
    for (const uint32_t id : {3u, 9u}) {
        SCOPED_TRACE(id);
        g_chipset = id;
        g_sent.clear();
        ZB_HCI_CONNECTION* peer = link(kPeer, 0x0040);
        ZB_HCI_CONNECTION* other = link(kOther, 0x0041);
        ASSERT_NE(peer, nullptr);
        ASSERT_NE(other, nullptr);
        deliver(event(0x32, kPeer, {1, 0, 0x04}));
        ASSERT_EQ(ZB_SECMGR_GetState(), SEC_ST_REMOTE_SSP);
        deliver(event(0x32, kOther, {1, 0, 0x04}));
        runController();
        EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_REMOTE_SSP) << "the first pairing goes on";
        const Sent* disconnect = lastSent(kDisconnect);
        if (id == 3) {
            ASSERT_NE(disconnect, nullptr);
            // The handle 0x0041 low byte first, then the reason 0x13. It is the second device that
            // is cut off, not the one being paired.
            EXPECT_EQ(disconnect->params, (Bytes{0x41, 0x00, 0x13}));
            EXPECT_TRUE(hci_event_test::logHas("Forcing disconnect from"));
        } else {
            EXPECT_EQ(disconnect, nullptr);
        }
        // Finishes the first pairing, so that the next round starts from an idle manager.
        deliver(pairingDone(0, kPeer));
        for (ZB_HCI_CONNECTION* c : {peer, other}) {
            ZB_SECMGR_DisconnectComplete(c, ZB_OK);
            ZB_HCI_ReleaseConnection(c);
        }
    }
    // The query would otherwise stay installed for the tests that follow.
    ZB_SECMGR_SetChipsetQuery(nullptr);
}

TEST_F(SecMgr, AWeakKeyIsWithheldWhileAnEnforcementAuthenticates) {
    g_entity.haveKey = true;
    // A type 0 key does not meet level 2, the entity's default, on a link with Simple Pairing.
    g_entity.keyType = ZB_LINK_KEY_COMBINATION;
    ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    deliver(event(0x17, kPeer));
    runController();
    ASSERT_NE(lastSent(kLinkKeyReply), nullptr) << "outside an enforcement the stored key is given";
    g_sent.clear();
    ASSERT_EQ(enforce(kPeer), ZB_OK);
    ZB_Dispatch_RunPending();
    gTx.clear(); // Authentication Requested sent, only its Command Status comes
    // Authentication Complete is deliberately left out, which keeps the enforcement in progress
    // while the controller asks for the key.
    commandStatus(kAuthenticate);
    deliver(event(0x17, kPeer));
    runController();
    EXPECT_NE(lastSent(kLinkKeyNegativeReply), nullptr) << "type 0 on a Simple Pairing link: pair afresh";
    EXPECT_EQ(lastSent(kLinkKeyReply), nullptr);
}

} // namespace

// The policy manager's security step hands the channel's requirement words
// over as they came: the service they name has its level looked up and
// enforced; words naming none meet no level, later; words that are neither
// refuse the channel rather than let it open unprotected.
TEST_F(SecMgr, AChannelsRequirementWordsNameTheServiceWhoseLevelIsEnforced) {
    // The 128-bit requirement carries the address of this object rather than its bytes, so it must
    // stay alive while the rows run. Its first field is an integer, which the database must
    // receive as 00 00 11 01.
    const ZB_UUID128 serial = {0x00001101, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    // The service reaches the database most significant byte first and at its own width: 0x1101
    // becomes 11 01 and 0x12345678 becomes 12 34 56 78. A value that does not fit its declared
    // width, such as 0x10000 as a 16-bit UUID, is refused rather than cut down.
    struct Case {
        const char* name;
        ZB_POLICYMGR_SECURITY_REQUIREMENT requirement;
        ZB_STATUS result;
        Bytes service; // as the database is asked; empty: not asked
    } cases[] = {
        {"none", {{0, 0}}, ZB_OK, {}},
        {"a 16-bit UUID", {{ZB_POLICYMGR_RequirementHeader(2), 0x1101}}, ZB_OK, {0x11, 0x01}},
        {"a 32-bit UUID", {{ZB_POLICYMGR_RequirementHeader(4), 0x12345678}}, ZB_OK, {0x12, 0x34, 0x56, 0x78}},
        {"a 128-bit UUID", {{ZB_POLICYMGR_RequirementHeader(16), uint64_t(uintptr_t(&serial))}}, ZB_OK,
         {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}},
        {"a bare service class, as ATT over BR/EDR names it", {{0, 0x1801}}, ZB_OK, {0x18, 0x01}},
        {"the older flag words", {{ZB_SECMGR_REQUIRE_ENCRYPTION, 0}}, ZB_STATUS_INVALID_PARAMETERS, {}},
        {"a 16-bit UUID too wide", {{ZB_POLICYMGR_RequirementHeader(2), 0x10000}}, ZB_STATUS_INVALID_PARAMETERS, {}},
        {"a 128-bit UUID without its octets", {{ZB_POLICYMGR_RequirementHeader(16), 0}}, ZB_STATUS_INVALID_PARAMETERS,
         {}},
        {"an unsigned integer", {{1 | 2u << 16, 5}}, ZB_STATUS_INVALID_PARAMETERS, {}},
    };
    ASSERT_NE(link(kPeer, 0x0040), nullptr);
    // Goes through the installed table instead of calling the manager by name, so the hook set up
    // in SetUp is tested along with the parsing.
    const ZB_DEVMGR_SECURITY_OPS* ops = ZB_DEVMGR_SecurityOps();
    ASSERT_TRUE(ops != nullptr && ops->enforcePolicy != nullptr) << "the policy manager's security step is installed";
    // At level 0 nothing has to be sent, which leaves only the reading of the words and the
    // service lookup to be seen.
    g_entity.level = ZB_SEC_LEVEL_0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_entity.askedServices.clear();
        g_enforced = {};
        EXPECT_EQ(ops->enforcePolicy(onEnforced, kPeer, &c.requirement, 9, 0), c.result);
        EXPECT_EQ(g_enforced.calls, 0) << "never before returning";
        ZB_Dispatch_RunPending();
        runController();
        // Refused words are reported by the return value alone; accepted ones, even those naming
        // no service, always lead to one callback.
        EXPECT_EQ(g_enforced.calls, c.result == ZB_OK ? 1 : 0);
        if (c.result == ZB_OK) EXPECT_EQ(g_enforced.status, ZB_OK);
        if (c.result == ZB_OK) EXPECT_EQ(g_enforced.cookie, 9u);
        // Words naming no service, and words that are refused, must not reach the database at all.
        ASSERT_EQ(g_entity.askedServices.size(), c.service.empty() ? 0u : 1u);
        if (!c.service.empty()) {
            const ZB_SECMGR_SERVICE_UUID& asked = g_entity.askedServices[0];
            EXPECT_EQ(Bytes(asked.value, asked.value + asked.length), c.service);
        }
        EXPECT_EQ(ZB_SECMGR_GetState(), SEC_ST_IDLE);
    }
    EXPECT_TRUE(g_sent.empty()) << "level 0 sends nothing";
}

// The pending answer to an incoming channel follows the service its words
// name; words naming none never wait.
TEST_F(SecMgr, AnIncomingChannelWaitsAsItsServiceNeeds) {
    ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    const uint32_t none[2] = {0, 0};
    const ZB_L2CAP_SECURITY_REQUIREMENT serial = ZB_L2CAP_ServiceRequirement(0x1101);
    // Before any context the level is asked of no device.
    EXPECT_FALSE(ZB_SECMGR_IsSecurityRequired(acl, serial.words));
    g_entity.haveKey = true;
    // Gives the manager a context for this device and leaves the link encrypted, so the answers
    // below depend on the key and the level.
    ASSERT_EQ(enforce(kPeer), ZB_OK);
    ZB_Dispatch_RunPending();
    runController();
    ASSERT_EQ(g_enforced.status, ZB_OK);
    EXPECT_FALSE(ZB_SECMGR_IsSecurityRequired(acl, none));
    EXPECT_TRUE(ZB_SECMGR_IsSecurityRequired(acl, serial.words)) << "encrypted, but the key is unauthenticated";
    // Only the entity's stored type changes, with no new pairing, and the answer changes with it:
    // the key is looked up for each question.
    g_entity.keyType = ZB_LINK_KEY_AUTHENTICATED_P192;
    EXPECT_FALSE(ZB_SECMGR_IsSecurityRequired(acl, serial.words));
    // Puts the weaker key back, so that the last answer can only come from the lowered level.
    g_entity.keyType = ZB_LINK_KEY_UNAUTHENTICATED_P192;
    g_entity.level = ZB_SEC_LEVEL_0;
    EXPECT_FALSE(ZB_SECMGR_IsSecurityRequired(acl, serial.words));
}
