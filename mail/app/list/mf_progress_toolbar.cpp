#include "mail/app/list/mf_progress_toolbar.h"

#include "mail/app/list/mail_status_bar.h"

namespace tessel::quillon {

using namespace tessel::tv;


MFProgressToolbar::MFProgressToolbar() {
    progressView_ = std::make_shared<MFProgressView>();
    progressView_->setAutoresizingMask(TVViewAutoresizingFlexibleWidth);
}

void MFProgressToolbar::attachProgressView_() {
    if (attached_) return;
    attached_ = true;
    progressView_->setFrame(bounds());
    addSubview(progressView_);
}

std::shared_ptr<MFProgressView> MFProgressToolbar::progressView() {
    attachProgressView_();
    return progressView_;
}

void MFProgressToolbar::layoutSubviews() {
    TVToolbar::layoutSubviews();
    attachProgressView_();
    progressView_->setFrame(bounds());
}

void MFProgressToolbar::setItemsAnimated(std::vector<TVBarButtonItemPtr> items, bool animated) {
    TVToolbar::setItemsAnimated(items, animated);
    attachProgressView_();
    auto self = std::static_pointer_cast<MFProgressToolbar>(sharedView());
    for (const auto& item : items) {
        if (auto status = std::dynamic_pointer_cast<MailStatusBarView>(item->customView())) status->setToolbarView(self);
    }
}

void MFProgressToolbar::showProgress(bool show) {
    attachProgressView_();
    progressView_->setAlpha(show ? 1 : 0);
    if (!show) progressView_->setProgress(0);
}

void MFProgressToolbar::updateProgress(float fraction) { progressView_->setProgress(fraction); }

} // namespace tessel::quillon
