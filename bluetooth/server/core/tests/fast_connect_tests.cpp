// Fast connect negotiation and profile set-up against a stand-in for the
// stack, the device model and the service manager, with stand-in profiles.
#include "bluetooth/server/core/fast_connect.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/services/service_manager.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/security/weavePairing/BT_WeavePairing.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

using namespace fastconnect;
using Bytes = std::vector<uint8_t>;

// Drives a FastConnectManager through connection attempts without a radio or a stack. The fixture
// hands the manager a fake environment and four fake profiles; a test then plays the peer by
// calling the manager's entry points in the order the link would: echo, policy result, channel
// messages. What the manager asks for is written into a shared World and into one log per profile,
// which the test reads back afterwards. The last tests leave the fixture and run the real GATT
// profile and the real stack environment on stack state they set up themselves.
const BdAddr kAddress = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr uint16_t kHandle = 0x0042;
constexpr uint16_t kPeerCid = 0x0077;

// Holds both sides of the fake: values a test sets to steer the answers, and lists of what the
// manager did. The fake keeps a pointer to it, so a change takes effect at the manager's next
// call.
struct World {
    uint64_t now = 1000;
    bool paired = true;
    int references = 1;
    // Echo blocks have to carry this same SDP state to be accepted, so the tests pass 0x11 for a
    // good peer and 0x99 for a stale one.
    uint32_t deviceState = 0x11;
    // Equals the feature word that response() sends, so a test has to change it to make the two
    // differ.
    uint32_t deviceFeatures = 0x21;
    int32_t allocateStatus = 0;
    int32_t echoStatus = 0;
    int32_t writeStatus = 0;
    // Channels are numbered upwards from here, which is why tests find the CID just allocated as
    // nextCid - 1.
    uint16_t nextCid = 0x0100;
    std::set<uint16_t> channels;
    std::vector<std::pair<uint16_t, Bytes>> writes;
    std::vector<EchoBytes> echoRequests;
    std::vector<std::pair<uint8_t, std::optional<EchoBytes>>> echoResponses;
    std::vector<uint16_t> disconnected;
    std::vector<uint16_t> opened;
    std::vector<Device*> fellBack;
    std::vector<int32_t> nextResults;
    std::vector<FastConnectMetrics> metrics;
    std::map<BdAddr, std::unique_ptr<Device>> devices;
    uint32_t featuresStored = 0;
    int policies = 0;
};

class FakeEnvironment : public FastConnectEnvironment {
public:
    explicit FakeEnvironment(World* w) : w_(w) {}
    // Work runs inside the call that posts it, so its effects are there as soon as the manager
    // returns and the tests need no waiting.
    void post(std::function<void()> work) override { work(); }
    uint64_t nowMs() override { return w_->now; }
    bool isInternalBuild() override { return true; }
    bool debugDisableFastConnect() override { return false; }
    uint32_t localSupportedFeatures() override { return 0xA026C4; }
    uint32_t localSdpDatabaseState() override { return 0x55; }
    uint32_t extendedFeatureMask() override { return 0x2B8; }
    std::array<uint8_t, 8> fixedChannelsMask() override { return {0x06, 0, 0, 0, 0, 0, 0, 0}; }
    // A device is made the first time its address is asked for and then kept, so one address gives
    // the same pointer for the whole test and pointers can be compared.
    Device* getDevice(const BdAddr& address) override {
        auto& slot = w_->devices[address];
        if (!slot) slot = std::make_unique<Device>(address);
        return slot.get();
    }
    bool isPaired(Device*) override { return w_->paired; }
    uint32_t deviceSupportedFeatures(Device*) override { return w_->deviceFeatures; }
    void setDeviceSupportedFeatures(Device*, uint32_t f) override { w_->featuresStored = f; }
    uint32_t deviceSdpDatabaseState(Device*) override { return w_->deviceState; }
    void startConnectServices(Device* d) override { w_->fellBack.push_back(d); }
    void processNextConnection(Device*, int32_t r) override { w_->nextResults.push_back(r); }
    void submitMetrics(const FastConnectMetrics& m) override { w_->metrics.push_back(m); }
    int32_t registerEchoHandler() override { return 0; }
    void deregisterEchoHandler() override {}
    int aclReferenceCount(const BdAddr&) override { return w_->references; }
    // Five handles are known, and each stands for its own peer: 0x42 gives the last address byte
    // 3, 0x43 gives 4, up to 0x46, which gives 7. Tests with several incoming devices step through
    // them.
    bool addressOfConnection(uint16_t handle, BdAddr* a) override {
        if (handle < kHandle || handle > kHandle + 4) return false;
        *a = kAddress;
        (*a)[5] = uint8_t(handle - kHandle + 3);
        return true;
    }
    bool hasAuthenticatedLinkKey(uint16_t) override { return w_->paired; }
    int32_t allocateChannel(uint16_t* cid, uint16_t* mtu) override {
        // A failed allocation leaves the out-parameters alone and uses up no CID.
        if (w_->allocateStatus) return w_->allocateStatus;
        *cid = w_->nextCid++;
        *mtu = 1021;
        w_->channels.insert(*cid);
        return 0;
    }
    void freeChannel(uint16_t cid) override { w_->channels.erase(cid); }
    bool channelExists(uint16_t cid) override { return w_->channels.count(cid) != 0; }
    int32_t sendEchoRequest(const BdAddr&, uint16_t, const EchoBytes& b) override {
        // The block is recorded before the status is returned, so a request that fails still
        // counts as sent in echoRequests.
        w_->echoRequests.push_back(b);
        return w_->echoStatus;
    }
    int32_t sendEchoResponse(uint16_t, uint8_t id, const EchoBytes* b) override {
        // A null block is kept as nullopt, so a test can tell an answer without data from one that
        // carries a block.
        w_->echoResponses.emplace_back(id, b ? std::optional<EchoBytes>(*b) : std::nullopt);
        return 0;
    }
    int32_t setRemoteChannel(uint16_t, uint16_t, uint16_t) override { return 0; }
    int32_t openChannel(uint16_t, const BdAddr&, bool) override { return 0; }
    void startWeavePairing(const BdAddr&) override {}
    int32_t registerPolicy(uint16_t, const BdAddr&) override {
        ++w_->policies;
        return 0;
    }
    // Policy handles are the channel's CID.
    bool channelOfPolicyHandle(uint32_t handle, uint16_t* cid) override {
        // A handle whose channel was freed or disconnected is no longer found.
        if (!w_->channels.count(uint16_t(handle))) return false;
        *cid = uint16_t(handle);
        return true;
    }
    int32_t write(uint16_t cid, const BdAddr&, const Bytes& m) override {
        w_->writes.emplace_back(cid, m);
        return w_->writeStatus;
    }
    // Drops the channel without calling back into the manager; a test that wants the disconnection
    // reported calls channelDisconnected itself.
    void disconnect(uint16_t cid) override {
        w_->disconnected.push_back(cid);
        w_->channels.erase(cid);
    }
    // Any live channel answers with kAddress, whichever device it was allocated for.
    bool peerAddress(uint16_t cid, BdAddr* a) override {
        if (!w_->channels.count(cid)) return false;
        *a = kAddress;
        return true;
    }
    void setPeerExtendedFeatures(const BdAddr&, uint32_t) override {}
    void setPeerFixedChannels(const BdAddr&, const std::array<uint8_t, 8>&) override {}
    void openChannelsLocked(const std::vector<uint16_t>& cids) override {
        w_->opened.insert(w_->opened.end(), cids.begin(), cids.end());
    }
    void traceNote(const std::string&) override {}

private:
    World* w_;
};

