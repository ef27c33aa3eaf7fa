// The triage commands offered besides the bar: the swipe actions of each
// message item, the preview actions of a peeked conversation, and the
// hardware-keyboard commands. They build the same triage interactions as
// the bar, with the same target rules.
#include "mail/app/conversation/conversation_view_controller.h"

#include <algorithm>

#include "mail/app/conversation/tv_collection_view_mf_pagination.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/conversation/mf_message_composition_triage_interaction.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_popover_presentation_controller.h"

namespace tessel::quillon {

namespace {

// Given to setInView for interactions built for a preview. The swipe paths pass
// kMFTriageInViewConversation instead, so an interaction can tell which of the two surfaces it was
// started from.
constexpr int32_t kTriageInViewPreview = 4;
constexpr int32_t kGestureKeyboard = 3;
constexpr int32_t kGestureSwipeMenu = 0;
// The two contexts keep move predictions requested from a swipe apart from those requested from a
// preview.
constexpr uint64_t kMovePredictionContextSwipe = 5;
constexpr uint64_t kMovePredictionContextPreview = 6;
constexpr int kJunkMailboxType = 1;
// Both keys are written by previewActionList() and read back by
// _previewActionsForTriageActionsExcludingActions(). A group stored under any other key would come
// out with an empty title or no actions.
constexpr const char* kSubMenuTitleKey = "SubMenuTitle";
constexpr const char* kSubMenuItemsKey = "SubMenuItems";

// The twelve key commands, by code.
struct KeyCommandSpec {
    // Either a literal character or one of the placeholder words for an arrow key, which are
    // swapped for the platform's strings when the commands are built.
    const char* input;
    // Bit mask of tv modifier flags; 0 means the key is pressed alone.
    uint32_t modifiers;
    // Serves two purposes: it selects the handler when the key is pressed, and it is the name
    // checked by canPerformActionWithSenderTargetMessage().
    const char* action;
    // A localization key, not display text. A null title becomes an empty string when the command
    // is built.
    const char* title; // null: none
    bool repeats;
};

// The platform strings are looked up when the commands are built, not while the table is
// initialized, so the table can stay plain character pointers and does not depend on the
// initialization order of another source file.
const std::string& upArrow() { return tv::TVKeyInputUpArrow; }
const std::string& downArrow() { return tv::TVKeyInputDownArrow; }

// These names tie together the command table, the dispatch chain in _keyCommandForCode() and the
// arrow checks in canPerformActionWithSenderTargetMessage(). A new name needs its own branch in
// the dispatch chain, or the key press would do nothing.
constexpr const char* kReplyAction = "_replyShortcutInvoked:";
constexpr const char* kForwardAction = "_forwardShortcutInvoked:";
constexpr const char* kJunkAction = "_markAsJunkKeyCommandInvoked:";
constexpr const char* kFlagAction = "_flagMessageKeyCommandInvoked:";
constexpr const char* kReadAction = "_markReadKeyCommandInvoked:";
constexpr const char* kDownAction = "_navigateMessageDownKeyCommandInvoked:";
constexpr const char* kUpAction = "_navigateMessageUpKeyCommandInvoked:";
constexpr const char* kPageAction = "_pageKeyCommandInvoked:";

constexpr uint32_t kCommand = tv::TVKeyModifierCommand;
constexpr uint32_t kShift = tv::TVKeyModifierShift;

// Inputs "UP" and "DOWN" stand for the arrow keys.
const KeyCommandSpec kKeyCommands[12] = {
    {"r", kCommand, kReplyAction, "REPLY", false},
    {"r", kCommand | kShift, kReplyAction, "REPLY_ALL", false},
    {"f", kCommand | kShift, kForwardAction, "FORWARD", false},
    {"j", kCommand | kShift, kJunkAction, "OPERATION_NOT_JUNK_DESC", false},
    {"l", kCommand | kShift, kFlagAction, "MARK_EMAIL_FLAGGED", false},
    {"u", kCommand | kShift, kReadAction, "MARK_EMAIL_UNREAD", false},
    {"DOWN", 0, kDownAction, nullptr, false},
    {"DOWN", kCommand, kDownAction, nullptr, false},
    {"UP", 0, kUpAction, nullptr, false},
    {"UP", kCommand, kUpAction, nullptr, false},
    {" ", 0, kPageAction, nullptr, true},
    {" ", kShift, kPageAction, nullptr, true},
};

// Compares text, not pointers, so a name that comes from elsewhere still matches. Several rows may
// share a name: reply and reply all, for instance, both use kReplyAction and are told apart by
// their code.
bool isKeyCommandAction(std::string_view action) {
    return std::any_of(std::begin(kKeyCommands), std::end(kKeyCommands),
                       [&](const KeyCommandSpec& spec) { return action == spec.action; });
}

// Turns the stored swipe preference into an MFTriageAction value. It is looked up on each call and
// not kept here, and it may be an action that a given surface has no case for, so callers must
// cope with a null interaction.
uint64_t rightSwipeTriageAction() { return MFTriageActionUtilities::triageActionForActionKey(MFRightSwipeAction(false)); }
uint64_t leftSwipeTriageAction() { return MFTriageActionUtilities::triageActionForActionKey(MFLeftSwipeAction(false)); }

// Shorthand for building a compose interaction of type T. The loading context must belong to the
// same message; the callers here obtain both from one message.
template <class T>
std::shared_ptr<T> composing(const mail::MFMailMessageRef& message, const compose::MFMessageLoadingContextRef& context) {
    return MFMessageCompositionTriageInteraction::interactionWithMessageLoadingContext<T>(message, context);
}

} // namespace

// ---- Swipe actions -----------------------------------------------------------------------------------

MFTriageInteractionRef MFConversationViewController::_markingInteractionForTriageActionWithMessages(
    uint64_t action, const std::vector<mail::MFMailMessageRef>& messages) {
    // Covers the actions that need nothing but the messages and the mall. Null means "not one of
    // these", not failure: the swipe and preview builders both try this first and then go on to
    // their own switch.
    switch (action) {
    case MFTriageActionRead: return MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>(messages, mall_);
    case MFTriageActionFlag: return MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>(messages, mall_);
    case MFTriageActionTrash: return MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>(messages, mall_);
    case MFTriageActionArchive: return MFTriageInteraction::interactionWithMessagesMall<MFArchiveTriageInteraction>(messages, mall_);
    case MFTriageActionJunk: return MFTriageInteraction::interactionWithMessagesMall<MFJunkTriageInteraction>(messages, mall_);
    default: return nullptr;
    }
}

// Builds the interaction behind a configurable swipe action. Marking, move and destructive actions
// receive the whole list, while notify, mute and the compose actions work from the first message
// only. The result is configured but neither performed nor checked for permission.
MFTriageInteractionRef MFConversationViewController::_triageInteractionForTriageActionWithMessagesIndexPath(
    uint64_t action, const std::vector<mail::MFMailMessageRef>& messages, const tv::TVIndexPath& indexPath) {
    // Must come before front(), which is undefined on an empty vector.
    if (messages.empty()) return nullptr;
    auto message = messages.front();
    auto context = _messageLoadingContextForMessage(message);
    MFTriageInteractionRef interaction = _markingInteractionForTriageActionWithMessages(action, messages);
    if (!interaction) switch (action) {
    case MFTriageActionMove: {
        // The swiped cell is the presentation source for the move interface. The existing
        // prediction is passed as null here, whereas the preview path hands over
        // mailboxPrediction_.
        auto cell = conversationView_ ? conversationView_->cellForItemAtIndexPath(indexPath) : nullptr;
        interaction = MFMoveToPredictionTriageInteraction::
            interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
                messages, mall_, kMovePredictionContextSwipe, nullptr, cell, self_<MFTriageInteractionDelegate>(),
                self_<tv::TVViewController>());
        break;
    }
    case MFTriageActionNotify:
        interaction = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFNotifyTriageInteraction>(message);
        break;
    case MFTriageActionMute:
        interaction = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFMuteTriageInteraction>(message);
        break;
    case MFTriageActionReply: interaction = composing<MFReplyTriageInteraction>(message, context); break;
    case MFTriageActionReplyAll: interaction = composing<MFReplyAllTriageInteraction>(message, context); break;
    case MFTriageActionForward: interaction = composing<MFForwardTriageInteraction>(message, context); break;
    case MFTriageActionAlternateDestructive: {
        // The destructive action that is not the default one.
        const bool archived = std::any_of(messages.begin(), messages.end(),
                                          [&](const mail::MFMailMessageRef& m) { return mall_->archiveByDefaultForMessage(m); });
        // One message that archives by default decides for the whole list. With three messages of
        // which one archives by default, all three get the delete interaction; with none, all
        // three get archive. leadingPreviewAction() applies the same rule and must stay in step.
        if (archived)
            interaction = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>(messages, mall_);
        else
            interaction = MFTriageInteraction::interactionWithMessagesMall<MFArchiveTriageInteraction>(messages, mall_);
        break;
    }
    // Returning here guarantees that the interaction is not null in the shared setup below.
    default: return nullptr;
    }
    // Move was already given its delegate by its factory, so the delegate is filled in only where
    // it is still missing.
    if (!interaction->delegate()) interaction->setDelegate(self_<MFTriageInteractionDelegate>());
    interaction->setInView(kMFTriageInViewConversation);
    interaction->setFromSwipeMenu(true);
    return interaction;
}

