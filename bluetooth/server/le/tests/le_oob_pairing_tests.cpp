// Out-of-band pairing and private mode of the LE security manager: the
// 34-byte form, the sessions' entries against the stack's out-of-band
// table, generated data and its confirmation value, and the private-mode
// timer with its renewals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/le/tests/le_test_devices.h"
#include "bluetooth/stack/security/security.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

// Builds one 17-byte block: the tag, then sixteen copies of fill. Two of them joined make the
// 34-byte form, so block('r', 1) and block('c', 2) give 'r', sixteen 1s, 'c', sixteen 2s.
std::vector<uint8_t> block(uint8_t tag, uint8_t fill) {
    std::vector<uint8_t> out(17, fill);
    out[0] = tag;
    return out;
}
std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The expected content of a parsed field. In the table below, filled(0) is the expectation for a
// field that no block supplied or whose input was refused.
std::array<uint8_t, 16> filled(uint8_t value) {
    std::array<uint8_t, 16> out;
    out.fill(value);
    return out;
}

TEST(LeOobDataForm, BlocksInEitherOrderAndOnlyOfThirtyFourBytes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool parsed;
        uint8_t random, confirm;
    };
    // The 33-byte case begins with a whole r block and still expects random to be zero: a wrong
    // length is refused before anything is taken from it. The skipped tag and the doubled r block
    // each leave one field without a block, and that field stays zero too.
    const Case cases[] = {
        {"r then c", join(block('r', 1), block('c', 2)), true, 1, 2},
        {"c then r", join(block('c', 2), block('r', 1)), true, 1, 2},
        {"another tag is skipped", join(block('x', 9), block('c', 2)), true, 0, 2},
        {"a block given twice: the later one", join(block('r', 1), block('r', 3)), true, 3, 0},
        {"33 bytes", join(block('r', 1), std::vector<uint8_t>(16, 2)), false, 0, 0},
        {"35 bytes", join(join(block('r', 1), block('c', 2)), {0}), false, 0, 0},
        {"empty", {}, false, 0, 0},
    };
    for (const Case& k : cases) {
        LeOobData data;
        // Set to 7 beforehand, so that the zeros expected below prove that parse clears the key,
        // for refused input as well.
        data.publicKey.fill(7); // parsing leaves no key behind
        EXPECT_EQ(data.parse(k.bytes.data(), k.bytes.size()), k.parsed) << k.what;
        EXPECT_EQ(data.random, filled(k.random)) << k.what;
        EXPECT_EQ(data.confirm, filled(k.confirm)) << k.what;
        EXPECT_EQ(data.publicKey, decltype(data.publicKey){}) << k.what;
    }
    LeOobData data;
    data.random = filled(1);
    data.confirm = filled(2);
    EXPECT_EQ(data.serialize(), join(block('r', 1), block('c', 2))) << "written r first";
}

// How many sessions' out-of-band entries name the device, as the state
// dump lists them.
size_t oobEntriesInDump(LeSecurityManager& security, const LeDeviceUuid& device) {
    // The mark comes before the dump, since the text read back is what was logged after it.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    security.statedump();
    const std::string text = log.text();
    const size_t from = text.find("statedump: Out-of-band devices:");
    // With the first heading missing, from is npos and this search finds nothing either. The
    // function then returns 0, which therefore stands for a missing section as well as for one
    // without the device.
    const size_t to = text.find("statedump: In-progress keys:", from);
    if (from == std::string::npos || to == std::string::npos) return 0;
    const std::string section = text.substr(from, to - from);
    const std::string uuid = LeDeviceUuidString(device);
    size_t n = 0;
    // Counts appearances of the identifier within the section. Going on from at + 1 steps past the
    // match just counted, so two sessions with an entry for the device give 2.
    for (size_t at = section.find(uuid); at != std::string::npos; at = section.find(uuid, at + 1)) ++n;
    return n;
}

