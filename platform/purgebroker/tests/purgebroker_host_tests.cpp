// The broker's host side running a purge extension program, one process per
// request: only a program the root's policy names a purge service is run to
// its answer; its replies, and each way a request can fail.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/base/paths.h"
#include "platform/base/program_answer.h"
#include "platform/primlib/plist.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/purgebroker/purgebroker_extension.h"
#include "platform/security/security.h"

namespace tessel::purgebroker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every test in this file runs this one program; what it answers depends on the service name
// passed along, such as "test.purge" or "test.purge.slow".
fs::path extension() { return paths::program("purgebroker_test_extension"); }

// The extension's "com.corvex.private.PurgeBroker" value in the root's
// policy; none: no entry for it.
void entitle(const prim::Ref<prim::Value>& value) {
    const fs::path security = paths::resolve("System/Library/Security");
    fs::create_directories(security);
    auto entitlements = prim::Dictionary::make();
    // A null value leaves the Entitlements dictionary in place but empty, so the program still has
    // a policy entry that grants nothing.
    if (value) entitlements->set(kPurgeBrokerEntitlement, value);
    auto policy = prim::Dictionary::make();
    // Policy entries are keyed by the program's resolved path. fs::canonical throws if the program
    // does not exist, so a missing test extension shows up here.
    policy->set(fs::canonical(extension()).string(), prim::dict({{"Entitlements", entitlements}}));
    // A failed ASSERT returns from this helper only, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE; without that a test would go on under the previous policy.
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    // The file is written whole for each case and then reloaded, so no entitlement from an earlier
    // case stays in force.
    security::reloadPolicy();
}

prim::Ref<prim::Value> strings(std::initializer_list<const char*> values) {
    auto list = prim::Array::make();
    for (const char* v : values) list->append(prim::String::make(v));
    return list;
}

