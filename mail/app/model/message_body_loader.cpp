/*
 * Downloads message bodies and makes their summaries, with one loader per account and one job at a
 * time. Waiting clients, newly arrived messages and messages on view are kept on the loader's
 * dispatch queue, and nts_start begins a pass over them. A pass may first cull a long backlog; a
 * selection job then picks the next client or message and a load job fetches it. Each job ends by
 * going back to the dispatch queue for the next step, until a pass finds nothing to do. A
 * generation number voids the ends of abandoned jobs, and a power assertion is held while the
 * loader runs.
 */
#include "mail/app/model/message_body_loader.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <typeinfo>

#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mf_address_scanner.h"
#include "platform/counterlog/counterlog.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/mailengine/support/mf_diagnostics.h"

namespace tessel::quillon {

namespace {

// A client's class name without its namespaces: each kind of client holds
// a power assertion of its own, and the log says which kind came and went.
std::string mblClientClassName(const MBLSingleMessageClient& client) {
    const char* mangled = typeid(client).name();
    int status = 0;
    // The demangler returns memory from malloc, hence std::free as the deleter. A status other
    // than 0 means failure, and the mangled name is then used as it is.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    const std::string full = status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
    // The last "::" outside template arguments ends the namespaces.
    size_t start = 0;
    // Depth counts the open angle brackets, so that a "::" within a template argument is passed
    // over. For "tessel::quillon::Foo<a::B>" start becomes 8, then 17, and the "::" at depth 1
    // changes nothing: the result is "Foo<a::B>".
    int depth = 0;
    for (size_t i = 0; i + 1 < full.size(); ++i) {
        if (full[i] == '<') ++depth;
        else if (full[i] == '>') --depth;
        else if (depth == 0 && full[i] == ':' && full[i + 1] == ':') start = i + 2;
    }
    return full.substr(start);
}

// Built at the first call; the language makes the initialization of a local static thread-safe,
// and both the dispatch queue and the worker log through it.
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "BodyLoading");
    return kLog;
}

constexpr const char* kPowerAssertion = "com.corvex.quillon.messagebodyloader";
constexpr const char* kNoMailbox = "No Mailbox";
// The loader keeps its times as seconds since 1970; the power log takes dates.
prim::Ref<prim::Date> mblDate(double secondsSince1970) { return prim::date(secondsSince1970 - 978307200.0); }
// A signature that cannot be verified (message error domain).
constexpr int64_t kMBLSignatureErrorCode = 1036;
// Usage counter of new mail whose body the loader downloaded (key as the
// statistics upload knows it).
constexpr const char* kReceivedMessagesLoadedCounter = "com.corvex.quillon.receievedMessagesLoadedKey";
// The load monitors' priority; load invocations are low priority.
constexpr int kLoadMonitorPriority = 7;
constexpr int kLowInvocationPriority = 0;
// Selection and cull jobs are submitted with this value, loads with the one above.
constexpr int kSelectionInvocationPriority = 1;

// The registry holds a strong reference to each loader, so a loader lives at least until its entry
// is erased. The mutex guards the map, not the loaders' own state.
struct Loaders {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<MessageBodyLoader>> byAccount;
};

Loaders& loaders() {
    // Never deleted, so the registry can still be used while static objects are being destroyed at
    // exit.
    static Loaders* l = new Loaders();
    return *l;
}

// Set as the application enters the background and resumes. Kept here
// rather than asked of the application object: a job thread must never
// hold the last reference to it.
std::atomic<bool>& applicationInBackground() {
    static std::atomic<bool> inBackground{false};
    return inBackground;
}

// Wall clock time, in which the end of a pause is kept and compared. Durations of loads are
// measured with the steady clock instead, see loadStart.
double systemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A message without a mailbox counts as inactive too: runSelection then drops it, or its client,
// instead of loading it.
bool isInactiveAccount(const std::set<std::string>& active, const mail::MFMailMessage& message) {
    auto mailbox = message.mailbox();
    return !mailbox || !active.count(mailbox->accountIdentifier());
}

std::set<std::string> activeAccountIdentifiers() {
    std::set<std::string> ids;
    for (const auto& account : mail::MailAccount::activeAccounts()) ids.insert(account->uniqueId());
    return ids;
}

bool isJunkOrTrash(const mail::MFMailMessage& message) {
    auto mailbox = message.mailbox();
    // Without a mailbox the answer is false, so such a message is treated as ordinary mail.
    return mailbox && (mailbox->type() == mail::kMFMailboxTypeJunk || mailbox->type() == mail::kMFMailboxTypeTrash);
}

// Ends the job when the invocation lets go of it: after it ran, or when the
// invocation was cancelled before it could run.
struct JobEnd {
    explicit JobEnd(std::function<void()> e) : ended(std::move(e)) {}
    // A copy would call the same function a second time from its own destructor, and the job would
    // be reported as ended twice.
    JobEnd(const JobEnd&) = delete;
    JobEnd& operator=(const JobEnd&) = delete;
    std::function<void()> ended;
    ~JobEnd() {
        if (ended) ended();
    }
};

} // namespace

// Higher priority, then higher ordering, then the lower address.
bool mblClientComesFirst(const MessageBodyLoader::ClientEntry& a, const MessageBodyLoader::ClientEntry& b) {
    // By example, (priority 2, ordering 5) comes before (2, 3), and both come before (1, 9).
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.ordering != b.ordering) return a.ordering > b.ordering;
    // The address settles ties, so two different clients never compare as equal and the order
    // stays the same from one sort to the next. std::less is used because a plain < on unrelated
    // pointers has no guaranteed order.
    return std::less<const MBLSingleMessageClient*>()(a.address, b.address);
}

MessageBodyLoader::Environment& MessageBodyLoader::environment() {
    // The values follow the order of the struct's fields, so a field added there needs its value
    // at the same place here. The last hook is null by default: setUsesBackgroundNetwork is tested
    // before each call, as is scanAddresses, while the others are called without a test and must
    // be set.
    static Environment* env = new Environment{
        systemNow,
        [] { return !applicationInBackground().load(); },
        [] { return applicationInBackground().load(); },
        [] { return mail::MFPowerController::sharedInstance().isPluggedIn(); },
        [](const std::string& summary, const mail::MFLibraryMessageRef& message) {
            MessageAddressScanner::sharedInstance()->scanSummaryForMessage(summary, message);
        },
        nullptr,
    };
    return *env;
}

// Registered with the diagnostics controller in place of the loader itself. The weak reference
// keeps the registration from prolonging the loader's life; once the loader is gone the report is
// empty.
struct MessageBodyLoader::DiagnosticsHook : mail::MFDiagnosticsGenerator {
    std::weak_ptr<MessageBodyLoader> loader;
    std::string copyDiagnosticInformation() override {
        auto strong = loader.lock();
        return strong ? strong->copyDiagnosticInformation() : std::string();
    }
};

MessageBodyLoader::MessageBodyLoader(std::string accountIdentifier)
    : accountIdentifier_(std::move(accountIdentifier)),
      queue_(dispatch::Queue::create("MessageBodyLoaderQueue")),
      workQueue_(mail::MFInvocationQueue::create("com.corvex.quillon.MessageBodyLoader." + accountIdentifier_)) {
    // One thread means that a selection, a cull and a load never overlap. A job abandoned by
    // assertionDidExpire may still be running when the next is submitted; that one then waits its
    // turn here.
    workQueue_->setMaxThreadCount(1);
}

