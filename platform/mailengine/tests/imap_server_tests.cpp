// The IMAP account against a real Dovecot started by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library_testing.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/testing/testing.h"

using namespace tessel::mail;
using tessel::mail::testing::DovecotServer;
using tessel::mail::testing::kFixtureInboxMessageCount;
using tessel::mail::testing::RawImapClient;
namespace prim = tessel::prim;

namespace {

// Holds a Dovecot server, an account pointed at it and the account's library. Nothing starts by
// itself: a test calls startServer first, as some need other options. Most then call fetchInbox to
// begin from a library that matches the server.
class ImapServerTest : public ::testing::Test {
protected:
    // Must stay void, because the ASSERT macros return from the function they stand in. The
    // account is built after the server has started, since its host and port are known only then.
    void startServer(const DovecotServer::Options& options = {}) {
        std::string error;
        server = DovecotServer::start(options, &error);
        ASSERT_TRUE(server) << error;
        account = IMAPAccount::create({{MFMailAccountUsername, options.user},
                                       {MailAccountHostname, server->host()},
                                       {MailAccountPortNumber, std::to_string(server->port())},
                                       {MailAccountSSLEnabled, options.tls ? "1" : "0"}});
        ASSERT_TRUE(account->setPassword(options.password).ok());
        library = account->library();
        ASSERT_TRUE(library);
    }

    // A path is known once the mailbox list has been fetched or the account has made or renamed
    // the mailbox itself. An unknown one is recorded as a failure with its path, and the null
    // handle goes back to the caller.
    MFMailboxUidRef mailbox(const std::string& path) {
        auto m = account->mailboxUidForPath(path);
        EXPECT_TRUE(m) << path;
        return m;
    }

    // In the server's order (by UID), so that the i-th message is the i-th
    // message file of the maildir.
    std::vector<MFLibraryMessageRef> messagesIn(const MFMailboxUidRef& box) {
        auto c = MFMessageCriterion::criterionForMailbox(*box);
        auto list = library->messagesMatchingCriterion(c.get(), MFSortOrder::DateReceivedAscending);
        // UIDs are compared as numbers because as text "10" would come before "2". Date order
        // would not do either: UID 7 of the fixture is from December 2023 and UID 1 from January
        // 2024. std::stoull throws on text that is not a number, so this suits messages that carry
        // a server UID.
        std::stable_sort(list.begin(), list.end(), [](const MFLibraryMessageRef& a, const MFLibraryMessageRef& b) {
            return std::stoull(a->remoteID()) < std::stoull(b->remoteID());
        });
        return list;
    }

    // The mailbox list comes first because the INBOX handle is looked up in it. The exact count
    // also shows that the library started without these messages, since a repeated fetch adds
    // none.
    void fetchInbox() {
        ASSERT_TRUE(account->fetchMailboxList().ok()) << describe(account->connectionError());
        auto added = account->fetchMessagesInMailbox(*mailbox("INBOX"));
        ASSERT_TRUE(added.ok()) << added.error()->description();
        ASSERT_EQ(added.value(), kFixtureInboxMessageCount);
    }

    static std::string describe(const prim::Ref<prim::Error>& e) { return e ? e->description() : "no error"; }

    // Members are destroyed in reverse order, so the library and the account are let go before the
    // server they talk to.
    std::unique_ptr<DovecotServer> server;
    std::shared_ptr<IMAPAccount> account;
    MFMailMessageLibraryRef library;
};

} // namespace

