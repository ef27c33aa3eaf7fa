// Accounts list, local and delivery accounts, the invocation queue and the
// small controllers: no server needed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/credstore/credstore.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_gmail_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

using namespace tessel::mail;
namespace prim = tessel::prim;
namespace credstore = tessel::credstore;

namespace {

// The account exists only as an object here: a test has to pass it to setMailAccounts before
// lookups by identifier can find it. No SSL setting is given, so a test that sees a secure
// connection sees the default.
std::shared_ptr<IMAPAccount> imapAccount(const std::string& user, bool active = true) {
    auto a = IMAPAccount::create({{MFMailAccountUsername, user},
                                  {MailAccountHostname, "imap.example.com"},
                                  {MailAccountPortNumber, "993"},
                                  {MailAccountIsActive, active ? "1" : "0"}});
    return a;
}

// Each case starts from no accounts file and nothing loaded: the list is
// cached per process, and a case may leave an unreadable file behind.
class AccountsFileTest : public ::testing::Test {
protected:
    // Both steps are needed. With the file gone but the list still loaded, a case would see the
    // accounts of the one before; with the list dropped but the file left, they would be read back
    // in.
    void SetUp() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the fixture. A file
        // that is not there, the usual state, is no error.
        std::filesystem::remove(MailAccount::accountsFilePath(), ignored);
        MailAccount::resetForTesting();
    }
    // Cleaning up afterwards as well keeps the file and the loaded list from reaching cases that
    // do not use this fixture, such as the settings tests below.
    void TearDown() override { SetUp(); }
};
using MailAccountList = AccountsFileTest;
using LocalAccountTest = AccountsFileTest;
using DeliveryAccountTest = AccountsFileTest;

} // namespace

// Follows one list through three states: just written, reloaded in the same process, and read anew
// after the loaded objects are dropped. The password takes another way, through the credential
// store under the account's identifier, so it has to survive all three without being in the file.
TEST_F(MailAccountList, PersistsWithoutPasswordAndReloadsSameObjects) {
    auto a = imapAccount("alice");
    auto b = imapAccount("bob", false);
    ASSERT_TRUE(a->setPassword("s3cret-pass-1").ok());
    ASSERT_TRUE(MailAccount::setMailAccounts({a, b}).ok());

    const std::string file = tessel::testing::readFile(MailAccount::accountsFilePath());
    // Finding the user name first proves that the text read really is the accounts file. An empty
    // text would pass the password check below without showing anything.
    EXPECT_NE(file.find("alice"), std::string::npos);
    EXPECT_EQ(file.find("s3cret-pass-1"), std::string::npos) << "a password reached the accounts file";
    EXPECT_EQ(credstore::copyPassword(kMFAccountPasswordService, a->uniqueId()).value_or(""), "s3cret-pass-1");

    // Same identifiers keep their objects across a reload.
    MailAccount::reloadAccounts();
    // This compares shared pointers, so it asks for the very same object and not merely for an
    // account with equal settings. Code that holds an account across a reload depends on that.
    EXPECT_EQ(MailAccount::accountWithUniqueId(a->uniqueId()), a);
    // The size is asserted before the first element is read. Two accounts are listed, but bob was
    // made inactive, so one is left.
    ASSERT_EQ(MailAccount::activeAccounts().size(), 1u);
    EXPECT_EQ(MailAccount::activeAccounts()[0], a);

    // A fresh process reads the same accounts from the file.
    MailAccount::resetForTesting();
    auto loaded = MailAccount::mailAccounts();
    ASSERT_EQ(loaded.size(), 2u);
    // The object is new although `a` is still alive in this test. What the checks below find
    // therefore comes from the file and the credential store, not from the old object.
    EXPECT_NE(loaded[0], a);
    EXPECT_EQ(loaded[0]->uniqueId(), a->uniqueId());
    EXPECT_EQ(loaded[0]->accountTypeString(), "IMAPAccount");
    EXPECT_EQ(loaded[0]->username(), "alice");
    EXPECT_FALSE(loaded[1]->isActive());
    EXPECT_EQ(loaded[0]->password().value_or(""), "s3cret-pass-1");
    // The scheme follows the SSL setting, on by default, and the port is written out even though
    // 993 is the usual one for imaps.
    EXPECT_EQ(loaded[0]->URLString(), "imaps://alice@imap.example.com:993");
}

