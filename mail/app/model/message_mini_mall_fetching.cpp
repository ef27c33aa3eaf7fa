/*
 * Starts, follows and ends the model's mail fetches: checks for new mail, loads of older messages,
 * and window growth that its owner runs and reports here. Work starts on the main thread, takes a
 * snapshot of what it needs under the model lock, and runs as a monitored invocation on the shared
 * queue. The activity held in fetchActivity_ marks the model as busy, so a second check or load
 * gives up until that activity ends. Its end comes back through a notification to _fetchCompleted,
 * which tells observers and frees the slot. Scrolling feeds the same path: the visible row is
 * compared with the oldest known row of each source to decide which sources should fetch more.
 */
#include "mail/app/model/message_mini_mall_fetching.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

const log::Logger& mallLog() {
    static const log::Logger logger("com.corvex.mail", "MessageMiniMall");
    return logger;
}

constexpr const char* kActivityEnded = mail::MonitoredActivityEnded;
constexpr int kFetchPriority = 7;

// On the main thread the work runs inline, before this returns and under whatever locks the caller
// holds; from elsewhere it is queued and runs later. Callers must be correct with either timing.
void onMain(std::function<void()> work) {
    if (gnd::GndThread::isMainThread()) {
        work();
    } else {
        dispatch::Queue::main()->async(std::move(work));
    }
}

MMContextRef startFetchUserInfo(const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
    auto context = std::make_shared<MMStartFetchContext>();
    context->monitor = monitor;
    return context;
}

MMContextRef growingFetchUserInfo(const std::set<uint64_t>& sections) {
    auto context = std::make_shared<MMGrowingFetchContext>();
    context->growingFetchSections = sections;
    return context;
}

bool applicationIsActive() {
    auto app = tv::TVApplication::sharedApplication();
    return app && app->applicationState() == tv::TVApplicationState::Active;
}

} // namespace

// The state lives in MessageMiniMall, which derives from this class, so the downcast holds only
// while this object is the base part of a model.
MessageMiniMall& MessageMiniMallFetching::mall() { return static_cast<MessageMiniMall&>(*this); }

// ---- Activity end ------------------------------------------------------------

void MessageMiniMallFetching::observeActivityEnd(const ActivityRef& activity) {
    if (!activity) return;
    // shared_from_this needs a model already owned by a shared_ptr, so this can't be called from
    // its constructor or destructor. Both captures are weak, so that the registration keeps
    // neither the model nor the activity alive.
    std::weak_ptr<MessageMiniMall> weak = mall().shared_from_this();
    std::weak_ptr<mail::MFActivityMonitor> weakActivity = activity;
    // The registration is tied to this model, this name and this one activity.
    // stopObservingActivityEnd must pass the same three to take it back.
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        &mall(), kActivityEnded, activity.get(), [weak, weakActivity](const gnd::GndNotification&) {
            auto self = weak.lock();
            auto ended = weakActivity.lock();
            if (self && ended) self->_fetchCompleted(ended);
        });
}

void MessageMiniMallFetching::stopObservingActivityEnd(const ActivityRef& activity) {
    if (activity) gnd::GndNotificationCenter::defaultCenter().removeObserver(&mall(), kActivityEnded, activity.get());
}

namespace {

// Runs `body` as a monitored invocation of the model; the engine posts the
// end of its activity once it has run, or was cancelled before it could.
std::shared_ptr<mail::MFMonitoredInvocation> makeInvocation(const std::shared_ptr<MessageMiniMall>& model,
                                                            std::function<void()> body, std::string taskName) {
    return mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        std::move(body), model, std::move(taskName), kFetchPriority, true);
}

} // namespace

MessageMiniMallFetching::ActivityRef MessageMiniMallFetching::fetchActivity() {
    MessageMiniMallLock lock(mall());
    return mall().fetchActivity_;
}

void MessageMiniMallFetching::_clearFetchActivity() {
    // The activity is needed to remove its observation, so that comes before the reset. The user
    // refresh flag belongs to the fetch that ends here and must not colour the next one.
    MessageMiniMallLock lock(mall());
    stopObservingActivityEnd(mall().fetchActivity_);
    mall().fetchActivity_.reset();
    mall().userRefresh_ = false;
}

