#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/energyledger/energyledger.h"

namespace tessel::energyledger {
namespace {

// The ledger is one file for the whole root: each case counts from none.
class EnergyLedgerTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove(eventsFilePath()); }
};

TEST_F(EnergyLedgerTest, EventsAreKeptInOrderWithTheirPayload) {
    EXPECT_TRUE(readEvents().empty());
    auto payload = prim::Dictionary::make();
    payload->set("Scan", prim::boolean(true));
    payload->set("SessionID", prim::str("com.test-1"));
    logRegisteredEvent(35, "LEScanRequest", payload);
    PLLogRegisteredEvent(35, "LEScanStateEvent", nullptr);
    PLLogRegisteredEvent(35, nullptr, payload.get()); // dropped

    auto events = readEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].category, 35);
    EXPECT_EQ(events[0].name, "LEScanRequest");
    EXPECT_EQ(events[0].payload->getBool("Scan"), true);
    EXPECT_EQ(events[0].payload->getString("SessionID"), "com.test-1");
    EXPECT_EQ(events[1].name, "LEScanStateEvent");
    EXPECT_TRUE(events[1].payload->empty());
}

TEST_F(EnergyLedgerTest, TwoProcessesWritingLoseNothing) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    for (int i = 0; i < 20; ++i) logRegisteredEvent(35, child == 0 ? "child" : "parent", prim::Dictionary::make());
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(readEvents().size(), 40u);
}

} // namespace
} // namespace tessel::energyledger