TEST_F(ImapServerTest, FetchListsMailboxesAndStoresMessagesOnce) {
    startServer();
    auto boxes = account->fetchMailboxList();
    ASSERT_TRUE(boxes.ok()) << boxes.error()->description();
    EXPECT_EQ(mailbox("INBOX")->type(), kMFMailboxTypeInbox);
    EXPECT_EQ(mailbox("Archive")->type(), kMFMailboxTypeArchive);
    EXPECT_EQ(mailbox("Trash")->type(), kMFMailboxTypeTrash);
    EXPECT_EQ(account->mailboxUidOfType(kMFMailboxTypeTrash)->path(), "Trash");

    auto added = account->fetchMessagesInMailbox(*mailbox("INBOX"));
    ASSERT_TRUE(added.ok()) << added.error()->description();
    EXPECT_EQ(added.value(), kFixtureInboxMessageCount);
    auto msgs = messagesIn(mailbox("INBOX"));
    ASSERT_EQ(msgs.size(), kFixtureInboxMessageCount);
    EXPECT_EQ(msgs[0]->subject(), "Lunch on Friday");
    EXPECT_EQ(msgs[1]->subject(), "Quarterly report");
    EXPECT_EQ(msgs[0]->remoteID(), "1");
    // Index 2 is the reply to the lunch message. Its text is looked for in the stored data to show
    // that whole messages are kept, not just their headers.
    const auto body = msgs[2]->messageData();
    const std::string text(body.begin(), body.end());
    EXPECT_NE(text.find("Noon works for me."), std::string::npos);
    EXPECT_FALSE(msgs[0]->messageFlags() & kMFMessageFlagRead) << "fetching does not mark read";
    EXPECT_EQ(server->messageFlags("INBOX")[0], "") << "BODY.PEEK leaves the server's \\Seen alone";

    // A second fetch finds nothing new.
    added = account->fetchMessagesInMailbox(*mailbox("INBOX"));
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added.value(), 0u);
    EXPECT_EQ(messagesIn(mailbox("INBOX")).size(), kFixtureInboxMessageCount);

    // A message arriving later is picked up.
    server->addMessage("INBOX", "From: x@example.com\r\nSubject: Later\r\n\r\nLate\r\n", "S");
    added = account->fetchMessagesInMailbox(*mailbox("INBOX"));
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added.value(), 1u);
    // The fixture's messages hold UIDs 1 to N, and a server gives the next arrival a higher one,
    // so the late message is looked up as N + 1.
    auto later = library->messageWithRemoteID(std::to_string(kFixtureInboxMessageCount + 1), *mailbox("INBOX"));
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->messageFlags() & kMFMessageFlagRead) << "server flags come with the message";
}

// Only a sync that changed nothing says so: new mail, another client's flag
// change and a message gone each count as a change.
TEST_F(ImapServerTest, ASyncThatChangesNothingPostsMailboxUpdatedWithNoChanges) {
    startServer();
    // Guards the list of paths, so that the observer may be called on a thread other than the
    // test's.
    std::mutex mutex;
    std::vector<std::string> unchanged;
    auto& center = tessel::gnd::GndNotificationCenter::defaultCenter();
    auto token = center.addObserverForName(MailboxUpdatedWithNoChanges, nullptr, nullptr,
                                           [&](const tessel::gnd::GndNotification& n) {
                                               // The notification carries its mailbox as an untyped
                                               // pointer, so the cast relies on this name being
                                               // posted with an MFMailboxUid. A null object is
                                               // recorded as an empty path, which would not match
                                               // "INBOX" below.
                                               auto box = static_cast<const MFMailboxUid*>(n.object);
                                               std::lock_guard lock(mutex);
                                               unchanged.push_back(box ? box->path() : "");
                                           });
    // Hands over what was posted so far and clears it under one lock, so each step sees its own
    // notifications and none from the step before.
    auto posted = [&] {
        std::lock_guard lock(mutex);
        auto all = unchanged;
        unchanged.clear();
        return all;
    };
    fetchInbox();
    EXPECT_TRUE(posted().empty()) << "the first sync stored the mailbox";

    // The steps build on each other in one mailbox. The last, again without a change, shows that
    // the new message and the flag were fully taken in: had either been left unsettled, that sync
    // would count as a change too.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool unchanged;
    } steps[] = {
        {"nothing on the server", [] {}, true},
        {"a new message", [&] { server->addMessage("INBOX", "From: x@example.com\r\nSubject: New\r\n\r\nNew\r\n", ""); }, false},
        {"a flag set elsewhere", [&] { server->setMessageFlags("INBOX", 0, "F"); }, false},
        {"nothing again", [] {}, true},
    };
    for (const auto& step : steps) {
        step.change();
        ASSERT_TRUE(account->fetchMessagesInMailbox(*mailbox("INBOX")).ok()) << step.what;
        auto seen = posted();
        // The whole list is compared, so a notification posted twice or for another mailbox fails
        // as well as a missing one.
        if (step.unchanged)
            EXPECT_EQ(seen, std::vector<std::string>{"INBOX"}) << step.what;
        else
            EXPECT_TRUE(seen.empty()) << step.what;
    }
    // The default center outlives the test, while the observer refers to the test's locals, so it
    // has to be removed before they go.
    center.removeObserver(token);
}

