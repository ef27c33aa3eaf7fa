// A segmented control: a row of equal segments, each with a title, at most
// one of them selected. A tap on a segment other than the selected one
// selects it and sends ValueChanged; setting the selection from code sends
// nothing. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/touchviews/tv_controls.h"

namespace tessel::tv {

inline constexpr int64_t TVSegmentedControlNoSegment = -1;

class TVSegmentedControl : public TVControl {
public:
    using TVControl::TVControl;
    std::string className() const override { return "TVSegmentedControl"; }
    // The titles, the selected one in brackets: "[All Mailboxes] | Current Mailbox".
    std::string dumpText() const override;

    size_t numberOfSegments() const { return titles_.size(); }
    // An index past the end appends. A selection at or after the index
    // moves with its segment.
    void insertSegmentWithTitleAtIndexAnimated(std::string title, size_t index, bool animated);
    void removeSegmentAtIndexAnimated(size_t index, bool animated);
    void removeAllSegments();
    std::string titleForSegmentAtIndex(size_t index) const;
    void setTitleForSegmentAtIndex(std::string title, size_t index);

    // TVSegmentedControlNoSegment when none; an index outside the segments
    // selects none.
    int64_t selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(int64_t index);

    TVFont font() const { return font_; }
    void setFont(TVFont f) { font_ = f; setNeedsLayout(); }

    // The segment under a point of the control's bounds, or NoSegment.
    int64_t segmentIndexAtPoint(TVPoint p) const;
    // The rectangle of a segment in the control's bounds.
    TVRect rectForSegmentAtIndex(size_t index) const;

    // As wide as the widest title needs for every segment, 32 high.
    TVSize sizeThatFits(TVSize size) const override;
    TVSize intrinsicContentSize() const override { return sizeThatFits({0, 0}); }
    void drawContent(TVGraphics& graphics) const override;
    void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;

private:
    std::vector<std::string> titles_;
    int64_t selected_ = TVSegmentedControlNoSegment;
    TVFont font_ = TVFont::systemFontOfSizeWeight(13, TVFontWeight::Medium);
};
using TVSegmentedControlPtr = std::shared_ptr<TVSegmentedControl>;

} // namespace tessel::tv
