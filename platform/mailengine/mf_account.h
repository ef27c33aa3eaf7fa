// MailAccount: the base of the engine's accounts, and the class-side list of
// all accounts. The list is a property list in the mail data directory
// ("Accounts.plist": one dictionary per account); an account's password is
// never in it — it lives in platform/credstore under the service
// "com.corvex.mail" and the account's unique identifier.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/primlib/error.h"

namespace tessel::mail {

class MailAccount;
using MailAccountRef = std::shared_ptr<MailAccount>;

inline constexpr const char* kMFAccountErrorDomain = "com.corvex.mail.account";
enum MFAccountError : int64_t {
    kMFAccountErrorConnectionFailed = 1, // no connection, or it dropped
    kMFAccountErrorAuthenticationFailed = 2,
    kMFAccountErrorProtocol = 3,         // the server said no, or sent what we cannot read
    kMFAccountErrorNoPassword = 4,
    kMFAccountErrorInvalid = 5,          // a bad argument, or an account that cannot do this
    kMFAccountErrorAccountsFile = 6,     // the accounts list cannot be read or written
    kMFAccountErrorCancelled = 7,
};

// Posted when the server says a mailbox of the account changed (a new
// message, one gone, flags changed; or a lost push connection came back):
// object the account (MailAccount*), user info MailAccountContentsDidChangeUids,
// an array of the changed mailboxes' URLs. Posted on a thread of the
// account's own.
inline constexpr const char* MailAccountContentsDidChange = "MailAccountContentsDidChange";
inline constexpr const char* MailAccountContentsDidChangeUids = "MailAccountContentsDidChangeUids";

// Posted when a sync of a mailbox found nothing to change: no message
// added or gone, no flag moved. Object the mailbox (const MFMailboxUid*),
// alive while it is posted; posted on the syncing account's own thread.
inline constexpr const char* MailboxUpdatedWithNoChanges = "MailboxUpdatedWithNoChanges";

// Posted when the account's pushed mailboxes changed; object the account
// (MailAccount*).
inline constexpr const char* MFMailAccountPushedMailboxUidsDidChange = "MFMailAccountPushedMailboxUidsDidChange";

// The persistent-connection styles of an account.
enum MFPushStyle : int { kMFPushStylePush = 0, kMFPushStylePoll = 1, kMFPushStyleManual = 2 };

// Keys of an account's stored dictionary.
inline constexpr const char* MailAccountUniqueIdKey = "uniqueId";
inline constexpr const char* MailAccountTypeKey = "AccountType";
inline constexpr const char* MFMailAccountDescription = "AccountName";
inline constexpr const char* MFMailAccountUsername = "Username";
inline constexpr const char* MailAccountHostname = "Hostname";
// The name of the account's image among the application's resources.
inline constexpr const char* MailAccountIconString = "IconString";
inline constexpr const char* MailAccountPortNumber = "PortNumber";
inline constexpr const char* MailAccountSSLEnabled = "SSLEnabled";
inline constexpr const char* MailAccountIsActive = "IsActive";
inline constexpr const char* MailAccountEmailAddresses = "EmailAddresses";
// Optional: "1" when the user's destructive action in this account is
// archive rather than delete (off when absent).
inline constexpr const char* MailAccountArchiveMessages = "ArchiveMessages";
// Optional: the paths of mailboxes pushed besides the inbox, one a line.
inline constexpr const char* MailAccountPushedMailboxPaths = "PushedMailboxPaths";
// Optional: a PEM file of certificates trusted for this account's server
// besides the system's (a private server's own certificate).
inline constexpr const char* MailAccountTrustedCertificateFile = "TrustedCertificateFile";

// Keys of an account's mailbox cache: a property list whose listings
// (MailboxListingKey) are an array of entries, each the name of a mailbox
// below its parent (MailboxNameKey), its own listings (MailboxChildrenKey)
// and the extra attributes the account keeps for it
// (MailboxExtraAttributesKey, an array of strings).
inline constexpr const char* MailboxListingKey = "MailboxListing";
inline constexpr const char* MailboxNameKey = "MailboxName";
inline constexpr const char* MailboxChildrenKey = "MailboxChildren";
inline constexpr const char* MailboxExtraAttributesKey = "MailboxExtraAttributes";

// Posted system-wide by the SyncAgents service when its accounts' push
// registrations must be made again.
inline constexpr const char* kSyncAgentsReListenForAccountsNotification = "com.corvex.syncagents.relistenforaccounts";

// The data class of mail (isEnabledForDataclass).
inline constexpr const char* kAccountDataclassMail = "com.corvex.Dataclass.Mail";
// The credstore service of account passwords.
inline constexpr const char* kMFAccountPasswordService = "com.corvex.mail";

class MailAccount : public std::enable_shared_from_this<MailAccount> {
public:
    using Properties = std::map<std::string, std::string>;

