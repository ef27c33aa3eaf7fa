#include "mail/extensions/quillglance/mf_preview_view_controller.h"

#include "mail/app/services/exported/mf_message_screenshot_configuration.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/future.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

const log::Logger& MFPreviewViewController::log() {
    static const log::Logger logger("com.corvex.quillon", "Quillglance");
    return logger;
}

prim::Ref<prim::Error> MFPreviewViewController::error() const {
    std::lock_guard lock(mu_);
    return error_;
}

bool MFPreviewViewController::displayErrorMessage() const {
    std::lock_guard lock(mu_);
    return displayErrorMessage_;
}

void MFPreviewViewController::preparePreviewOfSearchableItemWithIdentifierQueryStringCompletionHandler(
    const std::string& identifier, const std::string& queryString, CompletionHandler completionHandler) {
    (void)queryString;
    {
        std::lock_guard lock(mu_);
        displayErrorMessage_ = false;
    }
    log().debug("#Quillglance setup hopwire to postdesk");
    std::weak_ptr<MFPreviewViewController> weak =
        std::static_pointer_cast<MFPreviewViewController>(shared_from_this());
    remoteProxy_ = MFMessageSnapshotProxy([weak](prim::Ref<prim::Error> e) {
        if (auto self = weak.lock()) self->_handleRemoteProxyError(e);
    });
    log().debug("#Quillglance entry point when orb in seekwell.");

    auto image = _imageForMessageIdentifier(identifier);
    auto imageView = _viewToPresentFromScreenshot(image);
    auto failure = error();
    if (imageView && !failure) {
        log().debug("#Quillglance remove spinner and display our view.");
        view()->addSubview(imageView);
        if (completionHandler) completionHandler(nullptr);
    } else if (completionHandler) {
        // The host hears why nothing is shown, rather than never hearing.
        completionHandler(failure ? failure
                                  : prim::makeError(MFQuillglanceErrorDomain, MFQuillglanceErrorNoSnapshot,
                                                    "no snapshot of the message"));
    }
    remoteProxy_->invalidate();
    remoteProxy_ = nullptr;
}

std::shared_ptr<tv::TVImage> MFPreviewViewController::_imageForMessageIdentifier(const std::string& identifier) {
    const auto size = view()->frame().size;
    log().debug("#Quillglance fetch snapshot from mail");
    bool corrected = false;
    const auto system = systemMargins_.value_or(systemMinimumLayoutMargins());
    const auto traits = traitCollection();
    const auto margins = MFSnapshotMargins(system, traits.layoutDirection, &corrected);
    if (corrected)
        log().error("#Quillglance self.systemMinimumLayoutMargins is not correct. what we got is %@",
                    MFStringFromEdgeInsets(system));
    lastMargins_ = margins;

    MFMessageScreenshotConfiguration configuration;
    configuration.setSize(size);
    configuration.setMargins(margins);
    configuration.setTraitCollection(std::make_shared<const tv::TVTraitCollection>(traits));
    configuration.setShowSourceMailbox(true);
    configuration.setShowBanners(false);

    prim::Promise<std::shared_ptr<tv::TVImage>> promise;
    auto future = promise.future();
    awaited_ = promise;
    MFRequestMessageSnapshot(remoteProxy_, postdesk::PDDMessageSnapshotFromLibraryIDSelector, identifier, configuration,
                             [promise](std::shared_ptr<tv::TVImage> image, prim::Ref<prim::Error> e) mutable {
                                 if (image) promise.succeed(std::move(image));
                                 else promise.fail(e);
                             });
    std::shared_ptr<tv::TVImage> image;
    prim::Ref<prim::Error> failure;
    const bool answered = future.wait(wait_);
    awaited_.reset();
    if (!answered) {
        // A broken connection answers nothing: its error, recorded already,
        // says more than the end of the wait.
        failure = error();
        if (!failure)
            failure = prim::makeError(MFQuillglanceErrorDomain, MFQuillglanceErrorNoSnapshot,
                                      "no snapshot of the message within the wait");
    } else if (const auto& result = future.result(); result) {
        image = *result;
    } else {
        failure = result.error();
    }
    if (!image || failure) {
        {
            std::lock_guard lock(mu_);
            error_ = failure;
            displayErrorMessage_ = true;
        }
        log().error("#Quillglance something went wrong and here's the error: %@", MFErrorUserInfoText(failure));
        return nullptr;
    }
    return image;
}

std::shared_ptr<tv::TVImageView> MFPreviewViewController::_viewToPresentFromScreenshot(
    const std::shared_ptr<tv::TVImage>& image) const {
    if (!image || displayErrorMessage()) return nullptr;
    const auto size = image->size();
    auto imageView = std::make_shared<tv::TVImageView>(image);
    imageView->setFrame({0, 0, size.width, size.height});
    return imageView;
}

void MFPreviewViewController::_handleRemoteProxyError(const prim::Ref<prim::Error>& e) {
    {
        std::lock_guard lock(mu_);
        displayErrorMessage_ = true;
        error_ = e;
    }
    log().error("#Quillglance connectoin to error failed with error: %@", MFErrorUserInfoText(e));
}

} // namespace tessel::quillon
