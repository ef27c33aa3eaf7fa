// The client sequences' steps over a cached database: which steps run for
// which peer and local address, what they tell the rest of the daemon, and
// how they end. Steps that would need the air find no link here and fail,
// which the init and delete-bond sequences ignore by design.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/gatt/gatt_sequences.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;

constexpr LePeerId kDevice = {0x5E, 0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr uint16_t kLink = 0x77;
// PeerService keeps only a pointer to these bytes, so they need static storage.
const uint8_t kDoap[16] = {0x9B, 0xD7, 0x08, 0xD7, 0x64, 0xC7, 0x4E, 0x9F,
                           0x9D, 0xED, 0xF6, 0xB6, 0xC4, 0x55, 0x19, 0x67};

// Collects the status of each completion. The lock is needed because completions arrive on the
// work queue while the test polls done() from its own thread.
class Owner final : public GattCommandOwner {
public:
    void commandFinished(GattCommand*, ZB_STATUS status, GattResults) override {
        std::lock_guard<std::mutex> lock(mu);
        statuses.push_back(status);
    }
    std::vector<ZB_STATUS> done() {
        std::lock_guard<std::mutex> lock(mu);
        return statuses;
    }
    std::mutex mu;
    std::vector<ZB_STATUS> statuses;
};

// Has no lock: the lists are filled and cleared on the work queue, and the tests read them after
// an empty queue item has run.
class MtuListener final : public GattGatewayListener {
public:
    void gapNameUpdated(const LePeerId&) override {}
    void primaryServicesDiscovered(const LePeerId&, const std::vector<UuidValue>& uuids) override {
        discovered.push_back(uuids.size());
    }
    void servicesChanged(const LePeerId&, uint16_t, uint16_t) override {}
    void mtuChanged(const LePeerId&, uint16_t mtu) override { mtus.push_back(mtu); }
    std::vector<uint16_t> mtus;
    std::vector<size_t> discovered;
};

// A peer's database as discovery would have cached it.
struct PeerService {
    uint16_t uuid16;
    const uint8_t* uuid128;
    uint16_t start, end;
    // Characteristic UUIDs whose discovery by UUID is cached; 0 marks the
    // discovery done with nothing found.
    std::vector<uint16_t> characteristics;
};

// Fills a cache in two passes, services first and then the characteristics within their ranges.
// Handles are dealt out in pairs from the one after the service's start: kGap starts at 1, so
// 0x2A00 is declared at 2 with its value at 3, and 0x2A03 at 4 with its value at 5.
RefPtr<GattDatabaseCache> cacheOf(const std::vector<PeerService>& services) {
    auto cache = MakeRef<GattDatabaseCache>();
    GattResults decls;
    for (const PeerService& s : services) {
        auto d = std::make_unique<GattServiceDecl>(true);
        d->setHandle(s.start);
        d->setGroupEnd(s.end);
        d->uuid = s.uuid128 != nullptr ? UuidValue(s.uuid128, 16) : UuidValue(s.uuid16);
        decls.push_back(std::move(d));
    }
    cache->addPrimaryServices(nullptr, decls);
    for (const PeerService& s : services) {
        uint16_t handle = uint16_t(s.start + 1);
        for (uint16_t c : s.characteristics) {
            GattResults found;
            const UuidValue uuid(c);
            if (c != 0) {
                auto decl = std::make_unique<GattCharacteristicDecl>();
                decl->setHandle(handle);
                decl->valueHandle = uint16_t(handle + 1);
                decl->properties = kGattPropRead | kGattPropWrite | kGattPropIndicate;
                decl->valueUuid = uuid;
                found.push_back(std::move(decl));
                handle = uint16_t(handle + 2);
                // `found` is new on each pass, so every UUID is cached as a discovery of its own
                // with one result.
                cache->addCharacteristics(&uuid, found, s.start, s.end);
            } else {
                // An empty result without a UUID for the service's whole range. With it a sequence
                // learns from the cache that the characteristic is absent and needs no request to
                // the peer.
                cache->addCharacteristics(nullptr, found, s.start, s.end);
            }
        }
    }
    return cache;
}

// The GAP service with the device name (0x2A00) and the reconnection address (0x2A03), the two
// characteristics the name steps and the local address step look for.
const PeerService kGap = {0x1800, nullptr, 0x01, 0x07, {0x2A00, 0x2A03}};
const PeerService kGatt = {0x1801, nullptr, 0x08, 0x0B, {0x2A05}};
const PeerService kGattWithoutServiceChanged = {0x1801, nullptr, 0x08, 0x0B, {0}};
// No characteristics are cached, as the tests only need the service to appear among the primary
// ones.
const PeerService kHid = {0x1812, nullptr, 0x10, 0x14, {}};
const PeerService kDoapService = {0, kDoap, 0x20, 0x24, {}};
const PeerService kBond = {0x181E, nullptr, 0x30, 0x34, {0x2AA4}};
const PeerService kBondWithoutControlPoint = {0x181E, nullptr, 0x30, 0x34, {0}};

// Runs real sequences against the process-wide gateway with replaced peers. Because that gateway
// outlives the test, whatever SetUp adds to it TearDown has to take away again.
class GattSequences : public ::testing::Test {
protected:
    void SetUp() override {
        // held_ stays false in these tests, so the connection manager appears not to hold the
        // device; that is the condition for announcing an MTU without an exchange.
        peers_.hasConnection = [this](const LePeerId&) { return held_; };
        peers_.setDeviceName = [this](const LePeerId&, const std::string& name, int32_t origin) {
            calls_.push_back("name " + name + " " + std::to_string(origin));
            return true;
        };
        peers_.connectOnce = [this](const LePeerId&) { calls_.push_back("connectOnce"); };
        peers_.doapDeviceConnected = [this](const LePeerId&) { calls_.push_back("doap"); };
        peers_.localAddress = [this](uint8_t typed[7]) { std::copy(local_, local_ + 7, typed); };
        peers_.connectionMtu = [](uint16_t, uint16_t* mtu) {
            *mtu = 23;
            return ZB_STATUS(ZB_OK);
        };
        // Only the address is passed, so peers_ has to stay in place until TearDown sets the
        // pointer back to null.
        SetGattSequencePeersForTesting(&peers_);
        onQueue([&] {
            GattGateway::instance()->listeners().add(&listener_);
            // The steps continue only while the gateway holds the link.
            GattGateway::instance()->deviceConnected(kDevice, kLink);
        });
    }
    void TearDown() override {
        onQueue([&] {
            // The link and the listener go on the queue before the peers are withdrawn, so steps
            // already queued there still find the fixture's hooks.
            GattGateway::instance()->deviceDisconnected(kDevice);
            GattGateway::instance()->listeners().remove(&listener_);
        });
        SetGattSequencePeersForTesting(nullptr);
    }
    void onQueue(const std::function<void()>& work) { GetShoalkitQueue()->sync(work); }
    // Fills the 7 bytes the localAddress hook hands out: the address type, then the address with
    // its top byte first. It must be called before run(), since a sequence reads the address while
    // it executes.
    void setLocal(uint8_t type, uint8_t top) {
        const uint8_t typed[7] = {type, top, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::copy(typed, typed + 7, local_);
    }
    // Runs the sequence to its one completion.
    ZB_STATUS run(GattCommand* command, const RefPtr<GattDatabaseCache>& cache) {
        RefPtr<GattCommand> held = RefPtr<GattCommand>::adopt(command);
        onQueue([&] { held->execute(kDevice, cache, kLink); });
        EXPECT_TRUE(tessel::testing::waitFor([&] { return !owner_.done().empty(); }, 10s));
        // Gives a second completion the chance to arrive, so that the count below would catch it.
        onQueue([] {});
        EXPECT_EQ(owner_.done().size(), 1u) << "one completion";
        // 0xFFFF stands for a run that did not end in time, so a time-out cannot be taken for
        // status 0.
        return owner_.done().empty() ? ZB_STATUS(0xFFFF) : owner_.done().front();
    }

    GattSequencePeers peers_;
    Owner owner_;
    MtuListener listener_;
    std::vector<std::string> calls_;
    bool held_ = false;
    uint8_t local_[7] = {0, 0x00, 0x1B, 0xDC, 0, 0, 0x5A};
};

TEST_F(GattSequences, InitSequenceEndsByWhatThePeerOffers) {
    struct Case {
        const char* name;
        std::vector<PeerService> peer;
        bool readGapName;
        ZB_STATUS status;
        std::vector<std::string> calls;
        size_t services; // announced by the service discovery step
    };
    // Each row lists what the peer offers, what the sequence ends with and which calls it made on
    // the way. In the fourth row connectOnce is recorded although the end is kGattSequenceMissing,
    // so the HID step comes before the name read gives up.
    const Case cases[] = {
        {"everything", {kGap, kGatt, kHid, kDoapService}, false, 0, {"connectOnce", "doap"}, 4},
        {"no GATT service", {kGap}, false, kGattSequenceMissing, {}, 1},
        {"no Service Changed", {kGap, kGattWithoutServiceChanged}, false, kGattSequenceMissing, {}, 2},
        {"name read without GAP", {kGatt, kHid}, true, kGattSequenceMissing, {"connectOnce"}, 2},
        // The name read fails here (no link), which does not stop the sequence.
        {"name read", {kGap, kGatt}, true, 0, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner_.statuses.clear();
        calls_.clear();
        onQueue([&] { listener_.discovered.clear(); });
        EXPECT_EQ(run(new InitSequenceCommand(&owner_, 0, c.readGapName), cacheOf(c.peer)), c.status);
        EXPECT_EQ(calls_, c.calls);
        onQueue([] {});
        // Comparing with a list of one entry also checks that the services are announced exactly
        // once per run.
        EXPECT_EQ(listener_.discovered, std::vector<size_t>{c.services});
    }
}

TEST_F(GattSequences, OnlyANonResolvablePrivateLocalAddressIsWrittenToThePeer) {
    struct Case {
        uint8_t type, top;
        bool written;
    };
    // For a random address (type 1) the top two bits of the top byte decide: 0xC0 is 11, static;
    // 0x40 is 01, resolvable; 0x3F and 0x00 are 00, non-resolvable. Only the last kind is written.
    // Type 0 is a public address, so its 0x00 counts for nothing.
    const Case cases[] = {{0, 0x00, false}, {1, 0xC0, false}, {1, 0x40, false}, {1, 0x3F, true}, {1, 0x00, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << int(c.top));
        owner_.statuses.clear();
        setLocal(c.type, c.top);
        EXPECT_EQ(GattIsNonResolvablePrivate(local_), c.written);
        // A new mark for each case, so that lines logged by an earlier run do not count for this
        // one.
        tessel::testing::FileMark log(tessel::log::logFilePath());
        EXPECT_EQ(run(new InitSequenceCommand(&owner_, 0, false), cacheOf({kGap, kGatt})), 0);
        EXPECT_EQ(log.has("Finding GAP reconnection characteristic handle"), c.written);
        EXPECT_EQ(log.has("Writing local address"), c.written);
        EXPECT_TRUE(log.has("Enabling GATT service changed indications"));
    }
    // Without the reconnection characteristic the sequence ends there.
    owner_.statuses.clear();
    setLocal(1, 0x20);
    // The name is cached as found and the rest of the range as empty, so only the reconnection
    // address is absent. The local address set above has top bits 00, which makes the sequence
    // look for it.
    const PeerService gapWithoutReconnection = {0x1800, nullptr, 0x01, 0x07, {0x2A00, 0}};
    EXPECT_EQ(run(new InitSequenceCommand(&owner_, 0, false), cacheOf({gapWithoutReconnection, kGatt})),
              kGattSequenceMissing);
}

TEST_F(GattSequences, AnMtuIsAnnouncedWithoutAnExchangeForADeviceTheConnectionManagerDoesNotHold) {
    struct Case {
        uint16_t mtu;
        std::vector<uint16_t> announced;
    };
    // All three runs log the skipped exchange, but the announcements differ: 185 is passed on, 48
    // is not, and 0 is passed on as 0.
    const Case cases[] = {{185, {185}}, {48, {}}, {0, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mtu);
        owner_.statuses.clear();
        onQueue([&] { listener_.mtus.clear(); });
        tessel::testing::FileMark log(tessel::log::logFilePath());
        EXPECT_EQ(run(new InitSequenceCommand(&owner_, c.mtu, false), cacheOf({kGap, kGatt})), 0);
        onQueue([] {});
        EXPECT_EQ(listener_.mtus, c.announced);
        EXPECT_TRUE(log.has("Skipping MTU " + std::to_string(c.mtu) + " to discovering services"));
    }
}

TEST_F(GattSequences, GapNameLengthsThatMayHaveBeenCut) {
    struct Case {
        uint16_t mtu;
        size_t length;
        bool cut;
    };
    // A name counts as possibly cut from MTU - 4 bytes on: with 23 the limit is 19, so 19 and 22
    // qualify and 18 does not; with 185 it is 181. An MTU of 0 gives no limit, so even 500 bytes
    // pass as whole.
    const Case cases[] = {{23, 19, true}, {23, 18, false}, {23, 22, true}, {0, 500, false}, {185, 181, true},
                          {185, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(GattGapNameMayBeCut(c.mtu, c.length), c.cut) << c.mtu << " " << c.length;
}

TEST_F(GattSequences, NameSequencesNeedTheGapService) {
    EXPECT_EQ(run(new ReadGapNameCommand(&owner_), cacheOf({kGatt})), kGattSequenceMissing);
    owner_.statuses.clear();
    EXPECT_EQ(run(new SetGapNameCommand(&owner_, "Kitchen"), cacheOf({kGatt})), kGattSequenceMissing);
    owner_.statuses.clear();
    // A failed write records no name.
    EXPECT_NE(run(new SetGapNameCommand(&owner_, "Kitchen"), cacheOf({kGap})), 0);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(GattSequences, DeleteBondAlwaysEndsWithZero) {
    // Three depths of failure: no bond management service, the service without its control point,
    // and a control point whose write cannot reach the peer. All have to end with 0.
    const std::vector<PeerService> peers[] = {{kGap}, {kBondWithoutControlPoint}, {kBond}};
    for (const auto& peer : peers) {
        owner_.statuses.clear();
        tessel::testing::FileMark log(tessel::log::logFilePath());
        EXPECT_EQ(run(new DeleteBondCommand(&owner_), cacheOf(peer)), 0);
    }
}

} // namespace
} // namespace kelp
