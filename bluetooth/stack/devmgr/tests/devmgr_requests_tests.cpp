// The device manager's request queue, references and connection events
// over HCI, against a scripted controller that answers each command the
// way a controller does (Command Status and the completion event, or
// Command Complete) and pages devices as each case says.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/support/support.h"

namespace {

using hci_event_test::gTx;
using Bytes = std::vector<uint8_t>;

// An HCI opcode holds the command group in its top 6 bits and the command number in the low 10, so
// 0x0405 is group 1, command 5, and 0x080D is group 2, command 0x0D. Commands without a case in
// runController take its default answer.
constexpr uint16_t kCreateConnection = 0x0405;
constexpr uint16_t kDisconnect = 0x0406;
constexpr uint16_t kAccept = 0x0409;
constexpr uint16_t kReject = 0x040A;
constexpr uint16_t kChangePacketType = 0x040F;
constexpr uint16_t kRemoteName = 0x0419;
constexpr uint16_t kRemoteNameCancel = 0x041A;
constexpr uint16_t kReadFeatures = 0x041B;
constexpr uint16_t kRoleDiscovery = 0x0809;
constexpr uint16_t kWriteLinkPolicy = 0x080D;

// Addresses are written here most significant byte first, as the stack's calls take them. HCI
// packets carry them the other way round, so kPeer travels as 09 00 00 DC 1B 00.
const uint8_t kPeer[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x09};
const uint8_t kOther[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};

// The monotonic clock of the request deadlines and the dispatcher, moved by
// the tests in steps of 100 ms.
uint64_t g_nowNs = 1000ull * 1000 * 1000 * 1000;
// SetUp installs this with a 1/1 timebase, so one tick counts as one nanosecond and a 100 ms step
// adds 100,000,000.
uint64_t nowTicks() { return g_nowNs; }

// The scripted controller.
struct Controller {
    uint8_t pageError = 0;        // HCI error of Connection Complete; 0 pages
    uint8_t featuresError = 0;    // HCI error of Read Remote Features Complete
    // When false, a Create Connection still gets its Command Status, so the stack takes the page
    // as started and waits for an event that does not come.
    bool completePages = true;    // false: pages stay outstanding
    bool completeNames = true;    // false: name requests stay outstanding
    // Taken and raised by each Connection Complete the controller sends, failed ones included, so
    // no two links of a test share a handle. Resetting g_ctl brings it back to 0x0040.
    uint16_t nextHandle = 0x0040;
    std::map<std::string, uint16_t> handles;
} g_ctl;

// runController appends to both vectors together, so one index names the same command in each. A
// test that clears g_opcodes alone breaks that pairing and has to read its parameters from
// g_params.back().
std::vector<uint16_t> g_opcodes;
std::vector<Bytes> g_params;

// Both buffers hold six bytes and must not overlap, as reversing in place would overwrite bytes
// not yet read.
void reversed(uint8_t* out, const uint8_t* address) {
    for (int i = 0; i < 6; ++i) out[i] = address[5 - i];
}

// Running the pending dispatcher work right after the event lets its follow-up commands reach gTx
// before the controller looks for the next one.
void deliver(Bytes event) {
    hci_event_test::deliverEvent(event);
    ZB_Dispatch_RunPending();
}

// The four parameter bytes are the status, the number of commands the host may send (1), and the
// opcode low byte first. For 0x0405 the event is 0F 04 00 01 05 04.
void commandStatus(uint16_t opcode, uint8_t status = 0) {
    deliver({0x0F, 4, status, 1, uint8_t(opcode), uint8_t(opcode >> 8)});
}

// The caller's bytes start with the status. The length counts the three bytes before them as well,
// so the four bytes answering Role Discovery give 7.
void commandComplete(uint16_t opcode, Bytes params) {
    Bytes e = {0x0E, uint8_t(3 + params.size()), 1, uint8_t(opcode), uint8_t(opcode >> 8)};
    e.insert(e.end(), params.begin(), params.end());
    deliver(e);
}

// The length of 11 is status 1, handle 2, address 6, link type 1 and encryption 1. The address
// must already be in wire order; the two bytes pushed last say ACL link and encryption off.
void connectionComplete(uint8_t status, uint16_t handle, const uint8_t* wireAddress) {
    Bytes e = {0x03, 11, status, uint8_t(handle), uint8_t(handle >> 8)};
    e.insert(e.end(), wireAddress, wireAddress + 6);
    e.push_back(1);
    e.push_back(0);
    deliver(e);
}

// Answers every command sent since the last call, and those its answers
// make the stack send, until the stack is quiet.
void runController() {
    size_t done = 0;
    // gTx grows while it is walked, because an answer can make the stack send more, hence the
    // index and the size read anew on each turn. The guard ends an exchange that would otherwise
    // go on for ever.
    for (int guard = 0; guard < 200 && done < gTx.size(); ++guard) {
        // This has to be a copy: delivering an answer can append to gTx and move its storage, and
        // the parameters are still read after that.
        const hci_event_test::TxPacket p = gTx[done++];
        if (p.type != ZB_HCI_PKT_COMMAND) continue;
        const uint16_t op = p.handleOrOpcode;
        const Bytes& a = p.payload;
        // Recorded before the answer is delivered, so commands caused by the answer come later in
        // the list.
        g_opcodes.push_back(op);
        g_params.push_back(a);
        switch (op) {
        case kCreateConnection:
            commandStatus(op);
            // The parameters of Create Connection begin with the address in wire order, so they go
            // back into the event without reversing.
            if (g_ctl.completePages) connectionComplete(g_ctl.pageError, g_ctl.nextHandle++, a.data());
            break;
        case kAccept:
            commandStatus(op);
            // Accepted links always come up here: pageError and completePages govern outgoing
            // pages alone.
            connectionComplete(0, g_ctl.nextHandle++, a.data());
            break;
        case kDisconnect:
            commandStatus(op);
            // Disconnection Complete repeats the handle and reason of the command, with status 0.
            deliver({0x05, 4, 0, a[0], a[1], a[2]});
            break;
        case kReadFeatures: {
            commandStatus(op);
            // Eleven bytes follow: status, two of handle and eight of features. The feature bytes
            // are sent even with an error status, so a test can tell whether the stack used them
            // or its own assumption.
            Bytes e = {0x0B, 11, g_ctl.featuresError, a[0], a[1], 0xFF, 0xFF, 0x8F, 0xFE, 0xD8, 0x1F, 0x5B, 0x07};
            deliver(e);
            break;
        }
        // The last byte is the role, 0 for master, which is what a paging device starts as.
        case kRoleDiscovery: commandComplete(op, {0, a[0], a[1], 0}); break;
        case kWriteLinkPolicy: commandComplete(op, {0, a[0], a[1]}); break;
        case kRemoteName: {
            commandStatus(op);
            if (!g_ctl.completeNames) break;
            // The length of 255 is status 1, address 6 and a name field of fixed size 248, padded
            // with zeros.
            Bytes e = {0x07, 255, 0};
            e.insert(e.end(), a.begin(), a.begin() + 6);
            const char name[] = "Peer";
            Bytes n(248, 0);
            std::memcpy(n.data(), name, sizeof name);
            e.insert(e.end(), n.begin(), n.end());
            deliver(e);
            break;
        }
        case kChangePacketType:
        case kReject: commandStatus(op); break;
        // Seven zero bytes stand for status 0 and a six-byte address. No Remote Name Request
        // Complete follows, so the cancelled request itself stays unanswered.
        case kRemoteNameCancel: commandComplete(op, Bytes(7, 0)); break;
        default: commandComplete(op, {0}); break;
        }
    }
    gTx.clear();
}

// Moves the clock on by 100 ms steps, the controller answering as it goes.
void advance(uint32_t tenths) {
    // The order within a step matters: the clock moves first so that timers now due fire in this
    // step, and the controller comes last so that it answers what they sent.
    for (uint32_t i = 0; i < tenths; ++i) {
        g_nowNs += 100ull * 1000 * 1000;
        ZB_Dispatch_Run();
        runController();
    }
}

size_t countOf(uint16_t opcode) {
    size_t n = 0;
    // The comparison is worked out before the addition, so each match adds 1 and other opcodes add
    // 0.
    for (uint16_t op : g_opcodes) n += op == opcode;
    return n;
}

struct Answer {
    ZB_STATUS status;
    ZB_HCI_CONNECTION* acl;
};
std::vector<Answer> g_answers;
void onConnect(ZB_STATUS status, const uint8_t*, ZB_HCI_CONNECTION* acl) { g_answers.push_back({status, acl}); }

struct NameAnswer {
    ZB_STATUS status;
    std::string name;
    // The number given with the request, handed back unchanged, which tells one request's answer
    // from another's.
    uint32_t user;
};
std::vector<NameAnswer> g_names;
void onName(ZB_STATUS status, const uint8_t*, const uint8_t* name, uint32_t user) {
    // A failed request may bring no name, and a std::string cannot be built from a null pointer,
    // so null is stored as an empty string.
    g_names.push_back({status, name ? reinterpret_cast<const char*>(name) : "", user});
}

std::vector<ZB_STATUS> g_linkDowns;
void onLinkDown(ZB_HCI_CONNECTION*, ZB_STATUS reason) { g_linkDowns.push_back(reason); }

class DevMgrRequests : public hci_event_test::HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        ZB_Time_SetHostTimebaseForTesting(1, 1, nowTicks);
        ZB_Dispatch_SetClockForTesting(nullptr);
        g_ctl = {};
        g_opcodes.clear();
        g_params.clear();
        g_answers.clear();
        g_names.clear();
        g_linkDowns.clear();
        // A second ZB_DEVMGR_Init answers ZB_STATUS_ALREADY_INITIALIZED while this flag is set, so
        // it is cleared to give each test a fresh start.
        ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
        ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
        ZB_DEVMGR_SetLinkDownHandler(onLinkDown);
    }
    void TearDown() override {
        // The handler goes first, so links taken down below are not reported to the test.
        ZB_DEVMGR_SetLinkDownHandler(nullptr);
        ZB_DEVMGR_ResetLinks();
        std::vector<ZB_HCI_CONNECTION*> left;
        ZB_HCI_CONNECTION* cursor = nullptr;
        while (ZB_HCI_NextAclConnection(&cursor)) left.push_back(cursor);
        // The links are gathered before the first is released, because releasing one during the
        // walk would pull the cursor's own entry from under it.
        for (ZB_HCI_CONNECTION* c : left) ZB_HCI_ReleaseConnection(c);
        ZB_Time_SetHostTimebaseForTesting(1, 1, nullptr);
        HciFixture::TearDown();
    }

    // A link the peer pages (class of device 0x5A020C), accepted and set up.
    ZB_HCI_CONNECTION* acceptIncoming(const uint8_t* address) {
        uint8_t wire[6];
        reversed(wire, address);
        // A Connection Request has 10 parameter bytes: six of address, three of device class and
        // one of link type. The class goes low byte first, so 0x5A020C becomes 0C 02 5A, followed
        // by 1 for ACL.
        Bytes request = {0x04, 10};
        request.insert(request.end(), wire, wire + 6);
        request.insert(request.end(), {0x0C, 0x02, 0x5A, 0x01});
        deliver(request);
        runController();
        // Gives null when the request was refused, so callers check the pointer before they use
        // it.
        return ZB_HCI_AclConnectionFromAddr(address);
    }
    // A link paged and set up through the controller, with the requester's reference.
    ZB_HCI_CONNECTION* connect(const uint8_t* address) {
        // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
        // value; the callers assert on the pointer instead.
        EXPECT_EQ(ZB_LP_ConnectReq(onConnect, address, ZB_LP_REQUESTER_L2CAP), ZB_OK);
        // One step is enough when nothing stands in the way: the dispatcher starts the page, and
        // runController then answers it and the set-up commands that follow.
        advance(1);
        return ZB_HCI_AclConnectionFromAddr(address);
    }
};

