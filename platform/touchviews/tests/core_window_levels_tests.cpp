// Window levels, the status bar window, file images, the blur veil, and a
// presenter hearing of a dismissal its presented controller starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/paths.h"
#include "platform/touchviews/touchviews_file_image.h"
#include "platform/touchviews/touchviews_visual_effect_view.h"
#include "platform/touchviews/touchviews_window_levels.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {
namespace {

// Shows five windows and expects three back, sorted from the lowest level to the highest. Hiding a
// window or fading it to alpha 0 takes it out of the list, while a far negative level does not.
TEST(WindowLevelsTest, VisibleWindowsComeInLevelOrder) {
    auto app = TVApplication::create();
    auto high = std::make_shared<TVLeveledWindow>(TVRect{0, 0, 10, 10});
    high->setWindowLevel(TVWindowLevelAlert);
    auto low = std::make_shared<TVLeveledWindow>(TVRect{0, 0, 10, 10});
    low->setWindowLevel(-5000);
    auto plain = std::make_shared<TVWindow>(TVRect{0, 0, 10, 10});
    auto hidden = std::make_shared<TVLeveledWindow>(TVRect{0, 0, 10, 10});
    auto fadedOut = std::make_shared<TVWindow>(TVRect{0, 0, 10, 10});
    // Shown highest level first, so a list kept in order of showing would fail the checks below.
    // The vector's element type lets plain and leveled windows share one loop.
    for (auto& w : std::vector<std::shared_ptr<TVWindow>>{high, plain, low, hidden, fadedOut}) w->makeKeyAndVisible();
    // Both are taken away after having been visible, so what counts is their state when the list
    // is asked for, not whether they were once shown.
    hidden->setHidden(true);
    fadedOut->setAlpha(0);
    // A plain TVWindow carries no level of its own and counts as Normal, which places it between
    // -5000 and Alert.
    EXPECT_EQ(TVWindowLevelOfWindow(*plain), TVWindowLevelNormal);
    const auto order = TVVisibleWindowsInLevelOrder();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], low);
    EXPECT_EQ(order[1], plain);
    EXPECT_EQ(order[2], high);
    EXPECT_LT(TVWindowLevelNormal, TVWindowLevelStatusBar);
    EXPECT_LT(TVWindowLevelStatusBar, TVWindowLevelAlert);
    // The shared application outlives this test's local pointer unless it is cleared, and later
    // tests in the same process would find it.
    TVApplication::setSharedApplication(nullptr);
}

// The status bar window is one shared object, so both properties are first moved off their
// defaults. Otherwise the checks could pass without reset() doing anything.
TEST(WindowLevelsTest, TheStatusBarStartsShownAtItsLevel) {
    auto& bar = TVStatusBarWindow::sharedStatusBarWindow();
    bar.setWindowLevel(12);
    bar.setHidden(true);
    bar.reset();
    EXPECT_EQ(bar.windowLevel(), TVWindowLevelStatusBar);
    EXPECT_FALSE(bar.isHidden());
}

// Writes each byte sequence to a real file and loads it back. An image is expected only when the
// PNG signature, the width and the height are all there and the width is not zero.
TEST(FileImageTest, OnlyAPNGFileIsAnImage) {
    const auto dir = paths::root() / "file-image-test";
    std::filesystem::create_directories(dir);
    // A 60 x 90 pixel header is enough to be sized.
    const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0,    0,   0,   60,  0,    0,    0,    90};
    // The name is both the file written and the label printed on failure; `image` says whether
    // loading should succeed.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool image;
    };
    const std::vector<Case> cases = {
        {"good.png", {std::begin(header), std::end(header)}, true},
        {"short.png", {std::begin(header), std::begin(header) + 20}, false},
        {"text.png", {'h', 'e', 'l', 'l', 'o'}, false},
        {"zero.png", [&] {
             // Byte 19 is the low byte of the big-endian width at bytes 16 to 19. Clearing it
             // turns 60 x 90 into 0 x 90 with the header otherwise whole. The short case above
             // stops at 20 bytes, just before the height.
             std::vector<unsigned char> b(std::begin(header), std::end(header));
             b[19] = 0;
             return b;
         }(), false},
        {"empty.png", {}, false},
    };
    for (const auto& c : cases) {
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the next line reads it.
        std::ofstream(dir / c.name, std::ofstream::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        auto image = TVImageWithContentsOfFile((dir / c.name).string());
        EXPECT_EQ(image != nullptr, c.image) << c.name;
        if (image) {
            // Sizes come back in points, not pixels: at a scale of 2 the 60 x 90 header gives 30 x
            // 45.
            const double scale = TVScreen::mainScreen().scale();
            EXPECT_DOUBLE_EQ(image->size().width, 60 / scale);
            EXPECT_DOUBLE_EQ(image->size().height, 90 / scale);
        }
    }
    EXPECT_FALSE(TVImageWithContentsOfFile((dir / "missing.png").string()));
    std::filesystem::remove_all(dir);
}

TEST(VisualEffectViewTest, TheDarkVeilLetsTouchesThrough) {
    TVVisualEffectView dark(TVBlurEffectStyle::Dark, {0, 0, 10, 10});
    EXPECT_EQ(dark.effectStyle(), TVBlurEffectStyle::Dark);
    // Stops the test here if there is no colour, since the next lines dereference it. An alpha
    // below 1 is what keeps the content behind the veil visible.
    ASSERT_TRUE(dark.backgroundColor());
    EXPECT_LT(dark.backgroundColor()->red, 0.5);
    EXPECT_LT(dark.backgroundColor()->alpha, 1.0);
    EXPECT_FALSE(dark.isUserInteractionEnabled());
}

// Counts the dismissals that reach the presenter and then passes them on to the base class.
// Without the forwarding call the presented controller would stay up and the completion would not
// run.
class HearingPresenter : public TVViewController {
public:
    void dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion) override {
        ++heard;
        TVViewController::dismissViewControllerAnimatedCompletion(animated, std::move(completion));
    }
    int heard = 0;
};

// The dismissal is called on the presented controller, yet it must arrive at the presenter's
// override, so a subclass that presents something can rely on hearing of it.
TEST(DismissalTest, APresentedControllerDismissingItselfGoesThroughItsPresenter) {
    auto window = std::make_shared<TVWindow>(TVScreen::mainScreen().bounds());
    auto presenter = std::make_shared<HearingPresenter>();
    window->setRootViewController(presenter);
    window->setHidden(false);
    auto content = std::make_shared<TVViewController>();
    presenter->presentViewControllerAnimatedCompletion(content, false);
    ASSERT_EQ(presenter->presentedViewController(), content);
    bool done = false;
    content->dismissViewControllerAnimatedCompletion(false, [&] { done = true; });
    // Checked straight after the call: an unanimated dismissal has to run its completion before it
    // returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(presenter->heard, 1);
    EXPECT_FALSE(presenter->presentedViewController());
    // Nothing presented any more: the completion still runs, the presenter
    // is not asked again.
    done = false;
    content->dismissViewControllerAnimatedCompletion(false, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(presenter->heard, 1);
}

} // namespace
} // namespace tessel::tv
