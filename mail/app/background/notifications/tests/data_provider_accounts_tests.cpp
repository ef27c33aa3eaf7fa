// The provider's account list: what it caches for the next run, what it
// serves when the accounts cannot be read, and which accounts sync read
// state elsewhere.
#include <gtest/gtest.h>

#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/background/notifications/mf_message_bulletins_observer.h"
#include "mail/app/shell/mail_app_controller.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon {
namespace {

prim::Ref<prim::Dictionary> entry(const std::string& ref, std::optional<bool> syncs) {
    auto d = prim::Dictionary::make();
    d->set(PDAccountResultsKeyAccountReference, ref);
    d->set(PDAccountResultsKeyName, ref + " mail");
    if (syncs) d->set(PDAccountResultsKeySyncsReadState, *syncs);
    return d;
}

prefs::DomainPtr domain() {
    auto d = prefs::Domain::open(kMFQuillonBundleIdentifier);
    EXPECT_TRUE(d.ok());
    return d.ok() ? *d : nullptr;
}

TEST(DataProviderAccountsTest, TheListIsCachedForTheNextRunAndAForeignCacheIsDropped) {
    auto list = prim::Array::make();
    list->append(entry("acct-1", true));
    list->append(entry("acct-2", false));
    list->append(entry(kMFMailBulletinSubsectionVIP, std::nullopt));
    // Whatever an earlier provider of this run cached.
    ASSERT_TRUE(domain()->removeValue(kMFLastDataProviderSubsections).ok());
    ASSERT_TRUE(domain()->synchronize().ok());
    {
        auto provider = MFMailDataProvider::init(true);
        EXPECT_FALSE(provider->accounts()) << "nothing known, nothing cached";
        provider->setAccounts(list);
        EXPECT_TRUE(provider->usingExternalSyncForAccountWithID("acct-1"));
        EXPECT_FALSE(provider->usingExternalSyncForAccountWithID("acct-2"));
        EXPECT_FALSE(provider->usingExternalSyncForAccountWithID(kMFMailBulletinSubsectionVIP));
        auto subsections = provider->defaultSubsectionInfos();
        ASSERT_EQ(subsections.size(), 3u);
        EXPECT_EQ(subsections[0].subsectionID, "acct-1");
        EXPECT_EQ(subsections[2].subsectionID, kMFMailBulletinSubsectionVIP);
        EXPECT_EQ(provider->displayNameForSubsectionID("acct-2"), "acct-2 mail");
        EXPECT_FALSE(provider->displayNameForSubsectionID("acct-3"));
    }
    // A provider that cannot read the accounts (not started: no observer)
    // serves the last run's list.
    auto later = MFMailDataProvider::init(true);
    auto cached = later->accounts();
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->isEqual(*list));
    EXPECT_FALSE(later->usingExternalSyncForAccountWithID("acct-1")) << "served, not taken as its own";

    auto d = domain();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->setValue(kMFLastDataProviderSubsections, std::string("not a list")).ok());
    ASSERT_TRUE(d->synchronize().ok());
    EXPECT_FALSE(later->accounts());
    EXPECT_FALSE(domain()->copyValue(kMFLastDataProviderSubsections)) << "a cache of another form is deleted";

    // Only accounts make subsections: the special ones alone are never offered.
    auto onlyVIP = prim::Array::make();
    onlyVIP->append(entry(kMFMailBulletinSubsectionVIP, std::nullopt));
    later->setAccounts(onlyVIP);
    EXPECT_TRUE(later->defaultSubsectionInfos().empty());
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

// Each account's record says whether it syncs read state as the account
// says: a server account does, mail kept on the device does not.
TEST(DataProviderAccountsTest, EachRecordCarriesItsAccountsOwnReadStateSyncing) {
    auto server = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"}, {mail::MailAccountHostname, "127.0.0.1"}});
    auto local = mail::LocalAccount::create({});
    ASSERT_TRUE(server && local);
    auto results = MFBulletinsAccountResults({server, local}, false, false, false);
    ASSERT_EQ(results->size(), 2u);
    auto first = results->get<prim::Dictionary>(0), second = results->get<prim::Dictionary>(1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->getString(PDAccountResultsKeyAccountReference), server->uniqueId());
    EXPECT_EQ(first->getBool(PDAccountResultsKeySyncsReadState), true);
    EXPECT_EQ(second->getBool(PDAccountResultsKeySyncsReadState), false);
}

// The observer's subsections carry the records of the provider installed
// for them (the services install theirs at start), in the accounts' order,
// leaving out an account it has no record for.
TEST(DataProviderAccountsTest, SubsectionRecordsComeFromTheInstalledProvider) {
    auto first = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "one"}, {mail::MailAccountHostname, "127.0.0.1"}});
    auto second = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "two"}, {mail::MailAccountHostname, "127.0.0.1"}});
    ASSERT_TRUE(first && second);
    MFSetAccountRecordProvider([second](const mail::MailAccountRef& account) -> prim::Ref<prim::Dictionary> {
        if (account == second) return nullptr;
        auto record = prim::Dictionary::make();
        record->set(PDAccountResultsKeyAccountReference, account->uniqueId());
        record->set(PDAccountResultsKeyName, std::string("from the provider"));
        return record;
    });
    MFMessageBulletinsSources sources;
    sources.activeAccounts = [=](prim::Ref<prim::Error>*) { return std::vector<mail::MailAccountRef>{first, second}; };
    sources.hasVIPSenders = [] { return true; };
    sources.hasSubscribedConversations = [] { return false; };
    sources.hasVisibleFavoriteMailboxes = [] { return false; };
    auto sections = MFMessageBulletinsObserver::init(sources)->activeBulletinsAccounts(nullptr);
    MFSetAccountRecordProvider({});
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), 2u);
    auto record = sections->get<prim::Dictionary>(0), vip = sections->get<prim::Dictionary>(1);
    ASSERT_TRUE(record && vip);
    EXPECT_EQ(record->getString(PDAccountResultsKeyAccountReference), first->uniqueId());
    EXPECT_EQ(record->getString(PDAccountResultsKeyName), "from the provider");
    EXPECT_FALSE(record->getBool(PDAccountResultsKeySyncsReadState)) << "only what the provider gave";
    EXPECT_EQ(vip->getString(PDAccountResultsKeyAccountReference), kMFMailBulletinSubsectionVIP);
}

} // namespace
} // namespace tessel::quillon