// A caller's configuration record still replaces the table's, but the
// caller is told, as an error, that passing one is deprecated.
TEST_F(DevMgrRequests, AConfigurationRecordGivenToInitReplacesTheTablesAndIsAnError) {
    const void* original = ZB_ConfigTable_GetConfig(ZB_CONFIG_DEVMGR);
    static ZB_DevMgrConfig given = ZB_DEVMGR_Config();
    // A lifetime of 3 marks the given record, so reading 3 back through ZB_DEVMGR_Config shows
    // which record is in force.
    given.requestLifetime = 3;
    ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
    EXPECT_EQ(ZB_DEVMGR_Init(&given), ZB_OK);
    EXPECT_EQ(ZB_DEVMGR_Config().requestLifetime, 3);
    EXPECT_TRUE(hci_event_test::logHas("ZB_DEVMGR_Init: configuration parameter is deprecated (status="));
    EXPECT_EQ(ZB_DEVMGR_Init(nullptr), ZB_STATUS_ALREADY_INITIALIZED);
    // The table outlives the fixture, so without this later tests would run with the short
    // lifetime.
    ZB_ConfigTable_SetConfig(original, ZB_CONFIG_DEVMGR);
}

TEST_F(DevMgrRequests, APagedLinkIsSetUpAndHandedToItsRequester) {
    ZB_HCI_CONNECTION* acl = connect(kPeer);
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].status, ZB_OK);
    EXPECT_EQ(g_answers[0].acl, acl);
    EXPECT_EQ(acl->acl.state, ZB_HCI_CONN_CONNECTED);
    EXPECT_EQ(acl->acl.refCount, 1);
    EXPECT_EQ(acl->acl.role, ZB_HCI_ROLE_MASTER);
    EXPECT_NE(acl->acl.remoteEsco, 0);
    // The new-connection reads, in order.
    const std::vector<uint16_t> setup = {kCreateConnection, kChangePacketType, kReadFeatures, kRoleDiscovery,
                                         kWriteLinkPolicy};
    // The whole list is compared, so an extra, missing or reordered command fails the test.
    EXPECT_EQ(g_opcodes, setup);
    // Create Connection: packet types 0xCC18, page scan repetition R2, role switch allowed.
    const Bytes& create = g_params[0];
    // The 13 bytes are address 6, packet types 2, page scan repetition 1, reserved 1, clock offset
    // 2 and role switch 1, which puts the fields checked below at 6, 8 and 12.
    ASSERT_EQ(create.size(), 13u);
    EXPECT_EQ(create[6] | create[7] << 8, 0xCC18);
    EXPECT_EQ(create[8], 2);
    EXPECT_EQ(create[12], 1);
}

