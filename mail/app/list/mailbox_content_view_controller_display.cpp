// What the message list shows: a message as a conversation or alone, in the
// detail column or pushed; the thread list pushed for one thread, threads
// expanded in place and the thread list's banner; related messages and
// reply annotations; the unread badge of the smart mailbox and of the back
// button; drafts and outbox messages reopened in the composer.
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"

#include <cctype>

#include "mail/app/content/mf_subject_prefix.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mf_list_indicators.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/mf_relationship_annotation_strategy.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// Relationship annotations stop at this many rows.
constexpr int64_t kMaxAnnotatedRows = 100;
// The largest count the back button shows: 999 still gets a badge, 1000 gets none.
constexpr uint64_t kMaxBadgeCount = 999;
// A bit of conversationFlags(), like the mute flag below. The two are tested separately, so a
// thread can carry both.
constexpr uint64_t kConversationFlagNotify = 1;
constexpr uint64_t kConversationFlagMute = 2;
constexpr auto kHidePrimaryDelay = std::chrono::milliseconds(250);

// The list cell as the annotation strategies see it.
class AnnotatedCell final : public MFRelationshipAnnotatedCell {
public:
    // Keeps a reference and does not own the cell. The adapter is meant to live no longer than one
    // annotation call, as in _annotateCellForMessage.
    explicit AnnotatedCell(MailboxContentViewCell& cell) : cell_(cell) {}
    void setShouldAnnotateReplyOrForward(bool annotate) override { cell_.setShouldAnnotateReplyOrForward(annotate); }
    void setAnnotatedRelationshipType(int64_t relation) override {
        cell_.setAnnotatedRelationshipType(static_cast<uint64_t>(relation));
    }

private:
    MailboxContentViewCell& cell_;
};

} // namespace

// ---- Showing a message -----------------------------------------------------------

void MailboxContentViewController::displayMessageOptionsAnimated(const mail::MFLibraryMessageRef& message,
                                                                uint64_t options, bool animated) {
    // A suspended application shows nothing new: the screen is not seen.
    auto application = tv::TVApplication::sharedApplication();
    // A missing application object counts as not suspended, so the message is still shown.
    bool suspended = application && application->applicationState() == tv::TVApplicationState::Background;
    if (suspended || environment().messageSelectionPrevented) return;
    const bool asConversation = _shouldShowMessageAsConversation(message);
    _setCurrentFocusedMessage(message);
    // Adds the single-message option when the message is not to appear as a conversation. A caller
    // that already asked for a single message keeps it, because bits are added here and none
    // removed.
    const uint64_t effective = options | (asConversation ? 0 : kMailboxContentDisplayOptionSingleMessage);
    const bool expanded = splitViewIsExpanded();
    // With list and detail side by side even a null message goes through, so that the detail
    // column follows. In a collapsed layout a null message only clears the conversation's
    // reference and presents nothing.
    if (message || expanded) {
        messageListLog().info("displaying conversation view controller for message %{public}@", mcvcPublicDescription(message));
        _displayConversationContainingMessageOptionsAnimated(message, effective, animated);
        if (expanded) {
            auto split = splitViewController();
            // Applies when the user picked the row while the list lay over the detail. The list is
            // hidden after 250 ms rather than at once, and the weak reference lets the split view
            // go away in the meantime.
            if ((options & kMailboxContentDisplayOptionUserSelection) && split &&
                split->displayMode() == tv::TVSplitViewControllerDisplayMode::PrimaryOverlay) {
                std::weak_ptr<tv::TVSplitViewController> weak = split;
                dispatch::Queue::main()->asyncAfter(kHidePrimaryDelay, [weak] {
                    if (auto s = weak.lock()) s->setPreferredDisplayMode(tv::TVSplitViewControllerDisplayMode::PrimaryHidden);
                });
            }
            // Unless the caller wants the scroll position kept, the row of the list model's
            // current message is brought into view. _rootOrThreadRowOfMessage finds it whether the
            // thread is open or closed.
            if (!(options & kMailboxContentDisplayOptionKeepScroll) && isViewLoaded()) {
                auto current = mall_->currentMailMessage();
                if (auto row = current ? _rootOrThreadRowOfMessage(current) : std::nullopt)
                    _ensureIndexPathVisibleWithTableViewAnimated(*row, *tableView(), animated);
            }
        }
    } else {
        conversationViewController()->setReferenceMessageShowingSingleMessage(nullptr, false);
    }
    // Search results come from many mailboxes: each message names its own.
    if (conversation_) conversation_->setMessagesShowSourceMailbox(isSearching());
    // The message was chosen in this list, so it no longer counts as one from outside the search
    // results.
    _setCurrentMessageOutsideSearchResults(false);
    // Comes last, when focus and conversation are settled. It passes the effective options, so the
    // selection knows whether a single message is on show.
    _updateSelectionAnimatedOptions(animated, effective);
}

