/*
 * Carries the mail application's stored data forward after an upgrade. performMigration() first
 * runs four steps that are repeated on each run, then reads the recorded version and climbs a
 * ladder: firstLadderStepForVersion() picks the first step and runLadderStep() calls it and those
 * after it in order. What one step leaves for a later one lies on disk, in preference domains, the
 * mail directory and the accounts' mailbox caches. Some failures turn the result false while
 * others are just logged, and neither kind stops the steps that follow or the recording of the new
 * version.
 */
#include "mail/plugins/quillmove/quillmove.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "mail/plugins/quillcommon/quillon_container.h"
#include "platform/base/paths.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/kvstore/kvstore.h"
#include "platform/log/log.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/mailengine/mf_file_protection.h"
#include "platform/mailengine/mf_gmail_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/programaid/cp_shared_resources.h"

namespace tessel::quillmove {

namespace fs = std::filesystem;

namespace {

const log::Logger& moveLog() {
    static const log::Logger logger("com.corvex.quillon", "Quillmove");
    return logger;
}

// Listings nest as mailboxes do; deeper ones come only from a damaged cache.
constexpr int kMaxListingDepth = 64;

std::string errorText(const prim::Ref<prim::Error>& error) { return error ? error->description() : "no error"; }

// symlink_status looks at the entry itself, so a dangling symlink counts as existing and the
// callers go on to remove it. fs::exists on the path would follow the link and answer false.
bool itemExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Deletes a file or a whole directory; false with the reason when it
// could not.
bool removeItem(const fs::path& path, std::string* why) {
    // remove_all treats a missing path as nothing removed and sets no error, so deleting something
    // already gone counts as success.
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec && why) *why = ec.message();
    return !ec;
}

prefs::DomainPtr containerDomain(std::string_view domain) {
    auto opened = quillcommon::openDomainInQuillonContainer(domain);
    if (!opened) {
        moveLog().notice("#Warning cannot open %{public}s in the container: %{public}s", std::string(domain), errorText(opened.error()));
        return nullptr;
    }
    return opened.value();
}

// The mailboxes of an account in depth-first order from its root: parents
// before their children, siblings by name.
std::vector<mail::MFMailboxUidRef> depthFirstMailboxes(const mail::MailAccount& account) {
    auto mailboxes = account.allMailboxUids();
    auto components = [](const std::string& path) {
        std::vector<std::string> out;
        size_t begin = 0;
        for (size_t end; (end = path.find('/', begin)) != std::string::npos; begin = end + 1)
            out.push_back(path.substr(begin, end - begin));
        out.push_back(path.substr(begin));
        return out;
    };
    // Plain text order would separate a parent from its children, because characters such as '-'
    // sort before '/': "A", "A-b", "A/c". Compared by components, {"A"} comes before {"A", "c"},
    // and both come before {"A-b"}, so a subtree stays together.
    std::sort(mailboxes.begin(), mailboxes.end(),
              [&](const auto& a, const auto& b) { return components(a->path()) < components(b->path()); });
    return mailboxes;
}

// Walks the cached listings and the account's mailboxes side by side, matching children by name.
// The answer says whether an attribute was set at this level or below, which tells the caller if
// the cache needs writing. Recursion ends at an entry without a children array, or at the depth
// limit: levels 0 to 63 are read and level 64 is not.
bool removePermanentTags(mail::MailAccount& account, const mail::MFMailboxUid& mailbox, const prim::Ref<prim::Array>& listings,
                         int depth) {
    if (!listings || depth >= kMaxListingDepth) return false;
    bool changed = false;
    for (size_t i = 0; i < listings->size(); ++i) {
        auto entry = listings->get<prim::Dictionary>(i);
        if (!entry) continue;
        auto name = entry->getString(mail::MailboxNameKey);
        auto child = name ? account.childOfMailboxWithName(mailbox, *name) : nullptr;
        // A listing with no mailbox of that name is passed over with everything beneath it, since
        // there is no mailbox in which to look up its children.
        if (!child) continue;
        if (auto tag = entry->getString(kMailboxPermanentTagKey))
            if (auto attribute = specialUseAttributeForPermanentTag(*tag)) {
                // An attribute already there is added again: the cache
                // reads the same either way.
                auto attributes = account.extraAttributesOfMailbox(*child);
                attributes.push_back(*attribute);
                account.setExtraAttributesOfMailbox(*child, std::move(attributes));
                changed = true;
            }
        // The call is made whether or not changed is already true. Folding it into "changed ||
        // ..." would skip whole subtrees after the first change.
        if (removePermanentTags(account, *child, entry->getArray(mail::MailboxChildrenKey), depth + 1)) changed = true;
    }
    return changed;
}

} // namespace

