/*
 * Runs one mail search for a remote client and sends the matches back in groups. handleCall
 * unpacks the request, findMessageDataMatchingCriterionOptions checks it and converts the
 * criterion, and start, straight away or after a mail fetch, queues _backgroundSearch. That either
 * scans the library or drives the list model, whose callbacks deliver rows while the background
 * search waits. Both paths feed a _MFDSearchResultsQueue, which turns messages into records for
 * foundResults, and a call without records closes the search. State shared between these threads
 * sits behind mu_, with stopped_ as an atomic beside it; the criterion must be stored before start
 * runs.
 */
#include "mail/app/services/exported/mfd_search.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/model/source_search_context.h"
#include "mail/app/search/library_search_source.h"
#include "mail/app/background/message_url.h"
#include "mail/app/services/server/mf_services_support.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_url.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_message_content.h"

namespace tessel::quillon {

namespace {

constexpr const char* kToHeaderKey = "to";
constexpr int kAutoFetchTypeSearch = 125;
constexpr int kSearchPriority = 14;
// Deeper criteria than this are not a search anyone builds: refused rather
// than walked.
constexpr int kMaximumCriterionDepth = 32;

prim::Ref<prim::Error> searchError(MFDSearchError code, std::string message) {
    return prim::Error::make(postdesk::PDMailSearchErrorDomain, code, std::move(message));
}

std::optional<std::string> stringValue(const prim::Ref<prim::Value>& v) {
    if (auto s = prim::cast<prim::String>(v)) return s->value();
    return std::nullopt;
}

// Contains / does not contain, the only qualifiers the text criteria take.
std::optional<int> textQualifier(const std::string& qualifier) {
    if (qualifier == postdesk::PDCriterionQualifierContains) return mail::kMFCriterionQualifierContains;
    if (qualifier == postdesk::PDCriterionQualifierDoesNotContain) return mail::kMFCriterionQualifierDoesNotContain;
    return std::nullopt;
}

// Takes either a URL value or a plain string holding one. Anything else gives null, which makes a
// message or conversation reference unsupported.
gnd::GndURLRef urlValue(const prim::Ref<prim::Value>& v) {
    if (auto u = prim::cast<gnd::GndURLValue>(v)) return gnd::GndURL::URLWithString(u->text());
    if (auto s = prim::cast<prim::String>(v)) return gnd::GndURL::URLWithString(s->value());
    return nullptr;
}

// Recursive, and all or nothing: a null from one nested element makes the whole criterion null, so
// a search never runs with part of its conditions dropped. The top level has depth 0, so depths 0
// to 32 are converted and an element at depth 33 is refused.
mail::MFMessageCriterionRef convert(const prim::Ref<prim::Value>& value, int depth) {
    using namespace postdesk;
    auto d = prim::cast<prim::Dictionary>(value);
    if (!d || depth > kMaximumCriterionDepth) return nullptr;
    const auto type = d->getString(PDCriterionKeyType);
    if (!type) return nullptr;
    const std::string qualifier = d->getString(PDCriterionKeyQualifier).value_or("");
    const prim::Ref<prim::Value> v = d->get(PDCriterionKeyValue);

    if (*type == _PDCriterionTypeComplex) {
        auto elements = prim::cast<prim::Array>(v);
        if (!elements) return nullptr;
        // The qualifier must name one of the two ways of joining; a missing one became an empty
        // string above and is compared like the rest. An empty element list is not refused here
        // and gives a compound of no criteria.
        const bool all = qualifier == _PDCriterionQualifierAllRequired;
        if (!all && qualifier != _PDCriterionQualifierNotAllRequired) return nullptr;
        std::vector<mail::MFMessageCriterionRef> converted;
        for (const auto& element : *elements) {
            auto c = convert(element, depth + 1);
            if (!c) return nullptr;
            converted.push_back(std::move(c));
        }
        return all ? mail::MFMessageCriterion::andCompoundCriterionWithCriteria(std::move(converted))
                   : mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(converted));
    }
    if (*type == PDCriterionTypeReceivedDate) {
        auto date = prim::cast<prim::Date>(v);
        if (!date) return nullptr;
        int q;
        if (qualifier == PDCriterionQualifierGreaterThan) q = mail::kMFCriterionQualifierIsGreaterThanOrEqual;
        else if (qualifier == PDCriterionQualifierLessThan) q = mail::kMFCriterionQualifierIsLessThan;
        else return nullptr;
        const double seconds = date->secondsSinceUnixEpoch();
        // Guards the cast below, since converting a NaN, a negative or a too large double to an
        // unsigned integer is undefined. The limit 1.8e19 lies just under 2^64, about 1.845e19.
        if (!std::isfinite(seconds) || seconds < 0 || seconds >= 1.8e19) return nullptr;
        char text[32];
        // The engine gets the date as decimal text in whole seconds, with the fraction cut off. A
        // "greater than" date of 1700000000.9 thus becomes "at or after 1700000000", which still
        // takes in mail received during that second.
        std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(seconds));
        return std::make_shared<const mail::MFMessageCriterion>(mail::kMFCriterionTypeDateReceived, q, text);
    }
    if (*type == PDCriterionTypeReadStatus) {
        // Only the read expression selects read messages; another value, or one that is not a
        // string, selects unread ones. The qualifier is not looked at for this type.
        const bool read = stringValue(v) == std::optional<std::string>(PDCriterionExpressionRead);
        return read ? mail::MFMessageCriterion::readMessageCriterion() : mail::MFMessageCriterion::unreadMessageCriterion();
    }
    if (*type == PDCriterionTypeMessageReference) {
        auto url = urlValue(v);
        return url ? mf_messageCriterion(*url) : nullptr;
    }
    if (*type == PDCriterionTypeConversationReference) {
        auto url = urlValue(v);
        return url ? mf_conversationCriterion(*url) : nullptr;
    }
    const bool subject = *type == PDCriterionTypeSubject;
    const bool recipient = *type == PDCriterionTypeRecipient;
    const bool sender = *type == PDCriterionTypeSender;
    const bool anyRecipient = *type == PDCriterionTypeAnyRecipient;
    if (subject || recipient || sender || anyRecipient) {
        auto text = stringValue(v);
        auto q = textQualifier(qualifier);
        if (!text || !q) return nullptr;
        // Subject and recipient are both matched as header criteria and differ only in the header
        // named. Sender and any-recipient have criterion types of their own and need no header
        // name.
        if (subject || recipient)
            return std::make_shared<const mail::MFMessageCriterion>(mail::kMFCriterionTypeHeader, *q, *text,
                                                                    subject ? mail::H_SUBJECT : kToHeaderKey);
        return std::make_shared<const mail::MFMessageCriterion>(
            sender ? mail::kMFCriterionTypeFrom : mail::kMFCriterionTypeAnyRecipient, *q, *text);
    }
    // Predicate texts have no converter on this system: like any other type
    // it cannot take, it is not a criterion here.
    return nullptr;
}

} // namespace

