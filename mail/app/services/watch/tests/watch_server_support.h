// A companion server of a test's own over the test's library, with a paired
// watch whose synced mailboxes the test sets, and the watch's requests
// handed to the provider as the socket would hand them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/mf_bangle_server.h"
#include "platform/banglemail/bangle_watch_wire.h"
#include "platform/bangleregistry/bangleregistry.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon::watchtest {

template <typename Pred> bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return runloop::RunLoop::main().runUntil([&] { return pred(); }, limit);
}

// The fetches the server starts: option word and account ids.
struct FetchLog {
    std::mutex mu;
    std::vector<std::pair<int32_t, std::vector<std::string>>> fetches;
    std::vector<int32_t> options() {
        std::lock_guard lock(mu);
        std::vector<int32_t> out;
        for (const auto& f : fetches) out.push_back(f.first);
        return out;
    }
};

class WatchServerHarness {
public:
    void start() {
        runloop::RunLoop::setMainThread();
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        MFBanglePairdeckSettingsManager::resetForTesting();
        ASSERT_TRUE(bangleregistry::pair({"phone", "watch", "/tmp/h76srv-hub.sock"}));
        MFBangleServer::Environment env;
        env.fetchNow = [log = fetchLog](int32_t options, const std::vector<mail::MailAccountRef>& accounts) {
            std::lock_guard lock(log->mu);
            std::vector<std::string> ids;
            for (const auto& a : accounts) ids.push_back(a->uniqueId());
            log->fetches.emplace_back(options, ids);
        };
        server = MFBangleServer::create(env);
        ASSERT_TRUE(server);
        ASSERT_TRUE(eventually([&] { return server->isStarted(); }));
        provider = server->syncProvider();
    }
    void stop() {
        if (server) server->queue()->sync([] {});
        server.reset();
        provider.reset();
        (void)lockvault::setLockState(lockvault::kLockStateUnlocked);
        (void)bangleregistry::unpair();
        MFBanglePairdeckSettingsManager::resetForTesting();
    }
    // Locks the device and tells the process, as the lock monitor of the
    // running application does: the full-message loader learns of the lock
    // only from that notification, and without it goes on loading as if
    // the library were readable.
    static void lock() {
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            mail::MailMessageLibraryWillBecomeUnavailable, mail::MFMailMessageLibrary::defaultInstance().get());
    }
    // The synced mailboxes of the watch.
    void syncMailboxes(std::vector<banglemail::BGMKMailbox> mailboxes) {
        banglemail::BGMKAccount account;
        account.accountId = "watch-test";
        for (auto& m : mailboxes) m.syncEnabled = true;
        account.mailboxes = std::move(mailboxes);
        provider->updateMailboxSelection(banglemail::BGMKMailboxSelection::initWithAccounts({account}));
    }
    static banglemail::BGMKMailbox watchMailbox(const mail::MFMailboxUid& mailbox, uint64_t filterType = 1) {
        auto m = bangle_mailbox(mailbox);
        m.filterType = filterType;
        m.syncEnabled = true;
        return m;
    }
    // One request, as the provider reads it off the socket.
    bool send(const prim::Ref<prim::Dictionary>& request) {
        auto bytes = prim::writePlist(*request, prim::PlistFormat::Binary);
        EXPECT_TRUE(bytes.ok());
        return provider->handleWatchRequestBytes(bytes.value());
    }
    // Events of that name sent to the watch so far.
    std::vector<prim::Ref<prim::Dictionary>> events(const std::string& name) const {
        std::vector<prim::Ref<prim::Dictionary>> out;
        for (const auto& e : provider->sentEvents())
            if (e->getString("event") == name) out.push_back(e);
        return out;
    }
    // Waits for the server queue to run dry, twice (work it queued itself).
    void drain() {
        for (int i = 0; i < 3; ++i) server->queue()->sync([] {});
    }
    prim::Ref<prim::Dictionary> waitForEvent(const std::string& name, size_t count = 1) {
        if (!eventually([&] { return events(name).size() >= count; })) return nullptr;
        return events(name)[count - 1];
    }
    static std::vector<std::string> messageIdsOf(const prim::Ref<prim::Dictionary>& event) {
        std::vector<std::string> ids;
        if (!event) return ids;
        auto list = event->getArray("messages");
        for (size_t i = 0; list && i < list->size(); ++i)
            if (auto d = list->get<prim::Dictionary>(i)) ids.push_back(d->getString("messageId").value_or(""));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::shared_ptr<FetchLog> fetchLog = std::make_shared<FetchLog>();
    std::shared_ptr<MFBangleServer> server;
    std::shared_ptr<banglemail::BGMKSyncProvider> provider;
};

inline prim::Ref<prim::Dictionary> request(const std::string& name) {
    auto d = prim::Dictionary::make();
    d->set("request", name);
    return d;
}

} // namespace tessel::quillon::watchtest