// Gives the step to start from; performMigration() runs that one and those after it. Versions 1
// and 2 share a starting step, as do 3 and 4. The cast turns a negative version into a huge one,
// -1 into 18446744073709551615, so it ends in the default case like a version of 10 or more, and
// no ladder step runs.
std::optional<LadderStep> firstLadderStepForVersion(int64_t storedVersion) {
    switch (static_cast<uint64_t>(storedVersion)) {
    case 0: return kRemoveOldFormatAutosaveMessages;
    case 1:
    case 2: return kMigrateUserAttachmentScalePreference;
    case 3:
    case 4: return kMigrateAttachmentsProtectionClass;
    case 5: return kRemoveFullTextSieve;
    case 6: return kRemoveAutoLaunchFiles;
    case 7: return kRemovePermanentTags;
    case 8: return kMigrateVIPs;
    case 9: return kMigrateKeepaliveLink;
    default: return std::nullopt;
    }
}

// Tags are compared by exact text, letter case included. Three of them map to an attribute with a
// constant of its own, four are already attributes and pass through unchanged, and any other tag
// gives nullopt, so the mailbox gets no attribute from it.
std::optional<std::string> specialUseAttributeForPermanentTag(std::string_view tag) {
    using namespace mail;
    if (tag == GmailPermanentTagAllMail) return IMAPMailboxSpecialUseAttributeAll;
    if (tag == GmailPermanentTagSpam) return IMAPMailboxSpecialUseAttributeJunk;
    if (tag == GmailPermanentTagStarred) return IMAPMailboxSpecialUseAttributeFlagged;
    for (const char* same : {IMAPMailboxSpecialUseAttributeDrafts, IMAPMailboxSpecialUseAttributeSent,
                             IMAPMailboxSpecialUseAttributeTrash, GmailSpecialUseAttributeImportant})
        if (tag == same) return std::string(same);
    return std::nullopt;
}

// Works on the given dictionary alone and touches neither defaults nor disk. An identifier whose
// value is not a dictionary goes into skipped, for the caller to log; a key that is not a string
// is dropped without a report. Name and addresses are both optional, so an entry with neither
// still becomes a VIP with an empty dictionary.
VIPConversion convertVIPSenders(const prim::Dictionary& senders) {
    VIPConversion out;
    out.vips = prim::Dictionary::make();
    for (const auto& key : senders.keys()) {
        auto identifier = prim::cast<prim::String>(key);
        if (!identifier) continue;
        auto legacy = senders.get<prim::Dictionary>(identifier->value());
        if (!legacy) {
            out.skipped.push_back(identifier->value());
            continue;
        }
        auto vip = prim::Dictionary::make();
        if (auto name = legacy->getString(kLegacyVIPNameKey)) vip->set(kVIPNameKey, *name);
        if (auto addresses = legacy->getArray(kLegacyVIPAddressesKey)) {
            auto kept = prim::Array::make(addresses->size());
            for (size_t i = 0; i < addresses->size(); ++i)
                if (auto address = addresses->get<prim::String>(i)) kept->append(address);
            vip->set(kVIPEmailAddressesKey, kept);
        }
        out.vips->set(identifier->value(), vip);
    }
    return out;
}

bool removePermanentTagFromChildrenOfMailboxWithMailboxListings(mail::MailAccount& account, const mail::MFMailboxUid& mailbox,
                                                               const prim::Ref<prim::Array>& listings) {
    return removePermanentTags(account, mailbox, listings, 0);
}

