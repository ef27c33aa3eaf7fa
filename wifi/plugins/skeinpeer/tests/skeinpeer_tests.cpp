// skeinpeer without a daemon: the resolve-key rewrite, the saved-operation
// list, the service events handed to the host, and what the exports answer
// before there is a client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/plugins/skeinpeer/skeinpeer.h"
#include "wifi/plugins/skeinpeer/skeinpeer_internal.h"
#include "wifi/plugins/skeinpeer/skeinpeer_resolve_key.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Ref<prim::Data> data(const Bytes& b) { return prim::Data::make(b); }
const Bytes kSuffix = bytes("-skein");

struct ResolveCase {
    const char* name;
    Bytes key;
    skeinpeer::ResolveKeyRewrite result;
    Bytes expected;
};

class ResolveKeyRewrite : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveKeyRewrite, LaysOutLengthNameSuffixAndRest) {
    const auto& c = GetParam();
    Bytes out{0xEE};
    EXPECT_EQ(skeinpeer::rewriteResolveKey(c.key, &out), c.result);
    EXPECT_EQ(out, c.expected);
    // What the plug-in forwards: the same bytes, an empty key where the
    // name length is wrong.
    auto made = skeinpeer::WiFiD2D_CreateResolveKey(data(c.key).get());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->vector(), c.expected);
}

const Bytes kName250(250, 'n');

