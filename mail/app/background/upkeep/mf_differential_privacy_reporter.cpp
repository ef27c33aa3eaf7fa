/*
 * Reduces each batch of added messages to a list of sender addresses and passes it to the
 * platform's reporter. Both library callbacks end in the same filter, the plain one with an empty
 * replacement map. This object owns the platform reporter, which asks back through a weak
 * reference for the user's addresses and the device kind.
 */
#include "mail/app/background/upkeep/mf_differential_privacy_reporter.h"

#include <algorithm>

#include "mail/app/background/upkeep/mf_mail_user_profile_provider.h"
#include "platform/letteraid/letteraid.h"

namespace tessel::quillon {

std::shared_ptr<MFDifferentialPrivacyReporter_Tessel> MFDifferentialPrivacyReporter_Tessel::initWithUserProfileProvider(
    std::shared_ptr<MFUserProfileProvider> provider) {
    auto reporter = std::shared_ptr<MFDifferentialPrivacyReporter_Tessel>(new MFDifferentialPrivacyReporter_Tessel());
    reporter->userProfileProvider_ = std::move(provider);
    // Made once the shared_ptr exists, because the data source is passed as a weak_ptr to it. A
    // strong one would form a cycle, and neither object would be freed.
    reporter->reporer_ = std::make_shared<postaid::PDDifferentialPrivacyReporter>(
        std::weak_ptr<postaid::PDDifferentialPrivacyDataSource>(reporter));
    return reporter;
}

std::vector<std::string> MFDifferentialPrivacyReporter_Tessel::accountsEmailAddresses() {
    return userProfileProvider_ ? userProfileProvider_->accountsEmailAddresses().allObjects()
                                : std::vector<std::string>{};
}

bool MFDifferentialPrivacyReporter_Tessel::isInternalDevice() { return letteraid::MFIsInternalDevice(); }

void MFDifferentialPrivacyReporter_Tessel::libraryDidAddMessages(mail::MFMailMessageLibrary& library,
                                                                 const std::vector<mail::MFLibraryMessageRef>& messages) {
    libraryDidAddMessagesNewMessagesByOldMessage(library, messages, {});
}

void MFDifferentialPrivacyReporter_Tessel::libraryDidAddMessagesNewMessagesByOldMessage(
    mail::MFMailMessageLibrary&, const std::vector<mail::MFLibraryMessageRef>& messages,
    const std::map<mail::MFLibraryMessageRef, mail::MFLibraryMessageRef>& newMessagesByOldMessage) {
    auto remaining = messages;
    for (const auto& entry : newMessagesByOldMessage) {
        // A null old message replaces nothing, so its new message stays in the batch. With
        // messages {A, B, C} and the map {old: A, null: B}, A is dropped while B and C go on.
        if (!entry.first) continue;
        const mail::MFLibraryMessage* replacement = entry.second.get();
        remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                       [replacement](const auto& m) { return m.get() == replacement; }),
                        remaining.end());
    }
    if (remaining.empty()) return;
    std::vector<std::string> senders;
    for (const auto& m : remaining)
        if (m)
            if (auto sender = m->firstSender()) senders.push_back(sender->address);
    // Holds one address per message with a sender, repeats included, and may be empty when no
    // remaining message has one.
    reporer_->reportSenderDomainForMessages(senders);
}

} // namespace tessel::quillon
