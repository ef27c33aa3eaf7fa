// Link modes, the power-saving policy, the observer tables, inquiry with its
// result cache and the page scan timing scenarios, over HCI against a
// scripted controller that answers Sniff Mode and Exit Sniff Mode with Mode
// Change events (or the error a case gives), Inquiry with Command Status,
// and the other commands with Command Complete.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/devmgr/tests/scripted_controller.h"
#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace devmgr_test;
using hci_event_test::gTx;

// Exercises the device manager from its API down to the HCI commands it sends and back up through
// events built byte by byte. A test makes a call, then runController answers the commands waiting
// in the transport; until then nothing is answered, so the state between command and event can be
// checked. advance moves time on in tenths of a second with the same controller answering. g_ctl
// picks the controller's answers and g_sent keeps the commands sent; SetUp resets both, while the
// logs filled by callbacks are cleared by the tests that read them.
constexpr uint16_t kInquiry = 0x0401;
constexpr uint16_t kInquiryCancel = 0x0402;
constexpr uint16_t kCreateConnection = 0x0405;
// An HCI opcode holds the command group in its upper six bits and the command in the lower ten:
// 0x0803 is group 2, command 3.
constexpr uint16_t kSniffMode = 0x0803;
constexpr uint16_t kExitSniff = 0x0804;
constexpr uint16_t kWriteLinkPolicy = 0x080D;
constexpr uint16_t kWritePageScanActivity = 0x0C1C;
constexpr uint16_t kWritePageScanType = 0x0C47;

const uint8_t kPeer[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x21};
// Differs from kPeer in the last byte alone, so a lookup has to compare the whole address to tell
// them apart.
const uint8_t kOther[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x22};

struct Controller {
    uint8_t sniffError = 0;     // HCI error of the Mode Change answering Sniff Mode
    bool answerModes = true;    // false: Sniff and Exit Sniff get Command Status only
    // Status put in the Command Complete for Write Page Scan Type; nonzero makes the controller
    // refuse it.
    uint8_t pageScanTypeError = 0;
} g_ctl;

// The four parameter bytes are the number of commands the host may send, the opcode low byte
// first, and the status. Opcode 0x0C47 goes out as 0x47, 0x0C.
void commandComplete(uint16_t opcode, uint8_t status) {
    deliver({0x0E, 4, 1, uint8_t(opcode), uint8_t(opcode >> 8), status});
}
// Six parameter bytes, with handle and interval low byte first: interval 0x0320 becomes 0x20,
// 0x03. Tests also call this directly to play a change the peer started.
void modeChange(uint8_t status, uint16_t handle, uint8_t mode, uint16_t interval) {
    deliver({0x14, 6, status, uint8_t(handle), uint8_t(handle >> 8), mode, uint8_t(interval), uint8_t(interval >> 8)});
}

void runController() {
    answerCommands([](uint16_t op, const Bytes& a) {
        // Link commands start with the handle, low byte first. A command with fewer than two
        // parameter bytes gets 0, which the cases using the handle do not meet.
        const uint16_t handle = uint16_t(a.size() >= 2 ? a[0] | (a[1] << 8) : 0);
        switch (op) {
        case kSniffMode:
            commandStatus(op);
            // Bytes 2 and 3 of Sniff Mode are the maximum interval, so the controller grants the
            // longest interval asked for and sniffInterval ends up equal to it.
            if (g_ctl.answerModes) modeChange(g_ctl.sniffError, handle, ZB_HCI_MODE_SNIFF, uint16_t(a[2] | (a[3] << 8)));
            break;
        case kExitSniff:
            commandStatus(op);
            if (g_ctl.answerModes) modeChange(0, handle, ZB_HCI_MODE_ACTIVE, 0);
            break;
        case kInquiry:
        // These get a Command Status and no more; the tests deliver inquiry results and the end of
        // the inquiry themselves.
        case kCreateConnection: commandStatus(op); break;
        case kWritePageScanType: commandComplete(op, g_ctl.pageScanTypeError); break;
        // This Command Complete carries the handle after the status, which makes six parameter
        // bytes instead of four.
        case kWriteLinkPolicy: deliver({0x0E, 6, 1, uint8_t(op), uint8_t(op >> 8), 0, a[0], a[1]}); break;
        default: commandComplete(op, 0); break;
        }
    });
}

uint16_t u16At(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

void advance(uint32_t tenths) { advanceWith(tenths, runController); }

class DevMgrModes : public hci_event_test::HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        g_ctl = {};
        g_sent.clear();
        // The init flag is taken away first so that the device manager is initialised afresh, with
        // empty observer tables and an empty inquiry cache.
        ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
        ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
    }
    void TearDown() override {
        // Links go first, while the HCI layer that owns their records is still up.
        releaseAllLinks();
        HciFixture::TearDown();
    }
    // Makes a connected link with policy 0x0005, which is role switch (0x0001) plus sniff
    // (0x0004). Returns null when no record could be made, so callers assert on the result.
    ZB_HCI_CONNECTION* link(const uint8_t* address, uint16_t handle, uint8_t role = ZB_HCI_ROLE_SLAVE) {
        ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(address, handle);
        if (acl != nullptr) {
            acl->acl.role = role;
            acl->acl.linkPolicy = 0x0005;
        }
        return acl;
    }
};

