// The content view's geometry without a web engine: the padding constants,
// style sheets and minimum font size by text size, the header and footer
// insets, zooming (no insets touched and no heights reported while the user
// zooms), the previous message's snapshot, the resize snapshot and the
// picture of a whole message; the font and colour observers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_content_view_geometry.h"
#include "mail/app/content/mf_message_header_message_info_block.h"
#include "mail/app/content/mf_readable_content_margin_calculator.h"
#include "platform/base/paths.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_png_compare.h"

namespace tessel::quillon {
namespace {

// Spins the main run loop, so work queued by the view for a later turn gets done while the test
// waits. The condition's outcome is handed back, and callers wrap it in ASSERT_TRUE so that a
// timeout ends the check instead of letting it go on with half-ready state. Seconds become whole
// milliseconds; a smaller fraction is cut off.
bool runUntil(const std::function<bool()>& condition, double seconds = 10) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}
// Width, height and colour type from a PNG's header chunk.
struct PNGHeader {
    // The defaults double as the failure result: a file that is absent, too short or no PNG gives
    // 0 by 0 and colour type -1, which no valid PNG has, so a later comparison fails plainly.
    uint32_t width = 0, height = 0;
    int colourType = -1;
};
PNGHeader pngHeader(const std::string& path) {
    std::ifstream in(path, std::fstream::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    PNGHeader h;
    // 26 bytes is the least that covers the last byte read below, at index 25. The name is
    // compared from index 1 because the first signature byte is not a letter.
    if (bytes.size() < 26 || bytes.compare(1, 3, "PNG") != 0) return h;
    // PNG stores its integers with the high byte first. The cast through uint8_t comes before the
    // widening because char may be signed: a byte of 0x80 or more would otherwise fill the upper
    // bits with ones. Bytes 00 00 03 0C give 3 * 256 + 12 = 780.
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    // Eight signature bytes, then the chunk's length (4) and its type (4), put the width at 16 and
    // the height at 20. Bit depth follows at 24 and the colour type at 25.
    h.width = be32(16);
    h.height = be32(20);
    h.colourType = uint8_t(bytes[25]);
    return h;
}

// Builds a one-part plain text message in memory. The context comes back without load having been
// called; that is left to the caller. The subject is also used in the Message-ID, so it should
// have no spaces, and two calls with the default subject give messages with the same ID.
compose::MFMessageLoadingContextRef contextWithBody(const std::string& body, const std::string& subject = "Hello") {
    const std::string text = "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject +
                             "\r\nMessage-ID: <" + subject + "@example.com>\r\nContent-Type: text/plain\r\n\r\n" + body +
                             "\r\n";
    return std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end())));
}

// A header block of a fixed height.
class TallBlock : public MFMessageHeaderViewBlock {
public:
    tv::TVSize intrinsicContentSize() const override { return {-1, height}; }
    double height = 60;
};

// Writes down what the view reports, so that tests can check how often and in which order calls
// came, not only the last value. It offers no view controller to present from.
class RecordingDelegate : public MFMessageContentViewDelegate {
public:
    std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageContentView(MFMessageContentView&) override {
        return nullptr;
    }
    void messageContentViewDidFinishRenderingWithHeight(MFMessageContentView&, double height) override {
        heights.push_back(height);
    }
    void messageContentViewWillBeginZoomingMessage(MFMessageContentView&) override { ++zoomBegins; }
    void messageContentViewDidEndZoomingMessageWithOffset(MFMessageContentView&, tv::TVPoint offset) override {
        zoomEnds.push_back(offset);
    }
    void messageContentViewDidFinishLoadingMessage(MFMessageContentView&) override { ++loads; }
    std::vector<double> heights;
    std::vector<tv::TVPoint> zoomEnds;
    int zoomBegins = 0;
    int loads = 0;
};

// ---- The computations, as tables -----------------------------------------------------------------

