#include "mail/app/conversation/mf_caching_contact_store.h"

#include <algorithm>
#include <cctype>

#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

namespace {

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string unquoted(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            if (s[i] == '\\' && i + 2 < s.size()) ++i;
            out += s[i];
        }
        return out;
    }
    return s;
}

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::string mf_addressComment(const std::string& address) {
    const auto open = address.rfind('<');
    if (open != std::string::npos && address.find('>', open) != std::string::npos) {
        auto name = unquoted(trimmed(address.substr(0, open)));
        if (!name.empty()) return name;
        return address;
    }
    const auto paren = address.find('(');
    const auto close = address.rfind(')');
    if (paren != std::string::npos && close != std::string::npos && close > paren) {
        auto comment = trimmed(address.substr(paren + 1, close - paren - 1));
        if (!comment.empty()) return comment;
    }
    return address;
}

std::shared_ptr<MFCachingContactStore> MFCachingContactStore::init() {
    return std::make_shared<MFCachingContactStore>(
        std::make_shared<contacts::CNContactStore>(cardfile::CrdCardfileCreateWithOptions(0)));
}

MFCachingContactStore::MFCachingContactStore(std::shared_ptr<contacts::CNContactStore> store) : cnStore_(std::move(store)) {
    // The store (and so its observers) lives no longer than this object.
    if (cnStore_) observerToken_ = cnStore_->addChangeObserver([this] { _invalidateDisplayNameCache(); });
}

MFCachingContactStore::~MFCachingContactStore() {
    if (cnStore_ && observerToken_) cnStore_->removeChangeObserver(observerToken_);
}

std::optional<std::string> MFCachingContactStore::displayNameForEmailAddressAbbreviated(
    const std::optional<std::string>& address, bool abbreviated) {
    if (!address) return std::nullopt;
    const std::string key = (abbreviated ? "short:" : "full:") + lowered(*address);
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            return it->second->second;
        }
    }
    auto name = _fetchDisplayNameForEmailAddressAbbreviated(*address, abbreviated);
    std::lock_guard lock(mutex_);
    if (entries_.count(key)) return name;
    order_.emplace_front(key, name);
    entries_[key] = order_.begin();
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
