/*
 * Chooses a display type for an attachment, then either builds a controller and shows it or hands
 * the content to a system service. Each presentation begins with finishedPresenting, which
 * releases the controller and data provider of the one before; popover dismissal and the
 * destructor run the same cleanup. A branch that fails leaves an error, which
 * presentAttachmentShowcaseInfoErrorDelegate turns into false at its end. The presenting view
 * controller and both delegates are held weakly, so their owners must keep them alive.
 */
#include "mail/app/conversation/mf_attachment_showcase.h"

#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/model/mf_strings.h"
#include "platform/contacts/cn_vcard.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/launchregistry/launchregistry.h"
#include "platform/log/log.h"
#include "platform/profilepolicy/profilepolicy.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

const log::Logger& showcaseLog() {
    static const log::Logger logger("com.corvex.quillon", "AttachmentShowcase");
    return logger;
}

// The extended attribute that tells a viewer the character set of a text
// file.
constexpr const char* kMFTextEncodingAttributeName = "user.com.corvex.TextEncoding";
constexpr const char* kTicketbookPath = "/System/Library/PrivateFrameworks/Ticketbook.framework/Ticketbook";

// The pass library is loaded at first use; it is not on this system, so
// passes are never added and fall through to the document preview.
bool passLibraryCanAddPasses() {
    // The flag only keeps the message to one line per process; the answer is false on every call.
    static std::once_flag once;
    std::call_once(once, [] { showcaseLog().error("### Failed to Soft Linked: %{public}s", kTicketbookPath); });
    return false;
}

// Only the calendar code has its own text; any other code gets the unknown-type title.
prim::Ref<prim::Error> showcaseError(int64_t code) {
    return prim::makeError(MFAttachmentShowcaseErrorDomain, code,
                           MFLocalizedString(code == MFAttachmentShowcaseErrorInvalidCalendarEvent
                                                 ? "ATTACHMENT_INVALID_CALENDAR_EVENT"
                                                 : "ATTACHMENT_UNKNOWN_TYPE_TITLE"));
}

bool conformsToMarkup(const mail::MFAttachment& attachment) {
    return attachment.conformsToType("public.image") || attachment.conformsToType("com.adobe.pdf");
}

// "Report.pages.zip" -> "Report.pages" when the content is a zipped
// document package; any other name as it is.
std::string fileNameByStrippingZipIfNeeded(const std::string& name, bool zippedPackage) {
    static const std::string kZip = ".zip";
    // The name must be longer than the suffix, so a file called just ".zip" keeps its name. The
    // comparison is case-sensitive.
    if (!zippedPackage || name.size() <= kZip.size() || name.compare(name.size() - kZip.size(), kZip.size(), kZip) != 0)
        return name;
    return name.substr(0, name.size() - kZip.size());
}

bool isZippedDocumentPackage(const mail::MFAttachment& attachment) {
    if (!attachment.conformsToType("public.zip-archive") || !attachment.fileName()) return false;
    // A second extension under the .zip marks a package: "Report.pages.zip" has the stem
    // "Report.pages" with extension ".pages", while "photos.zip" leaves "photos" with none.
    const std::filesystem::path inner = std::filesystem::path(*attachment.fileName()).stem();
    return !inner.extension().empty();
}

} // namespace

// The constructor is private, so make_shared can't reach it. Instances must be owned by a
// shared_ptr because presenting uses weak_from_this and shared_from_this.
std::shared_ptr<MFAttachmentShowcase> MFAttachmentShowcase::create() {
    return std::shared_ptr<MFAttachmentShowcase>(new MFAttachmentShowcase);
}

// finishedPresenting aborts off the main thread, so the last reference has to be released on the
// main thread too.
MFAttachmentShowcase::~MFAttachmentShowcase() { finishedPresenting(); }

void MFAttachmentShowcase::installForMessageViews() {
    // Each call of the maker gives a new showcase, so message views don't share one presentation
    // state.
    MFMessageAttachmentShowcase::setMaker([]() -> MFMessageAttachmentShowcaseRef { return create(); });
}

