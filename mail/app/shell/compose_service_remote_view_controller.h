// ComposeServiceRemoteViewController: the compose service's view controller
// behind another application's remote compose view. It wraps one compose
// card, builds its composition from the host's values and attachments, and
// reports back to the host.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/composesheet/mf_composition_context.h"
#include "platform/composesheet/mf_mail_compose_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/hopwire/hopwire.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class ComposeNavigationController;

// Entitlement a host needs to hold a send back for recipient vetting.
inline constexpr const char* kMailRecipientVettingEntitlement = "com.corvex.private.quillon.mail-recipient-vetting";

// Keys of the shared content descriptions a host sends.
inline constexpr const char* MFMailCompositionValuesUTITypes = "MFMailCompositionValuesUTITypes";
inline constexpr const char* MFMailCompositionValuesPhotoIDs = "MFMailCompositionValuesPhotoIDs";
inline constexpr const char* MFMailCompositionValuesCloudPhotoIDs = "MFMailCompositionValuesCloudPhotoIDs";
inline constexpr const char* MFMailCompositionValuesContentText = "MFMailCompositionValuesContentText";
inline constexpr const char* MFMailCompositionValuesContentURLs = "MFMailCompositionValuesContentURLs";

// The host side of the remote view (the remote view controller proxy).
class MFMailComposeRemoteHostProxy {
public:
    virtual ~MFMailComposeRemoteHostProxy() = default;
    virtual void serviceCompositionFinishedWithResultError(compose::MFMailComposeResult result,
                                                           const prim::Ref<prim::Error>& error) = 0;
    virtual void serviceCompositionRequestsSendWithBodyRecipientsCompletion(
        const std::string& body, const std::vector<std::string>& recipients, std::function<void(bool)> completion) = 0;
    virtual void bodyFinishedDrawing() = 0;
};

// A placeholder attachment a host describes instead of sending its bytes.
struct MFAttachmentPlaceholder {
    std::string fileName;
    std::string mimeType;
    std::string contentID;
    int64_t fileSize = 0;
    // Decodes serialized placeholder data (a property-list dictionary with
    // "fileName", "mimeType", "contentID", "fileSize"); nullopt when the
    // bytes are not one.
    static std::optional<MFAttachmentPlaceholder> placeholderFromSerializedRepresentation(
        const std::vector<uint8_t>& data);
    std::vector<uint8_t> serializedRepresentation() const;
};

// Shared content a host describes; kept with the composition for the
// usage-prediction record of a completed share.
struct MFSharedContentDescription {
    std::vector<std::string> utiTypes, photoIDs, cloudPhotoIDs, contentText, contentURLs;
    bool empty() const {
        return utiTypes.empty() && photoIDs.empty() && cloudPhotoIDs.empty() && contentText.empty() &&
               contentURLs.empty();
    }
};

// The usage-prediction interaction of a completed share.
struct MFShareInteraction {
    struct Recipient { std::string identifier; int64_t contactType = 2; };
    struct Attachment { std::string uuid; std::string type; std::string text; std::string url; };
    std::string bundleIdentifier;
    std::string targetBundleIdentifier;
    int64_t direction = 1;
    int64_t mechanism = 13;
    double endDate = 0; // seconds since the Unix epoch
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;
};
// The platform's interaction recorder; none is installed in this process
// until the usage-prediction framework is there, and then nothing is sent.
using MFInteractionRecorder =
    std::function<void(const MFShareInteraction&, std::function<void(bool success, const prim::Ref<prim::Error>&)>)>;
void MFSetInteractionRecorder(MFInteractionRecorder recorder);

