/*
 * Drives the showcase through which a message view opens attachments, checking which controller
 * comes up for which kind of attachment and which error comes back when none can. The fixture puts
 * a message view in a window; most tests build an attachment in memory and send it through
 * present(), which first clears what an earlier call left on screen, then inspect the controllers
 * the showcase still holds. Calendar events, queued profiles, opened URLs and attachment files
 * outlive a fixture, so setup clears them before the view is created and tests can count from
 * zero.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_attachment_showcase.h"
#include "mail/app/conversation/tests/conversation_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/base/paths.h"
#include "platform/launchregistry/launchregistry.h"
#include "platform/profilepolicy/profilepolicy.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_navigation_controller.h"

using namespace tessel;
using namespace std::chrono_literals;
using namespace tessel::quillon;
using namespace tessel::quillon::testing_support;

namespace {

mail::MFAttachmentRef attachmentOf(const std::string& mimeType, const std::string& fileName, const std::string& body,
                                   const std::string& partNumber = "2") {
    mail::MFMimePart part;
    part.contentType = mimeType;
    part.filename = fileName;
    part.disposition = "attachment";
    part.body.assign(body.begin(), body.end());
    return std::make_shared<mail::MFAttachment>("x-attach://7/" + partNumber, partNumber, part);
}

// A message view in a window, presenting what its showcase shows.
class ShowcaseTest : public ::testing::Test {
protected:
    // The shared state is wiped before the view controller exists, so nothing from an earlier test
    // can be picked up while the view is built. The origin view is set last because it comes from
    // that controller; a test that replaces `vc` has to set both the window's root and the origin
    // view again.
    void SetUp() override {
        std::filesystem::remove_all(mail::MFTemporaryDirectory() / "Attachments");
        profilepolicy::profiles::reset();
        launchregistry::clearOpenedURLs();
        calendar::CalEventStore::removeAllEvents();
        vc = std::make_shared<MFMessageViewController>(fixtureMessage("1-offsite-plan+S.eml"));
        window->setRootViewController(vc);
        window->makeKeyAndVisible();
        info->setOriginView(vc->view());
    }
    // Whatever is still presented goes first, then the stored events and queued profiles, so a
    // preview is not left on screen while its events are removed.
    void TearDown() override {
        settle();
        calendar::CalEventStore::removeAllEvents();
        profilepolicy::profiles::reset();
    }
    // Waits out an animated dismissal (Done, Cancel) and takes away what is
    // still presented.
    void settle() {
        // Idle means nothing is presented, or the presented controller has fully appeared and is
        // not on its way out. After a press on Done this waits until the controller is gone; with
        // no press it holds as soon as the controller has appeared, and the unanimated dismissal
        // below removes it.
        auto idle = [&] {
            auto p = vc->presentedViewController();
            return !p || (p->appearanceState() == tv::TVAppearanceState::Appeared && !p->isBeingDismissed());
        };
        // A fatal assertion returns from settle() only. The caller carries on, though the test is
        // already marked as failed.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(idle, 10s));
        if (vc->presentedViewController()) vc->dismissViewControllerAnimatedCompletion(false);
        ASSERT_EQ(vc->presentedViewController(), nullptr);
    }
    // Settling first means a test can call this several times in a row, even right after pressing
    // Done or Cancel. The result tells whether the showcase took the attachment, which does not
    // imply that something is on screen: watch faces and profiles return true with nothing
    // presented by this view.
    bool present(const mail::MFAttachmentRef& a, prim::Ref<prim::Error>* error = nullptr) {
        settle();
        return showcase()->presentAttachmentShowcaseInfoErrorDelegate(a, *info, error, vc);
    }
    // Looked up on each call rather than stored, because a test may replace `vc` and the showcase
    // belongs to the view controller.
    MFAttachmentShowcaseRef showcase() { return std::dynamic_pointer_cast<MFAttachmentShowcase>(vc->_attachmentShowcase()); }

    std::shared_ptr<tv::TVWindow> window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    std::shared_ptr<MFMessageViewController> vc;
    MFAttachmentShowcaseInformationRef info = MFAttachmentShowcaseInformation::showcaseInformation();
};

} // namespace

// A plain TEST, since the type comes from a static function that needs no window or showcase. The
// bodies are empty or meaningless: MIME type, file name and event id are enough to decide.
TEST(MFAttachmentShowcaseTypes, TheFirstTestThatHoldsDecides) {
    // A generic type and a name without an extension leave the event id as the only thing that can
    // make this a calendar event.
    auto withEvent = attachmentOf("application/octet-stream", "meeting", "x");
    withEvent->setEventID("42");
    struct Case {
        const char* name;
        mail::MFAttachmentRef attachment;
        int64_t type;
    } cases[] = {
        {"vCard", attachmentOf("text/vcard", "a.vcf", ""), MFAttachmentDisplayTypeContact},
        {"vCard by name", attachmentOf("application/octet-stream", "a.vcf", ""), MFAttachmentDisplayTypeContact},
        {"calendar", attachmentOf("text/calendar", "a.ics", ""), MFAttachmentDisplayTypeCalendarEvent},
        {"event id on plain data", withEvent, MFAttachmentDisplayTypeCalendarEvent},
        {"profile", attachmentOf("application/x-corvex-config", "wifi.mobileconfig", ""),
         MFAttachmentDisplayTypeConfigurationProfile},
        {"attached message", attachmentOf("message/rfc822", "fwd.eml", ""), MFAttachmentDisplayTypeMessage},
        // The pass library is not here: passes are documents.
        {"pass", attachmentOf("application/vnd.corvex.pkpass", "ticket.pkpass", ""), MFAttachmentDisplayTypeDocument},
        {"watch face", attachmentOf("application/octet-stream", "Face.watchface", ""), MFAttachmentDisplayTypeWatchFace},
        {"pdf", attachmentOf("application/pdf", "a.pdf", ""), MFAttachmentDisplayTypeDocument},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MFAttachmentShowcase::displayTypeForAttachment(*c.attachment), c.type) << c.name;
}

TEST_F(ShowcaseTest, AVCardOpensItsContactsInAPopoverWithDone) {
    // This test needs the message with the vCard, so the fixture's controller is replaced. The
    // window and the origin view must follow, or the popover would be anchored to the view of the
    // old controller.
    vc = std::make_shared<MFMessageViewController>(fixtureMessage("2-offsite-caterer+S.eml"));
    window->setRootViewController(vc);
    info->setOriginView(vc->view());
    auto attachments = vc->attachments();
    // Fatal, because attachments[0] is read next.
    ASSERT_EQ(attachments.size(), 1u);
    ASSERT_TRUE(present(attachments[0]));
    auto card = showcase()->unknownContactsController();
    ASSERT_TRUE(card);
    ASSERT_EQ(card->contacts().size(), 1u);
    EXPECT_EQ(card->contacts()[0]->displayName(), "Ngozi Okafor");
    auto nav = std::dynamic_pointer_cast<tv::TVNavigationController>(vc->presentedViewController());
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->modalPresentationStyle(), tv::TVModalPresentationStyle::Popover);
    EXPECT_TRUE(card->viewController()->hidesBottomBarWhenPushed());
    // A zero origin rectangle points the popover at the whole origin view.
    EXPECT_EQ(nav->popoverPresentationController()->sourceView(), vc->view());
    // The test sets only an origin view on `info`, never a rectangle, so the view's full bounds
    // are expected here.
    EXPECT_EQ(nav->popoverPresentationController()->sourceRect(), vc->view()->bounds());
    auto done = card->viewController()->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->systemItem(), tv::TVBarButtonSystemItem::Done);
    // Starts an animated dismissal that the test does not wait for; settle() in TearDown does.
    done->press();
    // Dismissal does not end the bookkeeping; the next presentation does.
    EXPECT_TRUE(showcase()->holdsController());
}

TEST_F(ShowcaseTest, AnAttachedMessageShowsAloneInAConversationViewWithDone) {
    const std::string forwarded = "From: Ngozi Okafor <ngozi@caterer.example>\r\nTo: Kim Lee <kim@example.com>\r\n"
                                  "Subject: Lunch menu\r\nDate: Mon, 02 Mar 2026 08:00:00 +0000\r\n"
                                  "Message-ID: <menu@caterer.example>\r\n\r\nSoup, bread and salad for twelve.\r\n";
    // Part number "3" is chosen so that it can be recognised when the provider reports it further
    // down.
    ASSERT_TRUE(present(attachmentOf("message/rfc822", "menu.eml", forwarded, "3")));
    auto nav = std::dynamic_pointer_cast<tv::TVNavigationController>(vc->presentedViewController());
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->modalPresentationStyle(), tv::TVModalPresentationStyle::Popover);
    auto shown = std::dynamic_pointer_cast<MFConversationViewController>(nav->topViewController());
    ASSERT_TRUE(shown) << "an embedded conversation view";
    // The subject proves that the attached message was parsed from the attachment's bytes, since
    // "Lunch menu" occurs nowhere else in this test's setup.
    ASSERT_TRUE(shown->referenceMailMessage());
    EXPECT_EQ(shown->referenceMailMessage()->subject(), "Lunch menu");
    EXPECT_FALSE(shown->shownAsConversation()) << "the message alone";
    EXPECT_TRUE(shown->messageSources().empty());
    EXPECT_TRUE(shown->hidesBottomBarWhenPushed());
    ASSERT_TRUE(shown->doneButton());
    EXPECT_EQ(shown->navigationItem()->rightBarButtonItem(), shown->doneButton());
    EXPECT_EQ(shown->doneButton()->systemItem(), tv::TVBarButtonSystemItem::Done);
    // Its own attachments are asked of the provider while it is shown.
    auto manager = mail::MFAttachmentManager::defaultManager();
    ASSERT_TRUE(manager);
    // The manager finds the provider by base URL. The comparison below shows that it is the very
    // object the showcase holds, not a second one for the same bytes.
    auto provider = mail::MFAttachmentManagerProviderForBaseURL(*manager, mail::kMFRFC822AttachmentBaseURL);
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider, showcase()->rfc822DataProvider());
    EXPECT_EQ(provider->partNumber(), "3");
    // The next presentation ends the bookkeeping: the provider goes.
    settle();
    // Called directly here, without presenting anything new, so the clean-up can be seen on its
    // own. Both ends must let go: the showcase's own pointer and the manager's registration under
    // the base URL.
    showcase()->finishedPresenting();
    EXPECT_FALSE(showcase()->rfc822DataProvider());
    EXPECT_FALSE(mail::MFAttachmentManagerProviderForBaseURL(*manager, mail::kMFRFC822AttachmentBaseURL));
}

// Follows the attachment of an attached message through three askers: the manager by URL, a
// message view of the attached message, and the manager again once the showcase has finished. In
// the multipart below the text body is part 1 and menu.txt is part 2, so only "2" names an
// attachment.
TEST_F(ShowcaseTest, AnAttachedMessagesOwnAttachmentsComeFromItsProviderWhileItIsShown) {
    const std::string forwarded =
        "From: Ngozi Okafor <ngozi@caterer.example>\r\nTo: Kim Lee <kim@example.com>\r\n"
        "Subject: Lunch menu\r\nDate: Mon, 02 Mar 2026 08:00:00 +0000\r\nMessage-ID: <menu@caterer.example>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
        "--m\r\nContent-Type: text/plain\r\n\r\nThe menu is attached.\r\n"
        "--m\r\nContent-Type: text/plain; name=\"menu.txt\"\r\nContent-Disposition: attachment; filename=\"menu.txt\"\r\n\r\n"
        "Soup, bread and salad.\r\n--m--\r\n";
    ASSERT_TRUE(present(attachmentOf("message/rfc822", "menu.eml", forwarded, "3")));
    auto manager = mail::MFAttachmentManager::defaultManager();
    ASSERT_TRUE(manager);
    // Uses the library's own function to join base URL and part, so the expected URLs follow its
    // format and are not spelled out here.
    const auto url = [](const char* part) {
        return mail::MFAttachmentURLForProviderPart(mail::kMFRFC822AttachmentBaseURL, part);
    };
    auto found = manager->attachmentsForURLs({url("2")});
    ASSERT_TRUE(found.ok()) << "the embedded message's attachment, from the registered provider";
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front()->url(), url("2"));
    EXPECT_EQ(found->front()->fileName().value_or(""), "menu.txt");
    const auto data = found->front()->fetchLocalData().value_or(std::vector<uint8_t>{});
    // Searched for rather than compared, so line endings around the text do not matter.
    EXPECT_NE(std::string(data.begin(), data.end()).find("Soup, bread and salad."), std::string::npos);

    struct Case {
        const char* name;
        std::string url;
    } refused[] = {
        {"the body, no attachment", url("1")},
        {"no such part", url("9")},
        {"a leading zero", url("02")},
        {"not a part number", url("2/../1")},
        {"an empty part number", url("")},
        {"another base URL", "x-attach-other/2"},
    };
    // Each URL is asked for in a call of its own, so one refusal cannot hide that another was
    // answered. "02" shows that parts are matched as written and not as numbers, or it would find
    // part 2.
    for (const auto& c : refused) EXPECT_FALSE(manager->attachmentsForURLs({c.url}).ok()) << c.name;

    // The attached message's own view names its parts so the manager answers them.
    auto attachedView = std::make_shared<MFMessageViewController>(showcase()->rfc822DataProvider()->messageForAttachment());
    // This view is built from the message the provider holds. If it named its parts under another
    // base, the manager could not find them, so its URL must equal the one asked for above.
    auto own = attachedView->attachments();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]->url(), url("2"));
    auto answered = manager->attachmentsForURLs({own[0]->url()});
    ASSERT_TRUE(answered.ok()) << "the attached message's view asks the provider";
    EXPECT_EQ(answered->front()->fileName().value_or(""), "menu.txt");

    // Once the showcase moves on, the provider is gone and so are its parts.
    settle();
    showcase()->finishedPresenting();
    // The same URL was answered earlier in this test; only finishedPresenting() lies between the
    // two results.
    EXPECT_FALSE(manager->attachmentsForURLs({url("2")}).ok());
}

// Content that does not match its declared type must be reported and leave nothing behind.
// Unusable calendars have an error code of their own; unreadable cards, messages and certificates
// all come back as an unknown type, even though their MIME type is a known one.
TEST_F(ShowcaseTest, MalformedCardsAndCalendarsFallBackWithAnError) {
    struct Case {
        const char* name;
        mail::MFAttachmentRef attachment;
        int64_t code;
    } cases[] = {
        {"cut-off vCard", attachmentOf("text/vcard", "a.vcf", "BEGIN:VCARD\r\nFN:Cut"), MFAttachmentShowcaseErrorUnknownType},
        {"vCard that is not one", attachmentOf("text/vcard", "a.vcf", "\x01\x02garbage"), MFAttachmentShowcaseErrorUnknownType},
        {"empty calendar", attachmentOf("text/calendar", "a.ics", ""), MFAttachmentShowcaseErrorInvalidCalendarEvent},
        {"calendar without event",
         attachmentOf("text/calendar", "a.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"),
         MFAttachmentShowcaseErrorInvalidCalendarEvent},
        {"calendar that is not one", attachmentOf("text/calendar", "a.ics", "BEGIN:VEV"),
         MFAttachmentShowcaseErrorInvalidCalendarEvent},
        {"attached message without bytes", attachmentOf("message/rfc822", "fwd.eml", ""),
         MFAttachmentShowcaseErrorUnknownType},
        // A DER certificate cut off inside its first length: no viewer takes it.
        {"cut-off certificate", attachmentOf("application/pkix-cert", "kim.cer", std::string("\x30\x82\x03", 3)),
         MFAttachmentShowcaseErrorUnknownType},
    };
    // The cases share one fixture, so the last two checks also guard the next round: a controller
    // left over from one case would show up in the following one.
    for (const auto& c : cases) {
        // Declared inside the loop so that an error from the previous case cannot pass for this
        // one's.
        prim::Ref<prim::Error> error;
        EXPECT_FALSE(present(c.attachment, &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), MFAttachmentShowcaseErrorDomain) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_FALSE(showcase()->holdsController()) << c.name;
        EXPECT_EQ(vc->presentedViewController(), nullptr) << c.name;
    }
}

TEST_F(ShowcaseTest, AnInvitationOpensTheCalendarPreviewWithCancel) {
    auto attachments = vc->attachments();
    ASSERT_EQ(attachments.size(), 1u);
    // Has to be set before presenting, as the showcase gets `info` in that call. The preview's
    // event store is checked below for the account management that results from it.
    info->setFromManagedAccount(true);
    ASSERT_TRUE(present(attachments[0]));
    auto preview = showcase()->icsPreviewController();
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->events().size(), 1u);
    EXPECT_EQ(preview->events()[0].summary, "Team offsite");
    EXPECT_EQ(preview->eventStore()->sourceAccountManagement(), 2);
    EXPECT_TRUE(preview->allowsImport());
    auto pvc = preview->viewController();
    // Fatal because the button is pressed below.
    ASSERT_TRUE(pvc->navigationItem()->leftBarButtonItem()); // cancel, no Done
    EXPECT_EQ(pvc->navigationItem()->rightBarButtonItem()->systemItem(), tv::TVBarButtonSystemItem::Add);
    // Leaves a dismissal under way; the next present() waits it out before showing the second
    // preview.
    pvc->navigationItem()->leftBarButtonItem()->press();

    // With an event id the stored event is shown, whatever the type says.
    calendar::CalEvent stored;
    // The stored event is found by a uid derived from the attachment's event id and the meeting
    // store's id. Both must match what the showcase looks up, so "77" appears here and again in
    // setEventID below.
    stored.uid = calendar::MFMailGetEventUIDForUniqueIdentifierAndPersistentStoreID("77", kMFMeetingStorePersistentID);
    stored.summary = "Stored offsite";
    calendar::CalEventStore::saveEvent(stored);
    // Empty body and plain type: there is no calendar text to parse, so "Stored offsite" can only
    // have come from the event store.
    auto withID = attachmentOf("application/octet-stream", "invite", "");
    withID->setEventID("77");
    ASSERT_TRUE(present(withID));
    EXPECT_EQ(showcase()->icsPreviewController()->events().at(0).summary, "Stored offsite");
}

TEST_F(ShowcaseTest, DocumentsPreviewOrFailAndANewPresentationReleasesTheOld) {
    auto pdf = attachmentOf("application/pdf", "report.pdf", "%PDF-1.4\n");
    ASSERT_TRUE(present(pdf));
    auto first = showcase()->documentInteractionController();
    ASSERT_TRUE(first);
    // Nothing in the test writes this file, so presenting the attachment must have done it.
    EXPECT_TRUE(std::filesystem::exists(pdf->path())); // written to disk to be opened
    EXPECT_EQ(first->name(), "report.pdf");
    EXPECT_EQ(first->UTI(), "com.adobe.pdf");
    EXPECT_TRUE(first->unzipDocuments());
    EXPECT_TRUE(first->previewPresentsWithMarkup());
    // Watches the controller without keeping it alive. The local strong pointer has to be reset as
    // well, or the expiry check at the end could not hold.
    std::weak_ptr<tv::TVDocumentInteractionController> weakFirst = first;
    first.reset();

    prim::Ref<prim::Error> error;
    // This second presentation fails, and that is the point: the old controller must be released
    // even when no new one takes its place.
    EXPECT_FALSE(present(attachmentOf("application/octet-stream", "blob.bin", "\x00\x01", "3"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), MFAttachmentShowcaseErrorDomain);
    EXPECT_EQ(error->code(), MFAttachmentShowcaseErrorUnknownType);
    // The error carries the localized title text, not an internal description.
    EXPECT_EQ(error->message(), MFLocalizedString("ATTACHMENT_UNKNOWN_TYPE_TITLE"));
    EXPECT_FALSE(showcase()->holdsController());
    EXPECT_TRUE(weakFirst.expired());
}

// Asks for the controller directly, without presenting it. Both attachments have the same type and
// body, so the name alone makes the difference: "Plan.pages.zip" still has a package extension
// once .zip is removed, while "photos.zip" would be left with none and keeps its name.
TEST_F(ShowcaseTest, ZippedPackagesLoseTheirZipInTheName) {
    auto package = showcase()->documentInteractionControllerForAttachment(
        attachmentOf("application/zip", "Plan.pages.zip", "PK"));
    ASSERT_TRUE(package);
    EXPECT_EQ(package->name(), "Plan.pages");
    auto plain = showcase()->documentInteractionControllerForAttachment(attachmentOf("application/zip", "photos.zip", "PK", "4"));
    EXPECT_EQ(plain->name(), "photos.zip");
    // Markup is not on for every document: the PDF in the previous test has it, a plain zip does
    // not.
    EXPECT_FALSE(plain->previewPresentsWithMarkup());
}

TEST_F(ShowcaseTest, WatchFacesOpenTheCompanionAndProfilesAreQueued) {
    // The companion is registered before presenting so that there is an application to open the
    // face with. The registry outlives the fixture and TearDown does not reset it, hence the
    // uninstall below.
    launchregistry::installApplication(kMFWatchCompanionBundleIdentifier, "Pairdeck");
    auto face = attachmentOf("application/octet-stream", "Face.watchface", "face");
    EXPECT_TRUE(present(face));
    // Exactly one, because SetUp cleared the list of opened URLs.
    ASSERT_EQ(launchregistry::openedURLs().size(), 1u);
    EXPECT_EQ(launchregistry::openedURLs()[0].bundleIdentifier, kMFWatchCompanionBundleIdentifier);
    EXPECT_EQ(launchregistry::openedURLs()[0].url, face->fileURL());
    // The face is handed to another application, so present() succeeds with nothing shown by this
    // view.
    EXPECT_EQ(vc->presentedViewController(), nullptr);
    launchregistry::uninstallApplication(kMFWatchCompanionBundleIdentifier);

    const std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    EXPECT_TRUE(present(attachmentOf("application/x-corvex-config", "wifi.mobileconfig", plist)));
    ASSERT_EQ(profilepolicy::profiles::queuedProfiles().size(), 1u);
    EXPECT_EQ(profilepolicy::profiles::queuedProfiles()[0].first, "wifi.mobileconfig");
    prim::Ref<prim::Error> error;
    // Taken before the failing call, so the awaited warning falls after the mark.
    tessel::testing::FileMark mark(log::logFilePath());
    EXPECT_FALSE(present(attachmentOf("application/x-corvex-config", "bad.mobileconfig", "not a plist"), &error));
    ASSERT_TRUE(error);
    // Still the one valid profile from before: a rejected file must not enter the queue.
    EXPECT_EQ(profilepolicy::profiles::queuedProfiles().size(), 1u);
    // The file's name is the sender's: the line keeps it private.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return mark.has("#Warning Failed to queue \"<private>\" (<private>)"); }))
        << mark.text();
    // Checked only after the warning has been waited for. Any earlier, the name could be missing
    // simply because the line had not been written yet.
    EXPECT_FALSE(mark.has("bad.mobileconfig")) << mark.text();
}

TEST_F(ShowcaseTest, AFailedShowcaseFallsBackToTheShareSheet) {
    // Goes through the view controller instead of present(), because the fallback belongs to the
    // view and not to the showcase. An attachment of this name and type is refused as unknown in
    // the documents test.
    vc->showSelectedAttachmentFromRectView(attachmentOf("application/octet-stream", "blob.bin", "\x00\x01"), {}, vc->view());
    auto sheet = std::dynamic_pointer_cast<tv::TVActivityViewController>(vc->presentedViewController());
    ASSERT_TRUE(sheet);
    // The view must keep the document controller itself, apart from the sheet that is on screen.
    EXPECT_TRUE(vc->menuDocumentInteractionController());
}

TEST_F(ShowcaseTest, ASendersFileNameNeverLeavesTheAttachmentsDirectory) {
    const auto root = mail::MFTemporaryDirectory() / "Attachments";
    // Names that climb upwards, are absolute, are nothing but dots, are hidden, mix both kinds of
    // slash or contain a line break.
    for (const char* name : {"../../../etc/passwd", "/etc/passwd", "..", ".hidden", "a\\b/c.pdf", "line\nbreak.pdf"}) {
        auto a = attachmentOf("application/pdf", name, "%PDF-1.4\n");
        const auto path = a->path();
        // The expected layout is root, one directory, then the file. parent_path() works on the
        // text of the path and does not resolve "..", so leftover "../" steps from a name would
        // add levels and fail the comparison.
        EXPECT_EQ(path.parent_path().parent_path(), root) << name;
        EXPECT_EQ(path.filename().string().find('/'), std::string::npos) << name;
        // Covers both ".." and ".hidden": the file name on disk may not start with a dot.
        EXPECT_NE(path.filename().string().front(), '.') << name;
        // Creating the controller writes the file, so the check below shows that the cleaned name
        // can really be created on disk and that the path read earlier is the one used.
        ASSERT_TRUE(showcase()->documentInteractionControllerForAttachment(a)) << name;
        EXPECT_TRUE(std::filesystem::exists(path)) << name;
    }
}
