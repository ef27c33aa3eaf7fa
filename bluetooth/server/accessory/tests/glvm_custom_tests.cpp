// Custom messages: sending for clients, the version data of type 32 and the
// build of type 0x4000, delivery to the clients whose mask covers the type,
// registration and its log requests, and short messages dropped unread.
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/services/profile_services.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "bluetooth/stack/accessory/accessory.h"

namespace kelp::accessory_testing {
namespace {

using support_test::logHas;

// App diagnostics data of 57 bytes with the given versions.
Bytes diagnostics(std::array<uint8_t, 3> active, std::array<uint8_t, 3> caseFirmware,
                  std::array<uint8_t, 3> caseHardware = {1, 0, 0}) {
    // Bytes 36 to 38, 48 to 50 and 54 to 56 hold the three versions and the rest is filler, so a
    // version read from a wrong offset shows up as 0xEE. The last version byte is at index 56,
    // which makes 57 bytes the shortest data that holds all three fields.
    Bytes out(57, 0xEE);
    std::copy(active.begin(), active.end(), out.begin() + 36);
    std::copy(caseFirmware.begin(), caseFirmware.end(), out.begin() + 48);
    std::copy(caseHardware.begin(), caseHardware.end(), out.begin() + 54);
    return out;
}

// Messages come in by two routes. custom() passes the bytes through the accessory's connection, so
// the body is parsed on the way, while customFrom() hands the type and data straight to the client
// and works for a device that was never connected.
class CustomTest : public AccessoryServiceTest {
protected:
    // The body is the type in four bytes, low byte first, then a 16-bit data length and the data.
    // Type 0x4000 with four data bytes starts 00 40 00 00 04 00.
    void custom(uint32_t type, const Bytes& data) {
        receive(GLVM_MSG_CUSTOM, cat({{uint8_t(type), uint8_t(type >> 8), uint8_t(type >> 16), uint8_t(type >> 24)},
                                      u16(uint16_t(data.size())), data}));
    }
    // The event as it reaches the service queue, for a device the accessory
    // protocol has no connection for.
    void customFrom(Device* d, uint32_t type, const Bytes& data) {
        // The block captures the arguments by reference, which holds because sync returns after
        // the block has run. Tests can therefore look at the events straight after the call.
        GLVMService::instance()->getQueue()->sync(
            [&] { GLVMClient::instance()->customMessageEvent(d->getAddress(), type, data); });
    }
    // The triple is copied out while the connections lock is held, so no pointer into the
    // connection leaves the method. A missing connection and a connection without a stored version
    // both give 0.0.0, so a test must expect a non-zero version to prove that one was kept.
    std::array<uint8_t, 3> caseVersion(Device* d) {
        GLVMClient* client = GLVMClient::instance();
        MutexGuard guard(client->connectionsLock());
        GLVMConnection* c = client->connectionOf(d);
        return c ? c->versions[kGlvmVersionCaseFirmware] : std::array<uint8_t, 3>{};
    }
    size_t registrations() { return GLVMClient::instance()->customDataRegistry()->registrations().size(); }
};

// A type is delivered when all of its bits lie in the client's mask; an overlap is not enough.
// With mask 0x60, types 0x20, 0x40 and 0x60 pass, 0x21 fails for its bit 0x01 although 0x21 & 0x60
// is 0x20, and 0x100 shares no bit.
TEST_F(CustomTest, ClientsGetTheTypesTheirMaskCovers) {
    Device* d = makeDevice();
    connect(d);
    registerClient(0x60);
    hooks.takeEvents();
    // Off the phone, type 0x20 carries no version data to read.
    hooks.phone = false;
    // The event text gives the type in decimal and then the data length, so type 0x60 with two
    // bytes reads "custom 96 2".
    for (uint32_t type : {0x20u, 0x40u, 0x60u, 0x21u, 0x100u}) customFrom(d, type, {1, 2});
    EXPECT_EQ(customEvents(), (std::vector<std::string>{"custom 32 2", "custom 64 2", "custom 96 2"}));
    EXPECT_EQ(hooks.customCalls.back(), (std::pair<uint64_t, uint64_t>{0xC0FFEE, 7}));
}

TEST_F(CustomTest, RegistrationsAreKeptOnceAndGoWithTheirSession) {
    Device* d = makeDevice();
    connect(d);
    const uint64_t manager = registerClient(0xFF, 5);
    // The mask differs from the first registration's (0xF against 0xFF), yet the call succeeds
    // without adding an entry: the mask is not part of what tells entries apart. Callback 6 on the
    // same manager does make a second one.
    EXPECT_EQ(GLVMClient::instance()->registerCustomDataCallback(manager, 0xF, 5, 9), 0);
    EXPECT_EQ(registrations(), 1u) << "same handle and callback";
    EXPECT_EQ(GLVMClient::instance()->registerCustomDataCallback(manager, 0xF, 6, 9), 0);
    EXPECT_EQ(registrations(), 2u);
    EXPECT_EQ(GLVMClient::instance()->unregisterCustomDataCallback(manager, 5), 0);
    EXPECT_EQ(registrations(), 1u);
    EXPECT_EQ(GLVMClient::instance()->unregisterCustomDataCallback(manager, 6), 0);
    EXPECT_EQ(registrations(), 0u);

    registerClient(0xFF);
    // The session goes without an unregister call, so its entry has to disappear by itself, at the
    // latest while the next message is handled.
    ASSERT_EQ(SessionManager::instance()->detachSession(sessions_.back()), BT_SUCCESS);
    sessions_.pop_back();
    customFrom(d, 1, {1});
    EXPECT_TRUE(customEvents().empty());
    EXPECT_EQ(registrations(), 0u) << "the vanished session's entry is removed";
}

TEST_F(CustomTest, MessagesWithoutAConnectionStillReachTheClients) {
    Device* d = makeDevice();
    // With each of the 32 bits set, the mask covers whatever type is sent, so a missing event
    // cannot be blamed on the mask.
    registerClient(0xFFFFFFFF);
    hooks.takeEvents();
    customFrom(d, GLVM_CUSTOM_MESSAGE_TYPE_BUDDY_COMMAND, {2, 0});
    customFrom(d, 0x4000, {1, 2, 3, 4});
    // Full version data is delivered as well, although there is no connection to keep its versions
    // in.
    customFrom(d, GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, diagnostics({3, 7, 2}, {1, 1, 1}));
    EXPECT_EQ(customEvents(), (std::vector<std::string>{"custom 4 2", "custom 16384 4", "custom 32 57"}));
    // Receiving and sending differ here: the same unconnected device whose messages were just
    // delivered is refused with 122 when a message is to be sent to it.
    EXPECT_EQ(GLVMClient::instance()->sendCustomMessage(d, 0x100, nullptr, 0), 122);
}

TEST_F(CustomTest, AppDiagnosticsVersionsAndTheEnhancedDoubleTap) {
    // The feature needs both the product and the version. The second case lowers the version by
    // one step and the third changes the product, so each condition fails once on its own.
    struct Case {
        const char* name;
        uint32_t product;
        std::array<uint8_t, 3> active;
        bool feature;
    };
    const Case cases[] = {
        {"3.7.2 on the first generation", 0x2002, {3, 7, 2}, true},
        {"3.7.1 on the first generation", 0x2002, {3, 7, 1}, false},
        {"3.7.2 on another product", 0x200A, {3, 7, 2}, false},
    };
    for (const Case& c : cases) {
        AccessorySpec spec;
        spec.productId = c.product;
        Device* d = makeDevice(spec);
        // The feature is switched off before the message arrives, so finding it on afterwards can
        // be due to nothing the device was created with.
        d->setFeatureSupported(kGlvmFeaturePerBudDoubleTap, false);
        connect(d);
        custom(GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, diagnostics(c.active, {2, 3, 4}));
        EXPECT_EQ(d->isFeatureSupported(kGlvmFeaturePerBudDoubleTap), c.feature) << c.name;
        // The case firmware is kept in all three cases, whatever becomes of the feature.
        EXPECT_EQ(caseVersion(d), (std::array<uint8_t, 3>{2, 3, 4})) << c.name;
        // A connection keeps the first version data it gets, so each case needs a connection of
        // its own.
        disconnect(0x13);
    }
}

TEST_F(CustomTest, TheCaseFirmwareWaitsForTheWirelessAccessoryService) {
    // The wireless accessory protocol service has no device connected, so
    // the case version of a type 32 message is kept but not published.
    Device* d = makeDevice();
    connect(d);
    custom(GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, diagnostics({3, 7, 2}, {2, 3, 4}));
    // This is the precondition of the test: with that service connected, the checks on the empty
    // case connection and the missing log line would prove nothing.
    EXPECT_FALSE(WQlinkService::instance()->isConnected(d));
    EXPECT_EQ(caseVersion(d), (std::array<uint8_t, 3>{2, 3, 4}));
    GLVMClient* client = GLVMClient::instance();
    // The lock is held to the end of the test because c points into the client's connection and is
    // read in the checks below.
    MutexGuard guard(client->connectionsLock());
    GLVMConnection* c = client->connectionOf(d);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->caseConnection.empty());
    EXPECT_FALSE(logHas("publishZ7RemoteFirmware: Publishing F/W version"));
}

TEST_F(CustomTest, OnlyTheFirstVersionDataIsKeptAndShortDataIsNotRead) {
    Device* d = makeDevice();
    connect(d);
    registerClient(0xFFFFFFFF);
    hooks.takeEvents();
    // Shorter than its version fields: dropped.
    custom(GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, Bytes(56, 9));
    // The short message must not count as the first version data either: the next message's 2.3.4
    // is still accepted after it.
    EXPECT_EQ(caseVersion(d), (std::array<uint8_t, 3>{}));
    custom(GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, diagnostics({1, 0, 0}, {2, 3, 4}));
    custom(GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, diagnostics({1, 0, 0}, {5, 5, 5}));
    EXPECT_EQ(caseVersion(d), (std::array<uint8_t, 3>{2, 3, 4}));
    // One event for three messages: the 56-byte one and the second full one are both withheld from
    // the client, not just left out of the stored versions.
    EXPECT_EQ(customEvents(), (std::vector<std::string>{"custom 32 57"})) << "the later one is not dispatched";

    // Off the phone the versions are not read; the message is delivered.
    hooks.phone = false;
    // Ten bytes would be dropped on the phone. Here the length does not matter, since no version
    // field is read.
    custom(GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS, Bytes(10, 1));
    EXPECT_EQ(customEvents(), (std::vector<std::string>{"custom 32 10"}));
}

TEST_F(CustomTest, TheBuildVersionIsStored) {
    AccessorySpec spec;
    spec.productId = 0x200A;
    Device* d = makeDevice(spec);
    connect(d);
    // The number is sent low byte first, so 78 56 34 12 is stored as 0x12345678.
    custom(0x4000, {0x78, 0x56, 0x34, 0x12});
    uint32_t build = 0;
    ASSERT_TRUE(DebugSettings::instance()->getUInt("AccessoryLogging", "BuildVersion", &build));
    EXPECT_EQ(build, 0x12345678u);
    std::string codename;
    ASSERT_TRUE(DebugSettings::instance()->getString("AccessoryLogging", "DeviceCodename", &codename));
    // The codename is looked up from the product id of the accessory that sent the build, not
    // taken from the message.
    EXPECT_EQ(codename, GlvmProductCodename(0x200A));
    custom(0x4000, {1, 2, 3}); // shorter than its number: dropped
    ASSERT_TRUE(DebugSettings::instance()->getUInt("AccessoryLogging", "BuildVersion", &build));
    EXPECT_EQ(build, 0x12345678u);
}

TEST_F(CustomTest, SendingNeedsAConnection) {
    Device* d = makeDevice();
    EXPECT_EQ(GLVMClient::instance()->sendCustomMessage(d, 0x100, nullptr, 0), 122);
    // A null device gets the same status as an unconnected one.
    EXPECT_EQ(GLVMClient::instance()->sendCustomMessage(nullptr, 0x100, nullptr, 0), 122);
    connect(d);
    // The set-up's own messages are taken away first, so that the count of one below belongs to
    // the send alone.
    takeMessages();
    const uint8_t payload[] = {9, 8};
    EXPECT_EQ(GLVMClient::instance()->sendCustomMessage(d, 0x100, payload, 2), 0);
    auto sent = takeMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, GLVM_MSG_CUSTOM);
    EXPECT_EQ(Bytes(sent[0].second.end() - 2, sent[0].second.end()), (Bytes{9, 8}));
}

