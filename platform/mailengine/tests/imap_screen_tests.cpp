// A whole mail screen over a real server: Dovecot's INBOX fetched into the
// library and shown by TouchViews (split view, navigation stack, message
// table), kept in step with the library by animated batch updates, and
// written out as a text dump and an SVG after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_table_view.h"

using namespace tessel::mail;
using namespace tessel::tv;
using namespace std::chrono_literals;
using tessel::mail::testing::DovecotServer;
using tessel::runloop::RunLoop;

namespace {

// The messages of one mailbox, newest first by the Date header: subject and
// sender per row.
class MessageListController : public TVTableViewController {
public:
    MessageListController(MFMailMessageLibraryRef library, MFMailboxUidRef mailbox)
        : library_(std::move(library)), mailbox_(std::move(mailbox)) {
        setTitle(mailbox_->displayName());
        rows_ = query_();
    }

    void viewDidLoad() override {
        tableView()->registerClassForCellReuseIdentifier(
            [](const std::string& id) { return std::make_shared<TVTableViewCell>(TVTableViewCellStyle::Subtitle, id); },
            "Message");
    }
    int64_t tableViewNumberOfRowsInSection(TVTableView&, int64_t) override { return int64_t(rows_.size()); }
    TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView& tv, const TVIndexPath& p) override {
        auto cell = tv.dequeueReusableCellWithIdentifierForIndexPath("Message", p);
        const auto& m = rows_[size_t(p.row())];
        cell->textLabel()->setText(m->subject());
        const auto& from = m->senders();
        cell->detailTextLabel()->setText(from.empty() ? std::string()
                                         : from[0].displayName.empty() ? from[0].address : from[0].displayName);
        return cell;
    }

    struct Change {
        std::vector<int64_t> deleted, inserted; // rows of section 0, before and after
    };
    // Asks the library again and applies the difference to the table as
    // one animated batch; the completion flag is set on the next run-loop
    // turn. Rows are matched by library ID (a message's date never
    // changes, so nothing moves).
    Change refresh(bool* completed) {
        auto next = query_();
        auto ids = [](const std::vector<MFLibraryMessageRef>& v) {
            std::set<uint32_t> s;
            for (const auto& m : v) s.insert(m->libraryID());
            return s;
        };
        const auto oldIDs = ids(rows_), newIDs = ids(next);
        Change change;
        for (size_t i = 0; i < rows_.size(); ++i)
            if (!newIDs.count(rows_[i]->libraryID())) change.deleted.push_back(int64_t(i));
        for (size_t i = 0; i < next.size(); ++i)
            if (!oldIDs.count(next[i]->libraryID())) change.inserted.push_back(int64_t(i));
        *completed = false;
        auto table = tableView();
        table->performBatchUpdatesCompletion(
            [&] {
                rows_ = std::move(next);
                std::vector<TVIndexPath> deleted, inserted;
                for (int64_t r : change.deleted) deleted.emplace_back(0, r);
                for (int64_t r : change.inserted) inserted.emplace_back(0, r);
                table->deleteRowsAtIndexPaths(deleted, TVTableViewRowAnimation::Fade);
                table->insertRowsAtIndexPaths(inserted, TVTableViewRowAnimation::Automatic);
            },
            [completed](bool finished) { *completed = finished; });
        return change;
    }

    const std::vector<MFLibraryMessageRef>& rows() const { return rows_; }

private:
    std::vector<MFLibraryMessageRef> query_() {
        auto c = MFMessageCriterion::criterionForMailbox(*mailbox_);
        return library_->messagesMatchingCriterion(c.get(), MFSortOrder::DateSentDescending);
    }

    MFMailMessageLibraryRef library_;
    MFMailboxUidRef mailbox_;
    std::vector<MFLibraryMessageRef> rows_;
};

// The account's mailboxes; choosing one pushes its message list.
class MailboxListController : public TVTableViewController {
public:
    MailboxListController(MFMailMessageLibraryRef library, std::vector<MFMailboxUidRef> boxes)
        : library_(std::move(library)), boxes_(std::move(boxes)) {
        setTitle("Mailboxes");
    }
    void viewDidLoad() override { tableView()->registerClassForCellReuseIdentifier<TVTableViewCell>("Mailbox"); }
    int64_t tableViewNumberOfRowsInSection(TVTableView&, int64_t) override { return int64_t(boxes_.size()); }
    TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView& tv, const TVIndexPath& p) override {
        auto cell = tv.dequeueReusableCellWithIdentifierForIndexPath("Mailbox", p);
        cell->textLabel()->setText(boxes_[size_t(p.row())]->displayName());
        cell->setAccessoryType(TVTableViewCellAccessoryType::DisclosureIndicator);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TVTableView&, const TVIndexPath& p) override {
        shown = std::make_shared<MessageListController>(library_, boxes_[size_t(p.row())]);
        navigationController()->pushViewControllerAnimated(shown, true);
    }
    int64_t rowOf(const std::string& path) const {
        for (size_t i = 0; i < boxes_.size(); ++i)
            if (boxes_[i]->path() == path) return int64_t(i);
        return -1;
    }

    std::shared_ptr<MessageListController> shown;

