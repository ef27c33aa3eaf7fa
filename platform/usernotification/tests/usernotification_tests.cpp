// The library against a real alert hub, started on demand: posting,
// listing and answering as the user, secure fields, time-outs, cancels,
// refused contents and posters that go away.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/usernotification/usernotification.h"

namespace {

using namespace tessel;
using namespace tessel::usernotification;
using namespace std::chrono_literals;

// Asks the hub afresh on each call. Nullopt also comes back when the listing itself fails, because
// copyShownAlerts() is then empty.
std::optional<ShownAlert> shown(uint64_t id) {
    for (auto& a : copyShownAlerts())
        if (a.identifier == id) return a;
    return std::nullopt;
}

struct Answer {
    bool called = false;
    // 99 lies above kResponseMask (3), so it cannot be mistaken for a delivered answer.
    uint32_t flags = 99;
};

// The callback writes through a reference, so `answer` must outlive the source; the tests declare
// it first, which destroys it last. The caller must also keep the returned source, since
// destroying it invalidates it and the callback never comes.
std::shared_ptr<RunLoopSource> watch(const UserNotificationPtr& alert, Answer& answer) {
    auto source = alert->createRunLoopSource([&answer](UserNotification&, uint32_t flags) {
        answer.called = true;
        answer.flags = flags;
    });
    source->scheduleWithRunLoop(runloop::RunLoop::current(), runloop::kDefaultMode);
    return source;
}

// Callbacks run only while this thread's loop runs, so waiting has to drive the loop rather than
// sleep. A missing answer ends the wait after 20 seconds.
bool runUntil(const std::function<bool()>& condition) {
    return runloop::RunLoop::current().runUntil(condition, 20s);
}

TEST(UserNotification, TheUsersAnswerReachesThePostersRunLoopAndSecretsAreNeverListed) {
    auto contents = prim::dict({{kAlertHeaderKey, "Sign in"},
                                {kAlertMessageKey, prim::array({"Enter the password for ", "Home", "."})},
                                {kDefaultButtonTitleKey, "Join"},
                                {kAlternateButtonTitleKey, "Cancel"},
                                {kTextFieldTitlesKey, prim::array({"Username", "Password"})},
                                {kTextFieldValuesKey, prim::array({"ann", "prefilled-secret"})},
                                {kDismissOnLockKey, true}});
    // Starts at a value no status has, so kOK below proves that create() wrote it.
    int32_t error = -1;
    // secureTextField(1) is 1 << 17, which marks the second field, the password, as secret.
    auto alert = UserNotification::create(0, secureTextField(1), *contents, &error);
    ASSERT_TRUE(alert) << error;
    EXPECT_EQ(error, kOK);
    Answer answer;
    auto source = watch(alert, answer);

    auto listed = shown(alert->identifier());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->pid, ::getpid());
    EXPECT_EQ(listed->contents->getString(kAlertHeaderKey), "Sign in");
    EXPECT_EQ(listed->flags, secureTextField(1));
    auto values = listed->contents->getArray(kTextFieldValuesKey);
    ASSERT_TRUE(values);
    // The blanked value stays in the list as an empty string, so the other values keep their
    // positions.
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ(values->get<prim::String>(0)->value(), "ann");
    EXPECT_EQ(values->get<prim::String>(1)->value(), "") << "a secure field is never pre-filled or listed";
    EXPECT_FALSE(answer.called);

    // Two titles make two fields, so the values at index 0 and 1 come back. The third has no field
    // to go to, and responseValue() gives null for index 2 below.
    ASSERT_EQ(respond(alert->identifier(), kDefaultResponse, {"ann", "typed-secret", "a third is dropped"}), kOK);
    ASSERT_TRUE(runUntil([&] { return answer.called; }));
    EXPECT_EQ(answer.flags, kDefaultResponse);
    ASSERT_TRUE(alert->responseValue(kTextFieldValuesKey, 1));
    EXPECT_EQ(alert->responseValue(kTextFieldValuesKey, 1)->value(), "typed-secret");
    EXPECT_FALSE(alert->responseValue(kTextFieldValuesKey, 2));
    // Answered: gone from the screen, and a second answer finds nothing.
    EXPECT_FALSE(shown(alert->identifier()));
    EXPECT_EQ(respond(alert->identifier(), kDefaultResponse), kUnknownAlert);
}