// ---- The principal class -------------------------------------------------------

float Quillmove::estimatedDuration() {
    std::error_code ec;
    const auto size = fs::file_size(mail::MFMailDirectory() / kEnvelopeIndexFile, ec);
    // On failure file_size returns the largest possible value, so ec must be looked at before size
    // is used. A missing index gives an estimate of 0 seconds.
    const double seconds = ec ? 0.0 : static_cast<double>(size) * kSecondsPerEnvelopeIndexByte;
    moveLog().notice("estimated duration: %f", seconds);
    return static_cast<float>(seconds);
}

int64_t Quillmove::currentVersion() { return quillcommon::storedLayoutVersion(kQuillonVersionKey); }

// A failed write is logged and does not show in the result of performMigration(). The next run
// would then read the old version and climb the ladder from there again.
void Quillmove::setVersion(int64_t version) {
    if (auto recorded = quillcommon::recordLayoutVersion(kQuillonVersionKey, version); !recorded)
        moveLog().notice("#Warning cannot record version %ld: %{public}s", static_cast<long>(version), errorText(recorded.error()));
}

bool Quillmove::runLadderStep(LadderStep step) {
    switch (step) {
    case kRemoveOldFormatAutosaveMessages: return removeOldFormatAutosaveMessages();
    case kMigrateUserAttachmentScalePreference: return migrateUserAttachmentScalePeference();
    case kMigrateAttachmentsProtectionClass: return migrateAttachmentsProtectionClass();
    case kRemoveFullTextSieve: return removeFullTextSieve();
    case kRemoveAutoLaunchFiles: return removeAutoLaunchFiles();
    case kRemovePermanentTags: return _removePermanentTags();
    case kMigrateVIPs: return _migrateVIPs();
    case kMigrateKeepaliveLink: return _migrateKeepaliveLink();
    // This enumerator is the bound of the ladder loop and not a step. With no default label, a
    // compiler can warn when a new step is added to the enum but not handled here.
    case kLadderStepCount: break;
    }
    return false;
}

bool Quillmove::performMigration() {
    // Every step runs whatever the ones before it answered.
    bool result = migratePreferencesToContainer();
    // The call stands to the left of && for that reason: with result first, one failure would skip
    // the steps after it.
    result = removeUnusedPreferences() && result;
    result = migrateUbiquitousKeyValueStoreToContainer() && result;
    result = migrateMessageLibrary() && result;

    const int64_t version = currentVersion();
    moveLog().notice("Migrating Quillon data from version %ld to version %ld", static_cast<long>(version),
                     static_cast<long>(kCurrentQuillonVersion));
    // Version 7, for example, starts at kRemovePermanentTags and goes on up to kLadderStepCount,
    // so the order of the enumerators is the order of the migration.
    if (auto first = firstLadderStepForVersion(version))
        for (int step = *first; step < kLadderStepCount; ++step) result = runLadderStep(static_cast<LadderStep>(step)) && result;
    // Recorded whatever the result, so the next run does not repeat the ladder, not even a step
    // that failed. The four steps at the top do run again.
    setVersion(kCurrentQuillonVersion);
    return result;
}

// ---- Always-run steps ------------------------------------------------------------

bool Quillmove::migratePreferencesToContainer() {
    // Each answer is stored before they are combined, so the second domain is handled even when
    // the first one fails.
    const bool application = _migratePreferencesToContainerWithDomainGuardKey(kMFQuillonBundleIdentifier, kMigratedToContainerGuardKey);
    const bool extProperties =
        _migratePreferencesToContainerWithDomainGuardKey(kMailAccountExtPropertiesDomain, kMigratedToContainerGuardKey);
    return application && extProperties;
}

