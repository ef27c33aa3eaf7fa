// Blocked content and the banners of a message content view, without a web
// engine: the blocking reason of each kind of message, what a blocked
// message loads, the blocked-content banner as types come and go, loading
// blocked content, and the best-alternative banner and remaining-content
// footer after a load event.
#include <functional>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "mail/app/content/message_call_to_action_list_unsubscribe.h"
#include "mail/app/content/message_call_to_action_realtime_event.h"
#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_content_view_blocked_content.h"
#include "mail/app/content/tests/attachment_handler_fixture.h"
#include "mail/app/content/tests/call_to_action_fixture.h"
#include "mail/app/content/tests/sender_account.h"
#include "platform/calendarpanels/cal_event_store.h"
#include "platform/calendarpanels/cal_event_views.h"
#include "platform/composesheet/mf_list_unsubscribe.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// Drives a live MFMessageContentView through its public calls and its banner hooks, then checks
// the view's state and its header blocks. The opening table needs no view; the other tests build
// messages from RFC 822 text, hand them to the view as loading contexts and report load events,
// blocked URLs or found suggestions by hand or through a real load. One fixture owns the view and
// its banners object, and a second adds a window and a presenter for the suggestions banner. User
// defaults, the suggestions service and the event store outlive a test, so set-up and tear-down
// reset them.
TEST(MessageBlockingReason, EachKindOfMessage) {
    const struct {
        const char* what;
        // Members a row leaves out keep their defaults, which the first row pins down as blocking
        // nothing. Designated initializers have to follow the struct's declaration order, so a new
        // row lists its flags in the order the others use.
        MFMessageBlockingInputs in;
        // The rows also fix which input wins. showRemoteImagesForMessage lifts the setting and
        // plain encryption, but with signerCount = 2 the reason stays MultipleSigners. A valid
        // signature lifts the encryption hold, and then the setting is still asked; with
        // hasSMIMEError = true the same message is back to Encrypted.
        int64_t reason;
    } cases[] = {
        {"plain, setting off", {}, MFBlockingReasonNone},
        {"plain, setting on", {.blockRemoteImagesSetting = true}, MFBlockingReasonRemoteContentSetting},
        {"setting on, allowed for the message",
         {.blockRemoteImagesSetting = true, .showRemoteImagesForMessage = true},
         MFBlockingReasonNone},
        {"encrypted, unsigned", {.isEncrypted = true}, MFBlockingReasonEncrypted},
        {"encrypted, unsigned, allowed", {.isEncrypted = true, .showRemoteImagesForMessage = true}, MFBlockingReasonNone},
        {"encrypted, validly signed, setting off", {.isEncrypted = true, .isSigned = true}, MFBlockingReasonNone},
        {"encrypted, validly signed, setting on",
         {.isEncrypted = true, .isSigned = true, .blockRemoteImagesSetting = true},
         MFBlockingReasonRemoteContentSetting},
        {"encrypted, signature does not verify",
         {.isEncrypted = true, .isSigned = true, .hasSMIMEError = true},
         MFBlockingReasonEncrypted},
        {"encrypted part below the top level", {.hasEncryptedDescendantPart = true}, MFBlockingReasonEncryptedPartBelowTopLevel},
        {"encrypted part wins over signers", {.hasEncryptedDescendantPart = true, .signerCount = 2},
         MFBlockingReasonEncryptedPartBelowTopLevel},
        {"two signers", {.signerCount = 2, .showRemoteImagesForMessage = true}, MFBlockingReasonMultipleSigners},
        {"one signer", {.signerCount = 1, .isSigned = true}, MFBlockingReasonNone},
    };
    // EXPECT rather than ASSERT lets the loop go on after a failing row, and c.what tells which
    // one it was.
    for (const auto& c : cases) EXPECT_EQ(MFMessageBlockingReasonForInputs(c.in), c.reason) << c.what;
}

// Each call parses a new message into a new context, which is how the tests stand for the user
// moving to another message. The text needs the CRLF line ends and the blank line between headers
// and body that a mail on the wire has.
compose::MFMessageLoadingContextRef contextWithRFC822(const std::string& text) {
    return std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end())));
}

// The top level is multipart/mixed and readable; the enveloped part is its second child. That
// nesting is what yields EncryptedPartBelowTopLevel instead of Encrypted, so moving the pkcs7 type
// up to the message header would change the expected reason.
const char* kPartlyEncrypted =
    "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Partly\r\nMessage-ID: <partly@example.com>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nOutside text.\r\n"
    "--b\r\nContent-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHA6CAMIACAQA=\r\n--b--\r\n";

