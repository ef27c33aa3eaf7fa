// Content insets, layout margins, display metrics, the split view's
// resizing protocol and the keyboard.
#include <algorithm>
#include <cmath>

#include "mail/app/content/mf_readable_content_margin_calculator.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// Top inset of a list that shows no conversation header. The height of a shown header takes its
// place and is not added to it.
constexpr double kNavigationBarHeight = 44;
// Lower bounds for the side margins, used when the controller's navigation controller is not
// nested in another one. A wider readable margin wins over them.
constexpr double kMinimumMarginTablet = 40;
constexpr double kMinimumMarginPhone = 22;

// When true, a single message gets the same margin treatment as a longer conversation.
bool singletonMarginsMatchConversation() {
    // Read once per process.
    static const bool value = gnd::GndUserDefaults::standardUserDefaults().boolForKey("SingletonMarginsMatchConversation");
    return value;
}

} // namespace

// Rebuilds the top and bottom insets from the header, status bar and safe area, and keeps the left
// and right insets the collection view has now. Without a collection view the sides are zero.
tv::TVEdgeInsets MFConversationViewController::_calculateCollectionViewInsets() {
    tv::TVEdgeInsets insets = conversationView_ ? conversationView_->contentInset() : tv::TVEdgeInsets{};
    insets.bottom -= bottomPadding_;
    // A preview returns before the header, status bar and safe area are looked at, so its vertical
    // insets are zero.
    if (beingPreviewed_) return {0, insets.left, 0, insets.right};
    auto view = viewIfLoaded();
    double top = kNavigationBarHeight;
    // Rounding to screen pixels keeps the first row from starting between two pixels. A header of
    // 96 with a status bar overlap of 20 gives a top inset of 116.
    if (_shouldShowConversationHeader() && headerView_) top = MFRoundToScreenPixels(headerView_->contentHeight());
    insets.top = top + mf_heightOfStatusBarIntersectionWithView(*this);
    insets.bottom = view ? view->safeAreaInsets().bottom : 0;
    return insets;
}

// Takes physical left and right readable margins, turns them into leading and trailing, then
// widens them for conversations. The result is directional; collectionViewMarginsDidChange maps
// such margins back to physical edges.
MFDirectionalEdgeInsets MFConversationViewController::layoutMarginsForCollectionViewFrame(const tv::TVRect& frame) {
    auto view = viewIfLoaded();
    auto window = view ? view->window() : nullptr;
    // Until the view is in a window, the direction counts as left to right.
    const bool rtl = window && mf_prefersRightToLeftInterfaceLayout(*window);
    const tv::TVEdgeInsets minimum = systemMinimumLayoutMargins();
    const tv::TVEdgeInsets safe = view ? view->safeAreaInsets() : tv::TVEdgeInsets{};
    const auto readable =
        MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsets(frame.width(), minimum, safe);
    // Right to left, leading is the right edge: readable margins of left 16 and right 30 give
    // leading 30 and trailing 16.
    double leading = rtl ? readable.right : readable.left;
    double trailing = rtl ? readable.left : readable.right;
    // A single message keeps the plain readable margins unless the user default asks for the
    // conversation treatment.
    if (!_isDisplayingSingleMessage() || singletonMarginsMatchConversation()) {
        auto nav = navigationController();
        if (nav && nav->navigationController()) {
            // A collapsed split view: the text lines up with the back button's.
            leading += mf_leadingEdgeToBackButtonText(*this);
            // The trailing readable margin is replaced, not added to, so both sides end up equally
            // wide.
            trailing = leading;
        } else {
            const double floor = _isTabletIdiom() ? kMinimumMarginTablet : kMinimumMarginPhone;
            // On a phone a readable margin of 16 becomes 22 and one of 50 stays 50; on a tablet 16
            // becomes 40.
            leading = std::max(leading, floor);
            trailing = std::max(trailing, floor);
        }
    }
    return {readable.top, leading, readable.bottom, trailing};
}

// The directional margins serve only for the comparison here. _updateDisplayMetrics reads the
// margins from the collection view again, so the view must already carry the new ones when this is
// called.
void MFConversationViewController::collectionViewMarginsDidChange(const MFDirectionalEdgeInsets& margins) {
    auto view = viewIfLoaded();
    auto window = view ? view->window() : nullptr;
    const bool rtl = window && mf_prefersRightToLeftInterfaceLayout(*window);
    const tv::TVEdgeInsets edge{margins.top, rtl ? margins.trailing : margins.leading, margins.bottom,
                                rtl ? margins.leading : margins.trailing};
    // Skipping equal margins avoids building new metrics on layout passes that moved nothing. With
    // no metrics yet, they are built whatever the margins are.
    if (!displayMetrics_ || !(displayMetrics_->layoutMargins() == edge)) _updateDisplayMetrics();
}

