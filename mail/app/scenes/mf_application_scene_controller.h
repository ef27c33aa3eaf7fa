// The card stack: the root view controller that shows the primary view
// controller (the split view) and the compose cards above it. One card is
// active (in front) or none; the others are withdrawn into the stack.
// Inactive cards may be purged (released, keeping a resurrection
// identifier) and brought back through the scene delegate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFApplicationSceneController;

inline constexpr const char* kMFApplicationSceneOptionTransitionTypeKey = "MFApplicationSceneOptionTransitionTypeKey";
inline constexpr const char* kMFApplicationSceneOptionTransitionTypeSlideUp = "MFApplicationSceneOptionTransitionTypeSlideUp";
inline constexpr const char* kMFApplicationSceneOptionTransitionTypeCrossfade =
    "MFApplicationSceneOptionTransitionTypeCrossfade";
// Keys of the restoration dictionary.
inline constexpr const char* kMFApplicationSceneActorItemsKey = "actorItems";
inline constexpr const char* kMFApplicationSceneActiveActorItemKey = "activeActorItem";
inline constexpr const char* kMFApplicationSceneErrorDomain = "appSceneError";
inline constexpr int64_t kMFApplicationSceneErrorMissingResurrectionIdentifier = -103;
// Seconds between automatic purges.
inline constexpr double kMFApplicationScenePurgeInterval = 30.0;

// How a card leaves the screen.
enum class MFApplicationSceneTransition { Slide, SlideUp, Crossfade };

// The scene delegate (the application object). Every method is optional:
// the defaults answer as a delegate that implements none of them.
class MFApplicationSceneDelegate {
public:
    virtual ~MFApplicationSceneDelegate() = default;
    virtual void applicationSceneControllerDidMakeViewControllerActive(MFApplicationSceneController&,
                                                                       const tv::TVViewControllerPtr&) {}
    virtual void applicationSceneControllerDidWithdrawActiveViewController(MFApplicationSceneController&,
                                                                           const tv::TVViewControllerPtr&) {}
    virtual void applicationSceneControllerDidCloseViewController(MFApplicationSceneController&,
                                                                  const tv::TVViewControllerPtr&) {}
    virtual void applicationSceneControllerDidClosePurgedViewControllerWithResurrectionIdentifier(
        MFApplicationSceneController&, const std::optional<std::string>&) {}
    // None: the card keeps its own width.
    virtual std::optional<double> applicationSceneControllerPreferredWidthForViewController(
        MFApplicationSceneController&, const tv::TVViewControllerPtr&) {
        return std::nullopt;
    }
    virtual void applicationSceneControllerWillBeginFlushingRestorableStateToDisk(MFApplicationSceneController&) {}
    virtual void applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(
        MFApplicationSceneController&, const prim::Ref<prim::Error>&) {}

    // Purging and resurrection: a delegate that answers true here
    // implements the five methods below.
    virtual bool supportsActorPurgingAndResurrection() const { return false; }
    virtual bool shouldPurgeActorViewController(const tv::TVViewControllerPtr&) { return false; }
    virtual std::optional<std::string> resurrectionIdentifierForPurgingActorViewController(
        const tv::TVViewControllerPtr&) {
        return std::nullopt;
    }
    virtual void applicationSceneControllerDidPurgeActorViewControllerWithResurrectionIdentifier(
        MFApplicationSceneController&, const std::optional<std::string>&) {}
    virtual tv::TVViewControllerPtr actorViewControllerForResurrectionIdentifier(const std::string&) { return nullptr; }
    virtual std::shared_ptr<tv::TVView> dummyViewWithFrameForResurrectionIdentifier(const tv::TVRect&,
                                                                                   const std::optional<std::string>&) {
        return nullptr;
    }
};

// Where the restoration dictionary is kept (the application's metadata
// store). Without one the controller keeps it in memory.
class MFSceneRestorationStore {
public:
    virtual ~MFSceneRestorationStore() = default;
    virtual prim::Ref<prim::Dictionary> sceneRestorationDictionary() = 0;
    virtual void setSceneRestorationDictionary(const prim::Ref<prim::Dictionary>& dictionary) = 0;
    virtual void save() {}
};

class MFApplicationSceneController : public tv::TVViewController {
public:
    // One card of the stack. A purged card has no view controller.
    struct ActorItem {
        tv::TVViewControllerPtr viewController;
        std::optional<std::string> resurrectionIdentifier;
        std::shared_ptr<tv::TVView> snapshotView; // a purged card's placeholder
        uint64_t serial = 0;                       // stable while the card lives
        bool purged() const { return viewController == nullptr; }
    };

