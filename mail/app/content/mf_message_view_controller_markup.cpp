// The message view controller's attachment export, mark-up and the
// preview's dismiss actions after editing: an attachment exported through
// the document picker, marked up (from the share sheet's mark-up activity
// or a preview) and sent back as a reply, a reply to all or a new message.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "platform/base/paths.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_document_picker_view_controller.h"

namespace tessel::quillon {
namespace {

// Built on the first call and shared by later ones, so no logger is set up before something here
// needs to log.
const log::Logger& markupLog() {
    static const log::Logger logger("com.corvex.quillon", "Attachments");
    return logger;
}

// Takes a reference, so callers test for null first. The share sheet's completion and the
// preview's edit check both ask it, which keeps the two ways into mark-up open to the same types.
bool canMarkUp(const mail::MFAttachment& a) {
    return a.conformsToType("public.image") || a.conformsToType("com.adobe.pdf");
}

std::string pathOfFileURL(const std::string& url) {
    return url.rfind("file://", 0) == 0 ? url.substr(7) : url;
}

// The attachment's picture while it is marked up: none for a picture the
// view shows itself, else its kind's icon, as tall as the menu's.
constexpr double kIconWidth = 74, kIconHeight = 96, kIconTop = 15;

} // namespace

// The parent presents when there is one, else this controller does. Presenting and dismissing the
// mark-up both ask here, so that the dismissal looks at the controller that did the presenting.
std::shared_ptr<tv::TVViewController> MFMessageViewController::markupPresenter_() {
    if (auto parent = parentViewController()) return parent;
    return sharedController();
}

// A missing attachment and one without a file URL end the same way: an error is logged and no
// picker appears.
void MFMessageViewController::exportAttachment(const mail::MFAttachmentRef& attachment) {
    const std::string url = attachment ? attachment->fileURL() : std::string();
    if (url.empty()) {
        markupLog().error("#Attachments Recieved nil file url for attachment %{public}s",
                          attachment ? attachment->url().c_str() : "(none)");
        return;
    }
    auto picker = std::make_shared<tv::TVDocumentPickerViewController>(std::vector<std::string>{url},
                                                                       tv::TVDocumentPickerMode::ExportToService);
    markupPresenter_()->presentViewControllerAnimatedCompletion(picker, true);
}

// An empty result means the activity handed nothing back, so the attachment is opened in a preview
// to be marked up there; otherwise the returned items go on to the mark-up object. An attachment
// that is neither an image nor a PDF is ignored, even when items came back.
void MFMessageViewController::_handleMarkupActivityCompletion(const mail::MFAttachmentRef& attachment,
                                                              const tv::TVActivityItems& returnedItems) {
    if (!attachment || !canMarkUp(*attachment)) return;
    if (returnedItems.empty()) {
        _openAttachmentForMarkup(attachment);
        return;
    }
    auto self = std::static_pointer_cast<MFMessageViewController>(sharedController());
    // Kept in a member so that the mark-up object outlives this call; the next mark-up takes its
    // place.
    markup_ = compose::MFMailMarkup::markupWithDelegate(self);
    markup_->handleReturnedMarkupItemsForAttachment(returnedItems, attachment);
}

// Looks first for a previewable file among the message's own attachments with the same URL, where
// the last match wins, and falls back on writing the attachment's local data to disk. With
// neither, no preview opens.
void MFMessageViewController::_openAttachmentForMarkup(const mail::MFAttachmentRef& attachment) {
    if (!attachment) return;
    std::string url;
    for (const auto& a : attachments())
        if (a->url() == attachment->url() && tv::PVCanPreviewItemAtURL(a->fileURL())) url = a->fileURL();
    // Only a previewable attachment opens.
    if (url.empty()) {
        // The order of the tests matters: the data is fetched, then written, and only then is the
        // file asked whether it can be previewed. A failure at one step skips the later ones and
        // returns.
        if (auto data = attachment->fetchLocalData(); data && attachment->writeToDiskWithData(*data) &&
                                                      tv::PVCanPreviewItemAtURL(attachment->fileURL()))
            url = attachment->fileURL();
        else
            return;
    }
    // Held in a member because _composeWithMessageActionEditedItems later reads the item's URL
    // from it to find which attachment was marked up. It is given exactly one URL.
    previewController_ = std::make_shared<tv::PVPreviewController>(std::vector<std::string>{url});
    previewController_->setAppearanceActions(4);
    previewController_->setSourceIsManaged(false);
    // Through the delegate the preview asks previewControllerCanEditItem and requests the mark-up;
    // through the dismiss actions set below it hands over the edited items.
    previewController_->setDelegate(std::static_pointer_cast<MFMessageViewController>(sharedController()));
    previewController_->setDismissActions(_previewDismissActions());
    presentViewControllerAnimatedCompletion(previewController_, true);
}

// A URL that matches no attachment of this message cannot be edited.
bool MFMessageViewController::previewControllerCanEditItem(tv::PVPreviewController&, const std::string& itemURL) {
    auto a = attachmentForURL_(itemURL);
    return a && canMarkUp(*a);
}

void MFMessageViewController::previewControllerDidRequestMarkupOfItem(tv::PVPreviewController&, const std::string& itemURL) {
    _markupAttachmentAtURL(itemURL);
}

// Starts a new mark-up object with two rectangles: where the attachment stands and which part of
// the screen it may show in. Both are in window coordinates when the views are in a window.
void MFMessageViewController::_markupAttachmentAtURL(const std::string& fileURL) {
    auto attachment = attachmentForURL_(fileURL);
    if (!attachment) return;
    auto self = std::static_pointer_cast<MFMessageViewController>(sharedController());
    markup_ = compose::MFMailMarkup::markupWithDelegate(self);
    markup_->markupAttachmentFromRectMaskRect(attachment, markupAttachmentBoundsForAttachment(attachment),
                                              markupAttachmentMaskForAttachment(attachment));
}

// attachmentRect_ is in this view's coordinates and is converted to the window's; without a view
// or a window it is used as it is. A null attachment keeps the whole rectangle.
tv::TVRect MFMessageViewController::markupAttachmentBoundsForAttachment(const mail::MFAttachmentRef& attachment) {
    auto view = this->view();
    auto window = view ? view->window() : nullptr;
    tv::TVRect r = view && window ? view->convertRectToView(attachmentRect_, window.get()) : attachmentRect_;
    // An attachment shown as an icon gets a rectangle of the icon's size. For one at x 20, y 100
    // and 200 wide, x becomes 20 + (200 - 74) / 2 = 83 and y becomes 115, with a size of 74 by 96.
    if (attachment && !attachment->isDisplayableImage()) {
        // The icon's rectangle, centred across the attachment's, moved down.
        r = {r.minX() + (r.width() - kIconWidth) / 2, r.minY() + kIconTop, kIconWidth, kIconHeight};
    }
    return r;
}

tv::TVRect MFMessageViewController::markupAttachmentMaskForAttachment(const mail::MFAttachmentRef&) {
    auto content = messageContentView();
    auto window = content->window();
    // Without a window there is nothing to convert to, so the content's bounds are returned in its
    // own coordinates.
    if (!window) return content->bounds();
    // The mask starts at the top of the content's visible part but runs down to the window's
    // bottom edge, not the content's. With a window 800 high and content visible from 120 to 700,
    // the height is 800 - 120 = 680. The lower limit of 0 keeps the height from going negative.
    const tv::TVRect visible = content->convertRectToView(content->bounds(), window.get()).intersection(window->bounds());
    return {visible.minX(), visible.minY(), visible.width(), std::max(0.0, window->bounds().maxY() - visible.minY())};
}

// The same isDisplayableImage test picks the icon's rectangle in
// markupAttachmentBoundsForAttachment, so the two have to change together.
std::optional<std::string> MFMessageViewController::attachmentIcon(const mail::MFAttachmentRef& attachment) {
    if (!attachment || attachment->isDisplayableImage()) return std::nullopt;
    return std::string("TVDocumentIcon");
}

void MFMessageViewController::presentMarkupViewController(const std::shared_ptr<tv::TVViewController>& controller) {
    // Off the main thread the call posts itself there and returns at once. The block holds this
    // controller weakly, so nothing is presented if it has gone by then, but holds the one to
    // present strongly, since the caller may let go of it.
    if (!gnd::GndThread::isMainThread()) {
        std::weak_ptr<tv::TVViewController> weak = sharedController();
        dispatch::Queue::main()->async([weak, controller] {
            if (auto self = std::static_pointer_cast<MFMessageViewController>(weak.lock()))
                self->presentMarkupViewController(controller);
        });
        return;
    }
    // What this controller itself presents, such as the preview, is dismissed without animation
    // before the mark-up is presented, possibly from the parent.
    if (presentedViewController()) dismissViewControllerAnimatedCompletion(false);
    auto view = controller->view();
    // The clear, non-opaque view and the OverFullScreen style work together: the message stays in
    // place underneath and shows through.
    view->setOpaque(false);
    view->setBackgroundColor(tv::TVColor::clearColor());
    controller->setModalPresentationStyle(tv::TVModalPresentationStyle::OverFullScreen);
    markupPresenter_()->presentViewControllerAnimatedCompletion(controller, true);
}

void MFMessageViewController::dismissMarkupViewController() {
    std::weak_ptr<tv::TVViewController> weak = sharedController();
    // The presenter is looked up when the closure runs, not when it is made, so a posted dismissal
    // goes by the state at that time. With nothing presented it does nothing.
    auto dismiss = [weak] {
        auto self = std::static_pointer_cast<MFMessageViewController>(weak.lock());
        if (!self) return;
        auto presenter = self->markupPresenter_();
        if (presenter && presenter->presentedViewController()) presenter->dismissViewControllerAnimatedCompletion(false);
    };
    if (gnd::GndThread::isMainThread()) dismiss();
    else dispatch::Queue::main()->async(dismiss);
}

// A null error still shows the alert, with an empty message. Nothing here moves to the main
// thread, as presentMarkupViewController does, so the caller has to be on it.
void MFMessageViewController::handleMarkupErrorAttachment(const prim::Ref<prim::Error>& error,
                                                          const mail::MFAttachmentRef&) {
    markupLog().error("#Attachments Error instantiateViewControllerWithInputItems: %{public}s",
                      error ? error->description().c_str() : "(none)");
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString("ERROR"), error ? error->message() : std::string(), tv::TVAlertControllerStyle::Alert);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("OK"), tv::TVAlertActionStyle::Default,
                                                                   nullptr));
    markupPresenter_()->presentViewControllerAnimatedCompletion(alert, true);
}

