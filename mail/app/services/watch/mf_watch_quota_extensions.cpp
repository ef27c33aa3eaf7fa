#include "mail/app/services/watch/mf_watch_quota_extensions.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/nimbraquota/nimbraquota.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "BangleMail");
    return kLog;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Binds the watch framework once per process.
bool watchFrameworkLoaded() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        loaded = banglemail::BGMKFramework::load();
        if (!loaded) logger().error("### Failed to Soft Linked: %@", std::string(banglemail::kBGMKFrameworkPath));
    });
    return loaded;
}

} // namespace

std::optional<std::string> upsellOfferText(const mail::MailAccount& account) {
    const std::string parent = account.valueForKey(kMFAccountParentAccountIdentifierKey);
    auto& offers = nimbraquota::NQOfferManager::sharedOfferManager();
    auto primary = offers.primaryCloudAccountIdentifier();
    if (parent.empty() || !primary || *primary != parent) return std::nullopt;
    auto offer = offers.currentOffer();
    if (!offer || !nimbraquota::NQUpgradeButton::shouldShowForOffer(*offer)) return std::nullopt;
    return nimbraquota::NQUpgradeButton::upgradeButton(*offer)->titleLabel().attributedText();
}

std::optional<banglemail::BGMKAccount> bangle_account(const mail::MailAccount& account) {
    if (!watchFrameworkLoaded()) return std::nullopt;
    banglemail::BGMKAccount record;
    record.localId = account.uniqueId();
    record.accountId = banglemail::BGMKAccountIdForLocalId(record.localId);
    if (banglemail::BGMKAccount::respondsToSetParentAccountIdentifier()) {
        const std::string parent = account.valueForKey(kMFAccountParentAccountIdentifierKey);
        if (!parent.empty()) record.parentAccountIdentifier = parent;
    }
    record.displayName = account.displayName();
    // Archiving needs an archive mailbox to move mail to.
    auto& mutableAccount = const_cast<mail::MailAccount&>(account);
    const bool supportsArchiving = mutableAccount.mailboxUidOfType(mail::kMFMailboxTypeArchive) != nullptr;
    record.archiveEnabled = supportsArchiving && account.shouldArchiveByDefault();
    record.emailAddresses = account.emailAddresses();
    record.username = account.username();
    if (!record.emailAddresses.empty()) record.defaultEmailAddress = record.emailAddresses.front();
    return record;
}

std::optional<std::vector<mail::MailAccountRef>> bangle_activeMailAccounts() {
    prim::Ref<prim::Error> error;
    auto all = mail::MailAccount::mailAccountsWithError(&error);
    if (error) {
        logger().error("#BangleMail Failed to load active accounts in bangle_activeMailAccounts. %{public}@",
                       error->description());
        return std::nullopt;
    }
    std::vector<mail::MailAccountRef> active;
    for (const auto& account : all)
        if (account && account->isActive() && !account->isLocalAccount()) active.push_back(account);
    return active;
}

std::vector<MFBanglePairdeckSettingsMailboxRef> bangle_pairdeckSettingsInboxesFromAccounts(
    const std::vector<mail::MailAccountRef>& accounts) {
    std::vector<MFBanglePairdeckSettingsMailboxRef> items;
    for (const auto& account : accounts) {
        if (!account) continue;
        if (auto item = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(
                account->primaryMailboxUid(), account))
            items.push_back(std::move(item));
    }
    return items;
}

uint64_t bangleAttachmentTypeForTypes(const std::string& mimeType, const std::optional<std::string>& contentType,
                                      const std::function<bool(const std::string&)>& conformsTo) {
    auto is = [&](std::initializer_list<const char*> types) {
        if (!contentType) return false;
        for (const char* t : types)
            if (*contentType == t) return true;
        return false;
    };
    auto begins = [&](const char* prefix) { return contentType && contentType->rfind(prefix, 0) == 0; };
    auto conforms = [&](const char* type) { return conformsTo && conformsTo(type); };
    const struct {
        bool holds;
        uint64_t code;
    } tests[] = {
        {equalsIgnoringCase(mimeType, "image/vnd.dxf"), 2},
        {conforms("com.adobe.pdf"), 14},
        {conforms("public.image"), 5},
        {conforms("public.audiovisual-content") || conforms("public.audio") || conforms("public.movie"), 6},
        {equalsIgnoringCase(mimeType, "message/rfc822"), 7},
        {conforms("public.calendar-event"), 13},
        {conforms("com.corvex.pass"), 20},
        {is({"public.rtf"}), 10},
        {is({"public.comma-separated-values-text"}), 11},
        {is({"public.html"}), 16},
        {is({"public.plain-text", "public.utf8-plain-text"}), 9},
        {is({"public.vcard"}), 4},
        {is({"public.zip-archive", "org.gnu.gnu-zip-archive", "public.bzip2-archive"}), 15},
        {begins("com.microsoft.excel"), 17},
        {begins("com.microsoft.powerpoint"), 18},
        {begins("com.microsoft.word"), 19},
        {is({"public.x509-certificate"}), 12},
        {is({"com.corvex.profilecfg", "com.corvex.mobileprovision"}), 3},
        {is({"com.rsa.pkcs-12"}), 8},
    };
    for (const auto& t : tests)
        if (t.holds) return t.code;
    return 1;
}

uint64_t bangleAttachmentType(const mail::MFAttachment& attachment) {
    const std::string type = attachment.typeIdentifier();
    std::optional<std::string> contentType;
    if (!type.empty()) contentType = type;
    return bangleAttachmentTypeForTypes(attachment.mimeType(), contentType,
                                        [&](const std::string& t) { return attachment.conformsToType(t); });
}

} // namespace tessel::quillon
