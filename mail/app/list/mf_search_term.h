// A typed search term with its collation sort key, for highlighting the
// words of a message that begin with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::quillon {

class MFSearchTerm {
public:
    MFSearchTerm(std::string token, std::vector<uint8_t> sortKey)
        : token_(std::move(token)), sortKey_(std::move(sortKey)) {}

    const std::string& token() const { return token_; }
    const std::vector<uint8_t>& sortKey() const { return sortKey_; }

    // The key begins with this term's sort key (a key of the same length
    // included; a shorter key never).
    bool isPrefixOfSortKey(const std::vector<uint8_t>& key) const;

    // "<MFSearchTerm: address> token=«token», sortKey=<hex>".
    std::string description() const;

private:
    std::string token_;
    std::vector<uint8_t> sortKey_;
};

// "0x..." of an object, for descriptions.
std::string MFSearchPointerText(const void* p);

} // namespace tessel::quillon
