#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_date_label.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"
#include "platform/touchviews/tests/core_support.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>

#include <cstring>
#include <vector>

#include <chrono>

using namespace tessel::tv;
using tessel::runloop::RunLoop;
using namespace std::chrono_literals;

namespace {

class CountingView : public TVView {
public:
    using TVView::TVView;
    std::string className() const override { return "CountingView"; }
    void layoutSubviews() override {
        if (journal) journal->add(name + ".layoutSubviews");
        if (onLayout) onLayout();
    }
    tvtest::Journal* journal = nullptr;
    std::string name;
    std::function<void()> onLayout;
};

TEST(TVViewGeometryTest, FrameBoundsAndCenterStayConsistent) {
    auto v = std::make_shared<TVView>(TVRect{10, 20, 100, 50});
    EXPECT_EQ(v->center(), (TVPoint{60, 45}));
    EXPECT_EQ(v->bounds(), (TVRect{0, 0, 100, 50}));
    v->setCenter({100, 100});
    EXPECT_EQ(v->frame(), (TVRect{50, 75, 100, 50}));
    v->setBounds({5, 5, 40, 20});
    EXPECT_EQ(v->frame(), (TVRect{80, 90, 40, 20}));
    EXPECT_EQ(v->center(), (TVPoint{100, 100}));
}

TEST(TVViewGeometryTest, ConvertsPointsThroughScrolledSuperviews) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    auto a = std::make_shared<TVView>(TVRect{10, 100, 300, 300});
    auto b = std::make_shared<TVView>(TVRect{20, 30, 50, 50});
    window->addSubview(a);
    a->addSubview(b);
    a->setBounds({0, 40, 300, 300}); // scrolled down by 40
    EXPECT_EQ(b->convertPointToView({1, 2}, nullptr), (TVPoint{31, 92}));
    EXPECT_EQ(b->convertPointFromView({31, 92}, nullptr), (TVPoint{1, 2}));
    EXPECT_EQ(a->convertPointFromView({0, 0}, b.get()), (TVPoint{20, 30}));
}

struct AutoresizeCase {
    const char* name;
    uint32_t mask;
    TVRect before;
    TVRect after; // superview grows from 200x100 to 300x160
};

TEST(TVViewGeometryTest, AutoresizingSpreadsTheChangeOverFlexibleParts) {
    const AutoresizeCase cases[] = {
        {"none", TVViewAutoresizingNone, {10, 10, 50, 20}, {10, 10, 50, 20}},
        {"width", TVViewAutoresizingFlexibleWidth, {10, 10, 50, 20}, {10, 10, 150, 20}},
        {"width+height", TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight, {0, 0, 200, 100}, {0, 0, 300, 160}},
        {"left margin", TVViewAutoresizingFlexibleLeftMargin, {150, 0, 50, 20}, {250, 0, 50, 20}},
        {"both margins", TVViewAutoresizingFlexibleLeftMargin | TVViewAutoresizingFlexibleRightMargin, {50, 0, 100, 20}, {100, 0, 100, 20}},
        {"bottom margin", TVViewAutoresizingFlexibleBottomMargin, {0, 10, 20, 20}, {0, 10, 20, 20}},
        {"top margin", TVViewAutoresizingFlexibleTopMargin, {0, 70, 20, 30}, {0, 130, 20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = std::make_shared<TVView>(TVRect{0, 0, 200, 100});
        auto child = std::make_shared<TVView>(c.before);
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame({0, 0, 300, 160});
        EXPECT_EQ(child->frame(), c.after) << describe(child->frame());
    }
}

TEST(TVViewHierarchyTest, MovesBetweenSuperviewsAndRefusesLoops) {
    auto a = std::make_shared<TVView>();
    auto b = std::make_shared<TVView>();
    auto c = std::make_shared<TVView>();
    a->addSubview(b);
    b->addSubview(c);
    a->addSubview(c); // moves, no duplicate
    EXPECT_EQ(b->subviews().size(), 0u);
    ASSERT_EQ(a->subviews().size(), 2u);
    EXPECT_EQ(c->superview(), a);
    c->addSubview(a); // a is c's ancestor: refused
    EXPECT_TRUE(c->subviews().empty());
    EXPECT_EQ(a->superview(), nullptr);
    a->addSubview(a);
    EXPECT_EQ(a->subviews().size(), 2u);
    a->insertSubviewBelowSubview(c, b.get());
    EXPECT_EQ(a->subviews().front(), c);
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_EQ(a->subviews().size(), 1u);
}

TEST(TVViewLayoutTest, SetNeedsLayoutCoalescesIntoOnePassOnTheRunLoop) {
    tvtest::Journal j;
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 300, 300});
    auto parent = std::make_shared<CountingView>(TVRect{0, 0, 300, 300});
    auto child = std::make_shared<CountingView>(TVRect{0, 0, 100, 100});
    parent->journal = child->journal = &j;
    parent->name = "parent";
    child->name = "child";
    parent->addSubview(child);
    window->addSubview(parent);
    window->makeKeyAndVisible(); // lays out what is pending
    j.take();
    child->setNeedsLayout();
    parent->setNeedsLayout();
    child->setNeedsLayout();
    EXPECT_TRUE(j.lines.empty()) << "layout must wait for the run loop";
    RunLoop::main().runUntil([&] { return !parent->needsLayout() && !child->needsLayout(); }, 2s);
    EXPECT_EQ(j.take(), (std::vector<std::string>{"parent.layoutSubviews", "child.layoutSubviews"}));
    RunLoop::main().runInMode(tessel::runloop::kDefaultMode, 50ms);
    EXPECT_TRUE(j.lines.empty()) << "a second pass with nothing pending";
}

