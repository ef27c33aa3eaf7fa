// Content modes: where drawn content sits in bounds of another size, for
// labels, image views and snapshots.
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_snapshot_view.h"
#include "platform/touchviews/tv_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tessel::tv;

namespace {

using Mode = TVViewContentMode;

// Aspect modes use one scale for both sides and centre the result. For 40 by 20 in 100 by 60 the
// ratios are 2.5 and 3: fitting takes 2.5, giving 100 by 50 with y = 20 + (60 - 50) / 2 = 25, and
// filling takes 3, giving 120 by 60 with x = 10 - (120 - 100) / 2 = 0. The other placements keep
// the size and align to an edge, so a 140 wide content at the right edge starts at 110 - 140 =
// -30.
TEST(ContentMode, EachModePlacesContentOfItsSizeInTheBounds) {
    const TVRect bounds{10, 20, 100, 60};
    struct Case {
        Mode mode;
        TVSize size;
        TVRect rect;
    } cases[] = {
        {Mode::ScaleToFill, {40, 20}, bounds},
        {Mode::Redraw, {40, 20}, bounds},
        {Mode::ScaleAspectFit, {40, 20}, {10, 25, 100, 50}},
        {Mode::ScaleAspectFill, {40, 20}, {0, 20, 120, 60}},
        {Mode::Center, {40, 20}, {40, 40, 40, 20}},
        {Mode::Top, {40, 20}, {40, 20, 40, 20}},
        {Mode::Bottom, {40, 20}, {40, 60, 40, 20}},
        {Mode::Left, {40, 20}, {10, 40, 40, 20}},
        {Mode::Right, {40, 20}, {70, 40, 40, 20}},
        {Mode::TopLeft, {40, 20}, {10, 20, 40, 20}},
        {Mode::TopRight, {40, 20}, {70, 20, 40, 20}},
        {Mode::BottomLeft, {40, 20}, {10, 60, 40, 20}},
        {Mode::BottomRight, {40, 20}, {70, 60, 40, 20}},
        // Larger than the bounds: it overhangs them from the same corner.
        {Mode::TopRight, {140, 20}, {-30, 20, 140, 20}},
        // A side below 0 is the bounds' own.
        {Mode::TopRight, {40, -1}, {70, 20, 40, 60}},
        // Nothing to scale keeps the bounds.
        {Mode::ScaleAspectFit, {0, 20}, bounds},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TVContentModeRect(c.mode, c.size, bounds), c.rect) << int(c.mode) << " " << c.size.width;
        // Relies on the order of the enumeration: modes from Center onwards keep the content's
        // size and those before it do not. A mode added on the wrong side of Center breaks this
        // check.
        EXPECT_EQ(TVContentModeKeepsSize(c.mode), int(c.mode) >= int(Mode::Center)) << int(c.mode);
    }
}

// The baseline origins of the texts drawn.
std::vector<TVPoint> textOrigins(const TVView& root) {
    std::vector<TVPoint> origins;
    // Kept in a local so that the recorded operations stay alive for the whole loop, even if ops()
    // returns a reference into the graphics.
    const TVGraphics graphics = TVDrawViewTree(root);
    for (const auto& op : graphics.ops())
        if (op.kind == TVDrawOp::Kind::Text) origins.push_back(op.from);
    return origins;
}

TEST(ContentMode, ALabelKeepsItsTextAtTheModesCornerAndRedrawsItCentredOtherwise) {
    auto root = std::make_shared<TVView>(TVRect{0, 0, 300, 100});
    auto label = std::make_shared<TVLabel>(TVRect{20, 10, 200, 60});
    label->setFont(TVFont::systemFontOfSize(15));
    label->setText("Lunch");
    root->addSubview(label);
    const TVFont font = label->font();
    // Rounded up to a whole point, as the label does when it places its text, so the right-aligned
    // cases start at 220 - width.
    const double width = std::ceil(font.widthOfText("Lunch"));
    // Label top, plus half of the height left over, plus the ascent down to the baseline. With a
    // line height of 18 this would be 10 + 21 = 31 plus the ascender.
    const double centredBaseline = 10 + (60 - font.lineHeight()) / 2 + font.ascender();
    struct Case {
        Mode mode;
        TVPoint origin;
    } cases[] = {
        {Mode::Redraw, {20, centredBaseline}},
        {Mode::ScaleToFill, {20, centredBaseline}},
        {Mode::TopLeft, {20, 10 + font.ascender()}},
        {Mode::TopRight, {220 - width, 10 + font.ascender()}},
        {Mode::BottomRight, {220 - width, 70 - font.lineHeight() + font.ascender()}},
        {Mode::Center, {20 + (200 - width) / 2, centredBaseline}},
    };
    for (const auto& c : cases) {
        label->setContentMode(c.mode);
        const auto origins = textOrigins(*root);
        // Stops the test before origins[0] is read if nothing was drawn.
        ASSERT_EQ(origins.size(), 1u) << int(c.mode);
        EXPECT_NEAR(origins[0].x, c.origin.x, 1e-6) << int(c.mode);
        EXPECT_NEAR(origins[0].y, c.origin.y, 1e-6) << int(c.mode);
    }

    // Text wider than the label is cut to it and stays inside it.
    label->setText("A subject far too long for the two hundred points of this label");
    label->setContentMode(Mode::TopRight);
    const auto origins = textOrigins(*root);
    ASSERT_EQ(origins.size(), 1u);
    // The drawn line is shorter than the text that was set, so the right edge has to be measured
    // from the cut line.
    const auto lines = label->linesToDraw();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(origins[0].x, 20);
    // A whole point of tolerance, because a width rounded up can leave the text's real right edge
    // just short of 220.
    EXPECT_NEAR(origins[0].x + font.widthOfText(lines[0]), 220, 1);
}

