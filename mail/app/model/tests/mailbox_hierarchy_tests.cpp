// The order and levels of an account's mailboxes: special mailboxes on top,
// folders by name, pending edits applied to the tree before it is shown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/mailbox_tiny_icon.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {
namespace {

using mail::MFMailboxUid;
using mail::MFMailboxUidRef;

// Mailboxes numbered as the library would, in the account "acct" unless
// another (such as "local") is named.
struct Fixture {
    // Kept in the order of the add calls. That order stands in for the engine's order in the flat
    // listing and decides between equal names in the sorted tree.
    std::vector<MFMailboxUidRef> boxes;
    uint32_t next = 1;
    // The cases use these type codes: 0 plain folder, 1 junk, 2 archive, 3 trash, 4 sent, 5
    // drafts, 6 outbox, 7 inbox. Each call takes a fresh uid, so two mailboxes with the same path
    // stay distinct.
    MFMailboxUidRef add(const std::string& path, int type = 0, const std::string& account = "acct") {
        auto m = std::make_shared<MFMailboxUid>(next++, account, path, type);
        boxes.push_back(m);
        return m;
    }
    // Matches on the path alone and ignores the account, so the first mailbox added wins. A path
    // that was never added gives null, and callers dereference the result directly, so ask only
    // for paths the fixture holds.
    MFMailboxUidRef find(const std::string& path) const {
        for (const auto& m : boxes)
            if (m->path() == path) return m;
        return nullptr;
    }
    // The last argument names the account whose mailboxes count as local; passing nullopt instead
    // means there is no local account.
    MailboxListing listing() const { return MailboxListing("acct", boxes, std::string("local")); }
};

// "path@level" for each flattened row.
std::vector<std::string> rows(MailboxHierarchyTree& tree) {
    std::vector<std::string> out;
    // The level is asked of the tree rather than worked out from the path, so one comparison
    // checks both the row order and the levels. Rows show the path, never the display name.
    for (const auto& m : tree.flattenedMailboxTreeRepresentation())
        out.push_back(m->path() + "@" + std::to_string(tree.levelForMailbox(*m)));
    return out;
}

// For results whose levels do not matter, or plain lists that have none.
std::vector<std::string> paths(const std::vector<MFMailboxUidRef>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m->path());
    return out;
}

// Every special mailbox, engine order deliberately not by name.
Fixture fullAccount() {
    Fixture f;
    f.add("Zeta");
    f.add("Archive", 2);
    f.add("alpha");
    f.add("Junk", 1);
    f.add("Trash", 3);
    f.add("INBOX", 7);
    f.add("Sent", 4);
    f.add("Drafts", 5);
    // Nesting comes from the path: this folder hangs under "alpha" and the next one under
    // "alpha/beta", giving levels 1 and 2.
    f.add("alpha/beta");
    f.add("alpha/beta/gamma");
    f.add("Mid");
    return f;
}

TEST(MailboxHierarchyTest, TreeAndFlatOrderingsOfEverySpecialMailbox) {
    Fixture f = fullAccount();
    // The outbox is handed to the tree separately and is not part of the listing. Its uid 900
    // stays clear of the fixture's numbers, which run from 1 to 11 here.
    auto outbox = std::make_shared<MFMailboxUid>(900, "local", "Outbox", 6);
    auto tree = mailboxTreeOfListing(f.listing(), {}, outbox);
    // Special mailboxes come first in a fixed order, with the outbox between drafts and sent.
    // Plain folders follow by name, each directly trailed by its own subtree, so
    // "alpha/beta/gamma" comes before "Mid".
    EXPECT_EQ(rows(*tree), (std::vector<std::string>{"INBOX@0", "Drafts@0", "Outbox@0", "Sent@0", "Junk@0", "Trash@0",
                                                     "Archive@0", "alpha@0", "alpha/beta@1", "alpha/beta/gamma@2",
                                                     "Mid@0", "Zeta@0"}));
    // The flat ordering puts junk after archive and keeps the engine's folder order.
    EXPECT_EQ(paths(mailboxArrayOfListing(f.listing(), {})),
              (std::vector<std::string>{"INBOX", "Drafts", "Sent", "Trash", "Archive", "Junk", "Zeta", "alpha",
                                        "alpha/beta", "alpha/beta/gamma", "Mid"}));
}