mail::MFMessageCriterionRef MFDMessageCriterionFromPostDeskCriterion(const prim::Ref<prim::Value>& criterion) {
    return convert(criterion, 0);
}

// Starts from a fixed base and adds one bit for each kind of data the keys call for, so repeated
// keys change nothing and unknown keys are ignored. Subject and sender together give 0x190 | 1 | 2
// = 0x193.
uint32_t MFDSearchLibraryOptionsForKeys(const std::vector<std::string>& keys) {
    uint32_t options = 0x190;
    for (const auto& key : keys) {
        if (key == PDResultsKeyReceivingAddresses || key == PDResultsKeyRecipientTo || key == PDResultsKeyRecipientCc ||
            key == PDResultsKeyRecipientBcc)
            options |= 4;
        else if (key == PDResultsKeySender)
            options |= 2;
        else if (key == PDResultsKeySubject)
            options |= 1;
        else if (key == PDResultsKeyBodySummary)
            options |= 8;
    }
    return options;
}

// ---- Filter -----------------------------------------------------------------

MFMailboxMessageIterationFilter::MFMailboxMessageIterationFilter(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    // Null mailboxes are skipped. If none remain the set is empty, and acceptsMessage then turns
    // down every message rather than letting all through.
    for (const auto& m : mailboxes)
        if (m) mailboxURLs_.insert(m->URLString());
}

bool MFMailboxMessageIterationFilter::acceptsMessage(const mail::MFLibraryMessage& message) const {
    auto mailbox = message.mailbox();
    return mailbox && mailboxURLs_.count(mailbox->URLString()) > 0;
}

// ---- Results queue ----------------------------------------------------------

