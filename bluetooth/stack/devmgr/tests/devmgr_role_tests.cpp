// Role switches, the become-master pass and supervision time-out writes
// over HCI, against a scripted controller that answers Switch Role, Set
// Connection Encryption, Exit Sniff Mode and QoS Setup with Command Status
// and their completion events, as each case tells it to.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/devmgr/zb_devmgr_role.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/devmgr/tests/scripted_controller.h"
#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace devmgr_test;
using hci_event_test::gTx;

// The commands these tests look for in g_sent. Others the stack may send are recorded too and
// answered with a bare status 0.
constexpr uint16_t kCreateConnection = 0x0405;
constexpr uint16_t kSetEncryption = 0x0413;
constexpr uint16_t kExitSniff = 0x0804;
constexpr uint16_t kQosSetup = 0x0807;
constexpr uint16_t kSwitchRole = 0x080B;
constexpr uint16_t kWriteLinkPolicy = 0x080D;
constexpr uint16_t kWriteSupervision = 0x0C37;

// The three addresses differ in their last byte, which goes first on the wire, so params[0] of an
// address-bearing command tells the devices apart: 0x09, 0x0A or 0x0B.
const uint8_t kPeer[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x09};
const uint8_t kOther[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
const uint8_t kNew[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0B};

struct Controller {
    uint8_t switchError = 0;        // HCI error of Role Change; 0 switches
    // The default 0 reports the link as active; a sniffing value makes the exit fail in effect
    // although its status is 0.
    uint8_t modeAfterExitSniff = 0; // mode Mode Change reports
    // The default equals the latency the stack asks for, so a plain case is granted at the first
    // try.
    uint32_t grantedLatency = 20000;
    uint8_t policyError = 0;        // HCI error of Write Link Policy Settings
} g_ctl;

void put32(Bytes& e, uint32_t v) {
    // Low byte first, as HCI wants: 11200 is 0x2BC0 and goes out as C0 2B 00 00.
    for (int i = 0; i < 4; ++i) e.push_back(uint8_t(v >> (8 * i)));
}

// Answers every command sent, and those its answers make the stack send.
void runController() {
    // The size is read on each turn because answers add commands. The limit of 200 stops an
    // exchange that keeps feeding itself.
    for (size_t done = 0; done < gTx.size() && done < 200; ++done) {
        // Copied, since an answer may grow gTx and move the packet being handled.
        const hci_event_test::TxPacket p = gTx[done];
        if (p.type != ZB_HCI_PKT_COMMAND) continue;
        const uint16_t op = p.handleOrOpcode;
        const Bytes a = p.payload;
        g_sent.push_back({op, a});
        switch (op) {
        case kSwitchRole: {
            commandStatus(op);
            uint8_t address[6];
            // The command carries the address low byte first, while the lookup takes it the other
            // way round.
            for (int i = 0; i < 6; ++i) address[i] = a[5 - i];
            ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
            // Byte 6 of Switch Role is the role asked for. Role Change reports it on success, and
            // on an error the role the link already has, so a refused slave link stays slave. If
            // the link is gone, the role asked for is the fallback.
            const uint8_t role = g_ctl.switchError == 0 ? a[6] : (acl ? acl->acl.role : a[6]);
            Bytes e = {0x12, 8, g_ctl.switchError};
            e.insert(e.end(), a.begin(), a.begin() + 6);
            e.push_back(role);
            deliver(e);
            break;
        }
        case kSetEncryption:
            commandStatus(op);
            // The enable byte is echoed, so the same answer serves switching encryption off before
            // a role switch and on after it.
            deliver({0x08, 4, 0, a[0], a[1], a[2]});
            break;
        case kExitSniff:
            commandStatus(op);
            // Six bytes: status, handle, the mode the case chose and a two-byte interval of 0.
            deliver({0x14, 6, 0, a[0], a[1], g_ctl.modeAfterExitSniff, 0, 0});
            break;
        case kQosSetup: {
            commandStatus(op);
            // The 21 bytes are status 1, handle 2, flags 1, service type 1 and four 32-bit values:
            // token rate, peak bandwidth, latency and delay variation. Only the latency varies
            // between cases.
            Bytes e = {0x0D, 21, 0, a[0], a[1], 0, 0};
            put32(e, 11200);
            put32(e, 0);
            put32(e, g_ctl.grantedLatency);
            put32(e, 0);
            deliver(e);
            break;
        }
        // The page is never completed, as the tests here look at when it is sent and not at the
        // link it would bring.
        case kCreateConnection: commandStatus(op); break;
        case kWriteSupervision: deliver({0x0E, 6, 1, uint8_t(op), uint8_t(op >> 8), 0, a[0], a[1]}); break;
        case kWriteLinkPolicy:
            // On an error the handle is still sent after the status, so the stack can find the
            // link concerned.
            deliver({0x0E, 6, 1, uint8_t(op), uint8_t(op >> 8), g_ctl.policyError, a[0], a[1]});
            break;
        default: deliver({0x0E, 4, 1, uint8_t(op), uint8_t(op >> 8), 0}); break;
        }
    }
    gTx.clear();
}

std::vector<uint16_t> opcodes() {
    std::vector<uint16_t> ops;
    // Gives the order of sending, so comparing with a list checks both which commands went out and
    // their sequence.
    for (const Sent& s : g_sent) ops.push_back(s.opcode);
    return ops;
}

// The starting values are ones no case expects, so a callback that never ran cannot pass as a good
// result.
struct Done {
    int calls = 0;
    ZB_STATUS status = ZB_STATUS_NONE;
    uint8_t role = 0xEE;
} g_done;
void onSwitched(ZB_STATUS status, const uint8_t*, uint8_t role) {
    // Counted rather than flagged, so a switch reported twice is noticed.
    ++g_done.calls;
    g_done.status = status;
    g_done.role = role;
}

struct Enforced {
    int calls = 0;
    ZB_STATUS status = ZB_STATUS_NONE;
    uint32_t cookie = 0;
} g_enforced;
void onEnforced(ZB_STATUS status, const uint8_t*, uint32_t cookie) {
    ++g_enforced.calls;
    g_enforced.status = status;
    // The cookie is the caller's own number and must come back as given, such as 77 for 77.
    g_enforced.cookie = cookie;
}

// Reads the link's own field, which follows the Encryption Change events, so the stack sees
// encryption go off and on during a switch.
bool encrypted(ZB_HCI_CONNECTION* acl) { return acl->acl.encryption != ZB_HCI_ENCRYPTION_OFF; }
const ZB_DEVMGR_SECURITY_OPS kSecurity = {.connectionIsEncrypted = encrypted};

class DevMgrRole : public hci_event_test::HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        g_ctl = {};
        g_sent.clear();
        g_done = {};
        g_enforced = {};
        // Saved before the replacement below, because these operations are global and TearDown has
        // to put the former ones back.
        previousSecurity_ = ZB_DEVMGR_SecurityOps();
        ZB_DEVMGR_SetSecurityOps(&kSecurity);
        // Init refuses a second run while this flag is set, so it is cleared for each test.
        ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
        ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
    }
    void TearDown() override {
        ZB_DEVMGR_ResetLinks();
        std::vector<ZB_HCI_CONNECTION*> left;
        ZB_HCI_CONNECTION* cursor = nullptr;
        while (ZB_HCI_NextAclConnection(&cursor)) left.push_back(cursor);
        // Released only after the walk has finished, so the cursor never stands on a link that is
        // gone.
        for (ZB_HCI_CONNECTION* c : left) ZB_HCI_ReleaseConnection(c);
        ZB_DEVMGR_SetSecurityOps(previousSecurity_);
        HciFixture::TearDown();
    }
    ZB_HCI_CONNECTION* slaveLink(const uint8_t* address, uint16_t handle) {
        ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(address, handle);
        // A null link is passed on instead of being touched, which leaves the failure to the
        // caller's ASSERT.
        if (acl != nullptr) acl->acl.role = ZB_HCI_ROLE_SLAVE;
        return acl;
    }
    const ZB_DEVMGR_SECURITY_OPS* previousSecurity_ = nullptr;
};

