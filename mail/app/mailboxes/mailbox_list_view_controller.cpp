#include "mail/app/mailboxes/mailbox_list_view_controller.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mf_bar_button_items.h"
#include "mail/app/mailboxes/mailbox_editing_controller.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/conversation/compose_button_item.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& listLog() {
    static const log::Logger logger("com.corvex.mail", "MailboxList");
    return logger;
}

// The process-wide time of the last load of any mailbox list, in seconds.
std::atomic<double> gLastMailboxListLoad{-1e9};
constexpr double kUnforcedLoadInterval = 5.0;
constexpr auto kListingReloadDelay = std::chrono::milliseconds(300);
constexpr double kOutboxCheckInterval = 1.0;
constexpr const char* kApplicationDidChangeAccountDisplayName = "MailApplicationDidChangeAccountDisplayName";
// Bit 1 of the status bar's state: a refresh is under way.
constexpr int64_t kStatusBarRefreshingBit = 2;

bool containsMailbox(const std::vector<mail::MFMailboxUidRef>& list, const mail::MFMailboxUid& mailbox) {
    return std::any_of(list.begin(), list.end(), [&](const auto& m) { return m && m->isEqual(mailbox); });
}

// Mailboxes travel in user info as their URL strings, one or an array.
std::vector<mail::MFMailboxUidRef> mailboxesFromValue(const prim::Ref<prim::Value>& value) {
    std::vector<mail::MFMailboxUidRef> out;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    if (!library || !value) return out;
    auto add = [&](const prim::Ref<prim::Value>& v) {
        if (auto s = prim::cast<prim::String>(v))
            if (auto box = library->mailboxUidForURL(s->value())) out.push_back(std::move(box));
    };
    if (auto array = prim::cast<prim::Array>(value)) {
        for (size_t i = 0; i < array->size(); ++i) add(array->at(i));
    } else {
        add(value);
    }
    return out;
}

std::vector<mail::MFMailboxUidRef> mailboxesUnderKey(const prim::Ref<prim::Dictionary>& info, const char* key) {
    return info ? mailboxesFromValue(info->get(key)) : std::vector<mail::MFMailboxUidRef>{};
}


bool isTablet(const tv::TVViewController& vc) {
    return vc.traitCollection().userInterfaceIdiom == tv::TVUserInterfaceIdiom::Pad;
}

std::shared_ptr<MailAppServices> application() { return MailAppServices::shared(); }

} // namespace

std::set<std::string> stringsUnderKey(const prim::Ref<prim::Dictionary>& info, const char* key) {
    std::set<std::string> out;
    auto value = info ? info->get(key) : nullptr;
    if (auto s = prim::cast<prim::String>(value)) out.insert(s->value());
    if (auto array = prim::cast<prim::Array>(value)) {
        for (size_t i = 0; i < array->size(); ++i)
            if (auto s = prim::cast<prim::String>(array->at(i))) out.insert(s->value());
    }
    return out;
}

double mailboxListNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---- MailboxListViewControllerBase ----

MailboxListViewControllerBase::MailboxListViewControllerBase(tv::TVTableViewStyle style) : TVTableViewController(style) {}

MailboxListViewControllerBase::~MailboxListViewControllerBase() { gnd::GndNotificationCenter::defaultCenter().removeObserver(this); }

void MailboxListViewControllerBase::resetLoadThrottleForTesting() { gLastMailboxListLoad = -1e9; }

void MailboxListViewControllerBase::init() {
    std::weak_ptr<TVViewController> weak = sharedController();
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, kAccountMailboxListingDidChange, nullptr, [weak](const gnd::GndNotification& n) {
            if (auto self = std::dynamic_pointer_cast<MailboxListViewControllerBase>(weak.lock())) self->mailboxListingChanged(n);
        });
}

void MailboxListViewControllerBase::onMainThread(std::function<void(MailboxListViewControllerBase&)> work) {
    if (gnd::GndThread::isMainThread()) {
        work(*this);
        return;
    }
    std::weak_ptr<TVViewController> weak = sharedController();
    dispatch::Queue::main()->async([weak, work = std::move(work)] {
        if (auto self = std::dynamic_pointer_cast<MailboxListViewControllerBase>(weak.lock())) work(*self);
    });
}

void MailboxListViewControllerBase::setViewingContext(const MailboxListViewingContext& context) {
    setAccount(context.account());
    mailboxSelectionTarget_ = context.selectionTarget();
}