// Wraps an interaction as a swipe action, passing null through so callers can chain the two
// builders. The read action gets a completion that keeps automatic mark-as-read from overriding
// what the user has just chosen by hand.
MFSwipeActionRef MFConversationViewController::_swipeActionForTriageInteraction(const MFTriageInteractionRef& interaction) {
    if (!interaction) return nullptr;
    if (std::dynamic_pointer_cast<MFReadTriageInteraction>(interaction)) {
        // The swipe action can outlive this controller, so the completion holds it weakly and does
        // nothing once it is gone.
        std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
        return interaction->miniSwipeActionWithCompletion([weak](MFTriageInteraction& performed, bool done) {
            // A cancelled or failed action leaves the messages subject to automatic marking as
            // before.
            if (auto self = weak.lock(); self && done) self->_excludeFromAutomaticMarkAsRead(performed);
        });
    }
    return interaction->miniSwipeAction();
}

// Offers at most one action, the one chosen in the right-swipe setting. The list is empty when the
// path has no message or when the setting yields no interaction for it.
std::vector<MFSwipeActionRef> MFConversationViewController::swipableCollectionViewLayoutLeadingSwipeActionsForItemAtIndexPath(
    MFSwipableCollectionViewLayout&, const tv::TVIndexPath& indexPath) {
    auto message = _messageAtIndexPath(indexPath);
    if (!message) return {};
    auto interaction = _triageInteractionForTriageActionWithMessagesIndexPath(rightSwipeTriageAction(), {message}, indexPath);
    auto action = _swipeActionForTriageInteraction(interaction);
    if (!action) return {};
    // Both the interaction and its swipe action must be non-destructive before a full swipe may
    // trigger it. If either one is destructive, the user has to tap the button, so a long drag
    // cannot delete a message by accident.
    action->setCanBeTriggeredBySwipe(!interaction->isDestructive() && !action->isDestructive());
    return {action};
}

