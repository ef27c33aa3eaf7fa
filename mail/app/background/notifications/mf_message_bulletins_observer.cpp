/*
 * Turns mail store events into notification results for a delegate. It observes the stores of each
 * active account's pushed and favorite mailboxes, and moves their events onto a private queue,
 * where added messages pass the cutoff filter and become results. A message without a body summary
 * is delivered at once and also given to a body loader; when the loader answers, the message takes
 * the same path again, marked as a summary download. The store map and the summary client map have
 * their own locks because other threads use them. Objects come from init, and observation begins
 * with start.
 */
#include "mail/app/background/notifications/mf_message_bulletins_observer.h"

#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/background/mf_favorites_notifications.h"
#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"

#include <algorithm>
#include <cmath>

#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mf_bulletin_subsection_ids.h"
#include "mail/app/model/mf_message_references.h"
#include "mail/app/model/mf_results_generator.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/model/unread_counts.h"
#include "mail/app/background/message_url.h"
#include "platform/composesheet/mf_cardfile_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_url.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "Bulletins");
    return kLog;
}
constexpr const char* kPreviewLinesChanged = "MailApplicationDidChangePreviewLinesNotification";
constexpr const char* kSenderIsVIPChanged = "MFMessageSenderIsVIP";
// The address-book feature of the mail support library.
constexpr int64_t kAddressBookFeature = 2;

// The filter works on the base message type. The range constructor converts the elements in order,
// and null entries pass through for the filter to skip.
std::vector<mail::MFMailMessageRef> asMailMessages(const std::vector<mail::MFLibraryMessageRef>& messages) {
    return {messages.begin(), messages.end()};
}

// Gives "(a, b)" for two accounts and "()" for none. The entries must not be null, as they are
// dereferenced unchecked.
std::string accountIDsDescription(const std::vector<mail::MailAccountRef>& accounts) {
    std::string out = "(";
    for (size_t i = 0; i < accounts.size(); ++i) out += (i ? ", " : "") + accounts[i]->uniqueId();
    return out + ")";
}
} // namespace

// ---- Helpers of the section list -------------------------------------------------

std::vector<mail::MailAccountRef> MFBulletinsActiveAccounts(prim::Ref<prim::Error>* error) {
    return MFActiveNonLocalAccounts(error);
}

// The order of the descriptors is kept, so it is also the order in which the delegate and
// activeBulletinsAccounts callers see the sections.
prim::Ref<prim::Array> MFBulletinsAccountResults(const std::vector<mail::MailAccountRef>& accounts, bool hasVIPs,
                                                 bool hasFavoriteMailboxes, bool hasThreads) {
    auto sections = prim::Array::make();
    for (auto& descriptor : MFBulletinSubsectionDescriptorsForAccounts(accounts, hasVIPs, hasFavoriteMailboxes, hasThreads))
        sections->append(descriptor);
    return sections;
}

// ---- Address book -----------------------------------------------------------------

struct MFMessageBulletinsObserver::CardfileClient : compose::MFCardfileManagerClient {
    // Weak, because the observer owns this client: a strong reference back would keep both alive
    // for good. A change that comes after the observer has gone is dropped.
    std::weak_ptr<MFMessageBulletinsObserver> observer;
    void cardfileManagerDidChange() override {
        if (auto o = observer.lock()) o->handleCardfileChanged();
    }
};

// ---- Creation ---------------------------------------------------------------------

MFMessageBulletinsObserver::MFMessageBulletinsObserver(MFMessageBulletinsSources sources)
    : sources_(std::move(sources)),
      queue_(dispatch::Queue::create("com.corvex.quillon.bulletindataprovider.observer")),
      filter_(std::make_unique<MFMessageBulletinsFilter>()) {
    // A source the caller left empty gets its library default here, so the rest of the class can
    // call all five without checking them. A source that was supplied is left as it is.
    if (!sources_.activeAccounts) sources_.activeAccounts = MFBulletinsActiveAccounts;
    if (!sources_.hasVIPSenders)
        sources_.hasVIPSenders = [] { return MFVIPSendersLibrary::defaultInstance()->hasVIPSenders(); };
    if (!sources_.hasSubscribedConversations)
        sources_.hasSubscribedConversations = [] { return MFConversationsLibrary::defaultInstance()->hasSubscribedConversations(); };
    if (!sources_.hasVisibleFavoriteMailboxes)
        sources_.hasVisibleFavoriteMailboxes = [] { return MailBackgroundHooks::installed().hasVisibleFavoriteMailboxes(); };
    if (!sources_.favoriteMailboxesForAccount)
        sources_.favoriteMailboxesForAccount = [](const mail::MailAccountRef& account) {
            return MailBackgroundHooks::installed().favoriteMailboxesForAccount(account);
        };
}

// Creation is split in two because the address book client needs a weak reference to the observer,
// and that exists only once a shared_ptr owns the object. Nothing is observed in the mail stores
// until start is called.
std::shared_ptr<MFMessageBulletinsObserver> MFMessageBulletinsObserver::init(MFMessageBulletinsSources sources) {
    std::shared_ptr<MFMessageBulletinsObserver> observer(new MFMessageBulletinsObserver(std::move(sources)));
    if (letteraid::mf_isFeatureEnabled(kAddressBookFeature)) {
        observer->cardfileClient_ = std::make_shared<CardfileClient>();
        // Set before the client is registered, so that a change reported right after addClient
        // already finds its observer.
        observer->cardfileClient_->observer = observer;
        compose::MFCardfileManager::sharedManager().addClient(observer->cardfileClient_);
        // Reading the address book is slow the first time; done now, on
        // the main queue, the first notification's VIP and sender checks
        // do not wait for it.
        dispatch::Queue::main()->async([] { (void)compose::MFCardfileManager::sharedManager().cardfile(); });
    }
    return observer;
}