// No signature or encryption here, so the user's setting is the one thing that can block it. The
// image points at the loopback address, so a load that did get through would not leave the
// machine.
const char* kPlain =
    "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Plain\r\nMessage-ID: <plain@example.com>\r\n"
    "Content-Type: text/html\r\n\r\n<p>Hi <img src=\"http://127.0.0.1:1/x.png\"></p>\r\n";

// GoogleTest makes a new fixture object for each test, so no view, banner or allowed-content flag
// carries over from one test to the next.
class BlockedContentTest : public ::testing::Test {
protected:
    // The main thread is registered before the view exists, because the later waits spin
    // RunLoop::main() on this thread. A fatal failure in SetUp makes GoogleTest skip the test
    // body, so the tests use banners without checking it again.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        view = MFMessageContentView::create({0, 0, 320, 480});
        // The view hands out its hook as an interface; the cast gives the tests the concrete type,
        // with its banner accessors and tap callbacks.
        banners = std::dynamic_pointer_cast<MFMessageContentViewBlockedContentBanners>(view->hooks().blockedContent);
        ASSERT_TRUE(banners) << "every view has its own";
        // The default is written after the view is created. The test for the setting switches it
        // on later still and expects it to count, so the view may not settle the value at
        // creation.
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, MFBlockRemoteImagesDefaultsKey);
    }
    // Runs after a failed test too, so a setting that was switched on does not reach the next
    // test.
    void TearDown() override {
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, MFBlockRemoteImagesDefaultsKey);
    }
    // Reads the constant meant for the web view as text: "0" while remote images are held back,
    // "1" once they are allowed. The constant has to be set already, because the looked-up object
    // is used directly; the tests call this after requestWebViewLoad.
    std::string showRemoteImages() { return view->webViewConstants().objectForKey("showRemoteImages")->description(); }
    // Compares identity, not content. The empty check comes first because front() on an empty
    // vector is undefined.
    bool isFirstBlock(const MFMessageHeaderViewBlockRef& block) {
        const auto& blocks = view->headerView()->headerBlocks();
        return !blocks.empty() && blocks.front() == block;
    }
    // A null block counts as absent. A check that a banner has gone therefore proves something
    // when the pointer was taken while the banner existed, which is why the tests keep their own
    // copy.
    bool hasBlock(const MFMessageHeaderViewBlockRef& block) {
        const auto& blocks = view->headerView()->headerBlocks();
        return block && std::find(blocks.begin(), blocks.end(), block) != blocks.end();
    }
    MFMessageContentViewRef view;
    std::shared_ptr<MFMessageContentViewBlockedContentBanners> banners;
};

TEST_F(BlockedContentTest, APartlyEncryptedMessageIsHeldBackUntilTheUserLoadsIt) {
    view->setLoadingContext(contextWithRFC822(kPartlyEncrypted));
    // The load request is what decides the blocking reason and the types. The context has to be
    // set first, since the reason comes from that message.
    banners->requestWebViewLoad(*view);
    EXPECT_EQ(view->messageBlockingReason(), MFBlockingReasonEncryptedPartBelowTopLevel);
    // The whole message is held back here, not single resources, so the type is MessageContent and
    // the banner is there at once, before any URL has been reported.
    EXPECT_EQ(view->blockedContentTypes(), uint64_t(MFBlockedContentTypeMessageContent));
    EXPECT_EQ(showRemoteImages(), "0");
    ASSERT_TRUE(banners->loadImagesHeaderBlock());
    EXPECT_TRUE(isFirstBlock(banners->loadImagesHeaderBlock()));
    EXPECT_EQ(banners->loadImagesHeaderBlock()->blockingReason(), MFBlockingReasonEncryptedPartBelowTopLevel);

    // The banner's load: shown now, remote content allowed.
    auto banner = banners->loadImagesHeaderBlock();
    // The copy in banner keeps the block alive through its own callback and afterwards: the
    // accessor returns null once the load is triggered, yet the header still has to be searched
    // for that same block.
    banners->loadBlockedContentBannerDidTriggerLoad(*banner);
    EXPECT_TRUE(view->allowLoadOfBlockedMessageContent());
    EXPECT_EQ(view->messageBlockingReason(), MFBlockingReasonNone);
    EXPECT_EQ(view->blockedContentTypes(), 0u);
    EXPECT_EQ(showRemoteImages(), "1");
    EXPECT_FALSE(hasBlock(banner)) << "the banner went";
    EXPECT_FALSE(banners->loadImagesHeaderBlock());

    // Decided again at every load: allowed stays allowed for the view.
    banners->requestWebViewLoad(*view);
    // The message is still partly encrypted, so a reason worked out from its structure alone would
    // block it again. The permission stored in the view is what keeps the types at 0.
    EXPECT_EQ(view->blockedContentTypes(), 0u);
    EXPECT_EQ(view->messageBlockingReason(), MFBlockingReasonNone);
}

