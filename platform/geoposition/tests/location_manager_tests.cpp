#include <gtest/gtest.h>
#include <chrono>

#include "platform/geoposition/location_manager.h"

#include <unistd.h>

#include <filesystem>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace geo = tessel::geoposition;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBundle = "/System/Library/PrivateFrameworks/Test.framework";

struct Recorder final : geo::LocationManagerDelegate {
    std::vector<geo::Location> fixes;
    std::vector<int32_t> statuses;
    std::vector<int64_t> errors;
    void locationManagerDidUpdateLocations(geo::LocationManager&, const std::vector<geo::Location>& l) override {
        fixes.insert(fixes.end(), l.begin(), l.end());
    }
    void locationManagerDidChangeAuthorizationStatus(geo::LocationManager&, int32_t status) override {
        statuses.push_back(status);
    }
    void locationManagerDidFailWithError(geo::LocationManager&, const prim::Error* error) override {
        errors.push_back(error ? error->code() : 0);
    }
};

class LocationManagerTest : public ::testing::Test {
protected:
    void TearDown() override { geo::positioning::reset(); }
    bool runUntil(const std::function<bool()>& c) { return runloop::RunLoop::current().runUntil(c, 5s); }
};

TEST_F(LocationManagerTest, FixesReachOnlyUpdatingManagersOnTheirRunLoop) {
    auto a = geo::LocationManager::initWithEffectiveBundle(kBundle);
    auto b = geo::LocationManager::initWithEffectiveBundle(kBundle);
    ASSERT_TRUE(a && b);
    Recorder ra, rb;
    a->setDelegate(&ra);
    b->setDelegate(&rb);
    a->setDesiredAccuracy(geo::kLocationAccuracyLeech);
    a->startUpdatingLocation();

    geo::positioning::reportLocation(geo::Location({1, 2}, 30, prim::Date::now().get(), geo::kLocationTypeGPS, 5));
    EXPECT_TRUE(ra.fixes.empty()) << "delivered later, on the run loop";
    ASSERT_TRUE(runUntil([&] { return ra.fixes.size() == 1; }));
    EXPECT_EQ(ra.fixes[0].coordinate().longitude, 2);
    EXPECT_EQ(ra.fixes[0].type(), geo::kLocationTypeGPS);
    EXPECT_EQ(ra.fixes[0].clientLocation().lifespan, 5);
    EXPECT_TRUE(rb.fixes.empty());

    auto requests = geo::positioning::requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].updating);
    EXPECT_EQ(requests[0].desiredAccuracy, geo::kLocationAccuracyLeech);
    EXPECT_FALSE(requests[1].updating);

    a->stopUpdatingLocation();
    geo::positioning::reportError(7, "no fix");
    b->startUpdatingLocation();
    geo::positioning::reportError(8, "no fix");
    ASSERT_TRUE(runUntil([&] { return !rb.errors.empty(); }));
    EXPECT_EQ(rb.errors, std::vector<int64_t>{8});
    EXPECT_TRUE(ra.errors.empty());
}

TEST_F(LocationManagerTest, AuthorisationChangesReachTheBundlesManagers) {
    EXPECT_EQ(geo::LocationManager::authorizationStatusForBundle(kBundle), geo::kAuthorizationStatusNotDetermined);
    auto mine = geo::LocationManager::initWithEffectiveBundle(kBundle);
    auto other = geo::LocationManager::initWithEffectiveBundle("/other.bundle");
    Recorder rm, ro;
    mine->setDelegate(&rm);
    other->setDelegate(&ro);
    geo::positioning::setAuthorizationStatus(kBundle, geo::kAuthorizationStatusAuthorizedAlways);
    geo::positioning::setAuthorizationStatus(kBundle, geo::kAuthorizationStatusAuthorizedAlways); // no change
    geo::positioning::setAuthorizationStatus(kBundle, geo::kAuthorizationStatusDenied);
    ASSERT_TRUE(runUntil([&] { return rm.statuses.size() == 2; }));
    EXPECT_EQ(rm.statuses, (std::vector<int32_t>{3, 2}));
    EXPECT_TRUE(ro.statuses.empty());
    EXPECT_EQ(geo::LocationManager::authorizationStatusForBundle(kBundle), geo::kAuthorizationStatusDenied);
}

