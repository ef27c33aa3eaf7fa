// The companion server against the watch's requests as the provider reads
// them, over the test's own library: each request's answer, the lists with
// protected data available and locked, the fetches they start, the
// library's changes pushed to the watch, and malformed requests dropped.
#include <gtest/gtest.h>

#include <atomic>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/model/tests/vip_store_reset.h"
#include "mail/app/services/watch/tests/watch_server_support.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon {
namespace {

using watchtest::request;

// Runs a server of its own over the shared library for each case, with one account and two
// mailboxes. The watch syncs the inbox but not the other mailbox, which lets cases show that
// messages outside the selection are left out.
class WatchServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        watchtest::setAccounts({"A1"});
        library = mail::MFMailMessageLibrary::defaultInstance();
        inbox = library->mailboxUidForAccountPath("A1", "INBOX", mail::kMFMailboxTypeInbox);
        other = library->mailboxUidForAccountPath("A1", "Other", mail::kMFMailboxTypeOrdinary);
        // Cases of one run share the library: each starts with empty mailboxes.
        empty(inbox);
        // Both mailboxes are emptied before the server exists, so these deletions do not appear
        // among the events sent to the watch.
        empty(other);
        h.start();
        // A fatal assertion inside start() returns from start() alone. SetUp has to look for it
        // and stop, or it would go on with a harness that is only half set up.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(h.provider);
        h.syncMailboxes({watchtest::WatchServerHarness::watchMailbox(*inbox)});
    }
    void TearDown() override {
        // The server goes first, while the accounts it works with still exist.
        h.stop();
        watchtest::forgetAccounts();
    }
    // Finds the stored messages by the mailbox's URL and compacts them away, skipping the call
    // when there are none. It also clears the handles of messages added to either mailbox, so
    // messages.back() must not be used until the next add().
    void empty(const mail::MFMailboxUidRef& mailbox) {
        auto criterion = MFBangleServerMessageFetchService::criterionForMailboxUrl(mailbox->URLString());
        auto stored = library->messagesMatchingCriterion(criterion.get());
        if (!stored.empty()) ASSERT_TRUE(library->compactMessages(stored));
        messages.clear();
    }
    // Returns the id the watch knows the message by and keeps the library handle in messages,
    // newest last. Flags of 0 make the message unread. On failure it records the error and returns
    // an empty id without adding a handle. The serial spans all cases, so no two messages get the
    // same name.
    std::string add(const mail::MFMailboxUidRef& into, uint64_t flags = 0) {
        static int serial = 0;
        auto m = watchtest::addMessage(into, "srv-" + std::to_string(++serial), flags);
        EXPECT_TRUE(m);
        if (m) messages.push_back(m);
        return m ? bangleMessageId(*m) : std::string();
    }
    prim::Ref<prim::Array> inboxList() const {
        auto a = prim::Array::make();
        a->append(banglemail::wire::encodeMailbox(watchtest::WatchServerHarness::watchMailbox(*inbox)));
        return a;
    }
    prim::Ref<prim::Dictionary> moreMessages(uint64_t count) const {
        auto context = prim::Dictionary::make();
        context->set("count", count);
        // An arbitrary value that the reply must carry back unchanged, which the window test
        // checks.
        context->set("contextId", 7);
        context->set("mailboxes", inboxList());
        auto r = request("moreMessages");
        r->set("context", context);
        return r;
    }
    static prim::Ref<prim::Dictionary> idsRequest(const std::string& name, const std::vector<std::string>& ids) {
        auto r = request(name);
        r->set("messageIds", banglemail::wire::encodeStrings(ids));
        return r;
    }

    watchtest::WatchServerHarness h;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, other;
    std::vector<mail::MFLibraryMessageRef> messages;
};