TEST_F(BlockedContentTest, TheSettingBlocksRemoteImagesAndABlockedResourceBringsTheBanner) {
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, MFBlockRemoteImagesDefaultsKey);
    view->setLoadingContext(contextWithRFC822(kPlain));
    banners->requestWebViewLoad(*view);
    EXPECT_EQ(view->messageBlockingReason(), MFBlockingReasonRemoteContentSetting);
    EXPECT_EQ(showRemoteImages(), "0");
    // A blocking reason alone brings no banner under the setting. A message without remote images
    // would otherwise offer to load something it does not have.
    EXPECT_FALSE(banners->loadImagesHeaderBlock()) << "nothing blocked yet";

    // Stands in for the web process reporting a refused image. This report sets the RemoteResource
    // type, and the change of types is what brings the banner.
    view->webProcessDidBlockLoadingResourceWithURL("http://127.0.0.1:1/x.png");
    EXPECT_EQ(view->blockedContentTypes(), uint64_t(MFBlockedContentTypeRemoteResource));
    ASSERT_TRUE(banners->loadImagesHeaderBlock());
    auto banner = banners->loadImagesHeaderBlock();
    EXPECT_EQ(banner->blockingReason(), MFBlockingReasonRemoteContentSetting);
    // The second URL adds a type that is already set, so the set of types stays the same and the
    // existing banner object has to be kept.
    view->webProcessDidBlockLoadingResourceWithURL("http://127.0.0.1:1/y.png");
    EXPECT_EQ(banners->loadImagesHeaderBlock(), banner) << "one banner, updated";

    // A new message: the types and the banner go, without animation.
    view->setLoadingContext(contextWithRFC822(kPartlyEncrypted));
    // The new message is partly encrypted, yet the types are 0 because no load has been requested
    // for it. Setting a context clears; requestWebViewLoad decides.
    EXPECT_EQ(view->blockedContentTypes(), 0u);
    EXPECT_FALSE(hasBlock(banner));
}

