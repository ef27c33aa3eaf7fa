/*
 * Follows a message content loader from creation to its last callback and checks what its delegate
 * hears: the content, one call for each image loaded, then a single finish, or a lone fail.
 * Creating the loader starts the load, and callbacks come on the main thread, so tests pump the
 * main run loop until the recorder has seen an ending. The first fixture puts whole messages
 * straight into the local library. The second fetches from an IMAP server, where a message can
 * lack its body and the account's body loader has to download it. The loadedProtected flag tells
 * the two routes apart: true for a stored body, false for a downloaded one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "mail/app/model/message_body_loader.h"
#include "mail/app/services/watch/mf_bangle_message_content_loader.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/tests/watch_content_messages.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "platform/energyledger/energyledger.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// What a loader told its delegate, in order.
class Recorder final : public MFBangleServerMessageContentLoaderDelegate {
public:
    void messageContentLoaderReceivedMailContentForMessageLoadedProtected(const MFBangleServerMessageContentLoaderRef&,
                                                                          const banglemail::BGMKMessageContent& c,
                                                                          const banglemail::BGMKMessage& m,
                                                                          bool loadedProtected) override {
        std::lock_guard lock(mu);
        events.push_back("content");
        // Content and message are copied, since the references are only known to hold during the
        // call.
        content = c;
        message = m;
        // Content and image calls each add a flag while finish and fail add none, so a list of
        // exactly one true also proves that no image was delivered.
        flags.push_back(loadedProtected);
        // Once false it stays false, so one callback on another thread is enough to fail the check
        // at the end.
        onMain = onMain && runloop::RunLoop::isMainThread();
    }
    void messageContentLoaderReceivedImageAttachmentContentIdLoadedProtected(const MFBangleServerMessageContentLoaderRef&,
                                                                            const banglemail::BGMKImage& image,
                                                                            const std::string& contentId,
                                                                            bool loadedProtected) override {
        std::lock_guard lock(mu);
        // The content id is part of the event text, so a test can tell which image came without
        // relying on the order of images.
        events.push_back("image " + contentId);
        images.push_back(image);
        flags.push_back(loadedProtected);
        onMain = onMain && runloop::RunLoop::isMainThread();
    }
    void messageContentLoaderDidFinishLoading(const MFBangleServerMessageContentLoaderRef&) override {
        std::lock_guard lock(mu);
        events.push_back("finish");
        onMain = onMain && runloop::RunLoop::isMainThread();
    }
    void messageContentLoaderDidFailLoadingContent(const MFBangleServerMessageContentLoaderRef&) override {
        std::lock_guard lock(mu);
        events.push_back("fail");
        onMain = onMain && runloop::RunLoop::isMainThread();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu);
        return events;
    }
    // Either ending counts, so a load that fails unexpectedly ends the wait at once and shows up
    // in the event list instead of using up the time limit. Only the last event is looked at; an
    // event after the finish would make this false again.
    bool ended() {
        std::lock_guard lock(mu);
        return !events.empty() && (events.back() == "finish" || events.back() == "fail");
    }

    // Guards the fields below it. Tests read content, images and flags directly without the lock,
    // but only after ended() was true, which relies on nothing following the finish or fail.
    std::mutex mu;
    std::vector<std::string> events;
    std::optional<banglemail::BGMKMessageContent> content;
    banglemail::BGMKMessage message;
    std::vector<banglemail::BGMKImage> images;
    std::vector<bool> flags;
    bool onMain = true;
};

// Keeps the main loop turning while it waits, since the loader's callbacks need that loop; simply
// blocking here would hold them up. Gives false when 60 seconds pass first, so callers assert the
// result.
bool runMainUntil(const std::function<bool()>& condition) {
    return runloop::RunLoop::main().runUntil(condition, 60s);
}

// Runs the main queue until what was queued on it before has run.
void drainMain() {
    // The queued block shares ownership of the flag, so it can still run without touching a dead
    // local if the wait below gives up first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    dispatch::Queue::main()->async([done] { done->store(true); });
    ASSERT_TRUE(runMainUntil([&] { return done->load(); }));
}

std::string textOf(const banglemail::BGMKMessageContent& content) {
    // Missing text and an archive that cannot be read give different markers, so a failed
    // comparison shows which of the two happened.
    if (!content.textData) return "(none)";
    auto text = banglemail::BGMKUnarchiveAttributedString(*content.textData);
    return text ? text->text : "(bad archive)";
}

// A screen 50 points wide at 2 pixels a point, so images may be at most 100 pixels wide.
const banglemail::BGMKPairedDeviceInfo kWatch{50, 2};

class WatchContentLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        MessageBodyLoader::resetForTesting();
        watchtest::setAccounts({"A1"});
        library = mail::MFMailMessageLibrary::defaultInstance();
        inbox = library->mailboxUidForAccountPath("A1", "INBOX", mail::kMFMailboxTypeInbox);
        recorder = std::make_shared<Recorder>();
    }
    void TearDown() override {
        MessageBodyLoader::resetForTesting();
        watchtest::forgetAccounts();
    }
    std::string store(const std::string& rfc822) {
        // Static, so the remote ids r1, r2 and so on keep counting across the tests of one process
        // and do not repeat.
        static int serial = 0;
        auto added = library->addMessages(
            {mail::MFMessageImport{{rfc822.begin(), rfc822.end()}, "r" + std::to_string(++serial), 0, std::nullopt}}, *inbox);
        // A function that returns a value cannot use ASSERT_TRUE, so the failure is recorded here
        // and an empty id is returned.
        EXPECT_TRUE(added.ok() && !added.value().empty());
        return added.ok() && !added.value().empty() ? bangleMessageId(*added.value().front()) : std::string();
    }
    // Starts a load at once and reports to whichever recorder is current at the time of the call.
    // The caller keeps the returned loader until the load has ended.
    MFBangleServerMessageContentLoaderRef load(const std::string& id, bool highPriority = false) {
        return MFBangleServerMessageContentLoader::initWithMessageIdHighPriorityPairedDeviceInfoDelegate(id, highPriority,
                                                                                                         kWatch, recorder);
    }

    std::shared_ptr<mail::MFMailMessageLibrary> library;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(WatchContentLoaderTest, AStoredBodyIsParsedWithoutTheBodyLoaderAndSaysLoadedProtected) {
    const std::string id = store(watchtest::plainMessage("stored", "Hello watch."));
    auto loader = load(id);
    ASSERT_TRUE(runMainUntil([&] { return recorder->ended(); }));
    // A message with no images goes straight from content to finish. The single true flag shows
    // the stored route, and the loader is checked below for not having queued a download.
    EXPECT_EQ(recorder->seen(), (std::vector<std::string>{"content", "finish"}));
    EXPECT_EQ(recorder->flags, std::vector<bool>{true});
    EXPECT_TRUE(recorder->onMain);
    ASSERT_TRUE(recorder->content);
    EXPECT_EQ(recorder->content->messageId, id);
    EXPECT_EQ(textOf(*recorder->content), "Hello watch.");
    EXPECT_TRUE(recorder->content->mainAlternativeValid);
    EXPECT_EQ(recorder->content->hasTextData, std::optional<bool>(true));
    ASSERT_TRUE(recorder->content->htmlContentData) << "the page of the message as the application renders it";
    EXPECT_NE(std::string(recorder->content->htmlContentData->begin(), recorder->content->htmlContentData->end())
                  .find("Hello watch."),
              std::string::npos);
    EXPECT_EQ(recorder->message.messageId, id);
    EXPECT_EQ(recorder->message.preview, std::optional<std::string>("Hello watch."));
    EXPECT_FALSE(loader->isContentQueuedForDownload());
}

TEST_F(WatchContentLoaderTest, InlineImagesArriveScaledOnePerImageThenOneFinish) {
    // Allows two images for a message that has three. The budgets belong to the process, so the
    // defaults are put back at the end of the test.
    ASSERT_TRUE(banglemail::BGMKSetContentBudgets(1000, 2));
    // The ledger may already hold entries from other loads, so only the growth is checked.
    const size_t before = energyledger::readEvents().size();
    const std::string id = store(watchtest::relatedMessage("pictures", {"a@x", "b@x", "c@x"}));
    auto loader = load(id, true);
    ASSERT_TRUE(runMainUntil([&] { return recorder->ended(); }));
    auto events = recorder->seen();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.front(), "content");
    // Compared as a set, because the two images may arrive in either order; content first and
    // finish last are fixed.
    EXPECT_EQ((std::set<std::string>{events[1], events[2]}), (std::set<std::string>{"image a@x", "image b@x"}))
        << "two images within the budget";
    EXPECT_EQ(events.back(), "finish");
    for (const auto& image : recorder->images) {
        EXPECT_EQ(image.pixelWidth, 100u) << "50 points at 2 pixels each";
        // The picture is 400 x 20, so a width of 100 gives a height of 20 x 100 / 400 = 5.
        EXPECT_EQ(image.pixelHeight, 5u);
    }
    ASSERT_TRUE(recorder->content && recorder->content->attachments);
    EXPECT_EQ(recorder->content->attachments->size(), 3u);
    // The third image is over the budget: it stays in the list of attachments but is marked as not
    // to be shown straight away, and no image event came for it.
    EXPECT_EQ(recorder->content->attachments->at(2).renderOnClient, std::optional<bool>(false));
    auto ledger = energyledger::readEvents();
    ASSERT_EQ(ledger.size(), before + 2);
    EXPECT_EQ(ledger.back().name, "BangleServer");
    EXPECT_TRUE(ledger.back().payload->getInt("downloadedImageSize").value_or(0) > 0);
    ASSERT_TRUE(banglemail::BGMKSetContentBudgets(banglemail::kBGMKDefaultMaxContentTextLength,
                                                  banglemail::kBGMKDefaultMaxImageAttachmentsToSync));
}

TEST_F(WatchContentLoaderTest, AMessageThatIsNotThereOrNotAWatchIdFails) {
    const std::string real = store(watchtest::plainMessage("real", "Here."));
    // Three ways to miss: text that is no URL, a URL naming an unknown place, and a stored
    // message's id with its last character changed to 9.
    for (const std::string& id : {std::string("not a url"), std::string("x-corvex-message://nowhere/1"),
                                  real.substr(0, real.size() - 1) + "9"}) {
        SCOPED_TRACE(id);
        // Events pile up in a recorder, so each id gets a fresh one, and load() picks up the
        // replacement.
        recorder = std::make_shared<Recorder>();
        auto loader = load(id);
        ASSERT_TRUE(runMainUntil([&] { return recorder->ended(); }));
        EXPECT_EQ(recorder->seen(), std::vector<std::string>{"fail"});
    }
}

TEST_F(WatchContentLoaderTest, ACancelledLoadTellsTheFormerDelegateNothing) {
    const std::string id = store(watchtest::relatedMessage("cancelled", {"a@x", "b@x"}));
    auto loader = load(id);
    loader->cancel();
    // First the loader's operations have to end, then the main queue is drained. Callbacks queued
    // before the cancel would have run by then, so an empty list means they were really held back
    // and not just late.
    ASSERT_TRUE(runMainUntil([&] { return loader->monitoredOperationCount() == 0; }));
    drainMain();
    EXPECT_TRUE(recorder->seen().empty());
}

TEST_F(WatchContentLoaderTest, ItAsksTheBodyLoaderForTheSummaryAtItsPriority) {
    auto loader = load("not a url");
    struct Case {
        int64_t type;
        bool wants;
    };
    // Of the three types tried, the loader asks only for type 0.
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, false}}) EXPECT_EQ(loader->wantsContentsOfType(c.type), c.wants);
    EXPECT_EQ(loader->priority(), 0);
    const double first = loader->ordering();
    EXPECT_GT(first, 1.6e9);
    loader->setHighPriority(true);
    EXPECT_TRUE(loader->highPriority());
    // Raising the priority moves it from 0 to 101. The ordering value may stay the same or grow
    // but must not fall, so it is compared with >= and not for equality.
    EXPECT_EQ(loader->priority(), 101);
    EXPECT_GE(loader->ordering(), first);
    // The id is no URL, so this load fails by itself; waiting for that keeps its callback from
    // arriving after the test has ended.
    ASSERT_TRUE(runMainUntil([&] { return recorder->ended(); }));
}

// Real messages from a local IMAP server: one fetched whole, one fetched
// without its body, which the account's body loader then downloads.
class WatchContentLoaderServerTest : public mail::testing::EmptyServerTest {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        MessageBodyLoader::resetForTesting();
        // The network is declared available before the base class sets up its server and account,
        // which the tests then fetch through.
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        mail::testing::EmptyServerTest::SetUp();
        // A fatal assertion inside the base SetUp returns only from that function, so without this
        // check the next line could use an account that was never made.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    }
    void TearDown() override {
        MessageBodyLoader::resetForTesting();
        // The account is null when SetUp failed early. Otherwise its work is finished before the
        // accounts are forgotten.
        if (account) account->waitForPendingWork();
        watchtest::forgetAccounts();
    }
};

TEST_F(WatchContentLoaderServerTest, MessagesFromTheServerLoadWholeOrThroughTheBodyLoader) {
    server->addMessage("INBOX", watchtest::relatedMessage("whole", {"w@x"}, watchtest::kSmallPNG));
    // Fetched with its body before the second message is added, so the two fetches leave one whole
    // message and one without a body.
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox, /*withoutBodies*/ false).ok());
    server->addMessage("INBOX", watchtest::alternativeMessage("later", "Sent as plain.",
                                                                   "Content-Type: text/html; charset=utf-8\r\n\r\n"
                                                                   "<p>Downloaded <i>later</i>.</p>"));
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox, /*withoutBodies*/ true).ok());
    // The two messages are looked up by remote ids 1 and 2, in the order in which they were added
    // to the server.
    auto whole = account->library()->messageWithRemoteID("1", *inbox);
    auto later = account->library()->messageWithRemoteID("2", *inbox);
    ASSERT_TRUE(whole && later);
    // If the body were already here, the second case would take the stored route and never involve
    // the body loader.
    ASSERT_FALSE(later->isMessageContentsLocallyAvailable());

    struct Case {
        mail::MFLibraryMessageRef message;
        std::vector<std::string> events;
        std::string text;
        bool loadedProtected;
    };
    // The three bytes EF BF BC are U+FFFC, the character that marks an image's place in the text.
    // The second message has a plain side too, but the expected text comes from its HTML side.
    const Case cases[] = {{whole, {"content", "image w@x", "finish"}, "Look at these.\n\xEF\xBF\xBC", true},
                          {later, {"content", "finish"}, "Downloaded later.", false}};
    for (const auto& c : cases) {
        const std::string id = bangleMessageId(*c.message);
        SCOPED_TRACE(id);
        auto recorder = std::make_shared<Recorder>();
        auto loader = MFBangleServerMessageContentLoader::initWithMessageIdHighPriorityPairedDeviceInfoDelegate(
            id, false, kWatch, recorder);
        ASSERT_TRUE(runMainUntil([&] { return recorder->ended(); }));
        EXPECT_EQ(recorder->seen(), c.events);
        ASSERT_TRUE(recorder->content);
        EXPECT_EQ(textOf(*recorder->content), c.text);
        for (bool flag : recorder->flags) EXPECT_EQ(flag, c.loadedProtected);
        EXPECT_EQ(recorder->message.subject, c.message->subject());
    }
    // Looked up again by library id, so that the check sees what the library holds now and not the
    // object fetched before the download.
    auto fresh = account->library()->messageWithLibraryID(later->libraryID());
    EXPECT_TRUE(fresh && fresh->isMessageContentsLocallyAvailable()) << "the body loader stored the body";
}

