// The hook through which a message view gets its attachment showcase from
// the conversation area: while nothing is installed a tapped attachment is
// neither shown nor offered; once a maker is installed the tap, the menu and
// the preview activity reach its showcase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/content/mf_message_attachment_showcase.h"
#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/conversation/mf_attachment_showcase.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

// Records what it is asked; shows nothing and offers no menu.
class RecordingShowcase : public MFMessageAttachmentShowcase {
public:
    // Leaves the error argument alone and answers true, so the tap counts as taken and no real
    // presentation is needed. Of the info only the animate flag is kept.
    bool presentAttachmentShowcaseInfoErrorDelegate(const mail::MFAttachmentRef& attachment,
                                                    const MFAttachmentShowcaseInformation& info, prim::Ref<prim::Error>*,
                                                    const std::shared_ptr<MFAttachmentShowcaseDelegate>& d) override {
        presented.push_back(attachment);
        animated = info.shouldAnimate();
        delegate = d;
        return true;
    }
    // The null answer means no menu controller comes out of a request, so a case has to look at
    // what was recorded and not at a menu.
    tv::TVDocumentInteractionControllerPtr documentInteractionControllerForAttachment(
        const mail::MFAttachmentRef& attachment) override {
        menus.push_back(attachment);
        return nullptr;
    }
    bool showsAttachmentAsDocument(const mail::MFAttachment&) const override { return true; }
    void setPresentingViewController(const std::shared_ptr<tv::TVViewController>& vc) override { presenter = vc; }
    void setDocumentInteractionControllerDelegate(
        const std::shared_ptr<tv::TVDocumentInteractionControllerDelegate>&) override {}

    std::vector<mail::MFAttachmentRef> presented, menus;
    bool animated = false;
    std::shared_ptr<MFAttachmentShowcaseDelegate> delegate;
    std::shared_ptr<tv::TVViewController> presenter;
};

// The installed recorder captures this fixture by pointer. TearDown therefore has to put another
// maker in its place before the fixture is destroyed, or a later call would reach a dead object.
class AttachmentShowcaseHook : public ::testing::Test {
protected:
    // The test program's start installed the conversation area's maker; each
    // case starts from none and puts it back.
    void SetUp() override {
        // Cleared before the view controller is built, so nothing done while it is set up can pick
        // up the conversation area's showcase.
        MFMessageAttachmentShowcase::setMaker(nullptr);
        // Two parts between the "b" boundaries: a plain text body and a blob.xyz of an unknown
        // type. The blob is the only attachment, which is why the cases can take
        // attachments().at(0).
        const std::string text = "From: Ann <ann@example.com>\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                                 "hi\r\n--b\r\nContent-Type: application/x-unknown; name=blob.xyz\r\n"
                                 "Content-Disposition: attachment\r\n\r\ndata\r\n--b--\r\n";
        vc = std::make_shared<MFMessageViewController>(
            mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end())));
        window->setRootViewController(vc);
        window->makeKeyAndVisible();
    }
    void TearDown() override { MFAttachmentShowcase::installForMessageViews(); }

    void installRecorder() {
        // Hands out the same recorder however often it is asked and counts the requests, so made
        // shows whether the view asked again.
        MFMessageAttachmentShowcase::setMaker([this]() -> MFMessageAttachmentShowcaseRef {
            ++made;
            return recorder;
        });
    }

    std::shared_ptr<tv::TVWindow> window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    MFMessageViewControllerRef vc;
    std::shared_ptr<RecordingShowcase> recorder = std::make_shared<RecordingShowcase>();
    int made = 0;
};

TEST_F(AttachmentShowcaseHook, WithNothingInstalledATapShowsNothingAndOffersNoMenu) {
    EXPECT_FALSE(MFMessageAttachmentShowcase::make());
    EXPECT_FALSE(vc->_attachmentShowcase());
    // The mark is set before the tap, so the text looked for afterwards belongs to this tap.
    testing::FileMark mark(log::logFilePath());
    // Taken with at(), which throws if the message gave no attachment, so a parsing failure ends
    // the case here.
    const auto attachment = vc->attachments().at(0);
    vc->showSelectedAttachmentFromRectView(attachment, {10, 20, 30, 40}, vc->view());
    // Polled because the line may reach the log file only after the tap has returned.
    EXPECT_TRUE(testing::waitFor([&] { return mark.has("Preview can't handle attachment"); })) << mark.text();
    EXPECT_FALSE(vc->menuDocumentInteractionController());
    EXPECT_EQ(vc->presentedViewController(), nullptr);
    EXPECT_EQ(made, 0);
}

TEST_F(AttachmentShowcaseHook, OnceInstalledTheTapAndTheMenuReachTheOneShowcaseMade) {
    installRecorder();
    const auto attachment = vc->attachments().at(0);
    vc->showSelectedAttachmentFromRectView(attachment, {10, 20, 30, 40}, vc->view());
    // Has to stop the case on failure, since the next line reads element 0.
    ASSERT_EQ(recorder->presented.size(), 1u);
    EXPECT_EQ(recorder->presented[0], attachment);
    EXPECT_TRUE(recorder->animated);
    // The view controller plays both parts: it is the showcase's delegate and the controller to
    // present from.
    EXPECT_EQ(recorder->delegate, vc);
    EXPECT_EQ(recorder->presenter, vc);

    vc->showMenuForSelectedAttachmentFromRectView(attachment, {10, 20, 30, 40}, vc->view());
    ASSERT_EQ(recorder->menus.size(), 1u);
    EXPECT_EQ(recorder->menus[0], attachment);
    // Tap and menu both needed a showcase, yet the maker ran once.
    EXPECT_EQ(made, 1) << "the view keeps the showcase it was given";
    EXPECT_EQ(vc->_attachmentShowcase(), recorder);
}

// The view controller was created while no maker was installed. The case passes only if the maker
// is looked up when the showcase is first asked for, not at construction.
TEST_F(AttachmentShowcaseHook, TheConversationAreasMakerGivesItsShowcase) {
    MFAttachmentShowcase::installForMessageViews();
    // The cast tells the conversation area's own class from another implementation of the same
    // interface.
    EXPECT_TRUE(std::dynamic_pointer_cast<MFAttachmentShowcase>(vc->_attachmentShowcase()));
}

} // namespace
} // namespace tessel::quillon