// ---- Sniff requests ----------------------------------------------------------------------------

struct SniffCase {
    const char* name;
    uint8_t role;
    // Compared with the sniff intervals as a plain number. 0 means no time-out is known and sets
    // no bound.
    uint16_t supervision;
    uint16_t policy;
    uint16_t maxInterval, minInterval;
    ZB_STATUS result;
    uint16_t sentMax; // 0: nothing sent
};

// As master, a time-out of 300 lies below the minimum of 400, so no interval fits and the request
// fails. With 600 the maximum drops from 800 to 600 and the minimum of 400 still fits.
TEST_F(DevMgrModes, SniffRequestsAreBoundByTheMastersSupervisionTimeoutAndTheLinkPolicy) {
    const SniffCase cases[] = {
        {"slave: the time-out is the master's business", ZB_HCI_ROLE_SLAVE, 100, 0x0005, 800, 400, ZB_OK, 800},
        {"master, minimum above the time-out", ZB_HCI_ROLE_MASTER, 300, 0x0005, 800, 400, ZB_DEVMGR_BAD_INTERVAL, 0},
        {"master, maximum lowered to the time-out", ZB_HCI_ROLE_MASTER, 600, 0x0005, 800, 400, ZB_OK, 600},
        {"master without a time-out", ZB_HCI_ROLE_MASTER, 0, 0x0005, 800, 400, ZB_OK, 800},
        {"policy without sniff", ZB_HCI_ROLE_SLAVE, 0, 0x0001, 800, 400, ZB_DEVMGR_POLICY_VIOLATION, 0},
    };
    for (const SniffCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040, c.role);
        ASSERT_NE(acl, nullptr);
        acl->acl.supervisionTimeout = c.supervision;
        acl->acl.linkPolicy = c.policy;
        EXPECT_EQ(ZB_DEVMGR_SniffMode(kPeer, c.maxInterval, c.minInterval, 4, 1), c.result);
        runController();
        if (c.sentMax == 0) {
            EXPECT_EQ(countOf(kSniffMode), 0u);
            // A refused request must not leave the change-pending mark behind either, hence the
            // exact comparison.
            EXPECT_EQ(acl->acl.mode, ZB_HCI_MODE_ACTIVE);
        } else {
            const Sent* s = lastOf(kSniffMode);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(u16At(s->params, 2), c.sentMax);
            EXPECT_EQ(u16At(s->params, 4), c.minInterval);
            EXPECT_EQ(acl->acl.mode, ZB_HCI_MODE_SNIFF);
            EXPECT_EQ(acl->acl.sniffInterval, c.sentMax);
        }
        ZB_HCI_ReleaseConnection(acl);
    }
    // The loop released its last link, so the same address now has no connection.
    EXPECT_EQ(ZB_DEVMGR_SniffMode(kPeer, 800, 400, 4, 1), ZB_DEVMGR_NO_CONNECTION);
    EXPECT_EQ(ZB_DEVMGR_ExitSniffMode(kPeer), ZB_DEVMGR_NO_CONNECTION);
}

TEST_F(DevMgrModes, ExitSniffSendsNothingWhileAModeCommandIsOutstanding) {
    ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    // With a Command Status but no Mode Change, the sniff command stays outstanding for the rest
    // of the test.
    g_ctl.answerModes = false;
    ASSERT_EQ(ZB_DEVMGR_SniffMode(kPeer, 800, 400, 4, 1), ZB_OK);
    // The pending mark is a bit added to the current mode, and it is set on sending, before the
    // controller has answered anything.
    EXPECT_EQ(acl->acl.mode, ZB_HCI_MODE_ACTIVE | ZB_HCI_MODE_CHANGE_PENDING);
    // Succeeds although nothing is sent, so ZB_OK does not tell the caller that the link is
    // leaving sniff.
    EXPECT_EQ(ZB_DEVMGR_ExitSniffMode(kPeer), ZB_OK);
    runController();
    EXPECT_EQ(countOf(kExitSniff), 0u);
    // The failed Mode Change only takes the outstanding mark away.
    modeChange(0x0C, 0x0040, ZB_HCI_MODE_SNIFF, 0);
    // The event named sniff as the mode, but with an error status that field is not taken over.
    EXPECT_EQ(acl->acl.mode, ZB_HCI_MODE_ACTIVE);
}

// ---- Power-saving policy ------------------------------------------------------------------------

