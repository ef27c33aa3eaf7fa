// The message agent against the stand-in message service (a process of its
// own): it subscribes with "Start", again after the service went away,
// turns "MessageAdded" into messages and passes "MessageUpdated" on, and a
// malformed event gives the defaults.
#include "bluetooth/server/services/map/map_agent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace hw = tessel::hopwire;
using namespace std::chrono_literals;

// The two dates lie 31 years of 365 days and 8 leap days apart: 11323 days of 86400 seconds make
// 978307200. Subtracting this turns a 1970-based time into the 2001-based one that hw::Date::make
// takes here.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Deliveries come in while the test thread polls the counts, so both sides go through the mutex.
struct RecordingListener final : MAPMessageListener {
    std::mutex mu;
    std::vector<MAPMessage> added;
    std::vector<std::pair<std::string, std::string>> updated;

    void messageAdded(std::unique_ptr<MAPMessage> m) override {
        std::lock_guard<std::mutex> g(mu);
        // Stores a copy, because the unique_ptr frees the message when this call returns.
        added.push_back(*m);
    }
    void messageUpdated(const std::string& source, const std::string& body) override {
        std::lock_guard<std::mutex> g(mu);
        updated.emplace_back(source, body);
    }
    size_t addedCount() {
        std::lock_guard<std::mutex> g(mu);
        return added.size();
    }
    size_t updatedCount() {
        std::lock_guard<std::mutex> g(mu);
        return updated.size();
    }
};

// Builds the expected text in the machine's own time zone, so the tests hold in whatever zone they
// run. Eight digits, a "T" and six digits make 15 characters, which with the terminating zero fill
// the 16 bytes exactly.
std::string localTime(time_t seconds) {
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
    return text;
}

class MAPAgentTest : public ::testing::Test {
protected:
    // Starts the helper with the script it is to play and waits for its "ready" line. A failed
    // ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void serve(const std::string& script) {
        service_.emplace("kelpserv-map-test", std::vector<std::string>{}, std::nullopt,
                         tessel::testing::HelperProcess::Output::Standard, script);
        ASSERT_EQ(service_->readLine(), "ready");
    }
    void TearDown() override {
        // The agent is ended through shutdown() and not deleted here. It goes before the service
        // is killed and while listener_, which it was given as a plain pointer, still exists.
        if (agent_ != nullptr) agent_->shutdown();
        if (service_) service_->kill();
    }

    RecordingListener listener_;
    MAPAgent* agent_ = nullptr;
    std::optional<tessel::testing::HelperProcess> service_;
};

TEST_F(MAPAgentTest, StartsAndTurnsTheServicesEventsIntoMessages) {
    // Fields are separated by tabs: source identifier, seconds since 1970, sender, title and body.
    // A "~" leaves the field out of the event, which is how the second message comes to have
    // nothing but its source.
    ASSERT_NO_FATAL_FAILURE(serve("wait\tStart\n"
                                  "added\tsvc-1\t1500000000.25\tAnn Smith\tHi\tSee you & bye\n"
                                  "added\tsvc-2\t~\t~\t~\t~\n"
                                  "event\tMessageDeleted\n"
                                  "updated\tsvc-1\tchanged\n"
                                  "updated\t~\t~\n"));
    agent_ = new MAPAgent(&listener_);
    EXPECT_EQ(service_->readLine(), "received Start");
    // The two updates stand last in the script, so once both have arrived the added messages
    // before them are there too.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return listener_.updatedCount() == 2; }, 20s));
    std::lock_guard<std::mutex> g(listener_.mu);
    ASSERT_EQ(listener_.added.size(), 2u) << "the unknown event is ignored";
    const MAPMessage& full = listener_.added[0];
    // The agent gives no handle; the profile numbers a message when it stores it.
    EXPECT_EQ(full.handle, 0u);
    // The quarter second of 1500000000.25 is dropped.
    EXPECT_EQ(full.dateTime, localTime(1500000000));
    EXPECT_EQ(full.sender, "Ann Smith");
    EXPECT_EQ(full.originator.displayName, "Ann Smith");
    EXPECT_EQ(full.originator.familyName, "Ann Smith");
    EXPECT_TRUE(full.originator.phones.empty());
    EXPECT_EQ(full.subject, "Hi");
    EXPECT_EQ(full.body, "See you & bye");
    // The size is the body's byte count: "See you & bye" has 13.
    EXPECT_EQ(full.size, 13u);
    EXPECT_TRUE(full.hasBody);
    EXPECT_FALSE(full.read);
    EXPECT_EQ(full.sourceIdentifier, "svc-1");
    EXPECT_EQ(full.language, "UNKNOWN");
    const MAPMessage& bare = listener_.added[1];
    EXPECT_EQ(bare.subject, "");
    EXPECT_EQ(bare.body, "");
    EXPECT_EQ(bare.size, 0u);
    // A missing body still counts as a body, an empty one.
    EXPECT_TRUE(bare.hasBody);
    EXPECT_EQ(bare.dateTime, localTime(0)) << "a missing date counts as 0";
    EXPECT_EQ(listener_.updated[0], (std::pair<std::string, std::string>("svc-1", "changed")));
    EXPECT_EQ(listener_.updated[1], (std::pair<std::string, std::string>("", "")));
}