struct ShareCase {
    const char* name;
    int requests;       // for the same device
    uint8_t pageError;  // 0: the page succeeds
    // One status for each callback expected, so its size also checks that no request is answered
    // twice or forgotten.
    std::vector<ZB_STATUS> answers;
    int refs;           // of the link afterwards, -1 without link
};

TEST_F(DevMgrRequests, RequestsForOneDeviceShareItsLinkOrItsPageFailure) {
    const ShareCase cases[] = {
        {"one request", 1, 0, {ZB_OK}, 1},
        {"two requests share the link", 2, 0, {ZB_OK, ZB_OK}, 2},
        {"a page time-out fails the queued one at once", 2, 0x04, {ZB_HCIERR_PAGE_TIMEOUT, ZB_HCIERR_PAGE_TIMEOUT}, -1},
        {"another failure leaves the queued one to page again", 2, 0x05, {ZB_HCI_ErrorToStatus(0x05), ZB_HCI_ErrorToStatus(0x05)}, -1},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_answers.clear();
        g_opcodes.clear();
        // With two requests, error 0x04 must lead to one Create Connection and error 0x05 to two,
        // although both requests fail either way.
        g_ctl.pageError = c.pageError;
        // The clock stands still while the requests are made, so the second is queued before the
        // first has been answered.
        for (int i = 0; i < c.requests; ++i) ASSERT_EQ(ZB_LP_ConnectReq(onConnect, kPeer, ZB_LP_REQUESTER_L2CAP), ZB_OK);
        advance(3);
        ASSERT_EQ(g_answers.size(), c.answers.size());
        for (size_t i = 0; i < c.answers.size(); ++i) EXPECT_EQ(g_answers[i].status, c.answers[i]) << i;
        ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(kPeer);
        if (c.refs < 0) {
            EXPECT_EQ(acl, nullptr);
            // A page time-out is not tried again for the queued request.
            EXPECT_EQ(countOf(kCreateConnection), c.pageError == 0x04 ? 1u : size_t(c.requests));
        } else {
            ASSERT_NE(acl, nullptr);
            EXPECT_EQ(acl->acl.refCount, c.refs);
            EXPECT_EQ(countOf(kCreateConnection), 1u);
            // Without this the next case would find the link still up and share it instead of
            // paging.
            ZB_HCI_ReleaseConnection(acl);
        }
        EXPECT_EQ(ZB_DEVMGR_CountWaitingConnects(), 0u);
    }
}