TEST(UserNotification, EachButtonGivesItsResponse) {
    for (uint32_t response : {kDefaultResponse, kAlternateResponse, kOtherResponse, kCancelResponse}) {
        SCOPED_TRACE(response);
        auto alert = UserNotification::create(0, 0, *prim::dict({{kAlertHeaderKey, "Which?"}}));
        ASSERT_TRUE(alert);
        Answer answer;
        auto source = watch(alert, answer);
        // Answered before the loop runs: the source keeps its signal until runUntil() lets it
        // fire.
        ASSERT_EQ(respond(alert->identifier(), response), kOK);
        ASSERT_TRUE(runUntil([&] { return answer.called; }));
        EXPECT_EQ(answer.flags, response);
        EXPECT_EQ(alert->responseDictionary(), nullptr) << "no text fields, nothing typed";
    }
}

TEST(UserNotification, ATimeOutDismissesTheAlertWithCancel) {
    // The library sets no timer of its own. It passes the 0.2 seconds to the hub, and the cancel
    // response arrives like any other answer.
    auto alert = UserNotification::create(0.2, 0, *prim::dict({{kAlertHeaderKey, "Soon gone"}}));
    ASSERT_TRUE(alert);
    Answer answer;
    auto source = watch(alert, answer);
    ASSERT_TRUE(runUntil([&] { return answer.called; }));
    EXPECT_EQ(answer.flags, kCancelResponse);
    EXPECT_FALSE(shown(alert->identifier()));
}

TEST(UserNotification, ACancelledAlertLeavesTheScreenWithoutAnAnswer) {
    auto alert = UserNotification::create(0, 0, *prim::dict({{kAlertHeaderKey, "Never mind"}}));
    ASSERT_TRUE(alert);
    Answer answer;
    auto source = watch(alert, answer);
    ASSERT_TRUE(shown(alert->identifier()));
    EXPECT_EQ(alert->cancel(), kOK);
    // cancel() sends its message without waiting for a reply, so the alert may still be listed for
    // a moment and the test has to poll.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !shown(alert->identifier()); }, 10s));
    EXPECT_EQ(respond(alert->identifier(), kDefaultResponse), kUnknownAlert);
    // Gives a stray answer time to fire. Without running the loop, `called` would stay false
    // whatever had been delivered.
    runloop::RunLoop::current().runInMode(runloop::kDefaultMode, 100ms);
    EXPECT_FALSE(answer.called);
}

TEST(UserNotification, ContentsTheShellCannotDrawAreRefused) {
    // A dictionary as a value, a number inside an array of strings, and raw bytes. create() checks
    // contents before it builds a request, so these are turned down without asking the hub.
    const prim::Ref<prim::Dictionary> cases[] = {
        prim::dict({{kAlertHeaderKey, prim::dict({{"nested", 1}})}}),
        prim::dict({{kTextFieldTitlesKey, prim::array({"Password", 7})}}),
        prim::dict({{kAlertHeaderKey, prim::Data::make(std::vector<uint8_t>{1, 2})}}),
    };
    for (const auto& contents : cases) {
        int32_t error = 0;
        EXPECT_FALSE(UserNotification::create(0, 0, *contents, &error));
        EXPECT_EQ(error, kInvalidContents);
    }
    int32_t error = 0;
    EXPECT_FALSE(UserNotification::create(-1, 0, *prim::dict({{kAlertHeaderKey, "x"}}), &error));
    EXPECT_EQ(error, kInvalidContents);
    // The hub's list is shared by the whole test program, so this also needs the alerts of earlier
    // tests to be gone.
    EXPECT_TRUE(copyShownAlerts().empty());
}

