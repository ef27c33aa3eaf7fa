/*
 * Carries out edits to an account's mailboxes (create, delete, move, rename) as operation objects
 * that are built first and run later. Each factory stores its arguments and calls setFinalized();
 * nothing is asked of an account to change until commit(). commit() checks what it can, hands the
 * work to the account and reports success as a bool. After a failure, the localized title and
 * description supply the text to show and accountForErrorHandling() the account concerned. Create
 * and rename can also keep a reason given by the account, guarded by a mutex, which then replaces
 * the generic description.
 */
#include "mail/app/model/mailbox_operations.h"

#include <cstdio>

#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

// The logger is a function-local static, built once on the first call, so it does not depend on
// the order in which globals are initialized.
const log::Logger& mailboxOpsLog() {
    static const log::Logger kLog("com.corvex.mail", "ChangeSetActions");
    return kLog;
}



// Accepts null, because an operation may have no parent mailbox; descriptions and the log line
// then print "(none)".
std::string urlOf(const mail::MFMailboxUidRef& mailbox) { return mailbox ? mailbox->URLString() : "(none)"; }

} // namespace

// ---- MCSMailboxOperation (abstract) ------------------------------------------

bool MCSMailboxOperation::commit() { MFProgrammingError("-[MCSMailboxOperation commit] is abstract"); }
// Like the other base methods here, this has no return statement, so it relies on
// MFProgrammingError not coming back. A concrete operation must override whichever of them can be
// called on it.
bool MCSMailboxOperation::revert() { MFProgrammingError("-[MCSMailboxOperation revert] is abstract"); }
std::string MCSMailboxOperation::localizedErrorDescription() {
    MFProgrammingError("-[MCSMailboxOperation localizedErrorDescription] is abstract");
}
std::string MCSMailboxOperation::localizedErrorTitle() {
    MFProgrammingError("-[MCSMailboxOperation localizedErrorTitle] is abstract");
}

// ---- Create -------------------------------------------------------------------

std::shared_ptr<MCSCreateMailboxOperation> MCSCreateMailboxOperation::initWithNameParentMailbox(
    const std::string& name, mail::MFMailboxUidRef parentMailbox) {
    std::shared_ptr<MCSCreateMailboxOperation> operation(new MCSCreateMailboxOperation());
    operation->pendingName_ = name;
    // Looked up before the std::move on the next statement; afterwards parentMailbox would be
    // empty and no account could be derived from it.
    operation->account_ = MCSAccountForMailbox(parentMailbox.get());
    operation->parentMailbox_ = std::move(parentMailbox);
    operation->setFinalized();
    return operation;
}

// Leaves parentMailbox_ null, so commit() passes a null parent to the account and description()
// ends with "in (none)".
std::shared_ptr<MCSCreateMailboxOperation> MCSCreateMailboxOperation::initWithNameAccount(const std::string& name,
                                                                                         mail::MailAccountRef account) {
    std::shared_ptr<MCSCreateMailboxOperation> operation(new MCSCreateMailboxOperation());
    operation->pendingName_ = name;
    operation->account_ = std::move(account);
    operation->setFinalized();
    return operation;
}

// Returns a copy made under the lock, so the caller's text stays valid if another thread sets a
// new reason meanwhile.
std::optional<std::string> MCSCreateMailboxOperation::reasonForFailure() const {
    std::lock_guard guard(mutex_);
    return reasonForFailure_;
}

void MCSCreateMailboxOperation::setReasonForFailure(std::optional<std::string> reason) {
    std::lock_guard guard(mutex_);
    reasonForFailure_ = std::move(reason);
}

// Null until commit() has succeeded in creating the mailbox.
mail::MFMailboxUidRef MCSCreateMailboxOperation::createdMailbox() const {
    std::lock_guard guard(mutex_);
    return created_;
}

