// The compose sheet's title and its view of the fields: what a person sees
// of a composition follows every change of its fields.
#include <gtest/gtest.h>

#include "platform/composesheet/mf_compose_sheet_view.h"
#include "platform/composesheet/mf_mail_compose_controller.h"
#include "platform/touchviews/tv_bitmap_image.h"

namespace tessel::compose {
namespace {

// Gives each test a controller on a fresh, empty context, so that no field carries over from
// another test.
std::shared_ptr<MFMailComposeController> newController() {
    return MFMailComposeController::initWithCompositionOptions(std::make_shared<MFMailCompositionContext>());
}

// The subject wins whenever it is not empty, then the initial title, and with both empty the fixed
// "New Message" is shown.
TEST(MFMailComposeController, TitleIsTheSubjectElseTheOpeningTitle) {
    struct Case {
        const char* subject;
        const char* initialTitle;
        const char* title;
    } cases[] = {
        {"", "", "New Message"},
        {"", "Loading…", "Loading…"},
        {"Lunch on Friday", "Loading…", "Lunch on Friday"},
        {"Lunch on Friday", "", "Lunch on Friday"},
    };
    for (const auto& c : cases) {
        auto controller = newController();
        controller->setInitialTitle(c.initialTitle);
        controller->setSubject(c.subject);
        EXPECT_EQ(controller->title(), c.title) << c.subject << " / " << c.initialTitle;
    }
}

// Seven setter calls must give seven reports. Setting an empty list counts too, although the field
// was empty already.
TEST(MFMailComposeController, FieldsObserversHearEveryChangeUntilRemoved) {
    auto controller = newController();
    int heard = 0;
    // The token is the only handle for removing this observer later.
    const auto token = controller->addFieldsObserver([&] { ++heard; });
    controller->setSubject("a");
    controller->setToRecipients({"ann@x.example"});
    controller->setCcRecipients({});
    controller->setBccRecipients({});
    controller->setMessageBody("b");
    controller->setInitialTitle("t");
    // Replacing the whole context is reported once, not once per field.
    controller->setCompositionContext(std::make_shared<MFMailCompositionContext>());
    EXPECT_EQ(heard, 7);
    controller->removeFieldsObserver(token);
    controller->setSubject("c");
    EXPECT_EQ(heard, 7);
}

// Whether any pixel of the rectangle is darker than the white sheet.
bool drawsInk(const tv::TVBitmapImage& image, const tv::TVRect& r) {
    // The far edges are left out: a rectangle from y = 10 with height 20 covers rows 10 to 29.
    // View frames are used directly as pixel positions, which needs an image with one pixel per
    // point.
    for (int y = int(r.minY()); y < int(r.minY() + r.size.height); ++y)
        for (int x = int(r.minX()); x < int(r.minX() + r.size.width); ++x) {
            const auto c = image.pixelColor(x, y);
            // White sums to 3 and black to 0, so a pixel counts as ink only below half brightness.
            // Light lines or backgrounds, say 0.8 in each channel with a sum of 2.4, do not count.
            if (c.red + c.green + c.blue < 1.5) return true;
        }
    return false;
}

TEST(MFComposeSheetView, ShowsAndDrawsTheFieldsAsTheyChange) {
    auto controller = newController();
    auto sheet = MFComposeSheetView::initWithFrame(tv::TVRect(0, 0, 375, 400));
    sheet->setComposeController(controller);
    sheet->layoutIfNeeded();
    // The frame is taken while the sheet is empty and used again for the filled image, so the
    // check also relies on the subject row staying in place when the fields fill.
    const tv::TVRect subjectRow = sheet->subjectField()->frame();
    auto blank = tv::TVBitmapImageOfView(*sheet, 1);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(drawsInk(*blank, subjectRow)) << "an empty subject draws nothing";

    controller->setToRecipients({"ann@x.example", "", "bob@y.example"});
    controller->setCcRecipients({"cy@z.example"});
    controller->setBccRecipients({"di@z.example"});
    controller->setSubject("Quarterly report");
    controller->setMessageBody("The figures are in.\nSee you on Friday.");
    sheet->layoutIfNeeded();
    // The empty entry is dropped without leaving a stray separator: three recipients go in, two
    // come out.
    EXPECT_EQ(sheet->toField()->text(), "ann@x.example, bob@y.example");
    // Both kinds of copies share one row, the Cc addresses before the Bcc ones.
    EXPECT_EQ(sheet->ccBccField()->text(), "cy@z.example, di@z.example");
    EXPECT_EQ(sheet->subjectField()->text(), "Quarterly report");
    EXPECT_EQ(sheet->bodyView()->text(), "The figures are in.\nSee you on Friday.");
    // Rows stack in order, the body under them.
    EXPECT_LT(sheet->toField()->frame().minY(), sheet->ccBccField()->frame().minY());
    EXPECT_LT(sheet->ccBccField()->frame().minY(), sheet->subjectField()->frame().minY());
    // The body may start exactly at the bottom edge of the subject row, but not above it.
    EXPECT_GE(sheet->bodyView()->frame().minY(), subjectRow.minY() + subjectRow.size.height);
    EXPECT_GT(sheet->bodyView()->frame().size.height, 0);
    auto filled = tv::TVBitmapImageOfView(*sheet, 1);
    ASSERT_TRUE(filled);
    EXPECT_TRUE(drawsInk(*filled, subjectRow));
    EXPECT_TRUE(drawsInk(*filled, sheet->bodyView()->frame()));

    // A new context replaces every field.
    controller->setCompositionContext(std::make_shared<MFMailCompositionContext>());
    // No layout pass is run before these checks, so the texts must follow the controller at once.
    EXPECT_EQ(sheet->subjectField()->text(), "");
    EXPECT_EQ(sheet->toField()->text(), "");
    // Detaching has to end the observation: the controller lives on and changes its subject, and
    // the sheet must keep its old text.
    sheet->setComposeController(nullptr);
    controller->setSubject("after");
    EXPECT_EQ(sheet->subjectField()->text(), "");
}

// The sheet says whom the message goes out from: a "From:" row with the
// sending address, under the copies and over the subject.
TEST(MFComposeSheetView, ShowsTheSendingAddressOnAFromRow) {
    auto context = std::make_shared<MFMailCompositionContext>();
    // The address is already in the context before controller and sheet exist, so the row must be
    // filled on attaching, without a later change to trigger it.
    context->setSendingAddress("tester@example.com");
    auto controller = MFMailComposeController::initWithCompositionOptions(context);
    auto sheet = MFComposeSheetView::initWithFrame(tv::TVRect(0, 0, 375, 400));
    sheet->setComposeController(controller);
    sheet->layoutIfNeeded();
    // Finds a label by its exact text among the direct subviews. Labels nested deeper are not
    // searched, so the row's two labels must be children of the sheet itself.
    const auto labelWithText = [&](const std::string& text) -> tv::TVLabelPtr {
        for (const auto& view : sheet->subviews())
            if (auto label = std::dynamic_pointer_cast<tv::TVLabel>(view); label && label->text() == text) return label;
        return nullptr;
    };
    auto caption = labelWithText("From:");
    auto address = labelWithText("tester@example.com");
    ASSERT_TRUE(caption);
    ASSERT_TRUE(address);
    EXPECT_EQ(caption->frame().minY(), address->frame().minY()) << "one row";
    EXPECT_GT(address->frame().minY(), sheet->ccBccField()->frame().minY());
    EXPECT_LT(address->frame().minY(), sheet->subjectField()->frame().minY());
    // A label with the right text and frame could still be left undrawn, so the pixels are checked
    // as well.
    auto drawn = tv::TVBitmapImageOfView(*sheet, 1);
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(drawsInk(*drawn, address->frame()));
}

// The sheet's last reference in the test goes at the end of the inner block, while the controller
// lives on. An observer left behind would then be called for a destroyed sheet, so the main check
// is that setting the subject still works.
TEST(MFComposeSheetView, AGoneSheetIsNoLongerTold) {
    auto controller = newController();
    {
        auto sheet = MFComposeSheetView::initWithFrame(tv::TVRect(0, 0, 375, 400));
        sheet->setComposeController(controller);
    }
    controller->setSubject("still fine");
    EXPECT_EQ(controller->title(), "still fine");
}

} // namespace
} // namespace tessel::compose
