// Criterion sources and the smart-mailbox kinds over a real message
// library, conversation sources, the address scanner and the
// message-to-mailbox cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <utility>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/search/conversation_source.h"
#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_to_mailbox_uid_cache.h"
#include "mail/app/model/mf_address_scanner.h"
#include "mail/app/model/mf_message_url.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/model/tests/vip_store_reset.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// ---- Criterion sources ------------------------------------------------------

// A base source over one mailbox of a real library: it lists what the
// library holds and posts the library's changes of that mailbox as source
// notifications, as a mailbox source does.
class TableSource : public GenericSource {
public:
    // Creation goes through this function because the observer needs a weak pointer to the source,
    // which exists only once a shared pointer owns it. The private constructor keeps a source from
    // being made without its observer.
    static std::shared_ptr<TableSource> make(mail::MFMailMessageLibraryRef library, mail::MFMailboxUidRef mailbox,
                                             bool threads = false, bool wholeThreads = false) {
        auto source = std::shared_ptr<TableSource>(new TableSource(std::move(library), std::move(mailbox)));
        source->threads_ = threads;
        source->wholeThreads_ = wholeThreads;
        std::weak_ptr<TableSource> weak = source;
        // The observer captures a weak pointer. The source holds the library and the library holds
        // the observer, so a strong capture would close a cycle and the destructor that removes
        // the observer would never run.
        source->token_ = source->library_->addObserver([weak](const mail::MFLibraryNotification& n) {
            if (auto self = weak.lock()) self->libraryChanged(n);
        });
        return source;
    }
    // Unregisters with the token kept by make(), so the library does not go on calling a dead
    // source's observer.
    ~TableSource() override { library_->removeObserver(token_); }

    std::string className() const override { return "TableSource"; }
    mail::MFMailMessageLibraryRef library() const override { return library_; }
    // Runs the mailbox query on each call and counts its result, so the number follows the library
    // without a count kept here.
    uint64_t messageCount() override { return copyMessageInfosMatchingCriterion(nullptr).size(); }
    uint64_t allMessageCount() override { return messageCount(); }
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion* c) override {
        return library_->copyMessageInfosMatchingCriterion(within(c).get());
    }
    // The mailbox limit applies to the messages that must match; from there the library works out
    // which conversations to return.
    std::vector<mail::MFMessageInfoRef> copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        const mail::MFMessageCriterion* c) override {
        return library_->copyMessageInfosForConversationsContainingMessagesMatchingCriterion(within(c).get());
    }
    // Ignores the flag about caching and asks the library by ID each time; a null record gives a
    // null message.
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info, bool) override {
        return info ? library_->messageWithLibraryID(info->uid()) : nullptr;
    }
    // The library looks a Message-ID up without regard to the mailbox, so a hit that lies in
    // another mailbox is turned into null here.
    mail::MFMailMessageRef messageForMessageID(const std::string& messageID) override {
        auto message = library_->messageForMessageID(messageID);
        return message && message->mailboxID() == mailbox_->mailboxID() ? message : nullptr;
    }
    bool shouldThreadConversations() override { return threads_; }
    bool shouldIncludeWholeThreads() override { return wholeThreads_; }
    // Lets a test switch threading while a criterion source already stands on this one; the
    // thread-aware kinds take it up at reloadPreferences().
    void setThreads(bool threads) { threads_ = threads; }
    std::string mailboxName() override { return "Inbox"; }
    std::string bulletinsContext() override { return "inbox-context"; }
    bool supportsSearch() override { return true; }
    bool canLoadOlderMessages() override { return true; }
    int32_t correspondingType() override { return mailbox_->type(); }
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override { return {mailbox_}; }
    // Criterion sources combine this with their own criterion, which ties their equivalent
    // criterion to the same mailbox.
    mail::MFMessageCriterionRef equivalentCriterion() override {
        return mail::MFMessageCriterion::criterionForMailbox(*mailbox_);
    }
    // Posts a notification the library did not send, such as a reload or the arrival of server
    // search results.
    void post(const std::string& name, std::vector<mail::MFMailMessageRef> messages) {
        postSourceNotification(name, std::move(messages));
    }
    // Announces a merge without changing the library, so a test can watch how a source reacts to
    // the notification alone.
    void merge(int64_t into, int64_t away) { postConversationMerged(into, away); }

private:
    TableSource(mail::MFMailMessageLibraryRef library, mail::MFMailboxUidRef mailbox)
        : library_(std::move(library)), mailbox_(std::move(mailbox)) {}
    // Narrows a criterion to this mailbox. A null criterion means no further condition and gives
    // the mailbox criterion by itself.
    mail::MFMessageCriterionRef within(const mail::MFMessageCriterion* c) const {
        auto mine = mail::MFMessageCriterion::criterionForMailbox(*mailbox_);
        if (!c) return mine;
        // The reference to c is built with an empty owner, so it points at the caller's criterion
        // without owning it. The compound may therefore not outlive c; both callers use it up
        // within the one query.
        return mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
            {mine, mail::MFMessageCriterionRef(mail::MFMessageCriterionRef(), c)});
    }
    // Translates the library's notification names into source notification names. Names other than
    // the four tested here are dropped.
    void libraryChanged(const mail::MFLibraryNotification& n) {
        // Merges are handled before the mailbox test, because they concern conversations and are
        // passed on whichever mailbox they came from.
        if (n.name == mail::MailMessageLibraryConversationHasMerged) {
            postConversationMerged(n.conversationID, n.oldConversationID);
            return;
        }
        // Changes of other mailboxes, and notifications that name no mailbox, are not this
        // source's business.
        if (!n.mailbox || n.mailbox->mailboxID() != mailbox_->mailboxID()) return;
        // Copies into a vector of the base message type, since the source notifications do not
        // take the library's own message type.
        std::vector<mail::MFMailMessageRef> messages(n.messages.begin(), n.messages.end());
        if (n.name == mail::MailMessageStoreMessageFlagsChanged)
            postSourceNotification(MiniMallSourceMessageFlagsChanged, messages, n.changedFlags);
        else if (n.name == mail::MailMessageStoreMessagesAdded)
            postSourceNotification(MiniMallSourceMessagesAdded, messages);
        else if (n.name == mail::MailMessageStoreMessagesCompacted)
            postSourceNotification(MiniMallSourceMessagesCompacted, messages);
    }

    mail::MFMailMessageLibraryRef library_;
    mail::MFMailboxUidRef mailbox_;
    bool threads_ = false;
    bool wholeThreads_ = false;
    int token_ = 0;
};

// What a criterion source posted, by name, as message subjects.
struct Heard {
    // Guards posts, because a listener may be called on a thread other than the one that reads the
    // result.
    std::mutex mu;
    std::vector<std::pair<std::string, std::vector<std::string>>> posts;
    // The listener holds a bare pointer to this object, so the object has to live as long as the
    // source can still post.
    void listen(GenericSource& source) {
        source.addSourceChangeListener([this](const std::string& name, const std::vector<mail::MFMailMessageRef>& m,
                                              const mail::MFFlagsDictionary&) {
            // Subjects are gathered into a local list before the lock is taken, so the lock covers
            // just the append. The changed flags are not recorded.
            std::vector<std::string> subjects;
            for (const auto& message : m) subjects.push_back(message->subject());
            std::lock_guard lock(mu);
            posts.emplace_back(name, subjects);
        });
    }
    // Returns what was heard and leaves the list empty, so a call reports only the posts since the
    // last one. The tests also call it for that effect alone, to discard posts they do not check.
    std::vector<std::pair<std::string, std::vector<std::string>>> take() {
        std::lock_guard lock(mu);
        return std::exchange(posts, {});
    }
};

