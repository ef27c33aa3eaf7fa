// The suggestion title control: its two arrangements and their
// constraints, the gaps that follow the icon and the subtitle, text-size
// changes, pinning, the popover anchor, taps; its pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "mail/app/content/message_suggestion_title_control.h"
#include "mail/app/content/tests/golden_pictures.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {
namespace {

using Control = MessageSuggestionTitleControl;

class TitleControlTest : public ::testing::Test {
protected:
    void SetUp() override { setTextSize(tv::TVContentSizeCategory::Large, false); }
    void TearDown() override { setTextSize(tv::TVContentSizeCategory::Large, false); }
    static void setTextSize(tv::TVContentSizeCategory category, bool large) {
        // The accessibility setting goes with the size the user picked, so
        // it is in place when the size change is announced.
        compose::MFSetAccessibilityLargeTextEnabled(large);
        tv::TVFont::setPreferredContentSizeCategory(category);
    }
    static std::shared_ptr<Control> make(const std::string& title, const std::string& subtitle, const std::string& action,
                                         double width = 343) {
        auto c = Control::initWithFrame({0, 0, width, 48});
        c->setTitleText(title);
        c->setSubtitleText(subtitle);
        c->setActionText(action);
        c->setFrame({0, 0, width, c->sizeThatFits({width, 0}).height});
        c->layoutIfNeeded();
        return c;
    }
    static double firstBaseline(const tv::TVLabel& l) { return l.frame().minY() + l.font().ascender(); }
};

TEST_F(TitleControlTest, SetUpGivesTheLabelsTheirFontsAndColours) {
    auto c = make("Title", "Subtitle", "Action");
    EXPECT_EQ(c->titleLabel()->font(), Control::titleFont());
    EXPECT_TRUE(Control::titleFont().bold);
    EXPECT_EQ(c->subtitleLabel()->font(), Control::subtitleFont());
    EXPECT_EQ(c->actionLabel()->font(), Control::subtitleFont());
    EXPECT_EQ(c->titleLabel()->textColor(), tv::TVColor::blackColor());
    EXPECT_EQ(c->subtitleLabel()->textColor(), TVColorQuillon::mailDarkGrayColor());
    EXPECT_EQ(c->actionLabel()->textColor(), c->tintColor());
    EXPECT_EQ(c->backgroundColor(), tv::TVColor::clearColor());
    ASSERT_EQ(c->subviews().size(), 4u);
    EXPECT_EQ(c->subviews()[0], c->titleLabel());
    EXPECT_EQ(c->subviews()[3], c->iconStack());
    EXPECT_EQ(c->viewForFirstBaselineLayout(), c->titleLabel());
    EXPECT_EQ(c->viewForLastBaselineLayout(), c->subtitleLabel());
    c->setTintColor(tv::TVColor::systemRedColor());
    EXPECT_EQ(c->actionLabel()->textColor(), tv::TVColor::systemRedColor());
}

TEST_F(TitleControlTest, EachArrangementInstallsItsConstraints) {
    struct Case {
        bool large;
        std::vector<const char*> identifiers;
        size_t interLabel, bottom;
    };
    const Case cases[] = {
        {false,
         {"MessageSuggestionTitleControl.title-subtitle.baseline", "MessageSuggestionTitleControl.title-action.baseline",
          "subtitle.bottom", "MessageSuggestionTitleControl.action.bottom",
          "MessageSuggestionTitleControl.subtitle-action", "MessageSuggestionTitleControl.iconStack.top",
          "MessageSuggestionTitleControl.title.trailing"},
         2, 2},
        {true,
         {"MessageSuggestionTitleControl.actionLabel-subtitle.top", "MessageSuggestionTitleControl.actionLabel-title.top",
          "MessageSuggestionTitleControl.title-subtitle.baseline", "MessageSuggestionTitleControl.action.bottom",
          "MessageSuggestionTitleControl.iconStack.top", "MessageSuggestionTitleControl.actionLabel.leading",
          "MessageSuggestionTitleControl.subtitle.trailing", "MessageSuggestionTitleControl.title.trailing"},
         4, 1},
    };
    const char* both[] = {"MessageSuggestionTitleControl.title.top", "MessageSuggestionTitleControl.subtitle-title.leading",
                          "MessageSuggestionTitleControl.iconStack.leading", "MessageSuggestionTitleControl.action.trailing",
                          "MessageSuggestionTitleControl.height", "MessageSuggestionTitleControl.iconStack-title",
                          "MessageSuggestionTitleControl.iconStack.width"};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.large ? "stacked" : "compact");
        compose::MFSetAccessibilityLargeTextEnabled(k.large);
        auto c = make("Title", "", "Action");
        EXPECT_EQ(c->usingLargeTextLayout(), k.large);
        std::set<std::string> ids;
        for (const auto& x : c->constraints()) ids.insert(x->identifier);
        for (const char* id : k.identifiers) EXPECT_TRUE(ids.count(id)) << id;
        for (const char* id : both) EXPECT_TRUE(ids.count(id)) << id;
        EXPECT_EQ(c->interLabelPaddingConstraints().size(), k.interLabel);
        EXPECT_EQ(c->bottomMarginConstraints().size(), k.bottom);
        EXPECT_EQ(c->constraints().size(), k.identifiers.size() + std::size(both) + (k.large ? 1 : 0));
        EXPECT_EQ(c->constraintWithIdentifier("MessageSuggestionTitleControl.height")->constant, 48);
        EXPECT_EQ(c->titleLabel()->numberOfLines(), k.large ? 0 : 1);
    }
}

