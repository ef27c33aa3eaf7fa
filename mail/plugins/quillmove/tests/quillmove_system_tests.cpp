// quillmove.so run by the data-migration host stand-in (the upgrademover
// program) on a root laid out as older layouts left it. Every legacy record
// (preference key, VIP, message, mailbox tag, file) must be found afterwards
// in its new place or be logged as skipped; a second run must change and
// duplicate nothing; a bad settings file or cache migrates nothing and fails
// nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "mail/plugins/quillcommon/migrator_host_run.h"
#include "mail/plugins/quillcommon/quillon_container.h"
#include "mail/plugins/quillmove/quillmove.h"
#include "platform/base/paths.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/mailengine/mf_file_protection.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::quillmove {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kFixtures = QUILLMOVE_FIXTURES;

fs::path mailDir() { return paths::resolve("Library/Mail"); }
constexpr const char* kImapInboxAttachments = "Mailboxes/11.mbox/Attachments";
constexpr const char* kGmailSpamAttachments = "Mailboxes/4.mbox/Attachments";
fs::path legacyPrefs(const std::string& domain) { return paths::resolve("Library/Preferences") / (domain + ".plist"); }
fs::path containerPrefs(const std::string& domain) {
    return quillcommon::quillonPreferencesDirectory() / (domain + ".plist");
}

prim::Ref<prim::Dictionary> readDictionary(const fs::path& path) {
    auto read = prim::readPlistFile(path);
    return read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ofstream::binary) << bytes;
}

void copyFixture(const char* fixture, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(kFixtures / fixture, to, fs::copy_options::overwrite_existing);
}

int64_t scalar(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

struct Library {
    int64_t version, mailboxes, messages, indexed;
};
Library readLibrary() {
    sqlite3* db = nullptr;
    Library out{-1, -1, -1, -1};
    if (sqlite3_open_v2((mailDir() / kEnvelopeIndexFile).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        out.version = scalar(db, "PRAGMA user_version");
        out.mailboxes = scalar(db, "SELECT count(*) FROM mailboxes");
        out.messages = scalar(db, "SELECT count(*) FROM messages");
        out.indexed = out.version >= 3 ? scalar(db, "SELECT count(*) FROM message_text") : -1;
    }
    sqlite3_close(db);
    return out;
}

class QuillmoveSystemTest : public ::testing::Test {
protected:
    // Run in one process the tests share a root: each lays it out afresh.
    void SetUp() override {
        std::error_code ec;
        for (const char* dir : {"Library", "Containers", "Users"}) fs::remove_all(paths::resolve(dir), ec);
        ASSERT_TRUE(keepalivelink::KLSettingsSetClassPollInterval(keepalivelink::kKLServiceClassMail, -1));
    }

    // The root of a device that last ran an old layout.
    void layOutOlderRoot() {
        copyFixture("com.corvex.quillon.plist", legacyPrefs(kMFQuillonBundleIdentifier));
        copyFixture("com.corvex.MailAccount-ExtProperties.plist", legacyPrefs(kMailAccountExtPropertiesDomain));
        copyFixture("GlobalPreferences.plist", legacyPrefs(kGlobalPreferenceDomain));
        copyFixture("Accounts.plist", mailDir() / "Accounts.plist");
        copyFixture("mboxCache-gmail.plist", mailDir() / "gmail-1/.mboxCache.plist");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((mailDir() / kEnvelopeIndexFile).c_str(), &db), SQLITE_OK);
        const std::string sql = testing::readFile(kFixtures / "envelope-index-v1.sql");
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        writeFile(mailDir() / "OrphanedDraft-1", "From: a\r\n\r\nold draft\r\n");
        writeFile(mailDir() / "OrphanedDraft-2.emlx", "12\nold draft 2\n");
        writeFile(mailDir() / "Draft-kept", "not an orphan");
        writeFile(mailDir() / kMediaAttachmentsDirectory / "IMG_0001.jpg", "jpeg");
        writeFile(mailDir() / kContentIndexDirectory / "index.sieve", "sieve");
        writeFile(paths::resolve(kDeliveryRelativePath), "pending");
        // Attachments where the library keeps each mailbox's files: imap-1's
        // INBOX is mailbox 11 of the fixture, gmail-1's [Gmail]/Spam 4.
        writeFile(mailDir() / kImapInboxAttachments / "4/2/report.pdf", "%PDF");
        writeFile(mailDir() / kImapInboxAttachments / "4/.hidden", "hidden");
        writeFile(mailDir() / kGmailSpamAttachments / "3/1/prize.html", "<html>");
        const auto synced = paths::resolve("Library/SyncedPreferences") / (std::string(kMFQuillonBundleIdentifier) + ".plist");
        fs::create_directories(synced.parent_path());
        ASSERT_TRUE(prim::writePlistFile(synced, *prim::dict({{"SignatureSync", "Sent from my phone"}}), prim::PlistFormat::Binary));
    }

    using Run = quillcommon::MigratorRun;

    Run migrate() { return quillcommon::runMigratorBundle("quillmove.so"); }

    // Every file of the root but the logs and the library's own files,
    // with its bytes.
    static std::map<std::string, std::string> snapshot() {
        std::map<std::string, std::string> out;
        for (const char* top : {"Library", "Containers", "Users"}) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(paths::resolve(top), ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (!it->is_regular_file() || name.starts_with(kEnvelopeIndexFile) || name.ends_with(".lock")) continue;
                out[fs::relative(it->path(), paths::root()).string()] = testing::readFile(it->path());
            }
        }
        return out;
    }

    static size_t count(const std::string& text, const std::string& what) { return quillcommon::occurrences(text, what); }
};