// Runs the manager on a simulated clock: scheduled work lands in timers and runs when advanceTo
// reaches it, and the private-mode command is recorded instead of sent. The stack's out-of-band
// table belongs to the process rather than to the fixture, so it is cleared on both sides of a
// test.
struct LeOobPairingTest : ::testing::Test {
    void SetUp() override {
        char dir[] = "/tmp/le-oob-pairing-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        LE_SMP_ClearOobTable();
        devices = StartedLeDeviceManager(root);
        security = std::make_unique<LeSecurityManager>(devices.get());
        // Stores the absolute due time. A timer of 10000 ms set while now is 10000 is kept as
        // 20000.
        security->setTimerScheduler([this](uint64_t ms, std::function<void()> work) {
            timers.push_back({now + ms, std::move(work)});
        });
        LeSecurityManager::setBlacklisted2MPhyCommand([this](bool on) {
            privateModeSwitches.push_back(on);
            return 0;
        });
    }
    void TearDown() override {
        // The command hook is static and captures this fixture, so it has to go before the fixture
        // does. The security manager is destroyed ahead of the device manager because it was built
        // on a plain pointer to it.
        LeSecurityManager::setBlacklisted2MPhyCommand({});
        security.reset();
        devices->stop();
        devices.reset();
        LE_SMP_ClearOobTable();
        // Lets work already on the queue finish before the directory under it is removed.
        GetShoalkitQueue()->sync([] {});
        std::filesystem::remove_all(root);
    }
    void advanceTo(uint64_t ms) {
        now = ms;
        // Running work may schedule another timer, which invalidates the iterators. Each due entry
        // is therefore moved out and erased before its call, and the scan starts afresh
        // afterwards. Due timers run in the order they were added, not by due time. As now has
        // already jumped, a renewal made here counts from the new time: a 30 s timer run by
        // advanceTo(30000) renews to 60000.
        for (bool ran = true; ran;) {
            ran = false;
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                if (it->first > now) continue;
                auto work = std::move(it->second);
                timers.erase(it);
                work();
                ran = true;
                break;
            }
        }
    }
    static uint64_t addressOf(int index) { return 0x00'0011'2233'4400ull + uint64_t(index); }
    LeDeviceUuid known(int index) { return devices->trackAddress(addressOf(index), true, false); }
    // Asks the stack's own table, not the manager, so that tests can compare the two. The stack
    // takes the address in its seven-byte form.
    static bool stackHas(int index) {
        uint8_t typed[7];
        LeAddressToStackBytes(addressOf(index), typed);
        return LE_SMP_IsOobEnabled(typed, nullptr);
    }
    // An opaque, nonzero token that nothing here dereferences. session(1) is 0x100, which the
    // naming agent below prints as 256.
    void* session(int n) { return reinterpret_cast<void*>(uintptr_t(0x100 * n)); }

    std::filesystem::path root;
    std::unique_ptr<LeDeviceManager> devices;
    std::unique_ptr<LeSecurityManager> security;
    // Due time in milliseconds on the simulated clock, with the work to run then.
    std::vector<std::pair<uint64_t, std::function<void()>>> timers;
    uint64_t now = 0;
    // The values sent to the stack, in order. {true, false} is one complete period of private
    // mode.
    std::vector<bool> privateModeSwitches;
};

TEST_F(LeOobPairingTest, AllDevicesGoOffWhenAnySessionDisables) {
    security->setOobPairingEnabled(session(1), std::nullopt, true);
    security->setOobPairingEnabled(session(2), std::nullopt, true);
    // Device 1 has not been tracked yet, so this yes comes from the all-devices setting and not
    // from an entry of its own.
    EXPECT_TRUE(stackHas(1));
    security->setOobPairingEnabled(session(1), std::nullopt, false);
    EXPECT_FALSE(stackHas(1)) << "the stack's default goes off whatever the other session holds";
    // The manager answers from the sessions' entries and the stack from its table, so after this
    // sequence the two differ for the same device.
    EXPECT_TRUE(security->isOobEnabled(known(1))) << "the other session's entry stays";
}