void MailboxContentViewController::_displayConversationContainingMessageOptionsAnimated(const mail::MFLibraryMessageRef& message,
                                                                                       uint64_t options, bool) {
    auto conversation = conversationViewControllerForMessage(message);
    // The conversation is looked up among the list's own sources.
    conversation->setReferenceMessageShowAsConversationMessageSourcesAnimated(
        message, (options & kMailboxContentDisplayOptionSingleMessage) == 0, mall_->sources(), false);
    // Not immediate: with the mail split view the presentation waits for the next turn of the main
    // queue, which lets several displays in a row share one presentation.
    _makeSplitViewControllerShowAnimatedImmediately(conversation, false, false);
}

void MailboxContentViewController::_makeSplitViewControllerShowAnimatedImmediately(const tv::TVViewControllerPtr& controller,
                                                                                  bool animated, bool immediately) {
    // Puts the controller into the mail split view's detail stack and brings that stack forward if
    // needed. The cast gives null for any other split view, which leads to the direct path below.
    auto mailSplit = std::dynamic_pointer_cast<MFMessageListSplitView>(splitViewController());
    auto detail = mailSplit ? mailSplit->messageListDetailNavigationController() : nullptr;
    if (!detail) {
        // Without the mail split view the conversation is shown at once: as
        // the split view's detail, else pushed above the list.
        auto split = splitViewController();
        // A controller that already has a parent must not be pushed a second time. It only needs
        // bringing forward when the split view is collapsed, together with the navigation
        // controller around it if there is one.
        if (controller->parentViewController()) {
            if (split && split->isCollapsed()) {
                auto nav = controller->navigationController();
                split->showDetailViewControllerSender(nav ? std::static_pointer_cast<tv::TVViewController>(nav) : controller);
            }
        } else if (split) {
            split->showDetailViewControllerSender(controller);
        } else if (auto nav = navigationController()) {
            nav->pushViewControllerAnimated(controller, animated);
        }
        return;
    }
    std::weak_ptr<MailboxContentViewController> weak = self();
    // Runs now or from the main queue. The list is held weakly, because it may be gone by then;
    // the controller and the detail stack are kept alive by the capture.
    auto step = [weak, controller, detail, animated] {
        auto s = weak.lock();
        if (!s) return;
        // The detail stack holds just this controller afterwards, whatever was there before.
        detail->setViewControllersAnimated({controller}, false);
        // Looks at the stack around the presenting controller, or around the list itself if
        // nothing presents it. If the detail stack is already the last entry there, showing it
        // again is skipped.
        tv::TVViewControllerPtr presenter = s->presentingViewController();
        if (!presenter) presenter = s;
        auto parent = presenter->parentViewController();
        auto parentNav = std::dynamic_pointer_cast<tv::TVNavigationController>(parent);
        bool alreadyShown = parentNav && !parentNav->viewControllers().empty() &&
                            parentNav->viewControllers().back() == std::static_pointer_cast<tv::TVViewController>(detail);
        if (!alreadyShown && parent) {
            if (auto split = s->splitViewController()) split->showDetailViewControllerSender(detail);
        }
        (void)animated;
        // Cleared only at the end of the step, so the next call can schedule a new presentation.
        s->splitViewScheduledDetailPresentation_ = false;
    };
    // The flag is raised even for the direct call, so a deferred request made while the step runs
    // returns instead of queueing another.
    if (immediately) {
        splitViewScheduledDetailPresentation_ = true;
        step();
        return;
    }
    // One step is queued at a time. Calls that come before it has run return here, and the queued
    // step presents the controller it captured.
    if (splitViewScheduledDetailPresentation_) return;
    splitViewScheduledDetailPresentation_ = true;
    dispatch::Queue::main()->async(step);
}

