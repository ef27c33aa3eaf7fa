/*
 * Exercises reports and events through the public functions, with real files under the root, the
 * notification system and the service queue. Some tests write the stored files by hand to check
 * what the readers skip, and one injects from a forked child to show that the state is shared
 * through the files. Fetches complete on another thread, so the tests wait on an atomic counter
 * that the completion raises last, and only then look at what it stored.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/malaise/malaise.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace {

using namespace tessel;

// The stored files outlive a single test, so events are cleared before and after each one.
// Resetting also turns the service back on for the next test after one that switched it off.
class MalaiseTest : public ::testing::Test {
protected:
    void SetUp() override {
        malaise::resetForTesting();
        // resetForTesting does not touch the reports, so they need their own call.
        malaise::clearSentReports();
    }
    void TearDown() override { malaise::resetForTesting(); }
    // The identifier stays 0, which lets injectEvent assign the next one. The nested details let
    // the fetch tests check that a dictionary inside an event survives storage.
    static malaise::Event event(uint64_t code, std::string reason) {
        malaise::Event e;
        e.className = "wifi";
        e.code = code;
        e.reason = std::move(reason);
        e.details = prim::dict({{"impact-flags", 4}});
        return e;
    }
};

TEST_F(MalaiseTest, SentReportsAreReadBackWithTheirQualifiersInOrder) {
    auto quality = malaise::Report::create("com.corvex.wifimanager.link-quality");
    ASSERT_TRUE(quality);
    // The value comes first and the qualifier number second: this sets qualifier 0 to 1, and the
    // third call sets it to 0.
    quality->setQualifier(1, 0);
    quality->setQualifier(0x0011223344ffULL, 1);
    quality->setQualifier(0, 0); // replaces the first value of qualifier 0
    EXPECT_TRUE(quality->send());
    // A report without qualifiers is stored as a bare name and must read back with an empty map.
    EXPECT_TRUE(malaise::Report::create("com.corvex.wifimanager.trigger-disconnect")->send());

    const std::vector<malaise::SentReport> expected = {
        {"com.corvex.wifimanager.link-quality", {{0, 0}, {1, 0x0011223344ffULL}}},
        {"com.corvex.wifimanager.trigger-disconnect", {}},
    };
    EXPECT_EQ(malaise::copySentReports(), expected);
    malaise::clearSentReports();
    EXPECT_TRUE(malaise::copySentReports().empty());
}

TEST_F(MalaiseTest, ReportNamesThatWouldBreakTheRecordAreRefused) {
    for (const char* name : {"", "two words", "tab\tname", "line\nbreak"})
        EXPECT_FALSE(malaise::Report::create(name)) << name;
    // These two lines pin the length limit: 256 bytes is the longest name accepted.
    EXPECT_FALSE(malaise::Report::create(std::string(257, 'a')));
    EXPECT_TRUE(malaise::Report::create(std::string(256, 'a')));
}

// Records written by anything else than a report (a damaged or hand-made
// file) are skipped whole; the well-formed ones around them are kept.
TEST_F(MalaiseTest, RecordsThatNoReportWritesAreSkipped) {
    const auto file = tessel::paths::resolve("var/malaise/reports");
    std::filesystem::create_directories(file.parent_path());
    // The bad lines fail in turn for a field without '=', a value with a trailing letter, a
    // qualifier that is not a number, a space in the name, an empty name before the tab, and the
    // 0x7f control character. One bad field drops the whole record, so "trailing.text" does not
    // come back without its qualifier.
    std::ofstream(file, std::ofstream::trunc) << "good.first\t1=2\n"
                                                 "no.value\t5\n"
                                                 "trailing.text\t5=7x\n"
                                                 "letters.qualifier\tq=7\n"
                                                 "two words\t1=2\n"
                                                 "\t1=2\n"
                                                 "del\x7fname\n"
                                                 "good.second\n";
    const std::vector<malaise::SentReport> expected = {{"good.first", {{1, 2}}}, {"good.second", {}}};
    EXPECT_EQ(malaise::copySentReports(), expected);
    EXPECT_FALSE(malaise::Report::create("del\x7fname"));
}

// An event without a positive identifier is none; the others stay.
TEST_F(MalaiseTest, StoredEventsWithoutAnIdentifierAreSkipped) {
    const auto file = tessel::paths::resolve("var/malaise/events.plist");
    std::filesystem::create_directories(file.parent_path());
    // Identifiers 0, -4 and a missing one must all be skipped, which leaves the entry with code 4.
    auto list = prim::array({prim::dict({{"identifier", 0}, {"code", 1}}), prim::dict({{"identifier", -4}, {"code", 2}}),
                             prim::dict({{"code", 3}}), prim::dict({{"identifier", 5}, {"code", 4}})});
    // Written as XML although injectEvent writes binary, so this also checks that loading does not
    // depend on the plist format.
    ASSERT_TRUE(prim::writePlistFile(file, *list, prim::PlistFormat::XML).ok());
    std::atomic<int> calls{0};
    std::vector<uint64_t> codes;
    // State 100 and a maximum of 10 exceed anything stored here, so neither limit can be what
    // hides the bad entries.
    malaise::fetchEventSeries(100, 10, [&](int32_t, const std::vector<malaise::Event>& events) {
        for (const auto& e : events) codes.push_back(e.code);
        // Raised after the codes are stored, so once the wait sees 1 the vector is complete and
        // can be read without a lock.
        ++calls;
    }, 0);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return calls == 1; }));
    EXPECT_EQ(codes, std::vector<uint64_t>{4});
}

TEST_F(MalaiseTest, AnInjectedEventIsAnnouncedWithItsIdentifierAsTheState) {
    int token = 0;
    ASSERT_EQ(notify::registerCheck(malaise::kWiFiTriggerDisconnectNotification, &token), notify::kOK);
    bool changed = false;
    // Uses up that first true, so a change seen after the injection can only come from a later
    // post.
    ASSERT_EQ(notify::check(token, &changed), notify::kOK); // the first check is always true
    const uint64_t id = malaise::injectEvent(event(7, "dns"));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(notify::check(token, &changed), notify::kOK);
    EXPECT_TRUE(changed);
    uint64_t state = 0;
    EXPECT_EQ(notify::getState(token, &state), notify::kOK);
    EXPECT_EQ(state, id);
    notify::cancel(token);
}

TEST_F(MalaiseTest, SeriesFetchGivesTheEventsUpToTheStateNewestFirstAtMostTheCount) {
    std::vector<uint64_t> ids;
    // The identifiers are collected rather than assumed, and the cases below index them: ids[8]
    // belongs to code 9 and ids[2] to code 3.
    for (uint64_t code = 1; code <= 9; ++code) ids.push_back(malaise::injectEvent(event(code, "r")));
    struct Case {
        uint64_t state;
        uint32_t max;
        std::vector<uint64_t> codes;
    };
    // The cases cover a maximum that cuts off the oldest two events, a state that hides the newest
    // six, a maximum of one, and a state of 0 that matches nothing but still completes with kOK.
    const Case cases[] = {
        {ids[8], 7, {9, 8, 7, 6, 5, 4, 3}},
        {ids[2], 7, {3, 2, 1}},
        {ids[8], 1, {9}},
        {0, 7, {}},
    };
    for (const auto& c : cases) {
        std::mutex m;
        std::vector<uint64_t> codes;
        std::atomic<int> calls{0};
        // Starts at a value that is neither kOK nor kNotAvailable, so a completion that left it
        // unset would show.
        int32_t result = -1;
        malaise::fetchEventSeries(c.state, c.max, [&](int32_t r, const std::vector<malaise::Event>& events) {
            std::lock_guard lock(m);
            result = r;
            for (const auto& e : events) codes.push_back(e.code);
            ++calls;
        }, -2);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return calls == 1; }));
        // The counter is raised while the completion still holds the mutex. Taking it here waits
        // until the completion has finished with these locals, which go away at the end of each
        // pass.
        std::lock_guard lock(m);
        EXPECT_EQ(result, malaise::kOK);
        EXPECT_EQ(codes, c.codes) << "state " << c.state << " max " << c.max;
    }
}

TEST_F(MalaiseTest, LatestFetchCompletesOnceWithTheNewestEventOrNone) {
    std::atomic<int> calls{0};
    // Starts true, so the check below passes only if the completion really received a null event.
    std::atomic<bool> sawEvent{true};
    ASSERT_TRUE(malaise::fetchLatestEvents(1, [&](int32_t r, const malaise::Event* e) {
        EXPECT_EQ(r, malaise::kOK);
        sawEvent = e != nullptr;
        ++calls;
    }, -2));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return calls == 1; }));
    EXPECT_FALSE(sawEvent);

    malaise::injectEvent(event(3, "first"));
    malaise::injectEvent(event(5, "second"));
    std::mutex m;
    std::string reason;
    int64_t impact = 0;
    ASSERT_TRUE(malaise::fetchLatestEvents(1, [&](int32_t, const malaise::Event* e) {
        std::lock_guard lock(m);
        if (e) {
            // The fields are copied out here because the event pointer is valid only during the
            // completion.
            reason = e->reason;
            impact = e->details ? e->details->getInt("impact-flags").value_or(0) : 0;
        }
        ++calls;
    }, -2));
    // The counter is shared with the first fetch, so the second completion brings it to 2.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return calls == 2; }));
    std::lock_guard lock(m);
    EXPECT_EQ(reason, "second");
    EXPECT_EQ(impact, 4);
    // A refused request returns false and never calls its completion, so there is nothing to wait
    // for.
    EXPECT_FALSE(malaise::fetchLatestEvents(0, [](int32_t, const malaise::Event*) {}, -2));
    EXPECT_FALSE(malaise::fetchLatestEvents(1, nullptr, -2));
}

TEST_F(MalaiseTest, WithoutTheServiceReportsAreDroppedAndFetchesGiveTheirDefaults) {
    const tessel::testing::FileMark logMark(log::logFilePath());
    // With an event stored, the empty series below must come from the missing service and not from
    // an empty file.
    malaise::injectEvent(event(1, "kept"));
    malaise::setServiceAvailableForTesting(false);
    EXPECT_FALSE(malaise::Report::create("com.corvex.wifimanager.auto-join-scan")->send());
    EXPECT_TRUE(malaise::copySentReports().empty());
    // The completion fails the test if it ever runs, as a refusal has to be silent.
    EXPECT_FALSE(malaise::fetchLatestEvents(1, [](int32_t, const malaise::Event*) { ADD_FAILURE(); }, -2));
    std::atomic<int> calls{0};
    std::atomic<int32_t> result{0};
    // Starts at 99 so that the 0 expected below has to be written by the completion.
    std::atomic<size_t> count{99};
    // The highest possible state would match the kept event if the service were available. Unlike
    // the latest-event fetch, this one still completes, with kNotAvailable.
    malaise::fetchEventSeries(~0ULL, 7, [&](int32_t r, const std::vector<malaise::Event>& events) {
        result = r;
        count = events.size();
        ++calls;
    }, -2);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return calls == 1; }));
    EXPECT_EQ(result, malaise::kNotAvailable);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return logMark.has("malaise service not available"); }));
}

} // namespace

namespace {

// The process standing for the service is not the one that fetches: an
// event injected by a child process reaches this one's fetch, details and
// all, and the next identifier follows it.
TEST_F(MalaiseTest, AnEventInjectedByAnotherProcessIsFetchedHere) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither runs the parent's exit handlers nor carries on
    // with the remaining tests.
    if (child == 0) {
        auto e = event(3, "from the service");
        // A nonzero identifier is stored as given, even in an empty file where the next one would
        // be 1.
        e.identifier = 41;
        malaise::injectEvent(std::move(e));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells a normal exit from a death by signal. Whether the injection worked shows only in the
    // fetch below.
    ASSERT_TRUE(WIFEXITED(status));
    std::mutex m;
    std::string reason;
    uint64_t id = 0;
    int64_t impact = 0;
    std::atomic<int> calls{0};
    ASSERT_TRUE(malaise::fetchLatestEvents(1, [&](int32_t, const malaise::Event* e) {
        std::lock_guard lock(m);
        if (e) {
            reason = e->reason;
            id = e->identifier;
            impact = e->details ? e->details->getInt("impact-flags").value_or(0) : 0;
        }
        ++calls;
    }, -2));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return calls == 1; }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(reason, "from the service");
        EXPECT_EQ(id, 41u);
        EXPECT_EQ(impact, 4);
    }
    // This process learns of 41 only from the file, so 42 shows that numbering carries on across
    // processes.
    EXPECT_EQ(malaise::injectEvent(event(1, "next")), 42u);
}

} // namespace