// A request waiting at the body loader takes a raised priority there
// without being dropped, and loads once the loader may fetch again.
TEST_F(WatchContentLoaderServerTest, RaisingAQueuedRequestKeepsItAtTheBodyLoader) {
    server->addMessage("INBOX", watchtest::plainMessage("queued", "Waited for the network."));
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox, /*withoutBodies*/ true).ok());
    auto message = account->library()->messageWithRemoteID("1", *inbox);
    ASSERT_TRUE(message);
    auto bodyLoader = MessageBodyLoader::loaderForAccount(account);
    ASSERT_TRUE(bodyLoader);
    // Done before the loader is made, so the request has to wait at the body loader; otherwise it
    // could finish before its priority is raised.
    bodyLoader->disableNetworkFetching();
    auto recorder = std::make_shared<Recorder>();
    auto loader = MFBangleServerMessageContentLoader::initWithMessageIdHighPriorityPairedDeviceInfoDelegate(
        bangleMessageId(*message), false, kWatch, recorder);
    // The loader marks the request queued before it hands it to the body
    // loader (an answer may come at once and clear the mark), so the
    // request is there only a moment later.
    ASSERT_TRUE(runMainUntil([&] { return loader->isContentQueuedForDownload() && bodyLoader->clientCount() == 1; }))
        << "queued " << loader->isContentQueuedForDownload() << ", clients " << bodyLoader->clientCount();
    const double before = loader->ordering();
    loader->setHighPriority(true);
    EXPECT_EQ(loader->priority(), 101);
    EXPECT_GE(loader->ordering(), before);
    EXPECT_EQ(bodyLoader->clientCount(), 1u) << "taken out and put back";
    // Raising the priority must not look like an ending: no content, finish or fail reaches the
    // delegate while the request waits.
    EXPECT_TRUE(recorder->seen().empty());
    bodyLoader->enableNetworkFetching();
    ASSERT_TRUE(runMainUntil([&] { return recorder->ended(); }));
    EXPECT_EQ(recorder->seen(), (std::vector<std::string>{"content", "finish"}));
    ASSERT_TRUE(recorder->content);
    EXPECT_EQ(textOf(*recorder->content), "Waited for the network.");
    // One false flag: the body was downloaded once, and raising the priority did not deliver it a
    // second time.
    EXPECT_EQ(recorder->flags, std::vector<bool>{false});
}

} // namespace
} // namespace tessel::quillon