TEST_F(MailAccountList, UnreadableFileIsReportedAndNotOverwritten) {
    std::filesystem::create_directories(MailAccount::accountsFilePath().parent_path());
    {
        // The inner scope closes the stream, which flushes the text to the file before the account
        // code reads it.
        std::ofstream out(MailAccount::accountsFilePath());
        // The text stops inside the first account's dictionary, as a write cut short would leave
        // it. No closing tag follows, so it cannot be parsed as a property list.
        out << "<?xml version=\"1.0\"?><plist><dict><key>MailAccounts</key><array><dict>";
    }
    prim::Ref<prim::Error> error;
    // An empty list alone would look the same as having no accounts yet. The error is what tells a
    // caller that accounts may exist but could not be read.
    EXPECT_TRUE(MailAccount::mailAccountsWithError(&error).empty());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kMFAccountErrorDomain, kMFAccountErrorAccountsFile));

    // Writing now would replace whatever the damaged file still holds with carol alone, so the
    // setter has to refuse. The check after it looks for the damaged bytes to show that the file
    // was left as it was.
    auto written = MailAccount::setMailAccounts({imapAccount("carol")});
    EXPECT_FALSE(written.ok());
    EXPECT_NE(tessel::testing::readFile(MailAccount::accountsFilePath()).find("<array><dict>"), std::string::npos);
}

// Writes a list by hand with one usable entry and three that cannot become accounts, then expects
// the usable one to load. A bad entry must cost neither the rest of the list nor cause an error
// for the whole file.
TEST_F(MailAccountList, UnknownKindsAndEntriesWithoutIdentifierAreSkipped) {
    auto a = imapAccount("dave");
    ASSERT_TRUE(MailAccount::setMailAccounts({a}).ok());
    auto entries = prim::Array::make();
    // The good entry carries just a kind and an identifier. These two keys are enough for an
    // account to load; host, user and port may be missing.
    auto good = prim::Dictionary::make();
    good->set(MailAccountTypeKey, prim::str("IMAPAccount"));
    good->set(MailAccountUniqueIdKey, prim::str(a->uniqueId()));
    auto unknown = prim::Dictionary::make();
    unknown->set(MailAccountTypeKey, prim::str("CarrierPigeonAccount"));
    unknown->set(MailAccountUniqueIdKey, prim::str("X"));
    auto noId = prim::Dictionary::make();
    noId->set(MailAccountTypeKey, prim::str("IMAPAccount"));
    entries->append(good);
    entries->append(unknown);
    entries->append(noId);
    // An array element need not be a dictionary, so the loader has to check each element's type
    // before it looks for keys in it.
    entries->append(prim::str("not a dictionary"));
    auto file = prim::Dictionary::make();
    file->set("MailAccounts", entries);
    ASSERT_TRUE(prim::writePlistFile(MailAccount::accountsFilePath(), *file, prim::PlistFormat::XML).ok());
    // The list set above is still cached in the process. Without this reset the test would get
    // that copy and never read the file it has just written.
    MailAccount::resetForTesting();
    auto loaded = MailAccount::mailAccounts();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->uniqueId(), a->uniqueId());
}

TEST(MailAccountMailboxes, NamesAndSpecialMailboxes) {
    auto a = imapAccount("erin");
    // The refused names are an empty one, one with a path separator, one with a control character,
    // one with an IMAP list wildcard, a directory reference and one that is too long. Letters
    // outside ASCII are accepted.
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {{"Projects", true}, {"", false}, {"a/b", false}, {"tab\there", false},
                 {"star*", false},   {"..", false}, {std::string(300, 'x'), false}, {"Ünïcode", true}};
    for (const auto& c : cases) {
        // The string is declared inside the loop so that the text of one refusal cannot be taken
        // for that of the next name.
        std::string reason;
        EXPECT_EQ(a->newMailboxNameIsAcceptableReasonForFailure(c.name, &reason), c.ok) << c.name;
        // A reason is given exactly when the name is refused: "Projects" gives true and an empty
        // reason, "a/b" gives false and a text to show the user.
        EXPECT_EQ(reason.empty(), c.ok) << c.name;
    }
    // A server account makes a missing special mailbox on its server; with
    // no server to reach there is none.
    EXPECT_EQ(a->mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeTrash, true), nullptr);
    // A null mailbox alone does not say why there is none. The recorded connection error shows
    // that the attempt failed at the server.
    EXPECT_TRUE(a->connectionError());

    auto local = LocalAccount::create({});
    // Asking without the create flag must leave nothing behind, so that the next call is the one
    // that makes the mailbox.
    EXPECT_EQ(local->mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeTrash, false), nullptr);
    auto trash = local->mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeTrash, true);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->type(), kMFMailboxTypeTrash);
    // The plain lookup has to find what the creating call made. The identifiers are compared, so
    // the two calls may hand out different objects for one mailbox.
    EXPECT_EQ(local->mailboxUidOfType(kMFMailboxTypeTrash)->mailboxID(), trash->mailboxID());
    EXPECT_FALSE(local->canMailboxBeDeleted(*trash)) << "special mailboxes stay";
    EXPECT_FALSE(a->canMailboxBeDeleted(*trash)) << "another account's mailbox";
}

