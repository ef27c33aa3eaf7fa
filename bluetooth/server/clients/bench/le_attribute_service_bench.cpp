// An attribute-service request and its reply through kelpd's session code,
// beside the raw Hopwire round trip of the same messages, in the same run:
//
//   BM_TagQuery_RawHopwire / BM_TagQuery_AttributeService
//
// Both send the same "has tag" request (message 75: a device identifier
// and a tag name) over a socket pair and wait for the same reply
// {"kSHMsgArgData": false}; both answers look the tag up in the LE device
// manager. The raw service end answers from its event handler; kelpd's
// path adds what a client of the daemon goes through: the listener set's
// per-process queue, the session's check-in gate and watchdog, the
// message log and the handler table. The measured benchmark reports
// `x_raw`: its time per call over the baseline's.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/clients/hopwire_args.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/clients/testclient/le_client.h"
#include "platform/runloop/runloop.h"

namespace {

using namespace std::chrono_literals;
using kelp::leclient::ServiceClient;
namespace hw = tessel::hopwire;
namespace prim = tessel::prim;

constexpr int64_t kHasTag = 75;
double g_rawNsPerCall = 0;

hw::Ref<hw::Dictionary> tagArguments() {
    auto args = hw::Dictionary::make();
    args->setUUID("kSHMsgArgDeviceUUID", hw::UUID::Bytes{0xD1, 0x02, 0x03});
    args->setString("kSHMsgArgName", "com.corvex.bench.tag");
    return args;
}

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

// Calls until the benchmark ends; an error text when a reply was missing
// or wrong.
const char* callLoop(benchmark::State& state, ServiceClient& client, double* nsPerCall) {
    const auto args = tagArguments();
    const char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto reply = client.requestSync(kHasTag, args, 5s);
        if (!reply || !reply->contains("kSHMsgArgData") || reply->getBool("kSHMsgArgData")) {
            error = "no reply, or the wrong one";
            break;
        }
    }
    *nsPerCall = nsPerIteration(start, state.iterations());
    state.counters["calls"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    return error;
}

void BM_TagQuery_RawHopwire(benchmark::State& state) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
    auto service = hw::Connection::createWithSocket(tessel::UniqueFd(sv[1]), tessel::dispatch::Queue::create("raw"));
    // A raw pointer: the handler must not keep its own connection alive.
    service->setEventHandler([raw = service.get()](const hw::Ref<hw::Object>& event) {
        auto request = prim::cast<hw::Dictionary>(event);
        auto reply = request ? request->createReply() : nullptr;
        if (!reply) return;
        auto args = request->getDictionary("kSHMsgArgs");
        const hw::UUID::Bytes* device = args ? args->getUUID("kSHMsgArgDeviceUUID") : nullptr;
        const char* tag = args ? args->getString("kSHMsgArgName") : nullptr;
        const bool tagged = device && tag && kelp::LeDeviceManager::instance()->hasTag(*device, tag);
        reply->set("kSHMsgArgData", hw::Bool::get(tagged));
        raw->send(reply);
    });
    service->resume();
    const char* error = nullptr;
    {
        ServiceClient client(hw::Connection::createWithSocket(tessel::UniqueFd(sv[0]),
                                                              tessel::dispatch::Queue::create("client")));
        error = callLoop(state, client, &g_rawNsPerCall);
    }
    service->cancel();
    if (error) state.SkipWithError(error);
}

void BM_TagQuery_AttributeService(benchmark::State& state) {
    state.SetLabel("vs BM_TagQuery_RawHopwire; goal <= 3x");
    kelp::AppManager::instance()->setPowerStateSource([] { return 1; });
    kelp::LeHopwireSession::registerWithListenerSet();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
    auto server = hw::Connection::createWithSocket(tessel::UniqueFd(sv[1]), nullptr);
    tessel::dispatch::Queue::main()->async([server] {
        kelp::HopwireListenerSet::instance()->acceptConnection(server, kelp::HopwireListenerSet::kAttService);
    });
    const char* error = nullptr;
    double ns = 0;
    {
        ServiceClient client(
            hw::Connection::createWithSocket(tessel::UniqueFd(sv[0]), tessel::dispatch::Queue::create("client")));
        client.checkIn("com.corvex.bench");
        // The listener set accepts on the main run loop; the session then
        // works on its process queue.
        if (!tessel::runloop::RunLoop::main().runUntil([&] { return client.states().size() == 1; }, 20s))
            return state.SkipWithError("no check-in");
        error = callLoop(state, client, &ns);
        client.send(kelp::kSHMsgIdCheckOut);
    }
    if (error) return state.SkipWithError(error);
    if (g_rawNsPerCall > 0) state.counters["x_raw"] = ns / g_rawNsPerCall;
}

// The baseline first, so the measured benchmark can report the ratio.
BENCHMARK(BM_TagQuery_RawHopwire)->UseRealTime();
BENCHMARK(BM_TagQuery_AttributeService)->UseRealTime();

} // namespace
