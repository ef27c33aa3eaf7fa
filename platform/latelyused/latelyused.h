// LatelyUsed, the recents store: events of using an address (a mail
// address, a mailbox URL, ...) kept per recents domain with their dates, and
// searches that give the recorded addresses back in frecency order. A
// shared library loaded at run time by path (see README.md); these C entry
// points are what its users bind by name.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LURecentContactsLibrary LURecentContactsLibrary;

// The address kinds.
extern const char LUAddressKindEmail[];
extern const char LUAddressKindURL[];

// The recents domain of mail addresses.
extern const char LURecentsDomainMail[];

// One use of an address. `date` is seconds since 1970; `weight` counts when
// `hasWeight` is set (else 1).
typedef struct LURecentEvent {
    const char* address;
    const char* displayName; // may be null
    const char* kind;
    double date;
    double weight;
    int hasWeight;
    unsigned options;
} LURecentEvent;

// The recents of the given kinds in the given domains; with `frecencyOrder`
// set, best first (else in no particular order).
typedef struct LUSearchQuery {
    const char* const* kinds;
    size_t kindCount;
    const char* const* domains;
    size_t domainCount;
    int frecencyOrder;
} LUSearchQuery;

// `addresses` are valid during the call only; on failure `error` is set and
// there are no addresses.
typedef void (*LUSearchCompletion)(void* context, const char* const* addresses, size_t count, const char* error);

// A contacts search: the recents of the given kinds in the given domains
// whose display name matches `displayNameTokenSearch` (every word of it
// begins a word of the name) or whose address begins with
// `addressPrefixSearch`, case and diacritics ignored; with neither, all of
// them. Best first by frecency (ties: the latest use, then the address).
typedef struct LUContactsSearchQuery {
    const char* const* kinds;
    size_t kindCount;
    const char* const* domains;
    size_t domainCount;
    const char* displayNameTokenSearch; // may be null
    const char* addressPrefixSearch;    // may be null
} LUContactsSearchQuery;

// One address found: the display name last recorded with it (may be null),
// its kind and its latest use (seconds since 1970).
typedef struct LURecentContact {
    const char* address;
    const char* displayName;
    const char* kind;
    double lastUsed;
} LURecentContact;

// `contacts` are valid during the call only; on failure `error` is set.
typedef void (*LUContactsSearchCompletion)(void* context, const LURecentContact* contacts, size_t count, const char* error);

// What a user keeps with an event and reads back from an event search:
// bytes the store never looks into (a property list, say). None when
// `bytes` is null.
typedef struct LURecentMetadata {
    const void* bytes;
    size_t length;
} LURecentMetadata;

// One recorded event as an event search gives it: `identifier` names it for
// LURecentContactsLibraryRemoveRecents; `displayName` and `metadata` may be
// null.
typedef struct LURecent {
    long long identifier;
    const char* address;
    const char* displayName;
    const char* kind;
    const char* domain;
    double date;
    double weight;
    const void* metadata;
    size_t metadataLength;
} LURecent;

// `recents` are valid during the call only; on failure `error` is set.
typedef void (*LURecentsCompletion)(void* context, const LURecent* recents, size_t count, const char* error);

// The store under <TESSEL_ROOT>; one object for the process.
LURecentContactsLibrary* LURecentContactsLibraryDefaultInstance(void);

// Records the events in `domain`; 0 on success. `sendingAddress` may be null.
int LURecentContactsLibraryRecordContactEvents(LURecentContactsLibrary* library, const LURecentEvent* events, size_t count,
                                               const char* domain, const char* sendingAddress);

// Records the events as coming from `source` (an application identifier;
// may be null), made by the user or not. With a source, an event already
// recorded by that source in the domain for the same address, kind and date
// is not recorded again. 0 on success.
int LURecentContactsLibraryRecordContactEventsFromSource(LURecentContactsLibrary* library, const LURecentEvent* events,
                                                          size_t count, const char* domain, const char* sendingAddress,
                                                          const char* source, int userInitiated);

// Records the events, each with its metadata (`metadata` holds `count`
// entries, or is null for none); 0 on success. `sendingAddress` may be null.
int LURecentContactsLibraryRecordContactEventsWithMetadata(LURecentContactsLibrary* library, const LURecentEvent* events,
                                                           const LURecentMetadata* metadata, size_t count, const char* domain,
                                                           const char* sendingAddress);

// Runs the search on a thread of its own and calls `completion` there once.
void LURecentContactsLibraryPerformRecentsSearch(LURecentContactsLibrary* library, const LUSearchQuery* query,
                                                 LUSearchCompletion completion, void* context);

// Runs a contacts search on a thread of its own and calls `completion`
// there once.
void LURecentContactsLibraryPerformContactsSearch(LURecentContactsLibrary* library, const LUContactsSearchQuery* query,
                                                  LUContactsSearchCompletion completion, void* context);

// Every recorded event of the query's domains, oldest first, each once;
// of the query's kinds, or of any kind when it names none (its frecency
// flag is not used). Runs on a thread of its own and calls `completion`
// there once.
void LURecentContactsLibraryPerformRecentEventsSearch(LURecentContactsLibrary* library, const LUSearchQuery* query,
                                                      LURecentsCompletion completion, void* context);

// Removes the events an event search named; identifiers no longer in the
// store are passed over. 0 on success, else the error's text in `error`
// (when given).
int LURecentContactsLibraryRemoveRecents(LURecentContactsLibrary* library, const long long* identifiers, size_t count,
                                         char* error, size_t errorSize);

// Removes every event of the addresses in the domains; 0 on success, else
// the error's text in `error` (when given).
int LURecentContactsLibraryRemoveRecentContacts(LURecentContactsLibrary* library, const char* const* addresses, size_t count,
                                                const char* const* domains, size_t domainCount, char* error, size_t errorSize);

#ifdef __cplusplus
}
#endif
