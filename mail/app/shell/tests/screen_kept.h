// The screen is the process's: a case that pretends to be another device
// gives later cases back the screen it found.
#pragma once

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon::testing {

struct ScreenKept {
    tv::TVRect bounds = tv::TVScreen::mainScreen().bounds();
    tv::TVUserInterfaceIdiom idiom = tv::TVScreen::mainScreen().idiom();
    double scale = tv::TVScreen::mainScreen().scale();
    ~ScreenKept() {
        tv::TVScreen::mainScreen().setBounds(bounds);
        tv::TVScreen::mainScreen().setIdiom(idiom);
        tv::TVScreen::mainScreen().setScale(scale);
    }
};

} // namespace tessel::quillon::testing
