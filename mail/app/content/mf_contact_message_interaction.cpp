/*
 * Turns a message's S/MIME state into a header for a contact and runs the certificate sheet opened
 * from it. The S/MIME observer stores the info and error, then it and the trust notification
 * rebuild the header and pass it to the delegate. A header button presents a certificate of the
 * first signer; the sheet's single action button is chosen from the trust record, and its actions
 * change that record, then choose the button again and reload the sheet. Callbacks hold the object
 * weakly, so one that fires after its end does nothing.
 */
#include "mail/app/content/mf_contact_message_interaction.h"

#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {
namespace {

// Texts of the mail library's "Delayed" table, with its defaults.
std::string delayedString(const std::string& key, const std::string& fallback) {
    return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Delayed", fallback);
}

} // namespace

// A factory rather than a plain constructor, because the observers need a weak pointer and that
// exists only once a shared_ptr owns the object.
std::shared_ptr<MFContactMessageInteraction> MFContactMessageInteraction::initWithMessageLoadingContext(
    compose::MFMessageLoadingContextRef context) {
    auto interaction = std::shared_ptr<MFContactMessageInteraction>(new MFContactMessageInteraction(std::move(context)));
    std::weak_ptr<MFContactMessageInteraction> weak = interaction;
    // Without a context nothing here fills smimeInfo_, so no header is shown.
    if (interaction->context_)
        interaction->smimeCancellable_ = interaction->context_->addSMIMEObserver(
            [weak](const compose::MFMessageLoadingContextSMIMEInfoRef& info, const compose::MFSMIMEErrorRef& error) {
                // The strong reference keeps the object alive until the header update, which calls
                // out to the delegate, has returned.
                auto self = weak.lock();
                if (!self) return;
                self->smimeInfo_ = info;
                self->smimeError_ = error;
                self->_updateHeaderView();
            });
    // The raw pointer serves as the key under which the destructor removes this registration.
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        interaction.get(), compose::MFCertificateTrustInfoTrustDidChangeNotification, nullptr,
        [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->_updateHeaderView(); // handle_trustDidChange
        });
    return interaction;
}

// Both registrations end here; the S/MIME one exists only if there was a context.
MFContactMessageInteraction::~MFContactMessageInteraction() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    if (smimeCancellable_) smimeCancellable_->cancel();
}

// An error alone does not bring up the header: the info must be there and say signed or encrypted.
bool MFContactMessageInteraction::shouldShowContactHeader() const {
    return smimeInfo_ && (smimeInfo_->isMessageSigned || smimeInfo_->isMessageEncrypted);
}

// Builds a new view on each call. The null for a plain message also reaches the delegate through
// _updateHeaderView, so a delegate has to accept it.
compose::MFSecureMIMEPersonHeaderViewRef MFContactMessageInteraction::headerView() {
    if (!shouldShowContactHeader()) return nullptr;
    auto view = std::make_shared<compose::MFSecureMIMEPersonHeaderView>();
    configure_(*view);
    return view;
}

// `bare` gives the address alone, as the replace prompt wants it; otherwise the formatted sender,
// as the untrusted warning wants it. Empty when the context, message or sender is missing.
std::string MFContactMessageInteraction::firstSender_(bool bare) const {
    if (!context_ || !context_->message()) return {};
    auto sender = context_->message()->firstSender();
    if (!sender) return {};
    return bare ? sender->address : sender->formatted();
}

