// Delivering 100 outbox messages: the delivery queue's pass (skip rules,
// records, one delivery object and one SMTP session per message) until its
// finished notification, beside one plain libetpan SMTP session sending the
// same 100 messages' bytes to the same Postfix. The queue's half-second
// pause after each attempt stays its default; here it is set to nothing,
// since 100 of them (50 s) would be all the figure showed.
// Both end when Postfix has taken the last message; Postfix then delivers
// into a Dovecot maildir, which neither side waits for.
#include <benchmark/benchmark.h>
#include <libetpan/libetpan.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/testing/bench_run.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

constexpr int kMessages = 100;

std::string message(int i) {
    std::string n = std::to_string(i);
    return "From: Sender <sender@example.org>\r\nTo: tester@example.com\r\nSubject: bench " + n +
           "\r\nMessage-ID: <bench-" + n + "@example.org>\r\nDate: Thu, 31 Dec 2026 22:00:00 +0000\r\n\r\n"
           "Message number " + n + " of the run.\r\n";
}

struct Rig {
    std::unique_ptr<mail::testing::DovecotServer> dovecot;
    std::unique_ptr<mail::testing::PostfixServer> postfix;
    mail::MFMailMessageLibraryRef library;
    MFDeliveryQueueRef queue;
    bool ok = false;
    void stop() {
        if (queue) queue->waitUntilIdle();
        queue.reset();
        postfix.reset();
        dovecot.reset();
    }
};
Rig* gRig = nullptr;

Rig& rig() {
    if (gRig) return *gRig;
    gRig = new Rig();
    mail::testing::DovecotServer::Options o;
    o.loadFixtures = false;
    std::string error;
    gRig->dovecot = mail::testing::DovecotServer::start(o, &error);
    if (gRig->dovecot) gRig->postfix = mail::testing::PostfixServer::start(*gRig->dovecot, &error);
    if (!gRig->postfix) {
        std::fprintf(stderr, "no mail servers: %s\n", error.c_str());
        return *gRig;
    }
    auto account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"},
                                              {mail::MailAccountHostname, "127.0.0.1"},
                                              {mail::MailAccountEmailAddresses, "sender@example.org"}});
    // Accounts that cannot be stored leave the rig without a library: the
    // benchmark then says it could not run.
    if (!mail::MailAccount::setMailAccounts({account}).ok()) return *gRig;
    if (!mail::DeliveryAccount::setDeliveryAccounts(
             {mail::DeliveryAccount::create({{mail::MailAccountHostname, "127.0.0.1"},
                                             {mail::MailAccountPortNumber, std::to_string(gRig->postfix->port())},
                                             {mail::MailAccountSSLEnabled, "0"}})})
             .ok())
        return *gRig;
    auto opened = mail::MFMailMessageLibrary::open(std::filesystem::path(std::getenv("TESSEL_ROOT")) / "bench-library");
    if (!opened) return *gRig;
    gRig->library = *opened;
    auto monitor = MFDiskFreeSpaceMonitor::create();
    monitor->setFreeBytesOverride(uint64_t(1) << 40);
    gRig->queue = MFDeliveryQueue::create(gRig->library, monitor);
    gRig->queue->setPauseAfterAttempt(std::chrono::milliseconds(0));
    for (int i = 0; i < 1000 && !gRig->queue->isReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gRig->ok = gRig->queue->isReady();
    return *gRig;
}

void BM_DeliveryQueuePassOf100(benchmark::State& state) {
    state.SetLabel("vs BM_PlainLibetpanSessionOf100; goal <= 2x");
    auto& r = rig();
    if (!r.ok) return state.SkipWithError("no mail servers");
    for (auto _ : state) {
        state.PauseTiming();
        r.queue->suspend();
        for (int i = 0; i < kMessages; ++i) {
            auto bytes = message(i);
            r.queue->append(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        }
        r.queue->resume();
        r.queue->waitUntilIdle();
        std::atomic<int> finished{0};
        std::atomic<int> sent{0};
        gnd::GndNotificationCenter::defaultCenter().addObserver(
            &finished, kMFDeliveryQueueProcessingFinishedNotification, r.queue.get(), [&](const gnd::GndNotification& n) {
                if (auto s = n.userInfo->get<prim::Array>(kMFDeliveryQueueSentKey)) sent = int(s->size());
                ++finished;
            });
        state.ResumeTiming();
        r.queue->processQueue();
        while (finished == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.PauseTiming();
        gnd::GndNotificationCenter::defaultCenter().removeObserver(&finished);
        if (sent != kMessages) state.SkipWithError("not every message was sent");
        r.queue->waitUntilIdle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_PlainLibetpanSessionOf100(benchmark::State& state) {
    auto& r = rig();
    if (!r.ok) return state.SkipWithError("no mail servers");
    for (auto _ : state) {
        mailsmtp* smtp = mailsmtp_new(0, nullptr);
        bool ok = mailsmtp_socket_connect(smtp, "127.0.0.1", r.postfix->port()) == MAILSMTP_NO_ERROR &&
                  mailesmtp_ehlo(smtp) == MAILSMTP_NO_ERROR;
        for (int i = 0; ok && i < kMessages; ++i) {
            // The bytes the queue sends: its delivery keeps the message as it is.
            std::string m = message(i);
            ok = mailsmtp_mail(smtp, "sender@example.org") == MAILSMTP_NO_ERROR &&
                 mailsmtp_rcpt(smtp, "tester@example.com") == MAILSMTP_NO_ERROR &&
                 mailsmtp_data(smtp) == MAILSMTP_NO_ERROR &&
                 mailsmtp_data_message(smtp, m.data(), m.size() - 2) == MAILSMTP_NO_ERROR;
        }
        mailsmtp_quit(smtp);
        mailsmtp_free(smtp);
        if (!ok) state.SkipWithError("the plain session failed");
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

} // namespace

BENCHMARK(BM_DeliveryQueuePassOf100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibetpanSessionOf100)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Its own main: the servers stop before the scratch root goes.
int main(int argc, char** argv) {
    if (!tessel::bench::initialize(&argc, argv)) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    const std::string root = tessel::bench::makeScratchRoot();
    if (root.empty()) return 2;
    tessel::bench::runSpecifiedWithPeakMemory();
    benchmark::Shutdown();
    if (gRig) gRig->stop();
    delete gRig;
    gRig = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
