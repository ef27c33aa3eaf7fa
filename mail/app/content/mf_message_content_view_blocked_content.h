// What a message content view lets load, and the banners above its body:
// the blocked-content banner, the offer of the full message when only the
// best alternative part came, and the footer that loads the rest of a
// partly downloaded message. One per content view (its hook of blocked
// content). Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/app/content/mf_load_best_alternative_banner_view.h"
#include "mail/app/content/mf_load_blocked_content_banner_view.h"
#include "mail/app/content/mf_message_content_view_hooks.h"
#include "mail/app/content/mf_message_content_view_suggestions.h"
#include "mail/app/content/partial_message_indicator.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "platform/composesheet/mf_message_loading_context.h"

namespace tessel::quillon {

// What decides a message's blocking reason, read from its body.
struct MFMessageBlockingInputs {
    bool hasEncryptedDescendantPart = false; // an encrypted part below an unencrypted top level
    size_t signerCount = 0;
    bool isEncrypted = false;   // the decrypted top-level part
    bool isSigned = false;
    bool hasSMIMEError = false;
    bool blockRemoteImagesSetting = false; // the user default "BlockRemoteImages"
    bool showRemoteImagesForMessage = false; // the message's metadata "ShowRemoteImages"
};

// The reason (MFBlockingReason) for those inputs.
int64_t MFMessageBlockingReasonForInputs(const MFMessageBlockingInputs& inputs);
// The inputs of a context's message (its stored bytes, the S/MIME state,
// the setting and the message's metadata).
MFMessageBlockingInputs MFMessageBlockingInputsForContext(const compose::MFMessageLoadingContextRef& context);

// The metadata key of a message whose remote content the user allowed.
inline constexpr const char* MFShowRemoteImagesMetadataKey = "ShowRemoteImages";
// Load options of the banners' taps.
inline constexpr uint64_t kLoadBestAlternativePartOptions = 2;
inline constexpr uint64_t kLoadRemainingContentOptions = 0;

class MFMessageContentViewBlockedContentBanners : public MFMessageContentViewBlockedContent,
                                                  public MFLoadBlockedContentBannerViewDelegate,
                                                  public MFLoadBestAlternativeBannerViewDelegate,
                                                  public std::enable_shared_from_this<MFMessageContentViewBlockedContentBanners> {
public:
    // MFMessageContentViewBlockedContent
    void requestWebViewLoad(MFMessageContentView& view) override;
    void setBlockedContentTypes(MFMessageContentView& view, uint64_t types) override;
    void webProcessDidBlockLoadingResourceWithURL(MFMessageContentView& view, const std::string& url) override;
    void loadBlockedContent(MFMessageContentView& view) override;
    void updateBannersForEvent(MFMessageContentView& view, const compose::MFMessageLoadingContextEvent& event) override;
    void removeAllBanners(MFMessageContentView& view) override;
    void loadBestAlternativePartIfNecessary(MFMessageContentView& view) override;
    std::shared_ptr<tv::TVView> remainingContentFooter() const override { return partialMessageIndicator_; }
    void loadRemainingMessageContentIfNecessary(MFMessageContentView& view) override;
    void contentAnalysisFoundSuggestions(MFMessageContentView& view,
                                         const std::vector<prim::Ref<prim::Object>>& suggestions) override;
    // The view's suggestions banner and what its choices present (made once).
    const std::shared_ptr<MFMessageContentViewSuggestions>& suggestions(MFMessageContentView& view);

    // Banner delegates.
    void loadBlockedContentBannerDidTriggerLoad(MFLoadBlockedContentBannerView& banner) override;
    void didTapLoadBestAlternativeBannerView(MFLoadBestAlternativeBannerView& banner) override;
    void didTapLoadRemainingMessageContentFooterView();

    const std::shared_ptr<MFLoadBlockedContentBannerView>& loadImagesHeaderBlock() const { return loadImagesHeaderBlock_; }
    const std::shared_ptr<MFLoadBestAlternativeBannerView>& loadBestAlternativePartBanner() const {
        return loadBestAlternativePartBanner_;
    }
    const std::shared_ptr<PartialMessageIndicator>& partialMessageIndicator() const { return partialMessageIndicator_; }

    // Fade of the remaining-content footer as it goes.
    static constexpr double kFooterFadeSeconds = 0.35;

private:
    void remember_(MFMessageContentView& view);
    std::shared_ptr<MFMessageContentView> view_() const { return view_weak_.lock(); }
    void removeBanner_(MFMessageContentView& view, std::shared_ptr<MFMessageHeaderViewBlock> banner, bool animated);
    void removeRemainingContentFooter_(bool animated);

    std::weak_ptr<MFMessageContentView> view_weak_;
    std::shared_ptr<MFLoadBlockedContentBannerView> loadImagesHeaderBlock_;
    std::shared_ptr<MFLoadBestAlternativeBannerView> loadBestAlternativePartBanner_;
    std::shared_ptr<PartialMessageIndicator> partialMessageIndicator_;
    std::shared_ptr<MFMessageContentViewSuggestions> suggestions_;
};

} // namespace tessel::quillon
