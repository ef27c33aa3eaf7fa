#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"

#include <set>
#include <unordered_set>

#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/mf_watch_quota_extensions.h"
#include "mail/app/model/mail_app_notifications.h"
#include "platform/bangleregistry/bangleregistry.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon {

namespace {

constexpr const char* kDisableThreadingKey = "DisableThreading";

const log::Logger& mailLog() {
    static const log::Logger logger("com.corvex.quillon", "BangleMail");
    return logger;
}

std::mutex gSharedMutex;
std::shared_ptr<MFBanglePairdeckSettingsManager> gShared;
// Apart from the shared manager's lock: the first manager's writes ask for them.
std::mutex gProcessMutex;
bool gIsQuillon = true;
MFBangleQuillonLauncher gLauncher;

prefs::DomainPtr phoneSideDomain() {
    auto domain = prefs::Domain::open(banglemail::BangleMailDomain, gnd::kGndMobileUser);
    return domain ? *domain : nullptr;
}

std::optional<uint64_t> unsignedOf(const prim::Ref<prim::Value>& v) {
    auto n = prim::cast<prim::Number>(v);
    if (!n) return std::nullopt;
    return n->uint64Value();
}

std::optional<bool> boolOf(const prim::Ref<prim::Value>& v) {
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
    if (auto n = prim::cast<prim::Number>(v)) return n->int64Value() != 0;
    return std::nullopt;
}

std::string listDescription(const std::vector<MFBanglePairdeckSettingsMailboxRef>& list) {
    std::string text = "(";
    for (size_t i = 0; i < list.size(); ++i) text += (i ? ", " : "") + list[i]->description();
    return text + ")";
}

// The stored form of a value: a secure archive; null (and logged) when it
// cannot be archived.
prim::Ref<prim::Value> archivedSetting(const prim::Value& value, const char* what) {
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(value);
    if (!bytes) {
        mailLog().error("#BangleMail %{public}s could not be archived. %{public}s", what, bytes.error()->description());
        return nullptr;
    }
    return prim::Data::make(std::move(bytes.value()));
}

bool isUnified(const MFBanglePairdeckSettingsMailboxRef& item) {
    return dynamic_cast<const MFBanglePairdeckSettingsUnifiedMailbox*>(item.get()) != nullptr;
}

// Items as members of a set: by their own equality and hash.
struct ItemHash {
    size_t operator()(const MFBanglePairdeckSettingsMailboxRef& i) const { return i->hash(); }
};
struct ItemEqual {
    bool operator()(const MFBanglePairdeckSettingsMailboxRef& a, const MFBanglePairdeckSettingsMailboxRef& b) const {
        return a->isEqual(*b);
    }
};

} // namespace

// --- creation ----------------------------------------------------------------

std::shared_ptr<MFBanglePairdeckSettingsManager> MFBanglePairdeckSettingsManager::sharedInstance() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared && banglemail::deviceSupportsBangleCompanion()) {
        gShared.reset(new MFBanglePairdeckSettingsManager());
        gShared->updateSharedPreferences();
    }
    return gShared;
}

void MFBanglePairdeckSettingsManager::resetForTesting() {
    {
        std::lock_guard lock(gSharedMutex);
        gShared.reset();
    }
    std::lock_guard lock(gProcessMutex);
    gIsQuillon = true;
    gLauncher = {};
}

void MFBanglePairdeckSettingsManager::setIsQuillonProcess(bool isQuillon) {
    std::lock_guard lock(gProcessMutex);
    gIsQuillon = isQuillon;
}

void MFBanglePairdeckSettingsManager::setQuillonLauncher(MFBangleQuillonLauncher launcher) {
    std::lock_guard lock(gProcessMutex);
    gLauncher = std::move(launcher);
}

MFBanglePairdeckSettingsManager::MFBanglePairdeckSettingsManager()
    : syncManager_(&banglemail::BPSPreferencesSyncManager::shared()) {
    _loadAccounts();
}

// --- reading and writing keys -------------------------------------------------

std::shared_ptr<banglemail::BPSDomainAccessor> MFBanglePairdeckSettingsManager::domainAccessor() {
    std::lock_guard lock(mu_);
    // Bound to the active watch: a new pairing (or none) gets a fresh copy.
    auto pairing = bangleregistry::copyPairing();
    const std::string device = pairing ? pairing->pairedDevice : std::string();
    if (!domainAccessor_ || domainAccessor_->pairedDevice() != device)
        domainAccessor_ = banglemail::BPSDomainAccessor::make(banglemail::BangleMailDomain);
    return domainAccessor_;
}