// Two different ways to have no working server. If the registry says companions are unsupported,
// create() gives nothing. If the framework is missing, the server exists and starts, but has no
// provider or account handler and answers with empty results.
TEST(WatchServerStart, WithoutCompanionSupportOrFrameworkTheServerIsAbsentOrInert) {
    // No harness runs here, and eventually() drives the main run loop, so the main thread has to
    // be set by hand.
    runloop::RunLoop::setMainThread();
    {
        auto domain = prefs::Domain::open("com.corvex.banglemail.registry");
        ASSERT_TRUE(domain);
        ASSERT_TRUE((*domain)->setValue("supportsCompanion", prim::Boolean::get(false)));
        ASSERT_TRUE((*domain)->synchronize());
        EXPECT_FALSE(MFBangleServer::create());
        // The setting is stored outside this case. Left at false, it would keep the second half
        // and the later cases from creating a server.
        ASSERT_TRUE((*domain)->setValue("supportsCompanion", prim::Boolean::get(true)));
        ASSERT_TRUE((*domain)->synchronize());
    }
    banglemail::BGMKFramework::setAvailableForTesting(false);
    auto server = MFBangleServer::create();
    ASSERT_TRUE(server);
    ASSERT_TRUE(watchtest::eventually([&] { return server->isStarted(); }));
    EXPECT_FALSE(server->syncProvider());
    EXPECT_FALSE(server->accountHandler());
    EXPECT_TRUE(server->watchedMailboxes().empty());
    EXPECT_FALSE(server->bangleBulletinFlagsForMessageFromAccountMailboxURLStringStatusDateReceived(nullptr, "x", 1, 0));
    // Availability is a process-wide switch, so it is put back for the fixture's cases, which need
    // a provider.
    banglemail::BGMKFramework::setAvailableForTesting(true);
}

TEST_F(WatchServerTest, AccountsVIPsAndFirstMessagesWithoutMailboxes) {
    ASSERT_TRUE(h.send(request("accounts")));
    auto accounts = h.waitForEvent("replyWithAccounts");
    ASSERT_TRUE(accounts);
    ASSERT_EQ(accounts->getArray("accounts")->size(), 1u);
    EXPECT_EQ(accounts->getArray("accounts")->get<prim::Dictionary>(0)->getString("localId"), "A1");

    auto resend = request("resendAccount");
    resend->set("accountId", "nobody");
    ASSERT_TRUE(h.send(resend));
    auto none = h.waitForEvent("replyWithAccountToResend");
    ASSERT_TRUE(none);
    // An unknown account id is still answered, and the missing key tells the watch that there is
    // no such account.
    EXPECT_FALSE(none->contains("account"));

    // No mailboxes: no reply and no fetch.
    auto first = request("firstMessages");
    first->set("count", 10);
    first->set("mailboxes", prim::Array::make());
    ASSERT_TRUE(h.send(first));
    // An absence can be checked only once the server's queue has worked through the request.
    // Without the drain the two checks below could pass before anything had been handled.
    h.drain();
    EXPECT_TRUE(h.events("replyWithFirstMessages").empty());
    EXPECT_TRUE(h.fetchLog->options().empty());

    // The VIP list goes with the request's context, only to a provider that takes it.
    auto vips = request("vipList");
    vips->set("context", "ctx-1");
    ASSERT_TRUE(h.send(vips));
    auto list = h.waitForEvent("updateVIPSenderList");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getString("requestContext"), "ctx-1");
    // From here the provider claims not to take VIP lists. The same request is sent again, and the
    // count staying at 1 shows that the server asked the provider first.
    h.provider->setRespondsToUpdateVIPSenderListForTesting(false);
    ASSERT_TRUE(h.send(vips));
    h.drain();
    EXPECT_EQ(h.events("updateVIPSenderList").size(), 1u);

    // A changed-VIPs notice from anything but the VIP manager is ignored.
    h.provider->setRespondsToUpdateVIPSenderListForTesting(true);
    // Its address serves as a sender that is not the VIP manager.
    int stranger = 0;
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(mail::EMVIPsDidChangeNotification, &stranger);
    h.drain();
    EXPECT_EQ(h.events("updateVIPSenderList").size(), 1u);

    // The manager's own notice sends its whole list, without a context.
    auto vipLibrary = MFVIPSendersLibrary::defaultInstance();
    auto manager = vipLibrary ? vipLibrary->vipManager() : nullptr;
    ASSERT_TRUE(manager);
    // An address no other case's mail comes from; the VIP goes again at the end.
    ASSERT_TRUE(manager->saveVIPs({mail::EMVIP::initWithIdentifierNameEmailAddresses("", "Pia", {"vip@watch.example"})}));
    // Waits for the second event of this name, since the first one answered the request above.
    auto changed = h.waitForEvent("updateVIPSenderList", 2);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->contains("requestContext"));
    auto senders = changed->getArray("senders");
    bool found = false;
    // Looks for the name instead of checking the size, because the list is the manager's whole
    // list and not just the VIP saved here.
    for (size_t i = 0; senders && i < senders->size(); ++i)
        if (senders->get<prim::Dictionary>(i)->getString("name") == "Pia") found = true;
    EXPECT_TRUE(found);
    removeEveryVIP(vipLibrary);
}

