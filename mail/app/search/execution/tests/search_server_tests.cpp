// Full searches against a real Dovecot: the library's matches first, then
// the server's, paged, verified and stored as server results; time-outs,
// page errors, early stops and cancellation.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/search_services.h"
#include "mail/app/search/library_search_source.h"
#include "mail/app/search/execution/search_manager.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using mail::testing::DovecotServer;
using namespace std::chrono_literals;

// Chosen against the page size of 500: reading the folder to its end takes pages of 500, 500 and
// 200, while a search that takes a single page leaves 700 messages behind.
constexpr size_t kBulkCount = 1200;
// In seconds since 1970, UTC. With the default fill, message i is received at this value plus i *
// 60, so message 1199 is the newest.
constexpr int64_t kBulkBase = 1704067200; // 2024-01-01

// The application as far as a search reaches it: the errors it is asked
// to show.
class RecordingAppServices final : public MailAppServices {
public:
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode mode) override {
        // Errors can be reported from a search's own thread while the test reads the list, so both
        // sides take the lock.
        std::lock_guard lock(mu);
        modes.push_back(mode);
    }
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    size_t displayed() {
        std::lock_guard lock(mu);
        return modes.size();
    }
    std::mutex mu;
    std::vector<ErrorDisplayMode> modes;
};

// What a source posted, in order.
struct Heard {
    std::mutex mu;
    std::vector<std::pair<std::string, std::vector<mail::MFMailMessageRef>>> posts;
    // The listener captures this object by bare pointer, so the object must outlive each post. A
    // test that listens to two sources in turn gets the posts of both in the one list.
    void listen(GenericSource& source) {
        source.addSourceChangeListener(GenericSource::SourceChangeListener(
            [this](const std::string& name, const std::vector<mail::MFMailMessageRef>& m, const mail::MFFlagsDictionary&,
                   int64_t, int64_t) {
                std::lock_guard lock(mu);
                posts.push_back({name, m});
            }));
    }
    // Counts posts, not messages: a finish post carries no messages and still counts as one.
    size_t count(const std::string& name) {
        std::lock_guard lock(mu);
        size_t n = 0;
        for (auto& p : posts) n += p.first == name;
        return n;
    }
};

// The Date header is the same for each i, so an order by date received can come only from the file
// times that fillBulk sets. The number in the Message-ID keeps the messages distinct.
std::string bulkMessage(size_t i) {
    return "From: Release Bot <bot@example.com>\r\nTo: tester@example.com\r\nSubject: Release notes part " +
           std::to_string(i) + "\r\nDate: Mon, 01 Jan 2024 00:00:00 +0000\r\nMessage-ID: <bulk" + std::to_string(i) +
           "@search.test>\r\n\r\nNotes " + std::to_string(i) + "\r\n";
}

mail::MFMessageCriterionRef subjectContains(const std::string& word) {
    return std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeSubject, mail::kMFCriterionQualifierContains,
                                                      word);
}

// The word is lower case while the subjects say "Release", so the tests also rely on matching that
// ignores case. Callers set further options on the returned context before they start the search.
MutableSourceSearchContextRef releaseContext() {
    auto c = std::make_shared<MutableSourceSearchContext>();
    c->setCriterion(subjectContains("release"));
    c->setSearchText("release");
    c->setSearchTerms(std::vector<std::string>{"release"});
    return c;
}

class SearchServerTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but GoogleTest still runs TearDown. That is why
    // TearDown checks source and account before it uses them.
    void SetUp() override {
        MailAppServices::setShared(services);
        DovecotServer::Options options;
        options.extraMailboxes = {"Archive", "Trash", "Bulk", "Projects"};
        std::string error;
        server = DovecotServer::start(options, &error);
        ASSERT_TRUE(server) << error;
        account = mail::testing::accountForServer(*server);
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        library = account->library();
        ASSERT_TRUE(account->fetchMailboxList().ok());
        inbox = account->mailboxUidForPath("INBOX");
        bulk = account->mailboxUidForPath("Bulk");
        ASSERT_TRUE(inbox && bulk);
        // Only the inbox is fetched: the folder's 1,200 are on the server alone.
        ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    }

    // The folder of 1,200 messages the library has not fetched, received a
    // minute apart in the order of adding (before the server first reads it).
    // The bulk folder's messages, received a minute apart, or at the given
    // minutes after the base.
    void fillBulk(std::vector<int64_t> minutes = {}) {
        if (minutes.empty())
            for (size_t i = 0; i < kBulkCount; ++i) minutes.push_back(int64_t(i));
        for (size_t i = 0; i < minutes.size(); ++i) server->addMessage("Bulk", bulkMessage(i));
        std::vector<std::filesystem::path> files;
        // A directory iterator gives its entries in no specified order, so the paths are sorted to
        // make the pairing of file i with minutes[i] repeatable.
        for (const auto& e : std::filesystem::directory_iterator(server->maildir("Bulk") / "cur")) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        // Guards the indexing below, which needs one minute for each file.
        ASSERT_EQ(files.size(), minutes.size());
        for (size_t i = 0; i < files.size(); ++i) {
            // Dovecot's Maildir storage takes a message's received date from the file's
            // modification time, so this sets the date that the server searches and pages by.
            // Minute 2, for example, gives kBulkBase + 120.
            const std::time_t when = static_cast<std::time_t>(kBulkBase + minutes[i] * 60);
            const timespec times[2] = {{when, 0}, {when, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, files[i].c_str(), times, 0), 0);
        }
    }

    void TearDown() override {
        // The order matters: the searches end before the source is let go, and the account's
        // queued work ends before the accounts are unregistered, so that work still under way does
        // not lose what it uses.
        if (source) source->searchManager()->waitUntilAllSearchesAreFinished();
        source.reset();
        if (account) account->waitForPendingWork();
        (void)mail::MailAccount::setMailAccounts({});
        MailAppServices::setShared(nullptr);
    }

    // Puts a new source in the fixture's member, which drops the fixture's hold on an earlier one.
    // The listener is added before the source is returned, so no post of a later search is missed.
    std::shared_ptr<LibrarySearchSource> searchOver(std::vector<mail::MFMailboxUidRef> mailboxes) {
        std::vector<MiniMallSourceRef> sources;
        for (auto& m : mailboxes) sources.push_back(MailboxSource::initWithMailbox(m, library));
        source = LibrarySearchSource::initWithLibraryPrimarySources(library, sources);
        heard.listen(*source);
        return source;
    }

    // The flag tells a message that came from a server page from one that the library matched by
    // itself.
    static size_t serverResults(const std::vector<mail::MFMailMessageRef>& messages) {
        size_t n = 0;
        for (auto& m : messages) n += (m->messageFlags() & mail::kMFMessageFlagServerSearchResult) != 0;
        return n;
    }

    std::shared_ptr<RecordingAppServices> services = std::make_shared<RecordingAppServices>();
    std::unique_ptr<DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, bulk;
    std::shared_ptr<LibrarySearchSource> source;
    Heard heard;
};

