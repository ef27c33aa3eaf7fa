/*
 * Drives the Wi-Fi pane as a small state machine fed by notifications: the shared Wi-Fi manager
 * scans and joins, and its posts come back here to change rows, bar item and table interaction. A
 * tap asks the manager to join; its posts then show the spinner, open the password form or report
 * the result. After a successful join a running timer means "waiting", and either reachability or
 * the timeout ends that wait. viewDidLoad must run before scanning, since it sets the manager and
 * registers the observers. Callbacks hold the pane weakly, so none keeps it alive.
 */
#include "diagmode/shell/gnt_network_view_controller.h"

#include <atomic>
#include <set>

#include "diagmode/shell/gnt_alert_manager.h"
#include "diagmode/shell/gnt_alternate_network_view_controller.h"
#include "diagmode/shell/gnt_endgame_view_controller.h"
#include "diagmode/shell/gnt_idle_sleep_manager.h"
#include "diagmode/shell/gnt_localization.h"
#include "diagmode/shell/gnt_system.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "diagmode/shell/gnt_wifi_table_view_cell.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/dispatch/dispatch.h"
#include "platform/firstrun/firstrun_table_style.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/programaid/cp_network_observer.h"
#include "platform/touchviews/tv_activity_indicator_view.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace gantry {

namespace prim = tessel::prim;
namespace tv = tessel::tv;
namespace gnd = tessel::gnd;
namespace gs = tessel::gantryservices;

namespace {

// Section numbers double as display order, and must stay in step with the section count of 2 that
// the table is given.
constexpr int64_t kNetworkSection = 0;
constexpr int64_t kExitSection = 1;
// Bit 18 of the reachability flags: reached over the cellular interface.
constexpr uint32_t kReachabilityIsWWAN = 1u << 18;

// One value for all panes, kept as a plain nanosecond count so that it can be atomic: 20 s is
// stored as 20,000,000,000. It is read when a timer is started, so a change leaves a wait already
// running at its old deadline.
std::atomic<int64_t> gWiFiTimeoutNanoseconds{std::chrono::nanoseconds(std::chrono::seconds(20)).count()};

const tessel::log::Logger& wifiLog() { return gs::GantryLogHandleForCategory(gs::kGantryLogCategoryWiFi); }

// Null for a missing list or an index outside it, so callers test one result instead of checking
// the bounds themselves. With three records, indices 0 to 2 are looked up and -1 or 3 gives null.
prim::Ref<prim::Dictionary> recordAt(const prim::Ref<prim::Array>& list, int64_t index) {
    if (!list || index < 0 || static_cast<size_t>(index) >= list->size()) return nullptr;
    return list->get<prim::Dictionary>(static_cast<size_t>(index));
}

// Chooses between the WLAN and Wi-Fi wording in the title and in the timeout alert.
bool wapi() { return tessel::devicetraits::boolTrait("wapi"); }

} // namespace

// ---- Making the pane ------------------------------------------------------------------------

std::shared_ptr<GNTNetworkViewController> GNTNetworkViewController::initWithNextButtonTheme(bool nextButtonTheme) {
    return std::make_shared<GNTNetworkViewController>(nextButtonTheme);
}

// Only the title is set here. Work that needs the manager or a shared pointer to the pane waits
// for viewDidLoad, because make_shared has not finished while the constructor runs.
GNTNetworkViewController::GNTNetworkViewController(bool nextButtonTheme)
    : gs::GNTSTableViewController(tv::TVTableViewStyle::Plain), nextButtonTheme_(nextButtonTheme) {
    wifiLog().notice("Initializing Network View Controller with [Next] button (%d)", nextButtonTheme ? 1 : 0);
    setTitleText(titleText());
}

// Both calls cope with a pane whose view never loaded: cleanUp returns while there is no manager,
// and the reachability observer is removed only if it was added. Neither uses self_(), which could
// not give a shared pointer during destruction.
GNTNetworkViewController::~GNTNetworkViewController() {
    cleanUp();
    removeObservations();
}

// Source of the weak pointers that handlers capture. It needs the pane to be owned by a
// shared_ptr, as initWithNextButtonTheme arranges.
std::shared_ptr<GNTNetworkViewController> GNTNetworkViewController::self_() {
    return std::static_pointer_cast<GNTNetworkViewController>(sharedController());
}

void GNTNetworkViewController::setWiFiTimeoutInterval(tessel::runloop::Duration interval) {
    gWiFiTimeoutNanoseconds = interval.count();
}

tessel::runloop::Duration GNTNetworkViewController::wifiTimeoutInterval() {
    return tessel::runloop::Duration(gWiFiTimeoutNanoseconds.load());
}