std::shared_ptr<MessageBodyLoader> MessageBodyLoader::create(std::string accountIdentifier) {
    // The loader must be owned by a shared_ptr before it does anything: its methods call
    // shared_from_this, which throws without such an owner, and weak_from_this would give
    // callbacks a reference that never locks.
    return std::shared_ptr<MessageBodyLoader>(new MessageBodyLoader(std::move(accountIdentifier)));
}

MessageBodyLoader::~MessageBodyLoader() {
    // Observers go first, so that nothing new is called while the rest is taken down. The
    // diagnostics controller was given a raw pointer to the hook, which must be withdrawn before
    // the member is destroyed.
    if (diagnostics_) mail::MFDiagnostics::sharedController().removeDiagnosticsGenerator(diagnostics_.get());
    if (powerToken_) mail::MFPowerController::sharedInstance().removePowerObserver(powerToken_);
    if (powerObserverToken_) mail::MFUnregisterPowerObserver(powerObserverToken_);
    if (auto library = library_.lock()) library->removeObserver(libraryToken_);
    // Each watch is a use count paired with the store and the token of the observer on it. The
    // count does not matter here: the observer is removed however many users are left.
    for (auto& [uid, watch] : watchedUids_) {
        if (watch.second.first) watch.second.first->removeObserver(watch.second.second);
    }
    workQueue_->cancelAllInvocations();
    std::lock_guard lock(lock_);
    // Balances the retain in setIsRunning when the loader goes away while still running; otherwise
    // the assertion would stay held with nobody left to release it.
    if (holdingPowerAssertion_) mail::MFPowerController::sharedInstance().releaseAssertionWithIdentifier(kPowerAssertion);
    if (waitReply_) waitReply_->signal();
}

// Separate from the constructor because the callbacks need weak_from_this, which is empty until a
// shared_ptr owns the object. The flag makes a second call do nothing, so that each observer is
// registered once.
void MessageBodyLoader::startup() {
    if (started_) return;
    started_ = true;
    diagnostics_ = std::make_unique<DiagnosticsHook>();
    diagnostics_->loader = weak_from_this();
    // Work paused for want of power goes on once the device is plugged in.
    std::weak_ptr<MessageBodyLoader> weakSelf = weak_from_this();
    powerToken_ = mail::MFPowerController::sharedInstance().addPowerObserver([weakSelf](bool pluggedIn) {
        if (!pluggedIn) return;
        if (auto self = weakSelf.lock()) self->devicePluggedIn();
    });
    // A wake ends a pause whose hour has passed; an expired assertion starts one.
    powerObserverToken_ = mail::MFRegisterPowerObserver(
        dispatch::Queue::global(), {nullptr,
                                    [weakSelf] {
                                        if (auto self = weakSelf.lock()) self->systemDidWake();
                                    },
                                    [weakSelf] {
                                        if (auto self = weakSelf.lock()) self->assertionDidExpire();
                                    }});
    mail::MFDiagnostics::sharedController().addDiagnosticsGenerator(diagnostics_.get());
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    // Without a library there are no flag or compaction notices to follow; the power observers and
    // the diagnostics registered above remain in force.
    if (!library) return;
    library_ = library;
    std::weak_ptr<MessageBodyLoader> weak = weak_from_this();
    libraryToken_ = library->addObserver([weak](const mail::MFLibraryNotification& note) {
        if (note.name != mail::MailMessageStoreMessageFlagsChanged &&
            note.name != mail::MailMessageStoreMessagesWillBeCompacted)
            return;
        auto self = weak.lock();
        if (!self) return;
        // The notice is handled on the loader's queue, which owns the list of new messages. The
        // block holds the loader weakly and checks again, since the loader may be gone by the time
        // it runs.
        self->queue_->async([weak, note] {
            auto self = weak.lock();
            if (!self) return;
            if (note.name == mail::MailMessageStoreMessageFlagsChanged) {
                self->messageFlagsChanged(note);
            } else if (!note.messages.empty()) {
                // Messages about to be compacted leave the new message list, so that no later pass
                // picks them from it.
                self->nts_removeNewMessages(note.messages);
            }
        });
    });
}

// Returns after the block has run, so a block may capture the caller's locals by reference. Since
// jobs on the worker wait for the queue through this method, code on the queue must never wait for
// a job: each would then wait for the other.
void MessageBodyLoader::runOnQueueSync(const std::function<void()>& block) {
    // The loader's own queue never waits for itself (a client let go on it
    // removes itself from its destructor).
    if (queue_->isCurrent()) {
        block();
    } else {
        queue_->sync(block);
    }
}

// ---------------------------------------------------------------------------
// Class operations.

std::shared_ptr<MessageBodyLoader> MessageBodyLoader::loaderForAccount(const mail::MailAccountRef& account) {
    if (!account || account->uniqueId().empty()) return nullptr;
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    // Creates an empty entry if there is none and fills it below. All this happens under the
    // mutex, so two threads that ask for the same account at once get the same loader.
    auto& loader = l.byAccount[account->uniqueId()];
    if (!loader) {
        loader = create(account->uniqueId());
        loader->startup();
    }
    return loader;
}

void MessageBodyLoader::setSharedLoaderForTesting(const std::shared_ptr<MessageBodyLoader>& loader,
                                                  const mail::MailAccountRef& account) {
    if (!loader || !account) return;
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    // Replaces a loader already registered for the account. Calling startup is harmless if the
    // given loader has been started before.
    l.byAccount[account->uniqueId()] = loader;
    loader->startup();
}

void MessageBodyLoader::accountsDidChange() {
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    for (auto it = l.byAccount.begin(); it != l.byAccount.end();) {
        auto account = mail::MailAccount::accountWithUniqueId(it->first);
        if (!account || !account->isActive()) {
            // Erasing drops the registry's reference; a block or job that still holds the loader
            // keeps it alive until it finishes. erase returns the next entry, hence no increment
            // in this branch.
            it = l.byAccount.erase(it);
        } else {
            ++it;
        }
    }
}

void MessageBodyLoader::pauseAll() {
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    for (auto& entry : l.byAccount) entry.second->pause();
}

void MessageBodyLoader::resumeAll() {
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    for (auto& entry : l.byAccount) entry.second->resume();
}

void MessageBodyLoader::applicationWillSuspend() {
    // Set before the loaders are told, because the default environment's isSuspended and
    // isForeground read this flag, and the clients are sorted again below.
    applicationInBackground().store(true);
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    // Called as the application enters the background: priorities that
    // follow the foreground are taken again.
    for (auto& entry : l.byAccount) {
        entry.second->applicationWillSuspendLoader();
        entry.second->applicationDidChangeForeground();
    }
}

void MessageBodyLoader::applicationWillResume() {
    applicationInBackground().store(false);
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    for (auto& entry : l.byAccount) {
        entry.second->applicationWillResumeLoader();
        entry.second->applicationDidChangeForeground();
    }
}