// The first matching test wins, so the order matters: a vCard stays a contact even if it carries
// an event ID. showsAttachmentAsDocument relies on the same answer, which keeps it in step with
// what is presented.
int64_t MFAttachmentShowcase::displayTypeForAttachment(const mail::MFAttachment& attachment) {
    if (attachment.conformsToType("public.vcard")) return MFAttachmentDisplayTypeContact;
    // An event ID is enough by itself, whatever type the attachment declares.
    if (attachment.eventID() || attachment.conformsToType("public.calendar-event"))
        return MFAttachmentDisplayTypeCalendarEvent;
    if (attachment.conformsToType("com.corvex.mobileconfig")) return MFAttachmentDisplayTypeConfigurationProfile;
    if (attachment.mimeType() == "message/rfc822") return MFAttachmentDisplayTypeMessage;
    // The type is tested first, so the library's failure is logged only once a pass turns up. The
    // pass then matches neither this line nor the next and ends as a document.
    if (attachment.conformsToType("com.corvex.pkpass") && passLibraryCanAddPasses()) return MFAttachmentDisplayTypePass;
    if (attachment.typeIdentifier() == "com.corvex.watchface") return MFAttachmentDisplayTypeWatchFace;
    return MFAttachmentDisplayTypeDocument;
}

// Keeps kind_ and controller_ in step: a null controller always resets the kind to None. The
// pointer loses its type here, so each kind must be stored with exactly the class its accessor
// casts back to.
void MFAttachmentShowcase::hold_(Kind kind, std::shared_ptr<void> controller) {
    kind_ = controller ? kind : Kind::None;
    controller_ = std::move(controller);
}

// The kind check is what makes the cast from void valid; for any other kind the answer is null.
std::shared_ptr<calendar::CPICSPreviewController> MFAttachmentShowcase::icsPreviewController() const {
    return kind_ == Kind::ICSPreview ? std::static_pointer_cast<calendar::CPICSPreviewController>(controller_) : nullptr;
}
tv::TVDocumentInteractionControllerPtr MFAttachmentShowcase::documentInteractionController() const {
    return kind_ == Kind::DocumentInteraction ? std::static_pointer_cast<tv::TVDocumentInteractionController>(controller_)
                                              : nullptr;
}
std::shared_ptr<contacts::CNUnknownContactsController> MFAttachmentShowcase::unknownContactsController() const {
    return kind_ == Kind::UnknownContacts ? std::static_pointer_cast<contacts::CNUnknownContactsController>(controller_)
                                          : nullptr;
}

// May be called at any time and repeatedly; with nothing held it changes nothing. It leaves the
// delegates and the presenting view controller in place for the next presentation.
void MFAttachmentShowcase::finishedPresenting() {
    if (!gnd::GndThread::isMainThread()) {
        std::fprintf(stderr, "This method must be called on the main thread\n");
        std::abort();
    }
    // The document interaction controllers get the message view's
    // delegate, never the showcase, so there is none of ours to clear.
    hold_(Kind::None, nullptr);
    // Moving the provider to a local empties the member before the manager is called, and keeps
    // the object alive until it has been removed by its address.
    if (auto provider = std::move(rfc822DataProvider_)) {
        rfc822DataProvider_.reset();
        if (auto manager = mail::MFAttachmentManager::defaultManager())
            mail::MFAttachmentManagerRemoveProvider(*manager, provider.get());
    }
}

