// The telephony monitor with its listeners: the adapter's life follows the
// registrations, events reach every listener in registration order, and
// the pass-through operations reach the platform through the adapter.
#include "bluetooth/server/audio/telephony/telephony_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/work_queue.h"
#include "platform/dialtools/dialtools.h"
#include "platform/telephony/cellular_client.h"
#include "platform/telephony/telephony.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace dt = tessel::dialtools;
namespace cy = tessel::telephony;

// Every listener of a test writes into one shared journal, so the order
// across listeners shows.
struct Journal {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
    size_t count(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        return std::count(lines.begin(), lines.end(), line);
    }
};

class Recorder final : public TelephonyEventListener {
public:
    Recorder(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}
    void callStatusChanged(const GndUUIDRef& id) override { add("call " + (id ? id->string() : "null")); }
    void operatorStatusChanged() override { add("operator"); }
    void wirelessTechnologyChanged() override { add("technology"); }
    void registrationStatusChanged() override { add("registration"); }
    void signalStrengthChanged(uint8_t bars) override { add("signal " + std::to_string(bars)); }
    void transmitStateChanged(bool on) override { add(std::string("transmit ") + (on ? "on" : "off")); }

    std::function<void(const std::string&)> onEvent; // runs on the telephony queue

private:
    void add(const std::string& what) {
        journal_->add(name_ + " " + what);
        if (onEvent) onEvent(what);
    }
    std::string name_;
    Journal* journal_;
};

class TelephonyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dt::reset());
        ASSERT_TRUE(cy::removeSubscriptions());
        cy::SubscriptionRecord sub;
        sub.context = {"6F1D1AC6-6D7C-4A52-8B7F-3E2A5C1B9D01", true, "+14085550100"};
        sub.operatorName = "Kelp Mobile";
        sub.bars = 4;
        sub.registration = cy::kCYRegistrationDisplayStatusRegisteredHome;
        ASSERT_TRUE(cy::setSubscription(sub));
        ASSERT_TRUE(cy::setMobileCountryCode(std::string("310")));
        GetTelephonyQueue()->sync([] {});
        ASSERT_FALSE(monitor()->hasAdapter()) << "an earlier case left a listener";
    }
    void TearDown() override {
        while (!registered_.empty()) remove(registered_.back());
        dt::reset();
    }
    static TelephonyMonitor* monitor() { return TelephonyMonitor::instance(); }
    // A first listener waits for the new adapter's first registration read
    // and its event, and clears the journal of it.
    void add(TelephonyEventListener* l) {
        const bool first = !monitor()->hasAdapter();
        GetTelephonyQueue()->sync([l] { monitor()->addListener(l); });
        registered_.push_back(l);
        if (!first) return;
        ASSERT_TRUE(tessel::testing::waitFor([] { return monitor()->getRegistrationStatus() != nullptr; }));
        GetTelephonyQueue()->sync([] {});
        std::lock_guard<std::mutex> g(journal_.lock);
        journal_.lines.clear();
    }
    void remove(TelephonyEventListener* l) {
        GetTelephonyQueue()->sync([l] { monitor()->removeListener(l); });
        std::erase(registered_, l);
    }
    // Runs an event of the adapter's on the telephony queue, where they come.
    static void raise(const std::function<void(TelephonyMonitor*)>& event) {
        GetTelephonyQueue()->sync([&] { event(monitor()); });
    }

    // The listeners of a case outlive its body: an event already queued
    // when the body ends still finds them, until TearDown removes them.
    Recorder& recorder(const char* name) { return recorders_.emplace_back(name, &journal_); }

    Journal journal_;
    std::deque<Recorder> recorders_;
    std::vector<TelephonyEventListener*> registered_;
};

