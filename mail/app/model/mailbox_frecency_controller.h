// Mailbox frecency: every use of a mailbox is an event in the recents store
// LatelyUsed (domain "com.corvex.quillon.mailboxes", the mailbox's URL as
// the address), and the store's frecency order ranks the recorded URLs. The
// controller records uses, orders an account's mailboxes or a list of
// message sources by that rank, and removes an account's uses. The store is
// a library loaded at run time; without it nothing is recorded and the
// orderings keep their input order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/latelyused/latelyused.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_text_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MiniMallSource;

inline constexpr const char* kMailboxFrecencyRecentsDomain = "com.corvex.quillon.mailboxes";
// Where the store's library is loaded from, under TESSEL_ROOT.
inline constexpr const char* kLatelyUsedLibraryPath = "System/Library/PrivateFrameworks/LatelyUsed.framework/LatelyUsed";

class MailboxFrecencyController {
public:
    // Made once, over the store's default library.
    static std::shared_ptr<MailboxFrecencyController> sharedInstance();
    // Over `library`; none: the store could not be loaded.
    static std::shared_ptr<MailboxFrecencyController> initWithLibrary(LURecentContactsLibrary* library);

    // One use of the mailbox; nothing for an empty string. Returns at once.
    void recordEventWithMailboxURLString(std::string_view mailboxURLString);
    // The account's mailboxes, ranked ones first in rank order, then the rest.
    std::vector<mail::MFMailboxUidRef> orderedMailboxUidsForAccount(const mail::MailAccountRef& account);
    // The sources ordered by the rank of their mailboxes.
    std::vector<std::shared_ptr<MiniMallSource>> orderedArrayOfSources(const std::vector<std::shared_ptr<MiniMallSource>>& sources);
    // Removes every recorded use of a mailbox of the account.
    void removeAllDataBelongingToAccount(const mail::MailAccountRef& account);
    // The recorded mailbox URLs, best first; empty when the store does not
    // answer within the time limit.
    std::vector<std::string> rankedMailboxURLs();

    // How the log names the controller.
    std::string description() const;

    // How long the orderings and the removal wait for the store.
    static constexpr std::chrono::seconds kStoreTimeout{5};

private:
    explicit MailboxFrecencyController(LURecentContactsLibrary* library) : library_(library) {}
    LURecentContactsLibrary* library_;
};

// The mailbox prediction's debug screen: the model, its prediction and its
// text output.
class MailboxPredictorDebugViewController : public tv::TVViewController {
public:
    // (The selector's spelling: "Algoritm".) Missing texts read "nil", and a
    // missing output "No output".
    static std::shared_ptr<MailboxPredictorDebugViewController> initWithAlgoritmResultOutputDismiss(
        const std::optional<std::string>& algorithm, const std::optional<std::string>& result,
        const std::optional<std::string>& output, std::function<void()> dismiss);
    std::string className() const override { return "MailboxPredictorDebugViewController"; }
    const std::string& algorithm() const { return algorithm_; }
    const std::string& result() const { return result_; }
    const std::string& output() const { return output_; }
    const std::function<void()>& dismissBlock() const { return dismissBlock_; }
    const tv::TVTextViewPtr& outputTextView() const { return outputTextView_; }

    void viewDidLoad() override;
    // Select-all is the one edit action, while not all is selected already.
    bool canPerformSelectAll() const;
    void selectAll();

private:
    std::string algorithm_;
    std::string result_;
    std::string output_;
    std::function<void()> dismissBlock_;
    tv::TVTextViewPtr outputTextView_;
};

} // namespace tessel::quillon
