// The bar items and the triage commands they give: where the items go (a
// bottom toolbar in compact widths, the navigation bar otherwise), when
// they are enabled, the reply, mark, move and delete commands with their
// sheets, the shrink into the button after a destructive command, the move
// screen, the up and down arrows, and the performance-test hooks.
#include "mail/app/conversation/conversation_view_controller.h"

#include <algorithm>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/conversation/mf_message_composition_triage_interaction.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_message_quillon.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/conversation/mf_conversation_app_hooks.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/touchviews/tv_activity.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_popover_presentation_controller.h"

namespace tessel::quillon {

namespace {

// The prediction context of the bar's move button.
constexpr uint64_t kMovePredictionContextBarButton = 4;
// Options of the move screen: the predicted mailboxes first.
constexpr uint64_t kTransferOptionsBarButton = 2;
// The list model's default message: newest at the top / at the bottom.
constexpr uint64_t kDefaultMessageStyleNewestAtTop = 65538;
constexpr uint64_t kDefaultMessageStyleNewestAtBottom = 2;
// Width of the spacer between the command items when they stand in the navigation bar.
constexpr double kFixedBarSpacing = 10;
// Width of the gap that separates the display mode button from the arrows.
constexpr double kLeftSpaceWidth = 11;
// The tilt of the picture that shrinks into the button.
constexpr double kShrinkRotation = 0.4206243563885362;
// Compared with the display mode after its conversion to an integer, so it has to agree with the
// split view's own numbering.
constexpr int64_t kSplitDisplayModeAllVisible = 2;

// A picture standing for the conversation while it shrinks away.
class _MFShrinkSnapshotView : public tv::TVView {
public:
    using tv::TVView::TVView;
    std::string className() const override { return "_MFShrinkSnapshotView"; }
    double rotation = 0;
};

// One compact dimension is enough. A phone on its side with regular width but compact height
// therefore also gets the bottom toolbar.
bool hasCompactDimension(const tv::TVTraitCollection& traits) {
    return traits.horizontalSizeClass == tv::TVUserInterfaceSizeClass::Compact ||
           traits.verticalSizeClass == tv::TVUserInterfaceSizeClass::Compact;
}

} // namespace

// ---- Which messages a command acts on ------------------------------------------------------

std::vector<mail::MFMailMessageRef> MFConversationViewController::_messagesForBarButtonTriage() {
    // In a conversation the delegate chooses the messages that go with the reference message; a
    // single message stands for itself.
    std::vector<mail::MFMailMessageRef> messages;
    if (!_isDisplayingSingleMessage()) {
        if (auto d = delegate())
            messages = d->conversationViewControllerMessagesToActOnForReferenceMessage(*this, referenceMessage_).value_or(
                std::vector<mail::MFMailMessageRef>{});
    } else if (referenceMessage_) {
        messages = {referenceMessage_};
    }
    // Covers a missing delegate, an answer that is absent or empty, and a missing reference
    // message. The result can still be empty when the conversation holds no messages.
    if (messages.empty()) messages = _allMessages();
    return messages;
}

// Picks the one message that a reply acts on. A single message is taken directly. In a
// conversation a message with selected text comes first, since that text is what the user wants to
// quote, and the default message of the list comes next. The result is null without sources, or
// when the chosen message is not a library message, so callers must check it.
mail::MFLibraryMessageRef MFConversationViewController::targetMessageForBarButtonTriage() {
    if (mall_->sources().empty()) return nullptr;
    if (_isDisplayingSingleMessage()) {
        auto messages = _messagesForBarButtonTriage();
        return messages.empty() ? nullptr : std::dynamic_pointer_cast<mail::MFLibraryMessage>(messages.front());
    }
    mail::MFMailMessageRef selected;
    if (cellConfigurator_) {
        cellConfigurator_->enumerateExpandedCellsWithBlock([&](const MFConversationViewCellRef& cell, size_t, bool& stop) {
            auto expanded = std::dynamic_pointer_cast<MFExpandedMessageCell>(cell);
            auto vc = expanded ? expanded->messageViewController() : nullptr;
            // Collapsed cells have no message view controller and are passed over. The first cell
            // with a selection ends the search.
            if (vc && !vc->messageContentView()->selectedHTML().empty()) {
                selected = cell->message();
                stop = true;
            }
        });
    }
    if (!selected)
        selected = mall_->defaultMessageForStyle(conversationSortOrder_ == 1 ? kDefaultMessageStyleNewestAtTop
                                                                             : kDefaultMessageStyleNewestAtBottom);
    return std::dynamic_pointer_cast<mail::MFLibraryMessage>(selected);
}

// Looks at the reference message alone and decides which button is shown. The command itself asks
// again for each message it acts on.
bool MFConversationViewController::shouldArchiveByDefault() { return mall_->archiveByDefaultForMessage(referenceMessage_); }

std::optional<std::vector<std::string>> MFConversationViewController::_getCurrentlySelectedMessageContentForMessage(
    const mail::MFMailMessageRef& message) {
    auto expanded = std::dynamic_pointer_cast<MFExpandedMessageCell>(_cellForMessage(message));
    auto vc = expanded ? expanded->messageViewController() : nullptr;
    if (!vc) return std::nullopt;
    const auto& html = vc->messageContentView()->selectedHTML();
    // No selection is reported as an empty optional, never as an empty text, so a caller that
    // finds a value can quote it.
    if (html.empty()) return std::nullopt;
    return std::vector<std::string>{html};
}

// Does nothing for a message whose cell is collapsed or not on screen, as there is no selection to
// clear.
void MFConversationViewController::_clearSelectedMessageContentForMessage(const mail::MFMailMessageRef& message) {
    auto expanded = std::dynamic_pointer_cast<MFExpandedMessageCell>(_cellForMessage(message));
    if (auto vc = expanded ? expanded->messageViewController() : nullptr) vc->messageContentView()->clearSelectedHTML();
}

// Finds something to point at for a sheet, and something to shrink into for the animation. The
// item's own view comes first, then the bar that shows the item, then the controller's view, which
// may not be loaded. The result can therefore be null even for a real item.
std::shared_ptr<tv::TVView> MFConversationViewController::_viewForBarButtonItem(const tv::TVBarButtonItemPtr& item) {
    if (!item) return nullptr;
    if (auto custom = item->customView()) return custom;
    // Items without a view of their own are drawn by the bar that shows them.
    if (auto nav = navigationController()) {
        // The toolbar is asked before the navigation bar because the command items stand there in
        // compact widths; in other widths they are found among the navigation item's right items.
        const auto& shown = nav->toolbar()->items();
        if (std::find(shown.begin(), shown.end(), item) != shown.end()) return nav->toolbar();
        auto navItem = navigationItem();
        for (const auto* items : {&navItem->leftBarButtonItems(), &navItem->rightBarButtonItems()})
            if (std::find(items->begin(), items->end(), item) != items->end()) return nav->navigationBar();
    }
    return viewIfLoaded();
}

compose::MFMessageLoadingContextRef MFConversationViewController::_referenceLoadingContext() {
    return referenceMessage_ ? _messageLoadingContextForMessage(referenceMessage_) : nullptr;
}

void MFConversationViewController::_configureInteractionForUsage(MFTriageInteraction& interaction, bool fromSwipeMenu,
                                                                 int32_t gesture) {
    interaction.setInView(kMFTriageInViewConversation);
    interaction.setInteractionGesture(gesture);
    interaction.setFromSwipeMenu(fromSwipeMenu);
}

// Scrolling schedules visible messages to be marked as read. Messages the user has just marked by
// hand are taken out of that, so that a message set to unread does not turn read again while it is
// still on screen.
void MFConversationViewController::_excludeFromAutomaticMarkAsRead(const MFTriageInteraction& interaction) {
    disableAutomaticMarkAsReadForMessages(interaction.messages());
}

std::shared_ptr<tv::TVAlertController> MFConversationViewController::_actionSheet() {
    auto sheet = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        "", "", tv::TVAlertControllerStyle::ActionSheet);
    // Cancel is added here, once for all sheets, so the callers append just their own commands.
    sheet->addAction(
        tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel, {}));
    return sheet;
}