TEST_F(WatchServerTest, ReauthenticationIsPostedOnTheMainThreadAndSendsReportProgress) {
    // Atomic because the observer could be called on another thread, which is the very thing under
    // test. The counter is raised last, so once it reads 1 the other two values are already set.
    std::atomic<int> posted{0};
    std::atomic<bool> bare{false}, onMain{false};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMFBangleServerRequestWatchAccountReauthenticationNotification, nullptr, nullptr, [&](const gnd::GndNotification& n) {
            bare = !n.object && !n.userInfo;
            onMain = runloop::RunLoop::isMainThread();
            ++posted;
        });
    auto reauth = request("reauthenticate");
    reauth->set("account", banglemail::wire::encodeAccount(banglemail::BGMKAccount{.accountId = "A1"}));
    ASSERT_TRUE(h.send(reauth));
    EXPECT_TRUE(watchtest::eventually([&] { return posted.load() == 1; }));
    EXPECT_TRUE(bare);
    EXPECT_TRUE(onMain);
    // The observer refers to local variables of this test and must be gone before they are.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);

    // A message of a sending type the phone does not know fails, and the
    // watch hears it under the message's id.
    banglemail::BGMKComposedMessage composed;
    composed.composedMessageId = "composed-1";
    composed.sendingType = 99;
    auto message = prim::Dictionary::make();
    message->set("composedMessageId", composed.composedMessageId);
    message->set("sendingType", composed.sendingType);
    message->set("to", banglemail::wire::encodeStrings({"pia@example.net"}));
    auto send = request("sendComposed");
    send->set("message", message);
    ASSERT_TRUE(h.send(send));
    auto progress = h.waitForEvent("replyWithMessageSendingProgress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->getString("composedMessageId"), "composed-1");
    // A progress of -1 is how the watch learns that sending failed.
    EXPECT_EQ(progress->getInt("progress"), -1);
}