private:
    MFMailMessageLibraryRef library_;
    std::vector<MFMailboxUidRef> boxes_;
};

struct DumpedRow {
    double y = 0;
    std::vector<std::string> texts; // the cell's labels, subject first
};
struct DumpedTable {
    std::vector<DumpedRow> rows;    // top to bottom
};

// Reads the tables back out of a view-tree dump: every shown TVTableView
// and, for each of its cells, the texts of the labels inside it. Hidden
// subtrees are skipped, as nobody sees them.
std::vector<DumpedTable> tablesInDump(const std::string& dump) {
    std::vector<DumpedTable> tables;
    int tableIndent = -1, cellIndent = -1, hiddenIndent = -1;
    size_t pos = 0;
    while (pos < dump.size()) {
        size_t end = dump.find('\n', pos);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(pos, end - pos);
        pos = end + 1;
        const size_t spaces = line.find_first_not_of(' ');
        if (spaces == std::string::npos) continue;
        const int indent = int(spaces / 2); // depth in the tree
        const std::string body = line.substr(spaces);
        if (hiddenIndent >= 0 && indent > hiddenIndent) continue;
        hiddenIndent = -1;
        if (cellIndent >= 0 && indent <= cellIndent) cellIndent = -1;
        if (tableIndent >= 0 && indent <= tableIndent) tableIndent = -1;
        const std::string cls = body.substr(0, body.find(' '));
        const auto frame = body.find("frame=");
        const auto textAt = body.find(" text=\"");
        if (body.find(" hidden", frame) < textAt) {
            hiddenIndent = indent;
            continue;
        }
        if (cls == "TVTableView") {
            tables.emplace_back();
            tableIndent = indent;
        } else if (cls == "TVTableViewCell" && tableIndent >= 0 && indent == tableIndent + 1) {
            DumpedRow row;
            double x = 0, w = 0, h = 0;
            EXPECT_EQ(std::sscanf(body.c_str() + frame, "frame={{%lf, %lf}, {%lf, %lf}}", &x, &row.y, &w, &h), 4)
                << line;
            tables.back().rows.push_back(row);
            cellIndent = indent;
        } else if (cls == "TVLabel" && cellIndent >= 0 && textAt != std::string::npos) {
            // Escaping is not undone: the fixture's texts have no quotes.
            tables.back().rows.back().texts.push_back(body.substr(textAt + 7, body.size() - textAt - 8));
        }
    }
    for (auto& t : tables)
        std::sort(t.rows.begin(), t.rows.end(), [](const DumpedRow& a, const DumpedRow& b) { return a.y < b.y; });
    return tables;
}

using Rows = std::vector<std::vector<std::string>>;

// The rows of the fixture's older mail, newest first, below the given ones.
Rows aboveOlderFixtureRows(Rows rows) {
    const Rows older{{"Quick question about section 4", "Dana Partner"},
                     {"Re: Team offsite planning", "Frank Example"},
                     {"Happy holidays!", "Mum"},
                     {"Re: Release schedule for 2.4", "Judy Example"},
                     {"Release schedule for 2.4", "Ivan Example"},
                     {"Contract draft for review", "Dana Partner"},
                     {"Server maintenance on Saturday", "Operations"},
                     {"Invoice 2023-117", "HostingCo Billing"},
                     {"Photos from the weekend", "Heidi Example"},
                     {"Re: Team offsite planning", "Grace Example"},
                     {"Team offsite planning", "Frank Example"},
                     {"Your itinerary, booking ABC123", "Skyways Travel"},
                     {"Book club: the January pick", "Erin Example"},
                     {"Your appointment on 4 January", "Smile Clinic"},
                     {"Tessel Weekly: the December roundup", "Tessel Weekly"}};
    rows.insert(rows.end(), older.begin(), older.end());
    return rows;
}

// What a person would read on the screen's one shown table, top to bottom.
Rows rowsOnScreen(const std::string& dump) {
    auto tables = tablesInDump(dump);
    EXPECT_EQ(tables.size(), 1u) << dump;
    Rows out;
    if (tables.size() != 1) return out;
    for (const auto& r : tables[0].rows) {
        EXPECT_EQ(r.y, 44.0 * double(out.size())) << "rows follow each other without gaps:\n" << dump;
        out.push_back(r.texts);
    }
    return out;
}

