// The HCI initialisation chain and controller-reset handling, driven through
// the step-send seam by a scripted controller: every command a step sends is
// recorded and answered by the test with the typed values its decoder would
// hand over, so the order of commands, their parameters and the state
// machine can be checked exactly.
#include "bluetooth/stack/hci/zb_hci_init.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_cache.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/hci/tests/scripted_init.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

// ---- A scripted controller -------------------------------------------------------------

struct Controller {
    uint8_t hciVersion = 9;
    uint8_t lmpVersion = 9;
    uint8_t features[8] = {0xFF, 0xFF, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87}; // byte 4: LE (0x40), BR/EDR (0x20 clear)
    uint8_t leFeatures[8] = {0x3F, 0x01, 0, 0, 0, 0, 0, 0};                // byte 1 bit 0: LE 2M PHY
    uint8_t address[6] = {0x00, 0xC0, 0x5E, 0x00, 0x00, 0x01};
    uint16_t aclLength = 1021, aclCount = 8, scoCount = 8;
    uint8_t scoLength = 64;
    uint16_t leLength = 251;
    uint8_t leCount = 8;
    uint8_t whiteList = 16;
    int8_t txPower = 4;
    uint8_t maxPage = 2; // of the extended features; a page above it is refused
    uint8_t commands[64]; // Supported Commands: every command listed unless a test clears some
    Controller() { std::memset(commands, 0xFF, sizeof commands); }
    // Clears the Supported Commands bit of each id, as a controller without them answers.
    void lacks(std::initializer_list<uint32_t> ids) {
        // supportedBit packs the octet index in its high byte and the bit mask in its low byte. A
        // value of 0x1208, for instance, selects octet 18 and clears 0x08, turning 0xFF into 0xF7.
        // The cast to uint8_t drops the inverted index, so the other bits of that octet stay as
        // they were.
        for (uint32_t id : ids) {
            const uint16_t bit = ZB_HCI_GetCmdDesc(id)->supportedBit;
            commands[bit >> 8] &= uint8_t(~bit);
        }
    }
};

// One command that stepSend accepted. The args vector copies the argument words, but a word that
// is a pointer still refers to the sender's memory. The override flag holds the state of the init
// override at the moment of the send, because by the end of the chain it is back to 0.
struct Sent {
    uint32_t id;
    ZB_HCI_Callback callback;
    std::vector<uintptr_t> args;
    bool override;
};

// The controller's answers and version are read from here at the time of each answer, so a test
// changes it after SetUp, which puts the defaults back, and before the step concerned is answered.
Controller gCtrl;
std::vector<Sent> gSent;
// Index of the oldest unanswered entry of gSent. Entries below it have been answered, and those
// from it up to gSent.size() are in flight.
size_t gAnswered = 0;
std::map<uint32_t, ZB_STATUS> gRefuse; // the send answers this
std::map<uint32_t, ZB_STATUS> gFail;   // the callback gets this
int gTransportResets = 0;
int gCaptures = 0;
uint32_t gTick = 0;

// Stands in for the send path through the step-send hook. A command refused here is not recorded,
// so a refused step is missing from gSent and sentIds(). An accepted one only waits in gSent: its
// callback runs later, from answerOne, never inside the send.
ZB_STATUS stepSend(uint32_t id, ZB_HCI_Callback callback, const uintptr_t* args, uint32_t count) {
    if (auto it = gRefuse.find(id); it != gRefuse.end()) return it->second;
    // As the send path does: a command the bitmap does not hold is refused.
    if (!ZB_HCI_ControllerHasCommand(id)) return ZB_HCI_UNSUPPORTED_COMMAND;
    gSent.push_back({id, callback, std::vector<uintptr_t>(args, args + count), ZB_HCI_GetInitOverride() != 0});
    return ZB_OK;
}

// A send carries one generic callback type, and each answer needs the signature of its command's
// decoder. Calling the result is defined only if F is the type the callback had before it was
// converted, so the cases in answerOne must match the step functions.
template <typename F>
F as(ZB_HCI_Callback cb) {
    return reinterpret_cast<F>(cb);
}

// Answers the oldest unanswered command as the controller would.
void answerOne() {
    // Takes a copy, not a reference: the callback may send the next step, and the push_back in
    // stepSend can then move the elements of gSent. The index moves on before the callback runs,
    // so the entry counts as answered by then. There must be an unanswered entry when this is
    // called.
    const Sent s = gSent[gAnswered++];
    ZB_STATUS st = ZB_OK;
    if (auto it = gFail.find(s.id); it != gFail.end()) st = it->second;
    const uint8_t zeros[64] = {};
    // Failed answers to the reads that return byte arrays hand over zeros instead of the
    // controller's values. The array is 64 bytes long because Supported Commands, the largest of
    // them, needs that many.
    const bool ok = st == ZB_OK;
    switch (s.id) {
    case ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO: {
        ZB_HCI_LOCAL_VERSION v = {gCtrl.hciVersion, 1, gCtrl.lmpVersion, 0xFFFF, 1};
        if (!ok) v = {};
        as<ZB_HCI_LocalVersionCallback>(s.callback)(st, &v);
        break;
    }
    case ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS:
        // The bitmap has to be in place before the callback, since the callback sends the next
        // step and stepSend checks that step with ZB_HCI_ControllerHasCommand. In the other order
        // the next step would be judged by the previous bitmap.
        if (ok) hci_scripted::loadSupportedCommands(gCtrl.commands);
        as<ZB_HCI_BytesCallback>(s.callback)(st, ok ? gCtrl.commands : zeros);
        break;
    case ZB_HCI_CMD_ID_READ_BD_ADDR: as<ZB_HCI_AddrCallback>(s.callback)(st, ok ? gCtrl.address : zeros); break;
    case ZB_HCI_CMD_ID_READ_LOCAL_FEATURES:
        as<ZB_HCI_BytesCallback>(s.callback)(st, ok ? gCtrl.features : zeros);
        break;
    case ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES: {
        const uint8_t page = uint8_t(s.args[0]);
        // This changes st after ok was computed, which is why the case works out its own answered
        // flag. With maxPage 1, a request for page 2 yields Invalid Parameters with page 0,
        // maximum 0 and zero bytes.
        if (ok && page > gCtrl.maxPage) st = ZB_HCIERR_INVALID_PARAMETERS;
        // The first byte tells the pages apart: page 1 answers 0x29 and page 2 answers 0x2A, so a
        // test can see that each page was stored in its own row.
        const uint8_t bytes[8] = {uint8_t(0x28 + page), 0, 0, 0, 0, 0, 0, 0};
        const bool answered = st == ZB_OK;
        as<ZB_HCI_ExtFeaturesCallback>(s.callback)(st, answered ? page : 0, answered ? gCtrl.maxPage : 0,
                                                   answered ? bytes : zeros);
        break;
    }
    case ZB_HCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES:
        as<ZB_HCI_BytesCallback>(s.callback)(st, ok ? gCtrl.leFeatures : zeros);
        break;
    case ZB_HCI_CMD_ID_LE_READ_BUFFER_SIZE:
        as<ZB_HCI_LeBufferSizeCallback>(s.callback)(st, ok ? gCtrl.leLength : 0, ok ? gCtrl.leCount : 0);
        break;
    case ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH:
        // The values go out whatever st says, as they do for the white list size, the transmit
        // power and the buffer size. A step that looked at them without checking the status would
        // see plausible numbers from a failed command.
        as<ZB_HCI_U16x4Callback>(s.callback)(st, 251, 2120, 251, 2120);
        break;
    case ZB_HCI_CMD_ID_LE_READ_SUPPORTED_STATES: {
        const uint8_t states[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0, 0};
        as<ZB_HCI_BytesCallback>(s.callback)(st, ok ? states : zeros);
        break;
    }
    case ZB_HCI_CMD_ID_LE_READ_WHITE_LIST_SIZE: as<ZB_HCI_U8Callback>(s.callback)(st, gCtrl.whiteList); break;
    case ZB_HCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER:
        // The power is signed but travels as a raw byte: 4 stays 4, while -1 would be handed over
        // as 0xFF and has to be turned back into a signed value by the receiver.
        as<ZB_HCI_U8Callback>(s.callback)(st, uint8_t(gCtrl.txPower));
        break;
    case ZB_HCI_CMD_ID_READ_BUFFER_SIZE:
        as<ZB_HCI_BufferSizeCallback>(s.callback)(st, gCtrl.aclLength, gCtrl.scoLength, gCtrl.aclCount,
                                                   gCtrl.scoCount);
        break;
    // Commands without a case of their own are answered with a status alone. A new step whose
    // callback takes more than a status needs its own case, or the callback would be called
    // through the wrong function type.
    default: as<ZB_HCI_StatusCallback>(s.callback)(st); break;
    }
}

