// An accounts provider for tests: the accounts it is given, in that order,
// all of them displayed.
#pragma once

#include "mail/app/model/mf_mail_accounts_provider.h"

namespace tessel::quillon::testing {

class FixedAccountsProvider final : public MFAccountsProvider {
public:
    MFMailAccountArray accounts;
    MFMailAccountArray mailAccounts() const override { return accounts; }
    MFMailAccountArray orderedAccounts() override { return accounts; }
    MFMailAccountSet displayedAccounts() const override { return {accounts.begin(), accounts.end()}; }
    MFMailAccountSet autofetchAccounts() const override { return displayedAccounts(); }
    bool isDisplayingMultipleAccounts() const override { return accounts.size() > 1; }
};

} // namespace tessel::quillon::testing
