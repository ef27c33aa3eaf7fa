// The broker's records, guidance and the reading of purge requests.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "platform/primlib/plist.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/purgebroker/purgebroker_extension.h"

namespace tessel::purgebroker {
namespace {

// The broker keeps every amount for the life of the process: each run of
// the case pushes for a service of its own, which no earlier run named.
TEST(PurgeBrokerTest, KeepsOnlyWellFormedPurgeableAmounts) {
    static int run = 0;
    // Gives "well-formed.1" on the first run and "well-formed.2" on the next, so the check below
    // that nothing is stored yet also holds under repeated runs.
    const std::string id = "well-formed." + std::to_string(++run);
    EXPECT_FALSE(PurgeBrokerUpdatePurgeable(nullptr));
    // The temporary dictionary lives until the end of the full expression, so the raw pointer from
    // get() stays valid for the whole call.
    EXPECT_FALSE(PurgeBrokerUpdatePurgeable(prim::dict({{kPurgeBrokerID, ""}, {kPurgeBrokerVolume, "/"}, {kPurgeBrokerAmount, 1}}).get()));
    EXPECT_FALSE(PurgeBrokerUpdatePurgeable(prim::dict({{kPurgeBrokerID, id}, {kPurgeBrokerVolume, "/"}, {kPurgeBrokerAmount, -1}}).get()));
    EXPECT_FALSE(PurgeBrokerUpdatePurgeable(prim::dict({{kPurgeBrokerID, id}, {kPurgeBrokerAmount, 5}}).get()));
    // Asked after the refusals that used this identifier: a refused record must leave no amount
    // behind, not even a partial one.
    EXPECT_EQ(PurgeBrokerPurgeableAmount(id), std::nullopt);
    ASSERT_TRUE(PurgeBrokerUpdatePurgeable(
        prim::dict({{kPurgeBrokerID, id}, {kPurgeBrokerVolume, "/"}, {kPurgeBrokerAmount, 5}, {kPurgeBrokerUrgency, 3}}).get()));
    EXPECT_EQ(PurgeBrokerPurgeableAmount(id), 5u);
    EXPECT_EQ(PurgeBrokerCopyPurgeableInfo(id)->getInt(kPurgeBrokerUrgency), 3);
}

TEST(PurgeBrokerTest, GuidanceFollowsTheVolumesFreeSpace) {
    // The override is shared by the whole process, so it is cleared first to have the guidance
    // come from the disk's real free space.
    PurgeBrokerSetGuidanceForTesting(std::nullopt);
    // How full the disk is differs between machines, so only the presence of an answer is checked
    // here; the exact bands have their own test below.
    auto small = PurgeBrokerRequestCacheableSpaceGuidance("a", "/", 2, 1);
    EXPECT_TRUE(small->getString(kPurgeBrokerGuidance).has_value());
    EXPECT_EQ(PurgeBrokerLastGuidanceUrgency(), 2);
    // Growth beyond any disk never expands; an unreadable volume neither.
    EXPECT_EQ(PurgeBrokerRequestCacheableSpaceGuidance("a", "/", 1, INT64_MAX)->getString(kPurgeBrokerGuidance),
              std::string(kPurgeBrokerGuidanceDoNotExpandCache));
    EXPECT_EQ(PurgeBrokerRequestCacheableSpaceGuidance("a", "/no/such/volume", 1, 1)->getString(kPurgeBrokerGuidance),
              std::string(kPurgeBrokerGuidanceDoNotExpandCache));
    // The override wins over the measured space: a growth of one byte gets the evicting answer
    // however much room the disk has.
    PurgeBrokerSetGuidanceForTesting(kPurgeBrokerGuidanceWillEvictLowerPriority);
    EXPECT_EQ(PurgeBrokerRequestCacheableSpaceGuidance("a", "/", 1, 1)->getString(kPurgeBrokerGuidance),
              std::string(kPurgeBrokerGuidanceWillEvictLowerPriority));
    // Left set, the override would decide the answers in later tests. The checks above are
    // non-fatal, so this line is reached even when one of them fails.
    PurgeBrokerSetGuidanceForTesting(std::nullopt);
}

TEST(PurgeBrokerTest, ReadsRequestsAndRefusesMalformedOnes) {
    struct Case {
        const char* name;
        prim::Ref<prim::Value> value;
        bool ok;
    };
    // Only the identifier is required. The other keys may be absent, but one that is present must
    // have the right type: the text "7", the fraction 1.5 and the number 1 for a flag each refuse
    // the whole request instead of being converted.
    const Case cases[] = {
        {"whole", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerCutoffDate, 100}, {kPurgeBrokerTarget, 7}, {kPurgeBrokerPeriodic, true}}), true},
        {"identifier only", prim::dict({{kPurgeBrokerID, "s"}}), true},
        {"date object", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerCutoffDate, prim::date(0)}}), true},
        {"no identifier", prim::dict({{kPurgeBrokerTarget, 7}}), false},
        {"text target", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerTarget, "7"}}), false},
        {"fractional target", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerTarget, 1.5}}), false},
        {"number as flag", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerPeriodic, 1}}), false},
        {"not a dictionary", prim::Ref<prim::Value>(prim::String::make("s")), false},
    };
    for (const auto& c : cases) {
        // The parser takes bytes, so each value goes through the binary writer first; the whole
        // request is read once more from XML below, which shows that both encodings are accepted.
        auto bytes = prim::writePlist(*c.value, prim::PlistFormat::Binary);
        ASSERT_TRUE(bytes) << c.name;
        auto request = PurgeBrokerParseRequest(*bytes);
        EXPECT_EQ(request.has_value(), c.ok) << c.name;
    }
    auto whole = PurgeBrokerParseRequest(*prim::writePlist(*cases[0].value, prim::PlistFormat::XML));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->service, "s");
    // A plain number is taken as it is, 100 staying 100, whereas a date object is converted to
    // seconds since 1970.
    EXPECT_EQ(whole->cutoffDate, 100);
    EXPECT_EQ(whole->target, 7);
    EXPECT_TRUE(whole->periodic);
    // Only the first six bytes of a binary property list's header, so the input looks like the
    // right format but ends before any content.
    const uint8_t junk[] = {'b', 'p', 'l', 'i', 's', 't'};
    EXPECT_FALSE(PurgeBrokerParseRequest(junk));
}

