// The scan cache and the scan completion of the device, over cache entries
// the test makes (no driver): look-up by age, channels and SSIDs, filtering
// and trimming, WAPI filtering, deferred purges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace {

using namespace tessel;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

// Checks the scan cache and scan completion on a WiFiDevice that is put together by hand. Look-up
// cases add entries with back-dated timestamps and ask for prepared results; completion cases set
// the request in flight and its callback, then feed in a scan-done event as a driver would. The
// cache array on the device links the two halves: completion fills it and look-up reads and prunes
// it. Since both are called directly, no run loop is needed and results can be checked at once.
bool logContains(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// Must use the same time base as the entries' timestamps, or the ages made in addEntry would mean
// nothing.
double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// The age inside a record is in milliseconds, unlike the age of a cache entry, which is in
// seconds.
Ref<Dictionary> ap(const char* ssid, int channel, int rssi, int age = 100) {
    return prim::dict({{"SSID_STR", ssid}, {"CHANNEL", channel}, {"RSSI", rssi}, {"AGE", age}, {"BSSID", "0:1:2:3:4:5"}});
}

Ref<Array> records(std::initializer_list<Ref<Dictionary>> aps) {
    auto out = Array::make();
    for (const auto& a : aps) {
        auto n = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, a.get()));
        // Keeps the age as first reported, as the completion does for the records it caches. AGE
        // itself is what a look-up raises.
        WiFiNetworkSetProperty(n.get(), "ORIG_AGE", a->get("AGE").get());
        out->append(n);
    }
    return out;
}

// Builds a request limited to the given channels, in the form of one dictionary per channel.
Ref<Dictionary> channels(std::initializer_list<int> list) {
    auto a = Array::make();
    for (int c : list) a->append(prim::dict({{"CHANNEL", c}}));
    return prim::dict({{"SCAN_CHANNELS", a}});
}

// An error of 1 means that no callback has come yet, since both success and the failure used here
// have other values.
struct Completion {
    int calls = 0;
    int32_t error = 1;
    Ref<Array> results;
};

void onScan(WiFiDevice*, prim::String*, Array* results, int32_t error, void* context) {
    auto* c = static_cast<Completion*>(context);
    ++c->calls;
    c->error = error;
    c->results = Ref<Array>::retain(results);
}

class DeviceLinkScanTest : public ::testing::Test {
protected:
    // Some tests call this again to go on with a new device and an empty cache, so it has to
    // replace everything it sets up.
    void SetUp() override {
        device_ = prim::make<WiFiDevice>();
        device_->bsdName = prim::str("en0");
        device_->scanCache = Array::make();
        device_->supportedChannels = Array::make();
        for (int c : {1, 6, 11}) device_->supportedChannels->append(prim::dict({{"SUP_CHANNEL", c}}));
        WiFiLoggingResetBuffer();
    }
    void addEntry(const Ref<Dictionary>& request, const Ref<Array>& results, double age) {
        auto entry = Ref<WiFiCacheEntry>::adopt(WiFiCacheEntryCreateMutable(nullptr));
        ASSERT_TRUE(WiFiCacheEntrySetRequest(entry.get(), request.get()));
        ASSERT_TRUE(WiFiCacheEntrySetResults(entry.get(), results.get()));
        // Back-dates the entry instead of waiting: with an age of 3.2 it looks as if it had been
        // stored 3.2 seconds ago.
        entry->timestamp = now() - age;
        device_->scanCache->append(entry);
    }
    // Null means that the cache cannot answer the request, which is different from an empty
    // result.
    Ref<Array> lookUp(const Ref<Dictionary>& request, int32_t maxAge) {
        return Ref<Array>::adopt(__WiFiDeviceCopyPreparedScanResults(device_.get(), request.get(), maxAge));
    }
    Ref<WiFiDevice> device_;
};