// The context's S/MIME reports: a first signer whose signing certificate
// needs a networked trust evaluation adds the trust-evaluation type (and
// the banner); anything else adds nothing; the old context's reports stop
// with it.
TEST_F(BlockedContentTest, SMIMEReportsOfTheContextSetTheTrustEvaluationType) {
    // Builds the chain the view has to walk: info, its first signer, that signer's certificate
    // trust info, then the network flag. The two calls differ in that flag alone, so a changed
    // result can come from nothing else.
    const auto infoWithSigner = [](bool needsNetwork) {
        auto trust = std::make_shared<compose::MFCertificateTrustInfo>();
        trust->needsNetworkTrustEvaluation = needsNetwork;
        auto signer = std::make_shared<compose::MFMessageSigner>();
        signer->signingCertificateTrustInfo = trust;
        auto info = std::make_shared<compose::MFMessageLoadingContextSMIMEInfo>();
        info->isMessageSigned = true;
        info->signers.push_back(signer);
        return compose::MFMessageLoadingContextSMIMEInfoRef(info);
    };
    const struct {
        const char* what;
        compose::MFMessageLoadingContextSMIMEInfoRef info;
        uint64_t types;
    } cases[] = {
        {"no S/MIME state", nullptr, 0},
        {"no signers", std::make_shared<compose::MFMessageLoadingContextSMIMEInfo>(), 0},
        {"a signer evaluated here", infoWithSigner(false), 0},
        {"a signer that needs the network", infoWithSigner(true), MFBlockedContentTypeTrustEvaluation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto context = contextWithRFC822(kPlain);
        view->setLoadingContext(context);
        // The view already has the context, so the report reaches it as a change. A fresh context
        // per row starts the types at 0 again; the banner has to follow them, shown exactly when
        // c.types is not 0.
        context->setSMIMEInfoError(c.info, nullptr);
        EXPECT_EQ(view->blockedContentTypes(), c.types);
        EXPECT_EQ(banners->loadImagesHeaderBlock() != nullptr, c.types != 0);
    }

    // Known before the view takes the context: heard at once.
    auto known = contextWithRFC822(kPlain);
    // The reverse order of the loop above: the report comes first and the view second, so an
    // observer that passed on later changes alone would miss it.
    known->setSMIMEInfoError(infoWithSigner(true), nullptr);
    view->setLoadingContext(known);
    EXPECT_EQ(view->blockedContentTypes(), uint64_t(MFBlockedContentTypeTrustEvaluation));

    // The next message: the old context is no longer heard.
    view->setLoadingContext(contextWithRFC822(kPlain));
    // The test still holds the old context and can make it report again. Types of 0 show the
    // report had no effect, and the observer count of 0 shows the view unregistered instead of
    // just ignoring what it hears.
    known->setSMIMEInfoError(infoWithSigner(true), nullptr);
    EXPECT_EQ(view->blockedContentTypes(), 0u);
    EXPECT_EQ(known->smimeObserverCount(), 0u);
}

TEST_F(BlockedContentTest, WithoutBannersTheTypesAreOnlyStored) {
    view->setShowsBanners(false);
    view->setLoadingContext(contextWithRFC822(kPlain));
    view->setBlockedContentTypes(MFBlockedContentTypeRemoteResource | MFBlockedContentTypeTrustEvaluation);
    // The two types are separate bits that together give 3, so both have to survive the store.
    EXPECT_EQ(view->blockedContentTypes(), 3u);
    EXPECT_FALSE(banners->loadImagesHeaderBlock());
    // Other header blocks may be present, so the check looks for the banner's class in the list
    // and does not demand an empty header.
    EXPECT_TRUE(view->headerView()->headerBlocks().empty() ||
                std::none_of(view->headerView()->headerBlocks().begin(), view->headerView()->headerBlocks().end(),
                             [](const MFMessageHeaderViewBlockRef& b) {
                                 return std::dynamic_pointer_cast<MFLoadBlockedContentBannerView>(b) != nullptr;
                             }));
}

TEST_F(BlockedContentTest, TheBestAlternativeBannerAndTheRemainingContentFooterFollowTheLoadEvents) {
    auto context = contextWithRFC822(kPlain);
    view->setLoadingContext(context);
    compose::MFMessageLoadingContextEvent event;
    event.context = context;
    // An empty list still counts as content, because the optional holds a value. The event at the
    // end of this test leaves it unset, and that is the difference between a load that delivered
    // something and one that did not.
    event.content = std::vector<mail::MFMessageContentPart>{};

    event.hasLoadedBestAlternativePart = false;
    banners->updateBannersForEvent(*view, event);
    auto best = banners->loadBestAlternativePartBanner();
    ASSERT_TRUE(best);
    EXPECT_TRUE(isFirstBlock(best));
    // The same event again: a handler that built a banner per event would leave two blocks in the
    // header, so both identity and count are checked.
    banners->updateBannersForEvent(*view, event);
    EXPECT_EQ(banners->loadBestAlternativePartBanner(), best) << "made once";
    EXPECT_EQ(std::count(view->headerView()->headerBlocks().begin(), view->headerView()->headerBlocks().end(), best), 1);
    // Tapping loads through the context and records the options used: 2 here, while the footer's
    // tap further down gives 0. The two values keep the banners' loads apart.
    banners->didTapLoadBestAlternativeBannerView(*best);
    EXPECT_EQ(context->lastLoadOptions(), std::optional<uint64_t>(2)) << "the banner's tap loads the best alternative";

    // Part of the body: the footer with what is left.
    event.hasLoadedBestAlternativePart = true;
    event.hasLoadedCompleteBody = false;
    // The best alternative is there but the body is not complete, which is the state that calls
    // for the footer instead of the banner.
    event.remainingByteCount = 4096;
    banners->updateBannersForEvent(*view, event);
    auto footer = banners->partialMessageIndicator();
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->superview().get(), view.get());
    // Laid out along the body's bottom, the view's width, in front.
    view->setNeedsLayout();
    // layoutIfNeeded does its work when a layout is pending, so the view is marked first. With a
    // 480 point high view and the footer's bottom at 480, its top lies at 480 minus its own
    // height.
    view->layoutIfNeeded();
    EXPECT_EQ(footer->frame().width(), 320);
    EXPECT_GT(footer->frame().height(), 0) << "the height it asks for";
    EXPECT_EQ(footer->frame().maxY(), 480);
    {
        // In front of all but the loading view, which covers everything while it shows.
        const auto& subviews = view->subviews();
        // Subviews are ordered back to front, so whatever follows the footer covers it. The loop
        // accepts the loading view there and nothing else.
        auto at = std::find(subviews.begin(), subviews.end(), footer);
        ASSERT_NE(at, subviews.end());
        for (auto it = at + 1; it != subviews.end(); ++it)
            EXPECT_EQ(*it, view->loadingView()) << "brought to the front";
    }
    // The context may have been asked to load before, by the banner's tap for one, so the test
    // compares with a count taken just before the tap and not with a fixed number.
    const auto loadsBefore = context->loadRequestCount();
    footer->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_GT(context->loadRequestCount(), loadsBefore) << "the footer's tap loads the rest";
    EXPECT_EQ(context->lastLoadOptions(), std::optional<uint64_t>(0));

    // The whole body: both go.
    event.hasLoadedCompleteBody = true;
    // The event still says the best alternative is loaded; completing the body is the one change
    // since the footer came. The local footer pointer keeps the view alive so that its detached
    // state can be read.
    banners->updateBannersForEvent(*view, event);
    EXPECT_FALSE(hasBlock(best));
    EXPECT_FALSE(banners->partialMessageIndicator());
    EXPECT_EQ(footer->superview(), nullptr);
    EXPECT_EQ(footer->alpha(), 0);

    // An event without content changes nothing.
    compose::MFMessageLoadingContextEvent failed;
    // With content, this same flag brought the banner at the start of the test. Without content it
    // must not bring it back.
    failed.hasLoadedBestAlternativePart = false;
    banners->updateBannersForEvent(*view, failed);
    EXPECT_FALSE(banners->loadBestAlternativePartBanner());
}

