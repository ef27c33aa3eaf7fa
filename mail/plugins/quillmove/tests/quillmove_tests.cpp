// The mail data migrator's rules: which steps each stored version runs and
// how their results combine, the permanent-tag and VIP conversions, and the
// steps on real preferences, files, accounts and mailbox caches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mail/plugins/quillcommon/quillon_container.h"
#include "mail/plugins/quillmove/quillmove.h"
#include "platform/base/paths.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/mailengine/mf_gmail_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::quillmove {
namespace {

namespace fs = std::filesystem;

prefs::DomainPtr container(const char* domain = quillcommon::MFQuillonPreferenceDomain) {
    auto opened = quillcommon::openDomainInQuillonContainer(domain);
    EXPECT_TRUE(opened);
    (void)opened.value()->synchronize();
    return opened.value();
}

void clearStoredVersion() {
    auto domain = container();
    ASSERT_TRUE(domain->removeValue(kQuillonVersionKey));
    ASSERT_TRUE(domain->synchronize());
}

void storeVersion(int64_t version) {
    auto domain = container();
    ASSERT_TRUE(domain->setValue(kQuillonVersionKey, version));
    ASSERT_TRUE(domain->synchronize());
}

// The principal class with every step replaced by a record of its call and
// a chosen result.
class RecordingQuillmove : public Quillmove {
public:
    std::vector<std::string> ran;
    std::map<std::string, bool> results;

