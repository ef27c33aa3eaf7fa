// MFLoadBestAlternativeBannerView: the banner above a message of which only
// a plain-text alternative was downloaded, offering the full message. A tap
// turns it to "downloading" and tells the delegate; `reloadData` offers
// again.
#pragma once

#include "mail/app/content/mf_title_control_banner_view.h"

namespace tessel::quillon {

class MFLoadBestAlternativeBannerView;

class MFLoadBestAlternativeBannerViewDelegate {
public:
    virtual ~MFLoadBestAlternativeBannerViewDelegate() = default;
    virtual void didTapLoadBestAlternativeBannerView(MFLoadBestAlternativeBannerView& banner) = 0;
};

class MFLoadBestAlternativeBannerView : public MFTitleControlBannerView {
public:
    static std::shared_ptr<MFLoadBestAlternativeBannerView> initWithFrame(tv::TVRect frame);
    std::string className() const override { return "MFLoadBestAlternativeBannerView"; }

    void setDelegate(const std::weak_ptr<MFLoadBestAlternativeBannerViewDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<MFLoadBestAlternativeBannerViewDelegate> delegate() const { return delegate_.lock(); }
    // Offers the download again (the content view calls it whenever it
    // shows the banner).
    void reloadData();
    // As a tap.
    void requestLoad();

    void createPrimaryViews() override;

protected:
    void titleControlTapped() override;

private:
    std::weak_ptr<MFLoadBestAlternativeBannerViewDelegate> delegate_;
};

} // namespace tessel::quillon