// ---- The suggestions banner ----------------------------------------------------------------------

using Presenting = attachment_testing::Presenter;

// Adds what a suggestion needs to be shown and acted on: a key window whose root controller can
// present, and a delegate through which the view reaches it.
class ContentViewSuggestionsTest : public BlockedContentTest {
protected:
    // The base set-up comes first because it makes the view and banners used here. The service and
    // the event store are emptied before the message is set, so earlier decisions or events cannot
    // influence what is offered.
    void SetUp() override {
        BlockedContentTest::SetUp();
        hintminer::HMSuggestionsService::serviceForMail().resetForTesting();
        calendar::CalEventStore::removeAllEvents();
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 320, 480));
        window->setRootViewController(presenting.root);
        window->makeKeyAndVisible();
        view->setDelegate(&presenting);
        view->setLoadingContext(contextWithRFC822(kPlain));
        suggestions = banners->suggestions(*view);
    }
    void TearDown() override {
        // The view holds a pointer to presenting, a member of this class. Derived members are
        // destroyed before those of the base, so the view outlives the presenter and has to let go
        // of it here.
        view->setDelegate(nullptr);
        window->setHidden(true);
        hintminer::HMSuggestionsService::serviceForMail().resetForTesting();
        calendar::CalEventStore::removeAllEvents();
        BlockedContentTest::TearDown();
    }
    static prim::Ref<prim::Object> contact(const std::string& name) {
        return cta_testing::foundContact(1, name, {"a@example.com"});
    }
    static prim::Ref<prim::Object> event(const std::string& title) {
        return cta_testing::foundEvent(1, title, 1700000000);
    }
    // Loads the message as the view's; whether its analysis brought the banner.
    bool loadUntilTheBannerShows(const std::string& text) {
        auto context = contextWithRFC822(text);
        // The view takes the context before the load starts, so it is listening when the analysis
        // reports. Setting it also removes the previous message's banner, so the wait below cannot
        // end on an old one.
        view->setLoadingContext(context);
        context->load(false);
        // Analysis finishes asynchronously, so the main run loop is kept turning until the banner
        // exists. After ten seconds the result is false and the caller's ASSERT stops the test
        // before it uses a null banner.
        return runloop::RunLoop::main().runUntil([&] { return suggestions->suggestionBanner() != nullptr; },
                                                 std::chrono::seconds(10));
    }
    Presenting presenting;
    std::shared_ptr<tv::TVWindow> window;
    std::shared_ptr<MFMessageContentViewSuggestions> suggestions;
};