// Picks the texts in order of precedence: an S/MIME error, then a signature, then encryption
// alone. They gather in optionals and are all set at the end, so a text that no longer applies is
// cleared. For example, a loaded message both signed and encrypted, with a trusted certificate,
// gets SIGNED, ENCRYPTED and the combined description; if the certificate's action is None it gets
// UNTRUSTED_SIGNATURE and ENCRYPTED, without SIGNED.
void MFContactMessageInteraction::configure_(compose::MFSecureMIMEPersonHeaderView& view) {
    std::optional<std::string> warning, explanation, signedText, secure;
    std::optional<std::vector<std::shared_ptr<tv::TVButton>>> buttons;
    const bool isSigned = smimeInfo_ && smimeInfo_->isMessageSigned;
    const bool isEncrypted = smimeInfo_ && smimeInfo_->isMessageEncrypted;
    std::weak_ptr<MFContactMessageInteraction> weak = weak_from_this();
    // The tap handler copies the weak pointer and the member pointer, since the button lives on in
    // the view after configure_ returns.
    auto button = [&](const char* key, void (MFContactMessageInteraction::*tapped)()) {
        auto b = tv::TVButton::buttonWithType(tv::TVButtonType::System);
        b->setTitleForState(MFLocalizedString(key), 0);
        b->addTargetActionForControlEvents(
            [weak, tapped](tv::TVControl&, const tv::TVEvent*) {
                if (auto self = weak.lock()) ((*self).*tapped)();
            },
            tv::TVControlEventTouchUpInside);
        return b;
    };
    if (!isSigned && !isEncrypted) {
        // nothing to show
    } else if (smimeError_) {
        // An error with any other code shows its description without a warning label.
        if (smimeError_->code == compose::MFSMIMEErrorCodeSignature) warning = MFLocalizedString("SIGNATURE_ERROR");
        else if (smimeError_->code == compose::MFSMIMEErrorCodeDecryption) warning = MFLocalizedString("DECRYPTION_ERROR");
        explanation = smimeError_->description;
    } else if (isSigned) {
        if (contentLoaded_()) {
            // The list must exist before push_back can be used on it. With no readable signer it
            // stays empty, which is not the same as unset.
            buttons.emplace();
            if (auto signer = smimeInfo_->firstSigner()) {
                const auto& signing = signer->signingCertificateTrustInfo;
                // A signer without signing trust info counts as None, and so gets the untrusted
                // warning below.
                const int64_t action = signing ? signing->action : compose::MFCertificateTrustActionNone;
                if (action == compose::MFCertificateTrustActionNone || action == compose::MFCertificateTrustActionUntrusted) {
                    warning = MFLocalizedString("UNTRUSTED_SIGNATURE");
                    explanation = MFFormatLocalized(
                        delayedString("SMIME_CONFIRM_SIGNATURE_FORMAT",
                                      "Mail was unable to verify the authenticity of the S/MIME certificate provided by "
                                      "\xE2\x80\x9C%@\xE2\x80\x9D. Messages signed by this user may be coming from a "
                                      "different source."),
                        {firstSender_(false)});
                }
                // With separate certificates each gets its own button. Otherwise one button is
                // enough, and it opens the encryption record if there is one, else the signing
                // record.
                if (signer->hasSeparateSigningAndEncryptionCertificates()) {
                    buttons->push_back(button("VIEW_SIGNING_CERTIFICATE",
                                              &MFContactMessageInteraction::_viewSigningCertificateButtonTapped));
                    buttons->push_back(button("VIEW_ENCRYPTION_CERTIFICATE",
                                              &MFContactMessageInteraction::_viewEncryptionCertificateButtonTapped));
                } else {
                    buttons->push_back(button("VIEW_CERTIFICATE",
                                              signer->encryptionCertificateTrustInfo
                                                  ? &MFContactMessageInteraction::_viewEncryptionCertificateButtonTapped
                                                  : &MFContactMessageInteraction::_viewSigningCertificateButtonTapped));
                }
            } else {
                warning = MFLocalizedString("SIGNATURE_ERROR");
                explanation = delayedString("SMIME_UNREADABLE_SIG",
                                            "There was a problem reading the digital signature for this message.");
            }
        }
        if (isEncrypted) secure = MFLocalizedString("ENCRYPTED");
        // The test also protects the explanation: a warning set above comes with its own, which
        // this block would overwrite.
        if (!warning) {
            signedText = MFLocalizedString("SIGNED");
            explanation = MFLocalizedString(isEncrypted ? "SIGNED_AND_ENCRYPTED_DESCRIPTION" : "SIGNED_DESCRIPTION");
        }
    } else {
        secure = MFLocalizedString("ENCRYPTED");
        explanation = MFLocalizedString("ENCRYPTED_DESCRIPTION");
    }
    view.setSignedLabelText(signedText);
    view.setSecureLabelText(secure);
    view.setWarningLabelText(warning);
    view.setExplanationText(explanation);
    view.setButtons(std::move(buttons));
    // The new texts and buttons can change the height the header needs.
    view.invalidateIntrinsicContentSize();
}

std::shared_ptr<tv::TVViewController> MFContactMessageInteraction::presentingViewController() {
    auto d = delegate();
    return d ? d->presentingViewControllerForMessageInteraction(*this) : nullptr;
}

void MFContactMessageInteraction::_viewSigningCertificateButtonTapped() {
    // The signer is looked up at the tap, not when the button was made, so the newest S/MIME info
    // is used.
    if (auto signer = smimeInfo_ ? smimeInfo_->firstSigner() : nullptr)
        _presentCertificateTrustInfo(signer->signingCertificateTrustInfo);
}

void MFContactMessageInteraction::_viewEncryptionCertificateButtonTapped() {
    if (auto signer = smimeInfo_ ? smimeInfo_->firstSigner() : nullptr)
        _presentCertificateTrustInfo(signer->encryptionCertificateTrustInfo);
}