struct SwitchCase {
    const char* name;
    bool encrypted;
    bool remotePausesEncryption;
    uint8_t switchError;
    // The complete sequence. Write Link Supervision Timeout appears only where the switch
    // succeeded, since it is the master that writes it.
    std::vector<uint16_t> commands;
    uint8_t roleAfter;
};

TEST_F(DevMgrRole, ARoleSwitchTurnsEncryptionOffAroundItUnlessBothSidesPauseIt) {
    const SwitchCase cases[] = {
        {"plain link", false, false, 0, {kSwitchRole, kWriteSupervision}, ZB_HCI_ROLE_MASTER},
        {"encrypted, the peer cannot pause", true, false, 0,
         {kSetEncryption, kSwitchRole, kWriteSupervision, kSetEncryption}, ZB_HCI_ROLE_MASTER},
        {"encrypted, both pause", true, true, 0, {kSwitchRole, kWriteSupervision}, ZB_HCI_ROLE_MASTER},
        {"refused on a plain link", false, false, 0x21, {kSwitchRole}, ZB_HCI_ROLE_SLAVE},
        // Encryption goes back on whatever the switch's outcome, and the
        // refusal is what the caller hears.
        {"refused on an encrypted link", true, false, 0x21, {kSetEncryption, kSwitchRole, kSetEncryption},
         ZB_HCI_ROLE_SLAVE},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_done = {};
        g_ctl.switchError = c.switchError;
        // Address and handle are the same in every case, which works because the link is released
        // at the end of each turn.
        ZB_HCI_CONNECTION* acl = slaveLink(kPeer, 0x0040);
        ASSERT_NE(acl, nullptr);
        acl->acl.encryption = c.encrypted ? ZB_HCI_ENCRYPTION_E0 : ZB_HCI_ENCRYPTION_OFF;
        // Bit 2 of feature byte 5 says the peer can pause encryption. With it the switch needs no
        // Set Connection Encryption; without it, one goes before and one after.
        if (c.remotePausesEncryption) acl->acl.remoteFeatures[5] = 0x04;
        ASSERT_EQ(ZB_DEVMGR_StartRoleSwitch(onSwitched, acl, ZB_HCI_ROLE_MASTER), ZB_OK);
        // Checked before the controller answers: the link counts as setting its role from the
        // start, even if the first command sent turns encryption off.
        EXPECT_EQ(acl->acl.state, ZB_HCI_CONN_SETTING_ROLE);
        runController();
        EXPECT_EQ(opcodes(), c.commands);
        EXPECT_EQ(g_done.calls, 1);
        // For 0x21 on the encrypted link, the last event is a successful Encryption Change, and
        // its status must not replace the refusal.
        EXPECT_EQ(g_done.status, c.switchError == 0 ? ZB_OK : ZB_HCI_ErrorToStatus(c.switchError));
        EXPECT_EQ(g_done.role, c.roleAfter);
        EXPECT_EQ(acl->acl.role, c.roleAfter);
        EXPECT_EQ(acl->acl.state, ZB_HCI_CONN_CONNECTED);
        // Whatever happened in between, the link ends as encrypted as it began.
        EXPECT_EQ(encrypted(acl), c.encrypted);
        ZB_HCI_ReleaseConnection(acl);
    }
}