TEST_F(SearchServerTest, LocalMatchesComeFirstThenOnePageOfTheUnfetchedFolderMarkedAsServerResults) {
    fillBulk();
    searchOver({inbox, bulk});
    auto progress = source->searchForMessagesUsingSearchContext(releaseContext());
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->totalUnitCount(), 5);
    // The source posts its finish through the same work queue as its batches and after them, so
    // once this is heard the added posts are complete.
    ASSERT_TRUE(testing::waitFor([&] { return heard.count(MiniMallSourceDidFinishSearch) == 1; }, 180s));
    // The finish post and the end of the progress are separate events, so the second gets its own
    // short wait.
    EXPECT_TRUE(testing::waitFor([&] { return progress->isFinished(); }, 5s)) << "the progress completes";
    EXPECT_FALSE(progress->isCancelled());

    // Taken by hand because posts is read directly below. Calling heard.count() while this is held
    // would lock the same non-recursive mutex twice.
    std::lock_guard lock(heard.mu);
    std::vector<mail::MFMailMessageRef> added;
    for (auto& [name, messages] : heard.posts)
        if (name == MiniMallSourceMessagesAdded) added.insert(added.end(), messages.begin(), messages.end());
    ASSERT_FALSE(added.empty());
    auto firstAdded = std::find_if(heard.posts.begin(), heard.posts.end(),
                                   [](const auto& p) { return p.first == MiniMallSourceMessagesAdded; });
    EXPECT_EQ(serverResults(firstAdded->second), 0u) << "the library's matches come first";
    // The fixture inbox's two release messages, and one page of 500 of the
    // folder: a source is not continued past 499.
    EXPECT_EQ(added.size(), 502u);
    EXPECT_EQ(serverResults(added), 500u);
    // The source keeps one entry for each library ID, so a total equal to the number posted shows
    // that no message was posted twice.
    EXPECT_EQ(source->messageCount(), 502u);
    size_t inBulk = 0;
    for (auto& m : added) {
        auto lm = std::dynamic_pointer_cast<mail::MFLibraryMessage>(m);
        ASSERT_TRUE(lm);
        if (lm->mailboxID() == bulk->mailboxID()) {
            ++inBulk;
            EXPECT_NE(lm->subject().find("Release notes"), std::string::npos);
        }
    }
    EXPECT_EQ(inBulk, 500u);
    EXPECT_EQ(services->displayed(), 0u);
}

// A word the user types is free text: the server is asked for it too, and
// what it finds anywhere in a message passes the check of the full criterion.
TEST_F(SearchServerTest, AFreeTextWordIsAskedOfTheServerAndFoundAnywhereInTheMessage) {
    auto projects = account->mailboxUidForPath("Projects");
    ASSERT_TRUE(projects);
    auto message = [](const std::string& from, const std::string& subject, const std::string& body, int n) {
        return "From: " + from + "\r\nTo: tester@example.com\r\nSubject: " + subject +
               "\r\nDate: Mon, 01 Jan 2024 00:00:00 +0000\r\nMessage-ID: <text" + std::to_string(n) + "@search.test>\r\n\r\n" +
               body + "\r\n";
    };
    // The word stands once in a subject, once in a body and once in a sender, in both upper and
    // lower case. The fourth message lacks it and must stay out of the results.
    server->addMessage("Projects", message("Ann <ann@example.com>", "Zephyr launch", "plain", 1));
    server->addMessage("Projects", message("Ann <ann@example.com>", "Plans", "the zephyr is late", 2));
    server->addMessage("Projects", message("Zephyr Team <team@zephyr.example>", "Hello", "plain", 3));
    server->addMessage("Projects", message("Ann <ann@example.com>", "Nothing here", "plain", 4));
    searchOver({projects});
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(mail::MFMessageCriterion::freeTextCriterion("zephyr"));
    context->setSearchText("zephyr");
    context->setSearchTerms(std::vector<std::string>{"zephyr"});
    auto progress = source->searchForMessagesUsingSearchContext(context);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->totalUnitCount(), 5) << "a server half runs";
    ASSERT_TRUE(testing::waitFor([&] { return heard.count(MiniMallSourceDidFinishSearch) == 1; }, 120s));
    std::lock_guard lock(heard.mu);
    // A set drops repeats, so the flagged messages are counted beside it: three subjects and three
    // messages marked as server results.
    std::set<std::string> subjects;
    size_t fromServer = 0;
    for (auto& [name, messages] : heard.posts) {
        if (name != MiniMallSourceMessagesAdded) continue;
        fromServer += serverResults(messages);
        for (auto& m : messages)
            if (auto lm = std::dynamic_pointer_cast<mail::MFLibraryMessage>(m)) subjects.insert(lm->subject());
    }
    EXPECT_EQ(subjects, (std::set<std::string>{"Zephyr launch", "Plans", "Hello"}));
    EXPECT_EQ(fromServer, 3u);
}

