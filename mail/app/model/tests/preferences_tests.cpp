// The model's services of the shell: preference readers, the VIP senders'
// pending marks and the smart-mailbox controllers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/tests/vip_store_reset.h"
#include "platform/cardfile/cardfile.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/support/mf_address_idna.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// The cases share process-wide state (the main run loop, the cached preferences, the standard
// defaults), so this fixture renews the first two before each case. A case that changes other
// global state has to put it back itself.
class ModelServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cases drive RunLoop::main() from the thread that runs the test, so that thread has
        // to be registered as the main one before the first runUntil.
        runloop::RunLoop::setMainThread();
        // Without this, a setting cached by an earlier case would answer the first read that
        // doesn't ask for a refresh.
        MFResetCachedMailPreferencesForTesting();
    }
    gnd::GndUserDefaults& defaults() { return gnd::GndUserDefaults::standardUserDefaults(); }
};

// The argument of each reader says whether to read the defaults again: false gives the cached
// value, true reloads it. The case goes through three stages: built-in values, values stored but
// not yet seen, values seen after a refresh.
TEST_F(ModelServicesTest, CachedSettingsHaveTheirDefaultsAndChangeOnlyOnRefresh) {
    EXPECT_TRUE(MFCollapseReadConversationMessages(false));
    // The stored key has the opposite sense of this reader: it says excludes, the reader says
    // includes. Storing true under it therefore turns the reader to false after the refresh.
    EXPECT_TRUE(MFConversationViewIncludesRelatedMessages(false));
    EXPECT_FALSE(MFConversationViewShowsNewestAtTop(false));
    EXPECT_FALSE(MFFlagStyleIsShape(false));
    EXPECT_EQ(MFRightSwipeAction(false), SwipeActionRead);
    EXPECT_EQ(MFLeftSwipeAction(false), SwipeActionFlag);

    defaults().setBoolForKey(false, CollapseReadConversationMessagesKey);
    defaults().setBoolForKey(true, ConversationViewExcludesRelatedMessagesKey);
    defaults().setBoolForKey(true, ConversationViewShowsNewestAtTop);
    defaults().setObjectForKey(FlagStyleShape, FlagStyleKey);
    defaults().setObjectForKey(SwipeActionMove, RightSwipeActionKey);
    defaults().setObjectForKey(SwipeActionNone, LeftSwipeActionKey);

    // Cached until asked to read again.
    EXPECT_TRUE(MFCollapseReadConversationMessages(false));
    EXPECT_EQ(MFRightSwipeAction(false), SwipeActionRead);

    // Each setting is refreshed by passing true to its own reader, so all six are read again one
    // by one.
    EXPECT_FALSE(MFCollapseReadConversationMessages(true));
    EXPECT_FALSE(MFConversationViewIncludesRelatedMessages(true));
    EXPECT_TRUE(MFConversationViewShowsNewestAtTop(true));
    EXPECT_TRUE(MFFlagStyleIsShape(true));
    EXPECT_EQ(MFRightSwipeAction(true), SwipeActionMove);
    EXPECT_EQ(MFLeftSwipeAction(true), SwipeActionNone);
}

TEST_F(ModelServicesTest, PreferenceValueFallsBackToTheGivenDefault) {
    EXPECT_EQ(MFMailPreferenceValue("Absent", prim::str("fallback"))->description(), prim::str("fallback")->description());
    // The form without a default gives a null value for an absent key, so its callers have to test
    // the result.
    EXPECT_FALSE(MFMailPreferenceValueForKey("Absent"));
    // A value of another type than asked reads as the default.
    defaults().setObjectForKey(prim::array({1}), "OddBool");
    // The default is true here so that falling back can be told from a failed conversion that
    // simply gives false.
    EXPECT_TRUE(MFMailPreferenceBoolWithDefault("OddBool", true));
    // A number is an accepted type for a flag: the stored 0 reads as false and wins over the
    // default of true.
    defaults().setIntegerForKey(0, "NumberBool");
    EXPECT_FALSE(MFMailPreferenceBoolWithDefault("NumberBool", true));
    // A flag style of the wrong type is the colour style.
    defaults().setIntegerForKey(7, FlagStyleKey);
    EXPECT_FALSE(MFFlagStyleIsShape(true));
}