TEST_F(DeviceLinkScanTest, AgeDecidesWhetherAnEntryAnswers) {
    addEntry(prim::Dictionary::make(), records({ap("Home", 6, -50, 250)}), 3.2);
    auto found = lookUp(prim::Dictionary::make(), 10);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    auto d = prim::cast<Dictionary>(found->at(0));
    // The 3.2 seconds count as 3 whole seconds, so 3000 ms are added to the record's own 250,
    // giving 3250.
    EXPECT_EQ(d->getInt("AGE"), 250 + 3000);
    EXPECT_TRUE(logContains("cacheUsable 1"));

    SetUp();
    addEntry(prim::Dictionary::make(), records({ap("Home", 6, -50)}), 12.5);
    // An entry of 12.5 seconds is too old for a limit of 10 but fits 20; a limit of -1 accepts it
    // as well.
    EXPECT_FALSE(lookUp(prim::Dictionary::make(), 10));
    EXPECT_TRUE(lookUp(prim::Dictionary::make(), 20));
    EXPECT_TRUE(lookUp(prim::Dictionary::make(), -1));

    // Stale entries (over 14 s) leave before the look-up.
    SetUp();
    addEntry(prim::Dictionary::make(), records({ap("Home", 6, -50)}), 15);
    // The limit of 20 would allow 15 seconds, but the look-up first drops entries over 14, so
    // there is no answer and the cache ends up empty.
    EXPECT_FALSE(lookUp(prim::Dictionary::make(), 20));
    EXPECT_EQ(device_->scanCache->size(), 0u);
}

TEST_F(DeviceLinkScanTest, TwoEntriesEachCoveringHalfTheChannelsAnswerTogether) {
    // Neither entry covers channels 1 and 6 alone, but both are young enough, so their results may
    // be joined.
    addEntry(channels({1}), records({ap("A", 1, -40)}), 5);
    addEntry(channels({6}), records({ap("B", 6, -45)}), 2);
    auto found = lookUp(channels({1, 6}), 10);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    // Newest first.
    EXPECT_EQ(prim::cast<Dictionary>(found->at(0))->getString("SSID_STR"), "B");
    EXPECT_EQ(prim::cast<Dictionary>(found->at(1))->getString("SSID_STR"), "A");
    // Channel 11 is in no entry.
    EXPECT_FALSE(lookUp(channels({1, 6, 11}), 10));
}

TEST_F(DeviceLinkScanTest, SSIDsMustMatchTheEntrysRequest) {
    auto directed = [](const char* ssid) { return prim::dict({{"SSID_STR", ssid}}); };
    addEntry(directed("Other"), records({ap("Other", 6, -40)}), 1);
    EXPECT_FALSE(lookUp(directed("Home"), 10));
    // A request for any SSID is not answered by a directed entry...
    EXPECT_FALSE(lookUp(prim::Dictionary::make(), 10));
    // ...only by an entry made for any SSID, and then unfiltered by SSID.
    addEntry(prim::Dictionary::make(), records({ap("X", 1, -40), ap("Y", 11, -41)}), 1);
    auto found = lookUp(prim::Dictionary::make(), 10);
    // The two records are X and Y. The directed entry for Other is still cached but adds nothing
    // to the answer.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 2u);
    // A directed request answered from a broad entry gets only its SSID.
    auto list = prim::dict({{"SCAN_SSID_LIST", prim::array({prim::dict({{"SSID_STR", "X"}})})}});
    // This entry was made for X and Y, so it covers a request for X alone. Y has to be filtered
    // out, and X, although two cached entries hold it, comes back once.
    addEntry(prim::dict({{"SCAN_SSID_LIST", prim::array({prim::dict({{"SSID_STR", "X"}}), prim::dict({{"SSID_STR", "Y"}})})}}),
             records({ap("X", 1, -40), ap("Y", 6, -41)}), 1);
    found = lookUp(list, 10);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(prim::cast<Dictionary>(found->at(0))->getString("SSID_STR"), "X");
}

