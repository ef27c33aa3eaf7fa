// Quillherald loaded by the accounts host program (ledgerhost) and driven
// through it: parents get one mail child, deleted mail accounts leave a
// running Quillon's library, the two notifications, one delayed update for
// a burst, the outgoing credential only for a new token, and a child whose
// parent is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/extensions/common/tests/extension_test_support.h"
#include "mail/extensions/common/tests/running_quillon.h"
#include "platform/accounts/accounts.h"
#include "platform/base/paths.h"
#include "platform/ledgerhost/ledgerhost_plugin.h"
#include "platform/letteraid/letteraid.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/notify/notify.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::quillherald {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using accounts::ACAccount;

// Counted in ledgerhost's log as the sign that a delayed update got as far as _reloadMailAccounts.
constexpr const char* kReloadLine = "#Autofetch updated the automatic-fetch settings";

// The description is derived from the identifier, "cloud" giving "cloud description", and the log
// checks below spell it out in that form.
ACAccount account(const std::string& id, const std::string& type, bool mailEnabled = true) {
    ACAccount a(id, type);
    a.setAccountDescription(id + " description");
    a.setUsername("me@example.com");
    a.setEnabledForDataclass(mailEnabled, accounts::kAccountDataclassMail);
    return a;
}

// Counts without overlap, since the search resumes after the whole match: "aa" occurs twice in
// "aaaa". `what` must not be empty, or the search would not advance.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Each run() starts a new ledgerhost on the same root, so saved accounts carry over from one run
// to the next and from case to case. Cases therefore use identifiers of their own.
class QuillheraldHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Descriptions and identifiers are private in the log; the tests read them.
        ::setenv("TESSEL_LOG_PRIVATE", "1", 1);
        // The host program is what loads the plug-in and calls the mail services, so it is the one
        // entitled here, before any run starts it.
        quillon::testing::entitleToMailServices({paths::binDir() / "ledgerhost"});
        // The cases of one process share its root and so ledgerhost's log:
        // each counts only the lines written since it began.
        logFrom_ = wholeLog().size();
    }

    // Saves of the accounts given (as the writer changed them) and other
    // requests, run by one ledgerhost; its answers, up to its last.
    std::vector<std::string> run(const std::vector<std::string>& requests) {
        // All requests are handed over at the start, and the closing "quit" makes the host finish
        // by itself.
        std::string input;
        for (const auto& r : requests) input += r + "\n";
        input += "quit\n";
        tessel::testing::HelperProcess host("ledgerhost", {"--plugin", (paths::binDir() / "quillherald.so").string()},
                                            std::nullopt, tessel::testing::HelperProcess::Output::Standard, input);
        std::vector<std::string> answers;
        // An empty line also ends the loop, so a host that stops early shows up below as a last
        // answer other than "bye".
        for (std::string line = host.readLine(); !line.empty(); line = host.readLine()) {
            answers.push_back(line);
            if (line == "bye") break;
        }
        // The host's exit is awaited, not just its last answer: the plug-in's open transaction
        // covers the delayed update, so its log lines are there once this returns.
        EXPECT_EQ(host.wait(60s), 0);
        EXPECT_FALSE(answers.empty());
        if (!answers.empty()) EXPECT_EQ(answers.back(), "bye");
        return answers;
    }
    // The account is archived at the time of the call, so later changes to the object do not reach
    // the request. The unnamed stream is closed at the end of its statement, before the host can
    // read the file.
    std::string save(const ACAccount& a) {
        const fs::path file = paths::resolve("requests/" + std::to_string(files_++) + ".plist");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ofstream::binary) << ledgerhost::archiveAccount(a);
        return "save " + file.string();
    }
    // ledgerhost's log since this case began.
    std::string log() const {
        const std::string text = wholeLog();
        // The limit matters if the log has become shorter than it was at the start: substr throws
        // for a position past the end.
        return text.substr(std::min(logFrom_, text.size()));
    }

    // Gives each save of a case its own file, requests/0.plist, then requests/1.plist, so two
    // saves of one account in the same run do not overwrite each other.
    int files_ = 0;

private:
    static std::string wholeLog() { return tessel::testing::readFile(paths::resolve("var/log/ledgerhost.log")); }

    size_t logFrom_ = 0;
};

