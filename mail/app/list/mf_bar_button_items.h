// Bar button items of the application: the edit item whose title follows
// the editing state, the bar fonts, the toolbars' fixed space and a bar item
// whose custom view is a label.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

tv::TVBarButtonItemPtr mf_newMultiBarButtonItemWithTargetAction(tv::TVBarButtonItem::Action action);
// 0 "EDIT" plain, 1 "DONE" done, 2 "CANCEL" done, other: no title, plain.
void mf_configureMultiBarButtonItemUsingStyle(tv::TVBarButtonItem& item, int64_t style);
tv::TVFont mailDefaultBarButtonItemFont();
tv::TVFont mailBoldBarButtonItemFont();
// One shared fixed-space item of width 28, without an action: the one that
// ends the toolbars of the list and of the mailbox screens on a tablet.
tv::TVBarButtonItemPtr MFToolbarFixedSpaceItem();

// A bar item whose custom view is a label.
class BarLabelItem : public tv::TVBarButtonItem {
public:
    // Attributes of a style: font and foreground colour.
    struct Attributes { tv::TVFont font; tv::TVColor foregroundColor; };

    BarLabelItem();
    static std::shared_ptr<BarLabelItem> initWithTitleStyle(const std::string& title, int32_t style);
    // The width has no effect: the label sizes to its text.
    static std::shared_ptr<BarLabelItem> initWithWidthStyle(double width, int32_t style);
    static std::shared_ptr<BarLabelItem> initWithTitleWidthStyle(const std::string& title, double width, int32_t style);

    int32_t itemStyle() const { return itemStyle_; }
    void setItemStyle(int32_t s) { itemStyle_ = s; }
    // Empty clears the label's text.
    void setTitle(std::string title) override;
    tv::TVLabelPtr label() const;

    static const Attributes& _defaultAttributes();
    static const Attributes& _boldAttributes();

private:
    int32_t itemStyle_ = 0;
};
using BarLabelItemPtr = std::shared_ptr<BarLabelItem>;

} // namespace tessel::quillon