void MailboxListViewControllerBase::setAccount(const mail::MailAccountRef& account) {
    if (account == account_) return;
    account_ = account;
    sortedMailboxes_.clear();
}

void MailboxListViewControllerBase::setSelectedMailboxForceChangeAnimated(const mail::MFMailboxUidRef& mailbox, bool force,
                                                                          bool animated) {
    bool changed = force || mailbox != selectedMailbox_;
    selectedMailbox_ = mailbox;
    didSelectMailboxChangedAnimated(mailbox, changed, animated);
}

void MailboxListViewControllerBase::didSelectMailboxChangedAnimated(const mail::MFMailboxUidRef& mailbox, bool changed,
                                                                    bool) {
    auto target = mailboxSelectionTarget_.lock();
    if (mailbox && target && changed) target->mailboxListDidSelectMailbox(*this, mailbox);
}

void MailboxListViewControllerBase::tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    setSelectedMailboxForceChangeAnimated(mailboxForIndexPath(indexPath), true, true);
}

void MailboxListViewControllerBase::loadMailboxes(bool force) {
    onMainThread([force](MailboxListViewControllerBase& self) { self.loadMailboxesForcibly(force); });
}

void MailboxListViewControllerBase::loadMailboxesForcibly(bool force) {
    MF_MAIN_THREAD_ASSERT();
    double now = mailboxListNow();
    if (!force && !sortedMailboxes_.empty() && now - gLastMailboxListLoad.load() <= kUnforcedLoadInterval) return;
    gLastMailboxListLoad = now;
    loadingMailboxes_ = true;
    sortedMailboxes_ = ntsMailboxesForAccount(account_);
    loadExtraMailboxes();
    if (selectedMailbox_ && !containsMailbox(sortedMailboxes_, *selectedMailbox_)) setSelectedMailbox(nullptr);
    loadingMailboxes_ = false;
    if (isViewLoaded()) tableView()->reloadData();
}

void MailboxListViewControllerBase::mailboxListingChanged(const gnd::GndNotification& notification) {
    const auto* object = static_cast<const mail::MFMailboxUid*>(notification.object);
    // Copied before leaving the posting thread; the object may not outlive it.
    std::optional<std::string> accountId;
    if (object) accountId = object->accountIdentifier();
    auto oldChildren = stringsUnderKey(notification.userInfo, kAccountMailboxListingOldChildrenKey);
    auto newChildren = stringsUnderKey(notification.userInfo, kAccountMailboxListingNewChildrenKey);
    onMainThread([accountId, oldChildren, newChildren](MailboxListViewControllerBase& self) {
        if (!self.loadingMailboxes_) {
            auto local = mail::LocalAccount::localAccount();
            bool ours = !accountId || (self.account_ && *accountId == self.account_->uniqueId()) ||
                        (local && *accountId == local->uniqueId());
            if (ours) {
                // A burst of listing changes makes one load, after the last of them.
                uint64_t generation = ++self.listingReloadGeneration_;
                std::weak_ptr<TVViewController> weak = self.sharedController();
                dispatch::Queue::main()->asyncAfter(kListingReloadDelay, [weak, generation] {
                    auto list = std::dynamic_pointer_cast<MailboxListViewControllerBase>(weak.lock());
                    if (list && list->listingReloadGeneration_ == generation) list->loadMailboxesAfterMailboxListingChanged();
                });
            }
        }
        auto nav = self.navigationController();
        if (self.selectedMailbox_ && nav && nav->topViewController() != self.sharedController() && !self.isEditing()) {
            auto url = self.selectedMailbox_->URLString();
            if (oldChildren.count(url) && !newChildren.count(url))
                self.popToMailboxListViewController();
        }
    });
}

void MailboxListViewControllerBase::popToMailboxListViewController() {
    onMainThread([](MailboxListViewControllerBase& self) {
        if (auto nav = self.navigationController()) nav->popToViewControllerAnimated(self.sharedController(), true);
    });
}

void forceFetchMailboxList(const mail::MailAccountRef& account) {
    auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account);
    if (!imap) return;
    auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [imap] { (void)imap->fetchMailboxList(); }, imap, "fetchMailboxList", 0, true);
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
}

void MailboxListViewControllerBase::queueFetchMailboxList() { forceFetchMailboxList(account_); }

void MailboxListViewControllerBase::viewDidLoad() {
    TVTableViewController::viewDidLoad();
    tableView()->setRowHeight(defaultRowHeight());
    // In edit mode a tap on a folder opens its editor.
    tableView()->setAllowsSelectionDuringEditing(true);
}