TEST_F(SearchServerTest, TheStorePagesNewestFirstWithADateAsContinueOffset) {
    fillBulk();
    // The store is asked directly, without a search manager, because the test has to follow the
    // continue offset past the first page, which a full search does not do.
    auto store = library->storeForMailbox(*bulk);
    ASSERT_TRUE(store->canFetchSearchResults());
    std::set<std::string> seen;
    std::optional<int64_t> offset;
    std::vector<uint64_t> counts;
    // One round more than the three expected: a store that kept returning an offset would show as
    // a fourth count instead of looping without end.
    for (int page = 0; page < 4; ++page) {
        prim::Ref<prim::Error> error;
        auto result = store->storeSearchResultMatchingSearchTextCriterionLimitOffsetError("", subjectContains("release").get(),
                                                                                          500, offset, &error);
        ASSERT_TRUE(result) << (error ? error->description() : "no error");
        counts.push_back(result->count());
        result->enumerateMailboxesAndRemoteIDsUsingBlock([&](const mail::MFMailboxUidRef& m, const std::vector<std::string>& ids) {
            EXPECT_TRUE(m->isEqual(*bulk));
            // The second member of insert's result is false when an earlier page already gave the
            // ID.
            for (auto& id : ids) EXPECT_TRUE(seen.insert(id).second) << "pages do not overlap";
        });
        offset = result->continueOffset();
        if (!offset) break;
        // Page 0 holds messages 700 to 1199, so its offset is kBulkBase + 42000. Page 1 holds 200
        // to 699 and ends at kBulkBase + 12000. Page 2 has the last 200 and no offset, so the loop
        // ends before this check.
        EXPECT_EQ(*offset, kBulkBase + int64_t(kBulkCount - 500 * (page + 1)) * 60) << "the oldest date of the page";
    }
    EXPECT_EQ(counts, (std::vector<uint64_t>{500, 500, 200}));
    EXPECT_EQ(seen.size(), kBulkCount);
}

// Pages start before the previous page's oldest date: matches received in
// the same second as the first one left out go to the next page with it,
// and a second holding more than a page goes whole into one.
TEST_F(SearchServerTest, MatchesOfTheSecondWhereAPageEndsAreNotLost) {
    // Five messages over three distinct times, with three sharing minute 1. A limit of 2 would cut
    // through that group whichever end the pages started from.
    fillBulk({0, 1, 1, 1, 2});
    auto store = library->storeForMailbox(*bulk);
    std::set<std::string> seen;
    std::optional<int64_t> offset;
    std::vector<uint64_t> counts;
    for (int page = 0; page < 5; ++page) {
        prim::Ref<prim::Error> error;
        auto result = store->storeSearchResultMatchingSearchTextCriterionLimitOffsetError("", subjectContains("release").get(),
                                                                                          2, offset, &error);
        ASSERT_TRUE(result) << (error ? error->description() : "no error");
        counts.push_back(result->count());
        result->enumerateMailboxesAndRemoteIDsUsingBlock([&](const mail::MFMailboxUidRef&, const std::vector<std::string>& ids) {
            for (auto& id : ids) EXPECT_TRUE(seen.insert(id).second) << "pages do not overlap";
        });
        offset = result->continueOffset();
        if (!offset) break;
    }
    // Page 1 would be minute 2 and one message of minute 1, but that minute is cut, so only minute
    // 2 stays. Page 2 takes all three of minute 1, although the limit is 2. Page 3 is minute 0.
    EXPECT_EQ(counts, (std::vector<uint64_t>{1, 3, 1}));
    EXPECT_EQ(seen.size(), 5u) << "every match on some page";
}

TEST_F(SearchServerTest, SearchTextWithIMAPSpecialsIsSearchedLiterally) {
    auto store = library->storeForMailbox(*inbox);
    // The first text holds a quote, a backslash, a literal's length marker and a line break
    // followed by a command. The second holds list and wildcard characters, and the third is UTF-8
    // outside ASCII.
    for (const std::string& text : {std::string("say \"hi\" \\ {5}\r\nA1 LOGOUT"), std::string("it's (NOT) *"),
                                   std::string("caf\xC3\xA9")}) {
        prim::Ref<prim::Error> error;
        auto result = store->storeSearchResultMatchingSearchTextCriterionLimitOffsetError(text, nullptr, 500, std::nullopt, &error);
        // A result, even an empty one, shows that the server accepted the command. A text that
        // broke the IMAP syntax would give an error here.
        ASSERT_TRUE(result) << text << ": " << (error ? error->description() : "no error");
        EXPECT_EQ(result->count(), 0u) << text;
    }
    prim::Ref<prim::Error> error;
    // Asks the same store once more. A LOGOUT read as a command of its own would have ended the
    // session, and two subjects with "lunch" show that searches still get proper answers.
    auto after = store->storeSearchResultMatchingSearchTextCriterionLimitOffsetError("", subjectContains("lunch").get(), 500,
                                                                                     std::nullopt, &error);
    ASSERT_TRUE(after) << "the session is still sound";
    EXPECT_EQ(after->count(), 2u);
}