// From level 1 on, each level adds 30 points: 86, 116, 146, and 86 + 9 * 30 = 356 at level 10.
// Large text takes 39 off every value, as in 55 to 16 and 34 to -5, so separator insets can become
// negative. The separator sits 21 before the indentation, except at level 0, where the distance is
// 25.5.
TEST_F(ModelServicesTest, MailboxRowsIndentByNestingLevel) {
    struct Row {
        int64_t level;
        double indentation, separator, largeIndentation, largeSeparator;
    };
    const Row rows[] = {
        {-1, 55, 34, 16, -5}, // below 0 indents as 0 but insets as a nested row
        {0, 55, 29.5, 16, -9.5},  {1, 86, 65, 47, 26},   {2, 116, 95, 77, 56},
        {3, 146, 125, 107, 86},   {10, 356, 335, 317, 296},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        compose::MFSetAccessibilityLargeTextEnabled(false);
        EXPECT_DOUBLE_EQ(MFMailboxIndentationForLevel(row.level), row.indentation);
        EXPECT_DOUBLE_EQ(MFMailboxSeparatorInsetForLevel(row.level), row.separator);
        compose::MFSetAccessibilityLargeTextEnabled(true);
        EXPECT_DOUBLE_EQ(MFMailboxIndentationForLevel(row.level), row.largeIndentation);
        EXPECT_DOUBLE_EQ(MFMailboxSeparatorInsetForLevel(row.level), row.largeSeparator);
    }
    // The large text switch is global and outlives the case, so it is turned off again for the
    // cases that follow.
    compose::MFSetAccessibilityLargeTextEnabled(false);
}

TEST_F(ModelServicesTest, SettingsBundleIsFoundOnceItExists) {
    // This call comes before the directory exists on purpose: a failed lookup must not be
    // remembered, or the bundle created below would never be found.
    EXPECT_FALSE(MFMailSettingsBundle::sharedBundle());
    auto dir = testing::testRoot() / "System/Library/PreferenceBundles/QuillonSettings.bundle";
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "Icon.png") << "x"; }
    auto bundle = MFMailSettingsBundle::sharedBundle();
    ASSERT_TRUE(bundle);
    // Once found, the same bundle is handed out again, in contrast to the failed lookup above.
    EXPECT_EQ(bundle, MFMailSettingsBundle::sharedBundle());
    EXPECT_EQ(bundle->pathForResource("Icon", "png"), dir / "Icon.png");
    // A name that climbs out of the bundle gives an empty path, just as an absent resource does.
    // Callers test for an empty path, not for an error.
    EXPECT_TRUE(bundle->pathForResource("../../Icon", "png").empty());
    EXPECT_TRUE(bundle->pathForResource("Missing", "png").empty());
}

// Builds a minimal RFC 822 message. Lines end in CRLF and the empty line parts the headers from
// the body. The sender is put into the From header as given, and the id becomes the left part of
// the Message-ID, so messages in one mailbox need different ids.
std::vector<uint8_t> message(const std::string& from, const std::string& id) {
    std::string text = "From: " + from + "\r\nTo: me@example.org\r\nSubject: hi\r\nMessage-ID: <" + id +
                       "@example.org>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n";
    return {text.begin(), text.end()};
}

// The id serves as both remote ID and Message-ID. With the default flags of 0 the message counts
// as unread, which the criterion source case relies on.
mail::MFMessageImport imported(const std::string& from, const std::string& id, uint64_t flags = 0) {
    mail::MFMessageImport m;
    m.rfc822 = message(from, id);
    m.remoteID = id;
    m.flags = flags;
    return m;
}

