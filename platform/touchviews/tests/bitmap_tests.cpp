// Bitmaps drawn from view trees, their PNG files, and what views draw for
// shadows, gradients and partly rounded corners, checked on the pixels.
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/touchviews/tv_activity_indicator_view.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_text_field.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_shape_layer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessel::tv {
namespace {

// Compares all four channels, alpha included, so a clear pixel does not pass for opaque black; the
// where text names the probe that failed.
void expectColorNear(const TVColor& actual, const TVColor& expected, double tolerance, const std::string& where) {
    EXPECT_NEAR(actual.red, expected.red, tolerance) << where;
    EXPECT_NEAR(actual.green, expected.green, tolerance) << where;
    EXPECT_NEAR(actual.blue, expected.blue, tolerance) << where;
    EXPECT_NEAR(actual.alpha, expected.alpha, tolerance) << where;
}

// A 40 x 30 point card: red, with a blue square at (10, 5) and a half
// transparent green strip along the bottom.
std::shared_ptr<TVView> sampleTree() {
    auto root = TVView::create(TVRect{0, 0, 40, 30});
    root->setBackgroundColor(TVColor::redColor());
    auto square = TVView::create(TVRect{10, 5, 10, 10});
    square->setBackgroundColor(TVColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1));
    root->addSubview(square);
    auto strip = TVView::create(TVRect{0, 25, 40, 5});
    strip->setBackgroundColor(TVColor::colorWithRedGreenBlueAlpha(0, 1, 0, 0.5));
    root->addSubview(strip);
    return root;
}

// Draws the 40 x 30 point card at scale 2 and checks the size, the scale and one pixel from each
// area.
TEST(Bitmap, ASnapshotHoldsTheTreesPixelsAtItsScale) {
    auto tree = sampleTree();
    auto image = TVBitmapImageOfView(*tree, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 80);
    EXPECT_EQ(image->pixelHeight(), 60);
    // 80 pixels of 4 bytes are the least a row can take; padding may make it longer.
    EXPECT_GE(image->bytesPerRow(), 320u);
    EXPECT_DOUBLE_EQ(image->scale(), 2);
    // The size is in points: 40 wide and 40 * 60 / 80 = 30 high.
    EXPECT_EQ(image->size(), (TVSize{40, 40.0 * 60 / 80}));
    // Probes are in pixels, twice the points: (30, 20) is point (15, 10) in the square, and (70,
    // 58) is point (35, 29) on the strip, where half green over red gives (0.5, 0.5, 0), opaque.
    // Column 80 is one past the last and reads as clear.
    const struct {
        int x, y;
        TVColor color;
    } probes[] = {
        {2, 2, TVColor::redColor()},
        {30, 20, TVColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1)},
        {70, 58, TVColor::colorWithRedGreenBlueAlpha(0.5, 0.5, 0, 1)},
        {80, 0, TVColor::clearColor()}, // outside
    };
    for (const auto& p : probes)
        expectColorNear(image->pixelColor(p.x, p.y), p.color, 0.01, std::to_string(p.x) + "," + std::to_string(p.y));
    // A view without width has no pixels to hold, so no image comes back.
    EXPECT_FALSE(TVBitmapImageOfView(*TVView::create(TVRect{0, 0, 0, 10}), 2));
}

// The rows of a PNG's image data each start with their filter type.
std::vector<int> rowFilters(const std::string& png, int width, int height) {
    std::string idat;
    // Chunks follow the 8-byte signature. Each has a 4-byte big-endian length, a 4-byte type, its
    // data and a 4-byte checksum, so 12 bytes is the smallest and the step to the next is 12 +
    // len.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                             uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        // Image data may be split over several IDAT chunks, which form one zlib stream only when
        // joined.
        if (png.compare(at + 4, 4, "IDAT") == 0) idat += png.substr(at + 8, len);
        at += 12 + len;
    }
    // One filter byte and 4 bytes a pixel for each row: 30 rows of 161 bytes, 4830 in all, for the
    // 40 x 30 card.
    std::vector<unsigned char> raw(size_t(height) * (size_t(width) * 4 + 1));
    uLongf rawLen = raw.size();
    // A stream that does not unpack gives an empty list, which cannot equal the expected 30 zeros.
    if (uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK) return {};
    std::vector<int> filters;
    for (int y = 0; y < height; ++y) filters.push_back(raw[size_t(y) * (size_t(width) * 4 + 1)]);
    return filters;
}

