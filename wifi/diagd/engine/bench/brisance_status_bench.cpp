// A status request (request 7, answered from a cached snapshot) through
// the daemon's engine and client service, beside a raw Hopwire dictionary
// round trip to an echo listener, both through the registry in this
// process, in the same run:
//
//   BM_RoundTrip_HopwireEcho / BM_StatusRequest_Cached
//
// The measured benchmark reports `x_echo`: its time per call over the
// baseline's. What the difference holds: the class checks of each position
// and the client's decoding of the archive (the engine keeps the packed
// snapshot), and the hand-offs between threads. The echo's caller reads its
// own reply; a status request's reply reaches the client's queue and then
// this thread, and with client and service in one process the I/O thread
// that read the reply mostly cannot run its handler (the other one still
// runs the service's), so a queue thread does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/hopwire/interface.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"

namespace {

using namespace tessel;
using namespace tessel::brisance;
using namespace std::chrono_literals;

// A status manager with one snapshot ready.
class CachedStatus final : public WBNotReadyStatusSource {
public:
    CachedStatus() {
        snapshot_ = WBStatus::make();
        auto wifi = WBWiFiStatus::make();
        wifi->setInterfaceName("en0");
        wifi->setPowerOn(true);
        wifi->setSsidString("Home");
        wifi->setBssid("00:11:22:33:44:55");
        wifi->setRssi(-52);
        wifi->setNoise(-92);
        wifi->setTxRate(866.0);
        snapshot_->setValue("wifi", wifi);
        snapshot_->setValue("network", WBNetworkStatus::make());
        snapshot_->setValue("power", WBPowerStatus::make());
    }
    bool isReady() const override { return true; }
    WBStatusRef status() override { return snapshot_; }

private:
    WBStatusRef snapshot_;
};

bool entitleThisProgram() {
    const auto security = paths::resolve("System/Library/Security");
    std::error_code ec;
    std::filesystem::create_directories(security, ec);
    auto policy = prim::Dictionary::make();
    policy->set(std::filesystem::canonical("/proc/self/exe").string(),
                prim::dict({{"Entitlements", prim::dict({{kWBEntitlement, true}})}}));
    bool ok = prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok();
    security::reloadPolicy();
    return ok;
}

double g_echoNsPerCall = 0;

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

std::string uniqueName(const char* what) {
    static int n = 0;
    return std::string("com.corvex.bench.") + what + "." + std::to_string(::getpid()) + "." + std::to_string(++n);
}

void BM_RoundTrip_HopwireEcho(benchmark::State& state) {
    const std::string name = uniqueName("echo");
    auto listener = hopwire::Listener::create(name, dispatch::Queue::create("bench.echo.listener"));
    if (!listener) return state.SkipWithError("no listener (wardend)");
    std::mutex mu;
    std::vector<hopwire::ConnectionPtr> accepted;
    listener->setEventHandler([&](const hopwire::ListenerEvent& e) {
        if (!e.connection) return;
        e.connection->setEventHandler([raw = e.connection.get()](const hopwire::Ref<hopwire::Object>& event) {
            auto request = prim::cast<hopwire::Dictionary>(event);
            if (!request) return;
            if (auto reply = request->createReply()) {
                reply->set("echo", request->get("value"));
                raw->send(reply);
            }
        });
        std::lock_guard lock(mu);
        accepted.push_back(e.connection);
        e.connection->resume();
    });
    listener->resume();
    auto client = hopwire::Connection::createForService(name, dispatch::Queue::create("bench.echo.client"));
    client->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    client->resume();
    auto request = hopwire::dict({{"value", int64_t(7)}});
    if (!prim::cast<hopwire::Dictionary>(client->sendWithReplySync(request, 20s))) {
        return state.SkipWithError("the echo listener does not answer");
    }
    const char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto reply = prim::cast<hopwire::Dictionary>(client->sendWithReplySync(request, 5s));
        if (!reply || reply->getInt64("echo") != 7) {
            error = "no reply";
            break;
        }
    }
    g_echoNsPerCall = nsPerIteration(start, state.iterations());
    client->cancel();
    listener->cancel();
    {
        std::lock_guard lock(mu);
        for (auto& c : accepted) c->cancel();
    }
    if (error) return state.SkipWithError(error);
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StatusRequest_Cached(benchmark::State& state) {
    state.SetLabel("vs BM_RoundTrip_HopwireEcho; goal <= 2x");
    if (!entitleThisProgram()) return state.SkipWithError("cannot write the entitlement policy");
    WBEngineOptions options;
    options.serviceName = uniqueName("brisanced");
    options.status = std::make_shared<CachedStatus>();
    // The engine lives for the program, as in the daemon.
    static std::vector<std::shared_ptr<WBEngine>> engines;
    auto engine = WBEngine::create(options);
    if (!engine) return state.SkipWithError("no engine (wardend)");
    engines.push_back(engine);
    engine->start();

    auto client = hopwire::InterfaceConnection::make(
        hopwire::Connection::createForService(options.serviceName, dispatch::Queue::create("bench.status.client")));
    client->setRemoteInterface(WBHopwireRequestInterface());
    client->setExportedInterface(WBHopwireEventInterface());
    client->setExportedObject([](const std::string&, hopwire::Arguments, hopwire::ReplyBlock) {});
    client->resume();

    // Each call's answer in storage of its own: a late one finds it. The
    // waiter is woken after the lock is let go, so that it does not wake
    // only to wait for the lock.
    struct Call {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false, ok = false;
    };
    auto ask = [&]() -> bool {
        auto call = std::make_shared<Call>();
        client->invoke(
            kWBQueryStatus, {nullptr},
            [call](hopwire::Arguments reply) {
                bool ok = reply.size() == 2 && reply[0] == nullptr && prim::cast<WBStatus>(reply[1]);
                {
                    std::lock_guard lock(call->mu);
                    call->ok = ok;
                    call->done = true;
                }
                call->cv.notify_one();
            },
            [call](prim::Ref<prim::Error>) {
                {
                    std::lock_guard lock(call->mu);
                    call->done = true;
                }
                call->cv.notify_one();
            });
        std::unique_lock lock(call->mu);
        call->cv.wait_for(lock, 20s, [&] { return call->done; });
        return call->ok;
    };
    if (!ask()) return state.SkipWithError("the engine does not answer");
    const char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!ask()) {
            error = "no status";
            break;
        }
    }
    const double ns = nsPerIteration(start, state.iterations());
    client->invalidate();
    if (error) return state.SkipWithError(error);
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (g_echoNsPerCall > 0) state.counters["x_echo"] = ns / g_echoNsPerCall;
}

// The baseline first, so the ratio has it.
BENCHMARK(BM_RoundTrip_HopwireEcho)->UseRealTime();
BENCHMARK(BM_StatusRequest_Cached)->UseRealTime();

} // namespace
