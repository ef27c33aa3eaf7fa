/*
 * Reduces address text to a bare address and builds on that a set that ignores letter case and
 * display names. Adding, removing and looking up go through mf_uncommentedAddress and then key(),
 * so text without an address is turned down in the same way by each. entries_ maps a key to the
 * first form added, and order_ lists the same keys by age. The two must change together: the
 * listing methods fetch each key of order_ with at(), which throws when the key is missing.
 */
#include "platform/mailengine/support/mf_email_set.h"

#include <algorithm>

namespace tessel::mail {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What an address part may not hold: it would make it ambiguous to read again.
bool badInAddress(char ch) {
    // Without the cast, bytes above 0x7f would be negative where char is signed, fall below 0x20
    // and be refused.
    auto u = static_cast<unsigned char>(ch);
    return isSpace(ch) || u < 0x20 || u == 0x7f || ch == '<' || ch == '>' || ch == '"' || ch == '(' || ch == ')';
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Drops (comments), nested and with backslash escapes, and leaves quoted
// strings alone. An unclosed comment runs to the end.
std::string withoutComments(std::string_view s) {
    std::string out;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // An escaped character opens and closes nothing. Inside a comment the pair is dropped,
        // inside quotes it is kept whole: "a@b (x \) y)" leaves "a@b ", since the first ")" does
        // not end the comment.
        if (c == '\\' && i + 1 < s.size() && (quoted || depth > 0)) {
            if (depth == 0) {
                out += c;
                out += s[i + 1];
            }
            ++i;
            continue;
        }
        if (depth == 0 && c == '"') quoted = !quoted;
        if (!quoted) {
            if (c == '(') {
                ++depth;
                continue;
            }
            // A ")" with no comment open is copied out, and badInAddress then refuses the text.
            if (c == ')' && depth > 0) {
                --depth;
                continue;
            }
        }
        if (depth == 0) out += c;
    }
    return out;
}

} // namespace

std::optional<std::string> mf_uncommentedAddress(std::string_view text) {
    // An address in angle brackets wins; brackets inside a quoted display
    // name or a comment do not count.
    bool quoted = false;
    int depth = 0;
    // Position of the latest "<"; a later one replaces it, so "a <b <c@d>" gives "c@d".
    size_t open = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (depth == 0 && c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (depth == 0 && c == '<') open = i;
        else if (depth == 0 && c == '>' && open != std::string_view::npos) {
            auto inner = trim(text.substr(open + 1, i - open - 1));
            // Empty or unfit brackets end the search; the text outside them is not tried instead.
            if (inner.empty()) return std::nullopt;
            for (char ch : inner)
                if (badInAddress(ch)) return std::nullopt;
            return std::string(inner);
        }
    }
    if (open != std::string_view::npos) return std::nullopt; // "<" never closed
    // Reached only when no "<" was seen outside quotes and comments. Quoted strings survive the
    // stripping, so a quoted name without brackets is refused by the check below.
    std::string bare = withoutComments(text);
    auto t = trim(bare);
    if (t.empty()) return std::nullopt;
    for (char ch : t)
        if (badInAddress(ch)) return std::nullopt;
    return std::string(t);
}

std::string MFEmailSet::key(std::string_view bare) {
    std::string k(bare);
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return k;
}

MFEmailSet MFEmailSet::setWithArray(const std::vector<std::string>& addresses) {
    MFEmailSet s;
    s.addObjectsFromArray(addresses);
    return s;
}

bool MFEmailSet::addObject(std::string_view address) {
    auto bare = mf_uncommentedAddress(address);
    if (!bare) return false;
    auto k = key(*bare);
    // try_emplace leaves an existing entry untouched, which keeps the first form. The map copies
    // k, so k can still be moved into order_ afterwards.
    auto [it, inserted] = entries_.try_emplace(k, std::string(trim(address)));
    if (inserted) order_.push_back(std::move(k));
    return inserted;
}

void MFEmailSet::addObjectsFromArray(const std::vector<std::string>& addresses) {
    for (const auto& a : addresses) addObject(a);
}

void MFEmailSet::unionSet(const MFEmailSet& other) {
    if (&other == this) return;
    // Walking order_ appends the new entries in the other set's order; addresses already here keep
    // their own form.
    for (const auto& k : other.order_) addObject(other.entries_.at(k));
}

bool MFEmailSet::removeObject(std::string_view address) {
    auto bare = mf_uncommentedAddress(address);
    if (!bare) return false;
    auto k = key(*bare);
    if (entries_.erase(k) == 0) return false;
    // Searches the whole list, so removal takes time in proportion to the set's size; the
    // remaining order is unchanged.
    std::erase(order_, k);
    return true;
}

void MFEmailSet::removeAllObjects() {
    entries_.clear();
    order_.clear();
}

bool MFEmailSet::containsObject(std::string_view address) const { return member(address).has_value(); }

std::optional<std::string> MFEmailSet::member(std::string_view address) const {
    auto bare = mf_uncommentedAddress(address);
    if (!bare) return std::nullopt;
    auto it = entries_.find(key(*bare));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> MFEmailSet::allObjects() const {
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const auto& k : order_) out.push_back(entries_.at(k));
    return out;
}

std::vector<std::string> MFEmailSet::allUncommentedAddresses() const {
    std::vector<std::string> out;
    out.reserve(order_.size());
    // Dereferenced unchecked: each stored form was parsed when it was added and lost only its
    // outer whitespace.
    for (const auto& k : order_) out.push_back(*mf_uncommentedAddress(entries_.at(k)));
    return out;
}

// Neither order nor display form counts. With equal sizes, finding each key of a in b is enough.
bool operator==(const MFEmailSet& a, const MFEmailSet& b) {
    if (a.entries_.size() != b.entries_.size()) return false;
    for (const auto& [k, v] : a.entries_)
        if (!b.entries_.count(k)) return false;
    return true;
}

namespace {

// Domains of one mail service that reach the same mailbox.
const std::vector<std::vector<std::string_view>>& equivalentDomainGroups() {
    // Entries must be lower case, since the lowered domain is compared with them exactly.
    static const std::vector<std::vector<std::string_view>> groups{
        {"nimbra.com", "mynimbra.com", "nimbramail.com"},
    };
    return groups;
}

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

} // namespace

// With a group d1, d2, d3, "Ann@D2" gives "Ann@D2", "Ann@d1", "Ann@d3": the given address comes
// first as written, then the others in table order with the local part's case kept.
std::vector<std::string> mf_addressesWithEquivalentDomains(std::string_view text) {
    auto bare = mf_uncommentedAddress(text);
    if (!bare) return {};
    std::vector<std::string> out{*bare};
    const auto at = bare->rfind('@');
    // The parser does not require an "@", so a lone word such as "bob" gets this far and is
    // returned by itself.
    if (at == std::string::npos) return out;
    const std::string local = bare->substr(0, at);
    const std::string domain = lowerASCII(std::string_view(*bare).substr(at + 1));
    for (const auto& group : equivalentDomainGroups()) {
        if (std::find(group.begin(), group.end(), domain) == group.end()) continue;
        for (std::string_view other : group)
            if (other != domain) out.push_back(local + "@" + std::string(other));
    }
    return out;
}

} // namespace tessel::mail
