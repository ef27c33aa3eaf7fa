// IndexFeed attribute names: the keys of an item's attribute set and the
// names that index query strings test.
#pragma once

namespace tessel::indexfeed {

inline constexpr const char* IFAttributeContentType = "contentType";
inline constexpr const char* IFAttributeAuthorNames = "authorNames";
inline constexpr const char* IFAttributeAuthorEmailAddresses = "authorEmailAddresses";
inline constexpr const char* IFAttributeRecipientNames = "recipientNames";
inline constexpr const char* IFAttributeRecipientEmailAddresses = "recipientEmailAddresses";
inline constexpr const char* IFAttributeSubject = "subject";
inline constexpr const char* IFAttributeTextContent = "textContent";
inline constexpr const char* IFAttributeMailboxIdentifiers = "mailboxIdentifiers";
// Seconds since 1970 (a number); top hits prefer newer items.
inline constexpr const char* IFAttributeContentCreationDate = "contentCreationDate";
// Set by a query on every item it finds, when the query's fetch attributes
// name it: a number whose bit i says that ranking query i matched the item.
inline constexpr const char* IFAttributeQueryResultRelevance = "queryResultRelevance";

// The content type of a mail message item.
inline constexpr const char* IFContentTypeEmailMessage = "com.corvex.mail.emlx";

// Protection classes an item is stored under (the stand-in keeps every item
// under the same one and accepts any of them in a query).
inline constexpr const char* IFFileProtectionComplete = "FileProtectionComplete";

} // namespace tessel::indexfeed