struct RejectionCase {
    const char* name;
    uint8_t hciError;
    uint32_t kind;
    bool askedAgain;
};

// Each case lets one Sniff Mode go out, fails it by hand and counts again: two commands mean the
// policy asked again. Error 0x24 leads to a retry under the sniff-now policy but not under the
// automatic one.
TEST_F(DevMgrModes, ASniffNowPolicyAsksAgainUnlessThePeerRefusesSniffForGood) {
    const RejectionCase cases[] = {
        {"command disallowed", 0x0C, ZB_DEVMGR_POWER_SNIFF_NOW, false},
        {"unknown LMP PDU", 0x19, ZB_DEVMGR_POWER_SNIFF_NOW, false},
        {"unsupported remote feature", 0x1A, ZB_DEVMGR_POWER_SNIFF_NOW, false},
        {"LMP PDU not allowed, sniff now", 0x24, ZB_DEVMGR_POWER_SNIFF_NOW, true},
        {"LMP PDU not allowed, automatic sniff", 0x24, ZB_DEVMGR_POWER_AUTOMATIC_SNIFF, false},
    };
    for (const RejectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
        ASSERT_NE(acl, nullptr);
        g_ctl.sniffError = c.hciError;
        g_ctl.answerModes = false;
        // The fields are the kind of policy, the sniff interval and the idle delay in seconds.
        const ZB_DEVMGR_POWER_POLICY policy = {c.kind, 400, 0};
        ASSERT_EQ(ZB_DEVMGR_ApplyPowerSavingPolicy(kPeer, &policy), ZB_OK);
        // An automatic sniff is sent from a timer even with a delay of 0, so time has to move
        // before there is a command to answer.
        if (c.kind == ZB_DEVMGR_POWER_AUTOMATIC_SNIFF) advance(1);  // no idle delay
        runController();
        ASSERT_EQ(countOf(kSniffMode), 1u);
        // Set before the failure is delivered, so that a repeated request is accepted; otherwise
        // it would be refused as well and the count would grow further.
        g_ctl.answerModes = true;
        g_ctl.sniffError = 0;
        modeChange(c.hciError, 0x0040, ZB_HCI_MODE_ACTIVE, 0);
        advance(1);
        EXPECT_EQ(countOf(kSniffMode), c.askedAgain ? 2u : 1u);
        // Drops the policy and timer state kept for the link before its record goes back, so the
        // next case starts without them.
        ZB_DEVMGR_LinkModesLinkGone(acl);
        ZB_HCI_ReleaseConnection(acl);
    }
}

// The policy outlasts a single command. Sniff Mode is counted once for the policy, again after the
// peer's change and a third time for the new interval; staying active adds an Exit Sniff and no
// Sniff Mode.
TEST_F(DevMgrModes, ASniffNowPolicyTakesTheLinkBackIntoSniffAfterEachModeChange) {
    ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    const ZB_DEVMGR_POWER_POLICY policy = {ZB_DEVMGR_POWER_SNIFF_NOW, 400, 0};
    ASSERT_EQ(ZB_DEVMGR_ApplyPowerSavingPolicy(kPeer, &policy), ZB_OK);
    runController();
    EXPECT_EQ(acl->acl.mode, ZB_HCI_MODE_SNIFF);
    EXPECT_EQ(countOf(kSniffMode), 1u);
    // The peer takes the link out of sniff: back in at once.
    modeChange(0, 0x0040, ZB_HCI_MODE_ACTIVE, 0);
    runController();
    EXPECT_EQ(countOf(kSniffMode), 2u);
    EXPECT_EQ(acl->acl.mode, ZB_HCI_MODE_SNIFF);
    // A new interval: out of sniff and in again with it.
    const ZB_DEVMGR_POWER_POLICY shorter = {ZB_DEVMGR_POWER_SNIFF_NOW, 200, 0};
    ASSERT_EQ(ZB_DEVMGR_ApplyPowerSavingPolicy(kPeer, &shorter), ZB_OK);
    // One call covers the whole chain: Exit Sniff is answered, the resulting change to active
    // makes the policy send Sniff Mode with 200, and that is answered in turn.
    runController();
    EXPECT_EQ(countOf(kExitSniff), 1u);
    EXPECT_EQ(u16At(lastOf(kSniffMode)->params, 2), 200);
    EXPECT_EQ(acl->acl.sniffInterval, 200);
    // Staying active takes it out and keeps it out.
    const ZB_DEVMGR_POWER_POLICY active = {ZB_DEVMGR_POWER_STAY_ACTIVE, 0, 0};
    ASSERT_EQ(ZB_DEVMGR_ApplyPowerSavingPolicy(kPeer, &active), ZB_OK);
    runController();
    EXPECT_EQ(countOf(kExitSniff), 2u);
    EXPECT_EQ(countOf(kSniffMode), 3u);
    EXPECT_EQ(acl->acl.mode, ZB_HCI_MODE_ACTIVE);
    EXPECT_EQ(ZB_DEVMGR_ApplyPowerSavingPolicy(kOther, &active), ZB_DEVMGR_NO_CONNECTION);
}

