// The message view controller's attachment export, mark-up and the
// preview's dismiss actions: the document picker from the parent, the
// share sheet's mark-up results sent back as replies, the preview opened
// for mark-up, the mark-up screen's presentation and its error, and each
// dismiss action's compose type, answered message and copied files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/model/mf_strings.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/base/paths.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_document_picker_view_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

const char* kPNGBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

// The boundary "b" separates three parts: a plain text body and two attachments. Their order
// matters, because the fixture takes the picture as the first attachment and the binary file as
// the second.
mail::MFMailMessageRef messageWithAttachments() {
    const std::string text =
        "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Pictures\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
        "--b\r\nContent-Type: image/png; name=pic.png\r\nContent-Disposition: attachment\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" + std::string(kPNGBase64) + "\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=data.bin\r\nContent-Disposition: attachment\r\n\r\nxyz\r\n"
        "--b--\r\n";
    return mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end()));
}

std::string fileURLOf(const std::filesystem::path& p) { return "file://" + p.string(); }

// The controller under test is a child of a plain parent inside a visible window. This lets the
// tests tell what the controller presents itself from what it hands to its parent, and lets
// presentations run through to their appeared state.
class MarkupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the folder before the controller is made, so no test leans on attachment files
        // from an earlier test or run.
        std::filesystem::remove_all(mail::MFTemporaryDirectory() / "Attachments");
        vc = std::make_shared<MFMessageViewController>(messageWithAttachments());
        parent->addChildViewController(vc);
        window->setRootViewController(parent);
        window->makeKeyAndVisible();
        parent->view()->addSubview(vc->view());
        // Takes the place of a compose screen: each composition is only recorded, so a test can
        // read its type, original message and attachments.
        vc->setComposePresenter([this](std::shared_ptr<compose::MFMailCompositionContext> c) { composed.push_back(c); });
        // The count is checked before the two elements are taken. A fatal failure in SetUp also
        // keeps the test body from running with empty attachments.
        ASSERT_EQ(vc->attachments().size(), 2u);
        picture = vc->attachments()[0];
        other = vc->attachments()[1];
    }
    void TearDown() override {
        // Either controller may still be presenting something when a test ends, for example after
        // a failed assertion. The cast gives both pointers the same type for the list.
        for (auto* p : {parent.get(), static_cast<tv::TVViewController*>(vc.get())})
            if (auto presented = p->presentedViewController()) {
                // Waits, for at most ten seconds, until the animated presentation has come to rest
                // in one state or the other, and only then dismisses it.
                runloop::RunLoop::main().runUntil([&] {
                    const auto state = presented->appearanceState();
                    return state == tv::TVAppearanceState::Appeared || state == tv::TVAppearanceState::Disappeared;
                }, 10s);
                p->dismissViewControllerAnimatedCompletion(false);
            }
    }
    // A file of the test's own.
    std::filesystem::path writeFile(const std::string& name, const std::string& contents) {
        const auto dir = paths::resolve("tmp/markup-tests");
        std::filesystem::create_directories(dir);
        // The stream is a temporary that is destroyed at the end of this statement, so the
        // contents are flushed and the file closed before the path is returned. An existing file
        // of that name is overwritten.
        std::ofstream(dir / name, std::fstream::binary) << contents;
        return dir / name;
    }
    // Presentations are animated: each is up on a later turn.
    static void appeared(const std::shared_ptr<tv::TVViewController>& presented) {
        // A failed assertion returns from this helper only. The failure is recorded, but the
        // calling test carries on with its next line.
        ASSERT_TRUE(presented);
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return presented->appearanceState() == tv::TVAppearanceState::Appeared; }, 10s));
    }
    static std::string dataOf(const compose::MFComposeAttachment& a) { return std::string(a.data.begin(), a.data.end()); }

    std::shared_ptr<tv::TVViewController> parent = std::make_shared<tv::TVViewController>();
    std::shared_ptr<tv::TVWindow> window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    MFMessageViewControllerRef vc;
    mail::MFAttachmentRef picture, other;
    // Holds the compositions in the order they were made. Tests clear it before a step so that a
    // size of 1 counts that step alone.
    std::vector<std::shared_ptr<compose::MFMailCompositionContext>> composed;
};

