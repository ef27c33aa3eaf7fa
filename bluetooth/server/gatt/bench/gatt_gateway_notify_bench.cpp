// Notification throughput from the peer program's GATT server through this
// process's gateway over a real LE link: the peer notifies its battery
// level as fast as its bearer takes the notifications, and each one crosses
// the air, the stack's ATT client, the gateway's value handler and the
// Shoalkit queue to a subscribed session. Beside it, in the same run, raw
// LE data on the same fixed channel (0x0004): whole frames of the same
// size from the peer written straight to HCI, swallowed here before L2CAP.
// The "vs_raw" counter is the notifications' time over the raw time for the
// same bytes.
//
// The harness (the two-stack support, the peer program and the simulated
// controller) comes with the benchmark's build target.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <string>
#include <thread>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/bench/two_stack_bench_support.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace {

using namespace std::chrono_literals;
using namespace kelp;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:7A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:7B";
constexpr uint16_t kLevelHandle = 0x2; // the peer's level declaration
constexpr size_t kNotifications = 200;
constexpr uint16_t kValue = 20; // a whole value at the default MTU of 23
constexpr uint16_t kFrame = kValue + 3; // the notification PDU
constexpr size_t kBytes = kNotifications * kValue;

struct Session : l2cap_test::BenchStacks {
    GattGateway* gateway = nullptr;
    LePeerId device{};
    int subscriber = 0;
    std::atomic<size_t> notifiedBytes{0};
    bool ok = false;
};

// Polls the condition until it holds or the limit passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// Waits until the gateway ran every command queued on the device.
bool gatewayIdle(Session& s) {
    return waitUntil(
        [&] {
            GattGateway::DeviceState state;
            GetShoalkitQueue()->sync([&] { s.gateway->deviceStateForTesting(s.device, &state); });
            return !state.active && state.commands == 0;
        },
        20s);
}

bool bringUp(Session& s) {
    if (!s.start(kLocalAddress, kPeerAddress)) return false;
    if (replyValues(s.peer->command("gatt-publish 64")).at(0) != "0") return false;
    if (!s.connectLe(kPeerAddress)) return false;

    uint8_t typed[7] = {0};
    if (!l2cap_test::parseAddress(kPeerAddress, typed + 1)) return false;
    uint16_t link = 0;
    {
        StackLockGuard lock;
        link = GATT_GetHandle(ZB_HCI_LeConnectionFromAddr(typed));
    }
    if (link == 0) return false;
    s.device = LeDeviceManager::instance()->trackAddress(LeAddressFromBytes(typed + 1, 0), true, false);
    s.gateway = GattGateway::instance();
    GattGatewayAppHooks hooks;
    hooks.dispatchIndication = [&s](const LePeerId&, void* session, uint16_t, const RefPtr<ByteBuffer>& value,
                                    uint64_t) {
        if (session == &s.subscriber) s.notifiedBytes += ByteBuffer::length(value);
    };
    s.gateway->setAppHooks(std::move(hooks));
    s.gateway->stackDidStart();
    // The init sequence discovers the peer's service; the subscription
    // finds the level's configuration and switches notifications on.
    GetShoalkitQueue()->sync([&] {
        s.gateway->deviceConnected(s.device, link);
        s.gateway->deviceReady(s.device, true, 23);
    });
    if (!gatewayIdle(s)) return false;
    int32_t subscribed = -1;
    GetShoalkitQueue()->sync(
        [&] { subscribed = s.gateway->setSubscription(nullptr, &s.subscriber, s.device, kLevelHandle, true, 0); });
    return subscribed == 0 && gatewayIdle(s);
}

// Made once and kept to the end: the gateway's value hook points into it.
// The controllers and the peer end with this process.
Session& session() {
    static Session* s = [] {
        auto* made = new Session;
        made->ok = bringUp(*made);
        return made;
    }();
    return *s;
}

// Raw frames on the ATT channel: the baseline, measured first and again
// beside each notification run.
double rawRun(Session& s) {
    if (replyStatus(s.local->command("raw-sink 0x4 " + std::to_string(kNotifications * kFrame))) != ZB_OK) return -1;
    const auto start = std::chrono::steady_clock::now();
    const bool sent = replyStatus(s.peer->command(std::string("gatt-raw ") + kLocalAddress + " " +
                                                  std::to_string(kNotifications) + " " + std::to_string(kFrame))) ==
                      ZB_OK;
    const bool received = sent && !s.local->events().take("rx-done ", 20s).empty();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool done = s.peer->events().take("gatt-raw-done ", 5s) == "gatt-raw-done 0";
    // Notifications reach the ATT layer again.
    if (replyStatus(s.local->command("raw-sink 0x0 0")) != ZB_OK || !received || !done) return -1;
    return seconds;
}

void BM_RawLeAttChannel(benchmark::State& state) {
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("the two stacks or the gateway's subscription did not come up");
        return;
    }
    l2cap_test::timeRuns(state, [&] { return rawRun(s); }, "raw LE run failed", int64_t(kNotifications * kFrame));
}

void BM_GatewayNotifications(benchmark::State& state) {
    state.SetLabel("vs BM_RawLeAttChannel; goal <= 3x");
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("the two stacks or the gateway's subscription did not come up");
        return;
    }
    double notified = 0;
    double raw = 0;
    for (auto _ : state) {
        const double rawSeconds = rawRun(s);
        s.notifiedBytes = 0;
        const auto start = std::chrono::steady_clock::now();
        const std::string burst = s.peer->command(std::string("gatt-notify-burst ") + kLocalAddress + " " +
                                                  std::to_string(kNotifications) + " " + std::to_string(kValue));
        const bool received = replyStatus(burst) == ZB_OK &&
                              waitUntil([&] { return s.notifiedBytes.load() >= kBytes; }, 20s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string done = s.peer->events().take("gatt-notify-burst-done ", 5s);
        if (rawSeconds < 0 || !received || done != "gatt-notify-burst-done 0") {
            const std::string error = rawSeconds < 0 ? std::string("raw LE run failed")
                                                     : "notification run failed: " + burst + " / " +
                                                           std::to_string(s.notifiedBytes.load()) + " bytes / " + done;
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        notified += seconds;
        raw += rawSeconds;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    if (raw > 0) state.counters["vs_raw"] = notified / raw;
}

BENCHMARK(BM_RawLeAttChannel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_GatewayNotifications)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
