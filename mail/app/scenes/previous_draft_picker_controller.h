// The picker of previous drafts: a new-message row, then the drafts of the
// active accounts, newest first. The action block gets 0 and no message
// for the new-message row, 1 and the draft for a draft, 2 and no message
// for cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

enum PreviousDraftPickerAction : int64_t {
    kPreviousDraftPickerActionNewMessage = 0,
    kPreviousDraftPickerActionDraft = 1,
    kPreviousDraftPickerActionCancel = 2,
};

class PreviousDraftPickerController : public tv::TVTableViewController {
public:
    using ActionBlock = std::function<void(int64_t action, const mail::MFLibraryMessageRef& message)>;

    static std::shared_ptr<PreviousDraftPickerController> init();
    std::string className() const override { return "PreviousDraftPickerController"; }

    void setActionBlock(ActionBlock block) { actionBlock_ = std::move(block); }
    const std::vector<mail::MFLibraryMessageRef>& drafts() const { return drafts_; }
    void reloadDrafts();
    void cancel();

    void viewDidLoad() override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;

private:
    PreviousDraftPickerController() = default;
    ActionBlock actionBlock_;
    std::vector<mail::MFLibraryMessageRef> drafts_;
};

} // namespace tessel::quillon
