/*
 * Hands out a new options object with its defaults: no animation, unmanaged, no origin view.
 */
#include "mail/app/content/mf_attachment_showcase_information.h"

namespace tessel::quillon {

std::shared_ptr<MFAttachmentShowcaseInformation> MFAttachmentShowcaseInformation::showcaseInformation() {
    return std::make_shared<MFAttachmentShowcaseInformation>();
}

} // namespace tessel::quillon