TEST_F(MarkupTest, ExportPresentsTheDocumentPickerFromTheParentAndNoAttachmentPresentsNothing) {
    vc->exportAttachment(picture);
    auto picker = std::dynamic_pointer_cast<tv::TVDocumentPickerViewController>(parent->presentedViewController());
    ASSERT_TRUE(picker);
    // The picker gets the attachment's own file, and only that one.
    EXPECT_EQ(picker->URLs(), std::vector<std::string>{picture->fileURL()});
    EXPECT_EQ(picker->documentPickerMode(), tv::TVDocumentPickerMode::ExportToService);
    appeared(picker);
    // The first picker has to be gone before the null attachment is tried, or the last check would
    // still find it.
    parent->dismissViewControllerAnimatedCompletion(false);
    vc->exportAttachment(nullptr);
    EXPECT_FALSE(parent->presentedViewController());
}

TEST_F(MarkupTest, TheMarkupActivitysItemsGoBackAsRepliesAndNoItemsOpenThePreview) {
    const auto edited = writeFile("edited.png", "edited picture");
    struct Case {
        const char* name;
        tv::TVActivityItems items;
        compose::MFMailComposeType type;
        std::string fileName, data, mimeType;
    };
    // The kind of returned item decides the answer. A file URL gives a reply that takes name and
    // type from the edited file; returned data gives a reply to all that keeps the attachment's
    // name, pic.png, but has the type of the data, text/plain.
    const Case cases[] = {
        {"a marked-up file replies with it", {tv::TVActivityItem::url(fileURLOf(edited))}, compose::MFMailComposeTypeReply,
         "edited.png", "edited picture", "image/png"},
        {"returned data replies to all", {tv::TVActivityItem::text("notes")}, compose::MFMailComposeTypeReplyAll, "pic.png",
         "notes", "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        composed.clear();
        vc->_handleMarkupActivityCompletion(picture, c.items);
        ASSERT_EQ(composed.size(), 1u);
        EXPECT_EQ(composed[0]->composeType(), c.type);
        EXPECT_EQ(composed[0]->originalMessage(), vc->message());
        ASSERT_EQ(composed[0]->attachments.size(), 1u);
        EXPECT_EQ(composed[0]->attachments[0].fileName, c.fileName);
        EXPECT_EQ(dataOf(composed[0]->attachments[0]), c.data);
        EXPECT_EQ(composed[0]->attachments[0].mimeType, c.mimeType);
        // Without a content ID the file is a plain attachment that no body text can refer to.
        EXPECT_TRUE(composed[0]->attachments[0].contentID.empty());
    }
    // Nothing returned: the attachment opens alone in a preview to mark up.
    composed.clear();
    vc->_handleMarkupActivityCompletion(picture, {});
    auto preview = vc->previewController();
    ASSERT_TRUE(preview);
    // Here the controller presents the preview itself, while the document picker above and the
    // mark-up screen below come from its parent.
    EXPECT_EQ(vc->presentedViewController(), preview);
    EXPECT_EQ(preview->itemURLs(), std::vector<std::string>{picture->fileURL()});
    EXPECT_EQ(preview->appearanceActions(), 4);
    ASSERT_EQ(preview->dismissActions().size(), 2u);
    // The order is checked as well as the titles: reply to all comes first, new message second.
    EXPECT_EQ(preview->dismissActions()[0].title, MFLocalizedString("REPLY_ALL"));
    EXPECT_EQ(preview->dismissActions()[1].title, MFLocalizedString("TITLE_NEW_MESSAGE"));
    EXPECT_TRUE(composed.empty());
    // An attachment that cannot be marked up does nothing.
    appeared(preview);
    vc->dismissViewControllerAnimatedCompletion(false);
    // The preview was dismissed just before, so a null presented controller here means that
    // data.bin opened nothing.
    vc->_handleMarkupActivityCompletion(other, {});
    EXPECT_FALSE(vc->presentedViewController());
}

TEST_F(MarkupTest, ThePreviewsMarkupPresentsTheMarkupScreenAndDoneRepliesWithTheFile) {
    vc->_openAttachmentForMarkup(picture);
    auto preview = vc->previewController();
    ASSERT_TRUE(preview);
    // The decision is made for each file URL: the same preview may edit the PNG but not the binary
    // attachment.
    EXPECT_TRUE(vc->previewControllerCanEditItem(*preview, picture->fileURL()));
    EXPECT_FALSE(vc->previewControllerCanEditItem(*preview, other->fileURL())) << "only pictures and PDFs";
    // Edits must not be written over the attachment's own file.
    EXPECT_FALSE(vc->previewControllerShouldSaveEditedItemInPlace(*preview, picture->fileURL()));
    appeared(preview);
    // Dismissing the preview and presenting the mark-up screen both happen inside this call. The
    // run loop is not turned before the checks that follow, so either step put off to a later turn
    // would fail them.
    ASSERT_TRUE(preview->requestMarkupOfCurrentItem());
    auto screen = std::dynamic_pointer_cast<compose::MFMarkupViewController>(parent->presentedViewController());
    ASSERT_TRUE(screen) << "what was presented goes first; the parent presents the screen";
    EXPECT_FALSE(vc->presentedViewController()) << "the preview was dismissed";
    // With this style the views underneath stay in place, and the clear, non-opaque background
    // lets them show through.
    EXPECT_EQ(screen->modalPresentationStyle(), tv::TVModalPresentationStyle::OverFullScreen);
    EXPECT_FALSE(screen->view()->isOpaque());
    EXPECT_EQ(screen->view()->backgroundColor(), tv::TVColor::clearColor());
    ASSERT_TRUE(vc->markup());
    EXPECT_EQ(vc->markup()->maskRect().maxY(), window->bounds().maxY()) << "the mask reaches the window's bottom";
    appeared(screen);
    // Closing the screen and composing the reply are both finished when this returns. The screen
    // was given time to appear first.
    screen->done();
    EXPECT_FALSE(parent->presentedViewController());
    ASSERT_EQ(composed.size(), 1u);
    EXPECT_EQ(composed[0]->composeType(), compose::MFMailComposeTypeReply);
    ASSERT_EQ(composed[0]->attachments.size(), 1u);
    EXPECT_EQ(composed[0]->attachments[0].fileName, "pic.png");
    // Cancel sends nothing.
    vc->_markupAttachmentAtURL(picture->fileURL());
    // This time the screen is opened straight from the file URL, without a preview before it.
    auto again = std::dynamic_pointer_cast<compose::MFMarkupViewController>(parent->presentedViewController());
    ASSERT_TRUE(again);
    appeared(again);
    again->cancel();
    EXPECT_FALSE(parent->presentedViewController());
    // The list was not cleared after the first reply, so a count still at 1 shows that cancelling
    // added nothing.
    EXPECT_EQ(composed.size(), 1u);
}

TEST_F(MarkupTest, AnAttachmentThatCannotBeOpenedShowsTheError) {
    // The mark-up object is driven directly with the controller as its delegate, and its alert is
    // still expected on the parent.
    auto markup = compose::MFMailMarkup::markupWithDelegate(vc);
    // An attachment made of an empty MIME part, whose URL names no file on disk, gives the mark-up
    // nothing to open.
    auto broken = std::make_shared<mail::MFAttachment>("x-attach://none/9", "9", mail::MFMimePart{});
    markup->markupAttachmentFromRectMaskRect(broken, {}, {});
    auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(parent->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), MFLocalizedString("ERROR"));
    EXPECT_FALSE(alert->message().empty());
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), MFLocalizedString("OK"));
    EXPECT_TRUE(composed.empty());
}

