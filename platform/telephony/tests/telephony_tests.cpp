#include "platform/telephony/telephony.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::telephony;

namespace {

// Every case starts from no state file: the cases of this program read
// what they expect of a fresh phone, also when repeated or shuffled.
class FreshState final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::error_code ec;
        std::filesystem::remove(statePath(), ec);
    }
};
[[maybe_unused]] const bool kFreshStateInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState);
    return true;
}();

TEST(Telephony, ParseStateReadsWhatTheStateHolds) {
    State s;
    ASSERT_TRUE(parseState("<plist><dict><key>dataIndicator</key><string>kDataIndicatorLTE</string>"
                           "<key>userInfo</key><dict><key>kDataIndicator</key><string>2G</string></dict>"
                           "<key>policies</key><dict><key>a</key><false/><key>b</key><true/></dict></dict></plist>",
                           "a", &s));
    EXPECT_EQ(s.dataIndicator, "kDataIndicatorLTE");
    EXPECT_FALSE(s.policy.value_or(true)) << "the policy of the bundle asked for, not another's";
    EXPECT_FALSE(parseState("<plist><array/></plist>", "a", &s)) << "not a state";
}

TEST(Telephony, AnErrorRecordThatIsNotADomainAndACodeIsNoError) {
    auto c = ServerConnection::create("com.corvex.skeind", nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(setInternetDataInterfaceName("pdp_ip0"));
    for (const char* record : {"<integer>1</integer><integer>5</integer><integer>9</integer>",
                               "<string>posix</string><integer>5</integer>"}) {
        SCOPED_TRACE(record);
        // A state file damaged by hand, as a tester might write it.
        auto state = prim::readPlistFile(statePath());
        ASSERT_TRUE(state.ok());
        auto d = prim::cast<prim::Dictionary>(state.value());
        ASSERT_TRUE(d);
        const std::string text = std::string("<plist><array>") + record + "</array></plist>";
        d->set("errors", prim::dict({{"internetDataInterface", prim::readPlist(text).value()}}));
        ASSERT_TRUE(prim::writePlistFile(statePath(), *d, prim::PlistFormat::XML).ok());
        std::string name;
        EXPECT_TRUE(c->copyInternetDataInterfaceName(&name).ok());
        EXPECT_EQ(name, "pdp_ip0");
    }
    ASSERT_TRUE(setOperationError("internetDataInterface", {}));
    ASSERT_TRUE(setInternetDataInterfaceName(std::nullopt));
    EXPECT_FALSE(postCellularNotification("")) << "a notification has a name";
}

} // namespace

TEST(Telephony, LowBandwidthIndicators) {
    struct Case {
        const char* indicator;
        bool low;
    } cases[] = {{kDataIndicatorNone, true}, {kDataIndicator2G, true}, {kDataIndicator2_5G, true},
                 {kDataIndicator3G, false},  {kDataIndicator4G, false}, {kDataIndicator5G, false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(isLowBandwidthIndicator(c.indicator), c.low) << c.indicator;
}

TEST(Telephony, ObserverGetsIndicatorOrEmptyAndNothingWhileSuspended) {
    auto center = NotificationCenter::getDefault();
    ASSERT_NE(center, nullptr);
    EXPECT_EQ(center->copyDataIndicator(), "");
    auto q = dispatch::Queue::create("telephony.test");
    std::mutex lock;
    std::vector<std::string> seen;
    uint64_t id = center->addDataStatusObserver(q, [&](const std::string& i) {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(i);
    });
    ASSERT_NE(id, 0u);
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    };
    ASSERT_TRUE(setDataIndicator(kDataIndicator4G));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return count() == 1; }));
    EXPECT_EQ(center->copyDataIndicator(), kDataIndicator4G);

    center->setSuspended(id, true);
    ASSERT_TRUE(setDataIndicator(kDataIndicator2G));
    q->sync([] {});
    center->setSuspended(id, false);
    ASSERT_TRUE(postDataStatusWithoutIndicator());
    ASSERT_TRUE(tessel::testing::waitFor([&] { return count() == 2; }));
    EXPECT_EQ(center->copyDataIndicator(), kDataIndicator2G); // the last recorded bearer stays
    center->removeObserver(id);
    ASSERT_TRUE(setDataIndicator(kDataIndicator5G));
    q->sync([] {});
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], kDataIndicator4G);
    EXPECT_EQ(seen[1], ""); // the notification carried no indicator
}

TEST(Telephony, ServerConnectionAndCellularDataPolicies) {
    EXPECT_EQ(ServerConnection::create("", nullptr), nullptr);
    auto c = ServerConnection::create("com.corvex.skeind", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->clientIdentifier(), "com.corvex.skeind");
    bool allowed = true;
    EXPECT_FALSE(c->copyAppCellularDataPolicy("com.example.maps", &allowed));
    ASSERT_TRUE(setAppCellularDataPolicy("com.example.maps", false));
    ASSERT_TRUE(setAppCellularDataPolicy("com.example.mail", true));
    ASSERT_TRUE(c->copyAppCellularDataPolicy("com.example.maps", &allowed));
    EXPECT_FALSE(allowed);
    ASSERT_TRUE(c->copyAppCellularDataPolicy("com.example.mail", &allowed));
    EXPECT_TRUE(allowed);
    EXPECT_FALSE(c->copyAppCellularDataPolicy("com.example.mail", nullptr));
}

TEST(Telephony, ParseStateToleratesWrongTypes) {
    State s;
    EXPECT_FALSE(parseState("garbage", "a", &s));
    ASSERT_TRUE(parseState("<plist><dict><key>userInfo</key><string>x</string>"
                           "<key>policies</key><dict><key>a</key><string>yes</string></dict></dict></plist>",
                           "a", &s));
    EXPECT_EQ(s.notifiedIndicator, "");
    EXPECT_FALSE(s.policy.has_value());
}