TEST_F(CustomTest, LogRequestsOfMask64) {
    CallbackMgr::instance()->start();
    BTSession session = 0;
    ASSERT_EQ(SessionManager::instance()->attachSession("com.test.custom.logs", &session), BT_SUCCESS);
    // The session joins the fixture's list like those of registerClient. The test attaches it
    // itself because it needs the status of each registration, refusals included.
    sessions_.push_back(session);
    const uint64_t manager = AccessoryManager::instance()->getDefault(session);
    GLVMClient* client = GLVMClient::instance();

    EXPECT_EQ(client->registerCustomDataCallback(manager, 64, 1, 1), 312) << "no connection";
    EXPECT_EQ(registrations(), 0u);

    AccessorySpec first;
    Device* z7 = makeDevice(first);
    // Without the chip's crash check, which would keep the log manager busy.
    AccessoryZ7LoggingConfig z7Logging = AccessoryLogManager::instance()->z7Logging();
    // The configuration is read, changed in one field and written back, which leaves the other
    // settings as they were. It has to be in place before the connection is made.
    z7Logging.crashLoggingDisabled = 1;
    AccessoryLogManager::instance()->setZ7Logging(z7Logging);
    connect(z7);
    EXPECT_EQ(client->registerCustomDataCallback(manager, 64, 1, 1), 2) << "fullsweep with the first generation";
    EXPECT_EQ(registrations(), 0u);
    // The first accessory must be gone before the next request, or its refusal could be mistaken
    // for the later product's answer.
    disconnect(0x13);

    AccessorySpec later;
    later.productId = 0x200F;
    Device* d = makeDevice(later);
    connect(d);
    EXPECT_EQ(client->registerCustomDataCallback(manager, 64, 1, 1), 0);
    // The log request continues on queued work after the call has returned 0, so the queues are
    // drained before the state is checked.
    settle();
    ASSERT_EQ(registrations(), 1u);
    EXPECT_EQ(client->customDataRegistry()->registrations()[0].value, 0x200Fu) << "the product id";
    EXPECT_TRUE(AccessoryLogManager::instance()->isLoggingOngoing());
    EXPECT_TRUE(AccessoryLogManager::instance()->hasFullsweepCallback());

    // Another fullsweep while collecting: 10, nothing registered.
    EXPECT_EQ(client->registerCustomDataCallback(manager, 64, 2, 1), 10);
    EXPECT_EQ(registrations(), 1u);
    // The problem reporter takes over the pending fullsweep request.
    EXPECT_EQ(client->registerCustomDataCallback(manager, 64, 3, 0), 0);
    // The first fullsweep's registration stays beside the new one, so the count goes from 1 to 2
    // even though its callback in the log manager is gone.
    EXPECT_EQ(registrations(), 2u);
    EXPECT_FALSE(AccessoryLogManager::instance()->hasFullsweepCallback());
    // A second problem-reporter request while collecting: 10.
    EXPECT_EQ(client->registerCustomDataCallback(manager, 64, 4, 0), 10);
}

} // namespace
} // namespace kelp::accessory_testing