void MFConversationViewController::_presentSheetFromSource(const std::shared_ptr<tv::TVAlertController>& sheet,
                                                           const std::shared_ptr<tv::TVView>& source) {
    auto popover = sheet->popoverPresentationController();
    // The controller's own view stands in when the item has none, so that the popover still has
    // something to point at.
    popover->setSourceView(source ? source : viewIfLoaded());
    presentViewControllerAnimatedCompletion(sheet, true);
}

// ---- Bar items -----------------------------------------------------------------------------------

tv::TVBarButtonItemPtr MFConversationViewController::_flexibleSpaceBarButton() {
    return tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FlexibleSpace, {});
}

tv::TVBarButtonItemPtr MFConversationViewController::_fixedSpaceBarButton() {
    auto item = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FixedSpace, {});
    // The width is set here because a fixed space does not find its own size, unlike a flexible
    // one, which shares out the room left in the bar.
    item->setWidth(kFixedBarSpacing);
    return item;
}

std::vector<tv::TVBarButtonItemPtr> MFConversationViewController::_defaultBarButtonsWithFlexibleSpacingReverseOrder(
    bool flexible, bool reverse) {
    // One spacer object stands between every two items.
    auto spacer = flexible ? _flexibleSpaceBarButton() : _fixedSpaceBarButton();
    // A copy, so that reversing it leaves defaultBarButtons_ in the order of the toolbar.
    std::vector<tv::TVBarButtonItemPtr> walk = defaultBarButtons_;
    if (reverse) std::reverse(walk.begin(), walk.end());
    std::vector<tv::TVBarButtonItemPtr> items;
    for (size_t i = 0; i < walk.size(); ++i) {
        items.push_back(walk[i]);
        // No spacer follows the last item: five commands give nine entries, and an empty list
        // stays empty.
        if (i + 1 < walk.size()) items.push_back(spacer);
    }
    return items;
}

// The arrows go away in one case, a tablet in regular width whose split view shows all its
// columns. If any of the three conditions fails they are shown.
bool MFConversationViewController::_shouldShowArrowsForDisplayMode(int64_t displayMode) {
    const auto traits = traitCollection();
    return !(traits.userInterfaceIdiom == tv::TVUserInterfaceIdiom::Pad &&
             traits.horizontalSizeClass == tv::TVUserInterfaceSizeClass::Regular &&
             displayMode == kSplitDisplayModeAllVisible);
}

void MFConversationViewController::_updateBarButtonsAnimatedForce(bool animated, bool force) {
    // Without a split view the mode stays 0, which is not the mode that hides the arrows, so they
    // are shown then even on a tablet.
    int64_t mode = 0;
    if (auto split = MFConversationApplicationHooks::splitView()) mode = static_cast<int64_t>(split->displayMode());
    _updateBarButtonsAnimatedWithDisplayModeForce(animated, mode, force);
}

