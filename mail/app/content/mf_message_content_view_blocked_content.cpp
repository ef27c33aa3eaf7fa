/*
 * Decides whether a message's body and remote content may load, and keeps the matching banners and
 * footer in step with that decision. A load request gathers the message's encryption, signature
 * and preference inputs, turns them into one blocking reason, stores it on the view and starts the
 * web view. Blocked types accumulate in the view, and the first one brings up the banner; the
 * user's tap clears them, records the permission and loads again. Load events separately drive the
 * full-message offer and the footer. Banner callbacks carry no view, so entry points that receive
 * one remember it weakly for them.
 */
#include "mail/app/content/mf_message_content_view_blocked_content.h"

#include "mail/app/content/mf_message_content_view.h"
#include "platform/composesheet/mf_smime_evaluation.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

namespace {

const log::Logger& contentLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContentView");
    return logger;
}

// Judges by declared content type alone, without decrypting.
bool isEncryptedPart(const mail::MFMimePart& part) {
    if (part.contentType == "multipart/encrypted") return true;
    if (part.contentType != "application/pkcs7-mime" && part.contentType != "application/x-pkcs7-mime") return false;
    // Signed-only S/MIME data is opaque as well, but not encrypted.
    const auto type = part.parameters.find("smime-type");
    // A PKCS#7 part without the parameter counts as encrypted: "enveloped-data" or no smime-type
    // gives true, "signed-data" gives false.
    return type == part.parameters.end() || type->second != "signed-data";
}

// Looks only below `part`, never at `part` itself, so the caller tests the top level on its own.
// The depth check bounds the recursion on deeply nested messages.
bool hasEncryptedDescendant(const mail::MFMimePart& part, int depth) {
    if (depth > mail::kMFMimeMaxDepth) return false;
    for (const auto& sub : part.subparts)
        if (isEncryptedPart(sub) || hasEncryptedDescendant(sub, depth + 1)) return true;
    return false;
}

// Null for a null context and for a message that is not a library message; the per-message
// permission is then neither read nor written.
mail::MFLibraryMessageRef libraryMessageOf(const compose::MFMessageLoadingContextRef& context) {
    return context ? std::dynamic_pointer_cast<mail::MFLibraryMessage>(context->message()) : nullptr;
}

bool showsRemoteImages(const compose::MFMessageLoadingContextRef& context) {
    auto library = libraryMessageOf(context);
    if (!library) return false;
    const auto stored = library->metadataValueForKey(MFShowRemoteImagesMetadataKey);
    // Only the single character "1" counts as permission, the same value loadBlockedContent
    // stores. Absent or different metadata means not allowed.
    return stored && std::string(stored->begin(), stored->end()) == "1";
}

} // namespace

// The order is the precedence: the first two reasons return at once, so neither the setting nor
// the message's own permission can lift them. The later ones can be lifted by that permission.
int64_t MFMessageBlockingReasonForInputs(const MFMessageBlockingInputs& in) {
    // 1.
    if (in.hasEncryptedDescendantPart) return MFBlockingReasonEncryptedPartBelowTopLevel;
    if (in.signerCount >= 2) return MFBlockingReasonMultipleSigners;
    // 2.
    int64_t reason;
    // An S/MIME error matters only when the message is both encrypted and signed. Encrypted,
    // signed and without error, it follows the setting like a plain message; encrypted but
    // unsigned, it gives the encrypted reason even with the setting off.
    if (!in.isEncrypted || (in.isSigned && !in.hasSMIMEError))
        reason = in.blockRemoteImagesSetting ? MFBlockingReasonRemoteContentSetting : MFBlockingReasonNone;
    else
        reason = MFBlockingReasonEncrypted;
    if ((reason == MFBlockingReasonEncrypted || reason == MFBlockingReasonRemoteContentSetting) &&
        in.showRemoteImagesForMessage)
        reason = MFBlockingReasonNone;
    return reason;
}

