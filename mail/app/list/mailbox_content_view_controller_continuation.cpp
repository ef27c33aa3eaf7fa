// What the message list offers outside itself: the browsed mailbox as an
// activity the user's other devices can continue (with the message at the
// reading position), the cover shown while a continued activity loads,
// peek and commit of a row, the reaction to the detail column changing,
// and the small answers it gives the status bar, the triage interactions
// and the application.
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"

#include <cctype>

#include "mail/app/background/message_url.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_message_references.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mf_user_activity_keys.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/kdebug/kdebug.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// The trace point of the progress cover going away.
constexpr uint32_t kProgressLayerRemovedTraceCode = 0x2B820C08;
// Seconds the input stays blocked at most while a draft list refreshes.
constexpr double kDraftRefreshInputBlockSeconds = 3.0;
// Where the reading position is taken, as a fraction of the view.
constexpr tv::TVPoint kReadingFocalPoint{0.5, 0.2};

// Each byte `keep` refuses becomes %XX.
template <class Keep>
std::string percentEncodeBytes(const std::string& text, Keep keep) {
    // The high four bits of a byte index the first digit and the low four the second: the byte
    // 0xE9 gives hex[14] and hex[9], so "%E9".
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned char. A signed char above 0x7F would be negative, shift to a
    // negative index into the digit table and be outside what the ctype functions accept.
    for (unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Looks the account up by the identifier the mailbox carries. The result can be null, and both
// callers in this file test it before use.
mail::MailAccountRef accountOfMailbox(const mail::MFMailboxUid& mailbox) {
    return mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier());
}

// Server accounts can name a mailbox to another device; the local one cannot.
bool accountSupportsBrowseContinuation(const mail::MailAccount& account) {
    // The username is required because the mailbox URL starts with it; an account without one
    // could not be told apart from others on the same host.
    return !account.isLocalAccount() && !account.username().empty();
}

} // namespace

// ---- Continuing the browsed mailbox ---------------------------------------------------------

std::string MailboxContentViewController::remoteMailboxURLForMailboxAccount(const mail::MFMailboxUid& mailbox,
                                                                           const mail::MailAccount& account) {
    // The username keeps letters and digits, and each other byte is escaped. "jo.doe@x" becomes
    // "jo%2Edoe%40x", so an @ inside the name cannot be taken for the one that separates user and
    // host.
    std::string url = std::string(MFMailRelaytaskMailboxURLScheme) + "://" + percentEncodeBytes(account.username(), [](unsigned char c) { return std::isalnum(c) != 0; });
    const std::string host = account.hostname();
    // An account without a host name leaves out the @ as well, so the path follows the username
    // directly.
    if (!host.empty()) url += "@" + host;
    url += "/" + mailbox.path();
    // The second pass escapes whitespace and nothing else. The %XX groups made from the username
    // pass through unchanged instead of being escaped twice, while a path such as "Sent Items"
    // becomes "Sent%20Items".
    return percentEncodeBytes(url, [](unsigned char c) { return std::isspace(c) == 0; });
}

