// BanglePreferencesSync stand-in: the per-watch copy of a preferences
// domain, and pushes of named keys to the paired watch.
//
//   auto accessor = banglemail::BPSDomainAccessor::make("com.corvex.BangleMail");
//   accessor->synchronize();
//   auto lines = accessor->objectForKey("BangleMailLinesOfPreview");
//   banglemail::BPSPreferencesSyncManager::shared().synchronizeBangleDomainKeys(domain, {key});
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::banglemail {

// The copy of `domain` kept for the watch that is active when it is made:
// a property-list file under TESSEL_ROOT at
// Library/BanglePreferencesSync/<paired device>/<domain>.plist ("none"
// when nothing is paired).
class BPSDomainAccessor {
public:
    static std::shared_ptr<BPSDomainAccessor> make(const std::string& domain);
    const std::string& pairedDevice() const { return device_; }
    prim::Ref<prim::Value> objectForKey(std::string_view key) const;
    void setObjectForKey(std::string_view key, prim::ValueArg value);
    // Writes this process's changes and reads what others wrote.
    void synchronize();

private:
    BPSDomainAccessor(std::string device, prefs::DomainPtr file) : device_(std::move(device)), file_(std::move(file)) {}
    std::string device_;
    prefs::DomainPtr file_;
};

// One push of keys to the watch.
struct BPSPush {
    enum class Kind { BangleDomain, UserDefaultsDomain } kind;
    std::string domain;
    std::vector<std::string> keys;
};

// Pushes named keys to the paired watch. Each push is handed to the
// observers (the link to the watch and tests listen).
class BPSPreferencesSyncManager {
public:
    static BPSPreferencesSyncManager& shared();
    void synchronizeBangleDomainKeys(const std::string& domain, std::vector<std::string> keys);
    void synchronizeUserDefaultsDomainKeys(const std::string& domain, std::vector<std::string> keys);
    using Observer = std::function<void(const BPSPush&)>;
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

private:
    void push(BPSPush push);
    std::mutex mu_;
    uint64_t next_ = 1;
    std::vector<std::pair<uint64_t, Observer>> observers_;
};

// Whether the watch mirrors the phone's settings of the application
// `bundleIdentifier` (preferences domain "com.corvex.pairdeck.mirroring",
// a boolean under the bundle identifier; off when absent).
bool PSIsBangleMirroringDomain(const std::string& bundleIdentifier);
bool PSSetBangleMirroringDomain(const std::string& bundleIdentifier, bool mirroring);

} // namespace tessel::banglemail
