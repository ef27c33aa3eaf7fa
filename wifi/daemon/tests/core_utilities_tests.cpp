// Utilities of the manager: lock pairs, property lists in messages, the
// signal scale and the small value helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/netstate/preferences.h"
#include "platform/primlib/plist.h"
#include "wifi/daemon/metrics/wifi_metrics_link.h"
#include "wifi/daemon/metrics/wifi_metrics_networks.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_message_plists.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_lists.h"
#include "wifi/daemon/wifi_preferences_session.h"
#include "wifi/daemon/wifi_process_transactions.h"
#include "wifi/daemon/wifi_values.h"

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;
using prim::Ref;

namespace {

TEST(CoreUtilitiesTest, ScaledRssiFollowsTheCurve) {
    struct Case {
        int32_t rssi;
        float expected;
    };
    // The samples at -77 and -78 add up to 1, which puts the middle of the curve, 0.5, halfway
    // between them.
    const Case cases[] = {{-77, 0.5118f}, {-78, 0.4882f}, {0, 0.9823f}, {-60, 0.8182f}, {-90, 0.2462f}};
    for (const auto& c : cases) EXPECT_NEAR(WiFiGetScaledRSSI(c.rssi), c.expected, 0.0001f) << c.rssi;
    // Monotonic and within 0..1 over the whole range a driver reports.
    float last = -1;
    // The range is that of a signed byte. The comparison is strict, so neighbouring values must
    // differ even where the curve flattens, and starting from -1 lets the first value pass.
    for (int32_t r = -128; r <= 127; ++r) {
        const float s = WiFiGetScaledRSSI(r);
        EXPECT_GT(s, last);
        EXPECT_GE(s, 0.0f);
        EXPECT_LE(s, 1.0f);
        last = s;
    }
}

TEST(CoreUtilitiesTest, PowerStateNames) {
    // 0x100000001 has 1 in its low 32 bits, so narrowing the state before the lookup would wrongly
    // give "ON".
    const std::pair<int64_t, const char*> cases[] = {{0, "OFF"},       {1, "ON"},      {2, "TX ONLY"},
                                                     {3, "RX ONLY"},   {4, "RESTRICTED"}, {5, "UNKNOWN"},
                                                     {-1, "UNKNOWN"}, {0x100000001, "UNKNOWN"}};
    for (const auto& [state, name] : cases) EXPECT_STREQ(WiFiGetPowerStateName(state), name) << state;
}

TEST(CoreUtilitiesTest, IntegerFromNumberOrBoolean) {
    // Fractions are cut off, so 2.9 gives 2, and text isn't parsed, so "12" gives 0. A result of 0
    // can therefore mean a zero, false, a wrong type or no value.
    const std::pair<Ref<prim::Value>, int64_t> cases[] = {
        {prim::num(7), 7},          {prim::num(-3), -3},          {prim::num(2.9), 2},
        {prim::boolean(true), 1},   {prim::boolean(false), 0},    {prim::str("12"), 0},
        {prim::null(), 0},          {prim::array({1}), 0},        {nullptr, 0}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(WiFiGetIntegerFromNumberOrBoolean(value.get()), expected) << (value ? value->description() : "null");
    EXPECT_EQ(WiFiGetDoubleFromNumber(prim::num(2.5).get()), 2.5);
    // Unlike the integer helper, this one doesn't accept booleans: true gives 0.0.
    EXPECT_EQ(WiFiGetDoubleFromNumber(prim::boolean(true).get()), 0.0);
}

TEST(CoreUtilitiesTest, NormalizedValueIsClamped) {
    EXPECT_FLOAT_EQ(WiFiGetNormalizedValue(5, 0, 10), 0.5f);
    EXPECT_FLOAT_EQ(WiFiGetNormalizedValue(-5, 0, 10), 0.0f);
    EXPECT_FLOAT_EQ(WiFiGetNormalizedValue(50, 0, 10), 1.0f);
    // Works for negative ranges too: -70 lies 20 above -90 in a range 40 wide, which is 0.5.
    EXPECT_FLOAT_EQ(WiFiGetNormalizedValue(-70, -90, -50), 0.5f);
}

TEST(CoreUtilitiesTest, ColocatedStateAndCipherFlags) {
    // All five keys are present but only three bits come out, so it is the value that decides and
    // not the presence of a key.
    auto d = prim::dict({{"isMoving", 1}, {"isSecured", true}, {"isTCPGood", 0}, {"isLongTermNetwork", -1},
                         {"isOmniPresent", 5}});
    EXPECT_EQ(getColocatedStateFromDictionary(d.get()), 0b00111u);
    EXPECT_EQ(getColocatedStateFromDictionary(prim::dict().get()), 0u);
    EXPECT_EQ(getColocatedStateFromDictionary(nullptr), 0u);

    // The flags don't rise with the cipher number: 3 gives 16, 4 gives 8 and 5 gives 2. A fraction
    // isn't cut off here, so 4.5 gives 0 and not the flag of 4.
    const std::pair<Ref<prim::Value>, uint32_t> ciphers[] = {
        {prim::num(1), 1}, {prim::num(2), 4}, {prim::num(3), 16}, {prim::num(4), 8}, {prim::num(5), 2},
        {prim::num(0), 0}, {prim::num(6), 0}, {prim::num(4.5), 0}, {prim::str("4"), 0}, {nullptr, 0}};
    for (const auto& [v, flag] : ciphers) EXPECT_EQ(WiFiMetricsGetCipherFlags(v.get()), flag);
}

TEST(CoreUtilitiesTest, UnserializeRejectsEmptyAndDamagedInput) {
    WiFiLoggingResetBuffer();
    // A null pointer with a size and a valid pointer with size 0 are tried separately, as either
    // alone must be refused.
    EXPECT_EQ(_WiFiCopyUnserialized(nullptr, 10), nullptr);
    const char byte = 'x';
    EXPECT_EQ(_WiFiCopyUnserialized(&byte, 0), nullptr);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("_WiFiCopyUnserialized: Invalid buffer/buffersize."), std::string::npos);

    // The correct eight-byte header makes this look like a binary property list, so the refusal
    // comes from the parser and its error, not from the buffer check above.
    const std::string junk = "bplist00\x01\x02garbage";
    EXPECT_EQ(_WiFiCopyUnserialized(junk.data(), junk.size()), nullptr);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("PlbPropertyListCreateWithData returned with error"), std::string::npos);
}