std::string GNTNetworkViewController::titleText() const {
    return GNTLocalizedString(wapi() ? "CHOOSE_WLAN_HEADER" : "CHOOSE_WIFI_HEADER");
}

std::shared_ptr<tv::TVView> GNTNetworkViewController::makeFooterView() {
    auto button = tv::TVButton::buttonWithType(tv::TVButtonType::System);
    button->setTitleForState(GNTLocalizedString("CHOOSE_OTHER_FOOTER"), tv::TVControlStateNormal);
    // The button draws its title centred.
    button->setFont(tv::TVFont::systemFontOfSize(21));
    // With both side margins flexible, the button keeps its fitted width when its container is
    // resized.
    button->setAutoresizingMask(tv::TVViewAutoresizingFlexibleLeftMargin | tv::TVViewAutoresizingFlexibleRightMargin);
    // The frame read below must be the fitted one, so this comes after the title and font are set.
    button->sizeToFit();
    const double containerHeight = GNTSTableViewController::kDefaultFooterHeight;
    const tv::TVRect frame = button->frame();
    // The bottom edge lands 54 points above the bottom of the default footer height, whatever the
    // button's height. For a height of 200 and a button 40 tall, y is 200 - 40 - 54 = 106 and the
    // bottom edge is at 146.
    button->setFrame({0, containerHeight - frame.height() - 54, frame.width(), frame.height()});
    // The pane holds the footer and the footer holds this handler, so a strong capture would form
    // a cycle and the destructor would never run.
    std::weak_ptr<GNTNetworkViewController> weak = self_();
    button->addTargetActionForControlEvents(
        [weak](tv::TVControl&, const tv::TVEvent*) {
            if (auto self = weak.lock()) self->promptForAnotherNetworkTapped();
        },
        tv::TVControlEventTouchUpInside);
    return button;
}

// ---- Life cycle ---------------------------------------------------------------------------------

void GNTNetworkViewController::viewDidLoad() {
    wifiLog().notice("Wi-Fi picker pane loaded");
    GNTSTableViewController::viewDidLoad();
    setUpView();
    // Must precede logPowerState, which uses the pointer unchecked, and the observers, whose
    // handlers do the same. The manager is a shared instance, so the pane keeps a plain pointer
    // and never deletes it.
    wifiManager_ = &GNTWiFiManager::sharedInstance();
    logPowerState();
    registerObservations();
}

void GNTNetworkViewController::setUpView() {
    // One identifier serves network rows and the exit row alike, so a cell may move from one
    // section to the other when it is reused.
    tableView()->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) { return std::make_shared<GNTWiFiTableViewCell>(identifier); },
        gs::kCellIdentifier);
    blueCheck_ = tv::TVImage::imageNamed("TVPreferencesBlueCheck")->_flatImageWithColor(tv::TVColor::systemBlueColor());
    spacer_ = tv::TVImage::imageNamed("spacer");
    setFooterView(makeFooterView());
    navigationItem()->setHidesBackButton(true);
    if (nextButtonTheme_) {
        showNextButton();
        // Next starts disabled; reevaluateNetworkList enables it when the pane appears, if the
        // device is associated by then.
        enableRightBarButtonItem(false);
    } else {
        showDoneButton();
    }
}

void GNTNetworkViewController::viewWillAppear(bool animated) {
    wifiLog().notice("Network view controller will appear");
    // Set before scanning starts, as the dim and undim handlers act only while this is true.
    networkViewControllerVisible_ = true;
    GNTSTableViewController::viewWillAppear(animated);
    // Stops a scan that may still be running, so that startScan begins from a stopped manager each
    // time the pane appears.
    cleanUp();
    startScan();
}

void GNTNetworkViewController::viewWillDisappear(bool animated) {
    wifiLog().notice("Network view controller will disappear");
    // Cleared so that a screen undimming behind another pane does not start the scan again.
    networkViewControllerVisible_ = false;
    GNTSTableViewController::viewWillDisappear(animated);
    cleanUp();
}

void GNTNetworkViewController::cleanUp() {
    wifiLog().notice("Cleaning up Network View Controller…");
    // The manager is null until viewDidLoad, and the destructor can come here before that.
    if (!wifiManager_) return;
    wifiManager_->stopWiFiNetworkScan();
    wifiLog().notice("Wi-Fi scan stopped");
}

void GNTNetworkViewController::startScan() {
    // Rows are brought level with the manager's present lists before a new scan changes them,
    // because updateNetworkList later applies only differences to what the table shows. The
    // manager is used unchecked below, so callers must come after viewDidLoad.
    reevaluateNetworkList();
    wifiManager_->startWiFiNetworkScan();
    wifiLog().notice("Wi-Fi scan started");
}

