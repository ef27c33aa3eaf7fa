/*
 * Checks the wallpaper through rendered pictures: each test draws a 40 x 80 window to a PNG at
 * scale 1 and compares single pixels or the whole file. The fixture creates an application with
 * background style 2, installs the wallpaper painter and clears the image setting, so a test
 * begins with the gradient. Painter and shared application are global, and teardown clears both.
 */
#include "platform/homedeck/hds_home_screen_wallpaper.h"

#include "platform/base/paths.h"
#include "platform/prefs/prefs.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_paint.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace tessel::homedeck {
namespace {

// The pixel (x, y) of a PNG as 0xRRGGBB; ~0 when it cannot be read.
uint32_t pixelAt(const std::string& png, int x, int y) {
    const auto bitmap = tv::TVBitmapFromPNGData(png, 1, 1u << 20);
    if (!bitmap || x >= bitmap->pixelWidth() || y >= bitmap->pixelHeight()) return ~0u;
    const tv::TVColor c = bitmap->pixelColor(x, y);
    // Rounds to the nearest step: 0.5 * 255 = 127.5 becomes 128, where a plain cast would give
    // 127.
    auto channel = [](double v) { return uint32_t(std::lround(v * 255)); };
    return channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
}

// A null path stores a null value, which stands for no image set. A failed ASSERT here returns
// from this helper only; the calling test goes on with the failure recorded.
void setWallpaperSetting(const char* path) {
    auto domain = prefs::Domain::open(kHDSPreferencesDomain);
    ASSERT_TRUE(domain);
    ASSERT_TRUE((*domain)->setValue(kHDSWallpaperImagePathKey, path ? prim::ValueArg(path) : prim::ValueArg(nullptr)).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
}

class HomeScreenWallpaperTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = tv::TVApplication::create();
        app_->setBackgroundStyle(2);
        HDSInstallWallpaperBehindClearWindows();
        window_ = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 40, 80});
        setWallpaperSetting(nullptr);
    }
    void TearDown() override {
        tv::TVSetBehindClearWindowsPainter(nullptr);
        tv::TVApplication::setSharedApplication(nullptr);
    }
    std::string picture() const { return tv::TVViewTreePNG(*window_, 1); }

    std::shared_ptr<tv::TVApplication> app_;
    std::shared_ptr<tv::TVWindow> window_;
};

TEST_F(HomeScreenWallpaperTest, AClearWindowShowsTheDefaultGradientFromBlueToTeal) {
    // At scale 1 the 80 rows are numbered 0 to 79, so these are the first and last rows, at
    // mid-width.
    const uint32_t top = pixelAt(picture(), 20, 0), bottom = pixelAt(picture(), 20, 79);
    EXPECT_NE(top, 0xFFFFFFu) << "not the white page";
    EXPECT_GT(top & 0xFF, (top >> 16) & 0xFF) << "blue at the top";
    EXPECT_GT((bottom >> 8) & 0xFF, (top >> 8) & 0xFF) << "greener towards the bottom";
    for (uint32_t c : {top, bottom})
        for (int shift : {0, 8, 16}) EXPECT_LT((c >> shift) & 0xFF, 0x90u) << std::hex << c << ": dark enough";
}

TEST_F(HomeScreenWallpaperTest, OnlyAClearWindowOfAWallpaperApplicationShowsIt) {
    const struct {
        const char* what;
        int64_t style;
        bool clearWindow;
        bool wallpaper;
    } cases[] = {
        {"style 2, clear", 2, true, true},
        {"style 0, clear", 0, true, false},
        {"style 2, opaque white", 2, false, false},
    };
    // The window and application carry over from case to case, so each round sets style,
    // background and opacity in full. Where no wallpaper is drawn, the centre pixel is expected to
    // be plain white.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app_->setBackgroundStyle(c.style);
        if (c.clearWindow) {
            window_->setBackgroundColor(tv::TVColor::clearColor());
            window_->setOpaque(false);
        } else {
            window_->setBackgroundColor(tv::TVColor::whiteColor());
            window_->setOpaque(true);
        }
        EXPECT_EQ(pixelAt(picture(), 20, 40) != 0xFFFFFFu, c.wallpaper);
    }
}

TEST_F(HomeScreenWallpaperTest, TheSetImageIsDrawnScaledToFill) {
    // Red over green, side by side: filling 40 x 80 from a 4 x 2 image keeps
    // its middle, half of each colour.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 2, 2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_rectangle(cr, 2, 0, 2, 2);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Cairo does not create missing directories when it writes a PNG.
    std::filesystem::create_directories(paths::resolve("Media/Wallpaper"));
    ASSERT_EQ(cairo_surface_write_to_png(image, paths::resolve("Media/Wallpaper/home.png").c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);

    // Filling takes the larger of 40 / 4 = 10 and 80 / 2 = 40, so the image becomes 160 x 80 and
    // 60 columns are cut from each side. Column 2 then samples the image at (60 + 2.5) / 40 =
    // 1.56, in the red half, and column 37 at 2.44, in the green half.
    setWallpaperSetting("Media/Wallpaper/home.png");
    EXPECT_EQ(HDSWallpaperImagePath(), paths::resolve("Media/Wallpaper/home.png"));
    const std::string png = picture();
    // Smoothed where the two meet, so by the colour that dominates.
    const uint32_t left = pixelAt(png, 2, 40), right = pixelAt(png, 37, 2);
    // The bounds leave room for a little of the other colour from smoothing. A failed read cannot
    // pass, since ~0 has all channels at 0xFF.
    EXPECT_TRUE((left >> 16) > 0xD0 && ((left >> 8) & 0xFF) < 0x30 && (left & 0xFF) < 0x30) << std::hex << left;
    EXPECT_TRUE(((right >> 8) & 0xFF) > 0xD0 && (right >> 16) < 0x30 && (right & 0xFF) < 0x30) << std::hex << right;
}

TEST_F(HomeScreenWallpaperTest, AnUnreadableOrOutsideImageFallsBackToTheGradient) {
    // Taken while no path is set, as the reference for the byte-for-byte comparison below.
    const std::string gradient = picture();
    std::filesystem::create_directories(paths::resolve("Media"));
    std::ofstream(paths::resolve("Media/broken.png"), std::ofstream::binary) << "not a picture";
    for (const char* path : {"Media/missing.png", "Media/broken.png", "../outside.png", "/etc/passwd"}) {
        SCOPED_TRACE(path);
        setWallpaperSetting(path);
        EXPECT_EQ(picture(), gradient);
        // The two paths starting with M lie under the root and fail only when the file is read.
        // The others lead out of it and must already be refused when the path is resolved.
        if (path[0] != 'M') EXPECT_FALSE(HDSWallpaperImagePath()) << "not read out of the root";
    }
}

} // namespace
} // namespace tessel::homedeck