// Does not wait for a running job: it polls with a zero timeout and returns false if something is
// still under way, so the caller can call again. The loaders are left paused.
bool MessageBodyLoader::endAllWork() {
    std::vector<std::shared_ptr<MessageBodyLoader>> all;
    {
        auto& l = loaders();
        std::lock_guard lock(l.mutex);
        // Copied under the mutex and worked on without it, so the registry is not locked while
        // this waits for the loaders' queues. The copies also keep each loader alive meanwhile.
        for (auto& entry : l.byAccount) all.push_back(entry.second);
    }
    bool ended = true;
    for (const auto& loader : all) {
        // Paused, the loader starts no further job once the one under way
        // reports back; a selection that raced the pause hands in its load
        // afterwards, which the next call cancels.
        loader->pause();
        loader->workQueue_->cancelAllInvocations();
        if (!loader->workQueue_->waitUntilIdle(dispatch::Duration::zero())) {
            ended = false;
            continue;
        }
        // The last job's end goes on on the loader's queue.
        loader->queue_->sync([] {});
        // Looked at a second time, because a block that was just drained may have submitted a
        // further job, as a finished selection does with its load.
        if (!loader->workQueue_->waitUntilIdle(dispatch::Duration::zero())) ended = false;
    }
    return ended;
}

void MessageBodyLoader::resetForTesting() {
    std::map<std::string, std::shared_ptr<MessageBodyLoader>> gone;
    {
        auto& l = loaders();
        std::lock_guard lock(l.mutex);
        // The swap moves the loaders out under the mutex; their destructors run when "gone" leaves
        // scope, with the mutex already free.
        gone.swap(l.byAccount);
    }
}

// ---------------------------------------------------------------------------
// Clients.

void MessageBodyLoader::nts_insertClient(ClientEntry entry) {
    // Like the other nts_ methods, this one runs on queue_, which is what protects the lists. A
    // client already queued is left alone, with the priority and ordering it was first added with.
    for (const auto& queued : clients_) {
        if (queued.address == entry.address) return;
    }
    auto at = std::lower_bound(clients_.begin(), clients_.end(), entry, mblClientComesFirst);
    // Kept as an index, because the insertion invalidates the iterator and the entry has been
    // moved from by the time it is logged.
    const size_t index = size_t(at - clients_.begin());
    clients_.insert(at, std::move(entry));
    logger().info("#BodyLoading client ADD: %@ %p idx: %lu count: %lu", clients_[index].className,
                  static_cast<const void*>(clients_[index].address), index, clients_.size());
}

void MessageBodyLoader::nts_removeClient(const MBLSingleMessageClient* client) {
    for (size_t i = 0; i < clients_.size(); ++i) {
        // The address is compared, not the weak reference: a client that removes itself from its
        // destructor can no longer be locked. An unknown address changes nothing.
        if (clients_[i].address != client) continue;
        // Taken out before the erase, which destroys the entry, and needed for the log line after
        // it.
        const std::string className = std::move(clients_[i].className);
        clients_.erase(clients_.begin() + long(i));
        logger().info("#BodyLoading client DEL: %@ %p idx: %lu count: %lu", className, static_cast<const void*>(client), i,
                      clients_.size());
        return;
    }
}

// Takes fresh priorities and orderings and rebuilds the list by insertion. Each entry is refreshed
// before it is placed, so the binary search only ever sees a list in correct order. A client that
// no longer exists keeps its old values until a selection removes it.
void MessageBodyLoader::nts_sortClients() {
    if (clients_.empty()) return;
    std::vector<ClientEntry> sorted;
    sorted.reserve(clients_.size());
    for (auto& entry : clients_) {
        if (auto client = entry.client.lock()) {
            entry.priority = client->priority();
            entry.ordering = client->ordering();
        }
        sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), entry, mblClientComesFirst), entry);
    }
    clients_ = std::move(sorted);
}

void MessageBodyLoader::addSingleMessageClient(const std::shared_ptr<MBLSingleMessageClient>& client) {
    if (!client) return;
    logger().debug("#BodyLoading addSingleMessageClient: before dispatch_async");
    // The snapshot of priority and ordering keeps the sorted queue stable
    // while the client's own values change.
    ClientEntry entry{client, client.get(), client->priority(), client->ordering(), client->message(),
                      mblClientClassName(*client)};
    // The block holds the loader strongly, so the addition is carried out even if the registry
    // lets go of the loader in between.
    auto self = shared_from_this();
    queue_->async([self, entry] {
        self->nts_insertClient(entry);
        // This flag asks for a pass and nts_start tries to begin one. With a job under way
        // nts_start does nothing, but the flag stays set and brings on another pass when the job
        // is done.
        self->shouldProcessQueues_ = true;
        self->nts_start();
    });
}

// Synchronous, so the client is out of the list when this returns, which a client calling from its
// destructor relies on. With "loading" given, the message becomes the current one in the same
// block that removes its client, leaving no moment at which isProcessingMessage finds neither.
void MessageBodyLoader::removeClient(const MBLSingleMessageClient* client, const mail::MFMailMessageRef* loading) {
    logger().debug("#BodyLoading removeSingleMessageClient: before dispatch_sync");
    runOnQueueSync([&] {
        nts_removeClient(client);
        if (loading) currentMessage_ = *loading;
        shouldProcessQueues_ = true;
        nts_start();
    });
}

size_t MessageBodyLoader::clientCount() {
    size_t n = 0;
    runOnQueueSync([&] { n = clients_.size(); });
    return n;
}

// ---------------------------------------------------------------------------
// New messages.

std::string MessageBodyLoader::mailboxKey(const mail::MFMailMessage& message) {
    auto mailbox = message.mailbox();
    // Messages without a mailbox share one key, and so are counted and culled together.
    return mailbox ? mailbox->URLString() : std::string(kNoMailbox);
}

// Three members must stay in step: newMessages_ keeps the order, newMessageSet_ the library IDs
// for quick lookup, and newMessageMailboxQuota_ the count per mailbox. Null messages and those
// already queued are skipped, so no ID is counted twice.
void MessageBodyLoader::nts_addMessages(const std::vector<mail::MFLibraryMessageRef>& messages) {
    bool added = false;
    for (const auto& message : messages) {
        if (!message || newMessageSet_.count(message->libraryID())) continue;
        newMessages_.push_back(message);
        newMessageSet_[message->libraryID()] = true;
        ++newMessageMailboxQuota_[mailboxKey(*message)];
        added = true;
    }
    if (added) {
        shouldProcessQueues_ = true;
        nts_start();
    }
}

void MessageBodyLoader::nts_removeNewMessages(const std::vector<mail::MFLibraryMessageRef>& messages) {
    std::set<uint32_t> gone;
    for (const auto& message : messages) {
        // Erasing from the set doubles as the test for being queued, so a repeated message lowers
        // the count once. With 7 and 9 queued for one mailbox, removing 7, 7, 9 takes the count
        // from 2 to 1, skips the second 7, then reaches 0.
        if (!message || !newMessageSet_.erase(message->libraryID())) continue;
        gone.insert(message->libraryID());
        auto quota = newMessageMailboxQuota_.find(mailboxKey(*message));
        // An entry is erased at zero, so the table lists just the mailboxes that have messages
        // waiting.
        if (quota != newMessageMailboxQuota_.end() && --quota->second == 0) newMessageMailboxQuota_.erase(quota);
    }
    std::erase_if(newMessages_, [&](const mail::MFLibraryMessageRef& m) { return gone.count(m->libraryID()) != 0; });
}