void GNTNetworkViewController::logPowerState() {
    if (wifiManager_->isWiFiPoweredOn())
        wifiLog().notice("Wi-Fi is on");
    else
        wifiLog().notice("Wi-Fi is off…");
}

// ---- Observations -----------------------------------------------------------------------------

void GNTNetworkViewController::registerObservations() {
    // Registering twice would run each handler twice for one post, so earlier registrations are
    // dropped first.
    removeObservations();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<GNTNetworkViewController> weak = self_();
    // Handled as they are posted, on the main thread, where the manager and
    // the form post: the manager's lists must be read before its next scan
    // moves them on. A post from another thread is moved to the main queue.
    auto on = [&](const char* name, std::function<void(GNTNetworkViewController&, const gnd::GndNotification&)> fn) {
        // The pane's address is the observer key, which lets removeObservations drop all of these
        // with one call. The observer copies the weak pointer and the handler, since the locals it
        // is made from end with this method.
        center.addObserver(this, name, nullptr, [weak, fn](const gnd::GndNotification& n) {
            if (tessel::runloop::RunLoop::isMainThread()) {
                if (auto self = weak.lock()) fn(*self, n);
                return;
            }
            // The notification is copied into the block, as the reference may be gone by the time
            // the main queue runs it. The pane is locked only then, so a post that outlives the
            // pane does nothing.
            tessel::dispatch::Queue::main()->async([weak, fn, n] {
                if (auto self = weak.lock()) fn(*self, n);
            });
        });
    };
    on(GNTWiFiPowerStateDidChangeNotification, [](auto& self, auto&) { self.logPowerState(); });
    on(GNTWiFiNetworkScanCompletedNotification, [](auto& self, auto&) { self.scanCompleted(); });
    on(GNTWiFiNetworkAssociationCompletedNotification, [](auto& self, auto& n) { self.joinCompleted(GNTAlternateNetworkViewController::associationErrorOfNotification(n)); });
    on(GNTWiFiManagerWillAssociateToOpenNetworkNotification, [](auto& self, auto&) { self.disableUIAndShowSpinner(); });
    // A post without a network name still raises the alert, with an empty name in its title.
    on(GNTWiFiManagerAssociateToOpenNetworkFailedNotification, [](auto& self, auto& n) {
        self.presentOpenNetworkFailureAlert(n.userInfo ? n.userInfo->getString(WiFiManagerNetworkName).value_or("") : "");
    });
    // The record in the post tells the form which network to ask about. Without one the form opens
    // as it does from the footer button.
    on(GNTWiFiManagerWillAssociateToEncryptedNetworkNotification, [](auto& self, auto& n) {
        wifiLog().notice("Presenting (Enter the password) network scene…");
        self.presentAlternateNetworkViewController(n.userInfo ? n.userInfo->getDict(GNTNetworkInfoKey) : nullptr);
    });
    on(kGNTScreenDidUndimNotification, [](auto& self, auto&) {
        if (!self.networkViewControllerVisible_) return;
        wifiLog().notice("Screen undimmed. Starting Wi-Fi scan…");
        self.startScan();
    });
    on(kGNTScreenDidDimNotification, [](auto& self, auto&) {
        if (!self.networkViewControllerVisible_) return;
        wifiLog().notice("Screen dimmed. Stopping Wi-Fi scan…");
        self.cleanUp();
    });
    // The pane's own nextTapped posts this. Since registration happens only in viewDidLoad, the
    // pane stops reacting to scans, joins and reachability from here on.
    on(GNTNetworkViewControllerDidAdvanceToNextSceneNotification, [](auto& self, auto&) { self.removeObservations(); });
    on(GNTNetworkViewControllerWillDismissFromDoneButtonNotification, [](auto& self, auto&) { self.removeObservations(); });
    // Reachability has its own observer list, keyed by pane and host name, so it needs a separate
    // registration and a separate removal.
    tessel::programaid::CPNetworkObserver::sharedNetworkObserver().addObserverSelectorForHostname(
        this,
        [weak](const gnd::GndNotification& n) {
            if (auto self = weak.lock()) self->networkReachabilityChanged(n);
        },
        kReferenceHostname);
    observingReachability_ = true;
}

// May run several times: before registering, after Next or Done, and on destruction. The flag
// limits the host observer's removal to one for each registration, and further calls change
// nothing.
void GNTNetworkViewController::removeObservations() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (observingReachability_)
        tessel::programaid::CPNetworkObserver::sharedNetworkObserver().removeObserverForHostname(this, kReferenceHostname);
    observingReachability_ = false;
}