// The order of the list is fixed: the reply menu, then the action from the left-swipe setting if
// it yields one, then delete or archive. A path with a message therefore gives two or three
// actions.
std::vector<MFSwipeActionRef> MFConversationViewController::swipableCollectionViewLayoutTrailingSwipeActionsForItemAtIndexPath(
    MFSwipableCollectionViewLayout&, const tv::TVIndexPath& indexPath) {
    auto message = _messageAtIndexPath(indexPath);
    if (!message) return {};
    auto context = _messageLoadingContextForMessage(message);
    std::vector<MFSwipeActionRef> actions;

    // 1. The reply menu: reply, reply all and forward in a sheet. The row
    // stays open until one of them is performed.
    auto reply = composing<MFReplyTriageInteraction>(message, context);
    // The handler needs the menu action, which does not exist until the handler has been passed to
    // its factory, so a shared slot is filled in afterwards. The slot holds it weakly because a
    // strong pointer would form a cycle: the action owns the handler, the handler owns the slot,
    // and the slot would own the action.
    auto menuSlot = std::make_shared<std::weak_ptr<MFSwipeAction>>();
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    auto menu = MFSwipeAction::swipeActionWithTitleColorIconHandler(
        reply->shortTitle(), reply->color(), reply->miniIcon(),
        [weak, menuSlot, message, context](MFSwipeAction&, const std::shared_ptr<tv::TVView>& sourceView) {
            auto self = weak.lock();
            if (!self) return;
            // The cell is looked up when the button is tapped, not captured when the actions are
            // built, since by then the message may be shown by another cell.
            auto cell = self->_cellForMessage(message);
            const bool wasExpanded = cell && cell->isExpanded();
            // Only an expanded message can contribute selected text. It is read before the sheet
            // goes up, and the same selection is handed to each compose interaction in the sheet.
            auto selection = wasExpanded ? self->_getCurrentlySelectedMessageContentForMessage(message) : std::nullopt;
            auto completion = [weak, menuSlot, message, wasExpanded](MFTriageInteraction&, bool performed) {
                // On cancel both the text selection and the open row are kept, so the user can
                // pick another choice without starting over.
                if (!performed) return;
                auto self = weak.lock();
                if (self && wasExpanded) self->_clearSelectedMessageContentForMessage(message);
                // The menu does not close its row by itself, so this is the step that closes it
                // after a reply or forward went through. The lock fails harmlessly if the action
                // has been released meanwhile.
                if (auto menuAction = menuSlot->lock()) menuAction->performSwipeDismissal();
            };
            auto sheet = _actionSheet();
            // Common setup for each sheet entry. The reference captures are sound because the
            // lambda is used only within this handler; the completion, which lives longer,
            // captures by value.
            auto add = [&](const std::shared_ptr<MFMessageCompositionTriageInteraction>& interaction) {
                interaction->setPresentationSource(sourceView);
                interaction->setDelegate(self->self_<MFTriageInteractionDelegate>());
                self->_configureInteractionForUsage(*interaction, true, kGestureSwipeMenu);
                if (selection) interaction->setOriginalContent(*selection);
                sheet->addAction(interaction->alertActionWithCompletion(completion));
            };
            add(composing<MFReplyTriageInteraction>(message, context));
            // Reply all is left out of the sheet where it is not permitted, while reply and
            // forward are added without that check.
            if (auto all = composing<MFReplyAllTriageInteraction>(message, context); all->isPermitted()) add(all);
            add(composing<MFForwardTriageInteraction>(message, context));
            self->_presentSheetFromSource(sheet, sourceView);
        });
    // Works together with performSwipeDismissal() in the completion above: tapping the button must
    // leave the row open while the sheet is up.
    menu->setDismissesSwipedRow(false);
    *menuSlot = menu;
    actions.push_back(menu);

    // 2. The left-swipe setting's action.
    if (auto interaction = _triageInteractionForTriageActionWithMessagesIndexPath(leftSwipeTriageAction(), {message}, indexPath))
        if (auto action = _swipeActionForTriageInteraction(interaction)) actions.push_back(action);

    // 3. Delete or archive; never on a full swipe.
    MFTriageInteractionRef destructive;
    // Here the choice follows the default destructive action for this row, unlike
    // MFTriageActionAlternateDestructive, which picks the opposite one.
    if (mall_->shouldArchiveByDefaultForTableIndexPaths({indexPath}))
        destructive = MFTriageInteraction::interactionWithMessagesMall<MFArchiveTriageInteraction>({message}, mall_);
    else
        destructive = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>({message}, mall_);
    destructive->setDelegate(self_<MFTriageInteractionDelegate>());
    destructive->setInView(kMFTriageInViewConversation);
    destructive->setFromSwipeMenu(true);
    destructive->setInteractionGesture(kGestureSwipeMenu);
    auto destructiveAction = destructive->miniSwipeAction();
    // Full swipes are refused whatever the interaction says about itself, so archive needs a tap
    // here just as delete does.
    destructiveAction->setCanBeTriggeredBySwipe(false);
    actions.push_back(destructiveAction);
    return actions;
}