bool MFAttachmentShowcase::presentAttachmentShowcaseInfoErrorDelegate(
    const mail::MFAttachmentRef& attachment, const MFAttachmentShowcaseInformation& info, prim::Ref<prim::Error>* errorOut,
    const std::shared_ptr<MFAttachmentShowcaseDelegate>& delegate) {
    // The button's action holds the showcase weakly, as the showcase may itself hold the
    // controller that shows the button; a strong capture could keep both alive.
    std::weak_ptr<MFAttachmentShowcase> weak = weak_from_this();
    auto done = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::Done,
                                                                 [weak](tv::TVBarButtonItem&) {
                                                                     if (auto self = weak.lock()) self->_doneButtonTapped();
                                                                 });
    // Clear the previous presentation before anything new is held or registered, or its provider
    // would stay with the manager once the member is overwritten.
    finishedPresenting();
    delegate_ = delegate;

    prim::Ref<prim::Error> error;
    if (!attachment) {
        error = showcaseError(MFAttachmentShowcaseErrorUnknownType);
    } else {
        switch (displayTypeForAttachment(*attachment)) {
        case MFAttachmentDisplayTypeContact: {
            // Missing local data becomes an empty buffer, so it goes through the same decoding and
            // the same empty-result check as a damaged card.
            const auto data = attachment->fetchLocalData().value_or(std::vector<uint8_t>{});
            std::string why;
            auto contacts = contacts::CNContactVCardSerialization::contactsWithData(data, &why);
            if (contacts.empty()) {
                // An unreadable card is shown as nothing at all by an empty
                // contact card while the call says it was handled; the caller
                // offers the file in the share sheet instead.
                showcaseLog().error("Couldn't decode contacts from attachment data %@", why);
                error = showcaseError(MFAttachmentShowcaseErrorUnknownType);
                break;
            }
            auto controller = contacts::CNUnknownContactsController::create(std::move(contacts), nullptr);
            controller->setDelegate(std::static_pointer_cast<contacts::CNUnknownContactsControllerDelegate>(shared_from_this()));
            auto vc = controller->viewController();
            vc->setHidesBottomBarWhenPushed(true);
            // The member keeps the controller alive after this call returns, until
            // finishedPresenting lets it go.
            hold_(Kind::UnknownContacts, controller);
            presentThroughPopover_(vc, info, done);
            break;
        }
        case MFAttachmentDisplayTypeCalendarEvent:
            error = presentCalendarEvent_(attachment, info);
            break;
        case MFAttachmentDisplayTypeConfigurationProfile: {
            // Attachments come decoded from the store; none is compressed.
            const auto data = attachment->fetchLocalData().value_or(std::vector<uint8_t>{});
            const std::string name = attachment->fileName().value_or("");
            std::string why;
            // Both ways to fail, no service and a refused file, leave their reason in why, which
            // becomes the error's text. On success nothing is held or presented here.
            auto* connection = profilepolicy::PPProfileConnection::sharedConnection();
            if (!connection) why = "the profile service is not available";
            if (connection && connection->queueFileDataForAcceptance(data, name, &why)) break;
            showcaseLog().error("#Warning Failed to queue \"%@\" (%@)", name, why);
            error = prim::makeError(MFAttachmentShowcaseErrorDomain, MFAttachmentShowcaseErrorUnknownType, why);
            break;
        }
        case MFAttachmentDisplayTypeMessage: {
            auto provider = std::make_shared<mail::MFRFC822AttachmentDataProvider>(
                attachment->fetchLocalData().value_or(std::vector<uint8_t>{}), attachment->partNumber());
            // The message is asked for before the provider is stored or registered, so a failure
            // here leaves nothing to undo.
            auto message = provider->messageForAttachment();
            if (!message) {
                // Nothing to show: the caller offers the file in the share sheet.
                showcaseLog().error("#Warning attached message %@ has no data", attachment->url());
                error = showcaseError(MFAttachmentShowcaseErrorUnknownType);
                break;
            }
            // finishedPresenting unregisters only what this member holds, so it must be set
            // whenever the provider is added to the manager. No controller goes through hold_ for
            // a message, so holdsController() stays false.
            rfc822DataProvider_ = provider;
            if (auto manager = mail::MFAttachmentManager::defaultManager())
                mail::MFAttachmentManagerAddProviderForBaseURL(*manager, provider, mail::kMFRFC822AttachmentBaseURL);
            auto conversation = MFConversationViewController::init();
            conversation->setReferenceMessageShowAsConversationMessageSourcesAnimated(message, false, {}, false);
            conversation->setDoneButton(done);
            conversation->setHidesBottomBarWhenPushed(true);
            presentThroughPopover_(conversation, info, done);
            break;
        }
        case MFAttachmentDisplayTypeWatchFace: {
            const auto data = attachment->fetchLocalData();
            std::error_code ec;
            // The other application is given a file URL, so the data must be on disk first. A file
            // already there is left as it is.
            if (data && !std::filesystem::exists(attachment->path(), ec)) attachment->writeToDiskWithData(*data);
            launchregistry::openURLWithApplication(attachment->fileURL(), kMFWatchCompanionBundleIdentifier);
            break;
        }
        // Also takes any display type without a case of its own, such as a pass.
        default: { // document
            auto controller = documentInteractionControllerForAttachment(attachment);
            if (controller) {
                // Held and configured before the preview is asked for, so the delegate and the
                // managed-account flag are in place when it starts.
                hold_(Kind::DocumentInteraction, controller);
                controller->setDelegate(documentInteractionControllerDelegate());
                controller->setSourceIsManaged(info.fromManagedAccount());
            }
            // A preview that doesn't start leaves the controller held, so it is released here
            // before the error is reported.
            if (!controller || !controller->presentPreviewAnimated(info.shouldAnimate())) {
                finishedPresenting();
                error = showcaseError(MFAttachmentShowcaseErrorUnknownType);
            }
            break;
        }
        }
    }
    // The caller's error is written only on failure; after a success it keeps whatever value it
    // had.
    if (error && errorOut) *errorOut = error;
    return !error;
}