void MessageMiniMallFetching::_fetchCompleted(const ActivityRef& activity) {
    if (!activity) return;
    bool notifyGrowing = false;
    {
        MessageMiniMallLock lock(mall());
        // An activity can be the current fetch, a growing one, or both, so the two roles are
        // tested separately below and one end settles both.
        stopObservingActivityEnd(activity);
        if (activity == mall().fetchActivity_) {
            // Posted before the slot is cleared: an observer that asks for fetchActivity() during
            // this notification still gets the activity that is ending.
            mall()._postNotificationNameUserInfo(kMiniMallFinishedFetch);
            _clearFetchActivity();
        }
        if (mall().growingMailboxesByActivity_) {
            // Only an activity that was in the map changes which mailboxes grow; the end of a
            // plain check erases nothing and sends no growing notification.
            notifyGrowing = mall().growingMailboxesByActivity_->erase(activity) > 0;
        }
    }
    if (notifyGrowing) _notifyGrowingMailboxesChanged();
}

// ---- Checking for new mail -------------------------------------------------------

void MessageMiniMallFetching::checkForNewMailAndNotifyOnFailureUserRefresh(bool notifyOnFailure, bool userRefresh) {
    {
        // The flag goes through the model rather than as an argument: the check below reads it
        // under the lock and copies it into its invocation.
        MessageMiniMallLock lock(mall());
        mall().userRefresh_ = userRefresh;
    }
    _checkForNewMailAndNotifyOnFailure(notifyOnFailure);
}

void MessageMiniMallFetching::_checkForNewMailAndNotifyOnFailure(bool notifyOnFailure) {
    MF_MAIN_THREAD_ASSERT();
    std::shared_ptr<mail::MFMonitoredInvocation> invocation;
    {
        MessageMiniMallLock lock(mall());
        // One fetch at a time: a set fetchActivity_ makes this a silent no-op, as does a missing
        // network. No start notification is sent in either case.
        if (mall().fetchActivity_ || !mail::MFNetworkController::sharedInstance().isDataAvailable()) return;
        auto sources = mall()._copySources();
        // The sources, the foreground state and the current message's remote ID are read now and
        // copied into the invocation. The fetch then works from this snapshot without holding the
        // model lock, and sources added later wait for the next check.
        std::vector<MiniMallSourceRef> toCheck(sources.begin(), sources.end());
        bool foreground = applicationIsActive();
        bool userRefresh = mall().userRefresh_;
        auto current = mall().currentMessage();
        std::string remoteID = current ? current->remoteID() : std::string();
        auto self = mall().shared_from_this();
        std::weak_ptr<MessageMiniMall> weak = self;
        invocation = makeInvocation(
            self,
            [weak, notifyOnFailure, userRefresh, foreground, toCheck, remoteID] {
                if (auto model = weak.lock()) {
                    model->_checkForNewMailAndNotifyOnFailureBackgroundUserRefreshForegroundRequestSourcesToCheckRemoteID(
                        notifyOnFailure, userRefresh, foreground, toCheck, remoteID);
                }
            },
            gnd::GndBundle::mainBundle().localizedStringForKey("MINI_MALL_FETCH", "Main", ""));
        mall().fetchActivity_ = invocation->monitor();
        // The end must be observed before the invocation is queued. A fetch that finished first
        // would go unnoticed, fetchActivity_ would stay set, and each later check would return
        // early.
        observeActivityEnd(mall().fetchActivity_);
    }
    // Posted outside the model lock and before queueing, so observers hear of the start before the
    // fetch can finish.
    mall()._postNotificationNameUserInfo(kMiniMallStartFetch, startFetchUserInfo(invocation->monitor()));
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
}