// Switching the recognizer off and on again is meant to drop a press it has begun to track, so the
// row does not expand when the finger lifts. A recognizer that is already disabled is left so;
// without the check this would turn it on.
void MFConversationViewController::swipableCollectionViewLayoutWillBeginSwipeAtIndexPath(MFSwipableCollectionViewLayout&,
                                                                                        const tv::TVIndexPath&) {
    // A swipe is no press on the row.
    if (cellExpansionRecognizer_ && cellExpansionRecognizer_->isEnabled()) {
        cellExpansionRecognizer_->setEnabled(false);
        cellExpansionRecognizer_->setEnabled(true);
    }
}

// Closes an open swipe row by setting the swiped path to none. It does nothing in single-message
// display or before the layout exists.
void MFConversationViewController::_endEditingAnimated(bool animated) {
    if (!conversationLayout_ || _isDisplayingSingleMessage()) return;
    conversationLayout_->setSwipedIndexPathAnimatedCompletion(std::nullopt, animated, nullptr);
}

// Opens the swipe actions from a button, using the same layout setter that _endEditingAnimated()
// uses to close them. Nothing happens when the controller has no message or the message has no row
// in the table.
void MFConversationViewController::messageViewControllerDidTapRevealActionsButton(MFMessageViewController& vc) {
    auto path = vc.message() ? mall_->tableIndexPathOfMessage(vc.message()) : std::nullopt;
    if (path && conversationLayout_) conversationLayout_->setSwipedIndexPathAnimatedCompletion(*path, true, nullptr);
}

// ---- Preview actions -------------------------------------------------------------------------------------

const prim::Ref<prim::Array>& MFConversationViewController::previewActionList() {
    // A function-local static is built once, on first use, and shared by all controllers. The
    // localized group title is therefore fixed from then on, and callers must not modify the
    // array.
    static const prim::Ref<prim::Array> list = [] {
        auto actions = prim::Array::make();
        actions->append(uint64_t(MFTriageActionReply));
        actions->append(uint64_t(MFTriageActionReplyAll));
        actions->append(uint64_t(MFTriageActionForward));
        // A nested dictionary stands for a submenu, while plain numbers are single actions. The
        // reader tells them apart by type, so the two kinds can be mixed in any order.
        auto mark = prim::Dictionary::make();
        mark->set(kSubMenuTitleKey, prim::String::make(MFLocalizedString("MARK_ELIPSIS")));
        auto items = prim::Array::make();
        items->append(uint64_t(MFTriageActionFlag));
        items->append(uint64_t(MFTriageActionRead));
        items->append(uint64_t(MFTriageActionJunk));
        mark->set(kSubMenuItemsKey, items);
        actions->append(mark);
        actions->append(uint64_t(MFTriageActionNotify));
        actions->append(uint64_t(MFTriageActionMute));
        actions->append(uint64_t(MFTriageActionMove));
        return actions;
    }();
    return list;
}

