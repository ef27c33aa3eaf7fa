// One request of a PostDesk client to the service server and its reply,
// beside a raw Hopwire round trip of the same request dictionary to a
// listener that answers at once, both through the scratch root's warden
// in the same run:
//
//   BM_RoundTrip_RawHopwire / BM_RoundTrip_ServiceServer
//
// The server's request goes the whole path: the service lookup, the
// entitlement test (the benchmark holds the PostDesk entitlement), the hop
// to the peer's message queue, the key-value service's handler and the
// reply step. The measured benchmark reports `x_raw`, its time per call
// over the baseline's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "mail/app/services/server/mail_hopwire_services.h"
#include "mail/app/services/server/mf_account_services.h"
#include "platform/base/paths.h"
#include "platform/hopwire/hopwire.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"

namespace {
using namespace tessel;
using namespace std::chrono_literals;

double g_rawNsPerCall = 0;

hopwire::Ref<hopwire::Dictionary> makeRequest() {
    auto arguments = hopwire::Dictionary::make();
    arguments->setString(postdesk::PDKeyValueStoreArgumentKey, "UseAccountSignatures");
    auto message = hopwire::Dictionary::make();
    message->setString(postdesk::_PDMailServiceName, postdesk::PDKeyValueStoreValueForKey);
    message->set(postdesk::_PDMailServiceArguments, arguments);
    message->setInt64(postdesk::_PDMailServiceMessageIndex, 1);
    return message;
}

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    return n ? std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / double(n) : 0;
}

std::string uniqueName(const char* what) {
    static int n = 0;
    return std::string("com.corvex.quillon.services.bench.") + what + "." + std::to_string(::getpid()) + "." +
           std::to_string(++n);
}

// Round trips of `request` until the state stops; the time per call, or
// a negative one when a reply is missing or fails `check`.
double roundTrips(benchmark::State& state, const hopwire::ConnectionPtr& client,
                  const hopwire::Ref<hopwire::Dictionary>& request,
                  const std::function<bool(const hopwire::Ref<hopwire::Dictionary>&)>& check) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto reply = prim::cast<hopwire::Dictionary>(client->sendWithReplySync(request, 30s));
        if (!reply || !check(reply)) return -1;
        benchmark::DoNotOptimize(reply);
    }
    return nsPerIteration(start, state.iterations());
}

hopwire::ConnectionPtr connect(const std::string& name) {
    auto c = hopwire::Connection::createForService(name, dispatch::Queue::create("bench.client"));
    c->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    c->resume();
    return c;
}

void BM_RoundTrip_RawHopwire(benchmark::State& state) {
    const std::string name = uniqueName("raw");
    auto listener = hopwire::Listener::create(name, dispatch::Queue::create("bench.raw"));
    if (!listener) return state.SkipWithError("no listener");
    listener->setEventHandler([](const hopwire::ListenerEvent& e) {
        if (!e.connection) return;
        std::weak_ptr<hopwire::Connection> weak = e.connection;
        e.connection->setEventHandler([weak](const hopwire::Ref<hopwire::Object>& event) {
            auto message = prim::cast<hopwire::Dictionary>(event);
            auto c = weak.lock();
            if (!message || !c) return;
            auto reply = message->createReply();
            reply->setBool(postdesk::PDKeyValueStoreResultValue, false);
            c->send(reply);
        });
        e.connection->resume();
    });
    listener->resume();
    auto client = connect(name);
    g_rawNsPerCall = roundTrips(state, client, makeRequest(), [](const auto&) { return true; });
    client->cancel();
    listener->cancel();
    if (g_rawNsPerCall < 0) state.SkipWithError("no reply");
}

void BM_RoundTrip_ServiceServer(benchmark::State& state) {
    state.SetLabel("vs BM_RoundTrip_RawHopwire; goal <= 3x");
    // The benchmark is the entitled client.
    auto policy = paths::resolve("System/Library/Security/entitlements.plist");
    paths::ensureDirectory(policy.parent_path());
    auto file = prim::dict({{std::filesystem::canonical("/proc/self/exe").string(),
                             prim::dict({{"Entitlements", prim::dict({{postdesk::PDMailServicesEntitlement, true}})}})}});
    if (!prim::writePlistFile(policy, *file, prim::PlistFormat::XML, 0644).ok()) return state.SkipWithError("policy");

    const std::string name = uniqueName("server");
    auto server = quillon::MailHopwireServices::createWithServiceName(name);
    server->registerServiceClass<quillon::MFKeyValueStoreService>();
    server->start();
    if (!server->isStarted()) return state.SkipWithError("no server");
    auto client = connect(name);
    const double ns = roundTrips(state, client, makeRequest(), [](const hopwire::Ref<hopwire::Dictionary>& reply) {
        return !reply->contains(postdesk::_PDMailServiceKeyErrorCode) && reply->contains(postdesk::PDKeyValueStoreResultValue);
    });
    client->cancel();
    server->stop();
    if (ns < 0) return state.SkipWithError("no reply, or an error");
    if (g_rawNsPerCall > 0) state.counters["x_raw"] = ns / g_rawNsPerCall;
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The baseline first, so the measured benchmark can report the ratio.
BENCHMARK(BM_RoundTrip_RawHopwire)->UseRealTime();
BENCHMARK(BM_RoundTrip_ServiceServer)->UseRealTime();

} // namespace
