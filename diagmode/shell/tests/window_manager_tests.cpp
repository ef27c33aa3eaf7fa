#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_wallpaper_view_controller.h"
#include "diagmode/shell/gnt_window.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "diagmode/shell/gnt_window_representation.h"
#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/foredeck/foredeck_processes.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/touchviews_window_levels.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"

namespace gantry {
namespace {

using namespace tessel;
using namespace std::chrono_literals;

// Counts what the windows tell the manager.
class CountingWindowManager : public GNTWindowManager {
public:
    void windowWillDismiss(const GNTWindowLikePtr& window) override {
        ++willDismiss;
        GNTWindowManager::windowWillDismiss(window);
    }
    void windowDidDismiss(const GNTWindowLikePtr& window) override {
        ++didDismiss;
        GNTWindowManager::windowDidDismiss(window);
    }
    int willDismiss = 0;
    int didDismiss = 0;
};

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        if (!tv::TVApplication::sharedApplication()) tv::TVApplication::create();
        tv::TVStatusBarWindow::sharedStatusBarWindow().reset();
        manager = std::make_shared<CountingWindowManager>();
    }
    void TearDown() override {
        manager.reset();
        tv::TVStatusBarWindow::sharedStatusBarWindow().reset();
        foredeck::FDProcessManager::sharedInstance().resetForTesting();
    }

    GNTWindowPtr present(uint64_t layer, bool tunnel, bool statusBar = false,
                         std::shared_ptr<tv::TVViewController> content = nullptr) {
        if (!content) content = std::make_shared<tv::TVViewController>();
        return manager->presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
            content, layer, tunnel, statusBar, false);
    }

    GNTWindowRepresentationPtr launchScene(const std::string& identifier) {
        auto scene = manager->createRepresentationWithIdentifier(identifier);
        scene->willLaunchApp();
        scene->didLaunchApp();
        return scene;
    }

    double wallpaperLevel() const { return manager->wallpaperWindow()->windowLevel(); }

    std::shared_ptr<CountingWindowManager> manager;
};

TEST_F(WindowManagerTest, NewWindowsGoTenAboveTheHighestOfTheirLayer) {
    struct Step {
        uint64_t layer;
        double level;
    };
    const std::vector<Step> steps = {
        {0, -4980},
        {0, -4970},
        {2, tv::TVWindowLevelAlert + 10},
        {2, tv::TVWindowLevelAlert + 20},
        {0, -4960},
    };
    for (const auto& step : steps) {
        auto window = present(step.layer, step.layer == 0);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->windowLevel(), step.level) << "layer " << step.layer;
        EXPECT_EQ(window->windowManagerLayer(), step.layer);
        EXPECT_FALSE(window->isHidden());
    }
    auto first = launchScene("com.corvex.Diagnostics");
    auto second = launchScene("com.corvex.Diagnostics.second");
    EXPECT_EQ(first->windowLevel(), tv::TVWindowLevelNormal + 10);
    EXPECT_EQ(second->windowLevel(), tv::TVWindowLevelNormal + 20);
    EXPECT_EQ(manager->layers()[0].size(), 3u);
    EXPECT_EQ(manager->layers()[1].size(), 2u);
    EXPECT_EQ(manager->layers()[2].size(), 2u);
}

TEST_F(WindowManagerTest, ALayerBeyondTheThirdIsRefused) {
    EXPECT_FALSE(present(3, false));
    EXPECT_FALSE(manager->presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
        nullptr, 0, true, false, false));
    for (const auto& list : manager->layers()) EXPECT_TRUE(list.empty());
}