// A mail account's settings as written by hand or by older versions: the
// port falls back to the secure or plain default, "0", "NO" and "false"
// turn a setting off, "1", "YES" and "true" turn archiving on.
TEST(MailAccountSettings, EachSettingAsWritten) {
    // Each row gives the properties as text and then what they must mean. Keys left out of a row
    // test the defaults: SSL on, port 993, active, not archiving.
    struct Case {
        MailAccount::Properties properties;
        bool usesSSL;
        uint16_t port;
        bool active, archives;
    } cases[] = {
        {{}, true, 993, true, false},
        {{{MailAccountSSLEnabled, "NO"}}, false, 143, true, false},
        {{{MailAccountSSLEnabled, "false"}, {MailAccountPortNumber, "65536"}}, false, 143, true, false},
        {{{MailAccountPortNumber, "65535"}, {MailAccountIsActive, "NO"}}, true, 65535, false, false},
        {{{MailAccountIsActive, "false"}, {MailAccountArchiveMessages, "YES"}}, true, 993, false, true},
        {{{MailAccountIsActive, "0"}, {MailAccountArchiveMessages, "true"}}, true, 993, false, true},
        {{{MailAccountArchiveMessages, "no"}}, true, 993, true, false},
    };
    // The rows have no names, so the index goes into the trace. Index 2 has SSL "false" and port
    // "65536": that is one above the largest 16-bit value, so the port becomes the plain default
    // 143 and does not wrap round to 0. Index 3 keeps "65535", the largest port there is.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        auto a = IMAPAccount::create(c.properties);
        EXPECT_EQ(a->usesSSL(), c.usesSSL);
        EXPECT_EQ(a->portNumber(), c.port);
        EXPECT_EQ(a->isActive(), c.active);
        // Being enabled for mail is not a separate setting in these rows; it has to follow the
        // active flag.
        EXPECT_EQ(a->isEnabledForDataclass(kAccountDataclassMail), c.active);
        EXPECT_EQ(a->shouldArchiveByDefault(), c.archives);
    }
    auto a = IMAPAccount::create({{MFMailAccountUsername, "gina"},
                                  {MailAccountEmailAddresses, "Gina@Example.com,,g@example.org,"},
                                  {"Password", "in-clear"}});
    // With no description the user name is what is shown. The description set on the next line
    // takes its place.
    EXPECT_EQ(a->displayName(), "gina");
    a->setValueForKey(MFMailAccountDescription, "Work");
    EXPECT_EQ(a->displayName(), "Work");
    EXPECT_EQ(a->emailAddresses(), (std::vector<std::string>{"gina@example.com", "g@example.org"}));
    EXPECT_EQ(a->valueForKey("Password"), "");
    const std::string id = a->uniqueId();
    EXPECT_FALSE(id.empty());
    // The identifier is fixed once the account exists: the stored password and lookups in the list
    // go by it. Setting it is ignored without an error, and both ways of reading it still give the
    // old value.
    a->setValueForKey(MailAccountUniqueIdKey, "other");
    EXPECT_EQ(a->uniqueId(), id);
    EXPECT_EQ(a->valueForKey(MailAccountUniqueIdKey), id);
    // Only URLs below the account's root are its mailboxes'.
    const std::string root = a->rootMailbox()->URLString();
    // The root is the container and not itself a mailbox, so its own URL is refused while the same
    // URL with "/INBOX" added is accepted. An account of another user on the same host must refuse
    // that URL too.
    EXPECT_FALSE(a->ownsMailboxUidWithURL(root));
    EXPECT_TRUE(a->ownsMailboxUidWithURL(root + "/INBOX"));
    EXPECT_FALSE(imapAccount("hal")->ownsMailboxUidWithURL(root + "/INBOX"));
}