class ComposeServiceRemoteViewController : public tv::TVViewController,
                                           public compose::MFMailComposeViewControllerDelegate {
public:
    using Reply = std::function<void()>;
    using FramesReply = std::function<void(const prim::Ref<prim::Dictionary>& frames)>;
    using IdentifierReply = std::function<void(const std::string& identifier)>;
    using ValueReply = std::function<void(const prim::Ref<prim::Value>& result)>;

    ComposeServiceRemoteViewController() = default;
    ~ComposeServiceRemoteViewController() override;
    std::string className() const override { return "ComposeServiceRemoteViewController"; }
    // Second stage after make_shared.
    std::shared_ptr<ComposeServiceRemoteViewController> initWithNibNameBundle();

    // The host: its proxy and the connection it reached the service on. The
    // entitlement and bundle identifier come from the connection's peer.
    void setRemoteHost(std::shared_ptr<MFMailComposeRemoteHostProxy> proxy, hopwire::ConnectionPtr connection);
    std::optional<std::string> hostBundleIdentifier() const;
    bool hostHasRecipientVettingEntitlement() const;

    void loadView() override;
    void _willAppearInRemoteViewController();
    void _hostApplicationDidEnterBackground();
    void _hostApplicationWillEnterForeground();
    void _firstDraw(const gnd::GndNotification& notification);
    void viewServiceDidTerminateWithError(const prim::Ref<prim::Error>& error);

    // Remote service.
    void setCompositionValues(const prim::Ref<prim::Dictionary>& values);
    void setUICustomizationData(const prim::Ref<prim::Value>& data);
    void addAttachmentWithPlaceholderData(const std::vector<uint8_t>& placeholderData);
    void addAttachmentWithDataMimeTypeFileName(const std::vector<uint8_t>& data, const std::string& mimeType,
                                               const std::string& fileName, const std::string& contentID = {});
    void commitCompositionValuesWithReply(Reply reply);
    void setContentVisible(bool visible);
    void framesForAttachmentsWithIdentifiersWithReply(const prim::Ref<prim::Value>& identifiers, FramesReply reply);
    void autosaveWithReply(IdentifierReply reply);
    void serializedPlaceholderForFileNameFileSizeMimeTypeContentIDWithReply(
        const std::string& fileName, int64_t fileSize, const std::string& mimeType, const std::string& contentID,
        ValueReply reply);
    void serializedPlaceholderForDataFileNameMimeTypeContentIDWithReply(
        const std::vector<uint8_t>& data, const std::string& fileName, const std::string& mimeType,
        const std::string& contentID, ValueReply reply);
    void serializedPlaceholderForURLMimeTypeContentIDWithReply(const std::string& url, const std::string& mimeType,
                                                              const std::string& contentID, ValueReply reply);
    void securityScopeForURLWithReply(const std::string& url, ValueReply reply);

    // Compose delegate.
    void mailComposeControllerDidFinishWithResultError(compose::MFMailComposeController& controller,
                                                       compose::MFMailComposeResult result,
                                                       const prim::Ref<prim::Error>& error) override;
    void mailComposeControllerShouldSendMailToRecipientsCompletion(compose::MFMailComposeController& controller,
                                                                   const std::string& body,
                                                                   const std::vector<std::string>& recipients,
                                                                   std::function<void(bool)> completion) override;
    void donateShareInteractionToTandem();

    const std::shared_ptr<ComposeNavigationController>& composeNavigationController() const { return navigationController_; }
    const std::shared_ptr<compose::MFMailCompositionContext>& compositionContext() const { return compositionContext_; }
    const std::map<std::string, std::string>& attachmentIdentifiersMap() const { return attachmentIdentifiersMap_; }

private:
    void ensurePendingContext_();
    void mapAttachment_(const std::string& contentID);

    std::shared_ptr<ComposeNavigationController> navigationController_;
    std::shared_ptr<compose::MFMailCompositionContext> compositionContext_;
    MFSharedContentDescription pendingSharedContent_;
    // A context built from the host's fields can be attributed as a share.
    bool pendingHasDonationContext_ = false;
    // What the composition handed to the compose controller shares.
    MFSharedContentDescription committedSharedContent_;
    bool committedHasDonationContext_ = false;
    // Host content identifier to the local attachment's URL.
    std::map<std::string, std::string> attachmentIdentifiersMap_;
    uint64_t nextLocalAttachment_ = 1;
    std::shared_ptr<MFMailComposeRemoteHostProxy> host_;
    hopwire::ConnectionPtr hostConnection_;
    gnd::GndObserverToken firstDrawObserver_ = 0;
};

} // namespace tessel::quillon