TEST(MailboxHierarchyTest, HidingRulesOfTheClient) {
    struct Case {
        const char* name;
        bool inboxHasChild;
        // Filled by position: the first flag includes local mailboxes, the second hides the inbox,
        // the third hides notes.
        MailboxSortingOptions options;
        std::vector<std::string> expected;
    };
    // The second flag hides the inbox only while it has no children, since its sub-folders would
    // otherwise lose their parent row. The third flag goes by level as well as name: "Notes" at
    // level 0 is dropped, while "Work/Notes" at level 1 stays.
    const std::vector<Case> cases = {
        {"hidden inbox without children is left out", false, {true, true, false},
         {"Notes@0", "Work@0", "Work/Notes@1"}},
        {"hidden inbox with children stays", true, {true, true, false},
         {"INBOX@0", "INBOX/Sub@1", "Notes@0", "Work@0", "Work/Notes@1"}},
        {"hide notes drops only the top-level Notes", false, {true, false, true}, {"INBOX@0", "Work@0", "Work/Notes@1"}},
    };
    for (const auto& c : cases) {
        // Names the table row in any failure message, since all rows share the same assertion.
        SCOPED_TRACE(c.name);
        Fixture f;
        f.add("INBOX", 7);
        if (c.inboxHasChild) f.add("INBOX/Sub");
        f.add("Notes");
        f.add("Work");
        f.add("Work/Notes");
        auto tree = mailboxTreeOfListing(f.listing(), c.options, nullptr);
        EXPECT_EQ(rows(*tree), c.expected);
    }
}

TEST(MailboxHierarchyTest, LocalsExcludedDropLocalDraftsSentAndTrashOnly) {
    Fixture f;
    f.add("INBOX", 7);
    f.add("Drafts", 5, "local");
    f.add("Sent", 4, "local");
    f.add("Trash", 3, "local");
    f.add("Junk", 1, "local");
    f.add("Archive", 2, "local");
    // The first flag is the one under test: false leaves the locals out.
    MailboxSortingOptions excluded{false, false, false};
    // All mailboxes but the inbox belong to "local", yet junk and archive remain: the exclusion
    // looks at the type as well as the account.
    EXPECT_EQ(rows(*mailboxTreeOfListing(f.listing(), excluded, nullptr)),
              (std::vector<std::string>{"INBOX@0", "Junk@0", "Archive@0"}));
    // Without the local account drafts, sent and trash are left out whatever their account.
    MailboxListing noLocal("acct", f.boxes, std::nullopt);
    // The same two survivors as in the tree, but in the flat ordering, where archive precedes
    // junk.
    EXPECT_EQ(paths(mailboxArrayOfListing(noLocal, excluded)), (std::vector<std::string>{"INBOX", "Archive", "Junk"}));
    // Default options include the locals, so all six mailboxes are listed.
    EXPECT_EQ(rows(*mailboxTreeOfListing(f.listing(), {}, nullptr)).size(), 6u);
}

