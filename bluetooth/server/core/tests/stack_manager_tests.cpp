// The stack manager's lifecycle and controller settings over the real stack
// runtime (stack thread and lock) without a controller: the device-manager
// and HCI calls go to a fake that answers as the test says.
#include "bluetooth/server/core/stack_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/core/app_hooks.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/fault_recovery.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/stack/profiles/records/tests/device_id_records.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/deviceports/deviceports.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;

// What the fake controller answers, and what it was asked.
struct FakeController {
    std::mutex mutex;
    ZB_STATUS addressStatus = ZB_OK;
    uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ZB_STATUS staticSettingsSend = ZB_OK;
    ZB_STATUS staticSettingsDone = ZB_OK;
    ZB_STATUS nameDone = ZB_OK;
    uint8_t version = 9;
    // Discoverability / connectability completions are held until released.
    bool holdScanCompletions = false;
    std::vector<std::string> calls;
    std::vector<uint8_t> staticRecord;
    std::string writtenName;
    void (*heldDiscoverable)(ZB_STATUS) = nullptr;
    void (*heldConnectable)(ZB_STATUS, uint8_t) = nullptr;
    uint8_t heldConnectableValue = 0;

    void record(const std::string& call) {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(call);
    }
    int count(const std::string& call) {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (auto& c : calls) n += c == call;
        return n;
    }
};
FakeController* gFake = nullptr;

const StackManagerStackOps kFakeOps = {
    [](uint8_t address[6]) -> ZB_STATUS {
        gFake->record("address");
        std::memcpy(address, gFake->address, 6);
        return gFake->addressStatus;
    },
    [](void (*completion)(ZB_STATUS, const void*), const uint8_t record[22]) -> ZB_STATUS {
        gFake->record("static");
        gFake->staticRecord.assign(record, record + 22);
        if (gFake->staticSettingsSend != ZB_OK) return gFake->staticSettingsSend;
        completion(gFake->staticSettingsDone, nullptr);
        return ZB_OK;
    },
    [](void (*completion)(ZB_STATUS), const char* name) -> ZB_STATUS {
        gFake->record("name");
        gFake->writtenName = name;
        completion(gFake->nameDone);
        return ZB_OK;
    },
    [](void (*completion)(ZB_STATUS), uint8_t, const uint8_t*) -> ZB_STATUS {
        gFake->record("eir");
        completion(ZB_OK);
        return ZB_OK;
    },
    [](uint16_t, uint8_t) -> ZB_STATUS {
        gFake->record("class");
        return ZB_OK;
    },
    [](void (*completion)(ZB_STATUS), uint8_t mode) -> ZB_STATUS {
        gFake->record(mode ? "discoverable" : "undiscoverable");
        if (gFake->holdScanCompletions) {
            gFake->heldDiscoverable = completion;
        } else {
            completion(ZB_OK);
        }
        return ZB_OK;
    },
    [](void (*completion)(ZB_STATUS, uint8_t), uint8_t on) -> ZB_STATUS {
        gFake->record(on ? "connectable" : "unconnectable");
        if (gFake->holdScanCompletions) {
            gFake->heldConnectable = completion;
            gFake->heldConnectableValue = on;
        } else {
            completion(ZB_OK, on);
        }
        return ZB_OK;
    },
    []() -> uint8_t { return gFake->version; },
};

struct RecordingListener : StackEventListener {
    std::vector<std::string> events;
    void stackWillStart() override { events.push_back("willStart"); }
    void stackDidStart() override { events.push_back("didStart"); }
    void stackWillStop() override { events.push_back("willStop"); }
    void stackDidStop() override { events.push_back("didStop"); }
};

// Runs everything queued on the root queue before now.
void drainRootQueue() { GetRootQueue()->sync([] {}); }

class StackManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gFake = &fake_;
        SetStackManagerStackOpsForTesting(&kFakeOps);
        SetStackManagerControllerBringUpForTesting(false);
        // Without the controller bring-up no SDP server starts; the
        // device-identification record needs its database.
        ZB_SDPDB_Init();
        manager_ = StackManager::instance();
        manager_->addStackEventListener(&listener_);
    }
    void TearDown() override {
        manager_->stop();
        manager_->removeStackEventListener(&listener_);
        drainRootQueue();
        SetStackManagerStackOpsForTesting(nullptr);
        gFake = nullptr;
        ZB_SDPDB_Shutdown();
    }

    // A start with the controller bring-up resets the device manager, and
    // with it the vendor-event receiver that the controller object (made
    // once per process, by whichever case first met a controller) registers
    // at each start. Without the bring-up nothing resets it, so the next
    // start would find it there already: the fixture does that part.
    ZB_STATUS start() {
        {
            StackLockGuard lock;
            ZB_DEVMGR_UnregisterVendorEventCallback(ZB_VSC_VendorEventCallback);
        }
        return manager_->start();
    }

    FakeController fake_;
    RecordingListener listener_;
    StackManager* manager_ = nullptr;
};

TEST_F(StackManagerTest, StartAndStopRunTheStateMachineAndTellListeners) {
    uint8_t address[6];
    EXPECT_EQ(manager_->getLocalAddress(address), kStackNotReady);

    ASSERT_EQ(start(), ZB_OK);
    EXPECT_EQ(manager_->getState(), STACK_READY);
    EXPECT_TRUE(ZB_StackWrapper_IsRunning());
    ASSERT_EQ(manager_->getLocalAddress(address), ZB_OK);
    EXPECT_EQ(std::memcmp(address, fake_.address, 6), 0);
    std::string name;
    ASSERT_EQ(manager_->getLocalName(&name), ZB_OK);
    EXPECT_EQ(name, LocalNameBuffer());
    EXPECT_EQ(manager_->getDeviceIdFeatures(), kDeviceIdDefaultFeatures);

    // A second start changes nothing.
    EXPECT_EQ(start(), kStackAlreadyRunning);
    EXPECT_EQ(manager_->getState(), STACK_READY);

    EXPECT_EQ(manager_->stop(), ZB_OK);
    EXPECT_EQ(manager_->getState(), STACK_OFF);
    EXPECT_FALSE(ZB_StackWrapper_IsRunning());
    EXPECT_EQ(manager_->getLocalAddress(address), kStackNotReady);
    EXPECT_EQ(manager_->stop(), ZB_OK); // already stopped

    EXPECT_EQ(listener_.events, (std::vector<std::string>{"willStart", "didStart", "willStop", "didStop"}));
}

// The start publishes the device-identification record with the daemon's
// values; the stop takes it out again, so a restart does not add a second.
TEST_F(StackManagerTest, StartPublishesTheDeviceIdRecordAndStopRemovesIt) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(start(), ZB_OK);
        const std::vector<uint32_t> records = device_id_test::pnpRecords();
        ASSERT_EQ(records.size(), 1u);
        const DeviceIdRecord& values = manager_->getDeviceIdRecord();
        struct Expected {
            uint16_t id;
            uint32_t value;
        };
        const Expected expected[] = {{0x0201, values.vendorId},  {0x0202, values.productId},
                                     {0x0203, values.version},   {0x0204, 1},
                                     {0x0205, 1},                {0xA000, kDeviceIdDefaultFeatures},
                                     {0xAFFF, 1}};
        for (const Expected& e : expected) {
            const ZB_SDPDB_ATTRIBUTE* attribute = device_id_test::lookup(records[0], e.id);
            ASSERT_NE(attribute, nullptr) << e.id;
            EXPECT_EQ(attribute->value.value.u32, e.value) << e.id;
        }
        const ZB_SDPDB_ATTRIBUTE* description = device_id_test::lookup(records[0], 0x0101);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(std::string(description->value.value.text, description->value.size), "PnP Information");
        for (uint16_t url : {0x000A, 0x000B}) EXPECT_EQ(device_id_test::lookup(records[0], url), nullptr) << "empty";
        EXPECT_EQ(manager_->stop(), ZB_OK);
        EXPECT_TRUE(device_id_test::pnpRecords().empty());
    }
}