TEST_F(QuillmoveSystemTest, EveryLegacyRecordIsInItsNewPlaceAndARerunChangesNothing) {
    layOutOlderRoot();
    const auto legacy = readDictionary(kFixtures / "com.corvex.quillon.plist");
    const auto extProperties = readDictionary(kFixtures / "com.corvex.MailAccount-ExtProperties.plist");
    ASSERT_TRUE(legacy && extProperties);
    const Library before = readLibrary();
    ASSERT_EQ(before.version, 1);

    const Run first = migrate();
    EXPECT_EQ(first.status, 0) << first.output << first.log;
    EXPECT_NE(first.output.find("data class mail, estimated "), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("progress -1, migration succeeded"), std::string::npos) << first.output;
    EXPECT_NE(first.log.find("Migrating Quillon data from version 0 to version 10"), std::string::npos) << first.log;
    EXPECT_NE(first.log.find("estimated duration: "), std::string::npos);

    // Preferences: every legacy key in the container, but the two that the
    // migration itself consumes (the unused count and the VIP list).
    auto moved = readDictionary(containerPrefs(kMFQuillonBundleIdentifier));
    ASSERT_TRUE(moved);
    size_t keys = 0;
    for (const auto& key : legacy->keys()) {
        const std::string name = prim::cast<prim::String>(key)->value();
        if (name == kRecentMessageCountKey || name == kVIPSendersKey) {
            EXPECT_FALSE(moved->contains(name)) << name;
            continue;
        }
        ++keys;
        ASSERT_TRUE(moved->get(name)) << name;
        EXPECT_TRUE(moved->get(name)->isEqual(*legacy->get(name))) << name;
    }
    EXPECT_EQ(keys, 5u);
    EXPECT_EQ(moved->getBool(kMigratedToContainerGuardKey), std::optional<bool>(true));
    EXPECT_EQ(moved->getInt(kQuillonVersionKey), std::optional<int64_t>(kCurrentQuillonVersion));
    auto movedExt = readDictionary(containerPrefs(kMailAccountExtPropertiesDomain));
    ASSERT_TRUE(movedExt);
    for (const auto& key : extProperties->keys())
        EXPECT_TRUE(movedExt->get(prim::cast<prim::String>(key)->value())->isEqual(*extProperties->get(*key)));
    EXPECT_FALSE(fs::exists(legacyPrefs(kMFQuillonBundleIdentifier)));
    EXPECT_FALSE(fs::exists(legacyPrefs(kMailAccountExtPropertiesDomain)));
    EXPECT_EQ(count(first.log, "#Warning Removing \""), 2u) << first.log;
    // The paths are private values of the log.
    EXPECT_EQ(count(first.log, "#Warning Removing \"<private>\""), 2u) << first.log;
    EXPECT_NE(first.log.find("preference domain to <private>"), std::string::npos) << first.log;

    // The image scale: in the composition service's domain, gone from the
    // global one, whose other keys stay.
    auto compose = readDictionary(containerPrefs(MFCompositionServiceDomain));
    ASSERT_TRUE(compose);
    EXPECT_EQ(compose->getInt(MFImageScaleSelectionUserDefaultsKey), std::optional<int64_t>(2));
    auto global = readDictionary(legacyPrefs(kGlobalPreferenceDomain));
    ASSERT_TRUE(global);
    EXPECT_FALSE(global->contains(MFImageScaleSelectionUserDefaultsKey));
    EXPECT_EQ(global->getString("Locale"), std::optional<std::string>("en_GB"));

    // VIPs: four legacy entries, three in the VIP file and one skipped.
    auto vips = readDictionary(mailDir() / "VIPs.plist");
    ASSERT_TRUE(vips);
    EXPECT_EQ(vips->size(), 3u);
    EXPECT_EQ(vips->getDict("7A1F0C2E-0001")->getArray(kVIPEmailAddressesKey)->size(), 2u);
    EXPECT_EQ(vips->getDict("7A1F0C2E-0002")->size(), 1u); // "Name" only
    EXPECT_FALSE(vips->getDict("7A1F0C2E-0003")->contains(kVIPNameKey));
    EXPECT_EQ(count(first.log, "#Warning skipping VIP 7A1F0C2E-0004"), 1u) << first.log;
    EXPECT_NE(testing::readFile(mailDir() / "VIPs.plist").find("<plist"), std::string::npos); // XML

    // The library: moved on to the current layout with every mailbox and
    // message, each message in the free-text index.
    const Library after = readLibrary();
    EXPECT_EQ(after.version, tessel::mail::MFMailMessageLibrary::kSchemaVersion);
    EXPECT_EQ(after.mailboxes, before.mailboxes);
    EXPECT_EQ(after.messages, before.messages);
    EXPECT_EQ(after.indexed, before.messages);

    // Files of the old layouts.
    EXPECT_FALSE(fs::exists(mailDir() / "OrphanedDraft-1"));
    EXPECT_FALSE(fs::exists(mailDir() / "OrphanedDraft-2.emlx"));
    EXPECT_TRUE(fs::exists(mailDir() / "Draft-kept"));
    EXPECT_FALSE(fs::exists(mailDir() / kMediaAttachmentsDirectory));
    EXPECT_FALSE(fs::exists(mailDir() / kContentIndexDirectory));
    EXPECT_FALSE(fs::exists(paths::resolve(kDeliveryRelativePath)));
    auto autoFetch = prim::readPlistFile(paths::resolve(kAutoFetchEnabledRelativePath));
    ASSERT_TRUE(autoFetch);
    EXPECT_EQ(prim::cast<prim::Number>(autoFetch.value())->int64Value(), 0);

    // Attachments: every visible file complete-unless-open, hidden ones
    // passed over.
    for (const fs::path& file : {fs::path(kImapInboxAttachments) / "4/2/report.pdf", fs::path(kGmailSpamAttachments) / "3/1/prize.html"})
        EXPECT_EQ(mail::mf_protectionClassOfFileAtPath(mailDir() / file, nullptr),
                  std::optional<int>(mail::kMFDataProtectionClassCompleteUnlessOpen))
            << file;
    EXPECT_FALSE(mail::mf_protectionClassOfFileAtPath(mailDir() / kImapInboxAttachments / "4/.hidden", nullptr));

    // The Gmail cache: each of the seven tags of a mailbox the account has
    // became its attribute; the tag of a mailbox it no longer has and a tag
    // of no special use add nothing; every entry and key stays.
    auto cache = readDictionary(mailDir() / "gmail-1/.mboxCache.plist");
    ASSERT_TRUE(cache);
    EXPECT_TRUE(cache->contains("ServerCapabilities"));
    auto listings = cache->getArray(mail::MailboxListingKey);
    ASSERT_TRUE(listings);
    std::map<std::string, std::string> attributes;
    size_t entries = 0;
    std::function<void(const prim::Ref<prim::Array>&, const std::string&)> walk = [&](const prim::Ref<prim::Array>& level,
                                                                                     const std::string& parent) {
        for (size_t i = 0; level && i < level->size(); ++i) {
            auto entry = level->get<prim::Dictionary>(i);
            const std::string path = parent + *entry->getString(mail::MailboxNameKey);
            ++entries;
            if (auto extra = entry->getArray(mail::MailboxExtraAttributesKey)) {
                ASSERT_EQ(extra->size(), 1u) << path;
                attributes[path] = extra->get<prim::String>(0)->value();
            }
            walk(entry->getArray(mail::MailboxChildrenKey), path + "/");
        }
    };
    walk(listings, "");
    EXPECT_EQ(entries, 11u); // the fixture's eleven entries, no mailbox added twice
    const std::map<std::string, std::string> expected = {
        {"[Gmail]/All Mail", "\\All"},     {"[Gmail]/Spam", "\\Junk"},   {"[Gmail]/Starred", "\\Flagged"},
        {"[Gmail]/Drafts", "\\Drafts"},    {"[Gmail]/Sent Mail", "\\Sent"}, {"[Gmail]/Trash", "\\Trash"},
        {"[Gmail]/Important", "\\Important"},
    };
    EXPECT_EQ(attributes, expected);

    EXPECT_EQ(keepalivelink::KLSettingsGetClassPollInterval(keepalivelink::kKLServiceClassMail), 0);
    auto syncedCopy = readDictionary(paths::resolve(quillcommon::MFQuillonContainerPath) /
                                     "Library/SyncedPreferences/com.corvex.quillon.plist");
    ASSERT_TRUE(syncedCopy);
    EXPECT_EQ(syncedCopy->getString("SignatureSync"), std::optional<std::string>("Sent from my phone"));

    // Again on the same root: version 10 runs no ladder step, and the
    // always-run ones find their work done.
    const auto files = snapshot();
    const Run second = migrate();
    EXPECT_EQ(second.status, 0) << second.output << second.log;
    EXPECT_NE(second.log.find("Migrating Quillon data from version 10 to version 10"), std::string::npos) << second.log;
    EXPECT_EQ(second.log.find("#Warning"), std::string::npos) << second.log;
    EXPECT_EQ(snapshot(), files);
    const Library again = readLibrary();
    EXPECT_EQ(again.messages, before.messages);
    EXPECT_EQ(again.indexed, before.messages);

    // The application's VIP manager takes the converted VIPs in.
    auto manager = mail::EMVIPManager::initWithSyncEnabled(false);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->allVIPs().size(), 3u);
    ASSERT_TRUE(manager->vipWithIdentifier("7A1F0C2E-0001"));
    EXPECT_EQ(manager->vipWithIdentifier("7A1F0C2E-0001")->emailAddresses(),
              (std::set<std::string>{"ann@example.org", "ann@work.example"}));
    EXPECT_EQ(manager->vipWithIdentifier("7A1F0C2E-0002")->name(), "Bo Nameonly");
    EXPECT_FALSE(fs::exists(mailDir() / "VIPs.plist"));
}