// A profile whose channel data is a flag per device; its channel is
// 0x200 + the low byte of its mask.
struct ProfileLog {
    int32_t createStatus = 0;
    int32_t parseStatus = 0;
    std::set<BdAddr> data;
    int cleaned = 0;
    int completed = 0;
    Bytes descriptorRead;
};

class FakeProfile : public FastConnectProfile {
public:
    FakeProfile(uint32_t mask, const char* name, ProfileLog* log) : mask_(mask), name_(name), log_(log) {}
    uint32_t mask() const override { return mask_; }
    const char* name() const override { return name_; }
    // Channel data appears only when creation succeeds, so a test that sets createStatus gets a
    // profile that hasChannelData reports as empty.
    int32_t createChannels(FastConnectDevice& r) override {
        if (log_->createStatus == 0) log_->data.insert(r.address);
        return log_->createStatus;
    }
    int32_t writeDescriptor(FastConnectDevice&, Bytes& out) override {
        // The first byte is the mask cut to eight bits: A2DP's 0x10 stays 0x10, while GATT's
        // 0x100000 becomes 0x00.
        out = {uint8_t(mask_), 0xD1, 0xD2};
        return 0;
    }
    int32_t readDescriptor(FastConnectDevice&, Device*, const uint8_t* b, size_t n) override {
        // The bytes are copied, since the tests look at them after the message that held them is
        // gone.
        log_->descriptorRead.assign(b, b + n);
        return log_->parseStatus;
    }
    bool hasChannelData(const FastConnectDevice& r) const override { return log_->data.count(r.address) != 0; }
    void channelsToOpen(const FastConnectDevice& r, std::vector<uint16_t>& cids) const override {
        if (hasChannelData(r)) cids.push_back(uint16_t(0x200 + (mask_ & 0xFF)));
    }
    bool channelsPresent(FastConnectDevice& r) override { return hasChannelData(r); }
    int32_t complete(FastConnectDevice&, Device*) override {
        ++log_->completed;
        return 0;
    }
    // Counts and leaves the data alone, as complete does. forget is what erases it, so a test can
    // check the two steps separately.
    void clean(FastConnectDevice&, Device*, bool) override { ++log_->cleaned; }
    void forget(FastConnectDevice& r) override { log_->data.erase(r.address); }

private:
    uint32_t mask_;
    const char* name_;
    ProfileLog* log_;
};

class FastConnectTest : public ::testing::Test {
protected:
    void SetUp() override { make(kProfileA2dp | kProfileHfp | kProfileAvrcp | kProfileGatt); }

    // The manager takes ownership of the profiles, while their logs stay with the fixture and can
    // be read after a profile is gone. The order of the list matters: channels are opened in it,
    // A2DP before GATT.
    void make(uint32_t supported) {
        std::vector<std::unique_ptr<FastConnectProfile>> profiles;
        profiles.push_back(std::make_unique<FakeProfile>(kProfileA2dp, "A2DP", &a2dp));
        profiles.push_back(std::make_unique<FakeProfile>(kProfileHfp, "HFP", &hfp));
        profiles.push_back(std::make_unique<FakeProfile>(kProfileAvrcp, "AVRCP", &avrcp));
        profiles.push_back(std::make_unique<FakeProfile>(kProfileGatt, "GATT", &gatt));
        manager = std::make_unique<FastConnectManager>(std::make_unique<FakeEnvironment>(&w), std::move(profiles),
                                                       supported);
    }