TEST(MailboxHierarchyTest, PendingEditsReorderAndReLevel) {
    Fixture f = fullAccount();
    auto tree = mailboxTreeOfListing(f.listing(), {}, nullptr);
    // These references are taken once and reused after the edits. A pending rename lives in the
    // tree and leaves the mailbox's own path as it was.
    auto alpha = f.find("alpha"), beta = f.find("alpha/beta"), gamma = f.find("alpha/beta/gamma");
    auto mid = f.find("Mid"), zeta = f.find("Zeta");

    // A rename moves the folder to its new place among its siblings.
    tree->setDisplayNameForMailbox("Aaa", *zeta);
    EXPECT_EQ(*tree->displayNameForMailbox(*zeta), "Aaa");
    // A move puts the subtree under the new parent, one level deeper.
    tree->moveMailboxToParent(*beta, *mid);
    // Zeta still prints its path but sorts as "Aaa", ahead of alpha. beta now follows Mid at level
    // 1 and brings gamma along at level 2.
    EXPECT_EQ(rows(*tree), (std::vector<std::string>{"INBOX@0", "Drafts@0", "Sent@0", "Junk@0", "Trash@0", "Archive@0",
                                                     "Zeta@0", "alpha@0", "Mid@0", "alpha/beta@1",
                                                     "alpha/beta/gamma@2"}));
    EXPECT_TRUE(tree->parentForMailbox(*beta)->isEqual(*mid));
    // beta was alpha's only child, so the move leaves alpha without any.
    EXPECT_FALSE(tree->mailboxHasSubMailboxes(*alpha));

    // Removing takes the whole subtree off, yet the sub-folder still answers its level.
    tree->removeNodeForMailbox(*mid);
    // Also kept as the baseline that the rejected edits below are compared with.
    auto after = rows(*tree);
    EXPECT_EQ(after.back(), "alpha@0");
    // gamma went away with Mid's subtree and has no row any more, but its level is still 2, as it
    // was under Mid and beta.
    EXPECT_EQ(tree->levelForMailbox(*gamma), 2);
    EXPECT_EQ(tree->levelForMailbox(*mid), 0); // no longer known

    // Unknown mailbox or parent: nothing changes.
    MFMailboxUid stranger(777, "acct", "Stranger", 0);
    // First an unknown parent, then an unknown mailbox, then a rename of an unknown one: each must
    // be ignored without disturbing the known mailboxes.
    tree->moveMailboxToParent(*alpha, stranger);
    tree->moveMailboxToParent(stranger, *alpha);
    tree->setDisplayNameForMailbox("x", stranger);
    EXPECT_EQ(rows(*tree), after);
    EXPECT_EQ(tree->levelForMailbox(stranger), 0);
    EXPECT_FALSE(tree->parentForMailbox(stranger));
    // A special mailbox has no display name until a pending rename sets one.
    EXPECT_FALSE(tree->displayNameForMailbox(*f.find("INBOX")));
}

TEST(MailboxHierarchyTest, SiblingsSortCaseInsensitivelyAndEqualNamesKeepTheirOrder) {
    Fixture f;
    // The order of this list matters: "beta" comes before "BETA" and "Alpha" before "alpha", so
    // the expected rows show that names equal apart from case keep the order they were added in.
    for (const char* p : {"beta", "Alpha", "Zeta", "alpha", "BETA", "Über", "Äpfel", "a"}) f.add(p);
    auto tree = mailboxTreeOfListing(f.listing(), {}, nullptr);
    // The locale's order: an accented letter sorts with its base letter.
    EXPECT_EQ(rows(*tree), (std::vector<std::string>{"a@0", "Alpha@0", "alpha@0", "Äpfel@0", "beta@0", "BETA@0",
                                                     "Über@0", "Zeta@0"}));
}

TEST(MailboxHierarchyTest, EngineLevelsAndParentsFromPaths) {
    Fixture f;
    auto top = f.add("Top");
    auto child = f.add("Top/Child");
    auto grand = f.add("Top/Child/Grand");
    auto orphan = f.add("Missing/Orphan"); // its parent was not listed
    auto listing = f.listing();
    EXPECT_EQ(listing.levelOf(*top), 0);
    EXPECT_EQ(listing.levelOf(*child), 1);
    EXPECT_EQ(listing.levelOf(*grand), 2);
    // The level counts listed ancestors, not slashes: the path has one slash, but with "Missing"
    // absent the folder moves up to the top.
    EXPECT_EQ(listing.levelOf(*orphan), 0);
    EXPECT_TRUE(listing.parentOf(*grand)->isEqual(*child));
    // The root answers 0 just like its direct children, so level 0 alone does not tell them apart.
    // The rows below do not include it.
    EXPECT_EQ(listing.levelOf(*listing.rootMailbox()), 0);
    EXPECT_EQ(rows(*genericMailboxTreeOfListing(listing, false)),
              (std::vector<std::string>{"Missing/Orphan@0", "Top@0", "Top/Child@1", "Top/Child/Grand@2"}));
}