void MailboxContentViewController::_updateSelectionAnimatedOptions(bool animated, uint64_t options) {
    // While editing, the selection belongs to the user's marks, and in a collapsed layout no
    // displayed message sits beside the list, so the rows are left as they are.
    if (!isEditing() && splitViewIsExpanded() && isViewLoaded())
        _selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(*tableView(), true, animated, options);
}

void MailboxContentViewController::restoreDraftOrOutboxMessage(const mail::MFLibraryMessageRef& message) {
    _setCurrentFocusedMessage(message);
    // A draft is restored as a draft; anything else shown here is waiting
    // in the outbox, which the composer restores as such.
    auto context = isDraftsMailbox_ ? compose::MFMailCompositionContext::initDraftRestoreOfMessage(message)
                                    : compose::MFMailCompositionContext::initOutboxRestoreOfMessage(message);
    // An installed presenter takes over the composer entirely; the application's hook is the
    // fallback.
    if (restoreComposePresenter_)
        restoreComposePresenter_(context, true, std::nullopt);
    else
        MailListAppHooks::installed()->showComposeWithContext(context);
}

// ---- Threads -----------------------------------------------------------------------

std::shared_ptr<MailboxContentViewController> MailboxContentViewController::_displayThreadedViewForMessageMallAnimateIncludeRelatedSources(
    const mail::MFMailMessageRef& message, MessageMiniMall& mall, bool animate, bool includeRelated) {
    // The row comes from the `mall` passed in, which need not be this list's own model. A message
    // unknown to it, or a row without sources, yields null before anything on screen is touched.
    auto row = mall.tableIndexPathOfMessageOrMessageCollection(message);
    if (!row) return nullptr;
    auto sources = mall.sourcesForMessagesAtTableIndexPath(*row);
    if (sources.empty()) return nullptr;
    if (includeRelated) {
        for (const auto& related : supplementaryRelatedSourcesForMessage(message)) {
            // Related sources are added only if absent, compared by pointer.
            // supplementaryRelatedSourcesForMessage returns the list model's existing source for a
            // mailbox where there is one, which is what lets this comparison find duplicates.
            if (std::find(sources.begin(), sources.end(), related) == sources.end()) sources.push_back(related);
        }
    }
    // One thread list is made and then reused for each thread opened from here, so its old state
    // has to be brought up to date below.
    if (!threadViewController_) threadViewController_ = MailboxContentViewController::init();
    auto thread = threadViewController_;
    auto nav = navigationController();
    bool repush = false;
    // The reused thread list may still be on a stack. On top it stays where it is; deeper down it
    // is taken out first, because one controller cannot be on a stack twice, and is pushed again
    // at the end.
    if (auto threadNav = thread->navigationController()) {
        if (threadNav != nav) messageListLog().fault("COMPLETELY UNEXPECTED CONDITION: THERE ARE TWO NAV CONTROLLERS?! %@ and %@",
                                             std::to_string(reinterpret_cast<uintptr_t>(threadNav.get())),
                                             std::to_string(reinterpret_cast<uintptr_t>(nav.get())));
        messageListLog().info("thread list pushed while already on the stack; conversation %@",
                      std::to_string(message ? message->conversationID() : 0));
        if (threadNav->topViewController() == thread) {
            messageListLog().info("_threadViewController is already top of stack, leaving it there");
        } else {
            messageListLog().info("removing _threadViewController from stack");
            auto stack = threadNav->viewControllers();
            stack.erase(std::remove(stack.begin(), stack.end(), std::static_pointer_cast<tv::TVViewController>(thread)),
                        stack.end());
            threadNav->setViewControllersAnimated(stack, false);
            repush = true;
        }
    }
    thread->setIsThreadedMCVC(true);
    const int64_t conversationID = message ? message->conversationID() : 0;
    auto held = thread->sources();
    // The held sources are kept if there are as many as needed and each one is a threaded source
    // for this conversation, which spares a reload. A fresh thread list holds none, and `sources`
    // is not empty here, so the sizes differ and it is filled.
    bool keep = held.size() == sources.size() && std::all_of(held.begin(), held.end(), [&](const MiniMallSourceRef& s) {
                    auto t = std::dynamic_pointer_cast<ThreadedMiniMallSource>(s);
                    return t && t->conversationID() == conversationID;
                });
    if (!keep) {
        std::vector<MiniMallSourceRef> threaded;
        // Each source is wrapped so that it yields just the messages of this conversation: three
        // mailboxes give three threaded sources with the same conversation ID.
        for (const auto& source : sources) threaded.push_back(ThreadedMiniMallSource::initWithSourceConversationID(source, conversationID));
        thread->_setSources(threaded);
    }
    // Copied on each call, even when the sources were kept, since the reused thread list still has
    // the values from its last opening.
    thread->currentMessageOutsideSearchResults_ = currentMessageOutsideSearchResults_;
    thread->showRelatedMessages_ = includeRelated;
    // Still on a stack means it was already on top, so there is nothing to push.
    if (thread->navigationController()) return thread;
    if (repush) messageListLog().info("readding _threadViewController to stack");
    if (nav) {
        const auto& stack = nav->viewControllers();
        // If other controllers lie above this list, they are popped first without animation, so
        // that the thread list lands directly above it and Back returns here. A list that is not
        // on the stack skips the pop.
        bool onStack = std::find(stack.begin(), stack.end(), std::static_pointer_cast<tv::TVViewController>(self())) != stack.end();
        if (onStack && stack.back().get() != this) nav->popToViewControllerAnimated(self(), false);
        nav->pushViewControllerAnimated(thread, animate);
    }
    return thread;
}

