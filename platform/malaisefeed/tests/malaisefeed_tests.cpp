#include <gtest/gtest.h>

#include <chrono>
#include <future>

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