void MessageBodyLoader::messageFlagsChanged(const mail::MFLibraryNotification& note) {
    std::vector<mail::MFLibraryMessageRef> deleted;
    for (const auto& changed : note.messages) {
        if (!changed || !newMessageSet_.count(changed->libraryID())) continue;
        for (auto& queued : newMessages_) {
            if (queued->libraryID() != changed->libraryID()) continue;
            // The queued object is brought up to date, as it may be a different object from the
            // one in the notice that stands for the same stored message.
            queued->setMutableInfoFromMessage(*changed);
            if (queued->messageFlags() & mail::kMFMessageFlagDeleted) deleted.push_back(queued);
            break;
        }
    }
    // Removed after the loops, since removing inside them would change newMessages_ while it is
    // being walked.
    if (!deleted.empty()) nts_removeNewMessages(deleted);
}

void MessageBodyLoader::addMessages(const std::vector<mail::MFLibraryMessageRef>& messages) {
    logger().debug("#BodyLoading addMessages: before dispatch_async");
    auto self = shared_from_this();
    queue_->async([self, messages] { self->nts_addMessages(messages); });
}

bool MessageBodyLoader::isProcessingMessage(const mail::MFMailMessageRef& message) {
    bool processing = false;
    if (!message) return false;
    auto* library = dynamic_cast<const mail::MFLibraryMessage*>(message.get());
    // One stored message may be named by several objects (each read from
    // the library makes one): equal means the same library message.
    auto same = [&](const mail::MFMailMessageRef& other) {
        if (!other) return false;
        if (other == message) return true;
        auto* stored = dynamic_cast<const mail::MFLibraryMessage*>(other.get());
        return library && stored && stored->libraryID() == library->libraryID();
    };
    // Looks at the message being loaded, the new messages and the waiting clients in a single
    // block, so that a message moving from one to another is not missed. Messages on view that
    // have not been picked yet are not counted.
    runOnQueueSync([&] {
        if (same(currentMessage_)) processing = true;
        if (library && newMessageSet_.count(library->libraryID())) processing = true;
        for (const auto& entry : clients_) {
            if (same(entry.message)) processing = true;
        }
    });
    return processing;
}

// Creates the account's loader if need be. True means that the mailbox is now watched, not that
// anything has been loaded.
bool MessageBodyLoader::beginAddingNewMessagesOfMailbox(const mail::MailAccountRef& account,
                                                        const mail::MFMailboxUidRef& mailbox) {
    if (!account || !mailbox) return false;
    auto library = account->library();
    auto store = library ? library->storeForMailbox(*mailbox) : nullptr;
    if (!store) return false;
    auto loader = loaderForAccount(account);
    if (!loader) return false;
    loader->beginAddingNewMessagesForStore(store);
    return true;
}

void MessageBodyLoader::beginAddingNewMessagesForStore(const mail::MFMailMessageStoreRef& store) {
    if (!store || !store->mailbox()) return;
    std::weak_ptr<MessageBodyLoader> weak = weak_from_this();
    runOnQueueSync([&] {
        // Watches are counted per mailbox URL, and the observer is added with the first one. After
        // two begins and one stop the count is 1 and the mailbox is still watched.
        auto& watch = watchedUids_[store->mailbox()->URLString()];
        if (watch.first == 0) {
            watch.second.first = store;
            watch.second.second = store->addObserver([weak](const mail::MFLibraryNotification& note) {
                if (note.name != mail::MailMessageStoreMessagesAdded) return;
                if (auto self = weak.lock()) self->addMessages(note.messages);
            });
        }
        ++watch.first;
    });
}

void MessageBodyLoader::stopAddingNewMessagesForStore(const mail::MFMailMessageStoreRef& store) {
    if (!store || !store->mailbox()) return;
    runOnQueueSync([&] {
        auto it = watchedUids_.find(store->mailbox()->URLString());
        if (it == watchedUids_.end()) return;
        if (--it->second.first == 0) {
            // The observer is removed from the store it was added to, which may be a different
            // object from the one passed in, as the two are matched by URL.
            if (it->second.second.first) it->second.second.first->removeObserver(it->second.second.second);
            watchedUids_.erase(it);
        }
    });
}

size_t MessageBodyLoader::newMessageCount() {
    size_t n = 0;
    runOnQueueSync([&] { n = newMessages_.size(); });
    return n;
}

void MessageBodyLoader::userViewingMessages(const std::vector<mail::MFLibraryMessageRef>& messages) {
    auto self = shared_from_this();
    queue_->async([self, messages] {
        // Replaces the whole list. An empty list is stored as well but starts no pass. These
        // messages come last: a selection turns to them when neither a client nor a new message
        // was chosen.
        self->userViewingMessages_ = messages;
        if (!messages.empty()) {
            self->shouldProcessQueues_ = true;
            self->nts_start();
        }
    });
}

void MessageBodyLoader::userStoppedViewingMessages() {
    auto self = shared_from_this();
    queue_->async([self] { self->userViewingMessages_.reset(); });
}

// ---------------------------------------------------------------------------
// Network, pausing, power.

void MessageBodyLoader::enableNetworkFetching() {
    logger().debug("#BodyLoading enableNetworkFetching: before dispatch_async");
    auto self = shared_from_this();
    queue_->async([self] {
        // Disables nest, and each needs its own enable: after two disables and one enable the
        // count is 1 and fetching stays off. A surplus enable is logged and brought back to 0, so
        // that it cannot cancel out a later disable.
        if (--self->noNetworkFetching_ < 0) {
            logger().error("#BodyLoading ERROR: _noNetworkFetching went negative.");
            self->noNetworkFetching_ = 0;
        }
        if (self->noNetworkFetching_ == 0) {
            self->shouldProcessQueues_ = true;
            self->nts_start();
        }
    });
}

void MessageBodyLoader::disableNetworkFetching() {
    logger().debug("#BodyLoading disableNetworkFetching: before dispatch_async");
    auto self = shared_from_this();
    queue_->async([self] {
        ++self->noNetworkFetching_;
        // Also stops the load under way. If that was a message load, its end puts the message back
        // at the front of the list; a client load is not queued again. Selection and cull jobs
        // leave currentMonitor_ empty and run on.
        if (self->noNetworkFetching_ > 0 && self->currentMonitor_ && !self->currentMonitor_->shouldCancel())
            self->currentMonitor_->cancel();
    });
}

// Needs both a zero count and an available data connection. Jobs call it from the worker, so it
// fetches the count by way of the queue.
bool MessageBodyLoader::networkFetchingAllowed() {
    int counter = 0;
    runOnQueueSync([&] { counter = noNetworkFetching_; });
    return counter == 0 && mail::MFNetworkController::sharedInstance().isDataAvailable();
}

// A flag, not a count: pausing twice is undone by one resume. The job under way is not cancelled;
// the pause shows when the queue next tries to begin a pass.
void MessageBodyLoader::pause() {
    int expected = 0;
    paused_.compare_exchange_strong(expected, 1);
}

void MessageBodyLoader::resume() {
    int expected = 1;
    // Does nothing unless the loader was paused, so a stray resume starts no pass.
    if (!paused_.compare_exchange_strong(expected, 0)) return;
    auto self = shared_from_this();
    queue_->async([self] {
        self->shouldProcessQueues_ = true;
        self->nts_start();
    });
}

void MessageBodyLoader::applicationWillSuspendLoader() {
    runOnQueueSync([&] {
        std::lock_guard lock(lock_);
        // Only a running loader asks for background networking here. One that starts or stops
        // later, while in the background, does so through setIsRunning.
        if (isRunning_ && environment().setUsesBackgroundNetwork) environment().setUsesBackgroundNetwork(true);
    });
}

