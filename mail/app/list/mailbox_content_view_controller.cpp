/*
 * Runs the message list: it fills the mall, which holds the list's messages, with mailbox sources,
 * shows them as table rows, and ties both to fetching, selection, the reading view and the
 * delivery queue. A caller hands mailboxes to setMailboxesTitle(), which rebuilds the sources only
 * when it has to. Notification handlers reach the list through weak references and do their work
 * on the main thread. Each appearance callback has a helper with an update flag, so that
 * refreshForMailboxSelectionUpdate() can replay the whole cycle without a real transition. Drafts
 * and the outbox take branches of their own at several points.
 */
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"
#include "mail/app/list/mailbox_content_view_cell.h"

#include "mail/app/model/mf_strings.h"
#include "platform/touchviews/tv_application.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "mail/app/content/mf_message_loading_context_retry_middleware.h"
#include "mail/app/content/mf_wk_web_view_factory.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_draft_conversation_view_controller.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/list/mf_swipable_table_view.h"
#include "mail/app/list/outbox_content_view_cell.h"
#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/composesheet/mf_accessibility.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {


mail::MFMailMessageLibraryRef libraryForMailbox(const mail::MFMailboxUid& mailbox) {
    if (auto account = mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier())) return account->library();
    return mail::MFMailMessageLibrary::defaultInstance();
}

constexpr const char* kLastViewedMessageID = "LastViewedMessageID";
constexpr const char* kLastAutoselectedMessageID = "LastAutoselectedMessageID";

// Of two copies of one message, the one with the higher uid represents it.
int preferHigherUID(const mail::MFMessageInfo& a, const mail::MFMessageInfo& b) {
    // Comparison instead of subtraction keeps big uids from overflowing the int. With uids 41 and
    // 57 the result is 1, which puts 57 first.
    if (a.uid() < b.uid()) return 1;
    if (a.uid() > b.uid()) return -1;
    return 0;
}

bool splitViewIsExpanded(const tv::TVViewController& controller) {
    // No split view counts as not expanded, so a list on a plain navigation stack takes the
    // collapsed path wherever this is asked.
    auto split = controller.splitViewController();
    return split && !split->isCollapsed();
}

} // namespace

MailboxContentEnvironment& MailboxContentViewController::environment() {
    static MailboxContentEnvironment env;
    return env;
}

std::shared_ptr<MailboxContentViewController> MailboxContentViewController::init() {
    // observeNotifications() calls shared_from_this(), which works only once a shared_ptr owns the
    // object. That is why registration waits for _finishInit() and is not part of the constructor;
    // a list built by another route has to go through _finishInit() too.
    auto controller = std::shared_ptr<MailboxContentViewController>(new MailboxContentViewController());
    _finishInit(controller);
    return controller;
}

void MailboxContentViewController::_finishInit(const std::shared_ptr<MailboxContentViewController>& controller) {
    controller->observeNotifications();
    compose::MFCardfileManager::sharedManager().addClient(controller);
}

MailboxContentViewController::MailboxContentViewController()
    : tv::TVTableViewController(tv::TVTableViewStyle::Plain),
      mall_(MessageMiniMall::initWithObserverTag(this, kMiniMallTagMessageList)),
      mallContext_(std::make_shared<MCVCMallContext>()) {
    mall_->setContext(mallContext_);
    expandedCollectionHelper_ = std::make_shared<MFFlatExpandedMessageCollectionStrategy>(mall_, this);
    mall_->setDuplicatePreferenceComparator(preferHigherUID, reinterpret_cast<const void*>(&preferHigherUID));
}

void MailboxContentViewController::onMainThread(std::function<void()> work) {
    // On the main thread the work runs before this returns; elsewhere it is only queued. Code that
    // follows a call can't rely on the work being done.
    if (gnd::GndThread::isMainThread()) {
        work();
    } else {
        dispatch::Queue::main()->async(std::move(work));
    }
}

void MailboxContentViewController::observeNotifications() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MailboxContentViewController> weak =
        std::static_pointer_cast<MailboxContentViewController>(shared_from_this());
    // The object is cast from void straight to MFMailMessage, so posters have to pass a pointer of
    // exactly that type. A post with no object ends at the null check, as does a message that is
    // not a library message.
    center.addObserver(this, kMFUIFocusedMessageDidChange, nullptr, [weak](const gnd::GndNotification& n) {
        // Only the identifier crosses to the main thread: the poster owns the message.
        auto library = dynamic_cast<const mail::MFLibraryMessage*>(static_cast<const mail::MFMailMessage*>(n.object));
        if (!library) return;
        std::string messageID = library->messageID();
        if (auto self = weak.lock()) {
            self->onMainThread([weak, messageID] {
                if (auto s = weak.lock()) s->rememberFocusedMessageID(messageID);
            });
        }
    });
    for (const std::string& name :
         {tv::TVApplicationSignificantTimeChangeNotification, std::string("TVContentSizeCategoryDidChangeNotification"),
          std::string(MailApplicationDidChangePreviewLinesNotification),
          std::string(MailApplicationDidChangeShowToCCNotification),
          std::string(MailApplicationDidChangeFlagStyleNotification), std::string(MailApplicationDidChangeSwipeActions)}) {
        observeOnMainThread(name, nullptr, &MailboxContentViewController::_updateTableForSettingsOrTimeChange);
    }
    center.addObserver(this, mail::MailboxUpdatedWithNoChanges, nullptr, [weak](const gnd::GndNotification& n) {
        // The mailbox is the poster's while it posts: only its id crosses.
        auto mailbox = static_cast<const mail::MFMailboxUid*>(n.object);
        if (!mailbox) return;
        uint32_t mailboxID = mailbox->mailboxID();
        if (auto self = weak.lock()) {
            self->onMainThread([weak, mailboxID] {
                if (auto s = weak.lock()) s->mailboxUpdatedWithNoChanges(mailboxID);
            });
        }
    });
    observeOnMainThread(kMFDeliveryQueueProcessingStartedNotification, nullptr,
                        &MailboxContentViewController::_deliveryQueueProcessingStart);
    observeOnMainThread(kMFDeliveryQueueProcessingFinishedNotification, nullptr,
                        &MailboxContentViewController::_deliveryQueueProcessingStop);
    observeOnMainThread(kMailApplicationDidFinishLaunchingNotification, nullptr,
                        &MailboxContentViewController::_didFinishLaunching);
    center.addObserver(this, MFMessageLoadingContextRetryMiddlewareDidReloadMessageNotification, nullptr,
                       [weak](const gnd::GndNotification& n) {
                           // The poster is the middleware, alive while it posts: its message is taken here.
                           auto middleware = static_cast<const MFMessageLoadingContextRetryMiddleware*>(n.object);
                           auto context = middleware ? middleware->loadingContext() : nullptr;
                           auto message = context ? context->message() : nullptr;
                           if (!message) return;
                           if (auto self = weak.lock()) {
                               self->onMainThread([weak, message] {
                                   if (auto s = weak.lock()) s->_handleMessageLoadingContextReload(message);
                               });
                           }
                       });
}

// Posters may be on any thread: the handler runs on the main one.
void MailboxContentViewController::observeOnMainThread(const std::string& name, const void* object,
                                                       void (MailboxContentViewController::*handler)()) {
    // The list is locked twice: once on the poster's thread, to skip the work for a list already
    // gone, and again in the queued block, since the list may be released in between. A strong
    // reference in the observer would keep the list alive for as long as it stays registered.
    std::weak_ptr<MailboxContentViewController> weak = self();
    gnd::GndNotificationCenter::defaultCenter().addObserver(this, name, object, [weak, handler](const gnd::GndNotification&) {
        auto s = weak.lock();
        if (!s) return;
        s->onMainThread([weak, handler] {
            if (auto t = weak.lock()) ((*t).*handler)();
        });
    });
}

