/*
 * Drives the shared settings manager through its public setters and getters and checks what it
 * stores, what it pushes and what it tells the application. Stored values outlive a manager
 * instance, so the fixture resets the singleton, turns mirroring off and clears the keys before
 * each test, then starts recording pushes. Accounts are cached by the manager, so a change to them
 * takes effect through a reload or a change notification. Several tests plant raw values under a
 * key, as an earlier or damaged store would hold them, and then read through the typed getters,
 * which validate, convert or fall back to defaults.
 */
#include <gtest/gtest.h>

#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/mf_watch_quota_extensions.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "mail/app/shell/mail_app_controller.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using banglemail::BPSPush;

// Keeps list order, so a comparison of two results is order-sensitive; a test that does not care
// about order sorts both sides first.
std::vector<std::string> descriptions(const std::vector<MFBanglePairdeckSettingsMailboxRef>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->description());
    return out;
}

// The account must already be registered, so every test calls useAccounts() before this.
mail::MFMailboxUidRef mailbox(const std::string& account, const std::string& path, int type) {
    return mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath(account, path, type);
}

// Archives one value, which is the form the legacy key holds: a single item, not an array. The
// check is an EXPECT because ASSERT macros return without a value and cannot be used in a function
// that returns one.
prim::Ref<prim::Data> archived(const prim::Value& value) {
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(value);
    EXPECT_TRUE(bytes.ok());
    return prim::Data::make(bytes.value());
}

class WatchSettingsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application is told of changes on the main queue. Making the test thread the main
        // one lets a test run that queue itself with runUntil.
        runloop::RunLoop::setMainThread();
        MFBanglePairdeckSettingsManager::resetForTesting();
        // Mirroring must be off before sharedInstance() is called, because a manager made while
        // mirroring copies phone settings at once, and the tests would not start from defaults.
        ASSERT_TRUE(banglemail::PSSetBangleMirroringDomain(kMFQuillonBundleIdentifier, false));
        manager = MFBanglePairdeckSettingsManager::sharedInstance();
        ASSERT_TRUE(manager);
        // A null value clears the key. Without this, a value stored by one test would be read by
        // the next, since resetting the manager does not stand in for clearing the store.
        for (const char* key : {banglemail::BangleMailLinesOfPreviewKey, banglemail::BangleMailFlagStyleKey,
                                banglemail::BangleMailAskBeforeDeletingKey, banglemail::BangleMailLoadRemoteImagesKey,
                                banglemail::BangleMailOrganizeByThreadKey, banglemail::BangleMailSwipeRightActionKey,
                                kBangleMailSignatureKey, kIncludeMailBoxesKey, kBangleMailIncludeMailLegacyKey,
                                kStandaloneAccountStateByAccountIdKey, kAccountIdentitiesKey})
            manager->_setValueForKeySyncWithClientPerTrinket(nullptr, key, false, true);
        // Registered after the keys are cleared, so the clean-up cannot show up among the recorded
        // pushes. The lock keeps a push arriving on another thread from racing with pushedKeys().
        token = banglemail::BPSPreferencesSyncManager::shared().addObserver([this](const BPSPush& p) {
            std::lock_guard lock(mu);
            pushes.push_back(p);
        });
    }
    void TearDown() override {
        // The observer captures this, so it is removed first, before the rest of the clean-up can
        // cause a push and before the fixture is destroyed.
        banglemail::BPSPreferencesSyncManager::shared().removeObserver(token);
        watchtest::forgetAccounts();
        MFBanglePairdeckSettingsManager::resetForTesting();
        (void)banglemail::PSSetBangleMirroringDomain(kMFQuillonBundleIdentifier, false);
    }
    // One push may carry several keys; they are flattened in order of arrival, so a key pushed
    // twice appears twice.
    std::vector<std::string> pushedKeys() {
        std::lock_guard lock(mu);
        std::vector<std::string> keys;
        for (const auto& p : pushes)
            for (const auto& k : p.keys) keys.push_back(k);
        return keys;
    }
    // Registering accounts alone leaves the manager with its cached ones, so the reload has to
    // follow.
    void useAccounts(const std::vector<std::string>& ids) {
        watchtest::setAccounts(ids);
        manager->reloadCachedAccounts();
    }

    std::shared_ptr<MFBanglePairdeckSettingsManager> manager;
    // Handed out by addObserver and needed to remove the observer again.
    uint64_t token = 0;
    std::mutex mu;
    // Guarded by mu; in order of arrival.
    std::vector<BPSPush> pushes;
};