// The window grows only if something is stored, less than asked for is found and the request has a
// limit. With 3 stored, asking for 10 starts a growing fetch, while asking for 3 or without a
// limit does not. An empty mailbox does not start one either, although 0 is short of 10.
TEST_F(WatchServerTest, AShortAnswerStartsAFetchThatGrowsTheWindow) {
    struct Case {
        const char* name;
        int stored;
        uint64_t asked;
        bool grows;
    };
    const Case cases[] = {{"3 of 10", 3, 10, true},
                          {"none", 0, 10, false},
                          {"all", 3, 3, false},
                          {"no limit", 3, kBangleUnlimitedCount, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp empties the inbox once, but every row needs exactly its own number of messages.
        // The drain lets the server finish with the deletions before the new ones arrive.
        empty(inbox);
        h.drain();
        for (int i = 0; i < c.stored; ++i) add(inbox);
        // Replies pile up in the provider over the rows, so each row waits for the one after those
        // already counted.
        const size_t before = h.events("replyWithMoreMessages").size();
        h.fetchLog->fetches.clear();
        ASSERT_TRUE(h.send(moreMessages(c.asked)));
        auto reply = h.waitForEvent("replyWithMoreMessages", before + 1);
        ASSERT_TRUE(reply);
        EXPECT_EQ(h.messageIdsOf(reply).size(), static_cast<size_t>(c.stored));
        EXPECT_EQ(reply->getDict("context")->getBool("hasProtectedMessages"), true);
        EXPECT_EQ(reply->getDict("context")->getInt("contextId"), 7);
        EXPECT_EQ(h.fetchLog->options(), c.grows ? std::vector<int32_t>{kBangleGrowingFetchOptions} : std::vector<int32_t>{});
    }
}

TEST_F(WatchServerTest, UnlockedListsIncludeProtectedMessagesAndSkipUnparsableIds) {
    const std::string a = add(inbox), b = add(inbox);
    // A message of a mailbox the watch does not sync is dropped from the list.
    const std::string outside = add(other);
    struct Case {
        const char* request;
        const char* reply;
        std::vector<std::string> ids;
        std::vector<std::string> expected;
    };
    // messageIdsOf() returns sorted ids, so the expected ones are sorted too. The order in which
    // the server lists messages is not checked here.
    std::vector<std::string> ab{a, b};
    std::sort(ab.begin(), ab.end());
    const Case cases[] = {
        {"resendMessages", "replyWithMessagesToResend", {a, "not a message url", b, outside}, ab},
        {"fetchResponse", "replyWithMessagesToSendAsFetchResponse", {a, b}, ab},
        {"resendMessages", "replyWithMessagesToResend", {"::"}, {}},
    };
    // Counts the replies expected so far under each event name. The first and third rows share a
    // name, so the third waits for the second such reply and does not read the first one again.
    // Its only id is unparsable, and it still gets a reply, with an empty list.
    std::map<std::string, size_t> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + std::to_string(c.ids.size()));
        ASSERT_TRUE(h.send(idsRequest(c.request, c.ids)));
        auto reply = h.waitForEvent(c.reply, ++seen[c.reply]);
        ASSERT_TRUE(reply);
        EXPECT_EQ(h.messageIdsOf(reply), c.expected);
        EXPECT_EQ(reply->getBool("includesProtectedMessages"), true);
    }
}

TEST_F(WatchServerTest, LockedListsComeFromTheFullLoaderWithCurrentStatus) {
    const std::string a = add(inbox), b = add(inbox, 0);
    // Sets the lock state without the notification that h.lock() posts. The full-message loader
    // therefore keeps loading, and the list can be answered although protected data counts as
    // unavailable.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    auto first = request("firstMessages");
    first->set("count", 2);
    first->set("mailboxes", inboxList());
    ASSERT_TRUE(h.send(first));
    auto reply = h.waitForEvent("replyWithFirstMessages");
    ASSERT_TRUE(reply);
    // The watch hears that a download comes before the list.
    auto events = h.provider->sentEvents();
    // Gives the index of the first event with that name, or the number of events if there is none.
    // A missing download report thus fails the comparison below.
    auto at = [&](const char* name) {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i]->getString("event") == name) return i;
        return events.size();
    };
    EXPECT_LT(at("reportWillDownloadFirstMessages"), at("replyWithFirstMessages"));
    std::vector<std::string> ab{a, b};
    std::sort(ab.begin(), ab.end());
    EXPECT_EQ(h.messageIdsOf(reply), ab);
    EXPECT_EQ(reply->getBool("includesProtectedMessages"), false);
    EXPECT_EQ(reply->getBool("organizedByThread"), true);
    // The first-messages request fetches the mailboxes (no growth: all asked for were there).
    EXPECT_EQ(h.fetchLog->options(), std::vector<int32_t>{kBangleFetchOptions});
    for (size_t i = 0; i < 2; ++i) {
        auto record = reply->getArray("messages")->get<prim::Dictionary>(i);
        EXPECT_EQ(record->getInt("status").value_or(-1) & BGMKMailItemStatusUnread, BGMKMailItemStatusUnread);
    }
}

