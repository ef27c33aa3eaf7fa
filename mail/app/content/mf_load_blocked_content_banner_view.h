// MFLoadBlockedContentBannerView: the banner above a message whose remote
// content, or whose content itself, was withheld, offering to load it. Its
// texts follow the blocking reason and the blocked content types; a tap
// tells the delegate.
#pragma once

#include <cstdint>

#include "mail/app/content/mf_title_control_banner_view.h"

namespace tessel::quillon {

// Blocked content types (bits).
enum MFBlockedContentType : uint64_t {
    MFBlockedContentTypeRemoteResource = 1, // a remote resource, blocked by the web-content bundle
    MFBlockedContentTypeTrustEvaluation = 2, // the signer's certificate needs a networked trust evaluation
    MFBlockedContentTypeMessageContent = 4, // the message content itself is withheld
};

// Why content is blocked.
enum MFBlockingReason : int64_t {
    MFBlockingReasonNone = 0,
    MFBlockingReasonEncrypted = 1,
    MFBlockingReasonEncryptedPartBelowTopLevel = 2,
    MFBlockingReasonMultipleSigners = 3,
    MFBlockingReasonRemoteContentSetting = 4,
};

class MFLoadBlockedContentBannerView;

class MFLoadBlockedContentBannerViewDelegate {
public:
    virtual ~MFLoadBlockedContentBannerViewDelegate() = default;
    virtual void loadBlockedContentBannerDidTriggerLoad(MFLoadBlockedContentBannerView& banner) = 0;
};

class MFLoadBlockedContentBannerView : public MFTitleControlBannerView {
public:
    // `blockedContentTypes` must not be empty; the reason is fixed.
    static std::shared_ptr<MFLoadBlockedContentBannerView> initWithFrameBlockedContentTypesBlockingReason(
        tv::TVRect frame, uint64_t blockedContentTypes, int64_t blockingReason);
    MFLoadBlockedContentBannerView(uint64_t blockedContentTypes, int64_t blockingReason);
    std::string className() const override { return "MFLoadBlockedContentBannerView"; }

    uint64_t blockedContentTypes() const { return blockedContentTypes_; }
    void setBlockedContentTypes(uint64_t types);
    int64_t blockingReason() const { return blockingReason_; }
    void setDelegate(const std::weak_ptr<MFLoadBlockedContentBannerViewDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<MFLoadBlockedContentBannerViewDelegate> delegate() const { return delegate_.lock(); }

    void createPrimaryViews() override;

protected:
    void titleControlTapped() override;

private:
    void updateTitleControlText_();
    uint64_t blockedContentTypes_;
    const int64_t blockingReason_;
    std::weak_ptr<MFLoadBlockedContentBannerViewDelegate> delegate_;
};

} // namespace tessel::quillon