bool Quillmove::_migratePreferencesToContainerWithDomainGuardKey(std::string_view domain, std::string_view guardKey) {
    // With an empty name the legacy path built below would end in a bare ".plist".
    if (domain.empty()) return false;
    const std::string name(domain);
    bool result = true;
    // The legacy file is kept whenever its values did not reach the
    // container: deleting it then would lose them, and the guard key left
    // unset has the next run copy them again.
    bool copied = true;
    const char* suffix = "";
    auto container = quillcommon::openDomainInQuillonContainer(domain);
    if (!container) {
        moveLog().notice("#Warning CPCopyPreferencesDomainInContainerForBundleIdentifier() returned NULL for %@, %@",
                         kMFQuillonBundleIdentifier, name);
        copied = false;
    } else if (!guardKey.empty() && container.value()->getBool(guardKey).value_or(false)) {
        // The container already holds this domain's values, and copying again would overwrite
        // changes made there since. copied stays true, so a legacy file that is still there gets
        // removed.
        suffix = ", (previously migrated)";
    } else if (auto legacy = prefs::Domain::open(domain); legacy) {
        (void)legacy.value()->synchronize();
        const auto keys = legacy.value()->copyKeyList();
        const auto values = keys.empty() ? nullptr : legacy.value()->copyAll();
        if (!keys.empty() && values && !values->empty()) {
            const auto containerPath = quillcommon::quillonPreferencesDirectory();
            moveLog().notice("#Warning Migrating %ld values from %@ preference domain to %@",
                             static_cast<long>(keys.size()), name, containerPath.string());
            auto& target = *container.value();
            // A key that cannot be copied does not stop the others, but a single failure is enough
            // to keep the guard unset and the legacy file in place.
            for (const auto& key : keys)
                if (auto set = target.setValue(key, values->get(key)); !set) {
                    moveLog().notice("#Warning cannot copy %{public}s of %{public}s: %{public}s", key, name, errorText(set.error()));
                    copied = false;
                }
            // The guard is set before synchronize(), so it goes out together with the values it
            // stands for.
            if (copied && !guardKey.empty()) (void)target.setValue(guardKey, true);
            if (auto synced = target.synchronize(); !synced) {
                moveLog().notice("#Warning Failed to synchronize %@", containerPath.string());
                copied = false;
            }
            result = copied;
        }
    }

    const fs::path legacyFile = programaid::CPSharedResourcesDirectory() / "Library/Preferences" / (name + ".plist");
    if (!itemExists(legacyFile)) return result;
    if (!copied) {
        moveLog().notice("#Warning Keeping \"%{public}s\": its values are not in the container", legacyFile.string());
        return result;
    }
    moveLog().notice("#Warning Removing \"%@\"%s", legacyFile.string(), suffix);
    std::error_code ec;
    // remove() also returns false, with no error set, when the file has vanished in the meantime;
    // that is the wanted state and not a failure.
    if (!fs::remove(legacyFile, ec) && ec) {
        moveLog().notice("#Warning Failed to remove \"%@\": %@", legacyFile.string(), ec.message());
        return false;
    }
    return result;
}

bool Quillmove::removeUnusedPreferences() {
    if (auto domain = containerDomain(quillcommon::MFQuillonPreferenceDomain)) {
        (void)domain->removeValue(kRecentMessageCountKey);
        (void)domain->synchronize();
    }
    return true;
}

bool Quillmove::migrateUbiquitousKeyValueStoreToContainer() {
    if (!kvstore::SharedPrefsSyncMoveStoreToContainer(kMFQuillonBundleIdentifier, quillcommon::MFQuillonContainerPath))
        moveLog().notice("#Warning the synced store of %{public}s did not move into the container", kMFQuillonBundleIdentifier);
    return true;
}

bool Quillmove::migrateMessageLibrary() {
    // Opening the library moves an older one on to the current layout; the
    // connection closes when the library is released.
    auto library = mail::MFMailMessageLibrary::open(mail::MFMailDirectory());
    if (!library) {
        moveLog().notice("#Warning cannot migrate the mail library: %{public}s", errorText(library.error()));
        return false;
    }
    return true;
}

// ---- Ladder steps ------------------------------------------------------------------