TEST(TVViewLayoutTest, LayoutIfNeededRunsNowTopDownAndOnlyWhereNeeded) {
    tvtest::Journal j;
    auto parent = std::make_shared<CountingView>(TVRect{0, 0, 300, 300});
    auto child = std::make_shared<CountingView>(TVRect{0, 0, 100, 100});
    auto other = std::make_shared<CountingView>(TVRect{0, 0, 100, 100});
    parent->journal = child->journal = other->journal = &j;
    parent->name = "parent";
    child->name = "child";
    other->name = "other";
    parent->addSubview(child);
    parent->addSubview(other);
    // A layout that resizes a subview lays that one out in the same pass.
    parent->onLayout = [&] { child->setFrame({0, 0, 150, 150}); };
    child->layoutIfNeeded(); // from the topmost view that needs it
    EXPECT_EQ(j.take(), (std::vector<std::string>{"parent.layoutSubviews", "child.layoutSubviews", "other.layoutSubviews"}));
    child->layoutIfNeeded();
    EXPECT_TRUE(j.lines.empty());
    parent->onLayout = nullptr;
    other->setNeedsLayout();
    parent->layoutIfNeeded();
    EXPECT_EQ(j.take(), (std::vector<std::string>{"other.layoutSubviews"}));
    child->setFrame({0, 0, 150, 150}); // same size: nothing to do
    EXPECT_FALSE(child->needsLayout());
}

TEST(TVViewLayoutTest, ControllerHooksBracketItsViewsLayout) {
    tvtest::Journal j;
    auto vc = std::make_shared<tvtest::RecordingController>("vc", j);
    vc->logLayout = true;
    auto view = std::make_shared<CountingView>(TVRect{0, 0, 10, 10});
    view->journal = &j;
    view->name = "view";
    vc->setView(view);
    view->layoutIfNeeded();
    EXPECT_EQ(j.take(), (std::vector<std::string>{"vc.viewWillLayoutSubviews", "view.layoutSubviews",
                                                  "vc.viewDidLayoutSubviews"}));
}

TEST(TVViewHitTestTest, FindsTheFrontmostVisibleInteractiveView) {
    auto root = std::make_shared<TVWindow>(TVRect{0, 0, 200, 200});
    auto back = std::make_shared<TVView>(TVRect{0, 0, 100, 100});
    auto front = std::make_shared<TVView>(TVRect{50, 50, 100, 100});
    auto inner = std::make_shared<TVView>(TVRect{10, 10, 20, 20});
    root->addSubview(back);
    root->addSubview(front);
    front->addSubview(inner);
    EXPECT_EQ(root->hitTest({60, 60}, nullptr), nullptr) << "a hidden window takes no touches";
    root->makeKeyAndVisible();
    EXPECT_EQ(root->hitTest({55, 55}, nullptr), front);
    EXPECT_EQ(root->hitTest({65, 65}, nullptr), inner);
    EXPECT_EQ(root->hitTest({20, 20}, nullptr), back);
    front->setHidden(true);
    EXPECT_EQ(root->hitTest({65, 65}, nullptr), back);
    front->setHidden(false);
    front->setUserInteractionEnabled(false);
    EXPECT_EQ(root->hitTest({65, 65}, nullptr), back);
    front->setUserInteractionEnabled(true);
    front->setAlpha(0);
    EXPECT_EQ(root->hitTest({160, 160}, nullptr), root);
    EXPECT_EQ(root->hitTest({200, 0}, nullptr), nullptr); // right edge is outside
}