std::optional<tv::TVIndexPath> MailboxContentViewController::_rootOrThreadRowOfMessage(const mail::MFMailMessageRef& message) {
    // An expanded thread is found by its root row in the helper. Closed threads and single
    // messages fall through to the list model.
    if (auto root = expandedCollectionHelper_->indexPathOfRootMessageForCollectionContainingMessage(message)) return root;
    return mall_->tableIndexPathOfMessageOrMessageCollection(message);
}

bool MailboxContentViewController::_isMessagePartOfAThread(const mail::MFMailMessageRef& message) {
    // A thread needs at least two messages; a null message belongs to none.
    return message && mall_->messageCountForCollectionWithMessage(message) > 1;
}

bool MailboxContentViewController::tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(tv::TVTableView& table,
                                                                                        MailboxContentViewCell&,
                                                                                        const tv::TVIndexPath& indexPath) {
    // The selection model is told before the toggle, while the index path still describes the old
    // rows.
    if (selectionModel_) selectionModel_->willToggleCollectionAtIndexPath(indexPath);
    // Separators follow the strategy's rows; the cells draw none of their own.
    bool flush = expandedCollectionHelper_->toggleCollectionAtIndexPath(indexPath);
    auto selected = table.indexPathForSelectedRow();
    // Opening or closing the selected row changes what its selection stands for, so it is
    // refreshed. Other rows need no update.
    if (selected && *selected == indexPath) updateSelectionAnimated(true);
    return flush;
}

// Closes the expanded thread that holds the displayed message, then shows and selects the thread's
// root. It does nothing if no message is shown or its thread is not open.
void MailboxContentViewController::collapseThreadKeyCommandInvoked() {
    auto reference = conversation_ ? conversation_->referenceMessage() : nullptr;
    if (!reference || !expandedCollectionHelper_->hasExpandedCollectionContainingMessage(reference) || !isViewLoaded()) return;
    auto root = expandedCollectionHelper_->indexPathOfRootMessageForCollectionContainingMessage(reference);
    if (!root) return;
    // Fetched before the toggle, because the helper's rows change once the thread is closed.
    auto rootMessage = std::dynamic_pointer_cast<mail::MFLibraryMessage>(expandedCollectionHelper_->messageAtTableIndexPath(*root));
    auto table = tableView();
    auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(table->cellForRowAtIndexPath(*root));
    if (cell) cell->setDisclosureEnabledAnimated(false, true);
    // With a cell at hand the command takes the same path as a tap on the disclosure button,
    // including the notice to the selection model. A root row scrolled out of sight has no cell,
    // and the helper is toggled directly.
    if (cell) {
        tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(*table, *cell, *root);
    } else {
        expandedCollectionHelper_->toggleCollectionAtIndexPath(*root);
    }
    // The message shown until now may have lost its row, so the root takes its place in the detail
    // column before its row is selected.
    displayMessageOptionsAnimated(rootMessage, kMailboxContentDisplayOptionSelectConversationRow, false);
    table->selectRowAtIndexPathAnimatedScrollPosition(*root, true, tv::TVTableViewScrollPosition::Middle);
}

