// The modal transition style is kept per controller: set, read back, and
// never passed on to a later controller at the same address.
#include <gtest/gtest.h>

#include "platform/touchviews/tv_modal_transition_style.h"

namespace tessel::tv {
namespace {

TEST(ModalTransitionStyle, IsKeptPerControllerAndDefaultsToCoverVertical) {
    auto a = std::make_shared<TVViewController>();
    auto b = std::make_shared<TVViewController>();
    EXPECT_EQ(TVModalTransitionStyleOf(*a), TVModalTransitionStyle::CoverVertical);
    TVSetModalTransitionStyle(*a, TVModalTransitionStyle::CrossDissolve);
    TVSetModalTransitionStyle(*b, TVModalTransitionStyle::FlipHorizontal);
    EXPECT_EQ(TVModalTransitionStyleOf(*a), TVModalTransitionStyle::CrossDissolve);
    EXPECT_EQ(TVModalTransitionStyleOf(*b), TVModalTransitionStyle::FlipHorizontal);
    TVSetModalTransitionStyle(*a, TVModalTransitionStyle::PartialCurl);
    EXPECT_EQ(TVModalTransitionStyleOf(*a), TVModalTransitionStyle::PartialCurl);
}

TEST(ModalTransitionStyle, AFreedControllersStyleIsNotInherited) {
    for (int i = 0; i < 8; ++i) {
        auto c = std::make_shared<TVViewController>();
        EXPECT_EQ(TVModalTransitionStyleOf(*c), TVModalTransitionStyle::CoverVertical);
        TVSetModalTransitionStyle(*c, TVModalTransitionStyle::CrossDissolve);
    }
    TVViewController unowned; // not held by a shared_ptr
    TVSetModalTransitionStyle(unowned, TVModalTransitionStyle::CrossDissolve);
    EXPECT_EQ(TVModalTransitionStyleOf(unowned), TVModalTransitionStyle::CoverVertical);
}

} // namespace
} // namespace tessel::tv