// The fixture as the server holds it: each message with the flags its file
// name gives and received at its Date; the saved draft in Drafts.
TEST_F(ImapServerTest, TheFixtureArrivesWithItsFlagsDatesAndDraft) {
    DovecotServer::Options options;
    // Assigning replaces the default list, so Archive and Trash are named again beside Drafts.
    options.extraMailboxes = {"Archive", "Trash", "Drafts"};
    startServer(options);
    // Compared before the first fetch, so a difference here lies in how the server was set up and
    // not in something the account did.
    EXPECT_EQ(server->messageFlags("INBOX"), tessel::mail::testing::fixtureMessageFlags("INBOX"));
    fetchInbox();
    // The received times are seconds since 1970 in UTC: 1704103200 is 1704067200, midnight on 1
    // January 2024, plus 36000 for ten hours. Between them the rows have each flag both set and
    // clear.
    struct Case {
        const char* uid;
        bool read, flagged, attachments;
        int64_t received;
    } cases[] = {
        {"1", false, false, false, 1704103200},  // Mon, 01 Jan 2024 10:00:00 +0000
        {"7", true, true, true, 1702889100},     // Mon, 18 Dec 2023 08:45:00 +0000
        {"12", false, true, true, 1703224800},   // Fri, 22 Dec 2023 06:00:00 +0000
        {"17", true, false, false, 1703491200},  // Mon, 25 Dec 2023 08:00:00 +0000
    };
    for (const auto& c : cases) {
        auto m = library->messageWithRemoteID(c.uid, *mailbox("INBOX"));
        ASSERT_TRUE(m) << c.uid;
        EXPECT_EQ((m->messageFlags() & kMFMessageFlagRead) != 0, c.read) << c.uid;
        EXPECT_EQ((m->messageFlags() & kMFMessageFlagFlagged) != 0, c.flagged) << c.uid;
        EXPECT_EQ(m->hasAttachments(), c.attachments) << c.uid;
        EXPECT_EQ(m->dateReceived(), c.received) << c.uid;
    }
    // Fetching the inbox brings nothing from other mailboxes, so Drafts needs a fetch of its own.
    auto added = account->fetchMessagesInMailbox(*mailbox("Drafts"));
    ASSERT_TRUE(added.ok()) << added.error()->description();
    ASSERT_EQ(added.value(), 1u);
    auto draft = messagesIn(mailbox("Drafts"));
    ASSERT_EQ(draft.size(), 1u);
    EXPECT_EQ(draft[0]->subject(), "Re: Contract draft for review");
    EXPECT_TRUE(draft[0]->messageFlags() & kMFMessageFlagDraft);
    EXPECT_TRUE(draft[0]->messageFlags() & kMFMessageFlagRead);
}