MFMessageBlockingInputs MFMessageBlockingInputsForContext(const compose::MFMessageLoadingContextRef& context) {
    MFMessageBlockingInputs in;
    // Setting and permission are read afresh on each call and before the early return, so a
    // message without bytes still gets them; its encryption and signature fields then keep their
    // defaults.
    in.blockRemoteImagesSetting = gnd::GndUserDefaults::standardUserDefaults().boolForKey(MFBlockRemoteImagesDefaultsKey);
    in.showRemoteImagesForMessage = showsRemoteImages(context);
    const auto message = context ? context->message() : nullptr;
    const auto data = message ? message->messageData() : std::vector<uint8_t>();
    if (data.empty()) return in;
    const auto mime = mail::MFParseMimeMessage(data);
    // A message encrypted at the top level does not count here, whatever lies inside it;
    // multipart/mixed holding a multipart/encrypted part does.
    in.hasEncryptedDescendantPart = !isEncryptedPart(mime.body) && hasEncryptedDescendant(mime.body, 0);
    std::string sender;
    if (!mime.from.empty()) sender = mime.from.front().address;
    const auto smime = compose::MFEvaluateSMIMEOfMessageData(data, sender);
    // Without an evaluation result the declared content types stand in, and the signer count stays
    // 0.
    if (smime.info) {
        in.signerCount = smime.info->signers.size();
        in.isEncrypted = smime.info->isMessageEncrypted;
        in.isSigned = smime.info->isMessageSigned;
    } else {
        in.isEncrypted = isEncryptedPart(mime.body);
        in.isSigned = mime.body.contentType == "multipart/signed";
    }
    in.hasSMIMEError = smime.error != nullptr;
    return in;
}

// ---- Deciding what may load --------------------------------------------------------------------

void MFMessageContentViewBlockedContentBanners::remember_(MFMessageContentView& view) {
    // The first view is kept while it lives and replaced only once it is gone. The cast is
    // unchecked, so sharedView() must really yield an MFMessageContentView.
    if (!view_weak_.lock()) view_weak_ = std::static_pointer_cast<MFMessageContentView>(view.sharedView());
}

void MFMessageContentViewBlockedContentBanners::requestWebViewLoad(MFMessageContentView& view) {
    remember_(view);
    const auto inputs = MFMessageBlockingInputsForContext(view.loadingContext());
    const int64_t reason = MFMessageBlockingReasonForInputs(inputs);
    if (reason == MFBlockingReasonEncryptedPartBelowTopLevel || reason == MFBlockingReasonMultipleSigners) {
        // Must precede setBlockedContentTypes, which hands the view's current reason to the banner
        // it creates.
        view.setMessageBlockingReason(reason);
        if (!view.allowLoadOfBlockedMessageContent()) {
            // Loaded without being shown: the banner asks the user first.
            setBlockedContentTypes(view, view.blockedContentTypes() | MFBlockedContentTypeMessageContent);
            view._loadWebView(false);
            return;
        }
        // The user loaded it once already: the message shows as it is,
        // its remote content decided below.
    }
    // Evaluates again with the descendant flag false and the signer count 0, so only the
    // remote-content and encrypted reasons can result. For a message that had neither blocking
    // condition the answer is the same as before.
    view.setMessageBlockingReason(MFMessageBlockingReasonForInputs(
        {false, 0, inputs.isEncrypted, inputs.isSigned, inputs.hasSMIMEError, inputs.blockRemoteImagesSetting,
         inputs.showRemoteImagesForMessage}));
    view._loadWebView(true);
}

// ---- Blocked content and its banner ------------------------------------------------------------

void MFMessageContentViewBlockedContentBanners::webProcessDidBlockLoadingResourceWithURL(MFMessageContentView& view,
                                                                                       const std::string& url) {
    contentLog().info("#Warning #MessageLoading %p: blocked resource %{private}s", static_cast<void*>(&view), url);
    setBlockedContentTypes(view, view.blockedContentTypes() | MFBlockedContentTypeRemoteResource);
}

