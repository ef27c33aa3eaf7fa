// The routines' answers to missing, wrong-kind and unentitled arguments, as
// a table: each row is one call on a session of a bare manager (no device
// managers, so no interface name resolves) and the integer results it must
// get. A refused call changes nothing the next rows can see.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/tests/service_support.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;

namespace wsvc {
namespace {

using Objects = std::vector<prim::Ref<prim::Value>>;

struct Row {
    const char* what;
    int32_t id;
    Objects objects;
    std::vector<int32_t> integers;
    std::vector<int32_t> want;
};

class RoutineArgumentsTest : public ServiceTest {
protected:
    // Runs the rows on one session; `entitled` false clears the record's
    // entitlement bits after the session opened.
    void runRows(const std::vector<Row>& rows, bool entitled) {
        writeSelfPolicy(true);
        publish();
        std::unique_ptr<skein::Client> client;
        ASSERT_TRUE(runClient([&] { client = skein::Client::open(0); }));
        ASSERT_TRUE(client);
        ASSERT_EQ(manager_->clients.count(), 1u);
        if (!entitled) WiFiClientSetEntitlements(manager_->clients.snapshot()[0].get(), 0);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            skein::Callback out;
            tessel::mach::KernReturn kr = 1;
            ASSERT_TRUE(runClient([&] { kr = client->call(row.id, row.objects, row.integers, &out); }));
            EXPECT_EQ(kr, 0) << "a refusal never fails the call";
            EXPECT_EQ(out.integers, row.want);
        }
        ASSERT_TRUE(runClient([&] { client->close(); }));
    }
};

prim::Ref<prim::Value> v(prim::Ref<prim::Value> x) { return x; }

TEST_F(RoutineArgumentsTest, MissingAndWrongKindArgumentsGetTheRoutinesResults) {
    auto en0 = v(prim::str("en0"));
    auto net = v(prim::dict({{"SSID_STR", "Home"}}));
    auto text = v(prim::str("not a dictionary"));
    auto list = v(prim::array({1, 2}));
    const std::vector<Row> rows = {
        {"scan without a request", 69737, {en0, nullptr}, {}, {-3900}},
        {"scan with an array for a request", 69737, {en0, list}, {}, {-3900}},
        {"scan on an unknown interface", 69737, {en0, net}, {}, {-3900}},
        {"join with a string for the network", 69738, {en0, text}, {}, {0}},
        {"start without an interface", 69739, {nullptr, net}, {1}, {72}},
        {"start role 1 without a network", 69739, {en0, nullptr}, {1}, {72}},
        {"start the peer link: no network needed, no device manager", 69739, {en0, nullptr}, {4}, {74}},
        {"start on an unknown interface", 69739, {en0, net}, {1}, {74}},
        {"stop with a string for the network", 69740, {en0, text}, {}, {72}},
        {"stop on an unknown interface", 69740, {en0, net}, {}, {74}},
        {"started networks of an unknown interface", 69741, {en0}, {0}, {74}},
        {"Wi-Fi Direct on an unknown interface", 69742, {en0}, {1}, {74}},
        {"interface state of an unknown interface", 69770, {en0}, {0}, {74}},
        {"GAS without networks", 69763, {en0, nullptr, net}, {}, {-3900}},
        {"GAS with a dictionary for the networks", 69763, {en0, net, net}, {}, {-3900}},
        {"ranging without parameters", 69765, {en0, nullptr}, {0}, {-3900}},
        {"debug command with an array", 69766, {en0, list}, {}, {-3900}},
        {"trigger-disconnect parameters missing", 69768, {en0, nullptr}, {}, {-3900}},
        {"device power of an unknown interface", 69733, {en0}, {1}, {0}},
        {"soft-error notification of an unknown interface", 69785, {en0, net}, {}, {0}},
        {"blacklisting commands answer 0", 69779, {nullptr, nullptr}, {}, {0}},
        {"thermal index above 100 is ignored", 69777, {}, {101}, {}},
        {"thermal index as set", 69778, {}, {}, {100}},
        {"thermal index 40", 69777, {}, {40}, {}},
        {"thermal index now", 69778, {}, {}, {40}},
        {"a policy whose type is a string", 69772, {v(prim::dict({{"PolicyType", "1"}}))}, {0}, {}},
        {"a policy that is not a dictionary", 69772, {list}, {0}, {}},
        {"no restriction policy came of them", 69775, {}, {}, {0}},
        {"property of a network that is not known", 69795, {net, v(prim::str("note")), text}, {}, {0}},
        {"network property without a key", 69795, {net, nullptr, text}, {}, {0}},
        {"advertising without a value", 69753, {en0, nullptr}, {}, {0}},
        {"quiesce answers 0", 69716, {}, {1}, {0}},
        {"quiesced now", 69717, {}, {}, {1}},
        {"release", 69716, {}, {0}, {0}},
        {"power with 256 is off (low byte)", 69706, {}, {256}, {}},
        {"power now", 69707, {}, {}, {0}},
        {"set property without a value", 69695, {v(prim::str("key")), nullptr}, {}, {0}},
    };
    runRows(rows, true);
    EXPECT_FALSE(manager_->policies && !manager_->policies->empty());
}

TEST_F(RoutineArgumentsTest, AClientWithoutTheEntitlementGetsOneWhereTheRoutineReportsIt) {
    auto en0 = v(prim::str("en0"));
    auto net = v(prim::dict({{"SSID_STR", "Home"}}));
    const std::vector<Row> rows = {
        {"device set power", 69733, {en0}, {1}, {1}},
        {"join", 69738, {en0, net}, {}, {1}},
        {"start network", 69739, {en0, net}, {1}, {1}},
        {"stop network", 69740, {en0, net}, {}, {1}},
        {"started networks", 69741, {en0}, {0}, {1}},
        {"Wi-Fi Direct", 69742, {en0}, {1}, {1}},
        {"peer-link sync", 69762, {en0}, {1}, {1}},
        {"rangeable", 69764, {en0, nullptr}, {1}, {1}},
        {"interface state", 69770, {en0}, {0}, {1}},
        {"soft-error notification", 69785, {en0, net}, {}, {1}},
        {"network property", 69795, {net, v(prim::str("k")), nullptr}, {}, {1}},
        {"manager property", 69695, {v(prim::str("k")), v(prim::str("v"))}, {}, {1}},
        {"hotspot password", 69727, {v(prim::str("secret"))}, {}, {1}},
        {"advertising", 69753, {en0, net}, {}, {1}},
        {"browsing", 69755, {en0}, {}, {1}},
        // The others keep their defaults.
        {"scan", 69737, {en0, net}, {}, {-3900}},
        {"GAS", 69763, {en0, v(prim::array({})), net}, {}, {-3900}},
        {"thermal index", 69778, {}, {}, {100}},
        {"association mode", 69723, {}, {}, {1}},
        {"device power", 69732, {en0}, {}, {0}},
        {"quiesce", 69716, {}, {1}, {0}},
        {"quiesced: nothing was held", 69717, {}, {}, {0}},
    };
    runRows(rows, false);
    EXPECT_TRUE(manager_->quiescingClients.empty());
    EXPECT_EQ(manager_->powerState, uint32_t(kWiFiPowerStateOn));
}

// A client asking to merge the daemon's known networks into another copy of
// the preferences gets the merge's answer, and the file gets the networks.
TEST_F(RoutineArgumentsTest, MergeOfKnownNetworksAnswersTheClientAndFillsTheFile) {
    using tessel::netstate::Preferences;
    constexpr const char* kList = "List of known networks";
    auto own = Preferences::create("seed", "com.corvex.wifi.plist");
    ASSERT_TRUE(own->lock(true));
    ASSERT_TRUE(own->setValue(kList, prim::array({prim::dict({{"SSID_STR", "Home"}})})));
    ASSERT_TRUE(own->commitChanges());
    ASSERT_TRUE(own->unlock());
    auto other = Preferences::create("o", "merge-target.plist");
    ASSERT_TRUE(other->setValue(kList, prim::array({prim::dict({{"SSID_STR", "Elsewhere"}})})));
    ASSERT_TRUE(other->commitChanges());
    // The bare manager has no preference session of its own: give it one.
    manager_->wifiPreferences = Preferences::create("com.corvex.wifi.manager", "com.corvex.wifi.plist");
    ASSERT_TRUE(manager_->wifiPreferences);

    const std::vector<Row> rows = {
        {"merge into another copy", 69750, {v(prim::str("merge-target.plist"))}, {}, {1}},
        {"merge into a file outside the preferences", 69750, {v(prim::str("../../merge-target.plist"))}, {}, {0}},
        {"merge with a number for the path", 69750, {v(prim::num(7))}, {}, {0}},
    };
    runRows(rows, true);
    auto merged = prim::cast<prim::Array>(Preferences::create("r", "merge-target.plist")->getValue(kList));
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->size(), 2u);
    EXPECT_EQ(prim::cast<prim::Dictionary>(merged->at(1))->getString("SSID_STR"), "Home");
    // Later cases start with no known networks.
    manager_->wifiPreferences = nullptr;
    std::filesystem::remove(own->path());
    std::filesystem::remove(other->path());
}

} // namespace
} // namespace wsvc
