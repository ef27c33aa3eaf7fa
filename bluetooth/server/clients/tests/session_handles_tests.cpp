// Session handles and object handles: their layout, the cursor and its
// wrap, the reserved values, the detach statuses and the start-up order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/clients/tests/session_layer_fixture.h"

namespace kelp {
namespace {

SessionManager* sm() { return SessionManager::instance(); }

using SessionHandlesTest = testing::SessionLayerTest;

BTSession attached(const std::string& name) {
    BTSession s = 0;
    EXPECT_EQ(sm()->attachSession(name, &s), BT_SUCCESS) << name;
    return s;
}

TEST_F(SessionHandlesTest, DetachBeforeAnyAttachIsNotStarted) {
    EXPECT_EQ(sm()->detachSession(0x10000), kSessionManagerNotStarted);
}

TEST_F(SessionHandlesTest, AttachRefusalsAndDetachStatuses) {
    BTSession s = 0;
    EXPECT_EQ(sm()->attachSession("", &s), kSessionAttachRefused);
    const BTSession a = attached("com.test.twice");
    EXPECT_EQ(sm()->attachSession("com.test.twice", &s), kSessionAttachRefused);
    EXPECT_EQ(sm()->detachSession(0), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(sm()->detachSession(a + 1), BT_ERROR_INVALID_HANDLE) << "an unknown handle is no session";
    const uint64_t object = sm()->createHandle(a);
    ASSERT_NE(object, 0u);
    EXPECT_EQ(sm()->detachSession(object), BT_ERROR_INVALID_HANDLE) << "the session's object handle is no session";
    EXPECT_EQ(sm()->attachSession("com.test.twice", &s), kSessionAttachRefused) << "the session stays attached";
    EXPECT_EQ(sm()->detachSession(a), BT_SUCCESS);
    sm()->releaseHandle(object);
    EXPECT_EQ(sm()->detachSession(a), BT_ERROR_INVALID_HANDLE);
    // The name is free again.
    EXPECT_NE(attached("com.test.twice"), 0u);
}

TEST_F(SessionHandlesTest, SessionHandlesAreUpperHalvesOfThirtyTwoBits) {
    // Many names, among them hash collisions: every handle distinct and in form.
    std::vector<BTSession> seen;
    for (int i = 0; i < 300; ++i) {
        const BTSession s = attached("com.test.layout-" + std::to_string(i));
        EXPECT_EQ(s & 0xFFFF, 0u);
        EXPECT_LE(s, 0xFFFD0000u);
        EXPECT_NE(s, 0u);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), s), 0);
        seen.push_back(s);
        EXPECT_EQ(sm()->getOwnerSessionHandle(s), s) << "a session handle owns itself";
    }
}

TEST_F(SessionHandlesTest, ObjectHandlesFollowTheCursorWrapAndRunOut) {
    const BTSession s = attached("com.test.cursor");
    // Detach leaves object handles registered, owned by no one: the case
    // releases its 65,534 itself so that later cases (a state dump lists
    // every handle) do not inherit them.
    struct ReleaseAll {
        BTSession session;
        ~ReleaseAll() {
            for (uint64_t h : sm()->handlesOf(session)) sm()->releaseHandle(h);
        }
    } releaseAll{s};
    EXPECT_EQ(sm()->createHandle(s), s + 1);
    EXPECT_EQ(sm()->createHandle(s), s + 2);
    sm()->releaseHandle(s + 1);
    EXPECT_EQ(sm()->createHandle(s), s + 3) << "a released handle is not reused before the wrap";
    for (uint64_t h = s + 4; h <= s + 0xFFFE; ++h) ASSERT_EQ(sm()->createHandle(s), h);
    // Wrapped: the lowest free value above the session.
    EXPECT_EQ(sm()->createHandle(s), s + 1);
    EXPECT_EQ(sm()->createHandle(s), 0u) << "none left";
    EXPECT_EQ(sm()->getOwnerSessionHandle(s + 0xFFFE), s);
    EXPECT_EQ(sm()->createHandle(0), 0u);
    EXPECT_EQ(sm()->createHandle(0x12340000), 0u) << "unknown session";
}

