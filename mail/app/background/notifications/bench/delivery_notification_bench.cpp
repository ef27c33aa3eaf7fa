// How long a VIP's delivery takes to show at the notification hub: from the
// message dropped into Dovecot's maildir, through the engine's IDLE, the push
// fetch, the summary, the data provider and the hub, until the hub lists the
// notification. Beside it, a bare IDLE client (plain socket, LOGIN, SELECT,
// IDLE) on the same server reading its EXISTS line.
//
// Both watch every delivery of the run: each iteration of either benchmark
// delivers one message and waits until the client has read its EXISTS and the
// hub shows its notification, and times only its own side. Dovecot tells idle
// clients of a delivery about half a second after it, so most of the figures
// is the server's; the difference is the cost of the road on top.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/background/notifications/mf_mail_notification_message_info.h"
#include "mail/app/background/notifications/tests/one_account_bulletin_sources.h"
#include "platform/lockvault/lockvault.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/noticehub/noticehub.h"
#include "platform/notifysettings/notifysettings.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/bench_run.h"

using namespace tessel;
using namespace tessel::quillon;
using tessel::mail::testing::DovecotServer;
using tessel::mail::testing::RawImapClient;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 30s;
constexpr int kIterations = 8;
constexpr const char* kVIP = "dana@example.com";

// The running road: Dovecot, its user's push-style account idling on INBOX,
// the automatic fetcher, the data provider registered with the hub, and the
// bare client idling beside them.
struct Rig {
    std::unique_ptr<DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailboxUidRef inbox;
    AutoFetchControllerRef controller;
    MFMailDataProviderRef provider;
    std::unique_ptr<RawImapClient> client;
    std::string error;
    unsigned delivered = 0;

    bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait) {
        return runloop::RunLoop::main().runUntil(condition, timeout);
    }

    bool start() {
        auto made = mail::testing::startEmptyServerWithAccount(&error);
        if (!made.server) return false;
        server = std::move(made.server);
        account = made.account;
        inbox = account->mailboxUidForPath("INBOX");
        if (!inbox) return fail("no INBOX");

        mail::MailAccount::setPushStyleProvider([](const mail::MailAccount&) { return int(mail::kMFPushStylePush); });
        if (!mail::MailAccount::setMailAccounts({account}).ok()) return fail("the account was not kept");
        account->setPushedMailboxUids({inbox});
        account->library()->setVIPSenderAddresses({kVIP});

        // The machine's network counts as up; only this account exists.
        auto env = AutoFetchEnvironment::platform();
        env.isNetworkReachable = [] { return true; };
        env.isWiFiEnabled = [] { return false; };
        env.isFatPipe = [] { return false; };
        env.observeReachability = [](std::function<void(bool)>) -> std::function<void()> { return [] {}; };
        auto acct = account;
        env.activeAccounts = [acct] { return std::vector<mail::MailAccountRef>{acct}; };
        env.displayedAccounts = env.activeAccounts;
        controller = AutoFetchController::create(env);

        const auto sources = quillon::testing::oneAccountBulletinSources(account);
        MFMailNotificationMessageInfo::setFavoriteMailboxesProvider(
            [](const mail::MailAccountRef&) { return std::vector<mail::MFMailboxUidRef>{}; });
        // In the foreground on the wall clock, as the application posts.
        provider = MFMailDataProvider::init(true, sources, MFPresenterClock::systemClock());
        provider->start();
        if (!spinUntil([] {
                for (const auto& name : noticehub::copyRegisteredProviders())
                    if (name == kMFMailBulletinDataProviderServiceName) return true;
                return false;
            }))
            return fail("the provider did not register with the hub");
        // Until the hub has the account's subsection it shows none of its mail.
        const std::string id = account->uniqueId();
        if (!spinUntil([&] {
                auto info = notifysettings::copySectionInfo(MFMailBulletinSections::sectionIdentifier());
                if (!info) return false;
                for (const auto& s : info->subsections)
                    if (s.subsectionID == id) return true;
                return false;
            }))
            return fail("the hub has no subsection for the account");

        account->startListeningForNotifications();
        if (!spinUntil([&] { return account->isIdlingOnPath("INBOX"); })) return fail("the engine did not idle");

        client = RawImapClient::connect(server->port(), server->options().user, server->options().password);
        if (!client || client->command("SELECT INBOX").find(" OK") == std::string::npos || !client->idle())
            return fail("the bare client did not idle");
        return true;
    }

    bool fail(const std::string& why) {
        error = why;
        return false;
    }

    // A fresh VIP message; its subject names it at the hub.
    std::string deliver() {
        const std::string n = std::to_string(++delivered);
        const std::string subject = "Delivery " + n;
        char when[64];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S +0000", &tm);
        server->addMessage("INBOX", "From: Dana Partner <" + std::string(kVIP) + ">\r\nTo: tester@example.com\r\nSubject: " +
                                        subject + "\r\nMessage-ID: <bench" + n + "@example.com>\r\nDate: " + when +
                                        "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSummary of " +
                                        subject + ".\r\n");
        return subject;
    }

    bool shows(const std::string& subject) {
        for (const auto& b : noticehub::copyShownBulletins())
            if (b.serviceName == kMFMailBulletinDataProviderServiceName && b.request.subtitle == subject) return true;
        return false;
    }

    bool clientSawExists() { return !client->readUntil(" EXISTS", kWait).empty(); }

    void stop() {
        if (account) account->stopListeningForNotifications();
        if (provider) provider->stop();
        provider.reset();
        if (controller) controller->waitUntilIdle(30);
        controller.reset();
        MFMailNotificationMessageInfo::setFavoriteMailboxesProvider(nullptr);
        if (account) (void)mail::MailAccount::setMailAccounts({});
        mail::MailAccount::setPushStyleProvider(nullptr);
        if (client) client->done();
        client.reset();
        stopHub();
        account.reset();
        server.reset();
    }

    // The hub the provider started: it would end with the root, but is ended
    // here so nothing outlives the run.
    static void stopHub() {
        std::ifstream lock(paths::runDir() / noticehub::hubLockName());
        pid_t pid = 0;
        if (!(lock >> pid) || pid <= 0 || !process::isRunning(pid)) return;
        ::kill(pid, SIGTERM);
        const auto deadline = Clock::now() + 10s;
        while (process::isRunning(pid) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    }
};