// Compares what the surroundings ask for with what the bars were last built for, and builds the
// items again only when they differ or when forced. The bars' visibility and the enabled state are
// brought up to date on every call. The order holds: the items must exist before the default list
// is made, and the list before it is laid out.
void MFConversationViewController::_updateBarButtonsAnimatedWithDisplayModeForce(bool animated, int64_t displayMode,
                                                                               bool force) {
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    // Turns a method into a handler for a bar item. The controller owns the items, so the handler
    // holds the controller weakly to avoid a cycle, and it does nothing once the controller is
    // gone.
    auto sender = [weak](void (MFConversationViewController::*action)(const tv::TVBarButtonItemPtr&)) {
        return [weak, action](tv::TVBarButtonItem& item) {
            if (auto self = weak.lock()) ((*self).*action)(item.shared_from_this());
        };
    };
    // 1. The items made once.
    if (!replyButtonItem_)
        replyButtonItem_ = tv::TVBarButtonItem::itemWithBarButtonSystemItem(
            tv::TVBarButtonSystemItem::Reply, sender(&MFConversationViewController::replyButtonTapped));
    if (!transferButtonItem_)
        transferButtonItem_ = tv::TVBarButtonItem::itemWithBarButtonSystemItem(
            tv::TVBarButtonSystemItem::Organize, sender(&MFConversationViewController::moveButtonTapped));
    if (!markButtonItem_) {
        // A phone with compact height is lying on its side; its lower bars take the compact
        // picture.
        const bool landscapePhone = traitCollection().userInterfaceIdiom == tv::TVUserInterfaceIdiom::Phone &&
                                    traitCollection().verticalSizeClass == tv::TVUserInterfaceSizeClass::Compact;
        const std::string markTitle = MFLocalizedString("MARK_BUTTON");
        markButtonItem_ = tv::TVBarButtonItem::itemWithImage(
            tv::TVImage::imageNamed(landscapePhone ? "MFFlagToolbarButtonCompact" : "MFFlagToolbarButton"),
            tv::TVBarButtonItemStyle::Plain, sender(&MFConversationViewController::markButtonTapped));
        markButtonItem_->setTitle(markTitle);
    }
    // 2. Trash or archive, after the reference message's preference.
    const bool archive = shouldArchiveByDefault();
    // True on the first call, and again whenever the reference message's preference differs from
    // the button made last.
    if (!deleteButtonItem_ || archive != shouldShowArchiveButton_) {
        shouldShowArchiveButton_ = archive;
        if (archive) {
            deleteButtonItem_ = LongPressableButtonItem::initWithImageStyleTargetAction(
                tv::TVImage::imageNamed("archive.png"), tv::TVBarButtonItemStyle::Plain,
                sender(&MFConversationViewController::deleteButtonTapped));
            // Holding the archive button opens the sheet of deleteButtonLongPressed, which offers
            // trash beside archive.
            deleteButtonItem_->setLongPressEnabled(true);
        } else {
            deleteButtonItem_ = LongPressableButtonItem::initWithBarButtonSystemItemTargetAction(
                tv::TVBarButtonSystemItem::Trash, sender(&MFConversationViewController::deleteButtonTapped));
        }
        deleteButtonItem_->setImageOffset({3, 0});
        deleteButtonItem_->setLongPressTargetAction(self_<MFConversationViewController>(),
                                                    [weak](const std::shared_ptr<tv::TVBarButtonItem>& item) {
                                                        if (auto self = weak.lock()) self->deleteButtonLongPressed(item);
                                                    });
        // The list still holds the former delete button. Emptying it makes the next step build it
        // again with the new one.
        defaultBarButtons_.clear();
    }
    if (defaultBarButtons_.empty()) {
        tv::TVBarButtonItemPtr compose = ComposeButtonItem::composeButtonItem();
        // This is the order from left to right in the toolbar. The navigation bar receives it
        // reversed.
        defaultBarButtons_ = {markButtonItem_, transferButtonItem_, deleteButtonItem_, replyButtonItem_, compose};
    }

    // 3. What the environment asks for.
    const bool compact = hasCompactDimension(traitCollection());
    // The button that changes the split view's columns has a use only on the primary controller
    // while the environment is expanded.
    const bool displayModeButton = isPrimary_ && isInExpandedEnvironment(*this);
    const bool arrows = _shouldShowArrowsForDisplayMode(displayMode);

    // 4. Whether the items move.
    bool relayout = compact != shouldShowToolbar_;
    // The flag may already say toolbar although no items have been built yet; the empty list shows
    // that case.
    if (!relayout && compact && toolbarItems_.empty()) relayout = true;
    if (displayModeButton != shouldShowDisplayModeButton_ || arrows != shouldShowNavigationArrows_) relayout = true;

    // 5. The bars.
    auto nav = navigationController();
    if (nav) {
        nav->setNavigationBarHiddenAnimated(false, animated);
        // The toolbar belongs to the navigation controller and is shared with the screen that
        // comes next. While this view is leaving, its visibility is left to that screen.
        if (!viewIsDisappearing_) nav->setToolbarHiddenAnimated(!compact, animated);
    }

    // 6. The items.
    if (relayout || force) {
        // The flags are written only together with the items, so they describe what the bars hold
        // now and the next call has something true to compare with.
        shouldShowToolbar_ = compact;
        shouldShowDisplayModeButton_ = displayModeButton;
        shouldShowNavigationArrows_ = arrows;
        std::vector<tv::TVBarButtonItemPtr> left;
        if (displayModeButton) {
            if (auto item = MFConversationApplicationHooks::splitViewDisplayModeButtonItem()) left.push_back(item);
        }
        // Made once and then used again, because the same arrow view is placed on the right in
        // compact widths and on the left otherwise.
        if (arrows && !arrowControlsButtonItem_) arrowControlsButtonItem_ = tv::TVBarButtonItem::itemWithCustomView(arrowControlsView());
        auto item = navigationItem();
        if (compact) {
            item->setRightBarButtonItemsAnimated(arrows ? std::vector<tv::TVBarButtonItemPtr>{arrowControlsButtonItem_}
                                                        : std::vector<tv::TVBarButtonItemPtr>{},
                                                 animated);
            // The commands go into the bottom toolbar with flexible spaces that spread them over
            // its width. The right side of the navigation bar is then free for the arrows.
            toolbarItems_ = _defaultBarButtonsWithFlexibleSpacingReverseOrder(true, false);
        } else {
            // The empty list is also what the toolbar receives further down, so that no command
            // shows in two places.
            toolbarItems_.clear();
            if (isPrimary_) {
                // The gap is needed only behind a display mode button. With the button and the
                // arrows both shown, the left side reads button, 11 points of space, arrows; with
                // the arrows alone they stand first.
                if (!left.empty()) {
                    if (!leftSpaceItem_) {
                        leftSpaceItem_ = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FixedSpace, {});
                        leftSpaceItem_->setWidth(kLeftSpaceWidth);
                    }
                    left.push_back(leftSpaceItem_);
                }
                if (arrows) left.push_back(arrowControlsButtonItem_);
            }
            // Reversed: read from the left, the order is the toolbar's.
            item->setRightBarButtonItemsAnimated(_defaultBarButtonsWithFlexibleSpacingReverseOrder(false, true), animated);
        }
        if (!left.empty()) {
            // Equal items are not set again, which spares the bar a needless animation.
            if (item->leftBarButtonItems() != left) item->setLeftBarButtonItemsAnimated(left, animated);
            // Keeps the back button beside these items; without this, left items would take its
            // place.
            item->setLeftItemsSupplementBackButton(true);
        } else {
            item->setLeftBarButtonItemsAnimated({}, animated);
        }
        // The toolbar shows the items of the controller on top. If this one lies below another,
        // setting them would replace the commands of the visible screen; toolbarItems_ still
        // remembers them.
        if (nav && nav->topViewController().get() == this) nav->toolbar()->setItemsAnimated(toolbarItems_, animated);

        // The done item of a single message on the tablet.
        if (_isTabletIdiom() && !isPrimary_ && !shownAsConversation_ && !doneButton_)
            doneButton_ = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::Done,
                                                                           sender(&MFConversationViewController::done));
        // Comes after the ordinary layout because it replaces parts of it. In compact widths the
        // done item takes the arrows' place on the right and the back button is hidden. Otherwise
        // it takes the left side, and the back button gives way to it. Once made, the item is put
        // back on every new layout.
        if (doneButton_) {
            if (compact) {
                item->setRightBarButtonItemsAnimated({doneButton_}, animated);
                item->setHidesBackButtonAnimated(true, animated);
            } else {
                item->setLeftBarButtonItemsAnimated({doneButton_}, animated);
                item->setLeftItemsSupplementBackButton(false);
            }
        }
    }
    // 7.
    _updateBarButtonsEnabled();
}

