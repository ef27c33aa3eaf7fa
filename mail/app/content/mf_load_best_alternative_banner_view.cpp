/*
 * Offers the full message, and on a tap moves the control to its downloading state and reports to
 * the delegate. requestLoad turns the control's touches off and reloadData turns them on again, so
 * a banner that is to offer once more needs that call.
 */
#include "mail/app/content/mf_load_best_alternative_banner_view.h"

namespace tessel::quillon {

std::shared_ptr<MFLoadBestAlternativeBannerView> MFLoadBestAlternativeBannerView::initWithFrame(tv::TVRect frame) {
    return MFMessageHeaderViewBlock::make<MFLoadBestAlternativeBannerView>(frame);
}

void MFLoadBestAlternativeBannerView::createPrimaryViews() {
    MFTitleControlBannerView::createPrimaryViews();
    titleControl()->setTitleText(localized("WAS_DOWNLOADED_AS_PLAIN"));
    titleControl()->setActionText(localized("DOWNLOAD_FULL_MESSAGE"));
}

void MFLoadBestAlternativeBannerView::titleControlTapped() { requestLoad(); }

void MFLoadBestAlternativeBannerView::requestLoad() {
    // The block captures the control and not the banner, so it doesn't depend on the banner's
    // lifetime.
    const auto control = titleControl();
    tv::TVView::animateWithDuration(0.35, [control] {
        control->setActionText(localized("DOWNLOADING_FULL_MESSAGE"));
        control->setTintAdjustmentMode(2);
    });
    // No second tap while the download is asked for.
    control->setUserInteractionEnabled(false);
    // The delegate is held weakly: once it is gone the control still changes, but nobody is told.
    if (auto d = delegate()) d->didTapLoadBestAlternativeBannerView(*this);
}

void MFLoadBestAlternativeBannerView::reloadData() {
    titleControl()->setActionText(localized("DOWNLOAD_FULL_MESSAGE"));
    titleControl()->setTintAdjustmentMode(0);
    titleControl()->setUserInteractionEnabled(true);
}

} // namespace tessel::quillon
