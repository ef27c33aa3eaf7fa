// The known-network list of a manager over a real Wi-Fi preference file:
// loading, the lists the device managers are given, expiry, and the list
// operations with what they leave in the file and in Credstore.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/credstore/credstore.h"
#include "platform/netstate/preferences.h"
#include "platform/portalprobe/portalprobe.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_process_transactions.h"
#include "wifi/daemon/wifi_values.h"

namespace {

using tessel::netstate::Preferences;
using tessel::prim::Array;
using tessel::prim::Date;
using tessel::prim::Dictionary;
using tessel::prim::Ref;
using tessel::prim::String;
using tessel::prim::dict;
using tessel::prim::array;

// The array of network records is kept under this key. The helpers and the tests that open a
// preference file directly all go through the constant, so what they write and read is the same
// entry the manager loads.
constexpr const char* kListKey = "List of known networks";

// One selector in an array is all the RSN data these tests need. Networks made by wpa() and open()
// with the same SSID thereby differ in security, which the add and remove tests depend on.
Ref<Dictionary> rsn(int64_t selector) { return dict({{"IE_KEY_RSN_AUTHSELS", array({selector})}}); }
Ref<Dictionary> open(const char* ssid) { return dict({{"SSID_STR", ssid}}); }
Ref<Dictionary> wpa(const char* ssid) { return dict({{"SSID_STR", ssid}, {"RSN_IE", rsn(2)}}); }

// WiFiNetworkCreate hands over a reference, and adopt takes it without adding another. The result
// is a separate object from the cached entry for the same SSID, so an operation given it has to
// find its entry by comparison, not by pointer.
Ref<WiFiNetwork> network(const Ref<Dictionary>& d) { return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get())); }

// The list must be non-null and the index in range. An entry that is not a network gives "?", so a
// wrong entry shows up in a joined string as a readable mismatch and not as a crash.
std::string ssidAt(const Array* list, size_t i) {
    auto* n = WiFiNetworkFromValue(list->at(i).get());
    return n ? WiFiNetworkGetSSID(n)->value() : std::string("?");
}

// The manager is put together by hand with just the two preference sessions and the empty expired
// list. Policies, join mode, timers and the other state start at their defaults, and a test that
// needs them sets them on the fields itself.
class KnownNetworks : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests use the same preference file names and the same Credstore services, so both
        // are emptied first. Otherwise a list or password left by one test would be loaded by the
        // next and the results would depend on run order.
        wifi_core_test::clearWiFiPreferences();
        wifi_core_test::clearWiFiPasswords();
        WiFiKnownNetworksResetTransactionForTesting();
        manager = Ref<WiFiManager>::adopt(new WiFiManager);
        manager->wifiPreferences = Preferences::create("com.corvex.wifi.manager", "com.corvex.wifi.plist");
        manager->networkPreferences = Preferences::create("com.corvex.wifi.manager");
        manager->expiredNetworks = Array::make();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use both
        // sessions without checking them again.
        ASSERT_TRUE(manager->wifiPreferences && manager->networkPreferences);
    }
    void TearDown() override {
        // The transaction state belongs to the process, not to the manager. A test that leaves it
        // open, as the one with 401 networks does, would otherwise shift the count for whatever
        // runs next.
        WiFiKnownNetworksResetTransactionForTesting();
        wifi_core_test::clearWiFiPasswords();
    }

    // What another writer (or an earlier run) left in the file.
    void seed(std::initializer_list<Ref<Dictionary>> records, const char* joinMode = nullptr) {
        // A session of its own does the writing, so the manager meets the list as a change made by
        // someone else. The order is lock, set, commit, unlock. A failing ASSERT here returns from
        // this helper only, and the calling test goes on.
        auto p = Preferences::create("seed", "com.corvex.wifi.plist");
        ASSERT_TRUE(p->lock(true));
        auto list = Array::make();
        for (const auto& r : records) list->append(r);
        ASSERT_TRUE(p->setValue(kListKey, list));
        if (joinMode) ASSERT_TRUE(p->setValue("JoinMode", joinMode));
        ASSERT_TRUE(p->commitChanges());
        ASSERT_TRUE(p->unlock());
    }

    std::string storedPassword(const char* ssid) {
        // A missing item and an empty password both give "". Tests that have to prove an item is
        // absent therefore call copyPassword directly and check the optional.
        return tessel::credstore::copyPassword(kWiFiSecurityService, ssid).value_or("");
    }
    // Whether the preference file holds `text` once the cache is written out.
    bool flushedFileHolds(const std::string& text) {
        // An unforced flush is refused while the cache is freshly loaded. A fetch time of zero
        // makes the cache look old, so the flush goes through and the file text below includes
        // changes that were only in memory. The flush also drops the cache, so the next access
        // loads it again and pointers from cached() must be fetched anew.
        manager->knownNetworksFetchTime = 0;
        EXPECT_EQ(WiFiManagerFlushKnownNetworksCache(manager.get(), 1, false, false), 1);
        // Searching the raw file text finds a value wherever it is nested, which a look-up by key
        // would miss if a password ended up under an unexpected one.
        return tessel::testing::readFile(Preferences::create("r", "com.corvex.wifi.plist")->path()).find(text) !=
               std::string::npos;
    }

    // The list as the file holds it now.
    Ref<Array> stored() {
        // A new session for each call reads what has been committed, not what the manager's own
        // session may hold. The result is null when the key is missing or its value is not an
        // array.
        auto p = Preferences::create("reader", "com.corvex.wifi.plist");
        return tessel::prim::cast<Array>(p->getValue(kListKey));
    }
    std::string storedSsids() {
        // Order is part of the result, so one string comparison checks both membership and
        // position. A missing list and an empty one both give "", and each record has to be a
        // dictionary, since the cast below is used unchecked.
        std::string out;
        if (auto list = stored())
            for (const auto& r : *list) {
                auto d = tessel::prim::cast<Dictionary>(r);
                out += (out.empty() ? "" : ",") + d->getString("SSID_STR").value_or("?");
            }
        return out;
    }
    std::string cacheSsids() {
        std::string out;
        // This call loads the file when no cache is present. Tests use that on purpose: after a
        // flush, or after knownNetworks is set to null, comparing cacheSsids() is also what brings
        // the cache back.
        Array* list = WiFiManagerGetKnownNetworksCache(manager.get());
        for (size_t i = 0; list && i < list->size(); ++i) out += (i ? "," : "") + ssidAt(list, i);
        return out;
    }
    std::string adjustedSsids() {
        std::string out;
        // Unlike cacheSsids(), this reads the field as it stands and loads nothing, so the
        // adjusted list must already have been built by a cache load, a list operation or a direct
        // call.
        Array* list = manager->adjustedKnownNetworks.get();
        for (size_t i = 0; list && i < list->size(); ++i) out += (i ? "," : "") + ssidAt(list, i);
        return out;
    }
    // The pointer is borrowed from the cache, and neither a null list nor the index is checked.
    // Adds, updates and flushes can move, replace or drop entries, so call this again after each
    // operation instead of keeping the result.
    WiFiNetwork* cached(size_t i) { return WiFiNetworkFromValue(WiFiManagerGetKnownNetworksCache(manager.get())->at(i).get()); }

    Ref<WiFiManager> manager;
};

TEST_F(KnownNetworks, CacheLoadsOnceAndRetriesWhenUnreadable) {
    EXPECT_EQ(WiFiManagerGetKnownNetworksCache(nullptr), nullptr);
    auto p = Preferences::create("seed", "com.corvex.wifi.plist");
    // A string where the array belongs makes the load fail with null. That failure must not be
    // remembered, because the call after the next seed has to return the two networks.
    ASSERT_TRUE(p->setValue(kListKey, "not a list"));
    ASSERT_TRUE(p->commitChanges());
    EXPECT_EQ(WiFiManagerGetKnownNetworksCache(manager.get()), nullptr);  // unreadable: tried again later
    seed({open("A"), wpa("B")});
    Array* first = WiFiManagerGetKnownNetworksCache(manager.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 2u);
    EXPECT_GT(manager->knownNetworksFetchTime, 0);
    // Loading the cache also builds the adjusted list. With no restriction policy set, it holds
    // the same networks in the same order.
    EXPECT_EQ(adjustedSsids(), "A,B");
    seed({open("C")});
    EXPECT_EQ(WiFiManagerGetKnownNetworksCache(manager.get()), first);  // the cache, not the file
}

