// PostDesk stand-in: the names that the mail application's services and
// their clients share (request and reply keys, service names, error
// domains, exported protocol names, the form a search criterion travels
// in). The client side of PostDesk itself is not here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::postdesk {

// ---- Message-based service requests ----------------------------------------
inline constexpr const char* _PDMailServiceName = "_PDMailServiceName";
// Here the text of each constant repeats its name. Both ends of a request must use the same text,
// so changing one here cuts off a peer that was built with the old one.
inline constexpr const char* _PDMailServiceArguments = "_PDMailServiceArguments";
inline constexpr const char* _PDMailServiceMessageIndex = "_PDMailServiceMessageIndex";
// The domain and the code belong together, as a code alone is ambiguous: 404 is both
// PDDFetchErrorNoSuchMailbox and PDDMessageBodyLoaderErrorNoMatchingMessage further down.
inline constexpr const char* _PDMailServiceKeyErrorDomain = "_PDMailServiceKeyErrorDomain";
inline constexpr const char* _PDMailServiceKeyErrorCode = "_PDMailServiceKeyErrorCode";
// A domain text, to be stored as a value, unlike the key names above it.
inline constexpr const char* PDMailServiceErrorDomain = "PDMailServiceErrorDomain";

// The entitlement that PostDesk's clients hold.
inline constexpr const char* PDMailServicesEntitlement = "com.corvex.quillon.postdesk";

// ---- Service names ----------------------------------------------------------
inline constexpr const char* PDKeyValueStoreValueForKey = "PDKeyValueStoreValueForKey";
// These are plain C strings, so comparing two of them with == compares addresses. Compare the
// characters, for example by way of std::string.
inline constexpr const char* PDPushRegistrationCommandName = "PDPushRegistrationCommandName";
inline constexpr const char* PDAccountsListAccounts = "PDAccountsListAccounts";
inline constexpr const char* PDAccountsRemoveAccounts = "PDAccountsRemoveAccounts";
inline constexpr const char* PDAccountsCustomSignature = "PDAccountsCustomSignature";
inline constexpr const char* PDAccountsListMailboxes = "PDAccountsListMailboxes";
inline constexpr const char* PDAccountsMailboxPushState = "PDAccountsMailboxPushState";
inline constexpr const char* PDAccountsAttachmentCapabilities = "PDAccountsAttachmentCapabilities";
// The compose sheet commands are names of their own beside PDSaveEmailCommand and
// PDSendEmailCommand. They first differ after PDSaveEmailCom and PDSendEmailCom, so a match has to
// cover the whole name.
inline constexpr const char* PDSaveEmailComposeSheetCommand = "PDSaveEmailComposeSheetCommand";
inline constexpr const char* PDSendEmailComposeSheetCommand = "PDSendEmailComposeSheetCommand";
inline constexpr const char* PDSaveEmailCommand = "PDSaveEmailCommand";
inline constexpr const char* PDSendEmailCommand = "PDSendEmailCommand";

// ---- Saving and sending ------------------------------------------------------
inline constexpr const char* PDAttachmentRequest = "PDAttachmentRequest";
// RFC 822 is the Internet mail text format: header lines, an empty line, then the body. Saving and
// sending each have their own key for it, so code that serves both must pick the key by command.
inline constexpr const char* PDSaveEmailArgumentKeyRFC822Data = "PDSaveEmailArgumentKeyRFC822Data";
inline constexpr const char* PDSaveEmailArgumentKeyAutosaveIdentifier = "PDSaveEmailArgumentKeyAutosaveIdentifier";
inline constexpr const char* PDSendEmailArgumentKeyRFC822Data = "PDSendEmailArgumentKeyRFC822Data";
inline constexpr const char* PDSendEmailArgumentKeyAutosaveIdentifier = "PDSendEmailArgumentKeyAutosaveIdentifier";
inline constexpr const char* PDSaveEmailArgumentKeyEmail = "PDSaveEmailArgumentKeyEmail";
inline constexpr const char* PDSendEmailArgumentKeyEmail = "PDSendEmailArgumentKeyEmail";
// Only sending has this argument; there is no saving counterpart.
inline constexpr const char* PDSendEmailArgumentKeyPlaySound = "PDSendEmailArgumentKeyPlaySound";
inline constexpr const char* PDSaveEmailResultKeySuccess = "PDSaveEmailResultKeySuccess";
inline constexpr const char* PDSendEmailResultKeySuccess = "PDSendEmailResultKeySuccess";
// Also without a saving counterpart. It is a separate key from PDSendEmailResultKeySuccess, so a
// reply can carry both.
inline constexpr const char* PDSendEmailResultKeyInAirplaneMode = "PDSendEmailResultKeyInAirplaneMode";
inline constexpr const char* PDSaveEmailResultKeyMessageID = "PDSaveEmailResultKeyMessageID";
inline constexpr const char* PDSendEmailResultKeyMessageID = "PDSendEmailResultKeyMessageID";