// Follows the marks through their whole life: one library object writes them to the file, a second
// one reads them back, and the end of reconciliation turns them into marks on the messages and
// removes the file.
TEST_F(ModelServicesTest, PendingVIPMarksSurviveARestartAndApplyAfterReconciliation) {
    auto lib = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
    ASSERT_TRUE(lib.ok());
    auto inbox = (*lib)->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE((*lib)->addMessages({imported("vip@example.com", "1"), imported("other@example.com", "2")},
                                    *inbox)
                    .ok());
    // Counts what the message library itself has marked, not what the VIP object holds, so it
    // stays 0 while a change is merely pending.
    auto vipCount = [&] {
        return (*lib)->countMatchingCriterion(mail::MFMessageCriterion::VIPSenderMessageCriterion().get());
    };
    EXPECT_EQ(vipCount(), 0u);

    {
        // The inner block drops this object before the next one is made. The second object then
        // has to get the addresses from the file, as after a restart.
        auto vips = MFVIPSendersLibrary::create(*lib);
        vips->addPendingChanges({"vip@example.com"}, {"old@example.com"});
        ASSERT_TRUE(vips->_savePendingChanges());
    }
    auto path = MFVIPSendersLibrary::_pendingVIPChangesPath();
    EXPECT_EQ(path, mail::MFMailDirectory() / "PendingVIPChanges");
    auto stored = prim::readPlistFile(path);
    ASSERT_TRUE(stored.ok());
    auto dict = prim::cast<prim::Dictionary>(*stored);
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->getArray("to-add")->size(), 1u);
    EXPECT_EQ(dict->getArray("to-remove")->size(), 1u);
    // The file names the user's correspondents, so other accounts on the machine must not be able
    // to read it. The mask leaves just the read bit for others, which has to be clear.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);

    // A new library (the next launch) reads them back and applies them.
    auto vips = MFVIPSendersLibrary::create(*lib);
    vips->_loadPendingChanges();
    EXPECT_EQ(vips->pendingAdds(), std::set<std::string>{"vip@example.com"});
    EXPECT_EQ(vips->pendingRemoves(), std::set<std::string>{"old@example.com"});
    defaults().setBoolForKey(true, kToCcMigrationCompletedKey);
    vips->_libraryDidFinishReconciliation();
    // The pending changes are worked off on this queue. The empty block returns after the work
    // queued before it, so the checks below see the finished state.
    vips->pendingAddressQueue()->sync([] {});
    EXPECT_EQ(vipCount(), 1u);
    EXPECT_TRUE(vips->pendingAdds().empty());
    EXPECT_TRUE(vips->pendingRemoves().empty());
    // The file has to go once its changes are applied, or the next launch would load and apply
    // them a second time.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ModelServicesTest, MalformedPendingVIPFileIsIgnored) {
    auto path = MFVIPSendersLibrary::_pendingVIPChangesPath();
    std::filesystem::create_directories(path.parent_path());
    // Entries are judged one by one: of the three in to-add the string is kept, while the number
    // and the dictionary are dropped. A to-remove that is no array at all counts as empty and
    // doesn't spoil the other list.
    auto odd = prim::dict({{"to-add", prim::array({"a@example.com", 3, prim::dict()})}, {"to-remove", "not an array"}});
    ASSERT_TRUE(prim::writePlistFile(path, *odd, prim::PlistFormat::XML).ok());
    auto vips = MFVIPSendersLibrary::create();
    vips->_loadPendingChanges();
    EXPECT_EQ(vips->pendingAdds(), std::set<std::string>{"a@example.com"});
    EXPECT_TRUE(vips->pendingRemoves().empty());

    { std::ofstream(path) << "garbage"; }
    auto other = MFVIPSendersLibrary::create();
    other->_loadPendingChanges();
    EXPECT_TRUE(other->pendingAdds().empty());
    // The damaged file is set aside, not overwritten by the next save.
    auto aside = path;
    // Appending with += extends the file name itself, giving PendingVIPChanges.corrupt beside the
    // original. The / operator would have named a child of it.
    aside += ".corrupt";
    EXPECT_FALSE(std::filesystem::exists(path));
    std::ifstream kept(aside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "garbage");
}

