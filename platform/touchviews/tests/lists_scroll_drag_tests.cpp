// A finger dragging a table's content: the offset follows it, the delegate
// hears the drag begin and end and a flick's end, a sideways move or short
// content leaves the touch alone, and the keyboard goes as the dismissal
// mode says.
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_text_field.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {
namespace {

class Rows : public TVTableViewDataSource, public TVTableViewDelegate {
public:
    int64_t count = 100;
    std::vector<std::string> events;
    int64_t tableViewNumberOfRowsInSection(TVTableView&, int64_t) override { return count; }
    TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView& tv, const TVIndexPath& p) override {
        return tv.dequeueReusableCellWithIdentifierForIndexPath("Cell", p);
    }
    void tableViewDidSelectRowAtIndexPath(TVTableView&, const TVIndexPath& p) override {
        events.push_back("select " + p.description());
    }
    void scrollViewWillBeginDragging(TVScrollView& v) override {
        events.push_back(std::string("begin") + (v.isDragging() ? " dragging" : ""));
    }
    void scrollViewDidEndDraggingWillDecelerate(TVScrollView& v, bool decelerate) override {
        events.push_back(std::string("end") + (decelerate ? " decelerate" : "") + (v.isDecelerating() ? " decelerating" : ""));
    }
    void scrollViewDidEndDecelerating(TVScrollView&) override { events.push_back("stopped"); }
};

class ScrollDragTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        const TVRect screen = TVScreen::mainScreen().bounds();
        window = std::make_shared<TVWindow>(screen);
        table = std::make_shared<TVTableView>(screen);
        table->setDataSource(rows);
        table->setDelegate(rows);
        table->registerClassForCellReuseIdentifier<TVTableViewCell>("Cell");
        window->addSubview(table);
        window->makeKeyAndVisible();
        table->reloadData();
        table->layoutIfNeeded();
        injector = std::make_unique<TVEventInjector>(window);
    }
    // A finger from `from` moving by `dy` in steps of `step` points, held
    // still before it lifts unless `flick`.
    void drag(TVPoint from, double dx, double dy, double step, bool flick = false) {
        auto& inject = *injector;
        auto t = inject.touchDown(from);
        const int n = int(std::max(std::abs(dx), std::abs(dy)) / step);
        for (int i = 1; i <= n; ++i) inject.touchMove(t, {from.x + dx * i / n, from.y + dy * i / n});
        if (!flick) inject.touchMove(t, {from.x + dx, from.y + dy});
        inject.touchUp(t);
        inject.flush();
    }
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TVWindow> window;
    std::shared_ptr<TVTableView> table;
    std::unique_ptr<TVEventInjector> injector;
};

TEST_F(ScrollDragTest, TheContentFollowsTheFingerAndTheDelegateHearsTheDrag) {
    drag({100, 400}, 0, -120, 2);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 120);
    EXPECT_EQ(rows->events, (std::vector<std::string>{"begin dragging", "end"})) << "no row selected either";
    EXPECT_FALSE(table->isDragging());
    EXPECT_FALSE(table->isTracking());

    // A flick carries on after the finger and stops on its own.
    rows->events.clear();
    drag({100, 400}, 0, -100, 20, true);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows->events.size() >= 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(rows->events, (std::vector<std::string>{"begin dragging", "end decelerate decelerating", "stopped"}));
    EXPECT_FALSE(table->isDecelerating());
    EXPECT_GT(table->contentOffset().y, 220);

    // Pulled down past the top: the content stops at its top.
    rows->events.clear();
    drag({100, 100}, 0, 2000, 50);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 0);
}

TEST_F(ScrollDragTest, ASidewaysMoveOrContentThatFitsDragsNothing) {
    drag({100, 400}, 120, -20, 2);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 0);
    EXPECT_TRUE(rows->events.empty());

    rows->count = 3;
    table->reloadData();
    table->layoutIfNeeded();
    drag({100, 400}, 0, -120, 2);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 0);
    EXPECT_TRUE(rows->events.empty());
    // A tap still selects.
    injector->tap({100, 20});
    injector->flush();
    EXPECT_EQ(rows->events, std::vector<std::string>{"select {0, 0}"});
}

TEST_F(ScrollDragTest, TheKeyboardGoesAsTheDismissalModeSays) {
    const double screenHeight = TVScreen::mainScreen().bounds().height();
    const double keyboardTop = screenHeight - TVKeyboard::kInputViewHeight;
    struct Case {
        const char* name;
        TVScrollViewKeyboardDismissMode mode;
        double endY;
        bool dismissed;
    } cases[] = {
        {"none", TVScrollViewKeyboardDismissMode::None, keyboardTop + 40, false},
        {"on drag", TVScrollViewKeyboardDismissMode::OnDrag, 100, true},
        {"interactive, let go above the keyboard", TVScrollViewKeyboardDismissMode::Interactive, keyboardTop - 40, false},
        {"interactive, let go over the keyboard", TVScrollViewKeyboardDismissMode::Interactive, keyboardTop + 40, true},
    };
    auto field = std::make_shared<TVTextField>(TVRect{0, 0, 200, 30});
    window->addSubview(field);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table->setContentOffset({0, 500});
        ASSERT_TRUE(field->becomeFirstResponder());
        ASSERT_TRUE(TVKeyboard::activeKeyboard());
        table->setKeyboardDismissMode(c.mode);
        const double startY = c.endY > keyboardTop ? keyboardTop - 100 : keyboardTop - 40 + 200;
        drag({100, startY}, 0, c.endY - startY, 4);
        EXPECT_EQ(!field->isFirstResponder(), c.dismissed);
        EXPECT_EQ(TVKeyboard::activeKeyboard() == nullptr, c.dismissed);
        field->resignFirstResponder();
    }
}

} // namespace
} // namespace tessel::tv