// A small screen: a window with a header label, an icon, a button and a
// hidden badge.
std::shared_ptr<TVWindow> smallTree() {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 320, 200});
    auto header = std::make_shared<TVLabel>(TVRect{10, 10, 300, 20});
    header->setText("Inbox <3 & \"you\"");
    auto icon = std::make_shared<TVImageView>(TVImage::imageNamed("envelope", {16, 16}));
    icon->setFrame({10, 40, 24, 24});
    auto card = std::make_shared<TVView>(TVRect{40, 40, 200, 100});
    card->setBackgroundColor(TVColor::whiteColor());
    card->setAlpha(0.5);
    auto button = TVButton::buttonWithType(TVButtonType::System);
    button->setTitleForState("Send", TVControlStateNormal);
    button->setFrame({10, 60, 80, 30});
    auto badge = std::make_shared<TVLabel>(TVRect{150, 5, 40, 20});
    badge->setText("3");
    badge->setHidden(true);
    window->addSubview(header);
    window->addSubview(icon);
    window->addSubview(card);
    card->addSubview(button);
    card->addSubview(badge);
    window->makeKeyAndVisible();
    return window;
}

TEST(TVViewDumpTest, DumpsOneLinePerViewWithFramesStateAndText) {
    auto window = smallTree();
    EXPECT_EQ(TVViewTreeDump(*window),
              "TVWindow frame={{0, 0}, {320, 200}}\n"
              "  TVLabel frame={{10, 10}, {300, 20}} text=\"Inbox <3 & \\\"you\\\"\"\n"
              "  TVImageView frame={{10, 40}, {24, 24}} text=\"image=envelope\"\n"
              "  TVView frame={{40, 40}, {200, 100}} alpha=0.5\n"
              "    TVButton frame={{10, 60}, {80, 30}} text=\"Send\"\n"
              "    TVLabel frame={{150, 5}, {40, 20}} hidden text=\"3\"\n");
    auto label = std::make_shared<TVLabel>(TVRect{0, 0, 1.25, 2});
    label->setText("two\nlines\x01");
    EXPECT_EQ(TVViewTreeDump(*label), "TVLabel frame={{0, 0}, {1.25, 2}} text=\"two\\nlines\\x01\"\n");
}

TEST(TVViewDumpTest, SvgDrawsVisibleViewsInWindowCoordinatesAndEscapesText) {
    auto window = smallTree();
    EXPECT_EQ(TVViewTreeSVG(*window),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"200\" viewBox=\"0 0 320 200\">\n"
              "  <g data-class=\"TVWindow\">\n"
              "    <rect x=\"0\" y=\"0\" width=\"320\" height=\"200\" fill=\"none\" stroke=\"#999999\" stroke-width=\"0.5\"/>\n"
              "    <g data-class=\"TVLabel\">\n"
              "      <rect x=\"10\" y=\"10\" width=\"300\" height=\"20\" fill=\"none\" stroke=\"#999999\" stroke-width=\"0.5\"/>\n"
              "      <text x=\"12\" y=\"24\" font-family=\"sans-serif\" font-size=\"12\">Inbox &lt;3 &amp; &quot;you&quot;</text>\n"
              "    </g>\n"
              "    <g data-class=\"TVImageView\">\n"
              "      <rect x=\"10\" y=\"40\" width=\"24\" height=\"24\" fill=\"none\" stroke=\"#999999\" stroke-width=\"0.5\"/>\n"
              "      <rect x=\"14\" y=\"44\" width=\"16\" height=\"16\" fill=\"#dddddd\" stroke=\"#666666\" stroke-width=\"0.5\"/>\n"
              "      <path d=\"M14 44 L30 60 M30 44 L14 60\" stroke=\"#666666\" stroke-width=\"0.5\"/>\n"
              "      <title>envelope</title>\n"
              "    </g>\n"
              "    <g data-class=\"TVView\" opacity=\"0.5\">\n"
              "      <rect x=\"40\" y=\"40\" width=\"200\" height=\"100\" fill=\"#ffffff\" stroke=\"#999999\" stroke-width=\"0.5\"/>\n"
              "      <g data-class=\"TVButton\">\n"
              "        <rect x=\"50\" y=\"100\" width=\"80\" height=\"30\" fill=\"none\" stroke=\"#999999\" stroke-width=\"0.5\"/>\n"
              "        <text x=\"52\" y=\"114\" font-family=\"sans-serif\" font-size=\"12\">Send</text>\n"
              "      </g>\n"
              "    </g>\n"
              "  </g>\n"
              "</svg>\n");
}

