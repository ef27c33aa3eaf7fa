/*
 * Answers display name queries from a bounded least-recently-used cache and asks the address book
 * on a miss. A list holds the names in order of use and a map points into it by key, so both must
 * change together under the mutex. The observer registered in the constructor clears both when the
 * address book changes.
 */
#include "mail/app/conversation/mf_caching_contact_store.h"

#include <algorithm>
#include <cctype>

#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

namespace {

std::string lowered(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for the negative values
    // that non-ASCII bytes can have as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::shared_ptr<MFCachingContactStore> MFCachingContactStore::init() {
    return std::make_shared<MFCachingContactStore>(
        std::make_shared<contacts::CNContactStore>(cardfile::CrdCardfileCreateWithOptions(0)));
}

MFCachingContactStore::MFCachingContactStore(std::shared_ptr<contacts::CNContactStore> store) : cnStore_(std::move(store)) {
    // The store (and so its observers) lives no longer than this object.
    if (cnStore_) observerToken_ = cnStore_->addChangeObserver([this] { _invalidateDisplayNameCache(); });
}

MFCachingContactStore::~MFCachingContactStore() {
    // The observer captures a raw this, so it has to be removed before the object goes. Token 0
    // means none was registered.
    if (cnStore_ && observerToken_) cnStore_->removeChangeObserver(observerToken_);
}

std::optional<std::string> MFCachingContactStore::displayNameForEmailAddressAbbreviated(
    const std::optional<std::string>& address, bool abbreviated) {
    if (!address) return std::nullopt;
    // The prefix keeps the two forms of a name apart: ANN is stored as full:ann or short:ann.
    const std::string key = (abbreviated ? "short:" : "full:") + lowered(*address);
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end()) {
            // Splicing moves the node without invalidating iterators, so the map entry stays
            // valid.
            order_.splice(order_.begin(), order_, it->second);
            return it->second->second;
        }
    }
    auto name = _fetchDisplayNameForEmailAddressAbbreviated(*address, abbreviated);
    std::lock_guard lock(mutex_);
    // The lookup ran without the lock, so another thread may have added the key meanwhile; a
    // second node for it would put list and map out of step.
    if (entries_.count(key)) return name;
    order_.emplace_front(key, name);
    entries_[key] = order_.begin();
    // The 101st entry pushes out the one unused for longest. Its map entry goes first, since the
    // key is read from the list node.
    while (order_.size() > kCacheLimit) {
        entries_.erase(order_.back().first);
        order_.pop_back();
    }
    return name;
}

std::string MFCachingContactStore::_fetchDisplayNameForEmailAddressAbbreviated(const std::string& address,
                                                                              bool abbreviated) const {
    const int64_t style = abbreviated ? contacts::CNContactFormatterStyleShortName
                                      : contacts::CNContactFormatterStyleFullName;
    std::string name;
    if (cnStore_) {
        const auto bare = mail::mf_uncommentedAddress(address);
        if (auto contact = cnStore_->contactForEmailAddress(bare ? *bare : address))
            name = contacts::CNContactFormatterStringFromContact(*contact, style);
    }
    if (name.empty()) name = mf_addressComment(address);
    // When the fallback only gives the input back, the name is reduced to the bare address if one
    // can be extracted.
    if (name == address) {
        if (auto bare = mail::mf_uncommentedAddress(address)) name = *bare;
    }
    return name;
}

size_t MFCachingContactStore::cachedCount() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

void MFCachingContactStore::_invalidateDisplayNameCache() {
    std::lock_guard lock(mutex_);
    order_.clear();
    entries_.clear();
}

} // namespace tessel::quillon
