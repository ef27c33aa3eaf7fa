/*
 * Keeps the paired watch in step with the phone's mail accounts, mailbox choices and threading
 * setting, and passes the watch's account states back to the settings and to other listeners.
 * Notifications about accounts and defaults lead to a check on the execution queue, which compares
 * the sync provider's values with freshly built ones and sends only what differs. Selections go
 * the other way too: one made on the watch side is written to the settings manager. Both
 * directions end by announcing the watched mailboxes on the main thread. The settings manager may
 * be absent, and each use of it allows for that.
 */
#include "mail/app/services/watch/mf_bangle_account_handler.h"

#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/mf_watch_quota_extensions.h"
#include "mail/app/model/mail_app_notifications.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {

namespace {
const log::Logger& bangleLog() {
    static const log::Logger logger("com.corvex.quillon", "Bangle");
    return logger;
}
} // namespace

// Creation takes two steps because start() calls weak_from_this(), which gives an empty pointer
// until a shared_ptr owns the object. Started from the constructor, the callbacks would never find
// their handler.
std::shared_ptr<MFBangleAccountHandler> MFBangleAccountHandler::initWithExecutionQueueSyncProvider(
    dispatch::QueuePtr executionQueue, std::shared_ptr<banglemail::BGMKSyncProvider> syncProvider) {
    std::shared_ptr<MFBangleAccountHandler> handler(
        new MFBangleAccountHandler(std::move(executionQueue), std::move(syncProvider)));
    handler->start();
    return handler;
}

void MFBangleAccountHandler::start() {
    // Runs on the caller's thread before any observer exists, so it picks up changes made before
    // the handler was created.
    _checkIfSettingsChanged();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The callbacks hold only this weak pointer; a strong one would keep the handler alive through
    // its own registrations, and the destructor that removes them would not run.
    std::weak_ptr<MFBangleAccountHandler> weak = weak_from_this();
    // Wraps a piece of work so that it runs on the execution queue, whichever thread posts the
    // notification. The weak pointer is locked twice: once to reach the queue, and again when the
    // work runs, since the handler may be gone by then. Work is a plain function pointer, so the
    // lambdas passed in cannot capture and get the handler as an argument.
    auto onQueue = [weak](void (*work)(MFBangleAccountHandler&)) {
        return [weak, work](const gnd::GndNotification&) {
            auto self = weak.lock();
            if (!self) return;
            self->executionQueue_->async([weak, work] {
                if (auto s = weak.lock()) work(*s);
            });
        };
    };
    // The settings manager hears of the change first, so the check that follows builds its
    // selection from settings that know about it. The provider then gets the full list of active
    // accounts, not a difference.
    center.addObserver(this, MailApplicationDidChangeAccounts, nullptr, onQueue([](MFBangleAccountHandler& h) {
        if (auto settings = MFBanglePairdeckSettingsManager::sharedInstance()) settings->notifyQuillonAccountsChanged();
        h._checkIfSettingsChanged();
        h.syncProvider_->addUpdateOrDeleteAccounts(h.activeAccounts());
    }));
    center.addObserver(this, MailDefaultsChangedNotification, nullptr, [weak](const gnd::GndNotification& n) {
        auto key = static_cast<const std::string*>(n.object);
        // The notification's object is a pointer to the name of the changed default. It is read
        // here, on the posting thread, and not carried into the queued block, so it need not
        // outlive the post. Other defaults do not start a check.
        if (!key || (*key != kIncludeMailBoxesKey && *key != banglemail::BangleMailOrganizeByThreadKey)) return;
        if (auto self = weak.lock())
            self->executionQueue_->async([weak] {
                if (auto s = weak.lock()) s->_checkIfSettingsChanged();
            });
    });
    center.addObserver(this, MailApplicationDidChangeSwipeActions, nullptr, onQueue([](MFBangleAccountHandler&) {
        if (auto settings = MFBanglePairdeckSettingsManager::sharedInstance()) settings->notifyQuillonSwipeRightActionChanged();
    }));
    notify::registerDispatch(kMFBangleAccountIdentityAvailableStrataNotification, &identityToken_, executionQueue_,
                             [weak](int) {
                                 if (auto s = weak.lock()) s->_handleNewAccountIdentityAvailable();
                             });
    // Identities may have been stored before the registration above, and no notification would
    // come for them, so one pass is queued at once.
    executionQueue_->async([weak] {
        if (auto s = weak.lock()) s->_handleNewAccountIdentityAvailable();
    });
    (void)MFBanglePairdeckSettingsManager::sharedInstance();
}

MFBangleAccountHandler::~MFBangleAccountHandler() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    // A negative token means there is no registration to cancel.
    if (identityToken_ >= 0) notify::cancel(identityToken_);
}