TEST_F(WindowManagerTest, TheWallpaperSitsJustBelowTheHighestTunnel) {
    EXPECT_EQ(wallpaperLevel(), GNTWindowManager::kWallpaperWindowLevel);
    auto pane = present(0, true);
    EXPECT_EQ(wallpaperLevel(), -4981);

    auto scene = launchScene("com.corvex.Diagnostics");
    EXPECT_EQ(wallpaperLevel(), scene->windowLevel() - 1);

    // Alerts have no tunnel: the wallpaper stays below the scene.
    auto alert = present(2, false);
    EXPECT_EQ(wallpaperLevel(), scene->windowLevel() - 1);

    scene->dismissViewControllerAnimated(true);
    EXPECT_EQ(wallpaperLevel(), -4981);

    // A tunnel switched off moves the wallpaper at once.
    pane->setWallpaperTunnel(false);
    EXPECT_EQ(wallpaperLevel(), 0);
    pane->setWallpaperTunnel(true);
    EXPECT_EQ(wallpaperLevel(), -4981);

    pane->dismissViewControllerAnimated(false);
    EXPECT_EQ(wallpaperLevel(), 0);
    EXPECT_TRUE(pane->isHidden());
}

TEST_F(WindowManagerTest, TheNewestAlertOrElseSceneIsKey) {
    auto pane = present(0, true);
    pane->makeKeyWindow();
    // Nothing on layers 1 and 2: the key window stays.
    EXPECT_TRUE(pane->isKeyWindow());

    auto scene = launchScene("com.corvex.Diagnostics");
    EXPECT_TRUE(pane->isKeyWindow()); // a scene's key calls do nothing

    auto alert = present(2, false);
    EXPECT_TRUE(alert->isKeyWindow());
    auto second = present(2, false);
    EXPECT_TRUE(second->isKeyWindow());

    second->dismissViewControllerAnimated(false);
    EXPECT_TRUE(alert->isKeyWindow());
    alert->dismissViewControllerAnimated(false);
    EXPECT_FALSE(alert->isKeyWindow());
    ASSERT_EQ(manager->layers()[1].size(), 1u);
    EXPECT_EQ(manager->layers()[1].front(), scene);
    EXPECT_TRUE(manager->layers()[2].empty());
}

TEST_F(WindowManagerTest, EveryWayOfDismissingReportsOnce) {
    struct Case {
        const char* what;
        std::function<void(const GNTWindowPtr&, const std::shared_ptr<tv::TVAlertController>&)> dismiss;
    };
    const std::vector<Case> cases = {
        {"window, then content",
         [](const GNTWindowPtr& w, const std::shared_ptr<tv::TVAlertController>& c) {
             w->dismissViewControllerAnimated(false);
             c->dismissViewControllerAnimatedCompletion(false);
         }},
        {"content tapped, then window",
         [](const GNTWindowPtr& w, const std::shared_ptr<tv::TVAlertController>& c) {
             ASSERT_TRUE(c->pressActionWithTitle("OK"));
             w->dismissViewControllerAnimated(false);
         }},
        {"content dismisses itself twice",
         [](const GNTWindowPtr& w, const std::shared_ptr<tv::TVAlertController>& c) {
             c->dismissViewControllerAnimatedCompletion(false);
             c->dismissViewControllerAnimatedCompletion(false);
             w->viewControllerDidDismiss();
         }},
        {"window twice",
         [](const GNTWindowPtr& w, const std::shared_ptr<tv::TVAlertController>&) {
             w->dismissViewControllerAnimated(false);
             w->dismissViewControllerAnimated(true);
         }},
    };
    for (const auto& c : cases) {
        manager = std::make_shared<CountingWindowManager>();
        auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
            "Title", "", tv::TVAlertControllerStyle::Alert);
        alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler("OK", tv::TVAlertActionStyle::Default));
        auto window = present(2, false, false, alert);
        ASSERT_TRUE(window);
        c.dismiss(window, alert);
        runloop::RunLoop::main().runUntil([] { return false; }, 50ms);
        EXPECT_EQ(manager->willDismiss, 1) << c.what;
        EXPECT_EQ(manager->didDismiss, 1) << c.what;
        EXPECT_TRUE(window->dismissed()) << c.what;
        EXPECT_TRUE(window->isHidden()) << c.what;
        EXPECT_TRUE(manager->layers()[2].empty()) << c.what;
    }
}