TEST_F(TelephonyMonitorTest, EveryEventReachesTheListenersInRegistrationOrder) {
    Recorder &a = recorder("A"), &b = recorder("B"), &c = recorder("C");
    add(&a);
    add(&b);
    add(&c);
    auto id = GndUUID::parse("9C1B8A5E-2F4D-4E6A-8B3C-1D2E3F4A5B6C");
    struct Case {
        std::function<void(TelephonyMonitor*)> event;
        std::string line;
    } cases[] = {
        {[&](TelephonyMonitor* m) { m->callStatusChanged(id); }, "call " + id->string()},
        {[](TelephonyMonitor* m) { m->callStatusChanged(nullptr); }, "call null"},
        {[](TelephonyMonitor* m) { m->operatorStatusChanged(); }, "operator"},
        {[](TelephonyMonitor* m) { m->wirelessTechnologyChanged(); }, "technology"},
        {[](TelephonyMonitor* m) { m->registrationStatusChanged(); }, "registration"},
        {[](TelephonyMonitor* m) { m->signalStrengthChanged(0); }, "signal 0"},
        {[](TelephonyMonitor* m) { m->signalStrengthChanged(255); }, "signal 255"},
        {[](TelephonyMonitor* m) { m->transmitStateChanged(true); }, "transmit on"},
        {[](TelephonyMonitor* m) { m->transmitStateChanged(false); }, "transmit off"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        {
            std::lock_guard<std::mutex> g(journal_.lock);
            journal_.lines.clear();
        }
        raise(k.event);
        EXPECT_EQ(journal_.snapshot(), (std::vector<std::string>{"A " + k.line, "B " + k.line, "C " + k.line}));
    }
}

TEST_F(TelephonyMonitorTest, ARepeatedRegistrationCountsOnce) {
    Recorder &a = recorder("A");
    add(&a);
    GetTelephonyQueue()->sync([&] { monitor()->addListener(&a); });
    raise([](TelephonyMonitor* m) { m->operatorStatusChanged(); });
    EXPECT_EQ(journal_.count("A operator"), 1u);
    remove(&a);
    EXPECT_FALSE(monitor()->hasAdapter()) << "one removal empties the list";
    // Removing what is not registered does nothing.
    remove(&a);
    EXPECT_FALSE(monitor()->hasAdapter());
}

TEST_F(TelephonyMonitorTest, TheAdapterLivesWhileListenersAreRegistered) {
    EXPECT_EQ(monitor()->answerIncomingCall("car"), 2) << "no adapter, no command";
    EXPECT_EQ(monitor()->getCountryCode(), std::nullopt);
    EXPECT_EQ(monitor()->getRegistrationStatus(), nullptr);
    CallList calls;
    calls.add(BT::CallInfo(VirtualCallIdentifier()));
    EXPECT_EQ(monitor()->getCurrentCalls(&calls), 2);
    EXPECT_TRUE(calls.empty());

    Recorder &a = recorder("A"), &b = recorder("B");
    add(&a);
    EXPECT_TRUE(monitor()->hasAdapter());
    add(&b);
    remove(&a);
    EXPECT_TRUE(monitor()->hasAdapter());
    remove(&b);
    EXPECT_FALSE(monitor()->hasAdapter());

    // A later registration makes a fresh adapter that reads the platform again.
    std::string uid = dt::addIncomingCall("+14085551234", "Ann");
    ASSERT_FALSE(uid.empty());
    add(&a);
    GetTelephonyQueue()->sync([&] { monitor()->getCurrentCalls(&calls); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].state, kCallStateIncoming);
    EXPECT_EQ(calls[0].name, "Ann");
}

TEST_F(TelephonyMonitorTest, PlatformEventsComeThroughTheAdapter) {
    Recorder &a = recorder("A"), &b = recorder("B");
    add(&a);
    add(&b);
    std::string uid = dt::addIncomingCall("5551234");
    const std::string call = "call " + uid;
    ASSERT_TRUE(tessel::testing::waitFor([&] { return journal_.count("B " + call) >= 1; }));
    auto lines = journal_.snapshot();
    auto first = std::find(lines.begin(), lines.end(), "A " + call);
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(*(first + 1), "B " + call);

    ASSERT_TRUE(cy::setCellularTransmitState(
        tessel::prim::dict({{cy::kKeyCYCellularTransmitState, cy::kCYCellularTransmitStateStarted}}).get()));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return journal_.count("B transmit on") == 1; }));
    ASSERT_TRUE(cy::setSignalBars("6F1D1AC6-6D7C-4A52-8B7F-3E2A5C1B9D01", 2));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return journal_.count("B signal 2") == 1; }));
}

TEST_F(TelephonyMonitorTest, PassThroughReachesTheCallCentre) {
    Recorder &a = recorder("A");
    add(&a);
    std::string uid = dt::addIncomingCall("5551234");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return journal_.count("A call " + uid) >= 1; }));
    int32_t result = -1;
    std::optional<std::string> country;
    int32_t bars = -1;
    GetTelephonyQueue()->sync([&] {
        result = monitor()->answerIncomingCall("car");
        country = monitor()->getCountryCode();
        monitor()->getSignalStrength(&bars, 1);
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(dt::requests().size(), 1u);
    EXPECT_EQ(dt::requests()[0].op, "answer");
    EXPECT_EQ(dt::requests()[0].source, "car");
    EXPECT_EQ(country, "us");
    EXPECT_EQ(bars, 80);
    GetTelephonyQueue()->sync([&] {
        EXPECT_EQ(monitor()->addVirtualCall(), 0);
        EXPECT_EQ(monitor()->addVirtualCall(), 15);
        EXPECT_EQ(monitor()->removeVirtualCall(), 0);
    });
}

TEST_F(TelephonyMonitorTest, ChangesMadeDuringAFanOutTakeEffectForTheNextEvent) {
    Recorder &a = recorder("A"), &b = recorder("B"), &late = recorder("Late");
    // A adds Late and removes B while the first event is out.
    a.onEvent = [&](const std::string&) {
        if (journal_.count("A operator") != 1) return;
        monitor()->addListener(&late);
        monitor()->removeListener(&b);
    };
    add(&a);
    add(&b);
    registered_.push_back(&late);
    raise([](TelephonyMonitor* m) { m->operatorStatusChanged(); });
    // Late hears only the next event; B, removed before its turn, is
    // skipped (whoever removed it may have destroyed it).
    EXPECT_EQ(journal_.snapshot(), std::vector<std::string>{"A operator"});
    raise([](TelephonyMonitor* m) { m->registrationStatusChanged(); });
    EXPECT_EQ(journal_.snapshot(),
              (std::vector<std::string>{"A operator", "A registration", "Late registration"}));
    std::erase(registered_, &b);
}

} // namespace
} // namespace kelp