// The loaded networks change nested values in place (the known BSS list);
// none of it may reach what the preference file's readers see, and a
// reload starts from the file's contents again.
TEST_F(KnownNetworks, ChangesToLoadedNetworksNeverReachThePreferenceContents) {
    const char* bssid = "2:11:22:33:44:55";
    auto home = dict({{"SSID_STR", "Home"},
                      {"RSN_IE", rsn(2)},
                      {"networkKnownBSSListKey", array({dict({{"BSSID", bssid}, {"CHANNEL", 6}})})}});
    seed({home, open("Cafe")});
    ASSERT_EQ(cacheSsids(), "Home,Cafe");
    WiFiNetwork* loaded = cached(0);
    // The nested BSS dictionary has to be really changed before the comparisons below mean
    // anything. Two calls, with reasons 3 and 4, leave the count at 1, and that value is absent
    // from the seeded record.
    WiFiNetworkSetBssDisconnectReason(loaded, String::make(bssid).get(), 3);
    WiFiNetworkSetBssDisconnectReason(loaded, String::make(bssid).get(), 4);
    ASSERT_EQ(WiFiNetworkGetKnownBssList(loaded)->get<Dictionary>(0)->getInt("trigDisconnectCount"), 1);
    // This writes straight into the nested dictionary and goes around the network's setters. If
    // only the top level of a record were separated from the preference contents, the 9 would show
    // up in what the readers below get.
    loaded->properties->getDict("RSN_IE")->set("IE_KEY_RSN_VERSION", 9);
    ASSERT_EQ(WiFiNetworkGetKnownBssList(loaded)->size(), 1u);

    auto expected = array({home, open("Cafe")});
    auto sharedRead = manager->wifiPreferences->getSharedValue(kListKey);
    ASSERT_TRUE(sharedRead);
    EXPECT_TRUE(sharedRead->isEqual(*expected));                               // the manager's own session
    EXPECT_TRUE(tessel::prim::equal(manager->wifiPreferences->getValue(kListKey), expected));
    EXPECT_TRUE(tessel::prim::equal(stored(), expected));                      // another session

    // Nothing is written before the cache is dropped, so the disconnect count and the RSN version
    // 9 are lost. The reload has to give a record equal to the seeded one, still with a single BSS
    // entry.
    manager->knownNetworks = nullptr; // a flush drops the cache
    ASSERT_EQ(cacheSsids(), "Home,Cafe");
    EXPECT_EQ(WiFiNetworkGetKnownBssList(cached(0))->size(), 1u);
    EXPECT_TRUE(cached(0)->properties->isEqual(*home));
}

// The loaded networks read the stored records in place: look-ups, the
// restricted and adjusted lists and a flush take no copy of a record, and a
// change to one network copies that one alone.
TEST_F(KnownNetworks, LoadedNetworksReadTheStoredRecordsInPlace) {
    // The three records differ in kind (secured, open, and disabled in the file), so that reading
    // each of them in place is covered.
    seed({wpa("Home"), open("Cafe"), dict({{"SSID_STR", "Office"}, {"RSN_IE", rsn(2)}, {"enabled", false}})});
    ASSERT_EQ(cacheSsids(), "Home,Cafe,Office");
    EXPECT_EQ(adjustedSsids(), "Home,Cafe,Office");
    EXPECT_EQ(WiFiManagerGetNetworkState(manager.get(), network(wpa("Home")).get()), 1);
    EXPECT_EQ(WiFiManagerGetNetworkState(manager.get(), network(wpa("Office")).get()), 0);
    ASSERT_TRUE(flushedFileHolds("Office"));
    ASSERT_EQ(cacheSsids(), "Home,Cafe,Office"); // loaded again after the flush
    // isShared() stays true as long as a network still reads the stored record and has made no
    // copy of its own.
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(cached(i)->properties.isShared()) << i;

    ASSERT_EQ(WiFiManagerSetNetworkProperty(manager.get(), network(open("Cafe")).get(), "networkUsage",
                                            tessel::prim::num(2.5).get()),
              1);
    Array* list = WiFiManagerGetKnownNetworksCache(manager.get());
    ASSERT_EQ(list->size(), 3u);
    // Setting a property can move the entry, and without a ranked join mode it goes to the front.
    // The expectation therefore goes by SSID and not by index: Cafe alone has its own copy, the
    // other two still share.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(cached(i)->properties.isShared(), ssidAt(list, i) != "Cafe") << i;
    ASSERT_TRUE(flushedFileHolds("networkUsage"));
    auto records = stored();
    ASSERT_TRUE(records);
    for (const auto& r : *records) {
        auto d = tessel::prim::cast<Dictionary>(r);
        const auto ssid = d->getString("SSID_STR").value_or("?");
        // Comparing optionals also proves absence. Home and Office must have no "networkUsage" key
        // at all, and Home and Cafe must have no "enabled" key, which a comparison with a default
        // value would not show.
        EXPECT_EQ(d->getDouble("networkUsage"), ssid == "Cafe" ? std::optional<double>(2.5) : std::nullopt) << ssid;
        EXPECT_EQ(d->getBool("enabled"), ssid == "Office" ? std::optional<bool>(false) : std::nullopt) << ssid;
    }
}

// A new device has no list yet; the first network must still be added.
TEST_F(KnownNetworks, FirstNetworkOnANewDevice) {
    // A missing list gives an empty cache, while a value of the wrong type gives null. The two
    // must stay apart: the first is an ordinary starting state to add to, the second a failed load
    // to try again.
    Array* cache = WiFiManagerGetKnownNetworksCache(manager.get());
    ASSERT_TRUE(cache);
    EXPECT_TRUE(cache->empty());
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), network(wpa("First")).get(), 1), 1);
    EXPECT_EQ(storedSsids(), "First");
}

// The daemon's idle-exit transaction stays open only for a list above 400.
TEST_F(KnownNetworks, LargeListKeepsTheTransactionOpen) {
    auto seedMany = [&](int count) {
        auto p = Preferences::create("seed", "com.corvex.wifi.plist");
        auto list = Array::make();
        for (int i = 0; i < count; ++i) list->append(open(("N" + std::to_string(i)).c_str()));
        ASSERT_TRUE(p->setValue(kListKey, list));
        ASSERT_TRUE(p->commitChanges());
    };
    seedMany(401);
    // The count covers the whole process and need not start at zero, so only the difference is
    // checked. With 401 networks the load leaves exactly one more transaction open.
    const int64_t before = WiFiProcessTransactionCount();
    ASSERT_TRUE(WiFiManagerGetKnownNetworksCache(manager.get()));
    EXPECT_EQ(WiFiProcessTransactionCount(), before + 1);
}

// The limit is exclusive. A list of 400 is not above it, so the count after the load is what it
// was before, whereas one more network, as in the test before this, leaves the transaction open.
TEST_F(KnownNetworks, ListAtTheThresholdEndsTheTransaction) {
    auto p = Preferences::create("seed", "com.corvex.wifi.plist");
    auto list = Array::make();
    for (int i = 0; i < 400; ++i) list->append(open(("N" + std::to_string(i)).c_str()));
    ASSERT_TRUE(p->setValue(kListKey, list));
    ASSERT_TRUE(p->commitChanges());
    const int64_t before = WiFiProcessTransactionCount();
    ASSERT_TRUE(WiFiManagerGetKnownNetworksCache(manager.get()));
    EXPECT_EQ(WiFiProcessTransactionCount(), before);
}

