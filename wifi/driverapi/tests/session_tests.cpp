// Sessions and the generic requests: what reaches the driver, what is
// refused before it, and how driver failures come back.
#include <gtest/gtest.h>

#include <cstdio>

#include "wifi/driverapi/tests/fake_driver_support.h"

namespace prim = tessel::prim;
using namespace corvex_test;

namespace {

class DriverSessionTest : public ::testing::Test {
protected:
    void SetUp() override { session = makeSession(driver); }
    void TearDown() override { destroySession(session); }

    // Request 19 answers these per-chain power values.
    void answerPower(std::vector<uint32_t> chains) {
        driver.handlers[19] = [chains](uint32_t command, Corvex80211Request& request, uint8_t* data) {
            if (command == kCorvex80211SetCommand) return 0;
            if (!data || request.length < 24) return 22;
            put(data, 4, uint32_t(chains.size()));
            for (size_t i = 0; i < chains.size(); ++i) put(data, 8 + 4 * i, chains[i]);
            return 0;
        };
    }
    static void put(uint8_t* data, size_t offset, uint32_t v) { std::memcpy(data + offset, &v, 4); }

    FakeDriver driver;
    CorvexSession* session = nullptr;
};

TEST_F(DriverSessionTest, NullAndUnboundArgumentsNeverReachTheDriver) {
    EXPECT_EQ(Corvex80211Open(nullptr), -3900);
    EXPECT_EQ(Corvex80211Close(nullptr), -3900);
    EXPECT_EQ(Corvex80211BindToInterface(session, nullptr), -3900);
    prim::Value* value = nullptr;
    EXPECT_EQ(Corvex80211GetValueCopy(nullptr, 5, nullptr, &value), -3900);
    EXPECT_EQ(Corvex80211GetValueCopy(session, 5, nullptr, nullptr), -3900);
    int32_t integer = 0;
    EXPECT_EQ(Corvex80211Get(session, 5, 0, nullptr, 4), -3900);
    EXPECT_EQ(Corvex80211Set(nullptr, 5, 0, &integer, 4), -3900);

    session->interfaceName[0] = '\0';
    EXPECT_EQ(Corvex80211GetValueCopy(session, 5, nullptr, &value), -3900);
    EXPECT_EQ(Corvex80211Set(session, 5, 0, &integer, 4), -3900);
    prim::String* name = nullptr;
    EXPECT_EQ(Corvex80211GetInterfaceNameCopy(session, &name), -3928);
    EXPECT_EQ(name, nullptr);
    EXPECT_TRUE(driver.sent.empty());
}

TEST_F(DriverSessionTest, BindStoresTheNameAndReadsCapabilitiesIntoTheSession) {
    driver.handlers[12] = [](uint32_t command, Corvex80211Request& request, uint8_t* data) {
        EXPECT_EQ(command, kCorvex80211GetCommand);
        EXPECT_EQ(request.length, 10u);
        EXPECT_STREQ(request.interfaceName, "en1");
        data[0] = 0x09;  // bits 0 and 3
        data[5] = 0x40;  // bit 46
        return 0;
    };
    EXPECT_EQ(Corvex80211BindToInterface(session, prim::str("en1").get()), 0);
    EXPECT_TRUE(_sessionHasCapability(session, 0));
    EXPECT_TRUE(_sessionHasCapability(session, 3));
    EXPECT_TRUE(_sessionHasCapability(session, kCorvex80211CapRunLoopWait));
    EXPECT_FALSE(_sessionHasCapability(session, 1));
    prim::String* name = nullptr;
    ASSERT_EQ(Corvex80211GetInterfaceNameCopy(session, &name), 0);
    auto owned = prim::Ref<prim::String>::adopt(name);
    EXPECT_EQ(owned->value(), "en1");

    // A failed capability read still binds, and says -1.
    driver.handlers[12] = [](uint32_t, Corvex80211Request&, uint8_t*) { return 5; };
    EXPECT_EQ(Corvex80211BindToInterface(session, prim::str("en2").get()), -1);
    EXPECT_STREQ(session->interfaceName, "en2");
    EXPECT_FALSE(_sessionHasCapability(session, 0));
}

TEST_F(DriverSessionTest, BindRefusesNamesThatDoNotFitTheRecord) {
    for (const char* bad : {"", "abcdefghijklmnop", "0123456789abcdefg"}) {
        EXPECT_EQ(Corvex80211BindToInterface(session, prim::str(bad).get()), -3900) << bad;
        EXPECT_STREQ(session->interfaceName, "en0") << bad;
    }
    std::string withNul("en\0x", 4);
    EXPECT_EQ(Corvex80211BindToInterface(session, prim::str(withNul).get()), -3900);
    EXPECT_TRUE(driver.sent.empty());
}

TEST_F(DriverSessionTest, IntegerGetsCarryTheValueWordAndFailuresAreMapped) {
    uint32_t answer = 0;
    int32_t failure = 0;
    driver.handlers[13] = [&](uint32_t, Corvex80211Request& request, uint8_t*) {
        request.value = answer;
        return failure;
    };
    struct Case {
        uint32_t answer;
        int32_t failure;
        int32_t result;
    } cases[] = {
        {4, 0, 0}, {0xFFFFFFFFu, 0, 0}, {0, 102, -3903}, {0, 6, -3903}, {0, 22, -3900}, {0, 16, 16}, {0, 82, 82},
    };
    for (const auto& c : cases) {
        answer = c.answer;
        failure = c.failure;
        prim::Value* value = nullptr;
        EXPECT_EQ(Corvex80211GetValueCopy(session, 13, nullptr, &value), c.result) << c.failure;
        auto owned = prim::Ref<prim::Value>::adopt(value);
        if (c.result == 0) {
            auto number = prim::cast<prim::Number>(owned);
            ASSERT_TRUE(number);
            EXPECT_EQ(number->int64Value(), int64_t(int32_t(c.answer)));
        } else {
            EXPECT_EQ(value, nullptr);
        }
    }
    EXPECT_EQ(driver.sent.back().length, 0u);
}

TEST_F(DriverSessionTest, RawGetRequestsCarryNameValueAndRecordAsGiven) {
    driver.handlers[117] = [](uint32_t command, Corvex80211Request& request, uint8_t* data) {
        if (command != kCorvex80211GetCommand || !data) return 22;
        request.value = 9;
        request.length = 8; // a short answer
        std::memset(data, 0xAB, 8);
        return 0;
    };
    uint8_t record[12] = {1};
    uint32_t value = 5, answered = 0;
    EXPECT_EQ(Corvex80211SendGetRequest(session, "awdl0", 117, &value, record, sizeof(record), &answered), 0);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(answered, 8u);
    EXPECT_EQ(record[7], 0xAB);
    EXPECT_EQ(record[8], 0);
    ASSERT_FALSE(driver.sent.empty());
    EXPECT_EQ(driver.sent.back().value, 5u);
    EXPECT_EQ(driver.sent.back().length, 12u);
    EXPECT_EQ(driver.sent.back().data[0], 1);

    // Failures with the standard mapping; names that do not fit never go out.
    size_t sent = driver.sent.size();
    EXPECT_EQ(Corvex80211SendGetRequest(session, nullptr, 96, nullptr, nullptr, 0, nullptr), -3903);
    EXPECT_EQ(driver.sent.size(), sent + 1);
    EXPECT_EQ(Corvex80211SendGetRequest(session, "a-name-of-16-chr", 96, nullptr, nullptr, 0, nullptr), -3900);
    EXPECT_EQ(Corvex80211SendGetRequest(session, "", 96, nullptr, nullptr, 0, nullptr), -3900);
    EXPECT_EQ(Corvex80211SendGetRequest(nullptr, "en0", 96, nullptr, nullptr, 0, nullptr), -3900);
    EXPECT_EQ(driver.sent.size(), sent + 1);
}

TEST_F(DriverSessionTest, UnknownAndInvalidRequestNumbers) {
    prim::Value* value = nullptr;
    EXPECT_EQ(Corvex80211GetValueCopy(session, 1000, nullptr, &value), -3903);
    EXPECT_EQ(Corvex80211GetValueCopy(session, 0xFFFFFFFFu, nullptr, &value), -3902);
    uint8_t buffer[8] = {};
    EXPECT_EQ(Corvex80211Get(session, 0xFFFFFFFFu, 0, buffer, sizeof(buffer)), -3902);
    // The daemon sends these two; no driver record exists for them.
    int32_t integer = 1;
    EXPECT_EQ(Corvex80211Set(session, 92, 0, &integer, 4), -3903);
    EXPECT_EQ(Corvex80211Set(session, 234, 0, &integer, 4), -3903);
    // 65 needs its MODE.
    EXPECT_EQ(Corvex80211GetValueCopy(session, 65, nullptr, &value), -3900);
    EXPECT_EQ(Corvex80211GetValueCopy(session, 65, prim::dict({{"SUBMODE", 1}}).get(), &value), -3900);
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(driver.sent.empty());
}

TEST_F(DriverSessionTest, RawGetSizesAreCheckedBeforeTheDriver) {
    driver.handlers[5] = [](uint32_t, Corvex80211Request& request, uint8_t*) {
        request.value = 7;
        return 0;
    };
    driver.handlers[67] = driver.handlers[5];
    int32_t integer = 0;
    uint8_t buffer[256] = {};
    struct Case {
        uint32_t request;
        size_t size;
    } refused[] = {{5, 8}, {5, 0}, {67, 8}, {117, 8}, {162, 167}, {164, 4}, {203, 8}, {223, 8}, {248, 8}, {267, 1024},
                   {2, 0}, {4, 0}, {7, 0}, {27, 0}, {32, 0}, {42, 0}, {43, 0}, {44, 0}, {254, 0}};
    for (const auto& c : refused) EXPECT_EQ(Corvex80211Get(session, c.request, 0, buffer, c.size), -3900) << c.request;
    EXPECT_TRUE(driver.sent.empty());

    EXPECT_EQ(Corvex80211Get(session, 5, 0, &integer, 4), 0);
    EXPECT_EQ(integer, 7);
    integer = 0;
    EXPECT_EQ(Corvex80211Get(session, 67, 0, &integer, 4), 0);
    EXPECT_EQ(integer, 7);
}

TEST_F(DriverSessionTest, IntegerSetsSendTheValueWithoutData) {
    driver.handlers[52] = [](uint32_t command, Corvex80211Request&, uint8_t*) {
        EXPECT_EQ(command, kCorvex80211SetCommand);
        return 0;
    };
    int32_t value = -5;
    EXPECT_EQ(Corvex80211Set(session, 52, 0, &value, 4), 0);
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(int32_t(driver.sent[0].value), -5);
    EXPECT_EQ(driver.sent[0].length, 0u);

    EXPECT_EQ(Corvex80211Set(session, 52, 0, &value, 8), -3900);
    EXPECT_EQ(Corvex80211Set(session, 52, 0, nullptr, 4), -3900);
    EXPECT_EQ(driver.sent.size(), 1u);

    driver.handlers[52] = [](uint32_t, Corvex80211Request&, uint8_t*) { return 22; };
    EXPECT_EQ(Corvex80211Set(session, 52, 0, &value, 4), -3900);
    // Not a known integer set and no encoder: never sent.
    EXPECT_EQ(Corvex80211Set(session, 13, 0, &value, 4), -3903);
}

TEST_F(DriverSessionTest, RawRecordSetsPassTheBytesThroughAtTheirExactSize) {
    std::vector<uint8_t> seen;
    driver.handlers[3] = [&](uint32_t, Corvex80211Request& request, uint8_t* data) {
        seen.assign(data, data + request.length);
        std::memset(data, 0xEE, request.length); // a driver scribbling on it
        return 0;
    };
    driver.handlers[162] = driver.handlers[3];
    std::vector<uint8_t> key(148);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i);
    auto original = key;
    EXPECT_EQ(Corvex80211Set(session, 3, 0, key.data(), key.size()), 0);
    EXPECT_EQ(seen, original);
    EXPECT_EQ(key, original);
    EXPECT_EQ(Corvex80211Set(session, 3, 0, key.data(), 147), -3900);
    std::vector<uint8_t> raw(168, 0x11);
    EXPECT_EQ(Corvex80211Set(session, 162, 0, raw.data(), 168), 0);
    EXPECT_EQ(seen.size(), 168u);
    EXPECT_EQ(Corvex80211Set(session, 162, 0, raw.data(), 148), -3900);
}