TEST_F(StackManagerTest, ConfigurationHookWritesSettingsNameEirInOrder) {
    ASSERT_EQ(start(), ZB_OK);
    std::vector<std::string> calls;
    {
        std::lock_guard<std::mutex> g(fake_.mutex);
        calls.assign(fake_.calls.begin(), fake_.calls.begin() + 3);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"static", "name", "eir"}));
    EXPECT_EQ(fake_.staticRecord,
              std::vector<uint8_t>(kStackManagerStaticSettings.begin(), kStackManagerStaticSettings.end()));
    // Page timeout 0x2000 and page scan type 1 distinguish this record from
    // the default bring-up's.
    EXPECT_EQ(fake_.staticRecord[2], 0x00);
    EXPECT_EQ(fake_.staticRecord[3], 0x20);
    EXPECT_EQ(fake_.staticRecord[20], 0x01);
}

TEST_F(StackManagerTest, HciErrorFromStaticSettingsStillWritesTheName) {
    fake_.staticSettingsDone = 702;
    ASSERT_EQ(start(), ZB_OK);
    EXPECT_EQ(fake_.count("name"), 1);
    EXPECT_EQ(manager_->getState(), STACK_READY);
}

TEST_F(StackManagerTest, OldControllerGetsNoEir) {
    fake_.version = 3;
    ASSERT_EQ(start(), ZB_OK);
    EXPECT_EQ(fake_.count("eir"), 0);
    EXPECT_EQ(fake_.count("name"), 1);
}

TEST_F(StackManagerTest, FailedAddressReadLeavesTheStackOffAndTerminated) {
    fake_.addressStatus = 103;
    EXPECT_EQ(start(), kStackAlreadyRunning);
    EXPECT_EQ(manager_->getState(), STACK_OFF);
    EXPECT_FALSE(ZB_StackWrapper_IsRunning());
    EXPECT_EQ(listener_.events, std::vector<std::string>{});
    // A later start works.
    fake_.addressStatus = ZB_OK;
    EXPECT_EQ(start(), ZB_OK);
}

TEST_F(StackManagerTest, TerminationReleasesWaitersWith103) {
    ASSERT_EQ(start(), ZB_OK);
    ProcessCompletionSlot().arm();
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = StackManager::waitForCompletion(); });
    manager_->stop();
    waiter.join();
    EXPECT_EQ(result.load(), kStackTerminated);
}

TEST_F(StackManagerTest, DiscoverabilityAlreadyInPlaceSendsNothing) {
    EXPECT_EQ(manager_->applyDiscoverability(), kStackNotReady);
    ASSERT_EQ(start(), ZB_OK);
    drainRootQueue();
    // Nobody wants it and it is off: nothing goes to the controller.
    ASSERT_EQ(manager_->applyDiscoverability(), ZB_OK);
    drainRootQueue();
    EXPECT_EQ(fake_.count("discoverable") + fake_.count("undiscoverable"), 0);
    bool on = true;
    manager_->isDiscoverable(&on);
    EXPECT_FALSE(on);
}

TEST_F(StackManagerTest, ChangeWaitsWhileAnotherIsInFlight) {
    fake_.holdScanCompletions = true;
    SecurityManager::instance()->setWantsConnectable(true);
    ASSERT_EQ(start(), ZB_OK);
    // Start applies connectability: the controller is asked, the answer held.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return fake_.count("connectable") == 1; }, 2s));

    // A second change is retried while the first is in flight.
    SecurityManager::instance()->setWantsConnectable(false);
    ASSERT_EQ(manager_->applyConnectability(), ZB_OK);
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(fake_.count("unconnectable"), 0);
    bool connectable = true;
    manager_->isConnectable(&connectable);
    EXPECT_FALSE(connectable);

    fake_.holdScanCompletions = false;
    fake_.heldConnectable(ZB_OK, fake_.heldConnectableValue);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return fake_.count("unconnectable") == 1; }, 2s));
    drainRootQueue();
    manager_->isConnectable(&connectable);
    EXPECT_FALSE(connectable);
    SecurityManager::instance()->setWantsConnectable(false);
}