MFMessageBulletinsObserver::~MFMessageBulletinsObserver() {
    if (cardfileClient_) compose::MFCardfileManager::sharedManager().removeClient(cardfileClient_);
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The tokens cover what start registered. The call after the loop, by this object's address,
    // covers the per-account registrations made in startObservingAccounts.
    for (auto token : startTokens_) center.removeObserver(token);
    center.removeObserver(this);
    // The map is swapped out under the lock and worked through afterwards, so the loader calls
    // below run without the lock held.
    std::map<std::string, std::shared_ptr<SummaryClient>> clients;
    {
        std::lock_guard lock(summaryClientsLock_);
        clients.swap(summaryClientsByReference_);
    }
    for (auto& [ref, client] : clients) {
        // Detached before the loader is asked to let go, so an answer already on its way finds no
        // observer to call.
        client->setObserver(nullptr);
        auto mailbox = client->libraryMessage()->mailbox();
        auto account = mailbox ? MFAccountForMailbox(*mailbox) : nullptr;
        if (auto loader = account ? MessageBodyLoader::loaderForAccount(account) : nullptr)
            loader->removeSingleMessageClient(client.get());
    }
}

// The target is also remembered here because runWaited has to recognise a caller that is already
// running on it.
void MFMessageBulletinsObserver::setTargetQueue(dispatch::QueuePtr queue) {
    target_ = queue;
    queue_->setTarget(std::move(queue));
}

// The body has finished by the time this returns, on either path. That is why start and stop can
// pass lambdas that capture their locals by reference.
void MFMessageBulletinsObserver::runWaited(const std::function<void()>& body) {
    // The owner may go away from a block of this very queue, or of the
    // queue it targets (its last reference held there): waiting on either
    // would wait on ourselves.
    if (queue_->isCurrent() || (target_ && target_->isCurrent())) body();
    else queue_->sync(body);
}

// Null once the delegate has gone. Callers keep the returned reference while they use it, so the
// delegate cannot vanish in the middle of a call.
std::shared_ptr<MFMessageBulletinsObserverDelegate> MFMessageBulletinsObserver::delegate() const { return delegate_.lock(); }
void MFMessageBulletinsObserver::setDelegate(std::weak_ptr<MFMessageBulletinsObserverDelegate> delegate) {
    delegate_ = std::move(delegate);
}

// The live path and the search both build their generators from this one list, so results carry
// the same requested keys whichever way a message reaches the delegate.
const std::vector<std::string>& MFMessageBulletinsObserver::notificationResultKeys() {
    static const std::vector<std::string> keys = {
        PDResultsKeyMessageReference, _PDResultsKeyLocalMessageReference, _PDResultsKeyPublisherBulletinID,
        PDResultsKeyAccountReference, PDResultsKeyMailboxURL,             PDResultsKeyStatus,
        PDResultsKeySender,           PDResultsKeySubject,                PDResultsKeyDateReceived,
        PDResultsKeyBodySummary,      _PDResultsKeySuppressionContexts,   _PDResultsKeyMailboxType};
    return keys;
}

// The reference is both the key of the summary client map and the id reported for removed
// messages, so both must come from here. A generator is made for each call because this also runs
// outside the queue, where queueResultsGenerator_ must not be touched. No message or no value
// gives an empty string.
std::string MFMessageBulletinsObserver::localMessageReferenceForMessage(const mail::MFLibraryMessageRef& message) {
    if (!message) return {};
    MFMessageResultsGenerator generator({_PDResultsKeyLocalMessageReference, PDResultsKeyAccountReference}, false);
    generator.setMessage(message);
    auto value = prim::cast<prim::String>(generator.valueForKey(_PDResultsKeyLocalMessageReference));
    return value ? value->value() : std::string();
}

std::vector<mail::MailAccountRef> MFMessageBulletinsObserver::activeAccounts(prim::Ref<prim::Error>* error) const {
    return sources_.activeAccounts(error);
}

// Pushed mailboxes come first, then favorites not yet listed, compared by mailbox ID. Pushed 1 and
// 2 with favorites 2 and 3 give 1, 2, 3. The search in
// messagesForAccountIDsCountClearedInfoSinceDate uses the same list, so it covers the same
// mailboxes that are observed.
std::vector<mail::MFMailboxUidRef>
MFMessageBulletinsObserver::mailboxesToBeObserved(const mail::MailAccountRef& account) const {
    std::vector<mail::MFMailboxUidRef> out;
    auto add = [&](const mail::MFMailboxUidRef& m) {
        if (!m) return;
        for (const auto& have : out)
            if (have->mailboxID() == m->mailboxID()) return;
        out.push_back(m);
    };
    for (const auto& m : account->pushedMailboxUids()) add(m);
    for (const auto& m : sources_.favoriteMailboxesForAccount(account)) add(m);
    return out;
}

// ---- Observation (queue_ only) ----------------------------------------------------------

void MFMessageBulletinsObserver::observeStore(const mail::MFMailMessageStoreRef& store) {
    // One registration per store: a second one would deliver each event twice, and only the latest
    // token would be kept for removal.
    if (!store || storeTokens_.count(store.get())) return;
    // The store keeps the callback, so it gets a weak reference; a strong one would let a store
    // keep the observer alive.
    std::weak_ptr<MFMessageBulletinsObserver> weak = weak_from_this();
    storeTokens_[store.get()] = store->addObserver([weak](const mail::MFLibraryNotification& n) {
        if (auto self = weak.lock()) self->handleStoreNotification(n);
    });
}

// The token and its map entry go together, so observeStore can register the same store again
// later. A store that was not observed is ignored.
void MFMessageBulletinsObserver::stopObservingStore(const mail::MFMailMessageStoreRef& store) {
    if (!store) return;
    auto it = storeTokens_.find(store.get());
    if (it == storeTokens_.end()) return;
    store->removeObserver(it->second);
    storeTokens_.erase(it);
}

