// The mail browser's split view: the multi-column list pane as primary,
// the detail navigation controller (conversation view) as secondary. It is
// its own delegate: it decides what collapses and separates, dims columns
// for focus requests, and owns the overlay swipe and tap that show, hide
// and navigate the overlaid primary pane. Main thread only.
#pragma once

#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/conversation/mf_conversation_app_hooks.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/scenes/transfer/mf_split_view_column_modes.h"
#include "platform/touchviews/tv_multi_column_view_controller.h"

#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_split_view_controller.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::quillon {

// Declared here without their headers because this class holds them in shared pointers, which
// accept incomplete types. Code that calls into either controller, or converts its pointer to a
// base class, has to include the full header first.
class MailNavigationController;
class MailDetailNavigationController;

// The display-mode notification and its key are the conversation view's
// (conversation/mf_conversation_app_hooks.h).
inline constexpr const char* MailSplitViewControllerWillTransitionToSizeNotification =
    "MailSplitViewControllerWillTransitionToSizeNotification";
// Being inline, the constant is one object across every source file that includes this header,
// rather than a separate pointer in each.
inline constexpr const char* MailSplitViewControllerDidTransitionToSizeNotification =
    "MailSplitViewControllerDidTransitionToSizeNotification";

// The split view's overlay swipe is TouchViews' pan.
using MFPanGestureRecognizer = tv::TVPanGestureRecognizer;