// The request is made with two unread messages stored, a and readLater. While the load is held up,
// c arrives and readLater is marked read. The reply must hold a and c, so the list has to follow
// library changes until it is sent.
TEST_F(WatchServerTest, ALockedListSeesMessagesThatCameAndWentWhileItLoaded) {
    // The watch's unread view of the inbox: a message read meanwhile leaves it.
    auto unreadView = watchtest::WatchServerHarness::watchMailbox(*inbox, BGMKMailboxFilterTypeUnread);
    // Replaces the selection made in SetUp, so that the unread view is the one mailbox the watch
    // syncs.
    h.syncMailboxes({unreadView});
    const std::string a = add(inbox);
    add(inbox);
    // Kept now because the next add() puts another message at the back.
    auto readLater = messages.back();
    // Locked and offline, the full-message loader stands still: the list waits.
    h.lock();
    if (HasFatalFailure()) return;
    mail::MFNetworkController::sharedInstance().setDataAvailable(false);
    auto context = prim::Dictionary::make();
    context->set("count", 10);
    context->set("mailboxes", banglemail::wire::encodeMailboxes({unreadView}));
    auto more = request("moreMessages");
    more->set("context", context);
    ASSERT_TRUE(h.send(more));
    h.drain();
    // Confirms that the list is really held up. If it had been answered already, the changes below
    // would come too late to test anything.
    EXPECT_TRUE(h.events("replyWithMoreMessages").empty());
    const std::string c = add(inbox);
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, {readLater}));
    // Both changes have to pass through the server's queue before the network returns, or the load
    // could finish without having seen them.
    h.drain();
    mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    auto reply = h.waitForEvent("replyWithMoreMessages");
    ASSERT_TRUE(reply);
    // The one that came was loaded in a further pass; the one that left is not sent.
    std::vector<std::string> expected{a, c};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(h.messageIdsOf(reply), expected);
    EXPECT_EQ(reply->getDict("context")->getBool("hasProtectedMessages"), false);
}

// One of two listed messages disappears while the load is held up. A list that waited for every
// record it first asked for would not be answered at all, so the reply with the remaining message
// is the point of the test.
TEST_F(WatchServerTest, ALockedListWhoseMessageIsDeletedWhileItLoadsStillReplies) {
    const std::string kept = add(inbox);
    add(inbox);
    auto deleted = messages.back();
    h.lock();
    if (HasFatalFailure()) return;
    mail::MFNetworkController::sharedInstance().setDataAvailable(false);
    ASSERT_TRUE(h.send(moreMessages(10)));
    h.drain();
    ASSERT_TRUE(h.events("replyWithMoreMessages").empty());
    // Gone from the library, its record can never be loaded.
    ASSERT_TRUE(library->compactMessages({deleted}));
    h.drain();
    mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    auto reply = h.waitForEvent("replyWithMoreMessages");
    ASSERT_TRUE(reply);
    EXPECT_EQ(h.messageIdsOf(reply), std::vector<std::string>{kept});
}