TEST_F(KnownNetworks, RestrictionPoliciesAndWapiShapeTheAdjustedList) {
    // The list is built directly and handed to the function, so nothing is loaded from the file
    // and the same five networks serve each case. "Allowed" and "Carrier" carry the same policy
    // UUID and differ only in the originator.
    auto nets = Ref<Array>::adopt(WiFiNetworkCreateArrayFromRecords(
        array({dict({{"SSID_STR", "Allowed"}, {"PolicyUUID", "U1"}}),
               dict({{"SSID_STR", "Carrier"}, {"PolicyUUID", "U1"}, {"NetworkOriginator", 2}}),
               dict({{"SSID_STR", "Other"}, {"PolicyUUID", "U2"}}), open("Plain"),
               dict({{"SSID_STR", "Wapi"}, {"WAPI", 7}})})
            .get()));
    // With a restriction on U1, Other (U2) and Plain (no UUID) drop out, and so does Carrier,
    // although it carries U1, because of its originator value. That leaves "Allowed". A
    // restriction on U9 matches none of them and gives an empty list, not the full one.
    struct Case {
        const char* name;
        Ref<Array> policies;
        uint8_t wapi;
        const char* adjusted;
    } cases[] = {
        {"no policy", nullptr, 1, "Allowed,Carrier,Other,Plain,Wapi"},
        {"non-restriction policy", array({Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, tessel::prim::num(2).get(), String::make("U1").get(), nullptr))}),
         1, "Allowed,Carrier,Other,Plain,Wapi"},
        {"restriction", array({Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, tessel::prim::num(1).get(), String::make("U1").get(), nullptr))}), 1,
         "Allowed"},
        {"restriction nobody carries",
         array({Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, tessel::prim::num(1).get(), String::make("U9").get(), nullptr))}), 1, ""},
        {"wapi off", nullptr, 0, "Allowed,Carrier,Other,Plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->policies = c.policies;
        manager->wapiEnabled = c.wapi;
        __WiFiManagerCreateRestrictedList(manager.get(), nets.get());
        EXPECT_EQ(adjustedSsids(), c.adjusted);
        // The case name doubles as the expectation: a name that begins with "restriction" must
        // report an active policy. "non-restriction policy" does not begin with it, so it expects
        // false. Renaming a case can therefore change what is checked. A restriction counts as
        // active even when no network carries it.
        EXPECT_EQ(WiFiManagerIsRestrictionPolicyActive(manager.get()), std::string(c.name).rfind("restriction", 0) == 0);
    }
    EXPECT_EQ(nets->size(), 5u);  // the cache itself keeps everything
}

// Two modes put a single network forward in priorityNetworks, one found by UUID and one by SSID.
// When the list has no match the mode switches itself off, and no priority list from an earlier
// match may remain.
TEST_F(KnownNetworks, PriorityModesEndWithoutAMatchingNetwork) {
    // The checks below go by index: 0 is Car, 1 the open Twin, 2 the secured Twin. The two Twins
    // share an SSID and differ in security.
    auto nets = Ref<Array>::adopt(WiFiNetworkCreateArrayFromRecords(
        array({dict({{"SSID_STR", "Car"}, {"DASHLINK_UUID", "D1"}}), open("Twin"), wpa("Twin")}).get()));

    manager->dashlink.active = 1;
    manager->dashlink.uuid = String::make("D1");
    __WiFiManagerCreateRestrictedList(manager.get(), nets.get());
    ASSERT_TRUE(manager->priorityNetworks);
    EXPECT_EQ(ssidAt(manager->priorityNetworks.get(), 0), "Car");

    manager->dashlink.uuid = String::make("D-unknown");
    __WiFiManagerCreateRestrictedList(manager.get(), nets.get());
    // An unknown UUID clears both the flag and the UUID. The companion mode further down differs:
    // it clears its flag but keeps the SSID it was looking for.
    EXPECT_EQ(manager->dashlink.active, 0);
    EXPECT_FALSE(manager->dashlink.uuid);
    EXPECT_FALSE(manager->priorityNetworks);

    // Both networks with the companion's SSID get the adjusted date; only
    // the first is offered.
    manager->companionAssisted.active = 1;
    manager->companionAssisted.ssid = String::make("Twin");
    __WiFiManagerCreateRestrictedList(manager.get(), nets.get());
    ASSERT_TRUE(manager->priorityNetworks);
    ASSERT_EQ(manager->priorityNetworks->size(), 1u);
    // Comparing pointers shows that the priority list holds the cached network itself and not a
    // copy, and that of the two matches the one earlier in the list wins.
    EXPECT_EQ(manager->priorityNetworks->at(0).get(), nets->at(1).get());
    EXPECT_TRUE(WiFiNetworkGetProperty(WiFiNetworkFromValue(nets->at(1).get()), "lastJoined"));
    EXPECT_TRUE(WiFiNetworkGetProperty(WiFiNetworkFromValue(nets->at(2).get()), "lastJoined"));
    EXPECT_FALSE(WiFiNetworkGetProperty(WiFiNetworkFromValue(nets->at(0).get()), "lastJoined"));

    manager->companionAssisted.ssid = String::make("Gone");
    __WiFiManagerCreateRestrictedList(manager.get(), nets.get());
    EXPECT_EQ(manager->companionAssisted.active, 0);
    ASSERT_TRUE(manager->companionAssisted.ssid);
    EXPECT_EQ(manager->companionAssisted.ssid->value(), "Gone");
    EXPECT_FALSE(manager->priorityNetworks);
}

TEST_F(KnownNetworks, ExpiryArmsForTheEarliestAndRemovesExpired) {
    // The expiration dates are set relative to this moment: one 10 s ahead, one 500 s ahead, one 5
    // s in the past, and one network without a date that must survive every check.
    const double now = Date::now()->secondsSinceReferenceDate();
    seed({dict({{"SSID_STR", "Soon"}, {"WiFiNetworkExpirationDate", Date::make(now + 10)}}),
          dict({{"SSID_STR", "Later"}, {"WiFiNetworkExpirationDate", Date::make(now + 500)}}),
          dict({{"SSID_STR", "Past"}, {"WiFiNetworkExpirationDate", Date::make(now - 5)}}), open("Forever")});
    ASSERT_TRUE(WiFiManagerGetKnownNetworksCache(manager.get()));
    // The timer starts out 1000 hours away with no repeat. A fire time within 11 s after the check
    // can then only come from the check having moved it.
    auto timer = tessel::runloop::Timer::create(tessel::runloop::Clock::now() + std::chrono::hours(1000),
                                                tessel::runloop::Duration::zero(), [](tessel::runloop::Timer&) {});
    manager->networkExpiryTimer = timer;

    // The interval is counted from the check, which a loaded machine may
    // reach well after `now`; the stored dates keep whole seconds only.
    const double checkedFrom = Date::now()->secondsSinceReferenceDate();
    __WiFiManagerCheckNetworkExpiry(timer.get(), manager.get());
    const double checkedBy = Date::now()->secondsSinceReferenceDate();
    // The interval has to fall between two bounds taken just before and just after the check. If
    // the check runs 2 s after `now`, "Soon" is about 8 s away and not 10. The extra second on
    // both sides allows for dates stored in whole seconds.
    EXPECT_GE(manager->expiryInterval, now + 10 - checkedBy - 1);
    EXPECT_LE(manager->expiryInterval, now + 10 - checkedFrom + 1);
    EXPECT_NEAR(manager->expiryFireDate, now + 10, 1);
    const auto armed = timer->nextFireTime();
    EXPECT_LT(armed, tessel::runloop::Clock::now() + std::chrono::seconds(11));
    // "Past" has left both the cache and the file by the time the check returns, so a later load
    // cannot bring it back. The other three keep their order.
    EXPECT_EQ(cacheSsids(), "Soon,Later,Forever");
    EXPECT_EQ(storedSsids(), "Soon,Later,Forever");
    EXPECT_TRUE(manager->expiredNetworks->empty());

    // The same earliest expiration within 60 s of the armed date: unchanged.
    const double armedDate = manager->expiryFireDate;
    // Running the check again must not push the timer forward, or frequent checks would keep
    // moving the moment of expiry. Exact equality is used because nothing may be recomputed here.
    __WiFiManagerCheckNetworkExpiry(timer.get(), manager.get());
    EXPECT_EQ(manager->expiryFireDate, armedDate);
    EXPECT_EQ(timer->nextFireTime(), armed);

    EXPECT_EQ(WiFiManagerRemoveNetwork(manager.get(), network(open("Soon")).get(), 2), 1);
    EXPECT_EQ(WiFiManagerRemoveNetwork(manager.get(), network(open("Later")).get(), 2), 1);
    WiFiManagerGetKnownNetworksCache(manager.get());
    __WiFiManagerCheckNetworkExpiry(timer.get(), manager.get());
    // "Forever" is still known but has no date, so the interval is zero and the timer is moved
    // more than a year ahead. Leaving it at the old date would make it fire for a network already
    // removed.
    EXPECT_EQ(manager->expiryInterval, 0);  // nothing left to expire: parked
    EXPECT_GT(timer->nextFireTime(), tessel::runloop::Clock::now() + std::chrono::hours(24 * 365));
}

