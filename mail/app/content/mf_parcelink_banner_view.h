// MFParcelinkBannerView: the banner above a message whose large attachments
// are links to files the mail service keeps until they expire. It says
// what can be downloaded, until when, and shows the download's progress in
// the trailing accessory column; its icon starts the download.
//
// States: 0 none (after reset), 1 not downloaded, 2 downloading, 3
// downloaded, 4 expired, 5 invalid. Invalid or expired metadata forces 5 or
// 4 whatever is asked. State changes run on the main thread (posted there
// from elsewhere).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_header_view.h"
#include "platform/composesheet/mf_circular_progress_view.h"
#include "platform/foundation/gnd_progress.h"
#include "platform/mailengine/mf_parcelink_metadata.h"

namespace tessel::quillon {

class MFParcelinkBannerView;

class MFParcelinkBannerDelegate {
public:
    virtual ~MFParcelinkBannerDelegate() = default;
    virtual void parcelinkBannerDidTriggerDownload(MFParcelinkBannerView& banner) = 0;
};

enum MFParcelinkBannerState : int64_t {
    MFParcelinkBannerStateNone = 0,
    MFParcelinkBannerStateNotDownloaded = 1,
    MFParcelinkBannerStateDownloading = 2,
    MFParcelinkBannerStateDownloaded = 3,
    MFParcelinkBannerStateExpired = 4,
    MFParcelinkBannerStateInvalid = 5,
};

class MFParcelinkBannerView : public MFMessageHeaderViewBlock {
public:
    static std::shared_ptr<MFParcelinkBannerView> initWithFrame(tv::TVRect frame);
    ~MFParcelinkBannerView() override;
    std::string className() const override { return "MFParcelinkBannerView"; }
    // The download icon answers touches this much beyond its bounds.
    static constexpr double kIconCharge = -16;

    const std::optional<mail::MFParcelinkMetadata>& metaData() const { return metaData_; }
    void setMetaData(const std::optional<mail::MFParcelinkMetadata>& metaData) { metaData_ = metaData; }
    bool hasDataLocally() const { return hasDataLocally_; }
    void setHasDataLocally(bool local);
    uint64_t totalAttachmentSize() const { return totalAttachmentSize_; }
    void setTotalAttachmentSize(uint64_t size);
    // `attachmentProgress`: one attachment's download progress, added once.
    void associateAttachment(const gnd::GndProgressRef& attachmentProgress);
    // The icon's action: downloading, and the delegate is told.
    void startDownload();
    void reset();
    bool shouldPresent() const { return metaData_.has_value(); }
    // The separator always shows.
    void setSeparatorIsHidden(bool hidden) override;
    // Not retained.
    void setDelegate(MFParcelinkBannerDelegate* delegate) { delegate_ = delegate; }
    int64_t bannerState() const { return bannerState_; }
    const gnd::GndProgressRef& downloadProgress() const { return downloadProgress_; }
    const std::vector<gnd::GndProgressRef>& childProgresses() const { return childProgresses_; }

    const std::shared_ptr<tv::TVLabel>& downloadLabel() const { return downloadLabel_; }
    const std::shared_ptr<tv::TVLabel>& expirationLabel() const { return expirationLabel_; }
    const tv::TVButtonPtr& downloadIcon() const { return downloadIcon_; }
    const std::shared_ptr<compose::MFCircularProgressView>& progressView() const { return progressView_; }
    bool iconStartsDownload() const { return iconAction_ != 0; }

    // The date text of the expiration label: medium date, no time.
    static std::string formattedExpirationDate(const std::optional<int64_t>& expiration);

    void createPrimaryViews() override;
    void updateConstraints() override;
    void layoutSubviews() override;
    tv::TVSize intrinsicContentSize() const override;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    void contentSizeCategoryDidChange();

private:
    void updateBannerToState_(int64_t state);
    void updateIcon_();
    void updateLabels_();
    bool shouldDisplayProgress_() const;
    void fractionCompletedChanged_(double fraction);
    void dropProgress_();
    void applyFonts_();

    std::optional<mail::MFParcelinkMetadata> metaData_;
    std::shared_ptr<tv::TVLabel> downloadLabel_, expirationLabel_;
    tv::TVButtonPtr downloadIcon_;
    std::shared_ptr<compose::MFCircularProgressView> progressView_;
    double labelFirstBaseline_ = 0, expirationFirstBaseline_ = 0, expirationBottom_ = 0, iconWrapperWidth_ = 32;
    gnd::GndProgressRef downloadProgress_;
    uint64_t progressObservation_ = 0;
    std::vector<gnd::GndProgressRef> childProgresses_;
    uint64_t totalAttachmentSize_ = 0;
    bool hasDataLocally_ = false;
    int64_t bannerState_ = MFParcelinkBannerStateNone;
    MFParcelinkBannerDelegate* delegate_ = nullptr;
    uint64_t iconAction_ = 0;
    uint64_t sizeObserver_ = 0;
};

} // namespace tessel::quillon