void MailboxListViewControllerBase::viewWillAppear(bool animated) {
    if (appearedBefore_) {
        viewWillReappear(animated);
    } else {
        appearedBefore_ = true;
        viewWillFirstAppear(animated);
    }
    TVTableViewController::viewWillAppear(animated);
}

void MailboxListViewControllerBase::viewWillFirstAppear(bool) {
    sortedMailboxes_.clear();
    loadMailboxes(false);
    queueFetchMailboxList();
}

void MailboxListViewControllerBase::viewWillReappear(bool animated) {
    loadMailboxes(false);
    if (selectedMailbox_ && !presentedViewController() && !interactiveTransitionWasCancelled_) {
        if (auto path = indexPathForSelection()) {
            auto table = tableView();
            if (table->numberOfSections() == 0) table->reloadData();
            table->scrollToRowAtIndexPathAtScrollPositionAnimated(*path, tv::TVTableViewScrollPosition::None, false);
            table->selectRowAtIndexPathAnimatedScrollPosition(*path, false, tv::TVTableViewScrollPosition::None);
            table->deselectRowAtIndexPathAnimated(*path, animated);
        }
    }
    queueFetchMailboxList();
}

void MailboxListViewControllerBase::viewDidAppear(bool animated) {
    if (preventNextScrollbarFlash_ && isViewLoaded()) {
        tableView()->setScrollEnabled(false);
        TVTableViewController::viewDidAppear(animated);
        tableView()->setScrollEnabled(true);
        preventNextScrollbarFlash_ = false;
    } else {
        TVTableViewController::viewDidAppear(animated);
    }
}

void MailboxListViewControllerBase::viewWillDisappear(bool animated) {
    TVTableViewController::viewWillDisappear(animated);
    // TouchViews has no interactive transitions: none is ever cancelled.
    interactiveTransitionWasCancelled_ = false;
}

// ---- MailboxListViewControllerMail ----

std::shared_ptr<MailboxListViewControllerMail> MailboxListViewControllerMail::create() {
    auto list = std::shared_ptr<MailboxListViewControllerMail>(new MailboxListViewControllerMail());
    list->init();
    return list;
}

std::shared_ptr<MailboxListViewControllerMail> MailboxListViewControllerMail::initWithAccount(mail::MailAccountRef account) {
    auto list = create();
    list->setAccount(account);
    return list;
}

void MailboxListViewControllerMail::init() {
    MailboxListViewControllerBase::init();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<TVViewController> weak = sharedController();
    auto self = [weak] { return std::dynamic_pointer_cast<MailboxListViewControllerMail>(weak.lock()); };
    auto storeChanged = [self](const gnd::GndNotification& n) {
        auto info = n.userInfo;
        if (auto list = self()) {
            list->onMainThread([info](MailboxListViewControllerBase& base) {
                static_cast<MailboxListViewControllerMail&>(base).queueReloadIfOutboxChanged(info);
            });
        }
    };
    center.addObserver(this, mail::MailMessageStoreMessagesAdded, nullptr, storeChanged);
    center.addObserver(this, mail::MailMessageStoreMessageFlagsChanged, nullptr, storeChanged);
    center.addObserver(this, kApplicationDidChangeAccountDisplayName, nullptr, [self](const gnd::GndNotification&) {
        if (auto list = self())
            list->onMainThread([](MailboxListViewControllerBase& b) { static_cast<MailboxListViewControllerMail&>(b).updateTitle(); });
    });
    center.addObserver(this, MailApplicationDidChangeAccounts, nullptr, [self](const gnd::GndNotification&) {
        if (auto list = self())
            list->onMainThread([](MailboxListViewControllerBase& b) { static_cast<MailboxListViewControllerMail&>(b).mailAccountsChanged(); });
    });
    center.addObserver(this, MVMailboxListHasPendingChangesNotification, nullptr, [self](const gnd::GndNotification&) {
        if (auto list = self()) list->loadMailboxes(true);
    });
    center.addObserver(this, tv::TVContentSizeCategoryDidChangeNotification, nullptr, [self](const gnd::GndNotification&) {
        if (auto list = self())
            list->onMainThread([](MailboxListViewControllerBase& b) { static_cast<MailboxListViewControllerMail&>(b).contentSizeCategoryChanged(); });
    });
    updateTitle();
}

