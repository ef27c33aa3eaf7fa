// The application object as the card stack's scene delegate: which cards
// may be purged, how a purged compose card is rebuilt from its autosave,
// card widths, and the autosaving lock around state flushes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "platform/primlib/error.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_trait_collection.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MailAppController;
class ComposeNavigationController;

// What the card width depends on.
struct MFCardWidthInputs {
    tv::TVUserInterfaceIdiom idiom = tv::TVUserInterfaceIdiom::Phone;
    tv::TVUserInterfaceSizeClass horizontalSizeClass = tv::TVUserInterfaceSizeClass::Compact;
    double frameWidth = 0;           // the card view's frame width
    double boundsWidth = 0;          // the card view's bounds width
    bool allColumnsVisible = false;  // remembered split view display mode is all visible
    double messageListColumnWidth = 0;
    double screenWidth = 0;          // screen bounds width
    double applicationFrameWidth = 0;
};
double MFPreferredCardWidth(const MFCardWidthInputs& in);

// The resurrection identifier of a compose card, autosaving it first when
// the autosave is stale and the card dirty. Waits at most `timeout`.
std::optional<std::string> MFResurrectionIdentifierForComposeCard(
    ComposeNavigationController& card, std::chrono::system_clock::time_point now,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

class MailAppSceneDelegate : public MFApplicationSceneDelegate {
public:
    void applicationSceneControllerDidMakeViewControllerActive(MFApplicationSceneController& sceneController,
                                                               const tv::TVViewControllerPtr& viewController) override;
    void applicationSceneControllerDidWithdrawActiveViewController(MFApplicationSceneController& sceneController,
                                                                   const tv::TVViewControllerPtr& viewController) override;
    void applicationSceneControllerDidCloseViewController(MFApplicationSceneController& sceneController,
                                                          const tv::TVViewControllerPtr& viewController) override;
    void applicationSceneControllerDidClosePurgedViewControllerWithResurrectionIdentifier(
        MFApplicationSceneController& sceneController, const std::optional<std::string>& identifier) override;
    std::optional<double> applicationSceneControllerPreferredWidthForViewController(MFApplicationSceneController& sceneController,
                                                                     const tv::TVViewControllerPtr& viewController) override;
    void applicationSceneControllerWillBeginFlushingRestorableStateToDisk(
        MFApplicationSceneController& sceneController) override;
    void applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(
        MFApplicationSceneController& sceneController, const prim::Ref<prim::Error>& error) override;
    bool supportsActorPurgingAndResurrection() const override { return true; }
    bool shouldPurgeActorViewController(const tv::TVViewControllerPtr& viewController) override;
    std::optional<std::string> resurrectionIdentifierForPurgingActorViewController(
        const tv::TVViewControllerPtr& viewController) override;
    void applicationSceneControllerDidPurgeActorViewControllerWithResurrectionIdentifier(
        MFApplicationSceneController& sceneController, const std::optional<std::string>& identifier) override;
    tv::TVViewControllerPtr actorViewControllerForResurrectionIdentifier(const std::string& identifier) override;
    std::shared_ptr<tv::TVView> dummyViewWithFrameForResurrectionIdentifier(
        const tv::TVRect& frame, const std::optional<std::string>& identifier) override;
    double applicationSceneControllerStatusBarOverlap(MFApplicationSceneController& sceneController) override;
    double applicationSceneControllerMessageListToolbarHeight(MFApplicationSceneController& sceneController) override;
    bool applicationSceneControllerSplitViewIsCollapsed(MFApplicationSceneController& sceneController) override;

private:
    MailAppController& app();
};

} // namespace tessel::quillon