TEST_F(DevMgrRequests, ARequestWaitingBehindAPageFailsBusyAfterItsLifetime) {
    g_ctl.completePages = false;
    ASSERT_EQ(ZB_LP_ConnectReq(onConnect, kPeer, ZB_LP_REQUESTER_L2CAP), ZB_OK);
    advance(1);
    ASSERT_EQ(countOf(kCreateConnection), 1u);
    // The first page takes the queue: the second request is never started.
    ASSERT_EQ(ZB_LP_ConnectReq(onConnect, kOther, ZB_LP_REQUESTER_GAP), ZB_OK);
    // The second request is 14.9 s old after this and still waiting; the two steps further down
    // take it to 15.1 s, past its lifetime. The first request is older still but already paging,
    // and gets no answer.
    advance(149);
    EXPECT_TRUE(g_answers.empty());
    advance(2);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].status, ZB_DEVMGR_BUSY_TIMEOUT) << "it expired in the queue";
    EXPECT_EQ(countOf(kCreateConnection), 1u);
}

TEST_F(DevMgrRequests, ARequestDeferredByAnotherLinksSetupFailsBusyAfterItsLifetime) {
    // An incoming link that never completes keeps every page waiting.
    ASSERT_NE(ZB_HCI_AllocAclConnection(kOther, ZB_HCI_CONN_ACCEPTING_CONNECT), nullptr);
    ASSERT_EQ(ZB_LP_ConnectReq(onConnect, kPeer, ZB_LP_REQUESTER_L2CAP), ZB_OK);
    // 14.8 s without an answer, then 15.1 s with one, so retrying does not renew the lifetime.
    advance(148);
    EXPECT_TRUE(g_answers.empty()) << "retried every 100 ms";
    advance(3);
    ASSERT_EQ(g_answers.size(), 1u);
    // A request that was started and put off ends with ZB_BUSY_FAIL, whereas one that never left
    // the queue ends with ZB_DEVMGR_BUSY_TIMEOUT.
    EXPECT_EQ(g_answers[0].status, ZB_BUSY_FAIL);
    EXPECT_EQ(countOf(kCreateConnection), 0u);
}