    Device* device(uint8_t last = 3) {
        BdAddr a = kAddress;
        a[5] = last;
        // A second environment over the same World is enough here, as the devices live in the
        // World and the pointer equals the one the manager sees.
        FakeEnvironment env(&w);
        return env.getDevice(a);
    }

    static Bytes response(uint8_t type, uint32_t profiles, uint64_t roles, uint32_t state, uint16_t code = 0) {
        EchoBlock b;
        b.type = type;
        b.version = 2;
        // An error block carries its result in the CID field, so code is used for that type and
        // ignored for the others.
        b.cid = type == kMsgError ? code : kPeerCid;
        b.mtu = 895;
        b.profiles = profiles;
        b.roleFlags = roles;
        b.features = 0x21;
        b.sdpState = state;
        const EchoBytes bytes = EncodeEchoBlock(b);
        return Bytes(bytes.begin(), bytes.end());
    }

    // Start, accepted echo response, authenticated link.
    uint16_t connectThroughAuthentication(uint32_t peerProfiles) {
        // The ASSERT macros return without a value and do not compile in a function that returns
        // one, hence EXPECT here.
        EXPECT_EQ(manager->startFastConnect(device()), 0);
        const uint16_t cid = w.nextCid - 1;
        w.now += 40;
        manager->echoResponse(kAddress, cid, response(kMsgEchoResponse, peerProfiles, 0, 0x11), 0);
        w.now += 60;
        // The policy handle equals the CID in this fake, and status 0 lets the attempt go on to
        // the service descriptor.
        manager->policyResult(cid, 0, false);
        return cid;
    }

    static Bytes descriptorRsp(const std::vector<ProfileEntry>& entries) {
        // The fixed start is the header, a Device Info of six bytes with key 3 set to 1, and the
        // id of the profile list, to which the entries are added.
        Bytes m = {kMsgServiceDescriptorRsp, 0, 0, 0, 0x01, 0x00, 0x06, 0x00, 0x03, 0x04, 0x01, 0, 0, 0, 0x02, 0x00};
        for (const ProfileEntry& e : entries) {
            for (int i = 0; i < 4; ++i) m.push_back(uint8_t(e.mask >> (8 * i)));
            // One byte of length and a zero high byte, which holds for the short descriptors used
            // here, below 256 bytes.
            m.push_back(uint8_t(e.descriptor.size()));
            m.push_back(0);
            m.insert(m.end(), e.descriptor.begin(), e.descriptor.end());
        }
        return m;
    }

    static Bytes setupComplete(uint32_t completed) {
        // Six bytes of Device Info hold key 1 alone, the completed mask with its low byte first.
        return {kMsgSetupComplete, 0, 0, 0, 0x01, 0x00, 0x06, 0x00, 0x01, 0x04, uint8_t(completed),
                uint8_t(completed >> 8), uint8_t(completed >> 16), uint8_t(completed >> 24)};
    }

    // A lone attempt takes the first record, so slot 0 is the one to look at in the tests with a
    // single device.
    const FastConnectDevice& record() { return manager->recordForTesting(0); }

    World w;
    ProfileLog a2dp, hfp, avrcp, gatt;
    // Declared last and so destroyed first: the manager and its profiles point into the World and
    // the logs above, which must outlive them.
    std::unique_ptr<FastConnectManager> manager;
};

