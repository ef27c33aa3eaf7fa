/*
 * Finds the mail servers for an address's domain in one property-list file, and edits that file.
 * The stored file and a caller's own bytes go through the same parser and the same lookUp, so both
 * give the same statuses. Changes go through update, which holds a lock file across read, change
 * and write; look-ups take no lock. Domains are lower-cased before they are stored or searched, so
 * the case given does not matter.
 */
#include "platform/providersettings/providersettings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::providersettings {

namespace {

constexpr const char* kIncoming = "Incoming";
constexpr const char* kOutgoing = "Outgoing";
// Longer domains are no domain (RFC 1035 bounds a name at 253 characters).
constexpr size_t kMaxDomainLength = 253;

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter is needed: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool validDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > kMaxDomainLength) return false;
    return std::all_of(domain.begin(), domain.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-';
    });
}

prim::Ref<prim::Dictionary> serverDictionary(const ServerRecord& r) {
    return prim::dict({{"Hostname", r.hostname}, {"Port", int64_t(r.portNumber)}, {"SSL", r.usesSSL}, {"Type", r.type}});
}

std::optional<ServerRecord> serverFrom(const prim::Ref<prim::Dictionary>& d) {
    if (!d) return std::nullopt;
    auto host = d->getString("Hostname");
    auto port = d->get<prim::Number>("Port");
    auto ssl = d->getBool("SSL");
    auto type = d->getString("Type");
    // One missing or mistyped field rejects the whole record; no default is filled in.
    if (!host || host->empty() || !port || !ssl || !type) return std::nullopt;
    auto value = port->exactInt64();
    // The range is checked before the cast, which would otherwise turn 65536 into port 0.
    if (!value || *value <= 0 || *value > 65535) return std::nullopt;
    return ServerRecord{*host, static_cast<uint16_t>(*value), *ssl, *type};
}

// Writers in several processes take turns on a lock file beside the
// database, so that no write is lost between another's read and write.
class FileLock {
public:
    FileLock() {
        std::error_code ec;
        std::filesystem::create_directories(databasePath().parent_path(), ec);
        fd_ = ::open((databasePath().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        // Closing the descriptor also releases the lock, as it is not duplicated here.
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::optional<prim::Ref<prim::Dictionary>> parseDatabase(std::string_view bytes) {
    auto value = prim::readPlist(bytes);
    if (!value) return std::nullopt;
    auto d = prim::cast<prim::Dictionary>(*value);
    if (!d) return std::nullopt;
    return d;
}

// Nothing stored is an empty database; a damaged one is none at all.
std::optional<prim::Ref<prim::Dictionary>> readDatabase() {
    std::error_code ec;
    if (!std::filesystem::exists(databasePath(), ec)) return prim::dict();
    std::ifstream in(databasePath(), std::ifstream::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseDatabase(bytes);
}

int lookUp(const std::optional<prim::Ref<prim::Dictionary>>& database, std::string_view address,
           ServerRecord* incoming, ServerRecord* outgoing) {
    const auto at = address.rfind('@');
    if (at == std::string_view::npos || at + 1 >= address.size()) return kLookupNotFound;
    const std::string domain = lower(address.substr(at + 1));
    if (!validDomain(domain)) return kLookupNotFound;
    // Tested after the address, so a malformed address answers kLookupNotFound even when the
    // database is damaged.
    if (!database) return kLookupFailed;
    auto provider = (*database)->get<prim::Dictionary>(domain);
    if (!provider) return kLookupNotFound;
    auto in = serverFrom(provider->get<prim::Dictionary>(kIncoming));
    auto out = serverFrom(provider->get<prim::Dictionary>(kOutgoing));
    // Both servers must parse before either output is written, so the caller's records stay
    // untouched on every status but kLookupFound.
    if (!in || !out) return kLookupFailed;
    // Either pointer may be null when the caller wants one server or just the status.
    if (incoming) *incoming = *in;
    if (outgoing) *outgoing = *out;
    return kLookupFound;
}

bool update(const std::function<void(prim::Dictionary&)>& change) {
    // Held until return, so the write is covered too. The change callback must not call update
    // again: flock on a second descriptor would wait for this one forever.
    FileLock lock;
    if (!lock.ok()) return false;
    auto database = readDatabase();
    // A damaged database is replaced rather than merged into.
    auto d = database ? prim::cast<prim::Dictionary>((*database)->deepCopy()) : prim::dict();
    change(*d);
    return static_cast<bool>(prim::writePlistFile(databasePath(), *d, prim::PlistFormat::XML, 0600));
}

} // namespace

std::filesystem::path databasePath() { return paths::resolve("Library/ProviderSettings/Providers.plist"); }

bool setProviderForDomain(std::string_view domain, const ServerRecord& incoming, const ServerRecord& outgoing) {
    const std::string key = lower(domain);
    if (!validDomain(key)) return false;
    // Such a record is refused now because serverFrom would reject it later, and one bad server
    // makes the look-up of the whole provider fail.
    for (const auto* r : {&incoming, &outgoing})
        if (r->hostname.empty() || r->portNumber == 0) return false;
    return update([&](prim::Dictionary& d) {
        d.set(key, prim::dict({{kIncoming, serverDictionary(incoming)}, {kOutgoing, serverDictionary(outgoing)}}));
    });
}

bool removeProviderForDomain(std::string_view domain) {
    const std::string key = lower(domain);
    if (!validDomain(key)) return false;
    bool removed = false;
    // The file is written again even when the domain was not in it; the result is then false.
    const bool written = update([&](prim::Dictionary& d) { removed = d.remove(key); });
    return written && removed;
}

int copyAccountsForEmailAddress(std::string_view address, ServerRecord* incoming, ServerRecord* outgoing) {
    return lookUp(readDatabase(), address, incoming, outgoing);
}

int copyAccountsForEmailAddressInDatabase(std::string_view databaseBytes, std::string_view address,
                                          ServerRecord* incoming, ServerRecord* outgoing) {
    return lookUp(parseDatabase(databaseBytes), address, incoming, outgoing);
}

} // namespace tessel::providersettings