TEST_F(ImapServerTest, FlagChangesThroughTheLibraryReachTheServer) {
    startServer();
    fetchInbox();
    auto msgs = messagesIn(mailbox("INBOX"));
    // Setting flags changes the library at once and leaves the sending to the account's pending
    // work. The server is therefore read only after waitForPendingWork; read sooner, it could
    // still show the old flags.
    ASSERT_TRUE(library->setFlagsForMessages({{MessageIsRead, true}, {MessageIsFlagged, true}}, {msgs[0]}));
    account->waitForPendingWork();
    // The letters are the maildir ones in alphabetical order: F for flagged, S for seen.
    EXPECT_EQ(server->messageFlags("INBOX")[0], "FS");
    EXPECT_EQ(server->messageFlags("INBOX")[1], "");

    ASSERT_TRUE(library->setFlagsForMessages({{MessageIsRead, false}}, {msgs[0]}));
    ASSERT_TRUE(library->setFlagsForMessages({{MessageIsRead, true}}, {msgs[1], msgs[2]}));
    account->waitForPendingWork();
    // Starting from the fixture's own flags and changing three entries makes the comparison cover
    // every message, so a change sent to the wrong UID is caught too. The first entry keeps F
    // because only its read flag was cleared.
    auto expected = tessel::mail::testing::fixtureMessageFlags("INBOX");
    expected[0] = "F";
    expected[1] = expected[2] = "S";
    EXPECT_EQ(server->messageFlags("INBOX"), expected);

    // Nothing is left to push, and the library copy is not marked as
    // unsent any more.
    EXPECT_TRUE(account->pushPendingFlagChanges().ok());
    // Looked up again by UID, so the flags checked are the library's present ones and not those of
    // a message object obtained before the changes.
    auto again = library->messageWithRemoteID("1", *mailbox("INBOX"));
    EXPECT_FALSE(again->messageFlags() & kMFMessageFlagJournaled);
    EXPECT_TRUE(again->messageFlags() & kMFMessageFlagFlagged);

    // A change made on the server by another client comes back on fetch.
    server->setMessageFlags("INBOX", 1, "FS");
    ASSERT_TRUE(account->fetchMessagesInMailbox(*mailbox("INBOX")).ok());
    // UID 2 is the message at index 1 on the server, as UIDs start at 1 and nothing has been
    // removed.
    auto second = library->messageWithRemoteID("2", *mailbox("INBOX"));
    EXPECT_TRUE(second->messageFlags() & kMFMessageFlagFlagged);
    // Waiting first gives a wrongly queued change the time to reach the server, where the next
    // check would see it.
    account->waitForPendingWork();
    EXPECT_EQ(server->messageFlags("INBOX")[1], "FS") << "taking the server's flags sends nothing back";
}

// The account's queue of flag changes lives in memory: a change its server
// never acknowledged (the process ended first) waits in the library's
// journal, and the next start sends it; once acknowledged it is sent no more.
TEST_F(ImapServerTest, AJournaledFlagChangeReachesTheServerAfterARestart) {
    startServer();
    fetchInbox();
    const auto fixture = tessel::mail::testing::fixtureMessageFlags("INBOX");
    // The test tells a sent change by its F, so the first message must not have one to begin with.
    ASSERT_EQ(fixture[0].find('F'), std::string::npos);
    // A copy, because the account it comes from is destroyed before the properties are used to
    // make the next one.
    const auto properties = account->properties();
    // Plays the end of one process and the start of the next. The old library is let go before the
    // default one is reset, and the new account gets its password before the journal is
    // reconciled, since sending what the journal holds needs a login. The wait at the end lets the
    // server be read straight after a restart.
    auto restart = [&] {
        library.reset();
        resetDefaultMailLibraryForTesting();
        account = IMAPAccount::create(properties);
        ASSERT_TRUE(account->setPassword(DovecotServer::Options{}.password).ok());
        library = account->library();
        ASSERT_TRUE(library);
        library->reconcileJournalOnStartup();
        account->waitForPendingWork();
    };
    {
        // The inner block ends the life of this message before the restart, so the test keeps no
        // object from the old library.
        auto first = messagesIn(mailbox("INBOX"))[0];
        // The account is gone before it could send the change.
        account.reset();
        // The fixture still holds the library, so the change can be stored and journaled with no
        // account there to send it.
        ASSERT_TRUE(library->setFlagsForMessages({{MessageIsFlagged, true}}, {first}));
    }
    EXPECT_EQ(server->messageFlags("INBOX")[0], fixture[0]);
    restart();
    EXPECT_NE(server->messageFlags("INBOX")[0].find('F'), std::string::npos);

    // Another client clears it; the next start has nothing left to send.
    ASSERT_TRUE(server->setMessageFlags("INBOX", 0, fixture[0]));
    // Had the journal kept the change after it was acknowledged, this start would send it again
    // and the F would be back.
    restart();
    EXPECT_EQ(server->messageFlags("INBOX")[0], fixture[0]);
}