// What the file lists comes back, of every kind, in order: an entry that is
// no dictionary, has no identifier or is of an unknown kind is passed over;
// an identifier that now names another kind makes a new account.
TEST_F(MailAccountList, EveryKindComesBackAndEntriesPassedOverLeaveTheRest) {
    auto imap = imapAccount("ivy");
    auto gmail = GmailAccount::create({{MFMailAccountUsername, "ivy@gmail.example"}});
    auto local = LocalAccount::create({});
    ASSERT_TRUE(MailAccount::setMailAccounts({imap, gmail, local}).ok());
    // The mode is masked with 0777 to leave out the file type bits that stat also returns, so that
    // 0600 can be compared directly.
    struct stat st {};
    ASSERT_EQ(::stat(MailAccount::accountsFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the accounts file is the user's alone";
    EXPECT_EQ(MailAccount::purgableAccounts().size(), 2u);

    // The saved file is read back and edited, not built anew, so the Gmail and local entries stay
    // just as the setter wrote them.
    auto file = prim::readPlistFile(MailAccount::accountsFilePath());
    ASSERT_TRUE(file);
    auto entries = prim::cast<prim::Dictionary>(file.value())->getArray("MailAccounts");
    ASSERT_TRUE(entries);
    auto edited = prim::Array::make();
    edited->append(prim::str("not a dictionary"));
    auto emptyId = prim::Dictionary::make();
    emptyId->set(MailAccountTypeKey, prim::str("IMAPAccount"));
    emptyId->set(MailAccountUniqueIdKey, prim::str(""));
    edited->append(emptyId);
    // The two unusable entries come first, so the saved ones move up by two: IMAP to index 2,
    // Gmail to 3 and local to 4.
    for (size_t i = 0; i < entries->size(); ++i) edited->append(entries->at(i));
    // The IMAP account's identifier, now a Gmail account.
    auto changed = prim::Dictionary::make();
    changed->set(MailAccountTypeKey, prim::str("GmailAccount"));
    changed->set(MailAccountUniqueIdKey, prim::str(imap->uniqueId()));
    // Index 2 is the IMAP entry after that shift. The new entry keeps the identifier but names
    // another kind.
    edited->set(2, changed);
    auto written = prim::Dictionary::make();
    written->set("MailAccounts", edited);
    ASSERT_TRUE(prim::writePlistFile(MailAccount::accountsFilePath(), *written, prim::PlistFormat::XML).ok());

    // A reload, not a reset: the process still holds its three objects, and each entry of the file
    // is matched against them. That is why the Gmail and local accounts can be expected back as
    // the same pointers.
    MailAccount::reloadAccounts();
    auto loaded = MailAccount::mailAccounts();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0]->uniqueId(), imap->uniqueId());
    EXPECT_EQ(loaded[0]->accountTypeString(), "GmailAccount");
    // Matching by identifier alone would hand back an IMAP object for an entry that now says
    // Gmail. The kind has to agree as well before an object is kept.
    EXPECT_NE(loaded[0], imap);
    EXPECT_EQ(loaded[1], gmail);
    EXPECT_EQ(loaded[2], local);
}

// Mail goes out from the account the user chose while it can send (active,
// not local, with an address); else from the first account that can, never
// from the local account or one without an address.
TEST_F(MailAccountList, TheDeliveryAccountIsTheUsersChoiceWhileItCanSend) {
    // An empty address leaves the property unset, which gives an account that is active but has
    // nothing to send from.
    auto sending = [](const std::string& user, bool active, const std::string& address) {
        auto a = imapAccount(user, active);
        if (!address.empty()) a->setValueForKey(MailAccountEmailAddresses, address);
        return a;
    };
    auto local = LocalAccount::create({});
    auto una = sending("una", false, "una@example.com");
    auto bare = sending("bare", true, "");
    auto ivy = sending("ivy", true, "ivy@example.com");
    auto zed = sending("zed", true, "zed@example.com");
    // The order matters for the fallback. The three accounts that cannot send come first, so
    // taking simply the first entry would fail, and ivy stands before zed, so the fallback and the
    // user's choice give different answers.
    ASSERT_TRUE(MailAccount::setMailAccounts({local, una, bare, ivy, zed}).ok());

    // The user's choice is kept in a preferences domain of the user the process runs as. The
    // record that getpwuid returns may be overwritten by a later call, so its name is used at
    // once.
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    auto domain = tessel::prefs::Domain::open("com.corvex.quillon", pw->pw_name);
    ASSERT_TRUE(domain.ok());
    const struct {
        const char* what;
        std::optional<std::string> chosen;
        std::shared_ptr<MailAccount> expected;
    } cases[] = {
        {"nothing chosen", std::nullopt, ivy},
        {"an account that can send", zed->uniqueId(), zed},
        {"an inactive account", una->uniqueId(), ivy},
        {"an account without an address", bare->uniqueId(), ivy},
        {"the local account", local->uniqueId(), ivy},
        {"an account that is gone", std::string("no-such-account"), ivy},
    };
    // Only the preference changes between rows; the list is neither set nor reloaded. Each call
    // therefore has to look at the current choice and judge it against the list anew.
    for (const auto& c : cases) {
        if (c.chosen) ASSERT_TRUE((*domain)->setValue("MailDefaultSendingAccount", prim::str(*c.chosen)).ok());
        else ASSERT_TRUE((*domain)->removeValue("MailDefaultSendingAccount").ok());
        EXPECT_EQ(MailAccount::defaultMailAccountForDelivery(), c.expected) << c.what;
    }
    // The fixture resets the accounts but not the preferences, so the choice is removed here to
    // keep it from later cases. With nothing chosen, a local and an inactive account leave nobody
    // to send from.
    ASSERT_TRUE((*domain)->removeValue("MailDefaultSendingAccount").ok());
    ASSERT_TRUE(MailAccount::setMailAccounts({local, una}).ok());
    EXPECT_EQ(MailAccount::defaultMailAccountForDelivery(), nullptr) << "no account can send";
}