TEST_F(WindowManagerTest, AnAnimatedPresentationJoinsItsLayerWhenDone) {
    bool done = false;
    auto window = manager->presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
        std::make_shared<tv::TVViewController>(), 2, false, false, true, [&] { done = true; });
    ASSERT_TRUE(window);
    // Answered at once, shown, but not yet in its layer.
    EXPECT_FALSE(done);
    EXPECT_FALSE(window->isHidden());
    EXPECT_TRUE(manager->layers()[2].empty());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return done; }, 5s));
    ASSERT_EQ(manager->layers()[2].size(), 1u);
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->description().rfind("<GNTWindow:0x", 0), 0u) << window->description();
    EXPECT_NE(window->description().find(" -> TVViewController>"), std::string::npos) << window->description();
}

TEST_F(WindowManagerTest, ADismissalDuringTheAnimatedPresentationWaitsForIt) {
    bool presented = false;
    auto window = manager->presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
        std::make_shared<tv::TVViewController>(), 2, false, false, true, [&] { presented = true; });
    ASSERT_TRUE(window);
    window->dismissViewControllerAnimated(true);
    EXPECT_EQ(manager->willDismiss, 1);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return manager->didDismiss == 1; }, 5s));
    EXPECT_TRUE(presented);
    EXPECT_TRUE(window->isHidden());
    EXPECT_FALSE(window->rootViewController()->presentedViewController());
    // It never joins the layer it left.
    runloop::RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(manager->layers()[2].empty());
}

TEST_F(WindowManagerTest, TheStatusBarRisesAboveItsWindowAndComesBack) {
    auto& statusBar = tv::TVStatusBarWindow::sharedStatusBarWindow();
    statusBar.setHidden(true);
    auto picker = present(2, false, true);
    EXPECT_EQ(statusBar.windowLevel(), picker->windowLevel() + 1);
    EXPECT_FALSE(statusBar.isHidden());
    EXPECT_EQ(picker->previousStatusBarWindowLevel(), tv::TVWindowLevelStatusBar);
    EXPECT_TRUE(picker->isStatusBarHidden());

    // No diagnostics application runs: the level comes back, the hidden
    // state does not (the pane flow was reset).
    picker->dismissViewControllerAnimated(false);
    EXPECT_EQ(statusBar.windowLevel(), tv::TVWindowLevelStatusBar);
    EXPECT_FALSE(statusBar.isHidden());

    // A window without a status bar leaves it alone.
    statusBar.setHidden(true);
    auto alert = present(2, false, false);
    EXPECT_TRUE(statusBar.isHidden());
    alert->dismissViewControllerAnimated(false);
    EXPECT_TRUE(statusBar.isHidden());
    EXPECT_EQ(statusBar.windowLevel(), tv::TVWindowLevelStatusBar);
}

TEST_F(WindowManagerTest, WithTheDiagnosticsApplicationRunningTheHiddenStateComesBackToo) {
    ASSERT_TRUE(foredeck::registerApplication({GNTWindowManager::kDiagnosticsBundleIdentifier, "/bin/sleep", {"60"}}));
    prim::Ref<prim::Error> error;
    auto process = foredeck::FDProcessManager::sharedInstance().launchApplication(
        GNTWindowManager::kDiagnosticsBundleIdentifier, {}, {}, &error);
    ASSERT_TRUE(process) << (error ? error->description() : "");

    auto& statusBar = tv::TVStatusBarWindow::sharedStatusBarWindow();
    statusBar.setHidden(true);
    auto picker = present(2, false, true);
    EXPECT_FALSE(statusBar.isHidden());
    picker->dismissViewControllerAnimated(false);
    EXPECT_TRUE(statusBar.isHidden());
    EXPECT_EQ(statusBar.windowLevel(), tv::TVWindowLevelStatusBar);
}

// The main screen as a given device, put back afterwards.
class ScreenAs {
public:
    ScreenAs(double width, double height, tv::TVUserInterfaceIdiom idiom)
        : bounds_(tv::TVScreen::mainScreen().bounds()), idiom_(tv::TVScreen::mainScreen().idiom()) {
        tv::TVScreen::mainScreen().setBounds({0, 0, width, height});
        tv::TVScreen::mainScreen().setIdiom(idiom);
    }
    ~ScreenAs() {
        tv::TVScreen::mainScreen().setBounds(bounds_);
        tv::TVScreen::mainScreen().setIdiom(idiom_);
    }

private:
    tv::TVRect bounds_;
    tv::TVUserInterfaceIdiom idiom_;
};