TEST_F(LeOobPairingTest, OneDeviceStaysOnWhileAnySessionWantsIt) {
    const LeDeviceUuid device = known(1);
    security->setOobPairingEnabled(session(1), device, true);
    security->setOobPairingEnabled(session(2), device, true);
    EXPECT_TRUE(stackHas(1));
    // Switching one device on leaves the all-devices default off, so a neighbouring address is
    // still refused.
    EXPECT_FALSE(stackHas(2));
    EXPECT_EQ(oobEntriesInDump(*security, device), 2u);
    security->setOobPairingEnabled(session(1), device, false);
    EXPECT_TRUE(stackHas(1)) << "the second session still has it on";
    EXPECT_EQ(oobEntriesInDump(*security, device), 1u) << "no data: the first session's entry goes";
    security->setOobPairingEnabled(session(2), device, false);
    EXPECT_FALSE(stackHas(1));
}

TEST_F(LeOobPairingTest, GeneratedDataStaysWithItsSessionUntilTheSessionEnds) {
    const LeDeviceUuid device = known(1);
    auto data = security->generateOobData(session(1), device);
    ASSERT_TRUE(data);
    EXPECT_NE(data->random, filled(0));
    EXPECT_EQ(data->privateKey, decltype(data->privateKey){}) << "the private key never leaves the manager";
    // Switching on and off again would remove an entry without data, as the previous test shows.
    // The generated data is what keeps this one.
    security->setOobPairingEnabled(session(1), device, true);
    security->setOobPairingEnabled(session(1), device, false);
    EXPECT_EQ(oobEntriesInDump(*security, device), 1u) << "disabled, with data";
    EXPECT_FALSE(security->isOobEnabled(device));

    // The session now holds a disabled entry with data and an enabled all-devices entry. Its
    // removal has to clear both, in the manager and in the stack.
    security->setOobPairingEnabled(session(1), std::nullopt, true);
    security->sessionRemoved(session(1));
    EXPECT_EQ(oobEntriesInDump(*security, device), 0u);
    EXPECT_FALSE(stackHas(1)) << "its all-devices entry went off with it";

    auto again = security->generateOobData(session(2), device);
    ASSERT_TRUE(again);
    EXPECT_NE(again->random, data->random) << "fresh random each time";
}

TEST_F(LeOobPairingTest, PrivateModeRenewedOnceEndsAfterTwoTimeouts) {
    // The timeout is in seconds and the scheduler's in milliseconds: 30 becomes a timer due at
    // 30000.
    security->renewPrivateMode(30);
    EXPECT_EQ(privateModeSwitches, std::vector<bool>{true});
    security->renewPrivateMode(30);
    EXPECT_TRUE(security->privateModeRenewPending());
    EXPECT_EQ(timers.size(), 1u) << "the renewal waits for the running timer";
    // The timer finds a renewal pending, uses it up and starts another 30 s, due at 60000. No
    // command goes out at this point, which is why the record ends as one true and one false.
    advanceTo(30000);
    EXPECT_EQ(security->privateModeTimeout(), 30) << "renewed";
    EXPECT_FALSE(security->privateModeRenewPending());
    advanceTo(59999);
    EXPECT_EQ(security->privateModeTimeout(), 30);
    advanceTo(60000);
    EXPECT_EQ(security->privateModeTimeout(), 0);
    EXPECT_EQ(privateModeSwitches, (std::vector<bool>{true, false}));
}

TEST_F(LeOobPairingTest, RenewingWithARenewalPendingQueuesASecondTimer) {
    security->renewPrivateMode(30);
    security->renewPrivateMode(20); // pending
    security->renewPrivateMode(10); // pending already: on again with a timer of its own
    // One timer is due at 30000 from the first call and one at 10000 from the third. The 20 s
    // request set no timer.
    EXPECT_EQ(timers.size(), 2u);
    advanceTo(10000); // the 10 s timer: a renewal is pending, so it renews
    EXPECT_EQ(security->privateModeTimeout(), 10);
    advanceTo(20000); // the renewed timer
    advanceTo(30000); // the first timer
    EXPECT_EQ(security->privateModeTimeout(), 0);
    advanceTo(100000);
    // The long jump shows that no leftover timer keeps renewing itself.
    EXPECT_TRUE(timers.empty());
    EXPECT_EQ(privateModeSwitches.back(), false);
}