// Returns the payload for the browsed mailboxes, or null when they cannot be named to another
// device. Either a special type or a remote URL describes them. The VIP test comes first, so a VIP
// list gets its special type whatever mailboxes it holds.
prim::Ref<prim::Dictionary> MailboxContentViewController::relaytaskMailboxActivityPayloadFromMailboxesCurrentActivityPayload(
    const std::vector<mail::MFMailboxUidRef>& mailboxes, const prim::Ref<prim::Dictionary>& current) {
    std::optional<std::string> special, remote;
    if (sourceType_ == kMailboxContentSourceTypeVIP) {
        special = MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeVIP;
    } else if (mailboxes.size() == 1) {
        const auto& mailbox = mailboxes.front();
        auto account = mailbox ? accountOfMailbox(*mailbox) : nullptr;
        // A single mailbox is named by URL, so a missing, local or nameless account ends the
        // attempt here.
        if (!account || !accountSupportsBrowseContinuation(*account)) return nullptr;
        remote = remoteMailboxURLForMailboxAccount(*mailbox, *account);
    } else {
        // Several mailboxes have one common name, all inboxes. A single null entry or one of
        // another type means the set has no name, and no payload is made.
        for (const auto& mailbox : mailboxes) {
            if (!mailbox || mailbox->type() != mail::kMFMailboxTypeInbox) return nullptr;
        }
        special = MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeAllInboxes;
    }
    // Works on a deep copy, so the caller's dictionary stays as it was. Entries not touched below,
    // such as the focused message, carry over from the current payload.
    auto payload = current ? prim::cast<prim::Dictionary>(current->deepCopy()) : prim::Dictionary::make();
    // The two keys exclude each other. The copy may still hold the other one from the mailbox
    // browsed before, so setting one also removes its counterpart.
    if (special) {
        payload->set(MFMailActivityRelaytaskBrowseMailboxKeySpecialMailboxType, *special);
        payload->remove(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL);
    } else {
        // The dereference holds because the one branch that leaves `special` empty and gets this
        // far has filled `remote`.
        payload->set(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL, *remote);
        payload->remove(MFMailActivityRelaytaskBrowseMailboxKeySpecialMailboxType);
    }
    return payload;
}

std::set<std::string> MailboxContentViewController::requiredUserInfoKeysFromUserActivityPayload(
    const prim::Ref<prim::Dictionary>& payload) {
    // Collects the payload's keys except the focused message. That entry exists only once a
    // message was found at the reading position, so an activity must stay valid without it. A null
    // payload gives an empty set.
    std::set<std::string> keys;
    if (!payload) return keys;
    for (const auto& key : payload->keys()) {
        auto text = prim::cast<prim::String>(key);
        if (text && text->value() != MFMailActivityRelaytaskBrowseMailboxKeyFocusedMessageID) keys.insert(text->value());
    }
    return keys;
}

bool MailboxContentViewController::_isActivityEligibleForPredictionWithPayload(const prim::Ref<prim::Dictionary>& payload) {
    // Only the all-inboxes payload is turned down. A VIP list, a single mailbox and a null payload
    // all answer true.
    auto special = payload ? payload->getString(MFMailActivityRelaytaskBrowseMailboxKeySpecialMailboxType) : std::nullopt;
    return !(special && *special == MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeAllInboxes);
}

void MailboxContentViewController::_initializeMailboxBrowseUserActivityWithMailboxes(
    const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    // The previous payload goes in as the base for the new one, so it must be read before the
    // member is cleared on the next line.
    auto payload = relaytaskMailboxActivityPayloadFromMailboxesCurrentActivityPayload(mailboxes, mailboxBrowseActivityPayload_);
    mailboxBrowseActivityPayload_ = nullptr;
    // When the mailboxes cannot be named the member stays null, which makes
    // _updateMailboxPositionUserActivity return at once instead of announcing the old mailbox.
    if (!payload) return;
    payload->set(MFMailActivityRelaytaskTypeKey, std::string(MFMailActivityRelaytaskTypeBrowseMailbox));
    mailboxBrowseActivityPayload_ = payload;
    // The activity object is made once and reused; later calls replace its title, payload and
    // flags.
    if (!userActivity_) userActivity_ = tv::TVUserActivity::initWithActivityType(MFMailActivityRelaytaskTypeBrowseMailbox);

    // The URL key is present for a single named mailbox, whose title gives the mailbox and its
    // account. Special lists take the title of the list model instead.
    if (payload->contains(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL) && !mailboxes.empty() && mailboxes.front()) {
        const auto& mailbox = mailboxes.front();
        auto account = accountOfMailbox(*mailbox);
        userActivity_->title = gnd::GndStringWithFormat(
            MFLocalizedString("BROWSING_FOLDER_FROM_ACCOUNT_TITLE"),
            {MailChangeManager::sharedChangeManager()->displayNameUsingSpecialNamesForMailbox(mailbox),
             account ? account->displayName() : std::string()});
    } else {
        userActivity_->title = gnd::GndStringWithFormat(MFLocalizedString("BROWSING_SPECIAL_FOLDER_TITLE"),
                                                        {mall_->titleWithUnreadCountOptions(0, kMiniMallTitleShort)});
    }
    userActivity_->userInfo = payload;
    // Derived from the finished payload, after the type key was added, so the type counts among
    // the required keys.
    userActivity_->requiredUserInfoKeys = requiredUserInfoKeysFromUserActivityPayload(payload);
    userActivity_->eligibleForSearch = true;
    userActivity_->eligibleForPrediction = _isActivityEligibleForPredictionWithPayload(payload);
}

