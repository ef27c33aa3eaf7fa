// The widget's fetch of 200 VIPs from the mail application's VIP service
// (the endpoint broker, the protocol's listener, the reply decoded, reduced
// and handed to the main queue), beside a raw Hopwire round trip whose
// service makes the same 200 records from the libraries for each request
// and whose client keeps them, in one run:
//
//   BM_RawHopwireRoundTrip200Records / BM_QuillstarFetch200VIPs
//
// The application's service server runs in this process on its real name,
// entitled for this program, over a VIP library of 200 senders. The
// measured benchmark reports `x_raw`: its time per fetch over the baseline's.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/services/exported/mfd_vip_services.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "mail/app/services/server/mail_hopwire_services.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "mail/extensions/quillstar/mf_quillstar_model.h"
#include "platform/base/paths.h"
#include "platform/hopwire/hopwire.h"
#include "platform/lockvault/lockvault.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/texts.h"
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

// The baseline's service answers as ours does, the plain way: each request
// reads the VIPs from their library into records and counts their inbox
// messages in one pass over the message library (a map from address to
// record); the client keeps the list it got. Answering a list made once
// would leave out the work ours does for every fetch.
struct PlainRecord {
    std::string name;
    std::vector<std::string> addresses;
    std::string url;
    std::string identifier;
    int64_t unread = 0;
    int64_t total = 0;
    int64_t latest = 0;
    bool seen = false;
};

struct PlainCounter : mail::MFMessageConsumer {
    std::vector<PlainRecord>* records = nullptr;
    std::unordered_map<std::string, size_t>* byAddress = nullptr;
    int64_t counted = 0;
    void newMessagesAvailable(const std::vector<mail::MFLibraryMessageRef>& messages) override {
        for (const auto& m : messages) {
            if (!m || m->senders().empty()) continue;
            auto it = byAddress->find(m->senders().front().address);
            if (it == byAddress->end()) continue;
            auto& r = (*records)[it->second];
            if (!(m->messageFlags() & mail::kMFMessageFlagRead)) ++r.unread;
            if (counted++ < 50) ++r.total;
            if (!r.seen || r.latest < m->dateSent()) r.latest = m->dateSent();
            r.seen = true;
        }
    }
};

hopwire::Ref<hopwire::Array> plainVIPRecords() {
    std::vector<PlainRecord> records;
    std::unordered_map<std::string, size_t> byAddress;
    for (const auto& vip : quillon::MFVIPSendersLibrary::defaultInstance()->allVIPSenders()) {
        PlainRecord r{vip->name(), vip->emailAddresses(), "x-corvex-mail-vip-messages://" + vip->identifier(),
                      vip->identifier()};
        for (const auto& a : r.addresses) {
            std::string lower = a;
            for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            byAddress.try_emplace(lower, records.size());
        }
        records.push_back(std::move(r));
    }
    if (auto library = quillon::MFVIPSendersLibrary::defaultMessageLibrary()) {
        std::vector<mail::MFMessageCriterionRef> inboxes;
        for (const auto& account : mail::MailAccount::mailAccounts())
            if (auto inbox = account ? account->mailboxUidOfType(mail::kMFMailboxTypeInbox) : nullptr)
                inboxes.push_back(mail::MFMessageCriterion::criterionForMailbox(*inbox));
        auto criterion = mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
            {mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(inboxes)),
             mail::MFMessageCriterion::VIPSenderMessageCriterion(), mail::MFMessageCriterion::messageIsDeletedCriterion(false)});
        PlainCounter counter;
        counter.records = &records;
        counter.byAddress = &byAddress;
        library->sendMessagesMatchingCriterionToOptions(criterion.get(), counter, quillon::kMFVIPIterationOptions);
    }
    std::stable_sort(records.begin(), records.end(), [](const PlainRecord& a, const PlainRecord& b) {
        return a.total != b.total ? a.total > b.total : a.latest > b.latest;
    });
    // Straight into the wire's values: no second tree to convert.
    auto list = hopwire::Array::make();
    for (const auto& r : records) {
        auto d = hopwire::Dictionary::make();
        if (!r.name.empty()) d->set(postdesk::kVIPDisplayNameKey, r.name);
        if (!r.addresses.empty()) {
            auto addresses = hopwire::Array::make();
            for (const auto& a : r.addresses) addresses->append(a);
            d->set(postdesk::kVIPEmailAddressesKey, addresses);
        }
        d->set(postdesk::kVIPURLKey, r.url);
        d->set(postdesk::kVIPUniqueIdentifierKey, r.identifier);
        if (r.unread) d->set(postdesk::kVIPUnreadCountKey, r.unread);
        list->append(d);
    }
    return list;
}