Rig* gRig = nullptr;
bool gRigFailed = false;

Rig* rig(benchmark::State& state) {
    if (!gRig && !gRigFailed) {
        gRig = new Rig();
        if (!gRig->start()) {
            gRigFailed = true;
            state.SkipWithError(("the road did not start: " + gRig->error).c_str());
            return nullptr;
        }
    }
    if (gRigFailed) {
        state.SkipWithError("the road did not start");
        return nullptr;
    }
    return gRig;
}

void BM_RawIdleClientSeesExists(benchmark::State& state) {
    Rig* r = rig(state);
    if (!r) return;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string subject = r->deliver();
        if (!r->clientSawExists()) return state.SkipWithError("EXISTS not seen");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The road sees the same delivery through; untimed here.
        if (!r->spinUntil([&] { return r->shows(subject); })) return state.SkipWithError("not shown at the hub");
    }
}

void BM_DeliveryToNotification(benchmark::State& state) {
    Rig* r = rig(state);
    if (!r) return;
    state.SetLabel("vs BM_RawIdleClientSeesExists; goal <= 3x");
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string subject = r->deliver();
        if (!r->spinUntil([&] { return r->shows(subject); })) return state.SkipWithError("not shown at the hub");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The bare client reads the same delivery's EXISTS, so it never lags.
        if (!r->clientSawExists()) return state.SkipWithError("EXISTS not seen");
    }
}

} // namespace

// The baseline first: a bare client on the same server.
BENCHMARK(BM_RawIdleClientSeesExists)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliveryToNotification)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

// Its own main rather than the shared one: the road (Dovecot, the hub the
// provider starts) must stop before the scratch root goes, and the fetcher
// works on the main run loop.
int main(int argc, char** argv) {
    if (!tessel::bench::initialize(&argc, argv)) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    const std::string root = tessel::bench::makeScratchRoot();
    if (root.empty()) return 2;
    // The hubs the road starts end with this process, even if it dies.
    ::setenv(tessel::process::kTestOwnerVariable, std::to_string(::getpid()).c_str(), 1);
    runloop::RunLoop::setMainThread();
    // The library is readable only on an unlocked device.
    if (!tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked)) return 2;
    tessel::bench::runSpecifiedWithPeakMemory();
    benchmark::Shutdown();
    if (gRig) gRig->stop();
    delete gRig;
    gRig = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
