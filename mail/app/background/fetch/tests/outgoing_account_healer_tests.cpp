// Healing an outgoing account from the provider settings for the address of
// the incoming account that sends through it.
#include <gtest/gtest.h>

#include <atomic>

#include "mail/app/background/fetch/mf_account_healer.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// The account lookup and the validation are lambdas installed in SetUp, which record what they
// were given in askedAddress and validated. A test steers the outcome in two ways: by calling
// useFromIncomingAccount() or not, and through valid.
class OutgoingAccountHealerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        smtp = mail::DeliveryAccount::create({{mail::MailAccountHostname, "smtp.old.example"},
                                              {mail::MailAccountPortNumber, "25"},
                                              {mail::MailAccountSSLEnabled, "0"},
                                              {mail::MFMailAccountUsername, "tester"}});
        // Registered by the list, because the tests read the healed account back through
        // accountWithUniqueId() rather than from smtp.
        ASSERT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({smtp}).ok());
        MFAccountHealerServices services;
        // Agrees to a lookup whatever the error is, so the tests can pass a made-up error or none
        // at all.
        services.shouldFetchProviderInfoForDeliveryError = [](const auto&, const auto&) { return true; };
        services.copyAccountsForEmailAddress = [this](const std::string& address, MFAccountServerSettings* incoming,
                                                      MFAccountServerSettings* outgoing) {
            askedAddress = address;
            *incoming = {"imap.new.example", 993, true, "IMAPAccount", "", std::nullopt};
            *outgoing = {"smtp.new.example", 465, true, "SMTPAccountProvider", "", std::nullopt};
            return 2;
        };
        services.validateAccount = [this](const MFAccountServerSettings& candidate) {
            // Recorded before the verdict is given, so a refused candidate can be inspected as
            // well.
            validated = candidate;
            return valid.load();
        };
        MFAccountHealerSetServices(services);
    }
    void TearDown() override {
        // The installed lambdas hold a pointer to this fixture, so they are replaced before it is
        // destroyed.
        MFAccountHealerSetServices({});
        (void)mail::MailAccount::setMailAccounts({});
        (void)mail::DeliveryAccount::setDeliveryAccounts({});
    }
    void useFromIncomingAccount() {
        incoming = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"},
                                              {mail::MailAccountHostname, "imap.old.example"},
                                              {mail::MailAccountEmailAddresses, "Tester@Example.com"},
                                              {mail::MailAccountDeliveryAccount, smtp->uniqueId()}});
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({incoming}).ok());
    }
    bool heal() {
        // -1 stands for no answer yet, so the wait below ends on either outcome and a refused
        // healing (0) is not mistaken for a pending one.
        std::atomic<int> result{-1};
        MFAccountHealer::initWithDeliveryAccountError(smtp, prim::Error::make("test", 1, "refused"))
            ->healFromAlternateAccountWithCompletion([&](bool healed) { result = healed ? 1 : 0; });
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return result >= 0; }, std::chrono::seconds(10)));
        // After a time-out result is still -1, so this returns false in addition to the failed
        // expectation above.
        return result == 1;
    }

    std::shared_ptr<mail::DeliveryAccount> smtp;
    mail::MailAccountRef incoming;
    std::string askedAddress;
    std::optional<MFAccountServerSettings> validated;
    std::atomic<bool> valid{true};
};

TEST_F(OutgoingAccountHealerTest, TakesTheOutgoingSettingsForTheAddressOfTheAccountSendingThroughIt) {
    useFromIncomingAccount();
    // Asked before heal(), since a successful healing stores the date of the lookup and the same
    // question is then answered with no.
    ASSERT_TRUE(MFAccountHealer::initWithDeliveryAccountError(smtp, nullptr)->shouldHealFromAlternateAccount());
    EXPECT_TRUE(heal());
    EXPECT_EQ(askedAddress, "tester@example.com");
    ASSERT_TRUE(validated);
    EXPECT_EQ(validated->hostname, "smtp.new.example");
    // The looked-up settings contain no "tester"; the name has to be carried over from the
    // accounts already set up.
    EXPECT_EQ(validated->username, "tester");
    auto stored = mail::DeliveryAccount::accountWithUniqueId(smtp->uniqueId());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->hostname(), "smtp.new.example");
    EXPECT_EQ(stored->portNumber(), 465);
    EXPECT_TRUE(stored->usesSSL());
    EXPECT_FALSE(stored->valueForKey(kMFHealAccountDateLastFetched).empty());
    // Stored: read back from the accounts file too.
    mail::DeliveryAccount::reloadDeliveryAccounts();
    EXPECT_EQ(mail::DeliveryAccount::accountWithUniqueId(smtp->uniqueId())->hostname(), "smtp.new.example");
    // Looked up a moment ago: not again within the day.
    EXPECT_FALSE(MFAccountHealer::initWithDeliveryAccountError(stored, nullptr)->shouldHealFromAlternateAccount());
    // The incoming account is left as it was.
    EXPECT_EQ(incoming->hostname(), "imap.old.example");
}

// The order of the two halves matters: the first needs the list of incoming accounts still empty,
// and useFromIncomingAccount() fills it for the second.
TEST_F(OutgoingAccountHealerTest, NothingHealsWithoutAnAccountSendingThroughItOrAValidServer) {
    // No incoming account uses it: no address, no lookup.
    EXPECT_FALSE(heal());
    // Only the lookup lambda writes askedAddress.
    EXPECT_TRUE(askedAddress.empty());
    // Used, but the candidate does not validate.
    useFromIncomingAccount();
    valid = false;
    EXPECT_FALSE(heal());
    // A refused candidate must leave the registered account with its old server.
    EXPECT_EQ(mail::DeliveryAccount::accountWithUniqueId(smtp->uniqueId())->hostname(), "smtp.old.example");
}

} // namespace
} // namespace tessel::quillon