// The cases cover both accepted shapes of the entitlement, a single string and a list holding the
// service string. A boolean true grants nothing, and neither does a list with only near matches.
TEST(PurgeBrokerHostTest, OnlyAProgramEntitledAsAPurgeServiceIsAsked) {
    const struct {
        const char* name;
        prim::Ref<prim::Value> value;
        bool asked;
    } cases[] = {
        {"no entitlement", nullptr, false},
        {"a client only", prim::String::make("CLIENT_ENTITLEMENT"), false},
        {"a list without the service", strings({"CLIENT_ENTITLEMENT", "SERVICE"}), false},
        {"a yes that is no text", prim::Boolean::get(true), false},
        {"the service", prim::String::make(kPurgeBrokerServiceEntitlement), true},
        {"a list with the service", strings({"CLIENT_ENTITLEMENT", kPurgeBrokerServiceEntitlement}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(entitle(c.value));
        // Urgency 2 makes the extension answer 1000 * 2 = 2000, an amount that can only come from
        // its purgeable callback having run.
        auto reply = PurgeBrokerHostRequest(extension(), "test.purge", PurgeBrokerOperation::Purgeable, 2,
                                            prim::dict({{kPurgeBrokerVolume, "/data"}}));
        if (c.asked) {
            ASSERT_TRUE(reply) << reply.error()->description();
            EXPECT_EQ((*reply)->getInt(kPurgeBrokerAmount), 2000);
        } else {
            // Refusal must come with the not-entitled code, so a launch or answer failure cannot
            // pass for it.
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error()->domain(), kPurgeBrokerErrorDomain);
            EXPECT_EQ(reply.error()->code(), kPurgeBrokerErrorNotEntitled);
        }
    }
}

TEST(PurgeBrokerHostTest, EachOperationGetsItsCallbacksReply) {
    ASSERT_NO_FATAL_FAILURE(entitle(prim::String::make(kPurgeBrokerServiceEntitlement)));
    // One request serves all five operations. The purge callbacks echo the target 12345, while
    // purgeable ignores it and answers 1000 * 3 = 3000 from the urgency, so a mixed-up callback
    // shows in the amount.
    const auto request = prim::dict({{kPurgeBrokerVolume, "/data"}, {kPurgeBrokerTarget, 12345}});
    const struct {
        PurgeBrokerOperation operation;
        std::optional<int64_t> amount;
    } cases[] = {
        {PurgeBrokerOperation::Purgeable, 3000},
        {PurgeBrokerOperation::Purge, 12345},
        {PurgeBrokerOperation::PeriodicPurge, 12345},
        {PurgeBrokerOperation::Cancel, std::nullopt},
        {PurgeBrokerOperation::Notify, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PurgeBrokerOperationName(c.operation));
        auto reply = PurgeBrokerHostRequest(extension(), "test.purge", c.operation, 3, request);
        ASSERT_TRUE(reply) << reply.error()->description();
        // Cancel and notify have no amount: their expected std::nullopt matches what getInt gives
        // for a key that is absent, which differs from an amount of 0.
        EXPECT_EQ((*reply)->getInt(kPurgeBrokerAmount), c.amount);
        if (c.amount) EXPECT_EQ((*reply)->getString(kPurgeBrokerVolume), "/data");
        else EXPECT_EQ((*reply)->size(), 0u);
    }
    // No request is an empty one.
    auto none = PurgeBrokerHostRequest(extension(), "test.purge", PurgeBrokerOperation::Purge, 1, nullptr);
    ASSERT_TRUE(none) << none.error()->description();
    // With neither target nor volume in the request, the extension falls back to 0 and "/", so
    // these values show that the callback was handed an empty dictionary and not null.
    EXPECT_EQ((*none)->getInt(kPurgeBrokerAmount), 0);
    EXPECT_EQ((*none)->getString(kPurgeBrokerVolume), "/");
}

TEST(PurgeBrokerHostTest, EachFailureHasItsError) {
    ASSERT_NO_FATAL_FAILURE(entitle(prim::String::make(kPurgeBrokerServiceEntitlement)));
    // Turns a reply into its error code, with 0 for success. It checks the domain with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    auto codeOf = [](const prim::Result<prim::Ref<prim::Dictionary>>& reply) -> int64_t {
        if (reply) return 0;
        EXPECT_EQ(reply.error()->domain(), kPurgeBrokerErrorDomain);
        return reply.error()->code();
    };
    // The extension starts but has no callbacks under "test.none", so it ends with a failure
    // status, which the host reports as a failed run.
    EXPECT_EQ(codeOf(PurgeBrokerHostRequest(extension(), "test.none", PurgeBrokerOperation::Purge, 1, nullptr)),
              kPurgeBrokerErrorFailed);
    // This service answers an amount of -1. The program itself succeeds, and it is the host's
    // reading of the reply that refuses the negative amount.
    EXPECT_EQ(codeOf(PurgeBrokerHostRequest(extension(), "test.purge.bad", PurgeBrokerOperation::Purgeable, 1, nullptr)),
              kPurgeBrokerErrorBadAnswer);
    // The policy has no entry for this path either, yet the expected error is the launch one and
    // not the missing entitlement.
    EXPECT_EQ(codeOf(PurgeBrokerHostRequest(paths::program("no_such_purge_extension"), "test.purge",
                                            PurgeBrokerOperation::Purge, 1, nullptr)),
              kPurgeBrokerErrorLaunch);
    // One past its time is killed; the request does not wait for it.
    const auto started = std::chrono::steady_clock::now();
    // The slow callback sleeps for a minute against a limit of 500 ms. The 30 s bound below lies
    // between the two: loose enough for a busy machine, yet broken if the host waited for the
    // callback to finish.
    EXPECT_EQ(codeOf(PurgeBrokerHostRequest(extension(), "test.purge.slow", PurgeBrokerOperation::Purgeable, 1, nullptr,
                                            {500ms})),
              kPurgeBrokerErrorTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// The extension's main run by hand: a usage error, input that is no
// dictionary and a service nobody registered each end with their status.
TEST(PurgeBrokerExtensionMainTest, EachWrongStartEndsWithItsStatus) {
    // A well-formed property list whose root is an array, to tell input of the wrong type from
    // input that cannot be parsed; both end with 65.
    const std::vector<uint8_t> array = *prim::writePlist(*prim::Array::make(), prim::PlistFormat::Binary);
    // Purgeable and purge take an urgency as their third argument, cancel and notify take none, so
    // a missing, extra or non-numeric one is a usage error (64). A negative urgency is still a
    // number and is accepted.
    const struct {
        std::vector<std::string> arguments;
        std::vector<uint8_t> input;
        int status; // 0: answered
    } cases[] = {
        {{}, {}, 64},
        {{"test.purge"}, {}, 64},
        {{"test.purge", "purgeable"}, {}, 64},
        {{"test.purge", "purgeable", "1x"}, {}, 64},
        {{"test.purge", "purgeable", ""}, {}, 64},
        {{"test.purge", "purgeable", "1", "2"}, {}, 64},
        {{"test.purge", "cancel", "1"}, {}, 64},
        {{"test.purge", "wipe"}, {}, 64},
        {{"test.purge", "purge", "1"}, {'n', 'o'}, 65},
        {{"test.purge", "notify"}, array, 65},
        {{"test.none", "cancel"}, {}, 69},
        {{"test.purge", "cancel"}, {}, 0},
        {{"test.purge", "purgeable", "-1"}, {}, 0},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        auto ran = process::runProgramForAnswer(extension(), c.arguments, c.input, {30s, 1u << 20});
        if (c.status == 0) {
            ASSERT_EQ(ran.status, process::ProgramAnswer::kAnswered) << ran.why;
            // Read as a request and not as a reply, since a reply with a negative amount is
            // refused: urgency -1 makes the extension answer 1000 * -1 = -1000, which is still a
            // dictionary.
            EXPECT_TRUE(PurgeBrokerReadRequest(ran.bytes)) << "the answer is a dictionary";
        } else {
            EXPECT_EQ(ran.status, process::ProgramAnswer::kFailed) << ran.why;
            EXPECT_NE(ran.why.find("status " + std::to_string(c.status)), std::string::npos) << ran.why;
        }
    }
}

} // namespace
} // namespace tessel::purgebroker