// Hands the server made-up notifications together with the flags the message had before. The
// message itself is unread and stays so, and the differences lie in the old flags and the reported
// change.
TEST_F(WatchServerTest, FlagChangesReachTheWatchOnlyWhenItsStatusChanges) {
    const std::string id = add(inbox);
    auto message = messages.back();
    struct Case {
        const char* name;
        std::optional<std::map<uint32_t, uint64_t>> oldFlags;
        mail::MFFlagsDictionary changed;
        const char* event; // none: nothing reaches the watch
    };
    const uint32_t lid = message->libraryID();
    // In the first row old and current flags differ in bit 6 alone, which gives the same watch
    // status, so nothing is sent. In the second the old flags say read and the current ones do
    // not, so the status went from 0 to 1. Without old flags nothing can be compared and the
    // update is sent anyway. A deletion goes out as ids to remove, not as a status.
    const Case cases[] = {
        {"a flag the watch does not show", std::map<uint32_t, uint64_t>{{lid, message->messageFlags() | (1ull << 6)}},
         {{"MessageIsDraft", false}}, nullptr},
        {"read state changed", std::map<uint32_t, uint64_t>{{lid, message->messageFlags() | mail::kMFMessageFlagRead}},
         {{mail::MessageIsRead, false}}, "updateMessagesStatus"},
        {"no old flags", std::nullopt, {{"MessageIsDraft", false}}, "updateMessagesStatus"},
        {"deleted", std::nullopt, {{mail::MessageIsDeleted, true}}, "deleteMessagesWithIds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Adding the message and the earlier rows have already produced events, so the checks look
        // at the increase.
        const size_t updates = h.events("updateMessagesStatus").size(), deletes = h.events("deleteMessagesWithIds").size();
        mail::MFLibraryNotification n;
        n.name = mail::MailMessageStoreMessageFlagsChanged;
        n.messages = {message};
        n.changedFlags = c.changed;
        h.server->_messageFlagsChanged(n, c.oldFlags);
        h.drain();
        const size_t newUpdates = h.events("updateMessagesStatus").size() - updates;
        const size_t newDeletes = h.events("deleteMessagesWithIds").size() - deletes;
        EXPECT_EQ(newUpdates, c.event && std::string(c.event) == "updateMessagesStatus" ? 1u : 0u);
        EXPECT_EQ(newDeletes, c.event && std::string(c.event) == "deleteMessagesWithIds" ? 1u : 0u);
        if (newDeletes) {
            auto ids = h.events("deleteMessagesWithIds").back()->getArray("messageIds");
            ASSERT_EQ(ids->size(), 1u);
            EXPECT_EQ(ids->get<prim::String>(0)->value(), id);
        }
    }
}

TEST_F(WatchServerTest, LibraryChangesReachOnlyAPairedWatch) {
    const std::string a = add(inbox);
    auto added = h.waitForEvent("addMessages");
    ASSERT_TRUE(added);
    EXPECT_EQ(h.messageIdsOf(added), std::vector<std::string>{a});
    // A message outside the synced mailboxes is not pushed.
    add(other);
    // The library's own flag change goes as a status update.
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, {messages.front()}));
    auto update = h.waitForEvent("updateMessagesStatus");
    ASSERT_TRUE(update);
    // A missing status becomes -1, which has every bit set, so it fails this check and does not
    // pass for a read message.
    EXPECT_EQ(update->getArray("messages")->get<prim::Dictionary>(0)->getInt("status").value_or(-1) &
                  BGMKMailItemStatusUnread,
              0);
    ASSERT_TRUE(library->compactMessages({messages.front()}));
    auto deleted = h.waitForEvent("deleteMessagesWithIds");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->getArray("messageIds")->get<prim::String>(0)->value(), a);
    h.drain();
    // Still one, although two messages were added: the one outside the selection was not pushed.
    // The drain before it gives a late event time to show up.
    EXPECT_EQ(h.events("addMessages").size(), 1u);

    ASSERT_TRUE(bangleregistry::unpair());
    // Counts events of every name, since after unpairing neither the new message nor its removal
    // may reach the watch.
    const size_t before = h.provider->sentEvents().size();
    add(inbox);
    ASSERT_TRUE(library->compactMessages({messages.back()}));
    h.drain();
    EXPECT_EQ(h.provider->sentEvents().size(), before);
}

TEST_F(WatchServerTest, ConversationNotifyMarksWithOrWithoutItsMessages) {
    add(inbox);
    const int64_t conversation = messages.back()->conversationID();
    const std::string key = std::to_string(conversation);
    // Posts what the conversation flags library would announce, with the conversation and its new
    // flags, but leaves the stored flags alone.
    auto post = [&](uint64_t flags) {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            ConversationFlagsChanged, nullptr,
            prim::dict({{kConversationFlagsChangedConversationIdKey, conversation}, {kConversationFlagsChangedFlagsKey, flags}}));
    };
    post(0);
    auto off = h.waitForEvent("markConversationIdForNotNotify");
    ASSERT_TRUE(off);
    EXPECT_EQ(off->getString("conversationId"), key);

    // No notified-threads mailbox on the watch: the mark alone.
    post(MFConversationFlagNotify);
    auto bare = h.waitForEvent("markConversationIdForNotify");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(h.messageIdsOf(bare).empty());
    EXPECT_EQ(bare->getBool("includesProtectedMessages"), false);

    banglemail::BGMKMailbox notified;
    notified.mailboxId = "notified";
    notified.type = 1;
    notified.filterType = BGMKMailboxFilterTypeThreadNotify;
    // A new selection replaces the old one as a whole, so the inbox is listed again beside the
    // thread-notify mailbox. With that mailbox synced, the same notification now brings the
    // conversation's messages along with the mark.
    h.syncMailboxes({watchtest::WatchServerHarness::watchMailbox(*inbox), notified});
    post(MFConversationFlagNotify);
    auto full = h.waitForEvent("markConversationIdForNotify", 2);
    ASSERT_TRUE(full);
    EXPECT_EQ(h.messageIdsOf(full), std::vector<std::string>{bangleMessageId(*messages.back())});
    EXPECT_EQ(full->getBool("includesProtectedMessages"), true);
}

