// The purge extension's own rules: urgencies, their ages and cut-off dates,
// the request and reply dictionaries, and what the handler does when the
// mail application is not there.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "mail/extensions/quilltrim/mail_purge_broker_handler.h"
#include "platform/foundation/gnd_calendar.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/purgebroker/purgebroker_extension.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

TEST(QuilltrimUrgencyTest, NamesAndAgesFollowTheTable) {
    // The expected values are spelled out again here and not taken from the handler's table, so a
    // change to that table has to be made in both places.
    struct Row {
        int32_t urgency;
        const char* name; // null: no name
        int64_t purge;
        int64_t periodic;
    };
    // Besides the six defined urgencies, 5 and -2 lie just outside either end and INT32_MIN is the
    // extreme; an unknown one has no name but still gets an age.
    const Row rows[] = {
        {-1, "kPurgeBrokerUrgencyUndefined", kMFPurgeAgeNoLimit, kMFPurgeAgeNoLimit},
        {0, "kPurgeBrokerUrgencyNone", kMFPurgeAgeNoLimit, kMFPurgeAgeNoLimit},
        {1, "kPurgeBrokerUrgencyLow", 30, 365},
        {2, "kPurgeBrokerUrgencyMed", 14, 180},
        {3, "kPurgeBrokerUrgencyHigh", 7, 90},
        {4, "kPurgeBrokerUrgencySpecialCase", 1, 45},
        {5, nullptr, kMFPurgeAgeNoLimit, kMFPurgeAgeNoLimit},
        {-2, nullptr, kMFPurgeAgeNoLimit, kMFPurgeAgeNoLimit},
        {INT32_MIN, nullptr, kMFPurgeAgeNoLimit, kMFPurgeAgeNoLimit},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.urgency);
        auto name = MFPurgeBrokerUrgencyName(row.urgency);
        // The null check has to come first: building a std::string from a null pointer is
        // undefined.
        if (row.name) EXPECT_EQ(name, std::string(row.name));
        else EXPECT_EQ(name, std::nullopt);
        EXPECT_EQ(MFPurgeAgeForUrgency(row.urgency, false), row.purge);
        EXPECT_EQ(MFPurgeAgeForUrgency(row.urgency, true), row.periodic);
    }
}

TEST(QuilltrimUrgencyTest, CutOffIsCalendarDaysBeforeNowAndNoLimitIsTheEarliestDate) {
    const double now = gnd::GndDateNow();
    // These are the eight limited ages of the urgency table, for purges now and periodic ones
    // together.
    for (int64_t age : {1, 7, 14, 30, 45, 90, 180, 365}) {
        SCOPED_TRACE(age);
        // Asks the calendar directly, so the comparison below checks the handler's step from 1970
        // seconds to 2001 seconds and back.
        auto expected = gnd::GndCalendar::currentCalendar()->dateByAddingUnitValueToDate(gnd::GndCalendarUnitDay, -age, now);
        ASSERT_TRUE(expected);
        auto cutoff = MFPurgeCutoffDateForAge(age, now);
        // The same instant is expected, give or take floating-point rounding.
        EXPECT_DOUBLE_EQ(cutoff->secondsSinceUnixEpoch(), *expected);
        // Whole days, give or take a change of summer time.
        EXPECT_NEAR(now - cutoff->secondsSinceUnixEpoch(), double(age) * 86400, 3600);
    }
    // Subtracting 2^63 - 1 days cannot be done: the cut-off is the earliest
    // date, 0001-01-01, before every message there is.
    auto unlimited = MFPurgeCutoffDateForAge(kMFPurgeAgeNoLimit, now);
    // Compares the date part only; the next check pins the exact second.
    EXPECT_EQ(unlimited->description().substr(0, 10), MFPurgeDistantPast()->description().substr(0, 10));
    // 730485 days of 86400 seconds before 2001 is -63113904000, and adding the 978307200 seconds
    // between 1970 and 2001 gives this value.
    EXPECT_DOUBLE_EQ(unlimited->secondsSinceUnixEpoch(), -62135596800.0);
    // A default time_point is the start of 1970. Where the system clock counts nanoseconds in 64
    // bits it reaches only about 292 years either way, so year 1 does not fit, and a conversion
    // that wrapped round could land after 1970.
    EXPECT_LT(unlimited->timePoint(), std::chrono::system_clock::time_point{});
    // An age far past the calendar's reach, or a negative one, is no limit.
    EXPECT_DOUBLE_EQ(MFPurgeCutoffDateForAge(int64_t(1) << 40, now)->secondsSinceUnixEpoch(), -62135596800.0);
    // Subtracting -3 days would otherwise give a cut-off three days ahead of now.
    EXPECT_DOUBLE_EQ(MFPurgeCutoffDateForAge(-3, now)->secondsSinceUnixEpoch(), -62135596800.0);
}

