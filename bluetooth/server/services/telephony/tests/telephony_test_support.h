// A recording delegate and a fixture over the call-centre and cellular
// stand-ins, for the adapter's tests.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/services/telephony/telephony_adapter.h"
#include "platform/dialtools/dialtools.h"
#include "platform/telephony/cellular_client.h"

namespace kelp::telephony_test {

struct Event {
    std::string name; // "call", "operator", "technology", "registration", "signal", "transmit"
    std::string uid;  // call: the identifier's text, empty when null
    int value = 0;    // signal: the bars; transmit: 1 when on
};

class RecordingDelegate final : public telephony::Delegate {
public:
    void callStatusChanged(const GndUUIDRef& identifier) override {
        add({"call", identifier ? identifier->string() : std::string(), 0});
    }
    void operatorStatusChanged() override { add({"operator", "", 0}); }
    void wirelessTechnologyChanged() override { add({"technology", "", 0}); }
    void registrationStatusChanged() override { add({"registration", "", 0}); }
    void signalStrengthChanged(uint8_t bars) override { add({"signal", "", bars}); }
    void transmitStateChanged(bool on) override { add({"transmit", "", on ? 1 : 0}); }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    size_t count(const std::string& name) const;
    // Waits until `n` events of the name have arrived in all.
    bool waitFor(const std::string& name, size_t n) const;
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        events_.clear();
    }

private:
    void add(Event e) {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex lock_;
    std::vector<Event> events_;
};

inline constexpr const char* kDefaultSubscription = "6F1D1AC6-6D7C-4A52-8B7F-3E2A5C1B9D01";
inline constexpr const char* kOtherSubscription = "0B6A9E2F-41C3-4F6B-9C2E-7A8D5E3F1B02";

// Fresh stand-in state: no calls, one default voice subscription (number
// "+14085550100", operator "Kelp Mobile", 3 bars, registered at home).
class AdapterFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the adapter and waits for its first registration read.
    void start();
    Communicator& communicator() { return *adapter_->communicator(); }
    // Waits until a call event for the change has arrived and the list has
    // `n` calls.
    bool waitForCalls(size_t events, size_t n);
    // (index, state) of each call, in list order.
    std::vector<std::pair<int32_t, int32_t>> indexAndState();
    const BT::CallInfo* find(const std::string& uid);

    RecordingDelegate delegate_;
    std::unique_ptr<TelephonyAdapter> adapter_;
};

} // namespace kelp::telephony_test