TEST_F(DevMgrModes, AnAutomaticSniffWaitsUntilTheLinkFallsIdle) {
    ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    const ZB_DEVMGR_POWER_POLICY policy = {ZB_DEVMGR_POWER_AUTOMATIC_SNIFF, 800, 5};
    ASSERT_EQ(ZB_DEVMGR_ApplyPowerSavingPolicy(kPeer, &policy), ZB_OK);
    // The policy already started the automatic sniff for this link, so a direct request for a
    // second one is refused.
    EXPECT_EQ(ZB_DEVMGR_AutomaticSniff(kPeer, 5, 800, 800, 1, 1), ZB_STATUS_ALREADY_REGISTERED);
    // Data every second for 30 s: never idle for 5 s.
    for (int second = 0; second < 30; ++second) {
        // Stands in for the data path, which marks the link as used; without the mark the link
        // would count as idle.
        acl->acl.active = 1;
        advance(10);
    }
    EXPECT_EQ(countOf(kSniffMode), 0u);
    // Traffic stops: in sniff within 5 to 10 s.
    advance(49);
    EXPECT_EQ(countOf(kSniffMode), 0u);
    advance(51);
    EXPECT_EQ(countOf(kSniffMode), 1u);
    EXPECT_EQ(acl->acl.mode, ZB_HCI_MODE_SNIFF);
}

TEST_F(DevMgrModes, AnAutomaticSniffNeverStartsBesideAVoiceLinkAndCanBeCancelled) {
    ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    ZB_HCI_CONNECTION* sco = ZB_HCI_AllocScoConnection(kPeer);
    ASSERT_NE(sco, nullptr);
    sco->lmHandle = 0x0041;
    // Ties the voice link to its ACL by hand, since no connection setup ran to do it.
    sco->sco.aclConnection = acl;
    ASSERT_EQ(ZB_DEVMGR_AutomaticSniff(kPeer, 1, 800, 800, 1, 1), ZB_OK);
    // Five seconds against a delay of one, so the idle time has run out several times over and the
    // voice link alone holds the sniff back.
    advance(50);
    EXPECT_EQ(countOf(kSniffMode), 0u);
    // The sniff is put off, not given up: the timer keeps running beside the voice link.
    EXPECT_NE(acl->acl.autoSniffTimer, 0u);
    EXPECT_EQ(ZB_DEVMGR_CancelAutomaticSniff(kPeer), ZB_OK);
    EXPECT_EQ(acl->acl.autoSniffTimer, 0u);
    // Cancelling with no timer running is not an error.
    EXPECT_EQ(ZB_DEVMGR_CancelAutomaticSniff(kPeer), ZB_OK);
    // With the voice link gone nothing else stands in the way, so the quiet two seconds that
    // follow are due to the cancel.
    ZB_HCI_ReleaseConnection(sco);
    advance(20);
    EXPECT_EQ(countOf(kSniffMode), 0u);
}

TEST_F(DevMgrModes, SniffAllPutsTheLinksWaitingForAnAutomaticSniffIntoSniffAtOnce) {
    ZB_HCI_CONNECTION* waiting = link(kPeer, 0x0040);
    ZB_HCI_CONNECTION* plain = link(kOther, 0x0041);
    ASSERT_NE(waiting, nullptr);
    ASSERT_NE(plain, nullptr);
    // True means no link has an automatic sniff set up. Once one has, the answer is false, even
    // when that link is already in sniff.
    EXPECT_TRUE(ZB_DEVMGR_SniffAllAutomatic());
    // With a delay of 60 s and no time advanced, the Sniff Mode seen below cannot come from the
    // timer.
    ASSERT_EQ(ZB_DEVMGR_AutomaticSniff(kPeer, 60, 640, 640, 1, 1), ZB_OK);
    EXPECT_FALSE(ZB_DEVMGR_SniffAllAutomatic());
    runController();
    ASSERT_EQ(countOf(kSniffMode), 1u);
    EXPECT_EQ(u16At(lastOf(kSniffMode)->params, 0), 0x0040);
    EXPECT_EQ(u16At(lastOf(kSniffMode)->params, 2), 640);
    EXPECT_EQ(waiting->acl.mode, ZB_HCI_MODE_SNIFF);
    // Its timer stays; a sniffing link is not asked again.
    EXPECT_FALSE(ZB_DEVMGR_SniffAllAutomatic());
    runController();
    EXPECT_EQ(countOf(kSniffMode), 1u);
}

// ---- Observers -----------------------------------------------------------------------------------