// ---- The list ----------------------------------------------------------------------------------

void GNTNetworkViewController::reevaluateNetworkList() {
    // The order matters for the bar: showNextButton replaces a spinner with a new button, and only
    // then is the enabled state set from the association. Set earlier, it would go to the spinner
    // item and be lost. The Done theme stops after the rows.
    const bool associated = reloadNetworkRows();
    if (!nextButtonTheme_) return;
    showNextButton();
    enableRightBarButtonItem(associated);
}

bool GNTNetworkViewController::reloadNetworkRows() {
    // Asking refreshes the current network, which the check mark follows.
    const bool associated = wifiManager_ && wifiManager_->isAssociatedToNetwork();
    // Only the network section is reloaded; the exit row does not depend on the manager. Before
    // the view loads there is no table to refresh, yet the association is still answered.
    if (isViewLoaded()) tableView()->reloadSections({kNetworkSection}, tv::TVTableViewRowAnimation::None);
    updateSearchingHint();
    return associated;
}

void GNTNetworkViewController::updateSearchingHint() {
    if (!isViewLoaded()) return;
    auto list = wifiManager_ ? wifiManager_->filteredWiFiScanResults() : nullptr;
    // A missing list counts as an empty one, so the hint also shows before the manager has any
    // results.
    const bool searching = !list || list->size() == 0;
    auto table = tableView();
    if (!searching) {
        // The header is changed only when the state flips, so a scan that leaves the list filled
        // does not touch the table's layout.
        if (table->tableHeaderView()) table->setTableHeaderView(nullptr);
        return;
    }
    // The hint is already up, and a series of empty scans keeps that one view instead of building
    // a new one each time.
    if (table->tableHeaderView()) return;
    // Until a scan finds a network, the list says it is looking.
    const double width = table->bounds().width();
    auto hint = std::make_shared<tv::TVView>(tv::TVRect{0, 0, width, 44});
    auto label = std::make_shared<tv::TVLabel>();
    label->setText(GNTLocalizedString("SEARCHING_FOR_NETWORKS"));
    label->setTextColor(tv::TVColor::grayColor());
    // Leaves 15 points on each side: a table 320 wide gives a label 290 wide, from 15 to 305. A
    // table not laid out yet, with width 0, would give -30, which the max raises to 0. The
    // flexible width then follows later resizing.
    label->setFrame({15, 0, std::max(0.0, width - 30), 44});
    label->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth);
    hint->addSubview(label);
    hint->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth);
    table->setTableHeaderView(hint);
}

void GNTNetworkViewController::reloadNetworkList() {
    // Reloads both sections as they stand. Unlike reevaluateNetworkList, it does not ask the
    // manager about the association or touch the hint and the bar item.
    if (isViewLoaded()) tableView()->reloadData();
}

// Compares by name and uses no pane state, so it can run off the main thread. Going from A, B, C
// to A, C, D, with the same name under both keys, deletes index 1 (B) and inserts index 2 (D).
// Both results come out in ascending order.
GNTNetworkViewController::RowChanges GNTNetworkViewController::rowChanges(const prim::Array* previous,
                                                                          const prim::Dictionary* currentByName,
                                                                          const prim::Array* current,
                                                                          const prim::Dictionary* previousByName) {
    RowChanges changes;
    if (previous)
        for (size_t i = 0; i < previous->size(); ++i) {
            auto record = previous->get<prim::Dictionary>(i);
            auto ssid = record ? record->getString("SSID_STR") : std::nullopt;
            // A record without a name, or a missing dictionary, counts as a change. The row is
            // then taken out here, and its counterpart below put in, rather than being assumed to
            // be still there.
            if (!ssid || !currentByName || !currentByName->contains(*ssid)) changes.deleted.push_back(int64_t(i));
        }
    // A null list adds no indices. With no previous list or dictionary, nothing is deleted and
    // each current record is inserted, which fills an empty table.
    if (current)
        for (size_t i = 0; i < current->size(); ++i) {
            auto record = current->get<prim::Dictionary>(i);
            auto name = record ? record->getString(WiFiManagerNetworkName) : std::nullopt;
            if (!name || !previousByName || !previousByName->contains(*name)) changes.inserted.push_back(int64_t(i));
        }
    return changes;
}