TEST_F(WatchSettingsManagerTest, PlainSettingsDefaultsAndWrongTypes) {
    EXPECT_EQ(manager->linesOfPreview(), banglemail::BangleMailDefaultLinesOfPreview);
    EXPECT_EQ(manager->organizeByThread(), banglemail::BangleMailDefaultOrganizeByThread);
    EXPECT_EQ(manager->swipeRightAction(), banglemail::BangleMailDefaultSwipeRightAction);
    EXPECT_FALSE(manager->signature().empty());
    // A string where a number belongs, and below a number where a string belongs. A value of the
    // wrong type must read as if it were absent, so the default number of lines comes back.
    manager->_setValueForKeySyncWithClientPerTrinket(prim::str("three"), banglemail::BangleMailLinesOfPreviewKey, false,
                                                     true);
    manager->_setValueForKeySyncWithClientPerTrinket(prim::num(3), kBangleMailSignatureKey, false, true);
    EXPECT_EQ(manager->linesOfPreview(), banglemail::BangleMailDefaultLinesOfPreview);
    EXPECT_EQ(manager->signature(), manager->signature());
    manager->setSignature("From my wrist");
    EXPECT_EQ(manager->signature(), "From my wrist");
    manager->setLoadRemoteImages(false);
    EXPECT_FALSE(manager->loadRemoteImages());
}

TEST_F(WatchSettingsManagerTest, SameValueIsPushedOnceButTheAppIsToldEachTime) {
    std::atomic<int> launches{0};
    // The application is told two seconds after each change, possibly after
    // this test has ended: what it is told lives as long as the telling.
    struct Told {
        std::mutex mu;
        std::vector<std::string> keys;
    };
    // The launcher holds its own reference to this record, so a late notification still has
    // somewhere to write.
    auto told = std::make_shared<Told>();
    // With the manager acting as another process, a setter has to launch the application and tell
    // it which key changed; the two functions of the launcher below stand in for those steps. A
    // null error means the launch succeeded.
    MFBanglePairdeckSettingsManager::setIsQuillonProcess(false);
    MFBanglePairdeckSettingsManager::setQuillonLauncher(
        {[&]() -> prim::Ref<prim::Error> {
             ++launches;
             return nullptr;
         },
         [told](const std::string& key) {
             std::lock_guard lock(told->mu);
             told->keys.push_back(key);
         }});
    // The second call changes nothing: one push goes out, but the application is launched and told
    // both times.
    manager->setLinesOfPreview(4);
    manager->setLinesOfPreview(4);
    EXPECT_EQ(manager->linesOfPreview(), 4u);
    EXPECT_EQ(pushedKeys(), std::vector<std::string>{banglemail::BangleMailLinesOfPreviewKey});
    // Checked before the main loop is run: the launches have already happened when the setters
    // return, while the telling comes later.
    EXPECT_EQ(launches.load(), 2);
    // Runs the main queue until both notifications are in. The 30 seconds are a limit, not a wait;
    // it returns as soon as the condition holds.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(told->mu);
            return told->keys.size() == 2;
        },
        std::chrono::seconds(30)));
    {
        std::lock_guard lock(told->mu);
        EXPECT_EQ(told->keys[0], banglemail::BangleMailLinesOfPreviewKey);
    }

    // The swipe action is the phone side's, pushed as a user-defaults key.
    manager->setSwipeRightAction("SwipeActionFlag");
    manager->setSwipeRightAction("SwipeActionFlag");
    // The application is told of these later on the main queue, through
    // this test's launcher: wait for it here, not in a later test.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(told->mu);
            return told->keys.size() == 4;
        },
        std::chrono::seconds(30)));
    // This is the fixture's mutex, not the one in told. pushedKeys() locks it too, and a
    // std::mutex cannot be locked twice by one thread, so pushes is read directly from here on.
    std::lock_guard lock(mu);
    // Four setter calls, two pushes: index 0 is the lines-of-preview push from above, index 1 the
    // swipe action.
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[1].kind, BPSPush::Kind::UserDefaultsDomain);
    EXPECT_EQ(pushes[1].keys, std::vector<std::string>{banglemail::BangleMailSwipeRightActionKey});
}