struct ModeSeen {
    ZB_STATUS status;
    uint8_t mode;
    uint16_t interval;
    // The context pointer kept as a number, so a test can pass a small value such as 7 and compare
    // it without pointing at anything.
    uintptr_t context;
};
std::vector<ModeSeen> g_modes;
// Who was called, in order: 0 for the hook, 1 for observerA, 2 for observerB.
std::vector<int> g_order;
void hook(ZB_STATUS, ZB_HCI_CONNECTION*, uint8_t, uint16_t) { g_order.push_back(0); }
void observerA(ZB_STATUS status, const uint8_t*, uint8_t mode, uint16_t interval, void* context) {
    g_order.push_back(1);
    g_modes.push_back({status, mode, interval, reinterpret_cast<uintptr_t>(context)});
}
void observerB(ZB_STATUS, const uint8_t*, uint8_t, uint16_t, void*) { g_order.push_back(2); }
// This one and the next two do nothing; the test needs them as further distinct functions, because
// the table refuses a function it already holds.
void observerC(ZB_STATUS, const uint8_t*, uint8_t, uint16_t, void*) {}
void observerD(ZB_STATUS, const uint8_t*, uint8_t, uint16_t, void*) {}
void observerE(ZB_STATUS, const uint8_t*, uint8_t, uint16_t, void*) {}
std::vector<std::pair<uint8_t, uintptr_t>> g_hardware;
void hardwareObserver(uint8_t code, void* context) { g_hardware.push_back({code, reinterpret_cast<uintptr_t>(context)}); }

TEST_F(DevMgrModes, ModeChangesReachTheHookThenTheObserversInSlotOrder) {
    g_modes.clear();
    g_order.clear();
    ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040);
    ASSERT_NE(acl, nullptr);
    // The hook is set apart from the observer tables, so the test saves the one in place and puts
    // it back at the end.
    ZB_DEVMGR_MODE_CHANGE_CB previous = ZB_DEVMGR_GetModeChangeCallback();
    ZB_DEVMGR_SetModeChangeHook(hook);
    EXPECT_EQ(ZB_DEVMGR_RegisterModeChangeObserver(observerA, reinterpret_cast<void*>(7)), ZB_OK);
    EXPECT_EQ(ZB_DEVMGR_RegisterModeChangeObserver(observerB, nullptr), ZB_OK);
    // Duplicates are found by function, not by context. The refused entry takes no slot, which is
    // why C and D still fit and E is the first to find the table full.
    EXPECT_EQ(ZB_DEVMGR_RegisterModeChangeObserver(observerA, nullptr), ZB_DEVMGR_DUPLICATE_EVENT_CALLBACK);
    EXPECT_EQ(ZB_DEVMGR_RegisterModeChangeObserver(observerC, nullptr), ZB_OK);
    EXPECT_EQ(ZB_DEVMGR_RegisterModeChangeObserver(observerD, nullptr), ZB_OK);
    EXPECT_EQ(ZB_DEVMGR_RegisterModeChangeObserver(observerE, nullptr), ZB_DEVMGR_EVENT_CALLBACK_LIST_FULL);
    modeChange(0, 0x0040, ZB_HCI_MODE_SNIFF, 0x0320);
    EXPECT_EQ(g_order, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(g_modes.size(), 1u);
    EXPECT_EQ(g_modes[0].status, ZB_OK);
    EXPECT_EQ(g_modes[0].mode, ZB_HCI_MODE_SNIFF);
    EXPECT_EQ(g_modes[0].interval, 0x0320);
    EXPECT_EQ(g_modes[0].context, 7u);
    EXPECT_EQ(acl->acl.sniffInterval, 0x0320);
    // A handle no link has reaches nobody.
    modeChange(0, 0x0099, ZB_HCI_MODE_ACTIVE, 0);
    EXPECT_EQ(g_modes.size(), 1u);
    // Initialisation empties the tables.
    ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
    ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
    // The function refused for a full table is now accepted, which shows that the slots were
    // emptied.
    EXPECT_EQ(ZB_DEVMGR_RegisterModeChangeObserver(observerE, nullptr), ZB_OK);
    ZB_DEVMGR_SetModeChangeHook(previous);
}

