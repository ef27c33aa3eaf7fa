// The message list's sources and state: which sources the mailboxes become,
// when they are kept, the kind of mailbox derived from them, the title, the
// pull-to-refresh state, the status bar hook, the outbox delivery queue and
// the change manager's errors.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/content/mf_message_loading_context_retry_middleware.h"
#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/tests/test_app_services.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

class MessageListSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // The list makes its sources over the default library.
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        // The library lasts the whole run: each case's mailboxes are an
        // account of its own, without the messages of earlier cases.
        static int cases = 0;
        account = "list-sources-" + std::to_string(++cases);
        inbox = mailbox("INBOX", mail::kMFMailboxTypeInbox);
        archive = mailbox("Archive", mail::kMFMailboxTypeArchive);
        list = MailboxContentViewController::init();
    }

    mail::MFMailboxUidRef mailbox(const std::string& path, int type) {
        return library->mailboxUidForAccountPath(account, path, type);
    }

    void add(const mail::MFMailboxUidRef& into, const std::string& subject, const std::string& id) {
        std::string m = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: " + subject +
                        "\r\nDate: Mon, 01 Jun 2026 09:00:00 +0000\r\nMessage-ID: <" + id +
                        ">\r\nContent-Type: text/plain\r\n\r\nHi.\r\n";
        auto added = library->addMessages({mail::MFMessageImport{{m.begin(), m.end()}, {}, 0, std::nullopt}}, *into);
        ASSERT_TRUE(added.ok());
    }

    bool rowsBecome(int64_t rows) {
        return runloop::RunLoop::main().runUntil([&] { return list->tableView()->numberOfRowsInSection(0) == rows; }, 5s);
    }

    std::string account;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, archive;
    MailboxContentViewControllerRef list;
};

