// GNTUserSettings: the user's Wi-Fi power as it was when the shell first took
// the Wi-Fi device, so that the check-out hands the device back as the user
// left it.
#pragma once

#include <memory>

namespace gantry {

class GNTUserSettings {
public:
    // The shell's keeper, made on first use.
    static std::shared_ptr<GNTUserSettings> sharedInstance();

    GNTUserSettings();

    // Records the Wi-Fi power read as the shell takes a Wi-Fi device. Only
    // the first call records: later devices are taken after the shell
    // switched Wi-Fi on itself, and their state is the shell's, not the
    // user's. Main thread.
    void checkInWiFiSettings(bool on);

    bool checkedInWiFiSettings() const { return checkedInWiFiSettings_; }
    bool wifiPowerStateOn() const { return wifiPowerStateOn_; }

private:
    bool checkedInWiFiSettings_ = false;
    bool wifiPowerStateOn_ = false;
};

} // namespace gantry
