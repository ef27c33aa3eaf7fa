/*
 * Base of the conversation's message cells: a wrapper view holding a clipping content view, with
 * side margins that follow the cell's. The wrapper can be taken out of the cell by a transition,
 * so layout, reuse and contentWrapperView() each put part of its normal state back. Margin and
 * scale changes all end in updateContentMargins_(), which alone sets the content's margins.
 */
#include "mail/app/conversation/mf_conversation_view_cell.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "mail/app/conversation/mf_ui_state_captor.h"
#include "platform/foundation/gnd_calendar.h"
#include "platform/foundation/gnd_user_defaults.h"

namespace tessel::quillon {

namespace {

constexpr uint32_t kFlexibleSize = tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight;

bool showsCellBorders() {
    // Read once per process; a change to the default shows only after a restart.
    static const bool shows = gnd::GndUserDefaults::standardUserDefaults().boolForKey("ShowConversationCellBorders");
    return shows;
}

// The user's short form of a date ("6/1/26" in the United States).
std::string shortDate(int64_t date) {
    gnd::GndDateFormatter formatter(gnd::GndCalendar::currentCalendar());
    formatter.setDateFormat(formatter.dateFormatForStyles(gnd::GndDateFormatterStyle::Short, gnd::GndDateFormatterStyle::None));
    return formatter.stringFromDate(static_cast<double>(date));
}

} // namespace

MFConversationViewCell::MFConversationViewCell(std::string reuseIdentifier)
    : tv::TVCollectionViewCell(std::move(reuseIdentifier)) {
    // The cell takes the collection view's (readable) side margins, and its
    // content takes the cell's.
    setPreservesSuperviewLayoutMargins(true);
    // Created here but not yet added to the cell; installWrapper_() does that on the first layout
    // or the first request for the wrapper.
    wrapper_ = std::make_shared<tv::TVView>(bounds());
    wrapper_->setAutoresizingMask(kFlexibleSize);
    content_ = std::make_shared<tv::TVView>(bounds());
    content_->setAutoresizingMask(kFlexibleSize);
    content_->setClipsToBounds(true);
    content_->setPreservesSuperviewLayoutMargins(true);
    wrapper_->addSubview(content_);
    if (showsCellBorders()) {
        const double scale = tv::TVScreen::mainScreen().scale() > 0 ? tv::TVScreen::mainScreen().scale() : 1;
        // One physical pixel, a third of a point on a screen of scale 3. A scale that is not
        // positive counts as 1.
        setBorderWidth(1 / scale);
        setBorderColor(tv::TVColor::colorWithWhiteAlpha(0.8, 1));
    }
}

void MFConversationViewCell::installWrapper_() {
    // The parent is checked, not a flag, so a wrapper that was moved to another view is brought
    // back and given the cell's bounds.
    if (wrapper_->superview().get() == this) return;
    wrapper_->setFrame(bounds());
    addSubview(wrapper_);
}

const std::shared_ptr<tv::TVView>& MFConversationViewCell::contentWrapperView() {
    installWrapper_();
    return wrapper_;
}

void MFConversationViewCell::setRoundsCellCorners(bool rounds) {
    if (rounds == roundsCorners_) return;
    roundsCorners_ = rounds;
    content_->setCornerRadius(rounds ? defaultCornerRadius() : 0);
}

void MFConversationViewCell::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    // Equal metrics stop here, which spares subclasses the work behind _displayMetricsDidChange()
    // each time a reused cell is configured.
    if (MFDisplayMetricsEqual(metrics, metrics_)) return;
    metrics_ = std::move(metrics);
    _displayMetricsDidChange();
}

void MFConversationViewCell::setTransformScale(double scale) {
    if (scale == scale_) return;
    scale_ = scale;
    updateContentMargins_();
}

void MFConversationViewCell::applyLayoutAttributes(const tv::TVCollectionViewLayoutAttributes& attributes) {
    tv::TVCollectionViewCell::applyLayoutAttributes(attributes);
    // Carries the layout's stacking order to the layer, so cells that overlap draw in the order
    // the layout wants.
    layer().zPosition = double(attributes.zIndex);
}

void MFConversationViewCell::setLayoutMargins(tv::TVEdgeInsets margins) {
    tv::TVCollectionViewCell::setLayoutMargins(margins);
    // Brings the content up to date when margins are set directly, as layoutMarginsDidChange()
    // does when they change otherwise. If both happen, the comparison in updateContentMargins_()
    // makes the second pass do nothing.
    layoutMarginsDidChange();
}

void MFConversationViewCell::layoutMarginsDidChange() {
    tv::TVCollectionViewCell::layoutMarginsDidChange();
    updateContentMargins_();
}

// A scaled cell keeps its content's on-screen margins.
void MFConversationViewCell::updateContentMargins_() {
    tv::TVEdgeInsets margins = layoutMargins();
    if (scale_ != 1) {
        // Half of the width lost to scaling goes to each side: 300 points at 0.98 lose 6, so a
        // margin of 16 becomes 19.
        const double grow = MFRoundToScreenPixels((bounds().width() - bounds().width() * scale_) / 2);
        margins.left += grow;
        margins.right += grow;
    }
    // Setting margins can start another layout pass, so equal ones are left alone.
    if (!(content_->layoutMargins() == margins)) content_->setLayoutMargins(margins);
}

void MFConversationViewCell::prepareForReuse() {
    // A transition may have moved the wrapper.
    wrapper_->setFrame(bounds());
    tv::TVCollectionViewCell::prepareForReuse();
}

void MFConversationViewCell::layoutSubviews() {
    tv::TVCollectionViewCell::layoutSubviews();
    installWrapper_();
    // Only sizes are compared, so a wrapper that has the right size but was shifted keeps its
    // position; prepareForReuse() resets the whole frame.
    if (!(wrapper_->frame().size == bounds().size)) wrapper_->setFrame(bounds());
    if (!(content_->frame().size == wrapper_->bounds().size)) content_->setFrame(wrapper_->bounds());
}

std::string MFConversationViewCell::description() const {
    char head[96];
    std::snprintf(head, sizeof head, "<%s: %p; frame = (%g %g; %g %g)>", className().c_str(), static_cast<const void*>(this),
                  frame().origin.x, frame().origin.y, frame().width(), frame().height());
    std::string text = std::regex_replace(std::string(head), std::regex("baseClass = ([^;]*); "), "");
    if (auto m = message()) {
        auto sender = m->firstSender();
        char summary[256];
        // The sender goes through the redactor because descriptions tend to end up in logs.
        std::snprintf(summary, sizeof summary, "; message = <MFMailMessage: %p; sender = \"%s\" dateSent = \"%s\">",
                      static_cast<const void*>(m.get()),
                      MFUIStateCaptor::sharedCaptor().redactedStringForString(sender ? sender->formatted() : "").c_str(),
                      shortDate(m->dateSent()).c_str());
        // Goes in just before the closing bracket, so the message reads as part of the cell:
        // "<Cell: ...>" becomes "<Cell: ...; message = <...>>".
        text.insert(text.size() - 1, summary);
    }
    return text;
}

} // namespace tessel::quillon
