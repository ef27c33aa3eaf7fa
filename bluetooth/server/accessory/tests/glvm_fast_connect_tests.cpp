// The accessory control profile in fast connect: the descriptor section it
// composes byte for byte, the initial message, how a section is read (bad
// lengths, unknown keys, the service id's place), what the read applies to
// the channel and the client, and the set-up's completion and clean-up.
#include "bluetooth/server/accessory/glvm_fast_connect.h"
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/stack/l2cap/l2cap.h"

namespace kelp::accessory_testing {
namespace {

// Tests work on a real channel table next to the scripted L2CAP. The table and its channels are
// guarded by the stack lock, which the tests take in short blocks around direct access to them.
class GlvmFastConnectTest : public AccessoryServiceTest {
protected:
    // The channel table, which the accessory clients' scripted L2CAP does
    // not start, for the channels fast connect makes.
    void SetUp() override {
        AccessoryServiceTest::SetUp();
        StackLockGuard stack;
        // The table may already be running. ownsTable_ records whether this fixture started it, so
        // that the tear-down stops just a table of its own.
        if (!ZB_ChanMan_IsInitialized()) {
            ASSERT_EQ(ZB_ChanMan_Init(), ZB_OK);
            ownsTable_ = true;
        }
    }
    void TearDown() override {
        {
            // The inner block gives the stack lock back before the base tear-down runs. Within it,
            // channels are freed before the table is shut down, since a lookup needs the table.
            StackLockGuard stack;
            for (uint16_t cid : channels_) {
                // Channels are remembered by CID and looked up again here, so one that has gone in
                // the meantime is skipped instead of being reached through an old pointer.
                ZB_L2CAP_CHANNEL* channel = nullptr;
                if (ZB_ChanMan_GetChannel(cid, &channel) == ZB_OK) ZB_ChanMan_FreeChannel(channel);
            }
            if (ownsTable_) ZB_ChanMan_Shutdown();
        }
        AccessoryServiceTest::TearDown();
    }
    bool ownsTable_ = false;
    // A local dynamic channel as fast connect makes it.
    uint16_t channel(uint16_t psm, uint16_t inMtu, uint8_t mode) {
        // The helper takes the stack lock itself and is called without it. It returns 0 on
        // failure, which the tests rule out with ASSERT_NE before they use the CID.
        StackLockGuard stack;
        ZB_L2CAP_CHANNEL* ch = nullptr;
        if (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &ch, false) != ZB_OK || !ch) return 0;
        ch->psm = psm;
        ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(ch);
        if (!info) return 0;
        info->inMtu = inMtu;
        info->configuredMode = mode;
        channels_.push_back(ch->cid);
        return ch->cid;
    }
    // No lock is taken here: the caller holds the stack lock for as long as it uses the returned
    // pointer, which leads into the channel table. An unknown CID gives null.
    static ZB_L2CAP_DYNAMIC_INFO* info(uint16_t cid) {
        ZB_L2CAP_CHANNEL* ch = nullptr;
        return ZB_ChanMan_GetChannel(cid, &ch) == ZB_OK ? ZB_ChanMan_GetDynamicInfo(ch) : nullptr;
    }
    std::vector<uint16_t> channels_;
};

TEST_F(GlvmFastConnectTest, TheComposedSectionIsExact) {
    Device* d = makeDevice();
    const uint16_t cid = channel(kGlvmFastConnectPsm, 1017, 0);
    ASSERT_NE(cid, 0);
    std::vector<uint8_t> out;
    {
        StackLockGuard stack;
        ASSERT_EQ(composeGLVMDescriptor(d, out, cid), 0);
    }
    // Each item is a key, a length and a value. 03 02 01 00 is major version 1 and 10 02 02 00 is
    // minor version 2; the item with key 01 has seven bytes, starting with the local CID, low byte
    // first. F9 03 is 0x03F9, the 1017 given as the channel's inMtu.
    const std::vector<uint8_t> expected = {0x03, 0x02, 0x01, 0x00, 0x10, 0x02, 0x02, 0x00, 0x01, 0x07,
                                           uint8_t(cid), uint8_t(cid >> 8), 0xE9, 0x03, 0xF9, 0x03, 0x00};
    EXPECT_EQ(out, expected);
    // A channel the stack does not know: its status, with the versions
    // already written.
    out.clear();
    {
        StackLockGuard stack;
        EXPECT_NE(composeGLVMDescriptor(d, out, 0x7F00), 0);
    }
    // The output is not rolled back on failure: the two version items of four bytes each remain,
    // so a caller has to go by the status and not by whether bytes were written.
    EXPECT_EQ(out, std::vector<uint8_t>(expected.begin(), expected.begin() + 8));
}

TEST_F(GlvmFastConnectTest, TheInitialMessageFollowsInEarDetection) {
    Device* d = makeDevice();
    d->setInEarDetection(false, true);
    std::vector<uint8_t> out;
    EXPECT_EQ(composeGLVMFastConnectMessage(d, out), 0);
    // The length byte 08 covers the eight bytes after it. Turning in-ear detection off clears bit
    // 0x02 in the ninth byte, giving FD where the enabled case below has FF; the other bytes are
    // the same.
    EXPECT_EQ(out, (std::vector<uint8_t>{0x13, 0x08, 0x0F, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFD, 0xFF}));
    d->setInEarDetection(true, true);
    out.clear();
    EXPECT_EQ(composeGLVMFastConnectMessage(d, out), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x13, 0x08, 0x0F, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(GlvmDescriptorRead, ItemsByTheirKeysAndLengths) {
    // A set top bit in the key announces a 16-bit length: 83 02 00 07 00 is key 3, length 2, value
    // 7. A service id applies to channel items that follow it, so one placed after the channel
    // leaves the default of 4. A channel item that is too long is still read, but also counted as
    // skipped for its extra bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t major, minor;
        std::vector<uint16_t> serviceIds; // one per channel item read
        uint32_t skipped;
        bool truncated;
    } cases[] = {
        {"empty", {}, 0, 0, {}, 0, false},
        {"versions", {0x03, 0x02, 0x01, 0x00, 0x10, 0x02, 0x02, 0x00}, 1, 2, {}, 0, false},
        {"a 16-bit length", {0x83, 0x02, 0x00, 0x07, 0x00}, 7, 0, {}, 0, false},
        {"service id before the channel",
         {0x12, 0x02, 0x05, 0x00, 0x01, 0x07, 0x41, 0x00, 0xE9, 0x03, 0xA0, 0x02, 0x00}, 0, 0, {5}, 0, false},
        {"service id after the channel",
         {0x01, 0x07, 0x41, 0x00, 0xE9, 0x03, 0xA0, 0x02, 0x00, 0x12, 0x02, 0x05, 0x00}, 0, 0, {4}, 0, false},
        {"a major version of 3 bytes", {0x03, 0x03, 0x01, 0x00, 0x00}, 0, 0, {}, 1, false},
        {"a short channel item", {0x01, 0x05, 1, 2, 3, 4, 5, 0x10, 0x02, 0x02, 0x00}, 0, 2, {}, 1, false},
        {"a long channel item", {0x01, 0x09, 0x41, 0x00, 0xE9, 0x03, 0xA0, 0x02, 0x00, 0xAA, 0xBB}, 0, 0, {4}, 1,
         false},
        {"an unknown key", {0x07, 0x01, 0x00, 0x03, 0x02, 0x09, 0x00}, 9, 0, {}, 1, false},
        {"a value running past the end", {0x03, 0x02, 0x01, 0x00, 0x10, 0x05, 0x02}, 1, 0, {}, 0, true},
        {"a 16-bit length cut short", {0x83, 0x02}, 0, 0, {}, 0, true},
    };
    // Items before a cut keep their values, as in the case that ends with major 1 and truncated
    // set. The cut item itself is not counted among the skipped ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GlvmDescriptorValues v = ReadGlvmDescriptor(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        // One id is collected per channel, so comparing the lists also checks how many channel
        // items were accepted.
        std::vector<uint16_t> ids;
        for (const auto& ch : v.channels) ids.push_back(ch.serviceId);
        EXPECT_EQ(ids, c.serviceIds);
        EXPECT_EQ(v.skippedItems, c.skipped);
        EXPECT_EQ(v.truncated, c.truncated);
    }
    // The value splits into CID 41 00, which is 0x41, and MTU A0 02, which is 0x02A0 or 672, with
    // E9 03 between them.
    const std::vector<uint8_t> one = {0x01, 0x07, 0x41, 0x00, 0xE9, 0x03, 0xA0, 0x02, 0x00};
    const GlvmDescriptorValues v = ReadGlvmDescriptor(one.data(), one.size());
    ASSERT_EQ(v.channels.size(), 1u);
    EXPECT_EQ(v.channels[0].remoteCid, 0x41);
    EXPECT_EQ(v.channels[0].mtu, 672);
}

TEST_F(GlvmFastConnectTest, ParsingSetsTheChannelAndTheClient) {
    // This is the default spec's address, so the device that makeDevice() creates further down
    // matches the slot made here.
    const BdAddr address = AccessorySpec{}.address;
    uint16_t clientCid = 0;
    {
        StackLockGuard stack;
        ASSERT_EQ(initGLVMFastConnectL2CAP(address, &clientCid), 0);
        // A second fast connect for the address is refused.
        uint16_t again = 0;
        EXPECT_EQ(initGLVMFastConnectL2CAP(address, &again), 133);
    }
    const uint16_t cid = channel(kGlvmFastConnectPsm, 1017, 0);
    ASSERT_NE(cid, 0);
    const std::vector<uint8_t> section = {0x03, 0x02, 0x01, 0x00, 0x10, 0x02, 0x02, 0x00,
                                          0x01, 0x07, 0x55, 0x00, 0xE9, 0x03, 0xA0, 0x02, 0x00};
    EXPECT_EQ(parseGLVMDescriptor(section.data(), section.size(), address, cid), 0);
    {
        StackLockGuard stack;
        ASSERT_NE(info(cid), nullptr);
        EXPECT_EQ(info(cid)->remoteCid, 0x55);
        EXPECT_EQ(info(cid)->outMtu, 672);
        const GLVM_CONNECTION* slot = GLVM_CLIENT_FindForTesting(address.data());
        ASSERT_NE(slot, nullptr);
        // The header takes 4 bytes off the peer's MTU when the local channel is found: 672 - 4 =
        // 668.
        EXPECT_EQ(slot->mtu, 668);
        // The major version sits in the upper 16 bits and the minor in the lower, so version 1.2
        // reads 0x00010002.
        EXPECT_EQ(slot->peerVersion, (1u << 16) | 2u);
    }
    // Without a local channel of that CID the MTU is taken as it came.
    EXPECT_EQ(parseGLVMDescriptor(section.data(), section.size(), address, 0x7F00), 0);
    {
        StackLockGuard stack;
        EXPECT_EQ(GLVM_CLIENT_FindForTesting(address.data())->mtu, 672);
    }
    // An MTU too small for the protocol's header leaves no room at all.
    const std::vector<uint8_t> tiny = {0x01, 0x07, 0x55, 0x00, 0xE9, 0x03, 0x02, 0x00, 0x00};
    // The MTU of 2 is below the 4 bytes of the header. A plain 16-bit subtraction would wrap to
    // 65534, so the result is held at 0.
    EXPECT_EQ(parseGLVMDescriptor(tiny.data(), tiny.size(), address, cid), 0);
    {
        StackLockGuard stack;
        EXPECT_EQ(GLVM_CLIENT_FindForTesting(address.data())->mtu, 0);
    }
    Device* d = makeDevice();
    GLVMClient::instance()->fastConnectCleanGLVM(d, clientCid);
    StackLockGuard stack;
    EXPECT_EQ(GLVM_CLIENT_FindForTesting(address.data()), nullptr);
    // Just the CID handed out by the successful call is released, once. The refused second call
    // left nothing to free.
    EXPECT_EQ(accessory_test::gL2cap.fastFreed, std::vector<uint16_t>{clientCid});
}

TEST_F(GlvmFastConnectTest, SetUpCompleteMakesTheConnectionOnlyOnSuccess) {
    Device* d = makeDevice();
    std::unique_ptr<FastConnectProfile> profile = MakeGlvmFastConnectProfile();
    EXPECT_EQ(profile->mask(), 0x80000u);
    EXPECT_STREQ(profile->name(), "GLVM");
    FastConnectDevice record;
    record.device = d;
    record.address = d->getAddress();
    // Creating the channels fills in record.glvmCid, the value channelsToOpen() then reports and
    // clean() needs at the end.
    ASSERT_EQ(profile->createChannels(record), 0);
    EXPECT_TRUE(profile->hasChannelData(record));
    std::vector<uint16_t> open;
    profile->channelsToOpen(record, open);
    EXPECT_EQ(open, std::vector<uint16_t>{record.glvmCid});

    // A failed set-up: the bookkeeping only, no connection.
    EXPECT_EQ(fastConnectGLVMSetupComplete(d, 5), 0);
    // The connection would be made by queued work, so its absence means something only after the
    // queues have run dry.
    settle();
    {
        MutexGuard guard(GLVMClient::instance()->connectionsLock());
        EXPECT_EQ(GLVMClient::instance()->connectionOf(d), nullptr);
    }
    EXPECT_EQ(fastConnectGLVMSetupComplete(d, 0), 0);
    settle();
    {
        MutexGuard guard(GLVMClient::instance()->connectionsLock());
        EXPECT_NE(GLVMClient::instance()->connectionOf(d), nullptr);
    }
    // The set-up sent the event masks through the fast-connected slot.
    bool masks = false;
    for (const auto& [opcode, body] : takeMessages())
        if (opcode == GLVM_MSG_EVENT_MASKS) masks = true;
    EXPECT_TRUE(masks);

    // The CID is copied while the record still has it, because forget() clears the record's
    // channel data before the last check.
    const uint16_t cid = record.glvmCid;
    // Cleaning comes before forgetting: it ends the connection and releases the slot and its CID,
    // for which it needs the record's data.
    profile->clean(record, d, true);
    profile->forget(record);
    EXPECT_FALSE(profile->hasChannelData(record));
    {
        MutexGuard guard(GLVMClient::instance()->connectionsLock());
        EXPECT_EQ(GLVMClient::instance()->connectionOf(d), nullptr);
    }
    StackLockGuard stack;
    EXPECT_EQ(GLVM_CLIENT_FindForTesting(d->getAddress().data()), nullptr);
    // The list holds the CID exactly once, so forget() does not release it a second time.
    EXPECT_EQ(accessory_test::gL2cap.fastFreed, std::vector<uint16_t>{cid});
}

} // namespace
} // namespace kelp::accessory_testing
