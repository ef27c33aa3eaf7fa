// LE GAP: roles, the kinds of local address and their rotation on the
// timer, the fixed-address override and private mode, the wrappers over
// the connection layer, and UUID operations.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/tests/le_link_fixture.h"

using namespace le_link_test;

namespace {

// The opcode is the LE controller group 0x08 shifted left by ten bits, 0x2000, plus command
// 0x0005.
constexpr uint16_t kSetRandomAddress = 0x2005;

// The same key serves as the local identity key and, in the address kind test, as a peer's key.
// That is why an address generated here can be resolved here.
const uint8_t kIrk[16] = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                          0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};

// The callback is a plain function without a context argument, so what it records has to live at
// file scope. SetUp empties it for each test.
std::vector<Bytes> g_changes;
// The seven bytes are the address type followed by the address, most significant byte first. They
// are copied, so the record does not depend on the caller's buffer.
void onAddressChange(const uint8_t* typed) { g_changes.emplace_back(typed, typed + 7); }

class LeGapTest : public LeLinkFixture {
protected:
    void SetUp() override {
        LeLinkFixture::SetUp();
        g_changes.clear();
        // Resolvable addresses are derived from this key. Without it their creation answers
        // ZB_STATUS_NOT_INITIALIZED, as two of the tests show by removing it.
        ZB_SMP_SetLocalIrk(kIrk);
        ASSERT_EQ(LE_GAP_RegisterAddressChangeCallback(onAddressChange), ZB_OK);
    }
    void TearDown() override {
        // The key and the rotation interval are set through global calls, so both are put back
        // here. An interval of 0 selects the default again.
        ZB_SMP_SetLocalIrk(nullptr);
        LE_GAP_SetPrivateAddressTimeout(0);
        LeLinkFixture::TearDown();
    }
    // The addresses LE Set Random Address sent, in the stack's order.
    static std::vector<Bytes> randomAddressesSent() {
        std::vector<Bytes> out;
        // Taking the commands drains the record, so commands with other opcodes are dropped too. A
        // second call returns just what was sent after the first, which is how the tests check for
        // silence.
        for (const auto& p : takeCommands()) {
            if (p.handleOrOpcode != kSetRandomAddress || p.payload.size() != 6) continue;
            // HCI carries an address least significant byte first. The payload 55 44 33 22 11 3A
            // comes back as 3A 11 22 33 44 55, the order used in LE_GAP_GetState and by the
            // callback.
            out.push_back(Bytes(p.payload.rbegin(), p.payload.rend()));
        }
        return out;
    }
};

TEST_F(LeGapTest, RolesAreSetOnceAndClearedBitByBit) {
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_OK);
    // Setting a role twice is an error, while clearing a role that is not set succeeds.
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), LE_GAP_ROLE_ALREADY_SET_ERROR);
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_PERIPHERAL | LE_ROLE_BROADCASTER), ZB_OK);
    EXPECT_EQ(LE_GAP_ClearRole(LE_ROLE_OBSERVER), ZB_OK) << "a role not set changes nothing";
    EXPECT_EQ(LE_GAP_GetState()->LeRoles, LE_ROLE_CENTRAL | LE_ROLE_PERIPHERAL | LE_ROLE_BROADCASTER);

    // Clearing central cancels the pending attempt.
    ASSERT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_OK);
    // Status 0 accepts the create command, which leaves an attempt pending for the clear to
    // cancel. The create itself is then drained, so the count below covers what the clear sends.
    commandStatus(kCreateConnection, 0);
    takeCommands();
    EXPECT_EQ(LE_GAP_ClearRole(LE_ROLE_CENTRAL), ZB_OK);
    EXPECT_EQ(countOpcode(takeCommands(), kCreateCancel), 1u);
    EXPECT_EQ(LE_GAP_GetState()->LeRoles, LE_ROLE_PERIPHERAL | LE_ROLE_BROADCASTER);
}

