#include "platform/keepalivelink/kl_settings.h"

#include <fstream>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::keepalivelink {

namespace {

// One preferences domain of the mobile user; one dictionary per account,
// under "<service class>:<account identifier>".
constexpr const char* kDomain = "com.corvex.keepalivelink";
constexpr const char* kUser = "mobile";
constexpr const char* kStyleKey = "Style";
constexpr const char* kPollIntervalKey = "PollInterval";
// The class's own entry, "<service class>:*": no account identifier is "*".
constexpr const char* kClassEntry = "*";

prim::Ref<prim::Error> settingsError(const std::string& why) { return prim::Error::make("com.corvex.keepalivelink", 1, why); }

std::string accountKey(int serviceClass, const std::string& accountID) {
    return std::to_string(serviceClass) + ":" + accountID;
}

prim::Ref<prim::Dictionary> read(int serviceClass, const std::string& accountID) {
    auto d = prefs::Domain::open(kDomain, kUser);
    if (!d) return nullptr;
    // Set by another process (a settings screen) since this one read.
    (void)(*d)->synchronize();
    return (*d)->getDictionary(accountKey(serviceClass, accountID));
}

prim::Result<void> write(int serviceClass, const std::string& accountID, const char* key, int64_t value) {
    if (accountID.empty()) return settingsError("no account");
    auto d = prefs::Domain::open(kDomain, kUser);
    if (!d) return d.error();
    (void)(*d)->synchronize();
    const auto name = accountKey(serviceClass, accountID);
    auto old = (*d)->getDictionary(name);
    auto entry = old ? prim::cast<prim::Dictionary>(old->deepCopy()) : prim::Dictionary::make();
    entry->set(key, value);
    auto set = (*d)->setValue(name, entry);
    if (!set) return set;
    auto written = (*d)->synchronize();
    if (written) (void)notify::post(PCPreferencesDidChangeNotification);
    return written;
}

std::filesystem::path wakePath() { return paths::runDir() / "keepalivelink" / "LastSystemWake.plist"; }

std::chrono::system_clock::time_point bootTime() {
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("btime ", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        long long seconds = 0;
        if (fields >> seconds) return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    }
    return std::chrono::system_clock::time_point{};
}

} // namespace

int64_t KLSettingsGetStyle(int serviceClass, const std::string& accountID) {
    auto entry = read(serviceClass, accountID);
    const int64_t style = entry ? entry->getInt(kStyleKey).value_or(kKLDefaultStyle) : kKLDefaultStyle;
    return style >= kKLStylePush && style <= kKLStyleManual ? style : kKLDefaultStyle;
}

int64_t KLSettingsGetPollInterval(int serviceClass, const std::string& accountID) {
    auto entry = read(serviceClass, accountID);
    if (!entry) return kKLDefaultPollInterval;
    if (entry->getInt(kStyleKey).value_or(kKLDefaultStyle) == kKLStyleManual) return kKLPollIntervalManual;
    const int64_t interval = entry->getInt(kPollIntervalKey).value_or(kKLDefaultPollInterval);
    return interval >= 1 || interval == kKLPollIntervalManual ? interval : kKLDefaultPollInterval;
}

prim::Result<void> KLSettingsSetStyle(int serviceClass, const std::string& accountID, int64_t style) {
    if (style < kKLStylePush || style > kKLStyleManual) return settingsError("unknown style");
    return write(serviceClass, accountID, kStyleKey, style);
}

prim::Result<void> KLSettingsSetPollInterval(int serviceClass, const std::string& accountID, int64_t seconds) {
    if (seconds < 1 && seconds != kKLPollIntervalManual) return settingsError("poll interval out of range");
    return write(serviceClass, accountID, kPollIntervalKey, seconds);
}

int64_t KLSettingsGetClassPollInterval(int serviceClass) {
    auto entry = read(serviceClass, kClassEntry);
    const int64_t interval = entry ? entry->getInt(kPollIntervalKey).value_or(kKLDefaultPollInterval) : kKLDefaultPollInterval;
    return interval >= 0 || interval == kKLPollIntervalManual ? interval : kKLDefaultPollInterval;
}

prim::Result<void> KLSettingsSetClassPollInterval(int serviceClass, int64_t seconds) {
    if (seconds < 0 && seconds != kKLPollIntervalManual) return settingsError("poll interval out of range");
    return write(serviceClass, kClassEntry, kPollIntervalKey, seconds);
}

std::chrono::system_clock::time_point KLPersistentTimer::lastSystemWakeDate() {
    auto stored = prim::readPlistFile(wakePath());
    if (stored) {
        if (auto d = prim::cast<prim::Dictionary>(*stored))
            if (auto date = d->getDate("LastSystemWake")) return date->timePoint();
    }
    return bootTime();
}

prim::Result<void> KLPersistentTimer::setLastSystemWakeDate(std::chrono::system_clock::time_point when) {
    if (!paths::ensureDirectory(wakePath().parent_path())) return settingsError("cannot create the run directory");
    return prim::writePlistFile(wakePath(), *prim::dict({{"LastSystemWake", prim::Date::fromTimePoint(when)}}),
                                prim::PlistFormat::Binary);
}

} // namespace tessel::keepalivelink
