#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/malaisefeed/malaisefeed.h"

namespace tessel::malaisefeed {
namespace {

struct Answer {
    prim::Ref<prim::Dictionary> card;
    int64_t error = 0;
};

Answer ask(const prim::Dictionary* options, int64_t kind = 1) {
    auto feed = NetworkPerformanceFeed::initWithWorkspace(
        AnalyticsWorkspace::initWorkspaceWithService(kMalaiseAnalyticsServiceEndpoint));
    EXPECT_TRUE(feed);
    auto queue = dispatch::Queue::create("malaisefeed.tests.reply");
    feed->setQueue(queue);
    std::promise<Answer> done;
    feed->fullScorecardForOptionsReply(kind, options, [&](const prim::Dictionary* card, const prim::Error* error) {
        EXPECT_TRUE(queue->isCurrent());
        done.set_value({prim::Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(card)),
                        error ? error->code() : 0});
    });
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
}

TEST(MalaiseFeedTest, QueriesAnswerWhatThePublisherSet) {
    clearScorecards();
    auto card = prim::dict({{"identifier", "Home-0:1:2:3:4:5"}, {"bytesIn", 100}});
    ASSERT_TRUE(setHistoricalScorecard("Home-0:1:2:3:4:5", card.get()));
    ASSERT_TRUE(setInstantScorecard(prim::array({prim::dict({{"identifier", "x-0:1:2:3:4:5"}, {"rttAvg", 12.5}})}).get()));

    auto historical = [](const char* q) {
        return prim::dict({{kMalaiseAnalyticsServiceNetworkAttachmentHistorical, q}});
    };
    auto found = ask(historical("Home-0:1:2:3:4:5").get());
    ASSERT_TRUE(found.card);
    EXPECT_EQ(found.card->getArray("historical")->get<prim::Dictionary>(0)->getInt("bytesIn"), 100);

    EXPECT_EQ(ask(historical("Other-0:1:2:3:4:6").get()).error, kMalaiseFeedErrorNoScorecard);
    auto instant = ask(prim::dict({{kMalaiseAnalyticsServiceNetworkAttachmentInstant,
                                    kMalaiseAnalyticsServiceNetworkAttachmentCurrent}})
                           .get());
    ASSERT_TRUE(instant.card);
    EXPECT_EQ(instant.card->getArray("instant")->size(), 1u);
    EXPECT_EQ(ask(historical("Home-0:1:2:3:4:5").get(), 2).error, kMalaiseFeedErrorBadRequest);
    EXPECT_EQ(ask(prim::dict({{"other", 1}}).get()).error, kMalaiseFeedErrorBadRequest);

    ASSERT_TRUE(setInstantScorecard(nullptr));
    EXPECT_EQ(ask(prim::dict({{kMalaiseAnalyticsServiceNetworkAttachmentInstant,
                               kMalaiseAnalyticsServiceNetworkAttachmentCurrent}})
                      .get())
                  .error,
              kMalaiseFeedErrorNoScorecard);
}

prim::Ref<prim::Dictionary> historical(const std::string& q) {
    return prim::dict({{kMalaiseAnalyticsServiceNetworkAttachmentHistorical, q}});
}

TEST(MalaiseFeedTest, RemovedCardsMissingOptionsAndADamagedFileAnswerNothing) {
    clearScorecards();
    ASSERT_TRUE(setHistoricalScorecard("A", prim::dict({{"bytesIn", 1}}).get()));
    ASSERT_TRUE(setHistoricalScorecard("B", prim::dict({{"bytesIn", 2}}).get()));
    ASSERT_TRUE(setHistoricalScorecard("A", nullptr));
    EXPECT_EQ(ask(historical("A").get()).error, kMalaiseFeedErrorNoScorecard);
    ASSERT_TRUE(ask(historical("B").get()).card) << "the other card stays";
    EXPECT_EQ(ask(nullptr).error, kMalaiseFeedErrorBadRequest);

    // A file of another shape holds no card, and a publisher starts afresh.
    std::ofstream(scorecardsPath(), std::ofstream::trunc) << "<plist><array/></plist>";
    EXPECT_EQ(ask(historical("B").get()).error, kMalaiseFeedErrorNoScorecard);
    ASSERT_TRUE(setHistoricalScorecard("C", prim::dict({{"bytesIn", 3}}).get()));
    EXPECT_TRUE(ask(historical("C").get()).card);
}

TEST(MalaiseFeedTest, NoQueueKeepsTheFeedsOwn) {
    clearScorecards();
    auto feed = NetworkPerformanceFeed::initWithWorkspace(
        AnalyticsWorkspace::initWorkspaceWithService(kMalaiseAnalyticsServiceEndpoint));
    ASSERT_TRUE(feed);
    auto queue = dispatch::Queue::create("malaisefeed.tests.kept");
    feed->setQueue(queue);
    feed->setQueue(nullptr);
    std::promise<bool> onQueue;
    feed->fullScorecardForOptionsReply(1, historical("A").get(), [&](const prim::Dictionary*, const prim::Error*) {
        onQueue.set_value(queue->isCurrent());
    });
    auto f = onQueue.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

// Publishers in parallel (threads here, processes in the system) each keep
// their change.
TEST(MalaiseFeedTest, ParallelPublishersLoseNoCard) {
    clearScorecards();
    constexpr int kEach = 40;
    auto publish = [](const std::string& prefix) {
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(setHistoricalScorecard(prefix + std::to_string(i), prim::dict({{"bytesIn", i}}).get()));
    };
    std::thread a(publish, "a"), b(publish, "b");
    a.join();
    b.join();
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(ask(historical(prefix + std::to_string(i)).get()).card) << prefix << i;
}

TEST(MalaiseFeedTest, NoServiceNoWorkspace) {
    setServiceAvailableForTesting(false);
    EXPECT_FALSE(AnalyticsWorkspace::initWorkspaceWithService(kMalaiseAnalyticsServiceEndpoint));
    setServiceAvailableForTesting(true);
    EXPECT_TRUE(AnalyticsWorkspace::initWorkspaceWithService(kMalaiseAnalyticsServiceEndpoint));
    EXPECT_FALSE(AnalyticsWorkspace::initWorkspaceWithService("other"));
    EXPECT_FALSE(NetworkPerformanceFeed::initWithWorkspace(nullptr));
}

} // namespace
} // namespace tessel::malaisefeed