void MFMessageViewController::showCompose_(const std::shared_ptr<compose::MFMailCompositionContext>& context) {
    // The controller lives until the compose view is done with it.
    auto keep = sharedController();
    // A presenter that has been set receives the context in place of the application's own compose
    // view.
    if (composePresenter_) {
        composePresenter_(context);
        return;
    }
    // The handler does no work; its capture is what keeps the controller alive for as long as the
    // handler is held.
    MFMailAppShowComposeWithContext(context, [keep] {});
}

// Answers with a plain reply. The compose view opens even if the file could not be read, then
// without the attachment. The completion runs last, after attachFile_ has read the file into
// memory, so the context no longer depends on the file.
void MFMessageViewController::handleMarkupURLAttachmentCompletion(const std::string& fileURL,
                                                                  const mail::MFAttachmentRef& attachment,
                                                                  std::function<void()> completion) {
    auto context = compose::MFMailCompositionContext::initReplyToMessage(message());
    attachFile_(*context, fileURL, attachment ? attachment->mimeType() : std::string());
    showCompose_(context);
    if (completion) completion();
}

// Answers with a reply to all, from bytes already in memory. The name comes before the type in
// this signature but after it in the context's method; both are strings, so a swap would compile
// unnoticed.
void MFMessageViewController::handleMarkupDataFileNameMimeTypeAttachment(const std::vector<uint8_t>& data,
                                                                         const std::string& fileName,
                                                                         const std::string& mimeType,
                                                                         const mail::MFAttachmentRef&) {
    auto context = compose::MFMailCompositionContext::initReplyAllToMessage(message());
    context->addAttachmentDataMimeTypeFileName(data, mimeType, fileName);
    showCompose_(context);
}