std::shared_ptr<MailboxContentViewController> MailboxContentViewController::self() {
    return std::static_pointer_cast<MailboxContentViewController>(shared_from_this());
}

bool MailboxContentViewController::splitViewIsExpanded() const { return quillon::splitViewIsExpanded(*this); }

MailboxContentViewController::~MailboxContentViewController() {
    // The mall and the notification centre know this object by its plain address, so both have to
    // forget it here; a later callback would reach a destroyed list.
    if (filterObservableToken_) filterObservableToken_->cancel();
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    mall_->removeObserver(this);
}

void MailboxContentViewController::setMailboxesTitle(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                                    const std::string& title) {
    // Set before updateTitle() runs, which falls back on it when neither a selection nor the mall
    // gives a title.
    fallbackTitle_ = title;
    setMailboxesSourceType(mailboxes, kMailboxContentSourceTypeMailboxes);
    updateTitle();
}

void MailboxContentViewController::setMailboxesSourceType(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                                         uint64_t sourceType) {
    auto current = mall_->sources();
    // The sources are kept only for the same source type, an equal number of mailboxes and a
    // source for each mailbox; order does not matter. With sources for A and B, a call with B and
    // A keeps them, while A and C rebuilds. An empty list and a pending shouldResetSources_
    // rebuild in any case.
    bool keep = sourceType == sourceType_ && !shouldResetSources_ && !mailboxes.empty() &&
                mailboxes.size() == current.size();
    for (size_t i = 0; keep && i < mailboxes.size(); ++i) {
        bool represented = false;
        for (const auto& source : current) represented = represented || source->representsMailboxUid(mailboxes[i]);
        keep = represented;
    }
    if (!keep) {
        // sourceType_ is set between removing and adding because _setSourcesForMailboxes() picks
        // the smart source class from it. The filter goes on once the sources are there, and the
        // table returns to its top since the old offset belongs to other rows.
        _removeAllSources();
        shouldResetSources_ = false;
        sourceType_ = sourceType;
        mall_->setCurrentMessage(nullptr);
        _setSourcesForMailboxes(mailboxes);
        _setFilterForMailboxesSourceType(mailboxes, sourceType);
        if (isViewLoaded()) tableView()->setContentOffset({0, -tableView()->contentInset().top});
    }
    // A search under way is dismissed even when the sources were kept, so choosing the same
    // mailbox again leads back to the plain list.
    if (searching_ || (searchBar_ && !searchBar_->representedObjects().empty())) _dismissSearchResults();
    _initializeMailboxBrowseUserActivityWithMailboxes(mailboxes);
}

void MailboxContentViewController::_setSourcesForMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    // No smart class for this type leaves the plain mailbox source as it is; otherwise the class
    // wraps it. Null mailboxes and wrappers that come back null are left out, so the result may be
    // shorter than the input.
    const CriterionSourceClass* smart = CriterionSource::classForSourceType(sourceType_);
    std::vector<MiniMallSourceRef> sources;
    for (const auto& mailbox : mailboxes) {
        if (!mailbox) continue;
        MiniMallSourceRef source = std::make_shared<MailboxSource>(libraryForMailbox(*mailbox), mailbox);
        if (smart && smart->initWithSource) source = smart->initWithSource(source);
        if (source) sources.push_back(source);
    }
    _setSources(sources);
}

void MailboxContentViewController::_setFilteredSourcesUnfilteredSources(
    const std::vector<MiniMallSourceRef>& sources, const std::vector<MiniMallSourceRef>& unfilteredSources) {
    // The unfiltered set is kept aside, as _removeAllSources() leaves it alone. The adding has to
    // sit between begin and end, or _addSource() refuses each source.
    unfilteredSources_ = unfilteredSources;
    _removeAllSources();
    _beginAddingSources();
    for (const auto& source : sources) _addSource(source);
    _endAddingSources();
}

void MailboxContentViewController::_addSource(const MiniMallSourceRef& source) {
    if (addingSourcesCount_ <= 0) {
        messageListLog().fault("-addSources: should be wrapped within -begin/endAddingSources");
        return;
    }
    if (!source) return;
    // A source already held, as the same object or an equal one, is dropped before any flag or
    // saved state is touched.
    for (const auto& held : mall_->sources()) {
        if (held == source || held->isEqual(*source)) return;
    }
    // From here on the list really changes, so what belonged to the earlier set goes: the
    // suspended search, the saved scroll position and the annotation strategy. Search counts as
    // supported as soon as one source supports it.
    _clearSuspendedSearchState();
    updateMailboxKindFlags(source->correspondingType());
    savedContentOffsetIsValid_ = false;
    anySourceSupportsSearch_ = anySourceSupportsSearch_ || source->supportsSearch();
    relationshipAnnotationStrategy_.reset();
    mall_->addSource(source);
}

void MailboxContentViewController::updateMailboxKindFlags(int32_t type) {
    // Outgoing and drafts add up over the sources, while outbox, trash, archive and inbox follow
    // the source added last. With a drafts mailbox added first and an inbox second,
    // isDraftsMailbox_, isEditableMailbox_ and isInbox_ are all true.
    isOutgoingMailbox_ = isOutgoingMailbox_ || mail::MFMailboxUid::isOutgoingMailboxType(type);
    isDraftsMailbox_ = isDraftsMailbox_ || mail::MFMailboxUid::isDraftsMailboxType(type);
    isOutbox_ = type == mail::kMFMailboxTypeOutbox || type == 106;
    isTrashMailbox_ = type == mail::kMFMailboxTypeTrash;
    isArchiveMailbox_ = type == mail::kMFMailboxTypeArchive;
    isEditableMailbox_ = isDraftsMailbox_ || isOutbox_;
    isInbox_ = type == mail::kMFMailboxTypeInbox;
}

void MailboxContentViewController::_endAddingSources() {
    // Pairs may nest: only the outermost end reaches zero and goes on to the title and the
    // selection, so a batch of sources causes one update. An unmatched end leaves the count at
    // zero and still updates.
    if (addingSourcesCount_ > 0) --addingSourcesCount_;
    if (addingSourcesCount_ != 0) return;
    if (isViewLoaded()) updateTitle();
    if (splitViewIsExpanded()) selectInitialMessageWhenAvailable();
}

void MailboxContentViewController::_removeAllSources() {
    if (threadViewController_) threadViewController_->_removeAllSources();
    mall_->removeAllSources();
    expandedCollectionHelper_->resetExpandedCollections();
    mallContext_ = std::make_shared<MCVCMallContext>();
    mall_->setContext(mallContext_);
    // These three flags are or-ed together while sources are added, so without a reset here they
    // would stay on for the next set. The other kind flags are assigned anew by each added source.
    isOutgoingMailbox_ = false;
    isDraftsMailbox_ = false;
    anySourceSupportsSearch_ = false;
}

uint64_t MailboxContentViewController::selectedMessageCount() {
    return selectionModel_ ? selectionModel_->messageCount() : 0;
}