    static std::shared_ptr<MFApplicationSceneController> initWithPrimaryViewController(
        const tv::TVViewControllerPtr& primaryViewController);
    ~MFApplicationSceneController() override;
    std::string className() const override { return "MFApplicationSceneController"; }

    // Not retained.
    void setSceneDelegate(const std::shared_ptr<MFApplicationSceneDelegate>& delegate);
    std::shared_ptr<MFApplicationSceneDelegate> sceneDelegate() const { return delegate_.lock(); }
    void setRestorationStore(const std::shared_ptr<MFSceneRestorationStore>& store) { store_ = store; }

    const tv::TVViewControllerPtr& primaryViewController() const { return primary_; }
    // The card in front, else the primary view controller.
    tv::TVViewControllerPtr activeViewController() const;
    // The view controllers of the cards in memory, in stack order.
    std::vector<tv::TVViewControllerPtr> actorViewControllers() const;
    const std::vector<ActorItem>& actorItems() const { return items_; }
    // Index of the active card in actorItems(), none when no card is in front.
    std::optional<size_t> activeActorIndex() const { return active_; }

    void presentModalViewControllerAnimated(const tv::TVViewControllerPtr& viewController, bool animated);
    void dismissViewControllerAnimated(const tv::TVViewControllerPtr& viewController, bool animated) {
        dismissViewControllerAnimatedOptions(viewController, animated, nullptr);
    }
    void dismissViewControllerAnimatedOptions(const tv::TVViewControllerPtr& viewController, bool animated,
                                              const prim::Ref<prim::Dictionary>& options);
    // The transition the last dismissal used (tests).
    MFApplicationSceneTransition lastDismissTransition() const { return lastTransition_; }
    void withdrawActiveViewControllerAnimated(bool animated);
    // Brings a withdrawn card to the front (resurrecting it when purged).
    void makeActorItemActiveAtIndex(size_t index, bool animated);

    void setAutomaticallyPurgesInactiveActors(bool purges);
    bool automaticallyPurgesInactiveActors() const { return purgeTimer_ != nullptr; }
    // The automatic purge: inactive cards the delegate allows.
    void purgeInactiveActorViewControllers();
    // Every card except the active one, then lays out the cards.
    void forciblyPurgeAllInactiveActorViewControllers();

    // Whether the wallpaper shows behind the cards (while a list is edited).
    // No wallpaper artwork is installed: the flag is kept and the background
    // stays plain.
    void setShowWallpaperBackground(bool show);
    bool showsWallpaperBackground() const { return showWallpaper_; }

    void flushRestorableStateToDisk();
    bool restoreStateFromDiskWithPrePresentationHandler(const std::function<void()>& handler);

    void loadView() override;
    void viewDidLayoutSubviews() override;
    void layoutActors();

private:
    explicit MFApplicationSceneController(tv::TVViewControllerPtr primary);
    bool delegateSupportsPurging() const;
    void purgeItemAtIndex(size_t index);
    bool resurrectItemAtIndex(size_t index);
    void attachCard(const tv::TVViewControllerPtr& viewController);
    void detachCard(const tv::TVViewControllerPtr& viewController);
    std::optional<size_t> indexOfViewController(const tv::TVViewControllerPtr& viewController) const;
    std::optional<size_t> indexOfSerial(uint64_t serial) const;
    prim::Ref<prim::Dictionary> storedDictionary();
    void storeDictionary(const prim::Ref<prim::Dictionary>& dictionary);
    prim::Ref<prim::Dictionary> restorationDictionary(prim::Ref<prim::Error>* error);

    tv::TVViewControllerPtr primary_;
    bool showWallpaper_ = false;
    std::weak_ptr<MFApplicationSceneDelegate> delegate_;
    std::shared_ptr<MFSceneRestorationStore> store_;
    prim::Ref<prim::Dictionary> memoryStore_;
    std::vector<ActorItem> items_;
    std::optional<size_t> active_;
    uint64_t nextSerial_ = 1;
    dispatch::SourcePtr purgeTimer_;
    MFApplicationSceneTransition lastTransition_ = MFApplicationSceneTransition::Slide;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
using MFApplicationSceneControllerRef = std::shared_ptr<MFApplicationSceneController>;

} // namespace tessel::quillon