TEST_F(FastConnectTest, InitiatorRunsTheWholeExchangeAndReportsItsTimes) {
    ASSERT_EQ(manager->startFastConnect(device()), 0);
    ASSERT_EQ(w.echoRequests.size(), 1u);
    const EchoFields sent = DecodeEchoBlock(w.echoRequests[0].data(), kEchoBlockSize);
    EXPECT_EQ(sent.block.type, kMsgEchoRequest);
    // The request offers the channel allocated for this attempt together with the MTU the fake
    // gave for it, so the peer can answer with its own end.
    EXPECT_EQ(sent.block.cid, 0x0100);
    EXPECT_EQ(sent.block.mtu, 1021);
    EXPECT_EQ(sent.block.roleFlags, 5u);
    EXPECT_EQ(sent.block.sdpState, 0x55u);
    EXPECT_EQ(sent.block.field28, 1);
    EXPECT_EQ(record().state, FC_STATE_ECHO_SENT);
    std::vector<Device*> devices;
    manager->getDevices(devices);
    // A device counts as connecting from the moment its echo is sent; the same query at the end of
    // the test must be empty.
    EXPECT_EQ(devices, std::vector<Device*>{device()});

    w.now += 40;
    manager->echoResponse(kAddress, 0x0100, response(kMsgEchoResponse, kProfileA2dp | kProfileGatt, 0, 0x11), 0);
    EXPECT_EQ(w.policies, 1);
    // Of the four local profiles the two the peer named are left.
    EXPECT_EQ(record().profiles, kProfileA2dp | kProfileGatt);
    w.now += 60;
    manager->policyResult(0x0100, 0, false);
    EXPECT_EQ(record().state, FC_STATE_DESCRIPTOR_SENT);
    ASSERT_EQ(w.writes.size(), 1u);
    EXPECT_EQ(w.writes[0].second,
              ComposeServiceDescriptor(0, kProfileA2dp | kProfileGatt, 0x2B8, {0x06, 0, 0, 0, 0, 0, 0, 0},
                                       {{kProfileA2dp, {0x10, 0xD1, 0xD2}}, {kProfileGatt, {0x00, 0xD1, 0xD2}}}));

    w.now += 100;
    manager->channelMessage(0x0100, descriptorRsp({{kProfileA2dp, {9, 9, 9}}, {kProfileGatt, {8, 8, 8}}}));
    EXPECT_EQ(record().state, FC_STATE_CONFIG_SENT);
    ASSERT_EQ(w.writes.size(), 2u);
    EXPECT_EQ(w.writes[1].second, ComposeServiceConfigure({{kProfileA2dp, {}}, {kProfileGatt, {}}}));
    EXPECT_EQ(gatt.descriptorRead, (Bytes{8, 8, 8}));

    w.now += 50;
    const Bytes done = setupComplete(kProfileA2dp | kProfileGatt);
    // Takes the raw-pointer entry point, where the other messages go through channelMessage; both
    // lead into the same state machine.
    manager->channelDataLocked(0x0100, done.data(), done.size());
    // The channels open in the order of the manager's profile list, not by number: A2DP's 0x200 +
    // 0x10 first, then GATT's 0x200 + 0x00.
    EXPECT_EQ(w.opened, (std::vector<uint16_t>{0x210, 0x200}));
    EXPECT_EQ(a2dp.completed, 1);
    EXPECT_EQ(gatt.completed, 1);
    EXPECT_EQ(record().state, FC_STATE_IDLE);
    // The negotiation channel is closed once the profiles are up.
    EXPECT_EQ(w.disconnected, std::vector<uint16_t>{0x0100});
    // Success goes neither through a connection result nor through the usual connect path; either
    // entry would mean the device is handled twice.
    EXPECT_TRUE(w.nextResults.empty());
    EXPECT_TRUE(w.fellBack.empty());
    ASSERT_EQ(w.metrics.size(), 1u);
    FastConnectMetrics m = w.metrics[0];
    EXPECT_EQ(m[kFcBasebandKey], 40);
    EXPECT_EQ(m[kFcEncryptionKey], 60);
    // The clock advances by 40, 60, 100 and 50. Descriptor and configuration together make the
    // profile time, 100 + 50 = 150, and the total is 40 + 60 + 150 = 250.
    EXPECT_EQ(m[kFcProfileKey], 150);
    EXPECT_EQ(m[kFcTotalKey], 250);
    devices.clear();
    manager->getDevices(devices);
    EXPECT_TRUE(devices.empty());
}

// Each step names the device and both states, in that order.
TEST_F(FastConnectTest, StateChangesLogTheDeviceAndBothStates) {
    // The setting is not part of the fixture, so its old value is kept and put back for the tests
    // that follow.
    const bool shown = tessel::log::showPrivateValues();
    tessel::log::setShowPrivateValues(true);
    ASSERT_EQ(manager->startFastConnect(device()), 0);
    tessel::log::setShowPrivateValues(shown);
    const std::string line = std::string("00:1B:DC:01:02:03 state changed from ") +
                             FastConnectStateName(FC_STATE_INITIAL) + " to " + FastConnectStateName(FC_STATE_ECHO_SENT);
    EXPECT_TRUE(support_test::logHas(line)) << support_test::caseLog();
}

TEST_F(FastConnectTest, StartRefusesABusyDeviceOrLink) {
    ASSERT_EQ(manager->startFastConnect(device()), 0);
    EXPECT_EQ(manager->startFastConnect(device()), kResultInProgress);
    w.references = 3;
    // A second device is refused when its link already has other users; the echo count below shows
    // that this happens before anything is sent.
    EXPECT_EQ(manager->startFastConnect(device(4)), kResultLinkInUse);
    EXPECT_EQ(w.echoRequests.size(), 1u);
    w.references = 1;
    w.allocateStatus = 104;
    // An allocation failure reaches the caller unchanged.
    EXPECT_EQ(manager->startFastConnect(device(5)), 104);
    w.allocateStatus = 0;
    w.echoStatus = 106;
    // This failure comes after the channel was allocated, so the manager has to give the channel
    // back, which the count below checks.
    EXPECT_EQ(manager->startFastConnect(device(6)), 106);
    EXPECT_EQ(w.channels.size(), 1u); // only the first attempt's channel is left
}

// With every record taken, a further accessory must hear a status the
// service manager reads as "not started", so that it connects the usual way.
TEST_F(FastConnectTest, AFourthOutgoingDeviceIsSentTheUsualWay) {
    // Each attempt needs its own address, since a repeated one would be refused as already in
    // progress before the records ran out.
    for (uint8_t i = 0; i < kFastConnectDeviceCount; ++i) ASSERT_EQ(manager->startFastConnect(device(10 + i)), 0);
    const int32_t fourth = manager->startFastConnect(device(20));
    EXPECT_NE(fourth, kResultInProgress);
    EXPECT_NE(fourth, 0);
    EXPECT_EQ(fourth, kFcStatusNoResources);
    // The refused device caused no echo, so nothing has to be undone for it.
    EXPECT_EQ(w.echoRequests.size(), kFastConnectDeviceCount);
}

