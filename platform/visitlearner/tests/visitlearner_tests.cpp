#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/dispatch.h"
#include "platform/visitlearner/visitlearner.h"

namespace vl = tessel::visitlearner;
namespace geo = tessel::geoposition;
namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;
using namespace std::chrono_literals;

namespace {

struct Answer {
    std::vector<int64_t> types;
    bool error = false;
};

Answer await(const std::function<void(vl::VLLocationsHandler)>& ask) {
    auto done = dispatch::Semaphore::create(0);
    auto answer = std::make_shared<Answer>();
    ask([answer, done](const std::vector<vl::VLLocationOfInterest>* places, const prim::Error* error) {
        answer->error = error != nullptr;
        if (places)
            for (const auto& p : *places) answer->types.push_back(p.type);
        done->signal();
    });
    EXPECT_TRUE(done->wait(dispatch::timeFromNow(5s)));
    return *answer;
}

class VisitLearnerTest : public ::testing::Test {
protected:
    void TearDown() override { vl::routine::reset(); }
};

TEST_F(VisitLearnerTest, PlacesByDistanceAndVisitDate) {
    vl::routine::addPlace({0, geo::Location(0, 0), 100});
    vl::routine::addPlace({1, geo::Location(0, 0.01), 50}); // about 1.1 km east
    auto* m = vl::VLRoutineManager::defaultManager();
    ASSERT_NE(m, nullptr);
    const geo::Location here(0, 0.001);
    EXPECT_EQ(await([&](auto h) { m->fetchLocationsOfInterestWithinDistanceOfLocationWithHandler(200, here, h); }).types,
              std::vector<int64_t>{0});
    EXPECT_EQ(await([&](auto h) { m->fetchLocationsOfInterestWithinDistanceOfLocationWithHandler(2000, here, h); }).types,
              (std::vector<int64_t>{0, 1}));
    auto since = prim::date(60);
    EXPECT_EQ(await([&](auto h) { m->fetchLocationsOfInterestVisitedSinceDateWithHandler(since.get(), h); }).types,
              std::vector<int64_t>{0});
}

TEST_F(VisitLearnerTest, AFailedQueryAndAMissingService) {
    vl::routine::addPlace({0, geo::Location(0, 0), 0});
    auto* m = vl::VLRoutineManager::defaultManager();
    vl::routine::failQuery(2);
    auto first = await([&](auto h) { m->fetchLocationsOfInterestVisitedSinceDateWithHandler(nullptr, h); });
    auto second = await([&](auto h) { m->fetchLocationsOfInterestVisitedSinceDateWithHandler(nullptr, h); });
    EXPECT_FALSE(first.error);
    EXPECT_TRUE(second.error);
    EXPECT_TRUE(second.types.empty());
    vl::routine::setAvailable(false);
    EXPECT_EQ(vl::VLRoutineManager::defaultManager(), nullptr);
}

TEST_F(VisitLearnerTest, LateAnswersComeAfterTheDelay) {
    vl::routine::setReplyDelay(100ms);
    auto* m = vl::VLRoutineManager::defaultManager();
    auto done = dispatch::Semaphore::create(0);
    m->fetchLocationsOfInterestVisitedSinceDateWithHandler(nullptr, [done](auto*, auto*) { done->signal(); });
    EXPECT_FALSE(done->wait(dispatch::timeFromNow(20ms)));
    EXPECT_TRUE(done->wait(dispatch::timeFromNow(5s)));
}

} // namespace