TEST(Bitmap, PNGRoundTripKeepsThePixelsAndWritesNoRowFilters) {
    auto image = TVBitmapImageOfView(*sampleTree(), 1);
    ASSERT_TRUE(image);
    const std::string png = TVBitmapPNGData(*image);
    ASSERT_FALSE(png.empty());
    // Filter type 0 leaves a row's bytes as they are; all 30 rows must have it.
    EXPECT_EQ(rowFilters(png, 40, 30), std::vector<int>(30, 0));
    auto size = TVPNGDataSize(png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 40u);
    EXPECT_EQ(size->height, 30u);

    // The scale is the caller's, 3 here although the picture was drawn at 1. The limit of 1200
    // pixels is met exactly and still passes.
    auto back = TVBitmapFromPNGData(png, 3, 40 * 30);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelWidth(), 40);
    EXPECT_DOUBLE_EQ(back->scale(), 3);
    // The steps touch all three colours: (0, 0) is red, (18, 7) lies in the square and (0, 28) on
    // the strip.
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 9)
            expectColorNear(back->pixelColor(x, y), image->pixelColor(x, y), 0.01,
                            std::to_string(x) + "," + std::to_string(y));
}

TEST(Bitmap, DamagedOrOversizedPNGsAreRefused) {
    const std::string png = TVBitmapPNGData(*TVBitmapImageOfView(*sampleTree(), 1));
    // 33 bytes are the signature and the whole header chunk, so that case has a valid size but no
    // picture data. The last case is sound but allowed 1199 pixels, one fewer than it has.
    const struct {
        const char* name;
        std::string bytes;
        uint64_t maxPixels;
    } cases[] = {
        {"empty", "", 1u << 20},
        {"not a PNG", "GIF89a and then some bytes that are no picture", 1u << 20},
        {"header only", png.substr(0, 33), 1u << 20},
        {"truncated data", png.substr(0, png.size() / 2), 1u << 20},
        {"more pixels than allowed", png, 40 * 30 - 1},
    };
    for (const auto& c : cases) EXPECT_FALSE(TVBitmapFromPNGData(c.bytes, 1, c.maxPixels)) << c.name;
    // The same bytes pass at 1200 pixels, so it was the limit that refused them above.
    EXPECT_TRUE(TVBitmapFromPNGData(png, 1, 40 * 30));
}

TEST(Bitmap, FilesAreWrittenWithoutFollowingALinkAndReadBack) {
    // The process id keeps runs that go on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("tv-bitmap-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto image = TVBitmapImageOfView(*sampleTree(), 1);
    ASSERT_TRUE(TVWriteBitmapPNG(*image, dir / "a.png"));
    auto back = TVBitmapFromPNGFile(dir / "a.png", 2, 1u << 20);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelHeight(), 30);
    // A link is neither read through nor written through.
    std::filesystem::create_symlink(dir / "a.png", dir / "link.png");
    // The link leads to a picture that was just read without trouble, so the refusal is about the
    // link and not the content.
    EXPECT_FALSE(TVBitmapFromPNGFile(dir / "link.png", 2, 1u << 20));
    // This link dangles, so a write that went through it would create elsewhere.png. The write has
    // to fail instead, and the check after it shows that no target appeared.
    std::filesystem::create_symlink(dir / "elsewhere.png", dir / "a.png.tmp");
    EXPECT_FALSE(TVWriteBitmapPNG(*image, dir / "a.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.png"));
    // The last argument caps the file's size. Signature and header alone take 33 bytes, so 10 is
    // too few for any PNG, while the pixel limit leaves ample room.
    EXPECT_FALSE(TVBitmapFromPNGFile(dir / "a.png", 2, 1u << 20, 10)) << "bigger than allowed";
    std::filesystem::remove_all(dir);
}

