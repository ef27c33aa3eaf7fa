// The move screen: a split view whose primary side holds the account list
// and the mailbox picker (side by side when there is room) and whose
// secondary side is the stack of the messages being moved. On a wide
// screen the presenter asks for the push-from-left presentation, and a
// pick flies the stack into the chosen mailbox's row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mail/app/conversation/mf_transfer_screen.h"
#include "mail/app/conversation/transfer_options.h"
#include "mail/app/scenes/transfer/mf_transfer_stack_view_controller.h"
#include "mail/app/scenes/transfer/transfer_navigation_controller.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_multi_column_view_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_transition.h"

namespace tessel::quillon {

// The arc a moved stack flies along: a quadratic curve whose control point
// is the middle of its ends raised by 450 points.
struct TransferFlightPath {
    tv::TVPoint start, control, end;
};
TransferFlightPath transferFlightPath(tv::TVPoint start, tv::TVPoint end);

// The push-from-left presentation: the screen slides in from the leading
// edge over a snapshot of the application's own split view.
struct TransferPushFromLeftGeometry {
    // The moved view's starting x offset (one width towards the leading side).
    double startOffsetX = 0;
    // The edge shadow's horizontal offset (towards the trailing side).
    double shadowOffsetX = 0;
};
TransferPushFromLeftGeometry transferPushFromLeftGeometry(double width, bool rightToLeft);

// The push-from-left presentation's two animators (the scene controller
// answers them as the move screen's transitioning delegate): the screen's
// columns slide in from the leading edge over a snapshot of the
// application's own, and a snapshot of them slides back out.
class MFTransferSplitViewPresentationAnimationController : public tv::TVViewControllerAnimatedTransitioning {
public:
    double transitionDuration(tv::TVViewControllerContextTransitioning*) override { return 0.3; }
    void animateTransition(tv::TVViewControllerContextTransitioning& context) override;
};
class MFTransferSplitViewDismissalAnimationController : public tv::TVViewControllerAnimatedTransitioning {
public:
    double transitionDuration(tv::TVViewControllerContextTransitioning*) override { return 0.3; }
    void animateTransition(tv::TVViewControllerContextTransitioning& context) override;
};

// The move screen the list and the conversation view ask for
// (conversation/mf_transfer_screen.h).
class MFTransferSplitViewController : public MFTransferScreen,
                                      public tv::TVSplitViewControllerDelegate,
                                      public tv::TVMultiColumnViewControllerDelegate,
                                      public TransferMailboxPickerAnimationDelegate {
public:
    static std::shared_ptr<MFTransferSplitViewController> initWithMessagesOptions(std::vector<mail::MFMailMessageRef> messages,
                                                                                  uint64_t options);
    static std::shared_ptr<MFTransferSplitViewController> initWithMessages(std::vector<mail::MFMailMessageRef> messages) {
        return initWithMessagesOptions(std::move(messages), 0);
    }
    std::string className() const override { return "MFTransferSplitViewController"; }
    // Makes these the stack and the move screen of the list and the
    // conversation view: at start-up, and in every mail test program.
    static void installForTransferScreens();
    // The application's split view, the multi-column controller of its
    // primary column, whose widths the screen takes and whose column count
    // it follows, and its detail navigation, whose top view a message flies
    // from. The shell installs the source at start; while nothing is
    // installed (or the application has no split view) there is none: the
    // screen keeps its own widths and no message flies.
    struct ApplicationSplitView {
        std::shared_ptr<tv::TVSplitViewController> splitView;
        tv::TVMultiColumnViewControllerPtr multiColumnController;
        tv::TVNavigationControllerPtr detailNavigationController;
    };
    using ApplicationSplitViewSource = std::function<ApplicationSplitView()>;
    static void setApplicationSplitViewSource(ApplicationSplitViewSource source);
    static ApplicationSplitView applicationSplitView();

    const std::vector<mail::MFMailMessageRef>& messages() const { return messages_; }
    uint64_t options() const { return options_; }
    const std::shared_ptr<TransferNavigationController>& transferNavigationController();
    void setTransferNavigationController(std::shared_ptr<TransferNavigationController> nav) { navigation_ = std::move(nav); }
    std::shared_ptr<TransferMailboxPickerController> mailboxPicker() { return transferNavigationController()->mailboxPickerController(); }
    const std::shared_ptr<MFTransferStackViewController>& stackViewController();
    void setStackViewController(std::shared_ptr<MFTransferStackViewController> stack) { stack_ = std::move(stack); }
    std::shared_ptr<MFTransferStack> transferStack() override { return stackViewController(); }
    // A stack of another kind than ours is none: the screen makes its own.
    void setTransferStack(std::shared_ptr<MFTransferStack> stack) override {
        setStackViewController(std::dynamic_pointer_cast<MFTransferStackViewController>(stack));
    }
    void setMailboxPrediction(std::shared_ptr<MFMailboxPrediction> prediction) override {
        transferNavigationController()->setMailboxPrediction(std::move(prediction));
    }
    void setOnSelectMailbox(SelectMailboxHandler handler) override {
        transferNavigationController()->setOnSelectMailbox(std::move(handler));
    }
    void setOnFinish(std::function<void(bool animated)> handler) override {
        transferNavigationController()->setOnFinish(std::move(handler));
    }
    const tv::TVMultiColumnViewControllerPtr& multiColumnController() const { return multiColumn_; }
    void setMultiColumnController(tv::TVMultiColumnViewControllerPtr controller) { multiColumn_ = std::move(controller); }
    const tv::TVNavigationControllerPtr& stackNavigationController() const { return stackNavigation_; }
    bool usePushFromLeftPresentation() const { return pushFromLeft_; }
    // On: the application scene controller runs the presentation, as this
    // controller's transitioning delegate.
    void setUsePushFromLeftPresentation(bool push) override;
    bool receivedFirstNumColumnChange() const { return receivedFirstNumColumnChange_; }
    void setReceivedFirstNumColumnChange(bool received) { receivedFirstNumColumnChange_ = received; }

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillTransitionToSizeWithTransitionCoordinator(tv::TVSize size, tv::TVViewControllerTransitionCoordinator& coordinator) override;

    // Split view delegate.
    void splitViewControllerWillChangeToDisplayMode(tv::TVSplitViewController&, tv::TVSplitViewControllerDisplayMode) override;
    bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(tv::TVSplitViewController&,
                                                                                     const tv::TVViewControllerPtr&,
                                                                                     const tv::TVViewControllerPtr&) override {
        return true;
    }
    tv::TVViewControllerPtr splitViewControllerSeparateSecondaryViewControllerFromPrimaryViewController(
        tv::TVSplitViewController&, const tv::TVViewControllerPtr&) override {
        return stackNavigation_;
    }
    // Multi-column delegate.
    void multiColumnViewControllerWillShowColumns(tv::TVMultiColumnViewController&, unsigned columns) override;
    // Picker animations.
    bool transferMailboxPickerControllerAnimateMessageToPointInView(TransferMailboxPickerController&, tv::TVPoint point,
                                                                    const tv::TVViewPtr& view, std::function<void()> didFinish) override;
    bool transferMailboxPickerControllerAnimateMessageToThumbnailFrameInView(TransferMailboxPickerController&, const tv::TVRect& frame,
                                                                             const tv::TVViewPtr& view,
                                                                             std::function<void()> completion) override;
    tv::TVViewPtr transferMailboxPickerControllerViewForMessage(TransferMailboxPickerController&,
                                                                const mail::MFMailMessageRef&) override;

private:
    MFTransferSplitViewController() = default;
    void ensurePrimaryViewControllerIsVisibleAnimated(bool animated);

    std::vector<mail::MFMailMessageRef> messages_;
    uint64_t options_ = 0;
    std::shared_ptr<TransferNavigationController> navigation_;
    std::shared_ptr<MFTransferStackViewController> stack_;
    tv::TVNavigationControllerPtr stackNavigation_;
    tv::TVMultiColumnViewControllerPtr multiColumn_;
    bool pushFromLeft_ = false;
    bool receivedFirstNumColumnChange_ = false;
};

} // namespace tessel::quillon