void MailboxContentViewController::updateTitle() {
    if (isThreadedMCVC_) {
        std::string thread = mall_->titleWithUnreadCountOptions(0, kMiniMallTitleThread);
        searchPlaceholder_ = gnd::GndStringWithFormat(MFLocalizedString("SEARCH_PROMPT_FORMAT"), {thread});
    } else {
        searchPlaceholder_ = MFLocalizedString("SEARCH_ALL_MAILBOXES");
    }
    if (searchBar_) searchBar_->setPlaceholder(searchPlaceholder_);
    std::string title;
    // A selection takes over the title: one row has its own string, more use a format with grouped
    // digits. Without a selection the mall's title is used, and fallbackTitle_ only if that is
    // empty.
    if (uint64_t selected = selectedRowCount()) {
        title = selected == 1 ? MFLocalizedString("MESSAGES_SELECTED_1")
                              : gnd::GndStringWithFormat(MFLocalizedString("MESSAGES_SELECTED_N"),
                                                         {mcvcGroupedDigits(selected)});
    } else {
        title = mall_->titleWithUnreadCountOptions(0, isThreadedMCVC_ ? kMiniMallTitleThread : 0);
    }
    if (title.empty()) title = fallbackTitle_;
    setTitle(title);
}

std::string MailboxContentViewController::_subtitleFormat() const {
    if (sourceType_ == kMailboxContentSourceTypeFlagged) return MFLocalizedString("FLAGGED_FORMAT");
    if (isDraftsMailbox_) return MFLocalizedString("DRAFTS_FORMAT");
    return MFLocalizedString("UNREAD_FORMAT");
}

bool MailboxContentViewController::isRefreshing() const {
    if (!gnd::GndThread::isMainThread()) messageListLog().fault("isRefreshing off the main thread");
    return isRefreshing_;
}

void MailboxContentViewController::setIsRefreshing(bool refreshing) {
    if (!gnd::GndThread::isMainThread()) {
        messageListLog().fault("setIsRefreshing off the main thread");
        return;
    }
    // Refreshing starts only from a pull; this ends it.
    if (refreshing || !isRefreshing_) return;
    isRefreshing_ = false;
    _endRefreshingAnimated(viewIsVisible_);
}

void MailboxContentViewController::_endRefreshingAnimated(bool) {
    if (!isViewLoaded()) return;
    if (auto control = tableView()->refreshControl()) control->endRefreshing();
}

void MailboxContentViewController::updateIsRefreshing() {
    // The status bar's state is the only measure: any state but activity ends a pull's spinner,
    // while activity changes nothing because the setter ignores true.
    setIsRefreshing(MailStatusBar::sharedStatusBar()->state() == kMailStatusBarStateActivity);
}

void MailboxContentViewController::statusBarProgressDidChange() { updateIsRefreshing(); }

void MailboxContentViewController::pulledToRefresh() {
    if (!gnd::GndThread::isMainThread()) {
        messageListLog().fault("pulledToRefresh off the main thread");
        return;
    }
    // Written directly, because setIsRefreshing() ignores true.
    isRefreshing_ = true;
    if (isOutbox_) {
        // The outbox has nothing to fetch; a pull there sends. resume() comes first because the
        // queue is suspended while the outbox list is shown.
        auto queue = MFDeliveryQueue::sharedDeliveryQueue();
        queue->resume();
        queue->processQueueAndPlaySoundOnSuccessForceAllIsUserRequested(false, true, true);
    } else if (auto fetcher = AutoFetchController::sharedController()) {
        fetcher->fetchNow(kMailboxContentFetchReasonPullToRefresh);
    }
    std::weak_ptr<MailboxContentViewController> weak =
        std::static_pointer_cast<MailboxContentViewController>(shared_from_this());
    // The status bar is asked 400 ms later and not at once, when the new fetch may not show there
    // as activity yet and the spinner would end too early. A pull that started nothing still ends
    // here.
    dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(400), [weak] {
        if (auto self = weak.lock()) self->updateIsRefreshing();
    });
}

void MailboxContentViewController::_updateStatusBarWithOurSources() {
    std::vector<mail::MFMailboxUidRef> visible;
    if (isOutbox_) {
        for (const auto& mailbox : mailboxes()) {
            if (mailbox && mailbox->isOutgoingMailboxUid()) visible.push_back(mailbox);
        }
    } else {
        visible = mailboxes();
    }
    MailStatusBar::sharedStatusBar()->setDelegateWithVisibleMailboxes(
        std::static_pointer_cast<MailboxContentViewController>(shared_from_this()), visible);
}

void MailboxContentViewController::_deliveryQueueProcessingStart() {
    deliveryQueueProcessing_ = true;
    if (isOutbox_) cancelEditModeAnimated(false);
}

void MailboxContentViewController::_deliveryQueueProcessingStop() {
    deliveryQueueProcessing_ = false;
    if (!isOutbox_) return;
    auto application = tv::TVApplication::sharedApplication();
    // In the background the queue is left as it is. Otherwise the outbox list suspends it again
    // after each run, as it does when it appears, so further sending waits for a resume, such as a
    // pull or the list's disappearance.
    if (application && application->applicationState() == tv::TVApplicationState::Background) return;
    MFDeliveryQueue::sharedDeliveryQueue()->suspend();
    // The Edit button was held off while the queue was sending.
    updateBarButtons();
}

void MailboxContentViewController::miniMallStartFetch(const MessageMiniMallNotification& notification) {
    if (isThreadedMCVC_) return;
    auto context = notification.context<MMStartFetchContext>();
    auto monitor = context ? context->monitor : nullptr;
    std::weak_ptr<MailboxContentViewController> weak =
        std::static_pointer_cast<MailboxContentViewController>(shared_from_this());
    onMainThread([weak, monitor] {
        auto self = weak.lock();
        if (!self) return;
        // Only a fetch over a slow link is followed until its connection is up.
        if (!self->_firstSourceHasMailbox() || mail::MFNetworkController::sharedInstance().isFatPipe()) return;
        self->fetchActivityMonitor_ = monitor;
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        // The earlier registration is removed first, so a second fetch replaces the monitor
        // without leaving two observers.
        center.removeObserver(self.get(), kNetworkConnectionEstablished);
        center.addObserver(self.get(), kNetworkConnectionEstablished, nullptr, [weak](const gnd::GndNotification& n) {
            // The posted object crosses threads as a bare address and is only compared, not
            // followed.
            const void* established = n.object;
            if (auto s = weak.lock()) {
                s->onMainThread([weak, established] {
                    if (auto t = weak.lock()) t->_connectionEstablished(established);
                });
            }
        });
    });
}

void MailboxContentViewController::mailboxUpdatedWithNoChanges(uint32_t mailboxID) {
    for (const auto& source : mall_->sources()) {
        // Several sources may hold the mailbox; the first one gets the fetch date and the search
        // stops there. A fetch that brought nothing new still counts as a fetch.
        if (!source->representsMailboxID(mailboxID)) continue;
        if (auto storage = MailFetchBookkeeping::shared())
            storage->setFetchDateForSource(prim::Date::now(), source->uniqueIDForStorage());
        return;
    }
}

bool MailboxContentViewController::_firstSourceHasMailbox() const {
    auto sources = mall_->sources();
    return !sources.empty() && !sources.front()->mailboxUids().empty();
}

void MailboxContentViewController::_connectionEstablished(const void* monitor) {
    // Other fetches may post the same name, so only the monitor taken in miniMallStartFetch() ends
    // the wait. With it go both the observation and the list's hold on the monitor.
    if (!_firstSourceHasMailbox() || !fetchActivityMonitor_ || monitor != fetchActivityMonitor_.get()) return;
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this, kNetworkConnectionEstablished);
    fetchActivityMonitor_.reset();
}