_MFDSearchResultsQueue::_MFDSearchResultsQueue(std::vector<std::string> keys, ResultsSink resultsProxy,
                                               MFMailboxMessageIterationFilterRef filter)
    : scheduler_(dispatch::Queue::create("com.corvex.quillon.search.results", dispatch::QueueKind::Serial,
                                         dispatch::Queue::global(dispatch::QoS::UserInitiated))),
      resultsProxy_(std::move(resultsProxy)), filter_(std::move(filter)),
      generator_(std::make_unique<MFMessageResultsGenerator>(std::move(keys), false)) {
    generator_->setAttachmentManager(mail::MFAttachmentManager::defaultManager());
}

void _MFDSearchResultsQueue::handleMessage(const mail::MFLibraryMessageRef& message) {
    if (!message) return;
    std::vector<mail::MFLibraryMessageRef> full;
    {
        // The full group is swapped out under the lock but built and sent after it is released, so
        // other threads can add messages while records are made. With 70 messages from one thread,
        // two groups of 32 leave here and the last 6 wait for flush.
        std::lock_guard lock(mu_);
        pending_.push_back(message);
        if (pending_.size() < kMaximumGroupSize) return;
        full.swap(pending_);
    }
    handleItems(full);
}

void _MFDSearchResultsQueue::flush() {
    std::vector<mail::MFLibraryMessageRef> rest;
    {
        std::lock_guard lock(mu_);
        rest.swap(pending_);
    }
    if (!rest.empty()) handleItems(rest);
}

bool _MFDSearchResultsQueue::handleItems(const std::vector<mail::MFLibraryMessageRef>& items) {
    auto records = prim::Array::make(items.size());
    // The generator holds one current message at a time, so it is used only on this serial queue,
    // even when handleItems is called from different threads. The call waits for the block, which
    // is why the block may capture locals by reference, and why handleItems must not itself be
    // called on scheduler_.
    scheduler_->sync([&] {
        for (const auto& message : items) {
            generator_->setMessage(message);
            // A message that yields no record is left out, so a group can carry fewer records than
            // messages. The array itself is still passed on, even when empty, and so differs from
            // the null that marks the end.
            if (auto record = generator_->results()) records->append(record);
        }
        generator_->setMessage(nullptr);
    });
    if (resultsProxy_) resultsProxy_(records);
    return true;
}

// ---- Service ----------------------------------------------------------------

hopwire::InterfacePtr MFDSearch::exportedInterface() { return postdesk::searchProtocolInterface(); }

hopwire::InterfacePtr MFDSearch::remoteObjectInterface() { return postdesk::searchResultsProtocolInterface(); }

// The block passed here makes a new MFDSearch for the client it is given, which fits the rule that
// an object takes one search.
MFHopwireEndpointInfoRef MFDSearch::endpointInfo() {
    return MFHopwireEndpointInfo::endpointInfoWithExportedInterface(
        protocolName(), exportedInterface(), remoteObjectInterface(), nullptr,
        [](const MFHopwireClientRef& client) -> MFExportedObjectRef { return initWithClient(client); });
}

void MFDSearch::registerWithBroker() {
    MFHopwireEndpointService::registerServingClass(protocolName(), [] { return endpointInfo(); });
}

MFDSearch::MFDSearch(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {}

std::shared_ptr<MFDSearch> MFDSearch::initWithClient(MFHopwireClientRef client) {
    std::shared_ptr<MFDSearch> self(new MFDSearch(std::move(client)));
    // The handlers hold the object weakly. A strong reference stored in the client would form a
    // cycle, as the object holds the client too, and the destructor would never run.
    std::weak_ptr<MFDSearch> weak = self;
    auto stopHandler = [weak] {
        if (auto me = weak.lock()) me->stop();
    };
    if (self->client()) {
        self->client()->setInterruptionHandler(stopHandler);
        self->client()->setInvalidationHandler(stopHandler);
    }
    self->library_ = mail::MFMailMessageLibrary::defaultInstance();
    self->libraryToken_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        mail::MailMessageLibraryWillBecomeUnavailable, self->library_.get(), nullptr,
        [stopHandler](const gnd::GndNotification&) { stopHandler(); });
    return self;
}