void MailboxContentViewController::updateUserActivityState(tv::TVUserActivity& activity) {
    // Hands over the payload member as it is now, including a focused message that
    // _updateMailboxPositionUserActivity has stored since the activity was set up.
    activity.userInfo = mailboxBrowseActivityPayload_;
}

mail::MFMailMessageRef MailboxContentViewController::_focusedMessageAtNormalizedFocalPoint(tv::TVPoint point) {
    if (!isViewLoaded()) return nullptr;
    auto table = tableView();
    const auto bounds = view()->bounds();
    // The point is a fraction of the visible area, and the scroll offset turns it into a place in
    // the table's content. In a view of 400 by 800 scrolled by 1000, {0.5, 0.2} becomes x 200 and
    // y 160 + 1000 = 1160.
    const tv::TVPoint location{point.x * bounds.width(), point.y * bounds.height() + table->contentOffset().y};
    auto indexPath = table->indexPathForRowAtPoint(location);
    if (!indexPath) return nullptr;
    // Threads expanded in place add rows that the list model does not count. The table's row is
    // translated to the thread's root, or to the plain row, before the model is asked.
    auto root = expandedCollectionHelper_->rootOrUnexpandedIndexPathForIndexPath(*indexPath);
    // The translated row is checked against the sections and the model's message count, so
    // messageAtTableIndexPath is not asked for a row past the end.
    if (!root || root->section() >= numberOfSectionsInTableView(*table) ||
        root->row() >= static_cast<int64_t>(mall_->messageCount()))
        return nullptr;
    return mall_->messageAtTableIndexPath(*root);
}

void MailboxContentViewController::_updateMailboxPositionUserActivity() {
    // Both are needed: the activity to announce, and the payload that says which mailbox is
    // browsed.
    if (!userActivity_ || !mailboxBrowseActivityPayload_) return;
    auto message = std::dynamic_pointer_cast<mail::MFLibraryMessage>(_focusedMessageAtNormalizedFocalPoint(kReadingFocalPoint));
    // Only a message this device holds can be named to another one.
    if (message && !message->messageData().empty()) {
        // The entry is replaced only by a reference that exists and is not empty; otherwise it
        // keeps its value. The activity becomes current in either case.
        if (auto url = mf_externalReference(*message); url && !url->absoluteString().empty())
            mailboxBrowseActivityPayload_->set(MFMailActivityRelaytaskBrowseMailboxKeyFocusedMessageID, url->absoluteString());
    }
    userActivity_->becomeCurrent();
}

// ---- The cover while a continued activity loads ---------------------------------------------