TEST_F(LeGapTest, EachAddressKindHasItsTopBits) {
    // The two most significant bits of a random address tell its kind: 11 static, 00
    // non-resolvable, 01 resolvable.
    struct Case {
        uint8_t type;
        uint8_t topBits;
    } cases[] = {{LE_ADDRESS_STATIC, 0xC0}, {LE_ADDRESS_NON_RESOLVABLE, 0x00}, {LE_ADDRESS_RESOLVABLE, 0x40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // The rest of the address is random. If the top bits were left random as well, one draw
        // would still match by chance one time in four, so several draws are checked.
        for (int round = 0; round < 16; ++round) {
            ASSERT_EQ(LE_GAP_CreateAddress(c.type), ZB_OK);
            const uint8_t* a = LE_GAP_GetState()->addresses[c.type];
            // Byte 0 is the address type and byte 1 the most significant address byte. For
            // example, 0x7A & 0xC0 is 0x40, a resolvable address.
            EXPECT_EQ(a[0], 1) << "random";
            EXPECT_EQ(a[1] & 0xC0, c.topBits);
        }
    }
    EXPECT_EQ(LE_GAP_CreateAddress(4), LE_GAP_UNKNOWN_RANDOM_ADDR_ERROR);

    // A resolvable address resolves under the local identity key.
    const uint8_t identity[7] = {0, 0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
    // The identity is stored under the key that the local addresses are made with. Resolving
    // recomputes the address's hash with each stored key, so the last resolvable address from the
    // loop has to match this entry.
    ASSERT_EQ(ZB_SMP_AddIdentityKey(identity, kIrk), ZB_OK);
    uint8_t resolved[7];
    uint8_t found = 0;
    ASSERT_EQ(ZB_SMP_ResolveAddress(LE_GAP_GetState()->addresses[LE_ADDRESS_RESOLVABLE], resolved, &found), ZB_OK);
    EXPECT_EQ(found, 1);

    ZB_SMP_SetLocalIrk(nullptr);
    EXPECT_EQ(LE_GAP_CreateAddress(LE_ADDRESS_RESOLVABLE), ZB_STATUS_NOT_INITIALIZED) << "no identity key";
}

TEST_F(LeGapTest, ResolvableAddressRotatesOnItsTimer) {
    uint8_t local[7];
    // This reads the address before anything is generated; later the same buffer holds the first
    // random address for comparison with the rotated one.
    LE_GAP_GetLocalAddress(local);
    EXPECT_EQ(local[0], 0) << "public after initialisation";

    ASSERT_EQ(LE_GAP_GenerateAddress(LE_ADDRESS_RESOLVABLE, 1, 0, nullptr), ZB_OK);
    std::vector<Bytes> sent = randomAddressesSent();
    ASSERT_EQ(sent.size(), 1u);
    LE_GAP_GetLocalAddress(local);
    EXPECT_EQ(sent[0], Bytes(local + 1, local + 7));
    // The rotation timer does not start when the command is sent. The controller's successful
    // Command Complete below arms it and also triggers the change callback.
    EXPECT_EQ(LE_GAP_GetState()->gLePrivateAddressTimer, 0u);
    commandComplete(kSetRandomAddress, {0x00});
    EXPECT_NE(LE_GAP_GetState()->gLePrivateAddressTimer, 0u);
    ASSERT_EQ(g_changes.size(), 1u);
    EXPECT_EQ(g_changes[0], Bytes(local, local + 7));

    // The two advances bracket the expiry: one tick short of the interval must send nothing, and
    // two further ticks end one tick past it.
    hci_event_test::advanceTicks(LE_PRIVATE_ADDRESS_TICKS - 1);
    EXPECT_TRUE(randomAddressesSent().empty());
    hci_event_test::advanceTicks(2);
    sent = randomAddressesSent();
    ASSERT_EQ(sent.size(), 1u) << "rotated after 900 s";
    // The buffer still holds the first address, since it was not read again after the timer ran.
    EXPECT_NE(sent[0], Bytes(local + 1, local + 7));
    EXPECT_EQ(sent[0][0] & 0xC0, 0x40);
    commandComplete(kSetRandomAddress, {0x00});
    EXPECT_EQ(g_changes.size(), 2u);
    EXPECT_NE(LE_GAP_GetState()->gLePrivateAddressTimer, 0u) << "armed again";
}

// The host's rotation interval is taken by the next timer; 0 brings the
// default back, and a value the timer cannot hold is capped.
TEST_F(LeGapTest, RotationIntervalIsTheHostsSetting) {
    // The timer runs at ten ticks a second, so 3 s is 30 ticks. A million seconds would be
    // 10,000,000 ticks and is capped at 32760, which reads back as 3276 s.
    struct Case {
        uint32_t seconds;
        uint32_t ticks;
    } cases[] = {{3, 30}, {0, LE_PRIVATE_ADDRESS_TICKS}, {1'000'000, 32760}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The interval has to be set before the address is generated, because a timer takes its
        // length when it is armed.
        LE_GAP_SetPrivateAddressTimeout(c.seconds);
        EXPECT_EQ(LE_GAP_GetPrivateAddressTimeout(), c.ticks / 10);
        ASSERT_EQ(LE_GAP_GenerateAddress(LE_ADDRESS_RESOLVABLE, 1, 0, nullptr), ZB_OK);
        const std::vector<Bytes> first = randomAddressesSent();
        ASSERT_EQ(first.size(), 1u);
        commandComplete(kSetRandomAddress, {0x00});
        hci_event_test::advanceTicks(c.ticks - 1);
        EXPECT_TRUE(randomAddressesSent().empty()) << "before its time";
        hci_event_test::advanceTicks(2);
        const std::vector<Bytes> next = randomAddressesSent();
        ASSERT_EQ(next.size(), 1u);
        EXPECT_NE(next[0], first[0]);
        // Completing the rotated address leaves no Set Random Address command outstanding when the
        // next case generates its own.
        commandComplete(kSetRandomAddress, {0x00});
    }
}

TEST_F(LeGapTest, OverrideAndPrivateModeStopRotation) {
    // Start from a rotating address, completed and drained, so that the override has a running
    // rotation to stop.
    ASSERT_EQ(LE_GAP_GenerateAddress(LE_ADDRESS_NON_RESOLVABLE, 1, 0, nullptr), ZB_OK);
    commandComplete(kSetRandomAddress, {0x00});
    randomAddressesSent();

    // The type sits above the 48 address bits. Here it is 0, public, and is refused; in the next
    // call it is 1, random, and the low six bytes 3A 11 22 33 44 55 are the address to use.
    EXPECT_EQ(LE_GAP_OverrideLocalAddress(0x00'0011'2233'4455ull), ZB_STATUS_INVALID_PARAMETERS) << "public";
    ASSERT_EQ(LE_GAP_OverrideLocalAddress(0x01'3A11'2233'4455ull), ZB_OK);
    std::vector<Bytes> sent = randomAddressesSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x3A, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(LE_GAP_GetState()->gLePrivateAddressTimer, 0u);
    commandComplete(kSetRandomAddress, {0x00});
    // A refresh requested directly, without waiting for the timer, must not replace the fixed
    // address either.
    refreshLePrivateAddress();
    EXPECT_TRUE(randomAddressesSent().empty()) << "the override holds";

    // A value of 0 lifts the override, and a fresh address goes out at once rather than at the
    // next expiry.
    ASSERT_EQ(LE_GAP_OverrideLocalAddress(0), ZB_OK);
    EXPECT_EQ(randomAddressesSent().size(), 1u) << "back to rotation";
    commandComplete(kSetRandomAddress, {0x00});

    ASSERT_EQ(LE_GAP_EnablePrivateMode(1), ZB_OK);
    // Private mode refuses even the call that would lift an override.
    EXPECT_EQ(LE_GAP_OverrideLocalAddress(0), ZB_STATUS_INVALID_STATE);
    refreshLePrivateAddress();
    EXPECT_TRUE(randomAddressesSent().empty());
    // Leaving private mode sends a new address immediately, just as lifting the override does.
    ASSERT_EQ(LE_GAP_EnablePrivateMode(0), ZB_OK);
    EXPECT_EQ(randomAddressesSent().size(), 1u);
}

TEST_F(LeGapTest, GenerateAddressRefusals) {
    // 4 is not an address kind. Generating reports this with a different error from
    // LE_GAP_CreateAddress.
    EXPECT_EQ(LE_GAP_GenerateAddress(4, 0, 0, nullptr), LE_GAP_INIT_ADVERTISING_WRONG_ADDR_ERROR);
    ZB_SMP_SetLocalIrk(nullptr);
    EXPECT_EQ(LE_GAP_GenerateAddress(LE_ADDRESS_RESOLVABLE, 0, 0, nullptr), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(randomAddressesSent().empty());
    // A lambda without captures can be passed as a plain function pointer, and it can still reach
    // a static variable. The reset matters when the test is repeated in one process.
    static int called = 0;
    called = 0;
    ASSERT_EQ(LE_GAP_GenerateAddress(LE_ADDRESS_STATIC, 0, 0,
                                     [](ZB_STATUS s, const uint8_t*, uint8_t n) { called += s == ZB_OK && n == 0; }),
              ZB_OK);
    // The count is read after one tick. It rises just for status ZB_OK with a last argument of 0,
    // so a failure report or a second call would fail the check.
    hci_event_test::advanceTicks(1);
    EXPECT_EQ(called, 1);
}

TEST_F(LeGapTest, DisconnectWrappers) {
    EXPECT_EQ(LE_DisconnectAll(nullptr), ZB_STATUS_NOT_CONNECTED);
    ZB_HCI_CONNECTION* c = linkUp(0x0040, 1);
    ASSERT_NE(c, nullptr);
    // This answers the version request that the new link's set-up sent, and the drain removes it,
    // so the commands examined below come from the disconnect calls.
    commandStatus(kReadRemoteVersion, 0);
    takeCommands();
    EXPECT_EQ(LE_Disconnect(nullptr), ZB_DEVMGR_NO_SUCH_CONNECTION);
    static int allGone = 0;
    allGone = 0;
    ASSERT_EQ(LE_DisconnectAll([] { ++allGone; }), ZB_OK);
    bool sent = false;
    // The payload is the handle 0x0040, low byte first, followed by reason 0x13, remote user
    // terminated connection.
    for (const auto& p : takeCommands()) sent |= p.handleOrOpcode == kDisconnect && p.payload == Bytes({0x40, 0, 0x13});
    EXPECT_TRUE(sent);
    EXPECT_EQ(allGone, 0);
    // Disconnection Complete with status 0 for handle 0x0040 and reason 0x16, terminated by the
    // local host. The callback waits for this event, not for the sending of the command.
    hci_event_test::deliverEvent({0x05, 4, 0, 0x40, 0x00, 0x16});
    EXPECT_EQ(allGone, 1);
}

// A disconnect-all still waiting when the stack stops belongs to that run:
// a link of the next run going down must not answer it.
TEST_F(LeGapTest, AStopForgetsTheWaitingDisconnectAll) {
    ZB_HCI_CONNECTION* c = linkUp(0x0040, 1);
    ASSERT_NE(c, nullptr);
    commandStatus(kReadRemoteVersion, 0);
    static int allGone = 0;
    allGone = 0;
    ASSERT_EQ(LE_DisconnectAll([] { ++allGone; }), ZB_OK);
    // The stop falls between the request and its answer, so the callback is still waiting when the
    // run ends.
    ASSERT_EQ(LE_GAP_Terminate(), ZB_OK);
    ASSERT_EQ(LE_GAP_Init(), ZB_OK);
    takeCommands();
    // The event names the handle of the earlier run. If the callback had survived the restart,
    // this event would call it.
    hci_event_test::deliverEvent({0x05, 4, 0, 0x40, 0x00, 0x16});
    EXPECT_EQ(allGone, 0);
}

// The controller's LE states belong to the run that read them: the next
// start knows only what its own controller reports.
TEST_F(LeGapTest, AStopForgetsTheControllersSupportedStates) {
    // The states are a bitmap with the low byte first. Five full bytes and two more bits set the
    // lowest 42.
    const uint8_t states[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00};
    LE_SetSupportedStates(states);
    ASSERT_NE(LE_GAP_GetSupportedStates(), 0u);
    ASSERT_EQ(LE_GAP_Terminate(), ZB_OK);
    EXPECT_EQ(LE_GAP_GetSupportedStates(), 0u);
    // The raw bytes in the controller information must be cleared along with the value that GAP
    // reports.
    EXPECT_EQ(Bytes(LE_GetControllerInfo()->supportedStates, LE_GetControllerInfo()->supportedStates + 8), Bytes(8, 0));
    ASSERT_EQ(LE_GAP_Init(), ZB_OK);
    // Central is set first, so the refusal below comes from the unknown states and not from a
    // missing role.
    ASSERT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_OK);
    EXPECT_EQ(LE_GAP_StartAutoConnection(0, 0), ZB_DEVMGR_NO_SUPPORT);
}

TEST_F(LeGapTest, BondingNeedsCentralOrPeripheral) {
    ZB_HCI_CONNECTION* c = linkUp(0x0040, 1);
    ASSERT_NE(c, nullptr);
    // The link is up, yet bonding is refused: what counts is the role set in GAP, and none is set
    // so far.
    EXPECT_EQ(LE_GAP_StartBonding(c, 0), LE_GAP_START_BONDING_ERROR);
    ASSERT_EQ(LE_GAP_SetRole(LE_ROLE_PERIPHERAL), ZB_OK);
    EXPECT_EQ(LE_GAP_StartBonding(c, 0), ZB_OK);
    EXPECT_TRUE(LE_SMP_IsPairingInProgress(c));
}

TEST_F(LeGapTest, BondingAsksForMitmOnlyWhenTheOptionsDo) {
    // As peripheral the stack asks for pairing with a Security Request
    // (SMP code 0x0B) whose AuthReq carries the MITM bit (0x04).
    ASSERT_EQ(LE_GAP_SetRole(LE_ROLE_PERIPHERAL), ZB_OK);
    // Bondable mode accounts for the bonding bit, 0x01, that both cases expect in AuthReq.
    ASSERT_EQ(LE_GAP_SetBondable(1), ZB_OK);
    // L2CAP (its scheduler run by the test) carries the SMP channel, which
    // the security module's registration opens.
    BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
    ASSERT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
    LE_SMP_Reset();
    LE_SMP_InstallHooks();
    ASSERT_EQ(LE_SMP_SetRootKeys(kIrk, kIrk, kIrk, kIrk), ZB_OK);
    // Static storage keeps the table valid for as long as it is registered, and unregistering
    // names it by the same address.
    static const LE_SMP_SECURITY_CALLBACKS callbacks = {};
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&callbacks, nullptr, 1, 16, 0, 0), ZB_OK);
    // Option 0 leaves bonding alone, 0x01. Option 1 adds the MITM bit: 0x01 | 0x04 = 0x05.
    const struct {
        uint8_t options;
        uint8_t authReq;
    } cases[] = {{0, 0x01}, {1, 0x05}};
    // Each case uses a link of its own, so the pairing begun in the first case cannot affect the
    // second.
    uint16_t handle = 0x0040;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.options));
        ZB_HCI_CONNECTION* link = linkUp(handle, 1);
        ASSERT_NE(link, nullptr);
        gTx.clear();
        ASSERT_EQ(LE_GAP_StartBonding(link, c.options), ZB_OK);
        // The queue's thread is off, so the test runs the queue itself before looking for the
        // packet.
        BT_L2CAP_Queue_Service();
        std::vector<Bytes> requests;
        // Bytes 0 and 1 are the L2CAP length, 2 and 3 the channel, 0x0006 for SMP, 4 the SMP code
        // and 5 the AuthReq. Hence the minimum of six bytes; the copy starts at the code, which
        // puts AuthReq at index 1.
        for (const auto& p : gTx)
            if (p.type == ZB_HCI_PKT_ACL && p.payload.size() >= 6 && get16(p.payload, 2) == 0x0006 &&
                p.payload[4] == 0x0B)
                requests.emplace_back(p.payload.begin() + 4, p.payload.end());
        ASSERT_EQ(requests.size(), 1u);
        // Secure Connections (0x08) and the key-press bit are not the caller's.
        EXPECT_EQ(requests[0].at(1) & 0x07, c.authReq);
        ++handle;
    }
    // The set-up is undone from the top down: callbacks, security module, L2CAP queue, then L2CAP
    // itself.
    EXPECT_EQ(LE_SMP_UnregisterSecurityCallbacks(&callbacks), ZB_OK);
    const uint8_t zero[16] = {};
    EXPECT_EQ(LE_SMP_SetRootKeys(zero, zero, zero, zero), ZB_OK);
    LE_SMP_Reset();
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
}

TEST_F(LeGapTest, EntryPointsAnswerNotInitialisedBeforeInit) {
    // The fixture has already started LE, so it must be stopped to reach the uninitialised state.
    ASSERT_EQ(LE_GAP_Terminate(), ZB_OK);
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(LE_GAP_OverrideLocalAddress(0), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(LE_DisconnectAll(nullptr), ZB_STATUS_NOT_INITIALIZED);
    // A static address needs no identity key, so this answer can come just from LE being stopped.
    EXPECT_EQ(LE_GAP_GenerateAddress(LE_ADDRESS_STATIC, 0, 0, nullptr), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_FALSE(LE_IsEnabled());
    EXPECT_EQ(LE_GAP_Init(), ZB_OK) << "LE starts again after its termination";
}

TEST_F(LeGapTest, DeviceUnderTestModeSuspendsLe) {
    ASSERT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_OK);
    commandStatus(kCreateConnection, 0);
    takeCommands();
    // Entering the mode drops the pending connection attempt, and entry points then answer as if
    // LE had not been initialised.
    LE_GAP_SetDeviceUnderTestMode(1);
    EXPECT_EQ(countOpcode(takeCommands(), 0x2010), 1u) << "LE Clear White List";
    EXPECT_FALSE(LE_IsConnectionInProgress());
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_STATUS_NOT_INITIALIZED);
    // Leaving the mode is enough to make LE usable again; no new LE_GAP_Init is needed.
    LE_GAP_SetDeviceUnderTestMode(0);
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_OK);
}