prim::Ref<prim::Value> MFBanglePairdeckSettingsManager::readFromSharedPreferencesValueForKey(const std::string& key) {
    auto domain = phoneSideDomain();
    return domain ? domain->copyValue(key) : nullptr;
}

prim::Ref<prim::Value> MFBanglePairdeckSettingsManager::_getValueForKeyPerTrinket(const std::string& key, bool perTrinket) {
    if (!perTrinket) return readFromSharedPreferencesValueForKey(key);
    auto accessor = domainAccessor();
    if (!accessor) return nullptr;
    accessor->synchronize();
    return accessor->objectForKey(key);
}

void MFBanglePairdeckSettingsManager::_saveValueToSharedPreferenceForKey(prim::Ref<prim::Value> value,
                                                                         const std::string& key) {
    auto domain = phoneSideDomain();
    if (!domain) return;
    (void)domain->setValue(key, value);
    (void)domain->synchronize();
}

void MFBanglePairdeckSettingsManager::_setValueForKeySyncWithClientPerTrinket(prim::Ref<prim::Value> value,
                                                                              const std::string& key, bool sync,
                                                                              bool perTrinket) {
    auto equal = [](const prim::Ref<prim::Value>& a, const prim::Ref<prim::Value>& b) {
        return a && b && a->isEqual(*b);
    };
    auto old = readFromSharedPreferencesValueForKey(key);
    _saveValueToSharedPreferenceForKey(value, key);
    if (perTrinket) {
        auto accessor = domainAccessor();
        if (accessor && !equal(accessor->objectForKey(key), value) &&
            (accessor->objectForKey(key) || value)) {
            accessor->setObjectForKey(key, value);
            accessor->synchronize();
            if (sync) syncManager_->synchronizeBangleDomainKeys(banglemail::BangleMailDomain, {key});
        }
    } else if (!equal(old, value) && sync) {
        syncManager_->synchronizeUserDefaultsDomainKeys(banglemail::BangleMailDomain, {key});
    }
    _launchQuillonForKey(key);
}

void MFBanglePairdeckSettingsManager::_launchQuillonForKey(const std::string& key) {
    MFBangleQuillonLauncher launcher;
    {
        std::lock_guard lock(gProcessMutex);
        if (gIsQuillon) return;
        launcher = gLauncher;
    }
    prim::Ref<prim::Error> error = launcher.launchSuspended
                                       ? launcher.launchSuspended()
                                       : prim::Error::make("com.corvex.quillon.bangle", 1, "no application launcher");
    if (error) {
        mailLog().notice("#Warning Failed to launch Quillon: %{public}s", error->description());
        return;
    }
    auto send = launcher.sendPreferencesChanged;
    dispatch::Queue::main()->asyncAfter(std::chrono::seconds(2), [send, key] {
        if (send) send(key);
    });
}

// --- plain settings -----------------------------------------------------------

uint64_t MFBanglePairdeckSettingsManager::linesOfPreview() {
    return unsignedOf(_getValueForKeyPerTrinket(banglemail::BangleMailLinesOfPreviewKey, true))
        .value_or(banglemail::BangleMailDefaultLinesOfPreview);
}
void MFBanglePairdeckSettingsManager::setLinesOfPreview(uint64_t lines) {
    _setValueForKeySyncWithClientPerTrinket(prim::Number::fromUInt(lines), banglemail::BangleMailLinesOfPreviewKey, true,
                                            true);
}

uint64_t MFBanglePairdeckSettingsManager::flagStyle() {
    return unsignedOf(_getValueForKeyPerTrinket(banglemail::BangleMailFlagStyleKey, true))
        .value_or(banglemail::BangleMailDefaultFlagStyle);
}
void MFBanglePairdeckSettingsManager::setFlagStyle(uint64_t style) {
    if (!mirrorSettingsFromCompanion()) _setFlagStyle(style);
}
void MFBanglePairdeckSettingsManager::_setFlagStyle(uint64_t style) {
    _setValueForKeySyncWithClientPerTrinket(prim::Number::fromUInt(style), banglemail::BangleMailFlagStyleKey, true, true);
}