TEST_F(DeviceLinkScanTest, ThresholdAndTrimming) {
    // The signal values sit around the edges: A is just below the threshold of -70, B is exactly
    // on it, and C has 0.
    auto all = records({ap("A", 1, -71), ap("B", 1, -70), ap("C", 1, 0), ap("D", 1, -30)});
    struct Case {
        Ref<Dictionary> request;
        std::vector<std::string> kept;
        bool trimmed;
    } cases[] = {
        {prim::Dictionary::make(), {"A", "B", "C", "D"}, false},
        {prim::dict({{"SCAN_RSSI_THRESHOLD", -70}}), {"B", "D"}, false},
        {prim::dict({{"SCAN_TRIM_RESULTS", true}}), {"A", "B", "D"}, true},
        {prim::dict({{"SCAN_RSSI_THRESHOLD", -50}, {"SCAN_TRIM_RESULTS", true}}), {"D"}, true},
    };
    // The threshold keeps equal values, so B stays at -70 while A goes at -71. C is dropped by a
    // threshold or by trimming, although 0 is numerically the highest; with neither option it
    // stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request->description());
        auto out = Ref<Array>::adopt(__WiFiDeviceCreateFilteredScanResults(all.get(), nullptr, c.request.get()));
        ASSERT_TRUE(out);
        std::vector<std::string> ssids;
        for (const auto& item : *out) {
            auto* n = reinterpret_cast<WiFiNetwork*>(item.get());
            ssids.push_back(WiFiNetworkGetSSID(n)->value());
            // Trimmed records carry only the listed keys.
            EXPECT_EQ(WiFiNetworkGetProperty(n, "ORIG_AGE") == nullptr, c.trimmed);
        }
        EXPECT_EQ(ssids, c.kept);
    }
    // No input array gives null rather than an empty array.
    EXPECT_FALSE(__WiFiDeviceCreateFilteredScanResults(nullptr, nullptr, nullptr));
}

TEST_F(DeviceLinkScanTest, CompletionCachesFiltersWAPIAndNotifiesTheObserver) {
    Completion done;
    // The completion and the request in flight are set by hand, as if a scan had been started; the
    // scan-done event takes both from the device.
    device_->link.scanCompletion = {onScan, &done};
    device_->scanInFlight = prim::dict({{"SCAN_RSSI_THRESHOLD", -60}});
    struct Observed {
        int calls = 0;
        size_t full = 0, trimmed = 0;
    } observed;
    // The observer gets the results twice, full and trimmed, each in a dictionary of its own; the
    // full one also has to carry the request.
    WiFiDeviceSetScanDoneCallback(
        device_.get(),
        [](WiFiDevice*, prim::String*, Dictionary* full, Dictionary* trimmed, void*, void* c) {
            auto* o = static_cast<Observed*>(c);
            ++o->calls;
            o->full = full->getArray("scanResults")->size();
            o->trimmed = trimmed->getArray("scanResults")->size();
            EXPECT_TRUE(full->getDict("scanRequest"));
        },
        &observed);
    auto wapi = ap("Wapi", 6, -40);
    wapi->set("WAPI", 7);
    auto results = prim::array({ap("Near", 1, -40, 10), ap("Far", 6, -80, 20), wapi});
    EXPECT_EQ(__WiFiDeviceProcessScanDoneEvent(device_.get(), device_->bsdName.get(), results.get(), 0), 0);
    ASSERT_EQ(done.calls, 1);
    EXPECT_EQ(done.error, 0);
    ASSERT_TRUE(done.results);
    ASSERT_EQ(done.results->size(), 1u); // threshold -60 drops "Far"; WAPI is gone
    EXPECT_TRUE(logContains("filtered out WAPI network Wapi"));
    EXPECT_EQ(observed.calls, 1);
    // The observer sees Near and Far. The WAPI network is removed for everyone, but the threshold
    // of -60 applies only to the caller who asked for it.
    EXPECT_EQ(observed.full, 2u);
    EXPECT_EQ(observed.trimmed, 2u);
    ASSERT_EQ(device_->scanCache->size(), 1u);
    auto* entry = static_cast<WiFiCacheEntry*>(device_->scanCache->at(0).get());
    // The cache also keeps Far, so a later request with a lower threshold can still be answered
    // from it.
    EXPECT_EQ(entry->results->size(), 2u);
    // Far is the second record, and its reported age of 20 was saved before any look-up could
    // raise it.
    EXPECT_EQ(WiFiNetworkGetIntProperty(reinterpret_cast<WiFiNetwork*>(entry->results->at(1).get()), "ORIG_AGE"), 20);
    // Both fields are cleared once the scan is done, which leaves the device ready for the next
    // one.
    EXPECT_FALSE(device_->scanInFlight);
    EXPECT_FALSE(device_->link.scanCompletion);
}