// Does nothing for a null record, as when the signer lacks that certificate. The sheet gets its
// title, Done button and action before it is presented, inside a navigation controller that
// supplies the bar.
void MFContactMessageInteraction::_presentCertificateTrustInfo(const compose::MFCertificateTrustInfoRef& record) {
    if (!record) return;
    auto presenter = presentingViewController();
    // Without a presenter the details have nowhere to go.
    if (!presenter) return;
    auto vc = std::make_shared<trustsheet::TSCertificateViewController>(trustsheet::TSCertificateCreateWithData(record->trust),
                                                                         record->action);
    vc->setTitle(MFLocalizedString("CERTIFICATE"));
    std::weak_ptr<MFContactMessageInteraction> weak = weak_from_this();
    vc->navigationItem()->setRightBarButtonItem(tv::TVBarButtonItem::itemWithTitle(
        MFLocalizedString("DONE"), tv::TVBarButtonItemStyle::Done, [weak](tv::TVBarButtonItem&) {
            if (auto self = weak.lock()) self->_certificateControllerDidFinish();
        }));
    // Must come before presenting, as it also stores the record that the sheet's action button
    // works on.
    setCertificateViewControllerCertificateTrustInfo(vc, record);
    auto nav = std::make_shared<tv::TVNavigationController>()->initWithRootViewController(vc);
    // Kept so that Done can dismiss the whole navigation controller.
    certificateNavigationController_ = nav;
    if (auto shown = presenter->presentedViewController()) {
        // The contact card is up: the details go over it.
        nav->setModalPresentationStyle(tv::TVModalPresentationStyle::CurrentContext);
        shown->presentViewControllerAnimatedCompletion(nav, true);
    } else {
        // From the top of the presenter's navigation stack; a presenter
        // outside one presents itself.
        auto navigation = presenter->navigationController();
        auto from = navigation && navigation->topViewController() ? navigation->topViewController() : presenter;
        from->presentViewControllerAnimatedCompletion(nav, true);
    }
}

void MFContactMessageInteraction::setCertificateViewControllerCertificateTrustInfo(
    const trustsheet::TSCertificateViewControllerRef& vc, const compose::MFCertificateTrustInfoRef& record) {
    // Passing the controller already in use changes nothing, not even the record.
    if (vc == certificateViewController_) return;
    certificateViewController_ = vc;
    certificateTrustInfo_ = record;
    updateCertificateAction();
}

// Chooses the sheet's one button; the first matching case wins, so the order matters. A
// certificate with credstoreStatus 1 offers REMOVE whatever its trust. One that can be saved
// offers INSTALL, which also adds a trust exception if there is an error or it is untrusted. One
// that cannot be saved offers TRUST, or UNTRUST if it is trusted through an exception; otherwise
// the button is hidden.
void MFContactMessageInteraction::updateCertificateAction() {
    if (!certificateViewController_ || !certificateTrustInfo_) return;
    const auto& record = *certificateTrustInfo_;
    certificateViewController_->setTrustAction(record.action);
    const std::string description = MFLocalizedString(record.certificateType == 1 ? "ENCRYPTION_CERTIFICATE_DESCRIPTION"
                                                                                  : "SIGNING_CERTIFICATE_DESCRIPTION");
    // Before the content has loaded the certificate does not count as untrusted; after that any
    // action but Trusted does.
    const bool untrusted = contentLoaded_() && record.action != compose::MFCertificateTrustActionTrusted;
    // This is the message's S/MIME error, not one of the certificate itself.
    const bool err = smimeError_ != nullptr;
    std::weak_ptr<MFContactMessageInteraction> weak = weak_from_this();
    // The helper may capture by reference because it is called only within this function, but the
    // inner handler outlives it and so copies what it needs.
    auto show = [&](const char* title, bool destructive, void (MFContactMessageInteraction::*action)()) {
        certificateViewController_->setShowCertificateButton(true, MFLocalizedString(title), description, destructive,
                                                             [weak, action] {
                                                                 if (auto self = weak.lock()) ((*self).*action)();
                                                             });
    };
    if (record.credstoreStatus == 1)
        show("REMOVE", true, &MFContactMessageInteraction::performCertificateActionRemove);
    else if (record.canSaveCertificateToCredstore && (err || untrusted))
        show("INSTALL", false, &MFContactMessageInteraction::performCertificateActionTrustAndInstall);
    else if (record.canSaveCertificateToCredstore)
        show("INSTALL", false, &MFContactMessageInteraction::performCertificateActionInstall);
    else if (err || untrusted)
        show("TRUST", false, &MFContactMessageInteraction::performCertificateActionTrust);
    else if (record.hasTrustException)
        show("UNTRUST", true, &MFContactMessageInteraction::performCertificateActionUntrust);
    else
        certificateViewController_->setShowCertificateButton(false, {}, {}, false, nullptr);
}