void MessageMiniMallFetching::_checkForNewMailAndNotifyOnFailureBackgroundUserRefreshForegroundRequestSourcesToCheckRemoteID(
    bool notifyOnFailure, bool userRefresh, bool foregroundRequest, std::vector<MiniMallSourceRef> sources,
    std::string remoteID) {
    if (gnd::GndThread::isMainThread()) MFProgrammingError("![GndThread isMainThread]");
    if (auto work = MailBackgroundWork::shared()) {
        // The wait blocks this thread, one reason the method must not run on the main thread.
        const double delay = work->postWakeFetchDelay();
        if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    }
    for (const auto& source : sources) {
        if (!source) continue;
        auto account = source->accountForAutoFetch();
        auto loader = account ? MessageBodyLoader::loaderForAccount(account) : nullptr;
        // Body loading for the account pauses while its source is fetched and is enabled again at
        // the end of the loop body. A continue or return added in between would leave it disabled.
        if (loader) loader->disableNetworkFetching();
        auto monitor = mail::MFActivityMonitor::currentMonitor();
        auto mailboxes = source->mailboxUids();
        if (monitor && !mailboxes.empty()) monitor->setMailbox(*mailboxes.begin());
        source->emptyTrashAsNeeded();
        uint32_t options = kMiniMallFetchAlways;
        // The options are bits added to a base that is always set; for example, a user's refresh
        // in the active app on a source that needs no compacting gives Always, Foreground and
        // UserRequest.
        if (source->shouldCompactOnFetch()) options |= kMiniMallFetchCompact;
        if (foregroundRequest) options |= kMiniMallFetchForeground;
        if (userRefresh) options |= kMiniMallFetchUserRequest;
        prim::Ref<prim::Error> error;
        int64_t result = source->fetchMobileSynchronouslyPreservingUIDOptionsError(
            source->currentFetchWindow(), remoteID.empty() ? std::nullopt : std::optional<std::string>(remoteID), options,
            &error);
        // Zero counts as success, so the fetch date moves on even then; a negative result leaves
        // the old date in place.
        if (result >= 0) {
            if (auto storage = MailFetchBookkeeping::shared()) {
                storage->setFetchDateForSource(prim::Date::now(), source->uniqueIDForStorage());
            }
        }
        // When there is an error, its code alone decides whether this was a cancellation. The
        // monitor is asked only when the fetch gave no error.
        bool cancelled = error ? error->code() == kMiniMallFetchCancelledErrorCode : (monitor && monitor->shouldCancel());
        // Airplane mode is not reported by the network controller; it counts as off.
        if (result < 0 && notifyOnFailure && !cancelled) {
            // The report needs an error, the display call does not: a result of -1 with no error
            // and no cancellation skips the report but still reaches displayErrorForAccountMode
            // with a null error.
            if (error) {
                if (auto work = MailBackgroundWork::shared()) work->reportCannotGetMailForAccount(error, account, true);
            }
            if (auto services = MailAppServices::shared()) {
                services->displayErrorForAccountMode(error, account, ErrorDisplayModeOnce);
            }
        }
        if (loader) loader->enableNetworkFetching();
    }
}

// ---- Tracking the owner's fetch ----------------------------------------------------

void MessageMiniMallFetching::trackFetchVisibleMailboxActivityOptions(const mail::MFMailboxUidRef& mailbox,
                                                                      const ActivityRef& activity, uint64_t options) {
    MF_MAIN_THREAD_ASSERT();
    if (!activity) return;
    bool grows = options & kMiniMallTrackFetchGrowsWindow;
    bool adopted = false;
    {
        MessageMiniMallLock lock(mall());
        // The owner's activity takes the slot only when it is free; a fetch already there stays
        // the current one. A growing activity is recorded in the map either way.
        adopted = !mall().fetchActivity_;
        if (adopted) mall().fetchActivity_ = activity;
        if (grows) {
            if (!mall().growingMailboxesByActivity_) mall().growingMailboxesByActivity_.emplace();
            (*mall().growingMailboxesByActivity_)[activity] = mailbox;
        }
    }
    // One registration serves both roles, since _fetchCompleted checks each. An activity that
    // neither grows nor was adopted is not kept by the model, so its end doesn't matter here.
    if (grows || adopted) observeActivityEnd(activity);
    if (adopted) {
        mall()._postNotificationNameUserInfo(kMiniMallStartFetch, startFetchUserInfo(activity));
    }
    if (grows) _notifyGrowingMailboxesChanged();
}