struct SniffCase {
    const char* name;
    uint8_t modeAfterExit;
    std::vector<uint16_t> commands;
    uint8_t roleAfter;
};

TEST_F(DevMgrRole, ASniffingLinkLeavesSniffBeforeItSwitches) {
    const SniffCase cases[] = {
        {"active again: the switch follows", ZB_HCI_MODE_ACTIVE, {kExitSniff, kSwitchRole, kWriteSupervision},
         ZB_HCI_ROLE_MASTER},
        {"still sniffing: no switch, success", ZB_HCI_MODE_SNIFF, {kExitSniff}, ZB_HCI_ROLE_SLAVE},
    };
    for (const SniffCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_done = {};
        // The status of the mode change is 0 in both cases, so it is the reported mode that
        // decides whether the switch follows.
        g_ctl.modeAfterExitSniff = c.modeAfterExit;
        ZB_HCI_CONNECTION* acl = slaveLink(kPeer, 0x0040);
        ASSERT_NE(acl, nullptr);
        acl->acl.mode = ZB_HCI_MODE_SNIFF;
        ASSERT_EQ(ZB_DEVMGR_StartRoleSwitch(onSwitched, acl, ZB_HCI_ROLE_MASTER), ZB_OK);
        // The pending mark is a bit added to the mode field, so code that compares the mode with a
        // plain value has to allow for it.
        EXPECT_NE(acl->acl.mode & ZB_HCI_MODE_CHANGE_PENDING, 0);
        // A second request while the mode command is outstanding starts nothing.
        EXPECT_EQ(ZB_DEVMGR_StartRoleSwitch(onSwitched, acl, ZB_HCI_ROLE_MASTER), ZB_OK);
        runController();
        EXPECT_EQ(opcodes(), c.commands);
        // Two requests were made but one callback comes, so the second caller's request is
        // absorbed while the first is under way.
        EXPECT_EQ(g_done.calls, 1);
        // Success is reported even where the link still sniffs and stays slave, so a caller has to
        // look at the role and not the status alone.
        EXPECT_EQ(g_done.status, ZB_OK);
        EXPECT_EQ(acl->acl.role, c.roleAfter);
        ZB_HCI_ReleaseConnection(acl);
    }
}

