// The message view controller's attachments: the showcase a tap goes to,
// the share sheet it falls back to with the application's activities, and
// what those activities ask of the message (its images and videos).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/content/mf_message_content_view_attachments.h"
#include "mail/app/content/message_markup_document_activity.h"
#include "mail/app/content/message_preview_pane_image_attachments_activity.h"
#include "mail/app/content/message_print_preview_paneable_attachment_activity.h"
#include "mail/app/content/message_save_all_attachments_activity.h"
#include "mail/app/content/message_save_image_attachment_activity.h"
#include "mail/app/content/message_save_video_attachment_activity.h"
#include "mail/app/model/mf_strings.h"
#include "platform/composesheet/mf_camera_roll.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/mailengine/mf_rfc822_attachment_data_provider.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {
namespace {

// The logger is built on first use and then shared by every call; C++ makes that initialisation of
// a function-local static thread-safe.
const log::Logger& attachmentLog() {
    static const log::Logger logger("com.corvex.quillon", "Attachments");
    return logger;
}

bool isImage(const mail::MFAttachment& a) { return a.conformsToType("public.image"); }
// Videos the photo library takes: MPEG-4 and QuickTime movies.
bool isCameraRollVideo(const mail::MFAttachment& a) {
    return a.conformsToType("public.mpeg-4") || a.conformsToType("com.corvex.quicktime-movie");
}
// Wider than isImage and isCameraRollVideo: it takes in sound and movies of other formats as well.
// The menu code uses it to decide when a refused menu passes without an alert.
bool isMedia(const mail::MFAttachment& a) {
    return isImage(a) || a.conformsToType("public.movie") || a.conformsToType("public.audio");
}
// Compares the MIME type without regard to case, so "Message/RFC822" matches too. Only the
// attachment's side is lowered, so the constant has to stay in lower case.
bool isAttachedMessage(const mail::MFAttachment& a) {
    static constexpr std::string_view kRFC822 = "message/rfc822";
    const auto& type = a.mimeType();
    // The sizes are compared first because this form of std::equal takes no end for the second
    // range: a longer type would read past the constant.
    return type.size() == kRFC822.size() && std::equal(type.begin(), type.end(), kRFC822.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 127 can
               // be, hence the cast.
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}
// Asked twice, and both must agree: additionalActivitiesForDocumentInteractionController offers
// markup by this test, and the menu's completion handler accepts a markup result by it.
bool conformsToMarkup(const mail::MFAttachment& a) { return isImage(a) || a.conformsToType("com.adobe.pdf"); }

// The file of an attachment, written when it is not there yet.
std::string ensureFile(const mail::MFAttachment& a) {
    std::error_code ec;
    // With the error code, exists() doesn't throw on a file system error but answers false, so
    // such a failure leads to an attempt to write the file.
    if (!std::filesystem::exists(a.path(), ec)) {
        auto data = a.fetchLocalData();
        if (!data || !a.writeToDiskWithData(*data)) return {};
    }
    return a.fileURL();
}

// Puts a comma between groups of three digits, whatever the locale: 1234567 becomes "1,234,567".
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the number of digits still to come is a multiple of three. For
        // 1234567 that is at i = 1 (six left) and i = 4 (three left). Testing i first keeps 123
        // from becoming ",123".
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

// Parses the message again and makes new MFAttachment objects on each call, so two calls never
// return the same pointers: compare attachments by URL. The list is empty when there is no message
// or it has no data. Callers that need several answers do better to keep the result of one call.
std::vector<mail::MFAttachmentRef> MFMessageViewController::attachments() const {
    std::vector<mail::MFAttachmentRef> out;
    const auto message = this->message();
    if (!message) return out;
    const auto data = message->messageData();
    if (data.empty()) return out;
    const auto mime = mail::MFParseMimeMessage(data);
    // A stored message's parts are the library's; any other message shown
    // here is an attached one, whose parts the attachment manager answers
    // from the provider registered for it while it is shown.
    const auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
    for (const auto& numbered : mail::MFAttachmentPartsOfBody(mime.body)) {
        std::string url = library ? mail::MFAttachmentURLForPart(library->libraryID(), numbered.partNumber)
                                  : mail::MFAttachmentURLForProviderPart(mail::kMFRFC822AttachmentBaseURL, numbered.partNumber);
        out.push_back(std::make_shared<mail::MFAttachment>(std::move(url), numbered.partNumber, *numbered.part));
    }
    return out;
}

// Finds an attachment by the URL of its file, which is all a document interaction controller can
// tell us about what it shows. Returns null when neither list has it.
mail::MFAttachmentRef MFMessageViewController::attachmentForURL_(const std::string& fileURL) const {
    // The menu and the viewer are opened for the page's attachments, which
    // the content view names by content ID: those first, then the
    // message's own parts.
    auto shown = contentView_ ? std::dynamic_pointer_cast<MFMessageContentViewAttachments>(contentView_->hooks().attachments)
                              : nullptr;
    if (shown)
        for (auto& a : shown->attachments())
            if (a->fileURL() == fileURL) return a;
    for (auto& a : attachments())
        if (a->fileURL() == fileURL) return a;
    return nullptr;
}

// Makes the showcase on first use and keeps it, with this controller as its presenter and
// delegate. The result can be null when make() gives nothing, so callers check it; the next call
// then tries again.
const MFMessageAttachmentShowcaseRef& MFMessageViewController::_attachmentShowcase() {
    if (!showcase_) {
        showcase_ = MFMessageAttachmentShowcase::make();
        if (!showcase_) return showcase_;
        auto self = std::static_pointer_cast<MFMessageViewController>(sharedController());
        showcase_->setPresentingViewController(self);
        showcase_->setDocumentInteractionControllerDelegate(self);
    }
    return showcase_;
}

void MFMessageViewController::showSelectedAttachmentFromRectView(const mail::MFAttachmentRef& attachment, tv::TVRect rect,
                                                                 const std::shared_ptr<tv::TVView>& view) {
    // Kept in the coordinates of this controller's own view, so that it stays usable without the
    // view that was tapped. With no view given, the rectangle is taken to be in those coordinates
    // already.
    attachmentRect_ = view ? view->convertRectToView(rect, this->view().get()) : rect;
    auto info = MFAttachmentShowcaseInformation::showcaseInformation();
    info->setShouldAnimate(true);
    // The origin is the unconverted rectangle, since it goes with the view it was measured in.
    info->setOriginRect(rect);
    info->setOriginView(view);
    prim::Ref<prim::Error> error;
    auto self = std::static_pointer_cast<MFMessageViewController>(sharedController());
    const auto& showcase = _attachmentShowcase();
    if (showcase && showcase->presentAttachmentShowcaseInfoErrorDelegate(attachment, *info, &error, self)) return;
    attachmentLog().notice("Preview can't handle attachment: %{public}s", error ? error->description().c_str() : "");
    // An attached message the menu could not offer came here from the menu:
    // opening the menu again would only come back.
    if (showingAttachmentWithoutOptions_) return;
    // The converted rectangle goes with this controller's view. Passing the original one here
    // would put the menu in the wrong place whenever the tapped view is offset.
    showMenuForSelectedAttachmentFromRectView(attachment, attachmentRect_, this->view());
}

// Tries the options menu first. If it is refused, media is left at that, an attached message goes
// to the showcase, and anything else gets an alert that the type is unknown.
void MFMessageViewController::showMenuForSelectedAttachmentFromRectView(const mail::MFAttachmentRef& attachment,
                                                                        tv::TVRect rect,
                                                                        const std::shared_ptr<tv::TVView>& view) {
    attachmentRect_ = view ? view->convertRectToView(rect, this->view().get()) : rect;
    const auto& showcase = _attachmentShowcase();
    // Held in a member so that the controller outlives this call while its menu is up, and so that
    // hideMenuForSelectedAttachment can reach it.
    menuController_ = showcase ? showcase->documentInteractionControllerForAttachment(attachment) : nullptr;
    if (!menuController_) return;
    menuController_->setDelegate(std::static_pointer_cast<MFMessageViewController>(sharedController()));
    const bool markup = attachment && conformsToMarkup(*attachment);
    // The handler is kept by menuController_, which this object owns. A strong reference in it
    // would form a cycle and keep both alive, so it locks a weak one and does nothing if this
    // controller has gone.
    std::weak_ptr<tv::TVViewController> weak = sharedController();
    menuController_->setCompletionWithItemsHandler(
        [markup, weak, attachment](const std::string& type, bool, const tv::TVActivityItems& returned) {
            if (!markup || type != MessageMarkupDocumentActivityType) return;
            if (auto self = std::static_pointer_cast<MFMessageViewController>(weak.lock()))
                self->_handleMarkupActivityCompletion(attachment, returned);
        });
    if (menuController_->presentOptionsMenuFromRectInViewAnimated(rect, view, true)) return;
    attachmentLog().notice("No viewing options available for attachment [%{public}s]",
                        attachment ? attachment->url().c_str() : "");
    if (!attachment || isMedia(*attachment)) return;
    if (isAttachedMessage(*attachment)) {
        // The flag holds just for the nested call. If the showcase refuses the message as well,
        // showSelectedAttachmentFromRectView sees the flag and returns; without it the two methods
        // would call each other without end.
        showingAttachmentWithoutOptions_ = true;
        showSelectedAttachmentFromRectView(attachment, rect, view);
        showingAttachmentWithoutOptions_ = false;
        return;
    }
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString("ATTACHMENT_UNKNOWN_TYPE_TITLE"), "", tv::TVAlertControllerStyle::Alert);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("OK"), tv::TVAlertActionStyle::Default));
    // Over whatever is shown already, as a refused menu may be refused for
    // being presented over something.
    std::shared_ptr<tv::TVViewController> presenter = sharedController();
    while (auto above = presenter->presentedViewController()) presenter = above;
    presenter->presentViewControllerAnimatedCompletion(alert, true);
}