TEST_F(ModelServicesTest, VIPRecordsAndAddresses) {
    auto vips = MFVIPSendersLibrary::create();
    // The first argument holds added or changed VIPs, the second the identifiers of removed ones.
    // Calling this directly feeds the library without a message library or a VIP manager.
    vips->_vipsDidChange({std::make_shared<MFVIP>("v1", "Ann", std::vector<std::string>{"b@x.org", "a@x.org"}),
                          std::make_shared<MFVIP>("v2", "Bo", std::vector<std::string>{"c@x.org"})},
                         {});
    ASSERT_TRUE(vips->vipWithIdentifier("v1"));
    // A single VIP keeps its addresses in the order given, b before a, whereas the set of all
    // addresses below is sorted and free of duplicates.
    EXPECT_EQ(vips->vipWithIdentifier("v1")->emailAddresses(), (std::vector<std::string>{"b@x.org", "a@x.org"}));
    EXPECT_FALSE(vips->vipWithIdentifier("nope"));
    EXPECT_EQ(vips->allVIPEmailAddresses(), (std::set<std::string>{"a@x.org", "b@x.org", "c@x.org"}));
    vips->_vipsDidChange({}, {"v2"});
    EXPECT_EQ(vips->allVIPEmailAddresses(), (std::set<std::string>{"a@x.org", "b@x.org"}));
    bool posted = false;
    // The block refers to the local flag, so the observer has to be removed before the case
    // returns. The same holds for the counters in the later cases.
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MFVIPSendersDidChangeNotification, vips.get(), nullptr, [&](const gnd::GndNotification&) { posted = true; });
    vips->_vipsDidChange({}, {"v1"});
    // The notification may arrive by way of the main run loop, so the loop has to run before the
    // flag can be relied on.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return posted; }, 5s));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ModelServicesTest, VIPsComeFromTheVIPManagerAndFollowAnotherProcess) {
    auto lib = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
    ASSERT_TRUE(lib.ok());
    auto inbox = (*lib)->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE((*lib)->addMessages({imported("remy@example.com", "1")}, *inbox).ok());
    defaults().setBoolForKey(true, kToCcMigrationCompletedKey);
    // Protected data unavailable: nothing else runs at start.
    auto vips = MFVIPSendersLibrary::initWithLibrary(*lib, 1);
    ASSERT_TRUE(vips->vipManager());
    // The VIP store isn't tied to this library object, so records left by others have to go before
    // anything is counted.
    removeEveryVIP(vips);
    EXPECT_FALSE(vips->hasVIPSenders());
    int changes = 0;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MFVIPSendersDidChangeNotification, vips.get(), nullptr, [&](const gnd::GndNotification&) { ++changes; });

    // Both VIPs are saved with an empty identifier. They must not overwrite each other as if it
    // were a common key: allVIPs below still has two records, although allVIPSenders folds ann and
    // Ann into one name.
    vips->saveVIP(std::make_shared<MFVIP>("", "ann", std::vector<std::string>{"ann@example.com"}));
    vips->saveVIP(std::make_shared<MFVIP>("", "Ann", std::vector<std::string>{"ann2@example.com"}));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return changes == 2; }, 10s));
    // Names that differ only in case are listed once.
    EXPECT_EQ(vips->allVIPSenders().size(), 1u);
    EXPECT_EQ(vips->allVIPs().size(), 2u);

    // A VIP saved by another process marks its sender's messages here.
    testing::HelperProcess helper("vip_manager_test_helper", {"save", "remy", "Remy", "remy@example.com"});
    // The helper prints this line when its save is done, so from here on the record is in the
    // store and what remains is for this process to notice it.
    EXPECT_EQ(helper.readLine(), "done");
    helper.wait();
    auto vipCount = [&] {
        return (*lib)->countMatchingCriterion(mail::MFMessageCriterion::VIPSenderMessageCriterion().get());
    };
    // The record and the marks on the messages are separate results and need not appear together,
    // so the wait asks for both.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->vipWithIdentifier("remy") && vipCount() == 1; }, 10s));
    // The count is exact: two saves made here plus one from the helper. A second notification for
    // the same change would show up as 4.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return changes == 3; }, 10s)) << changes;

    // Deleting a VIP must also take the marks off the sender's messages, so the count goes back to
    // 0.
    vips->deleteVIPWithIdentifier("remy");
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !vips->vipWithIdentifier("remy") && vipCount() == 0; }, 10s));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    // The store is the process's: later cases meet no VIPs of this one.
    removeEveryVIP(vips);
}

