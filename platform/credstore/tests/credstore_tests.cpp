/*
 * Runs the credential store's public calls against a real database file under the test root and
 * checks the results from several sides: the returned status, a later read, the file's mode, a
 * second SQLite connection, and the change notification. The fixture wipes the database directory
 * around each case, while the store's own process-wide connection lives on between cases and has
 * to notice that its file went away. Cases about older layouts write the file by hand with plain
 * SQLite first, so that the next store call opens and converts it. Cases that count notifications
 * register a handler, wait for the expected count, cancel, and then compare exactly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/testing/testing.h"

namespace tessel::credstore {
namespace {

// Every case starts without a database, and leaves none behind: one of
// them makes the store unusable on purpose.
class Credstore : public ::testing::Test {
protected:
    // Removing the whole directory also takes any journal SQLite left beside the database. A
    // directory that isn't there is no error. The store may still hold a connection to the deleted
    // file; its next call finds no file at the path and opens a new one.
    void SetUp() override { std::filesystem::remove_all(databasePath().parent_path()); }
    // Runs after a failed assertion too, so a half-finished case doesn't hand its file to the next
    // one.
    void TearDown() override { std::filesystem::remove_all(databasePath().parent_path()); }
};

// Takes setPassword through both of its paths: the first call finds nothing to update and adds the
// item, the second updates the row that is there.
TEST_F(Credstore, SetCopyReplaceRemove) {
    Status status = Status::Ok;
    EXPECT_FALSE(copyPassword("svc", "Home", &status));
    EXPECT_EQ(status, Status::NotFound);

    ASSERT_EQ(setPassword("svc", "Home", "first secret"), Status::Ok);
    EXPECT_EQ(copyPassword("svc", "Home").value_or("-"), "first secret");
    ASSERT_EQ(setPassword("svc", "Home", "second"), Status::Ok);
    EXPECT_EQ(copyPassword("svc", "Home", &status).value_or("-"), "second");
    EXPECT_EQ(status, Status::Ok);

    EXPECT_EQ(removePassword("svc", "Home"), Status::Ok);
    EXPECT_FALSE(copyPassword("svc", "Home"));
    EXPECT_EQ(removePassword("svc", "Home"), Status::NotFound);
}

// Three items share a service or an account pairwise, so a look-up or delete that ignored either
// half of the key would hit the wrong one.
TEST_F(Credstore, ItemsAreKeyedByServiceAndAccount) {
    ASSERT_EQ(setPassword("a", "x", "ax"), Status::Ok);
    ASSERT_EQ(setPassword("a", "y", "ay"), Status::Ok);
    ASSERT_EQ(setPassword("b", "x", "bx"), Status::Ok);
    EXPECT_EQ(copyPassword("a", "x").value_or("-"), "ax");
    EXPECT_EQ(copyPassword("a", "y").value_or("-"), "ay");
    EXPECT_EQ(copyPassword("b", "x").value_or("-"), "bx");
    EXPECT_EQ(removePassword("a", "x"), Status::Ok);
    EXPECT_EQ(copyPassword("b", "x").value_or("-"), "bx");
}

// Keys and secrets that would change a statement built from text are only
// ever values; binary secrets come back byte for byte.
TEST_F(Credstore, HostileKeysAndBinarySecretsAreValues) {
    // The explicit length of 16 is needed because the literal holds a NUL as its second byte;
    // without it the string would end after "p". The last byte isn't valid UTF-8, which matters to
    // a blob as little as the NUL does.
    const std::string secret("p\0ss' OR '1'='1\xff", 16);
    const struct {
        const char* service;
        const char* account;
    } cases[] = {
        {"svc", "x' OR '1'='1"},
        {"svc'; DROP TABLE items; --", "acct"},
        {"svc", "\"quoted\" %s %@ \\"},
        {"svc", "Caf\xc3\xa9 \xf0\x9f\x93\xb6"},
    };
    // A bystander item under the same service: it would change or vanish if one of the quoted keys
    // widened a statement's WHERE clause.
    ASSERT_EQ(setPassword("svc", "other", "keep"), Status::Ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        ASSERT_EQ(setPassword(c.service, c.account, secret), Status::Ok);
        // Compares whole std::strings, length included, so a secret cut at its NUL would fail
        // here.
        EXPECT_EQ(copyPassword(c.service, c.account).value_or("-"), secret);
    }
    // Accounts are matched with =, not LIKE, so a percent sign is an ordinary character and finds
    // nothing even though the service holds items.
    EXPECT_FALSE(copyPassword("svc", "%"));
    EXPECT_EQ(copyPassword("svc", "other").value_or("-"), "keep");
    for (const auto& c : cases) EXPECT_EQ(removePassword(c.service, c.account), Status::Ok);
    EXPECT_EQ(copyPassword("svc", "other").value_or("-"), "keep");
}

TEST_F(Credstore, EmptyPasswordIsStoredButEmptyKeysAreRefused) {
    ASSERT_EQ(setPassword("svc", "open", ""), Status::Ok);
    // The fallback "-" tells a stored secret of no length from a missing item. SQLite gives a null
    // pointer for a zero-length blob, which the store turns into an empty string rather than an
    // absent one.
    EXPECT_EQ(copyPassword("svc", "open").value_or("-"), "");

    Status status = Status::Ok;
    EXPECT_EQ(setPassword("", "a", "p"), Status::InvalidArgument);
    EXPECT_EQ(setPassword("s", "", "p"), Status::InvalidArgument);
    // The string_view is given its length so that the NUL reaches the store; built from the
    // literal alone it would be the valid key "a".
    EXPECT_EQ(setPassword("s", std::string_view("a\0b", 3), "p"), Status::InvalidArgument);
    EXPECT_FALSE(copyPassword("", "a", &status));
    EXPECT_EQ(status, Status::InvalidArgument);
    EXPECT_EQ(removePassword("s", ""), Status::InvalidArgument);
    // An add must name the one item it makes; a query of every account cannot.
    EXPECT_EQ(addItem(Query{Store::System, "unnamed", std::nullopt, std::nullopt}, "p", kAccessibleAfterFirstUnlock),
              Status::InvalidArgument);
    // The same query is valid for a listing, which needs no account, so an empty result here means
    // that the refused add wrote no row.
    EXPECT_TRUE(copyAllItems(Query{Store::System, "unnamed", std::nullopt, std::nullopt}).empty());
}

// Text past a mebibyte (a key, a secret, an attribute) is refused before the
// store is touched, by an add and by an update alike.
TEST_F(Credstore, TextPastItsBoundIsRefused) {
    // The bound is 1 << 20 = 1048576 bytes and the check is "greater than", so 1048577 is the
    // smallest size refused.
    const std::string huge((1u << 20) + 1, 'h');
    // The group here is the query's filter, not the group an added item gets; that one comes from
    // ItemAttributes. Both are bounded, so each has its own row below.
    auto query = [](std::string service, std::string account, std::optional<std::string> group = std::nullopt) {
        return Query{Store::Default, std::move(service), std::move(account), std::nullopt, std::move(group)};
    };
    struct Case {
        const char* name;
        Query query;
        std::string secret;
        ItemAttributes attributes;
    } adds[] = {
        {"service", query(huge, "a"), "p", {}},
        {"account", query("s", huge), "p", {}},
        {"access group of the query", query("s", "a", huge), "p", {}},
        {"secret", query("s", "a"), huge, {}},
        {"label", query("s", "a"), "p", {huge, ""}},
        {"access group", query("s", "a"), "p", {"", huge}},
    };
    for (const Case& c : adds) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addItem(c.query, c.secret, kAccessibleAfterFirstUnlock, c.attributes), Status::InvalidArgument);
    }
    // Lists what the refused adds could have left under service "s"; the oversized service name of
    // the first row isn't covered by this query.
    EXPECT_TRUE(copyAllItems(Query{Store::Default, "s", std::nullopt, std::nullopt}).empty());

    ASSERT_EQ(addItem(query("s", "a"), "p", kAccessibleAfterFirstUnlock), Status::Ok);
    // The members are positional: secret, synchronizable, label, access group. Each change
    // oversizes just one of them, so each length check in updateItem is met by itself.
    const ItemChange changes[] = {{huge, std::nullopt}, {std::nullopt, std::nullopt, huge},
                                  {std::nullopt, std::nullopt, std::nullopt, huge}};
    for (const ItemChange& change : changes) EXPECT_EQ(updateItem(query("s", "a"), change), Status::InvalidArgument);
    // The refused updates must leave the item as added, since the length check comes before the
    // statement is built.
    auto item = copyItem(query("s", "a"), true);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->secret, "p");
    EXPECT_EQ(item->label, "");
}

TEST_F(Credstore, DatabaseIsPrivateToItsOwner) {
    ASSERT_EQ(setPassword("svc", "acct", "secret"), Status::Ok);
    const auto path = databasePath();
    // Steps up from the file to its directory and then to that one's parent, which must lie under
    // the test root and not in the real system's Library.
    EXPECT_EQ(path.parent_path().parent_path(), testing::testRoot() / "Library");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries. The
    // store sets the mode with fchmod, so the result doesn't depend on the process's umask.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A file left with a wider mode (older install, copied file) is narrowed.
TEST_F(Credstore, WideFileModeIsNarrowedOnUse) {
    // Opens the connection first. The chmod below keeps the inode, so the read that follows reuses
    // this connection and has to narrow the mode on that path, not while opening a file.
    ASSERT_EQ(setPassword("svc", "acct", "secret"), Status::Ok);
    ASSERT_EQ(::chmod(databasePath().c_str(), 0644), 0);
    EXPECT_EQ(copyPassword("svc", "acct").value_or("-"), "secret");
    struct stat st {};
    ASSERT_EQ(::stat(databasePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Credstore, UnusableStoreIsAnError) {
    const auto path = databasePath();
    std::filesystem::create_directories(path);  // a directory where the file should be
    Status status = Status::Ok;
    // A directory can't be opened for writing, so no connection is made. setPassword goes on to
    // its add only after NotFound, and so returns the update's StoreError as it is.
    EXPECT_EQ(setPassword("svc", "acct", "p"), Status::StoreError);
    EXPECT_FALSE(copyPassword("svc", "acct", &status));
    EXPECT_EQ(status, Status::StoreError);
}

// A query for one account of service "svc", with the synchronizable flag and access group unset so
// that either kind and any group match.
Query item(Store store, std::string account) { return Query{store, "svc", std::move(account), std::nullopt}; }

TEST_F(Credstore, ItemsCarryTheirAttributes) {
    const Query home = item(Store::System, "Home");
    ASSERT_EQ(addItem(home, "pass-1", kAccessibleAfterFirstUnlock), Status::Ok);
    // Neither add gives an access group, so both have the same store, service, account and group,
    // and the primary key refuses the second. An add never replaces: the secret read below is
    // still the first.
    EXPECT_EQ(addItem(home, "pass-2", kAccessibleAfterFirstUnlock), Status::Duplicate);
    auto got = copyItem(home, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->secret.value_or("-"), "pass-1");
    EXPECT_EQ(got->accessible, kAccessibleAfterFirstUnlock);
    EXPECT_FALSE(got->synchronizable);
    EXPECT_GT(got->modificationDate, 0);
    EXPECT_FALSE(copyItem(home, false)->secret) << "attributes only unless the secret is asked for";

    const double before = got->modificationDate;
    // An absent member is bound as NULL, and coalesce then keeps the column's present value.
    ASSERT_EQ(updateItem(home, ItemChange{std::nullopt, true}), Status::Ok);
    got = copyItem(home, true);
    EXPECT_TRUE(got->synchronizable);
    EXPECT_EQ(got->secret.value_or("-"), "pass-1") << "a flag change keeps the secret";
    // Not strictly greater: the clock may give the same reading for the add and for an update made
    // right after it.
    EXPECT_GE(got->modificationDate, before);

    // A query for one kind of item does not see the other; "any" sees both.
    Query localOnly = home;
    // The item became synchronizable above, so asking for false excludes it: the update answers
    // NotFound although the account exists, and its secret isn't touched.
    localOnly.synchronizable = false;
    EXPECT_FALSE(copyItem(localOnly, false));
    EXPECT_EQ(updateItem(localOnly, ItemChange{std::string("x"), std::nullopt}), Status::NotFound);
    EXPECT_EQ(deleteItem(home), Status::Ok);
    EXPECT_EQ(deleteItem(home), Status::NotFound);
}

TEST_F(Credstore, LabelAndAccessGroupAreKeptAndListed) {
    const Query home = item(Store::System, "Home");
    ASSERT_EQ(addItem(home, "s", kAccessibleAfterFirstUnlock, ItemAttributes{"A label's text", "com.corvex.group"}),
              Status::Ok);
    ASSERT_EQ(addItem(item(Store::System, "Plain"), "s", kAccessibleAfterFirstUnlock), Status::Ok);
    auto got = copyItem(home, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->label, "A label's text");
    EXPECT_EQ(got->accessGroup, "com.corvex.group");
    ASSERT_EQ(updateItem(home, ItemChange{std::string("t"), std::nullopt}), Status::Ok);
    EXPECT_EQ(copyItem(home, false)->label, "A label's text") << "an update keeps the attributes";
    auto all = copyAllItems(Query{Store::System, "svc", std::nullopt, std::nullopt});
    // The listing is ordered by account, so "Home" comes before "Plain" and the indexes below are
    // fixed.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].label, "A label's text");
    EXPECT_EQ(all[1].label, "");
    EXPECT_EQ(all[1].accessGroup, "");
}

// A store made before items had labels keeps its items and takes labels.
TEST_F(Credstore, StoreWithoutLabelsGainsThem) {
    const auto path = databasePath();
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // This table lacks the three descriptive columns and has no access group in its key. On
    // opening, the columns must be added before the rebuild, because the rebuild copies them by
    // name into the newly keyed table.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE credentials (store INTEGER NOT NULL, service TEXT NOT NULL,"
                           " account TEXT NOT NULL, secret BLOB NOT NULL, accessible TEXT NOT NULL,"
                           " synchronizable INTEGER NOT NULL DEFAULT 0, created REAL NOT NULL, modified REAL NOT NULL,"
                           " PRIMARY KEY (store, service, account));"
                           "INSERT INTO credentials VALUES (0, 'svc', 'Old', X'6f6c64', 'AfterFirstUnlock', 0, 1, 1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // The first store call on this file, and so the one that converts it; the secret must come
    // through both the added columns and the table rebuild.
    EXPECT_EQ(copyPassword("svc", "Old").value_or("-"), "old");
    ASSERT_EQ(addItem(item(Store::System, "New"), "s", kAccessibleAfterFirstUnlock, ItemAttributes{"L", "G"}),
              Status::Ok);
    EXPECT_EQ(copyItem(item(Store::System, "New"), false)->label, "L");
    EXPECT_EQ(copyItem(item(Store::System, "Old"), false)->label, "");
    // Rebuilt with the access group in its key: the old item keeps its
    // secret, and another group may hold an item of its account.
    ASSERT_EQ(addItem(item(Store::System, "Old"), "mine", kAccessibleAfterFirstUnlock, ItemAttributes{"", "G"}),
              Status::Ok);
    Query old = item(Store::System, "Old");
    // A group that is set is bound as a value, while an unset one is bound as NULL and matches any
    // group. Setting it keeps this look-up to the converted item, apart from the one just added
    // under "G".
    old.accessGroup = "";
    EXPECT_EQ(copyItem(old, true)->secret.value_or("-"), "old");
}

// Items are told apart by their access group too, and a query may keep to
// one group. Moving an item into a group that holds its account already is
// refused as a duplicate, and leaves both as they were.
TEST_F(Credstore, AccessGroupsHoldItemsOfTheirOwn) {
    Query theirs = item(Store::System, "Dev");
    // The query names no group, so the three adds differ only in their attributes, which is where
    // an add takes the group from.
    ASSERT_EQ(addItem(theirs, "foreign", kAccessibleAlways, ItemAttributes{"", "com.other"}), Status::Ok);
    ASSERT_EQ(addItem(theirs, "ours", kAccessibleAlways, ItemAttributes{"", "com.ours", "PCS-Hint"}), Status::Ok);
    EXPECT_EQ(addItem(theirs, "again", kAccessibleAlways, ItemAttributes{"", "com.ours"}), Status::Duplicate);

    Query ours = theirs, other = theirs;
    ours.accessGroup = "com.ours";
    other.accessGroup = "com.other";
    auto found = copyItem(ours, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->secret.value_or("-"), "ours");
    EXPECT_EQ(found->syncViewHint, "PCS-Hint");
    // With no group in the query both items match, although they share store, service and account.
    EXPECT_EQ(copyAllItems(theirs).size(), 2u);

    // Only the fourth member, the access group, is set, so this update is purely a move.
    ItemChange move{std::nullopt, std::nullopt, std::nullopt, std::string("com.ours")};
    // The query selects by the old group and the change writes the new one. The row would become a
    // second (system, svc, Dev, com.ours), so the key constraint fails the statement and SQLite
    // undoes what it did.
    EXPECT_EQ(updateItem(other, move), Status::Duplicate);
    EXPECT_EQ(copyItem(other, true)->secret.value_or("-"), "foreign");
    // Frees the key, after which the same move, now with a label in the same update, goes through.
    ASSERT_EQ(deleteItem(ours), Status::Ok);
    ASSERT_EQ(updateItem(other, ItemChange{std::nullopt, std::nullopt, std::string("label"), std::string("com.ours")}),
              Status::Ok);
    found = copyItem(ours, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->secret.value_or("-"), "foreign");
    EXPECT_EQ(found->label, "label");
    EXPECT_FALSE(copyItem(other, false));
}

TEST_F(Credstore, StatusesHaveTheNumbersCallersExchange) {
    // The numbers are written out instead of using the header's constants, so that a change to a
    // constant shows up as a failure.
    const std::pair<Status, int32_t> table[] = {{Status::Ok, 0},
                                                {Status::NotFound, -25300},
                                                {Status::Duplicate, -25299},
                                                {Status::InvalidArgument, -50},
                                                {Status::StoreError, -34019}};
    for (const auto& [status, code] : table) EXPECT_EQ(statusNumber(status), code);
}

TEST_F(Credstore, SystemAndDefaultStoresAreApart) {
    // Same service and account in both stores: the store is part of the key, so the second add is
    // no duplicate.
    ASSERT_EQ(addItem(item(Store::System, "Net"), "sys", kAccessibleAfterFirstUnlock), Status::Ok);
    ASSERT_EQ(addItem(item(Store::Default, "Net"), "def", kAccessibleAfterFirstUnlock), Status::Ok);
    EXPECT_EQ(copyItem(item(Store::System, "Net"), true)->secret.value_or("-"), "sys");
    EXPECT_EQ(copyItem(item(Store::Default, "Net"), true)->secret.value_or("-"), "def");
    EXPECT_EQ(copyPassword("svc", "Net").value_or("-"), "sys") << "the password calls use the system store";
    ASSERT_EQ(deleteItem(item(Store::Default, "Net")), Status::Ok);
    EXPECT_EQ(copyPassword("svc", "Net").value_or("-"), "sys");
}

TEST_F(Credstore, CopyAllListsOneServiceWithoutSecrets) {
    // Added out of order, so a sorted listing can't simply be the order of insertion.
    for (const char* account : {"b", "a", "c"})
        ASSERT_EQ(addItem(item(Store::System, account), "s", kAccessibleAfterFirstUnlock), Status::Ok);
    ASSERT_EQ(setPassword("other", "z", "s"), Status::Ok);
    // Starts as an error so that the Ok checked below must have been written by the call.
    Status status = Status::StoreError;
    auto all = copyAllItems(Query{Store::System, "svc", std::nullopt, std::nullopt}, &status);
    EXPECT_EQ(status, Status::Ok);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].account, "a");
    EXPECT_EQ(all[2].account, "c");
    for (const auto& i : all) EXPECT_FALSE(i.secret);
    // An empty listing is reported as NotFound, which lets a caller tell it from a store that
    // couldn't be read.
    EXPECT_TRUE(copyAllItems(Query{Store::Default, "svc", std::nullopt, std::nullopt}, &status).empty());
    EXPECT_EQ(status, Status::NotFound);
}

TEST_F(Credstore, EveryChangeIsAnnounced) {
    auto q = dispatch::Queue::create("credstore.test");
    // Atomic because the handler is run by a queue while this thread polls the count.
    std::atomic<int> posts{0};
    int token = 0;
    ASSERT_EQ(notify::registerDispatch(kCredstoreChangedNotification, &token, q, [&](int) { ++posts; }), notify::kOK);
    ASSERT_EQ(addItem(item(Store::System, "A"), "s", kAccessibleAfterFirstUnlock), Status::Ok);
    ASSERT_EQ(addItem(item(Store::System, "A"), "s", kAccessibleAfterFirstUnlock), Status::Duplicate);
    ASSERT_EQ(updateItem(item(Store::System, "A"), ItemChange{std::string("t"), std::nullopt}), Status::Ok);
    (void)copyItem(item(Store::System, "A"), true);
    ASSERT_EQ(deleteItem(item(Store::System, "A")), Status::Ok);
    ASSERT_EQ(deleteItem(item(Store::System, "A")), Status::NotFound);
    // Waits for at least three, the add, the update and the delete that succeeded; the exact
    // comparison after the cancel is what catches a post too many.
    EXPECT_TRUE(testing::waitFor([&] { return posts.load() >= 3; }));
    notify::cancel(token);
    EXPECT_EQ(posts.load(), 3) << "failures and reads post nothing";
}

// What another process would read now: its own connection to the file.
std::optional<std::string> committedSecret(const std::string& account) {
    sqlite3* db = nullptr;
    std::optional<std::string> secret;
    // Opened read-only, so looking never creates the file; a missing database simply gives no
    // secret.
    if (sqlite3_open_v2(databasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // Filters by neither store nor access group, so it suits cases that keep one item per
        // account under "svc".
        if (sqlite3_prepare_v2(db, "SELECT secret FROM credentials WHERE service = 'svc' AND account = ?1", -1, &st,
                               nullptr) == SQLITE_OK &&
            sqlite3_bind_text(st, 1, account.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            secret.emplace(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
        // Finalized before the close, since sqlite3_close refuses a connection with statements
        // left. A statement still in progress would also keep a read lock that the store's next
        // commit has to wait for.
        sqlite3_finalize(st);
    }
    // Also reached when the open failed: SQLite usually hands back a handle even then, and closing
    // a null one does nothing.
    sqlite3_close(db);
    return secret;
}

// A transaction's writes reach the file together at its commit, announced
// once; one that ends without a commit leaves nothing and says nothing.
TEST_F(Credstore, TransactionCommitsTogetherOrNotAtAll) {
    auto q = dispatch::Queue::create("credstore.test");
    std::atomic<int> posts{0};
    int token = 0;
    ASSERT_EQ(notify::registerDispatch(kCredstoreChangedNotification, &token, q, [&](int) { ++posts; }), notify::kOK);
    // One post, not two: the update inside setPassword finds nothing and stays silent, and the add
    // that follows announces.
    ASSERT_EQ(setPassword("svc", "A", "before"), Status::Ok);
    ASSERT_TRUE(testing::waitFor([&] { return posts.load() == 1; }));
    {
        // Holds the store's recursive mutex and an immediate SQLite transaction until it is
        // committed or destroyed; the calls below, made on the same thread, take the mutex again
        // and join it.
        Transaction transaction;
        ASSERT_EQ(setPassword("svc", "A", "after"), Status::Ok);
        ASSERT_EQ(setPassword("svc", "B", "new"), Status::Ok);
        EXPECT_EQ(copyPassword("svc", "A").value_or("-"), "after") << "seen inside";
        // The helper's connection can read while the write transaction is open, and it sees the
        // last committed state.
        EXPECT_EQ(committedSecret("A").value_or("-"), "before") << "not outside before the commit";
        EXPECT_FALSE(committedSecret("B"));
        {
            Transaction inner; // joins the outer one
            ASSERT_EQ(setPassword("svc", "C", "inner"), Status::Ok);
            // Only lowers the nesting depth. The inner destructor then has nothing left to do, so
            // the depth isn't lowered twice.
            EXPECT_EQ(inner.commit(), Status::Ok);
        }
        EXPECT_FALSE(committedSecret("C")) << "an inner commit leaves the outer transaction open";
        // Runs the one COMMIT, releases the mutex, and then posts once for the three changes.
        EXPECT_EQ(transaction.commit(), Status::Ok);
    }
    EXPECT_EQ(committedSecret("A").value_or("-"), "after");
    EXPECT_EQ(committedSecret("B").value_or("-"), "new");
    EXPECT_EQ(committedSecret("C").value_or("-"), "inner");
    EXPECT_TRUE(testing::waitFor([&] { return posts.load() >= 2; }));
    {
        // Never committed, so its destructor rolls back both the update and the delete and forgets
        // that anything changed.
        Transaction abandoned;
        ASSERT_EQ(setPassword("svc", "A", "lost"), Status::Ok);
        ASSERT_EQ(removePassword("svc", "B"), Status::Ok);
    }
    EXPECT_EQ(copyPassword("svc", "A").value_or("-"), "after");
    EXPECT_EQ(copyPassword("svc", "B").value_or("-"), "new");
    // The count runs 1 for the first password, 2 for the committed transaction and 3 for this one;
    // a post from the abandoned transaction would make it 4.
    ASSERT_EQ(setPassword("svc", "D", "last"), Status::Ok); // its post comes after any the others made
    EXPECT_TRUE(testing::waitFor([&] { return posts.load() >= 3; }));
    notify::cancel(token);
    EXPECT_EQ(posts.load(), 3) << "one post per transaction, none for the one rolled back";
}

// Another thread's call waits for the transaction to end and is never part
// of it: rolling the transaction back keeps what that thread wrote.
TEST_F(Credstore, OtherThreadsStayOutOfATransaction) {
    // Declared outside the block so that it can be joined after the transaction has ended. Joining
    // inside would deadlock: the thread would wait for the mutex this thread holds.
    std::thread other;
    {
        Transaction transaction;
        ASSERT_EQ(setPassword("svc", "Mine", "rolled back"), Status::Ok);
        // Started while the mutex is held, so its write can't run before the rollback: the
        // destructor's body rolls back first, and the lock member is released after it.
        other = std::thread([] { EXPECT_EQ(setPassword("svc", "Theirs", "kept"), Status::Ok); });
    }
    other.join();
    EXPECT_EQ(copyPassword("svc", "Theirs").value_or("-"), "kept");
    // Read through a separate connection as well, to show that the other thread's write was
    // committed in its own right.
    EXPECT_EQ(committedSecret("Theirs").value_or("-"), "kept");
    EXPECT_FALSE(copyPassword("svc", "Mine"));
}

// The store is the file under the current root: a new root, or the file
// removed or replaced under a running process, is what the next call uses.
TEST_F(Credstore, CallsFollowTheRootAndTheFile) {
    ASSERT_EQ(setPassword("svc", "Home", "first root"), Status::Ok);
    const std::filesystem::path first = paths::root();
    const std::filesystem::path second = first / "second-root";
    std::filesystem::create_directories(second);
    // The database path is worked out from the root on each call. The kept connection's path no
    // longer matches, so the next call closes it and opens, here creates, the one under the new
    // root.
    paths::setRootForTesting(second);
    EXPECT_FALSE(copyPassword("svc", "Home"));
    ASSERT_EQ(setPassword("svc", "Home", "second root"), Status::Ok);
    paths::setRootForTesting(first);
    EXPECT_EQ(copyPassword("svc", "Home").value_or("-"), "first root");
    paths::setRootForTesting(second);
    EXPECT_EQ(copyPassword("svc", "Home").value_or("-"), "second root");
    // The root must be put back before the case ends, because TearDown finds the directory to
    // delete through it.
    paths::setRootForTesting(first);
    std::filesystem::remove_all(second);

    // Unlinks the file while the store still has it open. The old handle would go on working, so
    // the store compares device and inode with what is at the path now.
    std::filesystem::remove(databasePath());
    EXPECT_FALSE(copyPassword("svc", "Home")) << "a removed file is gone, not read through an old handle";
    ASSERT_EQ(setPassword("svc", "Home", "new file"), Status::Ok);
    // Reads by path, which shows that the write went to the new file and not to the unlinked one.
    EXPECT_EQ(committedSecret("Home").value_or("-"), "new file");
}

// A store written by the first layout (one table of service, account and
// secret) keeps its items, as system-store items, and is carried over once.
TEST_F(Credstore, FirstLayoutIsCarriedOver) {
    const auto path = databasePath();
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Only the old "items" table exists here. Opening creates the present table, copies these rows
    // into it and drops the old one; the columns the old layout lacks are filled with fixed values
    // and the current time.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE items (service TEXT NOT NULL, account TEXT NOT NULL, secret BLOB NOT NULL,"
                           " PRIMARY KEY (service, account));"
                           "INSERT INTO items VALUES ('svc', 'Old', X'6f6c642d736563726574');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(copyPassword("svc", "Old").value_or("-"), "old-secret");
    auto old = copyItem(item(Store::System, "Old"), false);
    ASSERT_TRUE(old);
    // The old layout recorded no accessibility, so the carry-over gives its items the same one
    // that setPassword uses.
    EXPECT_EQ(old->accessible, kAccessibleAfterFirstUnlock);
    ASSERT_EQ(removePassword("svc", "Old"), Status::Ok);
    EXPECT_FALSE(copyPassword("svc", "Old")) << "carried over once, not again from a left-over table";
}

} // namespace
} // namespace tessel::credstore

namespace tessel::credstore {
namespace {

// What a sync peer compares: an update moves the modification date on and
// keeps the creation date; a listed item says which store holds it.
TEST_F(Credstore, UpdatesDateTheItemAndListsNameTheirStore) {
    const Query home = item(Store::System, "Dated");
    ASSERT_EQ(addItem(home, "one", kAccessibleAfterFirstUnlock), Status::Ok);
    const auto added = copyItem(home, false);
    ASSERT_TRUE(added);
    // The insert binds one clock reading and uses it for both columns, so the dates agree exactly
    // rather than nearly.
    EXPECT_DOUBLE_EQ(added->creationDate, added->modificationDate);
    // The clock must have moved for the dates to differ.
    ASSERT_TRUE(testing::waitFor(
        [&] {
            // A millisecond past the stored date leaves a clear gap, so the strict comparison
            // below can't fail on two equal clock readings.
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() >
                   added->modificationDate + 0.001;
        },
        std::chrono::seconds(5)));
    ASSERT_EQ(updateItem(home, ItemChange{std::string("two"), std::nullopt}), Status::Ok);
    const auto updated = copyItem(home, false);
    ASSERT_TRUE(updated);
    // The update statement writes the modified column and never mentions the created one.
    EXPECT_DOUBLE_EQ(updated->creationDate, added->creationDate);
    EXPECT_GT(updated->modificationDate, added->modificationDate);

    // The same service and account in the other store, so that each listing below must find just
    // its own item and name the store it came from.
    ASSERT_EQ(addItem(item(Store::Default, "Dated"), "d", kAccessibleAfterFirstUnlock), Status::Ok);
    for (Store store : {Store::System, Store::Default}) {
        auto all = copyAllItems(Query{store, "svc", std::nullopt, std::nullopt});
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].store, store);
        EXPECT_EQ(copyItem(item(store, "Dated"), false)->store, store);
    }
}

} // namespace
} // namespace tessel::credstore