MailboxContentViewControllerRef MailboxListViewControllerMail::mailboxContentViewController() {
    if (!mailboxContentViewController_) mailboxContentViewController_ = MailboxContentViewController::init();
    return mailboxContentViewController_;
}

void MailboxListViewControllerMail::setAccount(const mail::MailAccountRef& account) {
    if (account != account_) {
        MailboxListViewControllerBase::setAccount(account);
        if (isViewLoaded()) tableView()->setContentOffset({0, 0});
    }
    updateTitle();
}

void MailboxListViewControllerMail::updateTitle() {
    auto text = MFLocalizedString("MAILBOXES");
    if (title() == text) return;
    setTitle(text);
    navigationItem()->setBackButtonTitle(MFLocalizedString("MAILBOXES_BACK_BUTTON"));
}

std::vector<mail::MFMailboxUidRef> MailboxListViewControllerMail::ntsMailboxesForAccount(const mail::MailAccountRef& account) {
    return MailChangeManager::sharedChangeManager()->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
        account, true, utilsClient(), nullptr);
}

bool MailboxListViewControllerMail::shouldHideNotesForAccount(const mail::MailAccountRef& account) {
    return account && account->isSyncingNotes();
}

void MailboxListViewControllerMail::shouldReloadMailboxesWithOutbox(const mail::MFMailboxUidRef& outbox) {
    onMainThread([outbox](MailboxListViewControllerBase& base) {
        auto& self = static_cast<MailboxListViewControllerMail&>(base);
        self.loadingMailboxes_ = true;
        self.sortedMailboxes_ =
            MailChangeManager::sharedChangeManager()->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
                self.account_, true, self.utilsClient(), outbox);
        self.loadingMailboxes_ = false;
        if (self.isViewLoaded()) self.tableView()->reloadData();
    });
}

mail::MFMailboxUidRef MailboxListViewControllerMail::mailboxForIndexPath(const std::optional<tv::TVIndexPath>& indexPath) const {
    if (!indexPath || indexPath->row() < 0) return nullptr;
    auto row = static_cast<size_t>(indexPath->row());
    return row < sortedMailboxes_.size() ? sortedMailboxes_[row] : nullptr;
}

std::optional<tv::TVIndexPath> MailboxListViewControllerMail::indexPathForMailbox(const mail::MFMailboxUidRef& mailbox) const {
    if (!mailbox) return std::nullopt;
    for (size_t i = 0; i < sortedMailboxes_.size(); ++i) {
        if (sortedMailboxes_[i] && sortedMailboxes_[i]->isEqual(*mailbox))
            return tv::TVIndexPath::indexPathForRowInSection(static_cast<int64_t>(i), 0);
    }
    return std::nullopt;
}

tv::TVTableViewCellPtr MailboxListViewControllerMail::cellForMailbox(const mail::MFMailboxUidRef& mailbox) {
    auto path = indexPathForMailbox(mailbox);
    if (!path || !isViewLoaded()) return nullptr;
    return tableView()->cellForRowAtIndexPath(*path);
}

void MailboxListViewControllerMail::disableMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    for (const auto& m : mailboxes) {
        if (m && !containsMailbox(disabledMailboxes_, *m)) disabledMailboxes_.push_back(m);
    }
}

void MailboxListViewControllerMail::disableMailboxTypes(const std::set<int>& types) {
    disabledMailboxTypes_.insert(types.begin(), types.end());
}

bool MailboxListViewControllerMail::isDisabled(const mail::MFMailboxUid& mailbox) const {
    return containsMailbox(disabledMailboxes_, mailbox) || disabledMailboxTypes_.count(mailbox.type()) != 0;
}

tv::TVTableViewCellPtr MailboxListViewControllerMail::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                                   const tv::TVIndexPath& indexPath) {
    auto mailbox = mailboxForIndexPath(indexPath);
    auto cell = std::dynamic_pointer_cast<MailboxTableCell>(table.dequeueReusableCellWithIdentifier(kMailboxCellReuseIdentifier));
    if (!cell) cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Subtitle, kMailboxCellReuseIdentifier);
    cell->setMailboxesShowUnreadCount(mailbox ? std::optional(std::vector{mailbox}) : std::nullopt, true);
    cell->setDisabledForEditing(!mailbox || !mv_isEditable(*mailbox));
    bool selected = mailbox && selectedMailbox_ && mailbox->isEqual(*selectedMailbox_);
    if (!selected && (!mailbox || isDisabled(*mailbox))) cell->setCellEnabled(false);
    if (showsDisclosure_) {
        cell->setAccessoryType(mailbox && mv_isSelectable(*mailbox) ? tv::TVTableViewCellAccessoryType::DisclosureIndicator
                                                                    : tv::TVTableViewCellAccessoryType::None);
        cell->setEditingAccessoryType(mailbox && mv_isEditable(*mailbox) ? tv::TVTableViewCellAccessoryType::DisclosureIndicator
                                                                        : tv::TVTableViewCellAccessoryType::None);
    }
    return cell;
}

