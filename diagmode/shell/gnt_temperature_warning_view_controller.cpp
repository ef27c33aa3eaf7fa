#include "diagmode/shell/gnt_temperature_warning_view_controller.h"

#include "diagmode/shell/gnt_localization.h"
#include "diagmode/shell/gnt_thermal_manager.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/touchviews/tv_font.h"

namespace gantry {

using namespace tessel;

namespace {

const log::Logger& logger() {
    return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryThermal);
}

bool isTablet() { return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad; }

// The thermal images are drawn at this size.
constexpr tv::TVSize kImageSize{80, 80};

} // namespace

void GNTTemperatureWarningViewController::viewDidLoad() {
    logger().notice("Temperature Warning screen loaded");
    setupView();
}

void GNTTemperatureWarningViewController::setupView() {
    setupTableView();
    setupHeaderView();
    setupFooterView();
}

void GNTTemperatureWarningViewController::setupTableView() {
    auto v = view();
    tableView_ = std::make_shared<tv::TVTableView>(v->frame(), tv::TVTableViewStyle::Grouped);
    tableView_->setBackgroundColor(tv::TVColor::blackColor());
    auto self = std::static_pointer_cast<GNTTemperatureWarningViewController>(sharedController());
    tableView_->setDelegate(self);
    tableView_->setDataSource(self);
    tableView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    tableView_->setScrollEnabled(false);
    tableView_->registerClassForCellReuseIdentifier(
        [](const std::string& id) { return std::make_shared<tv::TVTableViewCell>(tv::TVTableViewCellStyle::Default, id); },
        kCellIdentifier);
    v->addSubview(tableView_);
}

void GNTTemperatureWarningViewController::setupHeaderView() {
    firstRunHeaderView_ = firstrun::BFRPaneHeaderView::create();
    firstRunHeaderView_->setBackgroundColor(tv::TVColor::blackColor());
    firstRunHeaderView_->textLabel()->setBackgroundColor(tv::TVColor::blackColor());
    firstRunHeaderView_->textLabel()->setTextColor(tv::TVColor::whiteColor());
    firstRunHeaderView_->setText(GNTLocalizedString("TEMPERATURE"));
    if (isTablet()) {
        logger().notice("Vellum: Align text label to last baseline");
        firstRunHeaderView_->setAlignsLabelToLastBaseline(true);
    }
}

void GNTTemperatureWarningViewController::setupFooterView() {
    const double width = view()->frame().size.width;
    const double height = isTablet() ? kFooterHeightTablet : kFooterHeight;
    containerFooterView_ = std::make_shared<tv::TVView>(tv::TVRect{0, 0, width, height});

    const bool cold = GNTThermalManager::sharedInstance()->level() < 0;
    footerImageView_ = std::make_shared<tv::TVImageView>(
        tv::TVImage::imageNamed(cold ? "TemperatureCold" : "TemperatureHot", kImageSize));
    footerImageView_->setFrame({0, 0, kImageSize.width, kImageSize.height});
    // Centred across the view, its centre on the footer's top edge.
    footerImageView_->setCenter({width / 2, 0});
    containerFooterView_->addSubview(footerImageView_);

    const std::string key = tv::TVDevice::currentDevice().modelSpecificLocalizedStringKeyForKey("THERMAL_ALERT_STRING");
    const std::string text = GNTLocalizedString(key);
    logger().notice("Localized thermal device string (%@)", text);
    footerLabel_ = std::make_shared<tv::TVLabel>(tv::TVRect{0, kImageSize.height / 2, width, height});
    footerLabel_->setText(text);
    footerLabel_->setFont(tv::TVFont::systemFontOfSize(isTablet() ? kTextFontSizeTablet : kTextFontSize));
    footerLabel_->setAdjustsFontSizeToFitWidth(true);
    footerLabel_->setTextColor(tv::TVColor::whiteColor());
    footerLabel_->setTextAlignment(tv::TVTextAlignment::Center);
    footerLabel_->setNumberOfLines(2);
    footerLabel_->setLineBreakMode(tv::TVLineBreakMode::TruncatingTail);
    containerFooterView_->addSubview(footerLabel_);
}

void GNTTemperatureWarningViewController::viewDidLayoutSubviews() {
    if (!tableView_) return;
    // The toolkit's tables have no section header or footer views: the
    // controller places its own where section 0's header and footer go.
    auto& table = *tableView_;
    auto header = tableViewViewForHeaderInSection(table, 0);
    auto footer = tableViewViewForFooterInSection(table, 0);
    const double width = table.bounds().size.width;
    const double headerHeight = tableViewHeightForHeaderInSection(table, 0).value_or(0);
    const double footerHeight = tableViewHeightForFooterInSection(table, 0).value_or(0);
    if (header) {
        header->setFrame({0, 0, width, headerHeight});
        if (header->superview() != tableView_) table.addSubview(header);
        header->layoutSubviews();
    }
    if (footer) {
        footer->setFrame({0, headerHeight, width, footerHeight});
        if (footer->superview() != tableView_) table.addSubview(footer);
    }
}

tv::TVTableViewCellPtr GNTTemperatureWarningViewController::tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                                                           const tv::TVIndexPath&) {
    return tableView.dequeueReusableCellWithIdentifier(kCellIdentifier);
}

std::optional<double> GNTTemperatureWarningViewController::tableViewHeightForHeaderInSection(tv::TVTableView& tableView,
                                                                                             int64_t section) {
    if (section != 0 || !firstRunHeaderView_) return tv::TVTableViewAutomaticDimension;
    return firstRunHeaderView_->sizeThatFits({tableView.bounds().size.width, 0}).height + kHeaderExtraHeight;
}

std::optional<double> GNTTemperatureWarningViewController::tableViewHeightForFooterInSection(tv::TVTableView&,
                                                                                             int64_t section) {
    if (section != 0 || !containerFooterView_) return tv::TVTableViewAutomaticDimension;
    return containerFooterView_->frame().size.height;
}

std::shared_ptr<tv::TVView> GNTTemperatureWarningViewController::tableViewViewForHeaderInSection(tv::TVTableView&,
                                                                                               int64_t section) {
    return section == 0 ? firstRunHeaderView_ : nullptr;
}

std::shared_ptr<tv::TVView> GNTTemperatureWarningViewController::tableViewViewForFooterInSection(tv::TVTableView&,
                                                                                               int64_t section) {
    return section == 0 ? containerFooterView_ : nullptr;
}

} // namespace gantry