// The join mode decides where a network that was not known before goes: at the front by default,
// so New comes before Old1, and at the end in mode 4, so Last comes after Old2.
TEST_F(KnownNetworks, AddOrdersByJoinMode) {
    seed({open("Old1"), open("Old2")});
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), network(open("New")).get(), 1), 1);
    EXPECT_EQ(storedSsids(), "New,Old1,Old2");
    EXPECT_TRUE(manager->knownNetworks);  // kept: it holds what the file does
    EXPECT_EQ(cacheSsids(), "New,Old1,Old2");

    manager->joinMode = 4;
    auto ranked = Preferences::create("w", "com.corvex.wifi.plist");
    // The file names the mode as well, so that the manager's field and the stored preference agree
    // during the add.
    ASSERT_TRUE(ranked->setValue("JoinMode", "Ranked"));
    ASSERT_TRUE(ranked->commitChanges());
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), network(open("Last")).get(), 1), 1);
    manager->joinMode = 4;
    EXPECT_EQ(storedSsids(), "New,Old1,Old2,Last");
}

// An add puts the new network into what is derived from the cache (the
// adjusted and disabled-until lists, the networks the expiry looks at, the
// known SSIDs) without building it again: each step leaves what a rebuild
// from the whole cache gives, and an SSID known already is still found.
TEST_F(KnownNetworks, AddsLeaveWhatIsDerivedFromTheCacheAsARebuildWould) {
    const double now = Date::now()->secondsSinceReferenceDate();
    seed({open("Old1"), wpa("Old2")});
    ASSERT_TRUE(WiFiManagerGetKnownNetworksCache(manager.get()));
    // With WAPI off, the adjusted list and the cache must differ once the "Wapi" step has run.
    // That shows the add applies the same filter as a full build instead of simply inserting the
    // new network.
    manager->wapiEnabled = 0;
    auto ssidsOf = [](const Array* list) {
        std::string out;
        for (size_t i = 0; list && i < list->size(); ++i) out += (i ? "," : "") + ssidAt(list, i);
        return out;
    };
    // The steps build on one another: `cache` is the whole list after this step and those before
    // it, so their order matters. The last two steps change no position even in front-insert mode,
    // because a known SSID is replaced where it stands.
    const struct Step {
        const char* name;
        Ref<Dictionary> record;
        int32_t joinMode;
        const char* cache;
    } steps[] = {
        {"new, at the front", wpa("New1"), 1, "New1,Old1,Old2"},
        {"expirable", dict({{"SSID_STR", "Temp"}, {"WiFiNetworkExpirationDate", Date::make(now + 500)}}), 1,
         "Temp,New1,Old1,Old2"},
        {"ad hoc, disabled until a date",
         dict({{"SSID_STR", "Ibss"}, {"AP_MODE", 1}, {"WiFiNetworkDisabledUntilDate", Date::make(now + 900)}}), 1,
         "Ibss,Temp,New1,Old1,Old2"},
        {"WAPI, left out of the adjusted list", dict({{"SSID_STR", "Wapi"}, {"WAPI", 7}}), 1,
         "Wapi,Ibss,Temp,New1,Old1,Old2"},
        {"ranked: at the end", open("Last"), 4, "Wapi,Ibss,Temp,New1,Old1,Old2,Last"},
        {"known SSID, other security: replaced", open("New1"), 1, "Wapi,Ibss,Temp,New1,Old1,Old2,Last"},
        {"equal: replaced", wpa("Old2"), 1, "Wapi,Ibss,Temp,New1,Old1,Old2,Last"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        manager->joinMode = step.joinMode;
        ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), network(step.record).get(), 1), 1);
        EXPECT_EQ(cacheSsids(), step.cache);
        EXPECT_EQ(storedSsids(), step.cache);
        // What the add left behind is read before the rebuild below, because the rebuild writes to
        // the same fields. Read afterwards, the rebuild would be compared with itself.
        const std::string adjusted = adjustedSsids();
        const std::string disabled = ssidsOf(manager->disabledUntilNetworks.get());
        // The expiry check leaves an armed date alone when the earliest expiration is close to it.
        // Zeroing both fields makes it calculate the interval from the networks it looks at. It is
        // given no timer here and still sets the interval.
        manager->expiryInterval = 0;
        manager->expiryFireDate = 0;
        __WiFiManagerCheckNetworkExpiry(nullptr, manager.get());
        const double interval = manager->expiryInterval;
        __WiFiManagerCreateRestrictedList(manager.get(), WiFiManagerGetKnownNetworksCache(manager.get()));
        EXPECT_EQ(adjusted, adjustedSsids());
        EXPECT_EQ(disabled, ssidsOf(manager->disabledUntilNetworks.get()));
        manager->expiryInterval = 0;
        manager->expiryFireDate = 0;
        __WiFiManagerCheckNetworkExpiry(nullptr, manager.get());
        // The interval is counted from the moment of the check, so two checks a little apart
        // differ slightly, and 5 s allows for that. With "Temp" in the list both are near 500.
        // Before it is added no network has a date and the interval is 0.
        EXPECT_NEAR(interval, manager->expiryInterval, 5);
        EXPECT_EQ(interval > 0, std::string(step.cache).find("Temp") != std::string::npos);
    }
    // Ibss is the only record with a disabled-until date. It must still be the only one listed
    // after the later adds and replacements, so those neither lose it nor list it twice.
    EXPECT_EQ(ssidsOf(manager->disabledUntilNetworks.get()), "Ibss");
    EXPECT_EQ(adjustedSsids().find("Wapi"), std::string::npos);
}

TEST_F(KnownNetworks, PlainTextPasswordGoesToCredstoreOnly) {
    seed({open("Old")});
    const std::string secret = "correct horse battery";
    auto n = network(dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn(2)}, {"WiFiNetworkPasswordString", secret}}));
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), n.get(), 1), 1);
    EXPECT_EQ(tessel::credstore::copyPassword(kWiFiSecurityService, "Home").value_or(""), secret);
    // Finding the password is not enough: the query by store, service and account must give
    // exactly one item, so that a later change or removal leaves no second copy behind.
    auto items = tessel::credstore::copyAllItems({tessel::credstore::Store::System, kWiFiSecurityService, "Home", std::nullopt});
    ASSERT_EQ(items.size(), 1u) << "one Quayside item";
    EXPECT_FALSE(tessel::credstore::copyPassword(kWiFiSecurityLegacyService, "Home")) << "none under the earlier service";
    EXPECT_EQ(items[0].account, "Home");
    EXPECT_EQ(items[0].accessible, tessel::credstore::kAccessibleAfterFirstUnlock);
    EXPECT_EQ(WiFiLoggingCopyBufferText().find(secret), std::string::npos) << "never logged";
    // The add takes the password out of the network object it was given, not just out of the
    // stored record. A caller that still needs the text must keep its own copy.
    EXPECT_FALSE(WiFiNetworkGetProperty(n.get(), "WiFiNetworkPasswordString"));
    const auto file = tessel::testing::readFile(Preferences::create("r", "com.corvex.wifi.plist")->path());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find(secret), std::string::npos);
    EXPECT_EQ(storedSsids(), "Home,Old");

    // An update with a new password replaces the stored one, again never in the file.
    auto changed = network(dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn(2)}, {"WiFiNetworkPasswordString", "second one"}}));
    ASSERT_EQ(WiFiManagerUpdateNetwork(manager.get(), changed.get(), true), 1);
    EXPECT_EQ(storedPassword("Home"), "second one");
    // An update changes the cache only, so reading the file right away would prove nothing. The
    // helper writes the cache out first and then searches the file.
    EXPECT_FALSE(flushedFileHolds("second one"));
}