void GNTNetworkViewController::updateNetworkList() {
    // Without a loaded table there is nothing to animate; the rows are read from the manager
    // whenever the table does load.
    if (!isViewLoaded() || !wifiManager_) return;
    auto table = tableView();
    table->beginUpdates();
    // The differences are worked out on a global queue while this thread waits.
    RowChanges changes;
    // Local references keep the four collections alive for the comparison, which receives only raw
    // pointers to them.
    auto previous = wifiManager_->previousScanFilteredWiFiScanResults();
    auto currentByName = wifiManager_->filteredNetworksDictionary();
    auto current = wifiManager_->filteredWiFiScanResults();
    auto previousByName = wifiManager_->previousScanFilteredNetworksDictionary();
    // Capturing by reference works because sync returns only after the block has run. An async
    // call would leave the block writing to locals that no longer exist.
    tessel::dispatch::Queue::global()->sync([&] {
        changes = rowChanges(previous.get(), currentByName.get(), current.get(), previousByName.get());
    });
    std::vector<tv::TVIndexPath> deleted, inserted;
    for (int64_t i : changes.deleted) {
        wifiLog().notice("Deleting lost network");
        deleted.push_back(tv::TVIndexPath::indexPathForRowInSection(i, kNetworkSection));
    }
    for (int64_t i : changes.inserted) {
        wifiLog().notice("Inserting new network");
        inserted.push_back(tv::TVIndexPath::indexPathForRowInSection(i, kNetworkSection));
    }
    // Deletions use old indices and insertions new ones, so deletions go first. From A, B, C,
    // removing row 1 leaves A, C, and inserting at 2 gives A, C, D. The result, 3 - 1 + 1 = 3
    // rows, has to agree with the size of the manager's current list, which the table is given as
    // its row count.
    table->beginUpdates();
    if (!deleted.empty()) table->deleteRowsAtIndexPaths(deleted, tv::TVTableViewRowAnimation::Fade);
    table->endUpdates();
    table->beginUpdates();
    if (!inserted.empty()) table->insertRowsAtIndexPaths(inserted, tv::TVTableViewRowAnimation::Fade);
    table->endUpdates();
    table->endUpdates();
    updateSearchingHint();
}

void GNTNetworkViewController::scanCompleted() {
    wifiLog().notice("Wi-Fi network scan completed notification sent");
    // Only the enabled state follows the scan. The item itself stays, so a spinner shown for a
    // join in progress is not replaced by Next here.
    if (nextButtonTheme_) enableRightBarButtonItem(wifiManager_->isAssociatedToNetwork());
    updateNetworkList();
}

// ---- Table -----------------------------------------------------------------------------------------

int64_t GNTNetworkViewController::numberOfSectionsInTableView(tv::TVTableView&) { return 2; }

int64_t GNTNetworkViewController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    if (section == kNetworkSection) {
        // The count comes straight from the list that updateNetworkList compares and the cells
        // read. Taking it from elsewhere could break the match between row changes and row count.
        auto list = wifiManager_ ? wifiManager_->filteredWiFiScanResults() : nullptr;
        return list ? static_cast<int64_t>(list->size()) : 0;
    }
    return section == kExitSection ? 1 : 0;
}

tv::TVTableViewCellPtr GNTNetworkViewController::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                                const tv::TVIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<GNTWiFiTableViewCell>(
        table.dequeueReusableCellWithIdentifierForIndexPath(gs::kCellIdentifier, indexPath));
    if (!cell) cell = std::make_shared<GNTWiFiTableViewCell>(gs::kCellIdentifier);
    // Each branch sets text, colour, image, lock and signal strength, because a reused cell still
    // carries what its last row gave it. An exit row that skipped one could show a network's lock
    // or tick.
    if (indexPath.section() == kNetworkSection) {
        // The lookup may give null if the list no longer has this row. The cell then has an empty
        // name, no lock and strength 0.
        auto record = recordAt(wifiManager_ ? wifiManager_->filteredWiFiScanResults() : nullptr, indexPath.row());
        const std::string name = record ? record->getString(WiFiManagerNetworkName).value_or("") : "";
        cell->textLabel()->setText(name);
        cell->textLabel()->setTextColor(tv::TVColor::blackColor());
        const auto current = wifiManager_ ? wifiManager_->currentNetworkSSID() : std::nullopt;
        // The tick follows the current network's name, so records sharing that name are all
        // ticked. With no current network, each row gets the spacer.
        cell->imageView()->setImage(current && *current == name ? blueCheck_ : spacer_);
        cell->showPasswordLock(record && record->getBool(WiFiManagerNetworkRequiresPassword).value_or(false));
        cell->setNetworkScaledRSSIStrength(
            record ? record->getDouble(GNTWiFiManager::networkScaledRSSIKey()).value_or(0) : 0);
        cell->hideRSSIStrength(false);
    } else {
        cell->textLabel()->setText(GNTLocalizedString("EXIT_DIAGNOSTICS"));
        cell->textLabel()->setTextColor(tv::TVColor::systemBlueColor());
        cell->imageView()->setImage(nullptr);
        cell->showPasswordLock(false);
        cell->hideRSSIStrength(true);
    }
    return cell;
}