TEST(ContentGeometryPadding, ConstantsFollowLayoutFooterAndMargins) {
    // Inputs come first, expected results after them. The top padding in these rows is the scaled
    // base less the line height without its leading, rounded: 29 - 20.3 = 8.7 gives 9, 32 - 20.5 =
    // 11.5 gives 12, 29 - (22 - 2) = 9. The bottom is 21 without a footer and 0 with one. With
    // generous margins the sides leave the padding text and are taken from the layout width
    // instead: 1000 - 31 - 40 = 929.
    struct Case {
        const char* name;
        double frameWidth;
        bool compact, footer, generous;
        tv::TVEdgeInsets margins;
        double scaledBase, lineHeight, leading;
        double top, bottom, layoutWidth;
        tv::TVEdgeInsets obscured;
        const char* padding;
    } cases[] = {
        {"compact phone, footer", 358.6, true, true, false, {0, 16, 0, 16}, 29, 20.3, 0, 9, 0, 358, {}, "9px 16px 0px 16px"},
        {"compact phone, no footer", 358, true, false, false, {0, 16, 0, 16}, 29, 20.3, 0, 9, 21, 358, {},
         "9px 16px 21px 16px"},
        {"regular, half rounds away from zero", 700, false, false, false, {0, 20, 0, 20}, 32, 20.5, 0, 12, 21, 700, {},
         "12px 20px 21px 20px"},
        {"leading counts against the line height", 320, true, true, false, {0, 16, 0, 16}, 29, 22, 2, 9, 0, 320, {},
         "9px 16px 0px 16px"},
        {"generous margins are obscured", 1000, false, true, true, {0, 31, 0, 40}, 32, 20, 0, 12, 0, 929,
         {0, 31, 0, 40}, "12px 0px 0px 0px"},
        {"a larger text size scales the base", 358, true, true, false, {0, 16, 0, 16}, 34.8, 24.4, 0, 10, 0, 358, {},
         "10px 16px 0px 16px"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MFPaddingConstantsInput in;
        in.frameWidth = c.frameWidth;
        in.compactLayout = c.compact;
        in.showsFooter = c.footer;
        in.generousMargins = c.generous;
        in.layoutMargins = c.margins;
        in.scaledHeaderPaddingBase = c.scaledBase;
        in.bodyLineHeight = c.lineHeight;
        in.bodyLeading = c.leading;
        const auto out = MFComputePaddingConstants(in);
        // Not a column of the table, because it follows from the frame alone: 358.6 gives 358.
        // Generous margins do not narrow this value, only layoutWidth.
        EXPECT_EQ(out.viewportWidth, std::floor(c.frameWidth));
        EXPECT_EQ(out.topPadding, c.top);
        EXPECT_EQ(out.bottomPadding, c.bottom);
        EXPECT_EQ(out.layoutWidth, c.layoutWidth);
        EXPECT_EQ(out.obscuredInsets, c.obscured);
        EXPECT_EQ(out.paddingText, c.padding);
    }
}

// The insets are given as top, left, bottom, right, and four different numbers in the wide case
// would show up a mixed-up side. Only left and right are marked important, which in CSS lets them
// win over ordinary declarations for the same element. The text is compared exactly, spaces and
// order included.
TEST(ContentGeometryStyleSheets, TheBodyRuleIsImportantOnlyInWideLayout) {
    EXPECT_EQ(MFStyleSheetWithPaddingUseWideLayout({0, 16, 0, 16}, false),
              "BODY { padding-left: 16px; padding-right: 16px; padding-top: 0px; padding-bottom: 0px; }");
    EXPECT_EQ(MFStyleSheetWithPaddingUseWideLayout({4, 20, 8, 24}, true),
              "BODY { padding-left: 20px !important; padding-right: 24px !important; padding-top: 4px; padding-bottom: 8px; }");
}

TEST(ContentGeometryFonts, TheMinimumFontSizeIsTheBodySizeOnlyInAccessibilitySizes) {
    using C = tv::TVContentSizeCategory;
    // The text size is shared by the whole process, so it is put back at the end. The loop uses
    // EXPECT and not ASSERT for that reason: a failing size must not return before the old one is
    // restored.
    const auto saved = tv::TVFont::preferredContentSizeCategory();
    for (C category : {C::Large, C::ExtraExtraExtraLarge, C::AccessibilityMedium, C::AccessibilityLarge,
                       C::AccessibilityExtraLarge, C::AccessibilityExtraExtraLarge, C::AccessibilityExtraExtraExtraLarge}) {
        SCOPED_TRACE(tv::TVContentSizeCategoryName(category));
        tv::TVFont::setPreferredContentSizeCategory(category);
        // Has to be read after the category is set, since the preferred font depends on it. The
        // expected minimum is 0 outside the accessibility sizes, even at the largest ordinary one.
        const double body = tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Body).pointSize;
        EXPECT_EQ(MFMinimumFontSizeForContentSizeCategory(category),
                  tv::TVFont::isAccessibilityCategory(category) ? body : 0.0);
    }
    tv::TVFont::setPreferredContentSizeCategory(saved);
}