// A list that cannot be written is not taken either.
TEST_F(MailAccountList, AListThatCannotBeWrittenIsNotTaken) {
    auto a = imapAccount("jo");
    ASSERT_TRUE(MailAccount::setMailAccounts({a}).ok());
    {
        // This file is well-formed XML, unlike the truncated one above, but its top level is an
        // array. The setter keeps the file's other sections when it writes, and it cannot do that
        // without a dictionary to start from.
        std::ofstream out(MailAccount::accountsFilePath());
        out << "<?xml version=\"1.0\"?><plist><array/></plist>"; // no dictionary
    }
    EXPECT_FALSE(MailAccount::setMailAccounts({imapAccount("kim")}).ok());
    // Memory and file must not drift apart: when the write is refused, the process goes on with
    // the earlier list, and with the same object in it.
    ASSERT_EQ(MailAccount::mailAccounts().size(), 1u);
    EXPECT_EQ(MailAccount::mailAccounts()[0], a);
    prim::Ref<prim::Error> error;
    // Until here the cached list hid the state of the file. After the reset the list has to come
    // from the file, and the same problem shows up as an error on reading.
    MailAccount::resetForTesting();
    EXPECT_TRUE(MailAccount::mailAccountsWithError(&error).empty());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kMFAccountErrorDomain, kMFAccountErrorAccountsFile));
}

TEST(MailAccountMailboxes, NameBoundsAndWhoseMailboxes) {
    auto local = LocalAccount::create({});
    EXPECT_EQ(local->mailboxUidOfTypeCreateIfNeeded(kMFMailboxTypeOrdinary, true), nullptr) << "no ordinary mailbox is made";
    // These names add the exact length limit to the cases above: 255 characters pass and 256 do
    // not. A single dot, the other IMAP list wildcard and the delete character are refused as
    // well.
    const struct {
        std::string name;
        bool ok;
    } names[] = {{".", false}, {"100%", false}, {std::string(255, 'x'), true}, {std::string(256, 'x'), false},
                 {"del\x7f", false}};
    // The reason is optional: a caller that wants just the verdict passes null.
    for (const auto& n : names) EXPECT_EQ(local->newMailboxNameIsAcceptableReasonForFailure(n.name, nullptr), n.ok) << n.name;
    // A null parent puts the new mailbox at the top level of the account. An ordinary mailbox like
    // this one may be deleted, unlike the special ones.
    auto projects = local->newMailboxWithParentName(nullptr, "Projects");
    ASSERT_TRUE(projects);
    EXPECT_TRUE(local->canMailboxBeDeleted(*projects));
    EXPECT_TRUE(local->newMailboxWithParentName(projects.get(), "Old"));
    // Both accounts are local ones, so the refusals below can rest only on whose mailbox it is,
    // not on the kind of account.
    auto other = LocalAccount::create({});
    EXPECT_FALSE(other->newMailboxWithParentName(projects.get(), "Mine")) << "a parent of another account";
    EXPECT_FALSE(other->canMailboxBeDeleted(*projects));
}

// The local account is added to the list another thread sets meanwhile, never
// to a copy read before it: that thread's list stays, in memory and on file.
TEST_F(LocalAccountTest, AddingItKeepsAListSetMeanwhile) {
    // Which thread gets in first cannot be fixed from outside, so the race is run 200 times to
    // give different interleavings a chance.
    for (int i = 0; i < 200; ++i) {
        const std::string earlier = "earlier" + std::to_string(i), later = "later" + std::to_string(i);
        // Each round begins with a list that lacks the local account, so the other thread has
        // something to add.
        ASSERT_TRUE(MailAccount::setMailAccounts({imapAccount(earlier)}).ok());
        std::atomic<bool> go{false};
        std::thread adder([&] {
            while (!go) std::this_thread::yield();
            (void)LocalAccount::localAccount();
        });
        // The replacement is built before the flag is raised. That leaves just the setter call to
        // run against the other thread and makes an overlap more likely.
        auto replacement = imapAccount(later);
        go = true;
        ASSERT_TRUE(MailAccount::setMailAccounts({replacement}).ok());
        adder.join();
        // Reading the list back from the file makes the check cover what was written, not just
        // what is in memory.
        MailAccount::reloadAccounts();
        bool kept = false;
        // Only the replacement is looked for. If the setter runs last, the list may rightly lack
        // the local account, so neither the size nor the local account is checked.
        for (const auto& a : MailAccount::mailAccounts()) kept = kept || a->uniqueId() == replacement->uniqueId();
        ASSERT_TRUE(kept) << "round " << i << ": the list set beside the local account was lost";
    }
}