TEST(Telephony, MobileCountryCodeOfTheRegisteredNetwork) {
    auto c = ServerConnection::create("com.corvex.skeind", nullptr);
    ASSERT_NE(c, nullptr);
    std::string mcc = "x";
    EXPECT_EQ(c->copyMobileCountryCode(&mcc), std::make_pair(0, 0));
    EXPECT_EQ(mcc, "") << "no network registered";
    ASSERT_TRUE(setMobileCountryCode("310"));
    EXPECT_EQ(c->copyMobileCountryCode(&mcc), std::make_pair(0, 0));
    EXPECT_EQ(mcc, "310");
    EXPECT_EQ(c->copyMobileCountryCode(nullptr), std::make_pair(1, 2));
    ASSERT_TRUE(setMobileCountryCode(std::nullopt));
    EXPECT_EQ(c->copyMobileCountryCode(&mcc), std::make_pair(0, 0));
    EXPECT_EQ(mcc, "");
}

TEST(Telephony, InternetDataInterfaceNameWhileItsContextIsUp) {
    auto c = ServerConnection::create("com.corvex.skeind", nullptr);
    ASSERT_NE(c, nullptr);
    std::string name = "x";
    CYError e = c->copyInternetDataInterfaceName(&name);
    EXPECT_EQ(std::make_pair(e.domain, e.code), std::make_pair(kCYErrorDomainPOSIX, ENOENT)) << "no context up";
    EXPECT_EQ(name, "x");
    ASSERT_TRUE(setInternetDataInterfaceName("pdp_ip0"));
    EXPECT_TRUE(c->copyInternetDataInterfaceName(&name).ok());
    EXPECT_EQ(name, "pdp_ip0");
    ASSERT_TRUE(setOperationError("internetDataInterface", {kCYErrorDomainPOSIX, EIO}));
    EXPECT_EQ(c->copyInternetDataInterfaceName(&name).code, EIO);
    ASSERT_TRUE(setOperationError("internetDataInterface", {}));
    ASSERT_TRUE(setInternetDataInterfaceName(std::nullopt));
    EXPECT_FALSE(c->copyInternetDataInterfaceName(&name).ok());
}

TEST(Telephony, CellularNotificationsCarryTheirInformationOnTheTargetQueue) {
    auto c = ServerConnection::create("com.corvex.test", nullptr);
    auto q = dispatch::Queue::create("telephony.cellular.test");
    c->setTargetQueue(q);
    std::mutex lock;
    std::vector<std::string> seen; // the state of each info, "-" for none
    auto handler = [&](const prim::Dictionary* info) {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(info ? info->getString(kKeyCYCellularTransmitState).value_or("?") : "-");
    };
    ASSERT_TRUE(c->registerBlockForNotification(kCYCellularTransmitStateNotification, handler).ok());
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    };
    auto idle = prim::dict({{kKeyCYCellularTransmitState, kCYCellularTransmitStateIdle}});
    ASSERT_TRUE(setCellularTransmitState(idle.get()));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return count() == 1; }));
    ASSERT_TRUE(setCellularTransmitState(idle.get(), false));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return count() == 2; }));
    prim::Ref<prim::Dictionary> state;
    ASSERT_TRUE(c->copyCellularTransmitState(&state).ok());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->getString(kKeyCYCellularTransmitState), kCYCellularTransmitStateIdle);
    c->unregisterForNotification(kCYCellularTransmitStateNotification);
    ASSERT_TRUE(setCellularTransmitState(nullptr));
    q->sync([] {});
    EXPECT_EQ(seen, (std::vector<std::string>{kCYCellularTransmitStateIdle, "-"}));
    ASSERT_TRUE(c->copyCellularTransmitState(&state).ok());
    EXPECT_FALSE(state);
}

TEST(Telephony, OperationErrorsAndUsagePolicies) {
    auto c = ServerConnection::create("com.corvex.test", nullptr);
    ASSERT_TRUE(setOperationError("rnfSettings", {3, 7}));
    ASSERT_TRUE(setOperationError(kCYIMSConnectionChangedNotification, {2, 1}));
    prim::Ref<prim::Dictionary> out;
    CYError e = c->copyReliableNetworkFallbackSettings(&out);
    EXPECT_EQ(e.domain, 3);
    EXPECT_EQ(e.code, 7);
    EXPECT_FALSE(c->registerBlockForNotification(kCYIMSConnectionChangedNotification, [](const prim::Dictionary*) {})
                     .ok());
    ASSERT_TRUE(setOperationError("rnfSettings", {}));
    ASSERT_TRUE(setOperationError(kCYIMSConnectionChangedNotification, {}));
    EXPECT_TRUE(c->copyReliableNetworkFallbackSettings(&out).ok());

    ASSERT_TRUE(setAppCellularDataPolicy("com.corvex.maps", false));
    ASSERT_TRUE(c->copyCellularUsagePolicy("com.corvex.maps", &out).ok());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getBool(kCYCellularUsagePolicyDataAllowed), false);
    auto odd = prim::dict({{kCYCellularUsagePolicyDataAllowed, 0}});
    ASSERT_TRUE(setCellularUsagePolicy("com.corvex.odd", odd.get()));
    ASSERT_TRUE(c->copyCellularUsagePolicy("com.corvex.odd", &out).ok());
    EXPECT_EQ(out->getInt(kCYCellularUsagePolicyDataAllowed), 0); // taken as it is
    ASSERT_TRUE(c->copyCellularUsagePolicy("com.corvex.none", &out).ok());
    EXPECT_FALSE(out);
}