bool MFBanglePairdeckSettingsManager::askBeforeDeleting() {
    return boolOf(_getValueForKeyPerTrinket(banglemail::BangleMailAskBeforeDeletingKey, true))
        .value_or(banglemail::BangleMailDefaultAskBeforeDeleting);
}
void MFBanglePairdeckSettingsManager::setAskBeforeDeleting(bool ask) {
    if (!mirrorSettingsFromCompanion()) _setAskBeforeDeleting(ask);
}
void MFBanglePairdeckSettingsManager::_setAskBeforeDeleting(bool ask) {
    _setValueForKeySyncWithClientPerTrinket(prim::Boolean::get(ask), banglemail::BangleMailAskBeforeDeletingKey, true,
                                            true);
}

bool MFBanglePairdeckSettingsManager::loadRemoteImages() {
    return boolOf(_getValueForKeyPerTrinket(banglemail::BangleMailLoadRemoteImagesKey, true))
        .value_or(banglemail::BangleMailDefaultLoadRemoteImages);
}
void MFBanglePairdeckSettingsManager::setLoadRemoteImages(bool load) {
    if (!mirrorSettingsFromCompanion()) _setLoadRemoteImages(load);
}
void MFBanglePairdeckSettingsManager::_setLoadRemoteImages(bool load) {
    _setValueForKeySyncWithClientPerTrinket(prim::Boolean::get(load), banglemail::BangleMailLoadRemoteImagesKey, true,
                                            true);
}

bool MFBanglePairdeckSettingsManager::organizeByThread() {
    return boolOf(_getValueForKeyPerTrinket(banglemail::BangleMailOrganizeByThreadKey, true))
        .value_or(banglemail::BangleMailDefaultOrganizeByThread);
}
void MFBanglePairdeckSettingsManager::setOrganizeByThread(bool organize) {
    if (!mirrorSettingsFromCompanion()) _setOrganizeByThread(organize);
}
void MFBanglePairdeckSettingsManager::_setOrganizeByThread(bool organize) {
    _setValueForKeySyncWithClientPerTrinket(prim::Boolean::get(organize), banglemail::BangleMailOrganizeByThreadKey, true,
                                            true);
}

std::string MFBanglePairdeckSettingsManager::swipeRightAction() {
    auto s = prim::cast<prim::String>(_getValueForKeyPerTrinket(banglemail::BangleMailSwipeRightActionKey, false));
    return s ? s->value() : std::string(banglemail::BangleMailDefaultSwipeRightAction);
}
void MFBanglePairdeckSettingsManager::setSwipeRightAction(const std::string& action) {
    _setValueForKeySyncWithClientPerTrinket(prim::String::make(action), banglemail::BangleMailSwipeRightActionKey, true,
                                            false);
}

std::string MFBanglePairdeckSettingsManager::signature() {
    auto s = prim::cast<prim::String>(_getValueForKeyPerTrinket(kBangleMailSignatureKey, true));
    if (s) return s->value();
    return gnd::GndBundle::mainBundle().localizedStringForKey("DEFAULT_SIGNATURE", "BangleMailKit",
                                                              banglemail::BangleMailDefaultSignature);
}
void MFBanglePairdeckSettingsManager::setSignature(const std::string& signature) {
    _setValueForKeySyncWithClientPerTrinket(prim::String::make(signature), kBangleMailSignatureKey, false, true);
}

bool MFBanglePairdeckSettingsManager::mirrorSettingsFromCompanion() {
    return banglemail::PSIsBangleMirroringDomain(kMFQuillonBundleIdentifier);
}

// --- mirroring ------------------------------------------------------------------

void MFBanglePairdeckSettingsManager::updateSharedPreferences() {
    if (mirrorSettingsFromCompanion()) notifyMirrorSettingsFromCompanionChanged();
}

void MFBanglePairdeckSettingsManager::notifyMirrorSettingsFromCompanionChanged() {
    if (!mirrorSettingsFromCompanion()) return;
    notifyQuillonFlagStyleChanged();
    notifyQuillonAskBeforeDeletingChanged();
    notifyQuillonLoadRemoteImagesChanged();
    notifyQuillonOrganizeByThreadChanged();
}

void MFBanglePairdeckSettingsManager::notifyQuillonFlagStyleChanged() {
    auto v = prim::cast<prim::String>(MFMailPreferenceValueForKey(FlagStyleKey));
    _setFlagStyle(!v || v->value() == FlagStyleColor ? 0 : 1);
}

