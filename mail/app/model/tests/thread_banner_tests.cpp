// The thread banner: where the bell, the second text and the subject go in
// either layout direction, what setting a style or a background does, and
// the banner as drawn (text dump and picture).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/thread_banner_view.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {
namespace {

// The application's layout direction, as the banner asks it.
class DirectionServices final : public MailAppServices {
public:
    explicit DirectionServices(bool rightToLeft) : rightToLeft_(rightToLeft) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    bool prefersRightToLeftInterfaceLayout() override { return rightToLeft_; }

private:
    bool rightToLeft_;
};

class ThreadBannerTest : public ::testing::Test {
protected:
    void TearDown() override { MailAppServices::setShared(nullptr); }
    ThreadBannerViewPtr banner(bool rightToLeft, int style, const std::string& alternate = "2 Unread") {
        MailAppServices::setShared(std::make_shared<DirectionServices>(rightToLeft));
        auto b = ThreadBannerView::create(tv::TVRect(0, 0, 390, ThreadBannerView::defaultHeaderHeight()));
        b->setText("Re: Lunch on Friday");
        b->setAlternateText(alternate);
        b->setThreadFlagIconStyle(style);
        b->layoutIfNeeded();
        return b;
    }
};

TEST_F(ThreadBannerTest, FramesInBothDirectionsWithAndWithoutTheBell) {
    struct Case {
        const char* name;
        bool rightToLeft;
        int style;
    };
    const Case cases[] = {{"left to right, bell", false, 1}, {"left to right, no bell", false, 0},
                          {"right to left, bell", true, 2},  {"right to left, no bell", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = banner(c.rightToLeft, c.style);
        const auto alternate = b->alternateLabel()->frame();
        const auto subject = b->subjectLabel()->frame();
        const double icon = c.style ? 20 : 0;
        const double scale = tv::TVScreen::mainScreen().scale();
        ASSERT_GT(alternate.width(), 0);
        EXPECT_EQ(b->backgroundView()->frame(), b->bounds());
        EXPECT_EQ(subject.minY(), 0);
        EXPECT_EQ(subject.height(), 32);
        // The label is centred on the bar.
        EXPECT_NEAR(alternate.midY(), 16, 0.5);
        if (c.style) {
            ASSERT_TRUE(b->threadFlagIcon());
            EXPECT_EQ(b->threadFlagIcon()->frame(), tv::TVRect(8, 6, 20, 20));
        } else {
            EXPECT_FALSE(b->threadFlagIcon());
        }
        if (!c.rightToLeft) {
            EXPECT_EQ(subject.minX(), c.style ? 36 : 8);
            EXPECT_EQ(alternate.maxX(), 390 - 8 - icon);
            EXPECT_EQ(subject.maxX(), std::ceil((alternate.minX() - 4) * scale) / scale);
        } else {
            EXPECT_EQ(alternate.minX(), c.style ? 36 : 8);
            EXPECT_EQ(subject.minX(), std::floor((alternate.maxX() + 4) * scale) / scale);
            EXPECT_EQ(subject.maxX(), 390 - 8);
        }
    }
}

TEST_F(ThreadBannerTest, StylesBackgroundAndTable) {
    auto b = banner(false, 1);
    auto bell = b->threadFlagIcon();
    ASSERT_TRUE(bell);
    EXPECT_EQ(bell->image()->name(), "bell-sm-filled");
    // Another style keeps the one icon view and changes its image.
    b->setThreadFlagIconStyle(2);
    EXPECT_EQ(b->threadFlagIcon(), bell);
    EXPECT_EQ(bell->image()->name(), "bell-mute-sm-outline");
    // An unknown style changes nothing.
    b->setThreadFlagIconStyle(7);
    EXPECT_EQ(b->threadFlagIcon(), bell);
    // None takes the icon out; the subject starts at the edge inset again.
    b->setThreadFlagIconStyle(0);
    EXPECT_FALSE(b->threadFlagIcon());
    EXPECT_FALSE(bell->superview());
    b->layoutIfNeeded();
    EXPECT_EQ(b->subjectLabel()->frame().minX(), 8);
    // The images are made once per process.
    EXPECT_EQ(ThreadBannerView::notifyIconImage(), ThreadBannerView::notifyIconImage());

    auto grey = b->backgroundView();
    b->setBackgroundView(std::make_shared<tv::TVView>());
    EXPECT_EQ(b->backgroundView(), grey);
    EXPECT_EQ(*grey->backgroundColor(), tv::TVColor::colorWithRedGreenBlueAlpha(201.0 / 255, 201.0 / 255, 206.0 / 255, 1));
    EXPECT_EQ(b->textLabel(), b->subjectLabel());

    auto table = std::make_shared<tv::TVTableView>(tv::TVRect(0, 0, 390, 600), tv::TVTableViewStyle::Grouped);
    b->setTableView(table);
    EXPECT_EQ(b->tableView(), table);
    EXPECT_EQ(b->tableViewStyle(), tv::TVTableViewStyle::Grouped);
}

TEST_F(ThreadBannerTest, DrawnAsTheListShowsIt) {
    auto b = banner(false, 1, "3 Unread");
    EXPECT_EQ(tv::TVViewTreeDump(*b),
              "ThreadBannerView frame={{0, 0}, {390, 32}}\n"
              "  TVView frame={{0, 0}, {390, 32}}\n"
              "  TVLabel frame={{36, 0}, {" +
                  tv::formatNumber(b->subjectLabel()->frame().width()) +
                  ", 32}} text=\"Re: Lunch on Friday\"\n"
                  "  TVLabel frame=" +
                  tv::describe(b->alternateLabel()->frame()) +
                  " text=\"3 Unread\"\n"
                  "  TVImageView frame={{8, 6}, {20, 20}} text=\"image=bell-sm-filled\"\n");
    const auto svg = tv::TVViewTreeSVG(*b);
    EXPECT_NE(svg.find("#c9c9ce"), std::string::npos) << svg;
    EXPECT_TRUE(tv::TVWriteViewTreeSVG(*b, "thread_banner.svg"));
    EXPECT_TRUE(tv::TVWriteViewTreePNG(*b, "thread_banner.png"));
    // Right to left: the bell and the count at the left, the subject after them.
    auto rtl = banner(true, 2, "3 Unread");
    EXPECT_TRUE(tv::TVWriteViewTreePNG(*rtl, "thread_banner_rtl.png"));
}

} // namespace
} // namespace tessel::quillon