// Each flag after a list of one mailbox of a type; outgoing, drafts and
// search collect over the sources, the others follow the last one added.
TEST_F(MessageListSourcesTest, MailboxKindFlagsFollowTheSourceTypes) {
    struct Case {
        const char* path;
        int type;
        bool outbox, trash, archive, inbox, drafts, outgoing, editable;
    } cases[] = {
        {"INBOX", mail::kMFMailboxTypeInbox, false, false, false, true, false, false, false},
        {"Trash", mail::kMFMailboxTypeTrash, false, true, false, false, false, false, false},
        {"Archive", mail::kMFMailboxTypeArchive, false, false, true, false, false, false, false},
        {"Drafts", mail::kMFMailboxTypeDrafts, false, false, false, false, true, false, true},
        {"Outbox", mail::kMFMailboxTypeOutbox, true, false, false, false, false, true, true},
        {"LocalOutbox", 106, true, false, false, false, false, true, true},
        {"Work", mail::kMFMailboxTypeOrdinary, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        list->setMailboxes({mailbox(c.path, c.type)});
        EXPECT_EQ(list->isOutbox(), c.outbox);
        EXPECT_EQ(list->isTrashMailbox(), c.trash);
        EXPECT_EQ(list->isArchiveMailbox(), c.archive);
        EXPECT_EQ(list->isInbox(), c.inbox);
        EXPECT_EQ(list->isDraftsMailbox(), c.drafts);
        EXPECT_EQ(list->isOutgoingMailbox(), c.outgoing);
        EXPECT_EQ(list->isEditableMailbox(), c.editable);
        EXPECT_TRUE(list->anySourceSupportsSearch());
    }

    // Emptied after the outbox: only the collected flags are cleared.
    list->setMailboxes({mailbox("Outbox", mail::kMFMailboxTypeOutbox)});
    list->setMailboxes({});
    EXPECT_TRUE(list->sources().empty());
    EXPECT_TRUE(list->isOutbox());
    EXPECT_TRUE(list->isEditableMailbox());
    EXPECT_FALSE(list->isOutgoingMailbox());
    EXPECT_FALSE(list->anySourceSupportsSearch());

    // Drafts then inbox in one list: still a drafts list, but not editable
    // for the inbox's sake alone.
    list->setMailboxes({mailbox("Drafts", mail::kMFMailboxTypeDrafts), inbox});
    EXPECT_TRUE(list->isDraftsMailbox());
    EXPECT_TRUE(list->isInbox());
    EXPECT_TRUE(list->isEditableMailbox());
}

TEST_F(MessageListSourcesTest, SameMailboxesKeepTheSourcesAndOthersRebuildFromTheTop) {
    list->loadViewIfNeeded();
    list->setMailboxes({inbox, archive});
    auto first = list->sources();
    ASSERT_EQ(first.size(), 2u);
    list->tableView()->setContentOffset({0, 120});

    // Another order of the same mailboxes: the same sources, the same place.
    list->setMailboxes({archive, inbox});
    EXPECT_EQ(list->sources(), first);
    EXPECT_EQ(list->tableView()->contentOffset().y, 120);

    // Another source type: smart-mailbox sources over the same mailboxes.
    list->setMailboxesSourceType({archive, inbox}, kMailboxContentSourceTypeFlagged);
    auto flagged = list->sources();
    ASSERT_EQ(flagged.size(), 2u);
    EXPECT_NE(flagged, first);
    EXPECT_EQ(list->sourceType(), kMailboxContentSourceTypeFlagged);
    for (const auto& source : flagged) EXPECT_TRUE(std::dynamic_pointer_cast<CriterionSource>(source));
    EXPECT_EQ(list->tableView()->contentOffset().y, 0);

    // A reset asked for (the list left the screen) rebuilds once.
    list->tableView()->setContentOffset({0, 80});
    list->setShouldResetSources(true);
    list->setMailboxesSourceType({archive, inbox}, kMailboxContentSourceTypeFlagged);
    EXPECT_NE(list->sources(), flagged);
    EXPECT_FALSE(list->shouldResetSources());
    EXPECT_EQ(list->tableView()->contentOffset().y, 0);
    auto again = list->sources();
    list->setMailboxesSourceType({archive, inbox}, kMailboxContentSourceTypeFlagged);
    EXPECT_EQ(list->sources(), again);

    // One mailbox fewer is another list.
    list->setMailboxesSourceType({inbox}, kMailboxContentSourceTypeFlagged);
    EXPECT_EQ(list->sources().size(), 1u);
    EXPECT_EQ(list->addingSourcesCount(), 0);
}

TEST_F(MessageListSourcesTest, SourcesAreAddedOnlyInsideAnAdditionAndOnce) {
    auto source = std::make_shared<MailboxSource>(library, inbox);
    list->_addSource(source);
    EXPECT_TRUE(list->sources().empty());

    list->_beginAddingSources();
    list->_beginAddingSources();
    list->_addSource(source);
    list->_addSource(source);
    list->_endAddingSources();
    EXPECT_EQ(list->addingSourcesCount(), 1);
    list->_endAddingSources();
    EXPECT_EQ(list->addingSourcesCount(), 0);
    EXPECT_EQ(list->sources().size(), 1u);
    EXPECT_TRUE(list->isInbox());

    // Removing them gives the model a fresh per-list record.
    auto context = list->mallContext();
    list->_removeAllSources();
    EXPECT_TRUE(list->sources().empty());
    EXPECT_NE(list->mallContext(), context);
    EXPECT_EQ(list->mall()->context(), list->mallContext());
}

TEST_F(MessageListSourcesTest, TitleComesFromTheModelElseTheMailboxListsName) {
    list->loadViewIfNeeded();
    list->setMailboxesTitle({}, "Mailboxes");
    EXPECT_EQ(list->title(), "Mailboxes");
    EXPECT_EQ(list->searchPlaceholder(), "Search");

    list->setMailboxesTitle({inbox}, "Fallback");
    std::string modelTitle = list->mall()->titleWithUnreadCountOptions(0, 0);
    EXPECT_EQ(list->title(), modelTitle.empty() ? "Fallback" : modelTitle);

    list->setSourceType(kMailboxContentSourceTypeFlagged);
    EXPECT_EQ(list->_subtitleFormat(), "%lu Flagged");
    list->setSourceType(0);
    EXPECT_EQ(list->_subtitleFormat(), "%lu Unread");
    list->setMailboxes({mailbox("Drafts", mail::kMFMailboxTypeDrafts)});
    EXPECT_EQ(list->_subtitleFormat(), "%lu Drafts");
}

TEST_F(MessageListSourcesTest, RefreshingStartsOnlyFromAPullAndEndsWhenTheBarIsNotBusy) {
    list->loadViewIfNeeded();
    list->setMailboxes({inbox});
    list->setIsRefreshing(true);
    EXPECT_FALSE(list->isRefreshing());

    list->pulledToRefresh();
    EXPECT_TRUE(list->isRefreshing());
    // Checked again shortly after the pull; nothing is fetching here.
    ASSERT_NE(MailStatusBar::sharedStatusBar()->state(), kMailStatusBarStateActivity);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->isRefreshing(); }, 5s));
}

