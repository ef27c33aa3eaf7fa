// A remote alert's whole round trip beside raw Hopwire round trips of the
// same count, in one run, so that the ratio means something on a busy
// machine:
//
//   BM_RoundTrip_RawHopwire / BM_RoundTrip_RemoteAlert
//
// One remote alert is two calls: createAlert:timeout:completion: (answered
// once the alert is on screen) and, after the tap,
// receiveResponseFromAlertWithIdentifier:timeout:completion: (answered with
// the tapped index; the alert's window then goes). The client is this
// process, entitled for remote alerts in the scratch root's policy; the
// main run loop presents, taps and dismisses, as the shell's does. The
// baseline makes two request-and-reply calls to a plain listener of this
// process with the main run loop turning the same way. The measured
// benchmark reports `x_raw`: its time per alert over the baseline's time
// per pair of calls.
//
// The alert's presentation and dismissal are animated (a modal slide of
// 0.4 s each way on the render loop). The benchmark measures the work, not
// the slide: it runs with view animations off (TVView::setAnimationsEnabled,
// as the toolkit's tests do), so every step still runs and each slide
// applies and completes at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "diagmode/shell/gnt_remote_alerts_manager.h"
#include "diagmode/shell/gnt_server.h"
#include "diagmode/shell/gnt_service_protocols.h"
#include "diagmode/shell/gnt_window.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "platform/base/paths.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/gantryservices/gnts_ui_alert.h"
#include "platform/hopwire/interface.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/security/security.h"
#include "platform/touchviews/tv_view.h"
#include "platform/warden/warden.h"

namespace {

using namespace tessel;
namespace gs = tessel::gantryservices;
using namespace std::chrono_literals;

double g_rawNsPerPair = 0;

// Answers arrive on other queues: each one nudges the main run loop so
// that a wait there sees it at once, in both benchmarks alike.
void wakeMain() { dispatch::Queue::main()->async([] {}); }

bool runMainUntil(const std::function<bool()>& condition) {
    return runloop::RunLoop::main().runUntil(condition, 10s);
}

double nsPerIteration(std::chrono::steady_clock::time_point start, int64_t iterations) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return iterations > 0 ? ns / double(iterations) : 0;
}

bool grantRemoteAlerts() {
    auto dir = paths::resolve("System/Library/Security");
    std::filesystem::create_directories(dir);
    auto entry = prim::dict({{"Entitlements", prim::dict({{gs::kGantryRemoteAlertsEntitlement, prim::boolean(true)}})}});
    auto policy = prim::Dictionary::make();
    policy->set(std::filesystem::canonical("/proc/self/exe").string(), entry);
    bool ok = prim::writePlistFile(dir / "entitlements.plist", *policy, prim::PlistFormat::XML).ok();
    security::reloadPolicy();
    return ok;
}

void BM_RoundTrip_RawHopwire(benchmark::State& state) {
    const std::string name = "com.corvex.Gantry.bench.raw." + std::to_string(::getpid());
    // One listener for every run of the benchmark: its name stays checked
    // in while this process lives.
    static int status = 0;
    static const auto listener = hopwire::Listener::create(name, dispatch::Queue::create("bench.listener"), &status);
    if (!listener) return state.SkipWithError(("no listener: " + std::string(warden::statusText(status))).c_str());
    listener->setEventHandler([](const hopwire::ListenerEvent& e) {
        if (!e.connection) return;
        hopwire::Connection* c = e.connection.get();
        c->setEventHandler([c](const hopwire::Ref<hopwire::Object>& event) {
            auto msg = prim::cast<hopwire::Dictionary>(event);
            if (!msg) return;
            auto reply = msg->createReply();
            if (!reply) return;
            reply->setInt64("result", 0);
            c->send(reply);
        });
        e.connection->resume();
    });
    static bool resumed = (listener->resume(), true);
    (void)resumed;
    auto client = hopwire::Connection::createForService(name, dispatch::Queue::create("bench.client"));
    client->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    client->resume();
    auto call = [&] {
        std::atomic<bool> answered{false};
        client->sendWithReply(hopwire::dict({{"op", "ping"}}), nullptr,
                              [&](const hopwire::Ref<hopwire::Object>&) {
                                  answered = true;
                                  wakeMain();
                              });
        return runMainUntil([&] { return answered.load(); });
    };
    if (!call()) return state.SkipWithError("no reply");
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!call() || !call()) return state.SkipWithError("no reply");
    }
    g_rawNsPerPair = nsPerIteration(start, state.iterations());
    client->cancel();
}

