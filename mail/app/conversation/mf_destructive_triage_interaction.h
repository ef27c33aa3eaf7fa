// Delete and archive: the two triage actions that take messages out of the
// list at once and commit later, one change set per message store.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mail/app/conversation/mf_triage_interaction.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mf_mail_preferences.h"

namespace tessel::quillon {

// Delete-or-archive mode.
enum MFDeleteOrArchive : uint64_t {
    MFDeleteOrArchiveByStore = 0, // archive where the store archives, delete elsewhere
    MFDeleteOrArchiveDelete = 1,
    MFDeleteOrArchiveArchive = 2,
};

// One finalized transaction over the messages: per store, a delete or an
// archive. A store that cannot archive is left out of an archive.
class MFDestructiveMessageTransaction : public MailChangeTransaction {
public:
    static std::shared_ptr<MailChangeTransaction> transactionWithMessagesDeleteOrArchive(
        const std::vector<mail::MFMailMessageRef>& messages, uint64_t deleteOrArchive);
    // Whether the store's account has an archive mailbox to move to.
    static bool storeSupportsArchiving(const mail::MFMailMessageStore& store);
    // Whether the store archives when the mode leaves it to the store.
    static bool storeShouldArchive(const mail::MFMailMessageStore& store);
};

class MFDestructiveTriageInteraction : public MFTriageInteraction {
public:
    static uint64_t deleteOrArchive() { return MFDeleteOrArchiveByStore; }
    virtual uint64_t mode() const { return deleteOrArchive(); }
    void submitQRMMailFeatureEngagementReport() override;

protected:
    void _performInteraction_Internal() override;
};

class MFDeleteTriageInteraction : public MFDestructiveTriageInteraction {
public:
    static uint64_t deleteOrArchive() { return MFDeleteOrArchiveDelete; }
    uint64_t mode() const override { return deleteOrArchive(); }
    bool isDestructive() const override { return true; }
    std::string title() const override;
    std::string shortTitle() const override;
    tv::TVColor color() const override;

protected:
    std::string _iconImageName() const override { return "MFSwipeActionIconTrash"; }
    tv::TVAlertActionStyle _preferredAlertActionStyle() const override { return tv::TVAlertActionStyle::Destructive; }
    bool _requiresConfirmationPrompt() const override;
    bool _movesToTrash() const;
};

class MFArchiveTriageInteraction : public MFDestructiveTriageInteraction {
public:
    static uint64_t deleteOrArchive() { return MFDeleteOrArchiveArchive; }
    uint64_t mode() const override { return deleteOrArchive(); }
    bool isDestructive() const override { return true; }
    std::string title() const override { return _pluralizedTitleStringWithPrefix("ARCHIVE_EMAIL"); }
    std::string shortTitle() const override;
    tv::TVColor color() const override;

protected:
    std::string _iconImageName() const override { return "MFSwipeActionIconArchive"; }
    bool _requiresConfirmationPrompt() const override;
};

class MFDestructiveTriageInteractionFactory {
public:
    // None for a mode that is not one of the three.
    static std::shared_ptr<MFDestructiveTriageInteraction> interactionWithMessagesMallDeleteOrArchive(
        const std::vector<mail::MFMailMessageRef>& messages, const MessageMiniMallRef& mall, uint64_t deleteOrArchive);
};

} // namespace tessel::quillon
