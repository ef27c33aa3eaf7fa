#include "bluetooth/server/services/telephony/tests/telephony_test_support.h"

#include "bluetooth/server/core/work_queue.h"
#include "platform/telephony/telephony.h"
#include "platform/testing/testing.h"

namespace kelp::telephony_test {

size_t RecordingDelegate::count(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
}

bool RecordingDelegate::waitFor(const std::string& name, size_t n) const {
    return tessel::testing::waitFor([&] { return count(name) >= n; });
}

void AdapterFixture::SetUp() {
    namespace cy = tessel::telephony;
    ASSERT_TRUE(tessel::dialtools::reset());
    ASSERT_TRUE(cy::removeSubscriptions());
    cy::SubscriptionRecord sub;
    sub.context = {kDefaultSubscription, true, "+14085550100"};
    sub.operatorName = "Kelp Mobile";
    sub.bars = 3;
    sub.registration = cy::kCYRegistrationDisplayStatusRegisteredHome;
    ASSERT_TRUE(cy::setSubscription(sub));
    ASSERT_TRUE(cy::setNetworkSelectionMode(cy::kCYNetworkSelectionModeAutomatic));
    ASSERT_TRUE(cy::setConferenceCallType(cy::kCYConferenceCallTypeMultiParty));
    ASSERT_TRUE(cy::setMobileEquipmentInfo(nullptr));
    ASSERT_TRUE(cy::setCellularTransmitState(nullptr));
    ASSERT_TRUE(cy::setMobileCountryCode(std::nullopt));
    for (const char* op : {"transmitState", "equipmentInfo", "ecnr", "networkSelection", "systemCapabilities",
                           "operatorName", "signalStrength", "subscriptionInfo", "registration"})
        ASSERT_TRUE(cy::setOperationError(op, {}));
    // The posts above must not reach the adapter made next.
    GetTelephonyQueue()->sync([] {});
}

void AdapterFixture::TearDown() {
    adapter_.reset();
    tessel::dialtools::reset();
}

void AdapterFixture::start() {
    adapter_ = std::make_unique<TelephonyAdapter>(&delegate_);
    ASSERT_TRUE(delegate_.waitFor("registration", 1));
    ASSERT_TRUE(communicator().getRegistrationStatus());
    delegate_.clear();
}

bool AdapterFixture::waitForCalls(size_t events, size_t n) {
    return tessel::testing::waitFor(
        [&] { return delegate_.count("call") >= events && communicator().calls().size() == n; });
}

std::vector<std::pair<int32_t, int32_t>> AdapterFixture::indexAndState() {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& c : communicator().calls()) out.emplace_back(c.index, c.state);
    return out;
}

const BT::CallInfo* AdapterFixture::find(const std::string& uid) {
    static thread_local CallList held;
    held = communicator().calls();
    auto it = held.findCall(GndUUID::parse(uid));
    return it == held.end() ? nullptr : &*it;
}

} // namespace kelp::telephony_test
