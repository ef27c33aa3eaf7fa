// The healer over the platform's own services against a real Dovecot: a
// silent heal takes the renewed password that was set for the account, and
// a heal from provider settings moves an account whose server cannot be
// reached onto the provider's, once a login there has worked.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mail/app/background/fetch/mf_account_healer.h"
#include "platform/credrenewal/credrenewal.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/providersettings/providersettings.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using mail::testing::DovecotServer;

class AccountHealerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        MFAccountHealerSetServices({});
        std::filesystem::remove_all(providersettings::databasePath().parent_path());
        std::string error;
        server = DovecotServer::start(DovecotServer::Options{.loadFixtures = false}, &error);
        ASSERT_TRUE(server) << error;
    }
    void TearDown() override {
        (void)mail::MailAccount::setMailAccounts({});
        std::filesystem::remove_all(providersettings::databasePath().parent_path());
    }
    std::shared_ptr<mail::IMAPAccount> makeAccount(uint16_t port, const std::string& password) {
        auto account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, server->options().user},
                                                  {mail::MailAccountHostname, server->host()},
                                                  {mail::MailAccountPortNumber, std::to_string(port)},
                                                  {mail::MailAccountSSLEnabled, "0"},
                                                  {mail::MailAccountEmailAddresses, "tester@heal.example"}});
        EXPECT_TRUE(account->setPassword(password).ok());
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        return account;
    }
    // Off the main thread, as the fetch retry runs it.
    bool healSilently(const mail::MailAccountRef& account, int64_t code) {
        std::atomic<int> result{-1};
        std::thread([&] {
            MFAccountHealer::initWithAccountError(account, prim::Error::make("MFMessageErrorDomain", code, ""))
                ->healSilentlyWithCompletion([&](bool healed) { result = healed ? 1 : 0; });
        }).join();
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return result >= 0; }, std::chrono::seconds(20)));
        return result == 1;
    }
    bool healFromProvider(const mail::MailAccountRef& account, const prim::Ref<prim::Error>& error) {
        auto healer = MFAccountHealer::initWithAccountError(account, error);
        if (!healer->shouldHealFromAlternateAccount()) return false;
        std::atomic<int> result{-1};
        healer->healFromAlternateAccountWithCompletion([&](bool healed) { result = healed ? 1 : 0; });
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return result >= 0; }, std::chrono::seconds(30)));
        return result == 1;
    }
    prim::Ref<prim::Error> unreachable() {
        return prim::Error::make(mail::kMFAccountErrorDomain, mail::kMFAccountErrorConnectionFailed, "no connection");
    }

    std::unique_ptr<DovecotServer> server;
};

