#pragma once

// The message list's table cell: one message, one conversation, one message
// of a conversation expanded in place, or a search top hit. It shows the
// sender line and date, the subject (with the mailbox name in search
// results), the summary lines, the status indicators, a To or Cc badge, a
// best-match badge, and a chevron or the conversation's disclosure control.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_simple_label.h"
#include "mail/app/list/mf_swipable_table_view_cell.h"
#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/message_list_entry.h"
#include "platform/composesheet/mf_spring_animation.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_date_label.h"

namespace tessel::quillon {

class MailboxContentViewCellLayoutValues;
class MessageListStatusIndicatorManager;

enum MailboxContentEntryStyle : uint64_t {
    MailboxContentEntryStyleAutomatic = 0,
    MailboxContentEntryStyleSingle = 1,
    MailboxContentEntryStyleThreaded = 2,
    MailboxContentEntryStyleExpanded = 3,
    MailboxContentEntryStyleTopHit = 4,
};

// Chevron types: none, a single chevron, the conversation disclosure
// control, or no chevron with its room kept (expanded conversation rows).
enum MailboxContentChevronType : int64_t {
    kMailboxContentChevronNone = 0,
    kMailboxContentChevronSingle = 1,
    kMailboxContentChevronDisclosure = 2,
    kMailboxContentChevronSpace = 3,
};

// How a message inside a conversation relates to the one before it.
enum MFRelationshipAnnotationType : uint64_t {
    kMFRelationshipAnnotationNone = 0,
    kMFRelationshipAnnotationReply = 1,
    kMFRelationshipAnnotationDraft = 2,
    kMFRelationshipAnnotationForward = 3,
};

// Byte ranges in UTF-8 text of the words that a term begins (letter case
// and accents aside); options as the search-term matcher's (2 merges
// matches with only white space between them).
std::vector<tv::TVTextRange> MFCopyRangesOfSearchTermsInString(const std::vector<std::string>& terms,
                                                              const std::string& text, uint64_t options);
// The addresses as one line (display names where there are), the matched
// ones first, most matches first, and the matched byte ranges in that line.
std::string MFCopyAddressListStringWithSearchTermRanges(const std::vector<mail::MFAddress>& addresses,
                                                        const std::vector<std::string>& terms, uint64_t options,
                                                        std::vector<tv::TVTextRange>* ranges);

class MailboxContentViewCell;

// A table delegate that opens and closes conversations in place: answers
// whether the row's disclosure is open after the tap.
class MFDisclosureSelectionTableViewDelegate {
public:
    virtual ~MFDisclosureSelectionTableViewDelegate() = default;
    virtual bool tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(tv::TVTableView& tableView,
                                                                        MailboxContentViewCell& cell,
                                                                        const tv::TVIndexPath& indexPath) = 0;
};

class MailboxContentViewCell : public MFSwipableTableViewCell, public MBLSingleMessageClient, public MessageListEntry {
public:
    static constexpr const char* kReuseIdentifier = "MailboxContentViewCell";

    explicit MailboxContentViewCell(std::string reuseIdentifier = kReuseIdentifier);
    ~MailboxContentViewCell() override;
    std::string className() const override { return "MailboxContentViewCell"; }
    // The subject is redacted as the state captor redacts user data.
    std::string description() const;
    // For UI automation: "ID" is "<address> (<subject>)".
    std::map<std::string, std::string> _scriptingInfo() const;

    // Row heights of the variants, from the shared layout values.
    static double defaultRowHeight();
    static double compactRowHeight();
    static double expandedRowHeight();
    static double topHitsRowHeight();
    static double dynamicRowHeightWithSummaryBounds(const std::string& summary, const tv::TVRect& bounds);
    static int64_t actualLineCountForSummaryBounds(const std::string& summary, const tv::TVRect& bounds);
    // Drops every variant's cached fonts and metrics.
    static void invalidateCachedLayoutInformation();

    // Filled by the list model.
    void setMessageEntryStyle(const mail::MFMailMessageRef& message, uint64_t entryStyle) override;
    void setHasUnreadMessagesHasAttachmentsHasFlaggedHasVIPHasNotifyHasMuteReceivedInterval(
        bool hasUnread, bool hasAttachments, bool hasFlagged, bool hasVIP, bool hasNotify, bool hasMute,
        double received) override;
    // A subclass (the outbox's cell) reads more of the message's state here.
    void updateFlagsFromMessageIsUnreadIsFlagged(const mail::MFMailMessageRef& message, bool isUnread,
                                                 bool isFlagged) override;
    void setHighlightedTerms(const std::vector<std::string>& terms);
    void setShowsBestMatchedAddress(bool shows);
    void setMailboxName(const std::string& name);