TEST_F(FastConnectTest, RefusedEchoResponsesFallBackToTheUsualRoad) {
    // The result column is the echo's own status and the block is the peer's answer, so a refusal
    // can come from either. Bytes(20, 0x02) has the type of a valid response but ends before the
    // features and the SDP state. When the link is already there, the attempt ends without
    // starting the usual connection.
    struct {
        const char* name;
        Bytes response;
        int32_t result;
        bool fallsBack;
    } cases[] = {
        {"peer is a source", response(kMsgEchoResponse, kProfileA2dp, 1, 0x11), 0, true},
        {"stale SDP database", response(kMsgEchoResponse, kProfileA2dp, 0, 0x99), 0, true},
        {"source wins over SDP", response(kMsgEchoResponse, kProfileA2dp, 5, 0x99), 0, true},
        {"error response", response(kMsgError, 0, 0, 0, kResultNotPaired), 0, true},
        {"short response", Bytes(20, 0x02), 0, true},
        {"other type", response(kMsgServiceDescriptor, kProfileA2dp, 0, 0x11), 0, true},
        {"no profiles in common", response(kMsgEchoResponse, 0, 0, 0x11), 0, true},
        {"echo failed", {}, 704, true},
        {"link already there", {}, kFcStatusAclAlreadyExists, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case because the count below must be that of this attempt alone. The
        // same device can start again since the previous case left its record idle.
        w.fellBack.clear();
        ASSERT_EQ(manager->startFastConnect(device()), 0);
        const uint16_t cid = w.nextCid - 1;
        manager->echoResponse(kAddress, cid, c.response, c.result);
        EXPECT_EQ(record().state, FC_STATE_IDLE);
        EXPECT_EQ(w.fellBack.size(), c.fallsBack ? 1u : 0u);
        EXPECT_EQ(w.channels.count(cid), 0u);
        // Refusal happens before the security step, so no policy is registered in any of these
        // cases.
        EXPECT_EQ(w.policies, 0);
    }
}

TEST_F(FastConnectTest, DifferingFeatureWordIsStoredButDoesNotRefuse) {
    w.deviceFeatures = 0x7;
    connectThroughAuthentication(kProfileA2dp);
    // The peer's own word, 0x21, replaces the 0x7 held for the device, and the attempt still gets
    // as far as the descriptor.
    EXPECT_EQ(w.featuresStored, 0x21u);
    EXPECT_EQ(record().state, FC_STATE_DESCRIPTOR_SENT);
}

TEST_F(FastConnectTest, ResponderAnswersEachKindOfRequest) {
    struct {
        const char* name;
        uint8_t type;
        uint64_t roles;
        uint32_t state;
        bool paired;
        int references;
        int32_t code; // 0: accepted; -1: no data
    } cases[] = {
        {"accepted", kMsgEchoRequest, 4, 0x11, true, 1, 0},
        {"not a request", kMsgServiceDescriptor, 4, 0x11, true, 1, -1},
        {"busy link", kMsgEchoRequest, 4, 0x11, true, 3, -1},
        {"not paired", kMsgEchoRequest, 4, 0x11, false, 1, kResultNotPaired},
        {"stale SDP database", kMsgEchoRequest, 4, 0x99, true, 1, kResultSdpStateDiffers},
        {"source", kMsgEchoRequest, 1, 0x11, true, 1, kResultPeerIsSource},
        {"source wins over SDP", kMsgEchoRequest, 5, 0x99, true, 1, kResultPeerIsSource},
    };
    // The accepted first case keeps its record, so each later case must come from another peer.
    // The handle moves on after an answer with data; the cases without one leave it where it is,
    // as they continue before the increment.
    uint16_t handle = kHandle;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.paired = c.paired;
        w.references = c.references;
        w.echoResponses.clear();
        EchoBlock request;
        request.type = c.type;
        // An arbitrary nonzero value, so that its return in the answer cannot pass by accident.
        request.byte1 = 0x5C;
        request.version = 2;
        request.cid = kPeerCid;
        request.mtu = 895;
        request.profiles = kProfileA2dp;
        request.roleFlags = c.roles;
        request.sdpState = c.state;
        request.features = 0x21;
        const EchoBytes block = EncodeEchoBlock(request);
        // The second byte is the command identifier, the same 0x09 that is passed to echoRequest
        // and expected back with the answer.
        Bytes signalling = {0x08, 0x09, 0x24, 0x00, 0x22, 0x00};
        signalling.insert(signalling.end(), block.begin(), block.end());
        manager->echoRequest(signalling, 36, 0x09, handle);
        ASSERT_EQ(w.echoResponses.size(), 1u);
        EXPECT_EQ(w.echoResponses[0].first, 0x09);
        const auto& answer = w.echoResponses[0].second;
        if (c.code < 0) {
            // A request that is not one, or that comes over a busy link, is still answered, but
            // with an empty echo and no error block.
            EXPECT_FALSE(answer.has_value());
            continue;
        }
        ASSERT_TRUE(answer.has_value());
        const EchoFields f = DecodeEchoBlock(answer->data(), kEchoBlockSize);
        // Error and accepted answers alike give back the request's second byte.
        EXPECT_EQ(f.block.byte1, 0x5C);
        if (c.code == 0) {
            EXPECT_EQ(f.block.type, kMsgEchoResponse);
            // The request of an initiator has 1 in this field, a response 0.
            EXPECT_EQ(f.block.field28, 0);
            EXPECT_EQ(manager->recordForTesting(0).state, FC_STATE_ECHO_RECEIVED);
            // From here the responder takes the same step as the initiator: a passed policy makes
            // it send its service descriptor.
            manager->policyResult(w.nextCid - 1, 0, false);
            EXPECT_EQ(manager->recordForTesting(0).state, FC_STATE_DESCRIPTOR_SENT);
        } else {
            EXPECT_EQ(f.block.type, kMsgError);
            EXPECT_EQ(f.block.cid, uint16_t(c.code));
        }
        ++handle;
        if (handle > kHandle + 4) handle = kHandle;
    }
}