// Returns null on success. An attachment with an event ID is looked up in the store and needs no
// local data; otherwise the preview is built from the attachment's bytes.
prim::Ref<prim::Error> MFAttachmentShowcase::presentCalendarEvent_(const mail::MFAttachmentRef& attachment,
                                                                   const MFAttachmentShowcaseInformation& info) {
    const auto data = attachment->fetchLocalData();
    auto store = std::make_shared<calendar::CalEventStore>();
    calendar::CPICSPreviewControllerRef controller;
    if (attachment->eventID()) {
        const std::string uid =
            calendar::MFMailGetEventUIDForUniqueIdentifierAndPersistentStoreID(*attachment->eventID(), kMFMeetingStorePersistentID);
        controller = calendar::CPICSPreviewController::initWithEvent(store->eventWithUniqueID(uid), store);
    } else {
        if (!data || data->empty()) return showcaseError(MFAttachmentShowcaseErrorInvalidCalendarEvent);
        // The account's management state has to be on the store before the preview controller is
        // built with it.
        store->setSourceAccountManagement(info.fromManagedAccount() ? 2 : 1);
        std::string why;
        controller = calendar::CPICSPreviewController::initWithData(*data, store, true, true, &why);
        if (!controller) showcaseLog().error("#Warning unreadable calendar attachment: %{public}s", why.c_str());
    }
    // Data that holds no readable event is reported like data that is not
    // there: the caller falls back to the share sheet.
    if (!controller) return showcaseError(MFAttachmentShowcaseErrorInvalidCalendarEvent);
    hold_(Kind::ICSPreview, controller);
    controller->setPreviewDelegate(std::static_pointer_cast<calendar::CPICSPreviewControllerDelegate>(shared_from_this()));
    auto vc = controller->viewController();
    vc->setHidesBottomBarWhenPushed(true);
    std::weak_ptr<MFAttachmentShowcase> weak = weak_from_this();
    controller->setCancelButtonAction([weak] {
        if (auto self = weak.lock()) self->_doneButtonTapped();
    });
    // No done button is passed, because the preview's own cancel action, set just above, already
    // leads to _doneButtonTapped.
    presentThroughPopover_(vc, info, nullptr);
    return nullptr;
}

void MFAttachmentShowcase::presentThroughPopover_(const std::shared_ptr<tv::TVViewController>& vc,
                                                  const MFAttachmentShowcaseInformation& info,
                                                  const std::shared_ptr<tv::TVBarButtonItem>& doneButton) {
    if (doneButton) vc->navigationItem()->setRightBarButtonItem(doneButton);
    // A controller that is already a navigation controller is presented as it is; any other is
    // wrapped in one, which gives the done button a bar to appear in.
    std::shared_ptr<tv::TVViewController> presented = vc->asNavigationController();
    if (!presented) presented = std::make_shared<tv::TVNavigationController>()->initWithRootViewController(vc);
    presented->setModalPresentationStyle(tv::TVModalPresentationStyle::Popover);
    auto popover = presented->popoverPresentationController();
    popover->setSourceView(info.originView());
    popover->setDelegate(std::static_pointer_cast<tv::TVPopoverPresentationControllerDelegate>(shared_from_this()));
    tv::TVRect rect = info.originRect();
    // An all-zero rectangle is taken as not given, and the popover then points at the whole origin
    // view. Without an origin view the rectangle stays zero.
    if (rect == tv::TVRect{} && info.originView()) rect = info.originView()->bounds();
    popover->setSourceRect(rect);
    if (auto presenter = presentingViewController())
        presenter->presentViewControllerAnimatedCompletion(presented, info.shouldAnimate());
}