// Sets up one account at a time: its stores, then two center registrations for changes in its
// pushed or favorite mailboxes, then the records that stopObservingAccountIDs later undoes. The
// accounts passed in should not be observed yet; accountsChanged sorts out those that are.
void MFMessageBulletinsObserver::startObservingAccounts(const std::vector<mail::MailAccountRef>& accounts) {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MFMessageBulletinsObserver> weak = weak_from_this();
    for (const auto& account : accounts) {
        std::vector<mail::MFMailMessageStoreRef> stores;
        auto library = account->library();
        for (const auto& mailbox : mailboxesToBeObserved(account)) {
            auto store = library ? library->storeForMailbox(*mailbox) : nullptr;
            if (!store) {
                logger().error("Error: got %@ store for mailbox uid %{public}@", "(null)", mailbox->URLString());
                // The mailbox is left out but the account is still recorded.
                // updateObservationOfAccounts will not find it among the observed stores and so
                // asks for its store again.
                continue;
            }
            observeStore(store);
            stores.push_back(store);
        }
        // The cast to the base type comes before the conversion to void pointer, because a base
        // and a derived pointer to one object may hold different addresses. Registration, removal
        // and the comparison in accountFavoritesOrPushChanged all go through the same cast.
        const void* object = static_cast<const mail::MailAccount*>(account.get());
        for (const char* name : {mail::MFMailAccountPushedMailboxUidsDidChange, kMailApplicationAccountFavoritesDidChange})
            center.addObserver(this, name, object, [weak, object](const gnd::GndNotification&) {
                if (auto self = weak.lock()) self->accountFavoritesOrPushChanged(object);
            });
        {
            // Locked because isObservingMailboxIDInAccountID reads this map on its caller's
            // thread. The two account records below are used on the queue only and need no lock.
            std::lock_guard lock(observedStoresLock_);
            observedStoresByAccountID_[account->uniqueId()] = std::move(stores);
        }
        // The reference keeps the account alive, so the address used for its center registrations
        // cannot pass to another account while it is observed.
        observedAccounts_[account->uniqueId()] = account;
        observedAccountIDs_.insert(account->uniqueId());
    }
}

// Undoes startObservingAccounts for the given ids. The set must not be observedAccountIDs_ itself,
// since entries are erased from that while this one is being walked.
void MFMessageBulletinsObserver::stopObservingAccountIDs(const std::set<std::string>& ids) {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Worked from a copy, so the lock is not held during the calls into the center and the stores.
    std::map<std::string, std::vector<mail::MFMailMessageStoreRef>> snapshot;
    {
        std::lock_guard lock(observedStoresLock_);
        snapshot = observedStoresByAccountID_;
    }
    for (const auto& [id, stores] : snapshot) {
        if (!ids.count(id)) continue;
        mail::MailAccountRef account = mail::MailAccount::accountWithUniqueId(id);
        // An account that can no longer be looked up by id is taken from the kept reference, which
        // has the address its center registrations were made with.
        if (!account && observedAccounts_.count(id)) account = observedAccounts_[id];
        if (account) {
            const void* object = static_cast<const mail::MailAccount*>(account.get());
            center.removeObserver(this, mail::MFMailAccountPushedMailboxUidsDidChange, object);
            center.removeObserver(this, kMailApplicationAccountFavoritesDidChange, object);
        }
        for (const auto& store : stores) stopObservingStore(store);
    }
    {
        std::lock_guard lock(observedStoresLock_);
        for (const auto& id : ids) observedStoresByAccountID_.erase(id);
    }
    for (const auto& id : ids) {
        observedAccountIDs_.erase(id);
        observedAccounts_.erase(id);
    }
    // Pending summaries go too; otherwise a late answer would still report mail from an account
    // that is no longer observed.
    for (const auto& id : ids) cancelSummaryRequestsForAccountWithID(id);
}

// Compares the observed stores with the mailboxes wanted now and changes only the difference. With
// stores for 1 and 2 and mailboxes 2 and 3 wanted, 1 is stopped, 2 is kept without a gap in its
// events, 3 is added, and the answer is true. The caller uses the answer to decide whether the
// delegate needs telling.
bool MFMessageBulletinsObserver::updateObservationOfAccounts(const std::vector<mail::MailAccountRef>& accounts) {
    bool anyChanged = false;
    for (const auto& account : accounts) {
        std::vector<mail::MFMailMessageStoreRef> current;
        {
            std::lock_guard lock(observedStoresLock_);
            auto it = observedStoresByAccountID_.find(account->uniqueId());
            if (it != observedStoresByAccountID_.end()) current = it->second;
        }
        auto wanted = mailboxesToBeObserved(account);
        bool changed = false;
        std::vector<mail::MFMailMessageStoreRef> next;
        for (const auto& store : current) {
            // A store that has no mailbox matches nothing, so it counts as unwanted and is
            // stopped.
            bool stillWanted = std::any_of(wanted.begin(), wanted.end(), [&](const mail::MFMailboxUidRef& m) {
                return store->mailbox() && m->mailboxID() == store->mailbox()->mailboxID();
            });
            if (stillWanted) {
                next.push_back(store);
            } else {
                stopObservingStore(store);
                changed = true;
            }
        }
        auto library = account->library();
        for (const auto& mailbox : wanted) {
            bool have = std::any_of(next.begin(), next.end(), [&](const mail::MFMailMessageStoreRef& s) {
                return s->mailbox() && s->mailbox()->mailboxID() == mailbox->mailboxID();
            });
            if (have) continue;
            // A mailbox without a store does not count as a change, so the delegate is not told
            // about it, and the next call tries it again.
            if (auto store = library ? library->storeForMailbox(*mailbox) : nullptr) {
                observeStore(store);
                next.push_back(store);
                changed = true;
            }
        }
        if (changed) {
            std::lock_guard lock(observedStoresLock_);
            if (next.empty()) observedStoresByAccountID_.erase(account->uniqueId());
            else observedStoresByAccountID_[account->uniqueId()] = std::move(next);
            anyChanged = true;
        }
    }
    return anyChanged;
}

