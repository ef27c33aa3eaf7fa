// The strip under the search field where the user chooses where to
// search: all mailboxes or the current one. A segmented control of the
// scope titles over a hairline; it heads the search results and the
// suggestions lists, and while the list scrolls it under the list's top
// edge a mask hides the part that is under. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_segmented_control.h"
#include "platform/touchviews/tv_shape_layer.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class SeparatorLayer;

inline constexpr const char* kSearchScopeKeyAllMailboxes = "allMailboxes";
inline constexpr const char* kSearchScopeKeyCurrentMailbox = "currentMailbox";

class SearchScopeControl : public tv::TVControl {
public:
    // Make controls with initWithFrame, which adds the segments and the hairline.
    explicit SearchScopeControl(const tv::TVRect& frame);
    ~SearchScopeControl() override;
    static std::shared_ptr<SearchScopeControl> initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "SearchScopeControl"; }

    // A control in the table's background colour with the two localized
    // scopes ("ALL_MAILBOXES", "CURRENT_MAILBOX"), the first selected, the
    // action registered for value changes, sized to fit (44 high).
    static std::shared_ptr<SearchScopeControl> searchScopeControlForTableViewTargetAction(const tv::TVTableView& tableView,
                                                                                        tv::TVControl::Action action);

    const std::vector<std::string>& scopeTitles() const { return scopeTitles_; }
    void setScopeTitles(std::vector<std::string> titles) { setScopeTitlesAnimated(std::move(titles), false); }
    // New titles rebuild the segments and select the first; equal ones
    // change nothing.
    void setScopeTitlesAnimated(std::vector<std::string> titles, bool animated);

    // The segmented control's; setting it sends no action.
    int64_t selectedScopeIndex() const;
    void setSelectedScopeIndex(int64_t index);
    // "currentMailbox" for index 1, "allMailboxes" for any other.
    std::string selectedScopeKey() const;
    // The two keys select 1 and 0; any other is ignored.
    void setSelectedScopeKey(const std::string& key);
    // The control and its segments together.
    void setEnabled(bool enabled);

    tv::TVSize sizeThatFits(tv::TVSize size) const override { return {size.width, 44}; }
    void layoutMarginsDidChange() override { setNeedsLayout(); }
    void layoutSubviews() override;
    void willMoveToSuperview(tv::TVView* newSuperview) override;

    // The mask that hides what the enclosing scroll view has scrolled under
    // its visible top; none when nothing is under. The list calls it as it
    // scrolls, layout and moving to a new superview do too.
    void _updateMaskIfNecessary();
    tv::TVShapeLayerPtr layerMask() const { return tv::TVViewLayerMask(*this); }
    void _segmentValueChanged();

    const tv::TVSegmentedControlPtr& segments() const { return segments_; }
    const std::shared_ptr<SeparatorLayer>& separator() const { return separator_; }
    std::shared_ptr<tv::TVScrollView> enclosingScrollView() const { return scrollView_.lock(); }

private:
    std::weak_ptr<tv::TVScrollView> scrollView_;
    tv::TVSegmentedControlPtr segments_;
    uint64_t segmentsActionToken_ = 0;
    std::shared_ptr<SeparatorLayer> separator_;
    std::vector<std::string> scopeTitles_;
    // Made when the layer first needs a mask, then reused.
    tv::TVShapeLayerPtr maskLayer_;
};
using SearchScopeControlRef = std::shared_ptr<SearchScopeControl>;

} // namespace tessel::quillon