TEST_F(KnownNetworks, TopLevelEAPPasswordGoesToCredstoreOnly) {
    seed({});
    const std::string secret = "eap-top-secret";
    // Here the password sits inside the EAP configuration instead of under the network's own
    // password key. The add has to find it there, store it and take it out, without changing this
    // dictionary.
    auto given = dict({{"UserName", "u"}, {"UserPassword", secret}, {"AcceptEAPTypes", array({25})}});
    auto n = network(dict({{"SSID_STR", "Corp"}, {"EAPClientConfiguration", given}}));
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), n.get(), 1), 1);
    EXPECT_EQ(storedPassword("Corp"), secret);
    EXPECT_TRUE(given->contains("UserPassword")) << "the caller's dictionary is its own";
    const auto file = tessel::testing::readFile(Preferences::create("r", "com.corvex.wifi.plist")->path());
    EXPECT_EQ(file.find(secret), std::string::npos);
    // The rest of the configuration stays, with the item that holds the password.
    auto conf = tessel::prim::cast<Dictionary>(stored()->at(0))->getDict("EAPClientConfiguration");
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->getString("UserName"), "u");
    EXPECT_TRUE(conf->getArray("AcceptEAPTypes"));
    EXPECT_FALSE(conf->contains("UserPassword"));
    // The configuration keeps the name of the Credstore item, here equal to the SSID, in place of
    // the password. That name is the link by which the password can be found again after a load
    // from the file.
    EXPECT_EQ(conf->getString("UserPasswordCredstoreItemID"), "Corp");

    // A plain-text password given with it is the one stored; neither reaches the file.
    auto both = network(dict({{"SSID_STR", "Corp"},
                              {"WiFiNetworkPasswordString", "plain-wins"},
                              {"EAPClientConfiguration", dict({{"UserPassword", "not-this-one"}})}}));
    ASSERT_EQ(WiFiManagerUpdateNetwork(manager.get(), both.get(), true), 1);
    EXPECT_EQ(storedPassword("Corp"), "plain-wins");
    EXPECT_FALSE(flushedFileHolds("not-this-one"));
}

// Equal means the same SSID and the same security. The entry stays at index 1 although a new
// network would go to the front, and what the device has learned about it must survive an add
// whose record has none of it.
TEST_F(KnownNetworks, AddingAnEqualNetworkReplacesItInPlace) {
    Ref<Dictionary> oldHome = dict({{"SSID_STR", "Home"},
                                    {"RSN_IE", rsn(2)},
                                    {"BSSID", "0:1:2:3:4:5"},
                                    {"CHANNEL", 36},
                                    {"CHANNEL_FLAGS", 16},
                                    {"networkKnownBSSListKey", array({dict({{"BSSID", "0:1:2:3:4:5"}})})},
                                    {"enabled", false},
                                    {"WiFiNetworkDisabledUntilDate", Date::make(1e9)}});
    seed({open("First"), oldHome, open("Last")});
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), network(wpa("Home")).get(), 1), 1);
    EXPECT_EQ(cacheSsids(), "First,Home,Last");
    WiFiNetwork* home = cached(1);
    EXPECT_EQ(WiFiGetIntegerFromNumberOrBoolean(WiFiNetworkGetChannel(home)), 36);
    EXPECT_TRUE(WiFiNetworkGetProperty(home, "BSSID"));
    EXPECT_TRUE(WiFiNetworkGetKnownBssList(home));
    // The added record says nothing about being enabled, and the old "enabled" false and its date
    // carry over. Adding a known network again therefore does not switch it back on.
    EXPECT_FALSE(WiFiNetworkIsEnabled(home));
    EXPECT_TRUE(WiFiNetworkGetDisabledUntilDate(home));
    // Neither the old nor the added record has this key, so it can only have been set by the add.
    EXPECT_EQ(WiFiNetworkGetIntProperty(home, "WiFiManagerKnownNetworksEventType"), 1);
}

TEST_F(KnownNetworks, SameSsidOtherSecurityReplacesAndOpenDropsPassword) {
    seed({open("First"), wpa("Cafe")});
    // The password belongs to the secured entry. Once an open network has taken its place nothing
    // uses the item any more, so the add has to delete it, or it would stay behind under that
    // SSID.
    ASSERT_EQ(tessel::credstore::setPassword(kWiFiSecurityService, "Cafe", "old"), tessel::credstore::Status::Ok);
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), network(open("Cafe")).get(), 1), 1);
    EXPECT_EQ(cacheSsids(), "First,Cafe");
    EXPECT_EQ(WiFiNetworkGetSecurityFlags(cached(1)), 0);
    EXPECT_FALSE(tessel::credstore::copyPassword(kWiFiSecurityService, "Cafe"));
}

TEST_F(KnownNetworks, HiddenAdHocAndHotspotAdds) {
    seed({open("Hidden"), open("Other")});
    // A directed (hidden) add of a known undirected network marks the entry.
    auto directed = network(dict({{"SSID_STR", "Hidden"}, {"UserDirected", true}, {"marker", 1}}));
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), directed.get(), 1), 1);
    EXPECT_EQ(cacheSsids(), "Hidden,Other");
    EXPECT_EQ(WiFiNetworkGetIntProperty(cached(0), "UserDirected"), 1);
    EXPECT_FALSE(WiFiNetworkGetProperty(cached(0), "marker"));  // the old record stays

    // The record does not say whether it is enabled, yet an ad hoc network is stored disabled. As
    // a new network it goes to the front, hence index 0.
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), network(dict({{"SSID_STR", "Ibss"}, {"AP_MODE", 1}})).get(), 1), 1);
    EXPECT_FALSE(WiFiNetworkIsEnabled(cached(0)));

    const std::string before = storedSsids();
    // This add reports success but stores nothing, so a result of 1 does not prove that the
    // network is now in the list.
    ASSERT_EQ(WiFiManagerAddNetwork(
                  manager.get(), network(dict({{"SSID_STR", "Op"}, {"DomainName", "d"}, {"HS20ProvisionedNetwork", true}})).get(),
                  1),
              1);
    EXPECT_EQ(storedSsids(), before);

    EXPECT_EQ(WiFiManagerAddNetwork(nullptr, directed.get(), 1), 0);
    EXPECT_EQ(WiFiManagerAddNetwork(manager.get(), nullptr, 1), 0);
}