TEST(MailboxHierarchyTest, IconAndShortcutTables) {
    struct Case {
        int type;
        const char* icon;
        const char* shortcut;
    };
    // The last two rows, 106 and -3, are outside the known codes and must fall back to the plain
    // folder's icons. Junk has an icon of its own but shares the inbox shortcut, and types 6 and 7
    // share an icon but not a shortcut.
    const Case cases[] = {{0, "mailbox.png", "MFInboxFavoriteIcon"},       {1, "JunkMbox.png", "MFInboxFavoriteIcon"},
                          {2, "ArchiveMbox.png", "MFArchiveFavoriteIcon"}, {3, "trashmbox.png", "MFTrashFavoriteIcon"},
                          {4, "sentmbox.png", "MFSentFavoriteIcon"},       {5, "draftsmbox.png", "MFDraftsFavoriteIcon"},
                          {6, "inmbox.png", "MFInboxFavoriteIcon"},        {7, "inmbox.png", "MFUnifiedInboxFavoriteIcon"},
                          {106, "mailbox.png", "MFInboxFavoriteIcon"},     {-3, "mailbox.png", "MFInboxFavoriteIcon"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Compares the text, not the pointers, as both sides are C strings.
        EXPECT_STREQ(mailboxIconFileNameForType(c.type), c.icon);
        EXPECT_STREQ(shorcutIconNameForMailboxType(c.type), c.shortcut);
    }
    EXPECT_STREQ(tinyDisplayIconPrefixForMailboxType(4), "MFSentFolderIcon");
    // Trash has no tiny icon of its own and uses the general folder prefix, unlike sent above.
    EXPECT_STREQ(tinyDisplayIconPrefixForMailboxType(3), "MFFolderIcon");
}

// One tiny image per name and colour: asked again, the same object; a new
// text size names another image, and the first comes back with the size.
TEST(MailboxHierarchyTest, TinyIconsAreKeptPerNameAndColour) {
    // The text size is shared by the whole process, so it is remembered here and put back at the
    // end for the cases that follow.
    const auto category = tv::TVFont::preferredContentSizeCategory();
    MFMailboxUid folder(1, "acct", "Receipts", 0);
    MFMailboxUid other(5, "acct", "Bills", 0);
    MFMailboxUid sent(2, "acct", "Sent", 4);
    const tv::TVColor grey{0.5, 0.5, 0.5, 1};
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    auto plain = tinyDisplayIconWithColor(folder, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->name(), "MFFolderIcon");
    EXPECT_FALSE(plain->tintColor());
    // The two folders differ in uid and path; neither takes part in the lookup.
    EXPECT_EQ(tinyDisplayIconWithColor(other, std::nullopt), plain) << "the same name and no colour: the same image";
    auto tinted = tinyDisplayIconWithColor(folder, grey);
    EXPECT_NE(tinted, plain);
    ASSERT_TRUE(tinted->tintColor());
    EXPECT_EQ(tinted->tintColor()->hexString(), grey.hexString());
    EXPECT_EQ(tinyDisplayIconWithColor(other, grey), tinted);
    // Red, green and blue equal those of grey; only the alpha differs, 0.4 against 1.
    EXPECT_NE(tinyDisplayIconWithColor(folder, tv::TVColor{0.5, 0.5, 0.5, 0.4}), tinted) << "alpha tells colours apart";
    EXPECT_EQ(tinyDisplayIconWithColor(sent, std::nullopt)->name(), "MFSentFolderIcon");

    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityLarge);
    auto large = tinyDisplayIconWithColor(folder, std::nullopt);
    EXPECT_NE(large, plain) << "a large text size names the large image";
    // The suffix comes with the accessibility size; the ordinary Large category above gave the
    // name without it.
    EXPECT_EQ(large->name(), "MFFolderIconLarge");
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    EXPECT_EQ(tinyDisplayIconWithColor(folder, std::nullopt), plain);
    tv::TVFont::setPreferredContentSizeCategory(category);
}