std::vector<MFConversationViewController::PreviewActionItem> MFConversationViewController::previewActionItems() {
    // The right-swipe action is the leading preview action already.
    auto actions = _previewActionsForTriageActionsExcludingActions(previewActionList(), {rightSwipeTriageAction()});
    // The delegate is told after the items are built, and again on each call, so asking for the
    // items has a side effect.
    if (auto d = delegate()) d->didOrbOnMessageInConversationViewController(*this);
    return actions;
}

// Turns a list of action numbers and submenus into preview items, keeping the order. Exclusions
// apply inside submenus too: if the right swipe is set to flag, the mark group holds only read and
// junk, as far as those are permitted.
std::vector<MFConversationViewController::PreviewActionItem>
MFConversationViewController::_previewActionsForTriageActionsExcludingActions(const prim::Ref<prim::Array>& actions,
                                                                               const std::vector<uint64_t>& excluded) {
    std::vector<PreviewActionItem> items;
    // A submenu without an item array arrives here as null through the recursion and gives an
    // empty list.
    if (!actions) return items;
    auto messages = _messagesForBarButtonTriage();
    for (size_t i = 0; i < actions->size(); ++i) {
        if (auto group = actions->get<prim::Dictionary>(i)) {
            PreviewActionItem item;
            auto title = group->get<prim::String>(kSubMenuTitleKey);
            item.groupTitle = title ? title->value() : std::string();
            // The group is added even when its own list comes back empty.
            item.groupActions = _previewActionsForTriageActionsExcludingActions(group->get<prim::Array>(kSubMenuItemsKey), excluded);
            items.push_back(std::move(item));
            continue;
        }
        auto number = actions->get<prim::Number>(i);
        // Entries that are neither a dictionary nor a number are skipped.
        if (!number) continue;
        const uint64_t value = number->uint64Value();
        if (std::find(excluded.begin(), excluded.end(), value) != excluded.end()) continue;
        if (auto action = _previewActionForTriageActionWithMessagesForSwipe(value, messages, false)) {
            PreviewActionItem item;
            item.action = std::move(*action);
            items.push_back(std::move(item));
        }
    }
    return items;
}

// The preview counterpart of the right-swipe action, returned in the form meant for swiping the
// preview.
std::optional<MFPreviewAction> MFConversationViewController::leadingPreviewAction() {
    auto messages = _messagesForBarButtonTriage();
    uint64_t action = rightSwipeTriageAction();
    // The preview builder has no case for the alternate destructive action and would return
    // nothing, so it is resolved to a concrete trash or archive first.
    if (action == MFTriageActionAlternateDestructive) {
        const bool archived = std::any_of(messages.begin(), messages.end(),
                                          [&](const mail::MFMailMessageRef& m) { return mall_->archiveByDefaultForMessage(m); });
        action = archived ? MFTriageActionTrash : MFTriageActionArchive;
    }
    return _previewActionForTriageActionWithMessagesForSwipe(action, messages, true);
}

// Offers the default destructive action for the target. The leading side may offer the opposite
// one when the right-swipe setting asks for the alternate.
std::optional<MFPreviewAction> MFConversationViewController::trailingPreviewAction() {
    return _previewActionForTriageActionWithMessagesForSwipe(shouldArchiveByDefault() ? MFTriageActionArchive : MFTriageActionTrash,
                                                            _messagesForBarButtonTriage(), true);
}