TEST_F(TitleControlTest, TheTitleStartsAfterTheIconAndItsGap) {
    struct Case {
        const char* name;
        tv::TVImagePtr icon;
        double titleX;
    };
    const Case cases[] = {
        {"no icon", nullptr, 0},
        {"40 points wide", tv::TVImage::imageNamed("attachment", {40, 40}), 51},
    };
    for (bool large : {false, true}) {
        compose::MFSetAccessibilityLargeTextEnabled(large);
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (large ? " stacked" : " compact"));
            auto c = make("Title", "Subtitle", "Action");
            c->setIconImage(k.icon);
            c->layoutIfNeeded();
            EXPECT_EQ(c->titleLabel()->frame().minX(), k.titleX);
            EXPECT_EQ(c->subtitleLabel()->frame().minX(), k.titleX);
            EXPECT_EQ(c->iconStack()->frame().minX(), 0);
            EXPECT_EQ(c->iconStack()->frame().width(), k.icon ? 40 : 0);
            EXPECT_EQ(c->userContentGuide().frame.minX(), k.titleX);
            EXPECT_EQ(c->userContentGuide().frame.maxX(), c->bounds().width());
            EXPECT_EQ(c->userContentGuide().identifier, "MessageSuggestionTitleControl.userContentGuide");
        }
    }
    compose::MFSetAccessibilityLargeTextEnabled(false);
    auto c = make("Title", "", "Action");
    c->setIconImage(tv::TVImage::imageNamed("attachment", {40, 40}));
    c->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(c->iconStack()->frame().minY(), 10.5) << "the icon's top in the compact arrangement";
}

