// Signposts: one kernel trace event per known kind while the debug setting
// is on, nothing while it is off, the session-name hash as argument.
#include "bluetooth/server/clients/signposts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/stack/support/support.h"
#include "platform/kdebug/kdebug.h"

namespace kelp {
namespace {

using tessel::kdebug::Record;

class SignpostsTest : public ::testing::Test {
protected:
    void enable(bool on) {
        DebugSettings::instance()->setBool("Signposts", "Enabled", on);
        SignpostsResetForTesting();
        tessel::kdebug::clearRecords();
    }
    void TearDown() override { SignpostsResetForTesting(); }
    BTSession attach(const std::string& name) {
        BTSession s = 0;
        EXPECT_EQ(SessionManager::instance()->attach(name, &s), 0);
        return s;
    }
};

TEST_F(SignpostsTest, KnownKindsWriteTheirCodesAndOthersNothing) {
    enable(true);
    ASSERT_TRUE(SignpostsEnabled());
    struct Case {
        std::function<void(uint32_t)> signpost;
        uint32_t kind;
        bool written;
    };
    const auto event = [](uint32_t k) { SignpostEvent(k); };
    const auto remote = [](uint32_t k) { SignpostRemoteControl(k); };
    const auto audio = [](uint32_t k) { SignpostAudioEvent(k); };
    const auto session = [](uint32_t k) { SignpostSessionEvent(k, nullptr); };
    const auto object = [](uint32_t k) { SignpostSessionObjectEvent(k, nullptr, nullptr); };
    const Case cases[] = {
        {event, 3, true},    {event, 6, true},    {event, 2, false},   {event, 7, false},
        {remote, 7, true},   {remote, 8, true},   {remote, 9, false},  {audio, 9, true},
        {audio, 12, true},   {audio, 13, false},  {session, 15, true}, {session, 16, true},
        {session, 21, true}, {session, 22, true}, {session, 17, false}, {object, 17, true},
        {object, 20, true},  {object, 21, false}, {object, 16, false},
    };
    for (const Case& c : cases) {
        tessel::kdebug::clearRecords();
        c.signpost(c.kind);
        auto records = tessel::kdebug::copyRecords();
        if (!c.written) {
            EXPECT_TRUE(records.empty()) << "kind " << c.kind;
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << "kind " << c.kind;
        EXPECT_EQ(records[0].code, 0x2B830000u + 4 * c.kind);
        EXPECT_EQ(records[0].args[0], 0u) << "no session: hash 0";
    }
}

TEST_F(SignpostsTest, SessionEventsCarryTheNameHashAndTheObject) {
    enable(true);
    BTSession handle = attach("com.corvex.signposts");
    SessionPtr s = SessionManager::instance()->getSession(handle);
    ASSERT_TRUE(s);
    int object = 0;
    SignpostSessionEvent(kSignpostLeScanStart, s);
    SignpostSessionObjectEvent(18, s, &object);
    auto records = tessel::kdebug::copyRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, 0x2B83003Cu);
    EXPECT_EQ(records[0].args[0], HashString(s->getName()));
    EXPECT_NE(records[0].args[0], 0u);
    EXPECT_EQ(records[1].code, 0x2B830048u);
    EXPECT_EQ(records[1].args[0], HashString(s->getName()));
    EXPECT_EQ(records[1].args[1], reinterpret_cast<uintptr_t>(&object));
    SessionManager::instance()->detach(handle);
}

TEST_F(SignpostsTest, TickSignpostsReturnWhatTheyRecord) {
    enable(true);
    const uint64_t gatt = SignpostGattIndication();
    const uint64_t hid = SignpostHidReport();
    EXPECT_NE(gatt, 0u);
    EXPECT_GE(hid, gatt);
    auto records = tessel::kdebug::copyRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, 0x2B830004u);
    EXPECT_EQ(records[0].args[0], gatt);
    EXPECT_EQ(records[1].code, 0x2B830008u);
    EXPECT_EQ(records[1].args[0], hid);
}

TEST_F(SignpostsTest, OffWritesNothingAndTheSettingIsReadOnce) {
    enable(false);
    EXPECT_FALSE(SignpostsEnabled());
    EXPECT_EQ(SignpostGattIndication(), 0u);
    SignpostEvent(3);
    SignpostSessionEvent(15, nullptr);
    EXPECT_TRUE(tessel::kdebug::copyRecords().empty());
    // Switched on later, the setting is not read again until the next start.
    DebugSettings::instance()->setBool("Signposts", "Enabled", true);
    SignpostEvent(3);
    EXPECT_TRUE(tessel::kdebug::copyRecords().empty());
}

} // namespace
} // namespace kelp