// The reply to a purge request is the handler's own return value, and std::nullopt means that no
// handler is registered, which a caller can tell from a handler that freed 0 bytes.
TEST(PurgeBrokerTest, RequestsGoToTheHandlerOfTheirService) {
    PurgeRequest seen;
    int token = PurgeBrokerRegisterPurgeHandler("svc", [&](const PurgeRequest& r) {
        seen = r;
        return int64_t(42);
    });
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"other", 0, 0, false}), std::nullopt);
    // The braces fill the request in the order service, cutoff date, target, periodic, so 9 is the
    // target seen below. The handler has run by the time the call returns, which lets the test
    // read its copy at once.
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"svc", 5, 9, true}), 42);
    EXPECT_EQ(seen.target, 9);
    EXPECT_TRUE(seen.periodic);
    // The handler holds a reference to the local variable above, so it has to be unregistered
    // before the test returns; a later request for "svc" would otherwise write to a dead object.
    PurgeBrokerUnregisterPurgeHandler(token);
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"svc", 5, 9, true}), std::nullopt);
}

// The fixed identifier is fine under repeated runs, because the amount is read only after both
// pushes and the last push decides it: 9, neither the earlier 5 nor the sum 14.
TEST(PurgeBrokerTest, ALaterAmountReplacesTheEarlierOne) {
    ASSERT_TRUE(PurgeBrokerUpdatePurgeable(prim::dict({{kPurgeBrokerID, "later"}, {kPurgeBrokerVolume, "/"}, {kPurgeBrokerAmount, 5}}).get()));
    ASSERT_TRUE(PurgeBrokerUpdatePurgeable(prim::dict({{kPurgeBrokerID, "later"}, {kPurgeBrokerVolume, "/"}, {kPurgeBrokerAmount, 9}}).get()));
    EXPECT_EQ(PurgeBrokerPurgeableAmount("later"), 9u);
    EXPECT_FALSE(PurgeBrokerCopyPurgeableInfo("later")->getInt(kPurgeBrokerUrgency)) << "no urgency given this time";
}