// A merging update counts as recent use and moves the entry: to the front by default (A,B,C
// becomes B,A,C), to the end in mode 4 (B,A,C becomes B,C,A). A plain replacement keeps the
// position.
TEST_F(KnownNetworks, UpdateMergeMovesByJoinMode) {
    seed({open("A"), open("B"), open("C")});
    ASSERT_EQ(WiFiManagerUpdateNetwork(manager.get(), network(dict({{"SSID_STR", "B"}, {"note", 1}})).get(), true), 1);
    EXPECT_EQ(cacheSsids(), "B,A,C");
    EXPECT_EQ(WiFiNetworkGetIntProperty(cached(0), "note"), 1);

    manager->joinMode = 4;
    ASSERT_EQ(WiFiManagerUpdateNetwork(manager.get(), network(open("A")).get(), true), 1);
    manager->joinMode = 4;
    EXPECT_EQ(cacheSsids(), "B,C,A");

    // Without merge the record replaces the entry where it is.
    manager->joinMode = 0;
    ASSERT_EQ(WiFiManagerUpdateNetwork(manager.get(), network(dict({{"SSID_STR", "C"}, {"x", 2}})).get(), false), 1);
    EXPECT_EQ(cacheSsids(), "B,C,A");
    EXPECT_EQ(WiFiNetworkGetIntProperty(cached(1), "x"), 2);
    EXPECT_FALSE(WiFiNetworkGetProperty(cached(1), "note"));

    // The cached entry itself, changed in place by its holder, updates too.
    WiFiNetworkSetIntProperty(cached(2), "inPlace", 3);
    // The source and the entry to be updated are the same object here. The merge and the move must
    // cope with that without losing the entry or its new property, and A then goes from the end to
    // the front.
    ASSERT_EQ(WiFiManagerUpdateNetwork(manager.get(), cached(2), true), 1);
    EXPECT_EQ(cacheSsids(), "A,B,C");
    EXPECT_EQ(WiFiNetworkGetIntProperty(cached(0), "inPlace"), 3);

    // An update never turns into an add: a network that is not known gives 0.
    EXPECT_EQ(WiFiManagerUpdateNetwork(manager.get(), network(open("Nope")).get(), true), 0);
    // Update only changes the cache; the file keeps the old order until a flush.
    EXPECT_EQ(storedSsids(), "A,B,C");
}

TEST_F(KnownNetworks, RemoveRules) {
    seed({open("A"), wpa("Sec"), dict({{"SSID_STR", "Car"}, {"DASHLINK_NETWORK", true}, {"lastJoined", Date::make(1)}}),
          open("Z")});
    // Reason 2 matches on SSID and security, so the open "Sec" does not find the secured entry.
    // Reason 4 ignores the security and removes it.
    EXPECT_EQ(WiFiManagerRemoveNetwork(manager.get(), network(open("Sec")).get(), 2), 0);  // other security
    EXPECT_EQ(WiFiManagerRemoveNetwork(manager.get(), network(open("Sec")).get(), 4), 1);  // SSID only
    EXPECT_EQ(storedSsids(), "A,Car,Z");

    // A joined in-car network stays known; reason 2 only drops "lastJoined".
    auto car = network(dict({{"SSID_STR", "Car"}, {"DASHLINK_NETWORK", true}, {"lastJoined", Date::make(1)}}));
    // The result is 1 although the network stays in the list, so success means the request was
    // handled and not that the entry is gone.
    EXPECT_EQ(WiFiManagerRemoveNetwork(manager.get(), car.get(), 2), 1);
    EXPECT_EQ(cacheSsids(), "A,Car,Z");
    EXPECT_FALSE(WiFiNetworkGetProperty(cached(1), "lastJoined"));

    EXPECT_EQ(WiFiManagerRemoveNetwork(manager.get(), network(open("A")).get(), 2), 1);
    EXPECT_EQ(storedSsids(), "Car,Z");
    EXPECT_EQ(WiFiManagerRemoveNetwork(manager.get(), network(open("A")).get(), 2), 0);
}

// The captive-portal service forgets a removed network (off the manager's
// thread), and only that one.
TEST_F(KnownNetworks, RemovingANetworkHasTheCaptivePortalServiceForgetIt) {
    seed({open("Cafe"), open("Library")});
    ASSERT_TRUE(tessel::portalprobe::rememberNetwork("Cafe", true));
    ASSERT_TRUE(tessel::portalprobe::rememberNetwork("Library", true));
    ASSERT_EQ(WiFiManagerRemoveNetwork(manager.get(), network(open("Cafe")).get(), 2), 1);
    // The forgetting happens on another thread, so the test polls for up to 10 s instead of
    // checking once. "Library" is looked at only after that, when the work for "Cafe" has been
    // done.
    EXPECT_TRUE(tessel::testing::waitFor([] { return !tessel::portalprobe::remembersNetwork("Cafe"); },
                                         std::chrono::seconds(10)));
    EXPECT_TRUE(tessel::portalprobe::remembersNetwork("Library"));
    // The fixture does not reset what this service remembers, so the test takes back its own entry
    // to keep it from later ones.
    tessel::portalprobe::forgetSSID("Library");
}

TEST_F(KnownNetworks, RemovingACustomNetworkRemovesItsSet) {
    seed({open("Home"), open("Other")});
    manager->customNetworkSettings = dict({{"Home", "SET-H"}});
    // Both sets contain service S1, and S2 is in the home set only. Removing SET-H must leave the
    // AUTO set in place even though they have a service in common.
    auto sets = dict({{"AUTO", dict({{"UserDefinedName", "Automatic"}, {"Network", dict({{"Service", dict({{"S1", 1}})}})}})},
                      {"SET-H", dict({{"UserDefinedName", "Home set"}, {"Network", dict({{"Service", dict({{"S1", 1}, {"S2", 2}})}})}})}});
    ASSERT_TRUE(manager->networkPreferences->setValue("Sets", sets));
    // The set about to be removed is the current one. Its path would point to nothing after the
    // removal, so the current set has to change to AUTO in the same operation.
    ASSERT_TRUE(manager->networkPreferences->setValue("CurrentSet", "/Sets/SET-H"));
    ASSERT_TRUE(manager->networkPreferences->commitChanges());

    ASSERT_EQ(WiFiManagerRemoveNetwork(manager.get(), network(open("Home")).get(), 2), 1);
    auto after = Preferences::create("r");
    auto remaining = tessel::prim::cast<Dictionary>(after->getValue("Sets"));
    ASSERT_TRUE(remaining);
    EXPECT_FALSE(remaining->contains("SET-H"));
    EXPECT_TRUE(remaining->contains("AUTO"));
    EXPECT_EQ(tessel::prim::cast<String>(after->getValue("CurrentSet"))->value(), "/Sets/AUTO");
    // The mapping was set only in memory, so finding it in the file shows that the removal writes
    // it out. The dictionary remains, without the entry for "Home".
    auto custom = tessel::prim::cast<Dictionary>(Preferences::create("r", "com.corvex.wifi.plist")->getValue("Custom network settings"));
    ASSERT_TRUE(custom);
    EXPECT_FALSE(custom->contains("Home"));
}

TEST_F(KnownNetworks, FlushDebounceAndSecretFilter) {
    auto eap = dict({{"UserName", "u"}, {"UserPassword", "eap-secret"}});
    seed({dict({{"SSID_STR", "Corp"}, {"EnterpriseProfile", dict({{"EAPClientConfiguration", eap}})}})});
    ASSERT_TRUE(WiFiManagerGetKnownNetworksCache(manager.get()));
    // A change made only in the cache shows which flushes write: it is missing from the file after
    // the refused flush and present after the forced one.
    WiFiNetworkSetIntProperty(cached(0), "touched", 1);
    // A refused flush returns 0 and keeps the cache, so the pending change is not lost. The third
    // argument in the next flush overrides the wait after a load.
    EXPECT_EQ(WiFiManagerFlushKnownNetworksCache(manager.get(), 1, false, false), 0);  // just loaded
    EXPECT_TRUE(manager->knownNetworks);
    EXPECT_FALSE(tessel::prim::cast<Dictionary>(stored()->at(0))->contains("touched"));

    EXPECT_EQ(WiFiManagerFlushKnownNetworksCache(manager.get(), 1, true, false), 1);
    EXPECT_FALSE(manager->knownNetworks);
    auto record = tessel::prim::cast<Dictionary>(stored()->at(0));
    EXPECT_EQ(record->getInt("touched"), 1);
    // The password sits two dictionaries deep. The filter has to reach it there and take out that
    // key alone, leaving the user name beside it.
    auto conf = record->getDict("EnterpriseProfile")->getDict("EAPClientConfiguration");
    EXPECT_EQ(conf->getString("UserName"), "u");
    EXPECT_FALSE(conf->contains("UserPassword"));
    // With no cache there is nothing to write, and even a forced flush returns 0 without loading
    // the list first.
    EXPECT_EQ(WiFiManagerFlushKnownNetworksCache(manager.get(), 1, true, false), 0);  // nothing loaded
}