// Each flag the library keeps has its IMAP name: a change made here sets and
// clears that name on the server, and one made there by another client
// comes back as the same flag.
TEST_F(ImapServerTest, EachFlagTravelsUnderItsOwnNameBothWays) {
    startServer();
    fetchInbox();
    // A second plain connection plays the other client. It sees flags by their IMAP names, so
    // $Forwarded can be checked like the rest.
    auto other = RawImapClient::connect(server->port(), "tester", "secret");
    ASSERT_TRUE(other);
    // UID FETCH and UID STORE are valid only with a mailbox selected, so this must come before the
    // helpers and the loop.
    ASSERT_NE(other->command("SELECT INBOX").find(" OK"), std::string::npos);
    // Cuts out the flag list up to its closing parenthesis: a reply with "FLAGS (\Seen)" gives
    // "FLAGS (\Seen". Without a flag list the whole reply is returned, to show up in the failure
    // message.
    auto serverFlags = [&](int uid) {
        const std::string reply = other->command("UID FETCH " + std::to_string(uid) + " FLAGS");
        const size_t open = reply.find("FLAGS (");
        return open == std::string::npos ? "no FLAGS in " + reply : reply.substr(open, reply.find(')', open) - open);
    };
    // A missing message gives all bits set, which can equal neither a single flag nor zero, so
    // both checks below fail instead of passing by accident.
    auto libraryFlags = [&](const char* uid) {
        auto m = library->messageWithRemoteID(uid, *mailbox("INBOX"));
        return m ? m->messageFlags() : ~0ULL;
    };
    struct Case {
        const char* key;
        uint64_t bit;
        std::string name;
    } cases[] = {
        {MessageIsRead, kMFMessageFlagRead, "\\Seen"},
        {MessageIsAnswered, kMFMessageFlagAnswered, "\\Answered"},
        {MessageIsFlagged, kMFMessageFlagFlagged, "\\Flagged"},
        {MessageIsDraft, kMFMessageFlagDraft, "\\Draft"},
        {MessageIsForwarded, kMFMessageFlagForwarded, "$Forwarded"},
    };
    auto msgs = messagesIn(mailbox("INBOX"));
    // The loop uses message 1 for changes made here and message 2 for those made by the other
    // client, so the two directions cannot hide each other. These checks tie the list positions to
    // the UIDs used in the raw commands.
    ASSERT_EQ(msgs[0]->remoteID(), "1");
    ASSERT_EQ(msgs[1]->remoteID(), "2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(library->setFlagsForMessages({{c.key, true}}, {msgs[0]}));
        account->waitForPendingWork();
        EXPECT_NE(serverFlags(1).find(c.name), std::string::npos) << serverFlags(1);
        ASSERT_TRUE(library->setFlagsForMessages({{c.key, false}}, {msgs[0]}));
        account->waitForPendingWork();
        EXPECT_EQ(serverFlags(1).find(c.name), std::string::npos) << serverFlags(1);

        ASSERT_NE(other->command("UID STORE 2 +FLAGS (" + c.name + ")").find(" OK"), std::string::npos);
        ASSERT_TRUE(account->fetchMessagesInMailbox(*mailbox("INBOX")).ok());
        // The mask covers all five flags, so the one set must arrive and none of the others may
        // come with it. Other bits in the word are left out of the comparison.
        EXPECT_EQ(libraryFlags("2") & (c.bit | kMFMessageFlagRead | kMFMessageFlagAnswered | kMFMessageFlagFlagged |
                                       kMFMessageFlagDraft | kMFMessageFlagForwarded),
                  c.bit);
        // Clearing the flag tests the way back and also leaves message 2 bare for the next row,
        // whose check expects a single bit.
        ASSERT_NE(other->command("UID STORE 2 -FLAGS (" + c.name + ")").find(" OK"), std::string::npos);
        ASSERT_TRUE(account->fetchMessagesInMailbox(*mailbox("INBOX")).ok());
        EXPECT_EQ(libraryFlags("2") & c.bit, 0u);
    }
}

