// The options of one attachment presentation: whether to animate, whether
// the attachment comes from a managed account, and what the presentation
// points at (a rectangle in the origin view; the zero rectangle for the
// view's whole bounds).
#pragma once

#include <memory>

#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFAttachmentShowcaseInformation {
public:
    static std::shared_ptr<MFAttachmentShowcaseInformation> showcaseInformation();

    bool shouldAnimate() const { return shouldAnimate_; }
    void setShouldAnimate(bool a) { shouldAnimate_ = a; }
    bool fromManagedAccount() const { return fromManagedAccount_; }
    void setFromManagedAccount(bool m) { fromManagedAccount_ = m; }
    tv::TVRect originRect() const { return originRect_; }
    void setOriginRect(tv::TVRect r) { originRect_ = r; }
    const std::shared_ptr<tv::TVView>& originView() const { return originView_; }
    void setOriginView(std::shared_ptr<tv::TVView> v) { originView_ = std::move(v); }

private:
    bool shouldAnimate_ = false;
    bool fromManagedAccount_ = false;
    tv::TVRect originRect_{};
    std::shared_ptr<tv::TVView> originView_;
};
using MFAttachmentShowcaseInformationRef = std::shared_ptr<MFAttachmentShowcaseInformation>;

} // namespace tessel::quillon