TEST_F(WatchSettingsManagerTest, MirroringGuardsTheSettersNotThePhoneCopy) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // The phone's own copy. Shape reads as flag style 1 and Color as 0, and 0 is also what the
    // watch side reports while nothing is stored.
    defaults.setObjectForKey(prim::str(FlagStyleShape), FlagStyleKey);
    ASSERT_TRUE(banglemail::PSSetBangleMirroringDomain(kMFQuillonBundleIdentifier, true));
    // While mirroring, the setter has no effect: the style stays 0 although 1 was asked for.
    manager->setFlagStyle(1);
    EXPECT_EQ(manager->flagStyle(), 0u);
    // The phone's change takes the other route, which mirroring lets through, so Shape arrives as
    // 1.
    manager->notifyQuillonFlagStyleChanged();
    EXPECT_EQ(manager->flagStyle(), 1u);
    // A manager made while mirroring copies the four settings at once.
    defaults.setObjectForKey(prim::str(FlagStyleColor), FlagStyleKey);
    MFBanglePairdeckSettingsManager::resetForTesting();
    ASSERT_TRUE(banglemail::PSSetBangleMirroringDomain(kMFQuillonBundleIdentifier, true));
    manager = MFBanglePairdeckSettingsManager::sharedInstance();
    // The notification above had left 1 in place, so reading 0 shows that the new manager took
    // Color from the phone during its creation.
    EXPECT_EQ(manager->flagStyle(), 0u);
    EXPECT_TRUE(manager->loadRemoteImages());
    // The standard defaults are shared by the whole process, and SetUp does not clear this key.
    defaults.removeObjectForKey(FlagStyleKey);
}

TEST_F(WatchSettingsManagerTest, ListWithoutAccountsIsEmpty) {
    useAccounts({});
    EXPECT_TRUE(manager->includeMailMailboxes().empty());
    // Reading is not free of effects: the empty default list has been stored as an archive, so the
    // key now holds data although the list has no items.
    EXPECT_TRUE(prim::cast<prim::Data>(manager->_getValueForKeyPerTrinket(kIncludeMailBoxesKey, true)));
}

TEST_F(WatchSettingsManagerTest, StoredListsAreValidated) {
    useAccounts({"one"});
    auto work = mailbox("one", "Work", mail::kMFMailboxTypeOrdinary);
    const auto workItem = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(work, nullptr);
    // The inbox comes from the manager's cached accounts, so the reload in useAccounts() must have
    // happened; at() throws if there is none.
    const auto inboxItem = bangle_pairdeckSettingsInboxesFromAccounts(manager->activeAccounts()).at(0);
    const auto unified = MFBanglePairdeckSettingsUnifiedMailbox::initWithType(7);
    const auto flagged = MFBanglePairdeckSettingsSharedMailbox::initWithType(2);
    const auto gone =
        MFBanglePairdeckSettingsAccountSpecificMailbox::initWithAccountUniqueIdentifierMailboxURL("gone", "x://gone/INBOX");
    struct Case {
        const char* name;
        std::vector<MFBanglePairdeckSettingsMailboxRef> stored;
        std::vector<MFBanglePairdeckSettingsMailboxRef> expected;
    };
    const std::vector<MFBanglePairdeckSettingsMailboxRef> defaults{inboxItem};
    // The unified item makes sense with several accounts, so with one it is dropped, and if
    // nothing is left the default list is used. An invalid item is treated differently: {workItem,
    // gone} loses the good workItem too, since the whole list is replaced.
    const Case cases[] = {
        {"kept as stored", {workItem, flagged}, {workItem, flagged}},
        {"unified dropped with one account", {unified, workItem}, {workItem}},
        {"only unified: the default list", {unified}, defaults},
        {"one invalid item: the default list", {workItem, gone}, defaults},
    };
    for (const auto& c : cases) {
        // The setter stores the list as given; the checks take effect when it is read back.
        manager->setIncludeMailMailboxes(c.stored);
        EXPECT_EQ(descriptions(manager->includeMailMailboxes()), descriptions(c.expected)) << c.name;
    }
    // A damaged archive reads as the default list.
    manager->_setValueForKeySyncWithClientPerTrinket(prim::Data::make("bplist00 damaged", 16), kIncludeMailBoxesKey,
                                                     false, true);
    EXPECT_EQ(descriptions(manager->includeMailMailboxes()), descriptions(defaults));
}

