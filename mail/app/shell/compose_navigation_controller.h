// ComposeNavigationController: the compose card. It holds one compose
// controller and is presented by the card stack over the mail browser (or,
// in the compose service, inside a remote view).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/scenes/cards/mf_actor_item.h"
#include "mail/app/scenes/cards/mf_card_withdrawal_gestures.h"
#include "platform/composesheet/mf_compose_sheet_view.h"
#include "platform/composesheet/mf_mail_compose_controller.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

// The navigation bar of a compose card: a grabber over the title, and bar
// buttons hidden while the card is withdrawn into the stack.
class MFComposeNavigationBar : public tv::TVNavigationBar {
public:
    MFComposeNavigationBar() = default;
    // Makes the bar and its grabber.
    static std::shared_ptr<MFComposeNavigationBar> initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "MFComposeNavigationBar"; }

    void layoutSubviews() override;
    void setDocked(bool docked) { setDockedAnimated(docked, false); }
    void setDockedAnimated(bool docked, bool animated);
    bool isDocked() const { return docked_; }
    bool isGrabberHidden() const { return grabberHidden_; }
    void setGrabberHidden(bool hidden) { grabberHidden_ = hidden; }
    const std::shared_ptr<tv::TVView>& grabber() const { return grabber_; }
    void setGrabber(std::shared_ptr<tv::TVView> g) { grabber_ = std::move(g); }
    // The compact (minibar) form hides the grabber.
    bool isCompact() const { return compact_; }
    void setCompact(bool c) { compact_ = c; setNeedsLayout(); }

    void touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesCancelled(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void _setGrabberHighlightedAnimated(bool highlighted, bool animated);

    // The views the bar shows for its top item's bar button items (made on
    // layout), so they can be faded while docked.
    const std::vector<std::shared_ptr<tv::TVView>>& leftItemViews() const { return leftViews_; }
    const std::vector<std::shared_ptr<tv::TVView>>& rightItemViews() const { return rightViews_; }

private:
    void syncItemViews_();
    std::shared_ptr<tv::TVView> grabber_;
    bool docked_ = false;
    bool grabberHidden_ = false;
    bool compact_ = false;
    std::vector<std::shared_ptr<tv::TVView>> leftViews_, rightViews_;
};

// The title view of a compose card; with a subtitle the grabber makes way.
class MFComposeTitleView : public tv::TVView {
public:
    std::string className() const override { return "MFComposeTitleView"; }
    const std::string& subtitle() const { return subtitle_; }
    void setSubtitle(std::string s) { subtitle_ = std::move(s); }

private:
    std::string subtitle_;
};

// The compose controller's view inside the card: the compose sheet's
// fields (To, Cc/Bcc, Subject, the body) fill it.
class MFMailComposeView : public tv::TVView {
public:
    static std::shared_ptr<MFMailComposeView> initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "MFMailComposeView"; }
    const std::shared_ptr<compose::MFComposeSheetView>& sheetView() const { return sheetView_; }
    void layoutSubviews() override;
    void setIsForEditing(bool e) { forEditing_ = e; }
    bool isForEditing() const { return forEditing_; }
    void setScrollsToTop(bool s) { scrollsToTop_ = s; }
    bool scrollsToTop() const { return scrollsToTop_; }
    bool isLoading() const { return loading_; }
    void setLoading(bool l) { loading_ = l; }
    void composeViewDidAppear() { appeared_ = true; }
    void composeViewWillDisappear() { appeared_ = false; }
    bool hasAppeared() const { return appeared_; }
    void scrollToTopAnimated(bool animated) { (void)animated; ++scrollToTopCount_; }
    int scrollToTopCount() const { return scrollToTopCount_; }

private:
    std::shared_ptr<compose::MFComposeSheetView> sheetView_;
    bool forEditing_ = false;
    bool scrollsToTop_ = true;
    bool loading_ = false;
    bool appeared_ = false;
    int scrollToTopCount_ = 0;
};

// The view controller of the compose controller: the only controller of
// the card's stack. Its title is the compose controller's title, and
// follows it as the fields change.
class MFMailComposeViewController : public tv::TVViewController {
public:
    explicit MFMailComposeViewController(std::shared_ptr<compose::MFMailComposeController> controller);
    ~MFMailComposeViewController() override;
    std::string className() const override { return "MFMailComposeViewController"; }
    void loadView() override;
    const std::shared_ptr<compose::MFMailComposeController>& mailComposeController() const { return controller_; }
    std::shared_ptr<MFMailComposeView> composeView();

    // The bar's Send item, enabled while the message has a recipient.
    const tv::TVBarButtonItemPtr& sendButtonItem() const { return sendItem_; }

private:
    void updateSendButton_();

    std::shared_ptr<compose::MFMailComposeController> controller_;
    uint64_t titleObserver_ = 0;
    tv::TVBarButtonItemPtr sendItem_;
};