// A text is on the screen whole or, where its label is too narrow for it,
// cut short with an ellipsis.
bool drawnInSvg(const std::string& svg, const std::string& text) {
    if (svg.find(">" + text + "</text>") != std::string::npos) return true;
    for (size_t n = text.size() - 1; n > 0; --n)
        if (svg.find(">" + text.substr(0, n) + "\xE2\x80\xA6</text>") != std::string::npos) return true;
    return false;
}

class ImapScreenTest : public ::testing::Test {
protected:
    // Writes the screen to screens/<name>.txt, .svg and .png under TESSEL_ROOT and
    // answers the dump; the SVG must hold the bar's back button and title,
    // every text of `rows`, and none of `gone`.
    std::string writeScreen(const std::string& name, const Rows& rows, const std::vector<std::string>& gone = {}) {
        window->layoutIfNeeded();
        const std::string dump = TVViewTreeDump(*window);
        const auto txt = tessel::paths::resolve("screens/" + name + ".txt");
        EXPECT_TRUE(tessel::paths::ensureDirectory(txt.parent_path()));
        std::ofstream(txt) << dump;
        EXPECT_EQ(tessel::testing::readFile(txt), dump);

        EXPECT_TRUE(TVWriteViewTreeSVG(*window, "screens/" + name + ".svg"));
        EXPECT_TRUE(TVWriteViewTreePNG(*window, "screens/" + name + ".png"));
        const std::string svg = tessel::testing::readFile(tessel::paths::resolve("screens/" + name + ".svg"));
        EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << svg;
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
        EXPECT_NE(svg.find(">Mailboxes</text>"), std::string::npos) << name;
        EXPECT_NE(svg.find(">Inbox</text>"), std::string::npos) << name;
        for (const auto& row : rows)
            for (const auto& text : row) EXPECT_TRUE(drawnInSvg(svg, text)) << name << ": " << text;
        for (const auto& text : gone) EXPECT_EQ(svg.find(">" + text + "<"), std::string::npos) << name << ": " << text;
        return dump;
    }

    std::shared_ptr<TVWindow> window;
};

} // namespace