// ---- Key-value store --------------------------------------------------------
inline constexpr const char* PDKeyValueStoreArgumentKey = "PDKeyValueStoreArgumentKey";
inline constexpr const char* PDKeyValueStoreResultValue = "PDKeyValueStoreResultValue";
// Here the text is shorter than the constant's name: the key is BCCSelf, without the ending Key.
// The same goes for LinesOfPreview below, so a client that spells out the constant's name asks for
// a different key.
inline constexpr const char* BCCSelfKey = "BCCSelf";
inline constexpr const char* LinesOfPreviewKey = "LinesOfPreview";

// ---- Push registration ------------------------------------------------------
inline constexpr const char* PDPushRegistrationArgumentBundle = "PDPushRegistrationArgumentBundle";
inline constexpr const char* PDPushRegistrationArgumentAccount = "PDPushRegistrationArgumentAccount";
inline constexpr const char* PDPushRegistrationArgumentPrefix = "PDPushRegistrationArgumentPrefix";
inline constexpr const char* PDPushRegistrationArgumentMailboxNames = "PDPushRegistrationArgumentMailboxNames";
// Names with Argument belong to the request and names with Result to the reply, here and in the
// accounts group below.
inline constexpr const char* PDPushRegistrationResultSuccess = "PDPushRegistrationResultSuccess";
inline constexpr const char* PDPushRegistrationErrorDomain = "PDPushRegistrationErrorDomain";

// ---- Accounts and mailboxes -------------------------------------------------
inline constexpr const char* PDAccountsArgumentKeys = "PDAccountsArgumentKeys";
inline constexpr const char* PDAccountsArgumentBundleID = "PDAccountsArgumentBundleID";
inline constexpr const char* PDAccountsArgumentSourceAccountManagement = "PDAccountsArgumentSourceAccountManagement";
inline constexpr const char* PDAccountsArgumentAccountUniqueIdentifiers = "PDAccountsArgumentAccountUniqueIdentifiers";
inline constexpr const char* PDAccountsArgumentSendingEmailAddress = "PDAccountsArgumentSendingEmailAddress";
inline constexpr const char* PDAccountsArgumentMailboxRelativePath = "PDAccountsArgumentMailboxRelativePath";
// Differs from the service name PDAccountsMailboxPushState only by the word Argument. One names
// the service, the other an entry in its request.
inline constexpr const char* PDAccountsArgumentMailboxPushState = "PDAccountsArgumentMailboxPushState";
inline constexpr const char* PDAccountsResultAccounts = "PDAccountsResultAccounts";
inline constexpr const char* PDAccountsResultSuccess = "PDAccountsResultSuccess";
inline constexpr const char* PDAccountsResultSignature = "PDAccountsResultSignature";
inline constexpr const char* PDAccountsResultMailboxes = "PDAccountsResultMailboxes";
inline constexpr const char* PDAccountsResultCapabilities = "PDAccountsResultCapabilities";
inline constexpr const char* PDAccountsErrorDomain = "PDAccountsErrorDomain";