void MFMessageBulletinsObserver::notifyAccountsChanged(const std::vector<mail::MailAccountRef>& accounts, bool hasVIPs,
                                                       bool hasFavorites, bool hasThreads,
                                                       const prim::Ref<prim::Error>& error) {
    // Stays null when there is an error, so the delegate can tell a failed read of the accounts
    // from a list that is merely empty.
    prim::Ref<prim::Array> sections;
    if (!error) sections = MFBulletinsAccountResults(accounts, hasVIPs, hasFavorites, hasThreads);
    if (auto d = delegate()) d->notificationServiceDidChangeAccountsError(*this, sections, error);
}

// ---- Lifecycle ---------------------------------------------------------------------

void MFMessageBulletinsObserver::start() {
    runWaited([&] {
        prim::Ref<prim::Error> ignored;
        startObservingAccounts(activeAccounts(&ignored));
        hasVIPs_ = sources_.hasVIPSenders();
        hasThreads_ = sources_.hasSubscribedConversations();
        hasFavoriteMailboxes_ = sources_.hasVisibleFavoriteMailboxes();
    });
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MFMessageBulletinsObserver> weak = weak_from_this();
    // Registers a handler that holds the observer weakly, and keeps the token for stop and the
    // destructor. The handler runs on the posting thread; each one passed in below moves its work
    // to the queue.
    auto on = [&](const char* name, std::function<void(MFMessageBulletinsObserver&)> f) {
        startTokens_.push_back(center.addObserverForName(name, nullptr, nullptr, [weak, f](const gnd::GndNotification&) {
            if (auto self = weak.lock()) f(*self);
        }));
    };
    on(MailApplicationDidChangeAccounts, [](MFMessageBulletinsObserver& o) { o.accountsChanged(); });
    on(MFVIPSendersDidChangeNotification, [](MFMessageBulletinsObserver& o) { o.vipsChanged(); });
    on(mail::MailMessageLibraryDidFinishReconciliation, [](MFMessageBulletinsObserver& o) {
        // The strong reference keeps the observer alive until the queued block has run, even if
        // its owner lets go in the meantime.
        auto self = o.shared_from_this();
        o.queue_->async([self] {
            if (auto d = self->delegate()) d->protectedDataBecameAvailableForNotificationService(*self);
        });
    });
    on(kPreviewLinesChanged, [](MFMessageBulletinsObserver& o) {
        auto self = o.shared_from_this();
        o.queue_->async([self] {
            if (auto d = self->delegate()) d->invalidateSectionParametersForNotificationService(*self);
        });
    });
    on(ConversationFlagsChanged, [](MFMessageBulletinsObserver& o) { o.threadsChanged(); });
    started_ = true;
}

// Delegate, filter and cutoffs stay as they are, so start can be called again and goes on with the
// same table.
void MFMessageBulletinsObserver::stop() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The registrations go first, so an accounts change posted from now on no longer queues work
    // that would begin observing again.
    for (auto token : startTokens_) center.removeObserver(token);
    startTokens_.clear();
    auto body = [&] {
        auto ids = observedAccountIDs_; // emptied as it goes
        stopObservingAccountIDs(ids);
    };
    runWaited(body);
    started_ = false;
}

// ---- Library and settings notifications (posting thread, then queue_) ---------------------

void MFMessageBulletinsObserver::accountsChanged() {
    prim::Ref<prim::Error> error;
    auto accounts = activeAccounts(&error);
    logger().notice("#Bulletins accounts changed, active accounts = %@", accountIDsDescription(accounts));
    auto self = shared_from_this();
    queue_->async([self, accounts, error] {
        std::vector<mail::MailAccountRef> observed, added;
        std::set<std::string> activeIDs;
        for (const auto& a : accounts) {
            activeIDs.insert(a->uniqueId());
            (self->observedAccountIDs_.count(a->uniqueId()) ? observed : added).push_back(a);
        }
        std::set<std::string> removed;
        for (const auto& id : self->observedAccountIDs_)
            if (!activeIDs.count(id)) removed.insert(id);
        bool changed = false;
        if (!removed.empty()) {
            self->stopObservingAccountIDs(removed);
            changed = true;
        }
        if (self->updateObservationOfAccounts(observed)) changed = true;
        if (!added.empty()) self->startObservingAccounts(added);
        // A notification that leaves both the accounts and their stores as they were ends here
        // without reaching the delegate.
        if (!added.empty() || changed)
            self->notifyAccountsChanged(accounts, self->hasVIPs_, self->hasFavoriteMailboxes_, self->hasThreads_, error);
    });
}

void MFMessageBulletinsObserver::vipsChanged() {
    bool has = sources_.hasVIPSenders();
    logger().notice("#Bulletins VIPs changed, has VIPS = %@", has ? "YES" : "NO");
    libraryStateChanged(has, &MFMessageBulletinsObserver::hasVIPs_);
}

void MFMessageBulletinsObserver::threadsChanged() {
    bool has = sources_.hasSubscribedConversations();
    logger().notice("#Bulletins Threads changed, has threads = %@", has ? "YES" : "NO");
    libraryStateChanged(has, &MFMessageBulletinsObserver::hasThreads_);
}