TEST_F(MessageListSourcesTest, PullingTheOutboxSendsItsQueueInsteadOfFetching) {
    list->loadViewIfNeeded();
    list->setMailboxes({mailbox("Outbox", mail::kMFMailboxTypeOutbox)});
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    queue->suspend();
    // A pass runs only for a waiting message of an account the user has;
    // it is "sent" by a transport of the test's own.
    auto previous = mail::MailAccount::mailAccounts();
    auto accounts = previous;
    accounts.push_back(mail::IMAPAccount::create({{mail::MFMailAccountUsername, "me"},
                                                  {mail::MailAccountHostname, "127.0.0.1"},
                                                  {mail::MailAccountEmailAddresses, "me@example.com"}}));
    ASSERT_TRUE(mail::MailAccount::setMailAccounts(accounts).ok());
    queue->setTransport([](const mail::MFLibraryMessageRef&) {
        mail::MFDeliveryResult sent;
        sent.status = mail::kMFDeliveryStatusDelivered;
        return sent;
    });
    std::string waiting = "From: me@example.com\r\nTo: you@example.org\r\nSubject: waiting\r\n\r\nbody\r\n";
    ASSERT_TRUE(queue->append(std::vector<uint8_t>(waiting.begin(), waiting.end())));
    list->setEditingAnimated(true, false);
    bool finished = false;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMFDeliveryQueueProcessingFinishedNotification, nullptr, dispatch::Queue::main(),
        [&](const gnd::GndNotification&) { finished = true; });

    list->pulledToRefresh();
    EXPECT_TRUE(list->isRefreshing());
    // The pass over the outbox ran: the list left edit mode while it went,
    // and held the queue again once it was done.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return finished && !list->isEditing(); }, 5s));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return queue->isSuspended(); }, 5s));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    queue->waitUntilIdle();
    queue->setTransport(nullptr);
    (void)mail::MailAccount::setMailAccounts(previous);
}

TEST_F(MessageListSourcesTest, AFetchOfAShownMailboxTakesItsSourcesCompaction) {
    list->setMailboxes({inbox});
    auto shown = AutoFetchRequestPrivate::initRequestForMailboxUid(inbox);
    shown->setRemoteIDToPreserve("17");
    list->willPerformVisibleStoreFetch(shown);
    EXPECT_EQ(shown->shouldCompact(), list->sources().front()->shouldCompactOnFetch());
    // No message of the mailbox is shown: no uid to keep.
    EXPECT_FALSE(shown->remoteIDToPreserve().has_value());

    // A mailbox the list does not show is left as it was.
    auto other = AutoFetchRequestPrivate::initRequestForMailboxUid(archive);
    other->setRemoteIDToPreserve("17");
    other->setDisplayErrors(true);
    other->setShouldCompact(!list->sources().front()->shouldCompactOnFetch());
    bool compact = other->shouldCompact();
    list->willPerformVisibleStoreFetch(other);
    EXPECT_EQ(other->remoteIDToPreserve(), "17");
    EXPECT_EQ(other->shouldCompact(), compact);
    EXPECT_TRUE(other->displayErrors());
}