TEST(Bitmap, ABitmapImageDrawsItsPixelsInViewsAndInTheSVG) {
    auto picture = TVBitmapImageOfView(*sampleTree(), 1);
    auto host = TVView::create(TVRect{0, 0, 80, 60});
    host->setBackgroundColor(TVColor::whiteColor());
    struct ImageView : TVView {
        using TVView::TVView;
        // Must be set before the view is drawn, since drawContent dereferences it.
        TVImagePtr image;
        void drawContent(TVGraphics& g) const override { g.image(*image, bounds(), TVColor::blackColor()); }
    };
    auto view = TVView::create<ImageView>(TVRect{0, 0, 80, 60});
    view->image = picture;
    host->addSubview(view);
    auto drawn = TVBitmapImageOfView(*host, 1);
    // The 40 x 30 picture fills 80 x 60, so it is doubled: (30, 20) shows its pixel (15, 10) in
    // the blue square, and (4, 4) shows (2, 2), which is red.
    expectColorNear(drawn->pixelColor(30, 20), TVColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1), 0.02, "scaled square");
    expectColorNear(drawn->pixelColor(4, 4), TVColor::redColor(), 0.02, "card");
    const std::string svg = TVViewTreeSVG(*host);
    // The picture travels inside the SVG as a data URL, so the SVG needs no second file.
    EXPECT_NE(svg.find("href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
}

TEST(Bitmap, ShadowsGradientsAndPartlyRoundedCornersAreDrawn) {
    auto root = TVView::create(TVRect{0, 0, 100, 100});
    root->setBackgroundColor(TVColor::whiteColor());
    auto card = TVView::create(TVRect{30, 30, 40, 40});
    card->setBackgroundColor(TVColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1));
    card->setCornerRadius(15);
    // Only the top corners are rounded, which puts round and square corners of one card side by
    // side.
    card->setMaskedCorners(TVRectCornerTopLeft | TVRectCornerTopRight);
    card->setShadowOpacity(1);
    card->setShadowRadius(10);
    // Without an offset the shadow spreads evenly, so the probes to the left of the card stand for
    // any side.
    card->setShadowOffset({0, 0});
    root->addSubview(card);
    struct Gradient : TVView {
        using TVView::TVView;
        void drawContent(TVGraphics& g) const override {
            g.linearGradient(bounds(), {{0, TVColor::blackColor()}, {1, TVColor::whiteColor()}}, {0, 0},
                             {bounds().width(), 0});
        }
    };
    root->addSubview(TVView::create<Gradient>(TVRect{0, 0, 100, 10}));
    auto image = TVBitmapImageOfView(*root, 1);
    ASSERT_TRUE(image);
    // Rounded top corners show the shadow behind them; the square bottom
    // corners are the card's blue.
    const TVColor topCorner = image->pixelColor(31, 31);
    // Pixel (31, 31) is inside the card's frame but about 19 points from the corner's arc centre
    // at (45, 45), beyond the radius of 15. Equal red and blue mean grey; the card itself would
    // have red 0 and blue 1.
    EXPECT_NEAR(topCorner.red, topCorner.blue, 0.02) << "grey shadow, not the card";
    EXPECT_LT(topCorner.red, 0.97) << "shadow, not the white page";
    expectColorNear(image->pixelColor(31, 68), TVColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1), 0.02, "bottom corner");
    // The shadow fades out with distance from the card.
    const double near = image->pixelColor(27, 50).red, far = image->pixelColor(21, 50).red;
    // The probes are 3 and 9 points left of the card's edge at 30. On a white page less shadow
    // means more red.
    EXPECT_LT(near, far);
    // 25 points from the card the page is white again.
    EXPECT_GT(image->pixelColor(5, 50).red, 0.98);
    // The gradient runs from black to white.
    EXPECT_LT(image->pixelColor(2, 5).red, 0.1);
    // The gradient spans the full 100 points, so column 50 is half way from black to white.
    EXPECT_NEAR(image->pixelColor(50, 5).red, 0.5, 0.05);
    EXPECT_GT(image->pixelColor(98, 5).red, 0.9);

    const std::string svg = TVViewTreeSVG(*root);
    // One SVG element for each feature: the blur for the shadow, the gradient, and a path for the
    // card, since an SVG rect cannot round only some of its corners.
    for (const char* part : {"<feGaussianBlur", "<linearGradient", "<path d=\"M"})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
}