// Also used apart from a presentation: it neither holds the controller nor sets its delegate, so
// the caller has to do both. Null means no attachment or no controller for the file.
tv::TVDocumentInteractionControllerPtr MFAttachmentShowcase::documentInteractionControllerForAttachment(
    const mail::MFAttachmentRef& attachment) {
    if (!attachment) return nullptr;
    const auto path = attachment->path();
    if (auto data = attachment->fetchLocalData()) {
        std::error_code ec;
        // Only a missing file is written, so repeated calls reuse the one on disk. The error_code
        // overload keeps a failed check from throwing.
        if (!std::filesystem::exists(path, ec)) attachment->writeToDiskWithData(*data);
    }
    if (const auto& encoding = attachment->textEncodingName()) {
        // The value is stored without a terminating zero, and flags of 0 create the attribute or
        // replace an earlier one. A failure is only logged, since the file can still be previewed.
        if (setxattr(path.c_str(), kMFTextEncodingAttributeName, encoding->data(), encoding->size(), 0) != 0)
            showcaseLog().error("#Warning Couldn't set the encoding extended attribute: %@", std::strerror(errno));
    }
    auto controller = tv::TVDocumentInteractionController::interactionControllerWithURL("file://" + path.string());
    if (!controller) return nullptr;
    // With no file name of its own, the attachment is shown under the name of its file on disk.
    controller->setName(fileNameByStrippingZipIfNeeded(attachment->fileName().value_or(path.filename().string()),
                                                       isZippedDocumentPackage(*attachment)));
    // The MIME type decides for messages, as it does in displayTypeForAttachment, and overrides
    // the attachment's own type identifier.
    controller->setUTI(attachment->mimeType() == "message/rfc822" ? "com.corvex.mail.email" : attachment->typeIdentifier());
    controller->setUnzipDocuments(true);
    controller->setPreviewPresentsWithMarkup(conformsToMarkup(*attachment));
    return controller;
}

// Returns true for every property, so the default action goes ahead; for an email address the card
// is dismissed first.
bool MFAttachmentShowcase::unknownContactsControllerShouldPerformDefaultActionForContactProperty(
    contacts::CNUnknownContactsController&, const contacts::CNContactProperty& property) {
    // Writing to the address happens over the message, not over the card.
    if (property.kind == contacts::CNContactPropertyKind::EmailAddress)
        if (auto presenter = presentingViewController()) presenter->dismissViewControllerAnimatedCompletion(true);
    return true;
}

void MFAttachmentShowcase::unknownContactsControllerDidComplete(contacts::CNUnknownContactsController&) {
    if (auto presenter = presentingViewController()) presenter->dismissViewControllerAnimatedCompletion(true);
}

void MFAttachmentShowcase::icsPreviewControllerWantsDismissal(calendar::CPICSPreviewController&) { _doneButtonTapped(); }

// A popover closed by the user doesn't pass through the done button, so the controller and any
// message provider are released here.
void MFAttachmentShowcase::popoverPresentationControllerDidDismissPopover(tv::TVPopoverPresentationController&) {
    finishedPresenting();
}

// The presenter is asked of the delegate at the time of the tap, not taken from
// presentingViewController(). If the delegate is gone or names no presenter, the tap does nothing.
void MFAttachmentShowcase::_doneButtonTapped() {
    auto d = delegate();
    auto presenter = d ? d->presentingViewControllerForAttachmentShowcase(*this) : nullptr;
    if (presenter) presenter->dismissViewControllerAnimatedCompletion(true);
}

} // namespace tessel::quillon