TEST_F(SearchServerTest, AKilledServersPageErrorIsShownOnceUnlessSuppressed) {
    server->kill();
    for (bool suppress : {false, true}) {
        // The services object records across both rounds, so each round compares with the count it
        // started from.
        const size_t before = services->displayed();
        searchOver({bulk});
        auto context = releaseContext();
        // Without the local half, the error can come only from the server page.
        context->setShouldSkipLocalSearch(true);
        context->setShouldSuppressErrors(suppress);
        auto progress = source->searchForMessagesUsingSearchContext(context);
        ASSERT_TRUE(progress);
        // Both sources report to the same Heard, so the second round waits for a total of two
        // finishes. A failed page still lets the search finish.
        ASSERT_TRUE(testing::waitFor([&] { return heard.count(MiniMallSourceDidFinishSearch) == (suppress ? 2u : 1u); }, 60s));
        EXPECT_EQ(services->displayed() - before, suppress ? 0u : 1u) << "suppress " << suppress;
        if (!suppress) {
            // modes is read directly here, so its lock is taken by hand. displayed() takes the
            // same lock and must stay outside this block.
            std::lock_guard lock(services->mu);
            EXPECT_EQ(services->modes.back(), ErrorDisplayModeOnce);
        }
        source->searchManager()->waitUntilAllSearchesAreFinished();
    }
}

TEST_F(SearchServerTest, AStopBlockEndsTheSearchOnceAPageFoundResults) {
    fillBulk();
    std::vector<mail::MFMailboxUidRef> boxes;
    for (auto path : {"INBOX", "Archive", "Trash", "Projects", "Bulk"}) boxes.push_back(account->mailboxUidForPath(path));
    searchOver(boxes);
    std::atomic<int> asked{0};
    auto context = releaseContext();
    context->setShouldSkipLocalSearch(true);
    // The block captures a local variable by reference, so the test must wait for the searches to
    // end before it returns.
    context->setShouldStopSearching([&] {
        ++asked;
        return true;
    });
    auto progress = source->searchForMessagesUsingSearchContext(context);
    ASSERT_TRUE(progress);
    // Waits for the cancellation and not for a finish post, since a search stopped early never
    // sends one.
    ASSERT_TRUE(testing::waitFor([&] { return progress->isCancelled(); }, 120s));
    source->searchManager()->waitUntilAllSearchesAreFinished();
    EXPECT_TRUE(progress->didStopSearchingEarly());
    EXPECT_FALSE(progress->didTimeout());
    // Only a lower bound is checked: how often the block is asked depends on how the pages of the
    // five mailboxes fall.
    EXPECT_GE(asked.load(), 1);
    EXPECT_EQ(heard.count(MiniMallSourceDidFinishSearch), 0u) << "a stopped search is not reported finished";
}

class CountingDelegate : public SearchManagerDelegate {
public:
    void searchManagerFoundMessagesForSearchWithIdentifierShouldWait(SearchManager&, const SearchMessages& messages,
                                                                    const SearchIdentifier&, bool shouldWait) override {
        // Batches are told apart by shouldWait alone: those the manager does not wait for are
        // counted as server batches. The counters are atomic because the calls can come from
        // another thread than the test's.
        if (!shouldWait) serverBatches += 1;
        found += messages.size();
    }
    void searchManagerFinishedSearchWithIdentifier(SearchManager&, const SearchIdentifier&) override { finished += 1; }
    std::atomic<size_t> found{0}, serverBatches{0}, finished{0};
};

