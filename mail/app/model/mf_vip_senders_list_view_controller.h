// The screen on which the user edits the VIP list: the VIPs by name, an add
// row that opens the contact picker, deletion in edit mode, each VIP's
// contact card and the link to the VIP alert settings. With no VIPs at
// open it shows a placeholder with an add button. All data goes through
// the VIP senders library; the screen keeps a sorted copy for display,
// refreshed on each "MFVIPSendersDidChangeNotification". Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/mf_vip_senders_library.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

// The system settings page of the VIP list.
inline constexpr const char* kMFVIPSenderListPreferencesURL = "prefs:root=NOTIFICATIONS_ID&path=com.corvex.quillon/VIP";

enum class MFTableViewCellEditingStyle { None = 0, Delete = 1, Insert = 2 };

// The placeholder of an empty list: title, message and one button.
class MFContentUnavailableView : public tv::TVView {
public:
    MFContentUnavailableView(const tv::TVRect& frame, int64_t style);
    std::string className() const override { return "_UIContentUnavailableView"; }
    int64_t style() const { return style_; }
    void setTitle(std::string t);
    void setMessage(std::string m);
    void setButtonTitle(std::string t);
    void setButtonAction(std::function<void()> action) { action_ = std::move(action); }
    const std::string& title() const;
    const std::string& message() const;
    std::shared_ptr<tv::TVButton> button();
    void layoutSubviews() override;

private:
    int64_t style_;
    tv::TVLabelPtr titleLabel_, messageLabel_;
    std::shared_ptr<tv::TVButton> button_;
    std::function<void()> action_;
};

class MFVIPSendersListTableViewController : public tv::TVTableViewController,
                                             public contacts::CNContactPickerDelegate,
                                             public contacts::CNContactViewControllerDelegate {
public:
    // Over the shared library when `library` is null.
    static std::shared_ptr<MFVIPSendersListTableViewController> initWithStyle(
        tv::TVTableViewStyle style, std::shared_ptr<MFVIPSendersLibrary> library = nullptr);
    MFVIPSendersListTableViewController(tv::TVTableViewStyle style, std::shared_ptr<MFVIPSendersLibrary> library);
    ~MFVIPSendersListTableViewController() override;
    std::string className() const override { return "MFVIPSendersListTableViewController"; }

    const std::vector<MFVIPRef>& allVIPs() const { return allVIPs_; }
    int64_t sectionCount() const { return sectionCount_; }
    bool hidesBottomBarWhenPushed() const { return true; }
    // The placeholder, while the screen has one section.
    std::shared_ptr<MFContentUnavailableView> placeholderView() const { return placeholder_; }
    // The picker on screen, if any.
    std::shared_ptr<contacts::CNContactPickerViewController> presentedPicker() const { return picker_; }
    int scrollIndicatorFlashCount() const { return flashes_; }

    // View events.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void setEditingAnimated(bool editing, bool animated) override;

    // Rotation.
    bool shouldAutorotate() const override;
    void willRotateToInterfaceOrientationDuration(int64_t orientation, double duration);
    void didRotateFromInterfaceOrientation(int64_t orientation);

    // Table data source and delegate.
    int64_t numberOfSectionsInTableView(tv::TVTableView& tableView) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView& tableView, int64_t section) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                          const tv::TVIndexPath& indexPath) override;
    std::optional<std::string> tableViewTitleForFooterInSection(tv::TVTableView& tableView, int64_t section) override;
    std::optional<double> tableViewHeightForHeaderInSection(tv::TVTableView& tableView, int64_t section) override;
    std::shared_ptr<tv::TVView> tableViewViewForHeaderInSection(tv::TVTableView& tableView, int64_t section);
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath);
    MFTableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(tv::TVTableView& tableView,
                                                                      const tv::TVIndexPath& indexPath);
    void tableViewCommitEditingStyleForRowAtIndexPath(tv::TVTableView& tableView, MFTableViewCellEditingStyle style,
                                                      const tv::TVIndexPath& indexPath);
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;

    // Contact picker and card delegate.
    void contactPickerDidCancel(contacts::CNContactPickerViewController& picker) override;
    void contactPickerDidSelectContact(contacts::CNContactPickerViewController& picker,
                                       const contacts::CNContactRef& contact) override;
    void contactViewControllerDidCompleteWithContact(contacts::CNContactViewController& card,
                                                     const contacts::CNContactRef& contact) override;
    bool contactViewControllerShouldPerformDefaultActionForContactProperty(
        contacts::CNContactViewController& card, const contacts::CNLabeledValue& property) override;

    void _addNewVIPSender();
    void _refreshVIPSendersList();
    void _updateVIPSendersList();
    // The person shown on a VIP's card: the VIP's name split into its
    // parts and every address under the "other" label.
    static contacts::CNContact _copyUnknownPersonForVIP(const MFVIP& vip);
    void dismissContactPicker(contacts::CNContactPickerViewController& picker);

private:
    void updatePlaceholder_();
    cardfile::CrdCardfileRef cardfile_();
    bool isTablet_() const;

    std::shared_ptr<MFVIPSendersLibrary> library_;
    std::vector<MFVIPRef> allVIPs_;
    int64_t sectionCount_ = 1;
    std::shared_ptr<MFContentUnavailableView> placeholder_;
    std::shared_ptr<tv::TVBarButtonItem> editButton_;
    std::shared_ptr<contacts::CNContactPickerViewController> picker_;
    cardfile::CrdCardfileRef ownCardfile_;
    int flashes_ = 0;
};

} // namespace tessel::quillon