void MFMessageContentViewBlockedContentBanners::setBlockedContentTypes(MFMessageContentView& view, uint64_t types) {
    remember_(view);
    // Many blocked resources add the same bit, so from the second one on the call ends here and
    // the banner is left alone.
    if (types == view.blockedContentTypes()) return;
    // Stored before the banner check, so a view that shows no banners still knows what was
    // blocked.
    view._storeBlockedContentTypes(types);
    if (!view.showsBanners()) return;
    if (types == 0) {
        removeBanner_(view, loadImagesHeaderBlock_, true);
        loadImagesHeaderBlock_.reset();
        return;
    }
    if (loadImagesHeaderBlock_) {
        // Only the types are passed on; the reason was given when the banner was made.
        loadImagesHeaderBlock_->setBlockedContentTypes(types);
        return;
    }
    loadImagesHeaderBlock_ = MFLoadBlockedContentBannerView::initWithFrameBlockedContentTypesBlockingReason(
        tv::TVRectZero, types, view.messageBlockingReason());
    loadImagesHeaderBlock_->setDelegate(weak_from_this());
    view.headerView()->insertHeaderBlockAtIndexAnimated(loadImagesHeaderBlock_, 0, true);
}

void MFMessageContentViewBlockedContentBanners::loadBlockedContent(MFMessageContentView& view) {
    remember_(view);
    view.setMessageBlockingReason(MFBlockingReasonNone);
    // Copied before the next line zeroes the view's value; the branches below test this copy.
    // Several bits may be set, and each one is then acted on.
    const uint64_t types = view.blockedContentTypes();
    setBlockedContentTypes(view, 0);
    if (types & MFBlockedContentTypeMessageContent) {
        // Set before the new request, which would otherwise block the message again and bring the
        // banner back.
        view.setAllowLoadOfBlockedMessageContent(true);
        requestWebViewLoad(view);
    }
    if (types & MFBlockedContentTypeRemoteResource) {
        if (auto library = libraryMessageOf(view.loadingContext())) {
            // Written before the reload, so that inputs gathered afterwards find the permission
            // and drop the remote-content reason.
            const std::vector<uint8_t> yes{'1'};
            library->setMetadataValueForKey(MFShowRemoteImagesMetadataKey, &yes);
        }
        view.reload();
    }
    if (types & MFBlockedContentTypeTrustEvaluation) {
        // The engine's S/MIME evaluation reads no network: evaluating again
        // is the same evaluation.
        if (view.loadingContext()) compose::MFLoadSMIMEStateOfLoadingContext(view.loadingContext());
    }
}

void MFMessageContentViewBlockedContentBanners::loadBlockedContentBannerDidTriggerLoad(MFLoadBlockedContentBannerView&) {
    if (auto view = view_()) loadBlockedContent(*view);
}

// ---- Best alternative part and remaining content -----------------------------------------------

void MFMessageContentViewBlockedContentBanners::updateBannersForEvent(MFMessageContentView& view,
                                                                     const compose::MFMessageLoadingContextEvent& event) {
    remember_(view);
    // An event without content changes nothing. Otherwise there are three cases: best alternative
    // part still to come (banner), complete body (banner and footer go), and part loaded but body
    // incomplete (footer with the remaining byte count).
    if (!event.content) return;
    if (!event.hasLoadedBestAlternativePart) {
        if (!loadBestAlternativePartBanner_) {
            loadBestAlternativePartBanner_ = MFLoadBestAlternativeBannerView::initWithFrame(tv::TVRectZero);
            loadBestAlternativePartBanner_->setDelegate(weak_from_this());
        }
        view.headerView()->insertHeaderBlockAtIndexAnimated(loadBestAlternativePartBanner_, 0, true);
        loadBestAlternativePartBanner_->reloadData();
    } else if (event.hasLoadedCompleteBody) {
        removeBanner_(view, loadBestAlternativePartBanner_, true);
        loadBestAlternativePartBanner_.reset();
        removeRemainingContentFooter_(true);
    } else {
        if (!partialMessageIndicator_) {
            partialMessageIndicator_ = PartialMessageIndicator::initWithBytesLeft(event.remainingByteCount);
            // This object owns the indicator, and the indicator holds the handler; a strong
            // capture would form a cycle and keep both alive.
            std::weak_ptr<MFMessageContentViewBlockedContentBanners> weak = weak_from_this();
            partialMessageIndicator_->addTargetActionForControlEvents(
                [weak](tv::TVControl&, const tv::TVEvent*) {
                    if (auto self = weak.lock()) self->didTapLoadRemainingMessageContentFooterView();
                },
                tv::TVControlEventTouchUpInside);
        } else {
            partialMessageIndicator_->setBytesLeft(event.remainingByteCount);
        }
        partialMessageIndicator_->setAlpha(1);
        view.addSubview(partialMessageIndicator_);
    }
}