    virtual ~MailAccount();

    // ---- The list of accounts ----
    // Loaded from the accounts file on first use.
    static std::vector<MailAccountRef> mailAccounts();
    // The same, and the error of the last load (none when it went well).
    static std::vector<MailAccountRef> mailAccountsWithError(prim::Ref<prim::Error>* error);
    static std::vector<MailAccountRef> activeAccounts();
    // The accounts of mailAccounts() that support purging, in order.
    static std::vector<MailAccountRef> purgableAccounts();
    static MailAccountRef accountWithUniqueId(std::string_view uniqueId);
    // The account mail goes out from when nothing names one: the account the
    // user chose ("MailDefaultSendingAccount" in Quillon's preferences of the
    // current user) while it is active, not local and has an address; else
    // the first such account; none without one.
    static MailAccountRef defaultMailAccountForDelivery();
    // Replaces the list and writes it.
    static prim::Result<void> setMailAccounts(std::vector<MailAccountRef> accounts);
    // Reads the file again; an account whose identifier stays keeps its object.
    static void reloadAccounts();
    // Applies each loaded account's fetch settings (push or poll interval)
    // again, after a change of the accounts.
    static void updateAutoFetchSettings();
    static std::optional<std::chrono::system_clock::time_point> lastMailAccountsReloadDate();
    static void saveStateForAllAccounts();
    static void resetMailboxTimers();
    static bool canMoveMessagesFromAccountToAccount(const MailAccount* from, const MailAccount* to);
    static MFMailboxUidRef mailboxUidFromActiveAccountsForURL(std::string_view url);
    // The outbox of the local account (made when needed).
    static MFMailboxUidRef outboxMailboxUid();
    // "<mail data directory>/Accounts.plist".
    static std::filesystem::path accountsFilePath();
    // Drops the in-memory list (tests; the next call reads the file).
    static void resetForTesting();

    // Makes the account of a stored dictionary (by its AccountType); none
    // for an unknown type.
    static MailAccountRef accountWithProperties(const Properties& properties);

    // ---- One account ----
    const std::string& uniqueId() const { return uniqueId_; }
    virtual std::string accountTypeString() const = 0;
    // "<scheme>://<user>@<host>:<port>" for a server account.
    virtual std::string URLString() const;
    Properties properties() const;
    std::string valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, std::string value);

    std::string displayName() const;
    // The name (without ".png") of the image that stands for the account,
    // as stored with it; empty when it has none.
    virtual std::string iconString() const { return valueForKey(MailAccountIconString); }
    std::string username() const { return valueForKey(MFMailAccountUsername); }
    std::string hostname() const { return valueForKey(MailAccountHostname); }
    uint16_t portNumber() const;
    bool usesSSL() const;
    std::vector<std::string> emailAddresses() const;

    bool isActive() const;
    void setIsActive(bool active);
    // The user's choice to archive rather than delete; whether the account
    // can archive at all is the caller's question.
    bool shouldArchiveByDefault() const;
    void setShouldArchiveByDefault(bool archive);
    virtual bool canFetch() const { return false; }
    virtual bool canGoOffline() const { return true; }
    // Whether what the user reads here shows as read on the account's other
    // devices (the server keeps the read state). Mail kept only here: no.
    virtual bool supportsSyncingReadState() const { return false; }
    virtual bool isEnabledForDataclass(std::string_view dataclass) const;
    virtual bool isLocalAccount() const { return false; }
    // Whether the device may drop the downloaded bodies of the account's
    // messages for room: only where they can be downloaded again.
    virtual bool supportsPurge() const { return false; }
    // Whether the account also keeps the user's notes (in its "Notes"
    // folder); this engine syncs none.
    virtual bool isSyncingNotes() const { return false; }
    // Whether the mailbox is the account's notes folder ("Notes" at the top).
    bool isNotesMailboxUid(const MFMailboxUid& mailbox) const;

