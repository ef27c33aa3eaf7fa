/*
 * Offers and prepares the saving of all the message's images and videos, with title, availability
 * and files supplied by the delegate.
 */
#include "mail/app/content/message_save_all_attachments_activity.h"

namespace tessel::quillon {

std::string MessageSaveAllAttachmentsActivity::activityTitle() const {
    auto d = attachmentHandlingDelegate();
    return d ? d->localizedTitleForSaveAllAttachmentsAction() : std::string();
}

bool MessageSaveAllAttachmentsActivity::canPerformWithActivityItems(const tv::TVActivityItems&) const {
    return delegateCanSaveAll();
}

void MessageSaveAllAttachmentsActivity::prepareWithActivityItems(const tv::TVActivityItems&) {
    tv::TVActivityItems urls;
    // The sheet's own items are ignored. Saving happens within this preparation; without a
    // delegate the list stays empty.
    if (auto d = attachmentHandlingDelegate())
        for (auto& url : d->allImageAndVideoAttachmentURLs()) urls.push_back(tv::TVActivityItem::url(std::move(url)));
    _prepareWithActivityItems(urls);
}

} // namespace tessel::quillon