TEST_F(LeGapTest, AControllerWithoutLeLeavesLeUninitialised) {
    ASSERT_EQ(LE_GAP_Terminate(), ZB_OK);
    auto* info = const_cast<ZB_HCI_CONTROLLER_INFO*>(ZB_HCI_GetControllerInfo());
    // The test edits the live controller record, so a full copy is kept and written back before
    // the last start.
    const ZB_HCI_CONTROLLER_INFO saved = *info;
    info->leSupported = 0;
    takeCommands();
    // Init reports success although LE stays down, so its result alone does not tell whether LE is
    // usable.
    EXPECT_EQ(LE_GAP_Init(), ZB_OK);
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_STATUS_NOT_INITIALIZED) << "nothing of LE runs";
    EXPECT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(LE_GAP_Init(), ZB_OK) << "asking again is no error";
    EXPECT_EQ(LE_GAP_Terminate(), ZB_OK);
    // The record was drained just before the first Init, so this covers both starts, the refused
    // calls and the stop: none may reach a controller that lacks LE.
    EXPECT_TRUE(takeCommands().empty());
    *info = saved;
    EXPECT_EQ(LE_GAP_Init(), ZB_OK);
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_OK);
}

// The stack manager's device-under-test step: advertising stops and LE
// stays suspended until the mode is turned off again.
TEST_F(LeGapTest, ControllerUnderTestStopsAdvertisingAndSuspendsLe) {
    constexpr uint16_t kAdvParams = 0x2006, kAdvData = 0x2008, kScanRsp = 0x2009, kAdvEnable = 0x200A;
    auto ignore = [](ZB_STATUS, void*, uint8_t) {};
    ASSERT_EQ(LE_StartAdvertising(ignore, nullptr, 32, 64, 0, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0), ZB_OK);
    // Advertising counts as running once the parameters, data, scan response and enable commands
    // have all been completed.
    for (uint16_t opcode : {kAdvParams, kAdvData, kScanRsp, kAdvEnable}) commandComplete(opcode, {0});
    takeCommands();
    ASSERT_TRUE(LE_IsAdvertising());

    LE_ResetControllerState(1);
    const auto sent = takeCommands();
    bool disabled = false;
    for (const auto& p : sent) disabled |= p.handleOrOpcode == kAdvEnable && p.payload == Bytes{0};
    EXPECT_TRUE(disabled) << "advertising is switched off";
    // LE is suspended at once, before the controller has confirmed the disable.
    EXPECT_FALSE(LE_IsEnabled());
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_STATUS_NOT_INITIALIZED);
    commandComplete(kAdvEnable, {0});
    EXPECT_FALSE(LE_IsAdvertising());
    // The earlier drain took the disable command, so the white list is cleared after it, not along
    // with it.
    EXPECT_EQ(countOpcode(takeCommands(), 0x2010), 1u) << "LE Clear White List";

    LE_ResetControllerState(0);
    EXPECT_TRUE(LE_IsEnabled());
    EXPECT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_OK);
}