// Sets the items in two steps. What can be known from the message is set at once. What depends on
// the network is set when the answer arrives, and until then the mark, move and delete items keep
// the state they had.
void MFConversationViewController::_updateBarButtonsEnabled() {
    // A question asked for an earlier reference message may still be open. Its late answer must
    // not set the items for the present one.
    if (barButtonConnectivityCancelable_) barButtonConnectivityCancelable_->cancel();
    auto token = std::make_shared<mail::MFCancelationToken>();
    barButtonConnectivityCancelable_ = token;
    auto setEnabled = [](const tv::TVBarButtonItemPtr& item, bool enabled) {
        if (item) item->setEnabled(enabled);
    };
    // With nothing to act on all four message commands are off. The compose item is not touched,
    // as it needs no message.
    if (!referenceMessage_) {
        for (const auto& item : {markButtonItem_, transferButtonItem_, replyButtonItem_}) setEnabled(item, false);
        setEnabled(deleteButtonItem_, false);
        return;
    }
    auto context = _referenceLoadingContext();
    const bool editable = context && context->isEditableMessage();
    // Replying does not wait for the network answer; it depends only on whether the message is
    // editable.
    setEnabled(replyButtonItem_, !editable);

    auto reference = referenceMessage_;
    auto account = MFMailMessageQuillon::accountForMessage(*reference);
    auto answer = MFConversationApplicationHooks::canPerformNetworkOperations(account);
    // Cancelling the token on the next call also cancels the pending question.
    token->addCancelationBlock([answer] { answer.cancel(); });
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    // Answered on the main queue, since bar items are changed there.
    answer.onSuccess(dispatch::Queue::main(), [weak, token, reference, editable, setEnabled](bool reachable) {
        auto self = weak.lock();
        // The token is tested again here because an answer may already be waiting in the queue
        // when the cancellation comes.
        if (!self || token->isCanceled()) return;
        const bool allowed = reachable && MFMailMessageQuillon::canBeTriaged(*reference);
        // An editable message can be deleted but not marked or moved. If the account is reachable
        // and the message can be triaged, an editable one gets only the delete item enabled of
        // these three; without a connection all three are off.
        setEnabled(self->markButtonItem_, allowed && !editable);
        setEnabled(self->transferButtonItem_, allowed && !editable);
        setEnabled(self->deleteButtonItem_, allowed);
    });
}