TEST_F(LocalAccountTest, OutboxAndDraftsStoreMessages) {
    auto local = LocalAccount::localAccount();
    ASSERT_TRUE(local);
    EXPECT_EQ(LocalAccount::localAccount(), local) << "one local account";
    EXPECT_FALSE(local->canFetch());
    const std::string text = "From: me@example.com\r\nSubject: Queued\r\n\r\nHello\r\n";
    // The message goes in as raw bytes: headers, an empty line and a body, with CRLF line ends.
    // The subject checked below has to be parsed out of them.
    auto queued = local->appendToOutbox(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(queued.ok());
    auto outbox = MailAccount::outboxMailboxUid();
    ASSERT_TRUE(outbox);
    EXPECT_EQ(outbox->type(), kMFMailboxTypeOutbox);
    // The outbox is reached in two ways, through the stored message and through the process-wide
    // lookup. Both have to name the same mailbox, or queued mail would not be found for sending.
    EXPECT_EQ(queued.value()->mailboxID(), outbox->mailboxID());
    EXPECT_EQ(queued.value()->subject(), "Queued");
    auto draft = local->saveDraft(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(draft.ok());
    // Nothing in the bytes marks them as a draft; the same text went into the outbox above. The
    // flag comes from the way the message is saved.
    EXPECT_TRUE(draft.value()->messageFlags() & kMFMessageFlagDraft);
    EXPECT_FALSE(local->appendToOutbox({}).ok()) << "empty bytes are not a message";

    // The local account survives a reload from the file.
    MailAccount::resetForTesting();
    // The reset drops the loaded objects, so the comparison goes by identifier and not by pointer.
    EXPECT_EQ(LocalAccount::localAccount()->uniqueId(), local->uniqueId());
}

TEST_F(DeliveryAccountTest, StoredBesideMailAccounts) {
    auto a = imapAccount("frank");
    ASSERT_TRUE(MailAccount::setMailAccounts({a}).ok());
    auto smtp = DeliveryAccount::create({{MailAccountHostname, "smtp.example.com"}, {MFMailAccountUsername, "frank"}});
    ASSERT_TRUE(DeliveryAccount::setDeliveryAccounts({smtp}).ok());
    DeliveryAccount::reloadDeliveryAccounts();
    auto found = DeliveryAccount::accountWithUniqueId(smtp->uniqueId());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hostname(), "smtp.example.com");
    EXPECT_EQ(found->portNumber(), 465);
    // The delivery accounts were written last. Dropping the mail accounts from memory makes the
    // next line read them from the file that this write left.
    MailAccount::resetForTesting();
    EXPECT_EQ(MailAccount::mailAccounts().size(), 1u) << "writing one section keeps the other";
}

// A password handed in with the settings is never kept with them, so it
// never reaches the accounts file; a replacement of an account the list
// does not hold joins it.
TEST_F(DeliveryAccountTest, APasswordAmongTheSettingsIsDroppedAndReplacementsJoinTheList) {
    auto smtp = DeliveryAccount::create({{MailAccountHostname, "smtp.example.com"}, {"Password", "hunter2-in-clear"}});
    EXPECT_EQ(smtp->valueForKey("Password"), "");
    ASSERT_TRUE(DeliveryAccount::setDeliveryAccounts({smtp}).ok());
    // The whole file is searched, not just one key, so the password would be found wherever it had
    // been written.
    EXPECT_EQ(tessel::testing::readFile(MailAccount::accountsFilePath()).find("hunter2"), std::string::npos);

    auto other = DeliveryAccount::create({{MailAccountHostname, "other.example.com"}});
    // The account to be replaced was created but never put in the list, so there is no entry to
    // take over. The result has to be added beside the first account and keep the identifier of
    // the one it replaces.
    auto replaced = DeliveryAccount::replaceWithValues(*other, {{MailAccountPortNumber, "2525"}});
    ASSERT_TRUE(replaced.ok());
    DeliveryAccount::reloadDeliveryAccounts();
    ASSERT_EQ(DeliveryAccount::deliveryAccounts().size(), 2u);
    auto found = DeliveryAccount::accountWithUniqueId(other->uniqueId());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->portNumber(), 2525);
    EXPECT_TRUE(DeliveryAccount::accountWithUniqueId(smtp->uniqueId()));
}

// The SSL setting as written by hand or by older versions, and the port:
// a port that is none takes the default of the connection's kind.
TEST(DeliveryAccountSettings, SSLAndPortAsWritten) {
    // An optional without a value leaves the key out altogether, which is not the same as "0": a
    // missing SSL setting means on, and "0" means off.
    struct Case {
        std::optional<std::string> ssl, port;
        bool usesSSL;
        uint16_t portNumber;
    } cases[] = {
        {std::nullopt, std::nullopt, true, 465}, {"1", std::nullopt, true, 465},   {"0", std::nullopt, false, 25},
        {"NO", std::nullopt, false, 25},         {"false", std::nullopt, false, 25}, {"YES", "587", true, 587},
        {"0", "65535", false, 65535},             {"0", "65536", false, 25},          {"1", "0", true, 465},
        {"1", "many", true, 465},
    };
    // Two rows traced: "0" with "65536" is a plain connection whose port is out of range, so it
    // gets 25; "1" with "many" is a secure one whose port is no number, so it gets 465. Port "0"
    // counts as none too.
    for (const auto& c : cases) {
        MailAccount::Properties p{{MailAccountHostname, "smtp.example.com"}};
        if (c.ssl) p[MailAccountSSLEnabled] = *c.ssl;
        if (c.port) p[MailAccountPortNumber] = *c.port;
        auto a = DeliveryAccount::create(p);
        EXPECT_EQ(a->usesSSL(), c.usesSSL) << c.ssl.value_or("unset");
        EXPECT_EQ(a->portNumber(), c.portNumber) << c.ssl.value_or("unset") << " " << c.port.value_or("unset");
    }
}

