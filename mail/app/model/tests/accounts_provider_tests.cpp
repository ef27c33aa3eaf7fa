// The accounts provider: which accounts are displayed, in which order, and
// the before/after states of a reload.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "mail/app/model/mf_mail_accounts_provider.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// Shorthand for one test account: {"off", false, false} is a non-local account with mail switched
// off, and {"a"} takes both defaults.
struct AccountDesc {
    std::string id;
    bool local = false;
    bool mailEnabled = true;
};

// mailEnabled becomes the account's active flag, stored as the text "1" or "0".
mail::MailAccountRef makeAccount(const AccountDesc& desc) {
    mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, desc.id},
                                    {mail::MailAccountIsActive, desc.mailEnabled ? "1" : "0"},
                                    {mail::MailAccountHostname, desc.id + ".example.net"},
                                    {mail::MFMailAccountUsername, "user"}};
    if (desc.local) {
        p[mail::MailAccountTypeKey] = mail::LocalAccount::kAccountType;
        return mail::LocalAccount::create(p);
    }
    p[mail::MailAccountTypeKey] = "IMAPAccount";
    return mail::MailAccount::accountWithProperties(p);
}

MFMailAccountArray makeAccounts(const std::vector<AccountDesc>& descs) {
    MFMailAccountArray out;
    for (const auto& s : descs) out.push_back(makeAccount(s));
    return out;
}

std::vector<std::string> idsOf(const MFMailAccountArray& accounts) {
    std::vector<std::string> ids;
    for (const auto& a : accounts) ids.push_back(a->uniqueId());
    return ids;
}

// None removes the key, while an empty vector stores an empty array, so a test can tell "no order
// stored" from "an order naming nobody". The defaults are shared, so a stored order stays in place
// until a later call changes it.
void setOrder(const std::optional<std::vector<std::string>>& order) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    if (!order) {
        defaults.removeObjectForKey(kMailAccountsOrderKey);
        return;
    }
    auto array = prim::Array::make();
    for (const auto& id : *order) array->append(id);
    defaults.setObjectForKey(array, kMailAccountsOrderKey);
}

class AccountsProviderTest : public ::testing::Test {
protected:
    // orderedAccounts() aborts off the main thread, so the thread running the test is registered
    // as main before each test body.
    void SetUp() override { runloop::RunLoop::setMainThread(); }
};

// One row of the table: order is stored before the reload, and active and inactive are the counts
// expected after it.
struct OrderCase {
    const char* name;
    std::vector<AccountDesc> accounts;
    std::optional<std::vector<std::string>> order;
    std::vector<std::string> expectedOrder;
    uint64_t active;
    uint64_t inactive;
};