void MessageBodyLoader::applicationWillResumeLoader() {
    runOnQueueSync([&] {
        {
            std::lock_guard lock(lock_);
            if (isRunning_ && environment().setUsesBackgroundNetwork) environment().setUsesBackgroundNetwork(false);
        }
        // Cleared before resume below, so the application's return also ends a pause that followed
        // an expired assertion, whether or not its time is up.
        nts_clearResumeTime();
    });
    resume();
}

void MessageBodyLoader::applicationDidChangeForeground() {
    runOnQueueSync([&] { nts_sortClients(); });
}

// Forgets the end time and logs that it did; paused_ is left as it is, so lifting the pause is up
// to the caller.
void MessageBodyLoader::nts_clearResumeTime() {
    if (!resumeTime_) return;
    logger().info("#BodyLoading MBL cancelledExpiration: 1, resumeTimeWas: %f", *resumeTime_);
    mail::MFPowerController::powerLog(kMBLPowerLogEvent, prim::dict({{"cancelledExpiration", 1},
                                                                     {"resumeTimeWas", mblDate(*resumeTime_)}}));
    resumeTime_.reset();
}

void MessageBodyLoader::nts_cancelSleepIfNeeded() {
    // With a resume time of 5000, nothing happens at 4999 and the pause is lifted at 5000. A pause
    // without a resume time is not touched and waits for resume.
    if (resumeTime_ && *resumeTime_ <= environment().now()) {
        logger().info("#BodyLoading cancel sleep");
        nts_clearResumeTime();
        paused_.store(0);
    }
}

void MessageBodyLoader::assertionDidExpire() {
    if (letteraid::MFIsInternalDevice()) {
        // Why the assertion ran out is what the developers need: every
        // loader's state, and the threads as they were.
        logger().error("%@", mail::MFDiagnostics::sharedController().copyDiagnosticInformation());
        crashreporter::writeStackshot("MBL: power assertion timeout", 0);
    }
    runOnQueueSync([&] {
        // The worker may still be inside the load, so it is asked to stop through its monitor. The
        // loader then forgets monitor and message at once, without waiting for the job to end.
        if (currentMonitor_) currentMonitor_->cancel();
        currentMonitor_.reset();
        currentMessage_.reset();
        if (isWaitingForTask_) {
            // The job's end, still on its way, is ignored by its generation.
            ++jobGeneration_;
            isWaitingForTask_ = false;
        }
        // An earlier end time is logged as cancelled before the new one is set, so the pause
        // counts from the latest expiry.
        nts_clearResumeTime();
        resumeTime_ = environment().now() + kAssertionTimeoutPause;
        logger().info("#BodyLoading assertionDidExpire: pausing until %@", mblDate(*resumeTime_)->description());
        mail::MFPowerController::powerLog(kMBLPowerLogEvent, prim::dict({{"assertionDidExpire", 1},
                                                                         {"resumeTime", mblDate(*resumeTime_)}}));
        // Paused before running is switched off: a pass asked for from now on is refused by
        // nts_start until the pause is over.
        pause();
        setIsRunning(false);
    });
}

void MessageBodyLoader::systemDidWake() {
    auto self = shared_from_this();
    queue_->async([self] { self->nts_cancelSleepIfNeeded(); });
}

std::optional<double> MessageBodyLoader::resumeTime() {
    std::optional<double> t;
    runOnQueueSync([&] { t = resumeTime_; });
    return t;
}

void MessageBodyLoader::setIsRunning(bool running) {
    logger().debug("#BodyLoading _setIsRunning: begin; running = %@", running ? "YES" : "NO");
    std::lock_guard lock(lock_);
    // Acts on changes alone, so nts_start may call this with true on every pass without retaining
    // the assertion again.
    if (isRunning_ == running) return;
    isRunning_ = running;
    const bool background = environment().isSuspended();
    logger().debug("#BodyLoading _setIsRunning: isSuspended = %@", background ? "YES" : "NO");
    mail::MFPowerController::powerLog(kMBLPowerLogEvent, prim::dict({{"running", running ? "YES" : "NO"},
                                                                     {"background", background ? "YES" : "NO"}}));
    auto& power = mail::MFPowerController::sharedInstance();
    // The assertion is held just while the loader runs. Its own flag keeps retain and release
    // paired, also with the release in the destructor.
    if (running && !holdingPowerAssertion_) {
        power.retainAssertionWithIdentifier(kPowerAssertion);
        holdingPowerAssertion_ = true;
    } else if (!running && holdingPowerAssertion_) {
        power.releaseAssertionWithIdentifier(kPowerAssertion);
        holdingPowerAssertion_ = false;
    }
    if (background && environment().setUsesBackgroundNetwork) environment().setUsesBackgroundNetwork(running);
    if (!running) {
        logStats(true);
        // Wakes the caller in waitUntilNotRunning, if there is one.
        if (waitReply_) waitReply_->signal();
    }
}

bool MessageBodyLoader::isRunning() {
    std::lock_guard lock(lock_);
    return isRunning_;
}

void MessageBodyLoader::waitUntilNotRunning() {
    // Lets the blocks already queued run first. Work added just before this call has then had its
    // chance to switch running on, and is waited for. For the same reason this must not be called
    // on the loader's own queue, which would wait for itself.
    queue_->sync([] {
        logger().debug("#BodyLoading _blockingMessage: begin");
        logger().debug("#BodyLoading _blockingMessage: end");
    });
    dispatch::SemaphorePtr wait;
    {
        std::lock_guard lock(lock_);
        if (!isRunning_) return;
        // There is room for one waiter; a second one at the same time ends the process.
        if (waitReply_) {
            std::fprintf(stderr, "MessageBodyLoader::waitUntilNotRunning: !_waitReply\n");
            std::abort();
        }
        waitReply_ = dispatch::Semaphore::create(0);
        wait = waitReply_;
    }
    // Waits without the lock, since setIsRunning needs it to reach the signal. The local reference
    // keeps the semaphore alive during the wait.
    wait->wait();
    std::lock_guard lock(lock_);
    waitReply_.reset();
}

std::string MessageBodyLoader::copyDiagnosticInformation() {
    std::string out;
    runOnQueueSync([&] {
        // Holds just the lines made of fixed text and numbers. The account identifier and the
        // mailbox URLs can be of any length and are appended as strings, so they are not cut off.
        char line[256];
        out += "\n==== Message Body Loader ====\n";
        out += "  Account         : " + accountIdentifier_ + "\n";
        {
            std::lock_guard lock(lock_);
            std::snprintf(line, sizeof line, "  Running         : %d\n", isRunning_ ? 1 : 0);
        }
        out += line;
        out += std::string("  Paused          : ") + (isPaused() ? "YES" : "NO") + "\n";
        if (resumeTime_) out += "  Paused until    : " + mblDate(*resumeTime_)->description() + "\n";
        out += std::string("  Network Fetching: ") + (noNetworkFetching_ ? "NO" : "YES") + "\n";
        std::snprintf(line, sizeof line, "  Client Count    : %lu\n  Messages Count  : %lu\n", clients_.size(),
                      newMessages_.size());
        out += line;
        out += "  Mailbox Quotas  : {";
        for (const auto& [key, count] : newMessageMailboxQuota_) out += " " + key + " (" + std::to_string(count) + ")";
        out += " }\n  Watched Uids    : {";
        for (const auto& [key, watch] : watchedUids_) out += " " + key + " (" + std::to_string(watch.first) + ")";
        std::snprintf(line, sizeof line, " }\n  Current Monitor : %p\n  Waiting for task: %d\n",
                      static_cast<const void*>(currentMonitor_.get()), isWaitingForTask_ ? 1 : 0);
        out += line;
    });
    return out;
}