// Two requests start two fetches but share one pending wait, so the first auto-fetch completion
// sends one notice and the second sends none.
TEST_F(WatchServerTest, FetchRequestsWaitForOneAutoFetchDone) {
    auto fetch = request("fetchMailboxes");
    fetch->set("mailboxes", inboxList());
    ASSERT_TRUE(h.send(fetch));
    // The single-mailbox form forwards; without a mailbox nothing happens.
    auto single = request("fetch");
    single->set("conversationId", "12");
    single->set("mailbox", banglemail::wire::encodeMailbox(watchtest::WatchServerHarness::watchMailbox(*inbox)));
    ASSERT_TRUE(h.send(single));
    ASSERT_TRUE(h.send(request("fetch")));
    h.drain();
    // Three requests were sent and two fetches are logged, since the single form without a mailbox
    // starts nothing.
    EXPECT_EQ(h.fetchLog->options(), (std::vector<int32_t>{kBangleFetchOptions, kBangleFetchOptions}));
    EXPECT_TRUE(h.server->isWaitingForAutoFetchDone());

    auto done = [] { gnd::GndNotificationCenter::defaultCenter().postNotificationName(kAutoFetchDoneNotification); };
    done();
    ASSERT_TRUE(h.waitForEvent("notifyFetchCompleted"));
    done();
    h.drain();
    EXPECT_EQ(h.events("notifyFetchCompleted").size(), 1u);
    EXPECT_FALSE(h.server->isWaitingForAutoFetchDone());

    // Mailboxes of an account that is gone: no fetch, and the watch waits
    // for whatever auto-fetch completes next.
    banglemail::BGMKMailbox gone;
    gone.mailboxId = "gone/INBOX";
    gone.accountId = "gone";
    gone.filterType = 1;
    auto orphan = request("fetchMailboxes");
    orphan->set("mailboxes", banglemail::wire::encodeMailboxes({gone}));
    ASSERT_TRUE(h.send(orphan));
    h.drain();
    // Still the two fetches from before, so the vanished account started none. The wait is set all
    // the same, and the next completion is reported as the second notice.
    EXPECT_EQ(h.fetchLog->options().size(), 2u);
    EXPECT_TRUE(h.server->isWaitingForAutoFetchDone());
    done();
    ASSERT_TRUE(h.waitForEvent("notifyFetchCompleted", 2));
}

TEST_F(WatchServerTest, NotificationFlagsSayWhetherTheWatchGetsTheMessage) {
    // The server must have taken in the mailbox selection from SetUp before it is asked which
    // mailboxes the watch syncs.
    h.drain();
    auto account = mail::MailAccount::accountWithUniqueId("A1");
    struct Case {
        mail::MFMailboxUidRef mailbox;
        bool willBeAdded;
    };
    for (const auto& c : {Case{inbox, true}, Case{other, false}}) {
        SCOPED_TRACE(c.mailbox->URLString());
        auto flags = h.server->bangleBulletinFlagsForMessageFromAccountMailboxURLStringStatusDateReceived(
            account, c.mailbox->URLString(), 0, 1700000000);
        ASSERT_TRUE(flags);
        EXPECT_EQ(flags->getBool("willBeAddedToSyncProvider"), c.willBeAdded);
        EXPECT_EQ(flags->getString("mailboxId"), bangle_mailboxId(*c.mailbox));
        EXPECT_EQ(flags->getDouble("dateReceived"), 1700000000.0);
    }
}