void MFMessageContentViewBlockedContentBanners::didTapLoadBestAlternativeBannerView(MFLoadBestAlternativeBannerView&) {
    auto view = view_();
    if (view && view->loadingContext()) view->loadingContext()->loadWithOptions(kLoadBestAlternativePartOptions);
}

void MFMessageContentViewBlockedContentBanners::didTapLoadRemainingMessageContentFooterView() {
    auto view = view_();
    if (view && view->loadingContext()) view->loadingContext()->loadWithOptions(kLoadRemainingContentOptions);
}

void MFMessageContentViewBlockedContentBanners::loadBestAlternativePartIfNecessary(MFMessageContentView& view) {
    remember_(view);
    // The banner's presence is the test of necessity: it exists only after an event that lacked
    // the best alternative part.
    if (loadBestAlternativePartBanner_) loadBestAlternativePartBanner_->requestLoad();
}

void MFMessageContentViewBlockedContentBanners::loadRemainingMessageContentIfNecessary(MFMessageContentView& view) {
    remember_(view);
    // Takes the same path as a tap on the footer, and does nothing when no footer is up.
    if (partialMessageIndicator_) didTapLoadRemainingMessageContentFooterView();
}

// Takes the banner by value, so it outlives the removal even if the member is reset; null is
// accepted.
void MFMessageContentViewBlockedContentBanners::removeBanner_(MFMessageContentView& view,
                                                             std::shared_ptr<MFMessageHeaderViewBlock> banner,
                                                             bool animated) {
    if (banner) view.headerView()->removeHeaderBlockAnimated(banner, animated);
}

void MFMessageContentViewBlockedContentBanners::removeRemainingContentFooter_(bool) {
    // The member is emptied before the view is touched, so remainingContentFooter() already
    // returns null while the footer is being removed.
    auto footer = std::move(partialMessageIndicator_);
    partialMessageIndicator_.reset();
    if (!footer) return;
    // TouchViews pictures have no time: an animated fade ends at once too.
    footer->setAlpha(0);
    footer->removeFromSuperview();
}

void MFMessageContentViewBlockedContentBanners::contentAnalysisFoundSuggestions(
    MFMessageContentView& view, const std::vector<prim::Ref<prim::Object>>& found) {
    suggestions(view)->contentAnalysisFoundSuggestions(found);
}

const std::shared_ptr<MFMessageContentViewSuggestions>& MFMessageContentViewBlockedContentBanners::suggestions(
    MFMessageContentView& view) {
    remember_(view);
    // Made on first use and bound to the view passed then; later calls return the same object
    // whatever view they pass.
    if (!suggestions_)
        suggestions_ = std::make_shared<MFMessageContentViewSuggestions>(
            std::static_pointer_cast<MFMessageContentView>(view.sharedView()));
    return suggestions_;
}

void MFMessageContentViewBlockedContentBanners::removeAllBanners(MFMessageContentView& view) {
    remember_(view);
    // Only its banner goes; the suggestions object stays for reuse.
    if (suggestions_) suggestions_->removeSuggestionBanner(false);
    removeBanner_(view, loadImagesHeaderBlock_, false);
    // The view's stored blocked types are not cleared here, so a later setBlockedContentTypes with
    // the same value returns early and makes no new banner.
    loadImagesHeaderBlock_.reset();
    removeBanner_(view, loadBestAlternativePartBanner_, false);
    loadBestAlternativePartBanner_.reset();
    removeRemainingContentFooter_(false);
}

} // namespace tessel::quillon