TEST(ContentGeometryInsets, HeaderAndFooterInsetsKeepTheContentInPlace) {
    // Heights are rounded up to whole points before they become insets: a header of 120.2 gives
    // 121, and a footer of 44.5 gives 45. The content offset moves back by the same amount as the
    // inset grew, 121 - 100 = 21 for the header. In the rows where nothing is applied, insets and
    // offset come back as they went in.
    struct Case {
        const char* name;
        tv::TVEdgeInsets current;
        double header;
        bool footerShows;
        double footer;
        bool zooming;
        bool applied;
        tv::TVEdgeInsets insets;
        double offsetY;
    } cases[] = {
        {"a taller header", {100, 0, 0, 0}, 120.2, false, 0, false, true, {121, 0, 0, 0}, -21},
        {"the footer's height below", {100, 0, 0, 0}, 100, true, 44.5, false, true, {100, 0, 45, 0}, -45},
        {"no footer keeps the bottom", {100, 0, 30, 0}, 100, false, 44, false, false, {100, 0, 30, 0}, 0},
        {"a change within epsilon is none", {100, 0, 0, 0}, 100 - 1e-9, false, 0, false, false, {100, 0, 0, 0}, 0},
        {"not while zooming", {100, 0, 0, 0}, 150, false, 0, true, false, {100, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the content offset before the change. It is 0 here, so the
        // expected offsets in the table are the shift itself.
        const auto a = MFAdjustInsetsForHeaderAndFooter(c.current, 0, c.header, c.footerShows, c.footer, c.zooming);
        EXPECT_EQ(a.applied, c.applied);
        EXPECT_EQ(a.insets, c.insets);
        EXPECT_DOUBLE_EQ(a.contentOffsetY, c.offsetY);
    }
}

// The extra height is added to top and bottom alike, 100 + 2000 and 20 + 2000, while the side
// insets of 16 come out as 0.
TEST(ContentGeometryZoom, ZoomingInsetsGrowAboveAndBelow) {
    // E = |h + h / (min / -3)|: 1000 + 1000 / (-1/3) = -2000 -> 2000.
    EXPECT_EQ(MFZoomingInsets({100, 16, 20, 16}, 1000, 1), (tv::TVEdgeInsets{2100, 0, 2020, 0}));
    // Without any height there is nothing to grow by, whatever the minimum scale is.
    EXPECT_EQ(MFZoomingInsets({0, 0, 0, 0}, 0, 0.5), (tv::TVEdgeInsets{0, 0, 0, 0}));
}

// The margins on either side of the limit are both tried: 31 keeps the full width of 400, while 30
// still counts as ordinary and leaves 400 - 2 * 30 = 340. With a header of 50 the rectangle starts
// 100 higher, 500 - 100 = 400, and is 300 + 200 = 500 high.
TEST(ContentGeometryResize, GenerousMarginsTakeTheFullWidthOthersAreInset) {
    const tv::TVRect bounds{0, 0, 400, 2000};
    // Grown by twice the header (50) above and below, cut to the bounds.
    EXPECT_EQ(MFResizeSnapshotRect({0, 500, 400, 300}, 50, bounds, {0, 31, 0, 31}), (tv::TVRect{0, 400, 400, 500}));
    EXPECT_EQ(MFResizeSnapshotRect({0, 500, 400, 300}, 50, bounds, {0, 30, 0, 30}), (tv::TVRect{30, 400, 340, 500}));
    // At the top of the bounds the growth is cut: -100 becomes 0, the lower edge is 300 + 100 =
    // 400, so the height is 400 and not 500.
    EXPECT_EQ(MFResizeSnapshotRect({0, 0, 400, 300}, 50, bounds, {0, 16, 0, 16}), (tv::TVRect{16, 0, 368, 400}));
}

TEST(ContentGeometrySnapshot, ThePictureIsCutAtTheWebPicturesHeight) {
    // The expected height is the smaller of the web picture's and header plus content. For the
    // long message that is 1688 against 3120, for the last row 620 against 700.
    struct Case {
        tv::TVSize web;
        double header, width, content;
        tv::TVSize expected;
    } cases[] = {
        {{390, 1688}, 120, 390, 3000, {390, 1688}},   // a long message: twice the screen
        {{390, 620}, 120, 390, 500, {390, 620}},      // exactly header + content
        {{390, 700}, 120, 390, 500, {390, 620}},      // a taller picture is cut to the message
    };
    for (const auto& c : cases) EXPECT_EQ(MFSnapshotImageSize(c.web, c.header, c.width, c.content), c.expected);
}

// ---- A content view --------------------------------------------------------------------------------

class ContentGeometryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The text size as the font metric cache last saw it: a change
        // would reach the view as a text size change.
        tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
        // Called for its effect on the cache alone; the font it returns is not needed.
        compose::MFFontMetricCache::sharedFontMetricCache().cachedPreferredFontForStyle(tv::TVFontTextStyle::Body);
        view = MFMessageContentView::create({0, 0, 390, 600});
        view->setLayoutMargins({0, 16, 0, 16});
        view->setDelegate(&delegate);
        geometry = std::dynamic_pointer_cast<MFMessageContentViewGeometry>(view->hooks().layout);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use geometry
        // without checking it.
        ASSERT_TRUE(geometry);
    }
    // Runs even when a test left early on a failed ASSERT, so a changed text size does not leak
    // into the next test.
    void TearDown() override { tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large); }
    // Reads the value from the constants kept for the web view, not from the computation, so it
    // shows what has really been stored. An absent entry gives an empty text, in which the
    // searches below find nothing.
    std::string padding() const {
        auto v = prim::cast<prim::String>(view->webViewConstants().objectForKey("padding"));
        return v ? v->value() : "";
    }
    // -1 marks an absent entry and cannot be taken for a width.
    double viewportWidth() const {
        auto v = prim::cast<prim::Number>(view->webViewConstants().objectForKey("viewport-width"));
        return v ? v->doubleValue() : -1;
    }
    // Shows a message, then lays the view out once its body is measured.
    void showMessage(const std::string& body = "Hello there.") {
        auto context = contextWithBody(body);
        context->load(true);
        view->setLoadingContext(context);
        // ASSERT_TRUE returns from the function it stands in, so showMessage has to stay void. The
        // layout must come after this wait, as it needs the measured height to place things.
        ASSERT_TRUE(runUntil([&] { return view->contentHeight() > 0; }));
        view->layoutIfNeeded();
    }
    // Declared before the view and therefore destroyed after it: the view is given only the
    // address of the delegate.
    RecordingDelegate delegate;
    MFMessageContentViewRef view;
    std::shared_ptr<MFMessageContentViewGeometry> geometry;
};

