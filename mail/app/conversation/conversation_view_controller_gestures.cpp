// The recognizers the conversation installs (the press that expands a row,
// the pan that pops a pushed single message), dragging messages out, the
// popover source rectangle, and the alert-suppression contexts.
#include <algorithm>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_interactive_message_dismissal_transition.h"
#include "mail/app/model/mf_message_references.h"
#include "mail/app/model/mf_strings.h"
#include "platform/counterlog/counterlog.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// The logger is a function-local static, so it is built on first use and then shared by the drag
// methods below.
const log::Logger& dragLog() {
    static const log::Logger logger("com.corvex.quillon", "DragAndDrop");
    return logger;
}

// A pop begins near the top of the view, or with the list scrolled to its top.
constexpr double kPopStartBand = 90;
// Both bands are compared with a strict less-than, and either one alone is enough: a drag that
// starts at 89 begins a pop wherever the list stands, one that starts at 90 needs the list
// scrolled by less than 10.
constexpr double kPopScrolledBand = 10;

} // namespace

// Decides per recognizer, by identity: the pop pan and the expansion press have their own
// conditions, and a recognizer that is neither may begin.
bool MFConversationViewController::gestureRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer) {
    if (popRecognizer_ && &recognizer == popRecognizer_.get()) {
        // The primary conversation has nothing to pop, so the pan is refused before any geometry
        // is read.
        if (isPrimary_) return false;
        auto holder = popRecognizer_->view();
        const auto velocity = popRecognizer_->velocityInView(holder.get());
        // Only a downward movement can start a pop. A still or upward finger is left to the list's
        // own scrolling.
        if (velocity.y <= 0) return false;
        const auto location = popRecognizer_->locationInViewOverride(holder.get());
        const double translation = popRecognizer_->translationInView(holder.get()).y;
        // By now the finger has already moved, so the translation is taken off to find where the
        // drag started. A finger at 130 that has travelled 50 started at 80, inside the band of
        // 90; one at 120 that has travelled 20 started at 100 and depends on the scroll offset.
        const double start = location.y - translation;
        // Without a list the offset counts as 0, which is within the scrolled band, so the pop may
        // begin from any height.
        const double scrolled = conversationView_ ? conversationView_->contentOffset().y : 0;
        return start < kPopStartBand || scrolled < kPopScrolledBand;
    }
    if (cellExpansionRecognizer_ && &recognizer == cellExpansionRecognizer_.get()) {
        // The press would compete with a drag already lifted from the list, so it is refused while
        // one is active.
        if (!conversationView_ || conversationView_->hasActiveDrag()) return false;
        // A press on a row whose actions are open closes them; it expands nothing.
        if (conversationLayout_ && conversationLayout_->swipedIndexPath()) return false;
        const auto point = recognizer.locationInView(conversationView_.get());
        for (const auto& path : conversationView_->indexPathsForVisibleItems()) {
            if (!conversationView_->frameForItemAtIndexPath(path).containsPoint(point)) continue;
            // The row under the finger decides: a collapsed one lets the press begin, an expanded
            // one refuses it so that touches stay with its message. A point outside every visible
            // row falls through to true.
            const auto id = cellConfiguratorMessageIdAtIndexPath(*cellConfigurator_, path);
            return !cellConfigurator_->messageWithIdIsExpanded(id);
        }
        return true;
    }
    return true;
}

// The controller's two recognizers may run beside any other, so list scrolling does not shut them
// out. Every other recognizer gets false from here.
bool MFConversationViewController::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
    const tv::TVGestureRecognizer& recognizer, const tv::TVGestureRecognizer&) const {
    return (popRecognizer_ && &recognizer == popRecognizer_.get()) ||
           (cellExpansionRecognizer_ && &recognizer == cellExpansionRecognizer_.get());
}