void MailboxContentViewController::_fetchIfNecessary() {
    if (auto fetcher = AutoFetchController::sharedController())
        fetcher->fetchNowWithSources(kMailboxContentFetchReasonSources, mall_->sources());
}

void MailboxContentViewController::_didFinishLaunching() {
    if (!shouldFetchAfterFinishLaunching_) return;
    // Set by the first appearance when the application was still launching. Cleared before the
    // fetch, so a second launch notification does nothing.
    shouldFetchAfterFinishLaunching_ = false;
    _fetchIfNecessary();
}

void MailboxContentViewController::_updateTableForSettingsOrTimeChange() {
    // The search field follows the text size too.
    if (searchBar_) {
        searchBar_->setFont(_searchFieldFont());
        searchBar_->setNeedsLayout();
    }
    // Dates, preview lines, badges and swipe buttons all show in the rows.
    MailboxContentViewCell::invalidateCachedLayoutInformation();
    // Both caches go even when the view is not loaded, so that loading it later starts from the
    // new settings. With a view, they have to go before the reload, or the rows would be laid out
    // from the old values.
    _invalidateCachedUseCompactRows();
    if (!isViewLoaded()) return;
    auto table = tableView();
    if (table->sectionHeaderHeight() != ThreadBannerView::defaultHeaderHeight())
        table->setSectionHeaderHeight(ThreadBannerView::defaultHeaderHeight());
    _reloadTableData(*table);
}

void MailboxContentViewController::_changeSetHadError() {
    mall_->applicationWillSuspend();
    mall_->applicationDidResume();
}

void MailboxContentViewController::_handleMessageLoadingContextReload(const mail::MFMailMessageRef& message) {
    if (!isViewLoaded()) return;
    // The message may have left the list, or its row may be off screen and so have no cell; in
    // both cases there is nothing to refresh.
    auto row = mall_->tableIndexPathOfMessageOrMessageCollection(message);
    if (!row) return;
    auto cell = tableView()->cellForRowAtIndexPath(*row);
    if (!cell) return;
    auto content = std::dynamic_pointer_cast<MailboxContentViewCell>(cell);
    if (!content) {
        messageListLog().fault("MailboxContentViewCell expected. Current cell %@", cell->reuseIdentifier());
        return;
    }
    // The body came in on a retry: the preview lines are read again.
    content->forceSummaryUpdate();
}

void MailboxContentViewController::_focusedMessageChanged(const mail::MFMailMessage* message) {
    if (auto library = dynamic_cast<const mail::MFLibraryMessage*>(message)) rememberFocusedMessageID(library->messageID());
}

void MailboxContentViewController::rememberFocusedMessageID(const std::string& messageID) {
    if (!splitViewIsExpanded()) return;
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    defaults.setObjectForKey(prim::str(messageID), kLastViewedMessageID);
    // The autoselected entry lasts only while that same message is in focus. With 41 autoselected,
    // focus on 57 stores 57 as last viewed and removes the entry; focus on 41 leaves it. A
    // collapsed split view has already returned above, so nothing is remembered there.
    auto autoselected = defaults.stringForKey(kLastAutoselectedMessageID);
    if (autoselected && *autoselected != messageID) {
        defaults.removeObjectForKey(kLastAutoselectedMessageID);
        defaults.synchronize();
    }
}

MailUndoManagerRef MailboxContentViewController::undoManager() const {
    return MailChangeManager::sharedChangeManager()->undoManager();
}

std::vector<mail::MFMailboxUidRef> MailboxContentViewController::mailboxes() const {
    // In the order of the sources; a mailbox held by two sources appears twice.
    std::vector<mail::MFMailboxUidRef> out;
    for (const auto& source : mall_->sources()) {
        for (const auto& mailbox : source->mailboxUids()) out.push_back(mailbox);
    }
    return out;
}

std::shared_ptr<MFConversationViewController> MailboxContentViewController::conversationViewControllerForMessage(
    const mail::MFMailMessageRef&) {
    if (isDraftsMailbox_ || isOutbox_) {
        // Drafts and outbox messages reopen in compose from a view of their own.
        auto draft = MFDraftConversationViewController::init();
        draft->setIsPrimary(true);
        return draft;
    }
    // The reading view is kept in conversation_ and handed out again for later messages, whereas
    // the branch above makes a new draft view at each call.
    if (!conversation_) {
        // A reading view already in the detail column (another list's, kept
        // when that list left) is taken over rather than doubled.
        auto split = std::dynamic_pointer_cast<MFMessageListSplitView>(splitViewController());
        auto detail = split ? std::dynamic_pointer_cast<MFMessageListDetailColumn>(split->messageListDetailNavigationController())
                            : nullptr;
        if (detail)
            conversation_ = std::dynamic_pointer_cast<MFConversationViewController>(detail->bottomMostConversationViewController());
    }
    if (!conversation_) {
        conversation_ = MFConversationViewController::init();
        conversation_->setDelegate(self());
        // The one shared reading view beside (or above) the list.
        conversation_->setIsPrimary(true);
    }
    return conversation_;
}

void MailboxContentViewController::loadView() {
    auto table = std::make_shared<MFSwipableTableView>(tv::TVScreen::mainScreen().bounds(), tv::TVTableViewStyle::Plain);
    auto self = std::dynamic_pointer_cast<MailboxContentViewController>(sharedController());
    table->setDataSource(self);
    table->setDelegate(self);
    if (auto tint = MailListAppHooks::installed()->sidebarTintColor()) table->setBackgroundColor(*tint);
    table->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    expandedCollectionHelper_->resetExpandedCollections();
    _invalidateCachedUseCompactRows();
    // A thread list's banner is the one section header.
    table->setSectionHeaderHeight(ThreadBannerView::defaultHeaderHeight());
    // Edit mode picks rows with its check circles; a plain tap there selects nothing.
    table->setAllowsSelectionDuringEditing(false);
    table->setSeparatorStyle(tv::TVTableViewCellSeparatorStyle::SingleLine);
    table->setKeyboardDismissMode(tv::TVScrollViewKeyboardDismissMode::Interactive);
    auto refresh = std::make_shared<tv::TVRefreshControl>();
    // The list owns the table, and the table owns these handlers, so they hold the list weakly; a
    // strong reference would keep both alive for good.
    std::weak_ptr<MailboxContentViewController> weak = self;
    refresh->addTargetActionForControlEvents(
        [weak](tv::TVControl& control, const tv::TVEvent*) {
            auto list = weak.lock();
            if (!list) return;
            // The control shows until the list ends it.
            static_cast<tv::TVRefreshControl&>(control).beginRefreshing();
            list->pulledToRefresh();
        },
        tv::TVControlEventValueChanged);
    table->setRefreshControl(refresh);
    // setView() comes after this, so offset changes during set-up find no loaded view and are
    // dropped. Later ones arrive here both from the user and from code; scrollViewDidScroll()
    // tells them apart.
    contentOffsetObservation_ = table->observeContentOffset([weak](tv::TVPoint) {
        auto list = weak.lock();
        if (!list || !list->isViewLoaded()) return;
        list->scrollViewDidScroll(*list->tableView());
    });
    setView(table);
    _configureSearchWithTableView(*table);
    viewControllerPreviewing_ = std::make_shared<MFPreviewingContext>();
    viewControllerPreviewing_->sourceView = table;
}