void MFConversationViewController::done(const tv::TVBarButtonItemPtr&) {
    // Comes before the pop, so that the transition started by the tap runs by itself and does not
    // wait for a gesture.
    if (animation_) animation_->setInteractive(false);
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- Reply -----------------------------------------------------------------------------------------

void MFConversationViewController::replyButtonTapped(const tv::TVBarButtonItemPtr& sender) {
    auto target = targetMessageForBarButtonTriage();
    // There is nothing to reply to in an empty conversation, or when the target is not a library
    // message; no sheet appears then.
    if (!target) return;
    auto context = _messageLoadingContextForMessage(target);
    // Read before the sheet is shown, and for the same target the commands use, so the quoted text
    // and the message belong together.
    auto selection = _getCurrentlySelectedMessageContentForMessage(target);
    auto source = _viewForBarButtonItem(sender);
    auto delegate = self_<MFTriageInteractionDelegate>();
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    mail::MFMailMessageRef targetMessage = target;
    // A reply that goes out no longer needs the selection it quoted.
    auto clearSelection = [weak, targetMessage](MFTriageInteraction&, bool performed) {
        // A command that was cancelled leaves the selection in place, so the user can try again
        // with the same text.
        if (auto self = weak.lock(); self && performed) self->_clearSelectedMessageContentForMessage(targetMessage);
    };
    auto sheet = _actionSheet();
    // Shared setup for reply and reply to all. A command that is not permitted for this message is
    // left off the sheet instead of being shown disabled. The block captures by reference, which
    // holds because it is called only within this method.
    auto composing = [&](const std::shared_ptr<MFMessageCompositionTriageInteraction>& interaction, bool quotes) {
        interaction->setPresentationSource(source);
        interaction->setDelegate(delegate);
        interaction->setInView(kMFTriageInViewConversation);
        if (quotes && selection) interaction->setOriginalContent(*selection);
        if (interaction->isPermitted()) sheet->addAction(interaction->alertActionWithCompletion(clearSelection));
    };
    composing(MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFReplyTriageInteraction>(target, context), true);
    composing(MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFReplyAllTriageInteraction>(target, context), true);
    {
        auto forward = MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFForwardTriageInteraction>(target, context);
        forward->setPresentationSource(source);
        forward->setDelegate(delegate);
        forward->setInView(kMFTriageInViewConversation);
        // A forward quotes the selected text in the same way as a reply; without a selection the
        // interaction is given no content here.
        if (selection) forward->setOriginalContent(*selection);
        sheet->addAction(forward->alertActionWithCompletion(clearSelection));
    }
    {
        // Sending again does not take the selection, since it concerns the message as a whole.
        auto again = MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFSendAgainTriageInteraction>(target, context);
        again->setDelegate(delegate);
        again->setPresentationSource(source);
        if (again->isPermitted()) sheet->addAction(again->alertActionWithCompletion(clearSelection));
    }
    // The print command appears only where the system can print.
    if (tv::TVPrintInteractionController::isPrintingAvailable()) {
        auto print = MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFPrintTriageInteraction>(target, context);
        print->setDelegate(delegate);
        // The print popover points at the reply item wherever the sheet came from.
        print->setPresentationSource(_viewForBarButtonItem(replyButtonItem_));
        print->setInView(kMFTriageInViewConversation);
        sheet->addAction(print->alertAction());
    }
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    const bool triageTeam = defaults.boolForKey("ShowSendEmlToTriageTeam");
    // Either setting shows the command. The one for the triage team also changes how the
    // interaction works, so with both set the team's variant is used.
    if (defaults.boolForKey("ShowSendEml") || triageTeam) {
        auto eml = MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFSendAsEMLTriageInteraction>(target, context);
        eml->setForTriageTeam(triageTeam);
        sheet->addAction(eml->alertAction());
    }
    _presentSheetFromSource(sheet, source);
}

// Starts a reply without the sheet, on the same target a tap would choose, for tests.
void MFConversationViewController::_testReplyForSelectedMessage() {
    auto target = targetMessageForBarButtonTriage();
    if (!target) return;
    auto reply = MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<MFReplyTriageInteraction>(
        target, _messageLoadingContextForMessage(target));
    // A test has nobody to answer a question about loading the rest of the message.
    reply->setShouldPromptToLoadRestOfMessage(false);
    reply->performInteraction();
}

// ---- Delete and archive ------------------------------------------------------------------------------

void MFConversationViewController::deleteButtonTapped(const tv::TVBarButtonItemPtr& sender) {
    _doDeleteSelectedMessagesAskingConfirmationPresentationSourceButtonItem(true, sender);
}

void MFConversationViewController::_testDeleteSelectedMessage() {
    // Takes the same path as a tap, but without the confirmation, so that a test is not held up by
    // it.
    _doDeleteSelectedMessagesAskingConfirmationPresentationSourceButtonItem(false, deleteButtonItem_);
}

void MFConversationViewController::_doDeleteSelectedMessagesAskingConfirmationPresentationSourceButtonItem(
    bool askConfirmation, const tv::TVBarButtonItemPtr& item) {
    auto messages = _messagesForBarButtonTriage();
    // One message that archives by default decides for all: of three messages with one such, all
    // three are archived and none is deleted. With an empty list the result is false and the
    // delete interaction is chosen.
    const bool archive = std::any_of(messages.begin(), messages.end(),
                                     [&](const mail::MFMailMessageRef& m) { return mall_->archiveByDefaultForMessage(m); });
    MFTriageInteractionRef interaction;
    if (archive)
        interaction = MFTriageInteraction::interactionWithMessagesMall<MFArchiveTriageInteraction>(messages, mall_);
    else
        interaction = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>(messages, mall_);
    interaction->setDelegate(self_<MFTriageInteractionDelegate>());
    interaction->setShouldAskForConfirmation(askConfirmation);
    // The view is resolved here, before the interaction runs, as the confirmation may need
    // something to point at.
    interaction->setPresentationSource(_viewForBarButtonItem(item));
    interaction->setInView(kMFTriageInViewConversation);
    _shrinkMessagesToBarButtonWithInteraction(item, interaction);
}

// Offers trash and archive side by side, whatever the preference says, for the same messages a tap
// would act on. Nothing is performed until one of the two is chosen.
void MFConversationViewController::deleteButtonLongPressed(const tv::TVBarButtonItemPtr& sender) {
    auto messages = _messagesForBarButtonTriage();
    auto delegate = self_<MFTriageInteractionDelegate>();
    MFTriageInteractionRef trash = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>(messages, mall_);
    MFTriageInteractionRef archive = MFTriageInteraction::interactionWithMessagesMall<MFArchiveTriageInteraction>(messages, mall_);
    auto sheet = _actionSheet();
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    for (const auto& [interaction, style] : {std::pair{trash, tv::TVAlertActionStyle::Destructive},
                                             std::pair{archive, tv::TVAlertActionStyle::Default}}) {
        interaction->setDelegate(delegate);
        interaction->setInView(kMFTriageInViewConversation);
        // The handler keeps a copy of its interaction, which would otherwise end with this method
        // while the sheet is still open.
        sheet->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            interaction->title(), style, [weak, interaction = interaction](tv::TVAlertAction&) {
                // Uses the delete item of the moment the choice is made, since the item can have
                // been replaced while the sheet was up.
                if (auto self = weak.lock()) self->_shrinkMessagesToBarButtonWithInteraction(self->deleteButtonItem_, interaction);
            }));
    }
    _presentSheetFromSource(sheet, _viewForBarButtonItem(sender));
}

