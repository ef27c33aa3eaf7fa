// Quillmove: the data migrator of the mail application's preferences, mail
// store and files. After a system upgrade or restore the data-migration host
// runs it once; it brings what older layouts left behind to layout version
// 10: four steps run on every migration, and eight numbered steps run as a
// ladder from the stored layout version ("QuillonVersion" in the
// application's container preferences), which every run sets to 10.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/app/model/mail_app_notifications.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/values.h"
#include "platform/upgrademover/data_class_migrator.h"

namespace tessel::quillmove {

inline constexpr const char* kQuillonVersionKey = "QuillonVersion";
inline constexpr int64_t kCurrentQuillonVersion = 10;

// The application's bundle identifier: also the name of its legacy
// preference domain.
using quillon::kMFQuillonBundleIdentifier;
inline constexpr const char* kMailAccountExtPropertiesDomain = "com.corvex.MailAccount-ExtProperties";
inline constexpr const char* kMigratedToContainerGuardKey = "QuillonMigratedToContainer";
inline constexpr const char* kRecentMessageCountKey = "RecentMessageCount";

// The image-scale choice of attachments, once global, now the composition
// service's own.
inline constexpr const char* kGlobalPreferenceDomain = ".GlobalPreferences";
inline constexpr const char* MFCompositionServiceDomain = "com.corvex.MailCompositionService";
inline constexpr const char* MFImageScaleSelectionUserDefaultsKey = "MFImageScaleSelection";

// The VIP list of the older layouts, in the application's user defaults.
inline constexpr const char* kVIPSendersKey = "VIP-senders";
inline constexpr const char* kLegacyVIPNameKey = "n";
inline constexpr const char* kLegacyVIPAddressesKey = "a";
inline constexpr const char* kVIPNameKey = mail::EMVIPFileNameKey;
inline constexpr const char* kVIPEmailAddressesKey = mail::EMVIPFileEmailAddressesKey;

// Files of the older layouts, below the mail directory or the shared
// resources directory.
inline constexpr const char* kOrphanedDraftPrefix = "OrphanedDraft-";
inline constexpr const char* kMediaAttachmentsDirectory = "MediaAttachments";
inline constexpr const char* kContentIndexDirectory = "Content Index";
inline constexpr const char* kEnvelopeIndexFile = "Envelope Index";
inline constexpr const char* kAutoFetchEnabledRelativePath = "Library/Mail/AutoFetchEnabled";
inline constexpr const char* kDeliveryRelativePath = "Library/Mail/.delivery";

inline constexpr const char* kMailboxPermanentTagKey = "MailboxPermanentTag";

// Seconds of migration per byte of "Envelope Index" (about 61,244 bytes a
// second).
inline constexpr double kSecondsPerEnvelopeIndexByte = 1.6328159113e-5;

// The ladder, in the order its steps run.
enum LadderStep : int {
    kRemoveOldFormatAutosaveMessages = 0,
    kMigrateUserAttachmentScalePreference,
    kMigrateAttachmentsProtectionClass,
    kRemoveFullTextSieve,
    kRemoveAutoLaunchFiles,
    kRemovePermanentTags,
    kMigrateVIPs,
    kMigrateKeepaliveLink,
    kLadderStepCount,
};

// The first ladder step a stored version runs; none for a version of 10 or
// more, or a negative one (compared as unsigned).
std::optional<LadderStep> firstLadderStepForVersion(int64_t storedVersion);

// The special-use attribute an older cache's permanent tag stands for;
// none for any other tag.
std::optional<std::string> specialUseAttributeForPermanentTag(std::string_view tag);

// The older VIP list as the VIP file holds it: the same identifiers, each
// with "Name" (from "n", a string) and "EmailAddresses" (from "a", the
// strings of an array), only those present. Entries that are not
// dictionaries are left out and named in `skipped`.
struct VIPConversion {
    prim::Ref<prim::Dictionary> vips;
    std::vector<std::string> skipped;
};
VIPConversion convertVIPSenders(const prim::Dictionary& senders);

// One level of the permanent-tag conversion of `account`'s mailboxes below
// `mailbox`, following `listings` (read only); whether an attribute was
// added.
bool removePermanentTagFromChildrenOfMailboxWithMailboxListings(mail::MailAccount& account, const mail::MFMailboxUid& mailbox,
                                                               const prim::Ref<prim::Array>& listings);

class Quillmove : public upgrademover::DataClassMigrator {
public:
    std::string dataClassName() override { return "mail"; }
    float estimatedDuration() override;
    float migrationProgress() override { return -1.0f; }
    bool performMigration() override;

    static int64_t currentVersion();
    static void setVersion(int64_t version);

    // Always-run steps.
    virtual bool migratePreferencesToContainer();
    virtual bool removeUnusedPreferences();
    virtual bool migrateUbiquitousKeyValueStoreToContainer();
    virtual bool migrateMessageLibrary();
    // Ladder steps.
    virtual bool removeOldFormatAutosaveMessages();
    virtual bool migrateUserAttachmentScalePeference();
    virtual bool migrateAttachmentsProtectionClass();
    virtual bool removeFullTextSieve();
    virtual bool removeAutoLaunchFiles();
    virtual bool _removePermanentTags();
    virtual bool _migrateVIPs();
    virtual bool _migrateKeepaliveLink();

    // Moves one legacy preference domain into the container. An empty guard
    // key: none.
    bool _migratePreferencesToContainerWithDomainGuardKey(std::string_view domain, std::string_view guardKey);

private:
    bool runLadderStep(LadderStep step);
};

} // namespace tessel::quillmove
