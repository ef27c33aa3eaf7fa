// An accounts provider for tests: the accounts it is given, in that order,
// all of them displayed.
#pragma once

#include <memory>

#include "mail/app/model/mail_app_services.h"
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

// The application's services with an accounts provider and nothing else:
// protected data available, no trash emptied, no error shown, no fetch dates.
class ProviderAppServices final : public MailAppServices {
public:
    explicit ProviderAppServices(std::shared_ptr<MFAccountsProvider> provider) : provider_(std::move(provider)) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    std::shared_ptr<MFAccountsProvider> accountsProvider() override { return provider_; }

private:
    std::shared_ptr<MFAccountsProvider> provider_;
};

} // namespace tessel::quillon::testing