void answerAll() {
    while (gAnswered < gSent.size()) answerOne();
}

std::vector<uint32_t> sentIds(size_t from = 0) {
    std::vector<uint32_t> ids;
    for (size_t i = from; i < gSent.size(); ++i) ids.push_back(gSent[i].id);
    return ids;
}

// Returns the first match at or after the given index, or null. The pointer refers into gSent and
// is good only until the next send or clear.
const Sent* findSent(uint32_t id, size_t from = 0) {
    for (size_t i = from; i < gSent.size(); ++i)
        if (gSent[i].id == id) return &gSent[i];
    return nullptr;
}

bool contains(const std::vector<uint32_t>& ids, uint32_t id) {
    for (uint32_t i : ids)
        if (i == id) return true;
    return false;
}

// One tick is a tenth of a second. The starting value 1000 reads as 100 s 0 ms, and 1009 as 100 s
// 900 ms.
void fakeClock(ZB_Time* out) {
    out->seconds = gTick / 10;
    out->milliseconds = uint16_t((gTick % 10) * 100);
}
// The dispatcher's request for a timer is dropped, so nothing falls due by itself: delayed work
// runs when advanceTicks calls ZB_Dispatch_Run.
void noTimer(uint32_t) {}

// Moves the dispatcher clock on and runs what fell due.
void advanceTicks(uint32_t ticks) {
    // Steps one tick at a time instead of jumping, so that work which queues itself again, such as
    // the poll of the initialisation status, gets a run at each later tick within the same call.
    for (uint32_t i = 0; i < ticks; ++i) {
        ++gTick;
        ZB_Dispatch_Run();
    }
}

ZB_STATUS countTransportReset(void) {
    ++gTransportResets;
    return ZB_OK;
}
// Installed as the driver's capture trigger. Tests compare the count before and after a call to
// see that the call ran into a failed check.
ZB_STATUS countCapture(uint32_t) {
    ++gCaptures;
    return ZB_OK;
}
ZB_STATUS nothing(void) { return ZB_OK; }
uint16_t maxPacket(void) { return 1100; }

HciDriver_t gDriver{};
HciTransport_t gTransport{};

// Reads the log file afresh on each call. A match can come from any line still in the file, so a
// table test can look once after its loop for a message that just one of its cases wrote.
std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }
bool logHas(const std::string& needle) { return logText().find(needle) != std::string::npos; }

// The HCI configuration the tests change (module 46).
ZB_HciConfig gConfig = {1024, 16, {10, 10, 45, 16}, {0, 0, 0, 0, 0}};

// The commands expected from an unmodified Controller: version 9, LE and BR/EDR both present, LE
// 2M supported, two extended pages and every command listed. The comparison is exact, so a step
// added, dropped or moved in the chain has to be changed here as well.
constexpr uint32_t kFullInitChain[] = {
    ZB_HCI_CMD_ID_RESET,
    ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO,
    ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS,
    ZB_HCI_CMD_ID_READ_BD_ADDR,
    ZB_HCI_CMD_ID_READ_LOCAL_FEATURES,
    ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES, // page 1
    ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES, // page 2, which page 1 named
    ZB_HCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES,
    ZB_HCI_CMD_ID_SET_EVT_MASK,
    ZB_HCI_CMD_ID_LE_SET_EVENT_MASK,
    ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE,
    ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED,
    ZB_HCI_CMD_ID_LE_READ_BUFFER_SIZE,
    ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH,
    ZB_HCI_CMD_ID_LE_SET_DEFAULT_PHY,
    ZB_HCI_CMD_ID_LE_READ_SUPPORTED_STATES,
    ZB_HCI_CMD_ID_LE_READ_WHITE_LIST_SIZE,
    ZB_HCI_CMD_ID_READ_BUFFER_SIZE,
    ZB_HCI_CMD_ID_HOST_BUFFER_SIZE,
    ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW,
    ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT,
    ZB_HCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER,
};

// The five steps sent after a controller reset, before the cached settings are replayed. Tests use
// its size as the offset at which the replay starts.
const std::vector<uint32_t> kShortResetChain = {ZB_HCI_CMD_ID_HOST_BUFFER_SIZE, ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW,
                                                ZB_HCI_CMD_ID_SET_EVT_MASK, ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE,
                                                ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED};

