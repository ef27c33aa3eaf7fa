#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/credstore/credstore.h"
#include "platform/testing/testing.h"

namespace tessel::credstore {
namespace {

// Every case starts without a database, and leaves none behind: one of
// them makes the store unusable on purpose.
class Credstore : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(databasePath().parent_path()); }
    void TearDown() override { std::filesystem::remove_all(databasePath().parent_path()); }
};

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
    ASSERT_EQ(setPassword("svc", "other", "keep"), Status::Ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        ASSERT_EQ(setPassword(c.service, c.account, secret), Status::Ok);
        EXPECT_EQ(copyPassword(c.service, c.account).value_or("-"), secret);
    }
    EXPECT_FALSE(copyPassword("svc", "%"));
    EXPECT_EQ(copyPassword("svc", "other").value_or("-"), "keep");
    for (const auto& c : cases) EXPECT_EQ(removePassword(c.service, c.account), Status::Ok);
    EXPECT_EQ(copyPassword("svc", "other").value_or("-"), "keep");
}

TEST_F(Credstore, EmptyPasswordIsStoredButEmptyKeysAreRefused) {
    ASSERT_EQ(setPassword("svc", "open", ""), Status::Ok);
    EXPECT_EQ(copyPassword("svc", "open").value_or("-"), "");

    Status status = Status::Ok;
    EXPECT_EQ(setPassword("", "a", "p"), Status::InvalidArgument);
    EXPECT_EQ(setPassword("s", "", "p"), Status::InvalidArgument);
    EXPECT_EQ(setPassword("s", std::string_view("a\0b", 3), "p"), Status::InvalidArgument);
    EXPECT_FALSE(copyPassword("", "a", &status));
    EXPECT_EQ(status, Status::InvalidArgument);
    EXPECT_EQ(removePassword("s", ""), Status::InvalidArgument);
}

TEST_F(Credstore, DatabaseIsPrivateToItsOwner) {
    ASSERT_EQ(setPassword("svc", "acct", "secret"), Status::Ok);
    const auto path = databasePath();
    EXPECT_EQ(path.parent_path().parent_path(), testing::testRoot() / "Library");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A file left with a wider mode (older install, copied file) is narrowed.
TEST_F(Credstore, WideFileModeIsNarrowedOnUse) {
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
    EXPECT_EQ(setPassword("svc", "acct", "p"), Status::StoreError);
    EXPECT_FALSE(copyPassword("svc", "acct", &status));
    EXPECT_EQ(status, Status::StoreError);
}

} // namespace
} // namespace tessel::credstore