// The common end of delete, archive and move: performs the interaction and, only after it has been
// carried out, lets the conversation shrink into the bar item. The delegate hears of the removal
// twice, before the animation and after it, with the same messages.
void MFConversationViewController::_shrinkMessagesToBarButtonWithInteraction(const tv::TVBarButtonItemPtr& item,
                                                                             const MFTriageInteractionRef& interaction) {
    if (!interaction) return;
    auto services = MailAppServices::shared();
    // Read once at the start, so that the begin and end notifications are posted either both or
    // not at all for a controller that lives through the animation.
    const bool launchedToTest = services && services->launchedToTest();
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    interaction->performInteractionWithCompletion([weak, item, launchedToTest](MFTriageInteraction& performedInteraction,
                                                                               bool performed) {
        auto self = weak.lock();
        // A cancelled confirmation leaves the view as it is.
        if (!self || !performed || !self->conversationView_) return;
        const auto messages = performedInteraction.messages();
        auto d = self->delegate();
        // The delegate may offer a wider container, so that the animation can reach beyond this
        // view; otherwise the collection view's superview serves.
        auto container = d ? d->shrinkAnimationContainerViewForConversationViewController(*self) : nullptr;
        if (!container) container = self->conversationView_->superview();
        if (!container) return;
        const auto insets = self->conversationView_->contentInset();
        // The shade covers the container less the list's insets, so the area under the bars stays
        // as bright as before.
        auto dimming = std::make_shared<tv::TVView>(tv::TVEdgeInsetsInsetRect(container->bounds(), insets));
        dimming->setBackgroundColor(tv::TVColor::blackColor());
        dimming->setAlpha(0.5);
        container->addSubview(dimming);
        // The snapshot is a plain view in the mail background colour, as large as this
        // controller's view and placed in the container's coordinates. Added after the shade, it
        // lies above it.
        auto snapshot = std::make_shared<_MFShrinkSnapshotView>(self->view()->convertRectToView(self->view()->bounds(), container.get()));
        snapshot->setBackgroundColor(TVColorQuillon::mailAppBackgroundColor());
        container->addSubview(snapshot);
        self->shrinkSnapshot_ = snapshot;
        ++self->shrinkCount_;
        // By now the snapshot covers the view, so whatever the delegate takes away beneath it is
        // not seen to vanish.
        if (d) d->conversationViewControllerWillRemoveAllVisibleMessages(*self, messages);

        // Onto the item's view, or the foot of the container when the item
        // shows none.
        tv::TVRect target{container->bounds().midX(), container->bounds().maxY(), 0, 0};
        // A view outside a window has no position on screen to aim at, so the default target is
        // kept for it.
        if (auto itemView = self->_viewForBarButtonItem(item); itemView && itemView->window())
            target = itemView->convertRectToView(itemView->bounds(), container.get());
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        // Used as an identity for observers; the pointer is not followed here.
        const void* object = self.get();
        if (launchedToTest) center.postNotificationName(kMFMailConversationViewWillBeginDeleteAnimation, object);
        tv::TVView::animateWithDurationDelayOptions(
            0.3, 0, 0,
            [snapshot, dimming, target] {
                snapshot->rotation = kShrinkRotation;
                snapshot->setFrame(target);
                dimming->setAlpha(0);
            },
            [weak, snapshot, dimming, messages, launchedToTest](bool) {
                // The two views are held strongly and are removed even when the controller has
                // gone in the meantime. Only the calls that need the controller are skipped.
                auto self = weak.lock();
                if (launchedToTest && self)
                    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
                        kMFMailConversationViewDidFinishDeleteAnimationNotification, self.get());
                snapshot->removeFromSuperview();
                dimming->removeFromSuperview();
                if (!self) return;
                // Sent after the snapshot is gone, as the counterpart of the call made before the
                // animation.
                if (auto d = self->delegate()) d->conversationViewControllerDidRemoveAllVisibleMessages(*self, messages);
            });
    });
}

// ---- Move ------------------------------------------------------------------------------------------------

void MFConversationViewController::moveButtonTapped(const tv::TVBarButtonItemPtr& sender) {
    // The interaction is given the known prediction and this controller as both delegate and
    // presenter, so that it can ask for the full move screen when needed. It then ends in the same
    // animation as a deletion.
    auto move = MFMoveToPredictionTriageInteraction::
        interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
            _messagesForBarButtonTriage(), mall_, kMovePredictionContextBarButton, mailboxPrediction_, _viewForBarButtonItem(sender),
            self_<MFTriageInteractionDelegate>(), self_<tv::TVViewController>());
    move->setInView(kMFTriageInViewConversation);
    _shrinkMessagesToBarButtonWithInteraction(sender, move);
}

