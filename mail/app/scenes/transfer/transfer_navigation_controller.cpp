/*
 * Builds the destination picker for a message move, follows a pick through to the end, and wraps
 * the picker in a navigation stack above the account list. The messages yield senders, subject,
 * source mailboxes and a starting account; loadView and viewWillAppear then put the mailbox list
 * and, on a narrow screen, the palette on screen. A pick passes through
 * mailboxListDidSelectMailbox, initiateTransfer and the animation chain, and ends in
 * finishAnimated. The flags didSelectMailbox_ and finished_ let the report and the closing happen
 * once each. Scroll offsets are kept per account and shared between pickers.
 */
#include "mail/app/scenes/transfer/transfer_navigation_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "mail/app/services/exported/mf_message_screenshot_configuration.h"
#include "mail/app/content/mf_message_screenshot_generator.h"
#include "mail/app/conversation/mf_mailbox_prediction_controller.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mailbox_frecency_controller.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/conversation/mf_ctrlog_event_counter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

const log::Logger& pickerLog() {
    static const log::Logger logger("com.corvex.quillon", "TransferPicker");
    return logger;
}

// The list and the messages may hold different objects of one mailbox.
bool sameMailbox(const mail::MFMailboxUidRef& a, const mail::MFMailboxUidRef& b) {
    // A null never matches, not even another null. The pointer test comes first, so URLs are
    // compared only when the objects differ.
    return a && b && (a == b || a->URLString() == b->URLString());
}
bool containsMailbox(const std::vector<mail::MFMailboxUidRef>& list, const mail::MFMailboxUidRef& mailbox) {
    return std::any_of(list.begin(), list.end(), [&](const auto& m) { return sameMailbox(m, mailbox); });
}

// The engine's current object of a mailbox the list shows: the list may
// hold one from an earlier listing.
mail::MFMailboxUidRef currentMailbox(const mail::MFMailboxUidRef& mailbox) {
    // Falls back to the listed object when no active account knows the URL, so a non-null argument
    // never gives null.
    if (!mailbox) return nullptr;
    auto current = mail::MailAccount::mailboxUidFromActiveAccountsForURL(mailbox->URLString());
    return current ? current : mailbox;
}

// Messages can go to any mailbox but an account's root.
bool acceptsTransfers(const mail::MFMailboxUid& mailbox) { return mailbox.type() != mail::kMFMailboxTypeRoot; }

// Drafts and outboxes, ordinary and special, take no moved messages.
const std::set<int> kDisabledMailboxTypes{mail::kMFMailboxTypeDrafts, mail::kMFMailboxTypeOutbox, 105, 106};

// A mailbox the messages may go to: not one of theirs, not disabled.
bool isDestination(const mail::MFMailboxUidRef& mailbox, const std::vector<mail::MFMailboxUidRef>& sources) {
    // Root mailboxes are tested by acceptsTransfers because their type is not in
    // kDisabledMailboxTypes. The null check has to come first, as the later tests dereference the
    // mailbox.
    return mailbox && !containsMailbox(sources, mailbox) && acceptsTransfers(*mailbox) &&
           kDisabledMailboxTypes.count(mailbox->type()) == 0;
}

// Keyed by the account's uniqueId and held for the life of the process, so a later picker opens an
// account where an earlier one left it. Infinity stands for "scrolled to the end". No lock guards
// the map, so it has to be used from one thread.
std::map<std::string, double>& scrollOffsets() {
    static std::map<std::string, double> offsets;
    return offsets;
}

// Only the first sender counts: its display name, else its address, else the localized NO_FROM
// text. The result is therefore also what senders_ is made unique by.
std::string senderName(const mail::MFMailMessage& message) {
    const auto& senders = message.senders();
    if (!senders.empty()) {
        if (!senders.front().displayName.empty()) return senders.front().displayName;
        if (!senders.front().address.empty()) return senders.front().address;
    }
    return MFLocalizedString("NO_FROM");
}

