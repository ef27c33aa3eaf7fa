// The paired watch's mail settings. The watch mail app takes them from the
// phone: seven plain settings, the list of mailboxes the watch shows, and
// two records the watch account handler parks here. Everything lives in
// the preferences domain "com.corvex.BangleMail", once on the phone side
// and once in the per-watch copy that the watch preferences sync keeps for
// the active paired watch; changed keys are pushed to the watch.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/services/watch/mf_bangle_pairdeck_settings_mailbox.h"
#include "platform/banglemail/bangle_preferences_sync.h"
#include "platform/banglemail/banglemail.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kBangleMailSignatureKey = "BangleMailSignature";
inline constexpr const char* kIncludeMailBoxesKey = "kIncludeMailBoxesKey";
inline constexpr const char* kBangleMailIncludeMailLegacyKey = "BangleMailIncludeMail";
inline constexpr const char* kStandaloneAccountStateByAccountIdKey = "kStandaloneAccountStateByAccountIdKey";
inline constexpr const char* kAccountIdentitiesKey = "kAccountIdentitiesKey";

// What a process other than the mail application uses to tell it that a
// watch setting changed: start it suspended (an error when that failed),
// then name the changed key to it.
struct MFBangleQuillonLauncher {
    std::function<prim::Ref<prim::Error>()> launchSuspended;
    std::function<void(const std::string& key)> sendPreferencesChanged;
};

class MFBanglePairdeckSettingsManager {
public:
    // Null on a device that cannot pair a watch.
    static std::shared_ptr<MFBanglePairdeckSettingsManager> sharedInstance();

    uint64_t linesOfPreview();
    void setLinesOfPreview(uint64_t lines);
    uint64_t flagStyle();
    void setFlagStyle(uint64_t style);
    bool askBeforeDeleting();
    void setAskBeforeDeleting(bool ask);
    bool loadRemoteImages();
    void setLoadRemoteImages(bool load);
    bool organizeByThread();
    void setOrganizeByThread(bool organize);
    std::string swipeRightAction();
    void setSwipeRightAction(const std::string& action);
    std::string signature();
    void setSignature(const std::string& signature);

    // The validated mailbox list (the default list, stored, when the
    // stored one is missing, damaged, empty or holds an invalid item).
    std::vector<MFBanglePairdeckSettingsMailboxRef> includeMailMailboxes();
    void setIncludeMailMailboxes(const std::vector<MFBanglePairdeckSettingsMailboxRef>& mailboxes);

    // Watch account local id -> standalone state; null when none is stored.
    prim::Ref<prim::Dictionary> standaloneAccountStateByAccountId();
    void setStandaloneAccountStateByAccountId(prim::Ref<prim::Dictionary> states);
    std::vector<prim::Ref<banglemail::BGMKAccountIdentity>> accountIdentities();
    // An empty list removes the key.
    void setAccountIdentities(const std::vector<prim::Ref<banglemail::BGMKAccountIdentity>>& identities);

    bool mirrorSettingsFromCompanion();
    std::vector<mail::MailAccountRef> activeAccounts();

    MFPairdeckSettingsMailboxSelection pairdeckSettingsMailboxSelection();
    // The watch's own selection: ids of mailboxes synced in full, and the
    // filter bits of its inboxes.
    void setUpdateMailboxSelection(const std::vector<std::string>& mailboxesWithAllMessagesSyncEnabledIds,
                                   uint64_t aggregatedMailboxesFilterTypes);
    static void addSharedSettingsToArrayIfFilterTypesContainsFilter(std::vector<MFBanglePairdeckSettingsMailboxRef>& array,
                                                                   uint64_t filterTypes, uint64_t filter);

    void updateSharedPreferences();
    void notifyMirrorSettingsFromCompanionChanged();
    void notifyQuillonFlagStyleChanged();
    void notifyQuillonAskBeforeDeletingChanged();
    void notifyQuillonLoadRemoteImagesChanged();
    void notifyQuillonOrganizeByThreadChanged();
    void notifyQuillonSwipeRightActionChanged();
    void notifyQuillonAccountsChanged();
    void reloadCachedAccounts();

    // Reads and writes of one key: per watch or phone side.
    prim::Ref<prim::Value> _getValueForKeyPerTrinket(const std::string& key, bool perTrinket);
    void _setValueForKeySyncWithClientPerTrinket(prim::Ref<prim::Value> value, const std::string& key, bool sync,
                                                 bool perTrinket);

    // The process is the mail application unless told otherwise (the
    // companion's settings pane); the launcher is how another process
    // reaches it.
    static void setIsQuillonProcess(bool isQuillon);
    static void setQuillonLauncher(MFBangleQuillonLauncher launcher);

    // Drops the shared manager (tests).
    static void resetForTesting();

private:
    MFBanglePairdeckSettingsManager();
    void _loadAccounts();
    std::shared_ptr<banglemail::BPSDomainAccessor> domainAccessor();
    prim::Ref<prim::Value> readFromSharedPreferencesValueForKey(const std::string& key);
    void _saveValueToSharedPreferenceForKey(prim::Ref<prim::Value> value, const std::string& key);
    std::vector<MFBanglePairdeckSettingsMailboxRef> readStoredList(const std::string& key);
    void _launchQuillonForKey(const std::string& key);
    // Writers that bypass the mirroring guard.
    void _setFlagStyle(uint64_t style);
    void _setAskBeforeDeleting(bool ask);
    void _setLoadRemoteImages(bool load);
    void _setOrganizeByThread(bool organize);

    banglemail::BPSPreferencesSyncManager* syncManager_;
    std::mutex mu_; // the accessor, the tables and the accounts
    std::shared_ptr<banglemail::BPSDomainAccessor> domainAccessor_;
    std::map<std::string, mail::MFMailboxUidRef> mailboxUidById_;
    std::map<std::string, mail::MailAccountRef> accountByMailboxId_;
    std::vector<mail::MailAccountRef> activeAccounts_;
};

} // namespace tessel::quillon