    bool step(const char* name) {
        ran.push_back(name);
        auto found = results.find(name);
        return found == results.end() || found->second;
    }
    bool migratePreferencesToContainer() override { return step("migratePreferencesToContainer"); }
    bool removeUnusedPreferences() override { return step("removeUnusedPreferences"); }
    bool migrateUbiquitousKeyValueStoreToContainer() override { return step("migrateUbiquitousKeyValueStoreToContainer"); }
    bool migrateMessageLibrary() override { return step("migrateMessageLibrary"); }
    bool removeOldFormatAutosaveMessages() override { return step("removeOldFormatAutosaveMessages"); }
    bool migrateUserAttachmentScalePeference() override { return step("migrateUserAttachmentScalePeference"); }
    bool migrateAttachmentsProtectionClass() override { return step("migrateAttachmentsProtectionClass"); }
    bool removeFullTextSieve() override { return step("removeFullTextSieve"); }
    bool removeAutoLaunchFiles() override { return step("removeAutoLaunchFiles"); }
    bool _removePermanentTags() override { return step("_removePermanentTags"); }
    bool _migrateVIPs() override { return step("_migrateVIPs"); }
    bool _migrateKeepaliveLink() override { return step("_migrateKeepaliveLink"); }
};

const std::vector<std::string> kAlways = {"migratePreferencesToContainer", "removeUnusedPreferences",
                                          "migrateUbiquitousKeyValueStoreToContainer", "migrateMessageLibrary"};
const std::vector<std::string> kLadder = {"removeOldFormatAutosaveMessages", "migrateUserAttachmentScalePeference",
                                          "migrateAttachmentsProtectionClass", "removeFullTextSieve",
                                          "removeAutoLaunchFiles", "_removePermanentTags",
                                          "_migrateVIPs", "_migrateKeepaliveLink"};

TEST(QuillmoveLadder, EveryStoredVersionRunsItsStepsAndEndsAtTen) {
    struct Case {
        std::optional<int64_t> stored; // none: never stored
        size_t ladderSteps;            // the last ones of the ladder
    };
    const Case cases[] = {
        {std::nullopt, 8}, {0, 8}, {1, 7}, {2, 7}, {3, 6}, {4, 6}, {5, 5}, {6, 4}, {7, 3}, {8, 2}, {9, 1},
        {10, 0},           {11, 0}, {-1, 0}, {INT64_MIN, 0}, {INT64_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "absent");
        if (c.stored) storeVersion(*c.stored);
        else clearStoredVersion();
        RecordingQuillmove migrator;
        EXPECT_TRUE(migrator.performMigration());
        std::vector<std::string> expected = kAlways;
        expected.insert(expected.end(), kLadder.end() - static_cast<long>(c.ladderSteps), kLadder.end());
        EXPECT_EQ(migrator.ran, expected);
        EXPECT_EQ(Quillmove::currentVersion(), kCurrentQuillonVersion);
        const auto first = firstLadderStepForVersion(c.stored.value_or(0));
        EXPECT_EQ(first.has_value(), c.ladderSteps > 0);
        if (first) EXPECT_EQ(static_cast<size_t>(*first), kLadder.size() - c.ladderSteps);
    }
}

TEST(QuillmoveLadder, AFailedStepLowersTheResultAndStopsNothing) {
    for (const auto& failing : {std::string("removeFullTextSieve"), std::string("migrateMessageLibrary"),
                                std::string("_migrateKeepaliveLink"), std::string("migratePreferencesToContainer")}) {
        SCOPED_TRACE(failing);
        storeVersion(3);
        RecordingQuillmove migrator;
        migrator.results[failing] = false;
        EXPECT_FALSE(migrator.performMigration());
        EXPECT_EQ(migrator.ran.size(), kAlways.size() + 6);
        EXPECT_EQ(migrator.ran.back(), "_migrateKeepaliveLink");
        EXPECT_EQ(Quillmove::currentVersion(), kCurrentQuillonVersion);
    }
}

TEST(QuillmovePermanentTags, EachTagAndItsAttribute) {
    struct Case {
        const char* tag;
        const char* attribute; // nullptr: none
    };
    const Case cases[] = {
        {mail::GmailPermanentTagAllMail, mail::IMAPMailboxSpecialUseAttributeAll},
        {mail::GmailPermanentTagSpam, mail::IMAPMailboxSpecialUseAttributeJunk},
        {mail::GmailPermanentTagStarred, mail::IMAPMailboxSpecialUseAttributeFlagged},
        {mail::IMAPMailboxSpecialUseAttributeDrafts, mail::IMAPMailboxSpecialUseAttributeDrafts},
        {mail::IMAPMailboxSpecialUseAttributeSent, mail::IMAPMailboxSpecialUseAttributeSent},
        {mail::IMAPMailboxSpecialUseAttributeTrash, mail::IMAPMailboxSpecialUseAttributeTrash},
        {mail::GmailSpecialUseAttributeImportant, mail::GmailSpecialUseAttributeImportant},
        {"\\Inbox", nullptr},
        {"\\spam", nullptr}, // compared exactly
        {"", nullptr},
        {mail::IMAPMailboxSpecialUseAttributeJunk, nullptr}, // an attribute that was never a tag
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const auto attribute = specialUseAttributeForPermanentTag(c.tag);
        EXPECT_EQ(attribute.has_value(), c.attribute != nullptr);
        if (c.attribute && attribute) EXPECT_EQ(*attribute, c.attribute);
    }
}

TEST(QuillmoveVIPs, ConversionKeepsEveryIdentifierAndOnlyWhatIsPresent) {
    auto senders = prim::dict({
        {"vip-full", prim::dict({{"n", "Ann Example"}, {"a", prim::array({"ann@example.org", "ann@work.example"})}})},
        {"vip-no-addresses", prim::dict({{"n", "Bo"}})},
        {"vip-no-name", prim::dict({{"a", prim::array({"cy@example.org", 7})}})},
        {"vip-empty", prim::dict({})},
        {"vip-broken", "not a dictionary"},
    });
    const auto converted = convertVIPSenders(*senders);
    EXPECT_EQ(converted.skipped, std::vector<std::string>{"vip-broken"});
    ASSERT_EQ(converted.vips->size(), 4u);
    auto full = converted.vips->getDict("vip-full");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->getString(kVIPNameKey), std::optional<std::string>("Ann Example"));
    EXPECT_EQ(full->getArray(kVIPEmailAddressesKey)->size(), 2u);
    auto noAddresses = converted.vips->getDict("vip-no-addresses");
    EXPECT_EQ(noAddresses->size(), 1u);
    EXPECT_FALSE(noAddresses->contains(kVIPEmailAddressesKey));
    auto noName = converted.vips->getDict("vip-no-name");
    EXPECT_FALSE(noName->contains(kVIPNameKey));
    // Only the strings of the list are addresses.
    EXPECT_EQ(noName->getArray(kVIPEmailAddressesKey)->size(), 1u);
    EXPECT_TRUE(converted.vips->getDict("vip-empty")->empty());
}

class QuillmoveStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(mail::MFMailDirectory(), ec);
        fs::remove_all(paths::resolve("Library/Preferences"), ec);
        for (const char* domain : {quillcommon::MFQuillonPreferenceDomain, kMailAccountExtPropertiesDomain}) {
            auto d = container(domain);
            for (const auto& key : d->copyKeyList()) ASSERT_TRUE(d->removeValue(key));
            ASSERT_TRUE(d->synchronize());
        }
        mail::MailAccount::resetForTesting();
    }
    void TearDown() override { mail::MailAccount::resetForTesting(); }

    static void writeFile(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ofstream::binary) << bytes;
    }
};

TEST_F(QuillmoveStepTest, LegacyPreferencesMoveOnceAndTheirFileGoes) {
    const fs::path legacyFile = paths::resolve("Library/Preferences") / (std::string(kMFQuillonBundleIdentifier) + ".plist");
    {
        auto legacy = prefs::Domain::open(kMFQuillonBundleIdentifier);
        ASSERT_TRUE(legacy);
        ASSERT_TRUE(legacy.value()->setValue("LinesOfPreview", 3));
        ASSERT_TRUE(legacy.value()->setValue("SignatureKey", "Sent from my phone"));
        ASSERT_TRUE(legacy.value()->synchronize());
    }
    ASSERT_TRUE(fs::exists(legacyFile));
    Quillmove migrator;
    EXPECT_TRUE(migrator._migratePreferencesToContainerWithDomainGuardKey(kMFQuillonBundleIdentifier, kMigratedToContainerGuardKey));
    auto moved = container();
    EXPECT_EQ(moved->getInt("LinesOfPreview"), std::optional<int64_t>(3));
    EXPECT_EQ(moved->getString("SignatureKey"), std::optional<std::string>("Sent from my phone"));
    EXPECT_EQ(moved->getBool(kMigratedToContainerGuardKey), std::optional<bool>(true));
    EXPECT_FALSE(fs::exists(legacyFile));

    // The guard key holds off a second copy; a legacy file that came back
    // still goes.
    ASSERT_TRUE(moved->setValue("LinesOfPreview", 5));
    ASSERT_TRUE(moved->synchronize());
    writeFile(legacyFile, testing::readFile(QUILLMOVE_FIXTURES "/com.corvex.quillon.plist"));
    EXPECT_TRUE(migrator._migratePreferencesToContainerWithDomainGuardKey(kMFQuillonBundleIdentifier, kMigratedToContainerGuardKey));
    EXPECT_EQ(container()->getInt("LinesOfPreview"), std::optional<int64_t>(5));
    EXPECT_FALSE(fs::exists(legacyFile));
    EXPECT_FALSE(migrator._migratePreferencesToContainerWithDomainGuardKey("", kMigratedToContainerGuardKey));
}

TEST_F(QuillmoveStepTest, ALegacyFileStaysWhenItsValuesCannotReachTheContainer) {
    const fs::path legacyFile = paths::resolve("Library/Preferences") / (std::string(kMailAccountExtPropertiesDomain) + ".plist");
    writeFile(legacyFile, testing::readFile(QUILLMOVE_FIXTURES "/com.corvex.MailAccount-ExtProperties.plist"));
    // A directory where the container's file belongs: nothing can be written.
    const fs::path blocked = quillcommon::quillonPreferencesDirectory() /
                             (std::string(kMailAccountExtPropertiesDomain) + ".plist");
    fs::remove_all(blocked);
    fs::create_directories(blocked / "in-the-way");
    // The copy cannot be written: the step fails, and the values are not
    // deleted with nowhere else to live.
    Quillmove migrator;
    EXPECT_FALSE(migrator._migratePreferencesToContainerWithDomainGuardKey(kMailAccountExtPropertiesDomain, kMigratedToContainerGuardKey));
    EXPECT_TRUE(fs::exists(legacyFile));

    // Once the container can be written, the next run copies and deletes.
    fs::remove_all(blocked);
    EXPECT_TRUE(migrator._migratePreferencesToContainerWithDomainGuardKey(kMailAccountExtPropertiesDomain, kMigratedToContainerGuardKey));
    EXPECT_FALSE(fs::exists(legacyFile));
    auto moved = container(kMailAccountExtPropertiesDomain);
    EXPECT_TRUE(moved->getDictionary("gmail-1"));
    EXPECT_TRUE(moved->getDictionary("imap-1"));
}