TEST_F(DevMgrModes, HardwareErrorsReachEveryObserverWithItsContext) {
    g_hardware.clear();
    EXPECT_EQ(ZB_DEVMGR_RegisterHardwareErrorObserver(hardwareObserver, reinterpret_cast<void*>(3)), ZB_OK);
    // Another context does not make the same function a new observer, and the first context, 3,
    // stays in force.
    EXPECT_EQ(ZB_DEVMGR_RegisterHardwareErrorObserver(hardwareObserver, nullptr), ZB_DEVMGR_DUPLICATE_EVENT_CALLBACK);
    EXPECT_EQ(ZB_DEVMGR_RegisterHardwareErrorObserver(nullptr, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    // A Hardware Error event: one parameter byte, the error code passed on to the observer.
    deliver({0x10, 1, 0x42});
    ASSERT_EQ(g_hardware.size(), 1u);
    EXPECT_EQ(g_hardware[0].first, 0x42);
    EXPECT_EQ(g_hardware[0].second, 3u);
}

// ---- Single-connection role switch ------------------------------------------------------------

TEST_F(DevMgrModes, AcceptingASwitchOnTheOnlyLinkAddsTheRoleSwitchBit) {
    ZB_HCI_CONNECTION* acl = link(kPeer, 0x0040, ZB_HCI_ROLE_MASTER);
    ASSERT_NE(acl, nullptr);
    // Sniff allowed, role switch not: accepting the switch has to turn 0x0004 into 0x0005 without
    // losing the sniff bit.
    acl->acl.linkPolicy = 0x0004;
    EXPECT_EQ(ZB_DEVMGR_SetAcceptRoleSwitchOnSingleConnection(kPeer, 1), ZB_OK);
    runController();
    EXPECT_EQ(acl->acl.linkPolicy, 0x0005);
    ASSERT_EQ(countOf(kWriteLinkPolicy), 1u);
    EXPECT_EQ(u16At(lastOf(kWriteLinkPolicy)->params, 2), 0x0005);
    // With two links the flag is stored and the policy left alone.
    g_sent.clear();
    // From here there are two connections, so the rule for a single one does not apply to either.
    ZB_HCI_CONNECTION* other = link(kOther, 0x0041, ZB_HCI_ROLE_MASTER);
    ASSERT_NE(other, nullptr);
    other->acl.linkPolicy = 0x0004;
    EXPECT_EQ(ZB_DEVMGR_SetAcceptRoleSwitchOnSingleConnection(kOther, 1), ZB_OK);
    runController();
    // The wish is remembered on the link even though no command follows from it now.
    EXPECT_EQ(other->acl.acceptRoleSwitchOnSingle, 1);
    EXPECT_EQ(other->acl.linkPolicy, 0x0004);
    EXPECT_EQ(countOf(kWriteLinkPolicy), 0u);
    EXPECT_EQ(ZB_DEVMGR_SetDisableRoleSwitchOnSingleConnection(kOther, 1), ZB_OK);
    EXPECT_EQ(other->acl.disableRoleSwitchOnSingle, 1);
    const uint8_t nobody[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x7F};
    EXPECT_EQ(ZB_DEVMGR_SetAcceptRoleSwitchOnSingleConnection(nobody, 1), ZB_DEVMGR_NO_CONNECTION);
    EXPECT_EQ(ZB_DEVMGR_SetDisableRoleSwitchOnSingleConnection(nullptr, 1), ZB_STATUS_INVALID_PARAMETERS);
}

// ---- Inquiry --------------------------------------------------------------------------------------

struct InquirySeen {
    std::vector<ZB_INQUIRY_RESULT> results;
    std::vector<ZB_STATUS> done;
    std::vector<ZB_STATUS> cancelled;
} g_inq;
// Copies the result, so the checks do not depend on what the pointer refers to after the callback
// returns.
void onResult(const ZB_INQUIRY_RESULT* result, void*) { g_inq.results.push_back(*result); }
void onDone(ZB_STATUS status, void*) { g_inq.done.push_back(status); }
void onCancelled(ZB_STATUS status, void*) { g_inq.cancelled.push_back(status); }

// One Inquiry Result event: the address most significant first here.
void inquiryResult(const uint8_t* address, uint8_t repetition, uint32_t classOfDevice, uint16_t clockOffset) {
    // The length of 15 is the response count, 6 address bytes, the repetition mode, 2 reserved
    // bytes, 3 of class and 2 of clock offset.
    Bytes e = {0x02, 15, 1};
    // HCI carries addresses least significant byte first, the reverse of the arrays here.
    for (int i = 5; i >= 0; --i) e.push_back(address[i]);
    e.insert(e.end(), {repetition, 0, 0, uint8_t(classOfDevice), uint8_t(classOfDevice >> 8),
                       uint8_t(classOfDevice >> 16), uint8_t(clockOffset), uint8_t(clockOffset >> 8)});
    deliver(e);
}

TEST_F(DevMgrModes, AnInquiryReportsItsResultsOnceAndEndsIdle) {
    g_inq = {};
    ASSERT_EQ(ZB_DEVMGR_Inquiry(ZB_DEVMGR_GIAC, 8, 0, onResult, onDone, nullptr), ZB_OK);
    // Refused even though the controller has not yet answered the first: the inquiry counts as
    // running from the call on.
    EXPECT_EQ(ZB_DEVMGR_Inquiry(ZB_DEVMGR_GIAC, 8, 0, onResult, onDone, nullptr), ZB_DEVMGR_INQUIRY_IN_PROGRESS);
    runController();
    const Sent* s = lastOf(kInquiry);
    ASSERT_NE(s, nullptr);
    // The access code 0x9E8B33 goes out low byte first, followed by the length and a response
    // limit of 0, which means unlimited.
    EXPECT_EQ(s->params, (Bytes{0x33, 0x8B, 0x9E, 8, 0}));
    inquiryResult(kPeer, 1, 0x240404, 0x1234);
    ASSERT_EQ(g_inq.results.size(), 1u);
    EXPECT_EQ(std::memcmp(g_inq.results[0].address, kPeer, 6), 0);
    EXPECT_EQ(g_inq.results[0].classOfDevice, 0x240404u);
    // Inquiry Complete with status 0, which ends the inquiry and calls onDone.
    deliver({0x01, 1, 0});
    EXPECT_EQ(g_inq.done, (std::vector<ZB_STATUS>{ZB_OK}));
    // Idle again: results are no longer taken, and cancelling finds nothing.
    inquiryResult(kOther, 1, 0x200404, 0);
    EXPECT_EQ(g_inq.results.size(), 1u);
    EXPECT_FALSE(ZB_DEVMGR_InquiryCacheLookup(kOther, nullptr));
    EXPECT_EQ(ZB_DEVMGR_CancelInquiry(onCancelled, nullptr), ZB_DEVMGR_NO_INQUIRIES_ACTIVE);
    // What the inquiry found pages the device and names its class.
    EXPECT_EQ(ZB_DEVMGR_GetRemoteClassOfDevice(kPeer), 0x240404u);
    g_sent.clear();
    ZB_LP_ConnectReq([](ZB_STATUS, const uint8_t*, ZB_HCI_CONNECTION*) {}, kPeer, ZB_LP_REQUESTER_L2CAP);
    // Gives the connect request time to get its Create Connection out.
    advance(2);
    const Sent* create = lastOf(kCreateConnection);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->params[8], 1);                 // page scan repetition mode
    // The offset found was 0x1234; bit 15 marks it as valid, which gives 0x9234.
    EXPECT_EQ(u16At(create->params, 10), 0x9234);    // clock offset, marked valid
}

TEST_F(DevMgrModes, ACancelledInquiryReportsThroughTheCancelOnly) {
    g_inq = {};
    ASSERT_EQ(ZB_DEVMGR_Inquiry(ZB_DEVMGR_LIAC, 4, 10, onResult, onDone, nullptr), ZB_OK);
    runController();
    ASSERT_EQ(ZB_DEVMGR_CancelInquiry(onCancelled, nullptr), ZB_OK);
    // Idle at once: a new inquiry may start before the cancel completes.
    runController();
    EXPECT_EQ(countOf(kInquiryCancel), 1u);
    EXPECT_EQ(g_inq.cancelled, (std::vector<ZB_STATUS>{ZB_OK}));
    // The late Inquiry Complete must find no inquiry to finish, or the caller would hear of the
    // end twice.
    deliver({0x01, 1, 0});
    EXPECT_TRUE(g_inq.done.empty());
}

TEST_F(DevMgrModes, AnInquiryTheControllerNeverEndsIsCancelledAndCompletesWithTheCancel) {
    g_inq = {};
    ASSERT_EQ(ZB_DEVMGR_Inquiry(ZB_DEVMGR_GIAC, 1, 0, onResult, onDone, nullptr), ZB_OK);
    runController();
    // Plays the expiry of the wait for Inquiry Complete by passing its status straight to the
    // handler.
    ZB_HCIEventHandler_InquiryComplete(ZB_HCI_EXPECTED_EVENT_TIMEOUT);
    EXPECT_TRUE(g_inq.done.empty());
    runController();
    EXPECT_EQ(countOf(kInquiryCancel), 1u);
    // The caller gets the status of the cancel, not the time-out, and not before the cancel was
    // answered.
    EXPECT_EQ(g_inq.done, (std::vector<ZB_STATUS>{ZB_OK}));
    EXPECT_EQ(ZB_DEVMGR_Inquiry(ZB_DEVMGR_GIAC, 1, 0, onResult, onDone, nullptr), ZB_OK);
}

TEST_F(DevMgrModes, TheResultCacheOverwritesItsOldestPositionFirst) {
    // No result callback is given: the cache is filled all the same.
    ASSERT_EQ(ZB_DEVMGR_Inquiry(ZB_DEVMGR_GIAC, 8, 0, nullptr, onDone, nullptr), ZB_OK);
    uint8_t address[6] = {0x00, 0x1B, 0xDC, 0x10, 0x00, 0x00};
    for (int i = 0; i < 64; ++i) {
        address[5] = uint8_t(i);
        // Class and clock offset follow from the index, so a lookup shows which write it found:
        // device 10 first has class 0x00010A.
        inquiryResult(address, 2, 0x000100u + uint32_t(i), uint16_t(i));
    }
    // The 65th takes position 0, the 66th, a duplicate of the device at
    // position 10, position 1: the lowest entry answers.
    address[5] = 64;
    inquiryResult(address, 2, 0x000140, 64);
    address[5] = 10;
    inquiryResult(address, 2, 0x00FFFF, 0);
    ZB_DEVMGR_INQUIRY_CACHE_ENTRY entry;
    address[5] = 0;
    // Device 0 sat in position 0, which the 65th result took over.
    EXPECT_FALSE(ZB_DEVMGR_InquiryCacheLookup(address, &entry));
    address[5] = 64;
    EXPECT_TRUE(ZB_DEVMGR_InquiryCacheLookup(address, &entry));
    address[5] = 10;
    ASSERT_TRUE(ZB_DEVMGR_InquiryCacheLookup(address, &entry));
    // Device 10 is now in positions 1 and 10. The lookup stops at position 1 and returns the newer
    // class, not 0x00010A.
    EXPECT_EQ(entry.classOfDevice, 0x00FFFFu);
    address[5] = 63;
    ASSERT_TRUE(ZB_DEVMGR_InquiryCacheLookup(address, &entry));
    EXPECT_EQ(entry.clockOffset, 63);
    // Initialisation empties it.
    ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
    ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
    // The address is still that of device 63, found a moment ago, so the miss comes from the
    // initialisation.
    EXPECT_FALSE(ZB_DEVMGR_InquiryCacheLookup(address, &entry));
}

// ---- Page scan timing -------------------------------------------------------------------------------

std::vector<std::pair<ZB_STATUS, uint8_t>> g_scenarios;
void onScenario(ZB_STATUS status, uint8_t scenario) { g_scenarios.push_back({status, scenario}); }

// The scenario state lives as long as the process (it outlives stack
// restarts): one test walks it, and only a fresh process starts at 0.
TEST_F(DevMgrModes, ScenariosWriteThePageScanTypeThenItsTiming) {
    static bool freshProcess = true;
    g_scenarios.clear();
    // A value outside the scenarios used here, so a call that succeeds without writing its output
    // is noticed.
    uint8_t scenario = 0xEE;
    ASSERT_EQ(ZB_DEVMGR_GetConnectabilitySpeedScenario(&scenario), ZB_OK);
    // A repeated run in the same process finds 6, the last scenario this test sets.
    EXPECT_EQ(scenario, freshProcess ? 0 : 6);
    freshProcess = false;
    ZB_DEVMGR_SetFastScanInterval(192);
    ASSERT_EQ(ZB_DEVMGR_SetConnectabilitySpeedScenario(onScenario, 1), ZB_OK);
    // The change is open until the controller has answered its writes; meanwhile it can be neither
    // read nor replaced.
    EXPECT_EQ(ZB_DEVMGR_GetConnectabilitySpeedScenario(&scenario), ZB_BUSY_FAIL);
    EXPECT_EQ(ZB_DEVMGR_SetConnectabilitySpeedScenario(onScenario, 2), ZB_BUSY_FAIL);
    runController();
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].opcode, kWritePageScanType);
    EXPECT_EQ(g_sent[0].params, (Bytes{1}));
    EXPECT_EQ(g_sent[1].opcode, kWritePageScanActivity);
    // The interval set above, 192, low byte first, then a window of 18.
    EXPECT_EQ(g_sent[1].params, (Bytes{192, 0, 18, 0}));
    ASSERT_EQ(g_scenarios.size(), 1u);
    EXPECT_EQ(g_scenarios[0], (std::pair<ZB_STATUS, uint8_t>{ZB_OK, 1}));
    ASSERT_EQ(ZB_DEVMGR_GetConnectabilitySpeedScenario(&scenario), ZB_OK);
    EXPECT_EQ(scenario, 1);
    // A refused type write ends the change; the scenario is the one asked for.
    g_sent.clear();
    g_ctl.pageScanTypeError = 0x12;
    ASSERT_EQ(ZB_DEVMGR_SetConnectabilitySpeedScenario(onScenario, 6), ZB_OK);
    runController();
    // The timing is written after the type succeeds, so a refused type leaves the scan activity as
    // it was.
    EXPECT_EQ(countOf(kWritePageScanActivity), 0u);
    ASSERT_EQ(g_scenarios.size(), 2u);
    EXPECT_EQ(g_scenarios[1].first, ZB_HCI_ErrorToStatus(0x12));
    EXPECT_EQ(g_scenarios[1].second, 6);
    ASSERT_EQ(ZB_DEVMGR_GetConnectabilitySpeedScenario(&scenario), ZB_OK);
    // A failed change still moves the stored scenario, so reading it back does not prove that the
    // controller took the setting; the callback's status tells that.
    EXPECT_EQ(scenario, 6);
    EXPECT_EQ(ZB_DEVMGR_SetConnectabilitySpeedScenario(onScenario, 7), ZB_STATUS_INVALID_PARAMETERS);
}

} // namespace