bool Quillmove::removeOldFormatAutosaveMessages() {
    const fs::path directory = mail::MFMailDirectory();
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) return true;
    bool result = true;
    // Matches are gathered first and deleted afterwards, because the standard does not say whether
    // a directory iterator sees changes made while it is running.
    std::vector<fs::path> drafts;
    // The error-code forms keep the iterator from throwing. A read error ends the scan, and the
    // drafts found up to then are still removed.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(kOrphanedDraftPrefix)) drafts.push_back(it->path());
    for (const auto& draft : drafts)
        if (!removeItem(draft, nullptr)) {
            moveLog().notice("#Warning couldn't remove orphaned draft: %@", draft.filename().string());
            result = false;
        }
    return result;
}

bool Quillmove::migrateUserAttachmentScalePeference() {
    auto global = prefs::Domain::open(kGlobalPreferenceDomain);
    if (!global) return true;
    (void)global.value()->synchronize();
    auto value = global.value()->copyValue(MFImageScaleSelectionUserDefaultsKey);
    if (!value) return true;
    auto compose = containerDomain(MFCompositionServiceDomain);
    // The global value goes only once the composition service holds it.
    if (!compose || !compose->setValue(MFImageScaleSelectionUserDefaultsKey, value) || !compose->synchronize()) {
        moveLog().notice("#Warning Something went wrong while setting the defaults");
        return false;
    }
    (void)global.value()->removeValue(MFImageScaleSelectionUserDefaultsKey);
    (void)global.value()->synchronize();
    return true;
}

// Old media files are deleted first, then the files of each mailbox get their protection class.
// The result turns false when a mailbox has no attachment path; trouble with the media directory
// or with a single file is logged and leaves it unchanged.
bool Quillmove::migrateAttachmentsProtectionClass() {
    const fs::path media = mail::MFMailDirectory() / kMediaAttachmentsDirectory;
    std::string why;
    if (itemExists(media) && !removeItem(media, &why))
        moveLog().notice("#Warning Error deleting \"%@\": %@", media.string(), why);

    bool result = true;
    for (const auto& account : mail::MailAccount::mailAccounts()) {
        for (const auto& mailbox : depthFirstMailboxes(*account)) {
            const fs::path directory = mail::MFMailMessageLibraryAttachmentsDirectoryPathForMailbox(*mailbox);
            if (directory.empty()) {
                moveLog().notice(
                    "#Warning Error migrating attachments for mailbox %{public}s: couldn't locate attachment storage",
                    mailbox->URLString());
                result = false;
                continue;
            }
            std::error_code ec;
            // A mailbox that has a path but no directory there has nothing to convert, so it
            // passes without a warning.
            if (!fs::is_directory(directory, ec)) continue;
            fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
            for (const fs::recursive_directory_iterator end; it != end;) {
                // This is a copy because increment() moves the iterator on, and the warning after
                // it still has to name the entry just left.
                const auto entry = *it;
                const bool hidden = entry.path().filename().string().starts_with(".");
                std::error_code typeError;
                const bool isDirectory = entry.is_directory(typeError);
                // This must come before increment(), which is where the iterator would descend. A
                // hidden directory is thus passed over with all its contents.
                if (hidden && isDirectory) it.disable_recursion_pending();
                if (!hidden && !typeError && !isDirectory) {
                    prim::Ref<prim::Error> error;
                    // The current class is asked for first and set where it differs, so a file
                    // that already has the right class is not changed again.
                    if (mail::mf_protectionClassOfFileAtPath(entry.path(), &error) != mail::kMFDataProtectionClassCompleteUnlessOpen &&
                        !mail::mf_protectFileAtPathWithClass(entry.path(), mail::kMFDataProtectionClassCompleteUnlessOpen, &error))
                        moveLog().notice("#Warning Error setting the protection class on \"%@\": %@",
                                         entry.path().string(), errorText(error));
                }
                std::error_code walkError;
                it.increment(walkError);
                if (walkError) {
                    moveLog().notice("#Warning Attachment enumeration encountered error at path \"%@\": %@",
                                     entry.path().string(), walkError.message());
                    // The walk goes on past the entry it could not read.
                    if (it == end) break;
                }
            }
        }
    }
    return result;
}

bool Quillmove::removeFullTextSieve() {
    const fs::path index = mail::MFMailDirectory() / kContentIndexDirectory;
    std::string why;
    if (itemExists(index) && !removeItem(index, &why)) {
        moveLog().notice("#Warning Failed to remove Content Index at path %@: %@", index.string(), why);
        return false;
    }
    return true;
}