TEST_F(MAPAgentTest, SubscribesAgainWhenTheServiceWentAway) {
    ASSERT_NO_FATAL_FAILURE(serve("wait\tStart\ndrop\nwait\tStart\t2\nadded\tsvc-9\t~\tBob\t~\tback\n"));
    // One agent serves the whole test. The second "received Start" therefore comes from its own
    // renewed subscription, and the message "back" can reach the listener only through that.
    agent_ = new MAPAgent(&listener_);
    EXPECT_EQ(service_->readLine(), "received Start");
    EXPECT_EQ(service_->readLine(), "dropped 1");
    EXPECT_EQ(service_->readLine(), "received Start") << "after the interruption";
    ASSERT_TRUE(tessel::testing::waitFor([&] { return listener_.addedCount() == 1; }, 20s));
    std::lock_guard<std::mutex> g(listener_.mu);
    EXPECT_EQ(listener_.added[0].body, "back");
}

TEST_F(MAPAgentTest, TheCurrentTimeIsLocalTimeText) {
    ASSERT_NO_FATAL_FAILURE(serve(""));
    agent_ = new MAPAgent(&listener_);
    const time_t before = std::time(nullptr);
    char now[16];
    // Filled with 'x' so that the zero at index 15 must have been written by currentTime.
    std::memset(now, 'x', sizeof now);
    agent_->currentTime(now);
    const time_t after = std::time(nullptr);
    EXPECT_EQ(now[15], '\0');
    const std::string text = now;
    // The second may change between the two clock readings, so the text of either is accepted.
    EXPECT_TRUE(text == localTime(before) || text == localTime(after)) << text;
}

// What "MessageAdded" makes of arguments of other types, or none.
TEST(MAPServiceEvents, MalformedArgumentsGiveTheDefaults) {
    // Each key holds a value of another type than the event should carry, such as text for the
    // date and bytes for the body.
    auto wrong = hw::Dictionary::make();
    wrong->setString("kDate", "yesterday");
    wrong->setInt64("kSender", 5);
    wrong->setUInt64("kTitle", 6);
    wrong->set("kBody", hw::Data::make(std::vector<uint8_t>{'h', 'i'}));
    wrong->setInt64("kHandle", 7);
    auto huge = hw::Dictionary::make();
    // 1e300 is finite but far beyond int64_t, and converting such a double, or a NaN, to an
    // integer is undefined in C++. Both must be caught before the conversion.
    huge->set("kDate", hw::Date::make(1e300));
    auto nan = hw::Dictionary::make();
    nan->set("kDate", hw::Date::make(std::nan("")));
    auto early = hw::Dictionary::make();
    // Becomes 521692800.9999 seconds after 2001. Moved back to 1970 it must be cut to 1500000000,
    // not rounded up to the next second.
    early->set("kDate", hw::Date::make(1500000000.9999 - kSecondsFrom1970To2001));
    const std::string epoch = localTime(0);
    struct Case {
        const char* what;
        hw::Ref<hw::Object> args;
        std::string date;
    } cases[] = {
        {"wrong types", wrong, epoch},
        {"a date past 64 bits", huge, epoch},
        {"not a number", nan, epoch},
        {"no arguments", nullptr, epoch},
        {"not a dictionary", hw::String::make("MessageAdded"), epoch},
        {"the fraction dropped", early, localTime(1500000000)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::unique_ptr<MAPMessage> m = MAPMessageFromAddedEvent(k.args);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->dateTime, k.date);
        EXPECT_EQ(m->dateTime.size(), 15u);
        EXPECT_EQ(m->sender, "");
        EXPECT_EQ(m->subject, "");
        EXPECT_EQ(m->body, "");
        EXPECT_EQ(m->sourceIdentifier, "");
        EXPECT_TRUE(m->hasBody);
    }
    // A year past 9999 (or one the C library cannot hold) is shown as the
    // epoch, so the text keeps its 15 characters.
    for (int64_t seconds : {int64_t{253402300800}, int64_t{900000000000000000}, int64_t{-900000000000000000}}) {
        char text[16];
        std::memset(text, 'x', sizeof text);
        MAPFormatLocalTime(seconds, text);
        EXPECT_EQ(std::string(text), epoch) << seconds;
    }
    char text[16];
    // East of UTC this moment already falls in the year 10000 and is shown as the epoch, so just
    // the length is checked.
    MAPFormatLocalTime(253402300799, text); // the last second of 9999 (UTC)
    EXPECT_EQ(std::strlen(text), 15u);
    // Events by name; a null name or listener is nothing.
    RecordingListener listener;
    // The identifier and the body have the wrong types, yet the update is still passed on, with
    // two empty strings.
    MAPDeliverServiceEvent("MessageUpdated", wrong, &listener);
    MAPDeliverServiceEvent("MessageAdded", nullptr, &listener);
    MAPDeliverServiceEvent("messageadded", nullptr, &listener);
    MAPDeliverServiceEvent(nullptr, nullptr, &listener);
    MAPDeliverServiceEvent("MessageAdded", nullptr, nullptr);
    // Only the second call counts: names are compared with their case, and a missing name delivers
    // nothing.
    EXPECT_EQ(listener.addedCount(), 1u);
    ASSERT_EQ(listener.updatedCount(), 1u);
    EXPECT_EQ(listener.updated[0], (std::pair<std::string, std::string>("", "")));
}

} // namespace
} // namespace kelp