// The caller logs this text as public, so a field added here would be readable in the log.
std::string publicDescription(const mail::MFMailMessage& message) {
    return "<MFMailMessage remoteID=" + message.remoteID() + " conversationID=" + std::to_string(message.conversationID()) +
           ">";
}

} // namespace

// ---- The picker --------------------------------------------------------------------------------

std::shared_ptr<TransferMailboxPickerController> TransferMailboxPickerController::initWithMessages(
    std::vector<mail::MFMailMessageRef> messages) {
    auto picker = std::shared_ptr<TransferMailboxPickerController>(new TransferMailboxPickerController());
    // Nulls must go before the sort, whose comparison dereferences both messages, as do the loops
    // after it.
    messages.erase(std::remove(messages.begin(), messages.end(), nullptr), messages.end());
    // Newest first, as the message list shows them.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a->dateReceived() > b->dateReceived(); });
    picker->sortedMessages_ = std::move(messages);
    const auto& sorted = picker->sortedMessages_;
    // Names are made unique in message order, so the sender of the newest message comes first.
    // Messages from Ann, Bob and Ann give Ann, Bob.
    for (const auto& message : sorted) {
        auto name = senderName(*message);
        if (std::find(picker->senders_.begin(), picker->senders_.end(), name) == picker->senders_.end())
            picker->senders_.push_back(std::move(name));
    }
    // One message shows its own subject, and any other number shows a count, so 1234 messages fill
    // N_MESSAGES with "1,234". An empty list takes the count branch too, with 0.
    if (sorted.size() == 1) {
        const auto subject = sorted.front()->subject();
        picker->subject_ = subject.empty() ? MFLocalizedString("NO_SUBJECT") : subject;
    } else {
        picker->subject_ = MFFormatLocalized(MFLocalizedString("N_MESSAGES"), {transferFormattedCount(sorted.size())});
    }
    // A message without a mailbox is logged and adds no source, yet it stays in sortedMessages_
    // and is handed over with the others. A mailbox whose account is not found still counts as a
    // source mailbox.
    for (const auto& message : sorted) {
        auto mailbox = message->mailbox();
        if (!mailbox) {
            // Only what names the message, never its subject, goes out in the clear.
            pickerLog().fault("#TransferPickerViewController Could not get mailbox for message %{public}s (store: %s)",
                              publicDescription(*message).c_str(), "none");
            continue;
        }
        if (!containsMailbox(picker->sourceMailboxes_, mailbox)) picker->sourceMailboxes_.push_back(mailbox);
        if (auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()))
            picker->sourceAccounts_.insert(account);
    }
    // The remembered account matters only when the sources disagree, since a single source account
    // is itself the start. A remembered local account is dropped from the defaults and not used.
    if (picker->sourceAccounts_.size() >= 2) {
        picker->multipleSourceAccounts_ = true;
        auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
        if (auto last = defaults.stringForKey(kLastTransferAccountKey)) {
            auto local = mail::LocalAccount::localAccount();
            if (local && *last == local->uniqueId()) defaults.removeObjectForKey(kLastTransferAccountKey);
            else picker->account_ = mail::MailAccount::accountWithUniqueId(*last);
        }
    }
    // Covers a single source account, nothing remembered, an id that no longer resolves and an
    // account that is inactive. With no source accounts at all account_ can stay null, which the
    // other methods have to allow for.
    if ((!picker->account_ || !picker->account_->isActive()) && !picker->sourceAccounts_.empty())
        picker->account_ = *picker->sourceAccounts_.begin();
    picker->screenshotGenerator_ = MFMessageScreenshotGenerator::create();
    std::weak_ptr<TransferMailboxPickerController> weak = picker;
    // The block holds the picker weakly, so the registration does not keep it alive. The token is
    // stored because the destructor needs it to unregister.
    picker->observers_.push_back(gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailApplicationDidChangeAccounts, nullptr, dispatch::Queue::main(), [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->finish();
        }));
    return picker;
}