void MailboxContentViewController::expandThreadMessageKeyCommandInvoked() {
    // The thread list already shows one conversation in full, so it has nothing to expand.
    if (isThreadedMCVC_ || !isViewLoaded()) return;
    auto reference = conversation_ ? conversation_->referenceMessage() : nullptr;
    // Stops unless the displayed message belongs to a thread of at least two messages that is
    // still closed. Toggling an open thread would close it.
    if (!reference || expandedCollectionHelper_->hasExpandedCollectionContainingMessage(reference) ||
        !_isMessagePartOfAThread(reference))
        return;
    // The list model answers in table rows: the closed thread's own row.
    auto row = mall_->tableIndexPathOfMessageCollectionContainingMessageInfo(reference->copyMessageInfo());
    if (!row) return;
    auto table = tableView();
    auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(table->cellForRowAtIndexPath(*row));
    // As when collapsing, a visible cell turns its disclosure and goes through the button's path,
    // while a row without a cell is toggled in the helper.
    if (cell) {
        cell->setDisclosureEnabledAnimated(true, true);
        tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(*table, *cell, *row);
    } else {
        expandedCollectionHelper_->toggleCollectionAtIndexPath(*row);
    }
}

std::optional<std::string> MailboxContentViewController::_firstMessageSubject() {
    if (mall_->messageCount() == 0) return std::nullopt;
    auto message = mall_->messageAtTableIndexPath(tv::TVIndexPath::indexPathForRowInSection(0, 0));
    if (!message) return std::nullopt;
    std::string subject = message->subject();
    // Cuts the reply or forward prefix. With a prefix length of 4, "Re: Lunch" becomes "Lunch".
    // The length is capped at the subject's size, because substr throws for a start past the end.
    subject = subject.substr(std::min(subject.size(), mf_subjectPrefixLength(subject)));
    // An empty remainder counts as blank too, since all_of is true for an empty range. A subject
    // that was nothing but a prefix therefore shows the "no subject" text.
    bool blank = std::all_of(subject.begin(), subject.end(), [](unsigned char c) { return std::isspace(c); });
    return blank ? MFLocalizedString("NO_SUBJECT") : subject;
}

bool MailboxContentViewController::_isNotifyThread() {
    if (!isThreadedMCVC_ || mall_->messageCount() == 0) return false;
    // The first message's flags speak for the whole thread; an empty thread was ruled out above.
    auto message = mall_->messageAtTableIndexPath(tv::TVIndexPath::indexPathForRowInSection(0, 0));
    return message && (message->conversationFlags() & kConversationFlagNotify);
}

bool MailboxContentViewController::_isMuteThread() {
    // Works like _isNotifyThread, with the mute bit.
    if (!isThreadedMCVC_ || mall_->messageCount() == 0) return false;
    auto message = mall_->messageAtTableIndexPath(tv::TVIndexPath::indexPathForRowInSection(0, 0));
    return message && (message->conversationFlags() & kConversationFlagMute);
}

// ---- The thread list's banner ---------------------------------------------------------

std::optional<std::string> MailboxContentViewController::tableViewTitleForHeaderInSection(tv::TVTableView&, int64_t section) {
    // The banner belongs to the first section of a thread list. An empty thread has no subject
    // either, so it gets no title and with it neither height nor view.
    if (section != 0 || !isThreadedMCVC_) return std::nullopt;
    return _firstMessageSubject();
}

std::optional<double> MailboxContentViewController::tableViewHeightForHeaderInSection(tv::TVTableView& table, int64_t section) {
    // Asks the title method, so that height and view agree on whether there is a banner. Without
    // one the height is an explicit 0, not a missing value.
    return tableViewTitleForHeaderInSection(table, section) ? table.sectionHeaderHeight() : 0;
}

