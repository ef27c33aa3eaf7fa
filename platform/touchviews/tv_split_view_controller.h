// Split view controllers: two or three columns side by side in a regular
// width, collapsed onto the primary column's navigation stack in a compact
// width and separated again when the width becomes regular. Main thread
// only.
//
// Columns in a regular width, by display mode:
//   all visible      primary | [supplementary |] secondary
//   primary hidden   secondary alone
//   primary overlay  secondary full width, primary (and supplementary)
//                    over its leading edge
//   automatic        all visible when the view is wider than high, else
//                    primary hidden
// Collapsed, only the primary column shows, full size; displayMode() then
// answers all visible.
#pragma once

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view_controller.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {

class TVSplitViewController;

// Posted (object: the split view) when a split view collapses or separates,
// so that which controller shows a detail has changed.
inline constexpr const char* TVViewControllerShowDetailTargetDidChangeNotification =
    "TVViewControllerShowDetailTargetDidChangeNotification";

enum class TVSplitViewControllerDisplayMode { Automatic = 0, PrimaryHidden = 1, AllVisible = 2, PrimaryOverlay = 3 };
// Double column: primary and secondary; triple column: primary,
// supplementary and secondary.
enum class TVSplitViewControllerStyle { DoubleColumn = 1, TripleColumn = 2 };

// A request for the width of the leading (primary) column.
struct TVSlidingBarStateRequest {
    double leadingWidth = 0;
    bool userInitiated = false;
};

class TVSplitViewControllerDelegate {
public:
    virtual ~TVSplitViewControllerDelegate() = default;
    // Before every change of the display mode.
    virtual void splitViewControllerWillChangeToDisplayMode(TVSplitViewController& svc,
                                                            TVSplitViewControllerDisplayMode displayMode) {
        (void)svc; (void)displayMode;
    }
    // True: the delegate handled the collapse (the secondary is not pushed
    // onto the primary's navigation stack).
    virtual bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
        TVSplitViewController& svc, const TVViewControllerPtr& secondary, const TVViewControllerPtr& primary) {
        (void)svc; (void)secondary; (void)primary; return false;
    }
    // The secondary to use after separating; null: the default (the
    // controller the collapse pushed, popped off the primary's stack, or
    // the secondary kept aside).
    virtual TVViewControllerPtr splitViewControllerSeparateSecondaryViewControllerFromPrimaryViewController(
        TVSplitViewController& svc, const TVViewControllerPtr& primary) {
        (void)svc; (void)primary; return nullptr;
    }
};

// Optional answers a delegate may also give (by also deriving from this).
class TVSplitViewControllerDelegatePrivate {
public:
    virtual ~TVSplitViewControllerDelegatePrivate() = default;
    // Lets the delegate change what the display-mode button shows.
    virtual void _splitViewControllerWillUpdateDisplayModeButtonItemForTargetModeWithHiddenImageTitleShowsBackButtonIndicator(
        TVSplitViewController& svc, TVSplitViewControllerDisplayMode targetMode, bool* hidden, TVImagePtr* image,
        std::string* title, bool* showsBackButtonIndicator) {
        (void)svc; (void)targetMode; (void)hidden; (void)image; (void)title; (void)showsBackButtonIndicator;
    }
    // Around a leading width request (setStateRequest).
    virtual void _splitViewControllerWillBeginAnimatedTransitionToStateRequest(TVSplitViewController& svc,
                                                                              const TVSlidingBarStateRequest& request) {
        (void)svc; (void)request;
    }
    virtual void _splitViewControllerDidEndAnimatedTransitionToStateRequest(TVSplitViewController& svc,
                                                                            const TVSlidingBarStateRequest& request) {
        (void)svc; (void)request;
    }
};

class TVSplitViewController : public TVViewController {
public:
    explicit TVSplitViewController(TVSplitViewControllerStyle style = TVSplitViewControllerStyle::DoubleColumn);
    ~TVSplitViewController() override;
    std::string className() const override { return "TVSplitViewController"; }
    TVSplitViewControllerStyle style() const { return style_; }