TEST(WallpaperNameTest, TheDefaultImageIsNamedForTheScreen) {
    using Idiom = tv::TVUserInterfaceIdiom;
    struct Case {
        double width, height;
        Idiom idiom;
        const char* name;
    };
    const std::vector<Case> cases = {
        {375, 667, Idiom::Phone, "default-375w-667h"},
        {320, 568, Idiom::Phone, "default-568h"},
        {320, 480, Idiom::Phone, "default"},
        {390, 844, Idiom::Phone, "default-390w-844h"},
        {768, 1024, Idiom::Pad, "default"},
        {1024, 1366, Idiom::Pad, "default-1024w-1366h"},
        {834, 1194, Idiom::Pad, "default-834w-1194h"},
    };
    for (const auto& c : cases) {
        ScreenAs screen(c.width, c.height, c.idiom);
        EXPECT_EQ(GNTWallpaperViewController::modifiedFullscreenImageNameForName("default"), c.name)
            << c.width << " x " << c.height;
    }
}

TEST(WallpaperNameTest, AnotherSceneAlwaysGetsItsSuffix) {
    ScreenAs screen(768, 1024, tv::TVUserInterfaceIdiom::Pad);
    EXPECT_EQ(GNTWallpaperViewController::modifiedImageNameForNameSizeForMainScene("default", {1024, 768}, false),
              "default-1024w-768h");
    EXPECT_EQ(GNTWallpaperViewController::modifiedImageNameForNameSizeForMainScene("default", {320, 480}, false),
              "default");
}

// A one-pixel PNG.
void writePNG(const std::filesystem::path& path) {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
        0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0x60, 0xf8,
        0x0f, 0x00, 0x01, 0x04, 0x01, 0x00, 0x5f, 0xe5, 0xc3, 0x4b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
        0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ofstream::binary).write(reinterpret_cast<const char*>(png), sizeof png);
}

TEST(WallpaperImageTest, TheDeviceClassDirectoryHoldsTheImage) {
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", prim::dict({{"DeviceClass", "Kestrel"}})}})).ok());
    ScreenAs screen(375, 667, tv::TVUserInterfaceIdiom::Phone);
    auto description = GNTWallpaperViewController::defaultWallpaperFromPlist();
    EXPECT_EQ(description->getString("type"), "static");
    EXPECT_EQ(description->getString("imageName"), "default-375w-667h");
    const std::filesystem::path directory = paths::root() / "Library" / "Wallpaper" / "Kestrel";
    EXPECT_EQ(description->getString("directory"), directory.string());

    // Not a PNG: no image.
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "default-375w-667h.png") << "not a picture";
    EXPECT_FALSE(GNTWallpaperViewController::defaultWallpaperImage());

    writePNG(directory / "default-375w-667h.png");
    auto image = GNTWallpaperViewController::defaultWallpaperImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->name(), (directory / "default-375w-667h.png").string());

    auto wallpaper = std::make_shared<GNTWallpaperViewController>();
    wallpaper->loadViewIfNeeded();
    ASSERT_TRUE(wallpaper->imageView());
    EXPECT_TRUE(wallpaper->imageView()->image());
    ASSERT_EQ(wallpaper->imageView()->subviews().size(), 1u);
    EXPECT_EQ(wallpaper->imageView()->subviews().front()->className(), "TVVisualEffectView");
    std::filesystem::remove_all(paths::root() / "Library" / "Wallpaper");
}

TEST(WallpaperImageTest, ADeviceClassThatIsAPathStaysBelowTheBase) {
    ASSERT_TRUE(
        deviceports::writeDescription(*prim::dict({{"Traits", prim::dict({{"DeviceClass", "../../etc"}})}})).ok());
    auto description = GNTWallpaperViewController::defaultWallpaperFromPlist();
    EXPECT_EQ(description->getString("directory"), (paths::root() / "Library" / "Wallpaper").string());
}

} // namespace
} // namespace gantry
