// How soon a delivery is heard through push: the engine's IDLE connection
// posting MailAccountContentsDidChange for a message dropped into the
// server's maildir, beside a bare IDLE client on the same Dovecot reading the
// server's EXISTS line for the same kind of delivery, in the same run.
// Dovecot itself tells idle clients about half a second after a delivery,
// so the two figures should be close; the difference is the engine's cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"

using namespace tessel;
using namespace tessel::mail;
using tessel::mail::testing::DovecotServer;
using tessel::mail::testing::RawImapClient;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

struct Setup {
    std::unique_ptr<DovecotServer> server;
    std::shared_ptr<IMAPAccount> account;
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t changes = 0;
    gnd::GndObserverToken token = 0;
    unsigned delivered = 0;

    void deliver() {
        const std::string n = std::to_string(++delivered);
        server->addMessage("INBOX", "From: bench@example.com\r\nTo: tester@example.com\r\nSubject: Delivery " + n +
                                        "\r\nMessage-ID: <d" + n + "@bench.example>\r\n\r\nBody " + n + "\r\n");
    }
};

Setup* setup() {
    static Setup* s = [] {
        auto* made = new Setup();
        DovecotServer::Options options;
        options.loadFixtures = false;
        made->server = DovecotServer::start(options);
        if (!made->server) return made;
        made->account = tessel::mail::testing::accountForServer(*made->server);
        if (!made->account || !made->account->fetchMailboxList().ok()) made->account.reset();
        if (made->account)
            made->token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
                MailAccountContentsDidChange, made->account.get(), nullptr, [made](const gnd::GndNotification&) {
                    std::lock_guard lock(made->mutex);
                    ++made->changes;
                    made->changed.notify_all();
                });
        return made;
    }();
    return s;
}

void BM_RawIdleClientSeesDelivery(benchmark::State& state) {
    auto* s = setup();
    if (!s->server) return state.SkipWithError("dovecot did not start");
    auto client = RawImapClient::connect(s->server->port(), s->server->options().user, s->server->options().password);
    if (!client || client->command("SELECT INBOX").find(" OK") == std::string::npos || !client->idle())
        return state.SkipWithError("no idle client");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s->deliver();
        if (client->readUntil(" EXISTS", kWait).empty()) return state.SkipWithError("EXISTS not seen");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    client->done();
}

void BM_EngineIdleSeesDelivery(benchmark::State& state) {
    state.SetLabel("vs BM_RawIdleClientSeesDelivery; goal <= 3x");
    auto* s = setup();
    if (!s->server || !s->account) return state.SkipWithError("dovecot or the account did not start");
    s->account->startListeningForNotifications();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!s->account->isIdlingOnPath("INBOX") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!s->account->isIdlingOnPath("INBOX")) return state.SkipWithError("the engine did not idle");
    for (auto _ : state) {
        std::unique_lock lock(s->mutex);
        const uint64_t before = s->changes;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        s->deliver();
        lock.lock();
        if (!s->changed.wait_for(lock, kWait, [&] { return s->changes > before; }))
            return state.SkipWithError("the change was not posted");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    s->account->stopListeningForNotifications();
}

} // namespace

// The baseline first: a bare client on the same server.
BENCHMARK(BM_RawIdleClientSeesDelivery)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineIdleSeesDelivery)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