TEST_F(StackManagerTest, BlacklistModeNeedsAReadyStackAndKeepsTheDeviceHidden) {
    manager_->setBlacklistMode(true);
    EXPECT_FALSE(manager_->isBlacklistMode()); // not ready: ignored
    ASSERT_EQ(start(), ZB_OK);
    manager_->setBlacklistMode(true);
    EXPECT_TRUE(manager_->isBlacklistMode());
    drainRootQueue();
    EXPECT_EQ(fake_.count("discoverable"), 0);
    manager_->setBlacklistMode(false);
    EXPECT_FALSE(manager_->isBlacklistMode());
    manager_->setBlacklistMode(true);
    manager_->stop();
    EXPECT_FALSE(manager_->isBlacklistMode()); // stop clears it
}

// The applications hear of the mode only through the hook they install.
TEST_F(StackManagerTest, BlacklistModeReachesTheApplicationsThroughTheirHook) {
    std::mutex mu;
    std::vector<bool> told;
    auto last = [&] {
        std::lock_guard<std::mutex> lock(mu);
        return told.empty() ? std::string("none") : std::string(told.back() ? "on" : "off");
    };
    CoreAppHooks hooks;
    hooks.setBlacklist = [&](bool on) {
        std::lock_guard<std::mutex> lock(mu);
        told.push_back(on);
    };
    SetCoreAppHooks(std::move(hooks));
    ASSERT_EQ(start(), ZB_OK);
    manager_->setBlacklistMode(true);
    EXPECT_EQ(last(), "on");
    manager_->setBlacklistMode(false);
    EXPECT_EQ(last(), "off");
    manager_->setBlacklistMode(true);
    manager_->stop();
    EXPECT_EQ(last(), "off") << "stop clears it for the applications too";

    SetCoreAppHooks({});
    ASSERT_EQ(start(), ZB_OK);
    const size_t before = [&] {
        std::lock_guard<std::mutex> lock(mu);
        return told.size();
    }();
    manager_->setBlacklistMode(true);
    EXPECT_TRUE(manager_->isBlacklistMode()) << "the mode itself does not need the applications";
    manager_->setBlacklistMode(false);
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(told.size(), before);
    }
    InstallCoreAppHooks(); // as the test start left them
}

// The saved time is a date: when the mode was switched on, not decades off,
// so that a later start can tell whether the mode has expired.
TEST_F(StackManagerTest, BlacklistModeSavesWhenItWasSwitchedOn) {
    ASSERT_EQ(start(), ZB_OK);
    manager_->setBlacklistMode(true);
    ASSERT_TRUE(manager_->isBlacklistMode());
    auto prefs = tessel::prefs::Domain::open("com.corvex.Kelpserv");
    ASSERT_TRUE(prefs);
    auto saved = prefs.value()->getDate("BlacklistEnabledTime");
    ASSERT_TRUE(saved);
    EXPECT_NEAR(saved->secondsSinceUnixEpoch(), double(time(nullptr)), 60.0);
    manager_->setBlacklistMode(false);
    EXPECT_FALSE(prefs.value()->getDate("BlacklistEnabledTime"));
}

TEST_F(StackManagerTest, HostnameChangeWritesTheNameOnceAndWaitsForIt) {
    ASSERT_EQ(start(), ZB_OK);
    const int before = fake_.count("name");
    manager_->hostnameChanged("Kitchen phone");
    EXPECT_EQ(fake_.count("name"), before + 1);
    EXPECT_EQ(fake_.writtenName, "Kitchen phone");
    std::string name;
    ASSERT_EQ(manager_->getLocalName(&name), ZB_OK);
    EXPECT_EQ(name, "Kitchen phone");
    drainRootQueue();
    const int eirs = fake_.count("eir");
    // The same name again sends nothing and writes no EIR.
    manager_->hostnameChanged("Kitchen phone");
    drainRootQueue();
    EXPECT_EQ(fake_.count("name"), before + 1);
    EXPECT_EQ(fake_.count("eir"), eirs);
}

