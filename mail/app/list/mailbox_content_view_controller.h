// The message list: the messages of its list model's sources as table
// rows (sender, subject, date; newest first), refreshed when the model
// changes; selecting a row shows the message in the list's conversation
// view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/auto_fetch_controller.h"
#include "mail/app/model/message_mini_mall.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MFConversationViewController;

inline constexpr const char* kMailboxContentViewControllerDidFinishLoadDataNotification =
    "MailboxContentViewControllerDidFinishLoadDataNotification";
inline constexpr const char* kDidFinishExitEditModeTest = "DidFinishExitEditModeTest";
inline constexpr const char* kMailApplicationStatusBarProgressDidHide = "MailApplicationStatusBarProgressDidHide";
inline constexpr const char* kMailboxContentViewCellReuseIdentifier = "MailboxContentViewCell";

// Options of displayMessage.
enum MailboxContentDisplayOptions : uint64_t {
    kMailboxContentDisplayOptionKeepScroll = 0x200,
    kMailboxContentDisplayOptionSingleMessage = 2048,
};

// What propagateChangeDownwards answers.
enum MFPropagateChangeResult : int64_t {
    kMFPropagateChangeKeep = 1,
    kMFPropagateChangeDropSelf = 2,
    kMFPropagateChangeDropSelfAndAbove = 3,
};

// While set, no message is shown on selection (the triage and paging of
// the message list set it around their own changes).
struct MailboxContentEnvironment {
    bool messageSelectionPrevented = false;
};

class MailboxContentViewController : public tv::TVTableViewController, public MessageMiniMallObserver {
public:
    static std::shared_ptr<MailboxContentViewController> init();
    ~MailboxContentViewController() override;
    std::string className() const override { return "MailboxContentViewController"; }

    const MessageMiniMallRef& mall() const { return mall_; }
    std::vector<MiniMallSourceRef> sources() const { return mall_->sources(); }
    // Shows these mailboxes (replacing the sources) under this title.
    void setMailboxesTitle(const std::vector<mail::MFMailboxUidRef>& mailboxes, const std::string& title);
    std::vector<mail::MFMailboxUidRef> mailboxes() const;
    // The messages in row order.
    std::vector<mail::MFLibraryMessageRef> messages() const { return mall_->messages(); }

    std::shared_ptr<MFConversationViewController> conversationViewController();
    tv::TVTableViewPtr tableView() { return TVTableViewController::tableView(); }

    static MailboxContentEnvironment& environment();

    void applicationDidResume();
    bool allowBackNavigationForSplitViewController(const tv::TVSplitViewController& splitViewController) const;
    void beginIgnoringUserInteractionForDraftRefresh();
    bool isIgnoringUserInteractionForDraftRefresh() const { return ignoringForDraftRefresh_; }
    void beginSearchWithEncodedAtomsScope(const std::vector<std::string>& encodedAtoms, int64_t scope);
    bool isSearching() const { return searching_; }
    void cancelEditMode() { cancelEditModeAnimated(false); }
    void cancelEditModeAnimated(bool animated);
    void editButtonClicked();
    void dismissSearchResultsAnimated(bool animated);
    void displayMessageAnimated(const mail::MFLibraryMessageRef& message, bool animated) {
        displayMessageOptionsAnimated(message, 0, animated);
    }
    void displayMessageOptionsAnimated(const mail::MFLibraryMessageRef& message, uint64_t options, bool animated);
    void displayMessageFromExternalEvent(const mail::MFLibraryMessageRef& message);
    void focusSearchBarAnimated(bool animated);
    void handleFailureToDisplayRelaytaskMessage() {}
    bool isEditableMailbox() const;
    std::set<std::string> mf_currentApplicationContexts() const;
    std::set<std::string> mf_suppressedApplicationContexts() const;
    void preventNextScrollbarFlash() { preventScrollbarFlash_ = true; }
    void preventScrollOnNextAppear() { preventScroll_ = true; }
    int64_t propagateChangeDownwards(const std::string& userDefaultKey);
    void scrollToMessageVisible(const mail::MFLibraryMessageRef& message);
    void selectInitialMessageASAP();
    void selectInitialMessageWhenAvailable();
    void selectMessageAtIndex(int32_t index);
    void setProgressUIVisibleAnimated(bool visible, bool animated);
    bool isProgressUIVisible() const { return progressVisible_; }
    void willPerformVisibleStoreFetch(const AutoFetchRequestRef& request);

    // The row of a message, none when it is not listed.
    std::optional<int64_t> rowOfMessage(const mail::MFMailMessage& message) const;

    // TouchViews.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;

    // The list model's notifications: the rows are read again on every
    // change of the model's rows.
    void miniMallMessageCountWillChange(const MessageMiniMallNotification&) override {}
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) override;
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) override;
    void miniMallStartFetch(const MessageMiniMallNotification&) override {}
    void miniMallFinishedFetch(const MessageMiniMallNotification&) override {}
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification& notification) override;
    void miniMallDidLoadMessages(const MessageMiniMallNotification&) override { mallDidChange(); }
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification&) override {}
    void miniMallDidFinishSearch(const MessageMiniMallNotification&) override {}

    // The text of a row: sender, subject and date (tests and dumps).
    static std::string senderTextForMessage(const mail::MFMailMessage& message);
    static std::string dateTextForMessage(const mail::MFMailMessage& message);

private:
    MailboxContentViewController();
    void mallDidChange();
    void selectInitialMessageIfNeeded();

    MessageMiniMallRef mall_;
    std::vector<mail::MFLibraryMessageRef> rows_;
    std::shared_ptr<MFConversationViewController> conversation_;
    bool searching_ = false;
    bool ignoringForDraftRefresh_ = false;
    bool preventScrollbarFlash_ = false;
    bool preventScroll_ = false;
    bool progressVisible_ = false;
    bool selectInitialWhenAvailable_ = false;
    bool focusSearchBar_ = false;
    std::vector<std::string> searchAtoms_;
};
using MailboxContentViewControllerRef = std::shared_ptr<MailboxContentViewController>;

} // namespace tessel::quillon