TEST_F(DriverSessionTest, PowerIsOneWhenAnyChainReadsOneElseTheLastChain) {
    struct Case {
        std::vector<uint32_t> chains;
        int32_t power;
    } cases[] = {{{0, 1, 0}, 1}, {{0, 0, 2}, 2}, {{0}, 0}, {{1, 1, 1, 1}, 1}};
    for (const auto& c : cases) {
        answerPower(c.chains);
        int32_t power = -1;
        ASSERT_EQ(Corvex80211GetPower(session, &power), 0);
        EXPECT_EQ(power, c.power);
        bool on = false;
        EXPECT_EQ(Corvex80211IsPoweredOn(session, &on), 0);
        EXPECT_EQ(on, c.power == 1);
    }
}

TEST_F(DriverSessionTest, SetPowerWritesOneValuePerChain) {
    answerPower({0, 0, 0});
    ASSERT_EQ(Corvex80211SetPowered(session, 7), 0);
    ASSERT_FALSE(driver.sent.empty());
    const auto& set = driver.sent.back();
    EXPECT_EQ(set.command, kCorvex80211SetCommand);
    EXPECT_EQ(set.type, 19u);
    ASSERT_GE(set.data.size(), 20u);
    uint32_t count, first, third;
    std::memcpy(&count, set.data.data() + 4, 4);
    std::memcpy(&first, set.data.data() + 8, 4);
    std::memcpy(&third, set.data.data() + 16, 4);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(third, 1u);
}

