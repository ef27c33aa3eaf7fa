// A soft-error manager over a bare Wi-Fi manager and device manager, with
// an injected clock, reachability and prompt. Events go through the entry
// point and are handled on a serial queue of the test's; mitigations run on
// the test thread's run loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/metrics/metrics.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"

namespace softerror_test {

using namespace tessel;
using namespace std::chrono_literals;
using prim::Dictionary;
using prim::Ref;

// Searches a copy of the shared log buffer. SetUp resets that buffer, so a hit comes from a line
// logged since the current test began.
inline bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }
// Counts matches in one copy of the log, so lines added while it runs don't change the result. The
// search resumes one character after each hit, so overlapping matches count separately: "aa" is
// found twice in "aaa".
inline size_t logCount(const std::string& text) {
    const std::string log = WiFiLoggingCopyBufferText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// Transmit-failure history with one series.
inline Ref<Dictionary> txHistory(const char* key, std::vector<int64_t> bins) {
    // The bins keep their order, because the transmit-stall detector weighs a bin by its index.
    auto series = prim::Array::make();
    for (int64_t b : bins) series->append(prim::num(b));
    return prim::dict({{key, series}});
}
// Bins that count as a stall for legacy rates. The first nine bins hold 5 + 5 = 10 of 13 failures,
// a ratio of about 0.77, which is above the detector's limit of 0.7. The 3 in the last bin is the
// only part outside the low range.
inline Ref<Dictionary> legacyStall() { return txHistory("TX_FAILURE_PHYRATE_SERIES_LEGACY_RATES", {5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}); }

class SoftErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiLoggingResetBuffer();
        queue_ = dispatch::Queue::create("softerror-tests");
        WiFiSoftErrorEnvironment env;
        // The hooks capture the fixture and read its members when called, so a test can change the
        // clock, the reachability or the answer between events without installing the environment
        // again.
        env.now = [this] { return now_; };
        env.internetReachable = [this] { return reachable_; };
        env.askUser = [this](const std::string& header, const std::string& message) {
            prompts_.push_back(header + "|" + message);
            return answer_;
        };
        env.openURL = [this](const std::string& url) {
            opened_.push_back(url);
            return true;
        };
        env.reportingDisabled = [this](WiFiManager*, double* timeout) {
            *timeout = timeoutPreference_;
            return reportingDisabled_;
        };
        env.queue = queue_;
        WiFiSoftErrorSetEnvironmentForTesting(env);
        manager_ = prim::make<WiFiManager>();
        manager_->userInteractionMode = 1;
        auto device = prim::make<WiFiDevice>();
        device->bsdName = prim::str("en0");
        device_ = device;
        // Create hands back a reference the caller owns, so it is adopted without a further
        // retain.
        dm_ = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device.get()));
        ASSERT_TRUE(dm_);
        makeManager(false);
    }
    void TearDown() override {
        // Handlers still queued use the managers, so they must finish before the references are
        // dropped.
        drain();
        softErrors_ = nullptr;
        dm_ = nullptr;
        manager_ = nullptr;
        // The installed hooks point at this fixture, so they are replaced before it is destroyed.
        WiFiSoftErrorSetEnvironmentForTesting({});
    }
    // Replaces any manager from an earlier call, so a test can call it again to switch to an
    // internal build. The run loop passed is that of the calling thread, which is the one drain()
    // runs.
    void makeManager(bool internal) {
        softErrors_ = Ref<WiFiSoftErrorManager>::adopt(
            WiFiSoftErrorManagerCreate(manager_.get(), &runloop::RunLoop::current(), runloop::kDefaultMode));
        ASSERT_TRUE(softErrors_);
        softErrors_->isInternalBuild = internal;
    }
    // Every event posted so far handled, and the mitigations and prompts
    // they posted run.
    void drain() {
        // The empty sync returns once the serial queue has worked through everything posted before
        // it. The run loop then gets 1 ms, since its predicate never ends it early. Work that the
        // loop posts back to the queue is picked up by the next round.
        for (int round = 0; round < 3; ++round) {
            queue_->sync([] {});
            runloop::RunLoop::current().runUntil([] { return false; }, 1ms);
        }
    }
    // One event at time `t`: the Wi-Fi manager is the subject of 0, 1, 10
    // and 12, the device manager of the others.
    void event(double t, int32_t type, prim::Value* data = nullptr) {
        // The clock moves before the event is posted, and drain() lets the handler finish before
        // the next change, so a handler sees the time of its own event.
        now_ = t;
        const bool fromManager = type == 0 || type == 1 || type == 10 || type == 12;
        WiFiSoftErrorManagerEvent(fromManager ? static_cast<void*>(manager_.get()) : dm_.get(), softErrors_.get(), type,
                                  data);
        drain();
    }
    void lqm(double t, int64_t txFrames, int64_t txFail) {
        // The dictionary is a temporary that lives until the end of this statement, which includes
        // the drain inside event().
        event(t, 12, prim::dict({{"RSSI", -50}, {"SNR", 30}, {"CCA", 10}, {"TXFRAMES", txFrames}, {"TXFAIL", txFail},
                                 {"RXFRAMES", 100}})
                         .get());
    }
    WiFiSoftErrorCounters& counters() { return *WiFiSoftErrorManagerGetErrorCounters(softErrors_.get()); }
    // Detection counts of the five detected types.
    std::vector<uint32_t> detected() {
        std::vector<uint32_t> out;
        for (uint8_t i = 0; i < 5; ++i) out.push_back(*counters().instanceCounter(i));
        return out;
    }

    dispatch::QueuePtr queue_;
    // Starts above zero because the detector's purge of old events skips an entry whose time is 0.
    double now_ = 1000;
    bool reachable_ = true;
    bool answer_ = false;
    bool reportingDisabled_ = false;
    double timeoutPreference_ = 0;
    std::vector<std::string> prompts_;
    std::vector<std::string> opened_;
    Ref<WiFiManager> manager_;
    Ref<WiFiDevice> device_;
    Ref<WiFiDeviceManager> dm_;
    // Declared last, so it is destroyed before the managers above it if TearDown has not already
    // cleared it.
    Ref<WiFiSoftErrorManager> softErrors_;
};

} // namespace softerror_test