void GNTNetworkViewController::tableViewWillDisplayCellForRowAtIndexPath(tv::TVTableView&, tv::TVTableViewCell& cell,
                                                                         const tv::TVIndexPath& indexPath) {
    if (indexPath.section() != kNetworkSection) return;
    cell.textLabel()->setFont(tessel::firstrun::BFRStyleTableCellFont(tessel::firstrun::BFRStyle::sharedStyle()));
    // Fitting comes after the font change, as the label's size depends on the font.
    cell.textLabel()->sizeToFit();
}

double GNTNetworkViewController::tableViewEstimatedHeightForRowAtIndexPath(const tv::TVIndexPath& indexPath) {
    // Network rows take their height from the first-run style, the same style their font comes
    // from, so text and row stay in proportion.
    if (indexPath.section() == kNetworkSection)
        return tessel::firstrun::BFRStyleTableCellSingleLineHeightForTableView(tessel::firstrun::BFRStyle::sharedStyle(),
                                                                              *tableView());
    return 44;
}

std::optional<double> GNTNetworkViewController::tableViewHeightForRowAtIndexPath(tv::TVTableView&,
                                                                                 const tv::TVIndexPath& indexPath) {
    // Rows here do not size themselves: the estimate is their height.
    if (indexPath.section() == kNetworkSection) return tableViewEstimatedHeightForRowAtIndexPath(indexPath);
    // The exit row states no height of its own; the 44 above serves only as its estimate.
    return std::nullopt;
}

void GNTNetworkViewController::tableViewDidSelectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) {
    if (indexPath.section() == kNetworkSection && wifiManager_) {
        const auto list = wifiManager_->filteredWiFiScanResults();
        // The row is checked against the list as it is now, since a scan may have shortened it
        // since the row was drawn. A stale tap is ignored.
        if (list && indexPath.row() >= 0 && static_cast<size_t>(indexPath.row()) < list->size()) {
            // A true answer skips the join and goes straight on, which has no effect in the Done
            // theme. Otherwise a join is requested, and its progress and result arrive later
            // through the observers.
            if (wifiManager_->attemptingToAssociateToCurrentNetworkByIndex(indexPath.row()))
                autoAdvanceToNextScene();
            else
                wifiManager_->associateToNetworkByIndex(indexPath.row());
        }
    } else if (indexPath.section() == kExitSection) {
        wifiLog().notice("[Exit Diagnostics] button tapped");
        showExitConfirmation();
    }
    // Runs for each tap, including ignored ones, so no row stays highlighted.
    table.deselectRowAtIndexPathAnimated(indexPath, true);
}

void GNTNetworkViewController::showExitConfirmation() {
    // Response 0 is the exit choice; cancel leaves the pane as it is.
    GNTAlertManager::sharedInstance()->showExitConfirmationWithCompletionResponse({}, [](uint64_t response) {
        if (response == 0) GNTSystem::checkoutAndReboot(true);
    });
}

// ---- Joining --------------------------------------------------------------------------------------------

void GNTNetworkViewController::disableUIAndShowSpinner() {
    wifiLog().notice("Disabling UI…");
    // Blocks the whole table, exit row included, so that no second join can be started from it.
    // The Done theme gets this part alone, because its spinner call returns at once.
    if (isViewLoaded()) tableView()->setUserInteractionEnabled(false);
    showSpinnerBarItem();
}

void GNTNetworkViewController::enableAndUpdateUI() {
    wifiLog().notice("Enabling and updating UI…");
    if (isViewLoaded()) tableView()->setUserInteractionEnabled(true);
    // Puts Next back in place of the spinner, enabled according to the association at this moment.
    reevaluateNetworkList();
}

// Dismiss has no handler: closing the alert leaves the rows and the bar as they are.
void GNTNetworkViewController::presentOpenNetworkFailureAlert(const std::string& name) {
    wifiLog().notice("Presenting open network association failure alert…");
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        GNTLocalizedFormat("UNABLE_TO_JOIN_NETWORK_TITLE", {name}), {}, tv::TVAlertControllerStyle::Alert);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(GNTLocalizedString("DISMISS"),
                                                                    tv::TVAlertActionStyle::Cancel, nullptr));
    presentViewControllerAnimatedCompletion(alert, true);
}