std::optional<std::string> MessageMiniMallFetching::currentRemoteIDForMailbox(const mail::MFMailboxUidRef& mailbox) {
    MessageMiniMallLock lock(mall());
    auto current = mall().currentMessage();
    // The ID is given only when the current message belongs to the mailbox asked about, because a
    // remote ID from another mailbox would name nothing useful there.
    if (!current || !mailbox) return std::nullopt;
    auto own = current->mailbox();
    if (!own || !own->isEqual(*mailbox)) return std::nullopt;
    return current->remoteID();
}

// ---- Growing mailboxes -------------------------------------------------------------

MessageMiniMallFetching::ActivityRef
MessageMiniMallFetching::_nts_growingMailboxActivityMonitorForSource(const MiniMallSourceRef& source) {
    // The caller holds the model lock, as for the other _nts_ method below. The map doesn't exist
    // until the first growing fetch, which reads as nothing growing.
    if (!source || !mall().growingMailboxesByActivity_) return nullptr;
    for (const auto& [activity, mailbox] : *mall().growingMailboxesByActivity_) {
        if (mailbox && source->representsMailboxUid(mailbox)) return activity;
    }
    return nullptr;
}

bool MessageMiniMallFetching::_nts_isGrowingFetchWindowForAnySource() {
    if (!mall().growingMailboxesByActivity_) return false;
    for (const auto& source : mall()._copySources()) {
        if (_nts_growingMailboxActivityMonitorForSource(source)) return true;
    }
    return false;
}

bool MessageMiniMallFetching::isGrowingFetchWindowForAnySource() {
    MessageMiniMallLock lock(mall());
    return _nts_isGrowingFetchWindowForAnySource();
}

bool MessageMiniMallFetching::isGrowingFetchWindowForSource(const MiniMallSourceRef& source) {
    MessageMiniMallLock lock(mall());
    return _nts_growingMailboxActivityMonitorForSource(source) != nullptr;
}

void MessageMiniMallFetching::_notifyGrowingMailboxesChanged() {
    // The state is read when the block runs, not when the change happened, so observers get the
    // situation at delivery. The model has a single section: the set holds 0 while some source
    // grows and is empty otherwise.
    std::weak_ptr<MessageMiniMall> weak = mall().shared_from_this();
    onMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::set<uint64_t> sections;
        {
            MessageMiniMallLock lock(*self);
            if (self->_nts_isGrowingFetchWindowForAnySource()) sections.insert(0);
        }
        self->_postNotificationNameUserInfo(kMiniMallGrowingMailboxesChanged, growingFetchUserInfo(sections));
    });
}

void MessageMiniMallFetching::_cancelGrowingMailboxes() {
    // Only growing activities are cancelled here; a fetchActivity_ that isn't among them carries
    // on.
    MessageMiniMallLock lock(mall());
    if (!mall().growingMailboxesByActivity_) return;
    for (const auto& [activity, mailbox] : *mall().growingMailboxesByActivity_) {
        if (activity) activity->cancel();
    }
    mall().growingMailboxesByActivity_->clear();
}

// ---- Oldest rows and grow answers ---------------------------------------------------