// The file never holds an 802.1X password, so each one must outlive a new
// load of the cache: one added with the enterprise profile, and one set later
// on the cached record.
TEST_F(KnownNetworks, AnEnterprisePasswordOutlivesLoadingTheCacheAgain) {
    seed({});
    auto eap = dict({{"UserName", "u"}, {"UserPassword", "eap-first"}, {"AcceptEAPTypes", array({25})}});
    auto n = network(dict({{"SSID_STR", "Corp"}, {"EnterpriseProfile", dict({{"EAPClientConfiguration", eap}})}}));
    ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), n.get(), 1), 1);
    auto preparedPassword = [&] {
        manager->knownNetworks = nullptr; // loaded again from the file
        EXPECT_TRUE(WiFiManagerGetKnownNetworksCache(manager.get()));
        auto prepared = Ref<Dictionary>::adopt(WiFiNetworkCopyPreparedEAPProfile(cached(0)));
        auto conf = prepared ? prepared->getDict("EAPClientConfiguration") : nullptr;
        return conf ? conf->getString("UserPassword").value_or("") : std::string("<none>");
    };
    // This reads the file as it is. The fixture's flushedFileHolds() would write and drop the
    // cache first, which would interfere with the flush being tested here.
    auto fileHolds = [](const std::string& text) {
        return tessel::testing::readFile(Preferences::create("r", "com.corvex.wifi.plist")->path()).find(text) !=
               std::string::npos;
    };
    EXPECT_FALSE(fileHolds("eap-first"));
    EXPECT_EQ(preparedPassword(), "eap-first");

    WiFiNetworkSetProperty(cached(0), "UserPassword", String::make("eap-second").get());
    // The forced flush filters the password from the file and then drops the cache, the only other
    // place that has it. It must be in Credstore before that, or the next load would find the old
    // one.
    ASSERT_EQ(WiFiManagerFlushKnownNetworksCache(manager.get(), 1, true, false), 1);
    EXPECT_FALSE(fileHolds("eap-second"));
    EXPECT_EQ(preparedPassword(), "eap-second");

    // The profile names the item, so a network joined under another name
    // with this profile (a Hotspot 2.0 account's) finds the password too.
    auto other = network(dict({{"SSID_STR", "Passpoint"},
                               {"EnterpriseProfile", Ref<tessel::prim::Value>::retain(WiFiNetworkGetProperty(cached(0), "EnterpriseProfile"))}}));
    // No item exists under "Passpoint", so a look-up by SSID would find nothing. The password
    // turns up because the profile taken from "Corp" carries the item's name with it.
    auto prepared = Ref<Dictionary>::adopt(WiFiNetworkCopyPreparedEAPProfile(other.get()));
    ASSERT_TRUE(prepared && prepared->getDict("EAPClientConfiguration"));
    EXPECT_EQ(prepared->getDict("EAPClientConfiguration")->getString("UserPassword"), "eap-second");
}

TEST_F(KnownNetworks, MergeAddsOnlyMissingNetworks) {
    seed({open("A"), open("B")});
    auto other = Preferences::create("o", "other.plist");
    ASSERT_TRUE(other->setValue(kListKey, array({open("B"), open("X")})));
    ASSERT_TRUE(other->commitChanges());

    // The merge goes from the manager's networks into the named file. That file has B and X, the
    // manager A and B, so only A is appended and the result is B, X, A.
    EXPECT_EQ(WiFiManagerMergeKnownNetworks(manager.get(), String::make("other.plist").get()), 1);
    auto merged = tessel::prim::cast<Array>(Preferences::create("r", "other.plist")->getValue(kListKey));
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->size(), 3u);
    EXPECT_EQ(tessel::prim::cast<Dictionary>(merged->at(2))->getString("SSID_STR"), "A");

    // A second merge finds nothing to add and still returns 1, with the list at three entries.
    // Repeating a merge is harmless.
    EXPECT_EQ(WiFiManagerMergeKnownNetworks(manager.get(), String::make("other.plist").get()), 1);
    EXPECT_EQ(tessel::prim::cast<Array>(Preferences::create("r", "other.plist")->getValue(kListKey))->size(), 3u);

    // A name that climbs out of the preferences directory is refused, and so is a file that does
    // not exist. Both give 0.
    EXPECT_EQ(WiFiManagerMergeKnownNetworks(manager.get(), String::make("../../elsewhere.plist").get()), 0);
    EXPECT_EQ(WiFiManagerMergeKnownNetworks(manager.get(), String::make("missing.plist").get()), 0);
}

// Another copy of the preferences may hold entries no network can be made
// of (another type, an SSID that is not a string): they are passed over,
// and the rest of the merge still happens.
TEST_F(KnownNetworks, MergeIntoAListWithRecordsThatDoNotConvert) {
    seed({open("A"), open("B")});
    auto other = Preferences::create("o", "other.plist");
    // Only one of the four entries is a usable record. The last is a dictionary, but its SSID is a
    // number, so checking the type of the entry alone would not be enough.
    ASSERT_TRUE(other->setValue(kListKey, array({"not a record", open("B"), 7, dict({{"SSID_STR", 42}})})));
    ASSERT_TRUE(other->commitChanges());

    EXPECT_EQ(WiFiManagerMergeKnownNetworks(manager.get(), String::make("other.plist").get()), 1);
    auto merged = tessel::prim::cast<Array>(Preferences::create("r", "other.plist")->getValue(kListKey));
    ASSERT_TRUE(merged);
    std::string ssids;
    for (const auto& r : *merged) {
        auto d = tessel::prim::cast<Dictionary>(r);
        ASSERT_TRUE(d) << "every merged entry is a network record";
        ssids += (ssids.empty() ? "" : ",") + d->getString("SSID_STR").value_or("?");
    }
    // The unusable entries are not carried over: four entries in, and B plus the added A out. B is
    // still recognised as known although it stands between entries that do not convert.
    EXPECT_EQ(ssids, "B,A");
}

// What the merge writes into the other file is as safe as the daemon's own
// file: a password left in a record stays out of it.
TEST_F(KnownNetworks, MergeWritesNoPasswordAndNeedsNetworksOfItsOwn) {
    auto other = Preferences::create("o", "other.plist");
    ASSERT_TRUE(other->setValue(kListKey, array({open("B")})));
    ASSERT_TRUE(other->commitChanges());
    // Nothing known yet (no list, or an empty one): nothing to give, and the
    // other file is left as it was.
    EXPECT_EQ(WiFiManagerMergeKnownNetworks(manager.get(), String::make("other.plist").get()), 0);
    seed({});
    EXPECT_EQ(WiFiManagerMergeKnownNetworks(manager.get(), String::make("other.plist").get()), 0);
    EXPECT_EQ(tessel::prim::cast<Array>(Preferences::create("r", "other.plist")->getValue(kListKey))->size(), 1u);

    auto eap = dict({{"UserName", "u"}, {"UserPassword", "merge-secret-2"}, {"AcceptEAPTypes", array({25})}});
    // The manager has already been asked to merge twice with nothing to give. This call must still
    // see the two records written since, so the earlier empty result may not stick.
    seed({dict({{"SSID_STR", "Home"}, {"RSN_IE", rsn(2)}, {"WiFiNetworkPasswordString", "merge-secret-1"}}),
          dict({{"SSID_STR", "Corp"}, {"EnterpriseProfile", dict({{"EAPClientConfiguration", eap}})}})});
    EXPECT_EQ(WiFiManagerMergeKnownNetworks(manager.get(), String::make("other.plist").get()), 1);
    const std::string text = tessel::testing::readFile(Preferences::create("r", "other.plist")->path());
    // Both networks must have arrived before the missing passwords mean anything, because a merge
    // that wrote nothing would pass those checks too.
    EXPECT_NE(text.find("Home"), std::string::npos);
    EXPECT_NE(text.find("Corp"), std::string::npos);
    EXPECT_EQ(text.find("merge-secret-1"), std::string::npos);
    EXPECT_EQ(text.find("merge-secret-2"), std::string::npos);
}