// Asking again for a message already being loaded must reuse its loader. A high-priority request
// raises that loader, and a later low one does not lower it, so the user-facing urgency is not
// lost.
TEST_F(WatchServerTest, OneContentLoadPerMessageWhosePriorityOnlyRises) {
    auto content = [](const std::string& id, bool high) {
        auto r = request("content");
        r->set("messageId", id);
        r->set("highPriority", high);
        return r;
    };
    auto stop = [](const std::string& id) {
        auto r = request("stopContent");
        r->set("messageId", id);
        return r;
    };
    const std::string id = add(inbox);
    // Nothing arrives from a loader until the main queue runs: the drains
    // below see the map as the requests left it.
    ASSERT_TRUE(h.send(content(id, false)));
    h.drain();
    auto loaders = h.server->contentLoaders();
    ASSERT_EQ(loaders.size(), 1u);
    // Kept to compare with the map later: the same pointer shows that the loader was reused and
    // not replaced by a new one with the same id.
    auto loader = loaders.at(id);
    EXPECT_FALSE(loader->highPriority());
    for (bool high : {true, false}) {
        SCOPED_TRACE(high);
        ASSERT_TRUE(h.send(content(id, high)));
        h.drain();
        loaders = h.server->contentLoaders();
        ASSERT_EQ(loaders.size(), 1u);
        EXPECT_EQ(loaders.at(id), loader);
        EXPECT_TRUE(loader->highPriority());
    }
    ASSERT_TRUE(h.send(stop(id)));
    h.drain();
    EXPECT_TRUE(h.server->contentLoaders().empty());

    // A compacted message's load is forgotten: whatever it reports later is dropped.
    ASSERT_TRUE(h.send(content(id, false)));
    h.drain();
    ASSERT_TRUE(library->compactMessages({messages.back()}));
    h.drain();
    EXPECT_TRUE(h.server->contentLoaders().empty());
    // A load of a message that is gone fails, and the watch hears of it.
    ASSERT_TRUE(h.send(content(id, true)));
    // Waiting runs the main run loop, which is what lets the loader's report come through.
    auto failure = h.waitForEvent("reportMessageContentDownloadFailure");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->getString("messageId"), id);
    h.drain();
    // One failure in all, though this id was loaded three times. The stopped load and the one
    // dropped by the compaction reported nothing.
    EXPECT_EQ(h.events("reportMessageContentDownloadFailure").size(), 1u);
    EXPECT_TRUE(h.server->contentLoaders().empty());
    // Stopping everything with no load registered is no error and sends nothing.
    ASSERT_TRUE(h.send(request("stopAllContent")));
    h.drain();
    EXPECT_EQ(h.events("reportMessageContentDownloadFailure").size(), 1u);
}

TEST_F(WatchServerTest, MalformedRequestsAreDroppedWithoutAnAnswer) {
    auto bytesOf = [](const prim::Value& v) { return prim::writePlist(v, prim::PlistFormat::XML).value(); };
    // Makes a request that is well formed except for the one field given, so a refusal can be
    // traced to that field or to another that is absent.
    auto withField = [](const char* name, const char* key, prim::ValueArg value) {
        auto r = request(name);
        r->set(key, std::move(value));
        return r;
    };
    auto badMailbox = prim::Array::make();
    badMailbox->append(prim::dict({{"mailboxId", 5}}));
    auto badStatus = prim::dict({{"x-message://1", -3}});
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"not a property list", {'n', 'o', 'p', 'e'}},
        {"an array", bytesOf(*prim::Array::make())},
        {"no request name", bytesOf(*prim::dict({{"count", 1}}))},
        {"unknown request", bytesOf(*request("selfDestruct"))},
        {"first messages without a count", bytesOf(*withField("firstMessages", "mailboxes", prim::Array::make()))},
        {"a mailbox id of the wrong type", bytesOf(*withField("fetchMailboxes", "mailboxes", badMailbox))},
        {"ids that are not texts", bytesOf(*withField("resendMessages", "messageIds", prim::dict({{"a", 1}})))},
        {"a negative status", bytesOf(*withField("updateStatus", "statuses", badStatus))},
        {"content without an id", bytesOf(*request("content"))},
        {"a composed message without an id", bytesOf(*withField("sendComposed", "message", prim::Dictionary::make()))},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // False is the provider's refusal. The checks after the loop then make sure that no
        // refused request left an event or a fetch behind.
        EXPECT_FALSE(h.provider->handleWatchRequestBytes(bytes));
    }
    h.drain();
    EXPECT_TRUE(h.provider->sentEvents().empty());
    EXPECT_TRUE(h.fetchLog->options().empty());
}

} // namespace
} // namespace tessel::quillon