// An image that draws a filled rectangle where it is put.
class BoxImage : public TVImage {
public:
    BoxImage() : TVImage("box", {30, 20}) {}
    // Fills exactly the rectangle it is handed, so the recorded fill shows where the image view
    // decided to put the image.
    bool drawInGraphics(TVGraphics& graphics, const TVRect& rect, const TVColor&) const override {
        graphics.fillRect(rect, TVColor::redColor());
        return true;
    }
};

// The image is 30 by 20 in a view of 100 by 80. Centred, it starts at (100 - 30) / 2 = 35 and (80
// - 20) / 2 = 30. Fitted, the smaller ratio 100 / 30 wins, giving a height of about 66.67 and a
// top margin of about 6.67.
TEST(ContentMode, AnImageViewDrawsItsImageWhereTheModePutsIt) {
    auto view = std::make_shared<TVImageView>(std::make_shared<BoxImage>());
    view->setFrame({0, 0, 100, 80});
    struct Case {
        Mode mode;
        TVRect rect;
    } cases[] = {
        {Mode::ScaleToFill, {0, 0, 100, 80}},
        {Mode::Center, {35, 30, 30, 20}},
        {Mode::TopRight, {70, 0, 30, 20}},
        {Mode::BottomLeft, {0, 60, 30, 20}},
        {Mode::ScaleAspectFit, {0, 6.666666666666667, 100, 66.66666666666667}},
    };
    for (const auto& c : cases) {
        view->setContentMode(c.mode);
        const auto ops = TVDrawViewTree(*view).ops();
        // The view has no background colour set, so the image's fill is the single operation
        // expected.
        ASSERT_EQ(ops.size(), 1u) << int(c.mode);
        EXPECT_NEAR(ops[0].rect.minX(), c.rect.minX(), 1e-9) << int(c.mode);
        EXPECT_NEAR(ops[0].rect.minY(), c.rect.minY(), 1e-9) << int(c.mode);
        EXPECT_NEAR(ops[0].rect.width(), c.rect.width(), 1e-9) << int(c.mode);
        EXPECT_NEAR(ops[0].rect.height(), c.rect.height(), 1e-9) << int(c.mode);
    }
}

TEST(ContentMode, ASnapshotStretchedOrMovedByItsMode) {
    auto view = std::make_shared<TVView>(TVRect{0, 0, 200, 80});
    view->setBackgroundColor(TVColor::redColor());
    // The source view is never added to the root below, so the red fills found there come from the
    // snapshot's recording.
    auto snapshot = TVSnapshotView::snapshotOfViewAfterScreenUpdates(*view, false);
    EXPECT_EQ(snapshot->recordedSize(), (TVSize{200, 80}));
    EXPECT_EQ(snapshot->contentMode(), Mode::TopLeft) << "a snapshot keeps its size unless told";
    auto root = std::make_shared<TVView>(TVRect{0, 0, 500, 300});
    root->addSubview(snapshot);
    snapshot->setFrame({10, 20, 400, 160});
    // Draws the tree again on each call, so it reflects the content mode set just before.
    auto fills = [&] {
        std::vector<TVRect> rects;
        const TVGraphics graphics = TVDrawViewTree(*root);
        for (const auto& op : graphics.ops())
            if (op.kind == TVDrawOp::Kind::Fill) rects.push_back(op.rect);
        return rects;
    };
    EXPECT_EQ(fills(), std::vector<TVRect>{TVRect(10, 20, 200, 80)});
    // The recording keeps its 200 by 80 size and moves to the far corner of the 400 by 160 frame:
    // x = 10 + 400 - 200 = 210 and y = 20 + 160 - 80 = 100.
    snapshot->setContentMode(Mode::BottomRight);
    EXPECT_EQ(fills(), std::vector<TVRect>{TVRect(210, 100, 200, 80)});
    // Scaled: the recording is drawn through a map onto the whole frame.
    snapshot->setContentMode(Mode::ScaleToFill);
    const auto ops = TVDrawViewTree(*root).ops();
    ASSERT_EQ(ops.size(), 3u);
    ASSERT_EQ(ops[0].kind, TVDrawOp::Kind::PushTransform);
    const double* m = ops[0].matrix;
    // This rectangle is in the recording's own coordinates, so its corners are checked after going
    // through the matrix, where m[0] and m[3] scale and m[4] and m[5] shift. They must land on the
    // frame's edges, 10 to 410 across and 20 to 180 down.
    const TVRect r = ops[1].rect;
    EXPECT_DOUBLE_EQ(m[0] * r.minX() + m[4], 10);
    EXPECT_DOUBLE_EQ(m[3] * r.minY() + m[5], 20);
    EXPECT_DOUBLE_EQ(m[0] * r.maxX() + m[4], 410);
    EXPECT_DOUBLE_EQ(m[3] * r.maxY() + m[5], 180);
    // The push has to be matched by a pop, or the scale would carry over to whatever is drawn
    // next.
    EXPECT_EQ(ops[2].kind, TVDrawOp::Kind::PopTransform);
}

} // namespace
