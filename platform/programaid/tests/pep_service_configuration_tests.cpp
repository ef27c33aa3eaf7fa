#include "platform/programaid/pep_service_configuration.h"

#include <gtest/gtest.h>

#include "platform/prefs/prefs.h"

namespace tessel::programaid {
namespace {

// A registration is stored for the application (the domain's file holds
// it, for the network services of other processes) and dated anew each time.
TEST(PEPServiceConfiguration, ARegistrationIsStoredAndDatedPerApplication) {
    auto& configuration = PEPServiceConfiguration::sharedInstance();
    EXPECT_FALSE(configuration.networkDefaultsRegistrationDateForAppID("com.example.never"));
    EXPECT_FALSE(configuration.registerNetworkDefaultsForAppID(""));
    const auto before = prim::Date::now()->secondsSinceReferenceDate();
    ASSERT_TRUE(configuration.registerNetworkDefaultsForAppID("com.example.app"));
    auto date = configuration.networkDefaultsRegistrationDateForAppID("com.example.app");
    ASSERT_TRUE(date);
    EXPECT_GE(date->secondsSinceReferenceDate(), before - 1);
    EXPECT_FALSE(configuration.networkDefaultsRegistrationDateForAppID("com.example.other"));
    auto domain = prefs::Domain::open(kPEPNetworkDefaultsDomain);
    ASSERT_TRUE(domain);
    EXPECT_TRUE(std::filesystem::exists((*domain)->path())) << "written for other processes";
}

} // namespace
} // namespace tessel::programaid