// Shared by the VIP and conversation handlers; the member pointer says which flag is meant. The
// new value was read on the posting thread, but the flag itself is touched only on the queue,
// which keeps comparing and storing in one step.
void MFMessageBulletinsObserver::libraryStateChanged(bool has, bool MFMessageBulletinsObserver::*state) {
    prim::Ref<prim::Error> error;
    auto accounts = activeAccounts(&error);
    auto self = shared_from_this();
    queue_->async([self, accounts, error, has, state] {
        // The library may announce changes that leave the answer the same, such as a second VIP
        // being added. Only a switch between none and some goes on to the delegate.
        if (has == (*self).*state) return;
        (*self).*state = has;
        self->notifyAccountsChanged(accounts, self->hasVIPs_, self->hasFavoriteMailboxes_, self->hasThreads_, error);
    });
}

// The favorites flag covers all accounts, while the store refresh concerns only the account that
// posted. Either one is enough to notify the delegate. The pointer serves as an identity and is
// never dereferenced, so it does no harm if the account has gone by the time the block runs.
void MFMessageBulletinsObserver::accountFavoritesOrPushChanged(const void* accountObject) {
    prim::Ref<prim::Error> error;
    auto accounts = activeAccounts(&error);
    bool has = sources_.hasVisibleFavoriteMailboxes();
    auto self = shared_from_this();
    queue_->async([self, accounts, error, has, accountObject] {
        bool changed = false;
        if (has != self->hasFavoriteMailboxes_) {
            logger().notice("#Bulletins Favorites changed, has hasFavoriteMailboxes = %@", has ? "YES" : "NO");
            self->hasFavoriteMailboxes_ = has;
            changed = true;
        }
        // After stop nothing is observed any more, and nothing starts again.
        for (const auto& [id, account] : self->observedAccounts_)
            if (static_cast<const void*>(static_cast<const mail::MailAccount*>(account.get())) == accountObject) {
                if (self->updateObservationOfAccounts({account})) changed = true;
                break;
            }
        if (changed)
            self->notifyAccountsChanged(accounts, self->hasVIPs_, self->hasFavoriteMailboxes_, self->hasThreads_, error);
    });
}

// Only the delegate is told. The filter's cutoffs and the observed stores do not depend on the
// address book.
void MFMessageBulletinsObserver::handleCardfileChanged() {
    auto self = shared_from_this();
    queue_->async([self] {
        if (auto d = self->delegate()) d->messagesInvalidatedForNotificationService(*self);
    });
}

// ---- Store notifications ---------------------------------------------------------------

void MFMessageBulletinsObserver::handleStoreNotification(const mail::MFLibraryNotification& n) {
    if (n.name == mail::MailMessageStoreMessagesAdded) {
        std::optional<double> afterDate;
        // This date becomes the boundary that lifts the cutoffs of the batch's mailboxes: with an
        // earlier boundary of 500, added mail received at 400 does not notify. Without it only
        // read messages in the batch move a cutoff.
        if (n.earliestPreviousReceivedDate) afterDate = static_cast<double>(*n.earliestPreviousReceivedDate);
        notifyMessagesAddedAfterDateIsSummaryDownload(n.messages, afterDate, false);
    } else if (n.name == mail::MailMessageStoreMessageFlagsChanged) {
        auto self = shared_from_this();
        queue_->async([self, n] { self->handleFlagsChanged(n); });
    } else if (n.name == mail::MailMessageStoreMessagesCompacted) {
        if (n.messages.empty()) return;
        auto self = shared_from_this();
        queue_->async([self, n] { self->handleCompacted(n); });
    }
}

// The one path by which messages reach the delegate, taken first when they are added and again
// when a summary has been fetched. The last argument picks the delegate call and whether a missing
// summary is requested.
void MFMessageBulletinsObserver::notifyMessagesAddedAfterDateIsSummaryDownload(std::vector<mail::MFLibraryMessageRef> messages,
                                                                              std::optional<double> afterDate,
                                                                              bool isSummaryDownload) {
    if (afterDate && std::isinf(*afterDate)) afterDate.reset(); // the distant future is no date
    auto self = shared_from_this();
    queue_->async([self, messages = std::move(messages), afterDate, isSummaryDownload] {
        // A summary download is filtered again too, so a message that no longer passes is not
        // reported a second time.
        auto passed = self->filter_->messagesNeedingNotificationAfterDate(asMailMessages(messages), afterDate);
        // Built on first use and then reused for each message by way of setMessage. It is used
        // only inside this block, so the queue is what keeps two messages from sharing it at once.
        if (!self->queueResultsGenerator_)
            self->queueResultsGenerator_ = std::make_unique<MFMessageResultsGenerator>(notificationResultKeys(), false);
        std::vector<MFMessageResults> results;
        for (const auto& m : passed) {
            auto message = std::dynamic_pointer_cast<mail::MFLibraryMessage>(m);
            if (!message) continue;
            self->queueResultsGenerator_->setMessage(message);
            auto r = self->queueResultsGenerator_->results();
            // A message that yields no results is left out, and no summary is asked for it.
            if (!r) continue;
            results.push_back(r);
            // This check ends the cycle. After the last failed attempt the message comes back here
            // with its summary still empty, and without the check it would be requested anew.
            if (!isSummaryDownload) {
                auto summary = r->getString(PDResultsKeyBodySummary);
                if (!summary || summary->empty()) self->requestSummaryForMessage(message);
            }
        }
        auto d = self->delegate();
        if (d && !results.empty()) {
            if (isSummaryDownload) d->notificationServiceDidFetchSummaryForMessages(*self, results);
            else d->notificationServiceDidFetchMessages(*self, results);
        }
        // Sent even when no message passed, because read messages or the boundary date may have
        // moved cutoffs all the same.
        if (d) d->updateClearedInfoCutoffDatesForMailboxes(self->filter_->notificationCutoffsByMailbox());
    });
}