TEST_F(ModelServicesTest, BestVIPForAddressesAndTheVIPCriterion) {
    auto vips = MFVIPSendersLibrary::create();
    // Without any VIP there is no criterion at all, rather than one with an empty list, so callers
    // have to allow for null.
    EXPECT_FALSE(vips->allVIPEmailAddressesCriterion());
    vips->_vipsDidChange({std::make_shared<MFVIP>("a", "Ann", std::vector<std::string>{"a@x.org", "shared@x.org"}),
                          std::make_shared<MFVIP>("b", "Bo", std::vector<std::string>{"b@x.org", "shared@x.org"}),
                          std::make_shared<MFVIP>("c", "Cy", std::vector<std::string>{"c@x.org", "c2@x.org"})},
                         {});
    struct Case {
        std::set<std::string> addresses;
        std::vector<std::string> names;
        const char* best; // null: none
    };
    // The number of matching addresses decides first, and a display name just breaks ties. In the
    // third row Ann matches two addresses and Bo one, so Ann wins even though Bo is named. In the
    // fourth Cy has two against Ann's one. The fifth shows that a name without a matching address
    // finds nobody.
    const Case cases[] = {
        {{"shared@x.org"}, {}, "a"},            // a tie keeps the earlier VIP
        {{"shared@x.org"}, {"Bo"}, "b"},        // unless the later one's name is given
        {{"shared@x.org", "a@x.org"}, {"Bo"}, "a"},
        {{"c@x.org", "c2@x.org", "a@x.org"}, {}, "c"},
        {{"nobody@x.org"}, {"Ann"}, nullptr},
        {{}, {}, nullptr},
    };
    for (const auto& c : cases) {
        auto vip = vips->vipForEmailAddressesAndDisplayNames(c.addresses, c.names);
        if (!c.best) EXPECT_FALSE(vip);
        else ASSERT_TRUE(vip) << c.best;
        if (c.best && vip) EXPECT_EQ(vip->identifier(), c.best);
    }
    auto criterion = vips->allVIPEmailAddressesCriterion();
    ASSERT_TRUE(criterion);
    // The addresses are alternatives: a message from any one of them matches.
    EXPECT_FALSE(criterion->allCriteriaMustBeSatisfied());
    EXPECT_EQ(criterion->criteria().size(), 5u);
    // Malformed or empty addresses match nothing.
    EXPECT_FALSE(MFVIPSendersLibrary::_criterionForEmailAddresses({"", "not-an-address"}));
    // An address written with a name is matched by its bare address.
    auto named = MFVIPSendersLibrary::_criterionForEmailAddresses({"Dana Partner <dana@partner.example>"});
    ASSERT_TRUE(named);
    ASSERT_EQ(named->criteria().size(), 1u);
    EXPECT_EQ(named->criteria()[0]->expression(), "dana@partner.example");
}

TEST_F(ModelServicesTest, SmartMailboxControllersOnePerSourceType) {
    const std::vector<std::pair<uint64_t, std::string>> expected = {
        {1, "VIPMailboxController"},           {2, "FlaggedMailboxController"},
        {3, "UnreadMailboxController"},        {4, "IncludesMeMailboxController"},
        {5, "HasAttachmentsMailboxController"}, {6, "NotifyThreadsMailboxController"},
        {7, "TodayMailboxController"},         {8, "MuteThreadsMailboxController"},
    };
    auto& mapping = SharedMailboxController::sharedInstanceMapping();
    // Comparing the sizes first makes the loop below complete: a controller that was added or
    // dropped without changing this table fails here.
    ASSERT_EQ(mapping.size(), expected.size());
    for (const auto& [type, name] : expected) {
        SCOPED_TRACE(name);
        auto c = SharedMailboxController::sharedInstanceForSourceType(type);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->className(), name);
        EXPECT_EQ(c->sourceType(), type);
        EXPECT_TRUE(c->criterion());
        EXPECT_TRUE(c->mailboxTitle());
        EXPECT_TRUE(c->navigationTitle());
        EXPECT_TRUE(c->criterionSourceClass());
    }
    // 0 and 9 lie just outside the valid types 1 to 8 and must give null.
    EXPECT_FALSE(SharedMailboxController::sharedInstanceForSourceType(0));
    EXPECT_FALSE(SharedMailboxController::sharedInstanceForSourceType(9));
    EXPECT_EQ(SharedMailboxController::allSharedInstances().size(), 8u);
    EXPECT_EQ(&mapping, &SharedMailboxController::sharedInstanceMapping());
    // The shared controllers live on after the case and keep the badge count they have read, so
    // they are dropped here.
    SharedMailboxController::resetSharedInstancesForTesting();
}

