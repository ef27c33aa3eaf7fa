// User defaults: one application's settings, a preference domain of the
// mobile user (platform/prefs), with typed reads that fall back to the
// registered defaults and a change notification.
//
//   auto& d = gnd::GndUserDefaults::standardUserDefaults();
//   d.registerDefaults(prim::dict({{"MailAccountsOrder", prim::array({})}}));
//   bool b = d.boolForKey("ToCcMigrationCompleted");
//   d.setObjectForKey(prim::num(3), "NumberOfActiveAccountsKey");
//
// Writes reach this process's view at once and the file on synchronize()
// (which every setter calls after the change, so nothing is lost when the
// process ends). After a change made through this object, and when another
// process changed the file, "GndUserDefaultsDidChangeNotification" is
// posted on the default notification centre with this object as object,
// asynchronously on the main queue.
// Not a place for secrets: the file is a plain property list.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::gnd {

inline constexpr const char* kGndUserDefaultsDidChangeNotification = "GndUserDefaultsDidChangeNotification";
// The user whose domains the applications use.
inline constexpr const char* kGndMobileUser = "mobile";

class GndUserDefaults {
public:
    // The defaults of the main application: the domain set with
    // setStandardDomain (default "com.corvex.quillon").
    static GndUserDefaults& standardUserDefaults();
    static void setStandardDomain(const std::string& domain);
    // Forgets the shared instance (tests switch TESSEL_ROOT between cases).
    static void resetStandardUserDefaultsForTesting();

    explicit GndUserDefaults(const std::string& domain, const std::string& user = kGndMobileUser);
    ~GndUserDefaults();
    GndUserDefaults(const GndUserDefaults&) = delete;
    GndUserDefaults& operator=(const GndUserDefaults&) = delete;

    const std::string& domain() const { return domain_; }

    // Values used when the domain has none (not written to the file).
    void registerDefaults(const prim::Ref<prim::Dictionary>& defaults);

    // Null when neither the domain nor the registered defaults have it.
    prim::Ref<prim::Value> objectForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;           // false when absent
    int64_t integerForKey(std::string_view key) const;      // 0 when absent
    double doubleForKey(std::string_view key) const;        // 0 when absent
    std::optional<std::string> stringForKey(std::string_view key) const;
    prim::Ref<prim::Array> arrayForKey(std::string_view key) const;
    prim::Ref<prim::Dictionary> dictionaryForKey(std::string_view key) const;
    // Whether the domain itself (not the registered defaults) holds the key.
    bool hasValueForKey(std::string_view key) const;

    // A null value removes the key. False when the value cannot be stored.
    bool setObjectForKey(prim::ValueArg value, std::string_view key);
    bool setBoolForKey(bool value, std::string_view key) { return setObjectForKey(value, key); }
    bool setIntegerForKey(int64_t value, std::string_view key) { return setObjectForKey(value, key); }
    void removeObjectForKey(std::string_view key) { setObjectForKey(nullptr, key); }

    bool synchronize();

private:
    // The standard instance a domain change or a test's reset replaces:
    // work still running may hold it, so it is kept, and only stops
    // announcing changes (the caller holds the standard instance's lock).
    static void retireStandardInstanceLocked();

    std::string domain_;
    prefs::DomainPtr store_;
    prefs::ObserverToken observer_ = 0;
    mutable std::mutex mu_;
    prim::Ref<prim::Dictionary> registered_;
};

} // namespace tessel::gnd
