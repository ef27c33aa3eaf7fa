// GNTNetworkViewController: the shell's Wi-Fi pane. It lists the networks
// of the shell's Wi-Fi manager (one section) above an exit row (a second),
// joins the network the user taps, hands networks that need a password (and
// the footer's "choose another network") to the join form, shows progress
// while a join runs and, after a successful join, waits up to 20 seconds for
// a reference web host to become reachable before it moves on by itself.
//
// Two themes: Next (the boot flow: a Next button enabled while associated, a
// spinner while joining, advancing by itself) and Done (the picker alert: a
// Done button, no spinner, never advancing by itself). Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/gantryservices/gnts_table_view_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_controls.h"

namespace gantry {

class GNTWiFiManager;
class GNTWindow;

// The pane pushed the last pane (observed by the boot flow).
inline constexpr const char* GNTNetworkViewControllerDidAdvanceToNextSceneNotification =
    "GNTNetworkViewControllerDidAdvanceToNextSceneNotification";
// Done was tapped (the alert manager dismisses the picker).
inline constexpr const char* GNTNetworkViewControllerWillDismissFromDoneButtonNotification =
    "GNTNetworkViewControllerWillDismissFromDoneButtonNotification";

class GNTNetworkViewController : public tessel::gantryservices::GNTSTableViewController {
public:
    static std::shared_ptr<GNTNetworkViewController> initWithNextButtonTheme(bool nextButtonTheme);
    explicit GNTNetworkViewController(bool nextButtonTheme);
    ~GNTNetworkViewController() override;
    std::string className() const override { return "GNTNetworkViewController"; }

    // The host whose reachability ends the wait after a join.
    static constexpr const char* kReferenceHostname = "www.corvex.com";
    // The wait for reachability after a join (20 s; tests shorten it).
    static void setWiFiTimeoutInterval(tessel::runloop::Duration interval);
    static tessel::runloop::Duration wifiTimeoutInterval();

    // ---- State ----
    bool nextButtonTheme() const { return nextButtonTheme_; }
    bool networkViewControllerVisible() const { return networkViewControllerVisible_; }
    bool wifiTimeoutTimerRunning() const { return wifiTimeoutTimer_ != nullptr; }
    const std::shared_ptr<GNTWindow>& otherNetworkWindow() const { return otherNetworkWindow_; }
    const tessel::tv::TVImagePtr& blueCheck() const { return blueCheck_; }
    const tessel::tv::TVImagePtr& spacer() const { return spacer_; }

    // ---- For the base pane ----
    std::string titleText() const;
    std::shared_ptr<tessel::tv::TVView> makeFooterView();

    // ---- The list and the bar ----
    void reevaluateNetworkList();
    void updateNetworkList();
    void reloadNetworkList();
    void showSpinnerBarItem();
    void showNextButton();
    void showDoneButton();
    void enableRightBarButtonItem(bool enable);
    void autoAdvanceToNextScene();
    void nextTapped();
    void doneTapped();
    void promptForAnotherNetworkTapped();

    // The rows a scan deletes (indices of the previous list) and inserts
    // (indices of the current one): by SSID_STR against the current
    // dictionary, and by WiFiManagerNetworkName against the previous one.
    struct RowChanges {
        std::vector<int64_t> deleted;
        std::vector<int64_t> inserted;
    };
    static RowChanges rowChanges(const tessel::prim::Array* previous, const tessel::prim::Dictionary* currentByName,
                                 const tessel::prim::Array* current, const tessel::prim::Dictionary* previousByName);

    // The reachability observer's report (the pane's selector).
    void networkReachabilityChanged(const tessel::gnd::GndNotification& notification);

    // ---- Table ----
    int64_t numberOfSectionsInTableView(tessel::tv::TVTableView& tableView) override;
    int64_t tableViewNumberOfRowsInSection(tessel::tv::TVTableView& tableView, int64_t section) override;
    tessel::tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tessel::tv::TVTableView& tableView,
                                                                  const tessel::tv::TVIndexPath& indexPath) override;
    void tableViewWillDisplayCellForRowAtIndexPath(tessel::tv::TVTableView& tableView, tessel::tv::TVTableViewCell& cell,
                                                   const tessel::tv::TVIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(tessel::tv::TVTableView& tableView,
                                                           const tessel::tv::TVIndexPath& indexPath) override;
    double tableViewEstimatedHeightForRowAtIndexPath(const tessel::tv::TVIndexPath& indexPath);
    void tableViewDidSelectRowAtIndexPath(tessel::tv::TVTableView& tableView,
                                          const tessel::tv::TVIndexPath& indexPath) override;

    // ---- Life cycle ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    std::shared_ptr<GNTNetworkViewController> self_();
    void setUpView();
    void registerObservations();
    void removeObservations();
    void cleanUp();
    void startScan();
    void showExitConfirmation();
    void logPowerState();
    void scanCompleted();
    void joinCompleted(int32_t error);
    // Reloads the network rows with the current network as the device has
    // it now; answers whether it is associated.
    bool reloadNetworkRows();
    // The "searching" line over the list while it has no network.
    void updateSearchingHint();
    void disableUIAndShowSpinner();
    void enableAndUpdateUI();
    void presentOpenNetworkFailureAlert(const std::string& name);
    void presentAlternateNetworkViewController(const tessel::prim::Ref<tessel::prim::Dictionary>& networkInfo);
    void startWiFiTimeoutTimer();
    void stopWiFiTimeoutTimer();
    void wifiTimeoutFired();

    bool nextButtonTheme_;
    bool networkViewControllerVisible_ = false;
    GNTWiFiManager* wifiManager_ = nullptr;
    std::shared_ptr<GNTWindow> otherNetworkWindow_;
    tessel::tv::TVImagePtr blueCheck_;
    tessel::tv::TVImagePtr spacer_;
    tessel::runloop::TimerPtr wifiTimeoutTimer_;
    bool observingReachability_ = false;
};

} // namespace gantry