// No time means no private mode: a timeout of 0 stands for "off", so a timer
// of 0 would find it off already and leave the stack in private mode.
TEST_F(LeOobPairingTest, PrivateModeOfNoSecondsNeverStaysOn) {
    security->renewPrivateMode(0);
    advanceTo(1000);
    EXPECT_TRUE(privateModeSwitches.empty()) << "not switched on while off";
    EXPECT_EQ(security->privateModeTimeout(), 0);

    security->renewPrivateMode(30);
    security->renewPrivateMode(0);
    EXPECT_FALSE(security->privateModeRenewPending());
    // The clock already stands at 1000, so the 30 s timer is due at 31000. Advancing to a plain
    // 30000 would stop short of it.
    advanceTo(now + 30000);
    EXPECT_EQ(security->privateModeTimeout(), 0);
    EXPECT_EQ(privateModeSwitches, (std::vector<bool>{true, false})) << "the running period still ends";
}

TEST_F(LeOobPairingTest, PrivateModeTimerOfAManagerThatIsGoneDoesNothing) {
    security->renewPrivateMode(30);
    ASSERT_EQ(timers.size(), 1u);
    // The scheduled work outlives the manager in timers. When it runs it must notice this and
    // leave the manager alone, so no switch-off is recorded.
    security.reset();
    advanceTo(30000);
    EXPECT_EQ(privateModeSwitches, std::vector<bool>{true});
}

TEST_F(LeOobPairingTest, UnpairingAPrivateModeDeviceEndsPrivateModeAtOnce) {
    const LeDeviceUuid device = known(1);
    security->renewPrivateMode(30);
    // The tag is what ties this device to private mode, so it has to be set before the unpairing.
    devices->addTag(device, "PrivateModeDevice");
    security->notifyDeviceUnpaired(device, false);
    EXPECT_EQ(security->privateModeTimeout(), 0);
    EXPECT_EQ(privateModeSwitches, (std::vector<bool>{true, false})) << "off at once, not only the timeout";
    EXPECT_FALSE(devices->hasTag(device, "PrivateModeDevice"));
    advanceTo(30000);
    EXPECT_EQ(privateModeSwitches.size(), 2u) << "the queued timer finds the timeout 0";
}

// The state dump names each session of the out-of-band entries as the
// agent knows it, and the cloud pairing manager's section follows the
// manager's own.
TEST_F(LeOobPairingTest, TheStateDumpNamesSessionsAndEndsWithTheCloudPairingSection) {
    struct NamingAgent : LeSecurityAgent {
        bool canHandle(const LeDeviceUuid&, uint32_t) override { return false; }
        void pairingRequest(const LeDeviceUuid&, uint8_t, uint32_t) override {}
        std::string sessionName(void* session) override { return "session-" + std::to_string(uintptr_t(session)); }
    } agent;
    static const tessel::log::Logger cloudLog("com.corvex.bluetooth", "Test.CloudPairing");
    LeCloudPairingHooks hooks;
    hooks.statedump = [] { cloudLog.notice("statedump: ---- cloud pairing section ----"); };
    LeSecurityManager::setCloudPairingHooks(hooks);
    security->setPairingAgent(&agent);
    security->setOobPairingEnabled(session(1), known(1), true);

    tessel::testing::FileMark log(tessel::log::logFilePath());
    security->statedump();
    const std::string text = log.text();
    // Agent and hooks are taken back before the ASSERT lines, which may return early: the agent is
    // a local, and the hooks are static and would stay for later tests.
    security->setPairingAgent(nullptr);
    LeSecurityManager::setCloudPairingHooks({});

    const size_t name = text.find("statedump:   session-256");
    EXPECT_NE(name, std::string::npos) << text;
    // The search starts at the session's name, so an "Enabled" line printed earlier cannot satisfy
    // it. If the name was not found, this fails as well.
    EXPECT_NE(text.find("statedump:         Enabled: Yes", name), std::string::npos);
    const size_t keys = text.find("statedump: Security keys:");
    const size_t cloud = text.find("statedump: ---- cloud pairing section ----");
    ASSERT_NE(keys, std::string::npos);
    ASSERT_NE(cloud, std::string::npos);
    EXPECT_GT(cloud, keys);
}

} // namespace
} // namespace kelp