INSTANTIATE_TEST_SUITE_P(
    Keys, ResolveKeyRewrite,
    ::testing::Values(
        ResolveCase{"five_byte_name_and_three_more", cat({{5}, bytes("Alice"), {1, 2, 3}}),
                    skeinpeer::ResolveKeyRewrite::Rewritten, cat({{11}, bytes("Alice"), kSuffix, {1, 2, 3}})},
        ResolveCase{"name_fills_the_key", cat({{4}, bytes("Dock")}), skeinpeer::ResolveKeyRewrite::Rewritten,
                    cat({{10}, bytes("Dock"), kSuffix})},
        ResolveCase{"name_of_249_fits_exactly", cat({{249}, Bytes(249, 'a'), {9}}),
                    skeinpeer::ResolveKeyRewrite::Rewritten, cat({{255}, Bytes(249, 'a'), kSuffix, {9}})},
        ResolveCase{"name_of_250_is_capped", cat({{250}, kName250, {7, 8}}), skeinpeer::ResolveKeyRewrite::Rewritten,
                    cat({{255}, Bytes(249, 'n'), kSuffix, {7, 8}})},
        ResolveCase{"name_of_255_is_capped", cat({{255}, Bytes(255, 'z')}), skeinpeer::ResolveKeyRewrite::Rewritten,
                    cat({{255}, Bytes(249, 'z'), kSuffix})},
        ResolveCase{"zero_name_length", cat({{0}, bytes("abc")}), skeinpeer::ResolveKeyRewrite::NoNameLength, {}},
        ResolveCase{"length_byte_only", {3}, skeinpeer::ResolveKeyRewrite::InvalidNameLength, {}},
        ResolveCase{"name_length_equal_to_the_key", cat({{4}, bytes("abc")}),
                    skeinpeer::ResolveKeyRewrite::InvalidNameLength, {}},
        ResolveCase{"name_length_past_the_end", cat({{9}, bytes("abc")}),
                    skeinpeer::ResolveKeyRewrite::InvalidNameLength, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveKey, NoKeyOrAnEmptyOneGivesNone) {
    EXPECT_EQ(skeinpeer::WiFiD2D_CreateResolveKey(nullptr), nullptr);
    EXPECT_EQ(skeinpeer::WiFiD2D_CreateResolveKey(data({}).get()), nullptr);
}

// What the host's service callback got.
struct Heard {
    struct Event {
        int32_t event;
        std::string transportValue;
        uint64_t instance;
        int32_t transport;
        Bytes key, value;
        void* context;
    };
    std::vector<Event> events;
};
Heard gHeard;

void hostCallback(int32_t event, const prim::Value* transportValue, uint64_t instance, int32_t transport,
                  const uint8_t* key, size_t keyLength, const uint8_t* value, size_t valueLength, void* context) {
    gHeard.events.push_back({event, transportValue ? transportValue->description() : "", instance, transport,
                             Bytes(key, key + keyLength), Bytes(value, value + valueLength), context});
}

class SavedOperations : public ::testing::Test {
protected:
    void SetUp() override {
        gHeard = {};
        skeinpeer::WiFiD2DResetForTesting(hostCallback, this);
    }
    void TearDown() override { (void)WiFiD2D_terminate(); }

    static prim::Array& list() { return *skeinpeer::WiFiD2DSavedOperationsForTesting(); }
    static int64_t operationAt(size_t i) { return list().get<prim::Dictionary>(i)->getInt("Operation").value_or(-1); }

    const Ref<prim::Data> k_ = data(bytes("k")), v_ = data(bytes("v")), k2_ = data(bytes("k2"));
};

TEST_F(SavedOperations, EntriesCarryOperationKeyAndOnlyAGivenValue) {
    auto browse = skeinpeer::WiFiD2D_CreateOperationEntry(skeinpeer::kOperationBrowse, k_.get(), nullptr);
    EXPECT_EQ(browse->getInt("Operation"), 0);
    EXPECT_TRUE(browse->getData("Key")->isEqual(*k_));
    EXPECT_FALSE(browse->contains("Value"));
    auto advertise = skeinpeer::WiFiD2D_CreateOperationEntry(skeinpeer::kOperationAdvertise, k_.get(), v_.get());
    EXPECT_TRUE(advertise->getData("Value")->isEqual(*v_));
    // The same three fields make the same entry; a value makes another.
    EXPECT_TRUE(browse->isEqual(*skeinpeer::WiFiD2D_CreateOperationEntry(0, k_.get(), nullptr)));
    EXPECT_FALSE(browse->isEqual(*skeinpeer::WiFiD2D_CreateOperationEntry(0, k_.get(), v_.get())));
}

TEST_F(SavedOperations, AStopTakesOutOnlyTheFirstEqualEntry) {
    skeinpeer::WiFiD2D_saveOperation(skeinpeer::kOperationAdvertise, k_.get(), v_.get());
    skeinpeer::WiFiD2D_saveOperation(skeinpeer::kOperationBrowse, k2_.get(), nullptr);
    skeinpeer::WiFiD2D_saveOperation(skeinpeer::kOperationAdvertise, k_.get(), v_.get());
    ASSERT_EQ(list().size(), 3u);
    skeinpeer::WiFiD2D_removeSavedOperation(skeinpeer::kOperationAdvertise, k_.get(), v_.get());
    ASSERT_EQ(list().size(), 2u);
    EXPECT_EQ(operationAt(0), skeinpeer::kOperationBrowse);
    EXPECT_EQ(operationAt(1), skeinpeer::kOperationAdvertise);
    // Nothing equal: nothing removed (another value, another operation).
    skeinpeer::WiFiD2D_removeSavedOperation(skeinpeer::kOperationAdvertise, k_.get(), k2_.get());
    skeinpeer::WiFiD2D_removeSavedOperation(skeinpeer::kOperationResolve, k2_.get(), nullptr);
    EXPECT_EQ(list().size(), 2u);
}

TEST_F(SavedOperations, WithoutAClientRequestsAnswerNotInitializedAndResolvingDoesNothing) {
    EXPECT_EQ(WiFiD2D_startAdvertisingPair(k_.get(), v_.get()), 3);
    EXPECT_EQ(WiFiD2D_stopAdvertisingPair(k_.get(), v_.get()), 3);
    EXPECT_EQ(WiFiD2D_startBrowsingForKey(k_.get()), 3);
    EXPECT_EQ(WiFiD2D_stopBrowsingForKey(k_.get()), 3);
    EXPECT_EQ(WiFiD2D_retain(this), 3);
    EXPECT_EQ(WiFiD2D_release(this), 3);
    // No client to send through: the resolve request is neither sent nor kept.
    const auto key = data(cat({{1}, bytes("a"), {0}}));
    WiFiD2D_startResolvingPair(key.get(), v_.get());
    WiFiD2D_stopResolvingPair(key.get(), v_.get());
    EXPECT_EQ(list().size(), 0u);
    EXPECT_EQ(WiFiD2D_terminate(), 3);
}

TEST_F(SavedOperations, ServiceEventsReachTheHostOnlyWhole) {
    auto event = prim::dict({{"service_key", k_}, {"service_value", v_}, {"service_event_delete", prim::num(0)}});
    auto extra = prim::str("p2p0");
    skeinpeer::WiFiD2D_serviceCallback(nullptr, event.get(), extra.get(), this);
    event->set("service_event_delete", prim::num(1));
    skeinpeer::WiFiD2D_serviceCallback(nullptr, event.get(), nullptr, this);
    ASSERT_EQ(gHeard.events.size(), 2u);
    const auto& found = gHeard.events[0];
    EXPECT_EQ(found.event, 0);
    EXPECT_EQ(found.transportValue, extra->description());
    EXPECT_EQ(found.instance, 0u);
    EXPECT_EQ(found.transport, 2);
    EXPECT_EQ(found.key, bytes("k"));
    EXPECT_EQ(found.value, bytes("v"));
    EXPECT_EQ(found.context, this);
    EXPECT_EQ(gHeard.events[1].event, 1);
    // Any of the three missing: the host hears nothing.
    for (const char* missing : {"service_key", "service_value", "service_event_delete"}) {
        auto partial = prim::cast<prim::Dictionary>(event->deepCopy());
        partial->remove(missing);
        skeinpeer::WiFiD2D_serviceCallback(nullptr, partial.get(), nullptr, this);
    }
    skeinpeer::WiFiD2D_serviceCallback(nullptr, nullptr, nullptr, this);
    EXPECT_EQ(gHeard.events.size(), 2u);
}

TEST(SkeinpeerInterface, ListsTheTenFunctionsInOrder) {
    const auto& t = skeinpeerInterface;
    EXPECT_EQ(t.initialize, &WiFiD2D_initialize);
    EXPECT_EQ(t.terminate, &WiFiD2D_terminate);
    EXPECT_EQ(t.startAdvertisingPair, &WiFiD2D_startAdvertisingPair);
    EXPECT_EQ(t.stopAdvertisingPair, &WiFiD2D_stopAdvertisingPair);
    EXPECT_EQ(t.startBrowsingForKey, &WiFiD2D_startBrowsingForKey);
    EXPECT_EQ(t.stopBrowsingForKey, &WiFiD2D_stopBrowsingForKey);
    EXPECT_EQ(t.startResolvingPair, &WiFiD2D_startResolvingPair);
    EXPECT_EQ(t.stopResolvingPair, &WiFiD2D_stopResolvingPair);
    EXPECT_EQ(t.retain, &WiFiD2D_retain);
    EXPECT_EQ(t.release, &WiFiD2D_release);
}

TEST(SkeinpeerInterface, AMissingRequiredArgumentEndsTheProcess) {
    EXPECT_DEATH(WiFiD2D_startBrowsingForKey(nullptr), "");
    EXPECT_DEATH(WiFiD2D_retain(nullptr), "");
}

} // namespace