// Fetch dates as the metadata store would keep them, in memory.
class RecordingFetchDates final : public MailFetchBookkeeping {
public:
    void setFetchDateForSource(const prim::Ref<prim::Date>& date, const std::string& source) override {
        std::lock_guard<std::mutex> g(mutex_);
        dates_.emplace_back(source, date);
    }
    void touchLastLoadOlder() override {}
    prim::Ref<prim::Date> lastLoadOlder() override { return nullptr; }
    void searchedServer() override {}
    prim::Ref<prim::Date> searchedServerDate() override { return nullptr; }
    std::vector<std::pair<std::string, prim::Ref<prim::Date>>> dates() {
        std::lock_guard<std::mutex> g(mutex_);
        return dates_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, prim::Ref<prim::Date>>> dates_;
};

// A sync that found nothing new still counts as a fetch of the source that
// shows the mailbox, whatever thread the engine posts from.
TEST_F(MessageListSourcesTest, AMailboxUpdatedWithNoChangesSetsTheFetchDateOfItsSource) {
    auto dates = std::make_shared<RecordingFetchDates>();
    ScopedTestAppServices services(dates);
    list->setMailboxes({inbox, archive});
    std::string archiveSource;
    for (const auto& source : list->sources())
        if (source->representsMailboxID(archive->mailboxID())) archiveSource = source->uniqueIDForStorage();
    ASSERT_FALSE(archiveSource.empty());

    // A mailbox the list does not show leaves the dates alone.
    auto other = mailbox("Other", mail::kMFMailboxTypeOrdinary);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(mail::MailboxUpdatedWithNoChanges, other.get());

    auto before = prim::Date::now();
    std::thread poster([&] {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(mail::MailboxUpdatedWithNoChanges, archive.get());
    });
    poster.join();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !dates->dates().empty(); }, 5s));
    auto recorded = dates->dates();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].first, archiveSource);
    ASSERT_TRUE(recorded[0].second);
    EXPECT_GE(recorded[0].second->secondsSinceReferenceDate(), before->secondsSinceReferenceDate());
}

// A visible fetch as the fetch controller hands it over, with its monitor.
class VisibleFetch final : public AFCVisibleMailboxFetch {
public:
    VisibleFetch(mail::MFMailboxUidRef mailbox, bool grows) : mailbox_(std::move(mailbox)), grows_(grows) {}
    std::shared_ptr<mail::MFActivityMonitor> monitor() const override { return monitor_; }
    const mail::MFMailboxUidRef& mailbox() const override { return mailbox_; }
    bool willGrowFetchWindow() const override { return grows_; }
    void setShouldCompact(bool) override {}
    void setRemoteIDToPreserve(std::optional<std::string>) override {}
    void setDisplayErrors(bool) override {}
    std::shared_ptr<mail::MFActivityMonitor> monitor_ = mail::MFActivityMonitor::create();

private:
    mail::MFMailboxUidRef mailbox_;
    bool grows_;
};

TEST_F(MessageListSourcesTest, AFetchOfAShownMailboxBecomesTheListsFetchUntilItEnds) {
    list->setMailboxes({inbox});
    auto mall = list->mall();
    ASSERT_FALSE(mall->fetchActivity());
    auto growing = std::make_shared<VisibleFetch>(inbox, true);
    list->willPerformVisibleStoreFetch(growing);
    EXPECT_EQ(mall->fetchActivity(), growing->monitor_) << "the list shows its progress";
    EXPECT_TRUE(mall->isGrowingFetchWindowForAnySource());

    // Another fetch while one runs is not taken over; one of a mailbox the
    // list does not show is not tracked at all.
    auto second = std::make_shared<VisibleFetch>(inbox, false);
    list->willPerformVisibleStoreFetch(second);
    list->willPerformVisibleStoreFetch(std::make_shared<VisibleFetch>(archive, true));
    EXPECT_EQ(mall->fetchActivity(), growing->monitor_);

    gnd::GndNotificationCenter::defaultCenter().postNotificationName("MonitoredActivityEnded", growing->monitor_.get());
    EXPECT_FALSE(mall->fetchActivity());
    EXPECT_FALSE(mall->isGrowingFetchWindowForAnySource());
}