TEST_F(TitleControlTest, CompactActionTextFollowsTheSubtitleOnItsBaseline) {
    struct Case {
        const char* subtitle;
        double gap;
    };
    for (const Case& k : {Case{"", 0}, Case{"From the sender", 6}}) {
        SCOPED_TRACE(k.subtitle);
        auto c = make("Title", k.subtitle, "Load");
        EXPECT_EQ(c->constraintWithIdentifier("MessageSuggestionTitleControl.subtitle-action")->constant, k.gap);
        EXPECT_EQ(c->constraintWithIdentifier("subtitle.bottom")->active, k.gap > 0);
        EXPECT_DOUBLE_EQ(c->actionLabel()->frame().minX(), c->subtitleLabel()->frame().maxX() + k.gap);
        const double titleBaseline = firstBaseline(*c->titleLabel());
        EXPECT_DOUBLE_EQ(titleBaseline, Control::topMarginConstant());
        const double actionBaseline = firstBaseline(*c->actionLabel());
        EXPECT_DOUBLE_EQ(actionBaseline, titleBaseline + Control::interLabelBaselineDeltaConstant());
        EXPECT_DOUBLE_EQ(firstBaseline(*c->subtitleLabel()), actionBaseline);
        EXPECT_EQ(c->bounds().height(),
                  std::max(48.0, std::ceil(actionBaseline + Control::bottomMarginConstant())));
    }
}

TEST_F(TitleControlTest, StackedActionTextFollowsWhicheverLabelIsLast) {
    compose::MFSetAccessibilityLargeTextEnabled(true);
    auto c = make("A long title that wraps over more than one line at this width", "", "Load the message", 200);
    auto toSubtitle = c->constraintWithIdentifier("MessageSuggestionTitleControl.actionLabel-subtitle.top");
    auto toTitle = c->constraintWithIdentifier("MessageSuggestionTitleControl.actionLabel-title.top");
    EXPECT_EQ(toTitle->priority, 1000);
    EXPECT_EQ(toSubtitle->priority, 250);
    EXPECT_GT(c->titleLabel()->frame().height(), c->titleLabel()->font().lineHeight()) << "the title wraps";
    EXPECT_DOUBLE_EQ(c->actionLabel()->frame().minY(), c->titleLabel()->frame().maxY() + Control::interLabelPaddingConstant());
    EXPECT_EQ(c->actionLabel()->frame().minX(), c->titleLabel()->frame().minX());
    c->setSubtitleText("Subtitle");
    c->layoutIfNeeded();
    EXPECT_EQ(toTitle->priority, 250);
    EXPECT_EQ(toSubtitle->priority, 1000);
    EXPECT_DOUBLE_EQ(c->actionLabel()->frame().minY(),
                     c->subtitleLabel()->frame().maxY() + Control::interLabelPaddingConstant());
    EXPECT_GE(c->sizeThatFits({200, 0}).height, c->actionLabel()->frame().maxY());
}

TEST_F(TitleControlTest, LargeTextRebuildsTheArrangementAndOtherSizesOnlyChangeConstants) {
    auto c = make("Title", "Subtitle", "Action");
    const unsigned builds = c->constraintBuildCount();
    const double top = c->constraintWithIdentifier("MessageSuggestionTitleControl.title.top")->constant;
    setTextSize(tv::TVContentSizeCategory::ExtraExtraExtraLarge, false);
    EXPECT_EQ(c->constraintBuildCount(), builds) << "same arrangement: constants only";
    EXPECT_FALSE(c->usingLargeTextLayout());
    EXPECT_GT(c->constraintWithIdentifier("MessageSuggestionTitleControl.title.top")->constant, top);
    EXPECT_DOUBLE_EQ(c->interLabelPaddingConstraints()[0]->constant, Control::interLabelBaselineDeltaConstant());
    EXPECT_DOUBLE_EQ(c->bottomMarginConstraints()[1]->constant, Control::bottomMarginConstant());
    EXPECT_EQ(c->titleLabel()->font(), Control::titleFont());
    setTextSize(tv::TVContentSizeCategory::AccessibilityLarge, true);
    EXPECT_EQ(c->constraintBuildCount(), builds + 1);
    EXPECT_TRUE(c->usingLargeTextLayout());
    EXPECT_TRUE(c->constraintWithIdentifier("MessageSuggestionTitleControl.actionLabel-title.top"));
    EXPECT_EQ(c->titleLabel()->numberOfLines(), 0);
    setTextSize(tv::TVContentSizeCategory::AccessibilityExtraLarge, true);
    EXPECT_EQ(c->constraintBuildCount(), builds + 1);
    EXPECT_DOUBLE_EQ(c->constraintWithIdentifier("MessageSuggestionTitleControl.iconStack.top")->constant,
                     -c->titleLabel()->font().capHeight() / 2);
    for (const auto& x : c->interLabelPaddingConstraints())
        EXPECT_DOUBLE_EQ(x->constant, Control::interLabelPaddingConstant());
}