TEST_F(DriverSessionTest, LinkSummaryOfAnUnpoweredInterfaceHasPowerOnly) {
    answerPower({4, 0, 2});
    prim::Dictionary* raw = nullptr;
    ASSERT_EQ(Corvex80211CopyLinkSummary(session, &raw), 0);
    auto summary = prim::Ref<prim::Dictionary>::adopt(raw);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->size(), 1u);
    auto power = summary->getArray("POWER");
    ASSERT_TRUE(power);
    ASSERT_EQ(power->size(), 3u);
    EXPECT_EQ(power->get<prim::Number>(0)->int64Value(), 0); // 4 reads as 0
    EXPECT_EQ(power->get<prim::Number>(2)->int64Value(), 2);
    EXPECT_EQ(driver.countOf(19), 1u);
}

TEST_F(DriverSessionTest, LinkSummaryOfAPoweredInterfaceLeavesFailedKeysOut) {
    answerPower({1});
    driver.handlers[13] = [](uint32_t, Corvex80211Request& request, uint8_t*) {
        request.value = 4;
        return 0;
    };
    prim::Dictionary* raw = nullptr;
    ASSERT_EQ(Corvex80211CopyLinkSummary(session, &raw), 0);
    auto summary = prim::Ref<prim::Dictionary>::adopt(raw);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->getInt("STATE"), 4);
    EXPECT_FALSE(summary->contains("RATE"));
    EXPECT_FALSE(summary->contains("BSSID"));
    EXPECT_TRUE(summary->contains("POWER"));
}