void MFMessageBulletinsObserver::handleFlagsChanged(const mail::MFLibraryNotification& n) {
    auto d = delegate();
    // VIP status overrides muting in the filter, so what the delegate was told earlier may no
    // longer hold. Cutoffs and removals are not looked at on this path.
    if (n.changedFlags.count(kSenderIsVIPChanged)) {
        if (d) d->messagesInvalidatedForNotificationService(*this);
        return;
    }
    // Cutoffs are raised and handed over before the delegate hears that its messages are stale, so
    // a refetch made in answer already works with the new dates.
    filter_->updateCutoffForMailboxesWithMessages(asMailMessages(n.messages));
    if (d) {
        d->updateClearedInfoCutoffDatesForMailboxes(filter_->notificationCutoffsByMailbox());
        d->messagesInvalidatedForNotificationService(*this);
    }
    auto read = n.changedFlags.find(mail::MessageIsRead);
    // For deletion the presence of the flag is enough, while for reading its new value counts:
    // marking a message unread also changes that flag but must not remove anything.
    bool removes = n.changedFlags.count(mail::MessageIsDeleted) || (read != n.changedFlags.end() && read->second);
    if (removes) reportRemovedMessages(n.messages);
}

// Used for flag changes and for compaction. Each pending summary is cancelled before the delegate
// is told, so that a late answer does not bring back a message just reported as removed. Messages
// without a reference are skipped, and if none is left the delegate is not called.
void MFMessageBulletinsObserver::reportRemovedMessages(const std::vector<mail::MFLibraryMessageRef>& messages) {
    std::vector<std::string> ids;
    for (const auto& message : messages) {
        auto reference = localMessageReferenceForMessage(message);
        if (reference.empty()) continue;
        cancelSummaryRequestForMessageWithExternalReference(reference);
        ids.push_back(reference);
    }
    if (auto d = delegate(); d && !ids.empty()) d->notificationServiceDidRemoveMessageIds(*this, ids);
}

void MFMessageBulletinsObserver::handleCompacted(const mail::MFLibraryNotification& n) { reportRemovedMessages(n.messages); }

// ---- Queries (caller's thread) -----------------------------------------------------------

prim::Ref<prim::Array> MFMessageBulletinsObserver::activeBulletinsAccounts(prim::Ref<prim::Error>* error) {
    prim::Ref<prim::Error> e;
    auto accounts = activeAccounts(&e);
    if (e) {
        if (error) *error = e;
        return nullptr;
    }
    return MFBulletinsAccountResults(accounts, sources_.hasVIPSenders(), sources_.hasVisibleFavoriteMailboxes(),
                                     sources_.hasSubscribedConversations());
}

// Answers from the stores that were really obtained, so a wanted mailbox whose store was missing
// gives false. An account that is not observed gives false as well.
bool MFMessageBulletinsObserver::isObservingMailboxIDInAccountID(const mail::MFMailboxUid& mailbox,
                                                                 const std::string& accountID) const {
    std::lock_guard lock(observedStoresLock_);
    auto it = observedStoresByAccountID_.find(accountID);
    if (it == observedStoresByAccountID_.end()) return false;
    for (const auto& store : it->second)
        if (store->mailbox() && store->mailbox()->mailboxID() == mailbox.mailboxID()) return true;
    return false;
}

void MFMessageBulletinsObserver::updateCutoffForMailboxesWithDate(MFMessageBulletinsFilter::CutoffTable cutoffs) {
    auto self = shared_from_this();
    // Going through the queue keeps the merge in order with the batches: one queued before it is
    // still filtered with the older cutoffs.
    queue_->async([self, cutoffs = std::move(cutoffs)] { self->filter_->updateCutoffForMailboxesWithDate(cutoffs); });
}