TEST_F(TitleControlTest, NeverLowerThan48Points) {
    auto c = make("", "", "");
    EXPECT_EQ(c->sizeThatFits({343, 0}).height, 48);
    setTextSize(tv::TVContentSizeCategory::ExtraSmall, false);
    EXPECT_EQ(c->sizeThatFits({343, 0}).height, 48);
}

TEST_F(TitleControlTest, PinningTiesTheSideEdgesToTheMarginsOrSixteenPointsIn) {
    auto banner = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 375, 80});
    banner->setLayoutMargins({0, 20, 0, 20});
    auto c = make("Title", "", "Action");
    struct Case {
        bool margins;
        double x, width;
    };
    for (const Case& k : {Case{true, 20, 335}, Case{false, 16, 359}}) {
        auto constraints = c->constraintsForEdgesWithinViewUseLayoutMarginsGuide(MFRectEdgeAll, *banner, k.margins);
        ASSERT_EQ(constraints.constraints.size(), 4u);
        EXPECT_EQ(constraints.constraints[0].constant, k.margins ? 0 : 16);
        const auto frame = c->frameForEdgeConstraints(constraints, *banner);
        EXPECT_EQ(frame.minX(), k.x);
        EXPECT_EQ(frame.width(), k.width);
        EXPECT_EQ(frame.minY(), 0);
        EXPECT_EQ(frame.height(), 80) << "top and bottom on the view itself";
    }
    EXPECT_EQ(c->autoresizingMask(), tv::TVViewAutoresizingNone);
}

TEST_F(TitleControlTest, APopoverPointsAtTheLowerHalfOfTheActionText) {
    auto c = make("Title", "Subtitle", "Action");
    auto presented = std::make_shared<tv::TVViewController>();
    tv::TVPopoverPresentationController popover(*presented);
    c->mf_setAsSourceForPopoverPresentationController(popover);
    EXPECT_EQ(popover.sourceView(), c->actionLabel());
    const auto b = c->actionLabel()->bounds();
    EXPECT_EQ(popover.sourceRect(), (tv::TVRect{b.minX(), b.minY() + b.height() / 2, b.width(), b.height() / 2}));
}

TEST_F(TitleControlTest, TouchUpInsideReachesTheTargets) {
    auto c = make("Title", "", "Action");
    int taps = 0;
    c->addTargetActionForControlEvents([&](tv::TVControl&, const tv::TVEvent*) { ++taps; }, tv::TVControlEventTouchUpInside);
    c->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(taps, 1);
}

TEST_F(TitleControlTest, Pictures) {
    auto compact = make("Remote images blocked", "Sender: kim@example.com", "Load Images");
    compact->setIconImage(tv::TVImage::imageNamed("attachment", {24, 24}));
    compact->setBackgroundColor(tv::TVColor::whiteColor());
    compact->layoutIfNeeded();
    golden::expectMatchesGolden(*compact, "suggestion-title-compact");
    compose::MFSetAccessibilityLargeTextEnabled(true);
    auto stacked = make("This message was downloaded as plain text only", "", "Download Full Message", 240);
    stacked->setBackgroundColor(tv::TVColor::whiteColor());
    golden::expectMatchesGolden(*stacked, "suggestion-title-stacked");
}

} // namespace
} // namespace tessel::quillon
