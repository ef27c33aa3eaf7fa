// A compact row of one mailbox for the mailbox editing screens: its icon
// and name, indented by its nesting level. The mail subclass takes level and
// name from the shared change manager, so that pending renames and moves
// show, and can show every mailbox at top level (the editor's parent row).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MailboxGroupedPickerTableCell : public tv::TVTableViewCell {
public:
    MailboxGroupedPickerTableCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier);
    std::string className() const override { return "MailboxGroupedPickerTableCell"; }
    // Rows are made through this: the label is set up once the row is owned.
    template <class Cell = MailboxGroupedPickerTableCell>
    static std::shared_ptr<Cell> initWithStyleReuseIdentifier(tv::TVTableViewCellStyle style, std::string reuseIdentifier) {
        auto cell = std::make_shared<Cell>(style, std::move(reuseIdentifier));
        cell->setUp();
        return cell;
    }

    ~MailboxGroupedPickerTableCell() override;
    void setMailbox(const mail::MFMailboxUidRef& mailbox);
    uint32_t level() const { return level_; }
    bool isRootMailbox() const { return rootMailbox_; }
    void setRootMailbox(bool root) { rootMailbox_ = root; }
    const tv::TVImageViewPtr& mailboxIcon() const { return mailboxIcon_; }
    // Layout direction of the table the row is in (TouchViews has none).
    void setRightToLeft(bool rtl) { rightToLeft_ = rtl; setNeedsLayout(); }
    // The leading margin of the row's separator, from the leading edge.
    double separatorMargin() const { return separatorMargin_; }
    // The text-size setting changed: line count and icon follow.
    void preferredContentSizeCategoryDidChange();

    void layoutSubviews() override;

protected:
    virtual uint32_t levelForMailbox(const mail::MFMailboxUid& mailbox);
    virtual std::string nameForMailbox(const mail::MFMailboxUid& mailbox);
    virtual double horizontalContentOffset() const { return 0; }

private:
    void setUp();
    void setIcon(tv::TVImagePtr icon);
    tv::TVImageViewPtr mailboxIcon_;
    // The text-size observation; it lives and dies with the row.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::optional<gnd::GndObserverToken> textSizeObserver_;
    uint32_t level_ = 0;
    bool rootMailbox_ = false;
    bool rightToLeft_ = false;
    double separatorMargin_ = 0;
};

class MailMailboxGroupedPickerTableCell : public MailboxGroupedPickerTableCell {
public:
    using MailboxGroupedPickerTableCell::MailboxGroupedPickerTableCell;
    std::string className() const override { return "MailMailboxGroupedPickerTableCell"; }
    bool alwaysDisplayAsTopLevel() const { return alwaysDisplayAsTopLevel_; }
    void setAlwaysDisplayAsTopLevel(bool top) { alwaysDisplayAsTopLevel_ = top; }

protected:
    uint32_t levelForMailbox(const mail::MFMailboxUid& mailbox) override;
    std::string nameForMailbox(const mail::MFMailboxUid& mailbox) override;
    double horizontalContentOffset() const override;

private:
    bool alwaysDisplayAsTopLevel_ = false;
};

} // namespace tessel::quillon