// Observers go first, then running work is cancelled, and the model is detached last. The model
// was given this object as a plain pointer, so it must not keep it as an observer once the object
// is gone.
MFDSearch::~MFDSearch() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    if (libraryToken_) center.removeObserver(*libraryToken_);
    if (autoFetchToken_) center.removeObserver(*autoFetchToken_);
    stop();
    if (mall_) {
        mall_->removeObserver(this);
        mall_->removeAllSources();
    }
}

std::shared_ptr<mail::MFActivityMonitor> MFDSearch::monitor() const {
    std::lock_guard lock(mu_);
    return monitor_;
}

// Calls with another selector or a wrong number of arguments are dropped without an answer, and
// the reply block is never used, as results travel through foundResults. Options that are not a
// number, or do not fit 64 unsigned bits, count as 0, which means a plain library search without a
// fetch or a mailbox filter.
void MFDSearch::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock) {
    if (selector != kMFDFindMessageDataSelector || arguments.size() != 3) return;
    auto keys = prim::cast<prim::Array>(arguments[0]);
    uint64_t options = 0;
    if (auto n = prim::cast<prim::Number>(arguments[2])) {
        if (auto u = n->exactUInt64()) options = *u;
    }
    findMessageDataMatchingCriterionOptions(keys, arguments[1], options);
}

// Carries both kinds of message: an array is a group of records, while null records mark the end,
// with an error or with none on success. A handler set for testing replaces the client entirely,
// and without a connection the message is dropped.
void MFDSearch::foundResults(prim::Ref<prim::Array> records, prim::Ref<prim::Error> error) {
    if (foundResultsForTesting_) {
        foundResultsForTesting_(std::move(records), std::move(error));
        return;
    }
    auto connection = client() ? client()->connection() : nullptr;
    if (!connection) return;
    hopwire::Arguments arguments{records, error ? gnd::GndErrorValue::make(error) : nullptr};
    connection->invoke(kMFDFoundResultsSelector, arguments);
}

bool MFDSearch::_hasSearchableMailAccount() {
    for (const auto& account : mail::MailAccount::mailAccounts())
        if (account && !account->isLocalAccount() && account->isEnabledForDataclass(mail::kAccountDataclassMail))
            return true;
    return false;
}

void MFDSearch::findMessageDataMatchingCriterionOptions(const prim::Ref<prim::Array>& keys,
                                                        const prim::Ref<prim::Value>& criterion, uint64_t options) {
    prim::Ref<prim::Error> error;
    mail::MFMessageCriterionRef converted;
    {
        std::lock_guard lock(mu_);
        // keys_ doubles as the mark that a request was accepted. It is set further down even when
        // the client sent no keys, as an empty list, while a request refused by these checks
        // leaves it unset, so a corrected one can follow on the same object.
        if (keys_) error = searchError(kMFDSearchErrorAlreadyRequested, "a search was already requested");
    }
    if (!error && !_hasSearchableMailAccount())
        error = searchError(kMFDSearchErrorNoSearchableAccount, "no searchable mail account");
    if (!error && !criterion) error = searchError(kMFDSearchErrorNoCriterion, "no criterion");
    if (!error) {
        converted = MFDMessageCriterionFromPostDeskCriterion(criterion);
        if (!converted) error = searchError(kMFDSearchErrorUnsupportedCriterion, "unsupported criterion");
    }
    // The first check that failed is the one reported. The end goes out at once on the calling
    // thread, and nothing is stored or queued.
    if (error) {
        foundResults(nullptr, error);
        return;
    }
    MFMailboxMessageIterationFilterRef filter;
    if (options & postdesk::PDSearchOptionPrimaryMailboxes) {
        std::vector<mail::MFMailboxUidRef> primaries;
        for (const auto& account : mail::MailAccount::activeAccounts())
            if (auto uid = account ? account->primaryMailboxUid() : nullptr) primaries.push_back(uid);
        filter = std::make_shared<const MFMailboxMessageIterationFilter>(primaries);
    }
    std::vector<std::string> keyList;
    if (keys)
        for (const auto& k : *keys)
            if (auto s = stringValue(k)) keyList.push_back(*s);
    {
        std::lock_guard lock(mu_);
        options_ = options;
        criteria_ = converted;
        filter_ = filter;
        keys_ = std::move(keyList);
    }
    if (options & postdesk::PDSearchOptionFetchFirst) {
        // Registered before the fetch is asked for, so that a done notification arriving quickly
        // is not missed. The notification and the idle check below may both call _autoFetchDone;
        // the token lets only the first of them start the search.
        _registerForAutoFetchFinishedNotification();
        auto controller = AutoFetchController::sharedController();
        if (controller) controller->fetchNow(kAutoFetchTypeSearch);
        // Fetching disabled, or a fetch that did not begin (refused for
        // lack of disk space, say): no done notification will come, so the
        // search runs now. Idle means no fetch is running and none pending.
        if (!controller || controller->waitUntilIdle(0)) _autoFetchDone();
    } else {
        start();
    }
}