// One VIP as the plain client keeps it.
struct PlainVIP {
    std::string name;
    std::vector<std::string> addresses;
    uint64_t unread = 0;
    std::string url;
};

std::vector<PlainVIP> plainVIPsOf(const hopwire::Ref<hopwire::Array>& list) {
    std::vector<PlainVIP> out;
    out.reserve(list->count());
    for (size_t i = 0; i < list->count(); ++i) {
        auto d = list->getDictionary(i);
        if (!d) continue;
        PlainVIP v;
        if (auto addresses = d->getArray(postdesk::kVIPEmailAddressesKey))
            for (size_t k = 0; k < addresses->count(); ++k)
                if (const char* a = addresses->getString(k)) v.addresses.emplace_back(a);
        if (v.addresses.empty()) continue;
        if (const char* name = d->getString(postdesk::kVIPDisplayNameKey)) v.name = name;
        const int64_t unread = d->getInt64(postdesk::kVIPUnreadCountKey);
        v.unread = unread > 0 ? uint64_t(unread) : 0;
        if (const char* url = d->getString(postdesk::kVIPURLKey)) v.url = url;
        out.push_back(std::move(v));
    }
    return out;
}

void BM_RawHopwireRoundTrip200Records(benchmark::State& state) {
    auto records = serveVIPs();
    if (!records) return state.SkipWithError("the VIP service could not be set up");
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
    auto client = hopwire::Connection::createWithSocket(UniqueFd(sv[0]), dispatch::Queue::create("bench.quillstar.client"));
    auto service = hopwire::Connection::createWithSocket(UniqueFd(sv[1]), dispatch::Queue::create("bench.quillstar.service"));
    client->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    service->setEventHandler([raw = service.get()](const hopwire::Ref<hopwire::Object>& event) {
        auto request = prim::cast<hopwire::Dictionary>(event);
        if (!request) return;
        if (auto reply = request->createReply()) {
            reply->set("records", plainVIPRecords());
            raw->send(reply);
        }
    });
    client->resume();
    service->resume();
    auto request = hopwire::Dictionary::make();
    request->setString("selector", postdesk::PDDVIPOrderedVIPsSelector);
    const char* error = nullptr;
    std::vector<PlainVIP> kept;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto reply = prim::cast<hopwire::Dictionary>(client->sendWithReplySync(request, 10s));
        auto list = reply ? reply->getArray("records") : nullptr;
        if (!list || list->count() != records->size()) {
            error = "no reply, or not the records";
            break;
        }
        kept = plainVIPsOf(list);
        benchmark::DoNotOptimize(kept);
    }
    g_rawNsPerCall = nsPerIteration(start, state.iterations());
    client->cancel();
    service->cancel();
    if (error) return state.SkipWithError(error);
    // The plain service answers what ours answers.
    if (kept.size() != records->size()) return state.SkipWithError("the plain list differs from ours");
    for (size_t i = 0; i < kept.size(); ++i) {
        auto d = prim::cast<prim::Dictionary>(records->at(i));
        auto unread = d ? prim::cast<prim::Number>(d->get(postdesk::kVIPUnreadCountKey)) : nullptr;
        if (!d || d->getString(postdesk::kVIPURLKey).value_or("") != kept[i].url ||
            d->getString(postdesk::kVIPDisplayNameKey).value_or("") != kept[i].name ||
            (unread ? uint64_t(unread->int64Value()) : 0) != kept[i].unread)
            return state.SkipWithError("the plain list differs from ours");
    }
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
