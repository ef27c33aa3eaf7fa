/*
 * Checks how S/MIME signatures reach the reader: the header over a contact's message, the
 * certificate view with its fitting action, and the signature check made when a conversation opens
 * a signed message. A test authority issues the signers at run time. A message goes into a loading
 * context, whose S/MIME state an interaction turns into a header for its delegate, here a
 * recorder. Trust comes from a store on disk, so the interaction tests empty it before and after
 * each run. Presentations and loads finish on the main run loop, which the tests run before they
 * look.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mail/app/content/mf_contact_message_interaction.h"
#include "mail/app/conversation/tests/conversation_controller_fixture.h"
#include "mail/app/conversation/tests/conversation_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "platform/composesheet/mf_smime_evaluation.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/trustsheet/ts_trust_store.h"

using namespace tessel;
using namespace tessel::quillon;
using namespace tessel::quillon::testing_support;
using namespace std::chrono_literals;
using trustsheet::testing::TSTestAuthority;

namespace {

// Keeps every header in the order it was reported, so a test can count the updates and look at the
// last one. It also names the controller over which the interaction presents.
struct Recorder : MFContactMessageInteractionDelegate {
    std::vector<compose::MFSecureMIMEPersonHeaderViewRef> headers;
    std::shared_ptr<tv::TVViewController> presenter;
    void contactMessageInteractionDidUpdateHeaderView(MFContactMessageInteraction&,
                                                      const compose::MFSecureMIMEPersonHeaderViewRef& view) override {
        headers.push_back(view);
    }
    std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageInteraction(MFContactMessageInteraction&) override {
        return presenter;
    }
};

class InteractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(trustsheet::TSTrustStore::directory());
        kim = ca.issue("kim@example.com", "Kim Lee");
        presenter = std::make_shared<tv::TVViewController>();
        // The presenter has to be the root of a visible window before a test presents anything
        // over it, since settled() waits for presented controllers to appear.
        window->setRootViewController(presenter);
        window->makeKeyAndVisible();
        recorder->presenter = presenter;
    }
    void TearDown() override { std::filesystem::remove_all(trustsheet::TSTrustStore::directory()); }

    void trustAuthority() {
        ASSERT_TRUE(trustsheet::TSTrustStore::shared().addAnchorCertificate(
            *trustsheet::TSCertificateCreateWithData(std::vector<uint8_t>(ca.certificatePEM().begin(), ca.certificatePEM().end()))));
    }
    // Kim's signed message in a loading context, its S/MIME state reported.
    compose::MFMessageLoadingContextRef signedContext(bool contentLoaded, const trustsheet::testing::TSTestIdentity& id) {
        const std::string text = signedFixtureMessage(id, {ca.certificatePEM()});
        auto context = std::make_shared<compose::MFMessageLoadingContext>(messageFromText(text));
        // Whether content has loaded changes the header, so it is decided before the state is
        // reported. Without content a signed message shows no button row and, even when untrusted,
        // no warning.
        if (contentLoaded) context->didLoad({{"text/plain", {'h', 'i'}}}, true, 0);
        // The state is reported before an interaction exists, so one made from this context finds
        // it already there and does not depend on a later update.
        compose::MFLoadSMIMEStateOfLoadingContext(context);
        return context;
    }
    std::shared_ptr<MFContactMessageInteraction> interactionFor(compose::MFMessageLoadingContextRef context) {
        auto i = MFContactMessageInteraction::initWithMessageLoadingContext(std::move(context));
        i->setDelegate(recorder);
        return i;
    }
    // Every presentation over the presenter (and over the controllers
    // inside a presented navigation controller) is on screen.
    bool settled() {
        // A std::function because the lambda calls itself by name. It walks the children and the
        // chain of presented controllers. The presenter itself was not presented, so its own state
        // is not asked. A controller on its way out counts as unsettled while it is still linked
        // to its presenter, so this also serves to wait for an alert to go.
        std::function<bool(const std::shared_ptr<tv::TVViewController>&)> idle =
            [&](const std::shared_ptr<tv::TVViewController>& vc) {
                if (!vc) return true;
                if (vc->presentingViewController() && vc->appearanceState() != tv::TVAppearanceState::Appeared) return false;
                for (const auto& child : vc->childViewControllers())
                    if (!idle(child)) return false;
                return idle(vc->presentedViewController());
            };
        return runloop::RunLoop::main().runUntil([&] { return idle(presenter); }, 10s);
    }

    TSTestAuthority ca;
    trustsheet::testing::TSTestIdentity kim;
    std::shared_ptr<tv::TVWindow> window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    std::shared_ptr<tv::TVViewController> presenter;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// A view without a button row and one with an empty row both give an empty list here, so a test
// that cares about the difference asks buttons() itself.
std::vector<std::string> titles(const compose::MFSecureMIMEPersonHeaderView& view) {
    std::vector<std::string> out;
    if (view.buttons())
        for (const auto& b : *view.buttons()) out.push_back(b->currentTitle());
    return out;
}


} // namespace

TEST_F(InteractionTest, TheFixtureSignatureVerifiesAndItsTrustFollowsTheAnchors) {
    auto untrusted = compose::MFEvaluateSMIMEOfMessageData(
        messageFromText(signedFixtureMessage(kim, {ca.certificatePEM()}))->messageData(), "kim@example.com");
    ASSERT_TRUE(untrusted.info);
    // An untrusted signer is no error: the signature itself verifies, and the doubt shows up in
    // the record's action.
    EXPECT_EQ(untrusted.error, nullptr);
    ASSERT_EQ(untrusted.info->signers.size(), 1u);
    const auto& record = *untrusted.info->firstSigner()->signingCertificateTrustInfo;
    EXPECT_EQ(record.action, compose::MFCertificateTrustActionUntrusted);
    EXPECT_EQ(record.emailAddress, "kim@example.com");
    EXPECT_EQ(record.commonName, "Kim Lee");
    EXPECT_TRUE(record.canSaveCertificateToCredstore);
    trustAuthority();
    auto trusted = compose::MFEvaluateSMIMEOfMessageData(
        messageFromText(signedFixtureMessage(kim, {ca.certificatePEM()}))->messageData(), "kim@example.com");
    EXPECT_EQ(trusted.info->firstSigner()->signingCertificateTrustInfo->action, compose::MFCertificateTrustActionTrusted);
    // A body changed after signing is a signature error.
    std::string tampered = signedFixtureMessage(kim, {ca.certificatePEM()});
    // Both words have nine letters, so the message keeps its length and its structure, and the
    // altered text alone breaks the signature.
    tampered.replace(tampered.find("Confirmed"), 9, "Cancelled");
    auto bad = compose::MFEvaluateSMIMEOfMessageData(messageFromText(tampered)->messageData(), "kim@example.com");
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->code, compose::MFSMIMEErrorCodeSignature);
}

TEST_F(InteractionTest, TheHeaderFollowsSignatureTrustAndLoading) {
    const std::string confirm = MFFormatLocalized(
        gnd::GndBundle::mainBundle().localizedStringForKey(
            "SMIME_CONFIRM_SIGNATURE_FORMAT", "Delayed",
            "Mail was unable to verify the authenticity of the S/MIME certificate provided by \xE2\x80\x9C%@\xE2\x80\x9D. "
            "Messages signed by this user may be coming from a different source."),
        {"\"Kim Lee\" <kim@example.com>"});
    // The validity starts ten days back, 10 * 86400 = 864000 seconds, and with the length of 2 it
    // is over by now. The same authority issues it, so the anchor added for its row covers it.
    const auto expired = ca.issue("kim@example.com", "Kim Lee", time(nullptr) - 10 * 86400, 2);
    // An empty optional means that the label must be absent. The second and third rows use the
    // same certificate without an anchor and differ in loaded alone: before loading the header
    // says signed, after it the warning comes.
    struct Case {
        const char* name;
        bool anchor, loaded;
        const trustsheet::testing::TSTestIdentity* id;
        std::optional<std::string> signedText, warning, explanation;
        std::vector<std::string> buttons;
        bool hasButtonRow;
    } cases[] = {
        {"trusted", true, true, &kim, MFLocalizedString("SIGNED"), {}, MFLocalizedString("SIGNED_DESCRIPTION"),
         {MFLocalizedString("VIEW_CERTIFICATE")}, true},
        {"not loaded yet", false, false, &kim, MFLocalizedString("SIGNED"), {}, MFLocalizedString("SIGNED_DESCRIPTION"), {},
         false},
        {"untrusted", false, true, &kim, {}, MFLocalizedString("UNTRUSTED_SIGNATURE"), confirm,
         {MFLocalizedString("VIEW_CERTIFICATE")}, true},
        {"expired (action 3)", true, true, &expired, MFLocalizedString("SIGNED"), {}, MFLocalizedString("SIGNED_DESCRIPTION"),
         {MFLocalizedString("VIEW_CERTIFICATE")}, true},
    };
    for (const auto& c : cases) {
        // The rows share one store, so an earlier anchor has to go first. Otherwise the first
        // row's anchor would still make the third row's signature trusted.
        std::filesystem::remove_all(trustsheet::TSTrustStore::directory());
        if (c.anchor) trustAuthority();
        auto interaction = interactionFor(signedContext(c.loaded, *c.id));
        ASSERT_TRUE(interaction->shouldShowContactHeader()) << c.name;
        auto view = interaction->headerView();
        ASSERT_TRUE(view) << c.name;
        EXPECT_EQ(view->signedLabelText(), c.signedText) << c.name;
        EXPECT_EQ(view->warningLabelText(), c.warning) << c.name;
        EXPECT_EQ(view->explanationText(), c.explanation) << c.name;
        EXPECT_EQ(view->secureLabelText(), std::nullopt) << c.name;
        EXPECT_EQ(view->buttons().has_value(), c.hasButtonRow) << c.name;
        EXPECT_EQ(titles(*view), c.buttons) << c.name;
        EXPECT_EQ(view->intrinsicContentSizeInvalidations(), 1u) << c.name;
    }
}

TEST_F(InteractionTest, ErrorsEncryptionAndMissingSignersHaveTheirOwnHeaders) {
    auto context = std::make_shared<compose::MFMessageLoadingContext>(fixtureMessage("4-offsite-agenda.eml"));
    context->didLoad({{"text/plain", {'h'}}}, true, 0);
    auto interaction = interactionFor(context);
    EXPECT_EQ(interaction->headerView(), nullptr); // neither signed nor encrypted

    // One record serves as signing and as encryption certificate, so this signer could give two
    // buttons. The error row uses the same signer and shows that an error leaves no buttons at
    // all.
    auto record = std::make_shared<compose::MFCertificateTrustInfo>();
    record->action = compose::MFCertificateTrustActionTrusted;
    auto twoCertificates = std::make_shared<compose::MFMessageSigner>();
    twoCertificates->signingCertificateTrustInfo = record;
    twoCertificates->encryptionCertificateTrustInfo = record;
    auto info = [](bool s, bool e, std::vector<compose::MFMessageSignerRef> signers) {
        auto i = std::make_shared<compose::MFMessageLoadingContextSMIMEInfo>();
        i->isMessageSigned = s;
        i->isMessageEncrypted = e;
        i->signers = std::move(signers);
        return i;
    };
    auto error = std::make_shared<compose::MFSMIMEError>(compose::MFSMIMEError{1036, "The signature is broken."});
    // In the error row the error's own text becomes the explanation. The last row is signed but
    // has neither a signer nor an error, and it still gets the signature error label, with an
    // explanation of its own.
    struct Case {
        const char* name;
        compose::MFMessageLoadingContextSMIMEInfoRef info;
        compose::MFSMIMEErrorRef error;
        std::optional<std::string> signedText, secure, warning, explanation;
        std::vector<std::string> buttons;
    } cases[] = {
        {"signature error", info(true, false, {twoCertificates}), error, {}, {}, MFLocalizedString("SIGNATURE_ERROR"),
         "The signature is broken.", {}},
        {"encrypted only", info(false, true, {}), nullptr, {}, MFLocalizedString("ENCRYPTED"), {},
         MFLocalizedString("ENCRYPTED_DESCRIPTION"), {}},
        {"signed and encrypted", info(true, true, {twoCertificates}), nullptr, MFLocalizedString("SIGNED"),
         MFLocalizedString("ENCRYPTED"), {}, MFLocalizedString("SIGNED_AND_ENCRYPTED_DESCRIPTION"),
         {MFLocalizedString("VIEW_SIGNING_CERTIFICATE"), MFLocalizedString("VIEW_ENCRYPTION_CERTIFICATE")}},
        {"no readable signer", info(true, false, {}), nullptr, {}, {}, MFLocalizedString("SIGNATURE_ERROR"),
         gnd::GndBundle::mainBundle().localizedStringForKey(
             "SMIME_UNREADABLE_SIG", "Delayed", "There was a problem reading the digital signature for this message."),
         {}},
    };
    for (const auto& c : cases) {
        // setSMIMEInfoError reaches the delegate before it returns, so the count can be compared
        // right after it. The assertion on the count also keeps back() from being called on an
        // empty list.
        const size_t before = recorder->headers.size();
        context->setSMIMEInfoError(c.info, c.error);
        ASSERT_EQ(recorder->headers.size(), before + 1) << c.name; // every state change gives the card a new header
        auto view = recorder->headers.back();
        ASSERT_TRUE(view) << c.name;
        EXPECT_EQ(view->signedLabelText(), c.signedText) << c.name;
        EXPECT_EQ(view->secureLabelText(), c.secure) << c.name;
        EXPECT_EQ(view->warningLabelText(), c.warning) << c.name;
        EXPECT_EQ(view->explanationText(), c.explanation) << c.name;
        EXPECT_EQ(titles(*view), c.buttons) << c.name;
    }
    // A trust change anywhere makes a new header too.
    const size_t before = recorder->headers.size();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(compose::MFCertificateTrustInfoTrustDidChangeNotification);
    EXPECT_EQ(recorder->headers.size(), before + 1);
}

TEST_F(InteractionTest, TheCertificateViewOffersTheOneActionThatFits) {
    auto context = signedContext(true, kim);
    auto interaction = interactionFor(context);
    interaction->_viewSigningCertificateButtonTapped();
    ASSERT_TRUE(settled());
    auto certificateView = interaction->certificateViewController();
    ASSERT_TRUE(certificateView);
    EXPECT_EQ(certificateView->title(), MFLocalizedString("CERTIFICATE"));
    // The interaction's own record: the presses below change it, and the checks read the changes
    // through this pointer.
    auto record = interaction->certificateTrustInfo();
    // Asked anew each time, since a press replaces the action the view offers.
    auto button = [&] { return certificateView->actionButton(); };

    // Untrusted and installable: trust and install.
    ASSERT_TRUE(button());
    EXPECT_EQ(button()->title, MFLocalizedString("INSTALL"));
    EXPECT_EQ(button()->description, MFLocalizedString("SIGNING_CERTIFICATE_DESCRIPTION"));
    EXPECT_FALSE(button()->destructive);
    const auto reloads = certificateView->reloadCount();
    ASSERT_TRUE(certificateView->pressActionButton());
    EXPECT_TRUE(record->hasTrustException);
    // The status is 0 with no certificate installed for the address, 1 with this one installed and
    // 2 with another. In this test it goes 0, 1, 0, 2 and, after the confirmed install, 1.
    EXPECT_EQ(record->credstoreStatus, 1);
    EXPECT_GT(certificateView->reloadCount(), reloads);
    // Installed: only remove, which drops the exception too.
    EXPECT_EQ(button()->title, MFLocalizedString("REMOVE"));
    EXPECT_TRUE(button()->destructive);
    ASSERT_TRUE(certificateView->pressActionButton());
    EXPECT_FALSE(record->hasTrustException);
    EXPECT_EQ(record->credstoreStatus, 0);
    EXPECT_EQ(button()->title, MFLocalizedString("INSTALL"));

    // Another certificate installed for Kim: installing asks first.
    const std::string otherPEM = ca.issue("kim@example.com", "Kim").certificatePEM;
    auto other = trustsheet::TSCertificateCreateWithData(std::vector<uint8_t>(otherPEM.begin(), otherPEM.end()));
    ASSERT_TRUE(trustsheet::TSTrustStore::shared().installCertificate(*other));
    // The other certificate went into the store directly and not through the record, so the record
    // has to read its state again before the press.
    record->refresh();
    ASSERT_EQ(record->credstoreStatus, 2);
    ASSERT_TRUE(certificateView->pressActionButton());
    ASSERT_TRUE(settled());
    auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(certificateView->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), MFLocalizedString("INSTALL_CERTIFICATE"));
    EXPECT_NE(alert->message().find("kim@example.com"), std::string::npos);
    ASSERT_TRUE(alert->pressActionWithTitle(MFLocalizedString("CANCEL")));
    EXPECT_EQ(record->credstoreStatus, 2); // nothing changed
    // The cancelled alert has to be gone before the certificate view presents the next one, so the
    // test waits here. The second alert is a new object, which is why it is looked up again.
    ASSERT_TRUE(settled());
    ASSERT_TRUE(certificateView->pressActionButton());
    ASSERT_TRUE(settled());
    alert = std::dynamic_pointer_cast<tv::TVAlertController>(certificateView->presentedViewController());
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->pressActionWithTitle(MFLocalizedString("INSTALL")));
    // From 2 to 1: after the confirmation this certificate is the one counted as installed, and
    // the trust exception comes with it.
    EXPECT_EQ(record->credstoreStatus, 1);
    EXPECT_TRUE(record->hasTrustException);
    ASSERT_TRUE(settled());

    // Done takes the details away and lets them go.
    certificateView->navigationItem()->rightBarButtonItem()->press();
    EXPECT_EQ(interaction->certificateViewController(), nullptr);
    EXPECT_EQ(interaction->certificateTrustInfo(), nullptr);
}

TEST_F(InteractionTest, ACertificateThatCannotBeInstalledOffersUntrustOrNothing) {
    trustAuthority();
    // A certificate without an address cannot be saved, so neither install nor remove is offered
    // for it. Its authority is an anchor here, so it is trusted without an exception.
    auto noAddress = ca.issue(std::nullopt, "Kim Lee");
    auto interaction = interactionFor(signedContext(true, noAddress));
    auto record = interaction->smimeInfo()->firstSigner()->signingCertificateTrustInfo;
    ASSERT_FALSE(record->canSaveCertificateToCredstore);
    auto vc = std::make_shared<trustsheet::TSCertificateViewController>(nullptr, record->action);
    interaction->setCertificateViewControllerCertificateTrustInfo(vc, record);
    EXPECT_FALSE(vc->actionButton()); // trusted, no exception
    ASSERT_TRUE(record->addTrustException());
    // The exception was added on the record without the interaction taking part, so the action has
    // to be updated by hand. After the press further down no such call is needed.
    interaction->updateCertificateAction();
    ASSERT_TRUE(vc->actionButton());
    EXPECT_EQ(vc->actionButton()->title, MFLocalizedString("UNTRUST"));
    ASSERT_TRUE(vc->pressActionButton());
    EXPECT_FALSE(record->hasTrustException);
    EXPECT_FALSE(vc->actionButton());
}

// The signature of a message the conversation opens is checked by the
// message's load on the loading queue, once, and its state reaches the
// observers on the main thread.
class SignedConversationTest : public ConversationViewControllerTest {
protected:
    TSTestAuthority ca;
};

TEST_F(SignedConversationTest, OpeningASignedMessageChecksItsSignatureOnceAndReportsItOnTheMainThread) {
    const auto kim = ca.issue("kim@example.com", "Kim Lee");
    const std::string text = signedFixtureMessage(kim, {ca.certificatePEM()});
    auto added = library->addMessages({{std::vector<uint8_t>(text.begin(), text.end()), {}, 0, std::nullopt}}, *inbox);
    ASSERT_TRUE(added.ok() && !added->empty());
    auto message = added->front();

    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(message, false, {}, false);
    // This is the conversation's own context for the message, not a new one, because the load that
    // checks the signature works on it. The observer is added before the run loop turns, so the
    // report is not missed.
    auto context = controller->_messageLoadingContextForMessage(message);
    ASSERT_TRUE(context);
    struct Report {
        bool onMainThread;
        compose::MFMessageLoadingContextSMIMEInfoRef info;
        compose::MFSMIMEErrorRef error;
    };
    // Shared with the observer, which may outlive a failed assertion.
    auto shared = std::make_shared<std::vector<Report>>();
    auto& reports = *shared;
    auto observation = context->addSMIMEObserver([shared](const auto& info, const auto& error) {
        shared->push_back({runloop::RunLoop::isMainThread(), info, error});
    });
    // Both the report and the content are awaited, since either may come first. Layout is forced
    // in each round so that the opened message gets its cell and loads.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            window->layoutIfNeeded();
            return !reports.empty() && context->hasLoadedSomeContent();
        },
        10s))
        << "the open message loads and its signature is checked";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].onMainThread);
    ASSERT_TRUE(reports[0].info);
    EXPECT_TRUE(reports[0].info->isMessageSigned);
    ASSERT_EQ(reports[0].info->signers.size(), 1u);
    EXPECT_FALSE(reports[0].error) << "the signature verifies";

    // A later load of the same context does not check again.
    const auto loads = context->loadRequestCount();
    context->load(true);
    EXPECT_EQ(context->loadRequestCount(), loads + 1);
    EXPECT_EQ(reports.size(), 1u);
    observation->cancel();
}