void MailboxContentViewController::viewDidLoad() {
    mall_->applicationDidResume();
    auto table = tableView();
    table->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    // The outbox's rows leave room for their delivery state.
    if (isOutbox_) {
        auto margins = table->layoutMargins();
        margins.left += 15;
        table->setLayoutMargins(margins);
    }
    std::weak_ptr<MailboxContentViewController> weak = self();
    // The list's keyboard commands are offered from now on (the registry holds it weakly).
    if (auto registry = MFKeyCommandRegistry::globalRegistry()) registry->registerReactorForKeyCommands(self());
    observeOnMainThread(kMailChangeSetEncounteredError, nullptr, &MailboxContentViewController::_changeSetHadError);
    updateTitle();
    shouldClearCurrentMessage_ = true;
    table->registerClassForCellReuseIdentifier(
        [](const std::string& id) { return std::make_shared<MailboxContentViewCell>(id); },
        kMailboxContentViewCellReuseIdentifier);
    table->registerClassForCellReuseIdentifier(
        [](const std::string& id) { return std::make_shared<OutboxContentViewCell>(id); },
        OutboxContentViewCell::kReuseIdentifier);
    table->setRowHeight(MailboxContentViewCell::defaultRowHeight());
    // The rows are read now: a list shown at once must not wait for them.
    if (!mall_->sources().empty()) mall_->ensureWeHaveLoadedMessages();
    _reloadTableData(*table);
}

MFDirectionalEdgeInsets MailboxContentViewController::_tableViewDirectionalLayoutMargins() const {
    const bool regular = traitCollection().horizontalSizeClass == tv::TVUserInterfaceSizeClass::Regular;
    const double side = regular ? 20 : 16;
    MFDirectionalEdgeInsets margins{0, side, 0, side};
    // With a back-button edge of 8, a regular width gives 28 leading and 20 trailing; a compact
    // one gives 24 and 16. Large text leaves the extra out, so the rows keep more of their width.
    if (!compose::MFAccessibilityLargeTextEnabled()) margins.leading += mf_leadingEdgeToBackButtonText(*this);
    return margins;
}

void MailboxContentViewController::viewDidLayoutSubviews() {
    tv::TVTableViewController::viewDidLayoutSubviews();
    // The bar's margins line up with the rows: the extra leading margin is
    // the distance to the back button's text.
    mf_updateExtraNavigationBarMargins(*this, {0, mf_leadingEdgeToBackButtonText(*this), 0, 0});
    const auto d = _tableViewDirectionalLayoutMargins();
    const bool rtl = MFListPrefersRightToLeft();
    auto table = tableView();
    tv::TVEdgeInsets margins = table->layoutMargins();
    // Left and right are worked out afresh from the directional margins on each pass, so the
    // outbox's 15 points don't pile up: a regular left-to-right outbox with a back-button edge of
    // 8 gets 43 every time.
    margins.left = rtl ? d.trailing : d.leading;
    margins.right = rtl ? d.leading : d.trailing;
    // The outbox's rows leave room for their delivery state.
    if (isOutbox_) margins.left += 15;
    if (!(margins == table->layoutMargins())) table->setLayoutMargins(margins);
}

void MailboxContentViewController::viewWillAppear(bool animated) {
    loadViewIfNeeded();
    TVTableViewController::viewWillAppear(animated);
    _doViewWillAppearActionsMailboxSelectionDidUpdate(animated, false);
    dispatch::Queue::main()->async([] { _warmUpMessageContent(); });
    _invokeSearchViewControllerAppearanceCallback(
        [animated](tv::TVViewController& results) { results.beginAppearanceTransition(true, animated); });
}

void MailboxContentViewController::scrollViewDidScroll(tv::TVTableView& table) {
    const tv::TVPoint offset = table.contentOffset();
    const auto now = std::chrono::steady_clock::now();
    // Only the user's own scrolling may ask for more messages; an offset set by code on a table at
    // rest, as in restoreContentOffset(), does not.
    const bool byUser = table.isTracking() || table.isDecelerating();
    // The offset has to be past the table's top and growing, so pulling to refresh and scrolling
    // back up load nothing. loadingMoreMessages_ blocks a second request while it is set, and the
    // next may start no sooner than 500 ms after the last. Without a network nothing is asked for.
    if (allowLoadingMoreMessages_ && !loadingMoreMessages_ && byUser && now >= nextAvailableLoadMore_ &&
        offset.y > -table.contentInset().top && offset.y > lastScrolledContentOffset_.y && viewIsVisible_ &&
        mail::MFNetworkController::sharedInstance().isDataAvailable()) {
        auto visible = table.indexPathsForVisibleRows();
        if (!visible.empty()) {
            // The last visible row may be a message inside an expanded conversation; the helper
            // then gives the row of the conversation, and without an answer the visible row itself
            // is used.
            auto root = expandedCollectionHelper_->rootOrUnexpandedIndexPathForIndexPath(visible.back());
            mall_->loadMoreMessagesWithMaxVisibleIndexPath(root.value_or(visible.back()));
            loadingMoreMessages_ = true;
            nextAvailableLoadMore_ = now + std::chrono::milliseconds(500);
        }
    }
    // Kept on every event, so the direction test above compares with the event just before,
    // whatever caused it.
    lastScrolledContentOffset_ = offset;
}

void MailboxContentViewController::scrollViewWillBeginDragging(tv::TVScrollView&) {
    // Body loading stops while the finger moves the list. It resumes at the end of the drag if the
    // list stands still, or else at the end of the glide; the two handlers below split these
    // cases, and a change to one has to keep the other in step.
    MessageBodyLoader::pauseAll();
    if (searchBar_ && searchBar_->isFirstResponder()) searchBar_->resignFirstResponder();
}

void MailboxContentViewController::scrollViewDidEndDraggingWillDecelerate(tv::TVScrollView&, bool decelerate) {
    if (!decelerate) {
        MessageBodyLoader::resumeAll();
        mf_updateAlertSuppressionContextsForReason(*this, "ended dragging");
        _updateMailboxPositionUserActivity();
    }
    if (auto split = std::dynamic_pointer_cast<MFMessageListSplitView>(splitViewController()))
        split->setFocusedViewController(sharedController());
}

void MailboxContentViewController::scrollViewDidEndDecelerating(tv::TVScrollView&) {
    MessageBodyLoader::resumeAll();
    mf_updateAlertSuppressionContextsForReason(*this, "ended decelerating");
    _updateMailboxPositionUserActivity();
}

void MailboxContentViewController::_warmUpMessageContent() {
    // The first message shows sooner with web views made ahead (once per
    // process; the factory ignores later calls). The address concatenator
    // is not here yet.
    MFWKWebViewFactory::sharedWebViewFactory().preallocateWebViews();
    static std::once_flag once;
    std::call_once(once, [] { messageListLog().info("No recipient list concatenator to warm up"); });
}

void MailboxContentViewController::_invokeSearchViewControllerAppearanceCallback(
    const std::function<void(tv::TVViewController&)>& block) {
    // Passes the appearance step on to the search results while a search is active. A list that is
    // itself the results view passes nothing on.
    if (!block || _isMailboxContentSearchViewController() || !isSearching() || !searchController_) return;
    if (auto results = searchController_->searchResultsController()) block(*results);
}

void MailboxContentViewController::tickleSuggestionsService() {
    static std::once_flag once;
    std::call_once(once, [] { messageListLog().info("No suggestions service: nothing is readied for extraction"); });
}