TEST(MailboxHierarchyTest, FoundInDescription) {
    MFMailboxUid folder(1, "acct", "Receipts", 0);
    MFMailboxUid sent(2, "acct", "Sent", 4);
    MFMailboxUid suffixed(3, "acct", "Old Folder", 0);
    // A type-0 mailbox never names the account.
    EXPECT_EQ(foundInDescriptionIncludingAccount(folder, true, "Work"), "Found in the Receipts mailbox");
    EXPECT_EQ(foundInDescriptionIncludingAccount(sent, true, "Work"), "Found in the Work Sent mailbox");
    // An empty account name counts as none, so no double space is left before "Sent".
    EXPECT_EQ(foundInDescriptionIncludingAccount(sent, true, ""), "Found in the Sent mailbox");
    // The name already ends in "Folder", so the sentence drops both "the" and the closing
    // "mailbox".
    EXPECT_EQ(foundInDescriptionIncludingAccount(suffixed, false, ""), "Found in Old Folder");
}

class OutboxClient : public MailboxUtilsClient {
public:
    // Atomic because the outbox check runs as queued work while the test reads the count from its
    // own thread.
    std::atomic<int> reloads{0};
    void shouldReloadMailboxesWithOutbox(const MFMailboxUidRef&) override { ++reloads; }
};

TEST(MailboxHierarchyTest, OutboxCheckIsQueuedOnlyWithAClientAndLocals) {
    // The host uses the reserved .invalid ending, which never resolves, so the account cannot
    // reach a real server.
    auto account = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                             {mail::MailAccountUniqueIdKey, "outboxcheck"},
                                                             {mail::MailAccountHostname, "imap.invalid"},
                                                             {mail::MFMailAccountUsername, "user"}});
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    // Registers the two mailboxes under the account's unique id, which gives the tree below its
    // rows.
    library->mailboxUidForAccountPath("outboxcheck", "INBOX", 7);
    library->mailboxUidForAccountPath("outboxcheck", "Folder", 0);
    auto queue = mail::MFInvocationQueue::sharedInvocationQueue();
    auto client = std::make_shared<OutboxClient>();
    auto local = mail::LocalAccount::localAccount();
    ASSERT_TRUE(local);
    // The counts below rely on an empty outbox: a leftover message would make the first check call
    // the client.
    ASSERT_EQ(local->library()->nonDeletedCountForMailbox(*local->outboxMailboxUid()), 0u)
        << "an earlier case left mail in the outbox";

    // Empty outbox: queued, but the client is not asked again; the first answer lists no outbox.
    auto tree = treeOfAllMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClientOutbox(account, true, client, nullptr);
    // The check runs on the shared queue, so a count read before the queue is idle would prove
    // nothing.
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(paths(tree->flattenedMailboxTreeRepresentation()), (std::vector<std::string>{"INBOX", "Folder"}));
    EXPECT_EQ(client->reloads.load(), 0);

    // The smallest useful message: one Subject header, the blank line that ends the headers, and a
    // one-letter body.
    auto waiting = local->appendToOutbox(
        std::vector<uint8_t>{'S', 'u', 'b', 'j', 'e', 'c', 't', ':', ' ', 'x', '\r', '\n', '\r', '\n', 'b', '\r', '\n'});
    ASSERT_TRUE(waiting.ok());
    // With mail now waiting, a count still at 0 shows that no check reached the client: this call
    // leaves out the locals, the next one has no client.
    treeOfAllMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClientOutbox(account, false, client, nullptr);
    treeOfAllMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClientOutbox(account, true, nullptr, nullptr);
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(client->reloads.load(), 0);
    treeOfAllMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClientOutbox(account, true, client, nullptr);
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(30)));
    // Locals, a client and a waiting message together bring exactly one call.
    EXPECT_EQ(client->reloads.load(), 1);
    // Asked again with the outbox, it stands third.
    auto withOutbox = treeOfAllMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClientOutbox(
        account, true, client, mail::MailAccount::outboxMailboxUid());
    // Index 1 is the row right after the inbox, because this account has no drafts mailbox to come
    // between them.
    EXPECT_EQ(paths(withOutbox->flattenedMailboxTreeRepresentation())[1], mail::MailAccount::outboxMailboxUid()->path());
    // Later cases start from an empty outbox.
    local->library()->compactMessages({waiting.value()});
}

} // namespace
} // namespace tessel::quillon