    // ---- Server search ----
    // The mailbox holding all of the account's mail, where the server has
    // one; the servers this engine speaks to are searched folder by folder.
    virtual MFMailboxUidRef allMailMailboxUid() const { return nullptr; }
    // Whether the account's server can be searched (accounts without one: no).
    virtual bool canSearchServer() const { return false; }
    // Searches one of the account's mailboxes on its server for messages
    // matching the text (anywhere in them) and the criterion (the server
    // form: leaves a server cannot decide match everything): at most `limit`
    // matches, newest first, received before `offset` when one is given.
    // Matches the library lacks are stored, marked
    // kMFMessageFlagServerSearchResult. The base account has no server.
    virtual prim::Result<MFMessageStoreSearchResultRef> searchMailboxOnServer(const MFMailboxUid& mailbox,
                                                                             const std::string& searchText,
                                                                             const MFMessageCriterion* criterion,
                                                                             uint32_t limit,
                                                                             std::optional<int64_t> offset);
    // Stores up to `count` of the newest server messages of one of the
    // account's mailboxes that are older than every message stored of it;
    // how many were stored. The base account has no server.
    virtual prim::Result<size_t> fetchOlderMessagesInMailbox(const MFMailboxUid& mailbox, uint64_t count,
                                                             bool withoutBodies = false);
    // Whether the account's data is managed (belongs to an organisation's
    // managed side); this engine has no managed accounts.
    virtual bool isManaged() const { return false; }

    // The password, from the credential store; none when there is none.
    std::optional<std::string> password() const;
    prim::Result<void> setPassword(std::string_view password);

    // An identifier of the message that stays the same on the server and
    // on every device reading this account; none when the account has none.
    virtual std::optional<std::string> uniqueServerIdForMessage(const MFLibraryMessage& message) const {
        (void)message;
        return std::nullopt;
    }

    // The last connection error, cleared by a good connection.
    prim::Ref<prim::Error> connectionError() const;

    // ---- Push ----
    // The inbox: the mailbox fetched when the account is fetched at all.
    virtual MFMailboxUidRef primaryMailboxUid() { return mailboxUidOfType(kMFMailboxTypeInbox); }
    // The mailboxes whose changes the server tells of at once.
    virtual std::vector<MFMailboxUidRef> pushedMailboxUids() { return {}; }
    // Whether the account can keep a push connection at all.
    virtual bool canReceiveNewMailNotifications() const { return false; }
    // The mailboxes a list on screen shows: the server is asked to tell of
    // their changes too while they are shown. Counted: two lists over one
    // mailbox keep it until both let go. Only the account's own mailboxes.
    void addUserFocusMailbox(const MFMailboxUid& mailbox);
    void removeUserFocusMailbox(const MFMailboxUid& mailbox);
    std::vector<MFMailboxUidRef> userFocusMailboxUids() const;
    // The account's identifier in the persistent-connection settings.
    std::string uniqueIdForKeepaliveLink() const { return uniqueId(); }
    // The account's style as the persistent-connection settings say;
    // push when no provider of them is set (the settings live above the
    // engine, which asks through this hook).
    static void setPushStyleProvider(std::function<int(const MailAccount&)> provider);
    int pushStyle() const;

    // Whether the account is a SyncAgents (data-access) mail account, whose
    // push the SyncAgents service keeps; none of this engine's accounts is.
    virtual bool isSyncAgentsAccount() const { return false; }

    // Lifecycle hooks the application calls.
    virtual void startListeningForNotifications() {}
    virtual void stopListeningForNotifications() {}
    virtual void releaseAllConnections() {}
    virtual void systemWillSleep() { releaseAllConnections(); }
    // The system is up again: an account holds no connection across a sleep
    // (see above) and opens one on its next use, so there is nothing to
    // renew here unless an account keeps standing connections of its own.
    virtual void systemDidWake() {}
    // Empties the account's trash: every message of its trash mailbox goes,
    // rows and files (an account with a server deletes them there too).
    virtual void emptyTrash();
    // The messages of the account's trash mailbox; none without one.
    std::vector<MFLibraryMessageRef> trashMessages() const;
    virtual void saveState() {}
    virtual void resetMailboxURLs() {}
    virtual void resetMailboxTimer() {}