// finishAnimated clears ignoringInteraction_ when it ends the ignoring, so the end call here runs
// only if the picker goes away in mid-animation. Without it, the application would be left with a
// begin that has no matching end.
TransferMailboxPickerController::~TransferMailboxPickerController() {
    for (auto token : observers_) gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    if (ignoringInteraction_) {
        if (auto app = tv::TVApplication::sharedApplication()) app->endIgnoringInteractionEvents();
    }
    if (mailboxList_) mailboxList_->removeFromParentViewController();
}

bool TransferMailboxPickerController::isExpanded() const { return isInExpandedEnvironment(*this); }

std::vector<mail::MFMailboxUidRef> TransferMailboxPickerController::mailboxes() {
    // The account's mailboxes as the engine holds them now (the list on
    // screen shows the same ones, the disabled greyed out).
    std::vector<mail::MFMailboxUidRef> out;
    // Without an account there is nothing to choose, and the result is empty.
    if (!account_) return out;
    for (const auto& mailbox : account_->allMailboxUids()) {
        if (isDestination(mailbox, sourceMailboxes_)) out.push_back(mailbox);
    }
    return out;
}

// Shows the account's display name, or the general MAILBOXES text when there is no account or its
// name is empty. The title is set only when it differs.
void TransferMailboxPickerController::updateTitle() {
    const std::string name = account_ ? account_->displayName() : std::string();
    const std::string title = name.empty() ? MFLocalizedString("MAILBOXES") : name;
    if (title != this->title()) setTitle(title);
}

void TransferMailboxPickerController::loadView() {
    // 320 by 480 is only the starting size when there is no key window; the autoresizing mask lets
    // the view follow its container later.
    tv::TVRect bounds{0, 0, 320, 480};
    if (auto app = tv::TVApplication::sharedApplication(); app && app->keyWindow()) bounds = app->keyWindow()->bounds();
    auto root = std::make_shared<tv::TVView>(bounds);
    root->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    setView(root);
    updateTitle();
    // The list is kept if the view is ever loaded again; the steps below then attach the same list
    // to the new root view.
    if (!mailboxList_) {
        mailboxList_ = MailboxListViewControllerMail::create();
        mailboxList_->setShowsDisclosure(false);
        mailboxList_->setShowsRefreshControl(false);
    }
    addChildViewController(mailboxList_);
    MailboxListViewingContext context;
    context.setAccount(account_);
    // The aliasing constructor gives a pointer to this object's MailboxListSelectionTarget part
    // that shares ownership with the controller. Picks in the list come back through it to
    // mailboxListDidSelectMailbox.
    context.setSelectionTarget(std::shared_ptr<MailboxListSelectionTarget>(
        std::static_pointer_cast<TransferMailboxPickerController>(sharedController()), static_cast<MailboxListSelectionTarget*>(this)));
    mailboxList_->setViewingContext(context);
    // The sources and the account's root mailboxes are disabled one by one, while drafts and
    // outboxes are disabled by type below. Together these mirror the tests in isDestination, so a
    // change to one side needs the same change to the other.
    std::vector<mail::MFMailboxUidRef> disabled = sourceMailboxes_;
    if (account_) {
        for (const auto& mailbox : account_->allMailboxUids()) {
            if (mailbox && !acceptsTransfers(*mailbox)) disabled.push_back(mailbox);
        }
    }
    mailboxList_->disableMailboxes(disabled);
    mailboxList_->disableMailboxTypes(kDisabledMailboxTypes);
    mailboxList_->view()->setFrame(root->bounds());
    mailboxList_->view()->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    root->addSubview(mailboxList_->view());
    mailboxList_->didMoveToParentViewController(this);
}

