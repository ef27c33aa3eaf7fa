#include "mail/app/model/mf_results_generator.h"

#include <algorithm>

namespace tessel::quillon {

prim::Ref<prim::Value> MFResultsGenerator::valueForKey(const std::string& key) {
    auto producer = selectorForKey(key);
    if (!producer) return nullptr;
    return producer(key);
}

prim::Ref<prim::Dictionary> MFResultsGenerator::results() {
    auto record = prim::Dictionary::make();
    for (const auto& key : keys_)
        if (auto value = valueForKey(key)) record->set(key, value);
    return record;
}

std::vector<std::string> MFResultsGenerator::resultKeys() {
    std::vector<std::string> out;
    for (const auto& key : keys_)
        if (valueForKey(key) && std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    return out;
}

MFMailboxResultsGenerator::MFMailboxResultsGenerator(std::vector<std::string> keys, mail::MFMailboxUidRef mailboxUid,
                                                     std::vector<mail::MFMailboxUidRef> pushedMailboxUids)
    : MFResultsGenerator(std::move(keys)), mailboxUid_(std::move(mailboxUid)) {
    for (const auto& pushed : pushedMailboxUids)
        if (pushed) pushedMailboxIDs_.insert(pushed->mailboxID());
}

int64_t MFMailboxResultsGenerator::levelOfMailbox(const mail::MFMailboxUid& mailbox) {
    std::string path = mailbox.path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return static_cast<int64_t>(std::count(path.begin(), path.end(), '/'));
}

MFResultsGenerator::Producer MFMailboxResultsGenerator::selectorForKey(const std::string& key) {
    using Member = prim::Ref<prim::Value> (MFMailboxResultsGenerator::*)(const std::string&);
    static const std::map<std::string, Member> table = {
        {PDMailboxResultsKeyDisplayName, &MFMailboxResultsGenerator::_displayName},
        {PDMailboxResultsRelativePath, &MFMailboxResultsGenerator::_relativePath},
        {PDMailboxResultsKeyType, &MFMailboxResultsGenerator::_type},
        {PDMailboxResultsKeyLevel, &MFMailboxResultsGenerator::_level},
        {PDMailboxResultsKeyPushState, &MFMailboxResultsGenerator::_pushState},
    };
    auto it = table.find(key);
    if (it == table.end() || !mailboxUid_) return nullptr;
    return [this, member = it->second](const std::string& k) { return (this->*member)(k); };
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_displayName(const std::string&) {
    return prim::String::make(mailboxUid_->displayName());
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_relativePath(const std::string&) {
    return prim::String::make(mailboxUid_->path());
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_type(const std::string&) {
    return prim::Number::fromInt(mailboxUid_->type());
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_level(const std::string&) {
    return prim::Number::fromInt(levelOfMailbox(*mailboxUid_));
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_pushState(const std::string&) {
    return prim::Boolean::get(pushedMailboxIDs_.count(mailboxUid_->mailboxID()) > 0);
}

} // namespace tessel::quillon