TEST_F(ModelServicesTest, BadgeCountStartsFromDefaultsAndUpdatesOnlyAfterResume) {
    // Controllers an earlier case made read their count before this one set it.
    SharedMailboxController::resetSharedInstancesForTesting();
    // The key is the controller's class name followed by BadgeCount. It has to be stored before
    // the controller is first asked for, because the count is read when the controller is made.
    defaults().setIntegerForKey(42, "UnreadMailboxControllerBadgeCount");
    auto unread = SharedMailboxController::sharedInstanceForSourceType(kMFSourceTypeUnread);
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->badgeCount(), 42);
    EXPECT_EQ(unread->badgeCountString(), "42 messages");

    // Exposed but suspended: the persisted count stays until resumed.
    unread->setExposure(1);
    // The marker is queued after setExposure, so when it has run, work that setExposure put on the
    // main queue before it has run too. Finding 42 afterwards then means that no update took
    // place, not that the test looked too early.
    bool marker = false;
    dispatch::Queue::main()->async([&] { marker = true; });
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return marker; }, 5s));
    EXPECT_EQ(unread->badgeCount(), 42);
    unread->resume();
    // Nothing is counted without accounts.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return unread->badgeCount() == 0; }, 5s));
    // The new count is also written back, so the next controller starts from 0 and not from the
    // old 42.
    EXPECT_EQ(defaults().integerForKey("UnreadMailboxControllerBadgeCount"), 0);
    SharedMailboxController::resetSharedInstancesForTesting();
}

TEST_F(ModelServicesTest, CriterionSourceNeedsBothArguments) {
    auto lib = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
    ASSERT_TRUE(lib.ok());
    auto inbox = (*lib)->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE((*lib)->addMessages({imported("a@example.com", "1"),
                                     imported("b@example.com", "2", mail::kMFMessageFlagRead)},
                                    *inbox)
                    .ok());
    auto base = std::make_shared<MailboxSource>(*lib, inbox);
    // Either argument being null gives a null source, not one that matches everything or nothing.
    EXPECT_FALSE(VIPCriterionSource::initWithSourceCriterion(nullptr, mail::MFMessageCriterion::unreadMessageCriterion()));
    EXPECT_FALSE(VIPCriterionSource::initWithSourceCriterion(base, nullptr));
    auto source = UnreadCriterionSource::initWithSourceCriterion(base, mail::MFMessageCriterion::unreadMessageCriterion());
    ASSERT_TRUE(source);
    // This is the same number under which the unread controller is registered in the table of
    // source types.
    EXPECT_EQ(source->type(), 3u);
    EXPECT_EQ(source->mailboxUids().size(), 1u);
    EXPECT_EQ(source->messages().size(), 1u);
}


// ---- VIPs and the address book ----------------------------------------------------

class VIPAddressBookTest : public ModelServicesTest {
protected:
    // Each case starts with an empty VIP store, an empty address book and a library of its own.
    // The base set-up has to come first, since it registers the main thread that the later waits
    // need.
    void SetUp() override {
        ModelServicesTest::SetUp();
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
        ASSERT_TRUE(opened.ok());
        lib = *opened;
        defaults().setBoolForKey(true, kToCcMigrationCompletedKey);
        vips = MFVIPSendersLibrary::initWithLibrary(lib, 1);
        ASSERT_TRUE(vips->vipManager());
        removeEveryVIP(vips);
        // A fatal failure inside removeEveryVIP ends just that helper, so it has to be checked
        // here before going on with a store that isn't empty.
        if (HasFatalFailure()) return;
        book = cardfile::CrdCardfileCreateWithOptions(0);
        ASSERT_TRUE(book);
        removeEveryPerson(book);
    }
    // Adds the card to the open book but doesn't save it. The caller saves once all its cards are
    // in, and can use the returned record for linking.
    cardfile::CrdRecordRef person(const std::string& name, std::vector<std::string> emails) {
        auto p = cardfile::CrdPersonCreate();
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonFirstNameProperty, {name});
        cardfile::CrdRecordSetValue(p, cardfile::kCrdPersonEmailProperty, std::move(emails));
        cardfile::CrdCardfileAddRecord(book, p);
        return p;
    }
    // Stores the records through the manager and waits until the library lists as many. It
    // compares only the number, which is enough because the store was emptied in SetUp.
    void saveVIPs(const std::vector<std::tuple<std::string, std::string, std::set<std::string>>>& records) {
        std::vector<mail::EMVIPRef> list;
        for (const auto& [id, name, addresses] : records)
            list.push_back(mail::EMVIP::initWithIdentifierNameEmailAddresses(id, name, addresses));
        ASSERT_TRUE(vips->vipManager()->saveVIPs(list));
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->allVIPs().size() == records.size(); }, 10s));
    }
    // "id:address,address" of every VIP, in identifier order.
    std::vector<std::string> vipSummary() {
        std::vector<std::string> out;
        // Reads from the manager, so the result shows what has been stored, even when the
        // library's own list hasn't caught up yet.
        for (const auto& record : vips->vipManager()->allVIPs()) {
            std::string line = record->identifier() + ":";
            // A comma follows the last address too, so the expected strings end in one.
            for (const auto& a : record->emailAddresses()) line += a + ",";
            out.push_back(line);
        }
        return out;
    }
    mail::MFMailMessageLibraryRef lib;
    MFVIPSendersLibraryRef vips;
    cardfile::CrdCardfileRef book;
};