TEST_F(ImapScreenTest, InboxTableFollowsTheServerThroughBatchUpdates) {
    std::string error;
    auto server = DovecotServer::start(DovecotServer::Options{}, &error);
    ASSERT_TRUE(server) << error;
    auto account = IMAPAccount::create({{MFMailAccountUsername, "tester"},
                                        {MailAccountHostname, server->host()},
                                        {MailAccountPortNumber, std::to_string(server->port())},
                                        {MailAccountSSLEnabled, "0"}});
    ASSERT_TRUE(account->setPassword("secret").ok());
    auto library = account->library();
    ASSERT_TRUE(library);
    auto boxes = account->fetchMailboxList();
    ASSERT_TRUE(boxes.ok()) << boxes.error()->description();
    auto inbox = account->mailboxUidForPath("INBOX");
    ASSERT_TRUE(inbox);
    auto fetched = account->fetchMessagesInMailbox(*inbox);
    ASSERT_TRUE(fetched.ok()) << fetched.error()->description();
    ASSERT_EQ(fetched.value(), tessel::mail::testing::kFixtureInboxMessageCount);

    // Split view at a regular width: the navigation stack in the primary
    // column, an empty detail beside it.
    auto mailboxes = std::make_shared<MailboxListController>(library, boxes.value());
    auto nav = TVNavigationController::create(mailboxes);
    auto detail = std::make_shared<TVViewController>();
    detail->setTitle("No Message Selected");
    auto svc = std::make_shared<TVSplitViewController>();
    svc->setViewControllers({nav, detail});
    window = std::make_shared<TVWindow>(TVRect{0, 0, 1180, 820});
    TVTraitCollection regular;
    regular.horizontalSizeClass = TVUserInterfaceSizeClass::Regular;
    window->setTraitCollection(regular);
    window->setRootViewController(svc);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    ASSERT_FALSE(svc->isCollapsed());
    EXPECT_EQ(svc->visibleColumnCount(), 2);

    // Mailboxes first; choosing Inbox pushes its list.
    {
        const Rows shown = rowsOnScreen(TVViewTreeDump(*window)); 
        ASSERT_EQ(shown.size(), boxes.value().size());
        EXPECT_NE(std::find(shown.begin(), shown.end(), std::vector<std::string>{"Inbox"}), shown.end());
        EXPECT_NE(std::find(shown.begin(), shown.end(), std::vector<std::string>{"Archive"}), shown.end());
    }
    const int64_t inboxRow = mailboxes->rowOf("INBOX");
    ASSERT_GE(inboxRow, 0);
    mailboxes->tableView()->userSelectRowAtIndexPath({0, inboxRow});
    ASSERT_TRUE(mailboxes->shown);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !nav->isInTransition(); }, 2s));
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController(), mailboxes->shown);
    EXPECT_EQ(nav->navigationBar()->dumpText(), "< Mailboxes | Inbox");
    auto& list = *mailboxes->shown;

    // The table shows the rows its height holds, a last one cut off
    // included; the rest are scrolled to.
    const auto onScreen = [&](Rows rows) {
        const auto fit = size_t(std::ceil(list.tableView()->bounds().size.height / 44.0));
        if (rows.size() > fit) rows.resize(fit);
        return rows;
    };

    // Step 1: the fixture, newest first.
    const Rows fetchedRows = aboveOlderFixtureRows({{"Re: Lunch on Friday", "Carol Example"},
                                                    {"Quarterly report", "Bob Example"},
                                                    {"Lunch on Friday", "Alice Example"}});
    std::string dump = writeScreen("1-fetched", onScreen(fetchedRows));
    EXPECT_EQ(rowsOnScreen(dump), onScreen(fetchedRows));
    EXPECT_NE(dump.find("TVNavigationBar frame={{0, 0}, {320, 44}} text=\"< Mailboxes | Inbox\""), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("frame={{320, 0}, {860, 820}}"), std::string::npos) << "the detail column\n" << dump;

    // Step 2: a message dated between two of them arrives on the server; the
    // next fetch stores it and its row goes in at its place by date.
    server->addMessage("INBOX",
                       "From: Dave Example <dave@example.com>\r\n"
                       "To: tester@example.com\r\n"
                       "Subject: Build is green\r\n"
                       "Date: Tue, 02 Jan 2024 18:00:00 +0000\r\n"
                       "Message-ID: <build-4@example.com>\r\n"
                       "\r\n"
                       "All checks passed.\r\n");
    fetched = account->fetchMessagesInMailbox(*inbox);
    ASSERT_TRUE(fetched.ok()) << fetched.error()->description();
    ASSERT_EQ(fetched.value(), 1u);
    bool completed = false;
    auto change = list.refresh(&completed);
    EXPECT_TRUE(change.deleted.empty());
    EXPECT_EQ(change.inserted, (std::vector<int64_t>{1}));
    EXPECT_EQ(list.tableView()->numberOfRowsInSection(0), int64_t(tessel::mail::testing::kFixtureInboxMessageCount + 1));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed; }, 2s)) << "the batch's completion ran";
    const Rows afterInsert = aboveOlderFixtureRows({{"Re: Lunch on Friday", "Carol Example"},
                                                    {"Build is green", "Dave Example"},
                                                    {"Quarterly report", "Bob Example"},
                                                    {"Lunch on Friday", "Alice Example"}});
    dump = writeScreen("2-inserted", onScreen(afterInsert));
    EXPECT_EQ(rowsOnScreen(dump), onScreen(afterInsert));
    ASSERT_LT(onScreen(afterInsert).size(), afterInsert.size()) << "the inbox is longer than the screen";

    // Step 3: a message deleted through the library leaves the list at
    // once; expunged, it leaves the server, and fetching again brings
    // nothing back.
    auto report = list.rows()[2];
    ASSERT_EQ(report->subject(), "Quarterly report");
    ASSERT_TRUE(library->setFlagsForMessages({{MessageIsDeleted, true}}, {report}));
    change = list.refresh(&completed);
    EXPECT_EQ(change.deleted, (std::vector<int64_t>{2}));
    EXPECT_TRUE(change.inserted.empty());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed; }, 2s));
    const Rows afterDelete = aboveOlderFixtureRows({{"Re: Lunch on Friday", "Carol Example"},
                                                    {"Build is green", "Dave Example"},
                                                    {"Lunch on Friday", "Alice Example"}});
    dump = writeScreen("3-deleted", onScreen(afterDelete), {"Quarterly report", "Bob Example"});
    EXPECT_EQ(rowsOnScreen(dump), onScreen(afterDelete));

    account->waitForPendingWork();
    ASSERT_TRUE(account->expungeMailbox(*inbox).ok());
    EXPECT_EQ(server->messageCount("INBOX"), tessel::mail::testing::kFixtureInboxMessageCount);
    fetched = account->fetchMessagesInMailbox(*inbox);
    ASSERT_TRUE(fetched.ok()) << fetched.error()->description();
    EXPECT_EQ(fetched.value(), 0u);
    change = list.refresh(&completed);
    EXPECT_TRUE(change.deleted.empty() && change.inserted.empty());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed; }, 2s));
    EXPECT_EQ(rowsOnScreen(writeScreen("4-expunged", onScreen(afterDelete), {"Quarterly report"})), onScreen(afterDelete));
}