void MFMessageViewController::hideMenuForSelectedAttachment() {
    if (menuController_) menuController_->dismissMenuAnimated(true);
}

// Each attachment counts once at most, as an image before a movie; other kinds are not counted.
// Any of the pointers may be null when the caller has no use for that number.
void MFMessageViewController::getNumberOfImagesVideosUndownloaded(uint64_t* images, uint64_t* videos,
                                                                  uint64_t* undownloaded) const {
    uint64_t i = 0, v = 0;
    for (const auto& a : attachments()) {
        if (isImage(*a)) ++i;
        else if (a->conformsToType("public.movie")) ++v;
    }
    if (images) *images = i;
    if (videos) *videos = v;
    if (undownloaded) *undownloaded = 0;
}

// Tells whether saving everything would save more than the attachment the menu is open for, which
// has a save activity of its own.
bool MFMessageViewController::canSaveAllAttachmentsInContext(int64_t context) {
    if (!isAllowedToSaveAttachments() || !compose::MFPhotoLibraryAccessAllowed()) return false;
    uint64_t images = 0, videos = 0;
    getNumberOfImagesVideosUndownloaded(&images, &videos, nullptr);
    // The attachment in question is taken out of its own kind's count. A lone image in the image
    // context leaves 0 and the answer is false; an image and a video in the video context leave 1
    // and it is true. The test for more than zero keeps the unsigned count from wrapping round.
    if (context == MFAttachmentContextVideo && videos > 0) --videos;
    if (context == MFAttachmentContextImage && images > 0) --images;
    return images + videos > 0;
}