bool MCSCreateMailboxOperation::commit() {
    const auto& account = account_;
    if (!account || !account->canCreateNewMailboxes()) {
        // Clears any reason left by an earlier attempt, so that the description falls back to the
        // generic text.
        setReasonForFailure(std::nullopt);
        return false;
    }
    std::string reason;
    if (!account->newMailboxNameIsAcceptableReasonForFailure(pendingName_, &reason)) {
        // An empty reason is stored as none. An optional holding "" would still test as true in
        // localizedErrorDescription() and give the user a blank message.
        setReasonForFailure(reason.empty() ? std::nullopt : std::optional<std::string>(reason));
        return false;
    }
    auto mailbox = account->newMailboxWithParentName(parentMailbox_.get(), pendingName_);
    // No reason is recorded for this failure, so on a first attempt the user gets the generic
    // description.
    if (!mailbox) return false;
    {
        // The lock covers just the assignment and is released before saveState(), so the account
        // is not called with mutex_ held.
        std::lock_guard guard(mutex_);
        created_ = mailbox;
    }
    account->saveState();
    return true;
}

mail::MailAccountRef MCSCreateMailboxOperation::accountForErrorHandling() { return account_; }

std::string MCSCreateMailboxOperation::localizedErrorDescription() {
    // Reads the reason once into a local copy; testing and then fetching it again could see two
    // different values if another thread changed it in between.
    if (auto reason = reasonForFailure()) return *reason;
    return MFLocalizedString("ERROR_CREATING_MAILBOX_DESCRIPTION");
}

std::string MCSCreateMailboxOperation::localizedErrorTitle() { return MFLocalizedString("ERROR_CREATING_MAILBOX_TITLE"); }

std::string MCSCreateMailboxOperation::description() {
    return MFPointerDescription(this) + " Create mailbox \"" + pendingName_ + "\" in " + urlOf(parentMailbox_);
}

// ---- Delete ---------------------------------------------------------------------

std::shared_ptr<MCSDeleteMailboxOperation> MCSDeleteMailboxOperation::initWithMailboxToDelete(
    mail::MFMailboxUidRef mailbox) {
    std::shared_ptr<MCSDeleteMailboxOperation> operation(new MCSDeleteMailboxOperation());
    operation->mailboxToDelete_ = std::move(mailbox);
    operation->setFinalized();
    return operation;
}

// The account is looked up from the mailbox at commit time, not stored by the factory. The mailbox
// is dereferenced only once an account was found for it, and the account can still refuse through
// canMailboxBeDeleted().
bool MCSDeleteMailboxOperation::commit() {
    auto account = MCSAccountForMailbox(mailboxToDelete_.get());
    if (!account || !account->canMailboxBeDeleted(*mailboxToDelete_)) return false;
    return account->deleteMailbox(*mailboxToDelete_);
}

mail::MailAccountRef MCSDeleteMailboxOperation::accountForErrorHandling() {
    return MCSAccountForMailbox(mailboxToDelete_.get());
}
std::string MCSDeleteMailboxOperation::localizedErrorDescription() {
    return MFLocalizedString("ERROR_DELETING_MAILBOX_DESCRIPTION");
}
std::string MCSDeleteMailboxOperation::localizedErrorTitle() { return MFLocalizedString("ERROR_DELETING_MAILBOX_TITLE"); }
std::string MCSDeleteMailboxOperation::description() {
    return MFPointerDescription(this) + " Delete mailbox " + urlOf(mailboxToDelete_);
}

// ---- Move -------------------------------------------------------------------------

std::shared_ptr<MCSMoveMailboxOperation> MCSMoveMailboxOperation::initWithMailboxToMoveToParent(
    mail::MFMailboxUidRef mailbox, mail::MFMailboxUidRef parent) {
    std::shared_ptr<MCSMoveMailboxOperation> operation(new MCSMoveMailboxOperation());
    operation->mailboxToMove_ = std::move(mailbox);
    operation->parentMailbox_ = std::move(parent);
    operation->setFinalized();
    return operation;
}