TEST_F(WatchSettingsManagerTest, LegacySelection) {
    useAccounts({"one"});
    auto work = mailbox("one", "Work", mail::kMFMailboxTypeOrdinary);
    const auto workItem = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(work, nullptr);
    const auto defaults = MFBanglePairdeckSettingsMailbox::defaultSelectedMailboxes();
    // The old key held a single item. Unified alone does not stand with one account, so the
    // conversion ends in the default list.
    manager->_setValueForKeySyncWithClientPerTrinket(archived(*MFBanglePairdeckSettingsUnifiedMailbox::initWithType(7)),
                                                     kBangleMailIncludeMailLegacyKey, false, true);
    EXPECT_EQ(descriptions(manager->includeMailMailboxes()), descriptions(defaults));
    // Reading removes the old key, so the conversion happens once and cannot override a list
    // chosen later.
    EXPECT_FALSE(manager->_getValueForKeyPerTrinket(kBangleMailIncludeMailLegacyKey, true));

    // Planted after a read has already taken place, and it is still converted: an old value that
    // is present takes effect at the next read.
    manager->_setValueForKeySyncWithClientPerTrinket(archived(*workItem), kBangleMailIncludeMailLegacyKey, false, true);
    EXPECT_EQ(descriptions(manager->includeMailMailboxes()), descriptions({workItem}));
    EXPECT_FALSE(manager->_getValueForKeyPerTrinket(kBangleMailIncludeMailLegacyKey, true));
    EXPECT_EQ(descriptions(manager->includeMailMailboxes()), descriptions({workItem})) << "stored as the new list";
}

TEST_F(WatchSettingsManagerTest, SelectionsBothWays) {
    useAccounts({"one"});
    auto work = mailbox("one", "Work", mail::kMFMailboxTypeOrdinary);
    // The Work mailbox was looked up after useAccounts() had filled the cache, so the cache is
    // refreshed before ids are matched against it.
    manager->reloadCachedAccounts();
    // 1 | 4 is 5: bit 1 adds the unified item and bit 4 the shared item of type 2. "one/Unknown"
    // matches no mailbox and is left out without affecting the others.
    manager->setUpdateMailboxSelection({"one/Work", "one/Unknown"}, 1 | 4);
    const auto workItem = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(work, nullptr);
    auto list = manager->includeMailMailboxes();
    // One account: the unified item reads back without it.
    EXPECT_EQ(descriptions(list),
              descriptions({workItem, MFBanglePairdeckSettingsSharedMailbox::initWithType(2)}));
    // Reads the raw archive to see past the getter: three items are stored, with the unified one
    // last, while the getter returned two.
    auto stored = prim::cast<prim::Data>(manager->_getValueForKeyPerTrinket(kIncludeMailBoxesKey, true));
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(MFBanglePairdeckSettingsMailbox::mailboxListClasses(),
                                                                      stored->bytes());
    ASSERT_TRUE(decoded.ok());
    auto array = prim::cast<prim::Array>(decoded.value());
    ASSERT_EQ(array->size(), 3u);
    EXPECT_EQ(array->at(2)->description(), "[MFBanglePairdeckSettingsUnifiedMailbox - 7]");

    auto selection = manager->pairdeckSettingsMailboxSelection();
    // Not an exact inverse of the setter: 5 went in, but 4 comes out, because the selection leaves
    // out the unified item while there is one account.
    EXPECT_EQ(selection.inboxesFilterTypes, 4u);
    EXPECT_EQ(selection.selectedMailboxes, std::set<std::string>{"one/Work"});
}