// Reads the whole file and adds it under the last part of its path. A file that cannot be opened
// leaves the context untouched and gives false.
bool MFMessageViewController::attachFile_(compose::MFMailCompositionContext& context, const std::string& fileURL,
                                          const std::string& mimeType) {
    const std::filesystem::path path = pathOfFileURL(fileURL);
    std::ifstream in(path, std::fstream::binary);
    if (!in) {
        markupLog().error("#Attachments Error unable to read file: %{public}s", path.filename().c_str());
        return false;
    }
    std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
    std::string type = mimeType;
    // The type falls back in steps: the one passed in, then that of the attachment with this URL,
    // then the general type for raw bytes.
    if (type.empty()) {
        auto a = attachmentForURL_(fileURL);
        type = a ? a->mimeType() : "application/octet-stream";
    }
    context.addAttachmentDataMimeTypeFileName(std::move(data), type, path.filename().string());
    return true;
}

// The outer lambda fixes the message action and the inner one waits for the edited items. They
// hold this controller weakly because it owns the preview that receives them; a strong reference
// would let the two keep each other alive.
std::vector<tv::PVPreviewDismissAction> MFMessageViewController::_previewDismissActions() {
    std::weak_ptr<tv::TVViewController> weak = sharedController();
    auto action = [weak](int64_t messageAction) {
        return [weak, messageAction](const std::vector<tv::PVEditedItem>& edited) {
            if (auto self = std::static_pointer_cast<MFMessageViewController>(weak.lock()))
                self->_composeWithMessageActionEditedItems(messageAction, edited);
        };
    };
    return {{MFLocalizedString("REPLY_ALL"), action(kMessageActionReplyAll)},
            {MFLocalizedString("TITLE_NEW_MESSAGE"), action(kMessageActionNewMessage)}};
}