void MFConversationViewController::popGestureDidRecognize(tv::TVPanGestureRecognizer& recognizer) {
    // When the delegate is itself a conversation controller, its animation controller is the one
    // used for the pop. Otherwise this controller's own is used, and with neither the gesture does
    // nothing.
    auto owner = std::dynamic_pointer_cast<MFConversationViewController>(delegate());
    auto animation = owner ? owner->animationController() : animation_;
    if (!animation) return;
    animation->setIsTransitioningBack(true);
    auto holder = recognizer.view();
    // The height is kept at 1 or more because the release divides by it.
    const double range = holder ? std::max(1.0, holder->bounds().height()) : 1.0;
    // Where the navigation controller runs the drag (the tablet's detail
    // column), the pop follows the finger: it starts with the drag and the
    // release finishes or takes it back. Elsewhere the pop is made only
    // once the finger lets go with a finishing motion.
    const auto& transition = animation->interactiveTransition();
    // Read once on entry, before the switch. A pop started in Began therefore counts as driven
    // from the next callback on, once the transition has its context.
    const bool driving = transition && transition->transitionContext();
    switch (recognizer.state()) {
    case tv::TVGestureRecognizerState::Began: {
        // Set before the navigation delegate is asked and the pop starts. Ended also relies on it
        // and ignores a release when it is off.
        animation->setInteractive(true);
        // Popped now only when the navigation controller lets the drag drive it.
        auto nav = navigationController();
        auto d = nav ? nav->delegate() : nullptr;
        // No navigation controller, no delegate or no interaction controller means no pop here;
        // the release decides instead.
        if (d && d->navigationControllerInteractionControllerForAnimationController(*nav, animation))
            nav->popViewControllerAnimated(true);
        break;
    }
    case tv::TVGestureRecognizerState::Changed:
        if (driving) {
            transition->setTranslation(recognizer.translationInView(holder.get()));
            // The range is read after the translation is stored. A drag of 150 over a range of 600
            // reports 0.25, and a range of 0 reports 0 instead of dividing by it.
            const double motion = transition->rangeOfMotion();
            transition->updateInteractiveTransition(motion > 0 ? transition->translation().y / motion : 0);
        }
        break;
    case tv::TVGestureRecognizerState::Ended: {
        if (!animation->isInteractive()) break;
        const double velocity = recognizer.velocityInView(holder.get()).y;
        // A driven pop already knows its progress. Otherwise it is the drag over the view's
        // height, so 200 in a view 800 high gives 0.25.
        const double progress = driving ? transition->percentComplete()
                                        : recognizer.translationInView(holder.get()).y / range;
        const bool finish = MFInteractiveMessageDismissalTransition::shouldFinishWithPercentCompleteVelocityY(progress, velocity);
        if (finish) counterlog::addValueForScalarKey(kUsedInteractivePopGestureKey, 1);
        // Cleared before the pop below, so a pop made only at release runs as an ordinary
        // animation and is not taken for a finger-driven one.
        animation->setInteractive(false);
        if (driving) {
            // The transition gets the release velocity before it is told to finish or cancel.
            transition->setVelocity(recognizer.velocityInView(holder.get()));
            if (finish) transition->finishInteractiveTransition();
            else transition->cancelInteractiveTransition();
        } else if (finish) {
            if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
        }
        break;
    }
    case tv::TVGestureRecognizerState::Cancelled:
        animation->setInteractive(false);
        // Only a driven pop has something to take back; otherwise no pop has been made yet.
        if (driving) transition->cancelInteractiveTransition();
        break;
    default:
        break;
    }
}

// An empty optional means the row has no messages. Null entries are skipped, so the vector can be
// shorter than the count logged.
std::optional<std::vector<MFConversationViewController::DragItem>> MFConversationViewController::_dragItemsForItemAtIndexPath(
    const tv::TVIndexPath& path) {
    dragLog().info("#DragAndDrop Conversation view drag source items requested for indexPath {%ld, %ld}", long(path.row()),
                   long(path.section()));
    auto messages = mall_->messagesAtTableIndexPath(path);
    if (messages.empty()) {
        dragLog().info("#DragAndDrop No items found for indexPath");
        return std::nullopt;
    }
    dragLog().info("#DragAndDrop Will begin dragging %lu messages", static_cast<unsigned long>(messages.size()));
    std::vector<DragItem> items;
    for (const auto& m : messages) {
        if (!m) continue;
        items.push_back({m, m->subject().empty() ? MFLocalizedString("NO_SUBJECT") : m->subject()});
    }
    return items;
}

namespace {

// The drag items of a row's messages, the first carrying a move of them all.
std::vector<tv::TVDragItemPtr> dragItemsOf(const std::vector<MFConversationViewController::DragItem>& rows,
                                           const MessageMiniMallRef& mall) {
    std::vector<tv::TVDragItemPtr> items;
    std::vector<mail::MFMailMessageRef> messages;
    // Items and messages are filled in step, one item for each message of the row.
    for (const auto& row : rows) {
        auto item = std::make_shared<tv::TVDragItem>();
        item->providedObject = row.message;
        item->suggestedName = row.suggestedName;
        items.push_back(std::move(item));
        messages.push_back(row.message);
    }
    // A row dragged as several items is still one move, so the interaction sits on the front item
    // alone. The check is needed because front() on an empty vector is undefined.
    if (!items.empty())
        items.front()->localObject = MFTriageInteraction::interactionWithMessagesMall<MFMoveMessageTriageInteraction>(messages, mall);
    return items;
}

} // namespace