// A second call returns at once, since the first cleared the controller. Clearing the record also
// turns a later action into a no-op, such as an install confirmed after the sheet has closed.
void MFContactMessageInteraction::_certificateControllerDidFinish() {
    if (!certificateViewController_) return;
    if (certificateNavigationController_) certificateNavigationController_->dismissViewControllerAnimatedCompletion(true);
    certificateViewController_.reset();
    certificateNavigationController_.reset();
    certificateTrustInfo_.reset();
}

void MFContactMessageInteraction::refreshCertificateViewControllerStatus() {
    if (certificateViewController_) certificateViewController_->reloadData();
}

// Removes the trust exception along with the stored certificate, so the certificate does not stay
// trusted through an exception once it is gone from the store.
void MFContactMessageInteraction::performCertificateActionRemove() {
    if (certificateTrustInfo_) {
        certificateTrustInfo_->removeTrustException();
        certificateTrustInfo_->removeCertificateFromCredstore();
    }
    updateCertificateAction();
    refreshCertificateViewControllerStatus();
}

void MFContactMessageInteraction::performCertificateActionTrustAndInstall() {
    std::weak_ptr<MFContactMessageInteraction> weak = weak_from_this();
    promptOrInstallCertificationWithBlock([weak] {
        if (auto self = weak.lock()) self->installCertificateWithTrustException(true);
    });
    // If a prompt came up, nothing has changed yet and this refresh shows the old state;
    // installCertificateWithTrustException refreshes again after the change.
    updateCertificateAction();
    refreshCertificateViewControllerStatus();
}

void MFContactMessageInteraction::performCertificateActionInstall() {
    std::weak_ptr<MFContactMessageInteraction> weak = weak_from_this();
    promptOrInstallCertificationWithBlock([weak] {
        // False leaves the trust alone: this action is offered only when there is no error and the
        // certificate is not seen as untrusted.
        if (auto self = weak.lock()) self->installCertificateWithTrustException(false);
    });
    updateCertificateAction();
    refreshCertificateViewControllerStatus();
}

void MFContactMessageInteraction::performCertificateActionTrust() {
    if (certificateTrustInfo_) certificateTrustInfo_->addTrustException();
    updateCertificateAction();
    refreshCertificateViewControllerStatus();
}

void MFContactMessageInteraction::performCertificateActionUntrust() {
    // Only the exception goes; a copy in the store is not touched.
    if (certificateTrustInfo_) certificateTrustInfo_->removeTrustException();
    updateCertificateAction();
    refreshCertificateViewControllerStatus();
}

// Last step of both install actions, run at once or from the prompt's button. The record is
// checked again because the sheet may have closed while the prompt was up.
void MFContactMessageInteraction::installCertificateWithTrustException(bool trustException) {
    if (!certificateTrustInfo_) return;
    if (trustException) certificateTrustInfo_->addTrustException();
    certificateTrustInfo_->saveCertificateToCredstore();
    // After a prompt this runs later than the action that asked for it.
    updateCertificateAction();
    refreshCertificateViewControllerStatus();
}

// Only credstoreStatus 2 asks first, as installing would then replace a certificate; otherwise the
// block runs before this returns. With no record the block still runs, and its own check stops it.
void MFContactMessageInteraction::promptOrInstallCertificationWithBlock(std::function<void()> block) {
    if (certificateTrustInfo_ && certificateTrustInfo_->credstoreStatus == 2)
        promptToReplaceCurrentCertificateWithBlock(std::move(block));
    else if (block)
        block();
}

// The block runs only from the INSTALL button. CANCEL has no handler, so it leaves the record as
// it was.
void MFContactMessageInteraction::promptToReplaceCurrentCertificateWithBlock(std::function<void()> block) {
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString("INSTALL_CERTIFICATE"),
        MFFormatLocalized(MFLocalizedString("OVERWRITE_CERTIFICATE_DESCRIPTION_FORMAT"), {firstSender_(true)}),
        tv::TVAlertControllerStyle::Alert);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("INSTALL"), tv::TVAlertActionStyle::Default, [block](tv::TVAlertAction&) {
            if (block) block();
        }));
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("CANCEL"),
                                                                    tv::TVAlertActionStyle::Cancel));
    // The alert goes over the certificate sheet. If that is gone no alert is shown, and the block
    // is dropped without running.
    if (certificateViewController_) certificateViewController_->presentViewControllerAnimatedCompletion(alert, true);
}

// The delegate is checked first, so no view is built when nobody would receive it.
void MFContactMessageInteraction::_updateHeaderView() {
    auto d = delegate();
    if (!d) return;
    d->contactMessageInteractionDidUpdateHeaderView(*this, headerView());
}

} // namespace tessel::quillon