TEST_F(VIPAddressBookTest, VIPsAreWidenedByTheirPeopleAndMergedWhenOnePerson) {
    // Ann's card has a second address; Bo is known twice, linked; Cy's two
    // VIPs find the same card; Di's VIP names a card linked to one that an
    // earlier VIP found; Ed has no card.
    person("Ann", {"ann@x.org", "ann@home.example"});
    auto bo = person("Bo", {"bo@x.org"});
    auto boWork = person("Bo", {"bo@work.example"});
    person("Cy", {"cy@x.org", "cy2@x.org"});
    auto di = person("Di", {"di@x.org"});
    auto diOld = person("Di", {"di@old.example"});
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    ASSERT_TRUE(cardfile::CrdPersonLinkPerson(book, bo, boWork));
    ASSERT_TRUE(cardfile::CrdPersonLinkPerson(book, di, diOld));
    // The links were made after the first save and need one of their own to reach the stored book.
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));

    saveVIPs({{"1-ann", "Ann", {"ann@x.org"}},
              {"2-bo", "Bo", {"bo@x.org"}},
              {"3-cy", "Cy", {"cy@x.org"}},
              {"4-cy", "Cy", {"cy2@x.org", "cy@elsewhere.example"}},
              {"5-di", "Di", {"di@x.org", "di@old.example"}},
              {"6-di", "Di", {"di@old.example"}},
              {"7-ed", "Ed", {"ed@x.org"}}});
    int changes = 0;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MFVIPSendersDidChangeNotification, vips.get(), nullptr, [&](const gnd::GndNotification&) { ++changes; });

    vips->checkForCardfileChanges();
    const std::vector<std::string> expected = {
        "1-ann:ann@home.example,ann@x.org,",
        "2-bo:bo@work.example,bo@x.org,",
        "3-cy:cy2@x.org,cy@elsewhere.example,cy@x.org,",
        "5-di:di@old.example,di@x.org,",
        "7-ed:ed@x.org,",
    };
    // The check runs in the background and may post more than once, so the number of notifications
    // has just a lower bound, while the records have to match exactly.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return vipSummary() == expected && changes >= 2; }, 10s));
    EXPECT_EQ(vipSummary(), expected);
    // What the library lists follows the manager.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->allVIPs().size() == expected.size(); }, 10s));
    EXPECT_TRUE(vips->allVIPEmailAddresses().count("bo@work.example"));
    EXPECT_FALSE(vips->vipWithIdentifier("4-cy"));
    EXPECT_TRUE(vips->existingPersonForVIPUsingCardfile(vips->vipWithIdentifier("1-ann"), nullptr));
    EXPECT_FALSE(vips->existingPersonForVIPUsingCardfile(vips->vipWithIdentifier("7-ed"), nullptr));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(VIPAddressBookTest, ABurstOfAddressBookChangesLeadsToOneCheckASecondAfterTheLast) {
    vips->checkForCardfileChanges();
    // Finishing one check first gives a known start: a burst that is handled as one brings the
    // count to 2, one check per notification would bring it to 4.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->linkCheckCount() == 1; }, 10s));
    std::chrono::steady_clock::time_point last;
    // The notifications come about 300 ms apart, well within the one second delay, so each finds
    // the previous one still waiting. The delay has to start anew each time: measured from the
    // first notification, the check would come about 600 ms too early.
    for (int i = 0; i < 3; ++i) {
        vips->_handleCardfileNotification();
        last = std::chrono::steady_clock::now();
        // The burst's spacing, not a wait for a result.
        if (i < 2) runloop::RunLoop::main().runUntil([] { return false; }, 300ms);
    }
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->cardfileResetCount() == 0; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - last, 1s);
    // The waiting notifications are used up at this point, but the check itself may still be on
    // this queue, so it is awaited before counting.
    vips->cardfileQueue()->sync([] {});
    EXPECT_EQ(vips->linkCheckCount(), 2);
}

