// ProviderSettings: the provider-settings database, which knows the right
// incoming and outgoing servers of an e-mail provider by the domain of an
// address. On the platform it is a service of the maker; here its records
// are set by a test or by the user (providersettingsctl) and kept in one
// property-list file under TESSEL_ROOT. The records hold no secret: a
// heal copies the account's own login into what it takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::providersettings {

// One server of a provider.
struct ServerRecord {
    std::string hostname;
    uint16_t portNumber = 0;
    bool usesSSL = false;
    std::string type; // the kind of account: "IMAP", "SMTP", ...
    bool operator==(const ServerRecord&) const = default;
};

// Statuses of a look-up, as the platform's configuration service answers.
enum LookupStatus : int {
    kLookupFailed = 0,   // the database cannot be read
    kLookupNotFound = 1, // no provider for the address
    kLookupFound = 2,
};

// <TESSEL_ROOT>/Library/ProviderSettings/Providers.plist: a dictionary from
// a domain (lower case) to {"Incoming": server, "Outgoing": server}, each
// server {"Hostname", "Port", "SSL", "Type"}.
std::filesystem::path databasePath();

// Stores (or replaces) the provider of `domain`. False for an empty or
// malformed domain, a record without host or port, or a write failure.
bool setProviderForDomain(std::string_view domain, const ServerRecord& incoming, const ServerRecord& outgoing);
bool removeProviderForDomain(std::string_view domain);

// The provider of the address's domain (case ignored). A damaged database
// answers kLookupFailed and nothing, never a half-read record.
int copyAccountsForEmailAddress(std::string_view address, ServerRecord* incoming, ServerRecord* outgoing);
// The same look-up in the bytes of a database file (the file's reader, and
// the fuzzer's entry).
int copyAccountsForEmailAddressInDatabase(std::string_view databaseBytes, std::string_view address,
                                          ServerRecord* incoming, ServerRecord* outgoing);

} // namespace tessel::providersettings