// Shared builder for the leading, trailing and listed preview actions. Marking and move use the
// given messages, while notify, mute and the compose actions use referenceMessage_ and ignore the
// list. It returns nothing for an unknown action or one that is not permitted.
std::optional<MFPreviewAction> MFConversationViewController::_previewActionForTriageActionWithMessagesForSwipe(
    uint64_t action, const std::vector<mail::MFMailMessageRef>& messages, bool forSwipe) {
    // Interfaces opened by an action are attached to the controller that presents this one,
    // falling back to the app's scene controller. The view stays null if neither exists.
    tv::TVViewControllerPtr presenter = presentingViewController();
    if (!presenter) presenter = MFMailAppSceneViewController();
    auto presenterView = presenter ? presenter->view() : nullptr;
    auto reference = referenceMessage_;
    auto context = _referenceLoadingContext();
    MFTriageInteractionRef interaction = _markingInteractionForTriageActionWithMessages(action, messages);
    if (!interaction) switch (action) {
    case MFTriageActionMove:
        interaction = MFMoveToPredictionTriageInteraction::
            interactionWithMessagesMallPredictionContextExistingPredictionPresentationSourceDelegatePresentingViewController(
                messages, mall_, kMovePredictionContextPreview, mailboxPrediction_, presenterView,
                self_<MFTriageInteractionDelegate>(), presenter);
        break;
    case MFTriageActionNotify:
    case MFTriageActionMute: {
        if (action == MFTriageActionNotify)
            interaction = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFNotifyTriageInteraction>(reference);
        else
            interaction = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFMuteTriageInteraction>(reference);
        interaction->setPresentationSource(presenterView);
        break;
    }
    case MFTriageActionReply:
    case MFTriageActionReplyAll:
    case MFTriageActionForward: {
        // Compose actions need a message to work from, so without a reference they are left out of
        // the preview.
        if (!reference) return std::nullopt;
        std::shared_ptr<MFMessageCompositionTriageInteraction> compose;
        if (action == MFTriageActionReply) compose = composing<MFReplyTriageInteraction>(reference, context);
        else if (action == MFTriageActionReplyAll) compose = composing<MFReplyAllTriageInteraction>(reference, context);
        else {
            compose = composing<MFForwardTriageInteraction>(reference, context);
            // Forwarding from a preview takes the attachments along without asking, the same
            // choice the forward shortcut makes.
            compose->setIncludeAttachments(true);
            compose->setShouldPromptForIncludeAttachments(false);
        }
        compose->setShouldPromptToLoadRestOfMessage(false);
        interaction = compose;
        break;
    }
    default: return std::nullopt;
    }
    interaction->setInView(kTriageInViewPreview);
    // The permission check comes after setInView so that it sees the final setting. Actions that
    // fail it are omitted, not shown disabled.
    if (!interaction->isPermitted()) return std::nullopt;
    interaction->setDelegate(self_<MFTriageInteractionDelegate>());
    return interaction->previewActionItemForSwipe(forSwipe);
}

// ---- Key commands -------------------------------------------------------------------------------------------

tv::TVKeyCommandPtr MFConversationViewController::_keyCommandForCode(int64_t code) {
    // The first call builds all the commands, whichever code was asked for, and later calls reuse
    // them. The same objects have to be kept because _codeForKeyCommand() recognizes a command by
    // its address.
    if (keyCommands_.empty()) {
        // The controller owns the commands and the commands own these closures, so a strong
        // capture here would keep the controller alive forever.
        std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
        for (const auto& spec : kKeyCommands) {
            const std::string input = std::string(spec.input) == "UP"     ? upArrow()
                                      : std::string(spec.input) == "DOWN" ? downArrow()
                                                                          : std::string(spec.input);
            const std::string action = spec.action;
            // Several rows share a handler, so the command itself is passed along and the handler
            // works out from it which key was pressed.
            auto run = [weak, action](const tv::TVKeyCommand& command) {
                auto self = weak.lock();
                if (!self) return;
                if (action == kReplyAction) self->_replyShortcutInvoked(&command);
                else if (action == kForwardAction) self->_forwardShortcutInvoked(&command);
                else if (action == kJunkAction) self->_markAsJunkKeyCommandInvoked(&command);
                else if (action == kFlagAction) self->_flagMessageKeyCommandInvoked(&command);
                else if (action == kReadAction) self->_markReadKeyCommandInvoked(&command);
                else if (action == kDownAction) self->_navigateMessageDownKeyCommandInvoked(&command);
                else if (action == kUpAction) self->_navigateMessageUpKeyCommandInvoked(&command);
                else if (action == kPageAction) self->_pageKeyCommandInvoked(&command);
            };
            auto command = tv::TVKeyCommand::keyCommandWithInputModifierFlagsAction(
                input, spec.modifiers, run, spec.title ? MFLocalizedString(spec.title) : std::string());
            command->setRepeatable(spec.repeats);
            keyCommands_.push_back(command);
        }
    }
    // A code is an index into the table, so valid values are 0 to 11; anything else gives null.
    if (code < 0 || code >= static_cast<int64_t>(keyCommands_.size())) return nullptr;
    return keyCommands_[static_cast<size_t>(code)];
}