// Create it in two steps: make_shared, then the long initialiser that brings in the controllers
// and the column count. A shared pointer to itself exists only once something owns the object, so
// work that needs one cannot happen in the constructor. Lifetimes are shared with whoever holds
// the object, and the getters that return shared pointers give the caller a share as well.
class MailSplitViewController : public tv::TVSplitViewController,
                                public tv::TVSplitViewControllerDelegate,
                                public tv::TVSplitViewControllerDelegatePrivate,
                                public tv::TVGestureRecognizerDelegate,
                                public MFViewControllerAdditions,
                                public MFApplicationSceneActor,
                                public MFSceneTraitTransitionAdapting,
                                public MFMessageListSplitView {
public:
    MailSplitViewController();
    ~MailSplitViewController() override;
    // Names like this are compared as exact text: the tree search in main.cpp finds a menu by
    // testing for "TVActivityViewController". A subclass that doesn't override it would be taken
    // for this class by such a test.
    std::string className() const override { return "MailSplitViewController"; }

    // Second-stage initialiser (after make_shared).
    std::shared_ptr<MailSplitViewController>
    initWithMultiColumnControllerMailNavigationControllerMailDetailNavigationControllerNumVisibleColumns(
        const tv::TVMultiColumnViewControllerPtr& multiColumnController,
        const std::shared_ptr<MailNavigationController>& mailNavigationController,
        const std::shared_ptr<MailDetailNavigationController>& mailDetailNavigationController,
        unsigned numVisibleColumns);

    // Returned by value, so the caller keeps the controller alive for as long as it holds the
    // result. It is null on a newly constructed object, as are the two navigation controllers
    // below.
    tv::TVMultiColumnViewControllerPtr multiColumnController() const { return multiColumnController_; }
    std::shared_ptr<MailNavigationController> messageListNavController() const { return messageListNavController_; }
    // On a phone this navigation controller is itself pushed above the message list, so two
    // navigation controllers can be in transition at once. That is why openFirstConversation in
    // main.cpp waits for both before it draws the conversation.
    std::shared_ptr<MailDetailNavigationController> messageDetailNavController() const {
        // Gives the concrete type. The version typed as a plain navigation controller is only
        // declared in this header, since converting the pointer needs the complete class.
        return messageDetailNavController_;
    }
    // The same, as the message list asks for it.
    tv::TVNavigationControllerPtr messageListDetailNavigationController() const override;

    unsigned numVisibleColumns() const { return numVisibleColumns_; }
    // Stores the number and nothing more: it asks for no layout and accepts any unsigned value, so
    // a caller that wants the columns to change on screen must cause that separately.
    void setNumVisibleColumns(unsigned n) { numVisibleColumns_ = n; }
    bool isPrimaryAlwaysVisible() const { return primaryAlwaysVisible_; }
    void setPrimaryAlwaysVisible(bool v) override;
    bool primaryHasFocus() const { return primaryHasFocus_; }
    // Records the flag without moving focus or touching the dimming views. Setting it alone
    // therefore changes what primaryHasFocus() answers, not what the person sees.
    void setPrimaryHasFocus(bool f) { primaryHasFocus_ = f; }
    bool overlayGesturesEnabled() const override { return overlayGesturesEnabled_; }
    // Refers to the member itself, so the text changes under the caller when the title is set
    // again, and dies with the controller. Copy it to keep it.
    const std::string& mailDisplayModeButtonTitle() const { return mailDisplayModeButtonTitle_; }
    void setMailDisplayModeButtonTitle(const std::string& title);
    tv::TVImagePtr mailDisplayModeButtonImage() const { return mailDisplayModeButtonImage_; }
    void setMailDisplayModeButtonImage(const tv::TVImagePtr& image) override;
    bool detailDimmed() const { return detailDimmed_; }
    // Also a reference to the live member. Don't change the dimming while looping over it, because
    // adding or removing views can invalidate the iterators; loop over a copy instead.
    const std::vector<tv::TVViewPtr>& detailDimmingViews() const { return detailDimmingViews_; }
    std::shared_ptr<MFPanGestureRecognizer> overlaySwipeRecognizer() const { return overlaySwipeRecognizer_; }
    std::shared_ptr<tv::TVTapGestureRecognizer> overlayTapRecognizer() const { return overlayTapRecognizer_; }
    double panHysteresisHorizontalLocation() const { return panHysteresisHorizontalLocation_; }
    unsigned lastGestureRecognized() const { return lastGestureRecognized_; }

    // Shows or hides the primary pane; the completion hears whether it
    // finished.
    void setPrimaryVisibleAnimatedCompletion(bool visible, bool animated,
                                             std::function<void(bool)> completion = {}) override;
    bool isDetailVisible() const;
    // The dimmed flag and the list of dimming views have getters but no setters, so outside code
    // changes them through behaviour such as this. Keep the two in agreement when editing it.
    void setDetailDimmedAboveViewControllersAnimated(bool dimmed, const std::vector<tv::TVViewControllerPtr>& vcs,
                                                     bool animated);
    void setFocusedViewController(const tv::TVViewControllerPtr& vc) override;
    // The block returns nothing and gets no stop flag, so it cannot end the walk early. A caller
    // looking for one controller has to remember its match and ignore the later ones.
    void iterateNavigationControllersWithBlock(const std::function<void(const tv::TVNavigationControllerPtr&)>& block);
    bool usePadTransferStyle() const;
    void _forceTwoColumnMode();
    void _forceSingleColumnMode();
    void didBecomeActiveSceneActor() override;
    void applicationSceneControllerWillTransitionToTraitCollectionWithTransitionCoordinator(
        tv::TVViewController& sceneController, const tv::TVTraitCollection& traits,
        tv::TVViewControllerTransitionCoordinator& coordinator) override;

    // The overlay layout: not collapsed and not all visible (a tablet in
    // portrait, the primary sliding over the detail).
    bool _isPortrait() const;
    tv::TVViewControllerPtr _mailboxContentViewController() const;
    bool _conversationViewControllerHasReferenceMessage() const;

    // Focus (MFViewControllerAdditions): the split view is the receiver that acts.
    void focusViewControllerSenderAnimated(const tv::TVViewControllerPtr& viewController,
                                           const tv::TVViewControllerPtr& sender, bool animated) override;
    void unfocusViewControllerSenderAnimated(const tv::TVViewControllerPtr& viewController,
                                             const tv::TVViewControllerPtr& sender, bool animated) override;

    // Split view delegate.
    void splitViewControllerWillChangeToDisplayMode(tv::TVSplitViewController& svc,
                                                    tv::TVSplitViewControllerDisplayMode displayMode) override;
    bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
        tv::TVSplitViewController& svc, const tv::TVViewControllerPtr& secondary,
        const tv::TVViewControllerPtr& primary) override;
    tv::TVViewControllerPtr splitViewControllerSeparateSecondaryViewControllerFromPrimaryViewController(
        tv::TVSplitViewController& svc, const tv::TVViewControllerPtr& primary) override;
    // Not marked override, unlike most delegate methods around it, so the compiler won't report a
    // mismatch if a delegate interface declares a similar method with another signature.
    bool _splitViewControllerIsPrimaryVisible(tv::TVSplitViewController& svc) const;
    // Takes primaryVisible from the caller instead of working it out, and is const, so it can
    // decide but cannot reassign this object's members.
    bool _splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewControllerForRestorationOfCollapsedWhileSuspendedWithPrimaryVisible(
        tv::TVSplitViewController& svc, const tv::TVViewControllerPtr& secondary, const tv::TVViewControllerPtr& primary,
        bool primaryVisible) const;
    void _splitViewControllerWillBeginAnimatedTransitionToStateRequest(
        tv::TVSplitViewController& svc, const tv::TVSlidingBarStateRequest& request) override;
    void _splitViewControllerDidEndAnimatedTransitionToStateRequest(
        tv::TVSplitViewController& svc, const tv::TVSlidingBarStateRequest& request) override;
    // Returns nothing: the answers go back through the four pointers, while targetMode is input
    // only.
    void _splitViewControllerWillUpdateDisplayModeButtonItemForTargetModeWithHiddenImageTitleShowsBackButtonIndicator(
        tv::TVSplitViewController& svc, tv::TVSplitViewControllerDisplayMode targetMode, bool* hidden,
        tv::TVImagePtr* image, std::string* title, bool* showsBackButtonIndicator) override;

    // Gesture delegate.
    bool gestureRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer) override;
    bool _gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(const tv::TVGestureRecognizer& recognizer,
                                                                     const tv::TVGestureRecognizer& other) const override;

    // Overlay gestures.
    void _createAndAttachOverlayGestures();
    // Takes the pan type, whereas gestureRecognizerShouldBegin receives the base type. The general
    // method must narrow the recognizer, or use the stored one, before it can ask here.
    bool _swipeRecognizerShouldBegin(MFPanGestureRecognizer& recognizer);
    bool _tapRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer);
    void _swipedBack(MFPanGestureRecognizer& recognizer);
    void _tappedDimmingView(tv::TVGestureRecognizer& recognizer);
    void _slideInOrNavigateBack(MFPanGestureRecognizer& recognizer);

    // TVViewController.
    void viewWillTransitionToSizeWithTransitionCoordinator(tv::TVSize size,
                                                           tv::TVViewControllerTransitionCoordinator& coordinator) override;
    // The previous traits come as a pointer, not a reference, so the type allows null; test it
    // before comparing old and new.
    void traitCollectionDidChange(const tv::TVTraitCollection* previous) override;
    void loadView() override;

