// MFEmailSet: a set of e-mail addresses in which two entries are the same
// when their address parts are (case-insensitively), whatever display name
// or comment each carries. The first form added is the one kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessel::mail {

// The bare address of "Name <a@b>", "a@b (Comment)" or "a@b", trimmed;
// nullopt when there is no address in the text.
std::optional<std::string> mf_uncommentedAddress(std::string_view text);

// The bare address followed by the same mailbox at each domain that
// delivers to the same account (the cloud mail service answers at all of
// its domains); just the address when its domain has no such twins, and
// nothing when the text holds no address. Domains compare without regard
// to case.
std::vector<std::string> mf_addressesWithEquivalentDomains(std::string_view text);

class MFEmailSet {
public:
    MFEmailSet() = default;
    static MFEmailSet setWithArray(const std::vector<std::string>& addresses);

    // False when the text holds no address or the address is already there.
    bool addObject(std::string_view address);
    void addObjectsFromArray(const std::vector<std::string>& addresses);
    void unionSet(const MFEmailSet& other);
    bool removeObject(std::string_view address);
    void removeAllObjects();
    bool containsObject(std::string_view address) const;
    // The form that was added for that address, if any.
    std::optional<std::string> member(std::string_view address) const;

    size_t count() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    // Every entry as it was added, in the order added.
    std::vector<std::string> allObjects() const;
    // Every entry with its display name or comment.
    std::vector<std::string> allCommentedAddresses() const { return allObjects(); }
    // Every entry reduced to its bare address.
    std::vector<std::string> allUncommentedAddresses() const;

    friend bool operator==(const MFEmailSet& a, const MFEmailSet& b);

private:
    static std::string key(std::string_view bareAddress);
    std::unordered_map<std::string, std::string> entries_; // key -> form added
    std::vector<std::string> order_;                       // keys, oldest first
};

} // namespace tessel::mail