class ComposeNavigationController : public tv::TVNavigationController,
                                    public tv::TVNavigationControllerDelegate,
                                    public MFApplicationSceneActor,
                                    public MFWithdrawalGestureActor {
public:
    using PlaceholderHandler = std::function<void(const prim::Ref<prim::Value>& result)>;

    ComposeNavigationController() = default;
    std::string className() const override { return "ComposeNavigationController"; }

    static std::shared_ptr<ComposeNavigationController> initWithComposition(
        std::shared_ptr<compose::MFMailCompositionContext> context);
    // Null when the compose controller could not be made.
    static std::shared_ptr<ComposeNavigationController> initWithCompositionMailComposeControllerOptions(
        std::shared_ptr<compose::MFMailCompositionContext> context, int64_t options);

    // Whether cards of this process live inside the mail application (its
    // own bar and delegate) or in the compose service (platform bar).
    static void setHostedInMailApplication(bool inside);
    static bool isHostedInMailApplication();

    // Inside the mail application only the card itself may be its delegate.
    void setDelegate(const std::shared_ptr<tv::TVNavigationControllerDelegate>& delegate);

    // Loads the compose controller's view before the card's own.
    void loadView() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() const override;

    std::shared_ptr<compose::MFMailComposeViewControllerDelegate> mailComposeDelegate() const;
    void setMailComposeDelegate(const std::shared_ptr<compose::MFMailComposeViewControllerDelegate>& delegate);

    void setContentVisible(bool visible);
    void setInitialTitle(std::string title);
    void _setCompositionContext(std::shared_ptr<compose::MFMailCompositionContext> context);
    bool isDirty() const;
    compose::MFComposeResolution resolution() const;
    // The handler gets the identifier, empty when nothing could be saved.
    void autosaveWithHandler(const std::function<void(const std::string& identifier)>& handler);
    void scrollToTopAnimated(bool animated);

    const std::shared_ptr<compose::MFMailComposeController>& _mailComposeController() const { return composeController_; }
    std::shared_ptr<MFMailComposeView> _mailComposeView();
    const std::shared_ptr<MFMailComposeViewController>& composeViewController() const { return composeViewController_; }

    // Zero rectangle when there is no compose controller or attachment.
    tv::TVRect frameForAttachmentWithIdentifier(const std::string& identifier);
    void recoverAutosavedMessageWithIdentifier(const std::string& identifier);
    static bool hasAutosavedMessageWithIdentifier(const std::string& identifier);
    static bool removeAutosavedMessageWithIdentifier(const std::string& identifier);
    void setTopBarDockedAnimated(bool docked, bool animated);
    bool isTopBarDocked() const;

    // Autosave bookkeeping the card stack's resurrection needs.
    std::optional<std::chrono::system_clock::time_point> lastAutosaveDate() const { return lastAutosaveDate_; }
    // Valid while the fields are unchanged since the last autosave and the
    // store still holds it.
    bool autosaveIsValid() const;
    std::optional<std::string> autosaveIdentifier() const;

    // The compose framework has no placeholder serialisation in this
    // process; handlers receive nothing.
    void serializedPlaceholderForFileNameFileSizeMimeTypeContentIDWithHandler(
        const std::string& fileName, int64_t fileSize, const std::string& mimeType, const std::string& contentID,
        PlaceholderHandler handler);
    void serializedPlaceholderForDataFileNameMimeTypeContentIDWithHandler(
        const std::vector<uint8_t>& data, const std::string& fileName, const std::string& mimeType,
        const std::string& contentID, PlaceholderHandler handler);
    void serializedPlaceholderForURLMimeTypeContentIDWithHandler(const std::string& url, const std::string& mimeType,
                                                                const std::string& contentID,
                                                                PlaceholderHandler handler);
    void securityScopeForURLWithHandler(const std::string& url, PlaceholderHandler handler);

    // UI customisation data a host application sends (kept as given).
    void mf_setDataForUICustomization(prim::Ref<prim::Value> data) { uiCustomization_ = std::move(data); }
    const prim::Ref<prim::Value>& uiCustomizationData() const { return uiCustomization_; }

    // Scene actor (the card stack calls these on the cards).
    void prepareToBeWithdrawnAsActiveSceneActor() override;
    void willBecomeActiveSceneActor() override;
    std::optional<std::string> localizedIdentificationString() const override;
    std::optional<tv::TVRect> withdrawalGestureEngagementRect() const override;
    std::optional<std::vector<tv::TVRect>> withdrawalGestureExclusionRects() const override;

private:
    void setUp_(std::shared_ptr<compose::MFMailComposeController> controller);
    std::string fieldsSnapshot_() const;

    std::shared_ptr<compose::MFMailComposeController> composeController_;
    std::shared_ptr<MFMailComposeViewController> composeViewController_;
    // The delegate is held here too: the compose controller holds it weakly.
    std::shared_ptr<compose::MFMailComposeViewControllerDelegate> mailComposeDelegate_;
    bool insideMail_ = true;
    std::optional<std::chrono::system_clock::time_point> lastAutosaveDate_;
    std::string autosavedFields_;
    prim::Ref<prim::Value> uiCustomization_;
};

} // namespace tessel::quillon
