#include "diagmode/shell/gnt_opening_view_controller.h"

#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_spacer_view.h"
#include "diagmode/shell/gnt_localization.h"
#include "diagmode/shell/gnt_system.h"
#include "platform/telephony/telephony.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/gantryservices/gantry_services.h"

namespace gantry {

using namespace tessel;

namespace {
const log::Logger& logShell() { return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryShell); }
constexpr double kInfoButtonInset = 22;
constexpr double kInfoButtonHalf = 26;
constexpr double kInfoButtonSide = 44;
} // namespace

GNTOpeningViewController::GNTOpeningViewController()
    : firstrun::BFRSplashController(GNTLocalizedString("DIAGNOSTICS"), GNTLocalizedString("DIAGNOSTICS_DESCRIPTION"),
                                    "Diagnostics") {
    // The actions hold the pane weakly and push through its own navigation controller.
    addButton(GNTLocalizedString("START_DIAGNOSTICS"), firstrun::kSplashButtonStyleBold, [this] { startTapped(); });
    addButton(GNTLocalizedString("EXIT_DIAGNOSTICS"), firstrun::kSplashButtonStyleLink, [this] { exitTapped(); });
}

GNTOpeningViewController::~GNTOpeningViewController() { logShell().notice("Dealloc was called in Opening View Controller"); }

void GNTOpeningViewController::startTapped() {
    logShell().notice("[Start Diagnostics] button tapped");
    auto pane = GNTNetworkViewController::initWithNextButtonTheme(true);
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(pane, true);
}

void GNTOpeningViewController::exitTapped() {
    logShell().notice("[Exit Diagnostics] button was tapped. Checking out now…");
    GNTSystem::checkoutAndReboot(true);
}

void GNTOpeningViewController::viewDidLoad() {
    firstrun::BFRSplashController::viewDidLoad();
    logShell().notice("Welcome Screen pane loaded");
    showingDeviceInformation_ = false;
    _setupInfoButton();
}

void GNTOpeningViewController::_setupInfoButton() {
    infoButton_ = tv::TVButton::buttonWithType(tv::TVButtonType::InfoLight);
    infoButton_->setImageForState(tv::TVImage::imageNamed("info.circle", {22, 22}), tv::TVControlStateNormal);
    infoButton_->sizeToFit();
    infoButton_->addTargetActionForControlEvents([this](tv::TVControl&, const tv::TVEvent*) { infoButtonTapped(); },
                                                 tv::TVControlEventTouchUpInside);
    view()->addSubview(infoButton_);
}

void GNTOpeningViewController::viewDidLayoutSubviews() {
    firstrun::BFRSplashController::viewDidLayoutSubviews();
    if (!infoButton_) return;
    auto size = view()->bounds().size;
    infoButton_->setFrame({{size.width - kInfoButtonInset - kInfoButtonHalf, size.height - kInfoButtonInset - kInfoButtonHalf},
                           {kInfoButtonSide, kInfoButtonSide}});
}

void GNTOpeningViewController::infoButtonTapped() {
    logShell().notice("[Info] button was tapped. Toggling device information…");
    showingDeviceInformation_ = !showingDeviceInformation_;
    auto header = headerView();
    auto info = deviceInformationView();
    if (showingDeviceInformation_) {
        auto frame = header->frame();
        double height = info->sizeThatFits({view()->bounds().size.width, 0}).height;
        info->setFrame({frame.origin, {frame.size.width, height}});
        if (auto parent = header->superview()) parent->addSubview(info);
        header->setHidden(true);
    } else {
        info->removeFromSuperview();
        header->setHidden(false);
    }
}

std::shared_ptr<tv::TVStackView> GNTOpeningViewController::deviceInformationView() {
    if (deviceInformationView_) return deviceInformationView_;
    auto stack = std::make_shared<tv::TVStackView>();
    stack->setAxis(tv::TVLayoutConstraintAxis::Vertical);
    stack->setAlignment(tv::TVStackViewAlignment::Center);
    stack->setDistribution(tv::TVStackViewDistribution::EqualSpacing);
    stack->setSpacing(20);
    if (tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad) {
        auto& style = firstrun::BFRStyle::sharedStyle();
        stack->addArrangedSubview(
            GNTSpacerView::spacerViewWithHeight(style.headerYOffsetForIconInHeaderView() - style.iconHeight() - 20));
    }
    for (const auto& field : _deviceInformation()) {
        auto row = std::make_shared<tv::TVStackView>();
        row->setAxis(tv::TVLayoutConstraintAxis::Vertical);
        row->setAlignment(tv::TVStackViewAlignment::Center);
        row->setDistribution(tv::TVStackViewDistribution::EqualSpacing);
        auto title = std::make_shared<tv::TVLabel>();
        title->setFont(tv::TVFont::boldSystemFontOfSize(20));
        title->setText(field->formattedTitle());
        auto value = std::make_shared<tv::TVLabel>();
        value->setFont(tv::TVFont::systemFontOfSize(20));
        value->setText(field->formattedValue());
        row->addArrangedSubview(title);
        row->addArrangedSubview(value);
        stack->addArrangedSubview(row);
    }
    deviceInformationView_ = stack;
    return stack;
}

std::vector<GNTDeviceInformationFieldPtr> GNTOpeningViewController::_deviceInformation() const {
    std::vector<GNTDeviceInformationFieldPtr> fields;
    if (auto serial = devicetraits::stringTrait("SerialNumber"); serial && !serial->empty()) {
        fields.push_back(GNTDeviceInformationField::fieldWithFormatValue(GNTDeviceInformationField::kFormatSerialNumber, *serial));
    }
    {
        // A server connection for this one query.
        auto connection = telephony::ServerConnection::create("com.corvex.Gantry", nullptr);
        prim::Ref<prim::Dictionary> info;
        if (connection && connection->copyMobileEquipmentInfo(&info).ok() && info) {
            if (auto meid = info->getString(telephony::kCYMobileEquipmentInfoMEID); meid && !meid->empty())
                fields.push_back(GNTDeviceInformationField::fieldWithFormatValue(GNTDeviceInformationField::kFormatMEID, *meid));
        }
    }
    if (auto imei = devicetraits::stringTrait("InternationalMobileEquipmentIdentity"); imei && !imei->empty()) {
        fields.push_back(GNTDeviceInformationField::fieldWithFormatValue(GNTDeviceInformationField::kFormatIMEI, *imei));
    }
    return fields;
}

} // namespace gantry