TEST_F(KnownNetworks, NetworkStateAndProperties) {
    seed({open("A"), open("B")});
    ASSERT_TRUE(WiFiManagerGetKnownNetworksCache(manager.get()));
    // Temporary: only the device managers hear of it.
    EXPECT_EQ(WiFiManagerSetNetworkState(manager.get(), network(open("B")).get(), false, 1), 1);
    EXPECT_EQ(WiFiManagerGetNetworkState(manager.get(), network(open("B")).get()), 1);

    EXPECT_EQ(WiFiManagerSetNetworkState(manager.get(), network(open("B")).get(), false, 0), 1);
    EXPECT_EQ(WiFiManagerGetNetworkState(manager.get(), network(open("B")).get()), 0);
    // The lasting change also moved B to the front. The property set on A below moves A in the
    // same way, which is why it is looked up at index 0.
    EXPECT_EQ(cacheSsids(), "B,A");

    EXPECT_EQ(WiFiManagerSetNetworkProperty(manager.get(), network(open("A")).get(), "label",
                                            String::make("x").get()),
              1);
    EXPECT_TRUE(WiFiNetworkGetProperty(cached(0), "label"));
    EXPECT_EQ(WiFiManagerSetNetworkProperty(manager.get(), network(open("A")).get(), "label", nullptr), 1);
    // A null value removes the property (a merge would have kept it).
    EXPECT_FALSE(WiFiNetworkGetProperty(cached(0), "label"));
    EXPECT_EQ(WiFiManagerSetNetworkProperty(manager.get(), network(open("Q")).get(), "label", nullptr), 0);
    // An unknown network gives 0, the same as a disabled one. A caller that has to tell them apart
    // needs another look-up.
    EXPECT_EQ(WiFiManagerGetNetworkState(manager.get(), network(open("Q")).get()), 0);
}

TEST_F(KnownNetworks, RemoveByBundleIdentifierDropsNetworksAndPasswords) {
    seed({dict({{"SSID_STR", "App1"}, {"BundleIdentifier", "com.example.app"}}), open("Mine"),
          dict({{"SSID_STR", "App2"}, {"BundleIdentifier", "com.example.app"}})});
    // All three networks get a password, including the one that does not belong to the app, so
    // that deleting too much would be noticed as well as deleting too little.
    for (const char* ssid : {"App1", "App2", "Mine"})
        ASSERT_EQ(tessel::credstore::setPassword(kWiFiSecurityService, ssid, "p"), tessel::credstore::Status::Ok);
    const char* kRemoving = "]: Network <private> is no longer app owned, removing...";
    // The log already holds lines from earlier work in the process, so the count is taken first
    // and the difference checked. Two networks belong to the app, hence two more lines. The text
    // has the SSID masked as <private>.
    const size_t removing = wifi_core_test::systemLogCount(kRemoving);
    WiFiManagerRemoveNetworksWithBundleIdentifier(manager.get(), String::make("com.example.app").get());
    EXPECT_EQ(storedSsids(), "Mine");
    EXPECT_EQ(wifi_core_test::systemLogCount(kRemoving), removing + 2) << "each removal is in the system log too";
    EXPECT_FALSE(tessel::credstore::copyPassword(kWiFiSecurityService, "App1"));
    EXPECT_FALSE(tessel::credstore::copyPassword(kWiFiSecurityService, "App2"));
    EXPECT_TRUE(tessel::credstore::copyPassword(kWiFiSecurityService, "Mine"));
}

TEST_F(KnownNetworks, HomeNetworkPolicyOfAudioAccessories) {
    // Each network starts out disabled and with a disabled-until date. The policy's decision to
    // enable one can then be seen in both, and a case where it does nothing leaves both as they
    // were.
    auto home = [](const char* ssid, int type) {
        auto n = network(dict({{"SSID_STR", ssid}, {"enabled", false}, {"WiFiNetworkDisabledUntilDate", Date::make(1e9)}}));
        WiFiNetworkSetNetworkOfInterestType(n.get(), type);
        return n;
    };
    // `type` and `enabled` describe the added network after the policy has run. With an old home
    // (1) and a new network of type 0, the new one becomes type 2 and enabled. With an old type of
    // 2 and a new home (1), nothing changes. The old network may also be null.
    struct Case {
        const char* name;
        Ref<WiFiNetwork> old, added;
        int type;
        bool enabled;
        size_t systemLines; // two home networks are a fault the system log hears of
    } cases[] = {
        {"new home preferred", home("Old", 2), home("New", 1), 1, false, 0},
        {"old home preferred", home("Old", 1), home("New", 0), 2, true, 0},
        {"both home", home("Old", 1), home("New", 1), 1, true, 1},
        {"neither", nullptr, home("New", 0), 0, false, 0},
    };
    // The flag is set before the cases run, because this is the policy for audio accessories.
    manager->isAudioAccessory = 1;
    const char* kMultiple = "]: NOI home-state: ERROR Multiple home networks exist";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = wifi_core_test::systemLogCount(kMultiple);
        __WiFiManagerApplyHomeNetworkPolicy(manager.get(), c.old.get(), c.added.get());
        EXPECT_EQ(wifi_core_test::systemLogCount(kMultiple), before + c.systemLines);
        EXPECT_EQ(WiFiNetworkGetNetworkOfInterestType(c.added.get()), c.type);
        EXPECT_EQ(WiFiNetworkIsEnabled(c.added.get()), c.enabled);
        // Enabling and the date go together: an enabled network must have lost its date, and one
        // left disabled must still have it.
        EXPECT_EQ(WiFiNetworkGetDisabledUntilDate(c.added.get()) == nullptr, c.enabled);
    }
    // The types are the same as in the "both home" case, where the added network ends up enabled.
    // With the forced-fix mark it stays disabled and keeps the mark, so the mark takes precedence
    // over the policy.
    auto fixed = home("Fix", 1);
    WiFiNetworkSetForcedHomeFix(fixed.get(), 1);
    __WiFiManagerApplyHomeNetworkPolicy(manager.get(), home("Old", 1).get(), fixed.get());
    EXPECT_EQ(WiFiNetworkGetForcedHomeFix(fixed.get()), 1);
    EXPECT_FALSE(WiFiNetworkIsEnabled(fixed.get()));
}

TEST_F(KnownNetworks, ResetOtaClearsBeaconDataOnNewBuild) {
    manager->buildVersion = String::make("21A100");
    seed({dict({{"SSID_STR", "A"}, {"BEACON_PROBE_INFO_PER_BSSID_LIST", array({1})}})});
    ASSERT_TRUE(WiFiManagerGetKnownNetworksCache(manager.get()));
    // The build passed in is compared with the manager's own. Equal strings mean no software
    // change, so the collected beacon data has to stay.
    WiFiManagerResetOtaSystemInfoParams(manager.get(), String::make("21A100").get());
    EXPECT_TRUE(WiFiNetworkGetProperty(cached(0), "BEACON_PROBE_INFO_PER_BSSID_LIST"));
    const char* kCleared = "]: <private>: beacon metric related fields cleared from cache because of SW update";
    const size_t cleared = wifi_core_test::systemLogCount(kCleared);
    // "20F5" differs from "21A100", so the data is cleared from the cached network. The build
    // written to the file below is the manager's, not the one passed in.
    WiFiManagerResetOtaSystemInfoParams(manager.get(), String::make("20F5").get());
    EXPECT_FALSE(WiFiNetworkGetProperty(cached(0), "BEACON_PROBE_INFO_PER_BSSID_LIST"));
    EXPECT_EQ(wifi_core_test::systemLogCount(kCleared), cleared + 1) << "the clearing is also in the system log";
    auto v = tessel::prim::cast<String>(Preferences::create("r", "com.corvex.wifi.plist")->getValue("deviceSoftwareVer"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value(), "21A100");
}

} // namespace
