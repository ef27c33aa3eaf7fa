// The forget call against a real dynamic store (the test program's
// TESSEL_ROOT, whose launcher starts netstated on demand).
#include <gtest/gtest.h>

#include "platform/addrconf/addrconf.h"
#include "platform/netstate/netstate.h"

namespace {

using namespace tessel;

// The store outlives a case: each starts with no record for the interfaces
// the cases use.
class AddrConf : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = netstate::Session::create("addrconf-tests");
        for (const char* name : {"en0", "en1"}) (void)store->removeValue(addrconf::interfaceKey(name));
        for (const char* name : {"en0", "en1"}) ASSERT_FALSE(addrconf::copyInterfaceRecord(name)) << name;
    }
};

TEST_F(AddrConf, ForgetDropsOnlyThatNetworkAndNotesIt) {
    ASSERT_TRUE(addrconf::rememberNetwork("en0", "HomeNet", prim::dict({{"Router", "192.168.1.1"}})));
    ASSERT_TRUE(addrconf::rememberNetwork("en0", "Office", prim::dict({{"Router", "10.0.0.1"}})));
    ASSERT_TRUE(addrconf::rememberNetwork("en1", "HomeNet", prim::dict({{"Router", "172.16.0.1"}})));

    ASSERT_TRUE(addrconf::forgetNetwork("en0", "HomeNet"));
    auto en0 = addrconf::copyInterfaceRecord("en0");
    ASSERT_TRUE(en0);
    EXPECT_EQ(en0->getString("LastForgotten"), "HomeNet");
    ASSERT_TRUE(en0->getDict("Networks"));
    EXPECT_FALSE(en0->getDict("Networks")->contains("HomeNet"));
    EXPECT_TRUE(en0->getDict("Networks")->contains("Office"));
    auto en1 = addrconf::copyInterfaceRecord("en1");
    ASSERT_TRUE(en1);
    EXPECT_TRUE(en1->getDict("Networks")->contains("HomeNet")) << "another interface keeps what it learned";

    // A network nothing was learned for is still noted as forgotten.
    ASSERT_TRUE(addrconf::forgetNetwork("en1", "Cafe"));
    EXPECT_EQ(addrconf::copyInterfaceRecord("en1")->getString("LastForgotten"), "Cafe");
}

TEST_F(AddrConf, NamesThatWouldBreakTheKeyAndBadSSIDsAreRefused) {
    struct Case {
        const char* interfaceName;
        std::string ssid;
    } cases[] = {
        {"", "HomeNet"},
        {"en0/../Global", "HomeNet"},
        {"en[0-9]+", "HomeNet"},
        {"a-very-long-interface", "HomeNet"},
        {"en0", ""},
        {"en0", std::string(33, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interfaceName);
        EXPECT_FALSE(addrconf::forgetNetwork(c.interfaceName, c.ssid));
    }
    EXPECT_FALSE(addrconf::copyInterfaceRecord("en0")) << "nothing was written";
    EXPECT_TRUE(addrconf::forgetNetwork("en0", std::string(32, 'x')));
}

TEST_F(AddrConf, ARecordOfWrongTypesIsReplacedNotReadPast) {
    // Another process may have left anything under the key.
    auto store = netstate::Session::create("addrconf-tests");
    struct Case {
        const char* name;
        prim::Ref<prim::Value> stored;
    } cases[] = {
        {"not a dictionary", prim::str("garbage")},
        {"networks not a dictionary", prim::dict({{"Networks", prim::array({"HomeNet"})}, {"LastForgotten", 7}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store->setValue(addrconf::interfaceKey("en0"), c.stored).ok());
        ASSERT_TRUE(addrconf::forgetNetwork("en0", "HomeNet"));
        auto record = addrconf::copyInterfaceRecord("en0");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getString("LastForgotten"), "HomeNet");
        ASSERT_TRUE(record->getDict("Networks"));
        EXPECT_EQ(record->getDict("Networks")->size(), 0u);
    }
}

} // namespace

// Every call takes the same names: letters of either case and digits, 15 at
// most; a refused name neither writes nor reads a record, even one that is
// in the store under the key it would give.
TEST_F(AddrConf, EveryCallTakesNamesUpToTheirLimitsAndNoFurther) {
    auto store = netstate::Session::create("addrconf-tests");
    const std::string longest = "Wlan0123456789Z"; // 15
    const std::string tooLong = longest + "9";
    const std::string dashed = "en-0";
    for (const auto& name : {longest, tooLong, dashed}) (void)store->removeValue(addrconf::interfaceKey(name));

    ASSERT_TRUE(addrconf::rememberNetwork(longest, "HomeNet", prim::dict({{"Router", "192.168.1.1"}})));
    auto record = addrconf::copyInterfaceRecord(longest);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->getDict("Networks"));
    EXPECT_TRUE(record->getDict("Networks")->contains("HomeNet"));
    EXPECT_TRUE(addrconf::forgetNetwork(longest, "HomeNet"));

    for (const auto& name : {tooLong, dashed}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(addrconf::rememberNetwork(name, "HomeNet", prim::dict({{"Router", "10.0.0.1"}})));
        EXPECT_FALSE(store->copyValue(addrconf::interfaceKey(name))) << "a refused name wrote a record";
        ASSERT_TRUE(store->setValue(addrconf::interfaceKey(name), prim::dict({{"LastForgotten", "Cafe"}})).ok());
        EXPECT_FALSE(addrconf::copyInterfaceRecord(name)) << "a refused name read a record";
        (void)store->removeValue(addrconf::interfaceKey(name));
    }
    EXPECT_FALSE(addrconf::rememberNetwork("en0", std::string(33, 'x'), prim::dict({{"Router", "10.0.0.1"}})));
    EXPECT_FALSE(addrconf::rememberNetwork("en0", "", prim::dict({{"Router", "10.0.0.1"}})));
    EXPECT_FALSE(addrconf::copyInterfaceRecord("en0")) << "a refused SSID wrote a record";
    (void)store->removeValue(addrconf::interfaceKey(longest));
}