    // Set by the list controller for each row.
    void setCompact(bool compact);
    void setAddress(const std::string& address);
    void setAddressIsPresent(bool present);
    void setSubjectIsPresent(bool present) { subjectIsPresent_ = present; }
    // Seconds since 1970.
    void setTimeInterval(double secondsSince1970);
    void setShouldHighlightDate(bool highlight);
    void setPrefersToOverFrom(bool prefers);
    void setDisplayUnreadDot(bool display);
    void setDisplayVIP(bool display);
    void updateRecipientToCc(bool show);
    void setShowsAccessorySvcIsShowingDetail(bool shows, bool detailVisible);
    void setShowsAccessory(bool shows);
    void setDisclosureEnabled(bool enabled) { setDisclosureEnabledAnimated(enabled, false); }
    void setDisclosureEnabledAnimated(bool enabled, bool animated);
    void setShouldAnnotateReplyOrForward(bool annotate);
    void setAnnotatedRelationshipType(uint64_t type);
    void forceSummaryUpdate();
    void invalidateContents() { setMessageEntryStyle(nullptr, MailboxContentEntryStyleSingle); }
    // Swipe actions 2 (read) and 3 (flag) show their new indicator at once.
    void previewNewIndicatorAfterTriageAction(int64_t action);

    // State.
    uint64_t entryStyle() const { return entryStyle_; }
    void setEntryStyle(uint64_t style);
    MailboxContentViewCellLayoutValues& layoutValues();
    bool isThreaded() const { return threaded_; }
    bool isFlagged() const { return flagged_; }
    bool isUnread() const { return unread_; }
    bool isReplied() const { return replied_; }
    bool isForwarded() const { return forwarded_; }
    bool isNotify() const { return notify_; }
    bool isVIP() const { return vip_; }
    bool isMute() const { return mute_; }
    bool hasAttachments() const { return hasAttachments_; }
    bool isCompact() const { return compact_; }
    bool subjectIsPresent() const { return subjectIsPresent_; }
    bool addressIsPresent() const { return addressIsPresent_; }
    bool disclosureEnabled() const { return disclosureEnabled_; }
    bool shouldAnnotateReplyOrForward() const { return shouldAnnotateReplyOrForward_; }
    uint64_t annotatedRelationshipType() const { return annotatedRelationshipType_; }
    int64_t chevronType() const { return chevronType_; }
    int64_t recipientLabelType() const { return recipientLabelType_; }
    int64_t bestMatchLabelType() const { return bestMatchLabelType_; }
    // Seconds since the reference date.
    double interval() const { return interval_; }
    const std::string& subject() const { return subject_; }
    const std::optional<std::string>& summary() const { return summary_; }
    const std::string& address() const { return address_; }
    bool isRegisteredWithBodyLoader() const { return removeFromMBL_; }
    const std::shared_ptr<MFSimpleLabel>& addressLabel();
    const std::shared_ptr<MFSimpleLabel>& subjectLabel();
    std::shared_ptr<MFSimpleLabel> summaryLabel() const { return summaryLabel_; }
    std::shared_ptr<tv::TVDateLabel> dateLabel() const { return dateLabel_; }
    std::shared_ptr<tv::TVImageView> recipientLabelImageView() const { return recipientLabelImageView_; }
    std::shared_ptr<tv::TVImageView> bestMatchLabelImageView() const { return bestMatchLabelImageView_; }
    std::shared_ptr<tv::TVImageView> chevronView() const { return chevron_; }
    std::shared_ptr<tv::TVView> chevronBoxView() const { return chevronBoxView_; }
    std::shared_ptr<tv::TVButton> disclosureButton();
    std::shared_ptr<MessageListStatusIndicatorManager> statusIndicatorLayoutManager();
    // The layer an indicator view's triage springs run on, once one ran.
    std::shared_ptr<layers::Layer> indicatorLayerForView(const tv::TVView& view) const;
    // The best matching recipient list in a search, its ranges and badge type.
    std::optional<std::string> bestRecipientStringWithMatchedRangesLabelType(std::vector<tv::TVTextRange>* ranges,
                                                                            int64_t* labelType);