// The guidance by what is left after the growth: 2 GiB or more expands,
// 512 MiB or more evicts lower priorities, less does not expand. The
// margins keep other writers of the disk from moving a case across a line.
TEST(PurgeBrokerTest, TheGuidanceBandsByTheSpaceLeftAfterTheGrowth) {
    PurgeBrokerSetGuidanceForTesting(std::nullopt);
    struct statvfs st {};
    ASSERT_EQ(::statvfs("/", &st), 0);
    // f_bavail counts the blocks open to ordinary users in units of f_frsize. Both are widened
    // before multiplying so that the product is computed in 64 bits.
    const int64_t free = int64_t(st.f_bavail) * int64_t(st.f_frsize);
    constexpr int64_t kMiB = 1 << 20, kGiB = int64_t(1) << 30, kMargin = 64 * kMiB;
    // Below 2 GiB + 128 MiB (2176 MiB) the test is skipped. At that limit the first band case
    // still asks for a growth of 2176 - 2048 - 64 = 64 MiB, so it stays a real growth and not a
    // shrinking one.
    if (free < 2 * kGiB + 2 * kMargin) GTEST_SKIP() << "too little free space on / to place every band";
    // With 10 GiB (10240 MiB) free, the "just leaving 2 GiB" case grows by 10240 - 2048 - 64 =
    // 8128 MiB and leaves 2112, which expands; the next grows by 8256 and leaves 1984, which
    // evicts. INT64_MIN is the edge case for arithmetic, since free space minus it does not fit in
    // int64_t.
    struct Case {
        const char* name;
        std::string service;
        int64_t bytes;
        const char* guidance;
    } cases[] = {
        {"well inside the space", "a", 1, kPurgeBrokerGuidanceCanExpandCache},
        {"a shrinking cache", "a", -kGiB, kPurgeBrokerGuidanceCanExpandCache},
        {"the most shrinking", "a", INT64_MIN, kPurgeBrokerGuidanceCanExpandCache},
        {"just leaving 2 GiB", "a", free - 2 * kGiB - kMargin, kPurgeBrokerGuidanceCanExpandCache},
        {"leaving under 2 GiB", "a", free - 2 * kGiB + kMargin, kPurgeBrokerGuidanceWillEvictLowerPriority},
        {"leaving over 512 MiB", "a", free - 512 * kMiB - kMargin, kPurgeBrokerGuidanceWillEvictLowerPriority},
        {"leaving 400 MiB", "a", free - 400 * kMiB, kPurgeBrokerGuidanceDoNotExpandCache},
        {"no service named", "", 1, kPurgeBrokerGuidanceDoNotExpandCache},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PurgeBrokerRequestCacheableSpaceGuidance(c.service, "/", 1, c.bytes)->getString(kPurgeBrokerGuidance),
                  std::string(c.guidance));
    }
}

// A magnitude of 1e16 still fits in int64_t, whose limit is about 9.2e18, so these dates must be
// refused by a tighter bound than mere overflow. Both signs are tried, as a check on one side
// would miss the other.
TEST(PurgeBrokerTest, ARequestNeedsANamedServiceAndADateOfThisWorld) {
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> value;
        bool ok;
    } cases[] = {
        {"an empty identifier", prim::dict({{kPurgeBrokerID, ""}}), false},
        {"a date far past any calendar", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerCutoffDate, prim::date(1e16)}}), false},
        {"a date before any calendar", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerCutoffDate, prim::date(-1e16)}}), false},
        {"a date as text", prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerCutoffDate, "today"}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes to the dictionary reader directly, without the detour through property list bytes.
        EXPECT_EQ(PurgeBrokerRequestFromDictionary(*c.value).has_value(), c.ok);
    }
    auto dated = PurgeBrokerRequestFromDictionary(*prim::dict({{kPurgeBrokerID, "s"}, {kPurgeBrokerCutoffDate, prim::date(0)}}));
    ASSERT_TRUE(dated);
    // Date objects count from their own reference date, so date 0 becomes exactly the offset
    // between that date and 1970; a result of 0 would mean that the conversion was left out.
    EXPECT_EQ(dated->cutoffDate, int64_t(prim::Date::kReferenceToUnix)) << "seconds since 1970";
}