TEST_F(FastConnectTest, AFourthIncomingDeviceFindsNoRecord) {
    w.references = 1;
    // The handles 0x42 to 0x45 map to four different addresses, so each request asks for a record
    // of its own.
    for (int i = 0; i < 4; ++i) {
        EchoBlock request;
        request.type = kMsgEchoRequest;
        request.version = 2;
        request.cid = kPeerCid;
        request.profiles = kProfileA2dp;
        request.sdpState = 0x11;
        request.features = 0x21;
        const EchoBytes block = EncodeEchoBlock(request);
        Bytes signalling = {0x08, 0x01, 0x24, 0x00, 0x22, 0x00};
        signalling.insert(signalling.end(), block.begin(), block.end());
        manager->echoRequest(signalling, 36, 1, uint16_t(kHandle + i));
    }
    for (size_t i = 0; i < kFastConnectDeviceCount; ++i)
        EXPECT_EQ(manager->recordForTesting(i).state, FC_STATE_ECHO_RECEIVED);
    // Its channel had been allocated before the lack of a record showed, so it has to be closed
    // again and not left behind.
    EXPECT_EQ(w.disconnected.size(), 1u); // the fourth one's channel
}

TEST_F(FastConnectTest, MalformedMessagesGetTheErrorMessageAndFallBack) {
    // The Device Info claims 0x40 bytes and one follows.
    const Bytes cut = {kMsgServiceDescriptorRsp, 0, 0, 0, 0x01, 0x00, 0x40, 0x00, 0x01};
    const Bytes setupCut = {kMsgSetupComplete, 0, 0, 0, 0x01, 0x00, 0x06, 0x00, 0x01, 0x04};
    // The three messages fail in different places: a header of two bytes, a block longer than the
    // message, and a set-up message whose item stops after its length. All must end alike, and the
    // loop reuses the record each time, so a leak from one round would show in the next.
    for (const Bytes& message : {Bytes{kMsgServiceDescriptorRsp, 0}, cut, setupCut}) {
        w.writes.clear();
        w.nextResults.clear();
        const uint16_t cid = connectThroughAuthentication(kProfileA2dp);
        manager->channelMessage(cid, message);
        // The first write is the descriptor sent after authentication, the second the error.
        ASSERT_EQ(w.writes.size(), 2u);
        EXPECT_EQ(w.writes[1].second, ComposeError(kFcStatusInvalidParameters));
        EXPECT_EQ(w.nextResults, std::vector<int32_t>{20101});
        EXPECT_EQ(record().state, FC_STATE_IDLE);
        // The profile's data must be gone as well, or the next attempt would find channels of this
        // one.
        EXPECT_EQ(a2dp.data.size(), 0u);
    }
}

TEST_F(FastConnectTest, ProfileMismatchKeepsOnlyProfilesOnBothSides) {
    const uint16_t cid = connectThroughAuthentication(kProfileHfp | kProfileAvrcp);
    EXPECT_EQ(record().profiles, kProfileHfp | kProfileAvrcp);
    // The answer names HFP and the unknown mask 0x2. AVRCP is missing from it and the unknown one
    // was not agreed before, so HFP alone is left and AVRCP is cleaned.
    manager->channelMessage(cid, descriptorRsp({{kProfileHfp, {1, 2, 3}}, {0x2, {4, 5, 6}}}));
    EXPECT_EQ(record().profiles, kProfileHfp);
    EXPECT_EQ(avrcp.cleaned, 1);
    EXPECT_EQ(w.writes.back().second, ComposeServiceConfigure({{kProfileHfp, {}}}));
}

TEST_F(FastConnectTest, AProfileWhoseChannelsFailIsLeftOutOfTheDescriptor) {
    // The failure stays within A2DP: the offered mask is still 0x100010, but the entry list and
    // the record go on with GATT only.
    a2dp.createStatus = 104;
    connectThroughAuthentication(kProfileA2dp | kProfileGatt);
    ASSERT_EQ(w.writes.size(), 1u);
    EXPECT_EQ(w.writes[0].second,
              ComposeServiceDescriptor(0, 0x100010, 0x2B8, {0x06, 0, 0, 0, 0, 0, 0, 0},
                                       {{kProfileGatt, {0x00, 0xD1, 0xD2}}}));
    EXPECT_EQ(record().profiles, kProfileGatt);
}

TEST_F(FastConnectTest, ProfilesMissingFromSetupCompleteAreCleanedAtTheEnd) {
    const uint16_t cid = connectThroughAuthentication(kProfileHfp | kProfileAvrcp);
    manager->channelMessage(cid, descriptorRsp({{kProfileHfp, {1, 2, 3}}, {kProfileAvrcp, {4, 5, 6}}}));
    manager->channelMessage(cid, setupComplete(kProfileHfp));
    EXPECT_EQ(hfp.completed, 1);
    EXPECT_EQ(avrcp.completed, 0);
    // AVRCP was set up on both sides, yet the peer did not report it as completed, so its channel
    // data is cleaned and forgotten while HFP completes normally.
    EXPECT_EQ(avrcp.cleaned, 1);
    EXPECT_TRUE(avrcp.data.empty());
    EXPECT_EQ(record().state, FC_STATE_IDLE);
}