TEST_F(QuillmoveStepTest, EstimateFollowsTheEnvelopeIndexSize) {
    Quillmove migrator;
    EXPECT_EQ(migrator.estimatedDuration(), 0.0f);
    const fs::path index = mail::MFMailDirectory() / kEnvelopeIndexFile;
    writeFile(index, "");
    fs::resize_file(index, 61'244'000); // sparse: no disk is used
    EXPECT_NEAR(migrator.estimatedDuration(), 1000.0f, 0.1f);
    EXPECT_EQ(migrator.migrationProgress(), -1.0f);
    EXPECT_EQ(migrator.dataClassName(), "mail");
}

TEST_F(QuillmoveStepTest, ManualPollIntervalBecomesAutomaticAndOthersStay) {
    using namespace keepalivelink;
    const struct {
        int64_t before, after;
    } cases[] = {{-1, 0}, {15, 15}, {0, 0}, {3600, 3600}};
    for (const auto& c : cases) {
        ASSERT_TRUE(KLSettingsSetClassPollInterval(kKLServiceClassMail, c.before));
        EXPECT_TRUE(Quillmove()._migrateKeepaliveLink());
        EXPECT_EQ(KLSettingsGetClassPollInterval(kKLServiceClassMail), c.after) << c.before;
    }
}

TEST_F(QuillmoveStepTest, GmailListingsGainSpecialUseAttributesAndTheCacheIsWrittenOnce) {
    auto library = mail::MFMailMessageLibrary::open(mail::MFMailDirectory());
    ASSERT_TRUE(library);
    auto gmail = std::dynamic_pointer_cast<mail::GmailAccount>(
        mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "GmailAccount"}, {mail::MailAccountUniqueIdKey, "g1"}}));
    ASSERT_TRUE(gmail);
    gmail->setLibrary(library.value());
    for (const char* path : {"INBOX", "[Gmail]", "[Gmail]/Spam", "[Gmail]/Starred", "[Gmail]/Trash"})
        ASSERT_TRUE(library.value()->mailboxUidForAccountPath("g1", path, 0));

    auto listings = prim::array({
        prim::dict({{"MailboxName", "INBOX"}}),
        prim::dict({{"MailboxName", "[Gmail]"},
                    {"MailboxChildren", prim::array({
                                            prim::dict({{"MailboxName", "Spam"}, {"MailboxPermanentTag", "\\Spam"}}),
                                            prim::dict({{"MailboxName", "Starred"}, {"MailboxPermanentTag", "\\Starred"}}),
                                            prim::dict({{"MailboxName", "Trash"}, {"MailboxPermanentTag", "\\Trash"}}),
                                            // Not a mailbox of the account: passed over.
                                            prim::dict({{"MailboxName", "All Mail"}, {"MailboxPermanentTag", "\\AllMail"}}),
                                        })}}),
        "not an entry",
    });
    EXPECT_TRUE(removePermanentTagFromChildrenOfMailboxWithMailboxListings(*gmail, *gmail->rootMailboxUid(), listings));
    auto attributes = [&](const char* path) { return gmail->extraAttributesOfMailbox(*gmail->mailboxUidForPath(path)); };
    EXPECT_EQ(attributes("[Gmail]/Spam"), std::vector<std::string>{"\\Junk"});
    EXPECT_EQ(attributes("[Gmail]/Starred"), std::vector<std::string>{"\\Flagged"});
    EXPECT_EQ(attributes("[Gmail]/Trash"), std::vector<std::string>{"\\Trash"});
    EXPECT_TRUE(attributes("INBOX").empty());
    EXPECT_TRUE(attributes("[Gmail]").empty());
    // The listings are only read.
    EXPECT_EQ(listings->get<prim::Dictionary>(1)->getArray("MailboxChildren")->size(), 4u);

    // Written, the cache keeps its entries and carries the attributes; a
    // fresh account object reads them back.
    ASSERT_TRUE(gmail->writeMailboxCacheWithPrejudice(true));
    auto again = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "GmailAccount"}, {mail::MailAccountUniqueIdKey, "g1"}});
    again->setLibrary(library.value());
    EXPECT_EQ(again->extraAttributesOfMailbox(*again->mailboxUidForPath("[Gmail]/Spam")), std::vector<std::string>{"\\Junk"});
    // A listing with nothing to convert changes nothing.
    EXPECT_FALSE(removePermanentTagFromChildrenOfMailboxWithMailboxListings(*again, *again->rootMailboxUid(),
                                                                           prim::array({prim::dict({{"MailboxName", "INBOX"}})})));
    EXPECT_FALSE(removePermanentTagFromChildrenOfMailboxWithMailboxListings(*again, *again->rootMailboxUid(), nullptr));
}

