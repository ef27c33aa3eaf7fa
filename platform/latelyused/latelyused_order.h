// The store's frecency order. Every use of an address adds its weight,
// halved for every 14 days of its age (a use today counts 1, one of four
// weeks ago 1/4); addresses are ranked by that sum, best first, then by
// their latest use, then by the address itself, so the order is total.
#pragma once

#include <string>
#include <vector>

namespace tessel::latelyused {

struct Use {
    std::string address;
    double date;   // seconds since 1970
    double weight;
};

inline constexpr double kHalfLifeSeconds = 14 * 24 * 3600.0;

std::vector<std::string> frecencyOrder(const std::vector<Use>& uses, double now);

// Contacts searches: text is compared without case or diacritics.
// Every word of `text` begins a word of `displayName` ("ann l" finds
// "Lee, Ann"); text without words finds nothing.
bool tokenSearchMatches(const std::string& displayName, const std::string& text);
// The address begins with `text` (empty text finds nothing).
bool prefixSearchMatches(const std::string& address, const std::string& text);
// Each address once, in the order first used in the list.
std::vector<std::string> distinctAddresses(const std::vector<Use>& uses);

} // namespace tessel::latelyused