std::optional<double> MailboxListViewControllerMail::tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) {
    // Self-sizing rows with large text: the table's row height is the automatic one then.
    if (compose::MFAccessibilityLargeTextEnabled()) return std::nullopt;
    return MailboxTableCell::defaultRowHeight();
}

void MailboxListViewControllerMail::tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    selectedSourceType_ = 0;
    if (auto mailbox = mailboxForIndexPath(indexPath)) setSelectedMailboxAnimated(mailbox, true);
}

void MailboxListViewControllerMail::didSelectMailboxChangedAnimated(const mail::MFMailboxUidRef& mailbox, bool changed,
                                                                    bool animated) {
    if (mailbox && isDisabled(*mailbox)) return;
    if (isEditing()) {
        if (mailbox && mv_isEditable(*mailbox)) showMailboxEditingControllerWithMailbox(mailbox);
        return;
    }
    if (mailboxSelectionTarget_.lock()) {
        MailboxListViewControllerBase::didSelectMailboxChangedAnimated(mailbox, changed, animated);
        return;
    }
    auto content = mailboxContentViewController();
    if (!mailbox || !mv_isSelectable(*mailbox)) {
        content->setMailboxes({});
        return;
    }
    content->setMailboxesSourceType({mailbox}, selectedSourceType_);
    if (auto contentNav = content->navigationController()) {
        contentNav->popToViewControllerAnimated(content, animated);
        return;
    }
    auto nav = navigationController();
    if (!nav) return;
    // Message lists left on top of this list go before the new one is pushed.
    while (std::dynamic_pointer_cast<MailboxContentViewController>(nav->topViewController()))
        nav->popViewControllerAnimated(false);
    nav->pushViewControllerAnimated(content, animated);
}

void MailboxListViewControllerMail::showMailboxEditingControllerWithMailbox(const mail::MFMailboxUidRef& mailbox) {
    auto account = account_;
    if (mailbox) {
        if (auto owner = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier())) account = owner;
    }
    std::vector<mail::MailAccountRef> validAccounts;
    if (account) validAccounts.push_back(account);
    else if (auto services = MailAppServices::shared()) {
        // All displayed accounts, in the user's order.
        if (auto provider = services->accountsProvider()) {
            auto displayed = provider->displayedAccounts();
            for (const auto& a : provider->orderedAccounts())
                if (displayed.count(a)) validAccounts.push_back(a);
        }
    }
    auto editor = MailboxEditingController::initWithMailboxAccountValidAccounts(mailbox, account, std::move(validAccounts));
    editor->setDelegate(std::static_pointer_cast<MailboxListViewControllerMail>(shared_from_this()));
    showViewControllerSender(editor, this);
}

void MailboxListViewControllerMail::mailboxEditingControllerDidFinish(MailboxEditingController&) {
    if (presentedViewController()) {
        dismissViewControllerAnimatedCompletion(true);
        return;
    }
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

bool MailboxRefreshLatch::isRefreshing() const {
    MF_MAIN_THREAD_ASSERT();
    return refreshing_;
}

void MailboxRefreshLatch::setIsRefreshing(bool refreshing) {
    MF_MAIN_THREAD_ASSERT();
    if (refreshing || !refreshing_) return;
    refreshing_ = false;
}

void MailboxRefreshLatch::pulledToRefresh(const void* sender, std::function<void()> update) {
    MF_MAIN_THREAD_ASSERT();
    refreshing_ = true;
    dispatch::Queue::main()->async(std::move(update));
    if (auto app = application()) app->pulledToRefresh(sender);
}

void MailboxRefreshLatch::followStatusBar(std::function<void()> update) {
    if (statusBarObserver_) return;
    statusBarObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailStatusBarStateDidChange, MailStatusBar::sharedStatusBar().get(), dispatch::Queue::main(),
        [update = std::move(update)](const gnd::GndNotification&) { update(); });
}

