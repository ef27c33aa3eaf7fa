/*
 * Chooses the banner's two texts from the blocking reason and the blocked types, and passes a tap
 * on to the delegate. The reason is fixed at construction while the types may change, so both the
 * creation of the views and the setter for the types go through updateTitleControlText_.
 */
#include "mail/app/content/mf_load_blocked_content_banner_view.h"

#include "mail/app/model/mf_programming_error.h"

namespace tessel::quillon {

std::shared_ptr<MFLoadBlockedContentBannerView>
MFLoadBlockedContentBannerView::initWithFrameBlockedContentTypesBlockingReason(tv::TVRect frame,
                                                                              uint64_t blockedContentTypes,
                                                                              int64_t blockingReason) {
    return MFMessageHeaderViewBlock::make<MFLoadBlockedContentBannerView>(frame, blockedContentTypes, blockingReason);
}

MFLoadBlockedContentBannerView::MFLoadBlockedContentBannerView(uint64_t blockedContentTypes, int64_t blockingReason)
    : blockedContentTypes_(blockedContentTypes), blockingReason_(blockingReason) {
    if (!blockedContentTypes) MFInvalidParameter("blockedContentTypes");
}

void MFLoadBlockedContentBannerView::createPrimaryViews() {
    MFTitleControlBannerView::createPrimaryViews();
    updateTitleControlText_();
}

void MFLoadBlockedContentBannerView::setBlockedContentTypes(uint64_t types) {
    blockedContentTypes_ = types;
    updateTitleControlText_();
}

void MFLoadBlockedContentBannerView::updateTitleControlText_() {
    const char* title;
    const char* action;
    // The reason outranks the types: reason 2 gives LOAD_MESSAGE whatever bits are set. Only a
    // reason without a case of its own, such as none or the remote content setting, gets as far as
    // the bits.
    switch (blockingReason_) {
    case MFBlockingReasonEncrypted:
        title = "REMOTE_IMAGES_BLOCKED_ENCRYPTION";
        action = "LOAD_REMOTE_IMAGES_ENCRYPTION";
        break;
    case MFBlockingReasonEncryptedPartBelowTopLevel:
        title = "UNABLE_TO_VERIFY_MESSAGE_CONTENT";
        action = "LOAD_MESSAGE";
        break;
    case MFBlockingReasonMultipleSigners:
        title = "MESSAGE_HAS_MULTIPLE_SIGNERS";
        action = "LOAD_MESSAGE";
        break;
    default:
        // The trust bit wins over the others: types 1 | 2 = 3 still take the trust texts, while 1,
        // 4 or 5 take the general pair.
        if (blockedContentTypes_ & MFBlockedContentTypeTrustEvaluation) {
            title = "UNABLE_TO_VERIFY_MESSAGE_CONTENT";
            action = "LOAD_REMOTE_CONTENT_TRUST_EVALUATION";
        } else {
            title = "REMOTE_IMAGES_BLOCKED_OTHER";
            action = "LOAD_REMOTE_IMAGES_OTHER";
        }
    }
    titleControl()->setTitleText(localized(title));
    titleControl()->setActionText(localized(action));
    setNeedsLayout();
}

void MFLoadBlockedContentBannerView::titleControlTapped() {
    // The banner doesn't change itself here; without a live delegate a tap has no effect.
    if (auto d = delegate()) d->loadBlockedContentBannerDidTriggerLoad(*this);
}

} // namespace tessel::quillon