TEST_F(FastConnectTest, LostChannelsAndFailedAuthenticationEndTheAttempt) {
    struct {
        const char* name;
        // Each case brings its own event, run at the same point: the echo is accepted and the
        // policy result is still awaited.
        std::function<void(FastConnectManager&, uint16_t)> event;
        std::vector<int32_t> results;
        bool idle;
    } cases[] = {
        {"local disconnection", [](FastConnectManager& m, uint16_t cid) { m.channelDisconnected(cid, 436); }, {}, false},
        {"remote disconnection",
         [](FastConnectManager& m, uint16_t cid) { m.channelDisconnected(cid, 719); },
         {20719},
         true},
        {"authentication failed", [](FastConnectManager& m, uint16_t cid) { m.policyResult(cid, 705, true); }, {158}, true},
        {"link went down during policy",
         [](FastConnectManager& m, uint16_t cid) { m.policyResult(cid, 1500, true); },
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two of the cases leave the record busy on purpose; without this stop the next start
        // would be refused as in progress.
        manager->stackDidStop();
        // Emptied after the stop, so that results of the case before are not counted in this one.
        w.nextResults.clear();
        ASSERT_EQ(manager->startFastConnect(device()), 0);
        const uint16_t cid = w.nextCid - 1;
        manager->echoResponse(kAddress, cid, response(kMsgEchoResponse, kProfileA2dp, 0, 0x11), 0);
        c.event(*manager, cid);
        // The remote disconnection 719 is passed on as 20719, and the failed authentication 705 as
        // 158. The other two events report nothing and do not end the attempt by themselves.
        EXPECT_EQ(w.nextResults, c.results);
        EXPECT_EQ(record().state == FC_STATE_IDLE, c.idle);
    }
}

// The stack drops the echo of a link that went down without answering it:
// the attempt ends as a failed echo, so the next one is not refused 4508.
TEST_F(FastConnectTest, ALinkLostUnderTheEchoEndsTheAttempt) {
    ASSERT_EQ(manager->startFastConnect(device()), 0);
    const uint16_t cid = w.nextCid - 1;
    // The loss of another device's link must not touch this attempt; the address decides.
    manager->linkDown(device(4)->getAddress(), 708);
    EXPECT_EQ(record().state, FC_STATE_ECHO_SENT);
    manager->linkDown(kAddress, 708);
    EXPECT_EQ(record().state, FC_STATE_IDLE);
    // Freeing the channel and falling back belong to the same ending, as for an echo that failed
    // with a status.
    EXPECT_EQ(w.channels.count(cid), 0u);
    EXPECT_EQ(w.fellBack, std::vector<Device*>{device()});
    ASSERT_EQ(manager->startFastConnect(device()), 0);
    // Past the echo the fast-connect channel is on the link, and its
    // closing ends the attempt; the link's own report changes nothing.
    manager->echoResponse(kAddress, w.nextCid - 1, response(kMsgEchoResponse, kProfileA2dp, 0, 0x11), 0);
    manager->linkDown(kAddress, 708);
    EXPECT_NE(record().state, FC_STATE_IDLE);
    // Still the one entry from the first loss: this second report started no further fallback.
    EXPECT_EQ(w.fellBack.size(), 1u);
}

TEST_F(FastConnectTest, StackStopFreesEveryRecord) {
    ASSERT_EQ(manager->startFastConnect(device(3)), 0);
    ASSERT_EQ(manager->startFastConnect(device(4)), 0);
    // Stopping the stack ends both attempts at once, whatever state they are in, and the device
    // list is emptied with them.
    manager->stackDidStop();
    for (size_t i = 0; i < kFastConnectDeviceCount; ++i)
        EXPECT_EQ(manager->recordForTesting(i).state, FC_STATE_IDLE);
    std::vector<Device*> devices;
    manager->getDevices(devices);
    EXPECT_TRUE(devices.empty());
    // The same device may start again straight away, so the stop left no mark of the earlier
    // attempt.
    EXPECT_EQ(manager->startFastConnect(device(3)), 0);
}

// The handler below captures nothing and records through this global. The test clears it first, so
// a repeated run starts empty.
std::vector<Device*> g_gattStarted;

// A completed set-up tells the GATT-over-classic profile that the device is
// connecting, but only when its ATT channel is there to complete.
TEST(GattFastConnectProfile, CompletionTellsTheGattProfileWhenTheAttChannelExists) {
    g_gattStarted.clear();
    SetGattFastConnectHandler([](Device* d) { g_gattStarted.push_back(d); });
    // The channel table may already be set up by an earlier test; only the run that initialised it
    // shuts it down.
    bool ownsTable = false;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    {
        // The block ends the lock before the profile code runs, so complete is called without the
        // test holding it.
        StackLockGuard stack;
        if (!ZB_ChanMan_IsInitialized()) ownsTable = ZB_ChanMan_Init() == ZB_OK;
        (void)ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, false);
    }
    Device device(kAddress);
    std::unique_ptr<FastConnectProfile> gatt = MakeGattFastConnectProfile();
    FastConnectDevice record{};
    record.attCid = 0x7F00; // no such channel
    gatt->complete(record, &device);
    EXPECT_TRUE(g_gattStarted.empty());
    // If no channel could be allocated this part is skipped, and the expectation below fails in
    // place of a null pointer being read.
    if (channel != nullptr) {
        record.attCid = channel->cid;
        gatt->complete(record, &device);
    }
    // Exactly one entry: the call with the unknown channel added none, the one with the real
    // channel added the device.
    EXPECT_EQ(g_gattStarted, std::vector<Device*>{&device});
    // The handler outlives the test unless it is taken out again.
    SetGattFastConnectHandler(nullptr);
    StackLockGuard stack;
    // The channel goes back before the table it belongs to is shut down.
    if (channel != nullptr) ZB_ChanMan_FreeChannel(channel);
    if (ownsTable) ZB_ChanMan_Shutdown();
}