void TransferMailboxPickerController::viewWillAppear(bool animated) {
    tv::TVViewController::viewWillAppear(animated);
    if (mailboxList_) mailboxList_->viewWillAppear(animated);
    // The button's action holds the picker weakly, because the picker owns the navigation item
    // that holds the button; a strong capture would form a cycle.
    std::weak_ptr<TransferMailboxPickerController> weak =
        std::static_pointer_cast<TransferMailboxPickerController>(sharedController());
    navigationItem()->setRightBarButtonItem(tv::TVBarButtonItem::itemWithTitle(
        MFLocalizedString("CANCEL"), tv::TVBarButtonItemStyle::Plain, [weak](tv::TVBarButtonItem&) {
            if (auto self = weak.lock()) self->finish();
        }));
    // The palette has to be placed before the offset is restored: it changes the height of the
    // list, and yOffsetMaximum is computed from that height.
    setPaletteVisible(!isExpanded());
    restoreScrollOffset();
    // The opening flight of the message runs on the first appearance only, not when the user comes
    // back from the account list. It also needs exactly one message, a delegate and a palette, and
    // a wide screen that never showed a palette has none.
    if (hasReceivedViewWillAppear_) return;
    hasReceivedViewWillAppear_ = true;
    auto delegate = animationDelegate();
    if (sortedMessages_.size() != 1 || !delegate || !palette_) return;
    auto thumbnail = palette_->messageThumbnailView();
    // Hidden so that the message is not seen twice while it flies in. The completion shows it
    // again, or the last line here does so when the delegate declines.
    if (thumbnail) thumbnail->setHidden(true);
    auto frame = palette_->messageThumbnailViewFrame();
    frame.origin.y += navigationBarMaxY();
    const bool handled = delegate->transferMailboxPickerControllerAnimateMessageToThumbnailFrameInView(
        *this, frame, view(), [thumbnail] {
            if (thumbnail) thumbnail->setHidden(false);
        });
    if (!handled && thumbnail) thumbnail->setHidden(false);
}

void TransferMailboxPickerController::viewDidAppear(bool animated) {
    tv::TVViewController::viewDidAppear(animated);
    if (mailboxList_) mailboxList_->viewDidAppear(animated);
}

void TransferMailboxPickerController::viewWillDisappear(bool animated) {
    // Saved under the account the list still shows. This has to happen before
    // accountListDidSelectAccount gives the list another account, or the offset would be filed
    // under the wrong one.
    saveScrollOffset();
    tv::TVViewController::viewWillDisappear(animated);
    if (mailboxList_) mailboxList_->viewWillDisappear(animated);
}

void TransferMailboxPickerController::viewDidDisappear(bool animated) {
    tv::TVViewController::viewDidDisappear(animated);
    if (mailboxList_) mailboxList_->viewDidDisappear(animated);
}

void TransferMailboxPickerController::initiateTransferToMailbox(const mail::MFMailboxUidRef& mailbox) {
    // mailboxList_ is created in loadView, so without this a pick made before the screen is shown
    // would be dropped.
    loadViewIfNeeded();
    if (mailboxList_) mailboxListDidSelectMailbox(*mailboxList_, mailbox);
}

void TransferMailboxPickerController::mailboxListDidSelectMailbox(MailboxListViewControllerBase&,
                                                                  const mail::MFMailboxUidRef& listed) {
    const auto mailbox = currentMailbox(listed);
    // selectedMailbox_ stays set while the animation runs, so a second tap in that time is
    // ignored; finished_ covers the time after closing.
    if (!mailbox || finished_ || selectedMailbox_) return;
    // The list greys out the others; a pick that gets here anyway moves nothing.
    if (!isDestination(mailbox, sourceMailboxes_)) return;
    // Stored only when the sources span several accounts, the one case in which initWithMessages
    // reads it back.
    if (multipleSourceAccounts_)
        gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(std::string(mailbox->accountIdentifier()), kLastTransferAccountKey);
    selectedMailbox_ = mailbox;
    // A narrow screen moves first and animates after; a wide one animates
    // into the row and then moves.
    if (!isExpanded()) initiateTransfer();
    // The row is looked up with the listed object, not the engine's current one, since the list
    // knows its rows by its own objects. No row gives a null cell, and the picker then closes
    // without a flight.
    animateMessageToCell(mailboxList_ ? mailboxList_->cellForMailbox(listed) : nullptr);
}