TEST_F(MessageListSourcesTest, TheStatusBarShowsTheListsMailboxesAndOnlyTheOutboxForTheOutbox) {
    auto bar = MailStatusBar::sharedStatusBar();
    list->setMailboxes({inbox, archive});
    list->_updateStatusBarWithOurSources();
    EXPECT_EQ(bar->delegate().get(), static_cast<MailStatusBarDelegate*>(list.get()));
    EXPECT_EQ(bar->visibleMailboxes().size(), 2u);

    auto outbox = mailbox("Outbox", mail::kMFMailboxTypeOutbox);
    list->setMailboxes({outbox});
    list->_updateStatusBarWithOurSources();
    auto visible = bar->visibleMailboxes();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0]->mailboxID(), outbox->mailboxID());

    // A list that went away no longer answers for the bar.
    list.reset();
    EXPECT_FALSE(bar->delegate());
}

TEST_F(MessageListSourcesTest, DeliveryStartingLeavesEditModeOnlyInTheOutbox) {
    list->loadViewIfNeeded();
    struct Case {
        const char* path;
        int type;
        bool editingAfter;
    } cases[] = {
        {"INBOX", mail::kMFMailboxTypeInbox, true},
        {"Outbox", mail::kMFMailboxTypeOutbox, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        list->setMailboxes({mailbox(c.path, c.type)});
        list->setEditingAnimated(true, false);
        // Posted from the delivery queue's own thread.
        std::thread poster([] {
            gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFDeliveryQueueProcessingStartedNotification);
        });
        poster.join();
        runloop::RunLoop::main().runUntil([&] { return !list->isEditing(); }, c.editingAfter ? 200ms : 5s);
        EXPECT_EQ(list->isEditing(), c.editingAfter);
        list->setEditingAnimated(false, false);
    }
}

// The Edit button is off while the outbox sends and on again once it is done.
TEST_F(MessageListSourcesTest, TheOutboxsEditButtonComesBackWhenTheQueueStopsSending) {
    auto outbox = mailbox("Outbox", mail::kMFMailboxTypeOutbox);
    add(outbox, "Waiting", "w@x");
    list->loadViewIfNeeded();
    list->setMailboxes({outbox});
    ASSERT_TRUE(rowsBecome(1));
    list->updateBarButtons();
    auto edit = list->multiEditButtonItem();
    ASSERT_TRUE(edit->isEnabled());

    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.postNotificationName(kMFDeliveryQueueProcessingStartedNotification);
    list->updateBarButtons();
    EXPECT_FALSE(edit->isEnabled());
    // Posted from the delivery queue's own thread.
    std::thread poster([&] { center.postNotificationName(kMFDeliveryQueueProcessingFinishedNotification); });
    poster.join();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return edit->isEnabled(); }, 5s));
}

