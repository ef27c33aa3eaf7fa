/*
 * Keeps one process-wide record of service state behind a mutex and answers the connection's
 * queries from it. The functions in `profiles::` change that record, while PPProfileConnection
 * holds no state and looks at the record on each query that depends on it. Switching availability
 * therefore takes effect at once, even for a pointer handed out earlier. Changes to profiles or
 * whitelisting are announced after the lock is released, so that an observer can query the
 * connection from its callback.
 */
#include "platform/profilepolicy/profilepolicy.h"

#include <algorithm>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_notification_center.h"

namespace tessel::profilepolicy {

namespace {

// `mu` guards every other field; hold it for each read or write, and hand callers copies rather
// than references.
struct Service {
    std::mutex mu;
    bool available = true;
    bool whitelistingEnforced = false;
    std::vector<PPProfile> profiles;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> queued;

    static Service& shared() {
        static Service* s = new Service; // read by threads that may outlive main()
        return *s;
    }
};

// Call without holding `mu`: observers run on this thread, and one that asks
// isWiFiWhitelistingEnforced() would lock the non-recursive mutex a second time.
void postChange() {
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(PPEffectiveSettingsChangedNotification);
}

} // namespace

PPProfileConnection* PPProfileConnection::sharedConnection() {
    static PPProfileConnection* const connection = new PPProfileConnection;
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    // The object exists either way; null says only that the service is unavailable at this moment.
    return s.available ? connection : nullptr;
}

std::vector<std::string> PPProfileConnection::filteredMailSheetAccountIdentifiers(
    const std::vector<std::string>& accountIdentifiers, const std::optional<std::string>&, int64_t) const {
    return accountIdentifiers;
}

bool PPProfileConnection::isWiFiWhitelistingEnforced() const {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    return s.available && s.whitelistingEnforced;
}

std::optional<std::vector<PPProfile>> PPProfileConnection::installedProfilesWithFilterFlags(uint32_t flags) const {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    std::vector<PPProfile> listed;
    // With flags 5, profiles whose filterFlags are 1 or 4 match and one with 2 does not; a profile
    // with filterFlags 0 is never listed.
    if (s.available)
        std::copy_if(s.profiles.begin(), s.profiles.end(), std::back_inserter(listed),
                     [flags](const PPProfile& p) { return (p.filterFlags & flags) != 0; });
    if (listed.empty()) return std::nullopt;
    return listed;
}

bool PPProfileConnection::queueFileDataForAcceptance(const std::vector<uint8_t>& data, const std::string& fileName,
                                                     std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (data.empty()) return fail("the profile is empty");
    // A profile is a property list, XML or binary.
    static const std::string kXML = "<?xml", kPlist = "<plist", kBinary = "bplist";
    // The size test comes first because std::equal reads p.size() bytes from `data`, more than a
    // three-byte file holds.
    auto startsWith = [&](const std::string& p) { return data.size() >= p.size() && std::equal(p.begin(), p.end(), data.begin()); };
    if (!startsWith(kXML) && !startsWith(kPlist) && !startsWith(kBinary)) return fail("the profile is not a property list");
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    // Checked last, so bad data gets its own message even while the service is unavailable.
    if (!s.available) return fail("the profile service is not available");
    s.queued.emplace_back(fileName, data);
    return true;
}

std::filesystem::path managedGlobalPreferencesPath() {
    return paths::resolve("Library/Managed Preferences/mobile/.GlobalPreferences.plist");
}

namespace profiles {

std::vector<std::pair<std::string, std::vector<uint8_t>>> queuedProfiles() {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    return s.queued;
}

void setAvailable(bool available) {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    // Installed profiles stay stored and are listed again when the service returns; nothing is
    // posted.
    s.available = available;
}

void setWiFiWhitelistingEnforced(bool enforced) {
    {
        Service& s = Service::shared();
        std::lock_guard<std::mutex> g(s.mu);
        s.whitelistingEnforced = enforced;
    }
    postChange();
}

void installProfile(PPProfile profile) {
    {
        Service& s = Service::shared();
        std::lock_guard<std::mutex> g(s.mu);
        // Erasing before appending keeps identifiers unique and moves a replacement to the end:
        // installing a over [a, b] gives [b, a]. It must precede the move below, as the predicate
        // reads `profile.identifier`.
        std::erase_if(s.profiles, [&](const PPProfile& p) { return p.identifier == profile.identifier; });
        s.profiles.push_back(std::move(profile));
    }
    postChange();
}

void removeProfile(const std::string& identifier) {
    {
        Service& s = Service::shared();
        std::lock_guard<std::mutex> g(s.mu);
        std::erase_if(s.profiles, [&](const PPProfile& p) { return p.identifier == identifier; });
    }
    postChange();
}

void reset() {
    Service& s = Service::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.available = true;
    s.whitelistingEnforced = false;
    s.profiles.clear();
    s.queued.clear();
}

} // namespace profiles

} // namespace tessel::profilepolicy
