// MFCachingContactStore: display names of e-mail addresses from the
// address book, full or short, cached (100 entries) under the address in
// lower case. One per conversation view, shared with its cells. Any change
// of the address book empties the cache.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/composesheet/mf_address_atom.h"
#include "platform/contacts/cn_contacts.h"

namespace tessel::quillon {

using compose::mf_addressComment;

class MFCachingContactStore {
public:
    static constexpr size_t kCacheLimit = 100;

    // Over the address book of this device.
    static std::shared_ptr<MFCachingContactStore> init();
    explicit MFCachingContactStore(std::shared_ptr<contacts::CNContactStore> store);
    ~MFCachingContactStore();
    MFCachingContactStore(const MFCachingContactStore&) = delete;
    MFCachingContactStore& operator=(const MFCachingContactStore&) = delete;

    const std::shared_ptr<contacts::CNContactStore>& cnStore() const { return cnStore_; }

    std::optional<std::string> displayNameForEmailAddress(const std::optional<std::string>& address) {
        return displayNameForEmailAddressAbbreviated(address, false);
    }
    // None for no address; never empty for a non-empty address.
    std::optional<std::string> displayNameForEmailAddressAbbreviated(const std::optional<std::string>& address,
                                                                     bool abbreviated);
    std::string _fetchDisplayNameForEmailAddressAbbreviated(const std::string& address, bool abbreviated) const;

    // Entries now cached (tests).
    size_t cachedCount() const;
    void _invalidateDisplayNameCache();

private:
    std::shared_ptr<contacts::CNContactStore> cnStore_;
    uint64_t observerToken_ = 0;
    mutable std::mutex mutex_;
    // Most recently used first.
    std::list<std::pair<std::string, std::string>> order_;
    std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> entries_;
};
using MFCachingContactStoreRef = std::shared_ptr<MFCachingContactStore>;

} // namespace tessel::quillon