void MailboxContentViewController::setProgressUIVisibleAnimated(bool visible, bool animated) {
    // Recorded before the check for a loaded view, so the wish is kept even if nothing can be
    // drawn yet. The delayed removal below reads it too.
    progressVisible_ = visible;
    if (!isViewLoaded()) return;
    auto table = tableView();
    if (visible) {
        // The list goes to its top and stops scrolling while it is covered. The hiding path turns
        // scrolling on again.
        table->setContentOffset({0, 0});
        table->setScrollEnabled(false);
        if (!progressView_) progressView_ = std::make_shared<compose::MFMessageContentProgressLayer>(tv::TVRect{});
        view()->addSubview(progressView_);
        progressView_->setFrame(view()->bounds());
        if (animated) {
            // The cover starts transparent, or there would be nothing to fade in. The animation
            // holds its own reference to the layer and does not depend on the member.
            progressView_->setAlpha(0);
            auto layer = progressView_;
            tv::TVView::animateWithDuration(compose::kMFMessageProgressLayerFadeDuration, [layer] { layer->setAlpha(1); });
        } else {
            progressView_->setAlpha(1);
        }
        return;
    }
    // Comes before the test for a cover, so a hide without one still gives scrolling back to the
    // table.
    table->setScrollEnabled(true);
    if (!progressView_) return;
    std::weak_ptr<MailboxContentViewController> weak = self();
    auto layer = progressView_;
    // Shared by the animated and the immediate path. It owns the layer but holds the controller
    // weakly, so the cover is taken down even if the list is gone by the time the fade ends.
    auto remove = [weak, layer] {
        kdebug::trace(kProgressLayerRemovedTraceCode, 0, 0, 0, 0);
        layer->removeFromSuperview();
        auto s = weak.lock();
        // A show that came meanwhile keeps its own cover.
        if (s && s->progressView_ == layer && !s->progressVisible_) s->progressView_.reset();
    };
    if (animated) {
        // The completion ignores its flag, so the layer is removed whether or not the fade ran to
        // its end.
        tv::TVView::animateWithDuration(compose::kMFMessageProgressLayerFadeDuration, [layer] { layer->setAlpha(0); },
                                        [remove](bool) { remove(); });
    } else {
        remove();
    }
}

// ---- Peek and commit ---------------------------------------------------------------------------

tv::TVViewControllerPtr MailboxContentViewController::previewingContextViewControllerForLocation(MFPreviewingContext& context,
                                                                                                tv::TVPoint location) {
    // Rows of drafts and the outbox have no peek: restoreDraftOrOutboxMessage opens their messages
    // in the composer, not as a conversation.
    if (isDraftsMailbox_ || isOutbox_ || !isViewLoaded()) return nullptr;
    auto table = tableView();
    // The location is looked up in the table, so it has meaning only if the context was registered
    // for that same view. A row asking for delete confirmation is left alone.
    if (context.sourceView != std::static_pointer_cast<tv::TVView>(table) || isShowingSwipeDeleteConfirmation_) return nullptr;
    auto indexPath = table->indexPathForRowAtPoint(location);
    if (!indexPath) return nullptr;
    // The cell supplies the frame the peek grows from, so a row that has none on screen cannot be
    // previewed.
    auto cell = table->cellForRowAtIndexPath(*indexPath);
    if (!cell) return nullptr;
    // The helper is asked rather than the list model, because the index path comes from the table
    // and may point into an expanded thread.
    auto message = expandedCollectionHelper_->messageAtTableIndexPath(*indexPath);
    if (!message) return nullptr;
    // A row inside an expanded thread stands for one message, so it is previewed alone. Other rows
    // may show their whole conversation.
    return _previewingContextViewControllerForMessageViewCanShowAsConversation(
        context, message, *cell, !expandedCollectionHelper_->isExpandedIndexPath(*indexPath));
}