// Gives one URL per item, in the same order. Each copy gets a random folder of its own, so two
// items both named "scan.pdf" keep that name without one overwriting the other.
std::vector<std::string> MFMessageViewController::_copyEditedItems(const std::vector<tv::PVEditedItem>& edited) {
    std::vector<std::string> urls;
    for (const auto& item : edited) {
        const std::filesystem::path source = pathOfFileURL(item.editedFileURL);
        // Only the last part of the preferred name is kept, so "../../a.pdf" becomes "a.pdf" and
        // the copy stays inside its folder. A name such as "a/" leaves nothing, and "." or ".."
        // would name a folder, so these take the source's name instead.
        std::string name = std::filesystem::path(item.preferredFileName).filename().string();
        if (name.empty() || name == "." || name == "..") name = source.filename().string();
        // The application's own temporary folder, under the system's root
        // like every file it writes.
        const auto dir = paths::resolve("tmp/quillon/edited-attachments") / prim::UUID::random()->description();
        // The overloads that take an error code report failure without throwing, so one bad item
        // does not stop the rest. Each call sets or clears the code, so the second test concerns
        // the copy alone.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) markupLog().error("#Attachments Error unable to create temp directory: %{public}s", ec.message().c_str());
        const auto target = dir / name;
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) markupLog().error("#Attachments Error unable to copy file: %{public}s", ec.message().c_str());
        // Used even when the copy failed: the compose view reports what it
        // cannot attach.
        urls.push_back("file://" + target.string());
    }
    return urls;
}

// True means that the compose view was asked for, not that each file could be attached; false
// comes only from an undefined action.
bool MFMessageViewController::_composeWithMessageActionEditedItems(int64_t messageAction,
                                                                   const std::vector<tv::PVEditedItem>& edited) {
    compose::MFMailComposeType type;
    switch (messageAction) {
    case kMessageActionNewMessage: type = compose::MFMailComposeTypeNew; break;
    case kMessageActionReply: type = compose::MFMailComposeTypeReply; break;
    case kMessageActionReplyAll: type = compose::MFMailComposeTypeReplyAll; break;
    case kMessageActionForward: type = compose::MFMailComposeTypeForward; break;
    default:
        // A value no action has: nothing is composed.
        markupLog().fault("Message action value %lu is undefined.", static_cast<unsigned long>(messageAction));
        return false;
    }
    // A new message has no original, so its context is built from the type alone; replies and
    // forwards also take the message shown.
    auto context = messageAction == kMessageActionNewMessage
                       ? std::make_shared<compose::MFMailCompositionContext>(type)
                       : compose::MFMailCompositionContext::initWithComposeTypeOriginalMessage(type, message());
    // The empty type leaves attachFile_ to work it out.
    for (const auto& url : _copyEditedItems(edited)) attachFile_(*context, url, {});
    // The attachment the preview marked up: the card comes over the preview.
    if (previewController_ && !previewController_->itemURLs().empty())
        if (auto marked = attachmentForURL_(previewController_->itemURLs().front()))
            context->setAttachmentToMarkupContentID(marked->contentID());
    showCompose_(context);
    return true;
}

} // namespace tessel::quillon