TEST(TVViewDumpTest, WritesTheSvgUnderTheRootOnly) {
    auto window = smallTree();
    ASSERT_TRUE(TVWriteViewTreeSVG(*window, "screens/inbox.svg"));
    EXPECT_EQ(tessel::testing::readFile(tessel::testing::testRoot() / "screens/inbox.svg"), TVViewTreeSVG(*window));
    EXPECT_FALSE(TVWriteViewTreeSVG(*window, "../outside.svg"));
    EXPECT_FALSE(TVWriteViewTreeSVG(*window, "/tmp/outside.svg"));
}

} // namespace

namespace {

struct StackCase {
    const char* name;
    TVLayoutConstraintAxis axis;
    TVStackViewAlignment alignment;
    TVStackViewDistribution distribution;
    std::vector<TVRect> frames; // of a 30x12 label and a 20x20 view (a hidden label between takes no room)
};

TEST(TVStackViewTest, ArrangesShownSubviewsAlongTheAxis) {
    using A = TVStackViewAlignment;
    using D = TVStackViewDistribution;
    const StackCase cases[] = {
        {"row fill", TVLayoutConstraintAxis::Horizontal, A::Fill, D::Fill, {{0, 0, 30, 40}, {35, 0, 65, 40}}},
        {"row centre", TVLayoutConstraintAxis::Horizontal, A::Center, D::Fill, {{0, 14, 30, 12}, {35, 10, 65, 20}}},
        {"row equal", TVLayoutConstraintAxis::Horizontal, A::Leading, D::FillEqually, {{0, 0, 47.5, 12}, {52.5, 0, 47.5, 20}}},
        {"column trailing", TVLayoutConstraintAxis::Vertical, A::Trailing, D::EqualSpacing, {{70, 0, 30, 12}, {80, 17, 20, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stack = std::make_shared<TVStackView>(TVRect{0, 0, 100, 40});
        stack->setAxis(c.axis);
        stack->setAlignment(c.alignment);
        stack->setDistribution(c.distribution);
        stack->setSpacing(5);
        auto label = std::make_shared<TVLabel>();
        label->setFont(TVFont::systemFontOfSize(10)); // "abcdef": 6 x 5 wide, 12 high
        label->setText("abcdef");
        auto hidden = std::make_shared<TVLabel>();
        hidden->setText("gone");
        hidden->setHidden(true);
        auto box = std::make_shared<TVView>(TVRect{0, 0, 20, 20});
        stack->addArrangedSubview(label);
        stack->addArrangedSubview(hidden);
        stack->addArrangedSubview(box);
        stack->layoutIfNeeded();
        EXPECT_EQ(label->frame(), c.frames[0]) << describe(label->frame());
        EXPECT_EQ(box->frame(), c.frames[1]) << describe(box->frame());
    }
}

TEST(TVSwitchTest, TapTogglesAndReportsValueChanged) {
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 200, 200});
    window->makeKeyAndVisible();
    auto sw = std::make_shared<TVSwitch>(TVRect{10, 10, 51, 31});
    window->addSubview(sw);
    int changes = 0;
    sw->addTargetActionForControlEvents([&](TVControl&, const TVEvent*) { ++changes; }, TVControlEventValueChanged);
    TVEventInjector inject(window);
    inject.tap({20, 20});
    inject.flush();
    EXPECT_TRUE(sw->isOn());
    inject.tap({20, 20});
    inject.tap({150, 150});
    inject.flush();
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(TVViewTreeDump(*sw), "TVSwitch frame={{10, 10}, {51, 31}} text=\"off\"\n");
}

// The PNG read back: its size and the colour of one pixel (0xRRGGBB).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF; }
};

Picture readPng(const std::string& png) {
    struct Reader {
        const std::string* bytes;
        size_t at;
    } reader{&png, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    Picture p;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        p.width = cairo_image_surface_get_width(surface);
        p.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                uint32_t v;
                std::memcpy(&v, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
                p.pixels.push_back(v);
            }
    }
    cairo_surface_destroy(surface);
    return p;
}

TEST(TVViewDumpTest, PngDrawsTheSvgAtTheScreensScale) {
    auto window = smallTree();
    auto strip = std::make_shared<TVView>(TVRect{260, 150, 40, 30});
    strip->setBackgroundColor(TVColor::redColor());
    window->addSubview(strip);
    const Picture p = readPng(TVViewTreePNG(*window));
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 400);
    EXPECT_EQ(p.at(560, 330), 0xFF0000u) << "the red view, at twice its points";
    EXPECT_EQ(p.at(630, 10), 0xFFFFFFu) << "the page behind the views";
    // The header's text leaves dark pixels inside its label.
    bool inked = false;
    for (int y = 24; y < 56 && !inked; ++y)
        for (int x = 24; x < 200 && !inked; ++x) inked = (p.at(x, y) & 0xFF) < 0x80;
    EXPECT_TRUE(inked);
    EXPECT_EQ(readPng(TVViewTreePNG(*window, 1)).width, 320);
}