TEST_F(DevMgrRequests, AnIdleLinkNobodyHoldsIsDisconnectedBeforeAnotherDeviceIsPaged) {
    ZB_HCI_CONNECTION* idle = hci_event_test::connectedAcl(kOther, 0x0030);
    ASSERT_NE(idle, nullptr);
    // As master the link needs no role switch before the page, so Disconnect can be the first
    // command.
    idle->acl.role = ZB_HCI_ROLE_MASTER;
    ZB_HCI_CONNECTION* acl = connect(kPeer);
    // The page has to wait for the disconnection, so the link may not exist yet when connect
    // returns; it is looked up again after these steps.
    advance(5);
    ASSERT_EQ(g_opcodes.size() >= 2, true);
    EXPECT_EQ(g_opcodes[0], kDisconnect);
    // Disconnect carries the handle in bytes 0 and 1 and the reason in byte 2.
    EXPECT_EQ(g_params[0][2], 0x13) << "remote user terminated";
    EXPECT_EQ(ZB_HCI_AclConnectionFromAddr(kOther), nullptr);
    acl = ZB_HCI_AclConnectionFromAddr(kPeer);
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].status, ZB_OK);
}

TEST_F(DevMgrRequests, TheLastReferenceDisconnectsAfterTheDelayUnlessTakenAgain) {
    ZB_HCI_CONNECTION* acl = connect(kPeer);
    ASSERT_NE(acl, nullptr);
    // Only the opcodes are cleared, so from here on the parameters are read from the end of
    // g_params.
    g_opcodes.clear();
    // Taken again within the second: the link stays.
    ASSERT_EQ(ZB_LP_DisconnectReq(acl, 0x13), ZB_OK);
    advance(5);
    ASSERT_EQ(ZB_LP_ConnectionAdded(acl), ZB_OK);
    // 2.5 s after the release, well past the delay of one second, the pending disconnect must have
    // been dropped and not merely put off.
    advance(20);
    EXPECT_EQ(countOf(kDisconnect), 0u);
    EXPECT_EQ(acl->acl.refCount, 1);
    // Let go for good: Disconnect with the caller's reason after 1 s.
    ASSERT_EQ(ZB_LP_DisconnectReq(acl, 0x15), ZB_OK);
    // Nothing at 0.9 s, Disconnect by 1.1 s: the delay starts anew with this second release.
    advance(9);
    EXPECT_EQ(countOf(kDisconnect), 0u);
    advance(2);
    ASSERT_EQ(countOf(kDisconnect), 1u);
    EXPECT_EQ(g_params.back()[2], 0x15);
    EXPECT_EQ(g_linkDowns.size(), 1u);
}