TEST(LeUuid, ShortAndLongFormsInBothOrders) {
    // Both arrays spell 0x180D, one in each byte order.
    const uint8_t le16[2] = {0x0D, 0x18};
    const uint8_t be16[2] = {0x18, 0x0D};
    const ZB_UUID a = ZB_UUID_To128(le16, 2, ZB_UUID_LITTLE_ENDIAN);
    const ZB_UUID b = ZB_UUID_To128(be16, 2, ZB_UUID_BIG_ENDIAN);
    EXPECT_EQ(a.value.uuid16, 0x180D);
    EXPECT_TRUE(ZB_UUID_IsEqual(&a, &b));
    // A byte comparison also covers padding and the unused part of the value, so it holds just if
    // the whole structure is zeroed first.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "built zeroed: equal byte for byte";

    // In the Bluetooth base UUID a 16-bit value occupies bytes 2 and 3, here 18 0D. Equality must
    // hold between the short and the long form.
    const uint8_t full[16] = {0x00, 0x00, 0x18, 0x0D, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    const ZB_UUID c = ZB_UUID_To128(full, 16, ZB_UUID_BIG_ENDIAN);
    EXPECT_TRUE(ZB_UUID_IsEqual(&a, &c)) << "0x180D on the base UUID";
    uint8_t reversed[16];
    for (int i = 0; i < 16; ++i) reversed[i] = full[15 - i];
    const ZB_UUID d = ZB_UUID_To128(reversed, 16, ZB_UUID_LITTLE_ENDIAN);
    EXPECT_TRUE(ZB_UUID_IsEqual(&c, &d));
    const ZB_UUID other = ZB_UUID_To128(le16, 2, ZB_UUID_BIG_ENDIAN); // 0x0D18
    EXPECT_FALSE(ZB_UUID_IsEqual(&a, &other));
    EXPECT_FALSE(ZB_UUID_IsEqual(&c, &other));

    uint8_t out[2];
    // A UUID held in short form writes two bytes, so this buffer is large enough; the low byte,
    // 0D, comes first.
    ZB_UUID_Write(out, &a, ZB_UUID_LITTLE_ENDIAN);
    EXPECT_EQ(std::memcmp(out, le16, 2), 0);
    EXPECT_EQ(ZB_BdAddr_Reverse6(0x001122334455ull), 0x554433221100ull);
}

} // namespace