void MailboxContentViewController::_doViewWillAppearActionsMailboxSelectionDidUpdate(bool animated, bool update) {
    _invalidateCachedUseCompactRows();
    tableView()->reloadData();
    viewIsVisible_ = true;
    tickleSuggestionsService();
    updateIsRefreshing();
    // The flag pairs this registration with the removal in the disappearance helper, so repeated
    // calls don't register the handler twice.
    if (!observesStatusBar_) {
        observesStatusBar_ = true;
        observeOnMainThread(kMailStatusBarStateDidChange, MailStatusBar::sharedStatusBar().get(),
                            &MailboxContentViewController::statusBarProgressDidChange);
    }
    if (auto smart = SharedMailboxController::sharedInstanceForSourceType(sourceType_)) smart->setExposure(2);
    // The outbox's list shows the queue as it is: nothing is sent meanwhile.
    if (isOutbox_) MFDeliveryQueue::sharedDeliveryQueue()->suspend();
    if (isReappearing(*this)) {
        _doViewWillReappearActionsMailboxSelectionDidUpdate(animated, update);
    } else {
        _doViewWillFirstAppearActionsMailboxSelectionDidUpdate(animated, update);
    }
    _resumeSearchControllerAnimated(animated);
    updateBarButtons();
    _updateStatusBarWithOurSources();
}

void MailboxContentViewController::_doViewWillFirstAppearActionsMailboxSelectionDidUpdate(bool animated, bool update) {
    auto app = MailListAppHooks::installed();
    if (app->launchedToTest()) return;
    bool hasBaseSource = false;
    auto nav = navigationController();
    bool look = true;
    // On a pad an ordinary first appearance looks for a base source only after the navigation
    // controller has carried out some operation. Otherwise hasBaseSource stays false and the list
    // takes the unread-count path below instead of a fetch.
    if (traitCollection().userInterfaceIdiom == tv::TVUserInterfaceIdiom::Pad && !update) {
        look = nav && nav->lastOperation() != tv::TVNavigationControllerOperation::None;
    }
    if (look) {
        for (const auto& source : mall_->sources()) hasBaseSource = hasBaseSource || source->isBaseSource();
    }
    // Offline, nothing is fetched or loaded for the list now.
    if (!mail::MFNetworkController::sharedInstance().isDataAvailable()) {
    } else if (hasBaseSource) {
        // Before launch has finished the fetch is put off; _didFinishLaunching() makes up for it.
        if (app->finishedLaunching()) {
            _fetchIfNecessary();
        } else {
            shouldFetchAfterFinishLaunching_ = true;
        }
    } else {
        std::weak_ptr<MailboxContentViewController> weak = self();
        // A list without a base source tops itself up only if it holds at most 20 messages and
        // fewer than are unread: 5 held with 12 unread loads more, 25 held or 12 of 12 does not.
        // The count arrives later, so the list and its view are checked again.
        mall_->unreadCountWithCompletion([weak](uint64_t unread) {
            dispatch::Queue::main()->async([weak, unread] {
                auto s = weak.lock();
                if (!s || !s->isViewLoaded()) return;
                uint64_t count = s->mall_->messageCount();
                if (count > 20 || count >= unread) return;
                auto visible = s->tableView()->indexPathsForVisibleRows();
                auto last = visible.empty() ? tv::TVIndexPath::indexPathForRowInSection(0, 0) : visible.back();
                s->mall_->loadMoreMessagesWithMaxVisibleIndexPath(last);
                s->loadingMoreMessages_ = true;
            });
        });
    }
    // The saved position goes back before the selection is made, since selecting may scroll the
    // table to its row.
    if ((splitViewIsExpanded() || animated) && !preventScroll_) restoreContentOffset();
    _doInitialMessageSelection();
    // After a refresh for a changed mailbox selection, the next appearance leaves the scroll
    // position alone.
    preventScroll_ = update;
}

void MailboxContentViewController::_doViewWillReappearActionsMailboxSelectionDidUpdate(bool animated, bool update) {
    if (!preventScroll_ && !update) restoreContentOffset();
    auto table = tableView();
    auto current = mall_->currentMessage();
    // Side by side, the open message stays selected. Collapsed, the code below selects the row
    // only to let its highlight fade as the user comes back.
    if (splitViewIsExpanded()) {
        didFadeOutSelectionOnDisappear_ = false;
        if (current) selectRowOfMessage(current, false);
        (void)animated;
        return;
    }
    if (!current) return;
    if (table->numberOfSections() == 0) table->reloadData();
    if (auto row = rowOfMessage(*current)) {
        auto path = tv::TVIndexPath::indexPathForRowInSection(*row, 0);
        // The row comes from the list's data, which may be ahead of the table, so it is checked
        // against the table's own counts.
        if (path.section() < table->numberOfSections() && path.row() < table->numberOfRowsInSection(path.section())) {
            auto rect = table->rectForRowAtIndexPath(path);
            auto bounds = table->bounds();
            // Scrolls only when the row is not fully in view. With bounds from 100 to 700, a row
            // from 680 to 756 is brought to the middle, while one from 300 to 376 stays where it
            // is.
            bool inside = rect.origin.y >= bounds.origin.y &&
                          rect.origin.y + rect.size.height <= bounds.origin.y + bounds.size.height;
            table->selectRowAtIndexPathAnimatedScrollPosition(
                path, false, inside ? tv::TVTableViewScrollPosition::None : tv::TVTableViewScrollPosition::Middle);
        }
    }
    // The row the user came back from flashes.
    if (auto selected = table->indexPathForSelectedRow()) table->deselectRowAtIndexPathAnimated(*selected, animated);
}

void MailboxContentViewController::viewDidAppear(bool animated) {
    TVTableViewController::viewDidAppear(animated);
    _doViewDidAppearActionsMailboxSelectionDidUpdate(animated, false);
    if (shouldForceFocusOnSearchBar_) {
        focusSearchBarAnimated(false);
        shouldForceFocusOnSearchBar_ = false;
    }
    _invokeSearchViewControllerAppearanceCallback([](tv::TVViewController& results) { results.endAppearanceTransition(); });
}

void MailboxContentViewController::_doViewDidAppearActionsMailboxSelectionDidUpdate(bool, bool) {
    mf_updateAlertSuppressionContextsForReason(*this, "mailbox content did appear");
    _updateMailboxPositionUserActivity();
    allowLoadingMoreMessages_ = true;
    if (preventScrollbarFlash_) {
        preventScrollbarFlash_ = false;
    } else {
        std::weak_ptr<MailboxContentViewController> weak = self();
        dispatch::Queue::main()->async([weak] {
            auto list = weak.lock();
            if (list && list->isViewLoaded()) list->tableView()->flashScrollIndicators();
        });
    }
    if (splitViewIsExpanded()) {
        if (initialMessageToDisplay_) {
            // Taken out of the member before it is shown, so a display that leads back here does
            // not show it twice.
            auto message = std::move(initialMessageToDisplay_);
            initialMessageToDisplay_ = nullptr;
            displayMessageOptionsAnimated(message, 0, false);
        }
    } else if (shouldClearCurrentMessage_) {
        auto nav = navigationController();
        if (nav && nav->topViewController().get() == this) {
            // A collapsed list at the top of its stack has no message open, so the focus change is
            // posted without one. The flag, set at each disappearance, limits this to one post per
            // return.
            shouldClearCurrentMessage_ = false;
            gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFUIFocusedMessageDidChange);
        }
    }
    _popIfNecessary();
}

void MailboxContentViewController::viewWillDisappear(bool animated) {
    TVTableViewController::viewWillDisappear(animated);
    _doViewWillDisappearActionsMailboxSelectionDidUpdate(animated, false);
    _invokeSearchViewControllerAppearanceCallback(
        [animated](tv::TVViewController& results) { results.beginAppearanceTransition(false, animated); });
}

