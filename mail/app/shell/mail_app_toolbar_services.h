// Toolbar services of the application object.
#pragma once

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MailAppController;

class MailAppToolbarServices {
public:
    // One shared fixed-space item of width 28.
    tv::TVBarButtonItemPtr toolbarFixedSpaceItem();
    tv::TVColor toolbarLabelsTextColorInView(const tv::TVView* view);
    void updateTextAndShadowColorsOfToolbarLabelInView(tv::TVLabel& label, const tv::TVView* view);
    tv::TVColor sidebarTintColor();
};

} // namespace tessel::quillon
