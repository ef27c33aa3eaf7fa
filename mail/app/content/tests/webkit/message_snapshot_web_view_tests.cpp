// The geometry and snapshots of a message on real WebKit, on an Xvfb
// display of the program's own: the body text starts at the page padding
// (the header block's margin), a larger text size in accessibility sizes
// sets the page's minimum font size, and the snapshot generator gives a
// 320 x 400 picture of a message with its header and body (written out as a
// PNG to look at).
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "mail/app/content/mf_message_content_view_geometry.h"
#include "mail/app/content/mf_message_screenshot_generator.h"
#include "mail/app/content/mf_message_view_controller.h"
#include "platform/base/paths.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/runloop/runloop.h"
#include "mail/app/content/tests/webkit/web_view_test_support.h"
#include "platform/webkit/testing/xvfb_display.h"

namespace tessel::quillon {
namespace {

using webkit_tests::evaluate;
using webkit_tests::fixture;
using webkit_tests::runUntil;


// The leftmost column with dark (text) pixels in rows [top, bottom), in
// pixels; -1 when there is none.
int leftmostInk(const std::string& png, int top, int bottom) {
    auto* image = cairo_image_surface_create_from_png(png.c_str());
    int left = -1;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        for (int y = std::max(0, top); y < std::min(h, bottom); ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = data + y * stride + x * 4;
                // As the view shows it: the page's pixels (premultiplied) over
                // the white under the page, which leaves its background clear.
                const int white = 255 - p[3];
                if ((p[0] + p[1] + p[2] + 3 * white) / 3 < 160 && (left < 0 || x < left)) left = x;
            }
    }
    cairo_surface_destroy(image);
    return left;
}

class MessageGeometryWebKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::startWebKitTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) for WebKit";
    }
};

TEST_F(MessageGeometryWebKitTest, TheBodyTextStartsAtThePagePadding) {
    auto controller = std::make_shared<MFMessageViewController>();
    auto content = controller->messageContentView();
    content->setFrame({0, 0, 400, 600});
    content->setLayoutMargins({0, 16, 0, 16});
    content->layoutIfNeeded();
    ASSERT_TRUE(content->webView());
    auto context = std::make_shared<compose::MFMessageLoadingContext>(mail::MFMailMessage::messageWithRFC822Data(fixture("4-quoted.eml")));
    context->load(true);
    controller->setMessageLoadingContext(context);
    ASSERT_TRUE(runUntil([&] { return content->hasVisibleContent() && content->contentHeight() > 0; }));
    // The engine's own body margin is gone at the sides; the padding sheet's 16 stands.
    EXPECT_EQ(evaluate(content->webView(), "getComputedStyle(document.body).marginLeft"), "\"0px\"");
    EXPECT_EQ(evaluate(content->webView(), "getComputedStyle(document.body).paddingLeft"), "\"16px\"");
    EXPECT_EQ(content->webView()->userStyleSheetCount(), 3u);
    // A later measurement of the page takes the picture again: the newest
    // one with the text is what the view shows.
    std::string picture;
    int left = -1;
    EXPECT_TRUE(runUntil([&] {
        picture = content->bodyPictureView()->picturePath();
        left = picture.empty() ? -1 : leftmostInk(picture, 0, static_cast<int>(content->contentHeight()));
        return left >= 0;
    }));
    ASSERT_FALSE(picture.empty());
    EXPECT_GE(left, 16) << picture;
    EXPECT_LE(left, 19) << "the first letters start at the padding";
}

TEST_F(MessageGeometryWebKitTest, AnAccessibilityTextSizeSetsThePagesMinimumFontSize) {
    auto view = MFMessageContentView::create({0, 0, 320, 400});
    ASSERT_TRUE(view->webView());
    EXPECT_EQ(view->webView()->minimumFontSize(), 0);
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityExtraLarge);
    compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    const double body = tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Body).pointSize;
    EXPECT_EQ(view->webView()->minimumFontSize(), std::round(body));
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    EXPECT_EQ(view->webView()->minimumFontSize(), 0);
}

TEST_F(MessageGeometryWebKitTest, ThePickersConfigurationGivesAPictureOfHeaderAndBody) {
    auto generator = MFMessageScreenshotGenerator::create();
    MFMessageScreenshotConfiguration configuration;
    configuration.setSize({320, 400});
    configuration.setMargins({0, 16, 0, 16});
    std::shared_ptr<tv::TVImage> image;
    bool called = false;
    generator->generateScreenshotImageForMessage(mail::MFMailMessage::messageWithRFC822Data(fixture("4-quoted.eml")),
                                                 configuration, [&](std::shared_ptr<tv::TVImage> i, prim::Ref<prim::Error> e) {
                                                     EXPECT_FALSE(e);
                                                     image = std::move(i);
                                                     called = true;
                                                 });
    ASSERT_TRUE(runUntil([&] { return called; }, 120));
    auto snapshot = std::dynamic_pointer_cast<MFMessageSnapshotImage>(image);
    ASSERT_TRUE(snapshot);
    const auto& view = generator->contentView();
    EXPECT_EQ(snapshot->size().width, 320);
    EXPECT_EQ(snapshot->size().height, view->headerHeight() + view->contentHeight());
    const double scale = tv::TVScreen::mainScreen().scale();
    auto* png = cairo_image_surface_create_from_png(snapshot->pngPath().c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), static_cast<int>(320 * scale));
    cairo_surface_destroy(png);
    // Text in the header and in the body.
    const int header = static_cast<int>(view->headerHeight() * scale);
    // Both header blocks take their height: the participants above the date.
    ASSERT_EQ(view->headerView()->headerBlocks().size(), 2u);
    EXPECT_GT(view->headerView()->headerBlocks()[0]->frame().height(), 0);
    EXPECT_EQ(view->headerView()->headerBlocks()[1]->frame().minY(), view->headerView()->headerBlocks()[0]->frame().maxY());
    EXPECT_GE(leftmostInk(snapshot->pngPath(), 0, header), 0);
    EXPECT_GE(leftmostInk(snapshot->pngPath(), header + 2, static_cast<int>(snapshot->size().height * scale)), 0);
    const auto kept = paths::resolve("message-snapshot-320x400.png");
    std::filesystem::copy_file(snapshot->pngPath(), kept, std::filesystem::copy_options::overwrite_existing);
    if (const char* dir = std::getenv("QUILLON_KEEP_SNAPSHOT_DIR"))
        std::filesystem::copy_file(snapshot->pngPath(), std::filesystem::path(dir) / "message-snapshot-320x400.png",
                                   std::filesystem::copy_options::overwrite_existing);
}

} // namespace
} // namespace tessel::quillon
