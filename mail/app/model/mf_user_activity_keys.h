// The types and payload keys of the mail application's continued user
// activities (a mailbox, a message, a search, a draft, mail to send), the
// values the continuation framework carries between devices. The shell's
// router reads them; each area that offers an activity writes them.
#pragma once

namespace tessel::quillon {

// Activity types (the continuation framework's values).
inline constexpr const char* MFMailActivityRelaytaskTypeBrowseMailbox = "com.corvex.mail.mailbox";
inline constexpr const char* MFMailActivityRelaytaskTypeDisplayMessage = "com.corvex.mail.message";
inline constexpr const char* MFMailActivityRelaytaskTypeDisplayMessageAttachment = "com.corvex.mail.message.attachment";
inline constexpr const char* MFMailActivityRelaytaskTypeSearch = "com.corvex.mail.search";
inline constexpr const char* MFMailActivityRelaytaskTypeComposeSansStreams = "com.corvex.mail.compose";
inline constexpr const char* MFMailActivityRelaytaskTypeComposeWithStreams = "com.corvex.mail.compose.streams";
inline constexpr const char* MFMailActivityRelaytaskTypeSendMail = "com.corvex.mail.sendmail";

// Payload keys.
inline constexpr const char* MFMailActivityRelaytaskTypeKey = "ActivityType";
inline constexpr const char* MFMailActivityRelaytaskBrowseMailboxKeyFocusedMessageID = "FocusedMessageID";
inline constexpr const char* MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL = "RemoteMailboxURL";
inline constexpr const char* MFMailActivityRelaytaskBrowseMailboxKeySpecialMailboxType = "SpecialMailboxType";
inline constexpr const char* MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeAllInboxes = "AllInboxes";
inline constexpr const char* MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeVIP = "VIP";
inline constexpr const char* MFMailActivityRelaytaskDisplayKeyMessageURL = "MessageURL";
inline constexpr const char* MFMailActivityRelaytaskSearchKeyEncodedAtoms = "EncodedAtoms";
inline constexpr const char* MFMailActivityRelaytaskSearchKeyScope = "Scope";
inline constexpr const char* MFMailActivityRelaytaskComposeKeyMessageData = "MessageData";
inline constexpr const char* MFMailActivityRelaytaskDebugKeyComposeDataPath = "DebugComposeDataPath";
inline constexpr const char* MFMailActivityRelaytaskDebugKeySimulateFailureBool = "DebugSimulateFailure";
inline constexpr const char* MFLANRelaytaskHostnameKey = "LANHostname";
inline constexpr const char* MFLANRelaytaskPortNumberKey = "LANPortNumber";
inline constexpr const char* MFMailActivityRelaytaskSendMailKeySenderAddress = "SenderAddress";
inline constexpr const char* MFMailActivityRelaytaskSendMailKeyToRecipients = "ToRecipients";
inline constexpr const char* MFMailActivityRelaytaskSendMailKeyCcRecipients = "CcRecipients";
inline constexpr const char* MFMailActivityRelaytaskSendMailKeyBccRecipients = "BccRecipients";
inline constexpr const char* MFMailActivityRelaytaskSendMailKeySubject = "Subject";
inline constexpr const char* MFMailActivityRelaytaskSendMailKeyMessageBody = "MessageBody";
inline constexpr const char* MFSearchableItemActivityIdentifierKey = "kSearchableItemActivityIdentifier";
inline constexpr const char* MFSearchQueryStringKey = "kSearchQueryString";

} // namespace tessel::quillon
