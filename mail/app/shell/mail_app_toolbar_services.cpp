/*
 * Supplies the application object's toolbar spacer and colours, with the label update taking its
 * text colour from the same method callers can ask directly.
 */
#include "mail/app/shell/mail_app_toolbar_services.h"

#include "mail/app/list/mf_bar_button_items.h"
#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

tv::TVBarButtonItemPtr MailAppToolbarServices::toolbarFixedSpaceItem() { return MFToolbarFixedSpaceItem(); }

tv::TVColor MailAppToolbarServices::toolbarLabelsTextColorInView(const tv::TVView* view) {
    (void)view;
    return tv::TVColor::blackColor();
}

void MailAppToolbarServices::updateTextAndShadowColorsOfToolbarLabelInView(tv::TVLabel& label, const tv::TVView* view) {
    // Sets the text colour only; the label's shadow is left as it was.
    label.setTextColor(toolbarLabelsTextColorInView(view));
}

tv::TVColor MailAppToolbarServices::sidebarTintColor() { return TVColorQuillon::tableBackgroundColor(); }

} // namespace tessel::quillon