TEST_F(AccountsProviderTest, DisplayedSetCountersAndOrder) {
    // Accounts named in the stored order come first, in that order, and the rest keep the order
    // they were handed in. With new1, a, new2, b and a stored order of b, a, the result is b, a,
    // new1, new2.
    const std::vector<OrderCase> cases = {
        {"no accounts", {}, std::nullopt, {}, 0, 0},
        {"local skipped, mail switched off counted inactive",
         {{"local", true}, {"a"}, {"off", false, false}, {"b"}},
         std::nullopt,
         {"a", "b"},
         2,
         1},
        {"no stored order keeps the caller's order", {{"c"}, {"a"}, {"b"}}, std::nullopt, {"c", "a", "b"}, 3, 0},
        {"empty stored order ties everyone", {{"c"}, {"a"}}, std::vector<std::string>{}, {"c", "a"}, 2, 0},
        {"stored order wins", {{"a"}, {"b"}, {"c"}}, std::vector<std::string>{"c", "a", "b"}, {"c", "a", "b"}, 3, 0},
        {"unlisted accounts come after listed ones",
         {{"new1"}, {"a"}, {"new2"}, {"b"}},
         std::vector<std::string>{"b", "a"},
         {"b", "a", "new1", "new2"},
         4,
         0},
        {"unknown and removed identifiers in the order are ignored",
         {{"a"}, {"b"}},
         std::vector<std::string>{"gone", "b", "unknown", "a"},
         {"b", "a"},
         2,
         0},
        {"an inactive account is never ordered",
         {{"a"}, {"off", false, false}},
         std::vector<std::string>{"off", "a"},
         {"a"},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored before the reload, since the provider caches the order; a new provider per row
        // also starts without the cache of the row before.
        setOrder(c.order);
        auto provider = MFMailAccountsProvider::init();
        auto accounts = makeAccounts(c.accounts);
        (void)provider->reloadWithMailAccounts(accounts);

        // In the second row four accounts give 2 active and 1 inactive: the local one is in
        // neither count.
        EXPECT_EQ(provider->numberOfActiveAccounts(), c.active);
        EXPECT_EQ(provider->numberOfInactiveAccounts(), c.inactive);
        EXPECT_EQ(provider->displayedAccounts().size(), c.active);
        // A single active account does not count as multiple, which the last row covers.
        EXPECT_EQ(provider->isDisplayingMultipleAccounts(), c.active > 1);
        EXPECT_EQ(idsOf(provider->orderedAccounts()), c.expectedOrder);
        // Every account handed in is kept, local and inactive ones included.
        EXPECT_EQ(provider->mailAccounts().size(), accounts.size());
        EXPECT_EQ(provider->_displayedAccountsIdentifiers().size(), c.active);
        // The reload also writes the active count to the defaults.
        EXPECT_EQ(gnd::GndUserDefaults::standardUserDefaults().integerForKey(NumberOfActiveAccountsKey),
                  static_cast<int64_t>(c.active));
        EXPECT_TRUE(gnd::GndUserDefaults::standardUserDefaults().hasValueForKey(NumberOfActiveAccountsKey));
    }
}

// Each reload answers a pair, the state before it and the state after it, so the second half of
// one pair describes the same state as the first half of the next.
TEST_F(AccountsProviderTest, ReloadAnswersStatesBeforeAndAfter) {
    auto provider = MFMailAccountsProvider::init();
    auto first = makeAccounts({{"a"}, {"local", true}});
    auto pair1 = provider->reloadWithMailAccounts(first);
    EXPECT_FALSE(pair1.first->hasMailAccounts());
    EXPECT_TRUE(pair1.first->mailAccounts().empty());
    EXPECT_TRUE(pair1.first->displayedAccountsIdentifiers().empty());
    EXPECT_EQ(pair1.first->numberOfActiveAccounts(), 0u);
    EXPECT_TRUE(pair1.second->hasMailAccounts());
    EXPECT_EQ(pair1.second->displayedAccountsIdentifiers(), std::set<std::string>{"a"});
    // The local account is held but not displayed: two accounts, one identifier.
    EXPECT_EQ(pair1.second->mailAccounts().size(), 2u);

    // One removed, one added, one switched off.
    auto second = makeAccounts({{"b"}, {"c", false, false}});
    // The new list replaces the old one outright: a and local are gone, b is displayed, and c is
    // counted as inactive without being displayed.
    auto pair2 = provider->reloadWithMailAccounts(second);
    EXPECT_EQ(pair2.first->displayedAccountsIdentifiers(), std::set<std::string>{"a"});
    EXPECT_EQ(pair2.first->numberOfActiveAccounts(), 1u);
    EXPECT_EQ(pair2.first->numberOfInactiveAccounts(), 0u);
    EXPECT_EQ(pair2.second->displayedAccountsIdentifiers(), std::set<std::string>{"b"});
    EXPECT_EQ(pair2.second->numberOfActiveAccounts(), 1u);
    EXPECT_EQ(pair2.second->numberOfInactiveAccounts(), 1u);

    // Nothing changed: the first state still describes the state before.
    auto pair3 = provider->reloadWithMailAccounts(second);
    // Reloading the same list gives equal states on both sides, {b} here, with c still the one
    // inactive account.
    EXPECT_EQ(pair3.first->displayedAccountsIdentifiers(), pair3.second->displayedAccountsIdentifiers());
    EXPECT_EQ(pair3.first->numberOfInactiveAccounts(), 1u);
    // Snapshots are copies: a later reload does not change an earlier one.
    (void)provider->reloadWithMailAccounts({});
    EXPECT_EQ(pair3.second->displayedAccountsIdentifiers(), std::set<std::string>{"b"});
    // An empty reload writes the count too, taking the stored value back to 0.
    EXPECT_EQ(gnd::GndUserDefaults::standardUserDefaults().integerForKey(NumberOfActiveAccountsKey), 0);
}

TEST_F(AccountsProviderTest, OrderCacheLivesUntilReloadOrOrderNotification) {
    setOrder(std::vector<std::string>{"a", "b"});
    auto provider = MFMailAccountsProvider::init();
    (void)provider->reloadWithMailAccounts(makeAccounts({{"a"}, {"b"}}));
    // This call fills the cache; without it the next check would compute the order from the
    // changed defaults and get b, a.
    EXPECT_EQ(idsOf(provider->orderedAccounts()), (std::vector<std::string>{"a", "b"}));

    // A stored order alone does not reach the cache...
    setOrder(std::vector<std::string>{"b", "a"});
    EXPECT_EQ(idsOf(provider->orderedAccounts()), (std::vector<std::string>{"a", "b"}));
    // ...the favourites manager's notification does, without a reload.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationAccountsOrderDidChange, nullptr);
    EXPECT_EQ(idsOf(provider->orderedAccounts()), (std::vector<std::string>{"b", "a"}));

    // A reload computes it again as well.
    setOrder(std::vector<std::string>{"c", "a", "b"});
    (void)provider->reloadWithMailAccounts(makeAccounts({{"a"}, {"b"}, {"c"}}));
    // c is new among the accounts and first in the stored order, so a stale cache would show here.
    EXPECT_EQ(idsOf(provider->orderedAccounts()), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(AccountsProviderTest, DestroyedProviderLeavesNoObserver) {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The centre is shared, so the counts are compared with a starting value rather than with
    // zero.
    size_t before = center.observerCount();
    {
        auto provider = MFMailAccountsProvider::init();
        EXPECT_EQ(center.observerCount(), before + 1);
    }
    EXPECT_EQ(center.observerCount(), before);
    // Posted with the provider gone: an observer left behind would be called for a destroyed
    // object.
    center.postNotificationName(MailApplicationAccountsOrderDidChange, nullptr);
}

// The account off is inactive and so is left out from the start; never drops out first through its
// settings, then through the query hook.
TEST_F(AccountsProviderTest, AutofetchLeavesOutAccountsWithoutPollInterval) {
    auto provider = MFMailAccountsProvider::init();
    (void)provider->reloadWithMailAccounts(makeAccounts({{"push"}, {"never"}, {"off", false, false}}));
    // Accounts with no push-connection settings of their own fetch.
    EXPECT_EQ(provider->autofetchAccounts().size(), 2u);

    // One switched to manual fetching in KeepaliveLink leaves the set.
    ASSERT_TRUE(keepalivelink::KLSettingsSetStyle(keepalivelink::kKLServiceClassMail, "never",
                                                  keepalivelink::kKLStyleManual)
                    .ok());
    auto viaSettings = provider->autofetchAccounts();
    // Asserted rather than expected, because begin() of an empty set must not be dereferenced.
    ASSERT_EQ(viaSettings.size(), 1u);
    EXPECT_EQ((*viaSettings.begin())->uniqueId(), "push");

    std::vector<std::pair<int64_t, std::string>> asked;
    // The hook is static, so it is not tied to this provider. An answer of -1 leaves the account
    // out and 900 keeps it in.
    MFMailAccountsProvider::setPushPollIntervalQuery([&](int64_t cls, const std::string& id) -> int64_t {
        asked.emplace_back(cls, id);
        return id == "never" ? -1 : 900;
    });
    auto fetching = provider->autofetchAccounts();
    // Reset before the assertions: a failed ASSERT returns early, and the lambda refers to the
    // local asked, which would then be gone.
    MFMailAccountsProvider::setPushPollIntervalQuery(nullptr);
    ASSERT_EQ(fetching.size(), 1u);
    EXPECT_EQ((*fetching.begin())->uniqueId(), "push");
    // Displayed, but not fetching.
    EXPECT_EQ(provider->displayedAccounts().size(), 2u);
    // Two questions for three accounts: the inactive one is not asked about.
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& [cls, id] : asked) EXPECT_EQ(cls, 1);
}

TEST_F(AccountsProviderTest, MissingChangeBlockIsAProgrammingError) {
    auto provider = MFMailAccountsProvider::init();
    // The death test runs the call in a child process, so the abort leaves this one running; the
    // text is matched against the child's error output.
    EXPECT_DEATH((void)provider->_executeChange(nullptr), "Invalid parameter not satisfying: changeBlock");
}

TEST_F(AccountsProviderTest, OrderedAccountsOffTheMainThreadIsFatal) {
    auto provider = MFMailAccountsProvider::init();
    // The thread is started inside the death statement so that it runs in the child process, where
    // its abort ends the whole child.
    EXPECT_DEATH(
        {
            std::thread t([&] { (void)provider->orderedAccounts(); });
            t.join();
        },
        "This method must be called on the main thread");
}

} // namespace
} // namespace tessel::quillon
