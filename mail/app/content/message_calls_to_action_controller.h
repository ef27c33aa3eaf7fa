// MessageCallsToActionController: the list of a message's calls to action,
// shown in a popover when its suggestion banner stands for several. One
// grouped section per category, one row per call to action; the rows'
// buttons confirm (through the call to action's confirmation screen,
// shown inside the list's navigation) or ignore. The list works on a proxy
// of the message's session, so it hears every report first, updates its
// rows and then passes the report on to its handler (the content view).
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/message_suggestion_session.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MessageCallsToActionController : public tv::TVTableViewController, public MFSuggestionHandlingDelegate {
public:
    static constexpr const char* kReuseIdentifier = "CallToActionReuseIdentifier";
    static constexpr double kEstimatedRowHeight = 75;
    static constexpr double kPreferredWidth = 320;
    static constexpr double kPreferredHeightLimit = 500;
    static constexpr double kPreferredHeightPerSection = 95;
    static constexpr double kPreferredHeightPerRow = 75;

    // The session must be given; the handler is not owned.
    static std::shared_ptr<MessageCallsToActionController> initWithSuggestionSessionDelegate(
        const MessageSuggestionSessionRef& suggestionSession, const std::shared_ptr<MFSuggestionHandlingDelegate>& delegate);
    // Only through initWithSuggestionSessionDelegate: a list without a
    // session cannot be made.
    class Key {
        friend class MessageCallsToActionController;
        Key() = default;
    };
    explicit MessageCallsToActionController(Key);
    std::string className() const override { return "MessageCallsToActionController"; }

    const std::vector<std::string>& groupTitles() const { return groupTitles_; }
    const std::vector<std::vector<MessageCallToActionRef>>& groupedCallsToAction() const { return groupedCallsToAction_; }
    const MessageSuggestionSessionRef& suggestionSession() const { return suggestionSession_; }
    std::shared_ptr<MFSuggestionHandlingDelegate> delegate() const { return delegate_.lock(); }

    void recalculateCellGroups();
    // The row of the first section holding the call to action, and that
    // section's list when asked.
    std::optional<tv::TVIndexPath> indexPathForActionContainingGroup(
        const MessageCallToActionRef& action, std::vector<MessageCallToActionRef>** group = nullptr);
    void _hideAction(const MessageCallToActionRef& action);

    // The table.
    int64_t numberOfSectionsInTableView(tv::TVTableView& tableView) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView& tableView, int64_t section) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(tv::TVTableView& tableView, int64_t section) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;
    // No row is highlighted or selected (its cells have no selection
    // style); rows act through their buttons.
    std::optional<tv::TVIndexPath> tableViewWillSelectRowAtIndexPath(tv::TVTableView& tableView,
                                                                    const tv::TVIndexPath& indexPath) override;

    // The rows' handler, and the proxy's.
    void showConfirmationForActionPresentationSource(const MessageCallToActionRef& action,
                                                     const std::shared_ptr<tv::TVView>& sender) override;
    void ignoreAction(const MessageCallToActionRef& action) override;
    void displayMultipleCallsToActionPresentationSource(const std::vector<MessageCallToActionRef>& actions,
                                                        const std::shared_ptr<tv::TVView>& sender) override;
    void didConfirmAction(const MessageCallToActionRef& action) override;
    void didIgnoreAction(const MessageCallToActionRef& action) override;

private:
    void setUp_(const MessageSuggestionSessionRef& session, const std::shared_ptr<MFSuggestionHandlingDelegate>& delegate);
    void updatePreferredContentSize_();
    void presentConfirmation_(const MessageCallToActionRef& action, const std::shared_ptr<tv::TVView>& sender,
                              const std::shared_ptr<tv::TVViewController>& confirmation);

    std::vector<std::string> groupTitles_;
    std::vector<std::vector<MessageCallToActionRef>> groupedCallsToAction_;
    MessageSuggestionSessionRef suggestionSession_;
    std::weak_ptr<MFSuggestionHandlingDelegate> delegate_;
};

} // namespace tessel::quillon
