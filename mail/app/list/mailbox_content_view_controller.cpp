#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"

#include "mail/app/shell/mf_strings.h"
#include "platform/touchviews/tv_application.h"

#include <ctime>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/model/mailbox_source.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "MessageList");
    return kLog;
}


mail::MFMailMessageLibraryRef libraryForMailbox(const mail::MFMailboxUid& mailbox) {
    if (auto account = mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier())) return account->library();
    return mail::MFMailMessageLibrary::defaultInstance();
}

} // namespace

MailboxContentEnvironment& MailboxContentViewController::environment() {
    static MailboxContentEnvironment env;
    return env;
}

std::shared_ptr<MailboxContentViewController> MailboxContentViewController::init() {
    auto controller = std::shared_ptr<MailboxContentViewController>(new MailboxContentViewController());
    std::weak_ptr<MailboxContentViewController> weak = controller;
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        controller.get(), kMailApplicationStatusBarProgressDidHide, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->selectInitialMessageIfNeeded();
        });
    return controller;
}

MailboxContentViewController::MailboxContentViewController()
    : tv::TVTableViewController(tv::TVTableViewStyle::Plain),
      mall_(MessageMiniMall::initWithObserverTag(this, kMiniMallTagMessageList)) {}

MailboxContentViewController::~MailboxContentViewController() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    mall_->removeObserver(this);
}

void MailboxContentViewController::setMailboxesTitle(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                                    const std::string& title) {
    setTitle(title);
    std::vector<MiniMallSourceRef> sources;
    for (const auto& mailbox : mailboxes) {
        if (mailbox) sources.push_back(std::make_shared<MailboxSource>(libraryForMailbox(*mailbox), mailbox));
    }
    mall_->setCurrentMessage(nullptr);
    mall_->removeAllSources();
    for (const auto& source : sources) mall_->addSource(source);
}

std::vector<mail::MFMailboxUidRef> MailboxContentViewController::mailboxes() const {
    std::vector<mail::MFMailboxUidRef> out;
    for (const auto& source : mall_->sources()) {
        for (const auto& mailbox : source->mailboxUids()) out.push_back(mailbox);
    }
    return out;
}

std::shared_ptr<MFConversationViewController> MailboxContentViewController::conversationViewController() {
    if (!conversation_) conversation_ = MFConversationViewController::init();
    return conversation_;
}

void MailboxContentViewController::mallDidChange() {
    rows_ = mall_->messages();
    if (isViewLoaded()) tableView()->reloadData();
    if (ignoringForDraftRefresh_) {
        ignoringForDraftRefresh_ = false;
        if (isViewLoaded()) view()->setUserInteractionEnabled(true);
    }
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        kMailboxContentViewControllerDidFinishLoadDataNotification, this);
    selectInitialMessageIfNeeded();
}

void MailboxContentViewController::miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) {
    auto context = notification.context<MMRowsChangedContext>();
    size_t before = rows_.size();
    if (!context || !isViewLoaded()) {
        mallDidChange();
        return;
    }
    rows_ = mall_->messages();
    auto table = tableView();
    // One batch: rows leave and redisplay in the old numbering, arrive in the
    // new one. A batch that does not add up falls back to a full reload.
    bool consistent = before + context->insertedIndexPaths.size() + context->destinationIndexPaths.size() ==
                      rows_.size() + context->removedIndexPaths.size() + context->relocatedIndexPaths.size();
    if (consistent) {
        try {
            std::vector<tv::TVIndexPath> gone(context->removedIndexPaths.begin(), context->removedIndexPaths.end());
            gone.insert(gone.end(), context->relocatedIndexPaths.begin(), context->relocatedIndexPaths.end());
            std::vector<tv::TVIndexPath> arrived(context->insertedIndexPaths.begin(), context->insertedIndexPaths.end());
            arrived.insert(arrived.end(), context->destinationIndexPaths.begin(), context->destinationIndexPaths.end());
            std::vector<tv::TVIndexPath> updated(context->updatedIndexPaths.begin(), context->updatedIndexPaths.end());
            table->beginUpdates();
            if (!gone.empty()) table->deleteRowsAtIndexPaths(gone, tv::TVTableViewRowAnimation::Automatic);
            if (!updated.empty()) table->reloadRowsAtIndexPaths(updated, tv::TVTableViewRowAnimation::None);
            if (!arrived.empty()) table->insertRowsAtIndexPaths(arrived, tv::TVTableViewRowAnimation::Automatic);
            table->endUpdates();
        } catch (const std::exception& e) {
            logger().error("row batch did not apply: %s", std::string(e.what()));
            consistent = false;
        }
    }
    if (!consistent) table->reloadData();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        kMailboxContentViewControllerDidFinishLoadDataNotification, this);
    selectInitialMessageIfNeeded();
}

