/*
 * Checks that only the exact path and function name reach the sound call, and that played ids come
 * back in order.
 */
#include <gtest/gtest.h>

#include "platform/tonetoolkit/tonetoolkit.h"

namespace tessel::tonetoolkit {
namespace {

TEST(ToneToolkitTest, OnlyTheFrameworkBundleExportsTheSystemSoundCall) {
    EXPECT_EQ(Bundle::withPath("/System/Library/Frameworks/Other.framework"), nullptr);
    auto bundle = Bundle::withPath(kFrameworkPath);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->functionPointerForName("AudioServicesPlayAlertSound"), nullptr);
    auto play = reinterpret_cast<PlaySystemSoundFunction>(bundle->functionPointerForName(kPlaySystemSoundName));
    ASSERT_NE(play, nullptr);
    // The record is shared by the whole process, so it is emptied before use and again at the end.
    resetPlayedSounds();
    play(1211);
    play(1200);
    EXPECT_EQ(playedSounds(), (std::vector<uint32_t>{1211, 1200}));
    resetPlayedSounds();
    EXPECT_TRUE(playedSounds().empty());
}

} // namespace
} // namespace tessel::tonetoolkit