void MFDSearch::_autoFetchDone() {
    std::optional<gnd::GndObserverToken> token;
    {
        std::lock_guard lock(mu_);
        // Whoever swaps the token out under the lock owns the start. A second caller finds it
        // empty and leaves.
        token.swap(autoFetchToken_);
    }
    if (!token) return; // already started
    gnd::GndNotificationCenter::defaultCenter().removeObserver(*token);
    start();
}

void MFDSearch::_registerForAutoFetchFinishedNotification() {
    std::weak_ptr<MFDSearch> weak = shared_from_this();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Held while the observer is added and its token stored. A notification delivered on another
    // thread in between has to wait for the lock in _autoFetchDone; otherwise it would find no
    // token, take the search for started and leave it never run.
    std::lock_guard lock(mu_);
    autoFetchToken_ = center.addObserverForName(kAutoFetchDoneNotification, nullptr, nullptr,
                                                [weak](const gnd::GndNotification&) {
                                                    if (auto me = weak.lock()) me->_autoFetchDone();
                                                });
}

// Needs the object to be owned by a shared_ptr and the criterion to be stored already; without a
// criterion the process is aborted.
void MFDSearch::start() {
    auto self = shared_from_this();
    {
        std::lock_guard lock(mu_);
        if (!criteria_) {
            servicesLogger().fault("attempt to start a search without setting criteria");
            std::abort();
        }
    }
    std::weak_ptr<MFDSearch> weak = self;
    auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [weak] {
            if (auto me = weak.lock()) me->_backgroundSearch();
        },
        self, "PostDesk Search", kSearchPriority, true);
    {
        std::lock_guard lock(mu_);
        // Stored before stopped_ is read below, whereas stop sets stopped_ before it reads
        // monitor_. Whichever way the two interleave, at least one side sees the other's write and
        // cancels the monitor.
        monitor_ = invocation->monitor();
    }
    // A search stopped before it was queued never runs: its end goes out here.
    if (stopped_) invocation->monitor()->cancel();
    invocation->setActivityEndedHandler([weak] {
        auto me = weak.lock();
        if (!me) return;
        std::lock_guard lock(me->mu_);
        me->resultsQueue_.reset();
    });
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
}

// May be called from several places and more than once. The pointers are copied under mu_ and
// cancelled after it is released, so that whatever a cancel sets off can take the lock.
void MFDSearch::stop() {
    stopped_ = true;
    std::shared_ptr<mail::MFActivityMonitor> m;
    SearchProgressRef progress;
    {
        std::lock_guard lock(mu_);
        m = monitor_;
        progress = searchProgress_;
    }
    if (m) m->cancel();
    if (progress) progress->cancel();
    // A background search waiting for the list model looks again.
    { std::lock_guard lock(mu_); }
    // The empty lock just above closes a gap: the waiter tests stopped_ while holding mu_, so by
    // now it has either seen the flag or is waiting and gets this wake-up. Without it the wake-up
    // could fall between test and wait and be lost until the next timeout.
    searchFinished_.notify_all();
}

// Takes mu_, which is not recursive, so it must not be called with the lock held. That is why the
// wait loop in _performMallSearch spells out its tests instead of calling this.
bool MFDSearch::shouldCancel() const {
    if (stopped_) return true;
    std::lock_guard lock(mu_);
    return (monitor_ && monitor_->shouldCancel()) || (searchProgress_ && searchProgress_->isCancelled());
}

bool MFDSearch::_shouldPerformMallSearch() const {
    return options_ & (postdesk::PDSearchOptionServer | postdesk::PDSearchOptionDeviceIndex);
}

uint32_t MFDSearch::_libraryOptions() const { return MFDSearchLibraryOptionsForKeys(keys_.value_or(std::vector<std::string>{})); }

