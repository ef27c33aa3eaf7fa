// A scroll view's own pinch: two fingers zoom the content within the
// view's range about the point between them, and the delegate hears the
// zoom begin, change and end; without a range, a view for zooming or the
// pinch turned on, nothing zooms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::tv {
namespace {

class ZoomLog : public TVScrollViewDelegate {
public:
    std::shared_ptr<TVView> viewForZoomingInScrollView(TVScrollView&) override { return zoomed; }
    void scrollViewWillBeginZoomingWithView(TVScrollView& s, TVView* v) override {
        log.push_back("begin " + std::to_string(s.isZooming()));
        EXPECT_EQ(v, zoomed.get());
    }
    void scrollViewDidZoom(TVScrollView& s) override { scales.push_back(s.zoomScale()); }
    void scrollViewDidEndZoomingWithViewAtScale(TVScrollView& s, TVView* v, double scale) override {
        log.push_back("end " + std::to_string(s.isZooming()) + " " + std::to_string(scale));
        EXPECT_EQ(v, zoomed.get());
    }
    std::shared_ptr<TVView> zoomed = std::make_shared<TVView>();
    std::vector<std::string> log;
    std::vector<double> scales;
};

struct Zoomable {
    Zoomable() {
        runloop::RunLoop::setMainThread();
        window = std::make_shared<TVWindow>(TVRect(0, 0, 320, 480));
        scroll = std::make_shared<TVScrollView>(TVRect(0, 0, 320, 480));
        scroll->setContentSize({320, 480});
        scroll->setScrollDelegate(delegate);
        window->addSubview(scroll);
        window->makeKeyAndVisible();
        inject = std::make_unique<TVEventInjector>(window);
    }
    // Two fingers 100 points apart, the second moved on until they are
    // `spread` apart.
    void pinch(double spread) {
        auto a = inject->touchDown({100, 200});
        auto b = inject->touchDown({200, 200});
        inject->touchMove(b, {100 + spread, 200});
        inject->touchUp(a);
        inject->touchUp(b);
        inject->flush();
    }
    std::shared_ptr<ZoomLog> delegate = std::make_shared<ZoomLog>();
    std::shared_ptr<TVWindow> window;
    std::shared_ptr<TVScrollView> scroll;
    std::unique_ptr<TVEventInjector> inject;
};

TEST(ScrollViewZoomingTest, TwoFingersZoomTheContentAboutThePointBetweenThem) {
    Zoomable z;
    z.scroll->setMaximumZoomScale(3);
    ASSERT_TRUE(z.scroll->pinchGestureRecognizer());
    z.pinch(200);
    EXPECT_DOUBLE_EQ(z.scroll->zoomScale(), 2);
    EXPECT_EQ(z.delegate->log, (std::vector<std::string>{"begin 1", "end 0 2.000000"}));
    ASSERT_FALSE(z.delegate->scales.empty());
    EXPECT_DOUBLE_EQ(z.delegate->scales.back(), 2);
    EXPECT_DOUBLE_EQ(z.scroll->contentSize().width, 640);
    EXPECT_DOUBLE_EQ(z.scroll->contentSize().height, 960);
    // (200, 200) of the content, between the fingers and now at (400, 400),
    // is still under them.
    EXPECT_DOUBLE_EQ(z.scroll->contentOffset().x, 200);
    EXPECT_DOUBLE_EQ(z.scroll->contentOffset().y, 200);
    // Further apart than the range allows: the scale stops at its maximum,
    // measured from where the last zoom left it.
    z.delegate->log.clear();
    z.pinch(400);
    EXPECT_DOUBLE_EQ(z.scroll->zoomScale(), 3);
    EXPECT_DOUBLE_EQ(z.scroll->contentSize().width, 960);
    // Together again: back to the minimum, the content at its own size.
    z.pinch(10);
    EXPECT_DOUBLE_EQ(z.scroll->zoomScale(), 1);
    EXPECT_DOUBLE_EQ(z.scroll->contentSize().width, 320);
}

TEST(ScrollViewZoomingTest, NothingZoomsWithoutARangeAViewForZoomingOrThePinch) {
    struct Case {
        const char* what;
        double maximum;
        bool viewForZooming, pinchEnabled;
    } const cases[] = {
        {"a single scale", 1, true, true},
        {"no view for zooming", 3, false, true},
        {"the pinch turned off", 3, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Zoomable z;
        z.scroll->setMaximumZoomScale(c.maximum);
        if (!c.viewForZooming) z.delegate->zoomed.reset();
        z.scroll->setPinchEnabled(c.pinchEnabled);
        z.pinch(200);
        EXPECT_DOUBLE_EQ(z.scroll->zoomScale(), 1);
        EXPECT_TRUE(z.delegate->log.empty());
        EXPECT_DOUBLE_EQ(z.scroll->contentSize().width, 320);
    }
    Zoomable z;
    EXPECT_FALSE(z.scroll->pinchGestureRecognizer()) << "no range, no pinch";
}

} // namespace
} // namespace tessel::tv