TEST_F(QuillheraldHostTest, CloudAndDesklineParentsGetOneMailChildEach) {
    auto cloud = account("cloud", accounts::ACAccountTypeIdentifierCorvexAccount);
    auto desk = account("desk", accounts::ACAccountTypeIdentifierDesklineServer);
    desk.setAccountProperty("Hostname", prim::String::make("mail.company.example"));
    auto bareDesk = account("bare-desk", accounts::ACAccountTypeIdentifierDesklineServer);
    // The second saves of cloud and desk reach the plug-in when the child already exists and must
    // not add another.
    auto answers = run({save(cloud), save(desk), save(bareDesk), save(cloud), save(desk)});
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "saved cloud"), 2);

    auto store = accounts::ACAccountStore::defaultStore();
    for (const char* parent : {"cloud", "desk"}) {
        // The parent is given by identifier with an empty type, so the lookup cannot depend on the
        // type.
        auto children = store->childAccountsForAccount(ACAccount(parent, ""));
        ASSERT_EQ(children.size(), 1u) << parent;
        EXPECT_EQ(children[0].accountTypeIdentifier(), accounts::ACAccountTypeIdentifierIMAPMail);
        EXPECT_TRUE(children[0].isEnabledForDataclass(accounts::kAccountDataclassMail));
    }
    // A company-server account naming no server gets none, and says why.
    EXPECT_TRUE(store->childAccountsForAccount(bareDesk).empty());
    const auto text = log();
    // The line is logged before the child is made, so a count of one also shows that the second
    // save did not even try.
    EXPECT_EQ(occurrences(text, "Adding child mail account to CorvexAccount \"cloud description\" (cloud)"), 1u);
    EXPECT_EQ(occurrences(text, "Adding child mail account to DesklineServerAccount \"desk description\" (desk)"), 1u);
    EXPECT_EQ(occurrences(text, "Could not create child mail account for account bare-desk"), 1u);
}

TEST_F(QuillheraldHostTest, AChildWhoseParentIsMissingIsSkippedAndLogged) {
    // A child type with a parent identifier that no account in the store has.
    auto orphan = account("orphan", accounts::ACAccountTypeIdentifierIMAPMail);
    orphan.setParentAccountIdentifier("nobody");
    auto answers = run({save(orphan)});
    ASSERT_GE(answers.size(), 2u);
    // The answer to the first request is the second line, and rfind from position 0 tests for a
    // prefix.
    EXPECT_EQ(answers[1].rfind("not saved orphan", 0), 0u) << answers[1];
    EXPECT_FALSE(accounts::ACAccountStore::defaultStore()->accountWithIdentifier("orphan"));
    const auto text = log();
    EXPECT_NE(text.find("skipping account orphan: its parent account nobody is missing"), std::string::npos);
    // The plug-in is told of the refused save too, and logs it before returning without a
    // notification.
    EXPECT_NE(text.find("Mail account \"orphan description\" (orphan) of type com.corvex.account.IMAPMail was not saved"),
              std::string::npos);
}

TEST_F(QuillheraldHostTest, TheTwoNotifications) {
    int accountsToken = 0, activeToken = 0;
    ASSERT_EQ(notify::registerCheck(letteraid::kMFMailAccountsChangedNotification, &accountsToken), notify::kOK);
    ASSERT_EQ(notify::registerCheck(letteraid::kMFNumberOfActiveAccountsChangedNotification, &activeToken), notify::kOK);
    // Tells whether anything was posted since the last check of this token, not how often, so each
    // row below needs a run and a check of its own.
    auto posted = [](int token) {
        bool changed = false;
        notify::check(token, &changed);
        return changed;
    };
    // These two checks use up whatever the tokens report at first, so that the first row sees just
    // its own posts.
    posted(accountsToken);
    posted(activeToken);

    // Each account starts from the one before and differs in one point, so a row's result can be
    // put down to that point alone.
    auto imap = account("imap", accounts::ACAccountTypeIdentifierIMAP);
    auto renamed = imap;
    renamed.setAccountDescription("Renamed");
    auto off = renamed;
    off.setEnabledForDataclass(false, accounts::kAccountDataclassMail);
    struct Row {
        const char* what;
        std::string request;
        bool accountsChanged, activeChanged;
    };
    // The order matters, as each save is compared with what the row before left in the store. In
    // the last row mail is already off, so the flags do not differ, and the active number is
    // announced because of the deletion alone.
    const Row rows[] = {
        {"enabled account added", save(imap), true, true},
        {"display name only", save(renamed), true, false},
        {"mail switched off", save(off), true, true},
        {"outgoing account added", save(account("smtp", accounts::ACAccountTypeIdentifierSMTP)), true, false},
        {"deleted", "remove imap", true, true},
    };
    for (const auto& row : rows) {
        run({row.request});
        EXPECT_EQ(posted(accountsToken), row.accountsChanged) << row.what;
        EXPECT_EQ(posted(activeToken), row.activeChanged) << row.what;
    }
}

TEST_F(QuillheraldHostTest, ABurstGivesOneReload) {
    // An account of its own: the store of the process's root keeps it, and
    // another case must still see its own account as added.
    auto burst = account("burst", accounts::ACAccountTypeIdentifierIMAP);
    // Saved once beforehand, so that the three saves of the burst are modifications and not an
    // addition followed by two.
    run({save(burst)});
    const size_t before = occurrences(log(), kReloadLine);
    EXPECT_EQ(before, 1u);
    // The two pauses together must stay within the one-second delay, so that all three updates are
    // waiting at once. They then find the count at 3, 2 and 1, and the third alone reloads.
    auto answers = run({save(burst), "pause 400", save(burst), "pause 400", save(burst)});
    const auto text = log();
    EXPECT_EQ(occurrences(text, "Mail account \"burst description\" (burst) of type com.corvex.account.IMAP was modified"),
              3u);
    // The first run's reload is still in this case's log, so the burst must add exactly one.
    EXPECT_EQ(occurrences(text, kReloadLine), before + 1);
}