TEST_F(ContentViewSuggestionsTest, TheFirstSuggestionsMakeTheSessionAndTheBannerLaterOnesJoinThem) {
    view->hooks().blockedContent->contentAnalysisFoundSuggestions(*view, {});
    EXPECT_FALSE(suggestions->suggestionBanner()) << "nothing found, nothing shown";
    view->hooks().blockedContent->contentAnalysisFoundSuggestions(*view, {contact("Ann Lee")});
    auto banner = suggestions->suggestionBanner();
    auto session = suggestions->suggestionSession();
    ASSERT_TRUE(banner && session);
    EXPECT_TRUE(isFirstBlock(banner));
    EXPECT_EQ(banner->frame().height(), MFMessageContentViewSuggestions::kBannerHeight);
    // A second report for the same message joins the running session: one contact plus one event
    // makes two calls to action, still behind the one banner.
    view->hooks().blockedContent->contentAnalysisFoundSuggestions(*view, {event("Lunch")});
    EXPECT_EQ(suggestions->suggestionSession(), session);
    EXPECT_EQ(suggestions->suggestionBanner(), banner);
    EXPECT_EQ(session->callsToAction().size(), 2u);
    EXPECT_EQ(std::count(view->headerView()->headerBlocks().begin(), view->headerView()->headerBlocks().end(), banner), 1);

    // A new message takes the banner and the session away.
    view->setLoadingContext(contextWithRFC822(kPartlyEncrypted));
    EXPECT_FALSE(hasBlock(banner));
    EXPECT_FALSE(suggestions->suggestionSession());
}

TEST_F(ContentViewSuggestionsTest, AContactCardInTheLoadedMessageBringsTheBanner) {
    const std::string text =
        "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Card\r\nMessage-ID: <card@example.com>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nMy card.\r\n"
        "--b\r\nContent-Type: text/vcard; name=ann.vcf\r\nContent-Disposition: attachment\r\n\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEMAIL:ann.lee@example.com\r\nEND:VCARD\r\n"
        "--b--\r\n";
    // The card is an attachment next to the text part, so this goes through the real load and
    // analysis and no suggestion is passed in by hand.
    ASSERT_TRUE(loadUntilTheBannerShows(text));
    EXPECT_TRUE(isFirstBlock(suggestions->suggestionBanner()));
    EXPECT_EQ(suggestions->suggestionSession()->callsToAction().size(), 1u);
}

TEST_F(ContentViewSuggestionsTest, ADateAndTimeInTheBodyBringsTheBannerWithItsEvent) {
    const std::string text =
        "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Plans\r\nMessage-ID: <plans@example.com>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nHi Bob,\r\nDinner at Luigi's on January 5, 2027 at 7:30 PM?\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p>Hi Bob,</p><p>Dinner at Luigi's on January 5, 2027 at 7:30 PM?</p>\r\n"
        "--b--\r\n";
    // Both alternatives carry the same sentence. Taking each on its own would give two equal
    // events, so the count of 1 below checks that they are merged.
    ASSERT_TRUE(loadUntilTheBannerShows(text));
    EXPECT_TRUE(isFirstBlock(suggestions->suggestionBanner()));
    const auto actions = suggestions->suggestionSession()->callsToAction();
    ASSERT_EQ(actions.size(), 1u) << "the plain and the HTML alternative give one event";
    auto event = std::dynamic_pointer_cast<MessageCallToActionRealtimeEvent>(actions[0]);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->title(), std::optional<std::string>("Dinner at Luigi's"));
    // Midnight of January 5, 2027 is 1799107200 when read as UTC, and 19:30 adds 70200 seconds,
    // which gives 1799177400. The body names no time zone, so the expected start does not depend
    // on the machine's own.
    EXPECT_EQ(event->realtimeEvent()->event()->start, 1799177400); // 19:30 on the wall clock
}