    // Body loader client.
    int64_t priority() override;
    double ordering() override;
    mail::MFMailMessageRef message() override { return message_; }
    bool wantsContentsOfType(int64_t type) override { return type == 0 || type == 1; }
    void notifyContentsAvailableForMessage(const std::string& summary, const mail::MFMailMessageRef& message) override;
    void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) override;
    void notifyFullMessageContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) override;

    // Geometry (content view coordinates).
    void setLayoutMargins(tv::TVEdgeInsets margins) override;
    void layoutMarginsDidChange() override;
    void layoutSubviews() override;
    // Places the status indicators; a subclass may show its own instead.
    virtual void layoutStatusIndicatorViews();
    double leadingInset();
    double _trailingInset();
    tv::TVEdgeInsets edgeInsets();
    tv::TVRect rectForStatusIndicatorViewsWithPrimaryStatusIndicatorImage(const tv::TVImagePtr& image);
    tv::TVRect rectForHorizontalStatusIndicatorViewsWithPrimaryStatusIndicatorImageBounds(const tv::TVImagePtr& image,
                                                                                         const tv::TVRect& bounds);
    tv::TVPoint centerForChevronBoxWithBounds(const tv::TVRect& b);
    tv::TVPoint alignAddressAndChevronBoxOrigin(tv::TVPoint p);
    tv::TVRect rectForChevronBoxWithBounds(const tv::TVRect& b);
    tv::TVRect rectForChevronWithBounds(const tv::TVRect& b);
    tv::TVRect rectForDisclosureButtonWithFrameBoxFrame(const tv::TVRect& frame, const tv::TVRect& box);
    tv::TVRect rectForDateWithBoundsChevronBoxRect(const tv::TVRect& b, const tv::TVRect& box);
    tv::TVPoint _dateOriginUnderSummary(const tv::TVRect& b);
    tv::TVPoint _dateOriginAlignedWithAddressBaselineForBounds(const tv::TVRect& b);
    tv::TVPoint _dateOriginAlignedWithChevronBoxRectDateLabelSize(const tv::TVRect& box, tv::TVSize size);
    tv::TVRect rectForMailboxNameWithBoundsDateRect(const tv::TVRect& b, const tv::TVRect& date);
    tv::TVRect rectForAddressWithBoundsDateRect(const tv::TVRect& b, const tv::TVRect& date);
    tv::TVRect rectForSubjectWithBoundsMailboxRect(const tv::TVRect& b, const tv::TVRect& mailbox);
    tv::TVRect rectForSummaryWithBounds(const tv::TVRect& b);
    tv::TVRect rectForRecipientLabelWithBounds(const tv::TVRect& b);
    tv::TVRect rectForBestMatchLabelWithBounds(const tv::TVRect& b);

    // Notifications (public for the notification centre's blocks).
    void _significantTimeChange();
    void _layoutValuesDidChange(const void* object);

private:
    void _updateCellBackgroundColors();
    void _updateSummary();
    void _invalidateCachedValues();
    void _recalculateAttributedStrings();
    void _requestMessageBodyLoadForMessage(const mail::MFMailMessageRef& message);
    void _cancelMessageBodyLoad();
    void _didTapDisclosureButton();
    void _layoutChevronForDisclosureStateAnimated(bool animated);
    void _animateIndicatorToState(uint64_t indicator, bool shown);
    void _animateIndicatorKeyPathFromValueToValueWithDurationDamping(const tv::TVView& view, const std::string& keyPath,
                                                                    double from, double to, double duration,
                                                                    double damping);
    tv::TVDateLabel& _dateLabel();
    tv::TVLabel& _mailboxNameLabel();
    tv::TVColor _dateLabelTextColor();
    bool rtl() const;
    bool tableIsEditing() const;
    // Runs `work` now on the main thread, else posts it there (the cell held weakly).
    void onMainThread(std::function<void(MailboxContentViewCell&)> work);

    mail::MFMailMessageRef message_;
    std::shared_ptr<tv::TVDateLabel> dateLabel_;
    MailboxContentViewCellLayoutValues* layoutValues_ = nullptr;
    std::vector<std::string> highlightedTerms_;
    std::string address_, subject_, mailboxName_;
    std::optional<std::string> summary_;
    std::shared_ptr<const tv::TVAttributedString> attributedAddress_, attributedSubject_, attributedSummary_;
    double interval_ = 0;
    std::optional<std::string> bestRecipientString_;
    std::optional<std::vector<tv::TVTextRange>> recipientRangeMatches_;
    int64_t bestMatchLabelType_ = 0;
    int64_t recipientLabelType_ = 0;
    int64_t chevronType_ = 0;
    std::shared_ptr<MessageListStatusIndicatorManager> statusIndicatorLayoutManager_;
    std::shared_ptr<tv::TVLabel> mailboxNameLabel_;
    std::shared_ptr<tv::TVImageView> recipientLabelImageView_, bestMatchLabelImageView_, chevron_;
    std::shared_ptr<tv::TVView> chevronBoxView_;
    uint64_t entryStyle_ = MailboxContentEntryStyleSingle;
    bool flagged_ = false, unread_ = false, replied_ = false, forwarded_ = false, vip_ = false, notify_ = false,
         mute_ = false, hasAttachments_ = false, threaded_ = false, removeFromMBL_ = false, needsSummary_ = false,
         shouldHighlightDate_ = false, preferToOverFrom_ = false, showsBestMatchedAddress_ = false;
    bool compact_ = false, subjectIsPresent_ = true, addressIsPresent_ = true, shouldAnnotateReplyOrForward_ = false,
         disclosureEnabled_ = false;
    uint64_t annotatedRelationshipType_ = 0;
    std::shared_ptr<MFSimpleLabel> addressLabel_, subjectLabel_, summaryLabel_;
    std::shared_ptr<tv::TVButton> disclosureButton_;
    std::shared_ptr<tv::TVView> selectedBackgroundView_, multipleSelectionBackgroundView_;
    double chevronRotation_ = 0;
    std::map<const tv::TVView*, std::shared_ptr<layers::Layer>> indicatorLayers_;
    std::vector<uint64_t> observers_;
};

} // namespace tessel::quillon
