#include "mail/app/scenes/previous_draft_picker_controller.h"

#include <algorithm>

#include "mail/app/shell/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

namespace {
constexpr const char* kDraftCellIdentifier = "PreviousDraftCell";
} // namespace

std::shared_ptr<PreviousDraftPickerController> PreviousDraftPickerController::init() {
    auto picker = std::shared_ptr<PreviousDraftPickerController>(new PreviousDraftPickerController());
    picker->setTitle(MFLocalizedString("PREVIOUS_DRAFTS"));
    return picker;
}

void PreviousDraftPickerController::reloadDrafts() {
    drafts_.clear();
    for (const auto& account : mail::MailAccount::activeAccounts()) {
        auto mailbox = account->mailboxUidOfType(mail::kMFMailboxTypeDrafts);
        if (!mailbox) continue;
        auto criterion = mail::MFMessageCriterion::criterionForMailbox(*mailbox);
        for (auto& m : account->library()->messagesMatchingCriterion(criterion.get())) {
            if (!(m->messageFlags() & mail::kMFMessageFlagDeleted)) drafts_.push_back(std::move(m));
        }
    }
    std::stable_sort(drafts_.begin(), drafts_.end(),
                     [](const auto& a, const auto& b) { return a->dateReceived() > b->dateReceived(); });
    if (isViewLoaded()) tableView()->reloadData();
}

void PreviousDraftPickerController::cancel() {
    if (actionBlock_) actionBlock_(kPreviousDraftPickerActionCancel, nullptr);
}

void PreviousDraftPickerController::viewDidLoad() {
    tableView()->registerClassForCellReuseIdentifier(
        [](const std::string& id) { return std::make_shared<tv::TVTableViewCell>(tv::TVTableViewCellStyle::Subtitle, id); },
        kDraftCellIdentifier);
    reloadDrafts();
}

int64_t PreviousDraftPickerController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    return section == 0 ? 1 + static_cast<int64_t>(drafts_.size()) : 0;
}

tv::TVTableViewCellPtr PreviousDraftPickerController::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                                   const tv::TVIndexPath& indexPath) {
    auto cell = table.dequeueReusableCellWithIdentifierForIndexPath(kDraftCellIdentifier, indexPath);
    auto row = indexPath.row();
    if (row == 0) {
        cell->textLabel()->setText(MFLocalizedString("NEW_MESSAGE"));
    } else if (row > 0 && static_cast<size_t>(row) <= drafts_.size()) {
        const auto& draft = drafts_[static_cast<size_t>(row - 1)];
        cell->textLabel()->setText(draft->subject().empty() ? MFLocalizedString("NO_SUBJECT") : draft->subject());
    }
    return cell;
}

void PreviousDraftPickerController::tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    if (!actionBlock_) return;
    auto row = indexPath.row();
    if (row == 0) {
        actionBlock_(kPreviousDraftPickerActionNewMessage, nullptr);
    } else if (row > 0 && static_cast<size_t>(row) <= drafts_.size()) {
        actionBlock_(kPreviousDraftPickerActionDraft, drafts_[static_cast<size_t>(row - 1)]);
    }
}

} // namespace tessel::quillon