std::shared_ptr<tv::TVView> MailboxContentViewController::tableViewViewForHeaderInSection(tv::TVTableView& table,
                                                                                        int64_t section) {
    // Other sections leave at once and do not touch bannerView_. Only the first section may drop
    // it, when its title has gone.
    if (section != 0) return nullptr;
    auto title = tableViewTitleForHeaderInSection(table, section);
    if (!title) {
        bannerView_.reset();
        return nullptr;
    }
    // The banner is kept between calls and given its table, text and icon anew each time.
    if (!bannerView_) bannerView_ = ThreadBannerView::create();
    bannerView_->setTableView(std::static_pointer_cast<tv::TVTableView>(table.shared_from_this()));
    bannerView_->setText(*title);
    // Notify is tested before mute, so a thread with both flags gets style 1.
    bannerView_->setThreadFlagIconStyle(_isNotifyThread() ? 1 : _isMuteThread() ? 2 : 0);
    if (isThreadedMCVC_ && mall_->localMessageCount() > 0)
        bannerView_->setAlternateText(mall_->titleWithUnreadCountOptions(0, kMiniMallTitleSelectionCount));
    return bannerView_;
}

// ---- Related messages and annotations ------------------------------------------------------

std::vector<MiniMallSourceRef> MailboxContentViewController::supplementaryRelatedSourcesForMessage(const mail::MFMailMessageRef& message) {
    // Collects the sent mailbox of the message's own account, and its drafts if the user default
    // asks for them. A message without a mailbox or a known account gives an empty list.
    std::vector<MiniMallSourceRef> out;
    auto mailbox = message ? message->mailbox() : nullptr;
    auto account = mailbox ? mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
    if (!account) return out;
    std::vector<int> types{mail::kMFMailboxTypeSent};
    if (gnd::GndUserDefaults::standardUserDefaults().boolForKey("RelatedMessagesShouldIncludeDrafts"))
        types.push_back(mail::kMFMailboxTypeDrafts);
    for (int type : types) {
        // The false argument means that looking for related messages does not create a mailbox. A
        // type the account lacks is skipped.
        auto related = account->mailboxUidOfTypeCreateIfNeeded(type, false);
        if (!related) continue;
        // The list model's own source is preferred over a new one for the same mailbox.
        // _displayThreadedViewForMessageMallAnimateIncludeRelatedSources relies on that to
        // recognise sources it already has.
        auto source = mall_->sourceForMailbox(related);
        if (!source) source = std::make_shared<MailboxSource>(account->library(), related);
        out.push_back(source);
    }
    return out;
}

bool MailboxContentViewController::_messageMayHaveRelatedMessages(const mail::MFMailMessageRef& message) {
    if (!message) return false;
    // An answered or forwarded message is taken to have related ones without looking. This spares
    // the count below, which builds a threaded source for each related mailbox.
    if (message->messageFlags() & (mail::kMFMessageFlagAnswered | mail::kMFMessageFlagForwarded)) return true;
    uint64_t count = 0;
    for (const auto& source : supplementaryRelatedSourcesForMessage(message)) {
        count += ThreadedMiniMallSource::initWithSourceConversationID(source, message->conversationID())->messageCount();
    }
    return count > 0;
}

bool MailboxContentViewController::shouldAnnotateRelationshipsGivenCount(const std::function<int64_t()>& count) {
    // The count is a function, so it is called only if related messages are shown at all. A list
    // of 99 rows is annotated, one of 100 is not.
    return showRelatedMessages_ && count() < kMaxAnnotatedRows;
}

void MailboxContentViewController::prepareRelationshipAnnotationStrategyGivenCount(const std::function<int64_t()>& count) {
    // The choice is made once and kept while the member is set, so later changes in the row count
    // do not alter it.
    if (relationshipAnnotationStrategy_) return;
    std::shared_ptr<ThreadedMiniMallSource> threaded;
    for (const auto& source : mall_->sources()) {
        if (auto t = std::dynamic_pointer_cast<ThreadedMiniMallSource>(source)) threaded = t;
    }
    // Without a threaded source the count is not asked for, and replies are not annotated:
    // relationships are drawn only within one conversation.
    if (threaded && shouldAnnotateRelationshipsGivenCount(count)) {
        // The subject's reply and forward prefixes stand in for the
        // platform's relationship analysis of the conversation.
        relationshipAnnotationStrategy_ = MFRelationshipAnnotationStrategy::relationshipAnnotationStrategyWithAnalysis(
            std::make_shared<MFSubjectRelationshipAnalysis>());
    } else {
        relationshipAnnotationStrategy_ = MFRelationshipAnnotationStrategy::noAnnotationStrategy();
    }
}

