// LE L2CAP channel messages: publishing with the channel parameters and the
// packed credits, the PSM bound, the answer while no PSM can be registered,
// opening and closing through the channel manager, and the channel events
// with a socket or a channel identifier.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "bluetooth/server/pipes/pipes.h"

namespace kelp {
namespace {

using testing::runMainUntil;

class LeL2capTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The daemon installs the channel manager the sessions reach.
        SetLeL2capChannels(L2CAPChannelManager::instance());
        L2CAPChannelManager::instance()->setPublishObserverForTesting(
            [this](void* record, uint16_t psm, const L2capPublication& p) {
                std::lock_guard<std::mutex> lock(mu);
                asked.push_back({record, psm, p});
            });
        client = testing::checkedInClient(&session, "com.test.channels", {});
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        L2CAPChannelManager::instance()->setPublishObserverForTesting(nullptr);
        client.reset();
        EXPECT_TRUE(runMainUntil([] { return AppManager::instance()->sessionCount() == 0; }));
        SetLeL2capChannels(nullptr);
        AppManager::instance()->setPowerStateSource(nullptr);
    }
    // A message handled after every earlier one: its reply has come back.
    void settle() { ASSERT_TRUE(client->request(kSHMsgIdPeripheralHasTag)); }
    struct Asked {
        void* record;
        uint16_t psm;
        L2capPublication publication;
    };
    // What the manager was asked to publish for `psm`.
    std::optional<L2capPublication> published(uint16_t psm) {
        std::lock_guard<std::mutex> lock(mu);
        for (const Asked& a : asked)
            if (a.record == session->managerSession() && a.psm == psm) return a.publication;
        return std::nullopt;
    }
    static hw::Ref<hw::Dictionary> publishArgs(int64_t psm, hw::Ref<hw::Dictionary> options) {
        auto a = hw::Dictionary::make();
        a->setInt64("kSHMsgArgPSM", psm);
        a->setInt64("kSHMsgArgRequiresEncryption", 1);
        if (options) a->set("kSHMsgArgOptions", options);
        return a;
    }
    LeHopwireSession* session = nullptr;
    std::unique_ptr<testing::PairedClient> client;
    std::mutex mu;
    std::vector<Asked> asked;
};

TEST_F(LeL2capTest, PublishPassesTheParametersOnAndDropsBadRequests) {
    auto options = hw::Dictionary::make();
    options->setInt64("kSHL2CAPChannelInMTU", 512);
    options->setInt64("kSHL2CAPChannelInMPS", 247);
    options->setInt64("kSHL2CAPChannelInitialCredits", 10);
    options->setInt64("kSHL2CAPChannelCreditsAckDelta", 3);
    client->send(kSHMsgIdPublishL2CAPChannel, publishArgs(0x0081, options));
    client->send(kSHMsgIdPublishL2CAPChannel, publishArgs(0x0083, hw::Dictionary::make()));

    // Dropped: a PSM out of range, a missing options dictionary, a wrongly
    // typed parameter, a missing encryption flag.
    auto badType = hw::Dictionary::make();
    badType->setString("kSHL2CAPChannelInMTU", "512");
    auto noEncryption = publishArgs(0x0087, hw::Dictionary::make());
    noEncryption->remove("kSHMsgArgRequiresEncryption");
    client->send(kSHMsgIdPublishL2CAPChannel, publishArgs(0x10000, hw::Dictionary::make()));
    client->send(kSHMsgIdPublishL2CAPChannel, publishArgs(-1, hw::Dictionary::make()));
    client->send(kSHMsgIdPublishL2CAPChannel, publishArgs(0x0085, nullptr));
    client->send(kSHMsgIdPublishL2CAPChannel, publishArgs(0x0086, badType));
    client->send(kSHMsgIdPublishL2CAPChannel, noEncryption);
    ASSERT_NO_FATAL_FAILURE(settle());

    auto p = published(0x0081);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sink, static_cast<L2capChannelEventSink*>(session));
    EXPECT_EQ(p->pid, ::getpid());
    EXPECT_TRUE(p->requiresEncryption);
    EXPECT_EQ(p->inMtu, 512);
    EXPECT_EQ(p->inMps, 247);
    EXPECT_EQ(p->credits, 10u | 3u << 16) << "credits low, acknowledgement delta high";
    auto empty = published(0x0083);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->inMtu, 0);
    EXPECT_EQ(empty->inMps, 0);
    EXPECT_EQ(empty->credits, 0u);
    for (uint16_t psm : {uint16_t(0x0000), uint16_t(0xFFFF), uint16_t(0x0085), uint16_t(0x0086), uint16_t(0x0087)})
        EXPECT_FALSE(published(psm)) << psm;

    // No PSM can be registered yet: each publication the manager saw is
    // answered as before the stack starts, and a dropped request not at all.
    auto events = client->received();
    ASSERT_EQ(events.size(), 3u) << "the check-in's state and two answers";
    const uint64_t psms[] = {0x0081, 0x0083};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i + 1]->getInt64(kSHMsgId), kSHMsgIdL2CAPChannelPublished);
        auto a = events[i + 1]->getDictionary(kSHMsgArgs);
        EXPECT_EQ(a->getInt64(kSHMsgArgResult), kL2capNotStarted);
        EXPECT_EQ(a->getUInt64("kSHMsgArgPSM"), psms[i]);
    }

    // Nothing was published, so unpublishing has nothing to answer.
    auto unpublish = hw::Dictionary::make();
    unpublish->setInt64("kSHMsgArgPSM", 0x0081);
    client->send(kSHMsgIdUnpublishL2CAPChannel, unpublish);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(client->ids().size(), 3u);
}