private:
    std::shared_ptr<MailSplitViewController> self_();
    void setDimmingViewsHidden_(bool hidden);
    void releasePreferredDisplayMode_();
    // Static, so the result depends on the view and x alone and cannot vary with focus, dimming or
    // a swipe under way.
    static double leadingDistance_(const tv::TVView& view, double x);

    // These three are strong references. If one of the controllers kept a strong reference back to
    // the split view, neither would ever be freed, so a back pointer has to be weak.
    tv::TVMultiColumnViewControllerPtr multiColumnController_;
    std::shared_ptr<MailNavigationController> messageListNavController_;
    std::shared_ptr<MailDetailNavigationController> messageDetailNavController_;
    unsigned numVisibleColumns_ = 1;
    bool primaryAlwaysVisible_ = false;
    // Starts true: until something says otherwise, the primary pane counts as the focused one.
    bool primaryHasFocus_ = true;
    bool overlayGesturesEnabled_ = false;
    std::string mailDisplayModeButtonTitle_;
    tv::TVImagePtr mailDisplayModeButtonImage_;
    bool detailDimmed_ = false;
    // Holds the views strongly, so taking one out of its superview does not free it while it is
    // still listed here.
    std::vector<tv::TVViewPtr> detailDimmingViews_;
    // Null, like the tap recognizer below, until one is assigned, so code that runs early must
    // check before using either.
    std::shared_ptr<MFPanGestureRecognizer> overlaySwipeRecognizer_;
    std::shared_ptr<tv::TVTapGestureRecognizer> overlayTapRecognizer_;
    // Kept as a member because a pan reaches its handler over several calls, and a local variable
    // would be lost between them.
    double panHysteresisHorizontalLocation_ = 0;
    unsigned lastGestureRecognized_ = 0;
};
using MailSplitViewControllerPtr = std::shared_ptr<MailSplitViewController>;

} // namespace tessel::quillon