// ---------------------------------------------------------------------------
// The state machine.

void MessageBodyLoader::nts_start() {
    // With this user default set no pass starts at all. A job already under way is not affected.
    if (gnd::GndUserDefaults::standardUserDefaults().boolForKey("DisableBodyFetches")) return;
    nts_cancelSleepIfNeeded();
    // Callers set shouldProcessQueues_ first; without it the pass ends at once and the loader
    // stops running. While a job is out this does nothing, as the job's end carries the work on.
    if (!isWaitingForTask_ && paused_.load() == 0) {
        setIsRunning(true);
        nts_tryProcessingQueues();
    }
}

// Hands one job to the worker. "run" is called there, while "ended" follows when the invocation
// lets go of the JobEnd, even if "run" never took place. With "load" the job can be cancelled and
// its monitor becomes the current one; selections and culls have none.
void MessageBodyLoader::submit(std::function<void()> run, std::function<void()> ended, bool load) {
    auto end = std::make_shared<JobEnd>(std::move(ended));
    auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        std::move(run), end, "MessageBodyLoader", load ? kLowInvocationPriority : kSelectionInvocationPriority, load);
    if (load) {
        invocation->monitor()->setPriority(kLoadMonitorPriority);
        currentMonitor_ = invocation->monitor();
    }
    // Leaves the invocation as the holder of the JobEnd. A reference kept here could delay the end
    // until this method returns.
    end.reset();
    isWaitingForTask_ = true;
    workQueue_->addInvocation(std::move(invocation));
}

// Begins one pass, or stops the loader when it is paused or nothing has asked for a pass. It must
// not be called with a job out, since the states below assume a single job.
void MessageBodyLoader::nts_tryProcessingQueues() {
    if (isWaitingForTask_) {
        std::fprintf(stderr, "MessageBodyLoader: should not try to process queues while we're running a task.\n");
        std::abort();
    }
    if (paused_.load() != 0) {
        logger().debug("#BodyLoading _tryProcessingQueues: setting _shouldProcessQueues = NO because MBL is paused");
        shouldProcessQueues_ = false;
        setIsRunning(false);
        return;
    }
    if (!shouldProcessQueues_) {
        setIsRunning(false);
        return;
    }
    // Cleared before the work, not after: whatever is added during the pass sets it again and so
    // gets a pass of its own. If nothing does and nothing is loaded, the next call finds it false
    // and the loader stops.
    shouldProcessQueues_ = false;
    bool cull = false;
    // One mailbox over the trigger is enough, and the cull then goes through the new messages of
    // all mailboxes.
    for (const auto& [mailbox, count] : newMessageMailboxQuota_) cull = cull || count > kCullTrigger;
    std::weak_ptr<MessageBodyLoader> weak = weak_from_this();
    if (cull) {
        logger().info("#BodyLoading _tryProcessingQueues: about to cull messages");
        const uint64_t generation = jobGeneration_;
        auto messages = newMessages_;
        // The worker fills this list and the queue reads it after the job has ended, so the two
        // never touch it at the same time.
        auto culled = std::make_shared<std::vector<mail::MFLibraryMessageRef>>();
        submit(
            [weak, messages, culled] {
                if (auto self = weak.lock()) *culled = self->runCull(messages);
            },
            [weak, generation, culled] {
                auto self = weak.lock();
                if (!self) return;
                self->queue_->async([self, generation, culled] {
                    // Done even when the job has been overtaken: the messages are surplus either
                    // way, and any no longer queued are skipped.
                    self->nts_removeNewMessages(*culled);
                    if (!self->isWaitingForTask_ || generation != self->jobGeneration_) {
                        logger().info("#BodyLoading _finishedCullingMessageList was called but _isWaitingForTask was NO");
                        return;
                    }
                    self->isWaitingForTask_ = false;
                    self->nts_getNextClientOrMessage();
                });
            },
            false);
        return;
    }
    bool running = false;
    {
        std::lock_guard lock(lock_);
        running = isRunning_;
    }
    if (running) {
        nts_getNextClientOrMessage();
    } else {
        logger().info("#BodyLoading should be running at this point.");
    }
}

void MessageBodyLoader::nts_getNextClientOrMessage() {
    std::weak_ptr<MessageBodyLoader> weak = weak_from_this();
    const uint64_t generation = jobGeneration_;
    // The selection works on copies, as the lists belong to the queue and may change while the
    // worker reads them.
    auto clients = clients_;
    auto messages = newMessages_;
    auto viewing = userViewingMessages_.value_or(std::vector<mail::MFLibraryMessageRef>{});
    auto result = std::make_shared<Selection>();
    submit(
        [weak, clients, messages, viewing, result] {
            if (auto self = weak.lock()) *result = self->runSelection(clients, messages, viewing);
        },
        [weak, generation, result] {
            auto self = weak.lock();
            if (!self) return;
            self->queue_->async([self, generation, result]() mutable {
                self->nts_selectionFinished(generation, *result);
                // The selection may hold the last hold on a client, which
                // then removes itself from the loader: let it go here, where
                // the loader's queue is the current one, not after the block.
                result.reset();
            });
        },
        false);
}

void MessageBodyLoader::nts_selectionFinished(uint64_t generation, const Selection& selection) {
    // Both tests are needed. Say a selection goes out with generation 4, the assertion expires and
    // makes it 5, and a new job is submitted: isWaitingForTask_ is true again, but the old end
    // reports 4 and is ignored, so it cannot pass for the new job's end.
    if (!isWaitingForTask_ || generation != jobGeneration_) {
        // An overtaken selection's client is not going to be loaded.
        if (selection.client && !currentMonitor_ && currentMessage_ == selection.clientMessage) currentMessage_.reset();
        logger().info("#BodyLoading _getNextClientOrMessageFinished was called but _isWaitingForTask was NO");
        return;
    }
    isWaitingForTask_ = false;
    if (currentMonitor_) {
        std::fprintf(stderr, "MessageBodyLoader: should not have a current monitor at this point.\n");
        std::abort();
    }
    std::weak_ptr<MessageBodyLoader> weak = weak_from_this();
    if (selection.client || selection.message) {
        auto holder = std::make_shared<std::shared_ptr<mail::MFActivityMonitor>>();
        auto requeue = std::make_shared<mail::MFLibraryMessageRef>();
        auto client = selection.client;
        auto message = selection.message;
        auto clientMessage = selection.clientMessage;
        // A client goes before a message. The current message is set before the load is submitted,
        // so isProcessingMessage answers true while the job still waits for the worker.
        currentMessage_ = client ? clientMessage : message;
        submit(
            [weak, client, clientMessage, message, requeue] {
                auto self = weak.lock();
                if (!self) return;
                auto monitor = mail::MFActivityMonitor::currentMonitor();
                if (client) {
                    self->runClientLoad(client, clientMessage, monitor);
                } else {
                    self->runMessageLoad(message, monitor);
                }
            },
            [weak, generation, message, requeue, clientLoad = client != nullptr] {
                auto self = weak.lock();
                if (!self) return;
                self->queue_->async([self, generation, message, clientLoad] {
                    // A cancelled message load is tried again first.
                    mail::MFLibraryMessageRef again;
                    // Concerns messages without a client. The monitor is still that of this load,
                    // because nts_loadFinished, which clears it, has not run yet.
                    if (message && self->currentMonitor_ && self->currentMonitor_->shouldCancel()) again = message;
                    self->nts_loadFinished(generation, clientLoad, again);
                });
            },
            true);
        return;
    }
    // Nothing was chosen, perhaps for want of a network. Another pass follows if something was
    // added or removed meanwhile; otherwise the loader stops running.
    nts_tryProcessingQueues();
}