// Sorted, because these tests check which messages are listed and not their order.
std::vector<std::string> subjectsOf(CriterionSource& source) {
    std::vector<std::string> subjects;
    for (const auto& m : source.messages()) subjects.push_back(m->subject());
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

using Posts = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Each test gets a library of ten known messages with a base source over its inbox, and builds the
// criterion source under test on top. Changes made through the library reach that source by way of
// the base source's observer.
class CriterionSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test's own thread the main one; one of the tests below runs the main run loop
        // here while it waits.
        runloop::RunLoop::setMainThread();
        // The library lives in a directory belonging to the test case, so messages and flags do
        // not carry over from one test to the next.
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
        ASSERT_TRUE(opened.ok());
        lib = *opened;
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        lib->setUserAddresses({"me@example.org"});
        lib->setVIPSenderAddresses({"vip@example.com"});
        // One message per kind, each its own conversation; "plain" matches none.
        struct Row {
            const char* subject;
            const char* from;
            const char* to;
            const char* cc;
            uint64_t flags;
            bool attachment;
            bool today;
        };
        // Every message but "unread" is read, and each other property is given to a single row, or
        // to the To and Cc pair, so a kind that selects too much shows up at once. The "notified"
        // and "muted" rows look like "plain" until their conversations are flagged below.
        const Row rows[] = {
            {"vip", "vip@example.com", "x@example.net", "", mail::kMFMessageFlagRead, false, false},
            {"unread", "b@example.com", "x@example.net", "", 0, false, false},
            {"flagged", "c@example.com", "x@example.net", "", mail::kMFMessageFlagRead | mail::kMFMessageFlagFlagged, false, false},
            {"tome", "d@example.com", "me@example.org", "", mail::kMFMessageFlagRead, false, false},
            {"ccme", "e@example.com", "x@example.net", "me@example.org", mail::kMFMessageFlagRead, false, false},
            {"attachment", "f@example.com", "x@example.net", "", mail::kMFMessageFlagRead, true, false},
            {"today", "g@example.com", "x@example.net", "", mail::kMFMessageFlagRead, false, true},
            {"notified", "h@example.com", "x@example.net", "", mail::kMFMessageFlagRead, false, false},
            {"muted", "i@example.com", "x@example.net", "", mail::kMFMessageFlagRead, false, false},
            {"plain", "j@example.com", "x@example.net", "", mail::kMFMessageFlagRead, false, false},
        };
        std::vector<mail::MFMessageImport> imports;
        for (const auto& row : rows) {
            std::string text = std::string("From: ") + row.from + "\r\nTo: " + row.to + "\r\n";
            if (*row.cc) text += std::string("Cc: ") + row.cc + "\r\n";
            // The subject also forms the Message-ID, so the IDs differ and other messages can
            // refer to a row by name. Without a References header each row starts a conversation
            // of its own.
            text += std::string("Subject: ") + row.subject + "\r\nMessage-ID: <" + row.subject +
                    "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
            // The attachment needs a real multipart body with a part marked as attachment, because
            // the import is given raw text and no separate attachment field.
            if (row.attachment)
                text += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                        "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b--\r\n";
            else
                text += "\r\nbody\r\n";
            mail::MFMessageImport import;
            import.rfc822.assign(text.begin(), text.end());
            import.remoteID = row.subject;
            import.flags = row.flags;
            // The Date header is fixed in January 2024, so just this row, with the current time as
            // its received date, can count as today's.
            if (row.today) import.dateReceived = static_cast<int64_t>(std::time(nullptr));
            imports.push_back(std::move(import));
        }
        // Imports the rows in one call; the returned messages carry the library's IDs and
        // conversations, which the lines below rely on.
        auto added = lib->addMessages(imports, *inbox);
        ASSERT_TRUE(added.ok());
        for (const auto& m : *added) bySubject[m->subject()] = m;
        // Notify and mute belong to the conversation, not to the message, so they can be set only
        // after the import has assigned conversation IDs.
        lib->setConversationFlags(mail::kMFConversationFlagNotify, bySubject["notified"]->conversationID());
        lib->setConversationFlags(mail::kMFConversationFlagMute, bySubject["muted"]->conversationID());
        // Made after the import, so its observer does not hear about the ten initial messages.
        base = TableSource::make(lib, inbox);
    }

    mail::MFLibraryMessageRef add(const std::string& subject, uint64_t flags, const std::string& references = "") {
        std::string text = "From: k@example.com\r\nTo: x@example.net\r\nSubject: " + subject + "\r\nMessage-ID: <" +
                           subject + "@example.com>\r\n";
        if (!references.empty()) text += "References: " + references + "\r\n";
        text += "Date: Tue, 2 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n";
        // The fields are the raw text, the remote ID, the flags and the received date; the subject
        // serves as remote ID, and the date is left unset.
        auto added = lib->addMessages({{{text.begin(), text.end()}, subject, flags, std::nullopt}}, *inbox);
        EXPECT_TRUE(added.ok());
        return added.ok() ? added->front() : nullptr;
    }

    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inbox;
    // These are the objects returned by the import. After a merge the tests read the message again
    // by its library ID, and do not rely on the conversation ID held here.
    std::map<std::string, mail::MFLibraryMessageRef> bySubject;
    std::shared_ptr<TableSource> base;
};

// Runs the same steps for the eight types: find the class by number, build the source over the
// shared base, compare its list, then change a flag on a listed and on an unlisted message.
TEST_F(CriterionSourceTest, EachKindListsItsMessagesAndFollowsFlagChanges) {
    struct Kind {
        uint64_t type;
        const char* name;
        // Given in alphabetical order, because subjectsOf sorts; "ccme" therefore stands before
        // "tome".
        std::vector<std::string> listed;
    };
    const Kind kinds[] = {
        {1, "VIPCriterionSource", {"vip"}},
        {2, "FlaggedCriterionSource", {"flagged"}},
        {3, "UnreadCriterionSource", {"unread"}},
        {4, "IncludesMeCriterionSource", {"ccme", "tome"}},
        {5, "HasAttachmentsCriterionSource", {"attachment"}},
        {6, "NotifyThreadsCriterionSource", {"notified"}},
        {7, "TodayCriterionSource", {"today"}},
        {8, "MuteThreadsCriterionSource", {"muted"}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const auto* cls = CriterionSource::classForSourceType(kind.type);
        ASSERT_TRUE(cls);
        EXPECT_STREQ(cls->name, kind.name);
        auto source = cls->initWithSource(base);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->className(), kind.name);
        EXPECT_EQ(source->type(), kind.type);
        EXPECT_EQ(subjectsOf(*source), kind.listed);
        EXPECT_EQ(source->messageCount(), kind.listed.size());
        // Listening starts after the source is built, so only the flag changes below are recorded.
        Heard heard;
        heard.listen(*source);

        // A flag change of a listed message is passed on; one of a message
        // that does not match is not.
        auto member = bySubject[kind.listed.front()];
        // None of the eight kinds selects by the answered flag, so this change leaves membership
        // alone and tests nothing but the passing on.
        ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsAnswered, true}}, {member}));
        ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsAnswered, true}}, {bySubject["plain"]}));
        // One post with one subject: the change to "plain" must not show up, neither as a post of
        // its own nor as an empty one.
        EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceMessageFlagsChanged, {kind.listed.front()}}}));
        EXPECT_EQ(source->messageCount(), kind.listed.size());
        // Takes the flag off again, so that setting it is a real change for the next kind in the
        // loop.
        ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsAnswered, false}}, {member, bySubject["plain"]}));
    }
    // Types run from 1 to 8; the numbers just outside that range give no class.
    EXPECT_FALSE(CriterionSource::classForSourceType(0));
    EXPECT_FALSE(CriterionSource::classForSourceType(9));
    EXPECT_EQ(CriterionSource::classNamed("TodayCriterionSource"), CriterionSource::classForSourceType(7));
}

// Shows that membership grows at once but shrinks only on reload: a message that stops matching
// stays listed, so it does not vanish while the user is looking at it.
TEST_F(CriterionSourceTest, FlagChangesAddNewMatchesButLeaveOldOnesUntilAReload) {
    auto flagged = FlaggedCriterionSource::initWithSource(base);
    auto unread = UnreadCriterionSource::initWithSource(base);
    // Two sources share one base, so the same library change is judged separately by each
    // criterion.
    Heard flaggedHeard, unreadHeard;
    flaggedHeard.listen(*flagged);
    unreadHeard.listen(*unread);

    // Flagging "plain" makes it match: it is looked up again and added.
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsFlagged, true}}, {bySubject["plain"]}));
    // The flag change is reported as an addition and not as a flag change, because for this source
    // the message is new.
    EXPECT_EQ(flaggedHeard.take(), (Posts{{MiniMallSourceMessagesAdded, {"plain"}}}));
    EXPECT_EQ(subjectsOf(*flagged), (std::vector<std::string>{"flagged", "plain"}));
    // Unflagging a listed message only reports the change.
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsFlagged, false}}, {bySubject["flagged"]}));
    // The message no longer matches, but it is still listed, so listeners hear of a flag change
    // and not of a removal.
    EXPECT_EQ(flaggedHeard.take(), (Posts{{MiniMallSourceMessageFlagsChanged, {"flagged"}}}));
    EXPECT_EQ(subjectsOf(*flagged), (std::vector<std::string>{"flagged", "plain"}));
    // Marking "vip" unread adds it to the unread list; reading "unread" keeps it there.
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsRead, false}}, {bySubject["vip"]}));
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsRead, true}}, {bySubject["unread"]}));
    // The two changes reach the same source as different notifications: "vip" was not listed and
    // is added, "unread" was listed and is reported as changed.
    EXPECT_EQ(unreadHeard.take(), (Posts{{MiniMallSourceMessagesAdded, {"vip"}},
                                         {MiniMallSourceMessageFlagsChanged, {"unread"}}}));
    EXPECT_EQ(subjectsOf(*unread), (std::vector<std::string>{"unread", "vip"}));

    // The base source's reload reads the list again.
    base->post(MiniMallSourceDidReload, {});
    // Only now do the messages that stopped matching drop out: "flagged" from this list, "unread"
    // from the other.
    EXPECT_EQ(subjectsOf(*flagged), (std::vector<std::string>{"plain"}));
    EXPECT_EQ(subjectsOf(*unread), (std::vector<std::string>{"vip"}));
    // The source passes the reload on to its own listeners, without messages, after the list has
    // been read again.
    EXPECT_EQ(flaggedHeard.take(), (Posts{{MiniMallSourceDidReload, {}}}));
}