TEST_F(ContentGeometryViewTest, PaddingFollowsTheMarginsAndTheFooterAndUpdatesCoalesce) {
    // The update caused by creating the view and setting its margins is let through first;
    // otherwise the flag would already be up before the frame changes below.
    ASSERT_TRUE(runUntil([&] { return !geometry->paddingConstantsNeedUpdate(); }));
    EXPECT_EQ(viewportWidth(), 390);
    // The search starts after the top value, which depends on the font's line height. The rest is
    // right 16, bottom 21 without a footer, left 16.
    EXPECT_NE(padding().find(" 16px 21px 16px"), std::string::npos) << padding();
    // Many frame changes in one turn: one update, at the next turn.
    for (double w : {300.0, 320.0, 350.5}) view->setFrame({0, 0, w, 600});
    EXPECT_TRUE(geometry->paddingConstantsNeedUpdate());
    // Still the old width, as the run loop has not turned since the frames were set. Once it has,
    // the last frame counts: 350.5 gives 350.
    EXPECT_EQ(viewportWidth(), 390);
    ASSERT_TRUE(runUntil([&] { return !geometry->paddingConstantsNeedUpdate(); }));
    EXPECT_EQ(viewportWidth(), 350);
    // The footer: 0 below the body at once; off again, 21.
    view->setShowMessageFooter(true);
    // No run loop turn lies between the setter and this check, so the footer must not wait for the
    // coalesced update that frame changes use.
    EXPECT_NE(padding().find(" 16px 0px 16px"), std::string::npos) << padding();
    view->setShowMessageFooter(false);
    EXPECT_NE(padding().find(" 16px 21px 16px"), std::string::npos) << padding();
}