class HciInitTest : public ::testing::Test {
protected:
    // Also called by hand from the table tests, once for each case, so it must put back every
    // global a case can change. The exception is gConfig: it is not restored here, and a test that
    // alters it has to undo that itself.
    void SetUp() override {
        gCtrl = Controller{};
        gSent.clear();
        gAnswered = 0;
        gRefuse.clear();
        gFail.clear();
        gTransportResets = 0;
        gCaptures = 0;
        gTick = 1000;
        gDriver = HciDriver_t{};
        gDriver.kind = ZB_DRIVER_KIND_VIRT;
        gDriver.name = "TEST";
        gDriver.triggerCapture = countCapture;
        gTransport = HciTransport_t{};
        gTransport.kind = ZB_TRANSPORT_KIND_VIRT;
        gTransport.name = "TEST";
        gTransport.init = nothing;
        gTransport.isReady = nothing;
        gTransport.maxPacketSize = maxPacket;
        gTransport.resetTransport = countTransportReset;
        ZB_Transport_Install(&gDriver, &gTransport);
        ZB_SoftAssert_ResetDriver();

        ZB_Dispatch_SetClockForTesting(fakeClock);
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        // The address of gConfig is registered, and tests rely on it being read later: they change
        // flags after SetUp, in one case even after initialisation, and expect the next step or
        // retry to follow the new value.
        ZB_ConfigTable_SetConfig(&gConfig, ZB_CONFIG_HCI);
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, noTimer), ZB_OK);
        // Sends the steps to stepSend instead of the real send path. The transport built above has
        // no sendRequest, so no command in these tests is meant to get as far as the transport.
        ZB_HCI_SetStepSendHookForTesting(stepSend);
        ASSERT_EQ(ZB_HCIAPI_Init(nullptr), ZB_OK);
    }
    // Takes out what SetUp installed, beginning with the hook, and hands the dispatcher back its
    // own clock. It runs once per test however many times the test called SetUp.
    void TearDown() override {
        ZB_HCI_SetStepSendHookForTesting(nullptr);
        ZB_HCI_ReleaseAllConnections();
        ZB_HCICmdQ_Flush();
        ZB_Transport_ClearInstall();
        ZB_Dispatch_SetClockForTesting(nullptr);
    }

    // Runs the initialisation chain to its end.
    ZB_STATUS initialise() {
        // Anything other than "pending" means the chain ended inside its start, as when the very
        // first send is refused, and there is nothing to answer. Otherwise the answers alone carry
        // the chain to its end, and the stored status is the result.
        ZB_STATUS status = ZB_HCI_StartDeviceInit(nullptr);
        if (status != ZB_STATUS_INITIALIZATION_PENDING) return status;
        answerAll();
        return ZB_HCI_GetInitStatus();
    }

    // A controller reset reported after initialisation, handled to its end.
    void resetAndRun() {
        ZB_HCIIfc_DeviceHasBeenReset();
        // The handling starts one second after the report, which is ten ticks. If a step then
        // fails, the state goes back to reset pending and the retry waits for another ten ticks,
        // which the caller has to supply.
        advanceTicks(10);
        answerAll();
    }
};

TEST_F(HciInitTest, DualModeControllerRunsTheWholeChain) {
    ASSERT_EQ(initialise(), ZB_OK);
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    EXPECT_EQ(sentIds(), std::vector<uint32_t>(std::begin(kFullInitChain), std::end(kFullInitChain)));

    // Only the commands outside the send path's early whitelist need the
    // override, and it never outlives its send.
    const std::map<uint32_t, bool> overrides = {
        {ZB_HCI_CMD_ID_RESET, true},           {ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO, true},
        {ZB_HCI_CMD_ID_READ_BUFFER_SIZE, true}, {ZB_HCI_CMD_ID_HOST_BUFFER_SIZE, true},
        {ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW, true}, {ZB_HCI_CMD_ID_SET_EVT_MASK, false},
        {ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT, false}, {ZB_HCI_CMD_ID_LE_READ_BUFFER_SIZE, false},
    };
    // The flag was recorded by stepSend during the send. Checking ZB_HCI_GetInitOverride
    // afterwards shows the other half: the flag is down again when the chain has ended.
    for (auto [id, on] : overrides) EXPECT_EQ(findSent(id)->override, on) << "id " << id;
    EXPECT_EQ(ZB_HCI_GetInitOverride(), 0);

    const Sent* mask = findSent(ZB_HCI_CMD_ID_SET_EVT_MASK);
    // The argument is a pointer that was recorded, not the bytes, and it is read after the chain
    // has finished. The step must therefore pass a mask that outlives its send, not a local
    // buffer.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(mask->args[0]),
                          "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x3F", 8), 0);
    const Sent* leMask = findSent(ZB_HCI_CMD_ID_LE_SET_EVENT_MASK);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(leMask->args[0]),
                          "\x5F\x08\xFF\xFF\xFF\xFF\xFF\xFF", 8), 0);
    const Sent* page1 = findSent(ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES);
    EXPECT_EQ(page1->args, std::vector<uintptr_t>{1});
    // The pointer difference turns page1 back into its index, 5, so the search for the second
    // request starts at 6. This works because nothing is sent between the two lookups.
    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES, size_t(page1 - gSent.data()) + 1)->args,
              std::vector<uintptr_t>{2});
    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED)->args, (std::vector<uintptr_t>{1, 1}));
    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_LE_SET_DEFAULT_PHY)->args, (std::vector<uintptr_t>{0, 2, 2}));
    // Host ACL length from flow control plus its header; the synchronous
    // length is capped at one byte's worth.
    const uint16_t maxAcl = ZB_HCIFlow_GetState()->MaxAclDataPacketSize;
    EXPECT_EQ(maxAcl, 1021);
    // 1021 bytes of data plus the 4-byte ACL header give 1025. The synchronous length travels in a
    // single byte, so 255 is the most it can say. The last two values are the packet counts, one
    // of each kind.
    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_HOST_BUFFER_SIZE)->args, (std::vector<uintptr_t>{1025, 255, 1, 1}));
    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW)->args, std::vector<uintptr_t>{0});
    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT)->args, std::vector<uintptr_t>{1});

    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    EXPECT_EQ(info->lmpVersion, 9);
    EXPECT_EQ(info->brEdrSupported, 1);
    EXPECT_EQ(info->leSupported, 1);
    EXPECT_EQ(std::memcmp(info->localAddr, gCtrl.address, 6), 0);
    EXPECT_EQ(std::memcmp(info->features[0], gCtrl.features, 8), 0);
    EXPECT_EQ(info->features[1][0], 0x29);
    EXPECT_EQ(info->features[2][0], 0x2A);
    EXPECT_EQ(info->maxFeaturePage, 2);
    EXPECT_EQ(std::memcmp(info->leFeatures, gCtrl.leFeatures, 8), 0);
    EXPECT_EQ(info->leBufferLength, 251);
    // The controller reported LE buffers of its own, 8 of 251 bytes. In the Core Specification a
    // reported LE length of zero is what tells the host that LE data shares the ACL buffers.
    EXPECT_EQ(info->leSharesAclBuffers, 0);
    EXPECT_EQ(LE_GetControllerInfo()->whiteListSize, 16);
    EXPECT_EQ(LE_GetControllerInfo()->advertisingTxPower, 4);
    EXPECT_EQ(LE_GetControllerInfo()->maxRxOctets, 251);
    EXPECT_FALSE(ZB_HCI_IsLe1MPhyOnly());
}

