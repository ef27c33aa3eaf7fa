// The card drag's velocity window.
#include "mail/app/scenes/cards/mf_velocity_integrator.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessel::quillon {
namespace {

using tv::TVPoint;

struct FakeClock {
    double now = 100.0;
    MFVelocityClock clock() {
        return [this] { return now; };
    }
};

struct WindowCase {
    const char* name;
    std::vector<TVPoint> points; // one per step
    double step;                 // seconds between samples
    double afterLast;            // seconds from the last sample to the read
    size_t samples;
    MFVector velocity;
    MFVector offset;
};

TEST(VelocityIntegrator, WindowsAndVelocities) {
    std::vector<TVPoint> many;
    for (int i = 0; i < 25; ++i) many.push_back({0, double(i * 10)});
    const WindowCase cases[] = {
        {"empty", {}, 0.1, 0.0, 0, {0, 0}, {0, 0}},
        {"one sample", {{10, 10}}, 0.1, 1.0, 1, {0, 0}, {0, 0}},
        // Two samples 0.1 s apart read at once: 10 pt over 0.1 s. The first
        // sample has no predecessor, so only the second step counts.
        {"two samples", {{0, 0}, {0, 10}}, 0.1, 0.0, 2, {0, 100}, {0, 10}},
        // Near-duplicates refresh the last sample only.
        // The oldest sample was refreshed at 0.1 s, so 20 pt over 0.2 s.
        {"duplicates kept out", {{0, 0}, {4, 4}, {0, 20}, {4.9, 24.9}}, 0.1, 0.0, 2, {0, 100}, {0, 20}},
        {"exactly five counts", {{0, 0}, {5, 0}}, 0.5, 0.0, 2, {10, 0}, {5, 0}},
        // 25 samples: the window holds the last 20 (y = 50 .. 240); its
        // total is the last point minus the one before the oldest (240 - 40).
        {"window of twenty", many, 0.01, 0.0, 20, {0, 200 / 0.19}, {0, 240}},
        // The finger stops: the oldest timestamp ages and the velocity falls.
        {"held still decays", {{0, 0}, {0, 50}}, 0.1, 0.9, 2, {0, 50.0}, {0, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MFVelocityIntegrator integrator(clock.clock());
        for (size_t i = 0; i < c.points.size(); ++i) {
            if (i) clock.now += c.step;
            integrator.addTouchLocation(c.points[i]);
        }
        clock.now += c.afterLast;
        EXPECT_EQ(integrator.samples().size(), c.samples);
        EXPECT_NEAR(integrator.velocity().dx, c.velocity.dx, 1e-6);
        EXPECT_NEAR(integrator.velocity().dy, c.velocity.dy, 1e-6);
        EXPECT_NEAR(integrator.offset().dx, c.offset.dx, 1e-9);
        EXPECT_NEAR(integrator.offset().dy, c.offset.dy, 1e-9);
    }
}

TEST(VelocityIntegrator, SameInstantGivesNoVelocity) {
    FakeClock clock;
    MFVelocityIntegrator integrator(clock.clock());
    integrator.addTouchLocation({0, 0});
    integrator.addTouchLocation({0, 40});
    EXPECT_EQ(integrator.velocity(), (MFVector{0, 0}));
}

TEST(VelocityIntegrator, DuplicateRefreshesTimestampOnly) {
    FakeClock clock;
    MFVelocityIntegrator integrator(clock.clock());
    integrator.addTouchLocation({10, 10});
    clock.now += 2;
    integrator.addTouchLocation({12, 13});
    ASSERT_EQ(integrator.samples().size(), 1u);
    EXPECT_EQ(integrator.samples().front()->timestamp(), clock.now);
    EXPECT_EQ(integrator.samples().front()->point(), (TVPoint{10, 10}));
    EXPECT_EQ(integrator.totalTranslation(), (MFVector{0, 0}));
}

TEST(VelocityIntegrator, ResetStartsOver) {
    FakeClock clock;
    MFVelocityIntegrator integrator(clock.clock());
    integrator.addTouchLocation({0, 0});
    clock.now += 0.1;
    integrator.addTouchLocation({0, 100});
    integrator.reset();
    EXPECT_EQ(integrator.offset(), (MFVector{0, 0}));
    EXPECT_EQ(integrator.velocity(), (MFVector{0, 0}));
    EXPECT_EQ(integrator.totalTranslation(), (MFVector{0, 0}));
    // The offset now measures from the first location after the reset, and
    // the step from the old samples is not carried over.
    integrator.addTouchLocation({0, 300});
    EXPECT_EQ(integrator.velocity(), (MFVector{0, 0}));
    clock.now += 0.5;
    integrator.addTouchLocation({0, 320});
    EXPECT_EQ(integrator.offset(), (MFVector{0, 20}));
    EXPECT_NEAR(integrator.velocity().dy, 40.0, 1e-9);
}

TEST(VelocityIntegratorDataPoint, TranslationDistinctnessAndDescription) {
    FakeClock clock;
    auto first = _MFVelocityIntegratorDataPoint::sampleWithPointPreviousSample({3, 4}, nullptr, clock.clock());
    EXPECT_EQ(first->translation(), (MFVector{0, 0}));
    auto second = _MFVelocityIntegratorDataPoint::sampleWithPointPreviousSample({10, -6}, first, clock.clock());
    EXPECT_EQ(second->translation(), (MFVector{7, -10}));
    EXPECT_TRUE(first->isSampleDistinctFromTouchLocation({8, 4}));
    EXPECT_TRUE(first->isSampleDistinctFromTouchLocation({3, -1}));
    EXPECT_FALSE(first->isSampleDistinctFromTouchLocation({7.9, 8.9}));
    EXPECT_NE(second->description().find("translation: 7,-10 point: {10, -6}"), std::string::npos)
        << second->description();
    _MFVelocityIntegratorDataPoint plain;
    EXPECT_EQ(plain.point(), (TVPoint{0, 0}));
    EXPECT_EQ(plain.translation(), (MFVector{0, 0}));
}

} // namespace
} // namespace tessel::quillon