TEST_F(SessionHandlesTest, ReservedAndZeroHandles) {
    struct Case {
        uint64_t handle;
        bool valid;
        uint64_t owner;
    };
    const Case cases[] = {
        {0, false, 0},
        {0xFFFF0000, true, 0xFFFF0000},
        {0xFFFF0001, true, 0xFFFF0000},
        {0xFFFF0002, true, 0xFFFF0000},
        {0xFFFF0003, false, 0},
        {0xFFFFFFFF, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sm()->isValidHandle(c.handle), c.valid) << std::hex << c.handle;
        EXPECT_EQ(sm()->getOwnerSessionHandle(c.handle), c.owner) << std::hex << c.handle;
        EXPECT_EQ(sm()->getSession(c.handle), nullptr) << "reserved handles belong to no session";
    }
}

TEST_F(SessionHandlesTest, DetachLeavesObjectHandlesOwnedByNoOne) {
    const BTSession s = attached("com.test.detach");
    const uint64_t h = sm()->createHandle(s);
    ASSERT_EQ(sm()->getSession(h)->getName(), "com.test.detach");
    sm()->setLocalDeviceEventMask(h, 0x4);
    EXPECT_EQ(sm()->getLocalDeviceEventMask(h), 0x4u);
    ASSERT_EQ(sm()->detachSession(s), BT_SUCCESS);
    EXPECT_TRUE(sm()->isValidHandle(h));
    EXPECT_EQ(sm()->getOwnerSessionHandle(h), 0u);
    EXPECT_EQ(sm()->getSession(h), nullptr);
    EXPECT_EQ(sm()->getLocalDeviceEventMask(h), 0u);
    sm()->setLocalDeviceEventMask(h, 0x8); // no session owns it: ignored
    EXPECT_EQ(sm()->createHandle(s), 0u);
    sm()->releaseHandle(h);
}

TEST_F(SessionHandlesTest, ProcessRecordsKeepTheFirstAndNeedBothValues) {
    const BTSession s = attached("com.test.owners");
    const uint64_t h = sm()->createHandle(s);
    sm()->addHandleProcessMapping(h, 100, 7);
    sm()->addHandleProcessMapping(h, 200, 8);
    EXPECT_TRUE(sm()->checkHandleOwner(h, 100, 7));
    EXPECT_FALSE(sm()->checkHandleOwner(h, 100, 8)) << "same pid, another process";
    EXPECT_FALSE(sm()->checkHandleOwner(h, 200, 8));
    EXPECT_FALSE(sm()->checkHandleOwner(h + 1, 100, 7)) << "no record";
    sm()->removeProcessMapping(h);
    EXPECT_FALSE(sm()->checkHandleOwner(h, 100, 7));
    EXPECT_FALSE(sm()->checkSessionOwner(0, 0, 0));
}

TEST_F(SessionHandlesTest, FirstAttachStartsTheManagersInOrderThenReadsRootKeys) {
    std::vector<std::string> calls;
    addManagerHooks([&] { calls.push_back("first"); }, [&] { calls.push_back("stop first"); });
    addManagerHooks([&] { calls.push_back("second"); }, [&] { calls.push_back("stop second"); });
    sm()->setRootKeyReader([&] {
        calls.push_back("root keys");
        return 0;
    });
    EXPECT_TRUE(calls.empty()) << "nothing starts before the first attach";
    attached("com.test.start");
    attached("com.test.start.2");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "root keys"}));
    // A manager installed once the layer runs starts at once.
    addManagerHooks([&] { calls.push_back("late"); }, nullptr);
    EXPECT_EQ(calls.back(), "late");
    calls.clear();
    sm()->stop();
    EXPECT_EQ(calls, (std::vector<std::string>{"stop second", "stop first"}));
}

TEST_F(SessionHandlesTest, AFailedRootKeyReadRestartsTheDaemon) {
    int status = -2;
    StateDump::setExitHandlerForTesting([&](int s) {
        status = s;
        throw s;
    });
    sm()->setRootKeyReader([] { return 408; });
    BTSession s = 0;
    EXPECT_THROW(sm()->attachSession("com.test.rootkeys", &s), int);
    EXPECT_EQ(status, 0) << "a restart ends with status 0 for the launcher";
    StateDump::setExitHandlerForTesting(nullptr);
}

} // namespace
} // namespace kelp