// Counts all images and movies, including the one the menu is open for, unlike
// canSaveAllAttachmentsInContext. With none at all the title is that for a single image.
std::string MFMessageViewController::localizedTitleForSaveAllAttachmentsAction() {
    uint64_t images = 0, videos = 0;
    getNumberOfImagesVideosUndownloaded(&images, &videos, nullptr);
    const uint64_t total = images + videos;
    if (total < 2) {
        if (videos == 0) return MFLocalizedString("SAVE_IMAGE");
        if (images == 0) return MFLocalizedString("SAVE_VIDEO");
        return {};
    }
    // The mixed title is left for when both kinds are present: one image and one video make a
    // total of 2 and take SAVE_N_ATTACHMENTS, while three images take SAVE_N_IMAGES.
    const char* key = videos == 0 ? "SAVE_N_IMAGES" : images == 0 ? "SAVE_N_VIDEOS" : "SAVE_N_ATTACHMENTS";
    return MFFormatLocalized(MFLocalizedString(key), {grouped(total)});
}

std::vector<std::string> MFMessageViewController::allImageAndVideoAttachmentURLs() {
    std::vector<std::string> urls;
    for (const auto& a : attachments()) {
        // Availability is asked before ensureFile, so attachments whose data isn't here are passed
        // over without an attempt to write them.
        if (!(isImage(*a) || isCameraRollVideo(*a)) || !a->isDataAvailableLocally()) continue;
        if (auto url = ensureFile(*a); !url.empty()) urls.push_back(std::move(url));
    }
    return urls;
}

void MFMessageViewController::previewAllAttachmentsStartingWithAttachment(const mail::MFAttachmentRef& attachment) {
    std::vector<std::string> urls;
    size_t start = 0;
    for (const auto& a : attachments()) {
        auto url = ensureFile(*a);
        if (url.empty() || !tv::PVCanPreviewItemAtURL(url)) continue;
        // The index is that in the filtered list, so it is read just before the push. If the first
        // of three attachments can't be previewed and the third was chosen, urls holds one entry
        // at that point and start becomes 1. It stays 0 when the chosen one is null or was
        // filtered out.
        if (attachment && a->url() == attachment->url()) start = urls.size();
        urls.push_back(std::move(url));
    }
    // Kept in a member because the two activity methods below ask it whether the preview is on
    // screen.
    previewController_ = std::make_shared<tv::PVPreviewController>(std::move(urls));
    previewController_->setCurrentPreviewItemIndex(start);
    presentViewControllerAnimatedCompletion(previewController_, true);
}