// Covers the ways a message enters and leaves the list through additions, the deleted flag and
// compaction.
TEST_F(CriterionSourceTest, NewMessagesAreLookedUpAndDeletedOnesIgnored) {
    auto flagged = FlaggedCriterionSource::initWithSource(base);
    Heard heard;
    heard.listen(*flagged);
    add("new flagged", mail::kMFMessageFlagFlagged);
    add("new plain", 0);
    // The base announces both messages; the plain one is tested against the criterion and left out
    // without a post.
    EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceMessagesAdded, {"new flagged"}}}));

    // A message marked deleted in a batch is skipped even though it matches.
    auto doomed = add("doomed", mail::kMFMessageFlagFlagged);
    heard.take();
    // Takes "doomed" off the list by hand while the library still holds it. Otherwise the next
    // addition would be of a message already listed, and its silence would prove nothing.
    base->post(MiniMallSourceMessagesCompacted, {doomed});
    heard.take();
    // Sets the flag on the message object itself. It keeps its flagged bit, so the deleted bit is
    // the one reason left to skip it.
    doomed->setMessageFlags(doomed->messageFlags() | mail::kMFMessageFlagDeleted);
    // Announces the same object again, now marked deleted, as part of an ordinary addition.
    base->post(MiniMallSourceMessagesAdded, {doomed});
    EXPECT_TRUE(heard.take().empty());
    EXPECT_EQ(subjectsOf(*flagged), (std::vector<std::string>{"flagged", "new flagged"}));

    // Compaction removes listed messages only.
    ASSERT_TRUE(lib->compactMessages({bySubject["flagged"], bySubject["plain"]}));
    // Both messages are compacted, but the post names just "flagged", since "plain" was not on the
    // list.
    EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceMessagesCompacted, {"flagged"}}}));
    EXPECT_EQ(subjectsOf(*flagged), (std::vector<std::string>{"new flagged"}));
    // An empty notification changes nothing.
    base->post(MiniMallSourceMessagesAdded, {});
    EXPECT_TRUE(heard.take().empty());
}

// Checks what a kind takes from its base and what it fixes itself. The base here is named "Inbox"
// and has the context "inbox-context", so either value in the table means the kind passes its
// base's value through.
TEST_F(CriterionSourceTest, KindsFixNamesTextsContextsAndThreadHandling) {
    struct Kind {
        uint64_t type;
        bool wholeThreads;
        const char* mailboxName;
        const char* emptyText;
        const char* context;
        // True where the kind's own criterion asks for related messages while the base threads
        // conversations.
        bool threadAware;
    };
    // Type 3 takes both name and context from the base, while type 7 takes the name but has a
    // context of its own. Type 8 has an empty context. Type 3 also refuses whole threads although
    // the base allows them.
    const Kind kinds[] = {
        {1, true, "VIP", "No Mail from VIPs", "com.corvex.quillon.bulletin-subsection.VIP", true},
        {3, false, "Inbox", "No Unread Mail", "inbox-context", false},
        {6, true, "Notified Threads", "No Mail in Notified Threads",
         "com.corvex.quillon.bulletin-subsection.ThreadNotify", true},
        {7, true, "Inbox", "No Mail Today", "com.corvex.quillon.context.today", false},
        {8, true, "Muted Threads", "No Muted Threads", "", true},
    };
    auto threaded = TableSource::make(lib, inbox, /*threads*/ true, /*wholeThreads*/ true);
    // The first criterion of the and-compound is the kind's own.
    auto related = [](const CriterionSource& source) {
        // Follows the layout checked below, the kind's criterion first, and answers false for a
        // missing or empty compound.
        auto c = source.criterion();
        return c && !c->criteria().empty() && c->criteria().front()->includesRelatedMessages();
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.type);
        // The previous round of the loop switched threading off, so it has to be on again before
        // the next source is built.
        threaded->setThreads(true);
        auto source = CriterionSource::classForSourceType(kind.type)->initWithSource(threaded);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->shouldIncludeWholeThreads(), kind.wholeThreads);
        EXPECT_EQ(source->mailboxName(), kind.mailboxName);
        EXPECT_EQ(source->noMessagesLabelText(), kind.emptyText);
        EXPECT_EQ(source->bulletinsContext(), kind.context);
        // Journaled messages are always left out.
        ASSERT_EQ(source->criterion()->criteria().size(), 2u);
        // The second part of the compound demands that a message is not journaled; it is compared
        // by meaning and not by identity.
        EXPECT_TRUE(source->criterion()->criteria()[1]->isEquivalentToCriterion(
            *mail::MFMessageCriterion::messageIsJournaledCriterion(false)));
        EXPECT_EQ(related(*source), kind.threadAware);
        // Threading turned off: the thread-aware kinds drop related messages
        // once preferences are reloaded; the others keep their criterion.
        auto before = source->criterion();
        // Changing the base does nothing by itself here; the source takes the new setting up in
        // the call that follows.
        threaded->setThreads(false);
        source->reloadPreferences();
        // False for the whole table: the thread-aware kinds have dropped related messages, and the
        // others did not include them to begin with.
        EXPECT_FALSE(related(*source));
        // Compares identity, not content. A kind that ignores threading must keep the very same
        // criterion object, while a thread-aware one must have built a new one.
        EXPECT_EQ(source->criterion() == before, !kind.threadAware);
    }
}

// With whole threads on, a message is listed because its conversation contains a match, even if it
// does not match itself.
TEST_F(CriterionSourceTest, WholeConversationsAreListedWhenTheBaseThreads) {
    auto threaded = TableSource::make(lib, inbox, /*threads*/ true, /*wholeThreads*/ true);
    // Read, so it fails the unread criterion by itself and can be listed only through its reply.
    add("root", mail::kMFMessageFlagRead);
    add("reply", 0, "<root@example.com>");
    // Builds a source from any criterion, without one of the eight named kinds.
    auto source = CriterionSource::initWithSourceCriterion(threaded, mail::MFMessageCriterion::unreadMessageCriterion());
    ASSERT_TRUE(source);
    // "root" is read but shares a conversation with the unread "reply".
    EXPECT_EQ(subjectsOf(*source), (std::vector<std::string>{"reply", "root", "unread"}));
    Heard heard;
    heard.listen(*source);
    // A read message of a listed conversation joins without a test.
    add("second reply", mail::kMFMessageFlagRead, "<root@example.com>");
    // The message is read and still announced, because membership of a listed conversation is
    // enough.
    EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceMessagesAdded, {"second reply"}}}));
    // Zero would mean that no conversation is known, which cannot be so while messages are listed.
    EXPECT_NE(source->oldestKnownConversation(), 0);
    // The text is checked in pieces and not as a whole, since parts of it, such as object
    // addresses, may differ from run to run.
    auto text = source->diagnosticDescription();
    EXPECT_NE(text.find("    messages infos      : "), std::string::npos);
    // The four are "reply", "root", "unread" and the "second reply" that has just joined.
    EXPECT_NE(text.find("4 messages"), std::string::npos);
    EXPECT_NE(text.find("    base source         : <"), std::string::npos);
}