TEST_F(LocationManagerTest, ADestroyedManagerOrClearedDelegateHearsNothing) {
    Recorder r;
    auto m = geo::LocationManager::initWithEffectiveBundle(kBundle);
    m->setDelegate(&r);
    m->startUpdatingLocation();
    geo::positioning::reportLocation(geo::Location(1, 1));
    m.reset(); // before its delivery runs
    auto n = geo::LocationManager::initWithEffectiveBundle(kBundle);
    n->setDelegate(&r);
    n->startUpdatingLocation();
    geo::positioning::reportLocation(geo::Location(2, 2));
    n->setDelegate(nullptr);
    bool done = false;
    runloop::RunLoop::current().perform([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_TRUE(r.fixes.empty());
}

TEST_F(LocationManagerTest, AMissingServiceMakesNoManagerAndDecidesNothing) {
    geo::positioning::setAuthorizationStatus(kBundle, geo::kAuthorizationStatusAuthorizedAlways);
    geo::positioning::setAvailable(false);
    EXPECT_EQ(geo::LocationManager::initWithEffectiveBundle(kBundle), nullptr);
    EXPECT_EQ(geo::LocationManager::authorizationStatusForBundle(kBundle), geo::kAuthorizationStatusNotDetermined);
    geo::positioning::setAvailable(true);
    EXPECT_EQ(geo::LocationManager::authorizationStatusForBundle(kBundle), geo::kAuthorizationStatusAuthorizedAlways);
}

} // namespace

namespace {
// Choices stored before the process started answer for bundles this
// process was told nothing about; a status told here wins.
TEST(StoredAuthorizationTest, TheRootOwnedFileAnswersUndecidedBundles) {
    geo::positioning::reset();
    const auto path = geo::positioning::authorizationFilePath();
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(prim::writePlistFile(path, *prim::dict({{"/b/stored", 3}}), prim::PlistFormat::XML).ok());
    const int32_t expected = ::geteuid() == 0 ? 3 : geo::kAuthorizationStatusNotDetermined;
    EXPECT_EQ(geo::LocationManager::authorizationStatusForBundle("/b/stored"), expected);
    EXPECT_EQ(geo::LocationManager::authorizationStatusForBundle("/b/other"), geo::kAuthorizationStatusNotDetermined);
    geo::positioning::setAuthorizationStatus("/b/stored", geo::kAuthorizationStatusDenied);
    EXPECT_EQ(geo::LocationManager::authorizationStatusForBundle("/b/stored"), geo::kAuthorizationStatusDenied);
    geo::positioning::reset();
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(geo::LocationManager::authorizationStatusForBundle("/b/stored"),
                  geo::kAuthorizationStatusNotDetermined);
    }
    std::filesystem::remove(path);
}
} // namespace

namespace {
// Only the statuses there are count; any other stored number is no choice.
TEST(StoredAuthorizationTest, AStoredNumberThatIsNoStatusIsUndecided) {
    if (::geteuid() != 0) GTEST_SKIP() << "the file counts only while root owns it";
    geo::positioning::reset();
    const auto path = geo::positioning::authorizationFilePath();
    std::filesystem::create_directories(path.parent_path());
    const std::pair<int64_t, int32_t> cases[] = {
        {geo::kAuthorizationStatusRestricted, geo::kAuthorizationStatusRestricted},
        {geo::kAuthorizationStatusAuthorizedWhenInUse, geo::kAuthorizationStatusAuthorizedWhenInUse},
        {5, geo::kAuthorizationStatusNotDetermined},
        {-1, geo::kAuthorizationStatusNotDetermined},
        {(int64_t{1} << 32) + 3, geo::kAuthorizationStatusNotDetermined},
    };
    for (const auto& [stored, read] : cases) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(prim::writePlistFile(path, *prim::dict({{"/b/stored", stored}}), prim::PlistFormat::XML).ok());
        EXPECT_EQ(geo::LocationManager::authorizationStatusForBundle("/b/stored"), read);
    }
    std::filesystem::remove(path);
}
} // namespace