TEST_F(StackManagerTest, HostnameWhileStoppedWritesNothing) {
    manager_->hostnameChanged("Later");
    EXPECT_EQ(fake_.count("name"), 0);
}

TEST_F(StackManagerTest, LeTestsMapFrequenciesAndRefuseASecondStart) {
    EXPECT_EQ(manager_->startLeReceiverTest(2480), kStackNotReady);
    ASSERT_EQ(start(), ZB_OK);
    EXPECT_EQ(manager_->stopLeTest(), 1); // none running
    // The LE stack's own answer decides; a refused start reports 111 and
    // leaves no test running.
    const ZB_STATUS first = manager_->startLeReceiverTest(2480);
    if (first == ZB_OK) {
        EXPECT_TRUE(manager_->isLeTestRunning());
        EXPECT_EQ(manager_->startLeTransmitterTest(2402, 37, 0), 1);
    } else {
        EXPECT_EQ(first, kStackNotReady);
        EXPECT_FALSE(manager_->isLeTestRunning());
    }
}

TEST_F(StackManagerTest, RssiRefusesBadArguments) {
    int8_t rssi = 0;
    EXPECT_EQ(manager_->readRSSI(0, &rssi), 1);
    EXPECT_EQ(manager_->readRSSI(1, nullptr), 1);
    ASSERT_EQ(start(), ZB_OK);
    EXPECT_EQ(manager_->readRSSI(0x0042, &rssi), 1); // no such link
}

// On a phone the start reads the telephony's transmit state; a read that
// fails (no telephony service answers here) records no call state and sends
// the controller nothing.
TEST_F(StackManagerTest, AnUnreadableCallStateAtStartIsLeftAlone) {
    testing::inFreshProcess([this] {
        ::unsetenv("BT_CHIP");
        auto traits = tessel::prim::dict({{"ProductType", "Phone11,2"}});
        ASSERT_TRUE(tessel::deviceports::writeDescription(*tessel::prim::dict({{"Traits", traits}})).ok());
        ASSERT_TRUE(PlatformCapabilities::instance()->supportsTelephony());
        DaemonServer::instance()->setCallState(1);
        ASSERT_EQ(start(), ZB_OK);
        EXPECT_EQ(DaemonServer::instance()->callState(), 1);
        manager_->stop();
    });
}

TEST_F(StackManagerTest, CoexistenceCommandsNeedAReadyStack) {
    // The controller object is made once a process, by whichever case first
    // meets a controller: this case needs a process that has none.
    testing::inFreshProcess([this] {
        ::unsetenv("BT_CHIP");
        ASSERT_TRUE(tessel::deviceports::writeDescription(*tessel::prim::dict({})).ok());
        MwsSignaling signaling{};
        EXPECT_EQ(manager_->setMwsSignaling(signaling), kStackNotReady);
        ASSERT_EQ(start(), ZB_OK);
        // Without a controller object no chipset range covers the command.
        MwsChannelParameters channel{};
        EXPECT_EQ(manager_->setMwsChannelParameters(channel), 0);
        EXPECT_EQ(manager_->setMwsSignaling(signaling), 1);
        MwsScanFrequencyTable table{};
        table.count = 17;
        EXPECT_EQ(manager_->setMwsScanFrequencyTable(table), 1);
        manager_->stop();
    });
}

// ---- EIR ---------------------------------------------------------------------------------

struct EirStructure {
    uint8_t type;
    std::vector<uint8_t> data;
};
std::vector<EirStructure> parseEir(const uint8_t* eir, size_t length) {
    std::vector<EirStructure> out;
    size_t i = 0;
    while (i < length && eir[i] != 0) {
        const size_t n = eir[i];
        EXPECT_LE(i + 1 + n, length);
        if (i + 1 + n > length) break;
        out.push_back({eir[i + 1], std::vector<uint8_t>(eir + i + 2, eir + i + 1 + n)});
        i += 1 + n;
    }
    return out;
}