bool Quillmove::removeAutoLaunchFiles() {
    const fs::path shared = programaid::CPSharedResourcesDirectory();
    const fs::path autoFetch = shared / kAutoFetchEnabledRelativePath;
    if (paths::ensureDirectory(autoFetch.parent_path(), 0700))
        (void)prim::writePlistFile(autoFetch, *prim::Number::fromInt(0), prim::PlistFormat::Binary);
    (void)removeItem(shared / kDeliveryRelativePath, nullptr);
    return true;
}

// Reads each Gmail account's cached listings, sets the matching special-use attributes on its
// mailboxes and has the account write its cache anew. The cast sorts out accounts of other kinds,
// and an unreadable cache costs that account alone its conversion.
bool Quillmove::_removePermanentTags() {
    for (const auto& account : mail::MailAccount::mailAccounts()) {
        auto gmail = std::dynamic_pointer_cast<mail::GmailAccount>(account);
        if (!gmail) continue;
        const fs::path cachePath = gmail->mailboxCachePath();
        // An empty path is turned into a failed result like that of an unreadable file, so both
        // cases take the one skip branch below.
        auto read = cachePath.empty() ? prim::Result<prim::Ref<prim::Value>>(prim::makeError("Quillmove", 1, "no mailbox cache"))
                                      : prim::readPlistFile(cachePath);
        auto cache = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
        if (!cache) {
            moveLog().notice("#Warning skipping the mailbox cache of account %{public}s: it cannot be read", gmail->uniqueId());
            continue;
        }
        // The order of the two conditions matters: the attributes must be set before the cache is
        // written, and && leaves the cache alone when nothing was set.
        if (removePermanentTagFromChildrenOfMailboxWithMailboxListings(*gmail, *gmail->rootMailboxUid(),
                                                                      cache->getArray(mail::MailboxListingKey)) &&
            !gmail->writeMailboxCacheWithPrejudice(true))
            moveLog().notice("#Warning cannot write the mailbox cache of account %{public}s", gmail->uniqueId());
    }
    return true;
}

bool Quillmove::_migrateVIPs() {
    auto defaults = containerDomain(quillcommon::MFQuillonPreferenceDomain);
    if (!defaults) return true;
    auto value = defaults->copyValue(kVIPSendersKey);
    // Once the list has been moved its key is gone, so a repeated run ends here and does not write
    // over the VIP file.
    if (!value) return true;
    auto senders = prim::cast<prim::Dictionary>(value);
    if (!senders) {
        moveLog().notice("#Warning skipping %{public}s: it is not a dictionary", kVIPSendersKey);
        return true;
    }
    const auto converted = convertVIPSenders(*senders);
    for (const auto& skipped : converted.skipped)
        moveLog().notice("#Warning skipping VIP %{public}s: its entry is not a dictionary", skipped);
    const fs::path file = mail::EMVIPManager::plistURL();
    auto written = prim::writePlistFile(file, *converted.vips, prim::PlistFormat::XML, 0600);
    // Returning here leaves the list in the defaults, since the key is removed further down, after
    // a successful write. The step still answers true, so the failure shows in the log alone.
    if (!written) {
        moveLog().notice("#Warning Failed to migrate VIPs plist to %@ with error: %@", "file://" + file.string(),
                         errorText(written.error()));
        return true;
    }
    moveLog().notice("Migrated %ld VIPs to %{public}s", static_cast<long>(converted.vips->size()), file.string());
    (void)defaults->removeValue(kVIPSendersKey);
    (void)defaults->synchronize();
    return true;
}

bool Quillmove::_migrateKeepaliveLink() {
    using namespace keepalivelink;
    // Just the manual interval is replaced; an account class set to any other interval keeps it.
    if (KLSettingsGetClassPollInterval(kKLServiceClassMail) == kKLPollIntervalManual)
        (void)KLSettingsSetClassPollInterval(kKLServiceClassMail, 0);
    return true;
}

} // namespace tessel::quillmove
