// GNTAlternateNetworkViewController: the form that joins a network the Wi-Fi
// pane cannot join with a tap. Opened with a network-info record it asks
// for that network's password (the encrypted mode); opened without one (the
// pane's "choose another network" footer) it asks for a name, a security
// type and, for a secured type, a password, and joins a hidden network
// after a directed scan. It validates what is typed, joins through the
// shell's Wi-Fi manager, retries while the device says it is busy (five
// times, a second apart), explains failures in alerts and tells the pane it
// is done with GNTWiFiNetworkAssociationCompletedNotification (0 after a
// join, -3931 after Cancel).
//
// GNTSecurityListController is the list of security types its security row
// opens; GNTEditableTableCell (gnt_editable_table_cell.h) its text rows.
//
// Main thread only; the encrypted join's result arrives on a worker and is
// handled on the main queue. The password stays in memory: it is never
// logged, and its field shows bullets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_editable_table_cell.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/preferencesui/ps_list_controller.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_text_field.h"

namespace gantry {

class GNTSecurityListController : public tessel::ps::PSListItemsController {
public:
    std::string className() const override { return "GNTSecurityListController"; }
    // Shows the other-network prompt above the list.
    void viewDidLoad() override;
};

class GNTAlternateNetworkViewController : public tessel::ps::PSListController {
public:
    // `networkInfo`: a network-info record of the Wi-Fi manager, or null for
    // the other-network mode.
    static std::shared_ptr<GNTAlternateNetworkViewController> initWithNetworkInfo(
        const tessel::prim::Ref<tessel::prim::Dictionary>& networkInfo);
    explicit GNTAlternateNetworkViewController(const tessel::prim::Ref<tessel::prim::Dictionary>& networkInfo);
    ~GNTAlternateNetworkViewController() override;
    std::string className() const override { return "GNTAlternateNetworkViewController"; }

    // ---- Rules of the form (no state) ----
    // 1 to 32 characters.
    static bool isNetworkNameValid(const std::string& name);
    // WPA and WPA2 (6, 7): 8 to 63 characters, or 64 hexadecimal digits;
    // any other type: at least one character. Lengths in UTF-16 code units.
    static bool isPasswordValid(const std::string& password, int64_t securityType);
    // Types that ask for a password: 1 to 8.
    static bool securityTypeNeedsPassword(int64_t securityType);
    // Security types the form offers, with their title keys.
    static const std::vector<std::pair<int64_t, const char*>>& offeredSecurityTypes();
    // The code under GNTWiFiManagerErrorKey of a join's result (0 when
    // there is none).
    static int32_t associationErrorOfNotification(const tessel::gnd::GndNotification& notification);
    // The wait before a busy retry (1 s; tests shorten it).
    static void setJoinRetryInterval(tessel::runloop::Duration interval);
    static tessel::runloop::Duration joinRetryInterval();

    // ---- State ----
    bool otherNetworkViewActive() const { return otherNetworkViewActive_; }
    const std::string& networkName() const { return networkName_; }
    int64_t networkSecurityType() const { return networkSecurityType_; }
    bool joining() const { return joining_; }
    uint64_t retryJoinAttemptCount() const { return retryJoinAttemptCount_; }
    bool joinTimerRunning() const { return joinTimer_ != nullptr; }
    int64_t indexToSelect() const { return indexToSelect_; }
    const std::shared_ptr<GNTEditableTableCell>& networkNameCell() const { return networkNameCell_; }
    const std::shared_ptr<GNTEditableTableCell>& passwordCell() const { return passwordCell_; }
    std::shared_ptr<tessel::tv::TVTextField> currentlyActiveTextField() const { return currentlyActiveTextField_.lock(); }
    const std::vector<tessel::ps::PSSpecifierRef>& currentSecurityGroup() const { return currentSecurityGroup_; }
    // True when what is typed allows a join.
    bool _canAttemptJoin();

    // ---- Row values (the specifiers' setters and getters) ----
    void setName(const std::string& name) { networkName_ = name; }
    std::string name() const { return networkName_; }
    void setSecurityType(int64_t type);
    int64_t securityType() const { return networkSecurityType_; }
    void setPassword(const std::string& password) { networkPassword_ = password; }

    // ---- Buttons and keys ----
    void cancelTapped();
    void joinTapped();
    void textFieldDidChange(tessel::tv::TVTextField& field);
    void returnPressedAtEnd() {}
    void updateReturnKey();
    void _enableUI(bool enable);

    // ---- Table and life cycle ----
    tessel::tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tessel::tv::TVTableView& table,
                                                                  const tessel::tv::TVIndexPath& indexPath) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

protected:
    std::vector<tessel::ps::PSSpecifierRef> loadSpecifiers() override;

private:
    void buildSpecifiers();
    tessel::ps::PSSpecifierRef makeSecuritySpecifier();
    tessel::ps::PSSpecifierRef makePasswordSpecifier();
    int64_t rowIndexForIdentifier(const std::string& identifier);
    std::shared_ptr<GNTEditableTableCell> cellAtRowIndex(int64_t index);
    void registerObservations();
    void removeObservations();
    void cleanUp();
    void attemptJoin();
    void associationResult(int32_t error, bool encrypted);
    void joinRetryTimerFired();
    void returnKeyPressed();
    void presentFailedAssociationAlert(const std::string& title, const std::string& message);
    void setPromptKey(const char* key);
    bool activeFieldReturnKeyIsJoin();

    bool otherNetworkViewActive_ = false;
    std::vector<tessel::ps::PSSpecifierRef> hiddenNetworkWithNoPasswordGroup_;
    std::vector<tessel::ps::PSSpecifierRef> hiddenNetworkWithPasswordGroup_;
    std::vector<tessel::ps::PSSpecifierRef> currentSecurityGroup_;
    std::vector<tessel::ps::PSSpecifierRef> encryptedGroup_;
    tessel::ps::PSSpecifierRef nameSpecifier_, separatorSpecifier_;
    bool specifiersBuilt_ = false;
    std::string networkName_;
    int64_t networkSecurityType_ = 0;
    std::string networkPassword_;
    std::weak_ptr<tessel::tv::TVTextField> currentlyActiveTextField_;
    std::shared_ptr<GNTEditableTableCell> networkNameCell_;
    std::shared_ptr<GNTEditableTableCell> passwordCell_;
    tessel::ps::PSSpecifierRef passwordCellSpecifier_;
    int64_t indexToSelect_ = -1;
    bool joining_ = false;
    uint64_t retryJoinAttemptCount_ = 0;
    tessel::runloop::TimerPtr joinTimer_;
    std::shared_ptr<tessel::tv::TVBarButtonItem> joinButton_, cancelButton_;
};

} // namespace gantry