std::shared_ptr<tv::TVViewController> MFMessageViewController::presentingViewControllerForAttachmentShowcase(
    MFMessageAttachmentShowcase&) {
    // The conversation view presents for the messages it hosts.
    if (auto d = delegate())
        if (auto presenter = d->presentingViewControllerForMessageViewController(*this)) return presenter;
    return sharedController();
}

std::shared_ptr<tv::TVViewController> MFMessageViewController::documentInteractionControllerViewControllerForPreview(
    tv::TVDocumentInteractionController&) {
    return sharedController();
}

std::vector<tv::TVActivityPtr> MFMessageViewController::additionalActivitiesForDocumentInteractionController(
    tv::TVDocumentInteractionController& controller) {
    // While the full preview is being presented, its share sheet gets no activities from here, and
    // excludedActivityTypesForDocumentInteractionController excludes nothing either. The two
    // conditions need to stay the same.
    if (previewController_ && previewController_->presentingViewController()) return {};
    auto attachment = attachmentForURL_(controller.URL());
    if (!attachment) return {};
    auto self = std::static_pointer_cast<MFMessageViewController>(sharedController());
    std::vector<tv::TVActivityPtr> out;
    // The context passed along says which kind of attachment the menu is open for. Whatever isn't
    // a movie takes the image context, a PDF included.
    if (attachment->conformsToType("public.movie")) {
        out.push_back(std::make_shared<MessageSaveVideoAttachmentActivity>(self, MFAttachmentContextVideo));
        out.push_back(std::make_shared<MessageSaveAllAttachmentsActivity>(self, MFAttachmentContextVideo));
    } else {
        out.push_back(std::make_shared<MessageSaveImageAttachmentActivity>(self, MFAttachmentContextImage));
        out.push_back(std::make_shared<MessageSaveAllAttachmentsActivity>(self, MFAttachmentContextImage));
    }
    const std::string url = attachment->fileURL();
    const auto& showcase = _attachmentShowcase();
    if (showcase && showcase->showsAttachmentAsDocument(*attachment) && tv::PVCanPreviewItemAtURL(url))
        out.push_back(std::make_shared<MessagePreviewPaneImageAttachmentsActivity>(self, MFAttachmentContextImage, attachment));
    // PDFs are left out before a renderer is asked for; for other files a null renderer means that
    // no print activity is added.
    if (!attachment->conformsToType("com.adobe.pdf"))
        if (auto renderer = tv::PVPrintPageRendererForItemAtURL(url))
            out.push_back(std::make_shared<MessagePrintPreviewPaneableAttachmentActivity>(renderer));
    if (conformsToMarkup(*attachment))
        out.push_back(std::make_shared<MessageMarkupDocumentActivity>(self, MFAttachmentContextNone));
    return out;
}

std::vector<std::string> MFMessageViewController::excludedActivityTypesForDocumentInteractionController(
    tv::TVDocumentInteractionController&) {
    if (previewController_ && previewController_->presentingViewController()) return {};
    // No account here is managed, so copying is never kept from unmanaged
    // applications.
    return {tv::TVActivityTypePreviewPane, tv::TVActivityTypeSaveToCameraRoll, tv::TVActivityTypeMarkupAsPDF};
}

// Each call makes a new interaction that replaces the former one, and takes its header view along
// so that contactHeaderView_ belongs to the current interaction.
std::shared_ptr<MFContactMessageInteraction> MFMessageViewController::contactMessageInteractionForSender() {
    contactInteraction_ = MFContactMessageInteraction::initWithMessageLoadingContext(context_);
    contactInteraction_->setDelegate(std::static_pointer_cast<MFMessageViewController>(sharedController()));
    contactHeaderView_ = contactInteraction_->headerView();
    return contactInteraction_;
}

void MFMessageViewController::contactMessageInteractionDidUpdateHeaderView(
    MFContactMessageInteraction& interaction, const compose::MFSecureMIMEPersonHeaderViewRef& headerView) {
    if (headerView != contactHeaderView_) contactHeaderView_ = interaction.headerView();
    // The contact view may not be open, and one that already shows this header is left alone
    // rather than set again.
    if (contactViewController_ && contactViewController_->contactHeaderView() != headerView)
        contactViewController_->setContactHeaderView(interaction.headerView());
}

std::shared_ptr<tv::TVViewController> MFMessageViewController::presentingViewControllerForMessageInteraction(
    MFContactMessageInteraction&) {
    return sharedController();
}

} // namespace tessel::quillon