void MFBanglePairdeckSettingsManager::notifyQuillonAskBeforeDeletingChanged() {
    _setAskBeforeDeleting(MFMailPreferenceBoolWithDefault(ShowMessageDeleteConfirmationKey, false));
}

void MFBanglePairdeckSettingsManager::notifyQuillonLoadRemoteImagesChanged() {
    auto v = MFMailPreferenceValueForKey(MFBlockRemoteImagesDefaultsKey);
    _setLoadRemoteImages(v ? !MFMailPreferenceBool(MFBlockRemoteImagesDefaultsKey) : true);
}

void MFBanglePairdeckSettingsManager::notifyQuillonOrganizeByThreadChanged() {
    auto v = MFMailPreferenceValueForKey(kDisableThreadingKey);
    _setOrganizeByThread(v ? !MFMailPreferenceBool(kDisableThreadingKey) : true);
}

void MFBanglePairdeckSettingsManager::notifyQuillonSwipeRightActionChanged() {
    auto v = prim::cast<prim::String>(MFMailPreferenceValueForKey(RightSwipeActionKey));
    setSwipeRightAction(v ? v->value() : std::string(banglemail::BangleMailDefaultSwipeRightAction));
}

// --- the mailbox list -------------------------------------------------------------

std::vector<MFBanglePairdeckSettingsMailboxRef> MFBanglePairdeckSettingsManager::readStoredList(const std::string& key) {
    auto data = prim::cast<prim::Data>(_getValueForKeyPerTrinket(key, true));
    if (!data) return {};
    return MFBanglePairdeckSettingsMailboxListFromArchive(data->bytes()).value_or(
        std::vector<MFBanglePairdeckSettingsMailboxRef>{});
}

std::vector<MFBanglePairdeckSettingsMailboxRef> MFBanglePairdeckSettingsManager::includeMailMailboxes() {
    std::optional<std::vector<MFBanglePairdeckSettingsMailboxRef>> list;
    // An older system kept one item under another key.
    if (auto legacy = prim::cast<prim::Data>(_getValueForKeyPerTrinket(kBangleMailIncludeMailLegacyKey, true))) {
        _setValueForKeySyncWithClientPerTrinket(nullptr, kBangleMailIncludeMailLegacyKey, false, true);
        auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(
            {&MFBanglePairdeckSettingsMailbox::secureCodingClass(),
             &MFBanglePairdeckSettingsUnifiedMailbox::secureCodingClass(),
             &MFBanglePairdeckSettingsSharedMailbox::secureCodingClass(),
             &MFBanglePairdeckSettingsAccountSpecificMailbox::secureCodingClass()},
            legacy->bytes());
        auto item = decoded ? MFBanglePairdeckSettingsMailboxFromValue(decoded.value()) : nullptr;
        mailLog().notice("#BangleMail Mailbox selection list is from legacy OS. %{public}s",
                         item ? item->description() : std::string("(null)"));
        if (item && !isUnified(item)) {
            list = std::vector<MFBanglePairdeckSettingsMailboxRef>{item};
            setIncludeMailMailboxes(*list);
        }
    } else {
        auto stored = readStoredList(kIncludeMailBoxesKey);
        mailLog().notice("#BangleMail Mailbox selection list read from disk. %{public}s", listDescription(stored));
        if (!stored.empty()) list = std::move(stored);
    }

    const auto accounts = bangle_activeMailAccounts().value_or(std::vector<mail::MailAccountRef>{});
    std::vector<MFBanglePairdeckSettingsMailboxRef> kept;
    bool invalid = false;
    if (list && !accounts.empty()) {
        for (const auto& item : *list) {
            if (isUnified(item)) {
                if (accounts.size() >= 2) kept.push_back(item);
                continue;
            }
            if (!item->isValid()) {
                mailLog().error("#BangleMail Mailbox settings item is invalid. %{public}s", item->description());
                invalid = true;
                continue;
            }
            kept.push_back(item);
        }
    }
    if (invalid || kept.empty()) {
        mailLog().notice("#BangleMail Mailbox selection list does not exist or is invalid. Creating default seletion");
        auto defaults = MFBanglePairdeckSettingsMailbox::defaultSelectedMailboxes();
        setIncludeMailMailboxes(defaults);
        return defaults;
    }
    mailLog().notice("#BangleMail Mailbox selection list validated. %{public}s", listDescription(kept));
    return kept;
}

