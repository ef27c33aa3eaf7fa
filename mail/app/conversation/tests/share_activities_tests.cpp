/*
 * Exercises sharing of mail attachments, from a message built as text, through its view controller
 * in a real window, to the activities on the share sheet. The fixture gives each test an empty
 * photo library with access granted, and helpers show a message, open the sheet for one attachment
 * and look up an activity by type. The tests check which activities are offered for which mix of
 * pictures and videos, how they are titled, and what saving, printing, markup and preview do.
 * Photo access and the print controller are shared by the process, so tests reset the one and
 * compare counts on the other.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/conversation/message_activity_view_controller.h"
#include "mail/app/content/message_markup_document_activity.h"
#include "mail/app/content/message_preview_pane_image_attachments_activity.h"
#include "mail/app/content/message_print_preview_paneable_attachment_activity.h"
#include "mail/app/content/message_save_all_attachments_activity.h"
#include "mail/app/content/message_save_image_attachment_activity.h"
#include "mail/app/content/message_save_video_attachment_activity.h"
#include "mail/app/conversation/tests/conversation_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/photolibrary/ph_photo_library.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

using namespace tessel;
using namespace std::chrono_literals;
using namespace tessel::quillon;
using namespace tessel::quillon::testing_support;

namespace {

const char* kPNGBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

// A message with the given attachments: "png", "mp4" or "bad-png" (named
// .png, holding no picture).
mail::MFMailMessageRef messageWith(const std::vector<std::string>& kinds) {
    std::string text = "From: Ann <ann@example.com>\r\nSubject: media\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n";
    // One counter serves all kinds, so a file name tells the position in the message: "png",
    // "bad-png", "mp4" gives pic1.png, pic2.png and clip3.mp4. Any kind other than "mp4" becomes a
    // PNG part, and only "bad-png" changes its body.
    int n = 0;
    for (const auto& k : kinds) {
        ++n;
        if (k == "mp4")
            text += "--b\r\nContent-Type: video/mp4; name=clip" + std::to_string(n) +
                    ".mp4\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                    "AAAAGGZ0eXBtcDQyAAAAAG1wNDJpc29t\r\n";
        else
            text += "--b\r\nContent-Type: image/png; name=pic" + std::to_string(n) +
                    ".png\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    (k == "bad-png" ? std::string("bm90IGEgcGljdHVyZQ==") : std::string(kPNGBase64)) + "\r\n";
    }
    // The closing boundary is added last, once all the parts are in place.
    return messageFromText(text + "--b--\r\n");
}

// Owns the window in which each message is shown. The photo library is a directory on disk, so it
// is cleared on both sides of a test.
class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Files left by an earlier run would disturb the tests, above all the count of saved
        // assets, which has to start from zero.
        std::filesystem::remove_all(mail::MFTemporaryDirectory() / "Attachments");
        std::filesystem::remove_all(photos::PHPhotoLibraryDirectory());
        photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::Authorized);
    }
    void TearDown() override {
        std::filesystem::remove_all(photos::PHPhotoLibraryDirectory());
        // The authorization status outlives the test, including the denial one of the tests sets,
        // so it is put back here.
        photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::NotDetermined);
    }
    std::shared_ptr<MFMessageViewController> viewFor(const std::vector<std::string>& kinds) {
        auto vc = std::make_shared<MFMessageViewController>(messageWith(kinds));
        // The controller is put in a visible window because the share sheet is later presented
        // from it. A second call in the same test replaces the first controller as root, and the
        // caller's pointer keeps that one alive.
        window->setRootViewController(vc);
        window->makeKeyAndVisible();
        return vc;
    }
    // The share sheet of the attachment, as the document interaction
    // controller builds it.
    std::shared_ptr<tv::TVActivityViewController> sheetFor(const std::shared_ptr<MFMessageViewController>& vc, size_t index) {
        // The menu has to be shown first, since the options menu is then read from the document
        // interaction controller. An index past the last attachment throws.
        vc->showMenuForSelectedAttachmentFromRectView(vc->attachments().at(index), {}, vc->view());
        auto sheet = vc->menuDocumentInteractionController()->optionsMenu();
        // The sheet is presented animated: it is up on a later turn.
        EXPECT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return sheet && sheet->appearanceState() == tv::TVAppearanceState::Appeared; }, 10s));
        // A timeout is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
        // value. The sheet is returned in that case too and may be null.
        return sheet;
    }
    std::shared_ptr<tv::TVWindow> window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
};

// A null result means that the sheet does not offer the type, and the tests use it to check for
// absence as well as presence.
tv::TVActivityPtr activityOfType(const tv::TVActivityViewController& sheet, const std::string& type) {
    for (const auto& a : sheet.activities())
        if (a->activityType() == type) return a;
    return nullptr;
}

} // namespace

TEST_F(ShareTest, ASingleImageKeepsThePlatformSaveAndOffersNoSaveAll) {
    auto vc = viewFor({"png"});
    auto sheet = sheetFor(vc, 0);
    ASSERT_TRUE(sheet);
    auto save = activityOfType(*sheet, MessageSaveToCameraRollActivityType);
    ASSERT_TRUE(save);
    // With a single image there is no second save to confuse it with, so the title is the same as
    // that of the platform's activity.
    EXPECT_EQ(save->activityTitle(), tv::TVSaveToCameraRollActivity().activityTitle());
    EXPECT_EQ(save->_activityImage()->name(), "TVActivitySaveToCameraRoll");
    EXPECT_EQ(activityOfType(*sheet, MessageSaveAllAttachmentsActivityType), nullptr);
    // The platform's own save and preview are excluded; print and markup offered.
    EXPECT_EQ(activityOfType(*sheet, tv::TVActivityTypeSaveToCameraRoll), nullptr);
    EXPECT_TRUE(activityOfType(*sheet, tv::TVActivityTypePrint));
    EXPECT_TRUE(activityOfType(*sheet, MessageMarkupDocumentActivityType));
    EXPECT_TRUE(activityOfType(*sheet, MessagePreviewPaneImageAttachmentsActivityType));
}

// With two images the single save takes its own title and picture, so that it can be told from the
// one that saves both. The save-all title carries the count, here 2.
TEST_F(ShareTest, TwoImagesOfferBothSavesToldApart) {
    auto vc = viewFor({"png", "png"});
    auto sheet = sheetFor(vc, 0);
    auto save = activityOfType(*sheet, MessageSaveToCameraRollActivityType);
    auto all = activityOfType(*sheet, MessageSaveAllAttachmentsActivityType);
    ASSERT_TRUE(save && all);
    EXPECT_EQ(save->activityTitle(), MFLocalizedString("SAVE_IMAGE"));
    EXPECT_EQ(save->_activityImage()->name(), "TVActivitySaveSingle");
    EXPECT_EQ(all->activityTitle(), MFFormatLocalized(MFLocalizedString("SAVE_N_IMAGES"), {"2"}));
    EXPECT_EQ(all->activityImage()->name(), "TVActivitySaveMultiple");
    EXPECT_EQ(all->_beforeActivity(), tv::TVActivityTypeAssignToContact);
}

// One attachment gives a title without a number. Several of one kind are counted under that kind,
// so three videos give the video title with 3, while a picture and a video fall under the general
// title with 2.
TEST_F(ShareTest, TheSaveAllTitleCountsWhatTheMessageHolds) {
    struct Case {
        std::vector<std::string> kinds;
        std::string title;
    } cases[] = {
        {{"png"}, MFLocalizedString("SAVE_IMAGE")},
        {{"mp4"}, MFLocalizedString("SAVE_VIDEO")},
        {{"mp4", "mp4", "mp4"}, MFFormatLocalized(MFLocalizedString("SAVE_N_VIDEOS"), {"3"})},
        {{"png", "mp4"}, MFFormatLocalized(MFLocalizedString("SAVE_N_ATTACHMENTS"), {"2"})},
    };
    for (const auto& c : cases) EXPECT_EQ(viewFor(c.kinds)->localizedTitleForSaveAllAttachmentsAction(), c.title);
}

TEST_F(ShareTest, AVideoAloneCannotSaveAllAndDeniedAccessOffersNothing) {
    auto video = viewFor({"mp4"});
    EXPECT_FALSE(video->canSaveAllAttachmentsInContext(MFAttachmentContextVideo));
    // The activity must agree with the view controller: one video leaves nothing for save-all to
    // add to the plain video save.
    MessageSaveAllAttachmentsActivity all(video, MFAttachmentContextVideo);
    EXPECT_FALSE(all.canPerformWithActivityItems({}));
    auto sheet = sheetFor(video, 0);
    EXPECT_TRUE(activityOfType(*sheet, "com.corvex.quillon.saveToCameraRoll")); // the video save
    auto pictures = viewFor({"png", "png"});
    EXPECT_TRUE(pictures->canSaveAllAttachmentsInContext(MFAttachmentContextImage));
    // The same controller answered yes a moment before, so the status has to be read on each call
    // and not remembered from when the message was shown.
    photos::PHPhotoLibrarySetAuthorizationStatus(photos::PHAuthorizationStatus::Denied);
    EXPECT_FALSE(pictures->canSaveAllAttachmentsInContext(MFAttachmentContextImage));
}

TEST_F(ShareTest, SaveAllSavesWhatItCanAndStillSucceeds) {
    auto vc = viewFor({"png", "bad-png", "mp4"});
    // With no particular context the activity takes pictures and videos alike, so all three
    // attachments are tried.
    MessageSaveAllAttachmentsActivity all(vc, MFAttachmentContextNone);
    ASSERT_TRUE(all.canPerformWithActivityItems({}));
    bool finished = false, success = false;
    // The handler writes to local variables by reference. Both are checked right after
    // performActivity, so it must have been called before that returns.
    all.setFinishHandler_([&](bool completed) { finished = true; success = completed; });
    tessel::testing::FileMark mark(log::logFilePath());
    // Saving already happens in this step. The text item handed in plays no part, because the
    // activity takes its attachments from the view controller.
    all.prepareWithActivityItems({tv::TVActivityItem::text("ignored")});
    // The file's path names the user's attachment: not in the clear.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return mark.has("failed to ingest <private> (<private>)"); })) << mark.text();
    EXPECT_FALSE(mark.has("pic2.png")) << mark.text();
    all.performActivity();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(success);
    // Three attachments were tried and one holds no picture, which leaves two assets.
    EXPECT_EQ(photos::PHPhotoLibraryAssets().size(), 2u); // the picture and the video
    // The one that failed is left for the platform, which does not run for save-all.
    ASSERT_EQ(all.pendingItems().size(), 1u);
    // The name comes from the bad attachment's second place in the message. The path may appear in
    // the pending item, though not in the log.
    EXPECT_NE(all.pendingItems()[0].value.find("pic2.png"), std::string::npos);
}

TEST_F(ShareTest, PrintPreviewAndMarkupFinishAtOnce) {
    auto vc = viewFor({"png", "png"});
    // The second attachment is used on purpose: a preview that ignored the choice and opened at
    // index 0 would fail the index check further down.
    auto attachment = vc->attachments().at(1);
    auto& printer = tv::TVPrintInteractionController::sharedPrintController();
    // The print controller is shared and may already have presented in another test, so the count
    // is compared with its earlier value.
    const auto before = printer.presentCount();
    auto sheet = sheetFor(vc, 1);
    std::vector<std::string> done;
    // Only completed activities are recorded, in the order they finish. The list is compared near
    // the end, so it also proves that nothing else reported completion in between.
    sheet->setCompletionWithItemsHandler([&](const std::string& type, bool ok, const tv::TVActivityItems&) {
        if (ok) done.push_back(type);
    });
    EXPECT_TRUE(sheet->performActivityOfType(tv::TVActivityTypePrint));
    EXPECT_EQ(printer.presentCount(), before + 1);
    ASSERT_TRUE(printer.printPageRenderer());
    EXPECT_EQ(printer.printPageRenderer()->itemURL(), attachment->fileURL());
    EXPECT_TRUE(sheet->performActivityOfType(MessageMarkupDocumentActivityType));
    // Takes down whatever the controller is presenting, without animation, so that the preview can
    // be presented straight away.
    vc->dismissViewControllerAnimatedCompletion(false);
    // The preview opens in the clean-up, at the shared attachment.
    EXPECT_TRUE(sheet->performActivityOfType(MessagePreviewPaneImageAttachmentsActivityType));
    ASSERT_TRUE(vc->previewController());
    EXPECT_EQ(vc->previewController()->itemURLs().size(), 2u);
    EXPECT_EQ(vc->previewController()->currentPreviewItemIndex(), 1u);
    EXPECT_EQ(done, (std::vector<std::string>{tv::TVActivityTypePrint, MessageMarkupDocumentActivityType,
                                              MessagePreviewPaneImageAttachmentsActivityType}));
    // While the preview is up the sheet adds nothing of its own.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return vc->previewController()->appearanceState() == tv::TVAppearanceState::Appeared; }, 10s));
    // A fresh document interaction controller is requested for the same attachment once the
    // preview has fully appeared. The view controller must then give it no extra activities and
    // exclude none.
    tv::TVDocumentInteractionControllerPtr again = vc->_attachmentShowcase()->documentInteractionControllerForAttachment(attachment);
    EXPECT_TRUE(vc->additionalActivitiesForDocumentInteractionController(*again).empty());
    EXPECT_TRUE(vc->excludedActivityTypesForDocumentInteractionController(*again).empty());
}

TEST_F(ShareTest, ThePlainInitialiserGivesNoActivity) {
    // The activity cannot be made without its arguments, so the plain initialiser yields null and
    // callers have to allow for that.
    EXPECT_EQ(MessageSaveToCameraRollActivity::init(), nullptr);
    MessageActivityViewController sheet({tv::TVActivityItem::text("x")}, {});
    // The list is bound once so that both ends of the search come from the same container. The
    // sheet was given no activities, so the exclusion is its own doing.
    const auto& excluded = sheet.excludedActivityTypes();
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), tv::TVActivityTypeSaveToCameraRoll), excluded.end());
}