void MailboxRefreshLatch::installRefreshControl(tv::TVTableView& table, std::function<void()> pulled) {
    auto refresh = std::make_shared<tv::TVRefreshControl>();
    refresh->addTargetActionForControlEvents(
        [pulled = std::move(pulled)](tv::TVControl& control, const tv::TVEvent*) {
            // The spinner shows until the status bar says the refresh is over.
            static_cast<tv::TVRefreshControl&>(control).beginRefreshing();
            pulled();
        },
        tv::TVControlEventValueChanged);
    table.setRefreshControl(std::move(refresh));
}

void MailboxRefreshLatch::endRefreshControl(const tv::TVTableViewPtr& table) {
    if (!table) return;
    if (auto control = table->refreshControl()) control->endRefreshing();
}

tv::TVBarButtonItemPtr mailboxScreenEditButtonItem(const std::shared_ptr<tv::TVViewController>& screen) {
    std::weak_ptr<tv::TVViewController> weak = screen;
    auto item = mf_newMultiBarButtonItemWithTargetAction([weak](tv::TVBarButtonItem&) {
        if (auto self = weak.lock()) self->setEditingAnimated(!self->isEditing(), true);
    });
    updateMailboxScreenEditButtonItem(*item, screen && screen->isEditing());
    return item;
}

void updateMailboxScreenEditButtonItem(tv::TVBarButtonItem& item, bool editing) {
    mf_configureMultiBarButtonItemUsingStyle(item, editing ? 1 : 0);
}

void MailboxRefreshLatch::stopFollowingStatusBar() {
    if (!statusBarObserver_) return;
    gnd::GndNotificationCenter::defaultCenter().removeObserver(*statusBarObserver_);
    statusBarObserver_.reset();
}

bool MailboxListViewControllerMail::isRefreshing() const { return refresh_.isRefreshing(); }
void MailboxListViewControllerMail::setIsRefreshing(bool refreshing) {
    bool was = refresh_.isRefreshing();
    refresh_.setIsRefreshing(refreshing);
    if (was && !refresh_.isRefreshing()) endRefreshControl();
}

void MailboxListViewControllerMail::endRefreshControl() {
    if (isViewLoaded()) MailboxRefreshLatch::endRefreshControl(tableView());
}

void MailboxListViewControllerMail::updateIsRefreshing() {
    setIsRefreshing((MailStatusBar::sharedStatusBar()->state() & kStatusBarRefreshingBit) != 0);
}

void MailboxListViewControllerMail::pulledToRefresh() {
    std::weak_ptr<TVViewController> weak = sharedController();
    refresh_.pulledToRefresh(this, [weak] {
        if (auto self = std::dynamic_pointer_cast<MailboxListViewControllerMail>(weak.lock())) self->updateIsRefreshing();
    });
}

void MailboxListViewControllerMail::queueReloadIfOutboxChanged(const prim::Ref<prim::Dictionary>& userInfo) {
    double now = mailboxListNow();
    if (now - lastCheckedOutbox_ > kOutboxCheckInterval) {
        reloadIfOutboxChanged(userInfo);
        queuedOutboxCheck_ = false;
        return;
    }
    if (queuedOutboxCheck_) return;
    queuedOutboxCheck_ = true;
    auto delay = std::chrono::duration<double>(std::max(0.0, lastCheckedOutbox_ + kOutboxCheckInterval - now));
    std::weak_ptr<TVViewController> weak = sharedController();
    dispatch::Queue::main()->asyncAfter(std::chrono::duration_cast<std::chrono::milliseconds>(delay), [weak, userInfo] {
        if (auto self = std::dynamic_pointer_cast<MailboxListViewControllerMail>(weak.lock())) self->reloadIfOutboxChanged(userInfo);
    });
}

void MailboxListViewControllerMail::reloadIfOutboxChanged(const prim::Ref<prim::Dictionary>& userInfo) {
    auto outbox = mail::MailAccount::outboxMailboxUid();
    if (outbox && !loadingMailboxes_) {
        if (containsMailbox(mailboxesUnderKey(userInfo, MailMessageStoreChangedMailboxesKey), *outbox)) {
            loadMailboxes(true);
            return;
        }
        bool touched = false;
        if (userInfo) {
            if (auto messages = prim::cast<prim::Array>(userInfo->get(mail::MailMessageStoreMessageKey))) {
                for (size_t i = 0; i < messages->size() && !touched; ++i) {
                    auto message = prim::cast<prim::Dictionary>(messages->at(i));
                    if (message) touched = containsMailbox(mailboxesFromValue(message->get("mailbox")), *outbox);
                }
            }
        }
        if (touched) loadMailboxes(false);
    }
    lastCheckedOutbox_ = mailboxListNow();
}

