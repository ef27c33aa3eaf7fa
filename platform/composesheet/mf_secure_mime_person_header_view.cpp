/*
 * Joins the label texts that are set into one line of text, and swaps the stack of certificate
 * buttons held as subviews.
 */
#include "platform/composesheet/mf_secure_mime_person_header_view.h"

namespace tessel::compose {

std::string MFSecureMIMEPersonHeaderView::dumpText() const {
    std::string out;
    for (const auto* t : {&signed_, &secure_, &warning_, &explanation_}) {
        if (!*t) continue;
        if (!out.empty()) out += " | ";
        out += **t;
    }
    return out;
}

void MFSecureMIMEPersonHeaderView::setButtons(std::optional<std::vector<std::shared_ptr<tv::TVButton>>> b) {
    // The old buttons leave the view before the list is replaced, since afterwards nothing here
    // would know which subviews to remove.
    if (buttons_)
        for (const auto& old : *buttons_) old->removeFromSuperview();
    buttons_ = std::move(b);
    if (!buttons_) return;
    double y = 0;
    for (const auto& button : *buttons_) {
        button->setFrame({0, y, bounds().size.width, 44});
        addSubview(button);
        y += 44;
    }
}

} // namespace tessel::compose