TEST_F(ImapServerTest, MoveGoesToTheOtherMailboxOnServerAndInLibrary) {
    startServer();
    fetchInbox();
    auto msgs = messagesIn(mailbox("INBOX"));
    // The result holds the messages as they now are in the target mailbox, which is why their
    // mailbox ID is compared with Archive's.
    auto moved = account->moveMessagesToMailbox({msgs[1]}, *mailbox("Archive"));
    ASSERT_TRUE(moved.ok()) << moved.error()->description();
    ASSERT_EQ(moved.value().size(), 1u);
    EXPECT_EQ(moved.value()[0]->subject(), "Quarterly report");
    EXPECT_EQ(moved.value()[0]->mailboxID(), mailbox("Archive")->mailboxID());
    EXPECT_EQ(server->messageCount("INBOX"), kFixtureInboxMessageCount - 1);
    EXPECT_EQ(server->messageCount("Archive"), 1u);
    EXPECT_EQ(messagesIn(mailbox("INBOX")).size(), kFixtureInboxMessageCount - 1);
    EXPECT_EQ(messagesIn(mailbox("Archive")).size(), 1u);

    // Fetching both again changes nothing: no duplicates, nothing lost.
    ASSERT_TRUE(account->fetchMessagesInMailbox(*mailbox("INBOX")).ok());
    auto archived = account->fetchMessagesInMailbox(*mailbox("Archive"));
    ASSERT_TRUE(archived.ok());
    // The moved message must already be known under its UID in Archive. If it were not, this fetch
    // would add it a second time and return 1.
    EXPECT_EQ(archived.value(), 0u);
    EXPECT_EQ(messagesIn(mailbox("Archive")).size(), 1u);
}

TEST_F(ImapServerTest, DeleteAndExpungeRemoveFromServerAndLibrary) {
    startServer();
    fetchInbox();
    auto msgs = messagesIn(mailbox("INBOX"));
    // Deleting through the account takes the message off the server and out of the library in one
    // call, unlike the flag below, which leaves it in place until the mailbox is expunged.
    ASSERT_TRUE(account->deleteMessages({msgs[0]}).ok());
    EXPECT_EQ(server->messageCount("INBOX"), kFixtureInboxMessageCount - 1);
    EXPECT_EQ(messagesIn(mailbox("INBOX")).size(), kFixtureInboxMessageCount - 1);
    EXPECT_FALSE(library->messageWithRemoteID("1", *mailbox("INBOX")));

    // Marked deleted through the library, then expunged: gone on both sides.
    ASSERT_TRUE(library->setFlagsForMessages({{MessageIsDeleted, true}}, {msgs[2]}));
    account->waitForPendingWork();
    // The list is by position and not by UID: with UID 1 gone, UID 3 has moved from index 2 to
    // index 1. T is the maildir letter for a message marked deleted.
    EXPECT_EQ(server->messageFlags("INBOX")[1], "T");
    ASSERT_TRUE(account->expungeMailbox(*mailbox("INBOX")).ok());
    EXPECT_EQ(server->messageCount("INBOX"), kFixtureInboxMessageCount - 2);
    auto left = messagesIn(mailbox("INBOX"));
    ASSERT_EQ(left.size(), kFixtureInboxMessageCount - 2);
    EXPECT_EQ(left[0]->subject(), "Quarterly report");
    // UIDs are not reused or shifted, so with 1 and 3 gone the list begins 2, 4.
    EXPECT_EQ(left[1]->remoteID(), "4") << "the lunch reply is gone";
}

