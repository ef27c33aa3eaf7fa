// The account lists of the new-mail notification service: which accounts
// have notification subsections, and the descriptor of each subsection.
#pragma once

#include <functional>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* PDAccountResultsKeyAccountReference = "PDAccountResultsKeyAccountReference";
inline constexpr const char* PDAccountResultsKeyName = "PDAccountResultsKeyName";
inline constexpr const char* PDAccountResultsKeySyncsReadState = "PDAccountResultsKeySyncsReadState";

// The active accounts in their order, without on-device accounts; never
// null, empty on error (handed back through `error` when given).
std::vector<mail::MailAccountRef> MFActiveNonLocalAccounts(prim::Ref<prim::Error>* error);

// The account record of the services' account results generator for the
// three keys above. The generator's owner installs it; until then the
// record holds what the account itself answers for them.
using MFAccountRecordProvider = std::function<prim::Ref<prim::Dictionary>(const mail::MailAccountRef&)>;
void MFSetAccountRecordProvider(MFAccountRecordProvider provider);

// One descriptor per account with a unique id and a record, in order; then the VIP, the
// favourite-mailboxes and the notified-threads descriptors, each when its
// flag is set. Every descriptor names its subsection under
// PDAccountResultsKeyAccountReference.
std::vector<prim::Ref<prim::Dictionary>> MFBulletinSubsectionDescriptorsForAccounts(
    const std::vector<mail::MailAccountRef>& accounts, bool includeVIP, bool includeFavoriteMailboxes,
    bool includeNotifiedThreads);

} // namespace tessel::quillon
