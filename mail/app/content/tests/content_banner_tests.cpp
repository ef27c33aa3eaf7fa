// The load banners above a message (blocked content, best alternative) and
// the partial-message footer below it: their texts per case, their taps,
// their states; their pictures.
#include <gtest/gtest.h>

#include "mail/app/content/mf_load_best_alternative_banner_view.h"
#include "mail/app/content/mf_load_blocked_content_banner_view.h"
#include "mail/app/content/partial_message_indicator.h"
#include "mail/app/content/tests/golden_pictures.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {
namespace {

// Expected texts go through the same bundle lookup instead of being spelled out, so the tests
// follow the bundle's wording and check which key was chosen, not how it is translated.
std::string text(const char* key) { return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Main"); }

// The left and right margins of 16 are the same ones layOut gives the banner itself, so metrics
// and view agree. The control frame expected further down, 16 from the left and 375 - 32 wide,
// rests on them.
MFMessageDisplayMetricsRef phoneMetrics() {
    tv::TVTraitCollection t;
    t.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Phone;
    t.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Compact;
    t.preferredContentSizeCategory = tv::TVContentSizeCategory::Large;
    return MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(t, {0, 16, 0, 16});
}

class BannerTest : public ::testing::Test {
protected:
    // Text size, the large-text switch and the font metric cache are shared by the whole process,
    // so each test starts by putting them back. The cache is emptied last, so that nothing
    // measured under earlier settings is used for the new ones.
    void SetUp() override {
        tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
        compose::MFSetAccessibilityLargeTextEnabled(false);
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    }
    template <class Banner>
    static void layOut(Banner& banner, double width = 375) {
        banner.setDisplayMetrics(phoneMetrics());
        banner.setLayoutMargins({0, 16, 0, 16});
        // The height of 10 is provisional. The frame first gives the banner its width, then the
        // intrinsic height read at that width becomes the real height. Metrics and margins are set
        // before this, since the height is read with them in place.
        banner.setFrame({0, 0, width, 10});
        banner.setFrame({0, 0, width, banner.intrinsicContentSize().height});
        banner.layoutIfNeeded();
    }
};

// One delegate serves both kinds of banner and counts their calls separately. controlEnabledAtTap
// starts as true, so a later check for false can pass only if the callback ran and found the
// control disabled.
struct LoadDelegate : MFLoadBlockedContentBannerViewDelegate, MFLoadBestAlternativeBannerViewDelegate {
    int blockedLoads = 0, alternativeTaps = 0;
    bool controlEnabledAtTap = true;
    void loadBlockedContentBannerDidTriggerLoad(MFLoadBlockedContentBannerView&) override { ++blockedLoads; }
    void didTapLoadBestAlternativeBannerView(MFLoadBestAlternativeBannerView& banner) override {
        ++alternativeTaps;
        // Sampled inside the callback: a look at the control after the tap has returned could not
        // tell whether touches stopped before or after the delegate was called.
        controlEnabledAtTap = banner.titleControl()->isUserInteractionEnabled();
    }
};

// Guards the other tests of this file. If the lookup handed back the key itself, expected and
// actual texts could both be the bare key and still compare equal.
TEST_F(BannerTest, TheStringsAreInTheBundle) {
    EXPECT_NE(text("REMOTE_IMAGES_BLOCKED_OTHER"), "REMOTE_IMAGES_BLOCKED_OTHER");
    EXPECT_NE(text("BYTES_REMAINING"), "BYTES_REMAINING");
}

// The reason is weighed before the types. Reasons 1, 2 and 3 fix both texts whatever the types
// are. With 0 or 4 the type mask decides: 3 is 1 + 2 and holds the bit 2, so {4, 3} gives the
// trust evaluation texts, while {4, 4} lacks that bit and gives the remote image texts.
TEST_F(BannerTest, BlockedContentTextsFollowTheReasonThenTheTypes) {
    struct Case {
        int64_t reason;
        uint64_t types;
        const char* title;
        const char* action;
    };
    const Case cases[] = {
        {1, 1, "REMOTE_IMAGES_BLOCKED_ENCRYPTION", "LOAD_REMOTE_IMAGES_ENCRYPTION"},
        {1, 2, "REMOTE_IMAGES_BLOCKED_ENCRYPTION", "LOAD_REMOTE_IMAGES_ENCRYPTION"},
        {2, 4, "UNABLE_TO_VERIFY_MESSAGE_CONTENT", "LOAD_MESSAGE"},
        {2, 3, "UNABLE_TO_VERIFY_MESSAGE_CONTENT", "LOAD_MESSAGE"},
        {3, 4, "MESSAGE_HAS_MULTIPLE_SIGNERS", "LOAD_MESSAGE"},
        {3, 2, "MESSAGE_HAS_MULTIPLE_SIGNERS", "LOAD_MESSAGE"},
        {0, 2, "UNABLE_TO_VERIFY_MESSAGE_CONTENT", "LOAD_REMOTE_CONTENT_TRUST_EVALUATION"},
        {4, 3, "UNABLE_TO_VERIFY_MESSAGE_CONTENT", "LOAD_REMOTE_CONTENT_TRUST_EVALUATION"},
        {0, 1, "REMOTE_IMAGES_BLOCKED_OTHER", "LOAD_REMOTE_IMAGES_OTHER"},
        {4, 1, "REMOTE_IMAGES_BLOCKED_OTHER", "LOAD_REMOTE_IMAGES_OTHER"},
        {4, 4, "REMOTE_IMAGES_BLOCKED_OTHER", "LOAD_REMOTE_IMAGES_OTHER"},
    };
    for (const auto& c : cases) {
        // The checks in this loop share their lines between all cases, so the trace names the
        // failing one, for instance "4/3" for reason 4 with types 3.
        SCOPED_TRACE(std::to_string(c.reason) + "/" + std::to_string(c.types));
        auto banner = MFLoadBlockedContentBannerView::initWithFrameBlockedContentTypesBlockingReason({0, 0, 375, 60},
                                                                                                    c.types, c.reason);
        EXPECT_EQ(banner->titleControl()->titleText(), text(c.title));
        EXPECT_EQ(banner->titleControl()->actionText(), text(c.action));
        EXPECT_EQ(banner->blockingReason(), c.reason);
    }
}

TEST_F(BannerTest, AddingTheTrustEvaluationTypeSwitchesTheTexts) {
    auto banner = MFLoadBlockedContentBannerView::initWithFrameBlockedContentTypesBlockingReason({0, 0, 375, 60}, 1, 0);
    EXPECT_EQ(banner->titleControl()->titleText(), text("REMOTE_IMAGES_BLOCKED_OTHER"));
    // The new type is added to the mask, not put in place of the old one, so the trust evaluation
    // texts must win while the first type is still set. It also shows that the setter refreshes
    // the control's texts, not just the initializer.
    banner->setBlockedContentTypes(banner->blockedContentTypes() | MFBlockedContentTypeTrustEvaluation);
    EXPECT_EQ(banner->titleControl()->titleText(), text("UNABLE_TO_VERIFY_MESSAGE_CONTENT"));
    EXPECT_EQ(banner->titleControl()->actionText(), text("LOAD_REMOTE_CONTENT_TRUST_EVALUATION"));
}

TEST_F(BannerTest, ABlockedContentBannerNeedsAContentType) {
    // An empty type mask ends the process, even with a valid reason. EXPECT_DEATH runs the call in
    // a child process and matches the text against what that child writes to its error output, so
    // the test run itself goes on.
    EXPECT_DEATH(MFLoadBlockedContentBannerView::initWithFrameBlockedContentTypesBlockingReason({}, 0, 4),
                 "Invalid parameter not satisfying: blockedContentTypes");
}

TEST_F(BannerTest, BothLoadBannersAreLightGreyWithAFlushSeparatorAndTheControlOnAllEdges) {
    std::vector<std::shared_ptr<MFTitleControlBannerView>> banners = {
        MFLoadBlockedContentBannerView::initWithFrameBlockedContentTypesBlockingReason({0, 0, 375, 60}, 1, 4),
        MFLoadBestAlternativeBannerView::initWithFrame({0, 0, 375, 60})};
    for (const auto& banner : banners) {
        SCOPED_TRACE(banner->className());
        EXPECT_EQ(banner->backgroundColor(), TVColorQuillon::mailLightGrayColor());
        // Both setters are called with false and both getters must still say true: these banners
        // hold their separator flush whatever a caller asks for.
        banner->setSeparatorDrawsFlushWithLeadingEdge(false);
        banner->setSeparatorDrawsFlushWithTrailingEdge(false);
        EXPECT_TRUE(banner->separatorDrawsFlushWithLeadingEdge());
        EXPECT_TRUE(banner->separatorDrawsFlushWithTrailingEdge());
        layOut(*banner);
        ASSERT_TRUE(banner->titleControlConstraints());
        // 15 is 1 + 2 + 4 + 8, one bit for each of the four edges, so the control is tied to the
        // banner on every side.
        EXPECT_EQ(banner->titleControlConstraints()->edges, 15u);
        EXPECT_TRUE(banner->titleControlConstraints()->useLayoutMarginsGuide) << "a phone prefers flush separators";
        const auto frame = banner->titleControl()->frame();
        // Only the side margins show in the frame: x is 16 and the width 375 - 32 = 343. The top
        // and bottom margins are 0, so the control takes the banner's full height, which is read
        // back from the bounds because it depends on the text.
        EXPECT_EQ(frame, (tv::TVRect{16, 0, 375 - 32, banner->bounds().height()}));
        EXPECT_GE(banner->bounds().height(), MessageSuggestionTitleControl::kMinimumHeight);
    }
}

TEST_F(BannerTest, ABlockedContentTapTellsTheDelegate) {
    auto delegate = std::make_shared<LoadDelegate>();
    auto banner = MFLoadBlockedContentBannerView::initWithFrameBlockedContentTypesBlockingReason({0, 0, 375, 60}, 1, 4);
    banner->setDelegate(delegate);
    banner->titleControl()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    // A touch down must not load anything. It is sent after the touch up inside, so the count has
    // to stay at 1 and not reach 2.
    banner->titleControl()->sendActionsForControlEvents(tv::TVControlEventTouchDown);
    EXPECT_EQ(delegate->blockedLoads, 1);
}

// Follows one banner round its cycle: idle, loading after the tap, idle again after reloadData,
// then loading once more through requestLoad. Action text, tint mode, label colour and touch
// handling have to change together, so they are checked at both ends.
TEST_F(BannerTest, TheBestAlternativeBannerGoesToLoadingAtATapAndBackAtReload) {
    auto delegate = std::make_shared<LoadDelegate>();
    auto banner = MFLoadBestAlternativeBannerView::initWithFrame({0, 0, 375, 60});
    banner->setDelegate(delegate);
    const auto control = banner->titleControl();
    EXPECT_EQ(control->titleText(), text("WAS_DOWNLOADED_AS_PLAIN"));
    EXPECT_EQ(control->actionText(), text("DOWNLOAD_FULL_MESSAGE"));
    control->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    EXPECT_EQ(delegate->alternativeTaps, 1);
    EXPECT_FALSE(delegate->controlEnabledAtTap) << "touches stop before the delegate hears";
    EXPECT_EQ(control->actionText(), text("DOWNLOADING_FULL_MESSAGE"));
    EXPECT_EQ(control->tintAdjustmentMode(), 2);
    EXPECT_EQ(control->actionLabel()->textColor(), tv::TVColor::grayColor());
    // reloadData is the way back from loading. It must undo everything the tap changed, above all
    // user interaction, or the banner could not be tapped a second time.
    banner->reloadData();
    EXPECT_EQ(control->actionText(), text("DOWNLOAD_FULL_MESSAGE"));
    EXPECT_EQ(control->tintAdjustmentMode(), 0);
    EXPECT_TRUE(control->isUserInteractionEnabled());
    EXPECT_EQ(control->actionLabel()->textColor(), control->tintColor());
    // requestLoad reaches the delegate without any control event, so the count goes from 1 to 2
    // although nobody touched the control.
    banner->requestLoad();
    EXPECT_EQ(delegate->alternativeTaps, 2);
}

TEST_F(BannerTest, Pictures) {
    auto blocked = MFLoadBlockedContentBannerView::initWithFrameBlockedContentTypesBlockingReason({0, 0, 375, 60}, 1, 4);
    layOut(*blocked);
    golden::expectMatchesGolden(*blocked, "banner-blocked-content");
    auto alternative = MFLoadBestAlternativeBannerView::initWithFrame({0, 0, 375, 60});
    layOut(*alternative);
    golden::expectMatchesGolden(*alternative, "banner-best-alternative");
    // No delegate is set in this test, so the banner has to go over to its loading look without
    // one. The idle picture is taken first because this call changes the same view.
    alternative->requestLoad();
    alternative->layoutIfNeeded();
    golden::expectMatchesGolden(*alternative, "banner-best-alternative-loading");
}

// ---------------------------------------------------------------------------

TEST(ByteCountText, SizesAsTheInterfaceWritesThem) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // Units step by 1000, not 1024. Bytes and KB have no decimals, so 52'400 gives "52 KB"; MB and
    // GB have one, so 1'250'000 gives "1.2 MB". 999'999 would round to 1000 KB and moves up to
    // "1.0 MB" instead. A count of 1 takes the singular.
    for (const Case& c : {Case{0, "0 bytes"}, Case{1, "1 byte"}, Case{999, "999 bytes"}, Case{1000, "1 KB"},
                          Case{52'400, "52 KB"}, Case{1'250'000, "1.2 MB"}, Case{999'999, "1.0 MB"},
                          Case{3'000'000'000, "3.0 GB"}})
        EXPECT_EQ(mf_stringRepresentationForBytes(c.bytes), c.text) << c.bytes;
}

// Puts the footer into a visible window, which the tap test needs: its touches are injected into
// the window and have to find the button from there.
class FooterTest : public BannerTest {
protected:
    void SetUp() override {
        // The base set-up comes first, since sizeThatFits below measures text and needs the font
        // state already reset.
        BannerTest::SetUp();
        window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
        window->makeKeyAndVisible();
        footer = PartialMessageIndicator::initWithBytesLeft(52'400);
        footer->setFrame({0, 600, 390, footer->sizeThatFits({390, 0}).height});
        window->addSubview(footer);
        footer->layoutIfNeeded();
    }
    void TearDown() override { footer->removeFromSuperview(); }
    // The button's frame is in the footer's coordinates, while touches are given in the window's.
    // The footer's top is therefore added to y; x needs no such step because the footer starts at
    // 0.
    tv::TVPoint buttonCentre() const {
        const auto f = footer->control()->frame();
        return {f.midX(), footer->frame().minY() + f.midY()};
    }
    std::shared_ptr<tv::TVWindow> window;
    std::shared_ptr<PartialMessageIndicator> footer;
};

// 52'400 bytes are written as "52 KB" and put into one of two formats, depending on whether a
// download runs. The spinner exists only during the download: it must be there and turning
// afterwards, and gone once the new count has arrived.
TEST_F(FooterTest, TheButtonShowsTheBytesLeftAndWhileDownloadingTheBytesComing) {
    const auto control = footer->pmiControl();
    EXPECT_EQ(footer->label()->text(), text("MESSAGE_PARTIALLY_DOWNLOADED"));
    EXPECT_EQ(control->bytes(), 52'400u);
    EXPECT_EQ(control->text(), gnd::GndStringWithFormat(text("BYTES_REMAINING"), {"52 KB"}));
    EXPECT_EQ(control->currentTitle(), control->text());
    control->setDownloading(true);
    EXPECT_EQ(control->text(), gnd::GndStringWithFormat(text("BYTES_DOWNLOADING"), {"52 KB"}));
    EXPECT_TRUE(control->spinny() && control->spinny()->isAnimating());
    EXPECT_FALSE(control->isEnabled());
    // More came, more remains: downloading ends with the new count.
    footer->setBytesLeft(1'250'000);
    // Nobody called setDownloading(false): the new count alone ended the download and enabled the
    // button again.
    EXPECT_FALSE(control->isDownloading());
    EXPECT_TRUE(control->isEnabled());
    EXPECT_FALSE(control->spinny());
    EXPECT_EQ(control->text(), gnd::GndStringWithFormat(text("BYTES_REMAINING"), {"1.2 MB"}));
}

TEST_F(FooterTest, LayoutCentresTheLabelAndTheButtonAndEndsBelowTheButton) {
    footer->layoutIfNeeded();
    const auto b = footer->bounds();
    const auto label = footer->label()->frame();
    const auto button = footer->control()->frame();
    EXPECT_NEAR(label.midX(), b.midX(), 0.5);
    EXPECT_NEAR(button.midX(), b.midX(), 0.5);
    // The label's frame and the button's may overlap by up to 5 points, so the check asks for the
    // order of the two and not for a gap.
    EXPECT_GT(button.minY(), label.maxY() - 5);
    // The fitting height is measured from the button, whose bottom edge is followed by 33 points.
    // Anything that moves the button therefore changes the footer's height as well.
    EXPECT_DOUBLE_EQ(footer->sizeThatFits({390, 0}).height, button.maxY() + 33);
    EXPECT_EQ(footer->intrinsicContentSize(), footer->sizeThatFits(b.size));
    EXPECT_EQ(footer->subviews().front(), footer->backgroundGradient()) << "the gradient lies behind";
    EXPECT_EQ(footer->backgroundGradient()->frame(), b);
    EXPECT_EQ(footer->backgroundGradient()->locations(), (std::vector<double>{0, 0.75, 1}));
    // Downloading widens the button by the spinner and its gap.
    footer->pmiControl()->setDownloading(true);
    footer->layoutIfNeeded();
    const auto downloading = footer->pmiControl();
    // Title width plus spinner width plus a gap of 5 must add up to the button's width, within one
    // point for rounding.
    EXPECT_NEAR(downloading->frame().width(),
                downloading->titleLabel()->frame().width() + downloading->spinny()->frame().width() + 5, 1);
    const auto spinner = footer->pmiControl()->spinny()->frame();
    // The spinner's frame is in the button's coordinates, so its right edge is compared with the
    // width of the button's bounds: it sits flush at the trailing end.
    EXPECT_DOUBLE_EQ(spinner.maxX(), footer->control()->bounds().width());
}

TEST_F(FooterTest, ATapShowsTheSpinnerBeforeTheActionAndADragOutSendsNothing) {
    int actions = 0;
    // Both flags start at the opposite of what is expected later, so they cannot pass unless the
    // action really ran.
    bool downloadingAtAction = false, enabledAtAction = true;
    footer->addTargetActionForControlEvents(
        [&](tv::TVControl& sender, const tv::TVEvent*) {
            ++actions;
            // The action is added to the footer, yet the sender it gets is the button inside. The
            // cast relies on that.
            auto& button = static_cast<MessageLoadButton&>(sender);
            downloadingAtAction = button.isDownloading() && button.spinny();
            enabledAtAction = button.isEnabled();
        },
        tv::TVControlEventTouchUpInside);
    tv::TVEventInjector inject(window);
    // Dragged off the button and lifted there: nothing.
    auto touch = inject.touchDown(buttonCentre());
    // A move of 200 points down takes the finger well off the button, so lifting it there is no
    // longer a touch up inside.
    inject.touchMove(touch, {buttonCentre().x, buttonCentre().y + 200});
    inject.touchUp(touch);
    inject.flush();
    EXPECT_EQ(actions, 0);
    EXPECT_FALSE(footer->pmiControl()->isDownloading());
    // The abandoned touch must leave no send pending, or the tap that follows could deliver more
    // than its own action.
    EXPECT_FALSE(footer->pmiControl()->needsToSendMouseUpEvents());
    inject.tap(buttonCentre());
    inject.flush();
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(downloadingAtAction);
    EXPECT_FALSE(enabledAtAction);
    // Disabled while downloading: a second tap sends nothing.
    inject.tap(buttonCentre());
    inject.flush();
    EXPECT_EQ(actions, 1);
}

TEST_F(FooterTest, Pictures) {
    footer->setBackgroundColor(tv::TVColor::whiteColor());
    // The footer is moved to the top of its window and given a white background, so that the
    // picture depends on neither the position from SetUp nor on what lies behind the gradient.
    footer->setFrame({0, 0, 390, footer->sizeThatFits({390, 0}).height});
    footer->layoutIfNeeded();
    golden::expectMatchesGolden(*footer, "partial-message-footer");
    footer->pmiControl()->setDownloading(true);
    footer->layoutIfNeeded();
    golden::expectMatchesGolden(*footer, "partial-message-footer-downloading");
}

} // namespace
} // namespace tessel::quillon