TEST_F(ImapServerTest, MailboxesCreatedRenamedAndDeletedOnTheServer) {
    startServer();
    ASSERT_TRUE(account->fetchMailboxList().ok());
    auto projects = account->newMailboxWithParentName(nullptr, "Projects");
    ASSERT_TRUE(projects);
    // The maildir on disk is checked, so the answer comes from the server's side and not from the
    // account's own list.
    EXPECT_TRUE(std::filesystem::is_directory(server->maildir("Projects")));
    EXPECT_FALSE(account->newMailboxWithParentName(nullptr, "bad/name"));
    ASSERT_TRUE(account->renameMailboxNewName(*projects, "Plans"));
    EXPECT_TRUE(std::filesystem::is_directory(server->maildir("Plans")));
    // Fetched again under the new name, which shows that the account's list followed the rename
    // without another fetchMailboxList.
    auto plans = mailbox("Plans");
    ASSERT_TRUE(plans);
    ASSERT_TRUE(account->deleteMailbox(*plans));
    EXPECT_FALSE(std::filesystem::exists(server->maildir("Plans")));
    EXPECT_FALSE(account->deleteMailbox(*mailbox("INBOX"))) << "the inbox is not deleted";

    // A missing special mailbox is made on the server as well.
    EXPECT_FALSE(account->mailboxUidOfType(kMFMailboxTypeSent));
    // The first lookup finds no Sent mailbox, since the server starts without one. This call makes
    // it, and the directory check shows it exists on the server and not merely in the library.
    auto sent = account->mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeSent, true);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->type(), kMFMailboxTypeSent);
    EXPECT_TRUE(std::filesystem::is_directory(server->maildir("Sent")));
}

TEST_F(ImapServerTest, DroppedConnectionMidFetchLosesNothingStored) {
    startServer();
    ASSERT_TRUE(account->fetchMailboxList().ok());
    auto inbox = mailbox("INBOX");
    // The server dies as soon as the first message is stored.
    int token = library->addObserver([&](const MFLibraryNotification& note) {
        if (note.name == MailMessageStoreMessagesAdded && server->running()) server->kill();
    });
    auto added = account->fetchMessagesInMailbox(*inbox);
    // Removed before the checks, because a failed ASSERT leaves the test at once and would leave
    // the observer in place.
    library->removeObserver(token);
    ASSERT_FALSE(added.ok());
    EXPECT_TRUE(added.error()->is(kMFAccountErrorDomain, kMFAccountErrorConnectionFailed)) << added.error()->description();
    EXPECT_TRUE(account->connectionError());

    auto msgs = messagesIn(inbox);
    // Exactly one: messages are stored as they arrive, so the first survives the failure, and the
    // fetch adds nothing it did not receive in full.
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]->subject(), "Lunch on Friday");
    const auto data = msgs[0]->messageData();
    const std::string expected = tessel::testing::readFile(tessel::mail::testing::fixturesDir() / "INBOX/1-lunch.eml");
    // Compared byte for byte with the fixture file, so a cut or altered body would show.
    EXPECT_EQ(std::string(data.begin(), data.end()), expected);

    // With the server gone, further work fails cleanly and keeps the store.
    EXPECT_FALSE(account->fetchMessagesInMailbox(*inbox).ok());
    EXPECT_EQ(messagesIn(inbox).size(), 1u);
}

