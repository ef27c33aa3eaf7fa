// Messages that do not come from the message library: a source over a
// fixed list of messages, and a mailbox named "Static" whose messages are
// described in a property-list file, with its store, which serves one
// sample body and header block (the bundle's "testBody.txt" and
// "testHeaders.txt") for every message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mail/app/model/generic_source.h"

namespace tessel::quillon {

class StaticSource : public GenericSource {
public:
    static std::shared_ptr<StaticSource> initWithMessages(std::vector<mail::MFMailMessageRef> messages);
    std::string className() const override { return "StaticSource"; }

    const std::vector<mail::MFMailMessageRef>& messages() const { return messages_; }
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override { return {}; }
    uint64_t messageCount() override { return messages_.size(); }
    uint64_t allMessageCount() override { return messages_.size(); }
    // The criterion is ignored: every message, in list order.
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion*) override;
    // The first message whose uid is the info's; none when none is.
    mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) override;
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info, bool) override {
        return cachedMessageForMessageInfo(info);
    }
    mail::MFMailMessageRef oldestKnownMessage() override { return messages_.empty() ? nullptr : messages_.back(); }

private:
    std::vector<mail::MFMailMessageRef> messages_;
};

class StaticStore;

// Not a library mailbox: identifier 0, no account, path "Static".
class StaticMailbox : public mail::MFMailboxUid, public std::enable_shared_from_this<StaticMailbox> {
public:
    static std::shared_ptr<StaticMailbox> initWithMessagePlistAtPath(std::filesystem::path plistPath);
    const std::filesystem::path& plistPath() const { return plistPath_; }
    std::string displayName() const { return "Static"; }
    std::string name() const { return "Static"; }
    uint64_t unreadCount() const { return 1; }
    // A new store on every call.
    std::shared_ptr<StaticStore> store();

    explicit StaticMailbox(std::filesystem::path plistPath)
        : mail::MFMailboxUid(0, "", "Static", 0), plistPath_(std::move(plistPath)) {}

private:
    std::filesystem::path plistPath_;
};

// One entry of a static mailbox file, as read: all text, every field
// optional. None when the entry is not a dictionary.
struct StaticMessageEntry {
    std::string sender, subject, to, dateReceived, body;
};
// The entries of a static mailbox file; none when the bytes are not a
// property-list array. Entries that are not dictionaries, and values that
// are not text or are too long, are skipped one by one (and logged).
std::optional<std::vector<StaticMessageEntry>> StaticReadMessageEntries(std::span<const uint8_t> bytes);
// "MM/dd/yy HH:mm:ss" in local time as seconds since 1970; 0 when it does
// not parse.
int64_t StaticParseDateReceived(const std::string& text);

// Largest static mailbox file read, and longest value of an entry.
inline constexpr size_t kStaticMailboxMaxFileSize = 16 * 1024 * 1024;
inline constexpr size_t kStaticMessageMaxValueLength = 64 * 1024;

class StaticStore : public std::enable_shared_from_this<StaticStore> {
public:
    // Reads the mailbox's file; `readOnly` is not used (nothing is written).
    // A file that is missing gives no messages; one that cannot be read as
    // a property list is set aside as "<file>.corrupt" and gives none.
    static std::shared_ptr<StaticStore> initWithMailboxUidReadOnly(const std::shared_ptr<StaticMailbox>& mailbox,
                                                                   bool readOnly);

    const std::shared_ptr<StaticMailbox>& mailbox() const { return mailbox_; }
    const std::vector<mail::MFMailMessageRef>& messages() const { return messages_; }
    void openAsynchronously() {}
    int64_t fetchSynchronously() { return 0; }
    int64_t fetchMobileSynchronously(uint64_t) { return 0; }
    uint64_t nonDeletedCount() const { return messages_.size(); }
    bool bodyFetchRequiresNetworkActivity() const { return false; }

    // Option: the range counts from the end of the list (newest first).
    static constexpr uint32_t kRangeFromEnd = 0x40;
    // The messages of [location, location + length) that exist; none when
    // no position does. `generation` is set to 0.
    std::optional<std::vector<mail::MFMailMessageRef>> copyOfMessagesInRangeOptionsGeneration(uint64_t location,
                                                                                              uint64_t length,
                                                                                              uint32_t options,
                                                                                              uint64_t* generation) const;

    // The sample header block and body, for any message; none once gone.
    std::optional<std::vector<uint8_t>> _fetchHeaderDataForMessageDownloadIfNecessary(const mail::MFMailMessage&,
                                                                                     bool) const {
        return headers_;
    }
    // The header out-value is left as it is.
    std::optional<std::vector<uint8_t>> _fetchBodyDataForMessageAndHeaderDataIfReadilyAvailableDownloadIfNecessary(
        const mail::MFMailMessage&, std::optional<std::vector<uint8_t>>*, bool) const {
        return body_;
    }
    std::optional<std::vector<uint8_t>> bodyDataForMessage(const mail::MFMailMessage& message) const {
        return _fetchBodyDataForMessageAndHeaderDataIfReadilyAvailableDownloadIfNecessary(message, nullptr, false);
    }
    // Later body requests answer none.
    void deleteBodyDataForMessage(const mail::MFMailMessage&) { body_.reset(); }

private:
    explicit StaticStore(std::shared_ptr<StaticMailbox> mailbox) : mailbox_(std::move(mailbox)) {}
    void load();

    std::shared_ptr<StaticMailbox> mailbox_;
    std::vector<mail::MFMailMessageRef> messages_;
    std::optional<std::vector<uint8_t>> body_;
    std::optional<std::vector<uint8_t>> headers_;
};
using StaticStoreRef = std::shared_ptr<StaticStore>;

} // namespace tessel::quillon