void MFBanglePairdeckSettingsManager::setIncludeMailMailboxes(const std::vector<MFBanglePairdeckSettingsMailboxRef>& mailboxes) {
    auto array = prim::Array::make();
    for (const auto& m : mailboxes) array->append(m);
    auto value = archivedSetting(*array, "Mailbox selection list");
    if (!value) return;
    _setValueForKeySyncWithClientPerTrinket(value, kIncludeMailBoxesKey, false, true);
}

MFPairdeckSettingsMailboxSelection MFBanglePairdeckSettingsManager::pairdeckSettingsMailboxSelection() {
    MFPairdeckSettingsMailboxSelection selection;
    for (const auto& item : includeMailMailboxes()) {
        if (auto account = dynamic_cast<const MFBanglePairdeckSettingsAccountSpecificMailbox*>(item.get())) {
            if (auto id = account->mailboxId()) selection.selectedMailboxes.insert(*id);
        } else if (auto smart = dynamic_cast<const MFBanglePairdeckSettingsSharedMailbox*>(item.get())) {
            selection.inboxesFilterTypes |= smart->mailboxFilterType();
        } else if (isUnified(item)) {
            selection.inboxesFilterTypes |= kBangleFilterAllInboxes;
        }
    }
    return selection;
}

void MFBanglePairdeckSettingsManager::addSharedSettingsToArrayIfFilterTypesContainsFilter(
    std::vector<MFBanglePairdeckSettingsMailboxRef>& array, uint64_t filterTypes, uint64_t filter) {
    if (filterTypes & filter)
        array.push_back(MFBanglePairdeckSettingsSharedMailbox::initWithType(
            MFBanglePairdeckSettingsMailbox::sourceTypeForMailboxFilterType(filter)));
}

void MFBanglePairdeckSettingsManager::setUpdateMailboxSelection(const std::vector<std::string>& ids,
                                                                uint64_t filterTypes) {
    std::vector<MFBanglePairdeckSettingsMailboxRef> list;
    {
        std::lock_guard lock(mu_);
        for (const auto& id : ids) {
            auto mailbox = mailboxUidById_.find(id);
            if (mailbox == mailboxUidById_.end()) continue;
            auto account = accountByMailboxId_.find(id);
            if (auto item = MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(
                    mailbox->second, account == accountByMailboxId_.end() ? nullptr : account->second))
                list.push_back(item);
        }
    }
    for (uint64_t bit : {kBangleFilterVIP, kBangleFilterFlagged, kBangleFilterUnread, kBangleFilterToOrCc,
                         kBangleFilterImportantThreads, kBangleFilterToday})
        addSharedSettingsToArrayIfFilterTypesContainsFilter(list, filterTypes, bit);
    if (filterTypes & kBangleFilterAllInboxes)
        list.push_back(MFBanglePairdeckSettingsUnifiedMailbox::initWithType(mail::kMFMailboxTypeInbox));
    setIncludeMailMailboxes(list);
}

// --- accounts ---------------------------------------------------------------------

std::vector<mail::MailAccountRef> MFBanglePairdeckSettingsManager::activeAccounts() {
    std::lock_guard lock(mu_);
    return activeAccounts_;
}

void MFBanglePairdeckSettingsManager::_loadAccounts() {
    std::vector<mail::MailAccountRef> kept;
    std::map<std::string, mail::MFMailboxUidRef> mailboxes;
    std::map<std::string, mail::MailAccountRef> accounts;
    // Ids a watch may still hold from before ids carried the whole path.
    std::map<std::string, std::vector<std::pair<mail::MFMailboxUidRef, mail::MailAccountRef>>> legacy;
    for (const auto& account : mail::MailAccount::activeAccounts()) {
        if (!account || account->isLocalAccount()) continue;
        kept.push_back(account);
        for (const auto& mailbox : account->allMailboxUids()) {
            if (!mailbox) continue;
            const auto id = bangle_mailboxId(*mailbox);
            mailboxes[id] = mailbox;
            accounts[id] = account;
            legacy[bangle_legacyMailboxId(*mailbox)].emplace_back(mailbox, account);
        }
    }
    // An old id reads as its mailbox unless a current id is the same or
    // it fits several mailboxes (then it cannot be told which).
    for (const auto& [id, candidates] : legacy) {
        if (candidates.size() != 1 || mailboxes.count(id)) continue;
        mailboxes[id] = candidates.front().first;
        accounts[id] = candidates.front().second;
    }
    std::lock_guard lock(mu_);
    activeAccounts_ = std::move(kept);
    mailboxUidById_ = std::move(mailboxes);
    accountByMailboxId_ = std::move(accounts);
}