// Finds the row by pointer identity and returns -1 for null or for a command that is not one of
// ours. It does not build the commands, so before the first _keyCommandForCode() call the answer
// is -1 for any sender.
int64_t MFConversationViewController::_codeForKeyCommand(const tv::TVKeyCommand* command) {
    if (!command) return -1;
    for (size_t i = 0; i < keyCommands_.size(); ++i)
        if (keyCommands_[i].get() == command) return static_cast<int64_t>(i);
    return -1;
}

std::vector<tv::TVKeyCommandPtr> MFConversationViewController::keyCommands() const {
    // Built once; only the titles that follow the target change.
    auto& self = const_cast<MFConversationViewController&>(*this);
    // Called only for its side effect of filling keyCommands_, which the fixed indexes below rely
    // on.
    self._keyCommandForCode(0);
    // The target is found once and used for both the titles and the permission checks, so they
    // cannot disagree. Without a target the old titles stay, which does not show because no
    // command is then allowed.
    auto target = self.targetMessageForBarButtonTriage();
    if (target) {
        auto mailbox = target->mailbox();
        const bool inJunk = mailbox && mailbox->type() == kJunkMailboxType;
        // Indexes 3, 4 and 5 are the junk, flag and read rows of kKeyCommands. Reordering the
        // table means changing these numbers, as well as the codes tested in the reply and paging
        // handlers.
        keyCommands_[3]->setDiscoverabilityTitle(MFLocalizedString(inJunk ? "OPERATION_NOT_JUNK_DESC" : "OPERATION_JUNK_DESC"));
        const bool flagged = target->messageFlags() & mail::kMFMessageFlagFlagged;
        // The titles name what the key will do, not the present state: a flagged message shows the
        // unflag title, and a read one the mark-as-unread title.
        keyCommands_[4]->setDiscoverabilityTitle(MFLocalizedString(flagged ? "MARK_EMAIL_UNFLAGGED" : "MARK_EMAIL_FLAGGED"));
        const bool read = target->messageFlags() & mail::kMFMessageFlagRead;
        keyCommands_[5]->setDiscoverabilityTitle(MFLocalizedString(read ? "MARK_EMAIL_UNREAD" : "MARK_EMAIL_READ"));
    }
    std::vector<tv::TVKeyCommandPtr> allowed;
    // keyCommands_ was filled in table order, so one index fits both arrays.
    for (size_t code = 0; code < keyCommands_.size(); ++code)
        if (self.canPerformActionWithSenderTargetMessage(kKeyCommands[code].action, keyCommands_[code].get(), target))
            allowed.push_back(keyCommands_[code]);
    return allowed;
}

bool MFConversationViewController::respondsToKeyCommandAction(std::string_view action) const {
    return isKeyCommandAction(action);
}

// Finds the current target itself. keyCommands() calls the longer form directly so the target is
// not looked up again for each of the twelve commands.
bool MFConversationViewController::canPerformActionWithSender(std::string_view action, const void* sender) {
    return canPerformActionWithSenderTargetMessage(action, sender, targetMessageForBarButtonTriage());
}

// A command needs a known action name and a target message. The sender is not looked at, so
// commands that share an action are allowed or refused together.
bool MFConversationViewController::canPerformActionWithSenderTargetMessage(std::string_view action, const void*,
                                                                          const mail::MFMailMessageRef& target) {
    bool can = respondsToKeyCommandAction(action);
    if (!target && isKeyCommandAction(action)) can = false;
    // The arrow keys go where the arrow buttons go.
    auto& arrows = arrowControlsView();
    // Up and down also need their button to exist and be enabled, so the keys stop working at the
    // same point as the on-screen arrows.
    if (action == kUpAction) can = can && arrows->upButton() && arrows->upButton()->isEnabled();
    if (action == kDownAction) can = can && arrows->downButton() && arrows->downButton()->isEnabled();
    return can;
}

// Handles both reply shortcuts, telling them apart by code: 0 is reply and 1 is reply all. Any
// other sender, null included, is logged and ignored.
void MFConversationViewController::_replyShortcutInvoked(const tv::TVKeyCommand* sender) {
    auto target = targetMessageForBarButtonTriage();
    if (!target) return;
    auto context = _messageLoadingContextForMessage(target);
    const int64_t code = _codeForKeyCommand(sender);
    std::shared_ptr<MFMessageCompositionTriageInteraction> interaction;
    if (code == 1) {
        interaction = composing<MFReplyAllTriageInteraction>(target, context);
        // If reply all is not permitted for the message, the shortcut becomes a plain reply
        // instead of doing nothing.
        if (!interaction->isPermitted()) interaction = composing<MFReplyTriageInteraction>(target, context);
    } else if (code == 0) {
        interaction = composing<MFReplyTriageInteraction>(target, context);
    } else {
        conversationViewLog().error("unexpected shortcut sender: %@", sender ? sender->description() : std::string("(null)"));
        return;
    }
    // Text selected in the message replaces the full message as the quoted content.
    if (auto selection = _getCurrentlySelectedMessageContentForMessage(target)) interaction->setOriginalContent(*selection);
    interaction->setDelegate(self_<MFTriageInteractionDelegate>());
    interaction->setShouldPromptToLoadRestOfMessage(false);
    _configureInteractionForUsage(*interaction, false, kGestureKeyboard);
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    // The completion remembers the message replied to, because the current target may be another
    // one by the time it runs. The selection is cleared only if the interaction was performed, so
    // a cancelled reply keeps it.
    mail::MFMailMessageRef message = target;
    interaction->performInteractionWithCompletion([weak, message](MFTriageInteraction&, bool performed) {
        if (auto self = weak.lock(); self && performed) self->_clearSelectedMessageContentForMessage(message);
    });
}