void MailboxContentViewController::_doViewWillDisappearActionsMailboxSelectionDidUpdate(bool animated, bool update) {
    viewIsVisible_ = false;
    allowLoadingMoreMessages_ = false;
    shouldClearCurrentMessage_ = true;
    auto nav = navigationController();
    // A push above this list keeps its smart mailbox counted as shown.
    if (!nav || nav->lastOperation() != tv::TVNavigationControllerOperation::Push) {
        if (auto smart = SharedMailboxController::sharedInstanceForSourceType(sourceType_)) smart->setExposure(0);
    }
    if (isOutbox_) MFDeliveryQueue::sharedDeliveryQueue()->resume();
    if (searchBar_) searchBar_->resignFirstResponder();
    if (animated && !isEditing() && shouldFadeOutSelectionOnDisappear_) {
        didFadeOutSelectionOnDisappear_ = true;
        if (auto selected = tableView()->indexPathForSelectedRow()) tableView()->deselectRowAtIndexPathAnimated(*selected, true);
    }
    shouldFadeOutSelectionOnDisappear_ = false;
    // The position is measured from the top of the content. With an inset of 64, a content offset
    // of 436 is saved as 500 and a list at rest, at −64, as 0; one pulled below its top is also
    // saved as 0.
    double offset = tableView()->contentOffset().y + tableView()->contentInset().top;
    savedContentOffset_ = offset > 0 ? offset : 0;
    // A refresh in place marks the position as unusable, since the rows that come next may be
    // other ones.
    savedContentOffsetIsValid_ = !update;
    _endRefreshingAnimated(animated);
}

void MailboxContentViewController::viewDidDisappear(bool animated) {
    TVTableViewController::viewDidDisappear(animated);
    _doViewDidDisappearActionsMailboxSelectionDidUpdate(animated, false);
    _invokeSearchViewControllerAppearanceCallback([](tv::TVViewController& results) { results.endAppearanceTransition(); });
}

void MailboxContentViewController::_doViewDidDisappearActionsMailboxSelectionDidUpdate(bool, bool update) {
    setIsRefreshing(false);
    if (observesStatusBar_) {
        observesStatusBar_ = false;
        gnd::GndNotificationCenter::defaultCenter().removeObserver(this, kMailStatusBarStateDidChange);
    }
    // The flag keeps its value: the next appearance's badge update observes again.
    if (observesUnreadCountChanges_)
        gnd::GndNotificationCenter::defaultCenter().removeObserver(this, MailChangeSetUnreadCountChanged);
    if (userActivity_) userActivity_->resignCurrent();
    _leaveIfGoneFromParent(update);
    // Without a navigation controller nothing will show this list again soon.
    if (!navigationController()) purgeForMemoryReclamation();
    _invalidateFetchResumptionTimerShouldFire(true);
}

void MailboxContentViewController::_leaveIfGoneFromParent(bool update) {
    // A popped list hears of its disappearance before its parent lets it
    // go: out of the navigation stack counts as gone.
    bool gone = !parentViewController();
    if (auto nav = navigationController()) {
        const auto& stack = nav->viewControllers();
        gone = gone || std::none_of(stack.begin(), stack.end(), [this](const auto& vc) { return vc.get() == this; });
    }
    // A list still in the stack, covered by a push, keeps its edit mode and its sources.
    if (!gone || update) return;
    cancelEditModeAnimated(false);
    // Ordinary mailbox lists keep their sources for the next visit. Lists of the other source
    // types set shouldResetSources_ below, so that setMailboxesSourceType() rebuilds them even for
    // the same mailboxes.
    if (sourceType_ == kMailboxContentSourceTypeMailboxes) return;
    auto reference = conversation_ ? conversation_->referenceMessage() : nullptr;
    auto smart = SharedMailboxController::sharedInstanceForSourceType(sourceType_);
    if (splitViewIsExpanded() && reference && smart && !smart->shouldIncludeMessage(*reference) &&
        sourceType_ == kMailboxContentSourceTypeUnread) {
        // The message shown is no longer unread: the unread list lets it go.
        displayMessageOptionsAnimated(nullptr, 0, false);
    }
    shouldResetSources_ = true;
}

void MailboxContentViewController::refreshForMailboxSelectionUpdate() {
    // The order is that of a real departure and return: the first two steps drop the status bar
    // observer and the saved position, the last two set the list up again. With update true, edit
    // mode is left alone, and the old scroll position is not restored.
    _doViewWillDisappearActionsMailboxSelectionDidUpdate(false, true);
    _doViewDidDisappearActionsMailboxSelectionDidUpdate(false, true);
    _doViewWillAppearActionsMailboxSelectionDidUpdate(false, true);
    _doViewDidAppearActionsMailboxSelectionDidUpdate(false, true);
}

void MailboxContentViewController::restoreContentOffset() {
    if (!savedContentOffsetIsValid_ || !isViewLoaded()) return;
    auto table = tableView();
    double top = table->contentInset().top;
    // Only a table still at its very top is moved, so a position reached meanwhile wins. With an
    // inset of 64 and a saved 500, the offset goes from −64 to 436.
    if (table->contentOffset().y != -top) return;
    table->setContentOffset({0, savedContentOffset_ - top});
}

void MailboxContentViewController::_popIfNecessaryWithDelay(double delaySeconds) {
    auto nav = navigationController();
    // An empty list leaves the screen only if its mall asks for it, no search is running and it is
    // the uncovered top of the stack; the pop takes whatever view is on top, so in another state
    // it could remove the wrong one.
    if (!mall_->shouldPopOnZeroMessages() || mall_->messageCount() != 0 || searching_ || !nav ||
        nav->presentedViewController() || nav->topViewController().get() != this) {
        return;
    }
    auto application = tv::TVApplication::sharedApplication();
    // A pop already under way puts this one off to a queued call, just as a positive delay does.
    bool wait = delaySeconds > 0 || isPopping(*nav);
    // willPop_ means an earlier call blocked interaction and queued a second call. Interaction is
    // let through again before the pop starts.
    if (willPop_) {
        if (application) application->endIgnoringInteractionEvents();
        willPop_ = false;
        nav->popViewControllerAnimated(true);
    } else if (!wait) {
        nav->popViewControllerAnimated(true);
    } else {
        willPop_ = true;
        if (application) application->beginIgnoringInteractionEvents();
        std::weak_ptr<MailboxContentViewController> weak = self();
        dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(static_cast<int64_t>(delaySeconds * 1000)), [weak] {
            if (auto s = weak.lock()) s->_popIfNecessaryWithDelay(0);
        });
    }
}

void MailboxContentViewController::_doInitialMessageSelection() {
    auto reference = conversation_ ? conversation_->referenceMessage() : nullptr;
    // A reading view that already shows a message decides the selection: its row is selected and
    // scrolled to, unless a row is selected already or the last navigation was a push. No other
    // message is chosen then.
    if (reference) {
        auto nav = navigationController();
        bool pushed = nav && nav->lastOperation() == tv::TVNavigationControllerOperation::Push;
        if (!tableView()->indexPathForSelectedRow() && !pushed) selectRowOfMessage(reference, true);
        return;
    }
    if (!splitViewIsExpanded()) return;
    setQuasiSelectedCell(nullptr);
    auto split = splitViewController();
    bool allColumns = split && split->displayMode() == tv::TVSplitViewControllerDisplayMode::AllVisible;
    // An empty list with all columns visible waits for its first messages; drafts and outbox
    // lists, and layouts that don't show all columns, choose at once even when empty.
    if (!allColumns || isEditableMailbox_ || mall_->messageCount() > 0) {
        selectInitialMessageASAP();
    } else {
        selectInitialMessageWhenAvailable();
    }
}

