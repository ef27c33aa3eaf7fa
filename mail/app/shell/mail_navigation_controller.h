// The two navigation controllers of the mail browser: the list one
// (mailbox list, then message list) and the detail one (conversation views),
// and the delegate of the list one, which tells the rest of the
// application what it is about to show. Main thread only.
#pragma once

#include "mail/app/model/mail_navigation_notifications.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "mail/app/list/mail_list_app_hooks.h"

#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_image_picker_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"

#include <map>
#include <memory>
#include <string>

namespace tessel::quillon {

// The view controllers a navigation notification names. The notification's
// user info carries them as numbers holding their addresses (the values of
// the notification centre cannot hold objects); the poster keeps this record
// for observers that want the objects: mf_lastNavigationNotification().
struct MailNavigationNotificationInfo {
    tv::TVViewControllerPtr newViewController;
    tv::TVViewControllerPtr previousViewController;   // null when none
    bool animated = false;
};
const MailNavigationNotificationInfo& mf_lastNavigationNotification();

class MailNavigationController : public tv::TVNavigationController,
                                 public MFViewControllerAdditions,
                                 public tv::TVImagePickerControllerDelegate {
public:
    MailNavigationController();
    ~MailNavigationController() override;
    std::string className() const override { return "MailNavigationController"; }

    // Both run the common set-up.
    std::shared_ptr<MailNavigationController> initWithRootViewController(const tv::TVViewControllerPtr& root);
    std::shared_ptr<MailNavigationController> initWithNavigationBarClassToolbarClass(NavigationBarFactory bar,
                                                                                     ToolbarFactory toolbar);

    bool shouldAutorotate() const override;
    bool _viewControllerUnderlapsStatusBar() const { return true; }
    bool _willPerformCustomNavigationTransitionForPop() const override;
    bool _willPerformCustomNavigationTransitionForPush() const override;
    bool _shouldCrossFadeNavigationBar() const override;
    void viewDidAppear(bool animated) override;
    void doubleTappedNavbar(tv::TVGestureRecognizer& recognizer);
    // The picked media: "UIImagePickerControllerOriginalImage" → image.
    void imagePickerControllerDidFinishPickingMediaWithInfo(tv::TVImagePickerController& picker,
                                                            const std::map<std::string, tv::TVImagePtr>& info) override;
    std::shared_ptr<tv::TVTapGestureRecognizer> navbarDoubleTapRecognizer() const { return navbarDoubleTapRecognizer_; }

private:
    void commonSetUp_();
    std::shared_ptr<tv::TVTapGestureRecognizer> navbarDoubleTapRecognizer_;
};
using MailNavigationControllerPtr = std::shared_ptr<MailNavigationController>;

class MailDetailNavigationController : public tv::TVNavigationController,
                                       public tv::TVNavigationControllerDelegate,
                                       public MFViewControllerAdditions,
                                       public MFMessageListDetailColumn {
public:
    MailDetailNavigationController();
    ~MailDetailNavigationController() override;
    std::string className() const override { return "MailDetailNavigationController"; }

    std::shared_ptr<MailDetailNavigationController> init();
    std::shared_ptr<MailDetailNavigationController> initWithRootViewController(const tv::TVViewControllerPtr& root);
    std::shared_ptr<MailDetailNavigationController> initWithNavigationBarClassToolbarClass(NavigationBarFactory bar,
                                                                                           ToolbarFactory toolbar);

    tv::TVViewControllerPtr topMostConversationViewController() const;
    tv::TVViewControllerPtr bottomMostConversationViewController() const override;
    tv::TVViewControllerPtr _findConversationViewControllerStartingFromTopOfStack(bool fromTop) const;
    bool containsTransferStackViewController() const override;
    // The remembered display mode of the enclosing split view, else its
    // current one (0 without a split view).
    int64_t ancestorSplitViewControllerDisplayMode() const;
    bool isPerformingCustomTransition() const { return isPerformingCustomTransition_; }
    void setIsPerformingCustomTransition(bool p) { isPerformingCustomTransition_ = p; }

    // Navigation delegate (its own): between two conversation views on a
    // tablet, the conversation's own push and pop.
    std::shared_ptr<tv::TVViewControllerAnimatedTransitioning>
    navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
        tv::TVNavigationController& nav, tv::TVNavigationControllerOperation op, const tv::TVViewControllerPtr& from,
        const tv::TVViewControllerPtr& to) override;
    std::shared_ptr<tv::TVViewControllerInteractiveTransitioning> navigationControllerInteractionControllerForAnimationController(
        tv::TVNavigationController& nav,
        const std::shared_ptr<tv::TVViewControllerAnimatedTransitioning>& animationController) override;
    void navigationControllerWillShowViewControllerAnimated(tv::TVNavigationController& nav,
                                                            const tv::TVViewControllerPtr& vc, bool animated) override;
    void navigationControllerDidShowViewControllerAnimated(tv::TVNavigationController& nav,
                                                           const tv::TVViewControllerPtr& vc, bool animated) override;
    bool _willPerformCustomNavigationTransitionForPop() const override;
    bool _willPerformCustomNavigationTransitionForPush() const override;
    bool _shouldCrossFadeNavigationBar() const override;

    void traitCollectionDidChange(const tv::TVTraitCollection* previous) override;
    void viewWillTransitionToSizeWithTransitionCoordinator(tv::TVSize size,
                                                           tv::TVViewControllerTransitionCoordinator& coordinator) override;
    void didMoveToParentViewController(tv::TVViewController* parent) override;

private:
    void commonSetUp_();
    void updateBarHiding_();
    int64_t rememberedDisplayMode_ = 0;
    bool isPerformingCustomTransition_ = false;
};
using MailDetailNavigationControllerPtr = std::shared_ptr<MailDetailNavigationController>;

// The delegate of the list navigation controller (the application owns one).
class MailNavigationControllerDelegate : public tv::TVNavigationControllerDelegate {
public:
    void navigationControllerWillShowViewControllerAnimated(tv::TVNavigationController& nav,
                                                            const tv::TVViewControllerPtr& vc, bool animated) override;
    void navigationControllerDidShowViewControllerAnimated(tv::TVNavigationController& nav,
                                                           const tv::TVViewControllerPtr& vc, bool animated) override;
};

} // namespace tessel::quillon
