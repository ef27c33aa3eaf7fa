// The S/MIME part of a sender's contact card: the header at its top
// (signed, encrypted, untrusted or failed, with buttons that show the
// signer's certificates), the certificate details with the one action that
// fits the certificate (trust, untrust, install, remove), and a new header
// for the card whenever the message's S/MIME state or any certificate's
// trust changes. The message view controller makes one when it shows the
// sender's card and is its delegate. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/composesheet/mf_certificate_trust_info.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/composesheet/mf_secure_mime_person_header_view.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/trustsheet/ts_certificate_view_controller.h"

namespace tessel::quillon {

class MFContactMessageInteraction;

// Both operations are optional: the defaults do nothing and answer null.
class MFContactMessageInteractionDelegate {
public:
    virtual ~MFContactMessageInteractionDelegate() = default;
    virtual void contactMessageInteractionDidUpdateHeaderView(MFContactMessageInteraction& interaction,
                                                              const compose::MFSecureMIMEPersonHeaderViewRef& headerView) {
        (void)interaction;
        (void)headerView;
    }
    virtual std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageInteraction(
        MFContactMessageInteraction& interaction) {
        (void)interaction;
        return nullptr;
    }
};

class MFContactMessageInteraction : public std::enable_shared_from_this<MFContactMessageInteraction> {
public:
    static std::shared_ptr<MFContactMessageInteraction> initWithMessageLoadingContext(
        compose::MFMessageLoadingContextRef context);
    ~MFContactMessageInteraction();

    bool shouldShowContactHeader() const;
    // A new header view each call; null when the message is neither signed
    // nor encrypted.
    compose::MFSecureMIMEPersonHeaderViewRef headerView();
    std::shared_ptr<tv::TVViewController> presentingViewController();

    void _viewSigningCertificateButtonTapped();
    void _viewEncryptionCertificateButtonTapped();
    void _presentCertificateTrustInfo(const compose::MFCertificateTrustInfoRef& record);
    void setCertificateViewControllerCertificateTrustInfo(const trustsheet::TSCertificateViewControllerRef& vc,
                                                          const compose::MFCertificateTrustInfoRef& record);
    void _certificateControllerDidFinish();
    void updateCertificateAction();
    void refreshCertificateViewControllerStatus();

    void performCertificateActionRemove();
    void performCertificateActionTrustAndInstall();
    void performCertificateActionInstall();
    void performCertificateActionTrust();
    void performCertificateActionUntrust();
    void installCertificateWithTrustException(bool trustException);
    void promptOrInstallCertificationWithBlock(std::function<void()> block);
    void promptToReplaceCurrentCertificateWithBlock(std::function<void()> block);

    void _updateHeaderView();

    std::shared_ptr<MFContactMessageInteractionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFContactMessageInteractionDelegate>& d) { delegate_ = d; }
    const compose::MFMessageLoadingContextRef& messageLoadingContext() const { return context_; }
    const trustsheet::TSCertificateViewControllerRef& certificateViewController() const { return certificateViewController_; }
    const compose::MFCertificateTrustInfoRef& certificateTrustInfo() const { return certificateTrustInfo_; }
    const compose::MFMessageLoadingContextSMIMEInfoRef& smimeInfo() const { return smimeInfo_; }
    const compose::MFSMIMEErrorRef& smimeError() const { return smimeError_; }
    const std::shared_ptr<compose::MFMessageLoadingContext::SMIMEObservation>& smimeCancellable() const {
        return smimeCancellable_;
    }

private:
    explicit MFContactMessageInteraction(compose::MFMessageLoadingContextRef context) : context_(std::move(context)) {}
    void configure_(compose::MFSecureMIMEPersonHeaderView& view);
    std::string firstSender_(bool bare) const;
    bool contentLoaded_() const { return context_ && context_->hasLoadedSomeContent(); }

    std::weak_ptr<MFContactMessageInteractionDelegate> delegate_;
    compose::MFMessageLoadingContextRef context_;
    trustsheet::TSCertificateViewControllerRef certificateViewController_;
    std::shared_ptr<tv::TVNavigationController> certificateNavigationController_;
    compose::MFCertificateTrustInfoRef certificateTrustInfo_;
    compose::MFMessageLoadingContextSMIMEInfoRef smimeInfo_;
    compose::MFSMIMEErrorRef smimeError_;
    std::shared_ptr<compose::MFMessageLoadingContext::SMIMEObservation> smimeCancellable_;
};
using MFContactMessageInteractionRef = std::shared_ptr<MFContactMessageInteraction>;

} // namespace tessel::quillon
