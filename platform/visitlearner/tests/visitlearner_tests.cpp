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
    EXPECT_TRUE(done->wait(dispatch::timeFromNow(5s))) << "no answer within 5 s";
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

TEST_F(VisitLearnerTest, APlaceAtExactlyTheDistanceOrVisitedAtExactlyTheDateCounts) {
    const geo::Location here(0, 0);
    const geo::Location there(0, 0.01);
    const double apart = there.distanceFromLocation(here);
    vl::routine::addPlace({1, there, 100});
    vl::routine::addPlace({0, here, -5}); // before the reference date
    auto* m = vl::VLRoutineManager::defaultManager();
    ASSERT_NE(m, nullptr);

    struct DistanceCase {
        const char* name;
        double metres;
        std::vector<int64_t> types;
    } distances[] = {
        {"exactly the distance", apart, {1, 0}},
        {"a metre short", apart - 1, {0}},
        {"none at all", 0, {0}},
    };
    for (const auto& c : distances) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(await([&](auto h) { m->fetchLocationsOfInterestWithinDistanceOfLocationWithHandler(c.metres, here, h); })
                      .types,
                  c.types);
    }

    struct DateCase {
        const char* name;
        prim::Ref<prim::Date> since; // null: no date given
        std::vector<int64_t> types;
    } dates[] = {
        {"at the last visit", prim::date(100), {1}},
        {"a second after it", prim::date(101), {}},
        {"no date: from the reference date", nullptr, {1}},
        {"before the earlier visit", prim::date(-10), {1, 0}},
    };
    for (const auto& c : dates) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(await([&](auto h) { m->fetchLocationsOfInterestVisitedSinceDateWithHandler(c.since.get(), h); }).types,
                  c.types);
    }
}

TEST_F(VisitLearnerTest, ClearAndResetForgetWhatTheServiceWasTold) {
    auto* m = vl::VLRoutineManager::defaultManager();
    ASSERT_NE(m, nullptr);
    auto all = [&] { return await([&](auto h) { m->fetchLocationsOfInterestVisitedSinceDateWithHandler(nullptr, h); }); };

    vl::routine::addPlace({0, geo::Location(0, 0), 1});
    vl::routine::clearPlaces();
    EXPECT_TRUE(all().types.empty()) << "cleared places are gone";

    vl::routine::addPlace({0, geo::Location(0, 0), 1});
    vl::routine::failQuery(1);
    vl::routine::setReplyDelay(std::chrono::hours(1));
    vl::routine::setAvailable(false);
    vl::routine::reset();
    ASSERT_EQ(vl::VLRoutineManager::defaultManager(), m) << "available again";
    // An answer an hour late would miss await's bound; a failure would be an error.
    const Answer after = all();
    EXPECT_FALSE(after.error);
    EXPECT_TRUE(after.types.empty());
}

TEST_F(VisitLearnerTest, AQueryWithoutAHandlerIsAnsweredToNobody) {
    vl::routine::addPlace({0, geo::Location(0, 0), 1});
    auto* m = vl::VLRoutineManager::defaultManager();
    m->fetchLocationsOfInterestVisitedSinceDateWithHandler(nullptr, nullptr);
    m->fetchLocationsOfInterestWithinDistanceOfLocationWithHandler(10, geo::Location(0, 0), nullptr);
    // The service goes on answering those who asked with a handler.
    EXPECT_EQ(await([&](auto h) { m->fetchLocationsOfInterestVisitedSinceDateWithHandler(nullptr, h); }).types,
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