void GNTNetworkViewController::presentAlternateNetworkViewController(const prim::Ref<prim::Dictionary>& networkInfo) {
    auto form = GNTAlternateNetworkViewController::initWithNetworkInfo(networkInfo);
    auto navigation = tv::TVNavigationController::create(form);
    // Opaque: the pane's window lies under the form's, and its bar items
    // would show through the form's translucent bar.
    navigation->view()->setBackgroundColor(tv::TVColor::whiteColor());
    // The form lives in a window of its own, not on this pane's navigation stack. Keeping the
    // window is what lets joinCompleted close the form later.
    otherNetworkWindow_ = GNTWindowManager::sharedInstance()->presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
        navigation, 2, false, true, true, [] {
            gs::GantryLogHandleForCategory(gs::kGantryLogCategoryAlerts).notice("Alternate Network View Controller presented");
        });
}

void GNTNetworkViewController::promptForAnotherNetworkTapped() {
    wifiLog().notice("[Choose Another Network] button tapped");
    // No record: the user has not picked a listed network, so the form has no details to start
    // from.
    presentAlternateNetworkViewController(nullptr);
}

void GNTNetworkViewController::joinCompleted(int32_t error) {
    wifiLog().notice("Wi-Fi network association completed notification sent");
    // The form closes on failure as well as on success. Resetting the pointer afterwards keeps a
    // later join from dismissing the same window again.
    if (otherNetworkWindow_) {
        wifiLog().notice("Dismissing Alternate Network View Controller…");
        otherNetworkWindow_->dismissViewControllerAnimated(true);
        otherNetworkWindow_.reset();
    }
    disableUIAndShowSpinner();
    wifiLog().notice("Association completed with error (%d)", error);
    if (error != 0) {
        // A failed join hands the pane back at once. After a success the table stays disabled
        // until reachability or the timeout calls enableAndUpdateUI.
        enableAndUpdateUI();
        return;
    }
    // The joined network is ticked while the pane waits, its bar keeping
    // the spinner.
    reloadNetworkRows();
    wifiLog().notice("Starting Wi-Fi timeout timer…");
    // Started last, because a running timer is what tells networkReachabilityChanged that a join
    // is waiting for the network.
    startWiFiTimeoutTimer();
}

void GNTNetworkViewController::startWiFiTimeoutTimer() {
    // A second join during a wait restarts it with a full interval; the old timer must not fire
    // into the new wait.
    if (wifiTimeoutTimer_) wifiTimeoutTimer_->invalidate();
    std::weak_ptr<GNTNetworkViewController> weak = self_();
    wifiTimeoutTimer_ = tessel::runloop::Timer::create(tessel::runloop::Clock::now() + wifiTimeoutInterval(), {},
                                                       [weak](tessel::runloop::Timer&) {
                                                           if (auto self = weak.lock()) self->wifiTimeoutFired();
                                                       });
    // The run loop needs only a weak link to the pane through the handler, so a timer still
    // pending does not keep the pane alive.
    tessel::runloop::RunLoop::main().addTimer(wifiTimeoutTimer_);
}

void GNTNetworkViewController::stopWiFiTimeoutTimer() {
    wifiLog().notice("Invalidating Wi-Fi timeout timer…");
    if (wifiTimeoutTimer_) wifiTimeoutTimer_->invalidate();
    // Clearing the pointer matters as much as invalidating the timer: non-null means "waiting" to
    // networkReachabilityChanged and wifiTimeoutTimerRunning.
    wifiTimeoutTimer_.reset();
}

void GNTNetworkViewController::wifiTimeoutFired() {
    wifiLog().notice("Wi-Fi timeout fired…");
    // Ends the wait first, so that reachability arriving while the alert is up no longer advances
    // the pane. The device may still be associated, in which case Next is enabled again and the
    // user can go on by hand.
    stopWiFiTimeoutTimer();
    enableAndUpdateUI();
    wifiLog().notice("Presenting Wi-Fi timeout alert…");
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        GNTLocalizedString("NO_NETWORK_CONNECTION_TITLE"),
        GNTLocalizedString(wapi() ? "NO_NETWORK_CONNECTION_MESSAGE_WLAN" : "NO_NETWORK_CONNECTION_MESSAGE_WIFI"),
        tv::TVAlertControllerStyle::Alert);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(GNTLocalizedString("OK"),
                                                                    tv::TVAlertActionStyle::Cancel, nullptr));
    presentViewControllerAnimatedCompletion(alert, true);
}