// Shows the move screen and links its two callbacks: choosing a mailbox carries out the move,
// finishing takes the screen down. In a conversation the delegate is not told of a removal from
// here; for a single message it is told when the mailbox is chosen and again after the dismissal.
void MFConversationViewController::presentTransferUIWithMoveInteractionPredictionFromViewController(
    MFMoveToPredictionTriageInteraction& interaction, const std::shared_ptr<MFMailboxPrediction>& prediction,
    const tv::TVViewControllerPtr& viewController) {
    // Shared ownership is taken because the callback on the screen uses the interaction long after
    // this method has returned.
    auto move = std::static_pointer_cast<MFMoveToPredictionTriageInteraction>(interaction.shared_from_this());
    const auto messages = move->messages();
    // No move screen installed: nothing to move with, and the view stays as it is.
    auto transfer = MFTransferScreen::make(messages, kTransferOptionsBarButton);
    if (!transfer) return;
    const bool expanded = isInExpandedEnvironment(*this);
    _endEditingAnimated(!expanded);
    transfer->setMailboxPrediction(prediction);
    // Shared by the two callbacks, so that finishing knows whether a mailbox was chosen or the
    // screen was just closed.
    auto moved = std::make_shared<bool>(false);
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    transfer->setOnSelectMailbox([weak, move, moved, messages](const mail::MFMailboxUidRef& mailbox,
                                                               const std::vector<mail::MFMailMessageRef>&) {
        // The move itself does not depend on the controller; if that is gone, only the message to
        // the delegate is left out.
        move->moveToTargetMailbox(mailbox);
        *moved = true;
        auto self = weak.lock();
        if (!self || !self->_isDisplayingSingleMessage()) return;
        if (auto d = self->delegate()) d->conversationViewControllerWillRemoveAllVisibleMessages(*self, messages);
    });
    // The screen owns this callback, so a strong reference to the screen inside it would keep the
    // screen alive for good.
    std::weak_ptr<MFTransferScreen> weakTransfer = transfer;
    transfer->setOnFinish([weak, weakTransfer, moved, messages](bool animated) {
        auto transfer = weakTransfer.lock();
        // Holds the screen strongly for as long as the closing takes, since resetting
        // transferController_ may drop the last other reference.
        auto finish = [weak, moved, messages, animated, transfer] {
            auto dismissed = [weak, moved, messages] {
                auto self = weak.lock();
                if (!self) return;
                self->transferController_.reset();
                // Sent only if a mailbox was chosen, so that the delegate does not hear of a
                // removal that was never announced.
                if (*moved && self->_isDisplayingSingleMessage())
                    if (auto d = self->delegate()) d->conversationViewControllerDidRemoveAllVisibleMessages(*self, messages);
            };
            // Over the scenes when there are any, else by whoever presented it.
            if (transfer && !MFMailAppDismissOverScenes(transfer, animated)) {
                if (auto presenter = transfer->presentingViewController())
                    presenter->dismissViewControllerAnimatedCompletion(animated);
            }
            // Runs as soon as the dismissal has been asked for, without waiting for its animation
            // to end.
            dismissed();
        };
        // The stacked cards are removed first and the screen is closed afterwards. Without a stack
        // it is closed at once.
        if (auto stack = transfer ? transfer->transferStack() : nullptr)
            stack->removeStackedViewsAnimatedCompletion(animated, finish);
        else
            finish();
    });
    // The stack then asks this controller for the card and for the message it stands for.
    if (auto stack = transfer->transferStack()) stack->setDelegate(this);
    transfer->setUsePushFromLeftPresentation(expanded);
    // Without a controller from the caller this one presents the screen itself.
    auto presenter = viewController ? viewController : self_<tv::TVViewController>();
    presenter->presentViewControllerAnimatedCompletion(transfer, true);
    // Keeps the screen referenced until the finish callback resets it.
    transferController_ = transfer;
}

tv::TVViewPtr MFConversationViewController::snapshotViewOfCurrentlySelectedMailMessageForStackViewController(
    MFTransferStack&) {
    if (!isViewLoaded()) return nullptr;
    // A card the size of the view; taken without waiting for the screen.
    auto snapshot = std::make_shared<tv::TVView>();
    snapshot->setFrame(view()->frame());
    return snapshot;
}

mail::MFMailMessageRef MFConversationViewController::currentlySelectedMailMessageForStackViewController(
    MFTransferStack&) {
    return referenceMessage_;
}

// ---- Mark ------------------------------------------------------------------------------------------------

void MFConversationViewController::markButtonTapped(const tv::TVBarButtonItemPtr& sender) {
    // Flag, read and junk act on all the messages of the triage. Notify and mute concern the
    // conversation and are therefore made from the reference message.
    auto messages = _messagesForBarButtonTriage();
    auto source = _viewForBarButtonItem(sender);
    auto delegate = self_<MFTriageInteractionDelegate>();
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    auto sheet = _actionSheet();
    auto flag = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>(messages, mall_);
    flag->setInView(kMFTriageInViewConversation);
    sheet->addAction(flag->alertAction());
    auto read = MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>(messages, mall_);
    read->setInView(kMFTriageInViewConversation);
    // Only a change that was carried out takes the messages out of the automatic marking; a
    // cancelled one leaves it running.
    sheet->addAction(read->alertActionWithCompletion([weak](MFTriageInteraction& interaction, bool performed) {
        if (auto self = weak.lock(); self && performed) self->_excludeFromAutomaticMarkAsRead(interaction);
    }));
    auto junk = MFTriageInteraction::interactionWithMessagesMall<MFJunkTriageInteraction>(messages, mall_);
    junk->setInView(kMFTriageInViewConversation);
    sheet->addAction(junk->alertAction());
    auto notify = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFNotifyTriageInteraction>(referenceMessage_);
    notify->setInView(kMFTriageInViewConversation);
    // Permission is asked before the command goes on the sheet, so a conversation that cannot use
    // it does not show it.
    if (notify->isPermitted()) {
        notify->setPresentationSource(source);
        notify->setDelegate(delegate);
        sheet->addAction(notify->alertAction());
    }
    auto mute = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFMuteTriageInteraction>(referenceMessage_);
    if (mute->isPermitted()) {
        mute->setPresentationSource(source);
        mute->setDelegate(delegate);
        sheet->addAction(mute->alertAction());
    }
    _presentSheetFromSource(sheet, source);
}