TEST_F(CriterionSourceTest, QueriesCombineTheCriterionWithTheBaseSource) {
    auto source = IncludesMeCriterionSource::initWithSource(base);
    // A criterion asks the base source for the AND of both.
    auto unreadToMe = source->copyMessageInfosMatchingCriterion(mail::MFMessageCriterion::readMessageCriterion().get());
    // Both messages to the user are read, so the read criterion keeps the two and the unread one,
    // asked next, keeps none. "unread" itself is not addressed to the user.
    EXPECT_EQ(unreadToMe.size(), 2u);
    EXPECT_TRUE(source->copyMessageInfosMatchingCriterion(mail::MFMessageCriterion::unreadMessageCriterion().get()).empty());
    // The equivalent criterion selects the same messages in the library.
    auto equivalent = source->equivalentCriterion();
    // A null criterion counts without any condition, so this check has to come before the count.
    ASSERT_TRUE(equivalent);
    EXPECT_EQ(lib->countMatchingCriterion(equivalent.get()), 2u);
    // Lookups by Message-ID only answer for listed kinds of messages.
    EXPECT_TRUE(source->messageForMessageID("<tome@example.com>"));
    // "plain" does exist in the base mailbox; the null shows that the source applies its own
    // criterion to a lookup by Message-ID.
    EXPECT_FALSE(source->messageForMessageID("<plain@example.com>"));
    // No server form of the criterion: nothing older to load.
    EXPECT_FALSE(source->canLoadOlderMessages());
    // The answer -1 means that there was nothing to ask, in contrast to 0, which the conversation
    // sources below return after asking in vain.
    EXPECT_EQ(source->fetchNumOlderMessagesPreservingUID(10, std::nullopt), -1);
    // The error variable starts out filled, so the check below proves that the call clears it and
    // does not merely leave it alone.
    prim::Ref<prim::Error> error = prim::makeError("x", 1, "stale");
    // The call returns false with no error set, so a caller cannot take a missing error for
    // success.
    EXPECT_FALSE(source->storeSearchResultUsingSearchContextLimitError(nullptr, 10, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(source->supportsDeleteAll() || source->supportsMoveAll() || source->supportsMarkAll());
    EXPECT_EQ(source->bulletinsContext(), "com.corvex.quillon.context.toMe");
    // The list of mailboxes is the base's own, here the inbox alone.
    EXPECT_EQ(source->mailboxUids().size(), 1u);

    // A new criterion replaces the list and reloads.
    Heard heard;
    heard.listen(*source);
    // "flagged" is not addressed to the user, so the result shows that the new criterion replaces
    // the old one and is not combined with it.
    source->setCriterion(mail::MFMessageCriterion::flaggedMessageCriterion());
    EXPECT_EQ(subjectsOf(*source), (std::vector<std::string>{"flagged"}));
    // A changed criterion is announced as one reload, not as separate additions and removals.
    EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceDidReload, {}}}));
    // An equivalent criterion is recognised although it is a different object.
    source->setCriterion(mail::MFMessageCriterion::flaggedMessageCriterion()); // the same: nothing
    EXPECT_TRUE(heard.take().empty());
}

// A message that links two conversations makes the library merge them, and the records a source
// already holds must take on the surviving ID.
TEST_F(CriterionSourceTest, ConversationMergesFollowTheLibrary) {
    auto threaded = TableSource::make(lib, inbox, /*threads*/ true);
    // The reply arrives before its parent; the parent then joins both.
    add("late reply", 0, "<late-parent@example.com>");
    // Built after "late reply" was added, so the first list already holds two unread messages in
    // two separate conversations.
    auto source = UnreadCriterionSource::initWithSource(threaded);
    auto before = source->copyMessageInfosMatchingCriterion(nullptr);
    Heard heard;
    heard.listen(*source);
    // Refers to "unread" and is itself what "late reply" refers to, so it links the two. Being
    // read, it does not join the list.
    add("late-parent", mail::kMFMessageFlagRead, "<unread@example.com>");
    auto after = source->copyMessageInfosMatchingCriterion(nullptr);
    // The merge changes which conversation the records belong to, not how many there are.
    ASSERT_EQ(after.size(), before.size());
    // Both unread messages now share the conversation of "unread".
    auto unreadConversation = lib->messageWithLibraryID(bySubject["unread"]->libraryID())->conversationID();
    // Compares each record with the ID just read afresh from the library, because the object kept
    // since the import may hold the old one.
    EXPECT_TRUE(std::all_of(after.begin(), after.end(),
                            [&](const mail::MFMessageInfoRef& i) { return i->conversationHash() == unreadConversation; }));
    // Requires only that something was posted; the number and the order of the posts are left
    // open.
    EXPECT_FALSE(heard.take().empty());
}

// ---- Per-conversation sources ----

std::vector<std::string> subjectsOf(ThreadedMiniMallSource& source) {
    std::vector<std::string> subjects;
    // Goes through the records and looks each one up, as a list view would; a record without a
    // message is left out.
    for (const auto& info : source.copyMessageInfos())
        if (auto m = source.messageForMessageInfoCacheIfNotAlready(info, true)) subjects.push_back(m->subject());
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

// Follows one conversation through additions, server results, flag changes and compaction. At each
// step a message from outside shows that the filter holds.
TEST_F(CriterionSourceTest, ConversationSourceRepostsOnlyItsConversation) {
    auto threaded = TableSource::make(lib, inbox, /*threads*/ true);
    // The conversation ID comes from this message, so the root has to be added before the source
    // can be made.
    auto root = add("root", mail::kMFMessageFlagRead);
    add("reply", 0, "<root@example.com>");
    auto source = ThreadedMiniMallSource::initWithSourceConversationID(threaded, root->conversationID());
    ASSERT_TRUE(source);
    EXPECT_EQ(subjectsOf(*source), (std::vector<std::string>{"reply", "root"}));
    EXPECT_EQ(source->messageCount(), 2u);
    // A null criterion must select the same messages as asking for the whole conversation.
    EXPECT_EQ(source->copyMessageInfosMatchingCriterion(nullptr).size(), source->copyMessageInfos().size());
    Heard heard;
    heard.listen(*source);

    // Additions: only this conversation's, also when they came from a server search.
    add("second reply", 0, "<root@example.com>");
    add("elsewhere", 0);
    // "elsewhere" has no references, so it starts its own conversation and is filtered out.
    EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceMessagesAdded, {"second reply"}}}));
    auto third = add("third reply", 0, "<root@example.com>");
    heard.take();
    auto searched = add("searched", 0, "<root@example.com>");
    heard.take();
    // Takes "searched" out of the source's set, so that its return below counts as new.
    ASSERT_TRUE(lib->compactMessages({searched}));
    heard.take();
    // One post mixes a message of this conversation with an outsider, so the source has to filter
    // inside the list and not accept or refuse it as a whole.
    threaded->post(MiniMallSourceServerSearchResultsAdded, {searched, bySubject["plain"]});
    // The name changes on the way: listeners hear an ordinary addition and need not know about
    // server searches.
    EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceMessagesAdded, {"searched"}}}));

    // Flag changes: inside reposted, outside not.
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsFlagged, true}}, {bySubject["plain"]}));
    EXPECT_TRUE(heard.take().empty());
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsFlagged, true}}, {third}));
    EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceMessageFlagsChanged, {"third reply"}}}));

    // Compaction takes the message out of the set.
    const auto before = source->messageCount();
    ASSERT_TRUE(lib->compactMessages({third}));
    // The post has to carry the subject even though the message has already been compacted in the
    // library.
    EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceMessagesCompacted, {"third reply"}}}));
    EXPECT_EQ(source->messageCount(), before - 1);

    auto text = source->diagnosticDescription();
    // rfind with position 0 can match at the very start only, so this tests how the text begins.
    EXPECT_EQ(text.rfind("\n    <ThreadedMiniMallSource : ", 0), 0u);
    EXPECT_NE(text.find("    conversation id              : " + std::to_string(root->conversationID()) + "\n"),
              std::string::npos);
    // No thread message queries are installed in this test, and the source reports nothing
    // missing.
    EXPECT_NE(text.find("    has missing messages         : NO\n"), std::string::npos);
    EXPECT_NE(text.find("    base source                  : <TableSource : "), std::string::npos);
}