TEST_F(ContentGeometryViewTest, GenerousMarginsNarrowThePageAndMoveItRight) {
    view->setFrame({0, 0, 1000, 600});
    view->setLayoutMargins({0, 40, 0, 40});
    view->setDisplayMetrics(MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(
        tv::TVTraitCollection::traitCollectionWithUserInterfaceIdiom(tv::TVUserInterfaceIdiom::Pad), {0, 40, 0, 40}));
    // Frame, margins and display metrics have all been changed by now, and the stored constants
    // are right only after the deferred update.
    ASSERT_TRUE(runUntil([&] { return !geometry->paddingConstantsNeedUpdate(); }));
    // The page gets the narrowed width, 1000 - 40 - 40 = 920, not the full width of the frame.
    EXPECT_EQ(viewportWidth(), 920);
    EXPECT_EQ(geometry->obscuredInsets(), (tv::TVEdgeInsets{0, 40, 0, 40}));
    EXPECT_EQ(geometry->scrollView()->contentInset().left, 40);
    // The top value is cut off, since it varies with the font. The sides are 0 because the 40
    // points are already taken up by the obscured insets; having both would indent the text twice.
    EXPECT_EQ(padding().substr(padding().find(' ')), " 0px 21px 0px");
    EXPECT_EQ(geometry->pageFrame(*view).minX(), 40);
    EXPECT_EQ(geometry->pageFrame(*view).width(), 920);
}

TEST_F(ContentGeometryViewTest, ThreeStyleSheetsAreLoadedAndTheDefaultOneLeavesTheSidesToThePadding) {
    // Fatal on purpose: the lines below index into the list.
    ASSERT_EQ(geometry->userStyleSheets().size(), 3u);
    EXPECT_NE(geometry->userStyleSheets()[0].find("margin-left: 0"), std::string::npos);
    EXPECT_EQ(geometry->userStyleSheets()[1], MFMessageContentViewGeometry::attachmentsStyleSheet());
    // The bundle's "attachments" style sheet, read once.
    EXPECT_NE(geometry->userStyleSheets()[1].find("_CorvexShowQuotedContentButton"), std::string::npos);
    // Built with the same function as the view should use, from the margins set in SetUp, so this
    // checks the choice of margins and layout and not the wording.
    EXPECT_EQ(geometry->userStyleSheets()[2], MFStyleSheetWithPaddingUseWideLayout({0, 16, 0, 16}, false));
}

TEST_F(ContentGeometryViewTest, ATextSizeChangeSetsTheMinimumFontSizeTheReadableMarginsAndReloads) {
    // Reloads are counted from here, since creating the view may have caused some already.
    const auto reloads = geometry->styleSheetReloadCount();
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityLarge);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(compose::MFFontMetricCacheInvalidationNotification);
    // Checked straight after the post, without turning the run loop: the observer has to act
    // within the notification. The category is set before posting so that the new size is in place
    // when it does.
    EXPECT_EQ(geometry->styleSheetReloadCount(), reloads + 1);
    // The margins from SetUp give way to the calculator's result for the view's width of 390. The
    // expected value is computed, so the test holds no number that depends on the font.
    EXPECT_EQ(view->layoutMargins(), MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsets(
                                         390, {}, view->safeAreaInsets()));
    // The same size again changes no minimum: no reload.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(compose::MFFontMetricCacheInvalidationNotification);
    EXPECT_EQ(geometry->styleSheetReloadCount(), reloads + 1);
    // Back to a normal size: minimum 0, reloaded.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(compose::MFFontMetricCacheInvalidationNotification);
    EXPECT_EQ(geometry->styleSheetReloadCount(), reloads + 2);
}

TEST_F(ContentGeometryViewTest, DarkerSystemColoursReloadTheStyleSheetsAndAGoneViewHearsNothing) {
    const auto reloads = geometry->styleSheetReloadCount();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.postNotificationName(tv::TVAccessibilityDarkerSystemColorsStatusDidChangeNotification);
    EXPECT_EQ(geometry->styleSheetReloadCount(), reloads + 1);
    const auto observers = center.observerCount();
    // The fixture still holds the geometry object, so the drop by two shows that the observers end
    // with the view and do not wait for the geometry to go.
    view.reset();
    EXPECT_EQ(center.observerCount(), observers - 2);
    // No expectation follows: the post must simply get by without reaching the destroyed view.
    center.postNotificationName(tv::TVAccessibilityDarkerSystemColorsStatusDidChangeNotification);
}