void GNTNetworkViewController::networkReachabilityChanged(const gnd::GndNotification& notification) {
    // A report without user info, or without the key, reads as unreachable and so cannot end the
    // wait.
    const bool reachable = notification.userInfo &&
                           notification.userInfo->getBool(tessel::programaid::CPNetworkObserverReachable).value_or(false);
    const auto flags = static_cast<uint32_t>(
        notification.userInfo ? notification.userInfo->getInt(tessel::programaid::CPNetworkObserverReachableFlags).value_or(0)
                              : 0);
    // The second number is 1 when bit 18 is clear: flags 0x2 log 1, flags 0x40002 log 0. It is
    // used only in this line; what follows depends on reachability alone.
    wifiLog().notice("Network reachability changed (%d) and is connected over Wi-Fi (%d)", reachable ? 1 : 0,
                     (flags & kReachabilityIsWWAN) == 0 ? 1 : 0);
    if (!reachable) return;
    wifiLog().notice("Network became reachable");
    // Reachability also changes when no join is waiting, and those reports must not move the user
    // on.
    if (!wifiTimeoutTimer_) return;
    wifiLog().notice("Wi-Fi timeout timer exists…");
    // The timer is stopped before advancing so that its alert cannot appear over the next pane,
    // and the UI is restored so that this pane is not left disabled beneath it.
    stopWiFiTimeoutTimer();
    enableAndUpdateUI();
    autoAdvanceToNextScene();
}

// ---- Bar buttons and advancing --------------------------------------------------------------------

void GNTNetworkViewController::showSpinnerBarItem() {
    // The Done theme keeps its button during a join, so the picker can still be closed.
    if (!nextButtonTheme_) return;
    wifiLog().notice("Showing (Spinner) bar item");
    auto spinner = std::make_shared<tv::TVActivityIndicatorView>(tv::TVActivityIndicatorViewStyle::Gray);
    spinner->startAnimating();
    // Replaces Next altogether. Having a custom view is how showNextButton later tells this item
    // from a real Next button.
    navigationItem()->setRightBarButtonItem(tv::TVBarButtonItem::itemWithCustomView(spinner));
}

void GNTNetworkViewController::showNextButton() {
    if (!nextButtonTheme_) return;
    wifiLog().notice("Showing [Next] button");
    std::weak_ptr<GNTNetworkViewController> weak = self_();
    auto previous = navigationItem()->rightBarButtonItem();
    auto next = tv::TVBarButtonItem::itemWithTitle(GNTLocalizedString("NEXT"), tv::TVBarButtonItemStyle::Done,
                                                   [weak](tv::TVBarButtonItem&) {
                                                       if (auto self = weak.lock()) self->nextTapped();
                                                   });
    // A Next button keeps its enabled state when it is shown again.
    if (previous && !previous->customView()) next->setEnabled(previous->isEnabled());
    navigationItem()->setRightBarButtonItem(next);
}

// Has no theme check of its own; setUpView calls it only for the Done theme. The button is not
// tied to the association, as enableRightBarButtonItem returns early for that theme.
void GNTNetworkViewController::showDoneButton() {
    wifiLog().notice("Showing [Done] button");
    std::weak_ptr<GNTNetworkViewController> weak = self_();
    navigationItem()->setRightBarButtonItem(tv::TVBarButtonItem::itemWithTitle(
        GNTLocalizedString("DONE"), tv::TVBarButtonItemStyle::Done, [weak](tv::TVBarButtonItem&) {
            if (auto self = weak.lock()) self->doneTapped();
        }));
}

void GNTNetworkViewController::enableRightBarButtonItem(bool enable) {
    if (!nextButtonTheme_) return;
    wifiLog().notice("Right bar button is %s", enable ? "enabled" : "disabled");
    // Acts on whichever item is in place, so a caller that wants Next enabled after a join must
    // call showNextButton first.
    if (auto item = navigationItem()->rightBarButtonItem()) item->setEnabled(enable);
}

void GNTNetworkViewController::autoAdvanceToNextScene() {
    // Keeps the Done theme on this pane both when a selected row would move on and when
    // reachability returns.
    if (!nextButtonTheme_) return;
    wifiLog().notice("Auto advancing to next pane");
    nextTapped();
}

void GNTNetworkViewController::nextTapped() {
    wifiLog().notice("[Next] button tapped");
    // Outside a navigation controller nothing is pushed, but the notification below still goes
    // out. The push comes first, so observers hear of the advance once the next pane has been
    // handed over.
    if (auto navigation = navigationController())
        navigation->pushViewControllerAnimated(std::make_shared<GNTEndgameViewController>(), true);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(GNTNetworkViewControllerDidAdvanceToNextSceneNotification);
}

void GNTNetworkViewController::doneTapped() {
    wifiLog().notice("[Done] button tapped");
    // The pane does not dismiss itself; it leaves that to whoever observes this post. Its own
    // observer reacts as well, by dropping the registrations.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        GNTNetworkViewControllerWillDismissFromDoneButtonNotification);
}

} // namespace gantry