void MailboxContentViewController::_annotateCellForMessage(MailboxContentViewCell& cell, const mail::MFMailMessage& message) {
    // The adapter lives on the stack for this one call. Before a strategy has been prepared, the
    // one that annotates nothing stands in.
    AnnotatedCell annotated(cell);
    (relationshipAnnotationStrategy_ ? relationshipAnnotationStrategy_ : MFRelationshipAnnotationStrategy::noAnnotationStrategy())
        ->annotateCellForMessage(annotated, message);
}

// ---- Unread count and badges -------------------------------------------------------------------

void MailboxContentViewController::_obtainMallUnreadMessageCountWithCompletion(
    std::function<void(MailboxContentViewController&, uint64_t)> completion) {
    std::weak_ptr<MailboxContentViewController> weak = self();
    // The count may arrive on any thread, but the completion runs on the main one. When it is
    // already there it runs directly, so it can come before this method returns. It is dropped if
    // the list has gone away.
    mall_->unreadCountWithCompletion([weak, completion](uint64_t count) {
        auto deliver = [weak, completion, count] {
            if (auto s = weak.lock()) completion(*s, count);
        };
        if (gnd::GndThread::isMainThread()) {
            deliver();
        } else {
            dispatch::Queue::main()->async(deliver);
        }
    });
}

void MailboxContentViewController::setObservesUnreadCountChanges(bool observes) {
    // Repeating the current value does nothing, which keeps the observer from being registered
    // twice.
    if (observes == observesUnreadCountChanges_) return;
    observesUnreadCountChanges_ = observes;
    if (observes) {
        observeOnMainThread(MailChangeSetUnreadCountChanged, nullptr, &MailboxContentViewController::_updateBadgeCount);
    } else {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(this, MailChangeSetUnreadCountChanged);
    }
}

void MailboxContentViewController::_updateBadgeCount() {
    // One count serves both the smart mailbox and the back button, so the two agree. Not every
    // source type has a shared controller, hence the null test.
    _obtainMallUnreadMessageCountWithCompletion([](MailboxContentViewController& list, uint64_t count) {
        if (list.mall_->shouldShowUnreadCount()) {
            if (auto smart = SharedMailboxController::sharedInstanceForSourceType(list.sourceType_)) smart->setBadgeCount(count);
        }
        list._updateBackButtonImageWithCount(count);
    });
}

void MailboxContentViewController::_updateBackButtonImage() {
    // Fetches the count anew for the back button alone and leaves the smart mailbox's badge as it
    // is.
    _obtainMallUnreadMessageCountWithCompletion(
        [](MailboxContentViewController& list, uint64_t count) { list._updateBackButtonImageWithCount(count); });
}

void MailboxContentViewController::_updateBackButtonImageWithCount(uint64_t count) {
    // Starts out null and stays so unless a badge is due. The split view at the end gets it in
    // either case, which also clears an old image there.
    tv::TVImagePtr image;
    // A list that does not observe the count leaves its back button item alone.
    if (observesUnreadCountChanges_) {
        // Badges cover 1 to 999. A count of 0 or 1000, and any count of drafts or the outbox,
        // removes the custom item instead.
        if (count < 1 || count > kMaxBadgeCount || isDraftsMailbox_ || isOutbox_) {
            navigationItem()->setBackBarButtonItem(nullptr);
        } else {
            image = MFBackButtonBadgeImage(mcvcGroupedDigits(count));
            navigationItem()->setBackBarButtonItem(
                tv::TVBarButtonItem::itemWithImage(image, tv::TVBarButtonItemStyle::Plain, nullptr));
        }
    }
    if (auto split = std::dynamic_pointer_cast<MFMessageListSplitView>(splitViewController()))
        split->setMailDisplayModeButtonImage(image);
}

} // namespace tessel::quillon