TEST_F(ContentGeometryViewTest, TheHeaderSitsAboveTheBackgroundAndTheInsetFollowsIt) {
    // Set before the message is shown, so that the layout at the end of showMessage already takes
    // the header into account.
    view->headerView()->setHeaderBlocks({MFMessageHeaderViewBlock::make<TallBlock>({0, 0, 390, 60})});
    showMessage();
    const double header = view->headerHeight();
    ASSERT_GT(header, 0);
    EXPECT_EQ(view->backgroundView()->frame(), (tv::TVRect{0, header, 390, 600 - header}));
    // The background starts at the exact header height, but the inset is rounded up. The offset is
    // its negative, which puts the top of the content just below the header: a height of 60.5
    // would give 61 and -61.
    EXPECT_EQ(geometry->scrollView()->contentInset().top, std::ceil(header));
    EXPECT_EQ(geometry->scrollView()->contentOffset().y, -std::ceil(header));
}

TEST_F(ContentGeometryViewTest, WhileZoomingNoInsetsChangeAndTheHeightIsReportedOnceAtTheEnd) {
    view->headerView()->setHeaderBlocks({MFMessageHeaderViewBlock::make<TallBlock>({0, 0, 390, 30})});
    showMessage();
    // Loading has reported heights of its own; only those from the zoom on are to be counted.
    delegate.heights.clear();
    const auto insetsBefore = geometry->scrollView()->contentInset();
    ASSERT_TRUE(geometry->viewForZoomingInScrollView(*view));
    // The scroll view's callbacks are called by hand, as no gesture is there to cause them. Their
    // order matters: begin stores and widens the insets, end puts them back and lets the held-back
    // height report out.
    geometry->scrollViewWillBeginZooming(*view);
    EXPECT_EQ(delegate.zoomBegins, 1);
    EXPECT_TRUE(geometry->suppressContentSizeNotifications());
    const auto zoomingInsets = geometry->scrollView()->contentInset();
    EXPECT_GT(zoomingInsets.top, insetsBefore.top);
    // A taller header while zooming: the insets stay, nothing is reported.
    view->headerView()->setHeaderBlocks({MFMessageHeaderViewBlock::make<TallBlock>({0, 0, 390, 60})});
    view->layoutIfNeeded();
    EXPECT_GT(view->headerHeight(), 0);
    EXPECT_EQ(geometry->scrollView()->contentInset(), zoomingInsets);
    EXPECT_TRUE(delegate.heights.empty());
    // The header follows the content up while zooming.
    geometry->scrollView()->setZoomState_(true, false);
    geometry->scrollView()->setContentOffset({0, 10});
    geometry->scrollViewDidZoom(*view, *geometry->scrollView());
    // At rest the offset is minus the rounded header height, so the distance scrolled from there
    // is 10 plus that height. With a header of 60 this is 70, and the header view sits at -70.
    EXPECT_EQ(geometry->headerZoomOffset(), 10 + std::ceil(view->headerHeight()));
    EXPECT_EQ(view->headerView()->frame().minY(), -geometry->headerZoomOffset());
    geometry->scrollView()->setZoomState_(false, false);
    geometry->scrollViewDidEndZoomingAtScale(*view, 1);
    ASSERT_EQ(delegate.zoomEnds.size(), 1u);
    // The delegate gets the offset measured from the rest position, that is with the top inset
    // added, and not the raw 10.
    EXPECT_EQ(delegate.zoomEnds[0].y, 10 + insetsBefore.top);
    EXPECT_EQ(geometry->scrollView()->contentInset(), insetsBefore);
    EXPECT_EQ(delegate.heights.size(), 1u);
    EXPECT_EQ(view->headerView()->frame().minY(), 0);
    EXPECT_FALSE(geometry->suppressContentSizeNotifications());
}