// Which optional commands go out depends on what the controller is.
TEST_F(HciInitTest, ControllerKindsDecideTheOptionalSteps) {
    // The sent and notSent lists are checked for membership only, not for order or completeness;
    // the exact sequences are compared in the next test. The setup is a plain function pointer, so
    // its lambdas capture nothing and work on the globals.
    struct Case {
        const char* name;
        void (*setup)();
        std::vector<uint32_t> sent, notSent;
    } cases[] = {
        {"2.0 controller of HCI version 1",
         [] {
             gCtrl.hciVersion = 1;
             // The two versions steer different steps. Read Local Supported Commands is left out
             // because of HCI version 1: the 1.2 row of the next test, with both versions at 2,
             // does send it. LMP version 3 is too low for Set Event Mask, simple pairing and the
             // LE steps.
             gCtrl.lmpVersion = 3;
         },
         {ZB_HCI_CMD_ID_READ_BD_ADDR},
         {ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS, ZB_HCI_CMD_ID_SET_EVT_MASK, ZB_HCI_CMD_ID_LE_SET_EVENT_MASK,
          ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE, ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED}},
        {"4.2 LE controller without LE 2M",
         [] {
             gCtrl.lmpVersion = 8;
             // Clears the LE 2M PHY bit, and that is enough to drop LE Set Default PHY even though
             // Supported Commands still lists it. The data length is still read.
             gCtrl.leFeatures[1] = 0;
         },
         {ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH, ZB_HCI_CMD_ID_LE_READ_SUPPORTED_STATES},
         {ZB_HCI_CMD_ID_LE_SET_DEFAULT_PHY}},
        {"LE Read Maximum Data Length unsupported",
         [] { gRefuse[ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH] = ZB_HCI_UNSUPPORTED_COMMAND; },
         {ZB_HCI_CMD_ID_LE_READ_SUPPORTED_STATES},
         {ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH, ZB_HCI_CMD_ID_LE_SET_DEFAULT_PHY}},
        {"BR/EDR-only 4.0 controller",
         [] { gCtrl.features[4] = 0x00; },
         {ZB_HCI_CMD_ID_LE_SET_EVENT_MASK, ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE},
         {ZB_HCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES, ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED,
          ZB_HCI_CMD_ID_LE_READ_BUFFER_SIZE, ZB_HCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER}},
        {"LE-only controller",
         [] { gCtrl.features[4] = 0x60; },
         {ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED},
         {ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE}},
        {"Configuration byte 10 skips Reset",
         [] { gConfig.flags[ZB_HCI_CFG_SKIP_RESET] = 1; },
         {ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO},
         {ZB_HCI_CMD_ID_RESET}},
        {"Read BD_ADDR unsupported",
         [] { gRefuse[ZB_HCI_CMD_ID_READ_BD_ADDR] = ZB_HCI_UNSUPPORTED_COMMAND; },
         {ZB_HCI_CMD_ID_READ_LOCAL_FEATURES},
         {ZB_HCI_CMD_ID_READ_BD_ADDR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Has to come after SetUp, which replaces gCtrl with a default controller and empties
        // gRefuse and gFail; the other way round the case would run on the defaults.
        c.setup();
        EXPECT_EQ(initialise(), ZB_OK);
        const std::vector<uint32_t> ids = sentIds();
        for (uint32_t id : c.sent) EXPECT_TRUE(contains(ids, id)) << "id " << id << " not sent";
        for (uint32_t id : c.notSent) EXPECT_FALSE(contains(ids, id)) << "id " << id << " sent";
        // SetUp leaves gConfig alone, so without this the cases after the one that skips Reset
        // would skip it too.
        gConfig.flags[ZB_HCI_CFG_SKIP_RESET] = 0;
        // Returns HCI to the uninitialised state, so that the next case's SetUp can expect ZB_OK
        // from ZB_HCIAPI_Init and no state of the finished chain is carried over.
        ZB_HCI_ResetForTesting();
    }
}

// Which steps run for controllers of several versions and Supported
// Commands: optional commands go out only when listed and are passed over
// otherwise; the extended feature pages asked for follow the LMP version
// and Max_Page_Number; a mandatory command the controller lacks still
// fails initialisation.
TEST_F(HciInitTest, StepsFollowTheControllersVersionAndSupportedCommands) {
    constexpr uint32_t kReset = ZB_HCI_CMD_ID_RESET, kVersion = ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO,
                       kCommands = ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS, kAddress = ZB_HCI_CMD_ID_READ_BD_ADDR,
                       kFeatures = ZB_HCI_CMD_ID_READ_LOCAL_FEATURES, kPage = ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES,
                       kLeFeatures = ZB_HCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES,
                       kEventMask = ZB_HCI_CMD_ID_SET_EVT_MASK, kLeEventMask = ZB_HCI_CMD_ID_LE_SET_EVENT_MASK,
                       kSsp = ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE, kLeHost = ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED,
                       kLeBuffers = ZB_HCI_CMD_ID_LE_READ_BUFFER_SIZE,
                       kLeMaxLength = ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH,
                       kLeStates = ZB_HCI_CMD_ID_LE_READ_SUPPORTED_STATES,
                       kWhiteList = ZB_HCI_CMD_ID_LE_READ_WHITE_LIST_SIZE, kBuffers = ZB_HCI_CMD_ID_READ_BUFFER_SIZE,
                       kHostBuffers = ZB_HCI_CMD_ID_HOST_BUFFER_SIZE, kHostFlow = ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW,
                       kErrData = ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT,
                       kLeTxPower = ZB_HCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER,
                       kDefaultPhy = ZB_HCI_CMD_ID_LE_SET_DEFAULT_PHY;
    // The commands a controller without LE does not list.
    static const std::initializer_list<uint32_t> kLe = {kLeFeatures, kLeEventMask, kLeHost,    kLeBuffers, kLeMaxLength,
                                                        kLeStates,   kWhiteList,   kLeTxPower, kDefaultPhy};
    // A version's controller: its versions, its maximum feature page, and
    // the commands of later versions cleared from Supported Commands.
    static const auto version = [](uint8_t v, uint8_t maxPage) {
        gCtrl.hciVersion = gCtrl.lmpVersion = v;
        gCtrl.maxPage = maxPage;
        // This holds for every version passed in, 9 included. The 5.0 row therefore expects no LE
        // Set Default PHY although that command stays listed for it.
        gCtrl.leFeatures[1] = 0; // no LE 2M PHY before 5.0
        // The thresholds add up as the version falls. Version 6 loses the maximum data length and
        // the default PHY; version 4 loses the LE commands as well; version 2 also loses simple
        // pairing and erroneous data reporting. The feature bits keep their defaults, so an old
        // controller still shows the LE bit and the host has to disregard it.
        if (v < 8) gCtrl.lacks({kLeMaxLength});
        if (v < 9) gCtrl.lacks({kDefaultPhy});
        if (v < 6) gCtrl.lacks(kLe);
        if (v < 4) gCtrl.lacks({kSsp, kErrData});
    };
    // Setup lambdas must be capture-free to convert to a function pointer. They can still use kLe
    // and version because those are static, and the command names because those are compile-time
    // constants. Here the sent list is the full sequence in order.
    struct Case {
        const char* name;
        void (*setup)();
        std::vector<uint32_t> sent;
        ZB_STATUS result;
    } cases[] = {
        {"4.0 dual mode: page 1 only, no 4.2 or 5.0 commands",
         [] { version(6, 1); },
         {kReset, kVersion, kCommands, kAddress, kFeatures, kPage, kLeFeatures, kEventMask, kLeEventMask, kSsp, kLeHost,
          kLeBuffers, kLeStates, kWhiteList, kBuffers, kHostBuffers, kHostFlow, kErrData, kLeTxPower},
         ZB_OK},
        {"4.0 BR/EDR only, without LE commands",
         [] {
             version(6, 1);
             // 0x9B is the default 0xDB with 0x40 taken out, so LE goes away while the BR/EDR bit
             // and the rest of the byte stay the same.
             gCtrl.features[4] = 0x9B; // LE Supported (Controller) clear
             // Without LE support the missing LE Set Event Mask is passed over. The last row of
             // this table removes the same command from a controller that has LE, and there its
             // absence fails initialisation.
             gCtrl.lacks(kLe);
         },
         {kReset, kVersion, kCommands, kAddress, kFeatures, kPage, kEventMask, kSsp, kBuffers, kHostBuffers, kHostFlow,
          kErrData},
         ZB_OK},
        {"2.1",
         [] { version(4, 1); },
         {kReset, kVersion, kCommands, kAddress, kFeatures, kPage, kEventMask, kSsp, kBuffers, kHostBuffers, kHostFlow,
          kErrData},
         ZB_OK},
        {"2.1 without the optional commands",
         [] {
             version(4, 1);
             // All four are optional: the chain goes straight from the feature read to the event
             // mask and from the buffer size to its end, and still reports success.
             gCtrl.lacks({kPage, kHostBuffers, kHostFlow, kErrData});
         },
         {kReset, kVersion, kCommands, kAddress, kFeatures, kEventMask, kSsp, kBuffers},
         ZB_OK},
        {"1.2: no extended feature page asked for",
         [] { version(2, 0); },
         {kReset, kVersion, kCommands, kAddress, kFeatures, kBuffers, kHostBuffers, kHostFlow},
         ZB_OK},
        {"1.1: the initial bitmap",
         [] { version(1, 0); },
         {kReset, kVersion, kAddress, kFeatures, kBuffers, kHostBuffers, kHostFlow},
         ZB_OK},
        {"5.0 with a page 2",
         [] { version(9, 2); },
         {kReset, kVersion, kCommands, kAddress, kFeatures, kPage, kPage, kLeFeatures, kEventMask, kLeEventMask, kSsp,
          kLeHost, kLeBuffers, kLeMaxLength, kLeStates, kWhiteList, kBuffers, kHostBuffers, kHostFlow, kErrData,
          kLeTxPower},
         ZB_OK},
        {"mandatory: 2.1 without Set Event Mask",
         [] {
             version(4, 1);
             // The refused command leaves no entry in gSent, so the expected list stops at the
             // step before it. Nothing after it may be sent either, which the exact comparison
             // also covers.
             gCtrl.lacks({kEventMask});
         },
         {kReset, kVersion, kCommands, kAddress, kFeatures, kPage},
         ZB_STATUS_INITIALIZATION_FAILED},
        {"mandatory: 4.0 LE without LE Read Buffer Size",
         [] {
             version(6, 1);
             gCtrl.lacks({kLeBuffers});
         },
         {kReset, kVersion, kCommands, kAddress, kFeatures, kPage, kLeFeatures, kEventMask, kLeEventMask, kSsp,
          kLeHost},
         ZB_STATUS_INITIALIZATION_FAILED},
        {"mandatory: 4.0 LE without LE Set Event Mask",
         [] {
             version(6, 1);
             gCtrl.lacks({kLeEventMask});
         },
         {kReset, kVersion, kCommands, kAddress, kFeatures, kPage, kLeFeatures, kEventMask},
         ZB_STATUS_INITIALIZATION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup();
        EXPECT_EQ(initialise(), c.result);
        EXPECT_EQ(sentIds(), c.sent);
        // Independent of the expected lists, this looks at the page numbers themselves. With
        // maxPage 1 a single request for page 1 passes, while a request for page 2 would be
        // reported. Rows without an extended feature request have nothing to check here.
        for (const Sent& s : gSent)
            if (s.id == kPage) EXPECT_LE(s.args[0], gCtrl.maxPage) << "a page above Max_Page_Number";
        ZB_HCI_ResetForTesting();
    }
    EXPECT_TRUE(logHas("Write Default Erroneous Data Reporting not supported by the controller, skipped"));
    EXPECT_TRUE(logHas("Read Local Extended Features: no extended feature pages before 2.1, skipped"));
}

// The reset chains pass over the optional commands as the initialisation did.
TEST_F(HciInitTest, ResetChainPassesOverMissingHostFlowControl) {
    // Has to be set before initialisation, which reads the bitmap. The reset chain does not read
    // it again, so what was loaded then still decides which steps are passed over after the reset.
    gCtrl.lacks({ZB_HCI_CMD_ID_HOST_BUFFER_SIZE, ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW});
    ASSERT_EQ(initialise(), ZB_OK);
    const size_t mark = gSent.size();
    resetAndRun();
    const std::vector<uint32_t> ids = sentIds(mark);
    // Guards the iterator arithmetic below, since begin() + 3 on a shorter vector is undefined.
    // Only the first three entries are compared because the replayed settings follow them.
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + 3),
              (std::vector<uint32_t>{ZB_HCI_CMD_ID_SET_EVT_MASK, ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE,
                                     ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED}));
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
}

TEST_F(HciInitTest, EventMaskFollowsTheLmpVersion) {
    // Only the LMP version is lowered; the HCI version stays at 9 and every command stays listed.
    // Steps that disappear therefore do so because of the LMP version, not because of the bitmap.
    gCtrl.lmpVersion = 4;
    ASSERT_EQ(initialise(), ZB_OK);
    const Sent* mask = findSent(ZB_HCI_CMD_ID_SET_EVT_MASK);
    ASSERT_NE(mask, nullptr);
    // The full mask ends in 0x3F. The difference, 0x20 in the last byte, is bit 61, the LE Meta
    // Event, which a controller below LMP version 6 is not asked to report.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(mask->args[0])[7], 0x1F);
    // Below 6 the LMP version alone decides: no LE mask, and the feature
    // bits of a pre-4.0 controller are not read as LE support.
    EXPECT_FALSE(contains(sentIds(), ZB_HCI_CMD_ID_LE_SET_EVENT_MASK));
    EXPECT_EQ(ZB_HCI_GetControllerInfo()->leSupported, 0);
}

TEST_F(HciInitTest, FlowControlSettingsComeFromTheConfiguration) {
    gConfig.flags[ZB_HCI_CFG_ACL_FLOW_CONTROL] = 1;
    gConfig.flags[ZB_HCI_CFG_SYNC_FLOW_CONTROL] = 1;
    gConfig.syncPacketLength = 60;
    ASSERT_EQ(initialise(), ZB_OK);
    // The parameter combines both switches: 1 turns on flow control for ACL data and 2 for
    // synchronous data, so 3 is both. With the default configuration the same step sends 0.
    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW)->args, std::vector<uintptr_t>{3});
    // 60 fits in a byte, so it passes unchanged, where the default configuration ends up at the
    // cap of 255.
    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_HOST_BUFFER_SIZE)->args[1], 60u);
    // Puts back the initial values for the tests that follow, as SetUp does not touch gConfig.
    gConfig = ZB_HciConfig{1024, 16, {10, 10, 45, 16}, {0, 0, 0, 0, 0}};
}