// Builds a record for each mailbox of the account and lays the user's selection over it. A record
// of type 1 is always synced, with the account's name and the inbox filter types. The others take
// their own display name and are switched on here only if selected.
std::vector<banglemail::BGMKMailbox> MFBangleAccountHandler::_bangleMailboxesFromMailAccount(const mail::MailAccountRef& account) {
    std::vector<banglemail::BGMKMailbox> records;
    auto settings = MFBanglePairdeckSettingsManager::sharedInstance();
    // Without a settings manager the selection is empty, which leaves just the records of type 1
    // switched on by this method.
    const auto selection = settings ? settings->pairdeckSettingsMailboxSelection() : MFPairdeckSettingsMailboxSelection{};
    for (const auto& mailbox : account->allMailboxUids()) {
        if (!mailbox) continue;
        auto record = bangle_mailbox(*mailbox);
        if (record.type == 1) {
            record.customName = account->displayName();
            record.filterType = selection.inboxesFilterTypes;
            record.syncEnabled = true;
        } else {
            record.customName = bangle_displayName(*mailbox);
        }
        if (selection.selectedMailboxes.count(record.mailboxId)) {
            record.syncEnabled = true;
            // The flag is added with OR, so a selected record of type 1 keeps the inbox filter
            // types it was given above.
            record.filterType |= kBangleFilterAllInboxes;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// Gives nothing for a null account or one that bangle_account makes no record of. The mailboxes
// are filled in only once there is a record.
std::optional<banglemail::BGMKAccount> MFBangleAccountHandler::bangleAccountFromMailAccount(const mail::MailAccountRef& account) {
    if (!account) return std::nullopt;
    auto record = bangle_account(*account);
    if (!record) return std::nullopt;
    record->mailboxes = _bangleMailboxesFromMailAccount(account);
    return record;
}

std::vector<banglemail::BGMKAccount> MFBangleAccountHandler::activeAccounts() {
    std::vector<banglemail::BGMKAccount> out;
    // No list of active accounts is treated as an empty one, and accounts without a record are
    // left out, so the result can be shorter than the list.
    for (const auto& account : bangle_activeMailAccounts().value_or(std::vector<mail::MailAccountRef>{}))
        if (auto record = bangleAccountFromMailAccount(account)) out.push_back(std::move(*record));
    return out;
}

// Searches active accounts only, so the id of an inactive account gives nothing, just as an
// unknown one does.
std::optional<banglemail::BGMKAccount> MFBangleAccountHandler::accountWithId(const std::string& uniqueId) {
    for (const auto& account : bangle_activeMailAccounts().value_or(std::vector<mail::MailAccountRef>{}))
        if (account->uniqueId() == uniqueId) return bangleAccountFromMailAccount(account);
    return std::nullopt;
}

// Sends a value only when it differs from what the provider holds, so repeated calls without a
// change cause no traffic from here. Without a paired watch it does nothing.
void MFBangleAccountHandler::_checkIfSettingsChanged() {
    if (!syncProvider_->isPaired()) return;
    auto selection = banglemail::BGMKMailboxSelection::initWithAccounts(activeAccounts());
    if (syncProvider_->mailboxSelection() != selection) {
        syncProvider_->updateMailboxSelection(selection);
        _notifyFavoritesManagerSelectedMailboxesChanged();
    }
    auto settings = MFBanglePairdeckSettingsManager::sharedInstance();
    const bool organize = settings ? settings->organizeByThread() : banglemail::BangleMailDefaultOrganizeByThread;
    if (syncProvider_->organizeByThread() != organize) syncProvider_->setOrganizeByThread(organize);
}

// Turns the provider's synced mailbox records back into the library's mailboxes. The list is empty
// when no watch is paired or no selection exists, and records whose account or mailbox cannot be
// found are left out.
std::vector<mail::MFMailboxUidRef> MFBangleAccountHandler::favoriteMailboxUidList() {
    std::vector<mail::MFMailboxUidRef> list;
    if (!syncProvider_->isPaired()) return list;
    auto selection = syncProvider_->mailboxSelection();
    if (!selection) return list;
    // Remembers accounts by the record's account id, so several mailboxes of one account need a
    // single lookup.
    std::map<std::string, mail::MailAccountRef> accounts;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    for (const auto& record : selection->allMailboxesSyncEnabled()) {
        auto it = accounts.find(record.accountId);
        if (it == accounts.end()) {
            // The record names the watch account id, which is the mail account's unique id.
            auto account = mail::MailAccount::accountWithUniqueId(record.accountLocalId.value_or(record.accountId));
            if (!account) continue;
            it = accounts.emplace(record.accountId, account).first;
        }
        auto mailbox = library ? library->mailboxUidForURL(record.url) : nullptr;
        // A URL could lead to a mailbox of another account than the record names; such a match is
        // dropped.
        if (mailbox && mailbox->accountIdentifier() == it->second->uniqueId()) list.push_back(mailbox);
    }
    return list;
}

// Posts the URLs of the watched mailboxes, as an empty array when there are none, so observers
// also learn that the last one has gone.
void MFBangleAccountHandler::_notifyFavoritesManagerSelectedMailboxesChanged() {
    auto mailboxes = favoriteMailboxUidList();
    auto urls = prim::Array::make();
    for (const auto& m : mailboxes) urls->append(prim::String::make(m->URLString()));
    auto info = prim::Dictionary::make();
    info->set(kMFBangleServerWatchedMailboxesKey, urls);
    const void* object = this;
    // Captures the finished dictionary, so a post that is delayed until the main queue runs still
    // carries the list as it was when the change was noticed.
    auto post = [object, info] {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFBangleServerWatchedMailboxesDidChange, object,
                                                                         info);
    };
    // On the main thread the observers run before this call returns; from any other thread they
    // run later, so callers must not count on the notification having been delivered.
    if (runloop::RunLoop::isMainThread())
        post();
    else
        dispatch::Queue::main()->async(post);
}

void MFBangleAccountHandler::handleWatchAccountsUpdated() {
    // Built anew from all the watch's accounts, so an account the watch no longer lists is absent
    // from what the settings manager receives.
    auto states = prim::Dictionary::make();
    for (const auto& account : syncProvider_->watchAccounts()) {
        bangleLog().info("#Bangle Account %{public}s, State: %lu", account.localId,
                         static_cast<unsigned long>(account.standaloneState));
        states->set(account.localId, prim::Number::fromUInt(account.standaloneState));
    }
    if (auto settings = MFBanglePairdeckSettingsManager::sharedInstance())
        settings->setStandaloneAccountStateByAccountId(states);
    bangleLog().notice("#Bangle Posting Strata Notification Watch Account Status Changed");
    // Comes after the states are handed to the settings manager, so a listener that reacts by
    // reading them does not run ahead of the update.
    notify::post(kMFBangleWatchAccountStatusChanged);
}

void MFBangleAccountHandler::notifyAuthenticationFailedForAccount(const banglemail::BGMKAccount* account) {
    // Observers identify the account by its local id, so without one nothing is posted.
    if (!account || account->localId.empty()) {
        bangleLog().error("#Bangle Received authentication failure notification with no account.");
        return;
    }
    bangleLog().notice("#Bangle Posting Strata Notification Account Authentication Failed");
    // System notifications carry no user info here; in-process observers get
    // the account's local id under the key.
    auto info = prim::Dictionary::make();
    info->set(kMFBangleWatchAuthenticationFailedAccountIdStrataNotificationUserInfoKey, prim::String::make(account->localId));
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFBangleWatchAuthenticationFailedStrataNotification,
                                                                     this, info);
    notify::post(kMFBangleWatchAuthenticationFailedStrataNotification);
}

// The settings manager takes the selection before the announcement goes out. The announced list
// itself is read from the sync provider, not from the argument.
void MFBangleAccountHandler::updatePairdeckSettingsWithMailboxSelection(const banglemail::BGMKMailboxSelection& selection) {
    if (auto settings = MFBanglePairdeckSettingsManager::sharedInstance())
        settings->setUpdateMailboxSelection(selection.mailboxesWithAllMessagesSyncEnabledIds(),
                                            selection.aggregatedMailboxesFilterTypes());
    _notifyFavoritesManagerSelectedMailboxesChanged();
}

void MFBangleAccountHandler::_handleNewAccountIdentityAvailable() {
    auto settings = MFBanglePairdeckSettingsManager::sharedInstance();
    std::vector<prim::Ref<banglemail::BGMKAccountIdentity>> identities;
    if (settings) {
        // The identities are taken out and the stored list is emptied, so the next run does not
        // send the same ones again.
        identities = settings->accountIdentities();
        settings->setAccountIdentities({});
    }
    bangleLog().notice("#Bangle Received Strata Notification Account Identity Available. Syncing to watch...");
    for (const auto& identity : identities) syncProvider_->syncStandaloneAccountIdentity(*identity);
    // This and the request below run even when no identity was waiting: the states known so far
    // are published first, then the watch is asked for its accounts.
    handleWatchAccountsUpdated();
    syncProvider_->requestWatchAccounts();
}

} // namespace tessel::quillon