TEST_F(ContentGeometryViewTest, TheFirstPaintZoomsOutToShowAllContentUnlessTurnedOff) {
    // The scales are set before the message so that there is room to zoom out: with a minimum of 1
    // the first paint would have nothing to change.
    geometry->scrollView()->setMinimumZoomScale(0.5);
    geometry->scrollView()->setZoomScale(1);
    showMessage();
    ASSERT_TRUE(runUntil([&] { return view->hasVisibleContent(); }));
    EXPECT_EQ(geometry->scrollView()->zoomScale(), 0.5);
    // Back to 1, or the second half would start at 0.5, where the first paint left it, and could
    // not tell whether zooming was skipped.
    geometry->scrollView()->setZoomScale(1);
    view->setInitiallyZoomsToShowAllContent(false);
    showMessage("Another body.");
    ASSERT_TRUE(runUntil([&] { return view->hasVisibleContent(); }));
    EXPECT_EQ(geometry->scrollView()->zoomScale(), 1);
}

TEST_F(ContentGeometryViewTest, ZoomingIsRefusedWhileLoadingOrWhenDisabled) {
    view->showDelayedProgressUI();
    EXPECT_FALSE(geometry->viewForZoomingInScrollView(*view));
    EXPECT_FALSE(geometry->scrollView()->isPinchEnabled());
    view->setLoadingIndicatorVisible(false);
    // The pinch gesture is enabled again during layout, so hiding the indicator has to be followed
    // by one before the check.
    view->layoutIfNeeded();
    EXPECT_TRUE(geometry->scrollView()->isPinchEnabled()) << "back once the loading view is gone";
    view->setZoomEnabled(false);
    EXPECT_FALSE(geometry->viewForZoomingInScrollView(*view));
    view->setZoomEnabled(true);
    EXPECT_TRUE(geometry->viewForZoomingInScrollView(*view));
}

TEST_F(ContentGeometryViewTest, SuppressedScrollingStaysOffAtScaleOneAndComesBackWhenLifted) {
    view->setSuppressesScrolling(true);
    auto& scroll = *geometry->scrollView();
    scroll.setZoomScale(1);
    // Whether scrolling is allowed is decided here from the current scale. Suppression holds at
    // scale 1; at 2 the content is larger than the view and the user must be able to move around
    // in it.
    geometry->scrollViewDidZoom(*view, scroll);
    EXPECT_FALSE(scroll.isScrollEnabled());
    scroll.setZoomScale(2);
    geometry->scrollViewDidZoom(*view, scroll);
    EXPECT_TRUE(scroll.isScrollEnabled());
    scroll.setZoomScale(1);
    geometry->scrollViewDidZoom(*view, scroll);
    // Scrolling is off again at this point, so the check after it shows that lifting the
    // suppression is enough, with no further zoom callback.
    view->setSuppressesScrolling(false);
    EXPECT_TRUE(scroll.isScrollEnabled());
}

TEST_F(ContentGeometryViewTest, ThePreviousSnapshotShowsUntilTheNewMessagePaints) {
    auto snapshot = std::make_shared<tv::TVView>(tv::TVRect{0, 5, 200, 100});
    view->setPreviousContentSnapshot(snapshot);
    ASSERT_TRUE(geometry->previousContentSnapshotWrapperView());
    EXPECT_EQ(geometry->previousContentSnapshotWrapperView()->superview().get(), geometry->scrollView().get());
    // The left margin of 16 is added to the x position of 0; y and size are kept. A later margin
    // change moves the snapshot at once, as the next check sees it without a layout.
    EXPECT_EQ(snapshot->frame(), (tv::TVRect{16, 5, 200, 100}));
    view->setLayoutMargins({0, 20, 0, 20});
    EXPECT_EQ(snapshot->frame().minX(), 20);
    // The same snapshot again changes nothing; the first paint takes it away.
    view->setPreviousContentSnapshot(snapshot);
    showMessage();
    ASSERT_TRUE(runUntil([&] { return !geometry->previousContentSnapshot(); }));
    // The wrapper object outlives the snapshot and is only taken out of the scroll view, so it can
    // still be asked for its superview.
    EXPECT_FALSE(geometry->previousContentSnapshotWrapperView()->superview());
    EXPECT_FALSE(snapshot->superview());
}