TEST(InvocationQueue, HigherPriorityFirstAndFifoWithin) {
    auto queue = MFInvocationQueue::create("test");
    // With one thread, the order in which the names are recorded is the order in which the queue
    // chose them. Several threads would mix the two.
    queue->setMaxThreadCount(1);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::string> order;
    // The name is captured by copy because the parameter is gone by the time the invocation runs.
    // The mutex and the list are captured by reference and outlive the queue's work, as the test
    // waits for it.
    auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(m);
            order.push_back(name);
        };
    };
    // The blocker holds the single thread until it is released, so the others pile up and the
    // queue has a real choice to make. Otherwise the first one added could run before the rest
    // arrive.
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        },
        nullptr, "blocker", 0, false));
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("change-6"), nullptr, "", 6, false));
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("app-18a"), nullptr, "", 18, false));
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("list-7"), nullptr, "", 7, false));
    queue->addInvocation(MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("app-18b"), nullptr, "", 18, false));
    // Priority 30 is the highest here, so this one would come first in the recorded order if
    // cancelling did not stop it.
    auto cancelled = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("cancelled"), nullptr, "", 30, true);
    auto notCancelable = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        record("kept"), nullptr, "", 1, false);
    queue->addInvocation(cancelled);
    queue->addInvocation(notCancelable);
    // Seven invocations were added. Six waiting means that the blocker has already left the queue
    // for the thread.
    EXPECT_EQ(queue->numberOfInvocations(), 6u);
    // This has to come before the release, while the six are still waiting. It removes only what
    // may be cancelled, so "kept" stays even though it has the lowest priority.
    queue->cancelAllInvocations();
    {
        // The flag is changed under the mutex the blocker waits with. Without it the change could
        // fall between the blocker's check and its sleep, and the wake-up would be lost.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(5)));
    // The two with priority 18 keep the order they were added in, although "list-7" was added
    // between them. Then come 7, 6 and 1.
    EXPECT_EQ(order, (std::vector<std::string>{"app-18a", "app-18b", "list-7", "change-6", "kept"}));
}

TEST(InvocationQueue, InvocationRunsWithItsMonitorAndKeepsTarget) {
    auto queue = MFInvocationQueue::create("test");
    auto target = std::make_shared<int>(7);
    std::weak_ptr<int> weakTarget = target;
    std::shared_ptr<MFActivityMonitor> seen;
    // The closure holds the target weakly, so it cannot be what keeps the target alive. Only the
    // target argument can do that.
    auto inv = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [&seen, weakTarget] {
            seen = MFActivityMonitor::currentMonitor();
            seen->addReason(MonitoredActivityReasonMoving);
            EXPECT_FALSE(weakTarget.expired());
        },
        target, "Moving", 18, true);
    // The test gives up its own reference before the invocation is queued. From here on the
    // invocation is the one owner, which is what the check inside the closure relies on.
    target.reset();
    queue->addInvocation(inv);
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_EQ(seen, inv->monitor());
    EXPECT_TRUE(inv->monitor()->hasReason(MonitoredActivityReasonMoving));
    EXPECT_EQ(inv->monitor()->taskName(), "Moving");
    EXPECT_NE(MFActivityMonitor::currentMonitor(), inv->monitor()) << "the monitor is current only while it runs";
}

TEST(InvocationQueue, EveryInvocationEndsItsActivityOnceRunOrCancelled) {
    auto queue = MFInvocationQueue::create("test");
    std::mutex m;
    std::vector<const void*> ended;
    // The end may be announced on the queue's thread, so the list is guarded by a mutex. The plain
    // addresses stay meaningful because the test holds both invocations, and with them their
    // monitors, until the comparison.
    auto token = tessel::gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MonitoredActivityEnded, nullptr, nullptr, [&](const tessel::gnd::GndNotification& n) {
            std::lock_guard lock(m);
            ended.push_back(n.object);
        });
    std::atomic<bool> ran{false};
    auto runs = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [&] { ran = true; }, nullptr, "runs", 0, true);
    auto skipped = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [] { ADD_FAILURE() << "a cancelled invocation ran"; }, nullptr, "skipped", 0, true);
    // Cancelled before it is queued, this invocation still has to pass through the queue: its
    // function must not run, but the end of its activity must be announced.
    skipped->monitor()->cancel();
    queue->addInvocation(runs);
    queue->addInvocation(skipped);
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(5)));
    // The observer refers to the mutex and the list on this stack, so it is removed before they go
    // away.
    tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(ran);
    std::lock_guard lock(m);
    std::vector<const void*> expected{runs->monitor().get(), skipped->monitor().get()};
    // The order in which the two activities end is not what is tested, so both lists are sorted.
    // An end announced twice would still show, as the lists would differ in length.
    std::sort(ended.begin(), ended.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected) << "each activity's end, once";
}