void MailboxContentViewController::miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) {
    auto context = notification.context<MMMessagesChangedContext>();
    if (!context || !isViewLoaded()) return;
    std::vector<tv::TVIndexPath> paths(context->indexPaths.begin(), context->indexPaths.end());
    tableView()->reloadRowsAtIndexPaths(paths, tv::TVTableViewRowAnimation::None);
}

void MailboxContentViewController::miniMallCurrentMessageRemoved(const MessageMiniMallNotification& notification) {
    auto context = notification.context<MMCurrentMessageRemoved>();
    if (!context) return;
    // The model proposes; the list decides what to show.
    auto next = std::dynamic_pointer_cast<mail::MFLibraryMessage>(context->messageToSelect);
    if (next && rowOfMessage(*next)) {
        displayMessageOptionsAnimated(next, 0, false);
    } else {
        mall_->setCurrentMessage(nullptr);
    }
}

void MailboxContentViewController::viewDidLoad() {
    auto table = tableView();
    table->registerClassForCellReuseIdentifier(
        [](const std::string& id) { return std::make_shared<MailboxContentViewCell>(id); },
        kMailboxContentViewCellReuseIdentifier);
    table->setRowHeight(64);
    rows_ = mall_->messages();
    table->reloadData();
}

void MailboxContentViewController::viewWillAppear(bool animated) {
    TVTableViewController::viewWillAppear(animated);
    preventScroll_ = false;
    preventScrollbarFlash_ = false;
}

int64_t MailboxContentViewController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    return section == 0 ? static_cast<int64_t>(rows_.size()) : 0;
}

std::string MailboxContentViewController::senderTextForMessage(const mail::MFMailMessage& message) {
    auto sender = message.firstSender();
    if (!sender) return MFLocalizedString("NO_SENDER");
    if (!sender->displayName.empty()) return sender->displayName;
    return sender->address;
}

std::string MailboxContentViewController::dateTextForMessage(const mail::MFMailMessage& message) {
    std::time_t t = static_cast<std::time_t>(message.dateReceived());
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return buffer;
}

tv::TVTableViewCellPtr MailboxContentViewController::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                                   const tv::TVIndexPath& indexPath) {
    auto cell = table.dequeueReusableCellWithIdentifierForIndexPath(kMailboxContentViewCellReuseIdentifier, indexPath);
    auto row = indexPath.row();
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return cell;
    const auto& message = *rows_[static_cast<size_t>(row)];
    if (auto entry = std::dynamic_pointer_cast<MailboxContentViewCell>(cell)) {
        entry->setMessageEntryStyle(rows_[static_cast<size_t>(row)], 1);
        entry->updateFlagsFromMessageIsUnreadIsFlagged(rows_[static_cast<size_t>(row)], !(message.messageFlags() & 1),
                                                       (message.messageFlags() & mail::kMFMessageFlagFlagged) != 0);
    }
    std::string subject = message.subject().empty() ? MFLocalizedString("NO_SUBJECT") : message.subject();
    cell->textLabel()->setText(senderTextForMessage(message));
    cell->detailTextLabel()->setText(subject + "  " + dateTextForMessage(message));
    return cell;
}

void MailboxContentViewController::tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    auto row = indexPath.row();
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
    displayMessageOptionsAnimated(rows_[static_cast<size_t>(row)], 0, true);
}