void MFDSearch::_backgroundSearch() {
    // The results queue is kept in a member of this object, so its sink refers back weakly to
    // avoid a cycle.
    std::weak_ptr<MFDSearch> weak = shared_from_this();
    auto queue = std::make_shared<_MFDSearchResultsQueue>(
        keys_.value_or(std::vector<std::string>{}),
        [weak](prim::Ref<prim::Array> records) {
            if (auto me = weak.lock()) me->foundResults(std::move(records), nullptr);
        },
        filter_);
    {
        std::lock_guard lock(mu_);
        // Published so that the model's callbacks can find the queue. The local pointer keeps it
        // alive for the whole search, even if the member is reset meanwhile.
        resultsQueue_ = queue;
    }
    prim::Ref<prim::Error> outcome;
    if (!shouldCancel()) {
        if (_shouldPerformMallSearch()) _performMallSearch();
        else _performLibrarySearch();
    }
    // Asked again after the search, since a stop may have come during it. A cancelled search drops
    // the messages still pending, though groups already sent stay sent; otherwise the last partial
    // group must leave before the end does.
    if (shouldCancel()) outcome = searchError(kMFDSearchErrorCancelled, "the search was cancelled");
    else queue->flush();
    const std::string me = "<MFDSearch: " + pointerText(this) + ">";
    servicesLogger().info("#PostDesk %{public}s finished search%{public}s%{public}s", me,
                          outcome ? " with error: " : "", outcome ? outcome->description() : "");
    foundResults(nullptr, outcome);
    std::lock_guard lock(mu_);
    // Model callbacks that come later find no queue and send nothing.
    resultsQueue_.reset();
    searchProgress_.reset();
}

// Made on first use and then kept. Without a library it stays null, _performMallSearch returns at
// once, and the search ends with neither records nor an error.
std::shared_ptr<MessageMiniMall> MFDSearch::mall() {
    {
        std::lock_guard lock(mu_);
        if (mall_ || !library_) return mall_;
    }
    // Made outside the lock: the model's callbacks on the main thread take it.
    // Only the one background search of this object gets here.
    auto model = MessageMiniMall::initWithObserverTag(this, kMiniMallTagSearch);
    model->addSource(LibrarySearchSource::initWithLibraryPrimarySources(library_, {}));
    std::lock_guard lock(mu_);
    mall_ = model;
    return mall_;
}

void MFDSearch::_performMallSearch() {
    auto model = mall();
    if (!model) return;
    model->setSearchContext(nullptr);
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(criteria_);
    context->setSearchText(std::nullopt);
    context->setShouldSearchAllMail(true);
    // Both flags are the option bits turned round. With only the server bit set, the remote search
    // runs and the local one is skipped.
    context->setShouldSkipRemoteSearch(!(options_ & postdesk::PDSearchOptionServer));
    context->setShouldSkipLocalSearch(!(options_ & postdesk::PDSearchOptionDeviceIndex));
    {
        std::lock_guard lock(mu_);
        // Both flags are set before the search starts, because its end may be reported on another
        // thread before startSearchWithContext returns. Set afterwards, they would wipe out that
        // report and the wait below would go on.
        mallSearchFinished_ = false;
        awaitingMallSearch_ = true;
    }
    auto progress = model->startSearchWithContext(context);
    {
        std::lock_guard lock(mu_);
        searchProgress_ = progress;
    }
    // A stop that came while the search was being started.
    if (stopped_ && progress) progress->cancel();
    const std::string me = "<MFDSearch: " + pointerText(this) + ">";
    servicesLogger().info("#PostDesk %{public}s searching seekwell/server for criteria: %{public}s", me,
                          criteria_->description());
    // Held to the end of the method except inside wait_for, which lets it go while waiting so that
    // the model's callbacks can take it.
    std::unique_lock lock(mu_);
    // Nothing started: no end of search will be reported.
    if (!progress || progress->isFinished()) {
        awaitingMallSearch_ = false;
        return;
    }
    // Looked at again now and then as well: a cancel of the monitor itself
    // wakes nobody.
    while (!(mallSearchFinished_ || stopped_ || (monitor_ && monitor_->shouldCancel()) || progress->isCancelled()))
        searchFinished_.wait_for(lock, std::chrono::milliseconds(200));
    // After a stop or cancel, an end of search reported late finds this false, and
    // _handOverRowsNotSent returns without loading rows for a search nobody awaits.
    awaitingMallSearch_ = false;
}