void MailboxListViewControllerMail::mailAccountsChanged() {
    if (account_) {
        mail::MailAccountRef found;
        auto services = MailAppServices::shared();
        auto provider = services ? services->accountsProvider() : nullptr;
        if (provider) {
            for (const auto& a : provider->displayedAccounts()) {
                if (a && a->isActive() && a->uniqueId() == account_->uniqueId()) found = a;
            }
        }
        MailboxListViewControllerBase::setAccount(found);
    }
    loadMailboxes(true);
}

void MailboxListViewControllerMail::contentSizeCategoryChanged() {
    MailboxTableCell::invalidateCachedLayoutInformation();
    // Message rows measured before may outlive their list: renew theirs too.
    MailboxContentViewCell::invalidateCachedLayoutInformation();
    if (!isViewLoaded()) return;
    tableView()->setRowHeight(MailboxTableCell::defaultRowHeight());
    tableView()->reloadData();
}

bool showMailboxScreenToolbarItems(tv::TVViewController& screen, const std::vector<tv::TVBarButtonItemPtr>& items,
                                   bool animated) {
    auto nav = screen.navigationController();
    if (!nav || nav->topViewController().get() != &screen) return false;
    nav->toolbar()->setItemsAnimated(items, animated);
    return true;
}

void MailboxListViewControllerMail::setToolbarForEditing(bool editing, bool animated) {
    if (editing) {
        if (editingToolbarItems_.empty()) {
            std::weak_ptr<TVViewController> weak = sharedController();
            editingToolbarItems_ = {
                tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FlexibleSpace, nullptr),
                tv::TVBarButtonItem::itemWithTitle(MFLocalizedString("NEW_MAILBOX"), tv::TVBarButtonItemStyle::Plain,
                                                   [weak](tv::TVBarButtonItem&) {
                                                       if (auto self = std::dynamic_pointer_cast<MailboxListViewControllerMail>(weak.lock()))
                                                           self->newMailboxClicked();
                                                   })};
        }
        toolbarItems_ = editingToolbarItems_;
    } else {
        if (defaultToolbarItems_.empty()) {
            auto flexible = [] { return tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FlexibleSpace, nullptr); };
            tv::TVBarButtonItemPtr last;
            if (isTablet(*this)) {
                if (auto app = application()) last = app->toolbarFixedSpaceItem();
                if (!last) last = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FixedSpace, nullptr);
            } else {
                last = ComposeButtonItem::composeButtonItem();
            }
            // As wide as the application's fixed space: the status bar's item
            // then sits where it does in the picker's toolbar.
            auto leading = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FixedSpace, nullptr);
            if (auto app = application())
                if (auto fixed = app->toolbarFixedSpaceItem()) leading->setWidth(fixed->width());
            defaultToolbarItems_ = {std::move(leading), flexible(), MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem(),
                                    flexible(), std::move(last)};
        }
        toolbarItems_ = defaultToolbarItems_;
    }
    showMailboxScreenToolbarItems(*this, toolbarItems_, animated);
}

void MailboxListViewControllerMail::setEditingAnimated(bool editing, bool animated) {
    MailboxListViewControllerBase::setEditingAnimated(editing, animated);
    auto services = MailAppServices::shared();
    auto provider = services ? services->accountsProvider() : nullptr;
    if (provider && provider->displayedAccounts().size() > 1) navigationItem()->setHidesBackButtonAnimated(editing, animated);
    if (services) services->setViewControllerFocused(*this, editing, animated);
    if (editButtonItem_) updateMailboxScreenEditButtonItem(*editButtonItem_, editing);
    setToolbarForEditing(editing, animated);
}

int64_t MailboxListViewControllerMail::propagateChangeDownwards(const std::string& key) {
    if (mailboxContentViewController_) mailboxContentViewController_->propagateChangeDownwards(key);
    return 1;
}

bool MailboxListViewControllerMail::shouldAutorotate() const { return !isTablet(*this) || !isEditing(); }

void MailboxListViewControllerMail::applicationWillSuspend() {
    auto nav = navigationController();
    if (nav && nav->topViewController() == sharedController()) setEditingAnimated(false, false);
}