TEST(QuilltrimDictionaryTest, RequestTargetsAndRepliesFollowTheBrokersKeys) {
    using purgebroker::kPurgeBrokerAmount;
    using purgebroker::kPurgeBrokerVolume;
    // The volume expected wherever a request gives no usable text for one.
    const std::string mount = mail::mf_defaultVolumeMountPoint().string();
    // One request with the target and the volume that should be read from it; what names the row
    // in a failure message.
    struct Row {
        const char* what;
        prim::Ref<prim::Dictionary> request;
        int64_t target;
        std::string volume;
    };
    // Unusable amounts come in three forms, a text, a fraction and a number past 64 bits, and each
    // must read as 0. INT64_MAX is the largest that still passes unchanged.
    const Row rows[] = {
        {"both keys", prim::dict({{kPurgeBrokerVolume, "/private/var"}, {kPurgeBrokerAmount, 4096}}), 4096, "/private/var"},
        {"no volume", prim::dict({{kPurgeBrokerAmount, 1}}), 1, mount},
        {"no request", nullptr, 0, mount},
        {"empty", prim::Dictionary::make(), 0, mount},
        {"volume not a text", prim::dict({{kPurgeBrokerVolume, 5}}), 0, mount},
        {"amount a text", prim::dict({{kPurgeBrokerAmount, "100"}}), 0, mount},
        {"amount not whole", prim::dict({{kPurgeBrokerAmount, 1.5}}), 0, mount},
        {"largest target", prim::dict({{kPurgeBrokerAmount, INT64_MAX}}), INT64_MAX, mount},
        {"amount past 64 bits", prim::dict({{kPurgeBrokerAmount, prim::Number::fromUInt(UINT64_MAX)}}), 0, mount},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(MFPurgeBrokerRequestTarget(row.request), row.target);
        // 12345 is in none of the requests, so a reply that copied the request's amount would be
        // noticed.
        auto reply = MFPurgeBrokerReply(row.request, 12345);
        // Exactly two keys: nothing else from the request may leak into the reply.
        EXPECT_EQ(reply->size(), 2u);
        EXPECT_EQ(reply->getString(kPurgeBrokerVolume), row.volume);
        EXPECT_EQ(reply->getInt(kPurgeBrokerAmount), 12345);
        // Written as a binary property list and read back by the broker's own reader, which shows
        // that the reply has the form it accepts.
        auto bytes = prim::writePlist(*reply, prim::PlistFormat::Binary);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(purgebroker::PurgeBrokerReadReply(*bytes));
    }
    EXPECT_EQ(MFPurgeBrokerByteText(0), "0 (0 bytes)");
    // The units are decimal: 1500000 / 1000000 is 1.5 MB, where units of 1024 would give about
    // 1.4.
    EXPECT_EQ(MFPurgeBrokerByteText(1500000), "1500000 (1.5 MB)");
}