TEST_F(QuillmoveStepTest, FileStepsRemoveWhatOlderLayoutsLeft) {
    const fs::path mailDir = mail::MFMailDirectory();
    writeFile(mailDir / "OrphanedDraft-1", "draft");
    writeFile(mailDir / "OrphanedDraft-2.emlx", "draft");
    writeFile(mailDir / "Draft-keep", "kept");
    writeFile(mailDir / "Content Index" / "index.db", "idx");
    writeFile(paths::resolve(kDeliveryRelativePath), "x");
    Quillmove migrator;
    EXPECT_TRUE(migrator.removeOldFormatAutosaveMessages());
    EXPECT_FALSE(fs::exists(mailDir / "OrphanedDraft-1"));
    EXPECT_FALSE(fs::exists(mailDir / "OrphanedDraft-2.emlx"));
    EXPECT_TRUE(fs::exists(mailDir / "Draft-keep"));
    EXPECT_TRUE(migrator.removeFullTextSieve());
    EXPECT_FALSE(fs::exists(mailDir / "Content Index"));
    EXPECT_TRUE(migrator.removeFullTextSieve()); // nothing left to remove
    EXPECT_TRUE(migrator.removeAutoLaunchFiles());
    EXPECT_FALSE(fs::exists(paths::resolve(kDeliveryRelativePath)));
    auto autoFetch = prim::readPlistFile(paths::resolve(kAutoFetchEnabledRelativePath));
    ASSERT_TRUE(autoFetch);
    auto number = prim::cast<prim::Number>(autoFetch.value());
    ASSERT_TRUE(number);
    EXPECT_EQ(number->int64Value(), 0);
}

TEST_F(QuillmoveStepTest, ImageScaleMovesToTheCompositionService) {
    auto global = prefs::Domain::open(kGlobalPreferenceDomain);
    ASSERT_TRUE(global);
    ASSERT_TRUE(global.value()->setValue(MFImageScaleSelectionUserDefaultsKey, 2));
    ASSERT_TRUE(global.value()->synchronize());
    Quillmove migrator;
    EXPECT_TRUE(migrator.migrateUserAttachmentScalePeference());
    EXPECT_EQ(container(MFCompositionServiceDomain)->getInt(MFImageScaleSelectionUserDefaultsKey), std::optional<int64_t>(2));
    (void)global.value()->synchronize();
    EXPECT_FALSE(global.value()->copyValue(MFImageScaleSelectionUserDefaultsKey));
    EXPECT_TRUE(migrator.migrateUserAttachmentScalePeference()); // absent: nothing to do
}

} // namespace
} // namespace tessel::quillmove
