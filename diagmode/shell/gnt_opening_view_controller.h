// The opening pane: the diagnostics splash with its start and exit buttons,
// and an info button that swaps the header for the device's serial
// number, MEID and IMEI.
#pragma once

#include <memory>
#include <vector>

#include "diagmode/shell/gnt_device_information_field.h"
#include "platform/firstrun/firstrun_splash.h"
#include "platform/touchviews/tv_controls.h"

namespace gantry {

class GNTOpeningViewController : public tessel::firstrun::BFRSplashController {
public:
    GNTOpeningViewController();
    ~GNTOpeningViewController() override;
    std::string className() const override { return "GNTOpeningViewController"; }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    // Built on first use: one title and value pair per field.
    std::shared_ptr<tessel::tv::TVStackView> deviceInformationView();
    // Serial number, MEID, IMEI, each only when it exists; built on each call.
    std::vector<GNTDeviceInformationFieldPtr> _deviceInformation() const;
    void _setupInfoButton();
    void infoButtonTapped();

    bool showingDeviceInformation() const { return showingDeviceInformation_; }
    const tessel::tv::TVButtonPtr& infoButton() const { return infoButton_; }

private:
    void startTapped();
    void exitTapped();

    tessel::tv::TVButtonPtr infoButton_;
    bool showingDeviceInformation_ = false;
    std::shared_ptr<tessel::tv::TVStackView> deviceInformationView_;
};

} // namespace gantry