// Searches the library for unread mail that was neither cleared nor dismissed and returns at most
// count results, newest first. The ids may name accounts and also the VIP and conversation
// sections. No value means there was nothing to search, with no matching section or no library; an
// empty list means the search found nothing that gave results.
std::optional<std::vector<MFMessageResults>> MFMessageBulletinsObserver::messagesForAccountIDsCountClearedInfoSinceDate(
    const std::set<std::string>& ids, uint64_t count, const prim::Ref<prim::Dictionary>& clearedInfo,
    std::optional<double> sinceDate) {
    using C = mail::MFMessageCriterion;
    // The later of the two dates wins: with sinceDate 1000 and everything cleared at 1500, the
    // search starts after 1500. With neither there is no lower bound.
    std::optional<double> lower = sinceDate;
    if (clearedInfo)
        if (auto allCleared = clearedInfo->getDate(MFMailBulletinClearedInfo::kLastAllClearedKey)) {
            double t = allCleared->secondsSinceUnixEpoch();
            if (!lower || t > *lower) lower = t;
        }
    // Criteria take whole seconds, so the fraction is cut off, and lower bounds then add one. A
    // bound of 1000.7 becomes 1000 and then 1001, the first whole second after it.
    auto whole = [](double t) { return static_cast<int64_t>(t); };

    prim::Ref<prim::Error> ignored;
    auto accounts = activeAccounts(&ignored);
    // Accounts not asked for are collected as well, because the VIP and conversation sections look
    // for mail in them too.
    std::vector<mail::MFMessageCriterionRef> selected, others;
    mail::MFMailMessageLibraryRef library;
    for (const auto& account : accounts) {
        std::vector<mail::MFMessageCriterionRef> perMailbox;
        for (const auto& mailbox : mailboxesToBeObserved(account)) {
            auto criterion = C::criterionForMailbox(*mailbox);
            if (!criterion) continue;
            if (lower)
                criterion = C::andCompoundCriterionWithCriteria({criterion, C::dateReceivedCriterion(whole(*lower) + 1, std::nullopt)});
            perMailbox.push_back(criterion);
        }
        if (perMailbox.empty()) continue;
        // The first account with a usable mailbox supplies the library for all searches below,
        // which relies on the accounts sharing one.
        if (!library) library = account->library();
        (ids.count(account->uniqueId()) ? selected : others).push_back(C::orCompoundCriterionWithCriteria(perMailbox));
    }

    // These conditions are added to both searches. Leaving out read mail and server search results
    // matches what the filter does for newly added mail.
    std::vector<mail::MFMessageCriterionRef> shared = {C::unreadMessageCriterion(),
                                                       C::messageIsServerSearchResultCriterion(false),
                                                       C::messageIsDeletedCriterion(false)};
    if (clearedInfo) {
        if (auto dismissed = clearedInfo->getArray(MFMailBulletinClearedInfo::kDismissedKey)) {
            // Dismissed messages are joined into one criterion that is then negated. Entries that
            // are no valid URL or name no message are skipped, and if none is left no exclusion is
            // added.
            std::vector<mail::MFMessageCriterionRef> any;
            for (size_t i = 0; i < dismissed->size(); ++i)
                if (auto s = dismissed->get<prim::String>(i))
                    if (auto url = gnd::GndURL::URLWithString(s->value()))
                        if (auto c = mf_messageCriterion(*url)) any.push_back(c);
            if (!any.empty()) shared.push_back(C::notCriterionWithCriterion(C::orCompoundCriterionWithCriteria(any)));
        }
        if (auto ranges = clearedInfo->getArray(MFMailBulletinClearedInfo::kClearedDateRangesKey)) {
            std::vector<mail::MFMessageCriterionRef> any;
            for (size_t i = 0; i < ranges->size(); ++i) {
                auto range = ranges->get<prim::Array>(i);
                // Only a pair of two dates counts as a range; other entries are ignored. A range
                // from 100.9 to 200.2 is passed on as 101 to 200, so its start second itself is
                // not part of what gets excluded.
                if (!range || range->size() != 2) continue;
                auto from = range->get<prim::Date>(0), to = range->get<prim::Date>(1);
                if (!from || !to) continue;
                any.push_back(C::dateReceivedCriterion(whole(from->secondsSinceUnixEpoch()) + 1,
                                                       whole(to->secondsSinceUnixEpoch())));
            }
            if (!any.empty()) shared.push_back(C::notCriterionWithCriterion(C::orCompoundCriterionWithCriteria(any)));
        }
    }

    // Up to two searches. With accounts A and B and the ids A and VIP, the first takes all
    // eligible mail of A, and the second takes from B only mail by VIP senders.
    std::vector<mail::MFMessageCriterionRef> criteria;
    if (!selected.empty()) {
        std::vector<mail::MFMessageCriterionRef> parts = {C::orCompoundCriterionWithCriteria(selected)};
        parts.insert(parts.end(), shared.begin(), shared.end());
        criteria.push_back(C::andCompoundCriterionWithCriteria(parts));
    }
    if (!others.empty()) {
        std::vector<mail::MFMessageCriterionRef> special;
        if (ids.count(kMFMailBulletinSubsectionVIP)) special.push_back(C::VIPSenderMessageCriterion());
        if (ids.count(kMFMailBulletinSubsectionThreadNotify))
            special.push_back(C::notifiedConversationCriterion());
        if (!special.empty()) {
            std::vector<mail::MFMessageCriterionRef> parts = {C::orCompoundCriterionWithCriteria(others),
                                                              C::orCompoundCriterionWithCriteria(special)};
            parts.insert(parts.end(), shared.begin(), shared.end());
            criteria.push_back(C::andCompoundCriterionWithCriteria(parts));
        }
    }
    logger().notice("#Bulletins searching for %lu messages matching criteria: %@", count, criteria.size());
    if (criteria.empty() || !library) return std::nullopt;

    // Each search returns its own newest messages up to count, so the newest of both together are
    // certain to be among them. With count 2, results dated 50 and 40 and results dated 45 and 10
    // merge to 50, 45, 40, 10 and are cut to 50 and 45.
    std::vector<mail::MFLibraryMessageRef> merged;
    // Keeps a message that more than one search returned from appearing twice.
    std::set<uint32_t> seen;
    for (const auto& criterion : criteria)
        for (auto& m : library->messagesMatchingCriterion(criterion.get(), mail::MFSortOrder::DateReceivedDescending, 0,
                                                          count))
            if (seen.insert(m->libraryID()).second) merged.push_back(m);
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
        if (a->dateReceived() != b->dateReceived()) return a->dateReceived() > b->dateReceived();
        // Messages received in the same second are ordered by library ID, higher first, so the cut
        // at count falls at the same place each time.
        return a->libraryID() > b->libraryID();
    });
    if (merged.size() > count) merged.resize(count);
    // A generator of its own, because this runs on the caller's thread and the queue's generator
    // may be busy with another message.
    MFMessageResultsGenerator generator(notificationResultKeys(), false);
    std::vector<MFMessageResults> results;
    for (const auto& m : merged) {
        generator.setMessage(m);
        if (auto r = generator.results()) results.push_back(r);
    }
    return results;
}

// ---- Summary requests -------------------------------------------------------------------

MFMessageBulletinsObserver::SummaryClient::SummaryClient(std::shared_ptr<MFMessageBulletinsObserver> observer,
                                                         mail::MFLibraryMessageRef message)
    : observer_(std::move(observer)), message_(std::move(message)) {
    recompute();
}

void MFMessageBulletinsObserver::SummaryClient::recompute() {
    // The flag is read again for each attempt, so a sender who became a VIP in between raises the
    // priority. The ordering of a message received at 10000 goes from 10000 to 9940 after one
    // failure and 9880 after two.
    priority_ = (message_->messageFlags() & mail::kMFMessageFlagSenderIsVIP) ? 100 : 0;
    // Each failure lets slightly older mail go first.
    ordering_ = static_cast<double>(message_->dateReceived() - 60 * static_cast<int64_t>(attempts_));
}

// Returns its own reference, so a loader callback can finish its work with the observer even if
// the client is detached meanwhile.
std::shared_ptr<MFMessageBulletinsObserver> MFMessageBulletinsObserver::SummaryClient::observer() const {
    std::lock_guard lock(m_);
    return observer_;
}