// Each registration has its own token, and a token removes only the handler it was given for. The
// owner of a replaced handler can therefore unregister late without taking away its successor.
TEST(PurgeBrokerTest, ALaterHandlerOfAServiceReplacesTheEarlierOneAndItsTokenNoLongerCounts) {
    int first = PurgeBrokerRegisterPurgeHandler("replaced", [](const PurgeRequest&) { return int64_t(1); });
    int second = PurgeBrokerRegisterPurgeHandler("replaced", [](const PurgeRequest&) { return int64_t(2); });
    int other = PurgeBrokerRegisterPurgeHandler("kept", [](const PurgeRequest&) { return int64_t(3); });
    EXPECT_NE(first, second);
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"replaced", 0, 0, false}), 2);
    PurgeBrokerUnregisterPurgeHandler(first);
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"replaced", 0, 0, false}), 2) << "the earlier token took nothing";
    PurgeBrokerUnregisterPurgeHandler(second);
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"replaced", 0, 0, false}), std::nullopt);
    // Removing the handlers of one service must leave those of other services alone.
    EXPECT_EQ(PurgeBrokerSendPurgeRequest({"kept", 0, 0, false}), 3);
    PurgeBrokerUnregisterPurgeHandler(other);
}

} // namespace
} // namespace tessel::purgebroker

namespace tessel::purgebroker {
namespace {

TEST(PurgeBrokerExtensionTest, RegistrationNeedsANameTheTwoAmountCallbacksAndAFreeName) {
    auto amount = [](int32_t, const prim::Ref<prim::Dictionary>&) { return prim::Dictionary::make(); };
    // Only the first two callbacks are set. The three null ones are optional, as the registration
    // below with this set succeeds.
    PurgeBrokerExtensionCallbacks full{amount, amount, nullptr, nullptr, nullptr};
    EXPECT_EQ(PurgeBrokerRegisterExtensionCallbacks({"", {}}, full), -1);
    EXPECT_EQ(PurgeBrokerRegisterExtensionCallbacks({"s", {}}, {amount, nullptr, nullptr, nullptr, nullptr}), -1);
    // Neither refused attempt may leave an entry behind, or the valid registration that follows
    // would fail on a taken name.
    EXPECT_FALSE(PurgeBrokerExtensionCallbacksForService("s"));
    EXPECT_EQ(PurgeBrokerRegisterExtensionCallbacks({"s", {}}, full), 0);
    // A second registration under a taken name is refused, unlike purge handlers, where the later
    // one replaces the earlier.
    EXPECT_EQ(PurgeBrokerRegisterExtensionCallbacks({"s", {}}, full), -1);
    EXPECT_TRUE(PurgeBrokerExtensionCallbacksForService("s"));
    // Frees the name in the process-wide table, which the check for an absent "s" above relies on
    // when the test is repeated.
    PurgeBrokerUnregisterExtensionCallbacks("s");
    EXPECT_FALSE(PurgeBrokerExtensionCallbacksForService("s"));
}

TEST(PurgeBrokerExtensionTest, RequestsAndRepliesAreReadOnlyAsTheirDictionaries) {
    auto bytesOf = [](const prim::Value& v) { return prim::writePlist(v, prim::PlistFormat::Binary).value(); };
    const std::vector<uint8_t> none;
    // No bytes at all read as an empty request, while the same empty input is refused as a reply
    // at the end of this test.
    auto empty = PurgeBrokerReadRequest(none);
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)->size(), 0u);
    EXPECT_FALSE(PurgeBrokerReadRequest(bytesOf(*prim::String::make("x"))));
    const std::string junk = "not a property list";
    EXPECT_FALSE(PurgeBrokerReadRequest(std::vector<uint8_t>(junk.begin(), junk.end())));
    auto request = PurgeBrokerReadRequest(bytesOf(*prim::dict({{kPurgeBrokerAmount, 7}})));
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)->getInt(kPurgeBrokerAmount), 7);

    struct Row {
        const char* what;
        prim::Ref<prim::Value> reply;
        bool read;
    };
    // A reply may leave out amount and volume, but one that is given must have the right type, and
    // an amount must not be negative.
    const Row rows[] = {
        {"amount and volume", prim::dict({{kPurgeBrokerAmount, 5}, {kPurgeBrokerVolume, "/"}}), true},
        {"empty dictionary", prim::Dictionary::make(), true},
        {"negative amount", prim::dict({{kPurgeBrokerAmount, -5}}), false},
        {"amount a text", prim::dict({{kPurgeBrokerAmount, "5"}}), false},
        {"volume a number", prim::dict({{kPurgeBrokerVolume, 1}}), false},
        {"an array", prim::Array::make(), false},
    };
    for (const auto& row : rows) EXPECT_EQ(PurgeBrokerReadReply(bytesOf(*row.reply)).has_value(), row.read) << row.what;
    EXPECT_FALSE(PurgeBrokerReadReply(none));
}

} // namespace
} // namespace tessel::purgebroker