// Follows the same steps as the reply shortcut, but needs no code because only one key leads here.
void MFConversationViewController::_forwardShortcutInvoked(const tv::TVKeyCommand*) {
    auto target = targetMessageForBarButtonTriage();
    if (!target) return;
    auto forward = composing<MFForwardTriageInteraction>(target, _messageLoadingContextForMessage(target));
    if (auto selection = _getCurrentlySelectedMessageContentForMessage(target)) forward->setOriginalContent(*selection);
    forward->setDelegate(self_<MFTriageInteractionDelegate>());
    forward->setIncludeAttachments(true);
    forward->setShouldPromptForIncludeAttachments(false);
    forward->setShouldPromptToLoadRestOfMessage(false);
    _configureInteractionForUsage(*forward, false, kGestureKeyboard);
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    mail::MFMailMessageRef message = target;
    forward->performInteractionWithCompletion([weak, message](MFTriageInteraction&, bool performed) {
        if (auto self = weak.lock(); self && performed) self->_clearSelectedMessageContentForMessage(message);
    });
}

void MFConversationViewController::_navigateMessageUpKeyCommandInvoked(const tv::TVKeyCommand* sender) {
    // Only commands built by this controller are accepted; a null or foreign sender is ignored.
    // The plain and command-modified arrows do the same thing, so the exact code does not matter.
    if (_codeForKeyCommand(sender) < 0) return;
    if (auto d = delegate()) d->conversationViewControllerAdvanceToConversationInDirection(*this, -1);
}

void MFConversationViewController::_navigateMessageDownKeyCommandInvoked(const tv::TVKeyCommand* sender) {
    if (_codeForKeyCommand(sender) < 0) return;
    // The delegate does the moving: 1 asks for the next conversation down, -1 for the one above.
    // Without a delegate the key has no effect.
    if (auto d = delegate()) d->conversationViewControllerAdvanceToConversationInDirection(*this, 1);
}

// Acts on the whole bar-button selection, whereas the reply and forward shortcuts work on the
// single target message.
void MFConversationViewController::_markAsJunkKeyCommandInvoked(const tv::TVKeyCommand*) {
    auto junk = MFTriageInteraction::interactionWithMessagesMall<MFJunkTriageInteraction>(_messagesForBarButtonTriage(), mall_);
    _configureInteractionForUsage(*junk, false, kGestureKeyboard);
    junk->performInteraction();
}

void MFConversationViewController::_flagMessageKeyCommandInvoked(const tv::TVKeyCommand*) {
    auto flag = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>(_messagesForBarButtonTriage(), mall_);
    _configureInteractionForUsage(*flag, false, kGestureKeyboard);
    flag->performInteraction();
}

void MFConversationViewController::_markReadKeyCommandInvoked(const tv::TVKeyCommand*) {
    auto read = MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>(_messagesForBarButtonTriage(), mall_);
    _configureInteractionForUsage(*read, false, kGestureKeyboard);
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    // The same guard as for the read swipe action: after a successful change by hand, the messages
    // are kept out of automatic mark-as-read. The controller is held weakly because the completion
    // may run after it is gone.
    read->performInteractionWithCompletion([weak](MFTriageInteraction& interaction, bool performed) {
        if (auto self = weak.lock(); self && performed) self->_excludeFromAutomaticMarkAsRead(interaction);
    });
}

void MFConversationViewController::_pageKeyCommandInvoked(const tv::TVKeyCommand* sender) {
    if (!conversationView_) return;
    const int64_t code = _codeForKeyCommand(sender);
    // Codes 10 and 11 are the last two rows of kKeyCommands: space pages down and shift-space
    // pages up. Any other code does nothing. These are the only commands that repeat while the key
    // is held.
    if (code == 10) mf_pageDown(*conversationView_);
    else if (code == 11) mf_pageUp(*conversationView_);
}

} // namespace tessel::quillon