TEST(CoreUtilitiesTest, BinaryPlistRoundTripsThroughOutOfLineMemory) {
    auto plist = prim::dict({{"SSID_STR", "Home"}, {"RSSI", -60}, {"list", prim::array({1, "a", true})}});
    auto data = Ref<prim::Data>::adopt(_PlbPropertyListCreateBinaryData(nullptr, plist.get()));
    ASSERT_TRUE(data);
    // Guards the memcmp below, which reads eight bytes.
    ASSERT_GE(data->bytes().size(), 8u);
    EXPECT_EQ(std::memcmp(data->bytes().data(), "bplist00", 8), 0);

    uint64_t address = 0;
    uint32_t length = 0;
    WiFiCopyToOutOfLineMemory(plist.get(), &address, &length);
    ASSERT_NE(address, 0u);
    ASSERT_EQ(length, data->bytes().size());
    // The value is rebuilt before the memory is given back and compared afterwards, so it must not
    // point into that memory.
    auto back = Ref<prim::Value>::adopt(_WiFiCopyUnserialized(reinterpret_cast<const void*>(address), length));
    WiFiDeallocateOutOfLineMemory(address, length);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*plist));

    // Nothing to copy: both outputs stay zero.
    address = 1;
    // Starting from 1 instead of 0 lets the test tell an untouched output from a cleared one. A
    // caller therefore has to initialise its outputs before the call.
    length = 1;
    WiFiCopyToOutOfLineMemory(nullptr, &address, &length);
    EXPECT_EQ(address, 1u); // untouched: no data was made
    // A zero address or a zero length is enough to make the call do nothing, so a caller can
    // release outputs that were never filled.
    WiFiDeallocateOutOfLineMemory(0, 10); // no effect
    WiFiDeallocateOutOfLineMemory(10, 0);
}

TEST(CoreUtilitiesTest, RecordsFromScanResultsWithAndWithoutScaling) {
    auto records = prim::array({prim::dict({{"SSID_STR", "A"}, {"RSSI", -60}}), prim::null(),
                                prim::dict({{"SSID_STR", "B"}, {"RSSI", -90}})});
    auto plain = Ref<prim::Array>::adopt(WiFiNetworkCreateArrayFromRecordsWithScaling(records.get(), 0, 0));
    // Three entries go in and two networks come out: the null is skipped without leaving a gap, so
    // B is at index 1.
    ASSERT_EQ(plain->size(), 2u);
    EXPECT_FALSE(WiFiNetworkFromValue(plain->at(0).get())->properties->contains("ScaledRSSI"));

    auto scaled = Ref<prim::Array>::adopt(WiFiNetworkCreateArrayFromRecordsWithScaling(records.get(), 1, 2));
    ASSERT_EQ(scaled->size(), 2u);
    auto* a = WiFiNetworkFromValue(scaled->at(0).get());
    ASSERT_NE(a, nullptr);
    // The same curve as WiFiGetScaledRSSI, where -60 gives 0.8182.
    EXPECT_NEAR(*a->properties->getDouble("ScaledRSSI"), 0.8182, 1e-4);
    EXPECT_NEAR(*a->properties->getDouble("Strength"), 0.8182, 1e-4);
    EXPECT_EQ(*a->properties->getDouble("ScaledRate"), 1.0);

    auto none = Ref<prim::Array>::adopt(WiFiNetworkCreateArrayFromRecordsWithScaling(nullptr, 1, 2));
    // Null records give an empty array and not null, so the result can be used without a check.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto other = Ref<prim::Array>::adopt(WiFiCopyRecordsFromNetworks(scaled.get(), 2));
    EXPECT_TRUE(other->empty());
    auto copies = Ref<prim::Array>::adopt(WiFiCopyRecordArray(scaled.get()));
    ASSERT_EQ(copies->size(), 2u);
    EXPECT_EQ(copies->get<prim::Dictionary>(1)->getString("SSID_STR"), "B");
}

