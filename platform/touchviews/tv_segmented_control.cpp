/*
 * Keeps a list of titles and one selected index, and derives the geometry from the bounds and the
 * number of titles, so drawing and hit testing divide the width the same way. The selection is
 * either a valid index or TVSegmentedControlNoSegment, and each method that adds or removes titles
 * adjusts it to keep that true.
 */
#include "platform/touchviews/tv_segmented_control.h"

#include <algorithm>

#include "platform/touchviews/tv_graphics.h"

namespace tessel::tv {

namespace {
constexpr double kHeight = 32;
constexpr double kTitlePadding = 12;
constexpr double kCornerRadius = 8;
} // namespace

std::string TVSegmentedControl::dumpText() const {
    std::string out;
    for (size_t i = 0; i < titles_.size(); ++i) {
        if (i) out += " | ";
        out += int64_t(i) == selected_ ? "[" + titles_[i] + "]" : titles_[i];
    }
    return out;
}

void TVSegmentedControl::insertSegmentWithTitleAtIndexAnimated(std::string title, size_t index, bool) {
    // The clamp keeps the insert position within the vector.
    index = std::min(index, titles_.size());
    titles_.insert(titles_.begin() + long(index), std::move(title));
    // With segment 1 selected, inserting at 0 or 1 makes the selection 2, while inserting at 2
    // leaves it at 1.
    if (selected_ != TVSegmentedControlNoSegment && selected_ >= int64_t(index)) ++selected_;
    setNeedsLayout();
}

void TVSegmentedControl::removeSegmentAtIndexAnimated(size_t index, bool) {
    if (index >= titles_.size()) return;
    titles_.erase(titles_.begin() + long(index));
    // Removing the selected segment selects none; no neighbour takes its place. Removing 0 while 2
    // is selected gives 1, and NoSegment, being -1, fails both tests and stays.
    if (selected_ == int64_t(index)) selected_ = TVSegmentedControlNoSegment;
    else if (selected_ > int64_t(index)) --selected_;
    setNeedsLayout();
}

void TVSegmentedControl::removeAllSegments() {
    titles_.clear();
    selected_ = TVSegmentedControlNoSegment;
    setNeedsLayout();
}

std::string TVSegmentedControl::titleForSegmentAtIndex(size_t index) const {
    return index < titles_.size() ? titles_[index] : std::string();
}

void TVSegmentedControl::setTitleForSegmentAtIndex(std::string title, size_t index) {
    if (index < titles_.size()) titles_[index] = std::move(title);
}

void TVSegmentedControl::setSelectedSegmentIndex(int64_t index) {
    selected_ = index >= 0 && index < int64_t(titles_.size()) ? index : TVSegmentedControlNoSegment;
}

TVRect TVSegmentedControl::rectForSegmentAtIndex(size_t index) const {
    const TVRect b = bounds();
    // Returns early because the width is divided by the number of titles below.
    if (titles_.empty()) return {b.minX(), b.minY(), 0, b.height()};
    const double w = b.width() / double(titles_.size());
    return {b.minX() + w * double(index), b.minY(), w, b.height()};
}

int64_t TVSegmentedControl::segmentIndexAtPoint(TVPoint p) const {
    const TVRect b = bounds();
    if (titles_.empty() || !b.containsPoint(p)) return TVSegmentedControlNoSegment;
    const double w = b.width() / double(titles_.size());
    // In a 300 wide control with three segments, x 250 gives 2.5 and so segment 2. The clamp keeps
    // a quotient equal to the count from naming a segment past the last.
    return std::min(int64_t((p.x - b.minX()) / w), int64_t(titles_.size()) - 1);
}

TVSize TVSegmentedControl::sizeThatFits(TVSize) const {
    double widest = 0;
    for (const auto& t : titles_) widest = std::max(widest, font_.widthOfText(t));
    // Three segments whose widest title measures 60 need (60 + 24) * 3 = 252.
    return {(widest + 2 * kTitlePadding) * double(titles_.size()), kHeight};
}

void TVSegmentedControl::drawContent(TVGraphics& graphics) const {
    const TVRect b = bounds();
    if (b.width() <= 0 || b.height() <= 0) return;
    TVColor ink = tintColor();
    if (!isEnabled()) ink = ink.colorWithAlphaComponent(ink.alpha * 0.35);
    graphics.fillRect(b, TVColor::colorWithWhiteAlpha(0.46, 0.12), kCornerRadius);
    for (size_t i = 0; i < titles_.size(); ++i) {
        const TVRect r = rectForSegmentAtIndex(i);
        const bool selected = int64_t(i) == selected_;
        // The divider belongs to a segment's left edge and is left out on both sides of the
        // selected one. With segment 1 of four selected, 1 gets the white plate, 2 has no line
        // because its left neighbour is selected, and 3 has one.
        if (selected)
            graphics.fillRect({r.minX() + 2, r.minY() + 2, r.width() - 4, r.height() - 4}, TVColor::whiteColor(),
                              kCornerRadius - 1);
        else if (i > 0 && int64_t(i) - 1 != selected_)
            graphics.line({r.minX(), r.minY() + 8}, {r.minX(), r.maxY() - 8}, TVColor::colorWithWhiteAlpha(0.24, 0.3), 1);
        TVFont font = font_;
        if (selected) font = TVFont::systemFontOfSizeWeight(font_.pointSize, TVFontWeight::Semibold);
        const double tw = font.widthOfText(titles_[i]);
        // Centred, but never less than 6 from the left edge: in a 100 wide segment a 40 wide title
        // starts at 30, and a 96 wide one at 6 rather than 2.
        const double x = r.minX() + std::max(kTitlePadding / 2, (r.width() - tw) / 2);
        graphics.text(titles_[i], {x, r.midY() - font.lineHeight() / 2 + font.ascender()}, font,
                      isEnabled() ? TVColor::blackColor() : ink);
    }
}

void TVSegmentedControl::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    if (!isEnabled() || touches.empty()) return;
    TVControl::touchesEnded(touches, event);
    const int64_t index = segmentIndexAtPoint(touches.front()->locationInView(this));
    // Only the first touch counts, and lifting it outside the bounds leaves the selection alone.
    if (index == TVSegmentedControlNoSegment || index == selected_) return;
    // Stored before the action is sent, so handlers read the new index.
    selected_ = index;
    sendActionsForControlEvents(TVControlEventValueChanged, &event);
}

} // namespace tessel::tv