std::optional<int64_t> MailboxContentViewController::rowOfMessage(const mail::MFMailMessage& message) const {
    auto library = dynamic_cast<const mail::MFLibraryMessage*>(&message);
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (library ? rows_[i]->libraryID() == library->libraryID() : rows_[i].get() == &message) {
            return static_cast<int64_t>(i);
        }
    }
    return std::nullopt;
}

void MailboxContentViewController::displayMessageOptionsAnimated(const mail::MFLibraryMessageRef& message,
                                                                uint64_t options, bool animated) {
    // A suspended application shows nothing new: the screen is not seen.
    auto application = tv::TVApplication::sharedApplication();
    bool suspended = application && application->applicationState() == tv::TVApplicationState::Background;
    if (suspended || environment().messageSelectionPrevented) return;
    auto conversation = conversationViewController();
    auto split = splitViewController();
    mall_->setCurrentMessage(message);
    conversation->setReferenceMessageShowingSingleMessage(message, (options & kMailboxContentDisplayOptionSingleMessage) != 0);
    if (!message) {
        if (isViewLoaded()) {
            if (auto selected = tableView()->indexPathForSelectedRow()) tableView()->deselectRowAtIndexPathAnimated(*selected, false);
        }
        return;
    }
    auto row = rowOfMessage(*message);
    if (row && isViewLoaded()) {
        bool expanded = split && !split->isCollapsed();
        tableView()->selectRowAtIndexPathAnimatedScrollPosition(tv::TVIndexPath::indexPathForRowInSection(*row, 0), animated,
                                                                tv::TVTableViewScrollPosition::None);
        if (expanded && !(options & kMailboxContentDisplayOptionKeepScroll)) {
            tableView()->scrollRectToVisibleAnimated(tableView()->rectForRowAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(*row, 0)),
                                                     animated);
        }
    }
    // Bring the conversation on screen when it is not there yet.
    if (conversation->parentViewController()) {
        if (split && split->isCollapsed()) {
            split->showDetailViewControllerSender(conversation->navigationController()
                                                      ? std::static_pointer_cast<tv::TVViewController>(conversation->navigationController())
                                                      : std::static_pointer_cast<tv::TVViewController>(conversation));
        }
    } else if (split) {
        split->showDetailViewControllerSender(conversation);
    } else if (auto nav = navigationController()) {
        nav->pushViewControllerAnimated(conversation, animated);
    }
}

void MailboxContentViewController::displayMessageFromExternalEvent(const mail::MFLibraryMessageRef& message) {
    if (searching_) dismissSearchResultsAnimated(false);
    if (message && rowOfMessage(*message)) {
        displayMessageOptionsAnimated(message, 0, false);
    } else {
        logger().info("message from an external event is not in the list");
    }
}

void MailboxContentViewController::applicationDidResume() {
    auto nav = navigationController();
    if (nav && nav->topViewController().get() != this) return;
    mall_->applicationDidResume();
    auto split = splitViewController();
    if (split && !split->isCollapsed() && mall_->currentMessage() && isViewLoaded()) {
        if (auto row = rowOfMessage(*mall_->currentMessage())) {
            tableView()->selectRowAtIndexPathAnimatedScrollPosition(tv::TVIndexPath::indexPathForRowInSection(*row, 0), false,
                                                                    tv::TVTableViewScrollPosition::None);
        }
    }
}

bool MailboxContentViewController::allowBackNavigationForSplitViewController(const tv::TVSplitViewController&) const {
    return !searching_;
}

void MailboxContentViewController::beginIgnoringUserInteractionForDraftRefresh() {
    ignoringForDraftRefresh_ = true;
    if (isViewLoaded()) view()->setUserInteractionEnabled(false);
}

void MailboxContentViewController::beginSearchWithEncodedAtomsScope(const std::vector<std::string>& encodedAtoms, int64_t) {
    focusSearchBarAnimated(false);
    searchAtoms_ = encodedAtoms;
    searching_ = true;
}

void MailboxContentViewController::dismissSearchResultsAnimated(bool) {
    searching_ = false;
    searchAtoms_.clear();
}

