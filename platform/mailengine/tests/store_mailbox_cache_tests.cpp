// What the engine keeps beside the library for its accounts: Gmail
// accounts, the mailbox cache with its extra attributes, the attachment
// directory of a mailbox and the protection class of its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/mailengine/mf_file_protection.h"
#include "platform/mailengine/mf_gmail_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"

namespace tessel::mail {
namespace {

namespace fs = std::filesystem;

TEST(AttachmentDirectory, AMailboxsAttachmentsAreInItsDirectoryOfTheDefaultLibrary) {
    // The directory the library keeps a mailbox's files in, whatever the
    // mailbox's name: names cannot step out of the mail directory.
    auto opened = MFMailMessageLibrary::open(MFMailDirectory());
    ASSERT_TRUE(opened) << opened.error()->message();
    auto library = opened.value();
    for (const char* path : {"INBOX", "Work/Projects", "../escape"}) {
        SCOPED_TRACE(path);
        auto mailbox = library->mailboxUidForAccountPath("imap-1", path, 0);
        ASSERT_TRUE(mailbox);
        const auto dir = MFMailMessageLibraryAttachmentsDirectoryPathForMailbox(*mailbox);
        EXPECT_EQ(dir, library->fullPathForMailbox(*mailbox) / "Attachments");
        EXPECT_EQ(dir, MFMailDirectory() / "Mailboxes" / (std::to_string(mailbox->mailboxID()) + ".mbox") / "Attachments");
    }
    EXPECT_TRUE(MFMailMessageLibraryAttachmentsDirectoryPathForMailbox(MFMailboxUid(0, "imap-1", "", kMFMailboxTypeRoot)).empty());
}

TEST(FileProtection, AClassIsMarkedOnTheFileItself) {
    const fs::path dir = MFMailDirectory() / "protection-test";
    fs::create_directories(dir);
    const fs::path file = dir / "a.pdf";
    std::ofstream(file) << "%PDF";
    prim::Ref<prim::Error> error;
    EXPECT_FALSE(mf_protectionClassOfFileAtPath(file, &error));
    EXPECT_FALSE(error); // no mark is no error
    ASSERT_TRUE(mf_protectFileAtPathWithClass(file, kMFDataProtectionClassCompleteUnlessOpen, &error)) << error->description();
    EXPECT_EQ(mf_protectionClassOfFileAtPath(file, nullptr), std::optional<int>(kMFDataProtectionClassCompleteUnlessOpen));
    // A link is not followed, a directory takes no class.
    fs::create_symlink(file, dir / "link");
    EXPECT_FALSE(mf_protectFileAtPathWithClass(dir / "link", kMFDataProtectionClassComplete, &error));
    EXPECT_FALSE(mf_protectFileAtPathWithClass(dir, kMFDataProtectionClassComplete, &error));
    EXPECT_FALSE(mf_protectFileAtPathWithClass(dir / "missing", kMFDataProtectionClassComplete, &error));
    EXPECT_EQ(mf_protectionClassOfFileAtPath(file, nullptr), std::optional<int>(kMFDataProtectionClassCompleteUnlessOpen));
    fs::remove_all(dir);
}

TEST(MailboxCache, ExtraAttributesAreWrittenIntoTheCacheKeepingWhatTheAccountDoesNotKnow) {
    auto library = MFMailMessageLibrary::open(MFMailDirectory() / "cache-test-library");
    ASSERT_TRUE(library);
    auto account = MailAccount::accountWithProperties({{MailAccountTypeKey, GmailAccount::kAccountType}, {MailAccountUniqueIdKey, "cache-g"}});
    ASSERT_TRUE(std::dynamic_pointer_cast<GmailAccount>(account));
    EXPECT_EQ(account->accountTypeString(), "GmailAccount");
    account->setLibrary(library.value());
    for (const char* path : {"INBOX", "[Gmail]", "[Gmail]/Spam", "Lists/Dev"})
        ASSERT_TRUE(library.value()->mailboxUidForAccountPath("cache-g", path, 0));
    const fs::path cachePath = account->mailboxCachePath();
    ASSERT_EQ(cachePath, MFMailDirectory() / "cache-g/.mboxCache.plist");
    fs::create_directories(cachePath.parent_path());
    auto old = prim::dict({{MailboxListingKey, prim::array({prim::dict({{MailboxNameKey, "Old Folder"}, {"MailboxPermanentTag", "\\Spam"}}),
                                                           prim::dict({{MailboxNameKey, "[Gmail]"}})})},
                           {"ServerCapabilities", prim::array({"IMAP4rev1"})}});
    ASSERT_TRUE(prim::writePlistFile(cachePath, *old, prim::PlistFormat::XML));

    // Without a change, no write is needed.
    EXPECT_TRUE(account->writeMailboxCacheWithPrejudice(false));
    auto spam = account->childOfMailboxWithName(*account->childOfMailboxWithName(*account->rootMailboxUid(), "[Gmail]"), "Spam");
    ASSERT_TRUE(spam);
    EXPECT_EQ(spam->path(), "[Gmail]/Spam");
    EXPECT_FALSE(account->childOfMailboxWithName(*account->rootMailboxUid(), "Spam"));
    EXPECT_FALSE(account->childOfMailboxWithName(*account->rootMailboxUid(), "[Gmail]/Spam"));
    account->setExtraAttributesOfMailbox(*spam, {"\\Junk"});
    ASSERT_TRUE(account->writeMailboxCacheWithPrejudice(false));

    auto written = prim::cast<prim::Dictionary>(prim::readPlistFile(cachePath).value());
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->contains("ServerCapabilities"));
    auto listings = written->getArray(MailboxListingKey);
    // The old folder stays, the account's mailboxes are all there, none twice.
    std::vector<std::string> top;
    for (size_t i = 0; i < listings->size(); ++i) top.push_back(*listings->get<prim::Dictionary>(i)->getString(MailboxNameKey));
    EXPECT_EQ(top, (std::vector<std::string>{"Old Folder", "[Gmail]", "INBOX", "Lists"}));
    auto gmail = listings->get<prim::Dictionary>(1);
    auto children = gmail->getArray(MailboxChildrenKey);
    ASSERT_TRUE(children && children->size() == 1);
    EXPECT_EQ(children->get<prim::Dictionary>(0)->getArray(MailboxExtraAttributesKey)->size(), 1u);

    // Another object of the same account reads the attributes back.
    auto again = MailAccount::accountWithProperties({{MailAccountTypeKey, GmailAccount::kAccountType}, {MailAccountUniqueIdKey, "cache-g"}});
    again->setLibrary(library.value());
    EXPECT_EQ(again->extraAttributesOfMailbox(*spam), std::vector<std::string>{"\\Junk"});

    // An account whose identifier could leave the mail directory has no cache.
    auto odd = MailAccount::accountWithProperties({{MailAccountTypeKey, GmailAccount::kAccountType}, {MailAccountUniqueIdKey, ".."}});
    EXPECT_TRUE(odd->mailboxCachePath().empty());
    EXPECT_FALSE(odd->writeMailboxCacheWithPrejudice(true));
}

} // namespace
} // namespace tessel::mail