MessageMiniMallIndexPathsBySource MessageMiniMallFetching::maximumIndexPathsBySource() {
    {
        std::lock_guard monitor(mall().objectMonitor_);
        // An empty map is a valid cached answer, different from no value, so a model without known
        // oldest rows isn't searched again on each call.
        if (mall().maximumIndexPathsBySource_) return *mall().maximumIndexPathsBySource_;
    }
    // Built without the monitor: adding a source takes the model lock and
    // then the monitor, so holding the monitor while the lookup takes the
    // model lock could deadlock against it.
    MessageMiniMallIndexPathsBySource paths;
    auto incoming = mall().incomingIndexPathMapper();
    for (const auto& source : mall()._copySources()) {
        auto path = _tableIndexPathOfOldestMessageInSource(source);
        if (!path) continue;
        // The lookup answers in the owner's table paths, while the cache holds model paths. A
        // source with no oldest row, or whose row the mapper rejects, is left out, and so is not
        // considered when loading more.
        auto modelPath = incoming ? incoming(*path) : std::optional<tv::TVIndexPath>(*path);
        if (modelPath) paths[source] = *modelPath;
    }
    std::lock_guard monitor(mall().objectMonitor_);
    if (!mall().maximumIndexPathsBySource_) mall().maximumIndexPathsBySource_ = paths;
    return paths;
}

void MessageMiniMallFetching::_invalidateMaximumIndexPathsBySource() {
    // Both answers go together under the monitor. The grow answers are keyed by the bare address
    // of a source that isn't retained, so an entry outliving its source could answer for a new one
    // at the same address.
    std::lock_guard monitor(mall().objectMonitor_);
    mall().maximumIndexPathsBySource_.reset();
    mall().sourceShouldGrowCache_.clear();
}

std::optional<tv::TVIndexPath> MessageMiniMallFetching::_tableIndexPathOfOldestMessageInSource(const MiniMallSourceRef& source) {
    MessageMiniMallLock lock(mall());
    auto sources = mall()._copySources();
    if (!source || std::find(sources.begin(), sources.end(), source) == sources.end()) return std::nullopt;
    // When all sources thread, the row stands for a conversation, so the oldest conversation is
    // tried first. An ID of 0 means none is known; that, or a conversation without a row, falls
    // through to the oldest message.
    if (mall().allSourcesThreadMessages()) {
        int64_t oldestConversation = source->oldestKnownConversation();
        if (oldestConversation != 0) {
            if (auto path = mall()._tableIndexPathOfConversationWithID(oldestConversation)) return path;
        }
    }
    auto oldest = source->oldestKnownMessage();
    if (!oldest) return std::nullopt;
    return mall().tableIndexPathOfMessageCollectionContainingMessage(oldest);
}

bool MessageMiniMallFetching::shouldGrowFetchWindowForSource(const MiniMallSourceRef& source) {
    if (!source) return false;
    std::lock_guard monitor(mall().objectMonitor_);
    // The source's answer is kept until _invalidateMaximumIndexPathsBySource clears it, so
    // repeated scrolling doesn't ask the source each time.
    auto it = mall().sourceShouldGrowCache_.find(source.get());
    if (it != mall().sourceShouldGrowCache_.end()) return it->second;
    bool grow = source->shouldGrowFetchWindow();
    mall().sourceShouldGrowCache_[source.get()] = grow;
    return grow;
}

void MessageMiniMallFetching::growFetchWindowForSources(const std::vector<MiniMallSourceRef>& sources) {
    if (auto work = MailBackgroundWork::shared()) work->fetchNowWithSources(kMiniMallFetchReasonGrowWindow, sources);
}

// ---- Loading more -------------------------------------------------------------------

void MessageMiniMallFetching::loadMoreMessagesWithMaxVisibleIndexPath(const tv::TVIndexPath& indexPath) {
    MF_MAIN_THREAD_ASSERT();
    // A cheap early exit that spares the row lookup below. The test is repeated under the lock,
    // since the lock is not held between the two.
    if (fetchActivity()) return;
    auto oldest = maximumIndexPathsBySource();
    if (oldest.empty()) return;
    std::shared_ptr<mail::MFMonitoredInvocation> invocation;
    {
        MessageMiniMallLock lock(mall());
        if (mall().fetchActivity_) return;
        mallLog().notice("#mini-mall scheduling load of more messages with max visible index path: %{public}@",
                         indexPath.description());
        MessageMiniMallLoadMoreContext context;
        auto incoming = mall().incomingIndexPathMapper();
        auto mapped = incoming ? incoming(indexPath) : std::optional<tv::TVIndexPath>(indexPath);
        // A row the mapper does not know (say, an expanded message) stands for
        // no model row; it cannot be deep enough for anything.
        context.maxVisiblePath = mapped.value_or(tv::TVIndexPath(0, 0));
        context.maximumIndexPathsBySource = oldest;
        context.totalCount = mall().messageCount();
        auto self = mall().shared_from_this();
        std::weak_ptr<MessageMiniMall> weak = self;
        invocation = makeInvocation(
            self,
            [weak, context] {
                if (auto model = weak.lock()) model->_loadMoreMessagesWithContext(context);
            },
            "");
        mall().fetchActivity_ = invocation->monitor();
        observeActivityEnd(mall().fetchActivity_);
    }
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
}