TEST(UserNotification, APosterThatEndsTakesItsAlertsAlong) {
    tessel::testing::HelperProcess helper("usernotification_test_helper", {});
    const std::string line = helper.readLine();
    ASSERT_EQ(line.rfind("posted ", 0), 0u) << line;
    // Skips the seven characters of "posted ", so "posted 12" gives 12.
    const uint64_t id = std::stoull(line.substr(7));
    auto listed = shown(id);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->pid, helper.pid());
    // The system may cut a short process name (Linux keeps 15 characters, "usernotificatio"), so
    // only a 14-character prefix is compared.
    EXPECT_EQ(listed->process.rfind("usernotificati", 0), 0u) << listed->process;
    // A killed process does not run ~UserNotification, so no cancel is sent and the hub has to
    // notice by itself that the poster is gone.
    helper.kill();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !shown(id); }, 10s));
    EXPECT_EQ(respond(id, kDefaultResponse), kUnknownAlert);
}

TEST(UserNotification, ALoneSecureValueIsNeverListedEither) {
    // One field's value may come as a lone string rather than a list.
    struct Case {
        const char* name;
        uint32_t flags;
        const char* listed;
    };
    // The alert has one field, field 0. Its own flag, 1 << 16, blanks the lone string; 1 << 17
    // names a field 1 that is not there and must leave "ann" alone.
    for (const Case& c : {Case{"secure", secureTextField(0), ""}, Case{"plain", 0, "ann"},
                          Case{"another field secure", secureTextField(1), "ann"}}) {
        SCOPED_TRACE(c.name);
        auto contents = prim::dict({{kAlertHeaderKey, "Sign in"}, {kTextFieldTitlesKey, "Password"}, {kTextFieldValuesKey, "ann"}});
        auto alert = UserNotification::create(0, c.flags, *contents);
        ASSERT_TRUE(alert);
        auto listed = shown(alert->identifier());
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->contents->getString(kTextFieldValuesKey), c.listed);
        EXPECT_EQ(alert->cancel(), kOK);
    }
}

TEST(UserNotification, ALoneTextFieldGetsWhatWasTyped) {
    auto alert = UserNotification::create(0, 0, *prim::dict({{kAlertHeaderKey, "Name?"}, {kTextFieldTitlesKey, "Name"}}));
    ASSERT_TRUE(alert);
    Answer answer;
    auto source = watch(alert, answer);
    // A lone title string makes one field, so the second typed value is dropped.
    ASSERT_EQ(respond(alert->identifier(), kDefaultResponse, {"ann", "no second field"}), kOK);
    ASSERT_TRUE(runUntil([&] { return answer.called; }));
    ASSERT_TRUE(alert->responseValue(kTextFieldValuesKey, 0));
    EXPECT_EQ(alert->responseValue(kTextFieldValuesKey, 0)->value(), "ann");
    EXPECT_FALSE(alert->responseValue(kTextFieldValuesKey, 1));
}

TEST(UserNotification, TimeOutsBeyondAnyUseAndTooManyAlertsAreRefused) {
    int32_t error = 0;
    // 2e9 passes the `timeout >= 0` check in create(), so this refusal is the status the hub sends
    // back.
    EXPECT_FALSE(UserNotification::create(2e9, 0, *prim::dict({{kAlertHeaderKey, "x"}}), &error));
    EXPECT_EQ(error, kInvalidContents);

    // The hub shows at most 256 alerts at once.
    std::vector<UserNotificationPtr> shownAlerts;
    for (int i = 0; i < 256; ++i) {
        auto alert = UserNotification::create(0, 0, *prim::dict({{kAlertHeaderKey, "one of many"}}));
        ASSERT_TRUE(alert) << i;
        // Each alert must be held: dropping the last pointer would cancel it and free a place.
        shownAlerts.push_back(alert);
    }
    error = 0;
    // The 257th alert gets the same status as bad contents, so a poster cannot tell the two apart
    // by the status alone.
    EXPECT_FALSE(UserNotification::create(0, 0, *prim::dict({{kAlertHeaderKey, "one too many"}}), &error));
    EXPECT_EQ(error, kInvalidContents);
    for (auto& alert : shownAlerts) EXPECT_EQ(alert->cancel(), kOK);
    // The cancels go out without replies, so wait until the hub has handled them before posting
    // again.
    EXPECT_TRUE(tessel::testing::waitFor([] { return copyShownAlerts().empty(); }, 10s));
    // The returned pointer is a temporary, so this alert is taken down again when the statement
    // ends.
    EXPECT_TRUE(UserNotification::create(0, 0, *prim::dict({{kAlertHeaderKey, "room again"}})));
}

} // namespace