TEST_F(HciInitTest, RefusalsThatDoNotFailInitialisation) {
    // The status matters as much as the command. Erroneous data reporting answered with "unknown
    // command" is passed over here, whereas the same command answered with "unsupported" is among
    // the failures in AFailedStepFailsInitialisation. Host flow control gets by with either.
    struct Case {
        const char* name;
        uint32_t id;
        ZB_STATUS status;
    } cases[] = {
        {"Reset times out", ZB_HCI_CMD_ID_RESET, ZB_HCI_EXPECTED_EVENT_TIMEOUT},
        {"Reset refused", ZB_HCI_CMD_ID_RESET, ZB_HCIERR_COMMAND_DISALLOWED},
        {"Host flow control unsupported", ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW, ZB_HCIERR_UNSUPPORTED},
        {"LE features unreadable", ZB_HCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES, ZB_HCIERR_UNKNOWN_ERROR},
        {"LE Host Support refused", ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED, ZB_HCIERR_COMMAND_DISALLOWED},
        {"LE tx power unreadable", ZB_HCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER, ZB_HCI_EXPECTED_EVENT_TIMEOUT},
        // Listed, yet unknown to the controller: optional commands it lacks.
        {"erroneous data reporting unknown", ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT, ZB_HCIERR_UNKNOWN_HCI_COMMAND},
        {"host flow control unknown", ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW, ZB_HCIERR_UNKNOWN_HCI_COMMAND},
        {"extended features unknown", ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES, ZB_HCIERR_UNKNOWN_HCI_COMMAND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        gFail[c.id] = c.status;
        // No credits does not hold the chain up, because stepSend neither checks nor takes any.
        // The Reset timeout case adds one back from this starting point.
        ZB_HCIFlow_NumCmdPktsAllowed = 0;
        EXPECT_EQ(initialise(), ZB_OK);
        EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
        ZB_HCI_ResetForTesting();
    }
    EXPECT_TRUE(logHas("HCI HostFlowControl unsupported (ignoring)"));
}

TEST_F(HciInitTest, ResetTimeoutGivesBackACommandCredit) {
    gFail[ZB_HCI_CMD_ID_RESET] = ZB_HCI_EXPECTED_EVENT_TIMEOUT;
    ASSERT_EQ(ZB_HCI_StartDeviceInit(nullptr), ZB_STATUS_INITIALIZATION_PENDING);
    // Set after Reset has been sent and before its answer, so the one credit seen below can come
    // only from the handling of the timeout. A command that times out brings no Command Complete,
    // the event that would normally renew the allowance.
    ZB_HCIFlow_NumCmdPktsAllowed = 0;
    answerOne();
    EXPECT_EQ(ZB_HCIFlow_NumCmdPktsAllowed, 1);
    EXPECT_TRUE(logHas("reset command failed"));
    answerAll();
    EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_OK);
}