void MessageMiniMallFetching::_loadMoreMessagesWithContext(const MessageMiniMallLoadMoreContext& context) {
    if (gnd::GndThread::isMainThread()) MFProgrammingError("![GndThread isMainThread]");
    if (context.maxVisiblePath.section() != 0) MFProgrammingError("Expecting single section");
    auto outgoing = mall().outgoingIndexPathMapper();
    // A path the mapper doesn't know is used unchanged, so the comparator always gets two paths.
    auto out = [&](const tv::TVIndexPath& p) { return outgoing ? outgoing(p).value_or(p) : p; };
    tv::TVIndexPath visible = out(context.maxVisiblePath);
    auto comparator = growthThresholdComparator();
    std::vector<MiniMallSourceRef> toGrow;
    std::vector<MiniMallSourceRef> toSearch;
    for (const auto& [source, oldest] : context.maximumIndexPathsBySource) {
        tv::TVIndexPath oo = out(oldest);
        // Minus one means the visible row is still too far above this source's oldest row. Zero
        // and above go on, as they do when there is no comparator.
        if (comparator && comparator(visible, oo, context.totalCount) == -1) continue;
        if (shouldGrowFetchWindowForSource(source)) {
            // A source that should grow and is already growing goes in neither list: it is not
            // asked twice, nor searched for older messages meanwhile.
            if (!isGrowingFetchWindowForSource(source)) toGrow.push_back(source);
        } else if (source->canLoadOlderMessages()) {
            toSearch.push_back(source);
        }
    }
    auto monitor = mail::MFActivityMonitor::currentMonitor();
    if (monitor && monitor->shouldCancel()) return;
    mallLog().notice("#mini-mall load more messages found %lu sources to grow, %lu sources to search",
                     static_cast<unsigned long>(toGrow.size()), static_cast<unsigned long>(toSearch.size()));
    // This list only decides whether to load: loadOlderMessages chooses its sources from the model
    // again. On this background thread it runs to its end before the growth request is made.
    if (!toSearch.empty()) loadOlderMessages();
    if (!toGrow.empty()) growFetchWindowForSources(toGrow);
}

void MessageMiniMallFetching::loadOlderMessages() {
    // On the main thread this only queues itself; the invocation calls it again off the main
    // thread and reaches the part below. The busy test is in this branch alone, so a call from
    // _loadMoreMessagesWithContext isn't refused because of the activity it runs under.
    if (gnd::GndThread::isMainThread()) {
        std::shared_ptr<mail::MFMonitoredInvocation> invocation;
        {
            MessageMiniMallLock lock(mall());
            if (mall().fetchActivity_) return;
            auto self = mall().shared_from_this();
            std::weak_ptr<MessageMiniMall> weak = self;
            invocation = makeInvocation(
                self,
                [weak] {
                    if (auto model = weak.lock()) model->loadOlderMessages();
                },
                gnd::GndBundle::mainBundle().localizedStringForKey("MINI_MALL_FETCH", "Main", ""));
            mall().fetchActivity_ = invocation->monitor();
            observeActivityEnd(mall().fetchActivity_);
        }
        mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
        return;
    }
    decltype(mall()._copySources()) sources;
    {
        MessageMiniMallLock lock(mall());
        sources = mall()._copySources();
    }
    std::string remoteID;
    if (auto current = mall().currentMessage()) remoteID = current->remoteID();
    int64_t sum = 0;
    bool announced = false;
    for (const auto& source : sources) {
        if (source->shouldGrowFetchWindow() || !source->canLoadOlderMessages()) continue;
        // Announced once, just before the first source that really loads. Section 0 is given
        // outright because this load has no entry in the growing map; the notification at the end
        // recomputes the set and so takes the sign away again.
        if (!announced) {
            announced = true;
            std::weak_ptr<MessageMiniMall> weak = mall().shared_from_this();
            onMain([weak] {
                if (auto self = weak.lock()) {
                    self->_postNotificationNameUserInfo(kMiniMallGrowingMailboxesChanged, growingFetchUserInfo({0}));
                }
            });
        }
        sum += source->fetchNumOlderMessagesPreservingUID(
            kMiniMallOlderMessagesPerLoad, remoteID.empty() ? std::nullopt : std::optional<std::string>(remoteID));
    }
    if (sum >= 0) {
        if (auto storage = MailFetchBookkeeping::shared()) storage->touchLastLoadOlder();
    }
    _notifyGrowingMailboxesChanged();
}