TEST_F(ContentViewSuggestionsTest, AMailingListsUnsubscribeOfferBringsTheBannerUntilTheUserSettlesIt) {
    // The feature list is a stored preference and the detector keeps state between messages. Both
    // are set here and put back at the end, so that other tests do not inherit them.
    cta_testing::setLetterAidFeatures({5});
    compose::MFListUnsubscribeDetector::resetForTesting();
    SenderAccount me; // me@example.com
    const auto message = [](const std::string& to) {
        return "From: Example News <news@lists.example.org>\r\nTo: " + to +
               "\r\nSubject: Issue 1\r\nMessage-ID: <n1@lists.example.org>\r\nList-Id: <news.lists.example.org>\r\n"
               "List-Unsubscribe: <https://lists.example.org/u>, <mailto:leave@lists.example.org?subject=unsubscribe>\r\n"
               "Content-Type: text/plain\r\n\r\nNews.\r\n";
    };
    // What the loaded message's analysis found (reported on the loading thread).
    std::mutex mutex;
    // Unset means the analysis has not reported yet; an empty vector means it reported and found
    // nothing. The first load below expects exactly that second case, so the two must stay
    // distinct.
    std::optional<std::vector<prim::Ref<prim::Object>>> found;
    std::shared_ptr<compose::MFMessageLoadingContext::ContentAnalysisObservation> observation;
    const auto load = [&](const std::string& text) {
        {
            std::lock_guard lock(mutex);
            found.reset();
        }
        // Ends the previous message's observation before the next begins, so that a later report
        // from the old context does not write to found.
        if (observation) observation->cancel();
        auto context = contextWithRFC822(text);
        view->setLoadingContext(context);
        // Added before load so that no report is missed. The callback refers to locals of this
        // test, hence the cancel at the end, before they go out of scope.
        observation = context->addContentAnalysisObserver([&](const auto& suggestions, const auto&) {
            std::lock_guard lock(mutex);
            found = suggestions;
        });
        context->load(false);
        EXPECT_TRUE(runloop::RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return found.has_value();
            },
            std::chrono::seconds(10)));
        // Taken after the wait, not before it: the wait's condition locks the same mutex, which is
        // not recursive. If the wait timed out, the failure is already recorded and an empty list
        // is returned.
        std::lock_guard lock(mutex);
        return found.value_or(std::vector<prim::Ref<prim::Object>>{});
    };

    EXPECT_TRUE(load(message("list@lists.example.org")).empty()) << "not to one of the user's addresses: no offer";

    auto offers = load(message("Me <Me@Example.com>"));
    ASSERT_EQ(offers.size(), 1u);
    auto offer = prim::cast<compose::MFListUnsubscribeSuggestion>(offers[0]);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->headers().recipient, "me@example.com");
    // The header offers a web link and a mailto link. The recipient list comes from the mailto
    // link, without its subject.
    EXPECT_EQ(offer->unsubscribeRecipients(), std::vector<std::string>{"leave@lists.example.org"});
    // A separate wait, because the observer above hears the result on the loading thread while the
    // banner is built for the view; one can be done before the other.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return suggestions->suggestionBanner() != nullptr; },
                                                  std::chrono::seconds(10)));
    auto actions = suggestions->suggestionSession()->callsToAction();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<MessageCallToActionListUnsubscribe>(actions[0]));

    // Dismissed, the list is not offered again.
    suggestions->suggestionBanner()->accessoryView()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_FALSE(suggestions->suggestionBanner());
    // A new context with the same list headers, so the dismissal has to be remembered outside the
    // view and its session.
    EXPECT_TRUE(load(message("me@example.com")).empty());
    observation->cancel();
    compose::MFListUnsubscribeDetector::resetForTesting();
    cta_testing::setLetterAidFeatures({});
}

TEST_F(ContentViewSuggestionsTest, WithoutBannersNothingIsShown) {
    view->setShowsBanners(false);
    // Calls the suggestions object directly, without the hook. No session may be made either,
    // since a later change of the setting would find it without a banner.
    suggestions->contentAnalysisFoundSuggestions({contact("Ann Lee")});
    EXPECT_FALSE(suggestions->suggestionBanner());
    EXPECT_FALSE(suggestions->suggestionSession());
}

TEST_F(ContentViewSuggestionsTest, ConfirmingTheOnlyCallToActionRemovesTheBannerConfirmingOneOfTwoKeepsIt) {
    suggestions->contentAnalysisFoundSuggestions({contact("Ann Lee"), event("Lunch")});
    auto banner = suggestions->suggestionBanner();
    // This is a copy of the list, so it still holds both after the session drops one; the list has
    // to be read again for what is left.
    auto actions = suggestions->suggestionSession()->callsToAction();
    ASSERT_EQ(actions.size(), 2u);
    // Ignored through the session: its handler hears it while it still holds it.
    actions[0]->ignore();
    EXPECT_EQ(suggestions->suggestionBanner(), banner) << "one of two: reloaded";
    EXPECT_TRUE(hasBlock(banner));
    auto left = suggestions->suggestionSession()->callsToAction();
    ASSERT_EQ(left.size(), 1u) << "the session let the ignored one go";

    // Reports the confirmation straight to the handler, without any confirmation screen. With one
    // action left there is nothing more to offer, so the banner and the session go together.
    suggestions->didConfirmAction(left[0]);
    EXPECT_FALSE(suggestions->suggestionBanner()) << "the only one: the banner goes";
    EXPECT_FALSE(suggestions->suggestionSession());
    EXPECT_FALSE(hasBlock(banner));
}