// From here on the names start with PDAccountResultsKey, where the reply's own keys start with
// PDAccountsResult. Only the place of the s and the word Key differ, and a mix-up still compiles
// because both are plain strings.
inline constexpr const char* PDAccountResultsKeyAccountReference = "PDAccountResultsKeyAccountReference";
inline constexpr const char* PDAccountResultsKeyName = "PDAccountResultsKeyName";
inline constexpr const char* PDAccountResultsKeyFullUserName = "PDAccountResultsKeyFullUserName";
inline constexpr const char* PDAccountResultsKeyUserName = "PDAccountResultsKeyUserName";
// This text is the beginning of the next key's text, and the two From keys below are related in
// the same way. A lookup has to compare whole keys, or the shorter one would also match the
// longer.
inline constexpr const char* PDAccountResultsKeyEmailAddresses = "PDAccountResultsKeyEmailAddresses";
inline constexpr const char* PDAccountResultsKeyEmailAddressesAndAliases = "PDAccountResultsKeyEmailAddressesAndAliases";
inline constexpr const char* PDAccountResultsKeyFromEmailAddresses = "PDAccountResultsKeyFromEmailAddresses";
inline constexpr const char* PDAccountResultsKeyFromEmailAddressesIncludingDisabled =
    "PDAccountResultsKeyFromEmailAddressesIncludingDisabled";
inline constexpr const char* PDAccountResultsKeyDefaultAddress = "PDAccountResultsKeyDefaultAddress";
inline constexpr const char* PDAccountResultsKeyIsActive = "PDAccountResultsKeyIsActive";
inline constexpr const char* PDAccountResultsKeyIsDefaultSendingAccount = "PDAccountResultsKeyIsDefaultSendingAccount";
// The Restricts and Restricted keys name something withheld, while the Supports and Can keys name
// something offered, so a true value points the opposite way in the two groups.
inline constexpr const char* PDAccountResultsKeyRestrictsRepliesAndForwards = "PDAccountResultsKeyRestrictsRepliesAndForwards";
inline constexpr const char* PDAccountResultsKeyRestrictedFromSendingExternally =
    "PDAccountResultsKeyRestrictedFromSendingExternally";
inline constexpr const char* PDAccountResultsKeySupportsThreadOperations = "PDAccountResultsKeySupportsThreadOperations";
inline constexpr const char* PDAccountResultsKeySyncsReadState = "PDAccountResultsKeySyncsReadState";
inline constexpr const char* PDAccountResultsKeyRestrictedFromSyncingRecents = "PDAccountResultsKeyRestrictedFromSyncingRecents";
// A different entry from PDAccountResultsKeyRestrictedFromParcelink below; each is looked up by
// its own text.
inline constexpr const char* PDAccountResultsKeySupportsParcelink = "PDAccountResultsKeySupportsParcelink";
inline constexpr const char* PDAccountResultsKeyIsManaged = "PDAccountResultsKeyIsManaged";
inline constexpr const char* PDAccountResultsKeyCanFetch = "PDAccountResultsKeyCanFetch";
inline constexpr const char* PDAccountResultsKeyPushConnectionStyle = "PDAccountResultsKeyPushConnectionStyle";
inline constexpr const char* PDAccountResultsKeyRestrictedFromParcelink = "PDAccountResultsKeyRestrictedFromParcelink";

// ---- Exported protocols (the names clients ask "hopwire-endpoint" for) ----------
inline constexpr const char* PDDDebugGathererProtocol = "PDDDebugGathererProtocol";
// The protocols are listed as texts only, and no C++ type is declared for them here. A misspelled
// name therefore compiles and fails only when a client asks for it. This name and
// PDDSearchResultsProtocol are two separate protocols.
inline constexpr const char* PDDSearchProtocol = "PDDSearchProtocol";
inline constexpr const char* PDDSearchResultsProtocol = "PDDSearchResultsProtocol";
inline constexpr const char* PDDAutosaveProtocol = "PDDAutosaveProtocol";
inline constexpr const char* PDDFetchProtocol = "PDDFetchProtocol";
inline constexpr const char* PDDSuggestMailboxesProtocol = "PDDSuggestMailboxesProtocol";
inline constexpr const char* PDDUserEventAgentProtocol = "PDDUserEventAgentProtocol";
inline constexpr const char* PDDVIPServicesProtocol = "PDDVIPServicesProtocol";
inline constexpr const char* PDDResetListUnsubscribeProtocol = "PDDResetListUnsubscribeProtocol";
inline constexpr const char* PDDMessageBodyLoaderProtocol = "PDDMessageBodyLoaderProtocol";
inline constexpr const char* PDDFocusedMessagesProtocol = "PDDFocusedMessagesProtocol";
inline constexpr const char* PDDIndexFeedProtocol = "PDDIndexFeedProtocol";
inline constexpr const char* PDDMessageSnapshotProtocol = "PDDMessageSnapshotProtocol";
inline constexpr const char* PDDStorageProtocol = "PDDStorageProtocol";