TEST_F(VIPAddressBookTest, APersonChangedInAnotherProcessWidensTheVIPAndMarksTheirMail) {
    auto inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(lib->addMessages({imported("fay@x.org", "1"), imported("fay@home.example", "2")}, *inbox).ok());
    person("Fay", {"fay@x.org"});
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    // The book was emptied in SetUp, so the first person is Fay. The helper gets her record ID as
    // text to find the same card.
    auto id = std::to_string(cardfile::CrdRecordGetRecordID(cardfile::CrdCardfileCopyArrayOfAllPeople(book).front()));
    saveVIPs({{"fay", "Fay", {"fay@x.org"}}});
    vips->checkForCardfileChanges();
    // The first check has to be over before the edit. The VIP still has one address then, so a
    // second one can come only from the other process.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->linkCheckCount() == 1; }, 10s));
    auto vipCount = [&] { return lib->countMatchingCriterion(mail::MFMessageCriterion::VIPSenderMessageCriterion().get()); };
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vipCount() == 1; }, 10s));

    // Nothing here asks for a check after the edit: the change made by the helper has to be
    // noticed by itself. The wait below has to cover the one second delay as well as the marking.
    auto run = testing::HelperProcess::run("cardfile", {"edit", id, "Fay", "", "fay@x.org", "fay@home.example"}, 30s);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return vips->allVIPEmailAddresses().count("fay@home.example") && vipCount() == 2; }, 15s));
    EXPECT_EQ(vipSummary(), std::vector<std::string>{"fay:fay@home.example,fay@x.org,"});
}


// The same domain can be written in Unicode or in its ASCII form starting with xn--. The first
// message has the ASCII form and its VIP the Unicode one, the second the other way round, so both
// directions are needed to reach a count of 2. The third sender is no VIP.
TEST_F(VIPAddressBookTest, ASenderInTheOtherIDNAFormIsAVIPToo) {
    auto inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    ASSERT_TRUE(lib->addMessages({imported("ann@xn--bcher-kva.example", "1"), imported("bo@m\xc3\xbc" "nchen.example", "2"),
                                  imported("cy@elsewhere.example", "3")},
                                 *inbox)
                    .ok());
    auto vipCount = [&] { return lib->countMatchingCriterion(mail::MFMessageCriterion::VIPSenderMessageCriterion().get()); };
    // One VIP written with the Unicode domain, one with the ASCII form.
    saveVIPs({{"ann", "Ann", {"ann@b\xc3\xbc" "cher.example"}}, {"bo", "Bo", {"bo@xn--mnchen-3ya.example"}}});
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return vipCount() == 2; }, 10s));
    // The literal is split because a hex escape takes in every hex digit that follows, and the c
    // of cher is one.
    EXPECT_EQ(mail::MFCopyIDNAEncodedEmailAddress("ann@b\xc3\xbc" "cher.example"), "ann@xn--bcher-kva.example");
    EXPECT_EQ(mail::MFCopyIDNADecodedEmailAddress("ann@xn--bcher-kva.example"), "ann@b\xc3\xbc" "cher.example");
    // What can't be converted gives no result instead of the unchanged input: here the @ is
    // missing, and below the part after xn-- contains characters that Punycode doesn't have.
    EXPECT_FALSE(mail::MFCopyIDNAEncodedEmailAddress("no-at-sign"));
    EXPECT_FALSE(mail::MFCopyIDNADecodedEmailAddress("x@xn--zz-!!"));
}

} // namespace
} // namespace tessel::quillon