void TransferMailboxPickerController::accountListDidSelectAccount(AccountListController& list, const mail::MailAccountRef& account) {
    if (mailboxList_) mailboxList_->setAccount(account);
    setAccount(account);
    updateTitle();
    // A picker that still has a parent stays where it is, and its list is refreshed by sending it
    // the appearance calls by hand. One that was popped has no parent and is pushed again.
    if (parentViewController()) {
        if (mailboxList_) {
            mailboxList_->viewWillAppear(false);
            mailboxList_->viewDidAppear(false);
        }
    } else if (auto nav = list.navigationController()) {
        nav->pushViewControllerAnimated(sharedController(), true);
    }
    // Runs after the list has its new account, since the offset is looked up by that account. The
    // prompt is set again because updatePrompt reaches only controllers on the stack, and the
    // picker may just have been pushed.
    restoreScrollOffset();
    if (auto transfer = std::dynamic_pointer_cast<TransferNavigationController>(list.navigationController())) transfer->updatePrompt();
}

void TransferMailboxPickerController::accountListDidCancel(AccountListController&, bool) { finish(); }

// Reports the pick at most once, although a narrow screen gets here twice: at the pick and again
// when the animations stop. The flag is set before the handlers run, so a handler that calls back
// in, or that closes the picker, finds the pick already made and no cancel is counted.
void TransferMailboxPickerController::initiateTransfer() {
    if (!selectedMailbox_ || didSelectMailbox_) return;
    didSelectMailbox_ = true;
    if (auto frecency = MailboxFrecencyController::sharedInstance()) frecency->recordEventWithMailboxURLString(selectedMailbox_->URLString());
    if (onSelectMailbox_) onSelectMailbox_(selectedMailbox_, sortedMessages_);
    if (prediction_) prediction_->countEvent(MFMailboxPredictionEventMailboxPickerPicked, selectedMailbox_);
}

void TransferMailboxPickerController::finishAnimated(bool animated) {
    // Cancel, an account change and the end of the animation can all arrive here; the first one
    // wins and later calls do nothing.
    if (finished_) return;
    finished_ = true;
    if (ignoringInteraction_) {
        ignoringInteraction_ = false;
        if (auto app = tv::TVApplication::sharedApplication()) app->endIgnoringInteractionEvents();
    }
    saveScrollOffset();
    // The finish handler may release the last outside reference to the picker. This one keeps the
    // object alive for the call that follows the handler.
    auto keep = sharedController();
    if (onFinish_) onFinish_(animated);
    countMailboxPredictionDidCancel();
}

void TransferMailboxPickerController::countMailboxPredictionDidCancel() {
    // Closing without a reported pick counts as a cancel, whatever closed the screen.
    if (!didSelectMailbox_ && prediction_) prediction_->countEvent(MFMailboxPredictionEventMailboxPickerCanceled);
}

void TransferMailboxPickerController::animateMessageToCell(const tv::TVTableViewCellPtr& cell) {
    tableCell_ = cell;
    auto mailboxCell = std::dynamic_pointer_cast<MailboxTableCell>(cell);
    // The point (0, 0) means "no target": it is what a null cell or one that is not a
    // MailboxTableCell gives here, and a mailbox cell returning it is treated alike.
    const auto point = mailboxCell ? mailboxCell->destinationPointForAnimation() : tv::TVPoint{};
    if (point.x == 0 && point.y == 0) {
        // Nowhere to fly to: the move is reported and the screen closes.
        allMessageAnimationsDidStop();
        finish();
        return;
    }
    // Touches are blocked until finishAnimated or the destructor ends it. The flag is set only
    // when the begin call was really made, which keeps the two calls paired.
    if (auto app = tv::TVApplication::sharedApplication()) {
        app->beginIgnoringInteractionEvents();
        ignoringInteraction_ = true;
    }
    std::weak_ptr<TransferMailboxPickerController> weak =
        std::static_pointer_cast<TransferMailboxPickerController>(sharedController());
    auto didStop = [weak] {
        if (auto self = weak.lock()) self->messageAnimationDidStop();
    };
    if (isExpanded()) {
        auto delegate = animationDelegate();
        // With no delegate, or one that returns false, the stop handler runs at once, so the pick
        // is still reported and the screen still closes.
        if (!delegate || !delegate->transferMailboxPickerControllerAnimateMessageToPointInView(*this, point, cell, didStop)) didStop();
        return;
    }
    // Narrow screen: the palette's thumbnail flies into the row.
    const double duration = 0.5 * tv::TVView::animationDragCoefficient();
    auto thumbnail = palette_ ? palette_->messageThumbnailView() : nullptr;
    tv::TVView::animateWithDuration(duration, [thumbnail, point, cell] {
        // A view's center is given in its superview's coordinates, so the point in the cell is
        // converted to the thumbnail's superview first.
        if (thumbnail && cell) thumbnail->setCenter(cell->convertPointToView(point, thumbnail->superview().get()));
    }, [didStop](bool) { didStop(); });
}

