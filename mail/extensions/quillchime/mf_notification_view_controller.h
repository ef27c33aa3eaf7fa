// Quillchime's principal class: the content of an expanded new-mail
// notification. It asks the mail application for a picture of the message
// the notification names, shows it (with a white fade at the bottom when the
// picture was cut at its largest height), a loading view while it waits,
// and a short error text on any failure. All of it on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/content/mf_gradient_view.h"
#include "mail/app/services/exported/mf_message_screenshot_configuration.h"
#include "mail/extensions/common/mf_snapshot_client.h"
#include "platform/alertcenterpanels/acp_notification_content.h"
#include "platform/log/log.h"
#include "platform/composesheet/mf_message_content_loading_view.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

// The message a notification names: the text under the message reference
// (the context keys are the application's own, MFMailBulletinContext...),
// else, when it is missing or not a text, the request's identifier; as a
// URL when it reads as one, none otherwise.
std::optional<std::string> MFMessageReferenceURLForNotification(const acp::ACPNotification& notification);

class MFNotificationViewController final : public acp::ACPNotificationContentExtension {
public:
    std::string className() const override { return "MFNotificationViewController"; }
    static const log::Logger& log();

    void viewDidLoad() override;
    void didReceiveNotification(const acp::ACPNotification& notification) override;
    void viewWillTransitionToSizeWithTransitionCoordinator(tv::TVSize size,
                                                           tv::TVViewControllerTransitionCoordinator& coordinator) override;
    // A request is out and no error recorded (a broken connection answers
    // none of them).
    bool isLoadingContent() const override { return requestsInFlight_ > 0 && !error_; }

    // The first failure; the same error again changes nothing.
    void setError(const prim::Ref<prim::Error>& error);
    const prim::Ref<prim::Error>& error() const { return error_; }
    void displayScreenshotView();
    void _loadImageForMessageURL(const std::optional<std::string>& url);
    MFMessageScreenshotConfiguration _screenshotConfigurationWithMaxSnapshotSize(tv::TVSize size) const;
    std::shared_ptr<tv::TVImageView> _viewToPresentFromScreenshot(const std::shared_ptr<tv::TVImage>& image);
    void _setProgressUIVisible(bool visible);
    std::shared_ptr<tv::TVLabel> _errorLabel() const;

    double maxHeight() const { return maxHeight_; }
    tv::TVEdgeInsets minMargins() const { return minMargins_; }
    const std::optional<std::string>& messageReferenceURL() const { return messageReferenceURL_; }
    const std::shared_ptr<tv::TVView>& currentViewToDisplay() const { return currentViewToDisplay_; }
    const std::shared_ptr<tv::TVView>& oldViewToDisplay() const { return oldViewToDisplay_; }
    const std::shared_ptr<MFGradientView>& bottomGradientView() const { return bottomGradientView_; }
    const std::shared_ptr<compose::MFMessageContentLoadingView>& loadingView() const { return loadingView_; }
    // The system's least margins, as the view's layout direction reads them;
    // a test may give others.
    void setSystemMinimumLayoutMarginsForTesting(tv::TVEdgeInsets margins) { systemMargins_ = margins; }

private:
    postdesk::PDRemoteProxyRef remoteProxy_;
    double maxHeight_ = 0;
    prim::Ref<prim::Error> error_;
    std::shared_ptr<compose::MFMessageContentLoadingView> loadingView_;
    std::shared_ptr<tv::TVView> currentViewToDisplay_;
    std::shared_ptr<tv::TVView> oldViewToDisplay_;
    std::shared_ptr<MFGradientView> bottomGradientView_;
    std::optional<std::string> messageReferenceURL_;
    tv::TVEdgeInsets minMargins_{};
    std::optional<tv::TVEdgeInsets> systemMargins_;
    int requestsInFlight_ = 0;
};

} // namespace tessel::quillon