void BM_RoundTrip_RemoteAlert(benchmark::State& state) {
    if (!grantRemoteAlerts()) return state.SkipWithError("cannot write the policy");
    // Animations back on however the benchmark leaves.
    struct AnimationsOff {
        AnimationsOff() { tv::TVView::setAnimationsEnabled(false); }
        ~AnimationsOff() { tv::TVView::setAnimationsEnabled(true); }
    } animationsOff;
    (void)gantry::GNTWindowManager::sharedInstance();
    auto manager = gantry::GNTRemoteAlertsManager::sharedInstance();
    gantry::GNTServer::sharedInstance()->start();
    auto client = hopwire::InterfaceConnection::make(hopwire::Connection::createForService(
        gs::kGantryRemoteServerMachName, dispatch::Queue::create("bench.alerts.client")));
    client->setRemoteInterface(gantry::GNTSClientRemoteInterface());
    client->resume();

    uint64_t n = 0;
    auto oneAlert = [&]() -> const char* {
        std::string identifier = "bench." + std::to_string(++n);
        auto alert = gs::GNTSUIAlert::make(identifier, "Benchmark", "One button");
        alert->addAction(gs::GNTSUIAlertAction::make("OK", gs::kGNTSUIAlertActionStyleDefault));
        std::atomic<int> shown{-1};
        client->invoke(gantry::kGNTSCreateAlertSelector, {alert, prim::num(0)},
                       [&](hopwire::Arguments r) {
                           shown = !r.empty() && prim::cast<prim::Boolean>(r[0]) ? 1 : 0;
                           wakeMain();
                       },
                       [&](prim::Ref<prim::Error>) {
                           shown = 0;
                           wakeMain();
                       });
        if (!runMainUntil([&] { return shown.load() >= 0; }) || shown.load() != 1) return "alert not shown";
        auto context = manager->contextForIdentifier(identifier);
        auto controller = context ? std::dynamic_pointer_cast<tv::TVAlertController>(context->alertController()) : nullptr;
        if (!controller || !controller->pressActionWithTitle("OK")) return "cannot tap";
        std::atomic<bool> answered{false};
        std::atomic<uint64_t> response{gantry::kGNTSNoAlertResponse};
        client->invoke(gantry::kGNTSReceiveResponseSelector, {prim::str(identifier), prim::num(10)},
                       [&](hopwire::Arguments r) {
                           response = r.empty() ? gantry::kGNTSNoAlertResponse : gantry::GNTSAlertResponseFromValue(r[0]);
                           answered = true;
                           wakeMain();
                       },
                       [&](prim::Ref<prim::Error>) {
                           answered = true;
                           wakeMain();
                       });
        if (!runMainUntil([&] { return answered.load(); }) || response.load() != 0) return "no answer";
        // The window goes before the next alert, as it would for a user.
        if (!runMainUntil([&] { return context->window() && context->window()->isHidden(); })) return "window stayed";
        return nullptr;
    };
    if (const char* e = oneAlert()) return state.SkipWithError(e);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (const char* e = oneAlert()) return state.SkipWithError(e);
    }
    const double ns = nsPerIteration(start, state.iterations());
    client->invalidate();
    state.counters["alerts"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (g_rawNsPerPair > 0) state.counters["x_raw"] = ns / g_rawNsPerPair;
    state.SetLabel("vs BM_RoundTrip_RawHopwire; goal <= 3x");
}

} // namespace

// The baseline first, so the measured benchmark can report the ratio.
BENCHMARK(BM_RoundTrip_RawHopwire)->UseRealTime();
BENCHMARK(BM_RoundTrip_RemoteAlert)->UseRealTime();
