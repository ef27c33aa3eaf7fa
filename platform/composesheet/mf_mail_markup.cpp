/*
 * Carries an attachment through the mark-up screen and back to the delegate. Opening makes sure
 * the file is on disk, then presents a controller that holds only a weak link back; its done and
 * cancel both arrive in finish_, which dismisses the screen and, for done, hands over the file
 * URL. Items returned by a share sheet take a separate path without that screen.
 */
#include "platform/composesheet/mf_mail_markup.h"

#include <filesystem>
#include <system_error>

namespace tessel::compose {

void MFMarkupViewController::done() {
    if (auto m = markup_.lock()) m->finish_(true);
}

void MFMarkupViewController::cancel() {
    if (auto m = markup_.lock()) m->finish_(false);
}

std::shared_ptr<MFMailMarkup> MFMailMarkup::markupWithDelegate(const std::shared_ptr<MFMailMarkupDelegate>& delegate) {
    auto markup = std::make_shared<MFMailMarkup>();
    markup->delegate_ = delegate;
    return markup;
}

namespace {

// The attachment's file, written from its local data when not there yet.
std::string fileOf(const mail::MFAttachment& a) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(a.path(), ec)) return a.fileURL();
    auto data = a.fetchLocalData();
    // An empty result means failure, either because there is no local data or because the write
    // failed; the caller turns it into the delegate's error.
    if (!data || !a.writeToDiskWithData(*data)) return {};
    return a.fileURL();
}

} // namespace

void MFMailMarkup::markupAttachmentFromRectMaskRect(const mail::MFAttachmentRef& attachment, tv::TVRect rect,
                                                    tv::TVRect maskRect) {
    auto d = delegate();
    if (!d) return;
    attachment_ = attachment;
    rect_ = rect;
    mask_ = maskRect;
    const std::string url = attachment ? fileOf(*attachment) : std::string();
    if (url.empty()) {
        d->handleMarkupErrorAttachment(prim::makeError(MFMailMarkupErrorDomain, MFMailMarkupErrorUnreadableAttachment,
                                                       "The attachment could not be opened for markup."),
                                       attachment);
        return;
    }
    controller_ = std::make_shared<MFMarkupViewController>(weak_from_this(), url);
    // A deliberate cycle that keeps this object alive while the screen is up, since the screen's
    // own link is weak. finish_ breaks it.
    self_ = shared_from_this();
    d->presentMarkupViewController(controller_);
}

void MFMailMarkup::finish_(bool done) {
    // Moved into locals first, so the cycle ends even when the delegate is gone, while both
    // objects last until this call returns.
    auto keep = std::move(self_);
    auto d = delegate();
    auto controller = std::move(controller_);
    if (!d) return;
    d->dismissMarkupViewController();
    if (done && controller) d->handleMarkupURLAttachmentCompletion(controller->fileURL(), attachment_, [] {});
}

void MFMailMarkup::handleReturnedMarkupItemsForAttachment(const tv::TVActivityItems& items,
                                                          const mail::MFAttachmentRef& attachment) {
    auto d = delegate();
    if (!d) return;
    attachment_ = attachment;
    for (const auto& item : items) {
        if (item.isURL) {
            // A prefix test: URLs with any other scheme are dropped without an error.
            if (item.value.rfind("file://", 0) == 0) d->handleMarkupURLAttachmentCompletion(item.value, attachment, [] {});
            continue;
        }
        // Returned data takes the attachment's file name when it has one; the type passed on is
        // text/plain in either case.
        const std::string name = attachment && attachment->fileName() ? *attachment->fileName() : "Markup.txt";
        d->handleMarkupDataFileNameMimeTypeAttachment(std::vector<uint8_t>(item.value.begin(), item.value.end()), name,
                                                      "text/plain", attachment);
    }
}

} // namespace tessel::compose