TEST_F(StackManagerTest, EirStartsWithTheNameAndPnpAndIsWellFormed) {
    SetLocalNameBuffer("Tessel");
    uint8_t eir[kEirSize];
    const size_t used = manager_->buildEIR(eir);
    ASSERT_LE(used, kEirSize);
    auto structures = parseEir(eir, used);
    ASSERT_GE(structures.size(), 4u);
    EXPECT_EQ(structures[0].type, 0x09);
    EXPECT_EQ(std::string(structures[0].data.begin(), structures[0].data.end()), "Tessel");
    EXPECT_EQ(structures[1].type, 0x03);
    ASSERT_GE(structures[1].data.size(), 2u);
    EXPECT_EQ(structures[1].data[0], 0x00);
    EXPECT_EQ(structures[1].data[1], 0x12);
    EXPECT_EQ(structures[2].type, 0x05);
    EXPECT_TRUE(structures[2].data.empty());
}

TEST_F(StackManagerTest, EirWithTheLongestNameStaysInsideTheBuffer) {
    SetLocalNameBuffer(std::string(200, 'N'));
    uint8_t eir[kEirSize];
    const size_t used = manager_->buildEIR(eir);
    EXPECT_LE(used, kEirSize);
    auto structures = parseEir(eir, used);
    ASSERT_FALSE(structures.empty());
    EXPECT_EQ(structures[0].data.size(), 131u); // the buffer's limit
}

// ---- Free functions ------------------------------------------------------------------------

TEST(StackManagerNames, StatesHaveTheirLogNames) {
    EXPECT_STREQ(StackStateName(STACK_OFF), "STACK_OFF");
    EXPECT_STREQ(StackStateName(STACK_READY), "STACK_READY");
    EXPECT_STREQ(StackStateName(STACK_BUSY), "STACK_BUSY");
    EXPECT_STREQ(StackStateName(7), "Unknown State");
}

TEST(StackManagerClass, DeviceTypesGiveTheirClassOfDevice) {
    struct Case {
        int32_t type;
        bool known;
        uint16_t major;
        uint8_t minor;
    } cases[] = {{8, true, 0x100, 0x10}, {12, true, 0x200, 0x0C}, {21, true, 0x400, 0x1C},
                 {40, true, 0x400, 0x48}, {9, false, 0, 0},        {-1, false, 0, 0}};
    for (const Case& c : cases) {
        uint16_t major = 0;
        uint8_t minor = 0;
        EXPECT_EQ(ClassOfDeviceForDeviceType(c.type, &major, &minor), c.known) << c.type;
        if (c.known) {
            EXPECT_EQ(major, c.major) << c.type;
            EXPECT_EQ(minor, c.minor) << c.type;
        }
    }
}

// Expiry at 05:00 on the next calendar day, local time.
TEST(StackManagerBlacklist, ExpiryIsFiveInTheMorningOfTheNextDay) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct tm enabled{};
    enabled.tm_year = 2026 - 1900;
    enabled.tm_mon = 2;
    enabled.tm_mday = 14;
    enabled.tm_hour = 23;
    const double t = double(timegm(&enabled));
    const double expiry = BlacklistExpiry(t);
    // 23:00 -> next day 05:00 is six hours later; 04:59 is still before it.
    EXPECT_EQ(expiry - t, 6 * 3600.0);
    EXPECT_LT(t + 5 * 3600 + 59 * 60, expiry);
    EXPECT_GE(t + 6 * 3600, expiry);
    // Enabled just after midnight: the expiry is the next day's 05:00, not
    // the same morning's.
    struct tm early = enabled;
    early.tm_hour = 0;
    early.tm_min = 30;
    const double t2 = double(timegm(&early));
    EXPECT_EQ(BlacklistExpiry(t2) - t2, 28.5 * 3600.0);
}

} // namespace
} // namespace kelp