TEST_F(DeviceLinkScanTest, FailedOrTrimmedScansAreNotCached) {
    Completion done;
    device_->link.scanCompletion = {onScan, &done};
    device_->scanInFlight = prim::Dictionary::make();
    // A failed scan still hands its partial results to the caller, along with the error 16, but
    // they do not enter the cache.
    __WiFiDeviceProcessScanDoneEvent(device_.get(), device_->bsdName.get(), prim::array({ap("A", 1, -40)}).get(), 16);
    EXPECT_EQ(done.error, 16);
    ASSERT_TRUE(done.results);
    EXPECT_EQ(done.results->size(), 1u);
    EXPECT_EQ(device_->scanCache->size(), 0u);

    // The first event cleared the completion, so it has to be set again for the second.
    device_->link.scanCompletion = {onScan, &done};
    // Trimmed records lack keys that another request may need, so the cache stays empty even
    // though this scan succeeds.
    device_->scanInFlight = prim::dict({{"SCAN_TRIM_RESULTS", true}});
    __WiFiDeviceProcessScanDoneEvent(device_.get(), device_->bsdName.get(), prim::array({ap("A", 1, -40)}).get(), 0);
    EXPECT_EQ(done.error, 0);
    EXPECT_EQ(device_->scanCache->size(), 0u);
}

TEST_F(DeviceLinkScanTest, PurgeDuringAScanWaitsForItsCompletion) {
    addEntry(prim::Dictionary::make(), records({ap("Old", 1, -40)}), 2);
    device_->scanInFlight = prim::Dictionary::make();
    // While a scan is in flight the timer only marks the purge as due; the old entry stays for
    // now.
    __WiFiDeviceScanCacheTimerCallback(device_.get());
    EXPECT_TRUE(device_->scanCachePurgeDeferred);
    EXPECT_EQ(device_->scanCache->size(), 1u);
    __WiFiDeviceProcessScanDoneEvent(device_.get(), device_->bsdName.get(), prim::array({ap("New", 6, -40)}).get(), 0);
    EXPECT_FALSE(device_->scanCachePurgeDeferred);
    // The deferred purge has to run before the new results are stored. Old is gone and New is the
    // one entry left; the other way round, New would be lost as well.
    ASSERT_EQ(device_->scanCache->size(), 1u);
    auto* entry = static_cast<WiFiCacheEntry*>(device_->scanCache->at(0).get());
    EXPECT_EQ(WiFiNetworkGetSSID(reinterpret_cast<WiFiNetwork*>(entry->results->at(0).get()))->value(), "New");
    // Without a scan in flight the purge is immediate.
    __WiFiDevicePurgeScanCache(device_.get(), true);
    EXPECT_EQ(device_->scanCache->size(), 0u);
}

TEST(DeviceLinkCacheEntry, ObjectBehaviour) {
    auto a = Ref<WiFiCacheEntry>::adopt(WiFiCacheEntryCreateMutable(nullptr));
    // A new entry starts with a timestamp of 0, which stands for not yet set.
    EXPECT_EQ(WiFiCacheEntryGetTimestamp(a.get()), 0);
    EXPECT_FALSE(WiFiCacheEntrySetRequest(a.get(), nullptr));
    EXPECT_TRUE(WiFiCacheEntrySetTimestampNow(a.get()));
    EXPECT_GT(WiFiCacheEntryGetTimestamp(a.get()), 0);
    // A search from position 0 finding a match at 0 tests the beginning only, since the address
    // that follows differs from run to run.
    EXPECT_EQ(a->description().rfind("WiFiCacheEntry@0x", 0), 0u);
    auto b = prim::cast<WiFiCacheEntry>(a->deepCopy());
    EXPECT_TRUE(a->isEqual(*b));
    // The copy is equal until its timestamp moves by a second, so the time is part of both
    // equality and the hash.
    b->timestamp += 1;
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_NE(a->hash(), b->hash());
}

} // namespace
