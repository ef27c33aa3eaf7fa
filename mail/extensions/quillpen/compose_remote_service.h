// The compose view Quillpen vends to the remote view service: Quillon's
// ComposeServiceRemoteViewController, its exported compose remote-service
// interface bound to the service's messages, and the host's side of the
// remote-host interface recorded for the host.
#pragma once

#include <memory>
#include <string>

#include "mail/app/shell/compose_service_remote_view_controller.h"
#include "platform/viewservices/tvs_view_service.h"

namespace tessel::quillon {

// The hosted controller's class name, as the bundle's property list names it.
inline constexpr const char* kQuillpenHostedControllerClass = "ComposeServiceRemoteViewController";

class QuillpenComposeService : public tvs::TVSHostedViewController {
public:
    QuillpenComposeService();
    ~QuillpenComposeService() override;

    std::shared_ptr<tv::TVViewController> viewController() override { return controller_; }
    void connectHost(const tvs::TVSHost& host) override;
    // The messages of the compose remote-service interface:
    //   setCompositionValues {values}, setUICustomizationData {data},
    //   addAttachmentWithPlaceholderData {data},
    //   addAttachmentWithData {data, mimeType, fileName[, contentID]},
    //   commitCompositionValues, setContentVisible {visible},
    //   framesForAttachmentsWithIdentifiers {identifiers}, autosave,
    //   serializedPlaceholderForFileName {fileName, fileSize, mimeType, contentID},
    //   serializedPlaceholderForData {data, fileName, mimeType, contentID},
    //   serializedPlaceholderForURL {url, mimeType, contentID},
    //   securityScopeForURL {url};
    // and the service's own: willAppear, hostDidEnterBackground,
    // hostWillEnterForeground, viewServiceDidTerminate {error}.
    // Those without a reply of their own reply with nothing once done.
    prim::Result<void> receiveMessage(const std::string& message, const prim::Ref<prim::Dictionary>& arguments,
                                      Reply reply) override;

    const std::shared_ptr<ComposeServiceRemoteViewController>& controller() const { return controller_; }

private:
    class HostProxy;
    std::shared_ptr<ComposeServiceRemoteViewController> controller_;
    std::shared_ptr<HostProxy> host_;
};

// Registers the hosted controller's class with the remote view service.
void QuillpenRegisterHostedControllerClass();

} // namespace tessel::quillon