TEST_F(DevMgrRole, ALinkThatGoesEndsItsSwitchAndEnforcementWithNoConnection) {
    ZB_HCI_CONNECTION* acl = slaveLink(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(ZB_DEVMGR_StartRoleSwitch(onSwitched, acl, ZB_HCI_ROLE_MASTER), ZB_OK);
    gTx.clear();  // the controller never answers
    // Disconnection Complete for handle 0x0040. The callback gets ZB_DEVMGR_NO_CONNECTION and not
    // the reason 0x08 carried by the event.
    deliver({0x05, 4, 0, 0x40, 0x00, 0x08});
    EXPECT_EQ(g_done.calls, 1);
    EXPECT_EQ(g_done.status, ZB_DEVMGR_NO_CONNECTION);

    // An enforcement waiting on its switch ends once, the same way.
    acl = slaveLink(kOther, 0x0041);
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(ZB_DEVMGR_EnforceLinkPolicy(onEnforced, kOther, 1, 0x0004, 9), ZB_OK);
    // The enforcement starts from the dispatcher and not inside the call; this run brings it as
    // far as its role switch.
    ZB_Dispatch_RunPending();
    EXPECT_EQ(acl->acl.state, ZB_HCI_CONN_SETTING_ROLE);
    gTx.clear();
    deliver({0x05, 4, 0, 0x41, 0x00, 0x08});
    // Losing the link ends both the switch and the enforcement built on it, yet the caller must
    // hear once.
    EXPECT_EQ(g_enforced.calls, 1);
    EXPECT_EQ(g_enforced.status, ZB_DEVMGR_NO_CONNECTION);
    EXPECT_EQ(g_enforced.cookie, 9u);
}

void onConnect(ZB_STATUS, const uint8_t*, ZB_HCI_CONNECTION*) {}

TEST_F(DevMgrRole, ANewLinkWaitsUntilTheExistingSlaveLinksWereAskedToSwitch) {
    // Links in use: the queue does not take them down to make room.
    for (const auto& [address, handle] : {std::pair{kPeer, 0x0040}, std::pair{kOther, 0x0041}}) {
        ZB_HCI_CONNECTION* acl = slaveLink(address, uint16_t(handle));
        ASSERT_NE(acl, nullptr);
        acl->acl.refCount = 1;
    }
    ASSERT_EQ(ZB_LP_ConnectReq(onConnect, kNew, ZB_LP_REQUESTER_L2CAP), ZB_OK);
    // Stops as soon as the page is seen, and gives up after five ticks so that a stuck pass fails
    // the checks below and does not hang.
    for (int i = 0; i < 5 && countOf(kCreateConnection) == 0; ++i) {
        hci_event_test::advanceTicks(1);
        runController();
    }
    // Each switch in turn, each new master link writing its policy without
    // role switch, and only then the page.
    std::vector<uint16_t> switches;
    std::vector<uint8_t> switched;
    for (const Sent& s : g_sent)
        if (s.opcode == kSwitchRole || s.opcode == kCreateConnection) {
            switches.push_back(s.opcode);
            // Both commands begin with the address in wire order, so this byte records which
            // device each was for.
            switched.push_back(s.params[0]);
        }
    EXPECT_EQ(switches, (std::vector<uint16_t>{kSwitchRole, kSwitchRole, kCreateConnection}));
    EXPECT_EQ(switched, (std::vector<uint8_t>{0x09, 0x0A, 0x0B}));
    // One write for each of the two links that became master. The check on bit 0 at the end shows
    // that the peer is then no longer allowed to switch the role back.
    EXPECT_EQ(countOf(kWriteLinkPolicy), 2u);
    EXPECT_TRUE(ZB_DEVMGR_IsMaster(kPeer));
    EXPECT_TRUE(ZB_DEVMGR_IsMaster(kOther));
    ZB_HCI_CONNECTION* link = ZB_HCI_AclConnectionFromAddr(kPeer);
    EXPECT_EQ(link->acl.linkPolicy & 0x0001, 0);
}

struct SkipCase {
    const char* name;
    // Puts an ordinary slave link into the one condition that must make the pass skip it.
    void (*prepare)(ZB_HCI_CONNECTION* acl);
};

TEST_F(DevMgrRole, ThePassLeavesLinksItMustNotSwitch) {
    const SkipCase cases[] = {
        {"role switch disabled", [](ZB_HCI_CONNECTION*) { ZB_DEVMGR_DisableRoleSwitch(kPeer, 1); }},
        {"vendor mode", [](ZB_HCI_CONNECTION* acl) { acl->acl.vendorModeMask = 0x4; }},
        {"already master", [](ZB_HCI_CONNECTION* acl) { acl->acl.role = ZB_HCI_ROLE_MASTER; }},
        {"voice link", [](ZB_HCI_CONNECTION* acl) {
             ZB_HCI_CONNECTION* sco = ZB_HCI_AllocScoConnection(kPeer);
             ASSERT_NE(sco, nullptr);
             sco->sco.aclConnection = acl;
         }},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        ZB_HCI_CONNECTION* acl = slaveLink(kPeer, 0x0040);
        ASSERT_NE(acl, nullptr);
        acl->acl.refCount = 1;  // no idle timer
        c.prepare(acl);
        // The verdict for the single link is asked for first, then the whole pass runs and must
        // send no Switch Role either.
        EXPECT_EQ(ZB_DEVMGR_GentleMasterTryLink(acl), ZB_DEVMGR_GENTLY_MASTER_SKIP_CONN);
        ZB_DEVMGR_BecomeMaster(1);
        runController();
        EXPECT_EQ(countOf(kSwitchRole), 0u);
        ZB_HCI_CONNECTION* sco = nullptr;
        // The voice link points to its ACL link, so it goes first.
        if (ZB_DEVMGR_GetScoHandleFromAddr(kPeer, &sco) == ZB_OK) ZB_HCI_ReleaseConnection(sco);
        acl->acl.refCount = 0;
        ZB_HCI_ReleaseConnection(acl);
    }
}

// A voice link holds its ACL link back from the pass; once the voice link
// is gone the pass runs again and that link is asked to switch.
TEST_F(DevMgrRole, ALinkHeldBackByItsVoiceLinkIsAskedToSwitchOnceTheVoiceLinkGoes) {
    ZB_HCI_CONNECTION* acl = slaveLink(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    acl->acl.refCount = 2; // the voice link's and a user's: no idle timer
    ZB_HCI_CONNECTION* sco = ZB_HCI_AllocScoConnection(kPeer);
    ASSERT_NE(sco, nullptr);
    // The Disconnection Complete below names handle 0x0080, and this is how the stack finds the
    // voice link from it.
    sco->lmHandle = 0x0080;
    sco->sco.aclConnection = acl;
    ZB_DEVMGR_BecomeMaster(1);
    runController();
    EXPECT_EQ(countOf(kSwitchRole), 0u);

    deliver({0x05, 4, 0x00, 0x80, 0x00, 0x13}); // the voice link's Disconnection Complete
    runController();
    EXPECT_EQ(countOf(kSwitchRole), 1u);
    EXPECT_TRUE(ZB_DEVMGR_IsMaster(kPeer));
    // The count goes from 2 to 1, which leaves the user's reference and keeps the ACL link up.
    EXPECT_EQ(acl->acl.refCount, 1) << "the voice link gave its reference back";
}

struct QosCase {
    const char* name;
    uint32_t granted;
    // Counts the first request too: 20000 granted is what was asked, so 1; 30000 is too long, so
    // the first and two retries make 3.
    size_t qosSetups;
    bool limitLogged;
};

TEST_F(DevMgrRole, ARefusedSwitchAsksTheMasterForAShortPollLatency) {
    const QosCase cases[] = {
        {"granted at once", 20000, 1, false},
        {"granted too long: two retries", 30000, 3, true},
    };
    for (const QosCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        // The refusal is what leads to QoS Setup: as the link stays slave, the stack asks for more
        // frequent polling instead.
        g_ctl.switchError = 0x21;
        g_ctl.grantedLatency = c.granted;
        ZB_HCI_CONNECTION* acl = slaveLink(kPeer, 0x0040);
        ASSERT_NE(acl, nullptr);
        acl->acl.refCount = 1;
        ZB_DEVMGR_BecomeMaster(1);
        runController();
        EXPECT_EQ(countOf(kSwitchRole), 1u);
        ASSERT_EQ(countOf(kQosSetup), c.qosSetups);
        for (const Sent& s : g_sent) {
            if (s.opcode != kQosSetup) continue;
            // Handle 2, flags 1, service type 1 and four 32-bit values make 20 bytes. The token
            // rate therefore starts at 4 and, after the peak bandwidth, the latency at 12.
            ASSERT_EQ(s.params.size(), 20u);
            EXPECT_EQ(s.params[4] | s.params[5] << 8 | s.params[6] << 16, 11200) << "token rate";
            EXPECT_EQ(s.params[12] | s.params[13] << 8 | s.params[14] << 16, 20000) << "latency";
        }
        EXPECT_EQ(hci_event_test::logHas("QOS setup retry limited exceeded"), c.limitLogged);
        // A link that fell back is not asked again while it is the only one.
        g_sent.clear();
        ZB_DEVMGR_BecomeMaster(1);
        runController();
        EXPECT_EQ(countOf(kSwitchRole), 0u);
        acl->acl.refCount = 0;
        ZB_HCI_ReleaseConnection(acl);
    }
}

struct EnforceCase {
    const char* name;
    uint8_t role;
    // In the policy, bit 0 allows role switch, bit 1 hold, bit 2 sniff and bit 3 park. Asking
    // 0x000F on 0x0001 gives 0x0007: park is dropped and the role switch bit kept. Asking 0x0004
    // on 0x0005 changes nothing, so no command is sent.
    uint16_t policyBefore;
    // When set, a slave link is switched first and loses the role switch bit, so 0x0005 becomes
    // 0x0004. If the switch is refused, the policy is not written at all.
    uint8_t requireMaster;
    uint16_t policyAsked;
    uint8_t switchError;
    uint8_t policyError;
    std::vector<uint16_t> commands;
    ZB_STATUS status;
    // After a refused write this is 0xFFFF, neither the old 0x0001 nor the 0x0005 that was tried,
    // so the stack does not go on claiming a policy it cannot confirm.
    uint16_t policyAfter;
};

TEST_F(DevMgrRole, AnEnforcedPolicyKeepsHoldAndSniffAndTheMasterRoleWhenAsked) {
    const ZB_STATUS refused = ZB_HCI_ErrorToStatus(0x21);
    const EnforceCase cases[] = {
        {"hold and sniff allowed, role switch kept", ZB_HCI_ROLE_MASTER, 0x0001, 0, 0x000F, 0, 0, {kWriteLinkPolicy},
         ZB_OK, 0x0007},
        {"nothing changes", ZB_HCI_ROLE_MASTER, 0x0005, 0, 0x0004, 0, 0, {}, ZB_OK, 0x0005},
        {"master required on a slave link", ZB_HCI_ROLE_SLAVE, 0x0005, 1, 0x0004, 0, 0,
         {kSwitchRole, kWriteSupervision, kWriteLinkPolicy}, ZB_OK, 0x0004},
        {"the switch is refused", ZB_HCI_ROLE_SLAVE, 0x0005, 1, 0x0004, 0x21, 0, {kSwitchRole}, refused, 0x0005},
        {"the write is refused", ZB_HCI_ROLE_MASTER, 0x0001, 0, 0x0004, 0, 0x12, {kWriteLinkPolicy},
         ZB_HCI_ErrorToStatus(0x12), 0xFFFF},
    };
    for (const EnforceCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_enforced = {};
        g_ctl.switchError = c.switchError;
        g_ctl.policyError = c.policyError;
        ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(kPeer, 0x0040);
        ASSERT_NE(acl, nullptr);
        acl->acl.role = c.role;
        acl->acl.linkPolicy = c.policyBefore;
        ASSERT_EQ(ZB_DEVMGR_EnforceLinkPolicy(onEnforced, kPeer, c.requireMaster, c.policyAsked, 77), ZB_OK);
        // The answer must come later even when there is nothing to send, so a caller can finish
        // its own bookkeeping before the callback runs.
        EXPECT_EQ(g_enforced.calls, 0) << "not before the call returned";
        ZB_Dispatch_RunPending();
        runController();
        EXPECT_EQ(opcodes(), c.commands);
        EXPECT_EQ(g_enforced.calls, 1);
        EXPECT_EQ(g_enforced.status, c.status);
        EXPECT_EQ(g_enforced.cookie, 77u);
        EXPECT_EQ(acl->acl.linkPolicy, c.policyAfter);
        EXPECT_EQ(acl->acl.state, ZB_HCI_CONN_CONNECTED);
        ZB_HCI_ReleaseConnection(acl);
    }
    // The last case released the link, so the call itself reports the failure.
    EXPECT_EQ(ZB_DEVMGR_EnforceLinkPolicy(onEnforced, kPeer, 0, 0x4, 1), ZB_DEVMGR_NO_CONNECTION);
}

TEST_F(DevMgrRole, AnEnforcementWaitsForABusyLinkUntilItsDeadline) {
    ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    acl->acl.role = ZB_HCI_ROLE_MASTER;
    acl->acl.linkPolicy = 0x0001;
    acl->acl.state = ZB_HCI_CONN_POST_CONNECT_BUSY;
    // 4800 slots (3 s) of supervision time-out: the deadline is 3 s away.
    acl->acl.supervisionTimeout = 4800;
    // A slot is 0.625 ms, so 4800 slots make 3000 ms. The busy link does not fail the call; the
    // request is kept and tried again.
    ASSERT_EQ(ZB_DEVMGR_EnforceLinkPolicy(onEnforced, kPeer, 0, 0x0004, 5), ZB_OK);
    hci_event_test::advanceTicks(25);
    runController();
    EXPECT_EQ(g_enforced.calls, 0) << "still waiting after 2.5 s";
    // The link comes back in time: the policy goes out.
    acl->acl.state = ZB_HCI_CONN_CONNECTED;
    // A tick is 100 ms, so this ends 2.7 s after the request, still ahead of the deadline.
    hci_event_test::advanceTicks(2);
    runController();
    EXPECT_EQ(g_enforced.calls, 1);
    EXPECT_EQ(g_enforced.status, ZB_OK);
    EXPECT_EQ(countOf(kWriteLinkPolicy), 1u);

    // A link that stays busy fails the request at the deadline.
    g_enforced = {};
    acl->acl.state = ZB_HCI_CONN_POST_CONNECT_BUSY;
    ASSERT_EQ(ZB_DEVMGR_EnforceLinkPolicy(onEnforced, kPeer, 0, 0x0002, 6), ZB_OK);
    // 2.9 s without an answer, then 3.2 s with one: the second request has a deadline of its own,
    // counted from when it was made.
    hci_event_test::advanceTicks(29);
    EXPECT_EQ(g_enforced.calls, 0);
    hci_event_test::advanceTicks(3);
    EXPECT_EQ(g_enforced.calls, 1);
    // The link still exists, so the failure is a busy one and not ZB_DEVMGR_NO_CONNECTION.
    EXPECT_EQ(g_enforced.status, ZB_BUSY_FAIL);
    EXPECT_EQ(g_enforced.cookie, 6u);
    acl->acl.state = ZB_HCI_CONN_CONNECTED;
}

struct SupervisionCase {
    const char* name;
    // The floor is in milliseconds but the values written are slots of 0.625 ms: 10000 ms is 16000
    // slots and lifts 8000, while 1000 ms is 1600 slots and leaves it.
    uint32_t minimumMs;  // 0: none
    // While stopping, the 32000 slots asked for shrink to 800, which is 500 ms, but a higher floor
    // still wins and gives 16000.
    bool stopping;
    uint8_t role;
    uint16_t slots;
    // The value the link record holds afterwards. It is updated for a slave too, although nothing
    // is sent then.
    uint16_t inForce;
    bool written;
};

TEST_F(DevMgrRole, TheSupervisionTimeOutHasAFloorAndOnlyTheMasterWritesIt) {
    const SupervisionCase cases[] = {
        {"as asked", 0, false, ZB_HCI_ROLE_MASTER, 8000, 8000, true},
        {"raised to the floor", 10000, false, ZB_HCI_ROLE_MASTER, 8000, 16000, true},
        {"above the floor", 1000, false, ZB_HCI_ROLE_MASTER, 8000, 8000, true},
        {"stopping", 0, true, ZB_HCI_ROLE_MASTER, 32000, 800, true},
        {"stopping, the floor is higher", 10000, true, ZB_HCI_ROLE_MASTER, 32000, 16000, true},
        {"slave keeps it without writing", 0, false, ZB_HCI_ROLE_SLAVE, 8000, 8000, false},
        {"role unknown", 0, false, ZB_HCI_ROLE_UNKNOWN, 8000, 8000, false},
    };
    for (const SupervisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Initialising anew for each case keeps the stopping state of one from shortening the
        // time-outs of the next.
        ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
        ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
        if (c.stopping) ZB_DEVMGR_PrepareStop();
        g_sent.clear();
        ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(kPeer, 0x0040);
        ASSERT_NE(acl, nullptr);
        acl->acl.role = c.role;
        if (c.minimumMs != 0) ASSERT_EQ(ZB_DEVMGR_SetLinkSupervisionTimeout(kPeer, c.minimumMs), ZB_OK);
        EXPECT_EQ(countOf(kWriteSupervision), 0u) << "the floor alone writes nothing";
        // Success does not mean a command went out: the slave and unknown-role cases return ZB_OK
        // as well.
        EXPECT_EQ(ZB_DEVMGR_WriteLinkSupervisionTimeout(acl, c.slots), ZB_OK);
        runController();
        EXPECT_EQ(acl->acl.supervisionTimeout, c.inForce);
        ASSERT_EQ(countOf(kWriteSupervision), c.written ? 1u : 0u);
        if (c.written) {
            const Bytes& p = g_sent.back().params;
            // The time-out follows the two handle bytes, low byte first, so 16000 (0x3E80) is sent
            // as 80 3E.
            EXPECT_EQ(p[2] | p[3] << 8, c.inForce);
        }
        ZB_HCI_ReleaseConnection(acl);
    }
    // With the link released there is nothing to attach a floor to, and a null address is turned
    // down as a bad parameter instead of being looked up.
    EXPECT_EQ(ZB_DEVMGR_SetLinkSupervisionTimeout(kPeer, 10000), ZB_DEVMGR_NO_CONNECTION);
    EXPECT_EQ(ZB_DEVMGR_SetLinkSupervisionTimeout(nullptr, 10000), ZB_STATUS_INVALID_PARAMETERS);
}

} // namespace