// ---- VIP senders, mailbox suggestions --------------------------------------------
// The keys of a VIP as PDDVIPServicesProtocol hands it over.
inline constexpr const char* kVIPDisplayNameKey = "kVIPDisplayNameKey";
// The leading k is part of the text that travels, not just of the constant's name.
inline constexpr const char* kVIPEmailAddressesKey = "kVIPEmailAddressesKey";
inline constexpr const char* kVIPURLKey = "kVIPURLKey";
inline constexpr const char* kVIPUniqueIdentifierKey = "kVIPUniqueIdentifierKey";
inline constexpr const char* kVIPUnreadCountKey = "kVIPUnreadCountKey";
// Errors of PDDSuggestMailboxesProtocol.
inline constexpr const char* PDDSuggestMailboxesErrorDomain = "PDDSuggestMailboxesErrorDomain";


// ---- Search -----------------------------------------------------------------
// Errors of PDDSearchProtocol's searches.
inline constexpr const char* PDMailSearchErrorDomain = "PDMailSearchErrorDomain";

// A search criterion travels as a dictionary: its type, its qualifier and
// its value (a date, a string, a URL or an array of criteria, by type).
inline constexpr const char* PDCriterionKeyType = "PDCriterionKeyType";
// For example, a search for a word in the subject has the type PDCriterionTypeSubject, the
// qualifier PDCriterionQualifierContains and the word itself as its value. The reader needs the
// type first, since it decides what kind of value to expect.
inline constexpr const char* PDCriterionKeyQualifier = "PDCriterionKeyQualifier";
inline constexpr const char* PDCriterionKeyValue = "PDCriterionKeyValue";

// The type for a criterion made of others. Its value is the array form, so criteria can nest and
// code that walks them has to recurse.
inline constexpr const char* _PDCriterionTypeComplex = "_PDCriterionTypeComplex";
inline constexpr const char* PDCriterionTypeReceivedDate = "PDCriterionTypeReceivedDate";
inline constexpr const char* PDCriterionTypeReadStatus = "PDCriterionTypeReadStatus";
inline constexpr const char* PDCriterionTypeMessageReference = "PDCriterionTypeMessageReference";
inline constexpr const char* PDCriterionTypeConversationReference = "PDCriterionTypeConversationReference";
inline constexpr const char* PDCriterionTypePredicateFormat = "PDCriterionTypePredicateFormat";
inline constexpr const char* PDCriterionTypeSubject = "PDCriterionTypeSubject";
inline constexpr const char* PDCriterionTypeRecipient = "PDCriterionTypeRecipient";
inline constexpr const char* PDCriterionTypeSender = "PDCriterionTypeSender";
inline constexpr const char* PDCriterionTypeAnyRecipient = "PDCriterionTypeAnyRecipient";

// These two say how a group's members combine: all must match, or not all need to. The leading
// underscore is part of the text, as it is for the group's type above.
inline constexpr const char* _PDCriterionQualifierAllRequired = "_PDCriterionQualifierAllRequired";
inline constexpr const char* _PDCriterionQualifierNotAllRequired = "_PDCriterionQualifierNotAllRequired";
// Greater, less and equal are separate qualifiers, and none here stands for greater or equal. A
// range that includes its end needs a group of two criteria.
inline constexpr const char* PDCriterionQualifierGreaterThan = "PDCriterionQualifierGreaterThan";
inline constexpr const char* PDCriterionQualifierLessThan = "PDCriterionQualifierLessThan";
inline constexpr const char* PDCriterionQualifierContains = "PDCriterionQualifierContains";
inline constexpr const char* PDCriterionQualifierDoesNotContain = "PDCriterionQualifierDoesNotContain";
inline constexpr const char* PDCriterionQualifierEqualTo = "PDCriterionQualifierEqualTo";