void MailboxListViewControllerMail::viewDidLoad() {
    MailboxListViewControllerBase::viewDidLoad();
    if (showRefreshControl_) {
        std::weak_ptr<TVViewController> weak = sharedController();
        MailboxRefreshLatch::installRefreshControl(*tableView(), [weak] {
            if (auto self = std::dynamic_pointer_cast<MailboxListViewControllerMail>(weak.lock())) self->pulledToRefresh();
        });
    }
    if (isTablet(*this)) {
        if (auto app = application())
            if (auto tint = app->sidebarTintColor()) tableView()->setBackgroundColor(*tint);
    }
}

tv::TVBarButtonItemPtr MailboxListViewControllerMail::editButtonItem() {
    if (!editButtonItem_) editButtonItem_ = mailboxScreenEditButtonItem(sharedController());
    return editButtonItem_;
}

void MailboxListViewControllerMail::viewWillFirstAppear(bool animated) {
    MailboxListViewControllerBase::viewWillFirstAppear(animated);
    if (auto services = MailAppServices::shared(); services && account_) {
        auto account = account_;
        auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            [services, account] { services->emptyTrashForAccount(account); }, account, "emptyTrashForAccount", 0, true);
        mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
    }
    setEditingAnimated(false, false);
}

void MailboxListViewControllerMail::viewWillReappear(bool animated) {
    if (!account_) {
        auto app = application();
        const auto selected = app ? app->selectedAccounts() : std::vector<mail::MailAccountRef>{};
        if (!selected.empty()) {
            if (selected.size() > 1)
                listLog().error("Error: We don't have an account for the list view, but there's more than one selected!  Picking randomly.");
            MailboxListViewingContext context;
            context.setAccount(selected.front());
            setViewingContext(context);
            viewWillFirstAppear(animated);
        }
    }
    MailboxListViewControllerBase::viewWillReappear(animated);
}

void MailboxListViewControllerMail::viewWillAppear(bool animated) {
    MailboxListViewControllerBase::viewWillAppear(animated);
    updateTitle();
    updateIsRefreshing();
    auto bar = MailStatusBar::sharedStatusBar();
    std::weak_ptr<TVViewController> weak = sharedController();
    refresh_.followStatusBar([weak] {
        if (auto self = std::dynamic_pointer_cast<MailboxListViewControllerMail>(weak.lock())) self->updateIsRefreshing();
    });
    // Back on top (a message list was over it), the bar shows this list's items again.
    if (toolbarItems_.empty()) setToolbarForEditing(false, animated);
    else showMailboxScreenToolbarItems(*this, toolbarItems_, animated);
    std::vector<mail::MFMailboxUidRef> visible;
    if (account_ && !account_->isLocalAccount()) {
        if (auto inbox = account_->mailboxUidOfType(mail::kMFMailboxTypeInbox)) visible.push_back(inbox);
    }
    bar->setDelegateWithVisibleMailboxes(std::dynamic_pointer_cast<MailStatusBarDelegate>(sharedController()), visible);
    navigationItem()->setRightBarButtonItem(account_ && account_->supportsMailboxEditing() ? editButtonItem() : nullptr);
    if (isViewLoaded()) tableView()->setEstimatedRowHeight(MailboxTableCell::defaultRowHeight());
}

void MailboxListViewControllerMail::viewDidAppear(bool animated) {
    MailboxListViewControllerBase::viewDidAppear(animated);
    mf_updateAlertSuppressionContextsForReason(*this, "mailbox list appeared");
    viewIsVisible_ = true;
}

void MailboxListViewControllerMail::viewWillDisappear(bool animated) {
    MailboxListViewControllerBase::viewWillDisappear(animated);
    viewIsVisible_ = false;
    endRefreshControl();
}

void MailboxListViewControllerMail::viewDidDisappear(bool animated) {
    MailboxListViewControllerBase::viewDidDisappear(animated);
    setIsRefreshing(false);
    refresh_.stopFollowingStatusBar();
    // Off every stack: the view is made again if the list is shown again.
    if (!parentViewController()) unloadViewIfReloadable();
}

void MailboxListViewControllerMail::viewDidUnload() {
    MailboxListViewControllerBase::viewDidUnload();
    // The toolbar belongs to the view.
    defaultToolbarItems_.clear();
    editingToolbarItems_.clear();
    toolbarItems_.clear();
}

} // namespace tessel::quillon