// What the accessory's Device Info says of its L2CAP lands on its link, as
// an information response's answer would, so that no channel asks again.
TEST(FastConnectStackEnvironment, TheAccessorysL2capMasksAreKeptOnItsLink) {
    // Runs in a process of its own, so the link allocated here and the masks written to it do not
    // reach other tests.
    testing::inFreshProcess([] {
        ZB_HCI_CONNECTION* acl = nullptr;
        {
            StackLockGuard lock;
            acl = ZB_HCI_AllocAclConnection(kAddress.data(), ZB_HCI_CONN_CONNECTED);
        }
        ASSERT_NE(acl, nullptr);
        const std::unique_ptr<FastConnectEnvironment> env = MakeStackFastConnectEnvironment();
        // Stored low byte first: 0x010002B8 becomes B8 02 00 01, as checked below.
        env->setPeerExtendedFeatures(kAddress, 0x010002B8);
        env->setPeerFixedChannels(kAddress, {0x86, 0, 0, 0, 0, 0, 0x01, 0});
        // The link's fields are stack state, so they are read with the lock held again; it was
        // released while the environment made its own calls.
        StackLockGuard lock;
        EXPECT_EQ(Bytes(acl->acl.l2capExtendedFeatures, acl->acl.l2capExtendedFeatures + 4),
                  (Bytes{0xB8, 0x02, 0x00, 0x01}));
        // With this flag set the link counts as already asked for its features.
        EXPECT_EQ(acl->acl.l2capFeaturesRequested, 1);
        EXPECT_EQ(Bytes(acl->acl.l2capPeerFixedChannels, acl->acl.l2capPeerFixedChannels + 8),
                  (Bytes{0x86, 0, 0, 0, 0, 0, 0x01, 0}));
    });
}

// The accessory's fixed channels reach L2CAP's listeners, but weave pairing,
// which fast connect starts on its own signal, sits the notification out
// and listens for channel 0x0030 again afterwards.
TEST(FastConnectStackEnvironment, WeavePairingSitsOutTheAccessorysFixedChannelsAndListensAgain) {
    testing::inFreshProcess([] {
        // Channel 0x0030 is 48, and 48 / 8 = 6 with no remainder, so it is the lowest bit of byte
        // 6.
        const std::array<uint8_t, 8> mask = {0x86, 0, 0, 0, 0, 0, 0x01, 0}; // 0x0030 among them
        uint8_t state = WP_STATE_IDLE;
        {
            StackLockGuard lock;
            ASSERT_NE(ZB_HCI_AllocAclConnection(kAddress.data(), ZB_HCI_CONN_CONNECTED), nullptr);
            // The writer is replaced by one that reports success, so pairing can start without a
            // link that really sends.
            WP_SetPduWriterForTesting([](const uint8_t*, const uint8_t*, uint16_t) { return ZB_STATUS(ZB_OK); });
            ASSERT_EQ(ZB_ConnectMan_Register_FixedChannelInfo_callback(WP_FixedChannelInfoCb, WP_CID), ZB_OK);
        }
        const std::unique_ptr<FastConnectEnvironment> env = MakeStackFastConnectEnvironment();
        env->setPeerFixedChannels(kAddress, mask);
        {
            StackLockGuard lock;
            // False here means that pairing holds no state for this address, so the notification
            // did not start it.
            EXPECT_FALSE(WP_GetDeviceState(kAddress.data(), &state)) << "weave pairing heard the descriptor";
            // A later answer of the link reaches it as before.
            ZB_ConnectMan_NotifyFixedChannelInfo(kAddress.data(), mask.data());
            ASSERT_TRUE(WP_GetDeviceState(kAddress.data(), &state));
            EXPECT_NE(state, WP_STATE_IDLE);
            // Success shows that the callback is registered at this point, and it also removes it
            // again.
            EXPECT_EQ(ZB_ConnectMan_Deregister_FixedChannelInfo_callback(WP_FixedChannelInfoCb), ZB_OK);
        }
    });
}

TEST(FastConnectStates, NamesAndUnknown) {
    EXPECT_STREQ(FastConnectStateName(FC_STATE_IDLE), "FC_STATE_IDLE");
    EXPECT_STREQ(FastConnectStateName(FC_STATE_SETUP_COMPLETE_RECEIVED), "FC_STATE_SETUP_COMPLETE_RECEIVED");
    // A number without a name gives a fixed text, so logging a state outside the known ones still
    // has a string to print.
    EXPECT_STREQ(FastConnectStateName(10), "Unknown State");
}

} // namespace
} // namespace kelp