// Builds a fresh tree for each transform and tells card from page by a dark or light pixel. The
// probes are points that the untransformed card, 20 to 80 by 30 to 70, would answer differently,
// or that lie close to an expected edge.
TEST(Bitmap, ViewTransformsAreDrawnAboutTheViewsCentre) {
    auto make = [](const TVTransform3D& t) {
        auto root = TVView::create(TVRect{0, 0, 100, 100});
        root->setBackgroundColor(TVColor::whiteColor());
        auto card = TVView::create(TVRect{20, 30, 60, 40});
        card->setBackgroundColor(TVColor::blackColor());
        card->setTransform3D(t);
        root->addSubview(card);
        return root;
    };
    auto ink = [](const TVBitmapImage& image, int x, int y) { return image.pixelColor(x, y).red < 0.5; };
    // Half size: the card keeps its centre (50, 50) and covers 35...65 x 40...60.
    auto half = TVBitmapImageOfView(*make(TVTransform3D::makeScale(0.5, 0.5)), 1);
    EXPECT_TRUE(ink(*half, 50, 50));
    // Inside the card at full size, but outside it at half size.
    EXPECT_FALSE(ink(*half, 25, 50));
    // One point inside the left and top edges; the next probe is two points outside them.
    EXPECT_TRUE(ink(*half, 36, 41));
    EXPECT_FALSE(ink(*half, 33, 38));
    // A quarter turn stands it upright: 30 wide, 60 high.
    auto turned = TVBitmapImageOfView(*make(TVTransform3D::makeRotation(M_PI / 2, 0, 0, 1)), 1);
    // The turned card covers x from 30 to 70 and y from 20 to 80. (50, 24) is above where the card
    // was, and (25, 50) was inside it before the turn.
    EXPECT_TRUE(ink(*turned, 50, 24));
    EXPECT_FALSE(ink(*turned, 25, 50));
    // Tilted back in perspective, as the card overview shows cards: shorter,
    // still centred.
    TVTransform3D perspective;
    perspective.m[2][3] = -1.0 / 500;
    // The perspective comes after the rotation because it works on depth, which the flat card gets
    // only by being tilted.
    auto tilted = TVBitmapImageOfView(*make(TVTransform3D::makeRotation(-M_PI / 3, 1, 0, 0).concat(perspective)), 1);
    EXPECT_TRUE(ink(*tilted, 50, 50));
    // A 60 degree tilt halves the 20 points above the centre, so the top edge moves from 30 to
    // about 40 and leaves 33 blank.
    EXPECT_FALSE(ink(*tilted, 50, 33)) << "the top edge comes down";
    // The middle row lies on the tilt axis at depth 0, so it keeps its full width from 20 to 80.
    EXPECT_TRUE(ink(*tilted, 22, 50));
    const std::string svg = TVViewTreeSVG(*make(TVTransform3D::makeScale(0.5, 0.5)));
    // Scaling about (50, 50) needs a shift of 50 - 0.5 * 50 = 25 on both axes.
    EXPECT_NE(svg.find("<g transform=\"matrix(0.5 0 0 0.5 25 25)\">"), std::string::npos) << svg;
    // A transform that flattens the card to a line draws nothing.
    auto flat = TVBitmapImageOfView(*make(TVTransform3D::makeScale(1, 0)), 1);
    // The centre stays put under any scale, so it is where a remnant of the card would show.
    EXPECT_FALSE(ink(*flat, 50, 50));
}


// An alert's card is rounded, and a hairline parts its text from each of
// its buttons.
TEST(Bitmap, AlertCardHasRoundCornersAndLinesAboveItsButtons) {
    auto alert = TVAlertController::alertControllerWithTitleMessagePreferredStyle("Diagnostics", "Finished.",
                                                                                 TVAlertControllerStyle::Alert);
    alert->addAction(TVAlertAction::actionWithTitleStyleHandler("Again", TVAlertActionStyle::Default, nullptr));
    alert->addAction(TVAlertAction::actionWithTitleStyleHandler("Done", TVAlertActionStyle::Cancel, nullptr));
    auto root = alert->view();
    // Frames are read below, so the layout has to run first.
    root->layoutIfNeeded();
    ASSERT_FALSE(root->subviews().empty());
    auto card = root->subviews().front();
    const TVRect c = card->frame();
    std::vector<TVRect> buttons;
    for (const auto& v : card->subviews())
        if (v->dumpText() == "Again" || v->dumpText() == "Done") buttons.push_back(v->frame());
    // The probes below depend on both button frames, so the test stops here if either was not
    // found by its text.
    ASSERT_EQ(buttons.size(), 2u);
    auto image = TVBitmapImageOfView(*root, 2);
    ASSERT_TRUE(image);
    // Takes points measured from the card's top left corner and doubles them into pixels, as the
    // image is drawn at scale 2.
    auto at = [&](double x, double y) { return image->pixelColor(int((c.minX() + x) * 2), int((c.minY() + y) * 2)); };
    const TVColor white = TVColor::whiteColor();
    // The card's middle is white; its very corner is the dimmed screen.
    expectColorNear(at(c.width() / 2, 8), white, 0.01, "card");
    // Half a point in from the corner is inside the card's frame but outside its rounding, so the
    // dark backdrop shows. The bottom right corner is checked the same way.
    EXPECT_LT(at(0.5, 0.5).red, 0.5) << "corner";
    EXPECT_LT(at(c.width() - 0.5, c.height() - 0.5).red, 0.5) << "corner";
    for (const auto& b : buttons) {
        // A tenth of a point below the button's top edge catches the hairline. 3 points down,
        // which is 6 pixels, the card must be white again.
        const TVColor line = at(b.midX() / 2, b.minY() + 0.1);
        EXPECT_LT(line.red, 0.95) << "a hairline over the button at " << b.minY();
        expectColorNear(at(b.midX() / 2, b.minY() + 3), white, 0.01, "the button below its line");
    }
}