TEST(CoreUtilitiesTest, EnabledNetworksOrNone) {
    auto a = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "A"}}).get()));
    auto b = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "B"}}).get()));
    WiFiNetworkSetEnabled(b.get(), false);
    auto list = prim::array({a, b});
    auto enabled = Ref<prim::Array>::adopt(WiFiCopyEnabledNetworks(list.get()));
    ASSERT_TRUE(enabled);
    // a was never set either way and still counts, so a new network starts out enabled.
    EXPECT_EQ(enabled->size(), 1u);
    WiFiNetworkSetEnabled(a.get(), false);
    // With nothing enabled the answer is null, not an empty array, so callers must check before
    // using it.
    EXPECT_EQ(WiFiCopyEnabledNetworks(list.get()), nullptr);
}

// ---- Preference lock pairs ------------------------------------------------------------

TEST(CoreUtilitiesTest, LockPairsBalanceTransactionsAndCommitOnlyWhenAsked) {
    // JoinMode must be absent at the start, or the check that the uncommitted value is invisible
    // could fail on an older one.
    wifi_core_test::clearWiFiPreferences();
    auto writer = netstate::Preferences::create("test", "com.corvex.wifi.plist");
    auto reader = netstate::Preferences::create("reader", "com.corvex.wifi.plist");
    ASSERT_TRUE(writer && reader);
    // The count covers the whole process, so the checks are relative to this starting value.
    const int64_t before = WiFiProcessTransactionCount();

    ASSERT_TRUE(WiFiPreferencesLock(writer.get()));
    EXPECT_EQ(WiFiProcessTransactionCount(), before + 1);
    ASSERT_TRUE(writer->setValue("JoinMode", "Strongest"));
    EXPECT_TRUE(WiFiPreferencesUnlock(writer.get(), false));
    EXPECT_EQ(WiFiProcessTransactionCount(), before);
    // A session works from its own view of the file. Without this refresh the reader would miss
    // the value whether or not it had been committed.
    reader->synchronize();
    EXPECT_FALSE(reader->getValue("JoinMode")); // not committed

    ASSERT_TRUE(WiFiPreferencesLock(writer.get()));
    // Nothing is set during this second lock: what gets committed is the "Strongest" left pending
    // in the writer's session by the first.
    EXPECT_TRUE(WiFiPreferencesUnlock(writer.get(), true));
    reader->synchronize();
    auto v = prim::cast<prim::String>(reader->getValue("JoinMode"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value(), "Strongest");
    EXPECT_EQ(WiFiProcessTransactionCount(), before);
}

TEST(CoreUtilitiesTest, StaleSessionIsSynchronisedAndLocked) {
    auto a = netstate::Preferences::create("a", "com.corvex.wifi.plist");
    auto b = netstate::Preferences::create("b", "com.corvex.wifi.plist");
    // This change is pending when b commits, which makes a's view out of date. Taking the lock
    // refreshes a and drops the 1, so the later commit leaves b's 2 in place.
    ASSERT_TRUE(a->setValue("k", 1));
    ASSERT_TRUE(b->setValue("k", 2));
    ASSERT_TRUE(b->commitChanges());
    EXPECT_TRUE(WiFiPreferencesLock(a.get())); // stale first, then retried
    EXPECT_TRUE(WiFiPreferencesUnlock(a.get(), true));
    a->synchronize();
    EXPECT_EQ(prim::cast<prim::Number>(a->getValue("k"))->int64Value(), 2);
}

TEST(CoreUtilitiesTest, FailedLockStillOpensATransactionThatUnlockCloses) {
    WiFiLoggingResetBuffer();
    const int64_t before = WiFiProcessTransactionCount();
    EXPECT_FALSE(WiFiPreferencesLock(nullptr));
    // The transaction is opened even though the lock failed, so a caller must still call the
    // unlock after a failed lock, or the count never comes back down.
    EXPECT_EQ(WiFiProcessTransactionCount(), before + 1);
    EXPECT_FALSE(WiFiPreferencesUnlock(nullptr, true));
    EXPECT_EQ(WiFiProcessTransactionCount(), before);
    const std::string log = WiFiLoggingCopyBufferText();
    EXPECT_NE(log.find("NZSPreferencesLock() NZSError Unavailable"), std::string::npos);
    EXPECT_NE(log.find("NZSPreferencesUnlock() NZSError Unavailable"), std::string::npos);

    // An unlock without a lock reports the session's own error text.
    auto p = netstate::Preferences::create("c", "com.corvex.wifi.plist");
    // Stands in for the transaction a lock would have opened. The unlock closes one even when it
    // fails, so without this the count would end one below the start.
    WiFiProcessTransactionBegin();
    EXPECT_FALSE(WiFiPreferencesUnlock(p.get(), false));
    EXPECT_EQ(WiFiProcessTransactionCount(), before);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("NZSPreferencesUnlock() "), std::string::npos);
}

} // namespace