TEST_F(AccountHealerTest, ASilentHealTakesTheRenewedPasswordAndTheAccountLogsInAgain) {
    auto account = makeAccount(server->port(), "expired-password");
    ASSERT_FALSE(account->fetchMailboxList().ok());

    std::atomic<int> posted{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailErrorHandlerUserEnteredPasswordNotificationName, nullptr, nullptr,
        [&](const gnd::GndNotification& n) {
            if (n.object == account.get()) ++posted;
        });

    // Nothing to renew with: not healed.
    EXPECT_FALSE(healSilently(account, kMFErrorCodeCredentialsExpired));
    // The provider refuses: not healed, and the password stays.
    ASSERT_TRUE(credrenewal::refuseRenewal(account->uniqueId(), "locked"));
    EXPECT_FALSE(healSilently(account, kMFErrorCodeCredentialsRenewable));
    EXPECT_EQ(account->password(), "expired-password");
    // Another error does not renew, and leaves the offer for the next one.
    ASSERT_TRUE(credrenewal::offerRenewedPassword(account->uniqueId(), server->options().password));
    EXPECT_FALSE(healSilently(account, 1031));
    EXPECT_TRUE(credrenewal::hasRenewal(account->uniqueId()));

    EXPECT_TRUE(healSilently(account, kMFErrorCodeCredentialsExpired));
    EXPECT_EQ(account->password(), server->options().password);
    EXPECT_FALSE(credrenewal::hasRenewal(account->uniqueId()));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return posted > 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(account->fetchMailboxList().ok());
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(AccountHealerTest, AnUnreachableAccountMovesToTheProvidersServerOnceItsLoginThereWorks) {
    auto account = makeAccount(1, server->options().password);
    ASSERT_FALSE(account->fetchMailboxList().ok());

    // No provider for the address: no repair is offered.
    EXPECT_FALSE(MFAccountHealer::initWithAccountError(account, unreachable())->shouldHealFromAlternateAccount());
    ASSERT_TRUE(providersettings::setProviderForDomain(
        "heal.example", {server->host(), server->port(), false, "IMAP"}, {server->host(), 25, false, "SMTP"}));
    // Errors that other settings cannot cure are not offered a heal.
    EXPECT_FALSE(MFAccountHealer::initWithAccountError(account, prim::Error::make("MFMessageErrorDomain", 1030, ""))
                     ->shouldHealFromAlternateAccount());

    // The provider's server refuses this login: the account is left alone.
    ASSERT_TRUE(account->setPassword("wrong").ok());
    EXPECT_FALSE(healFromProvider(account, unreachable()));
    EXPECT_EQ(account->portNumber(), 1);
    EXPECT_TRUE(account->valueForKey(kMFHealAccountDateLastFetched).empty());

    ASSERT_TRUE(account->setPassword(server->options().password).ok());
    EXPECT_TRUE(healFromProvider(account, unreachable()));
    EXPECT_EQ(account->portNumber(), server->port());
    EXPECT_FALSE(account->valueForKey(kMFHealAccountDateLastFetched).empty());
    EXPECT_TRUE(account->fetchMailboxList().ok());
    // Healed a moment ago: not offered again within the day.
    EXPECT_FALSE(MFAccountHealer::initWithAccountError(account, unreachable())->shouldHealFromAlternateAccount());
}

// An outgoing server that cannot be reached moves to the provider's once
// the provider's server answers, for the address of the account sending
// through it.
TEST_F(AccountHealerTest, AnUnreachableOutgoingServerMovesToTheProvidersOnceItAnswers) {
    std::string error;
    auto postfix = mail::testing::PostfixServer::start(*server, &error);
    ASSERT_TRUE(postfix) << error;
    // No login: this Postfix takes mail from its own host without one.
    auto smtp = mail::DeliveryAccount::create({{mail::MailAccountHostname, postfix->host()},
                                               {mail::MailAccountPortNumber, "1"},
                                               {mail::MailAccountSSLEnabled, "0"}});
    ASSERT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({smtp}).ok());
    auto incoming = makeAccount(server->port(), server->options().password);
    incoming->setValueForKey(mail::MailAccountDeliveryAccount, smtp->uniqueId());
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({incoming}).ok());

    auto heal = [&](const std::shared_ptr<mail::DeliveryAccount>& account) {
        auto healer = MFAccountHealer::initWithDeliveryAccountError(account, unreachable());
        if (!healer->shouldHealFromAlternateAccount()) return false;
        std::atomic<int> result{-1};
        healer->healFromAlternateAccountWithCompletion([&](bool healed) { result = healed ? 1 : 0; });
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return result >= 0; }, std::chrono::seconds(30)));
        return result == 1;
    };
    // The provider's outgoing server does not answer either: left alone.
    ASSERT_TRUE(providersettings::setProviderForDomain(
        "heal.example", {server->host(), server->port(), false, "IMAP"}, {postfix->host(), 2, false, "SMTP"}));
    EXPECT_FALSE(heal(smtp));
    EXPECT_EQ(mail::DeliveryAccount::accountWithUniqueId(smtp->uniqueId())->portNumber(), 1);

    ASSERT_TRUE(providersettings::setProviderForDomain(
        "heal.example", {server->host(), server->port(), false, "IMAP"},
        {postfix->host(), postfix->port(), false, "SMTP"}));
    EXPECT_TRUE(heal(smtp));
    auto stored = mail::DeliveryAccount::accountWithUniqueId(smtp->uniqueId());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->portNumber(), postfix->port());
    EXPECT_EQ(incoming->portNumber(), server->port()) << "the incoming account is left as it was";
    (void)mail::DeliveryAccount::setDeliveryAccounts({});
}

} // namespace
} // namespace tessel::quillon