// Reads the log of the test process itself, since the handler runs inside it here and not as a
// separate program.
std::string logText() {
    std::ifstream in(log::logFilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(QuilltrimHandlerTest, RegistersItsServiceOnceAndAnswersPurgeableBelowHighWithoutTheApplication) {
    // The service name is logged with a plain %@, not marked public, and the checks below need to
    // see its text.
    log::setShowPrivateValues(true);
    MailPurgeBrokerHandler handler;
    EXPECT_EQ(handler.serviceName(), "com.corvex.quillon.PurgeBroker");
    handler.beginRequestWithExtensionContext({"/bin/Quilltrim"});
    // Fetches the registered callbacks by name, so the test can call them as PurgeBroker would,
    // without a host process.
    auto callbacks = purgebroker::PurgeBrokerExtensionCallbacksForService(handler.serviceName());
    ASSERT_TRUE(callbacks);
    // All three are checked to be set, as cancel and notify are called directly below.
    ASSERT_TRUE(callbacks->cancel && callbacks->notify && callbacks->periodicPurge);
    callbacks->cancel();
    callbacks->notify(prim::Dictionary::make());
    // A second registration under the same name is refused and logged.
    MailPurgeBrokerHandler second;
    // The first handler still holds the name at this point, which is what makes the registration
    // fail.
    second.beginRequestWithExtensionContext({"/bin/Quilltrim"});
    EXPECT_NE(logText().find("#PurgeBroker Failed to register com.corvex.quillon.PurgeBroker with PurgeBroker"),
              std::string::npos);

    // A baseline, because the log may already hold connection errors from other tests; only a rise
    // in the count would matter.
    const size_t connectionErrors = count(logText(), "#PurgeBroker Error estabilishing remote proxy");
    // These are the defined urgencies below High; at 3 the handler would start asking the
    // application.
    for (int32_t urgency : {-1, 0, 1, 2}) {
        SCOPED_TRACE(urgency);
        auto reply = callbacks->purgeable(urgency, prim::dict({{purgebroker::kPurgeBrokerVolume, "/v"}}));
        EXPECT_EQ(reply->getInt(purgebroker::kPurgeBrokerAmount), 0);
        EXPECT_EQ(reply->getString(purgebroker::kPurgeBrokerVolume), "/v");
    }
    // Nobody serves the storage protocol here, yet no connection was tried.
    EXPECT_EQ(count(logText(), "#PurgeBroker Error estabilishing remote proxy"), connectionErrors);
    // A connection error would have cancelled the token, so this confirms by a second route that
    // none occurred.
    EXPECT_FALSE(handler.connectionErrorToken()->isCanceled());
    // The registered callbacks point at the local handler, so they are taken out before it is
    // destroyed.
    purgebroker::PurgeBrokerUnregisterExtensionCallbacks(handler.serviceName());
}

TEST(QuilltrimHandlerTest, WithoutTheApplicationEveryAskingCallbackEndsWithZeroAndTheErrorLogged) {
    log::setShowPrivateValues(true);
    MailPurgeBrokerHandler handler;
    const auto started = std::chrono::steady_clock::now();
    // Nothing serves the storage protocol, so the proxy's error block cancels the token, the token
    // cancels the future, and the wait ends with 0.
    EXPECT_EQ(handler._purgeableSpaceForUrgency(3), 0);
    EXPECT_TRUE(handler.connectionErrorToken()->isCanceled());
    // The token stays cancelled: later waits end at once.
    auto reply = handler.purgeReply(3, prim::dict({{purgebroker::kPurgeBrokerAmount, 1000}}));
    EXPECT_EQ(reply->getInt(purgebroker::kPurgeBrokerAmount), 0);
    // A null request is allowed: its target reads as 0 and the reply names the default mount
    // point.
    EXPECT_EQ(handler.periodicPurgeReply(4, nullptr)->getInt(purgebroker::kPurgeBrokerAmount), 0);
    EXPECT_EQ(handler._purgeableSpaceForUrgency(4), 0);
    // One limit for all four calls, the first of which meets the connection error while the other
    // three start on a cancelled token.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // Read once, after the last call, so the checks below look at the same text.
    const std::string text = logText();
    EXPECT_NE(text.find("#PurgeBroker Error estabilishing remote proxy"), std::string::npos) << text;
    EXPECT_NE(text.find("#PurgeBroker Error waiting for reclaimableSpacePromise"), std::string::npos) << text;
    EXPECT_NE(text.find("#PurgeBroker Error waiting for reclaimedSpacePromise"), std::string::npos) << text;
    // The target of 1000 comes from the request's amount, and the name from the row for urgency 3.
    EXPECT_NE(text.find("#PurgeBroker Purge initiated with urgency: kPurgeBrokerUrgencyHigh and target: 1000"),
              std::string::npos) << text;
    // The space at the end belongs to the message's format. The second pair is the target, 0
    // because the request was null.
    EXPECT_NE(text.find("#PurgeBroker Periodic Purge finished [4:kPurgeBrokerUrgencySpecialCase] reclaimed 0 (0 bytes) / "
                        "0 (0 bytes) "),
              std::string::npos) << text;
}

} // namespace
} // namespace tessel::quillon