TEST_F(MarkupTest, DismissActionsComposeWithCopiesOfTheEditedFiles) {
    const auto a = writeFile("a-edited.png", "first");
    const auto b = writeFile("b-edited.pdf", "second");
    struct Case {
        const char* name;
        int64_t action;
        bool composes;
        compose::MFMailComposeType type;
        bool answersMessage;
    };
    // All four known actions compose, and only the new message carries no original. The value 7
    // matches none of them, so the call returns false and composes nothing.
    const Case cases[] = {
        {"reply all", MFMessageViewController::kMessageActionReplyAll, true, compose::MFMailComposeTypeReplyAll, true},
        {"new message", MFMessageViewController::kMessageActionNewMessage, true, compose::MFMailComposeTypeNew, false},
        {"reply", MFMessageViewController::kMessageActionReply, true, compose::MFMailComposeTypeReply, true},
        {"forward", MFMessageViewController::kMessageActionForward, true, compose::MFMailComposeTypeForward, true},
        {"undefined", 7, false, compose::MFMailComposeTypeNew, false},
    };
    // Adds up the files in the folders one level down. The error code makes a missing top folder
    // count as 0, as before the first copy is ever made.
    const auto editedCopies = [] {
        std::error_code ec;
        std::ptrdiff_t n = 0;
        for (const auto& folder : std::filesystem::directory_iterator(paths::resolve("tmp/quillon/edited-attachments"), ec))
            n += std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator());
        return n;
    };
    // Copies from earlier runs may still be there, so the test compares the difference and not the
    // total.
    const std::ptrdiff_t copiesBefore = editedCopies();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        composed.clear();
        // Three ways to name a copy: the name given, an empty name that falls back to the edited
        // file's own, and a path that tries to climb out and is cut to its last part, escape.png.
        // The first and third share a source file, so each copy needs a place of its own.
        const std::vector<tv::PVEditedItem> edited{{fileURLOf(a), "pic.png"}, {fileURLOf(b), ""},
                                                   {fileURLOf(a), "../../escape.png"}};
        EXPECT_EQ(vc->_composeWithMessageActionEditedItems(c.action, edited), c.composes);
        // Nothing was composed, so the checks below would index an empty list.
        if (!c.composes) {
            EXPECT_TRUE(composed.empty());
            continue;
        }
        ASSERT_EQ(composed.size(), 1u);
        EXPECT_EQ(composed[0]->composeType(), c.type);
        // Compares two truth values: an original message must be present exactly when the action
        // answers one.
        EXPECT_EQ(composed[0]->originalMessage() != nullptr, c.answersMessage);
        ASSERT_EQ(composed[0]->attachments.size(), 3u);
        EXPECT_EQ(composed[0]->attachments[0].fileName, "pic.png") << "the name before editing";
        EXPECT_EQ(dataOf(composed[0]->attachments[0]), "first");
        EXPECT_EQ(composed[0]->attachments[1].fileName, "b-edited.pdf") << "its own name without one";
        EXPECT_EQ(composed[0]->attachments[2].fileName, "escape.png") << "a name is only a name";
    }
    // The copies are made in the application's temporary folder under the
    // root, one folder each: nothing is written outside it.
    EXPECT_EQ(editedCopies() - copiesBefore, 12) << "three items for each of the four actions that compose";
    // The preview's actions run the same, after closing it.
    vc->_openAttachmentForMarkup(picture);
    // The preview has to be fully up before it can be dismissed through one of its actions.
    appeared(vc->previewController());
    composed.clear();
    ASSERT_TRUE(vc->previewController()->dismissWithActionTitled(MFLocalizedString("TITLE_NEW_MESSAGE"),
                                                                  {{fileURLOf(a), "pic.png"}}));
    ASSERT_EQ(composed.size(), 1u);
    EXPECT_EQ(composed[0]->composeType(), compose::MFMailComposeTypeNew);
    // An edited file that is gone still composes; the copy failure is logged.
    composed.clear();
    EXPECT_TRUE(vc->_composeWithMessageActionEditedItems(MFMessageViewController::kMessageActionReplyAll,
                                                         {{fileURLOf(a.parent_path() / "gone.png"), "gone.png"}}));
    // The call above returns true because the action is known, not because each file was copied.
    // The message is still composed, only without the missing file.
    ASSERT_EQ(composed.size(), 1u);
    EXPECT_TRUE(composed[0]->attachments.empty());
}

} // namespace
} // namespace tessel::quillon
