// Golden pictures of the content views: a view drawn to PNG is compared
// with golden/<name>.png within a small tolerance. On a difference the
// actual picture and a diff (differing pixels in red) go to
// golden-output/ in the build directory. TESSEL_UPDATE_GOLDENS=1 writes
// the actual pictures over the goldens, to be looked at before they are
// committed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/testing.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_png_compare.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon::golden {

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::fstream::binary | std::fstream::trunc) << bytes;
}

// Draws `view` at twice the scale and checks it against its golden.
inline void expectMatchesGolden(const tv::TVView& view, const std::string& name) {
    const std::string png = tv::TVViewTreePNG(view, 2);
    ASSERT_FALSE(png.empty());
    const auto golden = std::filesystem::path(QUILLON_CONTENT_GOLDEN_DIR) / (name + ".png");
    if (const char* update = std::getenv("TESSEL_UPDATE_GOLDENS"); update && std::string(update) == "1") {
        writeFile(golden, png);
        return;
    }
    const auto result = tv::TVComparePNG(png, tessel::testing::readFile(golden), 24);
    const auto out = std::filesystem::current_path() / "golden-output";
    const bool same = result.readable && result.sameSize && result.differingFraction <= 0.002;
    if (!same) {
        writeFile(out / (name + ".png"), png);
        if (!result.diffPng.empty()) writeFile(out / (name + "-diff.png"), result.diffPng);
    }
    EXPECT_TRUE(same) << name << ": " << result.differing << " pixels differ from " << golden.string()
                      << "; the picture is in " << (out / (name + ".png")).string();
}

} // namespace tessel::quillon::golden