bool MailboxContentViewController::allowsAutoSelectionOfInitialMessage() const {
    return !MailListAppHooks::installed()->launchedToTest();
}

void MailboxContentViewController::_statusBarProgressDidHide() {
    if (shouldSelectInitialMessage_ && splitViewIsExpanded()) selectInitialMessageASAP();
    if (observesProgressDidHide_) {
        observesProgressDidHide_ = false;
        gnd::GndNotificationCenter::defaultCenter().removeObserver(this, kMailApplicationStatusBarProgressDidHide);
    }
}

void MailboxContentViewController::selectRowOfMessage(const mail::MFLibraryMessageRef& message, bool scrollToVisible) {
    if (!message || !isViewLoaded()) return;
    _selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(message, *tableView(), scrollToVisible, 0, 0);
}

void MailboxContentViewController::applicationWillSuspend() {
    // Edit mode without a selection holds nothing to lose; with one it is kept for the return.
    // Memory is released last, after the search and the mall have been suspended.
    if (isEditing() && selectedMessageCount() == 0) cancelEditModeAnimated(false);
    _suspendSearchController();
    mall_->applicationWillSuspend();
    purgeForMemoryReclamation();
}

bool MailboxContentViewController::canDismiss() const {
    if (isEditing()) return false;
    // A list being edited stays, and so does a search whose open message is not among its results.
    return !(searching_ && currentMessageOutsideSearchResults_);
}

void MailboxContentViewController::willDismiss(bool animated) {
    if (isEditing()) cancelEditModeAnimated(animated);
    isDismissing_ = true;
}

void MailboxContentViewController::didDismiss(bool animated) {
    // isDismissing_ stays true until the main queue gets to this block, 350 ms later when
    // animated, so code that runs before then still sees a dismissal in progress.
    std::weak_ptr<MailboxContentViewController> weak = self();
    auto clear = [weak] {
        if (auto s = weak.lock()) s->isDismissing_ = false;
    };
    if (animated) {
        dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(350), clear);
    } else {
        dispatch::Queue::main()->async(clear);
    }
}

void MailboxContentViewController::applicationDidResume() {
    auto nav = navigationController();
    // A list covered by another view stops here; only the top one, or one without a navigation
    // controller, wakes its mall and selects the displayed message again.
    if (nav && nav->topViewController().get() != this) return;
    mall_->applicationDidResume();
    if (splitViewIsExpanded() && isViewLoaded()) _selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(*tableView(), true, false);
}

bool MailboxContentViewController::allowBackNavigationForSplitViewController(const tv::TVSplitViewController&) const {
    return !searching_;
}

void MailboxContentViewController::beginIgnoringUserInteractionForDraftRefresh() {
    _beginIgnoringUserInteractionForDraftRefresh();
}

std::set<std::string> MailboxContentViewController::mf_currentApplicationContexts() const {
    return mall_->bulletinsContexts();
}

std::set<std::string> MailboxContentViewController::mf_suppressedApplicationContexts() const {
    // Alerts are held back only while the top of the list is on screen.
    if (isViewLoaded()) {
        auto visible = const_cast<MailboxContentViewController*>(this)->tableView()->indexPathsForVisibleRows();
        if (!visible.empty() && visible.front().section() > 2) return {};
    }
    return mf_currentApplicationContexts();
}

int64_t MailboxContentViewController::propagateChangeDownwards(const std::string& userDefaultKey) {
    if (userDefaultKey != "DisableThreadingKey") return kMFPropagateChangeKeep;
    const bool shouldThread = !gnd::GndUserDefaults::standardUserDefaults().boolForKey("DisableThreadingKey");
    // The sources are rebuilt first, because the answer depends on whether any are left. With none
    // left this list has to go: along with everything above it, or alone if the view just below it
    // in the stack has the same class name.
    _dumpAndReloadSourcesForMallShouldThread(*mall_, shouldThread);
    int64_t answer = kMFPropagateChangeKeep;
    if (mall_->sources().empty()) {
        answer = kMFPropagateChangeDropSelfAndAbove;
        if (auto nav = navigationController()) {
            const auto& stack = nav->viewControllers();
            // Starts at 1 because each view is compared with the one beneath it. In a stack of a
            // mailbox view and two lists of one class, the upper list finds a list below and
            // answers DropSelf; the lower one finds the mailbox view and keeps DropSelfAndAbove.
            for (size_t i = 1; i < stack.size(); ++i) {
                if (stack[i].get() == this && stack[i - 1]->className() == className()) answer = kMFPropagateChangeDropSelf;
            }
        }
    }
    // The thread list was built for the old threading mode, so it is let go and not reused.
    threadViewController_.reset();
    if (isViewLoaded()) _reloadTableData(*tableView());
    return answer;
}

void MailboxContentViewController::selectInitialMessageASAP() {
    loadViewIfNeeded();
    _selectInitialMessageNowWithOptions(0);
}

void MailboxContentViewController::selectInitialMessageWhenAvailable() {
    shouldSelectInitialMessage_ = allowsAutoSelectionOfInitialMessage();
    // With rows, the next full reload selects it.
    if (mall_->messageCount() == 0 && !observesProgressDidHide_) {
        observesProgressDidHide_ = true;
        observeOnMainThread(kMailApplicationStatusBarProgressDidHide, nullptr,
                            &MailboxContentViewController::_statusBarProgressDidHide);
    }
}

void MailboxContentViewController::selectMessageAtIndex(int32_t index) {
    loadViewIfNeeded();
    // An index outside the first section's rows is ignored, so a caller need not know the row
    // count.
    if (index < 0 || index >= tableView()->numberOfRowsInSection(0)) return;
    auto path = tv::TVIndexPath::indexPathForRowInSection(index, 0);
    tableView()->selectRowAtIndexPathAnimatedScrollPosition(path, false, tv::TVTableViewScrollPosition::None);
    // Called by hand so that the message opens as after a tap; the line above only selects the
    // row.
    tableViewDidSelectRowAtIndexPath(*tableView(), path);
}

void MailboxContentViewController::willPerformVisibleStoreFetch(const std::shared_ptr<AFCVisibleMailboxFetch>& request) {
    if (!request || !request->mailbox()) return;
    if (auto source = mall_->sourceForMailbox(request->mailbox())) {
        // The request is filled in before the fetch runs: it learns which message is current, so
        // that one can be kept, and whether to compact. Errors are switched off only while this
        // list is the visible view.
        request->setRemoteIDToPreserve(mall_->currentRemoteIDForMailbox(request->mailbox()));
        auto nav = navigationController();
        if (nav && nav->visibleViewController().get() == this) request->setDisplayErrors(false);
        request->setShouldCompact(source->shouldCompactOnFetch());
        // The list shows the fetch's progress as its own, and a fetch that
        // grows the window as more rows on their way.
        mall_->trackFetchVisibleMailboxActivityOptions(request->mailbox(), request->monitor(),
                                                       request->willGrowFetchWindow() ? kMiniMallTrackFetchGrowsWindow : 0);
    }
    // The thread list is told even if no source here holds the mailbox; it looks for one in its
    // own mall.
    if (threadViewController_) threadViewController_->willPerformVisibleStoreFetch(request);
}

} // namespace tessel::quillon
