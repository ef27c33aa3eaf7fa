// The row that shows one mailbox, or one favourite standing for several, in
// every mailbox screen: a tinted icon indented by the mailbox's level, the
// name, an optional subtitle, a live unread count (for an outbox the
// messages waiting to be sent), an optional check mark on the leading side,
// an optional details button and, for expandable rows, a turning arrow.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/mailboxes/mf_table_view_cell.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

inline constexpr const char* kMailboxTableCellLayoutValuesDidChange = "_MailboxTableCellLayoutValuesDidChange";
// Posted by the engine with the renamed mailbox as object.
inline constexpr const char* kMFMailboxUidWasRenamedNotification = "MFMailboxUidWasRenamedNotification";

enum : int64_t { kMailboxCellLeftAccessoryNone = 0, kMailboxCellLeftAccessoryCheckmark = 3 };

class MailboxTableCell : public MFTableViewCell {
public:
    // Rows are made through this: the views are set up once the row is owned.
    static std::shared_ptr<MailboxTableCell> initWithStyleReuseIdentifier(tv::TVTableViewCellStyle style,
                                                                          std::string reuseIdentifier);
    MailboxTableCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier);
    ~MailboxTableCell() override;
    std::string className() const override { return "MailboxTableCell"; }

    // ---- Values shared by all cells ----
    static void invalidateCachedLayoutInformation();
    static tv::TVFont titleFont();
    static tv::TVFont subtitleFont();
    static double twoLineTopBottomPadding();
    static double defaultRowHeight();
    // The class object the layout notification names.
    static const void* cellClassToken();

    // ---- Binding ----
    void setMailboxes(std::vector<mail::MFMailboxUidRef> mailboxes) { setMailboxesShowUnreadCount(std::move(mailboxes), false); }
    void setMailboxesShowUnreadCount(std::optional<std::vector<mail::MFMailboxUidRef>> mailboxes, bool showUnreadCount);
    const std::optional<std::vector<mail::MFMailboxUidRef>>& mailboxes() const { return mailboxes_; }
    void setBadgeCount(uint64_t count) { setUnreadCount(count); }
    // The shown count; 0 when there is no label.
    uint64_t shownUnreadCount() const { return shownCount_; }
    // Whether a count has been shown since the row was bound (a picture of
    // the screen waits for it).
    bool hasShownUnreadCount() const { return countShown_; }
    tv::TVLabelPtr unreadCountLabel() const { return unreadCountLabel_; }
    bool hasLiveUnreadCount() const { return unreadCountToken_ != 0 || observingOutbox_; }

    void setTitle(const std::string& title);
    void setSubtitle(const std::optional<std::string>& subtitle);
    void setIcon(tv::TVImagePtr icon) { setIconWithOffset(std::move(icon), {0, 0}); }
    void setIconWithOffset(tv::TVImagePtr icon, tv::TVPoint offset);
    void setDetailsDisclosureButton(std::shared_ptr<tv::TVView> button);
    const std::shared_ptr<tv::TVView>& detailsDisclosureButton() const { return detailsDisclosureButton_; }

    void setEnabled(bool enabled);
    void setCellEnabled(bool enabled);
    void setDisabledForEditing(bool d) { disabledForEditing_ = d; }
    bool disabledForEditing() const { return disabledForEditing_; }
    bool isCellEnabled() const;
    void setEditingAnimated(bool editing, bool animated);

    void setLeftAccessoryType(int64_t type);
    int64_t leftAccessoryType() const { return leftAccessoryType_; }
    tv::TVImageViewPtr leftAccessoryImageView() const { return leftAccessoryImageView_; }
    void setExpandable(bool expandable);
    bool isExpandable() const { return expandable_; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    // The arrow's turn in radians: 0 expanded (down), -pi/2 (pi/2 right to left) collapsed.
    double expansionArrowRotation() const { return arrowRotation_; }
    tv::TVImageViewPtr expansionAccessoryImageView() const { return expansionAccessoryImageView_; }
    void setForceZeroSeparatorInset(bool f);
    bool forceZeroSeparatorInset() const { return forceZeroSeparatorInset_; }
    void setFlattenHierarchy(bool f) { flattenHierarchy_ = f; setNeedsLayout(); }
    bool flattenHierarchy() const { return flattenHierarchy_; }
    void setExtraIndentLevel(int64_t l) { extraIndentLevel_ = l; setNeedsLayout(); }
    int64_t extraIndentLevel() const { return extraIndentLevel_; }
    void setHasLeftAccessory(bool h) { hasLeftAccessory_ = h; setNeedsLayout(); }
    bool hasLeftAccessory() const { return hasLeftAccessory_; }
    void setHideUnreadCountForEditing(bool h) { hideUnreadCountForEditing_ = h; }
    bool hideUnreadCountForEditing() const { return hideUnreadCountForEditing_; }
    void setTitleColor(std::optional<tv::TVColor> c) { titleColor_ = c; setNeedsLayout(); }
    void setUserInfo(std::shared_ptr<void> info) { userInfo_ = std::move(info); }
    const std::shared_ptr<void>& userInfo() const { return userInfo_; }
    uint32_t level() const { return level_; }
    tv::TVPoint iconOffset() const { return iconOffset_; }
    // Layout direction and horizontal size class of the table the row is in.
    void setRightToLeft(bool rtl) { rightToLeft_ = rtl; setNeedsLayout(); }
    void setCompactWidth(bool compact) { compactWidth_ = compact; }
    tv::TVEdgeInsets separatorInset() const { return separatorInset_; }

    tv::TVPoint destinationPointForAnimation();
    std::map<std::string, std::string> scriptingInfo() const;

    void prepareForReuse() override;
    void layoutSubviews() override;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;

    // Recomputes the count now (tests; the live paths call it themselves).
    void updateUnreadCount();
    // The text-size setting changed: line counts, icon and count font follow.
    void preferredContentSizeCategoryDidChange();

private:
    void setUp();
    void stopObserving();
    void updateMailboxName();
    void setUnreadCount(uint64_t count);
    bool shouldUnreadCountBeVisible() const;
    void updateUnreadCountLabelVisibility();
    void refreshExpansionAccessory();
    void updateContentSizeSettings();
    void invalidateLayout();

    std::optional<std::vector<mail::MFMailboxUidRef>> mailboxes_;
    tv::TVPoint iconOffset_{0, 0};
    tv::TVImageViewPtr leftAccessoryImageView_;
    tv::TVLabelPtr unreadCountLabel_;
    std::shared_ptr<tv::TVView> detailsDisclosureButton_;
    uint32_t level_ = 0;
    bool disabled_ = false;
    bool disabledForEditing_ = false;
    bool hasLeftAccessory_ = false;
    bool hideUnreadCountForEditing_ = false;
    bool expandable_ = false;
    bool expanded_ = false;
    bool forceZeroSeparatorInset_ = false;
    bool flattenHierarchy_ = false;
    bool rightToLeft_ = false;
    bool compactWidth_ = true;
    std::shared_ptr<void> userInfo_;
    std::optional<tv::TVColor> titleColor_;
    int64_t leftAccessoryType_ = 0;
    int64_t extraIndentLevel_ = 0;
    tv::TVImageViewPtr expansionAccessoryImageView_, expansionEditingAccessoryImageView_;
    double arrowRotation_ = 0;
    uint64_t shownCount_ = 0;
    bool countShown_ = false;
    tv::TVEdgeInsets separatorInset_{};

    // Live count: one observer per mailbox, sampled to once a second.
    struct CountState;
    std::shared_ptr<CountState> countState_;
    uint64_t unreadCountToken_ = 0;
    bool observingOutbox_ = false;
    std::vector<gnd::GndObserverToken> countObservers_;
    std::optional<gnd::GndObserverToken> renameObserver_;
    std::vector<gnd::GndObserverToken> lifeObservers_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
using MailboxTableCellRef = std::shared_ptr<MailboxTableCell>;

// The tinted icon of a type from the process-wide cache.
tv::TVImagePtr mailboxIconForType(int type);

} // namespace tessel::quillon