TEST_F(ContentViewSuggestionsTest, ATapOnTheBannerShowsTheCallToActionsOwnConfirmationAtTheActionText) {
    struct Case {
        const char* name;
        prim::Ref<prim::Object> suggestion;
        std::function<bool(const std::shared_ptr<tv::TVViewController>&)> isConfirmation;
    } cases[] = {
        {"a contact: its card", contact("Ann Lee"),
         [](const auto& vc) { return bool(std::dynamic_pointer_cast<contacts::CNContactViewController>(vc)); }},
        {"an event: its editor, once geocoding had its twelfth of a second", event("Lunch"),
         [](const auto& vc) { return bool(std::dynamic_pointer_cast<calendar::CalEventEditViewController>(vc)); }},
    };
    // Each round must end with nothing presented and no banner, or the next suggestion would join
    // the old session and the count of 1 checked below would be 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        suggestions->contentAnalysisFoundSuggestions({c.suggestion});
        auto banner = suggestions->suggestionBanner();
        ASSERT_TRUE(banner);
        banner->titleControl()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
        // The contact card may be up at once, but the event editor comes after a short geocoding
        // delay, so both cases wait for the presentation.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return presenting.root->presentedViewController() != nullptr; },
                                                      std::chrono::seconds(5)));
        auto presented = std::dynamic_pointer_cast<tv::TVNavigationController>(presenting.root->presentedViewController());
        ASSERT_TRUE(presented);
        EXPECT_TRUE(c.isConfirmation(presented->topViewController()));
        EXPECT_EQ(presented->popoverPresentationController()->sourceView(), banner->titleControl()->actionLabel())
            << "the popover points at the action text";
        // Nothing is settled before the user confirms there.
        EXPECT_TRUE(hintminer::HMSuggestionsService::serviceForMail().decisions().empty());
        EXPECT_EQ(suggestions->suggestionBanner(), banner);
        ASSERT_EQ(suggestions->suggestionSession()->callsToAction().size(), 1u);
        EXPECT_FALSE(suggestions->suggestionSession()->callsToAction()[0]->isPrimaryActionCompleted());
        // Dismissal is requested once the presenting transition has ended, and the test then waits
        // for the root to be free even though the dismissal is not animated.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !presented->isBeingPresented(); },
                                                      std::chrono::seconds(5)));
        presenting.root->dismissViewControllerAnimatedCompletion(false);
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return presenting.root->presentedViewController() == nullptr; },
                                                      std::chrono::seconds(5)));
        suggestions->removeSuggestionBanner(false);
    }
}

TEST_F(ContentViewSuggestionsTest, APresentedControllerIsWrappedAsAPopoverAndGetsDoneOnlyWhenItAdaptsToASheet) {
    auto content = std::make_shared<tv::TVViewController>();
    suggestions->_showModalViewControllerPresentationSource(content, view);
    auto presented = std::dynamic_pointer_cast<tv::TVNavigationController>(presenting.root->presentedViewController());
    ASSERT_TRUE(presented) << "wrapped in a navigation controller";
    EXPECT_EQ(presented->topViewController(), content);
    EXPECT_EQ(presented->modalPresentationStyle(), tv::TVModalPresentationStyle::Popover);
    EXPECT_FALSE(content->navigationItem()->rightBarButtonItem()) << "a popover needs no Done";

    // Plays the presentation callback by hand, as if the popover became a sheet. A sheet has no
    // outside area to tap, so it gets the Done button, and adapting back to a popover takes it
    // away.
    suggestions->presentationControllerWillPresentWithAdaptiveStyle(*presented, tv::TVModalPresentationStyle::FormSheet);
    EXPECT_EQ(content->navigationItem()->rightBarButtonItem(), suggestions->presentedControllerDoneButtonItem());
    suggestions->presentationControllerWillPresentWithAdaptiveStyle(*presented, tv::TVModalPresentationStyle::Popover);
    EXPECT_FALSE(content->navigationItem()->rightBarButtonItem());

    // Someone else's button stays.
    auto own = tv::TVBarButtonItem::itemWithTitle("Mine", tv::TVBarButtonItemStyle::Plain, nullptr);
    content->navigationItem()->setRightBarButtonItem(own);
    // No adaptation means no Done button, so this call would clear the item if the code did not
    // first check that the button there is its own.
    suggestions->presentationControllerWillPresentWithAdaptiveStyle(*presented, tv::TVModalPresentationStyle::None);
    EXPECT_EQ(content->navigationItem()->rightBarButtonItem(), own);
}

TEST_F(ContentViewSuggestionsTest, AnAlertIsPresentedAsItIs) {
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle("t", "m",
                                                                                      tv::TVAlertControllerStyle::Alert);
    // Same entry point as the test above, but the root has to present this very object, not a
    // navigation controller around it.
    suggestions->_showModalViewControllerPresentationSource(alert, view);
    EXPECT_EQ(presenting.root->presentedViewController(), alert);
}

} // namespace
} // namespace tessel::quillon