TEST_F(QuillheraldHostTest, TheOutgoingCredentialFollowsOnlyANewToken) {
    // The mail application's accounts: the incoming one sends through an
    // outgoing one of the same login.
    auto incoming = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                              {mail::MailAccountUniqueIdKey, "work"},
                                                              {mail::MFMailAccountUsername, "me@example.com"},
                                                              {mail::MailAccountHostname, "imap.example.com"},
                                                              {mail::MailAccountDeliveryAccount, "work-smtp"}});
    ASSERT_TRUE(incoming);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({incoming}).ok());
    auto outgoing = mail::DeliveryAccount::create({{mail::MailAccountUniqueIdKey, "work-smtp"},
                                                   {mail::MFMailAccountUsername, "me@example.com"},
                                                   {mail::MailAccountHostname, "smtp.example.com"}});
    ASSERT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({outgoing}).ok());

    // The identifier matches the incoming account's unique ID, which is all the plug-in passes on
    // when it asks for the credential update.
    auto work = account("work", accounts::ACAccountTypeIdentifierIMAP);
    work.setCredential(accounts::ACAccountCredential{"password", "first-token"});
    run({save(work)});
    // The added account had no earlier token, so its first one counts as new and reaches the
    // outgoing account.
    EXPECT_EQ(outgoing->password(), "first-token");

    // A password that differs from both tokens makes a write by the next run visible, even a write
    // of the same old token.
    ASSERT_TRUE(outgoing->setPassword("outgoing-own").ok());
    work.setCredential(accounts::ACAccountCredential{"password", "first-token"});
    run({save(work)});
    EXPECT_EQ(outgoing->password(), "outgoing-own") << "the same token left the outgoing account alone";

    work.setCredential(accounts::ACAccountCredential{"password", "second-token"});
    run({save(work)});
    EXPECT_EQ(outgoing->password(), "second-token");
    // One reload for each of the three runs: the reload does not depend on whether the credential
    // was handed on.
    EXPECT_EQ(occurrences(log(), kReloadLine), 3u);
    // Private values are readable in this log because of SetUp, so a token logged as private would
    // be found here too.
    for (const char* secret : {"first-token", "second-token"}) EXPECT_EQ(log().find(secret), std::string::npos) << secret;
}

// A mail account deleted in the system store leaves the running mail
// application: its account and every mailbox and message in its library.
TEST_F(QuillheraldHostTest, DeletedMailAccountsLeaveQuillon) {
    // The application has to be running because the plug-in deletes mail data through it, not in
    // the library directly.
    quillon::testing::RunningQuillon quillon;
    ASSERT_TRUE(quillon.ready()) << quillon.why();
    mail::MailAccount::reloadAccounts();
    auto accountsBefore = mail::MailAccount::mailAccounts();
    std::string id;
    // Takes the last account that is not local, whichever that is in the fixture.
    for (const auto& a : accountsBefore)
        if (!a->isLocalAccount()) id = a->uniqueId();
    ASSERT_FALSE(id.empty());
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    ASSERT_TRUE(library);
    uint64_t messages = 0;
    for (const auto& mailbox : library->mailboxesForAccount(id)) messages += library->nonDeletedCountForMailbox(*mailbox);
    // Without messages to begin with, the empty library at the end would prove nothing.
    ASSERT_GE(messages, mail::testing::kFixtureInboxMessageCount);

    // The account is first saved to the system store under the application's identifier, so that
    // there is something to remove. Gmail is a leaf type, so the data is deleted under this
    // identifier without looking for a child.
    auto answers = run({save(account(id, accounts::ACAccountTypeIdentifierGmail)), "remove " + id});
    EXPECT_NE(std::find(answers.begin(), answers.end(), "removed " + id), answers.end());
    EXPECT_EQ(occurrences(log(), "Deleting data for mail account"), 1u);
    EXPECT_EQ(occurrences(log(), "Failed to delete data"), 0u) << log();
    // Stopped before the library is opened again, so that the checks read what the application
    // left on disk.
    EXPECT_EQ(quillon.stop(), 0);

    // This process read its accounts before the deletion and must read them again to see the
    // change.
    mail::MailAccount::reloadAccounts();
    EXPECT_FALSE(mail::MailAccount::accountWithUniqueId(id));
    auto reopened = mail::MFMailMessageLibrary::open(library->directory());
    ASSERT_TRUE(reopened.ok());
    EXPECT_TRUE((*reopened)->mailboxesForAccount(id).empty());
}

} // namespace
} // namespace tessel::quillherald
