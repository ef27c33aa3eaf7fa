// The user profile (addresses of the user's accounts and card) and the
// localized list formatting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/list/mf_localization_list_formatter.h"
#include "mail/app/background/upkeep/mf_mail_user_profile_provider.h"
#include "mail/app/content/mf_store_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {
namespace {

// The rows step through the joining forms: nothing, one item alone, two joined by "and", and from
// three on commas with "and" before the last item only.
TEST(ListFormatterTest, ZeroToThreeItems) {
    MFLocalizationListFormatter f;
    struct Case {
        std::vector<std::string> in;
        std::string out;
    };
    const Case cases[] = {
        {{}, ""},
        {{"Ann"}, "Ann"},
        {{"Ann", "Bob"}, "Ann and Bob"},
        {{"Ann", "Bob", "Cy"}, "Ann, Bob and Cy"},
        {{"Ann", "Bob", "Cy", "Di"}, "Ann, Bob, Cy and Di"},
        // An empty first item leaves the phrase empty: the next one starts it.
        {{"", "Bob", "Cy"}, "Bob and Cy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(f.localizedStringFromList(c.in), c.out);
    }
}

// A rejected value gives no result at all, which differs from the empty array: that is accepted
// and gives an empty string.
TEST(ListFormatterTest, StringForObjectValueTakesOnlyArraysOfStrings) {
    MFLocalizationListFormatter f;
    EXPECT_EQ(f.stringForObjectValue(prim::array({"Ann", "Bob"})), "Ann and Bob");
    EXPECT_EQ(f.stringForObjectValue(prim::array({})), "");
    // One element that is not a string rejects the whole array; "Ann" is not returned on its own.
    EXPECT_FALSE(f.stringForObjectValue(prim::array({"Ann", 3})));
    EXPECT_FALSE(f.stringForObjectValue(prim::str("Ann")));
    EXPECT_FALSE(f.stringForObjectValue(nullptr));
}

// Builds an account without registering it; it counts only once handed to setMailAccounts. The
// active flag is set separately, after the account is made from its properties.
mail::MailAccountRef account(const std::string& id, const std::string& addresses, bool active = true) {
    auto a = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, mail::IMAPAccount::kAccountType},
                                                        {mail::MailAccountUniqueIdKey, id},
                                                        {mail::MailAccountHostname, "imap.example.org"},
                                                        {mail::MailAccountEmailAddresses, addresses}});
    a->setIsActive(active);
    return a;
}

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        mail::MailAccount::resetForTesting();
        // Two active accounts and an inactive one, so that a case can tell filtering from plain
        // collecting. A failure here ends the set-up, since the cases count on these accounts.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts(
                        {account("a1", "jane@work.example"), account("a2", "jane@home.example"),
                         account("a3", "old@gone.example", false)})
                        .ok());
        manager.setMeCardEmailAddresses({});
        provider = MFMailUserProfileProvider::initWithCardfileManager(manager);
    }
    // The account list is static and outlives the fixture, so it is cleared here for whatever test
    // runs next.
    void TearDown() override { mail::MailAccount::resetForTesting(); }

    // Sorting frees the comparisons from the set's own order. The addresses come out bare, without
    // a display name.
    static std::vector<std::string> sorted(const mail::MFEmailSet& s) {
        auto v = s.allUncommentedAddresses();
        std::sort(v.begin(), v.end());
        return v;
    }

    // Declared before the provider, and so destroyed after it: the provider is a client of this
    // manager and must not outlive it.
    compose::MFCardfileManager manager;
    std::shared_ptr<MFMailUserProfileProvider> provider;
};

TEST_F(ProfileTest, AddressesOfTheActiveAccounts) {
    auto accountsSet = provider->accountsEmailAddresses();
    EXPECT_EQ(sorted(accountsSet), (std::vector<std::string>{"jane@home.example", "jane@work.example"}));
    // No card: all equals the accounts' addresses.
    EXPECT_FALSE(provider->contact());
    EXPECT_TRUE(provider->contactEmailAddresses().empty());
    EXPECT_EQ(provider->allEmailAddresses(), accountsSet);
}

TEST_F(ProfileTest, CachedUntilAccountsOrAddressBookChange) {
    // This read fills the cache; without it the stale count below would prove nothing.
    EXPECT_EQ(provider->accountsEmailAddresses().count(), 2u);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account("a9", "new@work.example")}).ok());
    EXPECT_EQ(provider->accountsEmailAddresses().count(), 2u); // still cached
    // Replacing the accounts does not refresh the provider; this notification does, and the next
    // read finds a9 alone.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName("MailApplicationDidChangeAccounts");
    EXPECT_EQ(sorted(provider->accountsEmailAddresses()), (std::vector<std::string>{"new@work.example"}));

    // The card is changed first and announced second, so that a read after the announcement finds
    // the new addresses.
    manager.setMeCardEmailAddresses({"Jane <jane@work.example>", "jane@me.example"});
    manager.addressBookDidChange();
    EXPECT_EQ(sorted(provider->contactEmailAddresses()), (std::vector<std::string>{"jane@me.example", "jane@work.example"}));
    // The union, one entry per address.
    EXPECT_EQ(sorted(provider->allEmailAddresses()),
              (std::vector<std::string>{"jane@me.example", "jane@work.example", "new@work.example"}));
}

TEST_F(ProfileTest, ProviderUnregistersWhenGone) {
    EXPECT_EQ(manager.clientCount(), 1u);
    provider.reset();
    // Announcing a change with the provider gone also shows that the manager copes with a departed
    // client; the count is read only after that.
    manager.addressBookDidChange();
    EXPECT_EQ(manager.clientCount(), 0u);
}

// Without the store framework every link opens the ordinary way and the
// application takes touches again.
TEST(StoreControllerTest, FallsBackToOpeningTheURL) {
    runloop::RunLoop::setMainThread();
    auto app = tv::TVApplication::create();
    std::vector<std::string> opened;
    // The lambda holds a reference to the local vector, so the opener has to be removed before the
    // test returns.
    MFStoreController::setOrdinaryURLOpenerForTesting([&](const std::string& u) { opened.push_back(u); });
    auto future = MFStoreController::openPossibleStoreURL("https://store.example/app/id42");
    // Touches are already ignored when the call returns, before the run loop has turned.
    EXPECT_TRUE(app->isIgnoringInteractionEvents());
    // Five seconds is a limit, not a delay: the loop stops as soon as the future finishes.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return future.isFinished(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(future.result().ok());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://store.example/app/id42"}));
    EXPECT_FALSE(app->isIgnoringInteractionEvents());
    // The 2-second fallback timer does not open it a second time.
    runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(2300));
    // The condition above is never true, so the loop runs its full 2300 ms, past the 2000 ms
    // timer, before the count is checked.
    EXPECT_EQ(opened.size(), 1u);
    MFStoreController::setOrdinaryURLOpenerForTesting(nullptr);
    tv::TVApplication::setSharedApplication(nullptr);
}

} // namespace
} // namespace tessel::quillon