TEST_F(QuillmoveSystemTest, ABadSettingsFileOrCacheMigratesNothingAndFailsNothing) {
    for (const char* fixture : {"unreadable.plist", "wrong-shape.plist"}) {
        SCOPED_TRACE(fixture);
        SetUp();
        copyFixture("Accounts.plist", mailDir() / "Accounts.plist");
        copyFixture(fixture, mailDir() / "gmail-1/.mboxCache.plist");
        copyFixture(fixture, legacyPrefs(kMailAccountExtPropertiesDomain));
        // A VIP list that is no dictionary: kept as it is.
        {
            auto defaults = quillcommon::openQuillonContainerDomain();
            ASSERT_TRUE(defaults);
            ASSERT_TRUE(defaults.value()->setValue(kVIPSendersKey, "not a list"));
            ASSERT_TRUE(defaults.value()->synchronize());
        }
        const std::string cacheBytes = testing::readFile(mailDir() / "gmail-1/.mboxCache.plist");

        const Run run = migrate();
        EXPECT_EQ(run.status, 0) << run.output << run.log;
        EXPECT_NE(run.output.find("migration succeeded"), std::string::npos) << run.output;
        EXPECT_EQ(testing::readFile(mailDir() / "gmail-1/.mboxCache.plist"), cacheBytes);
        EXPECT_NE(run.log.find("#Warning skipping the mailbox cache of account gmail-1"), std::string::npos) << run.log;
        EXPECT_FALSE(fs::exists(mailDir() / "VIPs.plist"));
        EXPECT_EQ(readDictionary(containerPrefs(kMFQuillonBundleIdentifier))->getString(kVIPSendersKey),
                  std::optional<std::string>("not a list"));
        auto ext = readDictionary(containerPrefs(kMailAccountExtPropertiesDomain));
        EXPECT_TRUE(!ext || ext->empty() || (ext->size() == 1 && ext->contains(kMigratedToContainerGuardKey))) << fixture;
    }
}

} // namespace
} // namespace tessel::quillmove