// A source is bound to a conversation ID, and a merge can make that ID disappear; the source then
// has to move to the surviving one.
TEST_F(CriterionSourceTest, ConversationSourceFollowsAMergeOfItsConversation) {
    auto threaded = TableSource::make(lib, inbox, /*threads*/ true);
    auto reply = add("late reply", 0, "<late-parent@example.com>");
    auto source = ThreadedMiniMallSource::initWithSourceConversationID(threaded, reply->conversationID());
    Heard heard;
    heard.listen(*source);
    // The parent joins the reply's conversation with that of "unread".
    add("late-parent", mail::kMFMessageFlagRead, "<unread@example.com>");
    // Read again from the library, since the reply's object may still hold the ID from before the
    // merge.
    auto merged = lib->messageWithLibraryID(reply->libraryID())->conversationID();
    EXPECT_EQ(source->conversationID(), merged);
    // The source now covers the joined conversation, including "unread", which it did not list
    // before.
    EXPECT_EQ(subjectsOf(*source), (std::vector<std::string>{"late reply", "late-parent", "unread"}));
    // Searches the posts for the merge, because other notifications may be posted with it in an
    // order the test does not fix.
    bool sawMerge = false;
    for (const auto& [name, subjects] : heard.take()) sawMerge = sawMerge || name == MiniMallSourceConversationHasMerged;
    EXPECT_TRUE(sawMerge);

    // A merge between two other conversations only passes the merge on.
    auto other = ThreadedMiniMallSource::initWithSourceConversationID(threaded, bySubject["vip"]->conversationID());
    Heard otherHeard;
    otherHeard.listen(*other);
    const auto count = other->messageCount();
    // The merge is only announced and the library is not touched, so any change in the "vip"
    // source would come from the notification itself.
    threaded->merge(bySubject["plain"]->conversationID(), bySubject["flagged"]->conversationID());
    EXPECT_EQ(other->conversationID(), bySubject["vip"]->conversationID());
    EXPECT_EQ(other->messageCount(), count);
    // The merge is passed on without messages and without additions, since nothing in this
    // conversation has changed.
    EXPECT_EQ(otherHeard.take(), (Posts{{MiniMallSourceConversationHasMerged, {}}}));
}

TEST_F(CriterionSourceTest, ConversationSourceCriteriaContextsAndOlderMessages) {
    auto threaded = TableSource::make(lib, inbox, /*threads*/ true);
    auto conversation = bySubject["vip"]->conversationID();
    auto source = ThreadedMiniMallSource::initWithSourceConversationID(threaded, conversation);
    // The same helper gives a criterion for any conversation ID; the ID is written in decimal as
    // the expression.
    auto own = ThreadedMiniMallSource::conversationCriterion(conversation);
    EXPECT_EQ(own->criterionType(), mail::kMFCriterionTypeConversationID);
    EXPECT_EQ(own->expression(), std::to_string(conversation));
    auto equivalent = source->equivalentCriterion();
    // The base's criterion comes first and the conversation's own second, so the compound selects
    // this conversation within the base only.
    ASSERT_EQ(equivalent->criteria().size(), 2u);
    EXPECT_TRUE(equivalent->criteria()[1]->isEquivalentToCriterion(*own));
    EXPECT_EQ(source->bulletinsContext(), "x-corvex-mail://conversation/" + std::to_string(conversation));
    // The ID 0 stands for no conversation, and so gives no context to file notifications under.
    EXPECT_TRUE(ThreadedMiniMallSource::initWithSourceConversationID(threaded, 0)->bulletinsContext().empty());
    // Not a real count: the largest value says that the server may always hold more.
    EXPECT_EQ(source->remoteMessageCount(), static_cast<uint64_t>(INT64_MAX));

    // Missing thread messages: counted once, loaded, and given up on when
    // the library has no more.
    int counted = 0;
    // The two functions are set for all sources at once. The first reports two missing messages
    // and counts its calls; the second loads none and sets noMore.
    ThreadedMiniMallSource::setThreadMessageQueries(
        {[&](const mail::MFLibraryMessage&) { return ++counted, int64_t{2}; },
         [&](const mail::MFLibraryMessage&, bool* noMore) { return *noMore = true, int64_t{0}; }});
    EXPECT_TRUE(source->canLoadOlderMessages());
    EXPECT_TRUE(source->canLoadOlderMessages());
    // Asking twice queries the library once, so the answer is remembered and a view may ask as
    // often as it likes.
    EXPECT_EQ(counted, 1);
    // The load brings nothing and says that there is no more. That overrides the two reported
    // missing, which is why the next line expects false.
    EXPECT_EQ(source->fetchNumOlderMessagesPreservingUID(10, std::nullopt), 0);
    EXPECT_FALSE(source->canLoadOlderMessages());
    // Removes the functions, which hold references to this test's local variables and must not be
    // called after it returns.
    ThreadedMiniMallSource::setThreadMessageQueries({});
    // An empty conversation has no first message to ask about.
    auto empty = ThreadedMiniMallSource::initWithSourceConversationID(threaded, 12345);
    // Without a message to start from the answer is -1, not the 0 of a load that ran and found
    // nothing.
    EXPECT_EQ(empty->fetchNumOlderMessagesPreservingUID(10, std::nullopt), -1);
}

// Marking goes through a manager that commits later, so the test runs the main run loop until the
// library shows the new flags, for at most ten seconds.
TEST_F(CriterionSourceTest, ConversationSourceFlagsAndReadsTheWholeConversation) {
    auto threaded = TableSource::make(lib, inbox, /*threads*/ true);
    auto root = add("root", mail::kMFMessageFlagRead);
    auto reply = add("reply", 0, "<root@example.com>");
    auto source = ThreadedMiniMallSource::initWithSourceConversationID(threaded, root->conversationID());
    // Reads both messages from the library on each call, because the objects held here need not
    // show a later change.
    auto all = [&](uint64_t flag) {
        for (const auto& m : {root, reply})
            if (!(lib->messageWithLibraryID(m->libraryID())->messageFlags() & flag)) return false;
        return true;
    };
    source->markAllMessagesAsFlagged();
    // The change reaches the library once the manager has committed it.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return all(mail::kMFMessageFlagFlagged); }, 10s));
    // "root" was read from the start, so it is "reply" that this has to change.
    source->markAllMessagesAsViewed();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return all(mail::kMFMessageFlagRead); }, 10s));
    // The "unread" message belongs to another conversation and must stay unread.
    EXPECT_FALSE(lib->messageWithLibraryID(bySubject["unread"]->libraryID())->messageFlags() & mail::kMFMessageFlagRead);
}

// Uses a real mailbox source as the base, to show that the behaviour tested above does not depend
// on the table source.
TEST_F(CriterionSourceTest, FollowsAMailboxSource) {
    auto mailbox = MailboxSource::initWithMailbox(inbox, lib);
    ASSERT_TRUE(mailbox);
    auto flagged = FlaggedCriterionSource::initWithSource(mailbox);
    EXPECT_EQ(subjectsOf(*flagged), (std::vector<std::string>{"flagged"}));
    EXPECT_EQ(flagged->type(), 2u);
    // The mailbox type comes from the base, so the smart list counts as an inbox.
    EXPECT_EQ(flagged->correspondingType(), mail::kMFMailboxTypeInbox);
    Heard heard;
    heard.listen(*flagged);
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsFlagged, true}}, {bySubject["plain"]}));
    // Waits for the count, since a mailbox source may deliver the change later and not within the
    // call that sets the flag.
    EXPECT_TRUE(testing::waitFor([&] { return flagged->messageCount() == 2; }));
    EXPECT_EQ(heard.take(), (Posts{{MiniMallSourceMessagesAdded, {"plain"}}}));
}

// A missing base source gives null and not a crash, both when building a source and when asking
// for a criterion.
TEST(CriterionSourceArgumentsTest, BothArgumentsAreRequired) {
    EXPECT_FALSE(CriterionSource::initWithSourceCriterion(nullptr, mail::MFMessageCriterion::unreadMessageCriterion()));
    EXPECT_FALSE(CriterionSource::criterionForSource(nullptr));
}

// ---- Conversation sources ---------------------------------------------------

class ConversationSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // The process's library lasts the whole run, and conversations join
        // by Message-ID across it: each case has an account and message IDs
        // of its own.
        static int cases = 0;
        // The tag goes into the account ID and the domain of the Message-IDs, for example
        // "conversation1", so neither mailboxes nor references meet those of an earlier case.
        tag = "conversation" + std::to_string(++cases);
        mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, tag},
                                        {mail::MailAccountIsActive, "1"},
                                        {mail::MailAccountHostname, "acct.example.net"},
                                        {mail::MFMailAccountUsername, "user"},
                                        {mail::MailAccountTypeKey, "IMAPAccount"}};
        auto account = mail::MailAccount::accountWithProperties(p);
        ASSERT_TRUE(account);
        // The account is made active before the library is used, because mailboxes of accounts
        // that are not active cannot be resolved.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        // Unlike the fixtures that open a library in a case directory, this one uses the process's
        // shared library.
        lib = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(lib);
        inbox = lib->mailboxUidForAccountPath(tag, "INBOX", mail::kMFMailboxTypeInbox);
        sent = lib->mailboxUidForAccountPath(tag, "Sent", mail::kMFMailboxTypeSent);
        trash = lib->mailboxUidForAccountPath(tag, "Trash", mail::kMFMailboxTypeTrash);
        drafts = lib->mailboxUidForAccountPath(tag, "Drafts", mail::kMFMailboxTypeDrafts);
        // The root refers to a message the library never got.
        root = add(inbox, "root", messageID("missing"));
        // Sits in another mailbox but refers to the root, so it joins the root's conversation. The
        // trashed message and the draft are tied to it in the same way.
        reply = add(sent, "reply", messageID("root"));
        trashed = add(trash, "trashed", messageID("root"));
        draft = add(drafts, "draft", messageID("root"));
        // Has no references and so stays out of the conversation, although it lies in the same
        // inbox.
        add(inbox, "elsewhere", "");
    }
    // Resets the accounts only. The messages stay in the shared library, which is why the tag has
    // to be new for each case.
    void TearDown() override { mail::MailAccount::resetForTesting(); }

    // Builds the ID of a subject whether or not such a message exists; the root uses this to refer
    // to "missing".
    std::string messageID(const std::string& name) const { return "<" + name + "@" + tag + ".example.com>"; }

    // Imports an unread message into the given mailbox. Empty references leave the header out, so
    // the message starts a conversation unless another one already refers to it.
    mail::MFLibraryMessageRef add(const mail::MFMailboxUidRef& mailbox, const std::string& subject,
                                  const std::string& references) {
        std::string text = "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject +
                           "\r\nMessage-ID: " + messageID(subject) + "\r\n";
        if (!references.empty()) text += "References: " + references + "\r\n";
        text += "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n";
        auto added = lib->addMessages({{{text.begin(), text.end()}, subject, 0, std::nullopt}}, *mailbox);
        EXPECT_TRUE(added.ok());
        return added.ok() ? added->front() : nullptr;
    }
    // Lists through the null criterion, so what is missing from the result was left out by the
    // source itself.
    static std::vector<std::string> listed(ConversationSource& source) {
        std::vector<std::string> subjects;
        for (const auto& info : source.copyMessageInfosMatchingCriterion(nullptr))
            if (auto m = source.messageForMessageInfoCacheIfNotAlready(info, false)) subjects.push_back(m->subject());
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    std::string tag;
    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inbox, sent, trash, drafts;
    mail::MFLibraryMessageRef root, reply, trashed, draft;
};

TEST_F(ConversationSourceTest, RelatedMessagesComeFromOtherMailboxesButNotUnwantedOnes) {
    // Checked first, because the lists below mean nothing unless the library has put both messages
    // into one conversation.
    ASSERT_EQ(reply->conversationID(), root->conversationID());
    // The flag asks for related messages from other mailboxes, the reference message fixes the
    // conversation, and the empty list means that no primary source is given.
    auto source = ConversationSource::conversationSourceForLibraryIncludeRelatedMessagesReferenceMessagePrimarySources(
        lib, true, root, {});
    ASSERT_TRUE(source);
    // The factory picks the concrete class from its arguments; the cast fails if it picks another
    // one.
    EXPECT_TRUE(std::dynamic_pointer_cast<IncludeRelatedMessagesConversationSource>(source));
    // The reply in Sent is related; the trashed and draft copies are not.
    EXPECT_EQ(listed(*source), (std::vector<std::string>{"reply", "root"}));
    // The source already stands for a single conversation, so there is nothing left to group.
    EXPECT_FALSE(source->shouldThreadConversations());
    // The conversation refers to a message the library lacks.
    EXPECT_TRUE(source->canLoadOlderMessages());
    // The load is attempted and brings nothing: 0, where -1 would mean that no reference is
    // missing.
    EXPECT_EQ(source->fetchNumOlderMessagesPreservingUID(10, std::nullopt), 0);

    // Opened from the trash, the trashed message belongs to it.
    auto fromTrash = ConversationSource::conversationSourceForLibraryIncludeRelatedMessagesReferenceMessagePrimarySources(
        lib, true, trashed, {});
    // The reference message's own mailbox is let in, so the trash counts here. The draft is still
    // left out, as Drafts is not where the conversation was opened.
    EXPECT_EQ(listed(*fromTrash), (std::vector<std::string>{"reply", "root", "trashed"}));
}

TEST_F(ConversationSourceTest, RestrictedSourcesKeepToTheBaseOfTheListTheUserCameFrom) {
    // A smart mailbox over the inbox stands for the inbox itself.
    auto smart = UnreadCriterionSource::initWithSource(TableSource::make(lib, inbox));
    auto source = ConversationSource::conversationSourceForLibraryIncludeRelatedMessagesReferenceMessagePrimarySources(
        lib, false, root, {smart});
    ASSERT_TRUE(source);
    // With the flag false and a primary source given, the factory chooses the class that stays
    // within the given sources.
    EXPECT_TRUE(std::dynamic_pointer_cast<RestrictedSourcesConversationSource>(source));
    // The reply belongs to the same conversation but lies in Sent, outside the inbox, so the root
    // stands alone.
    EXPECT_EQ(listed(*source), (std::vector<std::string>{"root"}));
    // Keeping to one mailbox does not hide the missing reference; the root still names a message
    // the library lacks.
    EXPECT_TRUE(source->canLoadOlderMessages());
}

TEST_F(ConversationSourceTest, NothingMissingMeansNothingOlderToLoad) {
    auto source = ConversationSource::conversationSourceForLibraryIncludeRelatedMessagesReferenceMessagePrimarySources(
        lib, true, reply, {});
    EXPECT_FALSE(source->_missingReferencesCriterion() == nullptr); // the root's own reference is missing
    // Supplies the message the root refers to. It names no further message, so the chain of
    // references is now complete.
    add(inbox, "missing", "");
    // Asked again on the same source, which shows that the answer follows the library and is not
    // kept from the first call.
    EXPECT_FALSE(source->_missingReferencesCriterion());
    EXPECT_FALSE(source->canLoadOlderMessages());
    // With no missing reference there is nothing to ask for, hence -1.
    EXPECT_EQ(source->fetchNumOlderMessagesPreservingUID(10, std::nullopt), -1);
}

// ---- Address scanner --------------------------------------------------------

// A recents store in memory.
class MemoryRecents : public LTURecentContactsLibrary {
public:
    // Numbers the events from 1 upwards and files them under the domain given. The sending address
    // is ignored, and the completion is not called.
    void recordContactEventsRecentsDomainSendingAddressCompletion(const std::vector<LTURecentEvent>& events,
                                                                  const std::string& domain,
                                                                  const std::optional<std::string>&,
                                                                  std::function<void(prim::Ref<prim::Error>)>) override {
        std::lock_guard lock(mu);
        for (const auto& event : events) recents.push_back({++lastID, domain, event});
    }
    // Selects by domain only and hands over the ID, address and metadata of each recent; deciding
    // which of them belong to a message is left to the caller.
    void performRecentsSearchQueueCompletion(const std::vector<std::string>& domains, const dispatch::QueuePtr& queue,
                                             std::function<void(std::vector<LTURecent>)> completion) override {
        std::vector<LTURecent> found;
        {
            std::lock_guard lock(mu);
            // Counted under the lock, so that tests can tell one search for a whole batch from one
            // search per message.
            ++searches;
            for (const auto& r : recents)
                if (std::find(domains.begin(), domains.end(), r.domain) != domains.end())
                    found.push_back({r.id, r.event.address, r.event.metadata});
        }
        // The completion runs on the caller's queue after the lock is released, with its own copy
        // of the results, so it may call back into this store.
        queue->async([completion, found] { completion(found); });
    }
    // Compares identifiers only, so two recents with the same address are still removed
    // separately; unknown identifiers are ignored.
    prim::Result<void> removeRecentContactsError(const std::vector<LTURecent>& gone) override {
        std::lock_guard lock(mu);
        std::erase_if(recents, [&](const Stored& r) {
            return std::any_of(gone.begin(), gone.end(), [&](const LTURecent& g) { return g.identifier == r.id; });
        });
        return {};
    }
    // Returns a copy in the order of recording, so the caller can look at it while the scanner
    // goes on writing.
    std::vector<LTURecentEvent> events() {
        std::lock_guard lock(mu);
        std::vector<LTURecentEvent> out;
        for (const auto& r : recents) out.push_back(r.event);
        return out;
    }
    int searchCount() {
        std::lock_guard lock(mu);
        return searches;
    }

private:
    struct Stored {
        uint64_t id;
        std::string domain;
        LTURecentEvent event;
    };
    std::mutex mu;
    std::vector<Stored> recents;
    uint64_t lastID = 0;
    int searches = 0;
};