void TransferMailboxPickerController::messageAnimationDidStop() {
    // The thumbnail has reached the row and would otherwise lie on top of it during the pulse.
    if (palette_ && palette_->messageThumbnailView()) palette_->messageThumbnailView()->setHidden(true);
    // The row grows by 5 points above and below and shrinks back.
    const double step = 0.1 * tv::TVView::animationDragCoefficient();
    auto cell = tableCell_;
    std::weak_ptr<TransferMailboxPickerController> weak =
        std::static_pointer_cast<TransferMailboxPickerController>(sharedController());
    // It is this backing view behind the cell that changes size, not the cell itself. A row at y
    // 100 with height 44 gets a backing that goes to y 95 and height 54, then back to 100 and 44.
    // Without a cell it has no size and is never inserted, but the two steps still run and lead on
    // to the finish.
    auto backstop = std::make_shared<tv::TVView>(cell ? cell->frame() : tv::TVRectZero);
    backstop->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(0.85, 1));
    auto superview = cell ? cell->superview() : nullptr;
    if (superview) superview->insertSubviewBelowSubview(backstop, cell.get());
    tv::TVView::animateWithDuration(step, [backstop] {
        auto f = backstop->frame();
        backstop->setFrame({f.origin.x, f.origin.y - 5, f.size.width, f.size.height + 10});
    }, [weak, backstop, step](bool) {
        tv::TVView::animateWithDuration(step, [backstop] {
            auto f = backstop->frame();
            backstop->setFrame({f.origin.x, f.origin.y + 5, f.size.width, f.size.height - 10});
        }, [weak, backstop](bool) {
            // Removed before the picker is checked, so the backing view does not stay in the table
            // when the picker is already gone.
            backstop->removeFromSuperview();
            auto self = weak.lock();
            if (!self) return;
            // This has to come before finish: on a wide screen it is what reports the pick, and
            // finish would otherwise count a cancel.
            self->allMessageAnimationsDidStop();
            self->finish();
        });
    });
}

void TransferMailboxPickerController::allMessageAnimationsDidStop() {
    // On a narrow screen the move started before the animation.
    initiateTransfer();
    // Cleared only after initiateTransfer, which does nothing without a selected mailbox.
    selectedMailbox_.reset();
    tableCell_.reset();
}

double TransferMailboxPickerController::yOffsetMaximum() const {
    if (!mailboxList_ || !mailboxList_->isViewLoaded()) return 0;
    auto table = mailboxList_->tableView();
    // Content 1000 high in a table 600 high gives 400. Content shorter than the table gives a
    // negative number, and callers have to expect that.
    return table->contentSize().height - table->bounds().size.height;
}

double TransferMailboxPickerController::navigationBarMaxY() const {
    auto nav = navigationController();
    // Asking for the view could load it, so the inset is read only when it is loaded and counts as
    // 0 otherwise. The cast is needed because view() is not const.
    const double status = isViewLoaded() ? const_cast<TransferMailboxPickerController*>(this)->view()->safeAreaInsets().top : 0;
    return status + (nav ? nav->navigationBar()->frame().size.height : 0);
}