TEST_F(ContentGeometryViewTest, AResizeSnapshotCoversTheViewUntilTheResizeEnds) {
    showMessage();
    view->prepareContentViewForResizingWithSnapshotRect({0, 0, 390, 300});
    // Kept in a pointer of its own, because the geometry drops its reference in endResizing while
    // the wrapper is still on screen.
    const auto wrapper = geometry->resizingWrapperView();
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->superview().get(), geometry->scrollView().get());
    EXPECT_EQ(wrapper->frame(), view->bounds());
    ASSERT_TRUE(wrapper->snapshotView());
    EXPECT_EQ(wrapper->snapshotView()->frame().minX(), 16);  // inset by the margins
    view->endResizing();
    EXPECT_FALSE(geometry->resizingWrapperView());
    // The wrapper leaves the scroll view later than the geometry forgets it, hence the wait.
    ASSERT_TRUE(runUntil([&] { return !wrapper->superview(); }));
    view->endResizing();  // nothing without a wrapper
}

TEST_F(ContentGeometryViewTest, TheSnapshotImageIsCutAtTheViewsHeight) {
    // Low enough that header and body together do not fit; the check after showMessage confirms
    // this, for a short message would make the cut invisible.
    view->setFrame({0, 0, 390, 120});
    view->headerView()->setHeaderBlocks({MFMessageHeaderViewBlock::make<TallBlock>({0, 0, 390, 60})});
    std::string body;
    for (int i = 0; i < 40; ++i) body += "A line of a long message.\r\n";
    showMessage(body);
    ASSERT_GT(view->headerHeight() + view->contentHeight(), 120);
    std::shared_ptr<tv::TVImage> image;
    // The picture arrives through the completion, which writes to a local variable by reference,
    // so the test has to wait for it before the variable goes out of scope.
    view->generateSnapshotImageWithCompletion([&](std::shared_ptr<tv::TVImage> i) { image = std::move(i); });
    ASSERT_TRUE(runUntil([&] { return image != nullptr; }));
    EXPECT_EQ(image->size(), (tv::TVSize{390, 120}));
}

TEST_F(ContentGeometryViewTest, TheSnapshotImageIsTheHeaderOverTheBody) {
    auto info = MFMessageHeaderViewBlock::make<MFMessageHeaderMessageInfoBlock>({0, 0, 390, 44});
    view->headerView()->setHeaderBlocks({info});
    showMessage("A body of a few words that is drawn under the header.");
    std::shared_ptr<tv::TVImage> image;
    // Kept apart from the image so that a completion with a null image is noticed at once by the
    // cast below, instead of as a timeout.
    bool called = false;
    view->generateSnapshotImageWithCompletion([&](std::shared_ptr<tv::TVImage> i) {
        image = std::move(i);
        called = true;
    });
    ASSERT_TRUE(runUntil([&] { return called; }));
    auto snapshot = std::dynamic_pointer_cast<MFMessageSnapshotImage>(image);
    ASSERT_TRUE(snapshot);
    // View sizes are in points, the PNG's in pixels: at a scale of 2 the width of 390 becomes 780.
    // The height can have a fraction, so it is rounded rather than cut.
    const double scale = tv::TVScreen::mainScreen().scale();
    EXPECT_EQ(snapshot->size().width, 390);
    EXPECT_EQ(snapshot->size().height, view->headerHeight() + view->contentHeight());
    const auto header = pngHeader(snapshot->pngPath());
    EXPECT_EQ(header.width, static_cast<uint32_t>(390 * scale));
    EXPECT_EQ(header.height, static_cast<uint32_t>(std::lround(snapshot->size().height * scale)));
    EXPECT_EQ(header.colourType, 2);  // RGB: opaque
    // Looks only at pixel rows below the header, starting 4 further down to stay off its edge, so
    // ink found there comes from the body. The stream is held by a temporary that lives to the end
    // of the whole expression, long enough for the iterators reading from it.
    EXPECT_GT(tv::TVPNGInkInRows(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(snapshot->pngPath(), std::fstream::binary)), {}),
                                 static_cast<int>(view->headerHeight() * scale) + 4, static_cast<int>(header.height) - 1, 60),
              0);
    // Kept for a look.
    const auto kept = paths::resolve("message-snapshot.png");
    // Overwriting is needed for repeated runs, since copy_file would otherwise throw when the file
    // is already there.
    std::filesystem::copy_file(snapshot->pngPath(), kept, std::filesystem::copy_options::overwrite_existing);
    std::printf("message snapshot: %s\n", kept.c_str());
}

} // namespace
} // namespace tessel::quillon