void MailboxContentViewController::focusSearchBarAnimated(bool) { focusSearchBar_ = true; }

void MailboxContentViewController::cancelEditModeAnimated(bool animated) {
    if (isEditing()) setEditingAnimated(false, animated);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kDidFinishExitEditModeTest);
}

void MailboxContentViewController::editButtonClicked() {
    if (isBeingDismissed()) return;
    setEditingAnimated(!isEditing(), true);
}

bool MailboxContentViewController::isEditableMailbox() const {
    for (const auto& mailbox : mailboxes()) {
        if (mailbox && mail::MFMailboxUid::isDraftsMailboxType(mailbox->type())) return true;
    }
    return false;
}

std::set<std::string> MailboxContentViewController::mf_currentApplicationContexts() const {
    std::set<std::string> contexts;
    for (const auto& mailbox : mailboxes()) {
        if (mailbox) contexts.insert(mailbox->URLString());
    }
    return contexts;
}

std::set<std::string> MailboxContentViewController::mf_suppressedApplicationContexts() const {
    return mf_currentApplicationContexts();
}

int64_t MailboxContentViewController::propagateChangeDownwards(const std::string& userDefaultKey) {
    if (userDefaultKey != "DisableThreadingKey") return kMFPropagateChangeKeep;
    mall_->reload();
    if (!mall_->sources().empty()) return kMFPropagateChangeKeep;
    if (auto nav = navigationController()) {
        const auto& stack = nav->viewControllers();
        for (size_t i = 1; i < stack.size(); ++i) {
            if (stack[i].get() == this && stack[i - 1]->className() == className()) return kMFPropagateChangeDropSelf;
        }
    }
    return kMFPropagateChangeDropSelfAndAbove;
}

void MailboxContentViewController::scrollToMessageVisible(const mail::MFLibraryMessageRef& message) {
    if (!message || !isViewLoaded()) return;
    if (auto row = rowOfMessage(*message)) {
        tableView()->scrollToRowAtIndexPathAtScrollPositionAnimated(tv::TVIndexPath::indexPathForRowInSection(*row, 0),
                                                                    tv::TVTableViewScrollPosition::Middle, true);
    }
}

void MailboxContentViewController::selectInitialMessageASAP() {
    loadViewIfNeeded();
    if (!rows_.empty()) displayMessageOptionsAnimated(rows_.front(), 0, false);
}

void MailboxContentViewController::selectInitialMessageWhenAvailable() {
    selectInitialWhenAvailable_ = true;
    selectInitialMessageIfNeeded();
}

void MailboxContentViewController::selectInitialMessageIfNeeded() {
    if (!selectInitialWhenAvailable_ || rows_.empty()) return;
    selectInitialWhenAvailable_ = false;
    selectInitialMessageASAP();
}

void MailboxContentViewController::selectMessageAtIndex(int32_t index) {
    loadViewIfNeeded();
    if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
    auto path = tv::TVIndexPath::indexPathForRowInSection(index, 0);
    tableView()->selectRowAtIndexPathAnimatedScrollPosition(path, false, tv::TVTableViewScrollPosition::None);
    tableViewDidSelectRowAtIndexPath(*tableView(), path);
}

void MailboxContentViewController::setProgressUIVisibleAnimated(bool visible, bool) {
    progressVisible_ = visible;
    if (!isViewLoaded()) return;
    if (visible) tableView()->setContentOffset({0, 0});
    tableView()->setScrollEnabled(!visible);
}

void MailboxContentViewController::willPerformVisibleStoreFetch(const AutoFetchRequestRef& request) {
    if (!request || !request->mailbox()) return;
    bool shown = false;
    for (const auto& mailbox : mailboxes()) {
        if (mailbox && mailbox->mailboxID() == request->mailbox()->mailboxID()) shown = true;
    }
    if (!shown) return;
    if (auto current = mall_->currentMessage()) request->setRemoteIDToPreserve(current->remoteID());
    auto nav = navigationController();
    if (nav && nav->visibleViewController().get() == this) request->setDisplayErrors(false);
    request->setShouldCompact(true);
}

} // namespace tessel::quillon
