// The control entry points against the process's session manager, debug
// settings and state dump; and the easy-pair record they sit beside.
#include "bluetooth/server/services/control/control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/easy_pair_agent.h"
#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/tests/prefs_test_support.h"
#include "bluetooth/stack/support/zb_status_names.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

using namespace tessel;

// Stores the value and synchronizes the domain, but DebugSettings does not see it until a reload
// runs; the tests depend on that gap. A failed ASSERT returns from this helper only, so callers
// wrap it in ASSERT_NO_FATAL_FAILURE.
void writeMaxTraces(int traces) {
    auto d = prefs::Domain::open(kDebugSettingsDomain).value();
    ASSERT_TRUE(d->setValue("HCITraces", prim::dict({{"MaxTraces", traces}})));
    ASSERT_TRUE(d->synchronize());
}

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing::removeAllKeys(kDebugSettingsDomain));
        settings_ = DebugSettings::instance();
        // Lets a reload already under way finish, so that it cannot land in the middle of a test.
        settings_->waitForReload();
        dumpToken_ = StateDump::addManagerDump("ControlTest", [this] { ++dumps_; });
        StateDump::setDriverLogHooks([] { return true; }, [this](const std::string& name) { driverLogs_.push_back(name); });
        ASSERT_EQ(BTSessionAttach("com.corvex.test.control", &session_), BT_SUCCESS);
    }
    // The dump callbacks capture this fixture, so they are taken out before it is destroyed. The
    // keys go before the last reload, otherwise the settings singleton would carry one test's
    // trace limit into the next.
    void TearDown() override {
        if (session_) BTSessionDetach(&session_);
        SessionManager::instance()->stop();
        StateDump::removeManagerDump(dumpToken_);
        StateDump::setDriverLogHooks(nullptr, nullptr);
        testing::removeAllKeys(kDebugSettingsDomain);
        settings_->reload();
        settings_->waitForReload();
    }

    // BTReloadDebugSettings can return before the settings are in force, so this waits for the
    // reload before it reads.
    int32_t maxTraces() {
        settings_->waitForReload();
        return settings_->lastHciTraceConfig().maxTraces;
    }

    DebugSettings* settings_ = nullptr;
    BTSession session_ = 0;
    int dumpToken_ = 0;
    int dumps_ = 0;
    std::vector<std::string> driverLogs_;
};

TEST_F(ControlTest, AnAttachedSessionReloadsTheSettingsAndDumpsWithDriverLogs) {
    ASSERT_NO_FATAL_FAILURE(writeMaxTraces(7));
    // Shows that the write alone changed nothing, so the 7 read below can only come from the
    // reload.
    ASSERT_NE(maxTraces(), 7);
    EXPECT_EQ(BTReloadDebugSettings(session_), BT_SUCCESS);
    EXPECT_EQ(maxTraces(), 7);

    EXPECT_EQ(BTDumpServerState(session_), BT_SUCCESS);
    EXPECT_EQ(dumps_, 1) << "the dump runs whole on the calling thread";
    // The driver's logs follow (the flag is set) under the name of the
    // dump's reason, 3700.
    EXPECT_EQ(driverLogs_, std::vector<std::string>{ZB_StatusText(ZB_STATUS(3700))});

    EXPECT_EQ(BTDumpServerState(session_), BT_SUCCESS) << "any number of times";
    EXPECT_EQ(dumps_, 2);
}

TEST_F(ControlTest, AHandleNoSessionOwnsIsSevenAndDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(writeMaxTraces(9));
    const int32_t before = maxTraces();
    ASSERT_NE(before, 9);
    BTSession detached = 0;
    ASSERT_EQ(BTSessionAttach("com.corvex.test.control.gone", &detached), BT_SUCCESS);
    // Detaching takes the handle's address and may change it, so the number is copied while it
    // still names a session.
    const BTSession gone = detached;
    ASSERT_EQ(BTSessionDetach(&detached), BT_SUCCESS);
    for (uint64_t handle : {uint64_t(0), gone, session_ + 0x1000000, uint64_t(0xFFFF0000)}) {
        EXPECT_EQ(BTReloadDebugSettings(handle), BT_ERROR_INVALID_HANDLE) << handle;
        EXPECT_EQ(BTDumpServerState(handle), BT_ERROR_INVALID_HANDLE) << handle;
    }
    // maxTraces() waits for queued reloads first, so a reload started by a refused call would show
    // here as 9.
    EXPECT_EQ(maxTraces(), before) << "nothing was re-read";
    EXPECT_EQ(dumps_, 0);
    EXPECT_TRUE(driverLogs_.empty());
}

// The three callbacks share one counter, so a single check for zero covers them all.
class CountingListener final : public EasyPairDelegate {
public:
    void sendPairStatusRequest(const BdAddr&, const BdAddr&) override { ++calls; }
    void sendStoreLinkKeyRequest(const BdAddr&, const BdAddr&, const uint8_t*, uint8_t) override { ++calls; }
    void easyPairResult(const BdAddr&, const BdAddr&, uint8_t) override { ++calls; }
    int calls = 0;
};

TEST(EasyPairAgentRecord, ANewAgentIsIdleWhateverItsMemoryHeldAndLeavesItsListenerAlone) {
    const BdAddr companion{1, 2, 3, 4, 5, 6}, accessory{0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    CountingListener listener;
    // The agent is built over memory filled beforehand, so a member its constructor left unset
    // would keep the fill. A fill of 0x00 could hide that for pending(), while 0xA5 and 0xFF would
    // show a nonzero value.
    alignas(EasyPairAgent) unsigned char memory[sizeof(EasyPairAgent)];
    for (unsigned char fill : {0x00, 0xA5, 0xFF}) {
        std::memset(memory, fill, sizeof memory);
        auto* agent = new (memory) EasyPairAgent(companion, accessory, &listener);
        EXPECT_EQ(agent->firstAddress(), companion);
        EXPECT_EQ(agent->secondAddress(), accessory);
        EXPECT_EQ(agent->pending(), 0) << int(fill);
        // Placement new needs the destructor called by hand before the next round refills the same
        // storage.
        agent->~EasyPairAgent();
    }
    EXPECT_EQ(listener.calls, 0) << "construction and destruction never call the listener";
}

} // namespace
} // namespace kelp