// A null parent skips the cross-account check and is passed on as a null pointer, leaving its
// meaning to the account. With a parent, both mailboxes must resolve to the same account, or the
// move is logged and refused.
bool MCSMoveMailboxOperation::commit() {
    auto account = MCSAccountForMailbox(mailboxToMove_.get());
    if (!account) return false;
    // Never across accounts: the account is not asked.
    if (parentMailbox_ && MCSAccountForMailbox(parentMailbox_.get()) != account) {
        mailboxOpsLog().info("#ChangeSetActions not moving %{public}s into another account's %{public}s",
                             urlOf(mailboxToMove_), urlOf(parentMailbox_));
        return false;
    }
    return account->moveMailboxIntoParent(*mailboxToMove_, parentMailbox_.get());
}

mail::MailAccountRef MCSMoveMailboxOperation::accountForErrorHandling() {
    return MCSAccountForMailbox(mailboxToMove_.get());
}
std::string MCSMoveMailboxOperation::localizedErrorDescription() { return MFLocalizedString("ERROR_MOVING_MAILBOX_DESCRIPTION"); }
std::string MCSMoveMailboxOperation::localizedErrorTitle() { return MFLocalizedString("ERROR_MOVING_MAILBOX_TITLE"); }
std::string MCSMoveMailboxOperation::description() {
    return MFPointerDescription(this) + " Move mailbox " + urlOf(mailboxToMove_) + " into " + urlOf(parentMailbox_);
}

// ---- Rename -----------------------------------------------------------------------

std::shared_ptr<MCSRenameMailboxOperation> MCSRenameMailboxOperation::initWithMailboxToRenameToName(
    mail::MFMailboxUidRef mailbox, const std::string& name) {
    std::shared_ptr<MCSRenameMailboxOperation> operation(new MCSRenameMailboxOperation());
    operation->mailboxToRename_ = std::move(mailbox);
    operation->pendingName_ = name;
    operation->setFinalized();
    return operation;
}

std::optional<std::string> MCSRenameMailboxOperation::reasonForFailure() const {
    std::lock_guard guard(mutex_);
    return reasonForFailure_;
}

// Takes mutex_ itself, and std::mutex is not recursive, so it must not be called with the lock
// already held.
void MCSRenameMailboxOperation::setReasonForFailure(std::optional<std::string> reason) {
    std::lock_guard guard(mutex_);
    reasonForFailure_ = std::move(reason);
}

// Permission to rename is checked before the name, so a mailbox that cannot be renamed fails with
// the generic text even if the new name is also unacceptable. If the account's rename itself
// fails, its false is returned without recording a reason.
bool MCSRenameMailboxOperation::commit() {
    auto account = MCSAccountForMailbox(mailboxToRename_.get());
    if (!account || !account->canMailboxBeRenamed(*mailboxToRename_)) {
        setReasonForFailure(std::nullopt);
        return false;
    }
    std::string reason;
    if (!account->newMailboxNameIsAcceptableReasonForFailure(pendingName_, &reason)) {
        setReasonForFailure(reason.empty() ? std::nullopt : std::optional<std::string>(reason));
        return false;
    }
    return account->renameMailboxNewName(*mailboxToRename_, pendingName_);
}

mail::MailAccountRef MCSRenameMailboxOperation::accountForErrorHandling() {
    return MCSAccountForMailbox(mailboxToRename_.get());
}
std::string MCSRenameMailboxOperation::localizedErrorDescription() {
    if (auto reason = reasonForFailure()) return *reason;
    return MFLocalizedString("ERROR_RENAMING_MAILBOX_DESCRIPTION");
}
std::string MCSRenameMailboxOperation::localizedErrorTitle() { return MFLocalizedString("ERROR_RENAMING_MAILBOX_TITLE"); }
// For a mailbox whose URL is U and the new name Work, the text after the pointer part reads:
// Rename mailbox U to "Work".
std::string MCSRenameMailboxOperation::description() {
    return MFPointerDescription(this) + " Rename mailbox " + urlOf(mailboxToRename_) + " to \"" + pendingName_ + "\"";
}

} // namespace tessel::quillon