// The open fails with 1104; the close of a session that never had a
// channel or publication is not answered.
TEST_F(LeL2capTest, OpenAndCloseWithoutALinkFailAsTheirEvents) {
    const LePeerId device{0x1C, 0xA9};
    auto open = hw::Dictionary::make();
    open->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    open->setInt64("kSHMsgArgPSM", 0x0080);
    open->set("kSHMsgArgOptions", hw::Dictionary::make());
    client->send(kSHMsgIdPeripheralOpenL2CAPChannel, open);
    auto close = hw::Dictionary::make();
    close->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    close->setInt64("kSHMsgArgPSM", 0x0080);
    client->send(kSHMsgIdPeripheralCloseL2CAPChannel, close);
    // Dropped: no device, a PSM of 0x10000, no options.
    auto noDevice = hw::Dictionary::make();
    noDevice->setInt64("kSHMsgArgPSM", 0x0080);
    noDevice->set("kSHMsgArgOptions", hw::Dictionary::make());
    client->send(kSHMsgIdPeripheralOpenL2CAPChannel, noDevice);
    close->setInt64("kSHMsgArgPSM", 0x10000);
    client->send(kSHMsgIdPeripheralCloseL2CAPChannel, close);
    open->remove("kSHMsgArgOptions");
    client->send(kSHMsgIdPeripheralOpenL2CAPChannel, open);
    ASSERT_NO_FATAL_FAILURE(settle());

    auto events = client->received();
    ASSERT_EQ(events.size(), 2u);
    const int64_t expected[] = {kSHMsgIdL2CAPChannelOpened};
    for (size_t i = 0; i < 1; ++i) {
        EXPECT_EQ(events[i + 1]->getInt64(kSHMsgId), expected[i]);
        auto a = events[i + 1]->getDictionary(kSHMsgArgs);
        EXPECT_EQ(a->getInt64(kSHMsgArgResult), 1104) << "no LE link to the device";
        EXPECT_EQ(a->getUInt64("kSHMsgArgPSM"), 0x0080u);
        ASSERT_NE(a->getUUID(kSHMsgArgDeviceUUID), nullptr);
        EXPECT_EQ(LePeerId(*a->getUUID(kSHMsgArgDeviceUUID)), device);
        EXPECT_FALSE(a->contains("kSHMsgArgSocket")) << "a failed open has no data path";
    }
}

TEST_F(LeL2capTest, ChannelEventsCarryTheDataPath) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    const LePeerId device{0x2D};
    const std::array<uint8_t, 16> channel{0xC4, 0x4A};
    LeHopwireSession::onManagerQueue([&] {
        session->channelPublished(0x0081, 0);
        session->channelUnpublished(0x0081, 5);
        session->channelOpenedWithSocket(device, 0, 0x0081, 0x40, sv[0]);
        session->channelOpenedWithChannel(LePeerId{}, 0, 0x0082, 0x41, channel);
        session->channelClosed(device, 0, 0x0081, 0x40);
    });
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 6; }));
    auto events = client->received();
    const int64_t ids[] = {kSHMsgIdL2CAPChannelPublished, kSHMsgIdL2CAPChannelUnpublished, kSHMsgIdL2CAPChannelOpened,
                           kSHMsgIdL2CAPChannelOpened, kSHMsgIdL2CAPChannelClosed};
    for (size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(events[i + 1]->getInt64(kSHMsgId), ids[i]) << i;
    EXPECT_EQ(events[2]->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgResult), 5);
    EXPECT_FALSE(events[1]->getDictionary(kSHMsgArgs)->contains(kSHMsgArgDeviceUUID));

    // The client's descriptor is its own copy of the daemon's socket.
    auto withSocket = events[3]->getDictionary(kSHMsgArgs);
    tessel::UniqueFd copy = withSocket->dupFd("kSHMsgArgSocket");
    ASSERT_GE(copy.get(), 0);
    struct stat a{}, b{};
    ASSERT_EQ(::fstat(copy.get(), &a), 0);
    ASSERT_EQ(::fstat(sv[0], &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(::fcntl(sv[0], F_GETFD), FD_CLOEXEC) << "the daemon keeps its descriptor";

    auto withChannel = events[4]->getDictionary(kSHMsgArgs);
    ASSERT_NE(withChannel->getUUID("kSHMsgArgSocket"), nullptr);
    EXPECT_EQ(*withChannel->getUUID("kSHMsgArgSocket"), channel);
    EXPECT_FALSE(withChannel->contains(kSHMsgArgDeviceUUID)) << "an unknown device is left out";
    ::close(sv[0]);
    ::close(sv[1]);
}

} // namespace
} // namespace kelp