void MessageBodyLoader::nts_loadFinished(uint64_t generation, bool clientLoad, const mail::MFLibraryMessageRef& requeue) {
    if (!isWaitingForTask_ || generation != jobGeneration_) {
        if (clientLoad)
            logger().info("#BodyLoading _clientLoadFinished was called but _isWaitingForTask was NO");
        else
            logger().info("#BodyLoading _messageLoadFinished was called but _isWaitingForTask was NO");
        return;
    }
    if (!currentMonitor_) {
        std::fprintf(stderr, "MessageBodyLoader: should have a current monitor at this point.\n");
        std::abort();
    }
    // The load's error, if it moved any bytes, was logged with its figures.
    if (requeue && !newMessageSet_.count(requeue->libraryID())) {
        // Goes to the front, to be the first new message looked at, and the three members for new
        // messages are updated together. A message from the viewing list ends up among the new
        // ones this way.
        newMessages_.insert(newMessages_.begin(), requeue);
        newMessageSet_[requeue->libraryID()] = true;
        ++newMessageMailboxQuota_[mailboxKey(*requeue)];
    }
    // Must be cleared before the next pass, since nts_selectionFinished aborts if it still finds a
    // monitor.
    currentMonitor_.reset();
    currentMessage_.reset();
    isWaitingForTask_ = false;
    // Each finished load asks for another pass, which is how the lists are worked off one by one.
    // The chain ends with a selection that finds nothing.
    shouldProcessQueues_ = true;
    nts_tryProcessingQueues();
}

// ---------------------------------------------------------------------------
// Jobs, on the invocation queue's worker.

MessageBodyLoader::Selection MessageBodyLoader::runSelection(const std::vector<ClientEntry>& clients,
                                                             const std::vector<mail::MFLibraryMessageRef>& messages,
                                                             const std::vector<mail::MFLibraryMessageRef>& viewing) {
    auto& env = environment();
    auto shouldStop = [&] {
        if (!networkFetchingAllowed()) return true;
        // In the background with battery saver on, loading waits for the charger. Either condition
        // alone does not stop it.
        return env.isSuspended() && mail::MFPowerController::sharedInstance().isBatterySaverModeEnabled() &&
               !env.isPluggedIn();
    };
    Selection selection;
    bool stop = shouldStop();
    const auto active = activeAccountIdentifiers();
    for (const auto& entry : clients) {
        auto client = entry.client.lock();
        if (!client) {
            removeSingleMessageClient(entry.address);
            continue;
        }
        auto message = entry.message;
        auto* stored = dynamic_cast<const mail::MFLibraryMessage*>(message.get());
        // A message that is not from the library has nothing to download as far as this test goes,
        // so its client is served even while loading is stopped.
        const bool local = !stored || stored->isMessageContentsLocallyAvailable();
        if (stop && !local) continue;
        // Background clients give way as long as new messages are waiting, and stay in the list
        // for a later pass.
        if (entry.priority == kMBLBackgroundClientPriority && !messages.empty()) continue;
        if (message && !isInactiveAccount(active, *message)) {
            // Current from the moment it leaves the queue: until the load
            // job starts, isProcessingMessage would otherwise deny it.
            removeClient(entry.address, &message);
            selection.client = client;
            selection.clientMessage = message;
        } else {
            removeSingleMessageClient(entry.address);
        }
        // Asked again, because the network or power state may have changed while the client was
        // being removed.
        stop = shouldStop();
        if (selection.client) return selection;
    }
    // Clients with local content were served above even when stopped. New messages are not looked
    // at then, and stay queued.
    if (stop) return selection;

    std::vector<mail::MFLibraryMessageRef> collected;
    for (const auto& message : messages) {
        // Every message looked at leaves the list, chosen or not. In the background, with A from
        // an inactive account, B in a sent mailbox, then C and D from active ones, A and B are
        // dropped, C is chosen and D stays queued.
        collected.push_back(message);
        auto mailbox = message->mailbox();
        if (!env.isForeground() && mailbox && mail::MFMailboxUid::isSentMailboxType(mailbox->type())) continue;
        if (!isInactiveAccount(active, *message)) {
            selection.message = message;
            break;
        }
    }
    if (!collected.empty()) {
        auto self = shared_from_this();
        // Sent to the queue before this job ends, and so ahead of the block that handles the job's
        // end. The chosen message is off the list by the time its load is submitted.
        queue_->async([self, collected] { self->nts_removeNewMessages(collected); });
    }
    if (selection.message || shouldStop()) return selection;

    std::vector<mail::MFLibraryMessageRef> seen;
    for (const auto& message : viewing) {
        seen.push_back(message);
        if (!isInactiveAccount(active, *message)) {
            selection.message = message;
            break;
        }
    }
    if (!seen.empty()) {
        auto self = shared_from_this();
        queue_->async([self, seen] {
            // The user may have stopped viewing, or moved on to other messages, since the copy was
            // made. The present list is therefore filtered by object, not overwritten with what
            // was left of the old one.
            if (!self->userViewingMessages_) return;
            std::set<const mail::MFLibraryMessage*> gone;
            for (const auto& m : seen) gone.insert(m.get());
            std::erase_if(*self->userViewingMessages_,
                          [&](const mail::MFLibraryMessageRef& m) { return gone.count(m.get()) != 0; });
        });
    }
    return selection;
}

// Returns the messages to drop, leaving the newest kCullKeep of each mailbox. The list is taken by
// value, so sorting it does not disturb the order of the queue's own list. Messages with equal
// dates keep their order, so the one queued earlier is kept first.
std::vector<mail::MFLibraryMessageRef> MessageBodyLoader::runCull(std::vector<mail::MFLibraryMessageRef> messages) {
    std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
        return a->dateReceived() > b->dateReceived();
    });
    std::map<std::string, size_t> perMailbox;
    std::vector<mail::MFLibraryMessageRef> culled;
    for (const auto& message : messages) {
        // The count includes the message at hand. If kCullKeep were 2, a mailbox with five
        // messages would keep the first two and return the three oldest.
        if (++perMailbox[mailboxKey(*message)] > kCullKeep) culled.push_back(message);
    }
    return culled;
}