// A body that loaded on a retry has its row read its preview again; a reload of a message the list does not show changes nothing.
TEST_F(MessageListSourcesTest, AMessageReloadedOnARetryRereadsItsRowsSummary) {
    add(inbox, "One", "1@x");
    list->loadViewIfNeeded();
    list->setMailboxes({inbox});
    ASSERT_TRUE(rowsBecome(1));
    list->tableView()->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(list->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    auto message = cell->message();
    ASSERT_TRUE(message);
    const std::string stale = "A preview from before the retry";
    message->setSummary(stale);

    auto post = [](const mail::MFMailMessageRef& reloaded) {
        auto context = std::make_shared<compose::MFMessageLoadingContext>(reloaded);
        auto middleware = MFMessageLoadingContextRetryMiddleware::initWithLoadingContextHandler(context, nullptr);
        auto info = prim::Dictionary::make();
        info->set(MFMessageLoadingContextRetryAttemptsKey, prim::Number::fromUInt(1));
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            MFMessageLoadingContextRetryMiddlewareDidReloadMessageNotification, middleware.get(), info);
    };
    std::string other = "From: Bo <bo@example.com>\r\nSubject: Elsewhere\r\n\r\nNot listed.\r\n";
    post(mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(other.begin(), other.end())));
    EXPECT_EQ(message->summary(), stale);

    // The row drops what it knew and asks the body loader again.
    post(message);
    EXPECT_NE(message->summary(), stale);
    EXPECT_NE(cell->summary(), stale);
}

// A fetch over a slow link is followed until its connection is up; one
// over a fast link is not followed at all.
TEST_F(MessageListSourcesTest, AFetchOnASlowLinkKeepsItsMonitorUntilTheConnectionIsUp) {
    list->setMailboxes({inbox});
    auto& network = mail::MFNetworkController::sharedInstance();
    auto start = [&](const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
        auto context = std::make_shared<MMStartFetchContext>();
        context->monitor = monitor;
        list->miniMallStartFetch({"MiniMallStartFetch", list->mall().get(), context});
    };
    auto fast = mail::MFActivityMonitor::create();
    network.setIsFatPipe(true);
    start(fast);
    EXPECT_FALSE(list->fetchActivityMonitor());

    auto slow = mail::MFActivityMonitor::create();
    network.setIsFatPipe(false);
    start(slow);
    network.setIsFatPipe(true);
    EXPECT_EQ(list->fetchActivityMonitor(), slow);
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.postNotificationName(kNetworkConnectionEstablished, fast.get());
    EXPECT_EQ(list->fetchActivityMonitor(), slow) << "another fetch's connection";
    center.postNotificationName(kNetworkConnectionEstablished, slow.get());
    EXPECT_FALSE(list->fetchActivityMonitor());
}

TEST_F(MessageListSourcesTest, AFailedChangeSetRebuildsTheRowsFromTheStores) {
    add(inbox, "One", "1@x");
    list->loadViewIfNeeded();
    list->setMailboxes({inbox});
    ASSERT_TRUE(rowsBecome(1));

    int loads = 0;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailboxContentViewControllerDidFinishLoadDataNotification, list.get(), nullptr,
        [&](const gnd::GndNotification&) { ++loads; });
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailChangeSetEncounteredError);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return loads > 0; }, 5s));
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(MessageListSourcesTest, AFocusedMessageOutsideAnExpandedSplitViewChangesNoDefault) {
    add(inbox, "One", "1@x");
    auto messages = library->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox).get(),
                                                       mail::MFSortOrder::DateReceivedAscending);
    ASSERT_EQ(messages.size(), 1u);
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // Cases that show a message in the split view leave the default behind.
    defaults.removeObjectForKey("LastViewedMessageID");
    defaults.setObjectForKey(prim::str("<other@x>"), "LastAutoselectedMessageID");
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        "MFUIFocusedMessageDidChange", static_cast<const mail::MFMailMessage*>(messages[0].get()));
    EXPECT_FALSE(defaults.hasValueForKey("LastViewedMessageID"));
    EXPECT_EQ(defaults.stringForKey("LastAutoselectedMessageID"), "<other@x>");
    defaults.removeObjectForKey("LastAutoselectedMessageID");
}

TEST_F(MessageListSourcesTest, SuppressedContextsAreTheModelsWhileTheTopRowsShow) {
    list->loadViewIfNeeded();
    list->setMailboxes({inbox});
    EXPECT_EQ(list->mf_currentApplicationContexts(), list->mall()->bulletinsContexts());
    EXPECT_EQ(list->mf_suppressedApplicationContexts(), list->mf_currentApplicationContexts());
}

} // namespace
} // namespace tessel::quillon
