#include "mail/app/list/mf_bar_button_items.h"

#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

using namespace tessel::tv;


TVBarButtonItemPtr mf_newMultiBarButtonItemWithTargetAction(TVBarButtonItem::Action action) {
    auto item = TVBarButtonItem::itemWithTitle(MFLocalizedString("EDIT"), TVBarButtonItemStyle::Plain, std::move(action));
    item->setPossibleTitles({MFLocalizedString("EDIT"), MFLocalizedString("DONE"), MFLocalizedString("CANCEL")});
    return item;
}

void mf_configureMultiBarButtonItemUsingStyle(TVBarButtonItem& item, int64_t style) {
    switch (style) {
    case 0: item.setTitle(MFLocalizedString("EDIT")); item.setStyle(TVBarButtonItemStyle::Plain); break;
    case 1: item.setTitle(MFLocalizedString("DONE")); item.setStyle(TVBarButtonItemStyle::Done); break;
    case 2: item.setTitle(MFLocalizedString("CANCEL")); item.setStyle(TVBarButtonItemStyle::Done); break;
    default: item.setTitle(std::string()); item.setStyle(TVBarButtonItemStyle::Plain); break;
    }
}

TVFont mailDefaultBarButtonItemFont() { return TVFont::systemFontOfSize(17); }
TVFont mailBoldBarButtonItemFont() { return TVFont::boldSystemFontOfSize(17); }

tv::TVBarButtonItemPtr MFToolbarFixedSpaceItem() {
    // One item serves every toolbar; it has no action.
    static tv::TVBarButtonItemPtr item = [] {
        auto i = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FixedSpace, {});
        i->setWidth(28);
        return i;
    }();
    return item;
}

BarLabelItem::BarLabelItem() { setCustomView(std::make_shared<TVLabel>(TVRectZero)); }

std::shared_ptr<BarLabelItem> BarLabelItem::initWithTitleStyle(const std::string& title, int32_t style) {
    return initWithTitleWidthStyle(title, 0, style);
}
std::shared_ptr<BarLabelItem> BarLabelItem::initWithWidthStyle(double width, int32_t style) {
    return initWithTitleWidthStyle(std::string(), width, style);
}
std::shared_ptr<BarLabelItem> BarLabelItem::initWithTitleWidthStyle(const std::string& title, double width,
                                                                   int32_t style) {
    (void)width;
    auto item = std::make_shared<BarLabelItem>();
    item->itemStyle_ = style;
    item->setTitle(title);
    return item;
}

TVLabelPtr BarLabelItem::label() const { return std::dynamic_pointer_cast<TVLabel>(customView()); }

void BarLabelItem::setTitle(std::string title) {
    TVBarButtonItem::setTitle(title);
    auto l = label();
    if (!l) return;
    if (title.empty()) {
        l->setText(std::string());
        return;
    }
    if (itemStyle_ == 0 || itemStyle_ == 1) {
        const auto& attrs = itemStyle_ == 1 ? _boldAttributes() : _defaultAttributes();
        l->setFont(attrs.font);
        l->setTextColor(attrs.foregroundColor);
    }
    l->setText(std::move(title));
    l->sizeToFit();
}

const BarLabelItem::Attributes& BarLabelItem::_defaultAttributes() {
    static const Attributes a{mailDefaultBarButtonItemFont(), TVColor::blackColor()};
    return a;
}
const BarLabelItem::Attributes& BarLabelItem::_boldAttributes() {
    static const Attributes a{mailBoldBarButtonItemFont(), TVColor::blackColor()};
    return a;
}

} // namespace tessel::quillon