TEST_F(ImapServerTest, NewUidValidityReplacesStoredCopies) {
    startServer();
    fetchInbox();
    // The server is stopped before its files are changed, so it can neither use nor rewrite them
    // in the meantime.
    server->stop();
    // Another server generation: same messages, renumbered under a new
    // UIDVALIDITY, with one of them gone.
    std::filesystem::remove_all(server->maildir("INBOX") / "dovecot-uidlist");
    // The index files hold Dovecot's record of the mailbox as well, so they go together with the
    // UID list. Removing one that does not exist is no error.
    for (const char* f : {"dovecot.index", "dovecot.index.log", "dovecot.index.cache"})
        std::filesystem::remove(server->maildir("INBOX") / f);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(server->maildir("INBOX") / "cur")) files.push_back(e.path());
    // A directory is listed in no fixed order, so the names are sorted to make the removed file
    // the same one in each run. It is the first message, as the subjects at the end show.
    std::sort(files.begin(), files.end());
    std::filesystem::remove(files[0]);
    std::string error;
    // With fixtures loaded again the removed message would return, so the second server takes the
    // maildir as it was left.
    auto second = DovecotServer::start(DovecotServer::Options{.loadFixtures = false}, &error);
    ASSERT_TRUE(second) << error;
    ASSERT_EQ(second->messageCount("INBOX"), kFixtureInboxMessageCount - 1);
    // Open connections still belong to the first server. Dropping them makes the next fetch
    // connect anew, to the port set below.
    account->releaseAllConnections();
    account->setValueForKey(MailAccountPortNumber, std::to_string(second->port()));
    ASSERT_TRUE(account->fetchMessagesInMailbox(*mailbox("INBOX")).ok());
    auto msgs = messagesIn(mailbox("INBOX"));
    // The stored copies must be replaced, not added to: keeping the old ones would leave more than
    // N - 1. UID 1 now means the quarterly report, so matching by UID alone would take it for the
    // lunch message already stored.
    ASSERT_EQ(msgs.size(), kFixtureInboxMessageCount - 1);
    EXPECT_EQ(msgs[0]->subject(), "Quarterly report");
    EXPECT_EQ(msgs[1]->subject(), "Re: Lunch on Friday");
}

TEST_F(ImapServerTest, WrongPasswordIsRefusedAndNeverLogged) {
    startServer();
    // Storing the password succeeds whatever it is, as the server is not asked. The refusal comes
    // with the first command that has to log in.
    ASSERT_TRUE(account->setPassword("Wrong-Pa55-word").ok());
    auto boxes = account->fetchMailboxList();
    ASSERT_FALSE(boxes.ok());
    EXPECT_TRUE(boxes.error()->is(kMFAccountErrorDomain, kMFAccountErrorAuthenticationFailed))
        << boxes.error()->description();
    EXPECT_EQ(boxes.error()->message().find("Wrong-Pa55-word"), std::string::npos);
    const std::string log = tessel::testing::readFile(tessel::log::logFilePath());
    EXPECT_EQ(log.find("Wrong-Pa55-word"), std::string::npos);
    // The right password was set by startServer before the wrong one, so the log must hold
    // neither.
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(ImapServerTest, TlsChecksTheServerCertificate) {
    DovecotServer::Options options;
    options.tls = true;
    startServer(options);
    struct Case {
        const char* name;
        bool trustCert;
        bool ok;
    } cases[] = {{"untrusted self-signed", false, false}, {"trusted self-signed", true, true}};
    for (const auto& c : cases) {
        // A connection left from the row before would be used without a new certificate check, so
        // each row starts with none.
        account->releaseAllConnections();
        account->setValueForKey(MailAccountTrustedCertificateFile,
                                c.trustCert ? (tessel::testing::testRoot() / "dovecot/cert.pem").string() : "");
        auto boxes = account->fetchMailboxList();
        EXPECT_EQ(boxes.ok(), c.ok) << c.name << ": " << (boxes.ok() ? "" : boxes.error()->description());
        if (!c.ok) {
            EXPECT_TRUE(boxes.error()->is(kMFAccountErrorDomain, kMFAccountErrorConnectionFailed)) << c.name;
        }
    }
    // Relies on the trusted row being the last one, which leaves the account set up to connect.
    auto added = account->fetchMessagesInMailbox(*mailbox("INBOX"));
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added.value(), kFixtureInboxMessageCount);
}

TEST_F(ImapServerTest, CertificateForAnotherNameIsRefused) {
    DovecotServer::Options options;
    options.tls = true;
    startServer(options);
    // The certificate names 127.0.0.1; "localhost" reaches the same server.
    account->setValueForKey(MailAccountHostname, "localhost");
    // The certificate itself is trusted here, so the refusal can come from the name alone.
    account->setValueForKey(MailAccountTrustedCertificateFile, (tessel::testing::testRoot() / "dovecot/cert.pem").string());
    auto boxes = account->fetchMailboxList();
    ASSERT_FALSE(boxes.ok());
    EXPECT_NE(boxes.error()->message().find("not trusted"), std::string::npos) << boxes.error()->description();
}