TEST_F(DevMgrRequests, AnUnclaimedIncomingLinkGoesAfterTheIdleTimeout) {
    ZB_HCI_CONNECTION* acl = acceptIncoming(kPeer);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->acl.state, ZB_HCI_CONN_CONNECTED);
    EXPECT_EQ(acl->acl.classOfDevice, 0x5A020Cu);
    // Still up after 3.8 s and gone by 4.1 s. This idle time-out is longer than the one-second
    // delay after a last reference, and the stack picks the reason itself as there was no caller
    // to give one.
    advance(38);
    EXPECT_EQ(countOf(kDisconnect), 0u);
    advance(3);
    ASSERT_EQ(countOf(kDisconnect), 1u);
    EXPECT_EQ(g_params.back()[2], 0x14) << "low resources";
}

// The transport switch hears of every ACL link; on an incoming one it takes
// a reference, as the slave of an upgrade does, and the link must then stay
// past the idle time-out.
struct HookCall {
    ZB_STATUS status;
    bool withLink;
    ZB_STATUS added; // ZB_LP_ConnectionAdded's answer, when there was a link
};
std::vector<HookCall> g_hookCalls;
void claimingHook(ZB_STATUS status, const uint8_t*, ZB_HCI_CONNECTION* acl) {
    // The reference is asked for inside the hook, so the stored answer shows whether the link
    // counted as up at that very moment.
    g_hookCalls.push_back({status, acl != nullptr, acl != nullptr ? ZB_LP_ConnectionAdded(acl) : ZB_OK});
}

TEST_F(DevMgrRequests, TheTransportSwitchHookGetsAnIncomingLinkOnceItIsUpAndItsReferenceKeepsIt) {
    g_hookCalls.clear();
    ZB_DEVMGR_SetTransportSwitchAclHook(claimingHook);
    ZB_HCI_CONNECTION* acl = acceptIncoming(kPeer);
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(g_hookCalls.size(), 1u);
    EXPECT_EQ(g_hookCalls[0].status, ZB_OK);
    EXPECT_TRUE(g_hookCalls[0].withLink);
    EXPECT_EQ(g_hookCalls[0].added, ZB_OK) << "the link was not up yet";
    EXPECT_EQ(acl->acl.refCount, 1);
    // Six seconds, beyond the four or so after which an unclaimed incoming link goes.
    advance(60);
    EXPECT_EQ(countOf(kDisconnect), 0u) << "the switch's link went at the idle time-out";
    // The switch lets go: the link goes after the disconnect delay.
    ASSERT_EQ(ZB_LP_DisconnectReq(acl, 0x13), ZB_OK);
    advance(11);
    EXPECT_EQ(countOf(kDisconnect), 1u);

    // A failed page reaches the hook at once, without a link.
    g_hookCalls.clear();
    g_ctl.pageError = 0x04;
    EXPECT_EQ(ZB_LP_ConnectReq(onConnect, kOther, ZB_LP_REQUESTER_L2CAP), ZB_OK);
    advance(1);
    ASSERT_EQ(g_hookCalls.size(), 1u);
    EXPECT_NE(g_hookCalls[0].status, ZB_OK);
    EXPECT_FALSE(g_hookCalls[0].withLink);
    // TearDown leaves the hook alone, so it is taken out here before another test can trigger it.
    ZB_DEVMGR_SetTransportSwitchAclHook(nullptr);
}

