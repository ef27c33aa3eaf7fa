#include "mail/app/mailboxes/mailbox_grouped_picker_table_cell.h"

#include <cmath>
#include <optional>
#include <set>

#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mail_account_image.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

namespace {

// The body style with tight leading; TouchViews has one screen size, so the
// large-tablet variant of the descriptor does not arise.
tv::TVFont mailboxTextFont() {
    return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body, tv::TVFontSymbolicTraitTightLeading);
}

} // namespace

MailboxGroupedPickerTableCell::MailboxGroupedPickerTableCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier)
    : TVTableViewCell(style, std::move(reuseIdentifier)) {}

void MailboxGroupedPickerTableCell::setUp() {
    auto label = textLabel();
    label->setTextColor(tv::TVColor::blackColor());
    label->setFont(mailboxTextFont());
    label->setBackgroundColor(std::nullopt);
    std::weak_ptr<int> alive = life_;
    textSizeObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVContentSizeCategoryDidChangeNotification, nullptr, dispatch::Queue::main(), [this, alive](const gnd::GndNotification&) {
            if (alive.lock()) preferredContentSizeCategoryDidChange();
        });
    preferredContentSizeCategoryDidChange();
}

MailboxGroupedPickerTableCell::~MailboxGroupedPickerTableCell() {
    if (textSizeObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(*textSizeObserver_);
}

void MailboxGroupedPickerTableCell::preferredContentSizeCategoryDidChange() {
    const bool large = compose::MFAccessibilityLargeTextEnabled();
    textLabel()->setNumberOfLines(large ? 2 : 1);
    if (large && mailboxIcon_) mailboxIcon_->setImage(nullptr);
    setNeedsLayout();
}

void MailboxGroupedPickerTableCell::setIcon(tv::TVImagePtr icon) {
    if (!mailboxIcon_) {
        mailboxIcon_ = std::make_shared<tv::TVImageView>(std::move(icon));
        contentView()->addSubview(mailboxIcon_);
    } else {
        mailboxIcon_->setImage(std::move(icon));
    }
    auto size = mailboxIcon_->intrinsicContentSize();
    mailboxIcon_->setFrame({mailboxIcon_->frame().origin, size});
}

void MailboxGroupedPickerTableCell::setMailbox(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return;
    level_ = levelForMailbox(*mailbox);
    rootMailbox_ = mailbox->type() == kMailboxTypeRoot;
    if (!compose::MFAccessibilityLargeTextEnabled()) {
        if (rootMailbox_) {
            // An account's root stands for the account: its image, when it has one.
            std::set<mail::MailAccountRef> accounts;
            if (auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier())) accounts.insert(account);
            setIcon(accountImageForAccounts(accounts));
        } else {
            setIcon(mailboxIconForType(mailbox->type()));
        }
    }
    textLabel()->setText(nameForMailbox(*mailbox));
    setNeedsLayout();
}

uint32_t MailboxGroupedPickerTableCell::levelForMailbox(const mail::MFMailboxUid& mailbox) {
    // The engine keeps no level on a mailbox: the base shows every one at the top.
    (void)mailbox;
    return 0;
}

namespace {
// An account's root has no folder name: its row names the account.
std::optional<std::string> rootRowName(const mail::MFMailboxUid& mailbox) {
    if (mailbox.type() != kMailboxTypeRoot) return std::nullopt;
    auto account = mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier());
    return account ? account->displayName() : std::string();
}
} // namespace

std::string MailboxGroupedPickerTableCell::nameForMailbox(const mail::MFMailboxUid& mailbox) {
    if (auto name = rootRowName(mailbox)) return *name;
    return mailbox.type() == mail::kMFMailboxTypeInbox ? mail::MFMailboxUid::specialNameForType(mailbox.type())
                                                       : mailbox.displayName();
}

void MailboxGroupedPickerTableCell::layoutSubviews() {
    TVTableViewCell::layoutSubviews();
    const double offset = horizontalContentOffset();
    const auto content = contentView()->frame();
    const double width = content.width(), height = content.height();
    if (mailboxIcon_) {
        auto size = mailboxIcon_->frame().size;
        double c = std::round(MFMailboxSeparatorInsetForLevel(level_) - size.width / 2);
        double x = rightToLeft_ ? width - c - offset - size.width : offset + c;
        mailboxIcon_->setFrame({{x, std::round((height - size.height) / 2)}, size});
    }
    auto label = textLabel();
    double textHeight = label->sizeThatFits({width, height}).height;
    double x = offset + MFMailboxIndentationForLevel(level_);
    double textWidth = std::max(0.0, width - 15 - x);
    if (rightToLeft_) x = width - x - textWidth;
    label->setFrame({{x, std::round((height - textHeight) / 2)}, {textWidth, textHeight}});
    separatorMargin_ = offset + MFMailboxIndentationForLevel(level_);
}

uint32_t MailMailboxGroupedPickerTableCell::levelForMailbox(const mail::MFMailboxUid& mailbox) {
    if (mailbox.type() != mail::kMFMailboxTypeOrdinary || alwaysDisplayAsTopLevel_) return 0;
    auto level = MailChangeManager::sharedChangeManager()->levelForMailbox(std::make_shared<mail::MFMailboxUid>(mailbox));
    return static_cast<uint32_t>(std::max(0, level));
}

std::string MailMailboxGroupedPickerTableCell::nameForMailbox(const mail::MFMailboxUid& mailbox) {
    if (auto name = rootRowName(mailbox)) return *name;
    auto manager = MailChangeManager::sharedChangeManager();
    auto ref = std::make_shared<mail::MFMailboxUid>(mailbox);
    return mailbox.type() == mail::kMFMailboxTypeInbox ? manager->displayNameUsingSpecialNamesForMailbox(ref)
                                                       : manager->displayNameForMailbox(ref);
}

double MailMailboxGroupedPickerTableCell::horizontalContentOffset() const {
    double base = MailboxGroupedPickerTableCell::horizontalContentOffset();
    return isRootMailbox() || alwaysDisplayAsTopLevel_ ? base : base + 12;
}

} // namespace tessel::quillon