// Finds lines "Address: ..." (postal addresses) and "Phone: ...".
class LineDetector : public PSPScanner {
public:
    // Starts afresh on each call and reads line by line; a last line without a newline counts too.
    // A marker has to stand at the start of its line. The result says whether anything was found.
    bool scanString(std::string_view text) override {
        results.clear();
        size_t start = 0;
        while (start < text.size()) {
            // Without a further newline the line runs to the end of the text, and the step past it
            // then ends the loop.
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            auto line = text.substr(start, end - start);
            // "Address: " has nine characters, so substr(9) leaves the address itself.
            if (line.rfind("Address: ", 0) == 0) results.push_back({PSPResultCategoryPostalAddress, std::string(line.substr(9))});
            // Phone numbers are reported under another category, so the scanner has something it
            // must pass over.
            if (line.rfind("Phone: ", 0) == 0) results.push_back({1, std::string(line.substr(7))});
            start = end + 1;
        }
        return !results.empty();
    }
    // Returns the findings of the last scanString call; the options make no difference.
    std::vector<PSPResult> copyResultsWithOptions(uint32_t) override { return results; }

private:
    std::vector<PSPResult> results;
};

class OneContactCardfile : public KFLCardfile {
public:
    explicit OneContactCardfile(std::string address) : address_(std::move(address)) {}
    // Compares the text exactly, including upper and lower case, so one address is a contact and
    // others are strangers.
    bool findPersonMatchingEmailAddress(std::string_view address) override { return address == address_; }
    void revert() override {}
    void registerExternalChangeCallback(std::function<void()>) override {}
    void unregisterExternalChangeCallback() override {}

private:
    std::string address_;
};

// Builds a raw message; an empty subject, Message-ID or date leaves that header out altogether
// instead of writing it with no value.
std::vector<uint8_t> rfc822(const std::string& from, const std::string& subject, const std::string& messageID,
                            const std::string& date = "Mon, 1 Jan 2024 10:00:00 +0000") {
    std::string text = "From: " + from + "\r\nTo: me@example.org\r\n";
    if (!subject.empty()) text += "Subject: " + subject + "\r\n";
    if (!messageID.empty()) text += "Message-ID: " + messageID + "\r\n";
    if (!date.empty()) text += "Date: " + date + "\r\n";
    text += "\r\nbody\r\n";
    return {text.begin(), text.end()};
}

class AddressScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("scanlib"));
        ASSERT_TRUE(opened.ok());
        lib = *opened;
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        // A new store for each test, so counts of events and searches start at zero.
        recents = std::make_shared<MemoryRecents>();
        // A sender an earlier case made a VIP would be trusted here: the
        // weights below are those of strangers unless a case says otherwise.
        removeEveryStoredVIP();
        // Dropped after the stored VIPs are removed, so the next default instance does not carry
        // over the people the old one knew.
        MFVIPSendersLibrary::resetDefaultInstanceForTesting();
    }
    // The scanner is a shared instance with a process-wide platform, so both have to be cleared
    // before the next test installs its own.
    void TearDown() override { MessageAddressScanner::resetForTesting(); }

    // Supplies the three parts the scanner works with: the detector, the contacts and the recents
    // store. With no argument there is no cardfile, so nobody counts as a contact.
    void install(std::shared_ptr<KFLCardfile> cardfile = nullptr) {
        // The local copy lets the function capture the store itself and not the fixture, which may
        // be gone before the scanner is.
        auto store = recents;
        MessageAddressScanner::setPlatform({
            [] { return prim::Result<std::shared_ptr<PSPScanner>>(std::make_shared<LineDetector>()); },
            [cardfile] { return cardfile; },
            [store] { return store; },
        });
    }
    // The same text serves as Message-ID and as remote ID. A failed or empty import gives null.
    mail::MFLibraryMessageRef add(const std::string& from, const std::string& subject, const std::string& id) {
        auto added = lib->addMessages({{rfc822(from, subject, id), id, 0, std::nullopt}}, *inbox);
        EXPECT_TRUE(added.ok());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }
    // Looks every 10 ms and once more after the deadline, so a condition that became true during
    // the last sleep still counts.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }
    // Puts an empty block on the scanner's queue and waits for it, so that the scanning work
    // queued earlier is finished before the results are read.
    void drain(const std::shared_ptr<MessageAddressScanner>& scanner) { scanner->queue()->sync([] {}); }

    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<MemoryRecents> recents;
};

TEST_F(AddressScannerTest, RecordsEachPostalAddressWithSenderSubjectAndLink) {
    install();
    auto message = add("Ann Example <ann@example.com>", "Re: Fwd: Lunch on Friday", "<lunch-1@example.com>");
    ASSERT_TRUE(message);
    auto scanner = MessageAddressScanner::sharedInstance();
    // Three findings in one summary, with the phone number between the addresses, so the order and
    // the filter are both visible in the result.
    scanner->scanSummaryForMessage("See you at\nAddress: 1 Main Street, Springfield\nPhone: 555 0100\n"
                                   "Address: 9 Harbour Road, Porttown\n",
                                   message);
    drain(scanner);
    auto events = recents->events();
    // Must be an ASSERT, as the lines below index into the list.
    ASSERT_EQ(events.size(), 2u); // the phone number is not an address
    EXPECT_EQ(events[0].address, "1 Main Street, Springfield");
    EXPECT_EQ(events[1].address, "9 Harbour Road, Porttown");
    const auto& event = events[0];
    EXPECT_EQ(event.kind, LTUAddressKindMapLocation);
    // The event names a place, so its own display name stays unset; the sender's name is kept in
    // the metadata.
    EXPECT_FALSE(event.displayName);
    // Dated by the message's arrival and not by the time of the scan.
    EXPECT_EQ(event.date, message->dateReceived());
    // The weight is stored as a whole number, so the fraction of the constant is cut off before
    // comparing.
    EXPECT_EQ(event.weight, std::trunc(LTURecentWeightMailReceivedAddress));
    ASSERT_TRUE(event.metadata);
    auto from = event.metadata->getDict(LTURecentContactMetadataFrom);
    ASSERT_TRUE(from);
    EXPECT_EQ(from->getString(LTURecentContactMetadataFromAddress), "ann@example.com");
    EXPECT_EQ(from->getString(LTURecentContactMetadataFromAddressKind), LTUAddressKindEmail);
    EXPECT_EQ(from->getString(LTURecentContactMetadataFromDisplayName), "Ann Example");
    // Reply and forward prefixes are removed even when several stand in a row: "Re: Fwd: Lunch on
    // Friday" becomes "Lunch on Friday".
    EXPECT_EQ(event.metadata->getString(LTURecentContactMetadataSubject), "Lunch on Friday");
    auto url = event.metadata->getString(LTURecentContactMetadataReferenceURL);
    ASSERT_TRUE(url);
    // Turns the link back into a Message-ID, which tests that it leads to the message without
    // fixing how the link is written.
    EXPECT_EQ(MFMessageIDHeaderFromMessageURL(*url), "<lunch-1@example.com>");
}

TEST_F(AddressScannerTest, MetadataLeavesOutWhatTheMessageLacks) {
    struct Case {
        std::string from, subject, messageID;
        bool hasMetadata, hasDisplayName, hasSubject, hasURL;
    };
    // The sender's address is the one thing that is required; without it there is no metadata at
    // all. The other entries drop out singly: a name equal to the address is no name, "Re:" leaves
    // no subject, and a message without an ID has no link.
    const Case cases[] = {
        {"ann@example.com", "Re:", "<a@x>", true, false, false, true},      // bare address, only a prefix
        {"\"ann@example.com\" <ann@example.com>", "Hi", "", true, false, true, false}, // name = address, no id
        {"undisclosed-recipients:;", "Hi", "<b@x>", false, false, false, false},     // no sender address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        auto message = mail::MFMailMessage::messageWithRFC822Data(rfc822(c.from, c.subject, c.messageID));
        ASSERT_TRUE(message);
        auto metadata = MessageAddressScanner::latelyUsedMetadataForMessage(*message);
        ASSERT_EQ(static_cast<bool>(metadata), c.hasMetadata);
        // The weight follows the same rule as the metadata: both exist, or neither does, depending
        // on whether there is a sender address.
        EXPECT_EQ(MessageAddressScanner::weightForMessageCardfile(*message, nullptr).has_value(), c.hasMetadata);
        // The case without a sender ends here, since the checks below read from the metadata.
        if (!metadata) continue;
        auto from = metadata->getDict(LTURecentContactMetadataFrom);
        EXPECT_EQ(from->contains(LTURecentContactMetadataFromDisplayName), c.hasDisplayName);
        EXPECT_EQ(metadata->contains(LTURecentContactMetadataSubject), c.hasSubject);
        EXPECT_EQ(metadata->contains(LTURecentContactMetadataReferenceURL), c.hasURL);
    }
}