TEST_F(HciInitTest, AFailedStepFailsInitialisation) {
    // refuseSend picks where the error appears. When true, the send itself returns the status and
    // no callback follows; when false, the command is sent and its callback receives the status.
    // Both have to end in the same failed state.
    struct Case {
        const char* name;
        bool refuseSend;
        uint32_t id;
        ZB_STATUS status;
    } cases[] = {
        {"version refused", false, ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO, ZB_HCIERR_COMMAND_DISALLOWED},
        {"address times out", false, ZB_HCI_CMD_ID_READ_BD_ADDR, ZB_HCI_EXPECTED_EVENT_TIMEOUT},
        {"buffer size refused", false, ZB_HCI_CMD_ID_READ_BUFFER_SIZE, ZB_HCIERR_UNKNOWN_ERROR},
        {"erroneous data reporting refused", false, ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT, ZB_HCIERR_UNSUPPORTED},
        {"event mask queue full", true, ZB_HCI_CMD_ID_SET_EVT_MASK, ZB_HCI_CMD_QUEUE_FULL},
        // The very first send failing ends the chain inside its start.
        {"reset cannot be queued", true, ZB_HCI_CMD_ID_RESET, ZB_HCI_CMD_QUEUE_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        (c.refuseSend ? gRefuse : gFail)[c.id] = c.status;
        EXPECT_EQ(initialise(), ZB_STATUS_INITIALIZATION_FAILED);
        EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_INIT_FAILED);
        ZB_HCI_ResetForTesting();
    }
}