TEST_F(DevMgrRequests, AFailedFeaturesReadStillConnectsWithEscoAndEdrAssumed) {
    g_ctl.featuresError = 0x1A;
    ZB_HCI_CONNECTION* acl = connect(kPeer);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->acl.state, ZB_HCI_CONN_CONNECTED);
    // The flags must come from the stack's fallback, because the event that failed is not to be
    // read for features.
    EXPECT_EQ(acl->acl.remoteEsco, 1);
    EXPECT_EQ(acl->acl.remoteEdr, 1);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].status, ZB_OK);
}

struct AcceptCase {
    const char* name;
    uint32_t classOfDevice;
    bool blacklist;
    uint16_t answer;     // opcode sent
    // Byte 6 follows the address in both commands. In Accept, 0 asks to become master and 1 to
    // remain slave; in Reject the same byte is the reason, hence 0x0D in the last case.
    uint8_t role;        // Accept's role byte
    // Counts a write on top of the one made by the set-up: true expects two in all, false expects
    // one for an accepted link and none for a refused one.
    bool writesPolicy;
};

TEST_F(DevMgrRequests, IncomingRequestsAreAcceptedWithTheRoleTheDeviceClassAsks) {
    const AcceptCase cases[] = {
        {"phone remains slave", 0x5A020C, false, kAccept, 1, false},
        {"desktop computer asks for a role switch", 0x000104, false, kAccept, 0, true},
        {"handheld computer remains slave", 0x000110, false, kAccept, 1, true},
        {"blacklist refuses", 0x5A020C, true, kReject, 0x0D, false},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_opcodes.clear();
        g_params.clear();
        if (c.blacklist) ZB_DEVMGR_EnableBlacklist();
        uint8_t wire[6];
        reversed(wire, kPeer);
        Bytes request = {0x04, 10};
        request.insert(request.end(), wire, wire + 6);
        request.insert(request.end(),
                       {uint8_t(c.classOfDevice), uint8_t(c.classOfDevice >> 8), uint8_t(c.classOfDevice >> 16), 1});
        deliver(request);
        runController();
        ASSERT_FALSE(g_opcodes.empty());
        EXPECT_EQ(g_opcodes[0], c.answer);
        EXPECT_EQ(g_params[0][6], c.role);
        // The setup writes the link policy once more.
        EXPECT_EQ(countOf(kWriteLinkPolicy), c.writesPolicy ? 2u : c.answer == kAccept ? 1u : 0u)
            << "opcodes " << g_opcodes.size();
        ZB_DEVMGR_DisableBlacklist();
        // A refused request leaves no link, so the lookup may give null. An accepted one has to
        // go, or the next request would come from a device already connected.
        if (ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(kPeer)) ZB_HCI_ReleaseConnection(acl);
    }
}

TEST_F(DevMgrRequests, DisconnectionWithUnknownHandleStatusTakesTheLinkDown) {
    ZB_HCI_CONNECTION* acl = connect(kPeer);
    ASSERT_NE(acl, nullptr);
    // The handler is called directly with a failing status and a different reason, and the
    // link-down report must carry the status, not the 0x13.
    ZB_HCIEventHandler_DisconnectionComplete(ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER, acl, ZB_HCI_ErrorToStatus(0x13));
    ASSERT_EQ(g_linkDowns.size(), 1u);
    EXPECT_EQ(g_linkDowns[0], ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER);
}

TEST_F(DevMgrRequests, ReferencesSaturateAt255) {
    ZB_HCI_CONNECTION* acl = connect(kPeer);
    ASSERT_NE(acl, nullptr);
    // Starting from the requester's 1, the count would reach 301 but stops at 255.
    for (int i = 0; i < 300; ++i) ZB_DEVMGR_AddConnectionRef(acl);
    EXPECT_EQ(acl->acl.refCount, 255);
    // At 255 the true number of holders is no longer known, so releases still succeed but leave
    // the count alone.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ZB_LP_DisconnectReq(acl, 0x13), ZB_OK);
    EXPECT_EQ(acl->acl.refCount, 255) << "a saturated count never changes";
}