tv::TVViewControllerPtr MailboxContentViewController::_previewingContextViewControllerForMessageViewCanShowAsConversation(
    MFPreviewingContext& context, const mail::MFMailMessageRef& message, const tv::TVView& view, bool canShowAsConversation) {
    auto conversation = conversationViewController();
    // The conversation controller may sit in a navigation stack, and it has to leave that stack
    // before it can be handed out as a preview. Commit and dismissal both put it back in the
    // detail column.
    if (auto nav = conversation->navigationController()) nav->setViewControllersAnimated({}, false);
    // Stays set until previewingContextCommitViewController or a dismissal without commit clears
    // it.
    conversation->setIsBeingPreviewed(true);
    // Two conditions must agree: the row allows a conversation, and the message would be shown as
    // one. The call below takes the opposite sense, true for a single message.
    const bool asConversation = canShowAsConversation && _shouldShowMessageAsConversation(message);
    conversation->setReferenceMessageShowingSingleMessage(std::dynamic_pointer_cast<mail::MFLibraryMessage>(message),
                                                          !asConversation);
    auto frame = view.frame();
    const double scale = tv::TVScreen::mainScreen().scale();
    // The source rect is one device pixel shorter than the cell. At scale 2 a height of 80 becomes
    // 79.5; a scale of 0 is treated as 1, which avoids dividing by zero.
    context.sourceRect = tv::TVRect{frame.minX(), frame.minY(), frame.width(), frame.height() - 1.0 / (scale > 0 ? scale : 1.0)};
    return conversation;
}

void MailboxContentViewController::_restoreDetailViewControllerToDetailNavigationController(
    const tv::TVViewControllerPtr& controller) {
    auto detail = MailListAppHooks::installed()->detailNavigationController();
    // Replaces the whole detail stack, leaving the given controller as its only entry. Nothing
    // happens without a detail column or a controller.
    if (detail && controller) detail->setViewControllersAnimated({controller}, false);
}

void MailboxContentViewController::previewingContextCommitViewController(MFPreviewingContext&,
                                                                        const tv::TVViewControllerPtr& preview) {
    auto conversation = std::dynamic_pointer_cast<MFConversationViewController>(preview);
    // The preview flag goes first, so the controller is an ordinary conversation again before it
    // enters the detail column. The detail stack is then filled before the split view is asked to
    // show it.
    if (conversation) conversation->setIsBeingPreviewed(false);
    if (conversation && conversation->referenceMessage()) _setCurrentFocusedMessage(conversation->referenceMessage());
    _restoreDetailViewControllerToDetailNavigationController(preview);
    auto detail = MailListAppHooks::installed()->detailNavigationController();
    if (auto split = splitViewController(); split && detail) split->showDetailViewControllerSender(detail);
}

void MailboxContentViewController::didDismissPreviewViewControllerCommitting(const tv::TVViewControllerPtr& preview,
                                                                            bool committing) {
    // A commit does the same clean-up in previewingContextCommitViewController, so only an
    // abandoned peek is handled here.
    if (committing) return;
    if (auto conversation = std::dynamic_pointer_cast<MFConversationViewController>(preview))
        conversation->setIsBeingPreviewed(false);
    _restoreDetailViewControllerToDetailNavigationController(preview);
}

// ---- The detail column ---------------------------------------------------------------------------

bool MailboxContentViewController::_wantsCompactMessageListRows() const {
    // Both must hold: list and detail side by side, and little height. A collapsed split view
    // keeps the normal rows even when the height is compact.
    return splitViewIsExpanded() && traitCollection().verticalSizeClass == tv::TVUserInterfaceSizeClass::Compact;
}

void MailboxContentViewController::_invalidateCachedUseCompactRows() { useCompactRows_ = _wantsCompactMessageListRows(); }

void MailboxContentViewController::detailViewControllerConfigurationChanged() {
    // Refreshed before the visible rows are reloaded, so the reload runs with the new row style
    // already in place.
    _invalidateCachedUseCompactRows();
    if (navigationController() && isViewLoaded()) {
        // An open swipe is closed first, so that no row is reloaded while its actions are showing.
        if (auto swipable = std::dynamic_pointer_cast<MFSwipableTableView>(tableView()))
            swipable->setSwipedIndexPathAnimatedCompletion(std::nullopt, true, nullptr);
        tableView()->reloadRowsAtIndexPaths(tableView()->indexPathsForVisibleRows(), tv::TVTableViewRowAnimation::Fade);
    }
    updateBarButtons();
    auto top = MailListAppHooks::installed()->pickerTopMailboxContentViewController();
    // From here on the selection may change. Only the list on top of the picker may do that, and
    // not while the user is editing.
    if (!top || top.get() != this || inEditMode()) return;
    auto split = splitViewController();
    // A collapsed split view has no detail column beside the list, so there is no message to pick
    // or mark.
    if (!split || split->isCollapsed() || !isViewLoaded()) return;
    auto nav = navigationController();
    // With an empty detail column an initial message is chosen, provided this list is on top of
    // its own stack. In the remaining cases the row of the displayed message is selected again and
    // scrolled into view without animation.
    const bool showsNothing = !conversation_ || !conversation_->referenceMessage();
    if (nav && nav->topViewController().get() == this && showsNothing) {
        _selectInitialMessageNowWithOptions(0);
    } else {
        _selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(*tableView(), true, false);
    }
}