// The header takes its side margins from the list so that their text lines up, and keeps its own
// top and bottom.
void MFConversationViewController::_updateCollectionViewMargins() {
    if (!conversationView_) return;
    const auto margins = conversationView_->updateLayoutMargins();
    if (headerView_) {
        auto current = headerView_->layoutMargins();
        headerView_->setLayoutMargins({current.top, margins.leading, current.bottom, margins.trailing});
    }
}

void MFConversationViewController::_updateDisplayMetrics() {
    const auto margins = conversationView_ ? conversationView_->layoutMargins() : tv::TVEdgeInsets{};
    auto traits = traitCollection();
    // The traits are a local copy, so settling an unspecified idiom on phone affects just the
    // metrics built here.
    if (traits.userInterfaceIdiom == tv::TVUserInterfaceIdiom::Unspecified)
        traits.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Phone;
    auto metrics = MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(traits, margins);
    // If no metrics could be built, the current ones are passed back in and the setter finds
    // nothing to change.
    setDisplayMetrics(metrics ? metrics : displayMetrics_);
}

void MFConversationViewController::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    // Equal metrics stop here, so the cells and the layout are not disturbed. Past this point both
    // receive the same object and must stay in step, since one draws with it and the other places
    // rows.
    if (MFDisplayMetricsEqual(metrics, displayMetrics_)) return;
    displayMetrics_ = std::move(metrics);
    if (cellConfigurator_) cellConfigurator_->setDisplayMetrics(displayMetrics_);
    if (conversationLayout_) conversationLayout_->setDisplayMetrics(displayMetrics_);
}

// Drives the content views through a resize: 1 prepares them, 2 applies new margins with the
// padding held, and any other value ends it. Repeating the current state does nothing.
void MFConversationViewController::setResizingState(int64_t state) {
    if (state == resizingState_) return;
    resizingState_ = state;
    std::vector<std::shared_ptr<MFMessageContentView>> views;
    if (cellConfigurator_) {
        cellConfigurator_->enumerateExpandedCellsWithBlock([&](const MFConversationViewCellRef& cell, size_t, bool&) {
            auto expanded = std::dynamic_pointer_cast<MFExpandedMessageCell>(cell);
            if (expanded && expanded->messageViewController())
                views.push_back(expanded->messageViewController()->messageContentView());
        });
    }
    // Views whose cells went away keep hearing the protocol.
    for (const auto& v : resizingContentViews_)
        if (std::find(views.begin(), views.end(), v) == views.end()) views.push_back(v);
    switch (state) {
    case 1: {
        // The snapshot rect is the visible part of the list, converted into the coordinates of the
        // content view. With a content offset of 300, a view whose top lies at 1000 in the list
        // gets a rect starting at -700.
        const auto offset = conversationView_ ? conversationView_->contentOffset() : tv::TVPoint{0, 0};
        const auto size = conversationView_ ? conversationView_->bounds().size : tv::TVSize{0, 0};
        for (const auto& v : views)
            v->prepareContentViewForResizingWithSnapshotRect(
                conversationView_ ? conversationView_->convertRectToView({offset, size}, v.get()) : tv::TVRect{offset, size});
        // Holding the views here keeps them alive and lets states 2 and the final one reach them
        // even after their cells have been reused.
        resizingContentViews_ = views;
        break;
    }
    case 2:
        // The margins are refreshed before the padding stops following them.
        _updateCollectionViewMargins();
        for (const auto& v : views) v->setContentPaddingFollowsLayoutMargins(false);
        break;
    default:
        // The padding follows the margins again before the view is told that resizing is over.
        for (const auto& v : views) {
            v->setContentPaddingFollowsLayoutMargins(true);
            v->endResizing();
        }
        resizingContentViews_.clear();
        break;
    }
}

// Before the collection view exists there is nothing to refresh. Once it does, the layout and the
// cell configurator are used without a check, so they have to be set up along with it.
void MFConversationViewController::traitCollectionDidChange(const tv::TVTraitCollection* previous) {
    TVViewController::traitCollectionDidChange(previous);
    if (!conversationView_) return;
    _updateTitle();
    _updateDisplayMetrics();
    if (viewIsVisible_) _updateBarButtonsAnimatedForce(false, false);
    conversationLayout_->setMinimumLineSpacing(_itemSpacing());
    const bool single = _isDisplayingSingleMessage();
    cellConfigurator_->enumerateExpandedCellsWithBlock([&](const MFConversationViewCellRef& cell, size_t, bool&) {
        auto expanded = std::dynamic_pointer_cast<MFExpandedMessageCell>(cell);
        // Cells without a loaded participant header are passed over.
        if (!expanded || !expanded->messageViewController() || !expanded->messageViewController()->participantHeader()) return;
        expanded->messageViewController()->participantHeader()->setDisplayOptions(
            _headerDisplayOptionsForMessageDisplayedAsSingleMessage(expanded->message(), single));
    });
}