// The read state is spelled as one of two texts rather than as a bool, so it has to be compared as
// a string.
inline constexpr const char* PDCriterionExpressionRead = "PDCriterionExpressionRead";
inline constexpr const char* PDCriterionExpressionUnread = "PDCriterionExpressionUnread";

// Option bits of a search request.
enum PDSearchOptions : uint64_t {
    // Each option is one bit, so they combine with a bitwise or: fetching first with the device
    // index is 1 | 8 = 9. Test a bit with a bitwise and, since an equality check fails once a
    // second option is set. A new option would take 16. Combining gives a plain integer, which
    // needs a cast to become PDSearchOptions again.
    PDSearchOptionFetchFirst = 1,
    PDSearchOptionServer = 2,
    PDSearchOptionPrimaryMailboxes = 4,
    PDSearchOptionDeviceIndex = 8,
};

// ---- Autosave ------------------------------------------------------------------
inline constexpr const char* PDAutosaveErrorDomain = "PDAutosaveErrorDomain";
// Counted from 1, so 0 is not one of these errors. Such small numbers mean something only together
// with PDAutosaveErrorDomain.
enum PDAutosaveError : int64_t {
    PDAutosaveErrorNoIdentifier = 1,    // the call carries no identifier
    PDAutosaveErrorBadIdentifier = 2,   // not a text, not a message, or no draft matches
    PDAutosaveErrorUnreadableData = 3,  // the data is not a message
    PDAutosaveErrorStoreFailed = 4,     // storing the draft failed
};
// The autosave side that PostDesk's clients talk to; the mail application
// supplies the storage.
class PDAutosave {
public:
    // Lets an implementation be destroyed through a PDAutosave pointer. It is also the only
    // virtual member, and it is what makes a dynamic_cast from this type to the implementation
    // possible.
    virtual ~PDAutosave() = default;
};

// Option bits of the debug gatherer, also the keys of its result.
enum PDDDebugGathererOption : uint64_t {
    // The values must stay single bits because they do two jobs. A request for both is 1 | 2 = 3,
    // but the result then has its entries under 1 and 2, not under 3.
    PDDDebugGathererOptionDiagnostics = 1,
    PDDDebugGathererOptionCurrentMessageSource = 2,
};

// ---- Fetch --------------------------------------------------------------------
inline constexpr const char* PDDFetchErrorDomain = "PDDFetchErrorDomain";
// These numbers travel as codes, so an existing one must keep its value. New errors need a number
// that is still free within this domain.
enum PDDFetchError : int64_t {
    PDDFetchErrorNoSuchMailbox = 404,
    PDDFetchErrorNoActiveAccounts = 405,
    PDDFetchErrorFetchInProgress = 406,
    PDDFetchErrorClientGone = 407,
};
// Option bits of a fetch request.
enum PDDFetchOption : int64_t {
    // Also single bits, so a request for both is 3. The type is signed here, unlike that of the
    // search options.
    PDDFetchOptionGrowWindow = 1,
    PDDFetchOptionDownloadAll = 2,
};

// ---- Body loading -----------------------------------------------------------------
inline constexpr const char* PDDMessageBodyLoaderErrorDomain = "PDDMessageBodyLoaderErrorDomain";
// PDDMessageBodyLoaderErrorNoMatchingMessage shares 404 with the fetch errors, so check
// PDDMessageBodyLoaderErrorDomain before reading the code.
enum PDDMessageBodyLoaderError : int64_t {
    PDDMessageBodyLoaderErrorNoMatchingMessage = 404,
    PDDMessageBodyLoaderErrorNotAllLoaded = 503,
};

} // namespace tessel::postdesk