tv::TVViewControllerPtr MFConversationViewController::presentingViewControllerForTriageInteraction(MFTriageInteraction&) {
    // A controller that was itself presented already stands over the scene, so further sheets have
    // to come from it. Otherwise the scene's controller presents, or this one when there is no
    // scene.
    if (presentingViewController()) return self_<tv::TVViewController>();
    if (auto scene = MFMailAppSceneViewController()) return scene;
    return self_<tv::TVViewController>();
}

// Shows in the header what the message will look like after the action, while the user is still
// choosing. The changed flags go to the header view alone; the message keeps its own.
void MFConversationViewController::previewNewIndicatorForMessageTriageAction(const mail::MFMailMessageRef& message,
                                                                            uint64_t triageAction) {
    auto expanded = std::dynamic_pointer_cast<MFExpandedMessageCell>(_cellForMessage(message));
    auto vc = expanded ? expanded->messageViewController() : nullptr;
    if (!vc || !message) return;
    uint64_t flags = message->messageFlags();
    // Flipping the bit gives the opposite of the present state: a flagged message is previewed as
    // unflagged and an unflagged one as flagged. The same holds for the read bit, and other
    // actions change nothing.
    if (triageAction == MFTriageActionFlag) flags ^= mail::kMFMessageFlagFlagged;
    if (triageAction == MFTriageActionRead) flags ^= mail::kMFMessageFlagRead;
    vc->messageContentView()->headerView()->setMessageFlagsConversationFlags(flags, message->conversationFlags());
}

// ---- Arrows ----------------------------------------------------------------------------------------------------

const std::shared_ptr<MFArrowControlsView>& MFConversationViewController::arrowControlsView() {
    // Made on first use, which can come from updateArrowControlsView before a bar shows the
    // arrows. Later calls return the same view, so the buttons keep their state.
    if (!arrowControlsView_) {
        arrowControlsView_ = std::make_shared<MFArrowControlsView>(tv::TVRectZero);
        arrowControlsView_->initWithFrame(tv::TVRectZero);
        arrowControlsView_->setDelegate(self_<MFArrowControlsViewDelegate>());
        // Sized to fit its two buttons.
        arrowControlsView_->setArrowFrame(tv::TVRectZero);
    }
    return arrowControlsView_;
}

std::optional<tv::TVIndexPath> MFConversationViewController::_nextIndexPathToSelectFromIndexPathWithDirection(
    const tv::TVIndexPath& path, int64_t direction) {
    // A direction of -1 steps up and any other value steps down. With three messages, a step down
    // from row 2 gives row 3, which is outside the list, so the result is empty.
    const int64_t row = path.row() + (direction == -1 ? -1 : 1);
    if (row < 0 || row >= static_cast<int64_t>(mall_->messageCount())) return std::nullopt;
    return tv::TVIndexPath::indexPathForItemInSection(row, 0);
}

std::optional<tv::TVIndexPath> MFConversationViewController::_nextMessageIndexWithDirection(int64_t direction) {
    // Starts from the message in focus and not from the pinned path, which is empty during a drag.
    // Since a pinned scroll also moves the focus, repeated taps go on from message to message.
    auto focused = relaytask_->relaytaskMessage();
    auto path = focused ? mall_->tableIndexPathOfMessage(focused) : std::nullopt;
    if (!path) return std::nullopt;
    return _nextIndexPathToSelectFromIndexPathWithDirection(*path, direction);
}

void MFConversationViewController::updateArrowControlsView() {
    auto& arrows = arrowControlsView();
    auto d = delegate();
    for (int64_t direction : {-1, 1}) {
        // An arrow is usable when there is another message in its direction, or else when the
        // delegate can go on to another conversation. The delegate is asked only if the
        // conversation has ended on that side.
        const bool enabled = _nextMessageIndexWithDirection(direction).has_value() ||
                             (d && d->conversationViewControllerCanAdvanceToNextConversationWithDirection(*this, direction));
        auto button = direction < 0 ? arrows->upButton() : arrows->downButton();
        if (button) button->setEnabled(enabled);
    }
}

// Steps to the next message while there is one. With three messages and the last in focus, the
// first tap down bounces and the second goes to the next conversation. A single message has
// nothing to step through and moves on at the first tap.
void MFConversationViewController::arrowControlsViewDidTapButtonWithDirection(MFArrowControlsView&, int64_t direction) {
    if (direction != -1 && direction != 1) return;
    if (auto next = _nextMessageIndexWithDirection(direction)) {
        // Forgets an earlier bounce, so that reaching the end again takes a bounce before leaving
        // the conversation.
        nextArrowPressAdvancesConversation_ = false;
        _scrollToItemAtIndexPathAnimatedPin(*next, true, true);
    } else if (nextArrowPressAdvancesConversation_ || _isDisplayingSingleMessage()) {
        // Cleared before the delegate is called, so the conversation shown next starts without a
        // remembered bounce.
        nextArrowPressAdvancesConversation_ = false;
        if (auto d = delegate()) d->conversationViewControllerAdvanceToConversationInDirection(*this, direction);
    } else {
        // The first press at an end bounces; the next one moves on.
        nextArrowPressAdvancesConversation_ = true;
        ++bounces_;
        if (conversationView_) _ensurePagingAnimator()->bounceAlongEdge(direction < 0 ? kMFRectEdgeTop : kMFRectEdgeBottom);
    }
    // Reached by taps that scroll, bounce or change the conversation alike, but not by a direction
    // that was turned away at the top.
    MFDiagnostic::sharedManager()->submitFeatureEngagementReportForArrow(direction < 0);
}

} // namespace tessel::quillon