TEST(TVViewDumpTest, PngRefusesEmptyAndHugePicturesAndPathsOutsideTheRoot) {
    EXPECT_TRUE(TVViewTreePNG(TVView(TVRect{0, 0, 0, 10})).empty());
    EXPECT_TRUE(TVViewTreePNG(TVView(TVRect{0, 0, 5000, 10})).empty()) << "10,000 pixels at scale 2";
    EXPECT_TRUE(TVViewTreePNG(TVView(TVRect{0, 0, 10, 10}), 0).empty());
    auto window = smallTree();
    ASSERT_TRUE(TVWriteViewTreePNG(*window, "screens/inbox.png"));
    EXPECT_EQ(readPng(tessel::testing::readFile(tessel::testing::testRoot() / "screens/inbox.png")).width, 640);
    EXPECT_FALSE(TVWriteViewTreePNG(*window, "../outside.png"));
    EXPECT_FALSE(TVWriteViewTreePNG(*window, "/tmp/outside.png"));
}

} // namespace

TEST(TVViewDumpTest, FlatImagesAreFilledInTheirColourAndComposedOnesDrawTheirParts) {
    auto dot = TVImage::imageNamed("dot", {10, 10})->_flatImageWithColor(TVColor::colorWithWhiteAlpha(0, 0.2));
    auto ring = TVImage::imageNamed("ring", {20, 20})->_flatImageWithColor(TVColor::redColor());
    auto both = TVImage::imageWithParts("both", {20, 20}, {{ring, TVRect(0, 0, 20, 20)}, {dot, TVRect(5, 5, 10, 10)}});
    // The flipped copy keeps the colour and the parts.
    EXPECT_EQ(dot->imageWithHorizontallyFlippedOrientation()->tintColor(), dot->tintColor());
    EXPECT_EQ(both->imageWithHorizontallyFlippedOrientation()->parts().size(), 2u);
    auto view = std::make_shared<TVImageView>(both);
    view->setFrame(TVRect(0, 0, 40, 40));
    std::string svg = TVViewTreeSVG(*view);
    EXPECT_NE(svg.find("<ellipse cx=\"20\" cy=\"20\" rx=\"10\" ry=\"10\" fill=\"#ff0000\"/>\n"
                       "    <title>ring</title>\n"
                       "    <ellipse cx=\"20\" cy=\"20\" rx=\"5\" ry=\"5\" fill=\"#000000\" fill-opacity=\"0.2\"/>\n"
                       "    <title>dot</title>\n"
                       "    <title>both</title>\n"),
              std::string::npos)
        << svg;
}

TEST(TVDateLabelTest, TextsRelativeToNowAndRealWidths) {
    // 2026-06-10 12:00 UTC, seen from the reference date.
    const double now = 1781092800 - TVTimeIntervalSince1970OfReferenceDate;
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(TVDateLabel::relativeDateText(now - 3600, now), "11:00");
    EXPECT_EQ(TVDateLabel::relativeDateText(now - 86400, now), "Yesterday");
    EXPECT_EQ(TVDateLabel::relativeDateText(now - 3 * 86400, now), "Sunday");
    EXPECT_EQ(TVDateLabel::relativeDateText(now - 30 * 86400, now), "11/05/2026");
    // A date in the future is written out.
    EXPECT_EQ(TVDateLabel::relativeDateText(now + 2 * 86400, now), "12/06/2026");
    TVDateLabel::setNowProviderForTesting([now] { return now; });
    auto label = std::make_shared<TVDateLabel>();
    label->setFont(TVFont::systemFontOfSize(15));
    label->setTimeInterval(now - 60);
    EXPECT_EQ(label->text(), "11:59");
    EXPECT_DOUBLE_EQ(label->sizeThatFits({}).width, std::ceil(TVFont::systemFontOfSize(15).widthOfText("11:59")));
    TVDateLabel::setNowProviderForTesting(nullptr);
}