    // Primary, [supplementary,] secondary. While collapsed this answers the
    // primary alone.
    std::vector<TVViewControllerPtr> viewControllers() const;
    void setViewControllers(const std::vector<TVViewControllerPtr>& vcs);
    TVViewControllerPtr primaryViewController() const { return primary_; }
    TVViewControllerPtr supplementaryViewController() const { return supplementary_; }
    TVViewControllerPtr secondaryViewController() const { return secondary_; }

    std::shared_ptr<TVSplitViewControllerDelegate> delegate() const { return delegate_.lock(); }
    // Not owned.
    void setDelegate(const std::shared_ptr<TVSplitViewControllerDelegate>& d) { delegate_ = d; }

    TVSplitViewControllerDisplayMode preferredDisplayMode() const { return preferredDisplayMode_; }
    void setPreferredDisplayMode(TVSplitViewControllerDisplayMode mode);
    // The mode in effect (never automatic).
    TVSplitViewControllerDisplayMode displayMode() const;
    bool isCollapsed() const { return collapsed_; }
    // Columns side by side in view: 1 to 3 (an overlaid primary does not
    // count).
    int visibleColumnCount() const;

    double preferredPrimaryColumnWidth() const { return preferredPrimaryWidth_; }
    void setPreferredPrimaryColumnWidth(double w);
    double preferredSupplementaryColumnWidth() const { return preferredSupplementaryWidth_; }
    void setPreferredSupplementaryColumnWidth(double w);
    double primaryColumnWidth() const;
    double supplementaryColumnWidth() const;
    // A leading width request: the primary column takes that width.
    void setStateRequest(const TVSlidingBarStateRequest& request);

    bool presentsWithGesture() const { return presentsWithGesture_; }
    void setPresentsWithGesture(bool p) { presentsWithGesture_ = p; }

    // The button that toggles the primary pane; its title and image follow
    // the display mode and the private delegate.
    TVBarButtonItemPtr displayModeButtonItem();
    void _updateDisplayModeButtonItem();

    // Shows `vc` as the secondary: pushed onto the primary's navigation
    // stack when collapsed, otherwise in place of the secondary.
    void showDetailViewControllerSender(const TVViewControllerPtr& vc);

    // TVViewController.
    std::shared_ptr<TVSplitViewController> asSplitViewController() override;
    void loadView() override;
    void traitCollectionDidChange(const TVTraitCollection* previous) override;

    // Collapses or separates as the width's size class says, then lays the
    // columns out in the view's bounds.
    void updateCollapse_();
    void layoutColumns_();

private:
    void collapse_();
    void expand_();
    void setDisplayMode_(TVSplitViewControllerDisplayMode mode);
    TVSplitViewControllerDisplayMode resolve_() const;
    void install_(const TVViewControllerPtr& vc);
    void uninstall_(const TVViewControllerPtr& vc);

    TVSplitViewControllerStyle style_;
    TVViewControllerPtr primary_, supplementary_, secondary_;
    std::weak_ptr<TVSplitViewControllerDelegate> delegate_;
    TVSplitViewControllerDisplayMode preferredDisplayMode_ = TVSplitViewControllerDisplayMode::Automatic;
    TVSplitViewControllerDisplayMode shownMode_ = TVSplitViewControllerDisplayMode::Automatic; // last announced
    bool collapsed_ = false;
    // What the collapse pushed onto the primary's stack (to pop when
    // separating), or the secondary kept aside when nothing was pushed.
    std::vector<TVViewControllerPtr> pushedOnCollapse_;
    TVViewControllerPtr keptAside_;
    double preferredPrimaryWidth_ = 320;
    double preferredSupplementaryWidth_ = 320;
    bool presentsWithGesture_ = true;
    TVBarButtonItemPtr displayModeButton_;
};
using TVSplitViewControllerPtr = std::shared_ptr<TVSplitViewController>;

} // namespace tessel::tv