TEST(Corvex80211Addresses, TextInTheCLibraryForm) {
    const uint8_t bytes[6] = {0x00, 0x12, 0x34, 0x0A, 0x0C, 0xFF};
    EXPECT_EQ(_addressText(bytes), "0:12:34:a:c:ff");
    EXPECT_EQ(_addressText(bytes, true), "00:12:34:0a:0c:ff");
    // Every byte value in every place, against the C library's formatting.
    for (int v = 0; v < 256; ++v) {
        const uint8_t b = static_cast<uint8_t>(v);
        const uint8_t a[6] = {b, static_cast<uint8_t>(255 - b), 0, b, 0x0F, b};
        char bare[18], padded[18];
        std::snprintf(bare, sizeof bare, "%x:%x:%x:%x:%x:%x", a[0], a[1], a[2], a[3], a[4], a[5]);
        std::snprintf(padded, sizeof padded, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
        EXPECT_EQ(_addressText(a), bare) << v;
        EXPECT_EQ(_addressText(a, true), padded) << v;
    }

    struct Case {
        const char* text;
        bool ok;
        uint8_t bytes[6];
    } cases[] = {
        {"0:12:34:a:c:ff", true, {0x00, 0x12, 0x34, 0x0A, 0x0C, 0xFF}},
        {"00:12:34:0A:0C:FF", true, {0x00, 0x12, 0x34, 0x0A, 0x0C, 0xFF}},
        {"00:12:34:0A:0C", false, {}},
        {"00:12:34:0A:0C:FF:01", false, {}},
        {"000:12:34:0A:0C:FF", false, {}},
        {"00-12-34-0A-0C-FF", false, {}},
        {"00:12:34:0A:0C:FG", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        uint8_t out[6] = {};
        EXPECT_EQ(_parseAddress(c.text, out), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(std::memcmp(out, c.bytes, 6), 0) << c.text;
    }
}

} // namespace