// A rounded-rect field draws its box inside a row-tall frame; a plain one
// draws nothing there.
TEST(Bitmap, RoundedRectTextFieldDrawsItsBox) {
    // Both styles are probed at the same pixel, so the plain field shows that the edge comes from
    // the border style and not from the field itself.
    for (auto style : {TVTextBorderStyle::None, TVTextBorderStyle::RoundedRect}) {
        auto root = TVView::create(TVRect{0, 0, 200, 44});
        root->setBackgroundColor(TVColor::whiteColor());
        auto field = std::make_shared<TVTextField>();
        field->setFrame({0, 0, 200, 44});
        field->setBorderStyle(style);
        root->addSubview(field);
        auto image = TVBitmapImageOfView(*root, 2);
        ASSERT_TRUE(image);
        // Pixel (200, 11) is 100 points across, the middle of the field, and 5.5 points down.
        const TVColor edge = image->pixelColor(200, 2 * 5 + 1); // the box's top edge, 5 points down
        if (style == TVTextBorderStyle::RoundedRect)
            EXPECT_LT(edge.red, 0.95) << "the box's edge";
        else
            expectColorNear(edge, TVColor::whiteColor(), 0.01, "no box");
    }
}

// A spinner that runs shows its spokes in its style's colour, the leading
// one at twelve o'clock the strongest; its centre stays clear.
TEST(Bitmap, AnAnimatingSpinnerDrawsItsSpokes) {
    // Dark spokes on white and light ones on black, at two sizes, go through the same checks.
    struct Case {
        TVActivityIndicatorViewStyle style;
        TVColor background;
        double side;
    } cases[] = {
        {TVActivityIndicatorViewStyle::Gray, TVColor::whiteColor(), 20},
        {TVActivityIndicatorViewStyle::WhiteLarge, TVColor::blackColor(), 37},
    };
    for (const auto& c : cases) {
        auto root = TVView::create(TVRect{0, 0, 60, 60});
        root->setBackgroundColor(c.background);
        auto spinner = std::make_shared<TVActivityIndicatorView>(c.style);
        spinner->setFrame({10, 10, c.side, c.side});
        root->addSubview(spinner);
        // Drawn before it starts and again after, from the same tree, so the only difference is
        // that it runs.
        auto stopped = TVBitmapImageOfView(*root, 2);
        spinner->startAnimating();
        auto running = TVBitmapImageOfView(*root, 2);
        ASSERT_TRUE(stopped && running);
        // The centre in pixels: 2 * (10 + 10) = 40 for the 20 point spinner and 2 * (10 + 18.5) =
        // 57 for the 37 point one. The frame is square with equal offsets, so cx serves for y as
        // well.
        const double cx = 2 * (10 + c.side / 2);
        // 15% and 85% of the side fall on the top and bottom spokes: rows 26 and 54 for the small
        // spinner, 31 and 82 for the large one.
        const int top = int(2 * (10 + c.side * 0.15)); // on the leading spoke
        const int bottom = int(2 * (10 + c.side * 0.85));
        expectColorNear(stopped->pixelColor(int(cx), top), c.background, 0.01, "hidden while stopped");
        // The distance from the background ignores direction, because spokes lower the red on
        // white and raise it on black.
        const double lead = std::abs(running->pixelColor(int(cx), top).red - c.background.red);
        const double trail = std::abs(running->pixelColor(int(cx), bottom).red - c.background.red);
        EXPECT_GT(lead, 0.4) << "the leading spoke";
        EXPECT_GT(trail, 0.05) << "the spoke opposite";
        EXPECT_GT(lead, trail) << "the spokes fade behind the leading one";
        expectColorNear(running->pixelColor(int(cx), int(cx)), c.background, 0.01, "the centre");
    }
}

} // namespace
} // namespace tessel::tv
