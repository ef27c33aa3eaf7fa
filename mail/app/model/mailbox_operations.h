// Mailbox operations: create, delete, move and rename a mailbox of an
// account. A mailbox change set wraps one; while it is pending the change
// manager shows the mailbox lists as they will be by asking the four
// questions below; on the processing thread the change set calls `commit`.
// A mailbox change is never undone: `revert` is only the hook called after
// a failed commit and changes nothing.
#pragma once

#include <optional>
#include <string>

#include "mail/app/model/message_operations.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MCSMailboxOperation : public MCSOperation {
public:
    // Mailbox operations touch no messages.
    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects&) override { return {}; }
    // Abstract in the base (assertion).
    virtual bool commit();
    virtual bool revert();
    virtual mail::MFMailboxUidRef mailboxToRemove() { return nullptr; }
    virtual std::optional<std::string> modifiedMailboxName() { return std::nullopt; }
    virtual mail::MFMailboxUidRef mailboxToMoveOrRename() { return nullptr; }
    virtual mail::MFMailboxUidRef mailboxParentForMove() { return nullptr; }
    virtual mail::MailAccountRef accountForErrorHandling() { return nullptr; }
    virtual std::string localizedErrorDescription();
    virtual std::string localizedErrorTitle();

protected:
    MCSMailboxOperation() = default;
};
using MCSMailboxOperationRef = std::shared_ptr<MCSMailboxOperation>;

class MCSCreateMailboxOperation : public MCSMailboxOperation {
public:
    // A missing parent creates a top-level mailbox of `account`.
    static std::shared_ptr<MCSCreateMailboxOperation> initWithNameParentMailbox(const std::string& name,
                                                                               mail::MFMailboxUidRef parentMailbox);
    // The same for a top-level mailbox (no parent to name the account).
    static std::shared_ptr<MCSCreateMailboxOperation> initWithNameAccount(const std::string& name,
                                                                         mail::MailAccountRef account);

    bool commit() override;
    bool revert() override { return true; }
    mail::MailAccountRef accountForErrorHandling() override;
    std::string localizedErrorDescription() override;
    std::string localizedErrorTitle() override;
    std::string description() override;

    std::optional<std::string> reasonForFailure() const;
    void setReasonForFailure(std::optional<std::string> reason);
    // The mailbox the commit made (none before, or after a failure).
    mail::MFMailboxUidRef createdMailbox() const;

private:
    MCSCreateMailboxOperation() = default;
    std::string pendingName_;
    mail::MFMailboxUidRef parentMailbox_;
    mail::MailAccountRef account_;
    mutable std::mutex mutex_;
    std::optional<std::string> reasonForFailure_;
    mail::MFMailboxUidRef created_;
};

class MCSDeleteMailboxOperation : public MCSMailboxOperation {
public:
    static std::shared_ptr<MCSDeleteMailboxOperation> initWithMailboxToDelete(mail::MFMailboxUidRef mailbox);

    bool commit() override;
    bool revert() override { return true; }
    mail::MFMailboxUidRef mailboxToRemove() override { return mailboxToDelete_; }
    mail::MailAccountRef accountForErrorHandling() override;
    std::string localizedErrorDescription() override;
    std::string localizedErrorTitle() override;
    std::string description() override;

private:
    MCSDeleteMailboxOperation() = default;
    mail::MFMailboxUidRef mailboxToDelete_;
};

class MCSMoveMailboxOperation : public MCSMailboxOperation {
public:
    // A missing parent moves the mailbox to the top level of its account.
    static std::shared_ptr<MCSMoveMailboxOperation> initWithMailboxToMoveToParent(mail::MFMailboxUidRef mailbox,
                                                                                 mail::MFMailboxUidRef parent);

    bool commit() override;
    bool revert() override { return true; }
    mail::MFMailboxUidRef mailboxToMoveOrRename() override { return mailboxToMove_; }
    mail::MFMailboxUidRef mailboxParentForMove() override { return parentMailbox_; }
    mail::MailAccountRef accountForErrorHandling() override;
    std::string localizedErrorDescription() override;
    std::string localizedErrorTitle() override;
    std::string description() override;

private:
    MCSMoveMailboxOperation() = default;
    mail::MFMailboxUidRef mailboxToMove_;
    mail::MFMailboxUidRef parentMailbox_;
};

class MCSRenameMailboxOperation : public MCSMailboxOperation {
public:
    static std::shared_ptr<MCSRenameMailboxOperation> initWithMailboxToRenameToName(mail::MFMailboxUidRef mailbox,
                                                                                   const std::string& name);

    bool commit() override;
    bool revert() override { return true; }
    std::optional<std::string> modifiedMailboxName() override { return pendingName_; }
    mail::MFMailboxUidRef mailboxToMoveOrRename() override { return mailboxToRename_; }
    mail::MailAccountRef accountForErrorHandling() override;
    std::string localizedErrorDescription() override;
    std::string localizedErrorTitle() override;
    std::string description() override;

    std::optional<std::string> reasonForFailure() const;
    void setReasonForFailure(std::optional<std::string> reason);

private:
    MCSRenameMailboxOperation() = default;
    mail::MFMailboxUidRef mailboxToRename_;
    std::string pendingName_;
    mutable std::mutex mutex_;
    std::optional<std::string> reasonForFailure_;
};

} // namespace tessel::quillon
