// The widget's fetch of 200 VIPs from the mail application's VIP service
// (the endpoint broker, the protocol's listener, the reply decoded, reduced
// and handed to the main queue), beside a raw Hopwire round trip whose
// reply carries the same 200 records, in one run:
//
//   BM_RawHopwireRoundTrip200Records / BM_QuillstarFetch200VIPs
//
// The application's service server runs in this process on its real name,
// entitled for this program, over a VIP library of 200 senders. The
// measured benchmark reports `x_raw`: its time per fetch over the baseline's.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>

#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/services/exported/mfd_vip_services.h"
#include "mail/app/services/server/mail_hopwire_services.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "mail/extensions/quillstar/mf_quillstar_model.h"
#include "platform/base/paths.h"
#include "platform/hopwire/hopwire.h"
#include "platform/lockvault/lockvault.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/security/security.h"

namespace {

using namespace tessel;
using namespace std::chrono_literals;

constexpr size_t kVIPs = 200;

double g_rawNsPerCall = 0;

double nsPerIteration(std::chrono::steady_clock::time_point start, benchmark::IterationCount n) {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

// The application's services with 200 VIPs, once per process; the records
// its VIP service answers with. Null when it could not be set up.
prim::Ref<prim::Array> serveVIPs() {
    static prim::Ref<prim::Array> records = []() -> prim::Ref<prim::Array> {
        const auto policy = paths::resolve("System/Library/Security/entitlements.plist");
        std::filesystem::create_directories(policy.parent_path());
        auto file = prim::Dictionary::make();
        file->set(std::filesystem::canonical("/proc/self/exe").string(),
                  prim::dict({{"Entitlements", prim::dict({{postdesk::PDMailServicesEntitlement, true}})}}));
        if (!prim::writePlistFile(policy, *file, prim::PlistFormat::XML, 0644).ok()) return nullptr;
        security::reloadPolicy();
        lockvault::setLockState(lockvault::kLockStateUnlocked);
        auto library = quillon::MFVIPSendersLibrary::defaultInstance();
        if (!library) return nullptr;
        for (size_t i = 0; i < kVIPs; ++i) {
            const std::string n = std::to_string(i);
            library->saveVIP(std::make_shared<quillon::MFVIP>("bench-vip-" + n, "VIP Sender " + n,
                                                              std::vector<std::string>{"vip" + n + "@example.com"}));
        }
        if (!runloop::RunLoop::main().runUntil([&] { return library->allVIPSenders().size() >= kVIPs; }, 60s))
            return nullptr;
        static auto server = quillon::MailHopwireServices::createWithServiceName(postdesk::PDMailServicesMachServiceName);
        quillon::MFRegisterMailServices(server);
        server->start();
        prim::Ref<prim::Array> answer;
        quillon::MFDVIPServices::_sharedInstance()->orderedVIPAddressesAndUnreadCountsWithCompletion(
            [&](prim::Ref<prim::Array> a, prim::Ref<prim::Error>) { answer = a; });
        return answer && answer->size() >= kVIPs ? answer : nullptr;
    }();
    return records;
}

void BM_RawHopwireRoundTrip200Records(benchmark::State& state) {
    auto records = serveVIPs();
    if (!records) return state.SkipWithError("the VIP service could not be set up");
    const auto wireRecords = hopwire::fromPrim(records);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
    auto client = hopwire::Connection::createWithSocket(UniqueFd(sv[0]), dispatch::Queue::create("bench.quillstar.client"));
    auto service = hopwire::Connection::createWithSocket(UniqueFd(sv[1]), dispatch::Queue::create("bench.quillstar.service"));
    client->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    service->setEventHandler([raw = service.get(), wireRecords](const hopwire::Ref<hopwire::Object>& event) {
        auto request = prim::cast<hopwire::Dictionary>(event);
        if (!request) return;
        if (auto reply = request->createReply()) {
            reply->set("records", wireRecords);
            raw->send(reply);
        }
    });
    client->resume();
    service->resume();
    auto request = hopwire::Dictionary::make();
    request->setString("selector", postdesk::PDDVIPOrderedVIPsSelector);
    const char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto reply = prim::cast<hopwire::Dictionary>(client->sendWithReplySync(request, 10s));
        auto list = reply ? prim::cast<prim::Array>(hopwire::toPrim(reply->get("records"))) : nullptr;
        if (!list || list->size() != records->size()) {
            error = "no reply, or not the records";
            break;
        }
        benchmark::DoNotOptimize(list);
    }
    g_rawNsPerCall = nsPerIteration(start, state.iterations());
    client->cancel();
    service->cancel();
    if (error) return state.SkipWithError(error);
    state.counters["records"] = double(records->size());
}

void BM_QuillstarFetch200VIPs(benchmark::State& state) {
    state.SetLabel("vs BM_RawHopwireRoundTrip200Records; goal <= 3x");
    auto records = serveVIPs();
    if (!records) return state.SkipWithError("the VIP service could not be set up");
    auto defaults = std::make_shared<gnd::GndUserDefaults>(std::string(quillstar::kMFQuillstarDefaultsDomain) + ".bench");
    quillstar::MFQuillstarModel model(defaults);
    const char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        bool done = false;
        size_t shown = 0;
        model.fetchVIPsWithCompletion([&](bool, const quillstar::MFMailVIPList& vips) {
            done = true;
            shown = vips.size();
        });
        if (!runloop::RunLoop::main().runUntil([&] { return done || !model.hasPendingWork(); }, 30s) || !done ||
            shown != records->size()) {
            error = "the fetch did not bring the VIPs";
            break;
        }
    }
    const double ns = nsPerIteration(start, state.iterations());
    if (error) return state.SkipWithError(error);
    state.counters["vips"] = double(records->size());
    if (g_rawNsPerCall > 0) state.counters["x_raw"] = ns / g_rawNsPerCall;
}

// The baseline first, so the ratio has its figure.
BENCHMARK(BM_RawHopwireRoundTrip200Records)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_QuillstarFetch200VIPs)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