// Whoever waits for the queue and then drops its own reference must be the
// one that ends the target: not a worker that still held the finished job.
TEST(InvocationQueue, FinishedInvocationsLetTheirTargetsGoBeforeTheQueueIsIdle) {
    auto queue = MFInvocationQueue::create("test");
    auto target = std::make_shared<int>(7);
    std::weak_ptr<int> weakTarget = target;
    // The test keeps both invocations to its end, so the target can go only if each of them lets
    // go of it, not because the invocations themselves were destroyed.
    auto ran = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled([] {}, target, "", 7,
                                                                                                 false);
    auto cancelled = MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled([] {}, target, "",
                                                                                                       7, true);
    cancelled->monitor()->cancel();
    target.reset();
    queue->addInvocation(ran);
    queue->addInvocation(cancelled);
    ASSERT_TRUE(queue->waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_TRUE(weakTarget.expired()) << "an invocation that has run (or was cancelled) still holds its target";
}

// The controllers are one per process: the test starts them from the state
// a fresh process has and leaves them so, whatever ran before it or runs
// after (another pass, a shuffled neighbour).
class Controllers : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        auto& net = MFNetworkController::sharedInstance();
        net.setDataAvailable(true);
        net.setHasAlternateAdvice(false);
        auto& power = MFPowerController::sharedInstance();
        // The handler below holds the test's own vector: it must not outlive it.
        power.setBatterySaverChangeHandler(nullptr);
        // The handler is taken away first so that this change is not reported to it. In TearDown
        // the vector it writes to is already gone.
        power.setBatterySaverModeEnabled(false);
    }
};

TEST_F(Controllers, NetworkAndPowerStates) {
    auto& net = MFNetworkController::sharedInstance();
    EXPECT_TRUE(net.isDataAvailable());
    std::vector<bool> heard;
    // Of the four changes asked for below, two are heard: the second call repeats the current
    // state and tells observers nothing, and the last comes after the observer was removed.
    auto token = net.addObserver([&](bool available) { heard.push_back(available); });
    net.setDataAvailable(false);
    net.setDataAvailable(false);
    net.setDataAvailable(true);
    net.removeObserver(token);
    net.setDataAvailable(false);
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    net.setHasAlternateAdvice(true);
    EXPECT_TRUE(net.hasAlternateAdvice());

    auto& power = MFPowerController::sharedInstance();
    // Assertions are counted for each identifier: two retains and one release leave one, and the
    // power assertion is held until the count reaches zero.
    power.retainAssertionWithIdentifier("MailPendingChanges");
    power.retainAssertionWithIdentifier("MailPendingChanges");
    power.releaseAssertionWithIdentifier("MailPendingChanges");
    EXPECT_EQ(power.assertionCountForIdentifier("MailPendingChanges"), 1);
    power.releaseAssertionWithIdentifier("MailPendingChanges");
    power.releaseAssertionWithIdentifier("MailPendingChanges"); // unbalanced: ignored
    // The count stops at zero. If it went to -1, the next retain would bring it only to 0 and hold
    // nothing.
    EXPECT_EQ(power.assertionCountForIdentifier("MailPendingChanges"), 0);
    EXPECT_FALSE(power.isHoldingAssertion());

    std::vector<bool> saver;
    power.setBatterySaverChangeHandler([&](bool on) { saver.push_back(on); });
    // Listening lasts for the process once started: the unheard change can
    // only be seen before the first start.
    const bool listeningBefore = power.isListeningForBatterySaverNotifications();
    // The reset left the mode off, so this is a real change, made before listening is started in
    // this test.
    power.setBatterySaverModeEnabled(true);
    power.startListeningForBatterySaverNotifications();
    EXPECT_TRUE(power.isListeningForBatterySaverNotifications());
    power.setBatterySaverModeEnabled(false);
    // The expected list depends on an earlier pass in the same process. On the first one, turning
    // the mode on goes unheard and only the false is recorded; on a later one, listening is
    // already active and both changes arrive.
    if (listeningBefore)
        EXPECT_EQ(saver, (std::vector<bool>{true, false}));
    else
        EXPECT_EQ(saver, (std::vector<bool>{false})) << "a change before listening is not reported";
}