bool MFDSearch::_noteSent(const mail::MFLibraryMessage& message) {
    std::lock_guard lock(mu_);
    return sentLibraryIDs_.insert(message.libraryID()).second;
}

void MFDSearch::miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) {
    auto rows = notification.context<MMRowsChangedContext>();
    std::shared_ptr<_MFDSearchResultsQueue> queue;
    std::shared_ptr<MessageMiniMall> model;
    {
        std::lock_guard lock(mu_);
        // Copies keep the queue and model alive if the background search finishes meanwhile. The
        // lock must be released before the loop, as _noteSent takes it again.
        queue = resultsQueue_;
        model = mall_;
    }
    if (!rows || !queue || !model) return;
    for (const auto& info : rows->addedMessageInfos) {
        auto message = std::dynamic_pointer_cast<mail::MFLibraryMessage>(model->messageForMessageInfo(info));
        if (!message) continue;
        // Noted by library ID so that the hand-over at the end of the search skips this message.
        _noteSent(*message);
        queue->handleMessage(message);
    }
    // Sends what is left of this notification now instead of waiting for a full group: 40 added
    // rows go out as 32 and then 8.
    queue->flush();
}

void MFDSearch::_handOverRowsNotSent() {
    std::shared_ptr<_MFDSearchResultsQueue> queue;
    std::shared_ptr<MessageMiniMall> model;
    {
        std::lock_guard lock(mu_);
        if (!awaitingMallSearch_) return;
        queue = resultsQueue_;
        model = mall_;
    }
    // The model's rows are loaded and read on the main thread only; on another thread nothing is
    // handed over.
    if (!queue || !model || !gnd::GndThread::isMainThread()) return;
    // A batch that came while the model had no rows went into a load, and a
    // batch taken in by the source before a load is in the load already: no
    // added rows were reported for either. Rows purged since the last load
    // are loaded again here, as the model loads only when asked.
    model->ensureWeHaveLoadedMessages();
    for (const auto& info : model->_copyAllMessageInfos()) {
        // Leaves without a flush, which fits _backgroundSearch: it drops pending messages too when
        // the search was cancelled.
        if (shouldCancel()) return;
        auto message = std::dynamic_pointer_cast<mail::MFLibraryMessage>(model->messageForMessageInfo(info));
        // _noteSent both tests and records. Of 50 rows with 45 already noted, only the other 5 are
        // queued, and the flush below sends them.
        if (message && _noteSent(*message)) queue->handleMessage(message);
    }
    queue->flush();
}

void MFDSearch::miniMallDidFinishSearch(const MessageMiniMallNotification&) {
    // Before the background search goes on to send the end.
    _handOverRowsNotSent();
    {
        std::lock_guard lock(mu_);
        // Set only after the hand-over and under mu_, so the waiting thread cannot miss the change
        // between its test and its wait.
        mallSearchFinished_ = true;
    }
    searchFinished_.notify_all();
}

void MFDSearch::_performLibrarySearch() {
    struct Consumer : mail::MFMessageConsumer {
        MFDSearch* search;
        _MFDSearchResultsQueue* queue;
        void newMessagesAvailable(const std::vector<mail::MFLibraryMessageRef>& messages) override {
            for (const auto& m : messages) {
                // Asked for each message, so a stop takes effect inside a large batch as well as
                // between batches.
                if (search->shouldCancel()) return;
                // The filter has to be applied here, as handleMessage does not test it. Without a
                // filter every message passes, and a null message falls through to handleMessage,
                // which ignores it.
                if (m && queue->filter() && !queue->filter()->acceptsMessage(*m)) continue;
                queue->handleMessage(m);
            }
        }
        bool shouldCancel() const override { return search->shouldCancel(); }
    } consumer;
    consumer.search = this;
    // Plain pointers are enough here: the consumer lives on this stack frame, and the caller,
    // _backgroundSearch, holds the queue until this method has returned.
    consumer.queue = resultsQueue_.get();
    const std::string me = "<MFDSearch: " + pointerText(this) + ">";
    servicesLogger().info("#PostDesk %{public}s searching library for criteria: %{public}s", me, criteria_->description());
    if (library_) library_->sendMessagesMatchingCriterionToOptions(criteria_.get(), consumer, _libraryOptions());
}

} // namespace tessel::quillon