// The client holds its observer strongly, so a pending request keeps the observer alive until null
// is passed here. From then on the loader callbacks find no observer and do nothing.
void MFMessageBulletinsObserver::SummaryClient::setObserver(std::shared_ptr<MFMessageBulletinsObserver> observer) {
    std::lock_guard lock(m_);
    observer_ = std::move(observer);
}

std::string MFMessageBulletinsObserver::SummaryClient::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<_MFMessageBulletinsObserverSummaryClient: " + std::string(address) +
           " :: message=" + std::to_string(message_->libraryID()) + ">";
}

void MFMessageBulletinsObserver::SummaryClient::notifyContentsAvailableForMessage(const std::string& summary,
                                                                                  const mail::MFMailMessageRef&) {
    // Passes on the message held since the request, not the one from the loader, so its reference
    // matches the key the client was stored under.
    if (auto o = observer()) o->updateMessageWithSummary(message_, summary);
}

void MFMessageBulletinsObserver::SummaryClient::notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef&,
                                                                                         bool) {
    auto o = observer();
    if (!o) return;
    ++attempts_;
    // Two failures are each followed by another request. The third gives up and reports an empty
    // summary, which still sends the message through the delivery path and removes the client from
    // the map.
    if (attempts_ > 2) {
        o->updateMessageWithSummary(message_, std::string());
        return;
    }
    recompute();
    // The same client is handed in again, so its attempt count carries over; a new one would start
    // counting afresh and never give up.
    o->requestSummaryWithClient(shared_from_this());
}

void MFMessageBulletinsObserver::requestSummaryForMessage(const mail::MFLibraryMessageRef& message) {
    requestSummaryWithClient(std::make_shared<SummaryClient>(shared_from_this(), message));
}

void MFMessageBulletinsObserver::requestSummaryWithClient(const std::shared_ptr<SummaryClient>& client) {
    // Worked out before the lock is taken, since it runs a results generator and needs nothing
    // from the map.
    auto reference = localMessageReferenceForMessage(client->libraryMessage());
    {
        // Stored before the loader gets the client, so an answer that comes at once finds the
        // entry it has to remove.
        std::lock_guard lock(summaryClientsLock_);
        summaryClientsByReference_[reference] = client;
    }
    auto mailbox = client->libraryMessage()->mailbox();
    auto account = mailbox ? MFAccountForMailbox(*mailbox) : nullptr;
    if (auto loader = account ? MessageBodyLoader::loaderForAccount(account) : nullptr) loader->addSingleMessageClient(client);
}

// The caller must hold summaryClientsLock_ and its own reference to the client: the erase below
// destroys the map's reference, so an argument bound to the map entry would dangle. The entry is
// found by client, so the caller need not know its key.
void MFMessageBulletinsObserver::invalidateClientLocked(const std::shared_ptr<SummaryClient>& client) {
    client->setObserver(nullptr);
    auto mailbox = client->libraryMessage()->mailbox();
    auto account = mailbox ? MFAccountForMailbox(*mailbox) : nullptr;
    if (auto loader = account ? MessageBodyLoader::loaderForAccount(account) : nullptr)
        loader->removeSingleMessageClient(client.get());
    for (auto it = summaryClientsByReference_.begin(); it != summaryClientsByReference_.end(); ++it)
        if (it->second == client) {
            summaryClientsByReference_.erase(it);
            break;
        }
}

void MFMessageBulletinsObserver::cancelSummaryRequestForMessageWithExternalReference(const std::string& reference) {
    std::lock_guard lock(summaryClientsLock_);
    auto it = summaryClientsByReference_.find(reference);
    if (it == summaryClientsByReference_.end()) return;
    // A copy, because the entry that holds the original is erased during the call.
    auto client = it->second;
    invalidateClientLocked(client);
}

void MFMessageBulletinsObserver::cancelSummaryRequestsForAccountWithID(const std::string& accountID) {
    std::lock_guard lock(summaryClientsLock_);
    // Collected first and invalidated afterwards, since invalidating erases from the map that this
    // loop walks. Clients whose mailbox or account cannot be found do not match.
    std::vector<std::shared_ptr<SummaryClient>> matching;
    for (const auto& [ref, client] : summaryClientsByReference_) {
        auto mailbox = client->libraryMessage()->mailbox();
        auto account = mailbox ? MFAccountForMailbox(*mailbox) : nullptr;
        if (account && account->uniqueId() == accountID) matching.push_back(client);
    }
    for (const auto& client : matching) invalidateClientLocked(client);
}

// Ends a request, whether it succeeded or was given up: the message is queued for delivery and its
// client is dropped. There is no boundary date to pass, so an unread message moves no cutoff on
// this second trip.
void MFMessageBulletinsObserver::updateMessageWithSummary(const mail::MFLibraryMessageRef& message, const std::string&) {
    // The results read the summary the loader stored with the message.
    notifyMessagesAddedAfterDateIsSummaryDownload({message}, std::nullopt, true);
    auto reference = localMessageReferenceForMessage(message);
    std::lock_guard lock(summaryClientsLock_);
    auto it = summaryClientsByReference_.find(reference);
    if (it != summaryClientsByReference_.end()) {
        // Releases the client's hold on this observer. The loader callback that led here keeps a
        // reference of its own, so the observer is not destroyed while this method still runs.
        it->second->setObserver(nullptr);
        summaryClientsByReference_.erase(it);
    }
}

// A request waiting between a failure and its next attempt is still counted, as its entry stays in
// the map.
size_t MFMessageBulletinsObserver::pendingSummaryRequestCount() const {
    std::lock_guard lock(summaryClientsLock_);
    return summaryClientsByReference_.size();
}

} // namespace tessel::quillon