// Serves one client on the worker, reporting success or failure for each kind of content it asked
// for. The summary part and the full part are independent, and a client that wants both hears
// about each.
void MessageBodyLoader::runClientLoad(const std::shared_ptr<MBLSingleMessageClient>& client,
                                      const mail::MFMailMessageRef& message,
                                      const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
    const bool wantsSummary = client->wantsContentsOfType(0);
    const bool wantsFull = client->wantsContentsOfType(1);
    const bool wantsScan = client->wantsContentsOfType(2);
    auto stored = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
    auto& power = mail::MFPowerController::sharedInstance();
    const std::string assertion = "com.corvex.quillon.messagebodyloader_job.client." + mblClientClassName(*client);
    // Held for this job besides the loader's own assertion, under a name with the client's class.
    // There is no return before the release at the end, which keeps the two paired.
    power.retainAssertionWithIdentifier(assertion);
    const auto start = loadStart(*monitor);
    if (wantsSummary || wantsScan) {
        std::optional<std::string> summary = message->summary();
        bool built = false;
        if (!summary) {
            summary = copySummaryForMessage(stored, true);
            // True just for a summary made here and not empty, as opposed to one the message
            // already had. It decides on the address scan below.
            built = summary && !summary->empty();
        }
        const auto error = monitor->error();
        // A signature that does not verify still leaves the text readable.
        const bool signatureError = error && error->is(kMFMessageErrorDomain, kMBLSignatureErrorCode);
        // No summary at all means the body is not at hand (its download
        // failed, or another load of it has not finished): that is a
        // failure the client may retry, not a message without content.
        const bool success = !monitor->shouldCancel() && (!error || signatureError) && summary.has_value();
        if (success) {
            // Stored before the client is told, so a client that asks the message for its summary
            // in the callback finds it.
            if (!message->summary()) message->setSummary(*summary);
            client->notifyContentsAvailableForMessage(*summary, message);
            const bool unread = !(message->messageFlags() & mail::kMFMessageFlagRead);
            // A client that wants the scan gets it for read messages and existing summaries too.
            // Otherwise only a newly made summary of an unread message is scanned, so that the
            // same text is not scanned again at each load. Junk and trash are left out in both
            // cases.
            if ((wantsScan || (built && unread)) && summary && !isJunkOrTrash(*message) && stored &&
                environment().scanAddresses)
                environment().scanAddresses(*summary, stored);
        } else {
            client->notifyContentsUnavailableForMessageError(message, true);
        }
    }
    if (wantsFull && stored) {
        mail::MFMessageViewingContext context(stored, mail::MFAttachmentManager::defaultManager());
        context.loadAsHTML(true);
        // Success is judged by whether the contents are now stored locally, not by what the load
        // returned.
        if (!monitor->shouldCancel() && stored->isMessageContentsLocallyAvailable())
            client->notifyFullMessageContentsAvailableForMessage(message);
        else
            client->notifyFullMessageContentsUnavailableForMessageError(message, true);
    }
    recordStats(*message, *monitor, start);
    power.releaseAssertionWithIdentifier(assertion);
}

// Loads a message nobody is waiting for. There is no client to tell, so the results are the
// contents and the summary left with the message.
void MessageBodyLoader::runMessageLoad(const mail::MFLibraryMessageRef& message,
                                       const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
    auto& power = mail::MFPowerController::sharedInstance();
    const std::string assertion = "com.corvex.quillon.messagebodyloader_job.message";
    power.retainAssertionWithIdentifier(assertion);
    const auto start = loadStart(*monitor);
    // Contents already at hand are not loaded again, and the usage counter is left alone; a
    // missing summary is still made below.
    if (!message->isMessageContentsLocallyAvailable()) {
        mail::MFMessageViewingContext context(message, mail::MFAttachmentManager::defaultManager());
        context.loadAsHTML(true);
        counterlog::addValueForScalarKey(kReceivedMessagesLoadedCounter, 1);
    }
    // An existing summary is left as it is and not scanned again. Stricter than runClientLoad: any
    // error on the monitor, a signature error included, keeps the new summary from being stored.
    if (!message->summary() && !monitor->shouldCancel()) {
        auto summary = copySummaryForMessage(message, true);
        // Kept only when made: an empty one stored for a body not at hand
        // would stand for good as "no content".
        if (summary && !monitor->error() && !monitor->shouldCancel()) {
            message->setSummary(*summary);
            const bool unread = !(message->messageFlags() & mail::kMFMessageFlagRead);
            if (summary && !summary->empty() && unread && !isJunkOrTrash(*message) && environment().scanAddresses)
                environment().scanAddresses(*summary, message);
        }
    }
    recordStats(*message, *monitor, start);
    power.releaseAssertionWithIdentifier(assertion);
}

// Notes the monitor's byte counts and the time before the load, so that recordStats can report
// this load's share alone. The steady clock is not affected when the system time is changed.
MessageBodyLoader::LoadStart MessageBodyLoader::loadStart(const mail::MFActivityMonitor& monitor) {
    return {std::chrono::steady_clock::now(), monitor.bytesRead(), monitor.bytesWritten()};
}

void MessageBodyLoader::recordStats(const mail::MFMailMessage& message, const mail::MFActivityMonitor& monitor,
                                    const LoadStart& start) {
    // The counts are unsigned, so the start is capped at the present value. From 500 to 800 gives
    // 300; if the count had dropped to 200, the result would be 200 - 200 = 0 and not a huge
    // number.
    const uint64_t rx = monitor.bytesRead() - std::min(start.read, monitor.bytesRead());
    const uint64_t tx = monitor.bytesWritten() - std::min(start.written, monitor.bytesWritten());
    // A load that moved no bytes, such as one served from local contents, leaves no log line and
    // no entry in the table.
    if (rx < 1 && tx < 1) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start.at).count();
    const auto* stored = dynamic_cast<const mail::MFLibraryMessage*>(&message);
    logger().info("#BodyLoading account=%@; lid=%u; duration=%.2fs; tx=%d; rx=%d; wifi=%@", accountIdentifier_,
                  stored ? stored->libraryID() : 0u, seconds, static_cast<int>(tx), static_cast<int>(rx),
                  mail::MFNetworkController::sharedInstance().isFatPipe() ? "YES" : "NO");
    if (auto error = monitor.error())
        logger().error("#BodyLoading an error occurred while loading message: %{public}@", error->description());
    auto self = shared_from_this();
    // The table belongs to the queue. Sent from within the job, this block is queued ahead of the
    // job's end, so the bytes are counted before the loader can stop and log its totals.
    queue_->async([self, bytes = rx + tx] { self->bytesPerAccount_[self->accountIdentifier_] += bytes; });
}

// With reset the totals start again from zero, so each run of the loader reports its own traffic.
// setIsRunning calls this with lock_ held, so nothing in here may take that lock.
void MessageBodyLoader::logStats(bool reset) {
    // Runs where the loader stops running; the table is the queue's.
    auto log = [this, reset] {
        for (const auto& [account, bytes] : bytesPerAccount_) {
            logger().info("#BodyLoading account=%@; tx+rx=%@", account, std::to_string(bytes));
            logger().info("#Power MBL account=%{public}s tx+rx=%llu", account, static_cast<unsigned long long>(bytes));
            mail::MFPowerController::powerLog(kMBLPowerLogEvent, prim::dict({{"account", account}, {"tx+rx", bytes}}));
        }
        if (reset) bytesPerAccount_.clear();
    };
    if (queue_->isCurrent()) {
        log();
    } else {
        auto self = shared_from_this();
        // The inner function refers to the loader by a plain pointer; the strong reference
        // captured beside it keeps the loader alive until the block has run.
        queue_->async([self, log] { log(); });
    }
}

} // namespace tessel::quillon