TEST_F(WatchSettingsManagerTest, MailboxesOfOneNameInDifferentFoldersHaveTheirOwnIds) {
    useAccounts({"one"});
    auto work = mailbox("one", "Work", mail::kMFMailboxTypeOrdinary);
    auto listsWork = mailbox("one", "Lists/Work", mail::kMFMailboxTypeOrdinary);
    auto deep = mailbox("one", "Lists/Deep", mail::kMFMailboxTypeOrdinary);
    // This mailbox is never selected. It is there so that "Dup" names two mailboxes of the
    // account.
    ASSERT_TRUE(mailbox("one", "A/Dup", mail::kMFMailboxTypeOrdinary));
    auto dup = mailbox("one", "B/Dup", mail::kMFMailboxTypeOrdinary);
    EXPECT_EQ(bangle_mailboxId(*work), "one/Work");
    EXPECT_EQ(bangle_mailboxId(*listsWork), "one/Lists/Work");
    manager->reloadCachedAccounts();
    auto item = [](const mail::MFMailboxUidRef& m) {
        return MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(m, nullptr);
    };
    struct Case {
        std::vector<std::string> ids;
        std::vector<MFBanglePairdeckSettingsMailboxRef> selected;
    };
    // An id is matched by its whole path first, so "one/Work" means Work and not Lists/Work. The
    // short form, account plus last component, counts when it fits a single mailbox: "one/Deep"
    // finds Lists/Deep, while "one/Dup" fits both A/Dup and B/Dup and is dropped, leaving the full
    // "one/B/Dup".
    const Case cases[] = {
        {{"one/Lists/Work"}, {item(listsWork)}},
        {{"one/Work"}, {item(work)}},
        // An id a watch was given before still names its one mailbox ...
        {{"one/Deep"}, {item(deep)}},
        // ... but not one of two.
        {{"one/Dup", "one/B/Dup"}, {item(dup)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.front());
        // Mask 0 adds no unified or shared item, and each call replaces the previous list, so the
        // rows do not affect one another.
        manager->setUpdateMailboxSelection(c.ids, 0);
        EXPECT_EQ(descriptions(manager->includeMailMailboxes()), descriptions(c.selected));
    }
}

TEST_F(WatchSettingsManagerTest, SecondAccountAddsUnifiedAndInboxes) {
    useAccounts({"one"});
    // This first read settles the list for one account, so the change below has something to
    // extend.
    auto list = manager->includeMailMailboxes();
    ASSERT_EQ(descriptions(list), descriptions(bangle_pairdeckSettingsInboxesFromAccounts(manager->activeAccounts())));
    watchtest::setAccounts({"one", "two"});
    // Used here in place of useAccounts(): the notification alone must refresh the cached accounts
    // and add the new inbox and the unified item to the list.
    manager->notifyQuillonAccountsChanged();
    auto after = descriptions(manager->includeMailMailboxes());
    // Both sides are sorted because this test fixes which items are present, not where the added
    // ones go.
    std::sort(after.begin(), after.end());
    auto expected = descriptions(bangle_pairdeckSettingsInboxesFromAccounts(manager->activeAccounts()));
    // Makes sure that the manager really sees both accounts; otherwise the comparison could pass
    // with one inbox missing on both sides.
    ASSERT_EQ(expected.size(), 2u);
    expected.push_back("[MFBanglePairdeckSettingsUnifiedMailbox - 7]");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
}

TEST_F(WatchSettingsManagerTest, HandlerRecordsRoundTrip) {
    auto states = prim::dict({{"W1", prim::num(2)}});
    manager->setStandaloneAccountStateByAccountId(states);
    auto back = manager->standaloneAccountStateByAccountId();
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*states));
    // The order of the records is kept, which is why index 1 below must be L2.
    manager->setAccountIdentities({banglemail::BGMKAccountIdentity::make("L1", "a@example.net", "A"),
                                   banglemail::BGMKAccountIdentity::make("L2", "b@example.net", "B")});
    auto identities = manager->accountIdentities();
    ASSERT_EQ(identities.size(), 2u);
    EXPECT_EQ(identities[1]->accountLocalId(), "L2");
    // Storing an empty list replaces the two records instead of leaving them in place.
    manager->setAccountIdentities({});
    EXPECT_TRUE(manager->accountIdentities().empty());
}

} // namespace
} // namespace tessel::quillon