TEST_F(HciInitTest, StartWithCallbackReportsOnTheDispatcher) {
    // Static because the callback is a plain function pointer and its lambda cannot capture
    // locals. They are set again below, since statics keep their values if the test is repeated in
    // one process.
    static ZB_STATUS reported;
    static int calls;
    reported = ZB_STATUS_NONE;
    calls = 0;
    ASSERT_EQ(ZB_HCI_StartDeviceInit([](ZB_STATUS s) {
                  reported = s;
                  ++calls;
              }),
              ZB_OK);
    advanceTicks(3);
    EXPECT_EQ(calls, 0); // still pending: the poll re-registers itself
    // Completes the chain but does not run the dispatcher, so the callback has not been called
    // yet. The next poll, within the two ticks that follow, reports the result, and the count of 1
    // shows that the poll then stops.
    answerAll();
    advanceTicks(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reported, ZB_OK);
}

TEST_F(HciInitTest, InitialisationGuards) {
    EXPECT_EQ(ZB_HCIAPI_Init(nullptr), ZB_STATUS_ALREADY_INITIALIZED);
    const int before = gCaptures;
    // Asking before initialisation was started returns an error and also trips a check, which is
    // visible as one more capture.
    EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_STATUS_NOT_INITIALIZED); // state 0: a failed check
    EXPECT_EQ(gCaptures, before + 1);

    // From here on HCI itself is not initialised, which is a different situation from being
    // created but not started. A start must then send nothing, and a reported controller reset
    // must do no more than log.
    ZB_HCI_ResetForTesting();
    EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(ZB_HCI_StartDeviceInit(nullptr), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(gSent.empty());
    ZB_HCIIfc_DeviceHasBeenReset();
    EXPECT_TRUE(logHas("HCI is not initialized, cannot restore device context"));
}

TEST_F(HciInitTest, DataCallbackRegistration) {
    static const ZB_HCI_DATA_CALLBACKS full = {
        [](ZB_HCI_CONNECTION*) {}, [](ZB_HCI_CONNECTION*, uint8_t, uint8_t, const uint8_t*, uint16_t) {},
        [](uint8_t, uint8_t) {}, [](ZB_HCI_CONNECTION*, const uint8_t*) {}};
    // Each copy has a single entry removed. The table below shows that packetSent may be null,
    // while the other three callbacks are required.
    ZB_HCI_DATA_CALLBACKS noSent = full;
    noSent.packetSent = nullptr;
    ZB_HCI_DATA_CALLBACKS noAcl = full, noReady = full, noFlush = full;
    noAcl.aclDataReceived = nullptr;
    noReady.readyToSend = nullptr;
    noFlush.flushOccurred = nullptr;

    const ZB_HCI_DATA_CALLBACKS* defaults = ZB_HCI_GetDataCallbacks();
    ASSERT_NE(defaults, nullptr);
    EXPECT_NE(defaults->aclDataReceived, nullptr);

    struct Case {
        const ZB_HCI_DATA_CALLBACKS* table;
        ZB_STATUS expected;
    } cases[] = {{nullptr, ZB_STATUS_INVALID_PARAMETERS},
                 {&noAcl, ZB_STATUS_INVALID_PARAMETERS},
                 {&noReady, ZB_STATUS_INVALID_PARAMETERS},
                 {&noFlush, ZB_STATUS_INVALID_PARAMETERS},
                 {&noSent, ZB_OK}};
    for (const Case& c : cases) EXPECT_EQ(ZB_HCI_RegisterDataCallbacks(c.table, nullptr), c.expected);
    // Compares addresses: the registered table is kept by pointer, not copied, so it must stay
    // alive as long as it is registered. It also shows that the last call, the accepted one, is
    // the one in effect.
    EXPECT_EQ(ZB_HCI_GetDataCallbacks(), &noSent);

    const ZB_HCI_DATA_CALLBACKS* previous = nullptr;
    EXPECT_EQ(ZB_HCI_RegisterDataCallbacks(&full, &previous), ZB_OK);
    EXPECT_EQ(previous, &noSent);

    // Besides setting up the refused registration, this comes before noSent and the other local
    // tables go out of scope.
    ZB_HCI_ResetForTesting();
    EXPECT_EQ(ZB_HCI_RegisterDataCallbacks(&full, nullptr), ZB_STATUS_NOT_INITIALIZED);
}

// ---- Controller reset ------------------------------------------------------------------

TEST_F(HciInitTest, ResetAfterInitialisationRunsShortChainAndReplay) {
    ASSERT_EQ(initialise(), ZB_OK);
    const size_t mark = gSent.size();
    ZB_HCIIfc_DeviceHasBeenReset();
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_RESET_PENDING);
    const int before = gCaptures;
    // While a reset is pending there is no result to give, so the default status comes back and
    // the call counts as a failed check.
    EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_HCI_STATUS_DEFAULT);
    EXPECT_EQ(gCaptures, before + 1);

    advanceTicks(9);
    EXPECT_EQ(gSent.size(), mark); // one second later, not before
    advanceTicks(1);
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_RESETTING);
    answerAll();

    const std::vector<uint32_t> ids = sentIds(mark);
    ASSERT_GE(ids.size(), kShortResetChain.size());
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + 5), kShortResetChain);
    // Then the parameter cache: 22 settings without class of device, PIN
    // type and inquiry transmit power ever written.
    EXPECT_EQ(ids.size(), kShortResetChain.size() + 22);
    // The first attempt goes straight to the short chain; resetting the transport and sending HCI
    // Reset belong to the retries.
    EXPECT_EQ(gTransportResets, 0);
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_OK);
    EXPECT_EQ(ZB_HCI_GetResetRetryCountForTesting(), 0);

    // A second reset later is handled the same way.
    const size_t mark2 = gSent.size();
    resetAndRun();
    EXPECT_EQ(gSent.size() - mark2, kShortResetChain.size() + 22);
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
}

TEST_F(HciInitTest, ResetDuringInitialisationFailsIt) {
    ASSERT_EQ(ZB_HCI_StartDeviceInit(nullptr), ZB_STATUS_INITIALIZATION_PENDING);
    // These two answers cover Reset and the version read, which leaves the third command in flight
    // when the reset is reported.
    answerOne();
    answerOne();
    ZB_HCIIfc_DeviceHasBeenReset();
    EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_STATUS_INITIALIZATION_FAILED);
    EXPECT_TRUE(logHas("Device reset during initialization - terminating failed initialization"));
    // The answer still in flight finds no chain.
    answerAll();
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_INIT_FAILED);
    EXPECT_TRUE(logHas("orphaned"));
    ZB_HCIIfc_DeviceHasBeenReset();
    EXPECT_TRUE(logHas("Device is not initialized, cannot restore device context"));
}