// ---- Threshold -----------------------------------------------------------------------

MessageMiniMallGrowthThresholdComparator MessageMiniMallFetching::growthThresholdComparator() {
    MessageMiniMallLock lock(mall());
    if (!mall().growthThresholdComparator_) {
        // Made on first use and kept. It holds the model weakly, because the model stores the
        // comparator and a strong reference would keep the model alive forever.
        mall().growthThresholdComparator_ = defaultGrowthThresholdComparatorForMall(mall().weak_from_this());
    }
    return mall().growthThresholdComparator_;
}

void MessageMiniMallFetching::setGrowthThresholdComparator(MessageMiniMallGrowthThresholdComparator comparator) {
    MessageMiniMallLock lock(mall());
    // None brings back the default.
    mall().growthThresholdComparator_ = std::move(comparator);
}

MessageMiniMallGrowthThresholdComparator
MessageMiniMallFetching::defaultGrowthThresholdComparatorForMall(std::weak_ptr<MessageMiniMall> weak) {
    return [weak](const tv::TVIndexPath& a, const tv::TVIndexPath& b, uint64_t) -> int {
        auto self = weak.lock();
        auto incoming = self ? self->incomingIndexPathMapper() : nullptr;
        auto ma = incoming ? incoming(a) : std::optional<tv::TVIndexPath>(a);
        auto mb = incoming ? incoming(b) : std::optional<tv::TVIndexPath>(b);
        int64_t rowA = ma ? ma->row() : 0;
        int64_t rowB = mb ? mb->row() : 0;
        // Three quarters of the oldest row, cut to a whole number. With the oldest at row 10 the
        // threshold is 7: row 6 gives -1, row 7 gives 0, row 8 gives 1. With the oldest at row 0
        // or 1 it is 0, so the first row already reaches it.
        int64_t threshold = static_cast<int64_t>(static_cast<double>(rowB) * 0.75);
        if (rowA < threshold) return -1;
        return rowA == threshold ? 0 : 1;
    };
}

// ---- Server count --------------------------------------------------------------------

void MessageMiniMallFetching::_checkServerCount(const MiniMallSourceRef& source) {
    if (!source) return;
    std::weak_ptr<MessageMiniMall> weak = mall().shared_from_this();
    // The work may wait while the model is suspended, so whether the source still belongs to the
    // model is tested when it runs, not now. The capture keeps the source alive until then.
    mall().enqueueWork([weak, source] {
        auto self = weak.lock();
        if (!self) return;
        bool ours;
        {
            MessageMiniMallLock lock(*self);
            auto sources = self->_copySources();
            ours = std::find(sources.begin(), sources.end(), source) != sources.end();
        }
        // needsFetch is asked after the lock is released, so the source's answer can't hold up
        // other users of the model.
        if (ours && source->needsFetch()) {
            if (auto work = MailBackgroundWork::shared()) work->fetchNow(kMiniMallFetchReasonServerCount);
        }
    });
}

} // namespace tessel::quillon
