// Results generators: records of plain values, keyed by the mail services'
// result keys, that the application's services hand to other processes. A
// client names the keys it wants and gets exactly those it can be given.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* PDMailboxResultsKeyDisplayName = "PDMailboxResultsKeyDisplayName";
inline constexpr const char* PDMailboxResultsRelativePath = "PDMailboxResultsRelativePath";
inline constexpr const char* PDMailboxResultsKeyType = "PDMailboxResultsKeyType";
inline constexpr const char* PDMailboxResultsKeyLevel = "PDMailboxResultsKeyLevel";
inline constexpr const char* PDMailboxResultsKeyPushState = "PDMailboxResultsKeyPushState";

// The services' base generator: the ordered keys given at creation and the
// record built from them. For each key in order the subclass's producer is
// asked; keys without a producer and null values are left out.
class MFResultsGenerator {
public:
    using Producer = std::function<prim::Ref<prim::Value>(const std::string& key)>;

    explicit MFResultsGenerator(std::vector<std::string> keys) : keys_(std::move(keys)) {}
    virtual ~MFResultsGenerator() = default;

    const std::vector<std::string>& keys() const { return keys_; }
    // The record of every key that has a value.
    prim::Ref<prim::Dictionary> results();
    // The keys of results(), in the order they were asked.
    std::vector<std::string> resultKeys();
    // One value; null when the key has no producer or no value.
    prim::Ref<prim::Value> valueForKey(const std::string& key);

protected:
    // The producer of `key`, or none.
    virtual Producer selectorForKey(const std::string& key) = 0;

private:
    std::vector<std::string> keys_;
};

// One record per mailbox, for the mailbox listing service.
class MFMailboxResultsGenerator : public MFResultsGenerator {
public:
    // `pushedMailboxUids`: the account's mailboxes with push on (may be empty).
    MFMailboxResultsGenerator(std::vector<std::string> keys, mail::MFMailboxUidRef mailboxUid,
                              std::vector<mail::MFMailboxUidRef> pushedMailboxUids = {});

    // Nesting level: 0 for a top-level mailbox, one more per enclosing one.
    static int64_t levelOfMailbox(const mail::MFMailboxUid& mailbox);

protected:
    Producer selectorForKey(const std::string& key) override;

private:
    prim::Ref<prim::Value> _displayName(const std::string& key);
    prim::Ref<prim::Value> _relativePath(const std::string& key);
    prim::Ref<prim::Value> _type(const std::string& key);
    prim::Ref<prim::Value> _level(const std::string& key);
    prim::Ref<prim::Value> _pushState(const std::string& key);

    mail::MFMailboxUidRef mailboxUid_;
    std::set<uint32_t> pushedMailboxIDs_;
};

} // namespace tessel::quillon