void TransferMailboxPickerController::saveScrollOffset() {
    if (!mailboxList_ || !mailboxList_->account() || !mailboxList_->isViewLoaded()) return;
    const double y = mailboxList_->tableView()->contentOffset().y;
    // Infinity records the end of the list and not a number, so the end is found again even if the
    // list has grown or the table has another height. A list shorter than its table is always
    // stored this way.
    scrollOffsets()[mailboxList_->account()->uniqueId()] = y >= yOffsetMaximum() ? std::numeric_limits<double>::infinity() : y;
}

void TransferMailboxPickerController::restoreScrollOffset() {
    if (!mailboxList_ || !mailboxList_->isViewLoaded()) return;
    auto table = mailboxList_->tableView();
    double y = 0;
    if (mailboxList_->account()) {
        auto it = scrollOffsets().find(mailboxList_->account()->uniqueId());
        // Infinity becomes the current maximum here. With a saved offset of 120, a maximum of 400
        // and both the bar and the top inset at 64, y is 184 and the table is set to 120. An
        // account with nothing saved keeps y at 0 and starts at the top, at minus the inset.
        if (it != scrollOffsets().end()) y = std::max(0.0, std::min(it->second, yOffsetMaximum()) + navigationBarMaxY());
    }
    table->setContentOffset({0, y - table->contentInset().top});
}

void TransferMailboxPickerController::setPaletteVisible(bool visible) {
    // The palette is attached under the bar, above the list: the list
    // starts below it, so that no mailbox row lies hidden behind it.
    auto placeList = [this](double top) {
        if (!mailboxList_ || !mailboxList_->isViewLoaded() || !isViewLoaded()) return;
        const auto b = view()->bounds();
        // A view 600 high with the palette's 68 on top leaves the list at 68 with height 532. The
        // height stops at 0 when the view is lower than the palette.
        mailboxList_->view()->setFrame({b.origin.x, b.origin.y + top, b.size.width, std::max(0.0, b.size.height - top)});
    };
    if (!visible) {
        if (palette_ && paletteAttached_) palette_->removeFromSuperview();
        // The list gets its full height back only if the palette had been attached; otherwise its
        // frame is left alone.
        if (paletteAttached_) placeList(0);
        paletteAttached_ = false;
        return;
    }
    if (!palette_) palette_ = TransferMailboxPickerPalette::create();
    // Subject, senders, count and thumbnail are refreshed on every call, even when the palette is
    // already in place.
    palette_->setSubject(subject_);
    palette_->setSenders(senders_);
    palette_->setMessageCount(sortedMessages_.size());
    auto first = sortedMessages_.empty() ? nullptr : sortedMessages_.front();
    auto delegate = animationDelegate();
    // A view lent by the delegate is preferred. Failing that, the thumbnail is cleared and a
    // screenshot of the newest message is requested, which fills it when the image arrives.
    if (auto lent = delegate && first ? delegate->transferMailboxPickerControllerViewForMessage(*this, first) : nullptr) {
        palette_->setMessageThumbnailWithView(lent);
    } else if (first && screenshotGenerator_) {
        palette_->setMessageThumbnailWithView(nullptr);
        MFMessageScreenshotConfiguration configuration;
        configuration.setSize({320, 400});
        configuration.setMargins(view()->layoutMargins());
        configuration.setTraitCollection(std::make_shared<const tv::TVTraitCollection>(traitCollection()));
        configuration.setShowSourceMailbox(true);
        configuration.setShowBanners(true);
        std::weak_ptr<TransferMailboxPickerController> weak =
            std::static_pointer_cast<TransferMailboxPickerController>(sharedController());
        screenshotGenerator_->generateScreenshotViewForMessage(
            first, configuration, [weak](std::shared_ptr<tv::TVImageView> image, prim::Ref<prim::Error>) {
                auto self = weak.lock();
                // The result is dropped when the picker is gone or no image was made, and the
                // thumbnail then stays without a view.
                if (self && image && self->palette_) self->palette_->setMessageThumbnailWithView(image);
            });
    }
    // From here on the work is for the first attachment only; repeating it would add the palette
    // again.
    if (paletteAttached_) return;
    // Attached under the navigation bar: the top of the picker's own view.
    const auto width = view()->bounds().size.width;
    const auto size = palette_->sizeThatFits({width, 0});
    palette_->setFrame({0, 0, size.width, size.height});
    palette_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleBottomMargin);
    view()->addSubview(palette_);
    placeList(size.height);
    paletteAttached_ = true;
}