TEST_F(HciInitTest, SecondResetWhilePendingIsIgnored) {
    ASSERT_EQ(initialise(), ZB_OK);
    ZB_HCIIfc_DeviceHasBeenReset();
    ZB_HCIIfc_DeviceHasBeenReset();
    EXPECT_TRUE(logHas("Device reset process is already pending"));
    const size_t mark = gSent.size();
    advanceTicks(10);
    answerAll();
    // Handling both reports would give 54 commands, or a second chain still waiting; 27 means that
    // one delayed run was queued.
    EXPECT_EQ(gSent.size() - mark, kShortResetChain.size() + 22); // one handling only
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
}

TEST_F(HciInitTest, FailedResetIsRetriedWithTransportResetAndReset) {
    ASSERT_EQ(initialise(), ZB_OK);
    // Host Buffer Size opens the short chain, so the attempt ends after a single command and none
    // of the later steps or cached settings go out.
    gFail[ZB_HCI_CMD_ID_HOST_BUFFER_SIZE] = ZB_HCI_EXPECTED_EVENT_TIMEOUT;
    const size_t mark = gSent.size();
    resetAndRun();
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_RESET_PENDING);
    EXPECT_EQ(ZB_HCI_GetResetRetryCountForTesting(), 1);
    EXPECT_EQ(sentIds(mark), std::vector<uint32_t>{ZB_HCI_CMD_ID_HOST_BUFFER_SIZE});

    gFail.clear();
    const size_t retry = gSent.size();
    // The retry waits its own second. It then resets the transport and puts HCI Reset in front of
    // the five steps, which is why the chain is compared from index 1.
    advanceTicks(10);
    answerAll();
    EXPECT_EQ(gTransportResets, 1);
    const std::vector<uint32_t> ids = sentIds(retry);
    ASSERT_GE(ids.size(), 6u);
    EXPECT_EQ(ids[0], ZB_HCI_CMD_ID_RESET);
    EXPECT_EQ(std::vector<uint32_t>(ids.begin() + 1, ids.begin() + 6), kShortResetChain);
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    EXPECT_EQ(ZB_HCI_GetResetRetryCountForTesting(), 0); // cleared by the success
}

TEST_F(HciInitTest, RetryWithoutResetWhenConfigured) {
    ASSERT_EQ(initialise(), ZB_OK);
    // Set after initialisation, so the first chain did send Reset. On the retry the flag
    // suppresses HCI Reset and the transport reset together, as the zero count below shows.
    gConfig.flags[ZB_HCI_CFG_SKIP_RESET] = 1;
    gFail[ZB_HCI_CMD_ID_SET_EVT_MASK] = ZB_HCI_EXPECTED_EVENT_TIMEOUT;
    resetAndRun();
    gFail.clear();
    const size_t retry = gSent.size();
    advanceTicks(10);
    answerAll();
    EXPECT_EQ(gTransportResets, 0);
    EXPECT_FALSE(contains(sentIds(retry), ZB_HCI_CMD_ID_RESET));
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    gConfig.flags[ZB_HCI_CFG_SKIP_RESET] = 0;
}

TEST_F(HciInitTest, ResetDuringReplayAbortsItAndRetries) {
    ASSERT_EQ(initialise(), ZB_OK);
    ZB_HCIIfc_DeviceHasBeenReset();
    advanceTicks(10);
    // The answer to the fifth step ends the chain and starts the replay within the same call, so
    // no tick is needed before the check that follows.
    for (size_t i = 0; i < kShortResetChain.size(); ++i) answerOne();
    ASSERT_TRUE(ZB_HCIParmCache_IsReplaying());
    answerOne(); // the first replayed setting

    ZB_HCIIfc_DeviceHasBeenReset();
    EXPECT_FALSE(ZB_HCIParmCache_IsReplaying());
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_RESET_PENDING);
    // An interrupted replay counts as a failed attempt, just like a step that times out, and so
    // moves towards the retry limit.
    EXPECT_EQ(ZB_HCI_GetResetRetryCountForTesting(), 1);

    // The replayed command still in flight is answered into nothing.
    answerOne();
    EXPECT_TRUE(logHas("Orphaned parm chache callback"));

    advanceTicks(10);
    answerAll();
    EXPECT_EQ(gTransportResets, 1);
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
}

TEST_F(HciInitTest, ResetDuringResetChainEndsItAndRetries) {
    ASSERT_EQ(initialise(), ZB_OK);
    ZB_HCIIfc_DeviceHasBeenReset();
    advanceTicks(10);
    answerOne();
    ZB_HCIIfc_DeviceHasBeenReset();
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_RESET_PENDING);
    EXPECT_EQ(ZB_HCI_GetResetRetryCountForTesting(), 1);
    // Has to come before the clock moves. Answers are given in the order of sending, so the stale
    // command must be used up before the retry adds its own.
    answerAll(); // the in-flight step answer is orphaned
    advanceTicks(10);
    answerAll();
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
}

TEST_F(HciInitTest, FourFailedResetAttemptsAreFatal) {
    ASSERT_EQ(initialise(), ZB_OK);
    // The block runs in a child process, so the abort and the changes to gFail do not reach the
    // other tests. EXPECT_EXIT matches its pattern against stderr, which is why the log is
    // mirrored there.
    EXPECT_EXIT(
        {
            tessel::log::setMirrorToStderr(true);
            gFail[ZB_HCI_CMD_ID_HOST_BUFFER_SIZE] = ZB_HCI_EXPECTED_EVENT_TIMEOUT;
            resetAndRun();
            for (int attempt = 2; attempt <= 4; ++attempt) {
                // The first attempt was resetAndRun, so the count must be 1 before attempt 2 and 3
                // before attempt 4. Exit codes 3 and 4 separate a wrong count from a missing
                // abort, and neither satisfies the expected SIGABRT.
                if (ZB_HCI_GetResetRetryCountForTesting() != attempt - 1) std::_Exit(3);
                advanceTicks(10);
                answerAll();
            }
            std::_Exit(4); // never reached: the fourth failure stops the daemon
        },
        ::testing::KilledBySignal(SIGABRT), "Reset retries exhausted.*reason: 631");
}

TEST_F(HciInitTest, TransportErrorReports) {
    ZB_HCIIfc_DataErrorDetected(ZB_STATUS_DATA_ERROR);
    EXPECT_TRUE(logHas("ZB_HCIIfc_DataErrorDetected"));
    // A data error is only logged and leaves the state as SetUp made it. The fatal report below
    // ends the process.
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_CREATED);
    EXPECT_EXIT(
        {
            tessel::log::setMirrorToStderr(true);
            ZB_HCIIfc_FatalErrorDetected(ZB_HCI_TX_ERROR);
        },
        ::testing::KilledBySignal(SIGABRT), "ZB_HCIIfc_FatalErrorDetected.*reason: 626");
}

} // namespace
