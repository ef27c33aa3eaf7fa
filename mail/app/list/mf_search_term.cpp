/*
 * Tests whether a term's collation key begins a word's key, and renders terms as text for
 * descriptions.
 */
#include "mail/app/list/mf_search_term.h"

#include <algorithm>
#include <cstdio>

namespace tessel::quillon {

std::string MFSearchPointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

bool MFSearchTerm::isPrefixOfSortKey(const std::vector<uint8_t>& key) const {
    if (key.size() < sortKey_.size()) return false;
    // An empty sort key is a prefix of every key.
    return std::equal(sortKey_.begin(), sortKey_.end(), key.begin());
}

std::string MFSearchTerm::description() const {
    std::string hex = "<";
    for (size_t i = 0; i < sortKey_.size(); ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", sortKey_[i]);
        // Bytes are grouped in fours: 01 to 05 print as <01020304 05>.
        if (i && i % 4 == 0) hex += ' ';
        hex += b;
    }
    hex += '>';
    return "<MFSearchTerm: " + MFSearchPointerText(this) + "> token=\u00ab" + token_ + "\u00bb, sortKey=" + hex;
}

} // namespace tessel::quillon