void MFConversationViewController::viewWillTransitionToSizeWithTransitionCoordinator(
    tv::TVSize size, tv::TVViewControllerTransitionCoordinator& coordinator) {
    TVViewController::viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
    _toggleCellsGroupOpacityDuringRotationWithCoordinator(coordinator);
    auto view = viewIfLoaded();
    // The view still has its old bounds here, so this compares old and new width. The small
    // tolerance keeps rounding noise from counting as a change, and a change in height alone
    // causes no relayout.
    const bool widthChanges = view && std::fabs(size.width - view->bounds().width()) > 1.1920928955078125e-7;
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    coordinator.animateAlongsideTransition(
        [weak, widthChanges](tv::TVViewControllerTransitionCoordinator&) {
            auto self = weak.lock();
            if (!self || !widthChanges || !self->conversationView_) return;
            // The new row layout is applied at once inside the transition, so the rows do not
            // animate from their old frames.
            tv::TVView::performWithoutAnimation([&] {
                self->conversationView_->collectionViewLayout()->invalidateLayout();
                // Outside a window the layout stays invalidated and is worked out at a later pass.
                if (self->conversationView_->window()) self->conversationView_->layoutIfNeeded();
            });
        },
        {});
}

void MFConversationViewController::_toggleCellsGroupOpacityDuringRotationWithCoordinator(
    tv::TVViewControllerTransitionCoordinator& coordinator) {
    // Set before the visible cells are changed, so cells that come on screen during the rotation
    // are handled by _toggleCellGroupOpacityIfNeededDisplaying.
    isRotating_ = true;
    auto setVisibleCells = [](const std::shared_ptr<_MFConversationViewCollectionView>& view, bool grouped) {
        if (!view) return;
        for (const auto& cell : view->placedCells()) cell->layer().allowsGroupOpacity = grouped;
    };
    setVisibleCells(conversationView_, false);
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    // There is no animation to add, just the completion, which clears the flag and restores the
    // cells placed at that moment.
    coordinator.animateAlongsideTransition({}, [weak, setVisibleCells](tv::TVViewControllerTransitionCoordinator&) {
        auto self = weak.lock();
        if (!self) return;
        self->isRotating_ = false;
        setVisibleCells(self->conversationView_, true);
    });
}

void MFConversationViewController::_toggleCellGroupOpacityIfNeededDisplaying(tv::TVCollectionViewCell& cell,
                                                                            bool displaying) {
    // A cell that appears during rotation loses group opacity like the others, and one that leaves
    // gets it back here because the completion may no longer find it among the placed cells.
    if (isRotating_) cell.layer().allowsGroupOpacity = !displaying;
}

// The overlap is a total, not a step, so the insets move by its difference from the last one.
// Going from 0 to 300 adds 300, then 260 takes off 40, and 0 takes off the remaining 260.
void MFConversationViewController::keyboardAvoidanceAdjustForOverlap(double overlap) {
    // Without a collection view the overlap is not recorded, so a later call still applies it in
    // full.
    if (overlap == adjustmentForKeyboard_ || !conversationView_) return;
    const double change = overlap - adjustmentForKeyboard_;
    auto insets = conversationView_->contentInset();
    insets.bottom += change;
    conversationView_->setContentInset(insets);
    auto indicators = conversationView_->scrollIndicatorInsets();
    indicators.bottom += change;
    conversationView_->setScrollIndicatorInsets(indicators);
    // Stored before the bottom padding is updated, so that step sees the new overlap.
    adjustmentForKeyboard_ = overlap;
    _updateBottomPadding();
}

// Null until the collection view has been created.
std::shared_ptr<tv::TVView> MFConversationViewController::viewForKeyboardAvoidance(MFKeyboardAvoidance&) {
    return conversationView_;
}

std::shared_ptr<tv::TVViewControllerTransitionCoordinator>
MFConversationViewController::transitionCoordinatorForKeyboardAvoidance(MFKeyboardAvoidance&) {
    return transitionCoordinator();
}

void MFConversationViewController::keyboardAvoidanceAdjustForOverlap(MFKeyboardAvoidance&, double overlap) {
    keyboardAvoidanceAdjustForOverlap(overlap);
}

} // namespace tessel::quillon