// ---- Small answers -----------------------------------------------------------------------------

std::string MailboxContentViewController::mailboxQualifier() {
    // Flagged is tested first, so it wins over drafts; a list that is neither gets the unread
    // wording.
    if (sourceType_ == kMailboxContentSourceTypeFlagged) return MFLocalizedString("FLAGGED_FORMAT");
    if (isDraftsMailbox_) return MFLocalizedString("DRAFTS_FORMAT");
    return MFLocalizedString("UNREAD_FORMAT");
}

std::optional<uint64_t> MailboxContentViewController::badgeCount() {
    // No value means that this list shows no count at all, which differs from a count of 0.
    if (!mall_->shouldShowUnreadCount()) return std::nullopt;
    return mall_->unreadCountForDisplay();
}

bool MailboxContentViewController::shouldShowSubtitle() {
    // True for exactly the lists that mailboxQualifier gives the unread wording.
    return sourceType_ != kMailboxContentSourceTypeFlagged && !isDraftsMailbox_;
}

tv::TVViewControllerPtr MailboxContentViewController::presentingViewControllerForTriageInteraction() { return self(); }

void MailboxContentViewController::setNumVisibleColumns(uint64_t columns) {
    // An unchanged count keeps the toolbar items already made.
    if (columns == numVisibleColumns_) return;
    // The default toolbar is made afresh for the new column count.
    toolbarItems_.clear();
    numVisibleColumns_ = columns;
    updateBarButtons();
}

void MailboxContentViewController::_beginIgnoringUserInteractionForDraftRefresh() {
    // The flag pairs one begin with one end. A second begin during a block adds nothing, so a
    // single end is enough to free the input.
    if (ignoringForDraftRefresh_) return;
    if (auto application = tv::TVApplication::sharedApplication()) application->beginIgnoringInteractionEvents();
    ignoringForDraftRefresh_ = true;
    // Each block gets its own number. If block 1 ends early and block 2 begins, the timer of block
    // 1 finds 2 and leaves the newer block alone.
    const uint64_t generation = ++draftRefreshGeneration_;
    std::weak_ptr<MailboxContentViewController> weak = self();
    // The limit stretches with slowed animations: a drag coefficient of 2 makes the 3 seconds 6.
    // It is a fallback for a refresh that does not end the block itself.
    dispatch::Queue::main()->asyncAfter(
        std::chrono::duration_cast<dispatch::Duration>(
            std::chrono::duration<double>(kDraftRefreshInputBlockSeconds * tv::TVView::animationDragCoefficient())),
        [weak, generation] {
            auto s = weak.lock();
            // Only the block this call started; an earlier end and a new
            // begin have their own.
            if (s && s->draftRefreshGeneration_ == generation) s->_endIgnoringUserInteractionForDraftRefresh();
        });
}

void MailboxContentViewController::_endIgnoringUserInteractionForDraftRefresh() {
    // The timer and an explicit end can both arrive here. The first clears the flag and the second
    // returns, so the application gets one end for each begin.
    if (!ignoringForDraftRefresh_) return;
    if (auto application = tv::TVApplication::sharedApplication()) application->endIgnoringInteractionEvents();
    ignoringForDraftRefresh_ = false;
}

} // namespace tessel::quillon