void MFBanglePairdeckSettingsManager::reloadCachedAccounts() {
    mail::MailAccount::reloadAccounts();
    _loadAccounts();
}

void MFBanglePairdeckSettingsManager::notifyQuillonAccountsChanged() {
    const size_t before = activeAccounts().size();
    _loadAccounts();
    const size_t now = activeAccounts().size();

    std::unordered_set<MFBanglePairdeckSettingsMailboxRef, ItemHash, ItemEqual> set;
    for (const auto& item : includeMailMailboxes()) set.insert(item);
    const auto unified = MFBanglePairdeckSettingsMailboxRef(MFBanglePairdeckSettingsUnifiedMailbox::initWithType(7));
    auto addInboxes = [&] {
        for (const auto& inbox : bangle_pairdeckSettingsInboxesFromAccounts(activeAccounts())) set.insert(inbox);
    };
    if (now >= 2 && before == 1) {
        if (!set.count(unified)) {
            for (const auto& item : set) {
                auto account = dynamic_cast<const MFBanglePairdeckSettingsAccountSpecificMailbox*>(item.get());
                if (account && account->type() == mail::kMFMailboxTypeInbox) {
                    set.insert(unified);
                    break;
                }
            }
        }
        if (set.count(unified)) addInboxes();
    } else if (set.count(unified)) {
        addInboxes();
    }
    setIncludeMailMailboxes(std::vector<MFBanglePairdeckSettingsMailboxRef>(set.begin(), set.end()));
}

// --- the watch account handler's records --------------------------------------------

prim::Ref<prim::Dictionary> MFBanglePairdeckSettingsManager::standaloneAccountStateByAccountId() {
    auto data = prim::cast<prim::Data>(_getValueForKeyPerTrinket(kStandaloneAccountStateByAccountIdKey, true));
    if (!data) return nullptr;
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(
        {&gnd::GndDictionaryClass(), &gnd::GndStringClass(), &gnd::GndNumberClass()}, data->bytes());
    return decoded ? prim::cast<prim::Dictionary>(decoded.value()) : nullptr;
}

void MFBanglePairdeckSettingsManager::setStandaloneAccountStateByAccountId(prim::Ref<prim::Dictionary> states) {
    prim::Ref<prim::Value> value;
    if (states && !(value = archivedSetting(*states, "Standalone account states"))) return;
    _setValueForKeySyncWithClientPerTrinket(value, kStandaloneAccountStateByAccountIdKey, false, true);
}

std::vector<prim::Ref<banglemail::BGMKAccountIdentity>> MFBanglePairdeckSettingsManager::accountIdentities() {
    std::vector<prim::Ref<banglemail::BGMKAccountIdentity>> out;
    auto data = prim::cast<prim::Data>(_getValueForKeyPerTrinket(kAccountIdentitiesKey, true));
    if (!data) return out;
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(
        {&banglemail::BGMKAccountIdentity::secureCodingClass(), &gnd::GndArrayClass()}, data->bytes());
    auto array = decoded ? prim::cast<prim::Array>(decoded.value()) : nullptr;
    if (!array) return out;
    for (size_t i = 0; i < array->size(); ++i)
        if (auto identity = prim::cast<banglemail::BGMKAccountIdentity>(array->at(i))) out.push_back(identity);
    return out;
}

void MFBanglePairdeckSettingsManager::setAccountIdentities(
    const std::vector<prim::Ref<banglemail::BGMKAccountIdentity>>& identities) {
    prim::Ref<prim::Value> value;
    if (!identities.empty()) {
        auto array = prim::Array::make();
        for (const auto& i : identities) array->append(i);
        if (!(value = archivedSetting(*array, "Account identities"))) return;
    }
    _setValueForKeySyncWithClientPerTrinket(value, kAccountIdentitiesKey, false, true);
}

uint64_t bangleWatchFlagStyle() {
    auto manager = MFBanglePairdeckSettingsManager::sharedInstance();
    return manager ? manager->flagStyle() : banglemail::BangleMailDefaultFlagStyle;
}

} // namespace tessel::quillon