TEST_F(SearchServerTest, CancellingMidSearchStopsItsResults) {
    fillBulk();
    // The manager is used without a source around it, so the delegate sees each of its calls, with
    // no check of the identifier in between.
    auto manager = SearchManager::initWithLibraryPrimarySources(library, {MailboxSource::initWithMailbox(bulk, library)});
    auto delegate = std::make_shared<CountingDelegate>();
    manager->setDelegate(delegate);
    auto context = releaseContext();
    context->setShouldSkipLocalSearch(true);
    auto progress = manager->fullSearchUsingSearchContext(context->copy());
    ASSERT_TRUE(progress);
    // The page of 500 takes its time: the cancel comes while it runs.
    manager->cancelSearchWithIdentifier(progress->identifier());
    EXPECT_TRUE(progress->isCancelled());
    // Both waits are needed before the zeros below mean anything: the first lets the searches end,
    // the second lets the account's work run out, so a late batch would have arrived by now.
    manager->waitUntilAllSearchesAreFinished();
    account->waitForPendingWork();
    EXPECT_EQ(delegate->finished.load(), 0u);
    EXPECT_EQ(delegate->serverBatches.load(), 0u) << "the page under way is not handed on";
    EXPECT_EQ(manager->searchCount(), 0u);
    // SetUp never fetches this folder, so a message of it in the library could only have come from
    // the cancelled page.
    auto inBulk = mail::MFMessageCriterion::criterionForMailbox(*bulk);
    EXPECT_EQ(library->countMatchingCriterion(inBulk.get()), 0u) << "the page given up fetches and stores nothing more";
}

// A server that takes the connection and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which asks the system for a free one; getsockname below reads back the
        // one it chose.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        // Nothing calls accept. The system completes connections into the listen queue by itself,
        // so a client connects and then waits for a greeting that does not come.
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // Closing the listener resets the connections it never took.
    ~SilentServer() { close(); }
    // Can be called twice: the descriptor is set to -1 after the first time, so the destructor
    // does nothing when a test has already closed the server.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(SearchServerTest, ASilentServerTimesTheServerHalfOut) {
    SilentServer silent;
    auto quiet = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"},
                                            {mail::MailAccountHostname, "127.0.0.1"},
                                            {mail::MailAccountPortNumber, std::to_string(silent.port())},
                                            {mail::MailAccountSSLEnabled, "0"}});
    ASSERT_TRUE(quiet->setPassword("secret").ok());
    // The fixture's account is listed again because the call sets the whole list.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account, quiet}).ok());
    // The mailbox is named through the library because a server that sends nothing cannot be asked
    // for its list.
    auto quietInbox = library->mailboxUidForAccountPath(quiet->uniqueId(), "INBOX", mail::kMFMailboxTypeInbox);
    searchOver({quietInbox});
    auto context = releaseContext();
    context->setShouldSkipLocalSearch(true);
    context->setTimeoutDelay(1.0);
    auto progress = source->searchForMessagesUsingSearchContext(context);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(testing::waitFor([&] { return progress->isCancelled(); }, 30s));
    EXPECT_TRUE(progress->didTimeout());
    // Cancelled through its progress: the source hears no end and keeps the
    // search's identifier until the next context.
    EXPECT_TRUE(source->isSearching()) << "the time-out cancelled the search without a finish";
    // The progress reads cancelled before its cancellation handler has
    // cancelled the search itself; against a silent server the search ends
    // only through that, so the server's end below comes after the cancel.
    source->searchManager()->waitUntilAllSearchesAreFinished();
    silent.close();
    // TearDown waits only for the fixture's account, so this one is waited for here. Its work can
    // end once the close above has reset the connection.
    quiet->waitForPendingWork();
    EXPECT_EQ(heard.count(MiniMallSourceDidFinishSearch), 0u);
    EXPECT_EQ(services->displayed(), 0u) << "a page that ends after its search was cancelled reports nothing";
}

} // namespace
} // namespace tessel::quillon