// ---- The navigation controller -----------------------------------------------------------------

std::set<mail::MailAccountRef> TransferNavigationController::disabledMailAccountsForSourceAccounts(
    const std::set<mail::MailAccountRef>& sources, bool sameAccountOnly, const std::vector<mail::MailAccountRef>& displayed) {
    std::set<mail::MailAccountRef> disabled;
    for (const auto& account : displayed) {
        for (const auto& source : sources) {
            // One source that cannot move its messages there is enough to disable the account,
            // hence the break. With source A, displayed A and B, and the same-account option, B is
            // disabled by the comparison, and A only if the engine refuses a move within A.
            // Without sources nothing is disabled.
            if ((sameAccountOnly && account != source) ||
                !mail::MailAccount::canMoveMessagesFromAccountToAccount(source.get(), account.get())) {
                disabled.insert(account);
                break;
            }
        }
    }
    return disabled;
}

std::shared_ptr<TransferNavigationController> TransferNavigationController::initWithMessagesOptions(
    std::vector<mail::MFMailMessageRef> messages, uint64_t options) {
    auto nav = std::make_shared<TransferNavigationController>();
    // Has to be read before the vector is moved into the picker on the next line.
    nav->multipleMessages_ = messages.size() > 1;
    nav->picker_ = TransferMailboxPickerController::initWithMessages(std::move(messages));
    const bool sameAccountOnly = (options & kTransferOptionSameAccountOnly) != 0;
    const auto& sources = nav->picker_->sourceAccounts();
    // No source account at all stops the process as well, so a caller using this option must pass
    // messages whose account can be found.
    if (sameAccountOnly && sources.size() != 1) {
        std::string ids;
        for (const auto& a : sources) ids += (ids.empty() ? "" : ", ") + a->uniqueId();
        std::fprintf(stderr, "TransferOptionSameAccountOnly option only allows messages in one account. Accounts: %s\n", ids.c_str());
        std::abort();
    }
    nav->accountList_ = AccountListController::init();
    // A raw pointer, which does not keep the picker alive; picker_ does that.
    nav->accountList_->setAccountListDelegate(nav->picker_.get());
    nav->accountList_->setSelectedAccount(nav->picker_->account());
    nav->accountList_->setDisabledAccounts(
        disabledMailAccountsForSourceAccounts(sources, sameAccountOnly, nav->accountList_->accounts()));
    // The account list is the root and the picker goes on top without animation, so the user
    // starts among one account's mailboxes and can go back to choose another account.
    nav->initWithRootViewController(nav->accountList_);
    nav->pushViewControllerAnimated(nav->picker_, false);
    nav->updatePrompt();
    return nav;
}

void TransferNavigationController::updatePrompt() {
    const auto& screen = tv::TVScreen::mainScreen();
    const auto bounds = screen.bounds();
    // A square screen counts as portrait. The prompt is empty in landscape and on a pad, which
    // removes any earlier one.
    const bool portrait = bounds.size.height >= bounds.size.width;
    const bool phone = screen.idiom() != tv::TVUserInterfaceIdiom::Pad;
    const std::string prompt =
        portrait && phone ? MFLocalizedString(multipleMessages_ ? "MOVE_MESSAGES_PROMPT" : "MOVE_MESSAGE_PROMPT") : std::string();
    // The earlier setting is put back at the end, so a caller that had already turned animations
    // off keeps them off.
    const bool enabled = tv::TVView::areAnimationsEnabled();
    tv::TVView::setAnimationsEnabled(false);
    // Set on every controller of the stack, so the prompt stays the same when going between
    // accounts and mailboxes.
    for (const auto& controller : viewControllers()) controller->navigationItem()->setPrompt(prompt);
    tv::TVView::setAnimationsEnabled(enabled);
}

} // namespace tessel::quillon