TEST_F(AddressScannerTest, TrustedSendersAreVIPsOrContacts) {
    auto vips = MFVIPSendersLibrary::defaultInstance();
    ASSERT_TRUE(vips);
    vips->_vipsDidChange({std::make_shared<MFVIP>("v1", "Vera", std::vector<std::string>{"vera@example.com"})}, {});
    // Waits until the new VIP can be seen, because the change may take effect later than the call;
    // weighing too early would treat Vera as a stranger.
    ASSERT_TRUE(waitFor([&] { return vips->allVIPEmailAddresses().count("vera@example.com") == 1; }));
    // Knows Carl only, so Vera can earn the higher weight just by being a VIP, and Carl just by
    // being a contact.
    auto cardfile = std::make_shared<OneContactCardfile>("carl@example.com");
    struct Case {
        const char* from;
        double weight;
    };
    const Case cases[] = {
        {"Vera <vera@example.com>", LTURecentWeightMailReceivedTrustedAddress}, // VIP, not a contact
        {"Carl <carl@example.com>", LTURecentWeightMailReceivedTrustedAddress}, // contact
        {"Stranger <who@example.com>", LTURecentWeightMailReceivedAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        auto message = mail::MFMailMessage::messageWithRFC822Data(rfc822(c.from, "Hi", "<id@x>"));
        auto weight = MessageAddressScanner::weightForMessageCardfile(*message, cardfile);
        ASSERT_TRUE(weight);
        // The cast cuts the constant to a whole number, in the same way as the weight returned.
        EXPECT_EQ(*weight, static_cast<int64_t>(c.weight));
    }
    // Drops the instance that knows Vera, so she is not trusted in a later test.
    MFVIPSendersLibrary::resetDefaultInstanceForTesting();
}

TEST_F(AddressScannerTest, DeletingOrCompactingAMessageRemovesItsRecentsAfterTheBatchDelay) {
    install();
    auto scanner = MessageAddressScanner::sharedInstance();
    // Connects the scanner to the library, so that it hears of the deletion and the compaction
    // made below.
    scanner->setLibrary(lib);
    auto deleted = add("Ann <ann@example.com>", "Party", "<party@example.com>");
    auto compacted = add("Bob <bob@example.com>", "Visit", "<visit@example.com>");
    auto kept = add("Cy <cy@example.com>", "Office", "<office@example.com>");
    // Each message gives one address made from its subject, such as "Party Street", so the recent
    // that survives shows which message it came from.
    for (const auto& m : {deleted, compacted, kept}) scanner->scanSummaryForMessage("Address: " + m->subject() + " Street\n", m);
    drain(scanner);
    ASSERT_EQ(recents->events().size(), 3u);

    // Taken before the first removal, so the measured time covers the whole delay.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsDeleted, true}}, {deleted}));
    ASSERT_TRUE(lib->compactMessages({compacted}));
    // Removals wait for the batch; nothing goes at once.
    drain(scanner);
    // Draining proves that the scanner has handled both notifications, so the three events are
    // still there because of the delay and not because of a slow queue.
    EXPECT_EQ(recents->events().size(), 3u);
    ASSERT_TRUE(waitFor([&] { return recents->events().size() == 1; }, 5s));
    auto waited = std::chrono::steady_clock::now() - start;
    // Tested from below only, with a margin for the timer; the upper limit is the five seconds of
    // the wait above.
    EXPECT_GE(waited, 1500ms);
    EXPECT_EQ(recents->events()[0].address, "Office Street");
    EXPECT_EQ(recents->searchCount(), 1); // one search served both messages
}

// Uses the queue directly, without a scanner. addHash returns true when the added hash has filled
// the batch and caused a flush.
TEST_F(AddressScannerTest, RemovalQueueTakesEachHashOnceAndFlushesAtItsSize) {
    MessageAddressScannerQueue queue(recents);
    auto target = dispatch::Queue::create("test");
    // The queue is given a target to run its work on before the first hash arrives.
    queue.setTargetQueue(target);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(queue.addHash(42));
    EXPECT_FALSE(queue.addHash(42)); // the same message deleted twice
    EXPECT_FALSE(queue.isEmpty());
    // The first search: one flush for the single hash 42, although it was added twice.
    queue.flush();
    EXPECT_TRUE(queue.isEmpty());
    // Adds 1 to 99, including 42 once more. The flush emptied the set, so 42 counts as new, and 99
    // distinct hashes are one short of the limit.
    for (int64_t h = 1; h < 100; ++h) EXPECT_FALSE(queue.addHash(h));
    EXPECT_TRUE(queue.addHash(100)); // the hundredth distinct hash flushes
    EXPECT_TRUE(queue.isEmpty());
    // Two flushes, two searches, whatever the number of hashes in them. The search runs later on a
    // queue, hence the wait.
    EXPECT_TRUE(waitFor([&] { return recents->searchCount() == 2; }));
    queue.flush(); // nothing waiting: no search
    // Waits for the queue to run dry, so that a search wrongly started by the empty flush would be
    // counted before the check below.
    queue.dispatchQueue()->sync([] {});
    EXPECT_EQ(recents->searchCount(), 2);
}

TEST_F(AddressScannerTest, WithoutADetectorNothingIsScanned) {
    auto store = recents;
    // A recents store is installed and the other two parts are not, so an empty store at the end
    // is due to the missing detector.
    MessageAddressScanner::setPlatform({nullptr, nullptr, [store] { return store; }});
    auto message = add("Ann <ann@example.com>", "Party", "<party2@example.com>");
    auto scanner = MessageAddressScanner::sharedInstance();
    scanner->scanSummaryForMessage("Address: 1 Main Street\n", message);
    drain(scanner);
    EXPECT_TRUE(recents->events().empty());
    // Asked without a detector to make one from, the scanner stays null and does not fail.
    EXPECT_FALSE(scanner->scanner());
}

// ---- Message-to-mailbox cache ----------------------------------------------

TEST(MessageToMailboxUidCacheTest, CachesLibraryMailboxesOnly) {
    auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("cachelib"));
    ASSERT_TRUE(opened.ok());
    auto lib = *opened;
    auto inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
    auto added = lib->addMessages({{rfc822("a@example.com", "x", "<c1@x>"), "1", 0, std::nullopt}}, *inbox);
    ASSERT_TRUE(added.ok());
    // The cache starts empty and is filled by lookups, as the counts below show.
    auto cache = MessageToMailboxUidCache::initWithLibrary(lib);

    auto loose = mail::MFMailMessage::messageWithRFC822Data(rfc822("a@example.com", "x", "<c2@x>"));
    EXPECT_FALSE(cache->mailboxForMessage(loose));
    EXPECT_EQ(cache->count(), 0u); // a message outside the library never fills the cache

    // The first lookup of a library message resolves its mailbox and stores it, which raises the
    // count to one.
    auto mailbox = cache->mailboxForMessage(added->front());
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->mailboxID(), inbox->mailboxID());
    EXPECT_EQ(cache->count(), 1u);
    // The description lists an entry by its mailbox ID between tabs.
    EXPECT_NE(cache->debugDescription().find("\t" + std::to_string(inbox->mailboxID()) + "\t: "), std::string::npos);

    // A record of a mailbox no active account holds stays unresolved and uncached.
    auto info = std::make_shared<mail::MFMessageInfo>();
    // Moves the ID well past the one mailbox in this library, so it names a mailbox that does not
    // exist.
    info->setMailboxID(inbox->mailboxID() + 1000);
    EXPECT_FALSE(cache->mailboxForMessageInfo(info));
    // A record of a cached mailbox resolves from the cache.
    info->setMailboxID(inbox->mailboxID());
    // Compares the pointers: the same mailbox object comes back, found by the mailbox ID of a
    // record that belongs to no message.
    EXPECT_EQ(cache->mailboxForMessageInfo(info), mailbox);
    cache->removeAllObjects();
    EXPECT_EQ(cache->count(), 0u);
}

TEST(MessageToMailboxUidCacheDeathTest, RequiredArgumentsAreChecked) {
    // The statement runs in a child process that is expected to die, and the text is matched
    // against its error output, so the message has to name the missing argument.
    EXPECT_DEATH(MessageToMailboxUidCache::initWithLibrary(nullptr), "library");
    auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("cachelib2"));
    ASSERT_TRUE(opened.ok());
    // A valid cache is needed first, so that the null record is the one reason left for the second
    // death.
    auto cache = MessageToMailboxUidCache::initWithLibrary(*opened);
    EXPECT_DEATH(cache->mailboxForMessageInfo(nullptr), "messageInfo");
}

} // namespace
} // namespace tessel::quillon