TEST_F(DevMgrRequests, DisconnectRequestsByLinkState) {
    // A link still coming up refuses the release and keeps its reference. One going down accepts
    // it without counting, and one at 0 must not fall below. Only the connected link with two
    // references drops to 1.
    struct Case {
        const char* name;
        uint8_t state;
        int32_t refs;
        ZB_STATUS status;
        int32_t refsAfter;
    } cases[] = {
        {"being created", ZB_HCI_CONN_CREATING_CONN, 1, ZB_DEVMGR_NO_SUCH_CONNECTION, 1},
        {"being accepted", ZB_HCI_CONN_ACCEPTING_CONNECT, 1, ZB_DEVMGR_NO_SUCH_CONNECTION, 1},
        {"being disconnected", ZB_HCI_CONN_DISC_IN_PROGRESS, 1, ZB_OK, 1},
        {"without references", ZB_HCI_CONN_CONNECTED, 0, ZB_OK, 0},
        {"with two references", ZB_HCI_CONN_CONNECTED, 2, ZB_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(kPeer, c.state);
        ASSERT_NE(acl, nullptr);
        // The count is set by hand to build the state directly, without the requests that would
        // normally lead to it.
        acl->acl.refCount = c.refs;
        EXPECT_EQ(ZB_LP_DisconnectReq(acl, 0x13), c.status);
        EXPECT_EQ(acl->acl.refCount, c.refsAfter);
        ZB_HCI_ReleaseConnection(acl);
    }
}

TEST_F(DevMgrRequests, NameRequestsAnswerWithTheNameAndCanBeCancelled) {
    ASSERT_EQ(DEVMGR_RemoteNameRequestWithTimeout(onName, kPeer, 10, 7), ZB_OK);
    EXPECT_EQ(DEVMGR_RemoteNameRequestWithTimeout(nullptr, kPeer, 10, 7), ZB_CALLBACK_FUNCTION_REQUIRED);
    advance(1);
    ASSERT_EQ(g_names.size(), 1u);
    EXPECT_EQ(g_names[0].status, ZB_OK);
    EXPECT_EQ(g_names[0].name, "Peer");
    EXPECT_EQ(g_names[0].user, 7u);

    // A page that never ends keeps the queue: a name request behind it is
    // cancelled from the queue, one that runs by the controller.
    EXPECT_EQ(ZB_DEVMGR_CancelRemoteNameRequest(kPeer), ZB_DEVMGR_NAME_REQUEST_IS_INVALID);
    // The page to kOther stays outstanding and occupies the queue, so the name request for kPeer
    // cannot start.
    g_ctl.completePages = false;
    ASSERT_EQ(ZB_LP_ConnectReq(onConnect, kOther, ZB_LP_REQUESTER_L2CAP), ZB_OK);
    advance(1);
    g_names.clear();
    ASSERT_EQ(DEVMGR_RemoteNameRequestWithTimeout(onName, kPeer, 10, 8), ZB_OK);
    // Cancelling in the queue returns ZB_DEVMGR_STATUS_DEFAULT, unlike the ZB_OK for a request
    // already running, and the callback comes with the next step, not from inside this call.
    EXPECT_EQ(ZB_DEVMGR_CancelRemoteNameRequest(kPeer), ZB_DEVMGR_STATUS_DEFAULT);
    EXPECT_TRUE(g_names.empty()) << "answered later";
    advance(1);
    ASSERT_EQ(g_names.size(), 1u);
    EXPECT_EQ(g_names[0].status, ZB_DEVMGR_REMOTENAMECANCEL_CB);
    EXPECT_EQ(g_names[0].user, 8u);
}

TEST_F(DevMgrRequests, CancellingTheRunningNameRequestAsksTheController) {
    g_ctl.completeNames = false;
    ASSERT_EQ(DEVMGR_RemoteNameRequestWithTimeout(onName, kPeer, 10, 1), ZB_OK);
    advance(1);
    ASSERT_EQ(countOf(kRemoteName), 1u);
    ASSERT_EQ(ZB_DEVMGR_CancelRemoteNameRequest(kPeer), ZB_OK);
    // The clock need not move: the cancel command is already waiting to be answered.
    runController();
    EXPECT_EQ(countOf(kRemoteNameCancel), 1u);
    EXPECT_TRUE(g_names.empty()) << "the controller's answer ends it";
}

} // namespace