std::vector<tv::TVDragItemPtr> MFConversationViewController::_dragItemsForItemAtIndexPathTouch(
    tv::TVCollectionView& cv, const tv::TVIndexPath& indexPath, tv::TVPoint pointInView) {
    auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(cv.cellForItemAtIndexPath(indexPath));
    // The cell can veto the drag for this touch, for which the point is converted from the list's
    // coordinates to its own. A row with no cell at the moment has no veto.
    if (cell && !cell->canBeginDragWithTouchAtPoint(cell->convertPointFromView(pointInView, &cv))) return {};
    auto rows = _dragItemsForItemAtIndexPath(indexPath);
    return rows ? dragItemsOf(*rows, mall_) : std::vector<tv::TVDragItemPtr>{};
}

std::vector<tv::TVDragItemPtr> MFConversationViewController::collectionViewItemsForBeginningDragSessionAtIndexPath(
    tv::TVCollectionView& cv, const tv::TVDragSession& session, const tv::TVIndexPath& indexPath) {
    return _dragItemsForItemAtIndexPathTouch(cv, indexPath, session.locationInView(&cv));
}

std::vector<tv::TVDragItemPtr> MFConversationViewController::collectionViewItemsForAddingToDragSessionAtIndexPathPoint(
    tv::TVCollectionView& cv, const tv::TVDragSession&, const tv::TVIndexPath& indexPath, tv::TVPoint point) {
    return _dragItemsForItemAtIndexPathTouch(cv, indexPath, point);
}

std::optional<tv::TVDragPreviewParameters> MFConversationViewController::collectionViewDragPreviewParametersForItemAtIndexPath(
    tv::TVCollectionView&, const tv::TVIndexPath&) {
    // The lift wins over the press that would expand the row.
    if (cellExpansionRecognizer_ && cellExpansionRecognizer_->isEnabled()) {
        // Turning the recognizer off and on drops the press in progress and leaves it ready for
        // the next one. The enabled check keeps a recognizer that was switched off from being
        // switched on here.
        cellExpansionRecognizer_->setEnabled(false);
        cellExpansionRecognizer_->setEnabled(true);
    }
    return std::nullopt;
}

int64_t MFConversationViewController::_collectionViewDataOwnerForDragSessionAtIndexPath(tv::TVCollectionView&,
                                                                                        const tv::TVDragSession&,
                                                                                        const tv::TVIndexPath& indexPath) {
    return _collectionViewDataOwnerForItemAtIndexPath(indexPath);
}

// Answers 0 when no account can be found, 1 for an unmanaged account and 2 for a managed one. The
// row's first message speaks for the whole row.
int64_t MFConversationViewController::_collectionViewDataOwnerForItemAtIndexPath(const tv::TVIndexPath& path) {
    auto messages = mall_->messagesAtTableIndexPath(path);
    auto mailbox = messages.empty() || !messages.front() ? nullptr : messages.front()->mailbox();
    auto account = mailbox ? mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
    if (!account) return 0;
    return account->isManaged() ? 2 : 1;
}

tv::TVRect MFConversationViewController::_defaultSourceRectForView(const tv::TVView& view) {
    auto bounds = view.bounds();
    // With bounds that start at 0 and are 600 high, the height becomes 300, so the rectangle
    // covers the upper half at full width.
    bounds.size.height = bounds.midY();
    return bounds;
}

// The single context is the URL of the reference message's conversation. Without a message or a
// URL the answer is an empty optional, not an empty set.
std::optional<std::set<std::string>> MFConversationViewController::mf_suppressedApplicationContexts() {
    if (!referenceMessage_) return std::nullopt;
    auto url = mf_conversationReference(*referenceMessage_);
    if (!url) return std::nullopt;
    return std::set<std::string>{url->absoluteString()};
}

// Joins the suppressed context with those the delegate adds. Being a set, it holds a context named
// by both sides once, and it is empty when neither has any.
std::set<std::string> MFConversationViewController::mf_currentApplicationContexts() {
    auto contexts = mf_suppressedApplicationContexts().value_or(std::set<std::string>{});
    if (auto d = delegate()) {
        auto more = d->currentAlertContextsForConversationViewController(*this);
        contexts.insert(more.begin(), more.end());
    }
    return contexts;
}

} // namespace tessel::quillon