    // ---- Mailboxes ----
    MFMailMessageLibraryRef library() const;
    // Tests and tools: a library other than the default one.
    void setLibrary(MFMailMessageLibraryRef library);
    std::vector<MFMailboxUidRef> allMailboxUids() const;
    virtual MFMailboxUidRef mailboxUidOfTypeCreateIfNeeded(int type, bool createIfNeeded);
    MFMailboxUidRef mailboxUidOfType(int type) { return mailboxUidOfTypeCreateIfNeeded(type, false); }
    // The mailbox at an account-relative path; none when there is none (never made).
    MFMailboxUidRef mailboxUidForPath(std::string_view path) const;
    // The top of the account's hierarchy: one object for the account's life,
    // standing for "no parent" wherever a parent is asked for.
    MFMailboxUidRef rootMailbox() const;
    // The stored form of a path component the user typed.
    virtual std::string uidNameForPathComponent(std::string_view name) const { return std::string(name); }
    bool ownsMailboxUid(const MFMailboxUid& mailbox) const;
    MFMailboxUidRef rootMailboxUid() const { return rootMailbox(); }
    // The mailbox named `name` just below `parent` (the root: at the top);
    // none when the account has no such mailbox.
    MFMailboxUidRef childOfMailboxWithName(const MFMailboxUid& parent, std::string_view name) const;

    // ---- Mailbox cache ----
    // "<mail dir>/<account>/.mboxCache.plist"; empty when the account's
    // identifier could step out of the mail directory.
    std::filesystem::path mailboxCachePath() const;
    // The attributes kept for a mailbox besides what its server lists
    // (special uses), read from the mailbox cache on first use.
    std::vector<std::string> extraAttributesOfMailbox(const MFMailboxUid& mailbox) const;
    void setExtraAttributesOfMailbox(const MFMailboxUid& mailbox, std::vector<std::string> attributes);
    // Writes the mailbox cache: its listings, every mailbox of the account
    // among them, each with its extra attributes. Entries and keys the
    // account does not know are kept as they were. Without prejudice only
    // when an attribute changed since the last write. False when it cannot
    // be written.
    bool writeMailboxCacheWithPrejudice(bool prejudice);
    // Whether a mailbox URL ("x-corvex-mailbox://<account>/<path>") names a
    // mailbox of this account, whether or not the mailbox still exists.
    bool ownsMailboxUidWithURL(std::string_view url) const;

    virtual bool canCreateNewMailboxes() const { return true; }
    // The user may make, rename, move and delete this account's mailboxes;
    // the local account's are fixed.
    virtual bool supportsMailboxEditing() const { return canCreateNewMailboxes() && !isLocalAccount(); }
    virtual bool newMailboxNameIsAcceptableReasonForFailure(std::string_view name, std::string* reason) const;
    virtual MFMailboxUidRef newMailboxWithParentName(const MFMailboxUid* parent, std::string_view name);
    virtual bool canMailboxBeDeleted(const MFMailboxUid& mailbox) const;
    virtual bool deleteMailbox(const MFMailboxUid& mailbox);
    virtual bool canMailboxBeRenamed(const MFMailboxUid& mailbox) const;
    virtual bool renameMailboxNewName(const MFMailboxUid& mailbox, std::string_view name);
    virtual bool moveMailboxIntoParent(const MFMailboxUid& mailbox, const MFMailboxUid* parent);

protected:
    explicit MailAccount(Properties properties);
    void setConnectionError(prim::Ref<prim::Error> error);
    // The user-focus mailboxes changed (called without the account's lock).
    virtual void userFocusMailboxesDidChange() {}
    // The special mailbox type of a server path ("INBOX" 7, "Trash" 3, ...).
    static int typeForMailboxPath(std::string_view path);
    static std::string defaultPathForType(int type);

    mutable std::mutex mutex_;

private:
    std::string uniqueId_;
    Properties properties_;
    prim::Ref<prim::Error> connectionError_;
    MFMailMessageLibraryRef library_;
    mutable MFMailboxUidRef root_;
    // Extra attributes by mailbox path, once read from the mailbox cache.
    mutable std::optional<std::map<std::string, std::vector<std::string>>> extraAttributes_;
    bool mailboxCacheDirty_ = false;
    // Path -> how many lists show it.
    std::map<std::string, unsigned> userFocusPaths_;
    void loadExtraAttributesLocked() const;
};

} // namespace tessel::mail
