/*
 * Turns a property-list file of message descriptions into messages held in memory, and answers
 * range requests over them. A mailbox hands itself to a new store, whose factory runs load() once
 * the store is under shared ownership; load() checks the file, parses it into entries and builds
 * one message from each entry's header fields. A file that fails the size check or the parse is
 * renamed. StaticSource stands apart from this path: it wraps a list its caller passes in and
 * finds messages by uid.
 */
#include "mail/app/model/static_source.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"

namespace tessel::quillon {

namespace {

const log::Logger& staticLog() {
    static const log::Logger logger("com.corvex.mail", "StaticStore");
    return logger;
}

// A message of a static mailbox: its uid is its place in the file (from
// 1), so a source can find it again from its info.
class StaticMessage final : public mail::MFMailMessage {
public:
    // The back reference is weak because the store owns its messages through messages_; a shared
    // one would form a cycle and neither would be freed.
    StaticMessage(uint32_t uid, std::weak_ptr<StaticStore> store) : uid_(uid), store_(std::move(store)) {}
    mail::MFMessageInfoRef copyMessageInfo() const override {
        auto info = mail::MFMailMessage::copyMessageInfo();
        info->setUid(uid_, false);
        return info;
    }
    // Null once the store has been destroyed, so callers must check.
    std::shared_ptr<StaticStore> store() const { return store_.lock(); }

private:
    uint32_t uid_;
    std::weak_ptr<StaticStore> store_;
};

// Header values go into a header block: no line breaks may reach it.
std::string oneLine(std::string s) {
    // Each such character becomes one space, so "Hi\r\nBcc: x" turns into "Hi  Bcc: x" and stays a
    // single header value.
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return s;
}

// None means the resource is not in the bundle or cannot be opened; an empty file gives an empty
// vector instead.
std::optional<std::vector<uint8_t>> readResource(const std::string& name) {
    auto path = gnd::GndBundle::mainBundle().pathForResource(name, "txt");
    if (path.empty()) {
        staticLog().error("no sample resource %{public}s.txt", name);
        return std::nullopt;
    }
    std::ifstream in(path, std::fstream::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// ---- StaticSource ----

std::shared_ptr<StaticSource> StaticSource::initWithMessages(std::vector<mail::MFMailMessageRef> messages) {
    auto source = std::make_shared<StaticSource>();
    // The other methods dereference the elements unchecked, so nulls are dropped here and do not
    // count in messageCount().
    std::erase(messages, nullptr);
    source->messages_ = std::move(messages);
    return source;
}

std::vector<mail::MFMessageInfoRef> StaticSource::copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion*) {
    std::vector<mail::MFMessageInfoRef> infos;
    infos.reserve(messages_.size());
    for (const auto& m : messages_) infos.push_back(m->copyMessageInfo());
    return infos;
}

mail::MFMailMessageRef StaticSource::cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) {
    if (!info) return nullptr;
    for (const auto& m : messages_)
        if (m->copyMessageInfo()->uid() == info->uid()) return m;
    return nullptr;
}

// ---- StaticMailbox ----

std::shared_ptr<StaticMailbox> StaticMailbox::initWithMessagePlistAtPath(std::filesystem::path plistPath) {
    return std::make_shared<StaticMailbox>(std::move(plistPath));
}

std::shared_ptr<StaticStore> StaticMailbox::store() {
    // shared_from_this() needs a mailbox already owned by a shared_ptr, as
    // initWithMessagePlistAtPath arranges; otherwise it throws std::bad_weak_ptr.
    return StaticStore::initWithMailboxUidReadOnly(shared_from_this(), false);
}

// ---- The file ----

int64_t StaticParseDateReceived(const std::string& text) {
    std::tm tm{};
    // A negative value makes mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    const char* end = strptime(text.c_str(), "%m/%d/%y %H:%M:%S", &tm);
    // Trailing text counts as a failure: "03/05/24 10:00:00 PM" stops at the space before "PM" and
    // gives 0.
    if (!end || *end != '\0') return 0;
    std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

std::optional<std::vector<StaticMessageEntry>> StaticReadMessageEntries(std::span<const uint8_t> bytes) {
    auto read = prim::readPlist(bytes);
    if (!read.ok()) return std::nullopt;
    auto array = prim::cast<prim::Array>(*read);
    if (!array) return std::nullopt;
    std::vector<StaticMessageEntry> entries;
    size_t index = 0;
    for (const auto& item : *array) {
        // Counted before the checks, so logged positions start at 1 and include skipped items.
        ++index;
        auto dict = prim::cast<prim::Dictionary>(item);
        if (!dict) {
            staticLog().error("static mailbox entry %lu is not a dictionary; skipped", static_cast<unsigned long>(index));
            continue;
        }
        StaticMessageEntry e;
        // An absent key is silent and a bad value is logged; both leave the field empty while the
        // entry itself is kept.
        auto field = [&](const char* key, std::string* out) {
            auto value = dict->get(key);
            if (!value) return;
            auto s = prim::cast<prim::String>(value);
            if (!s || s->value().size() > kStaticMessageMaxValueLength) {
                staticLog().error("static mailbox entry %lu: \"%{public}s\" is not usable text; left out",
                                  static_cast<unsigned long>(index), key);
                return;
            }
            *out = s->value();
        };
        field("sender", &e.sender);
        field("subject", &e.subject);
        field("to", &e.to);
        field("dateReceived", &e.dateReceived);
        field("body", &e.body);
        entries.push_back(std::move(e));
    }
    return entries;
}

// ---- StaticStore ----

std::shared_ptr<StaticStore> StaticStore::initWithMailboxUidReadOnly(const std::shared_ptr<StaticMailbox>& mailbox,
                                                                     bool) {
    // load() runs after construction because weak_from_this() gives an empty pointer until a
    // shared_ptr owns the store. It also dereferences mailbox_, so a null mailbox skips it.
    auto store = std::shared_ptr<StaticStore>(new StaticStore(mailbox));
    if (mailbox) store->load();
    return store;
}

void StaticStore::load() {
    const auto& path = mailbox_->plistPath();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    auto size = std::filesystem::file_size(path, ec);
    // Stays unset when the size cannot be read, is over the limit, or the parse fails; all three
    // lead to the rename below.
    std::optional<std::vector<StaticMessageEntry>> entries;
    if (!ec && size <= kStaticMailboxMaxFileSize) {
        std::ifstream in(path, std::fstream::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that yields no bytes counts as an empty mailbox and keeps its name.
        if (bytes.empty()) return;
        entries = StaticReadMessageEntries(bytes);
    }
    if (!entries) {
        // Kept for a look rather than read again and again.
        auto aside = path;
        // Appends to the whole name: "a.plist" becomes "a.plist.corrupt". Once renamed, the next
        // load finds no regular file at the path and stops at its first check.
        aside += ".corrupt";
        std::filesystem::rename(path, aside, ec);
        staticLog().error("the static mailbox file cannot be read; set aside as %{public}s", aside.filename().string());
        return;
    }
    if (entries->empty()) return;
    body_ = readResource("testBody");
    headers_ = readResource("testHeaders");
    uint32_t uid = 0;
    for (const auto& e : *entries) {
        // Uids count the entries that were kept: if the second of three items is not a dictionary,
        // the third gets uid 2.
        auto message = std::make_shared<StaticMessage>(++uid, weak_from_this());
        std::string head = "From: " + oneLine(e.sender) + "\r\nTo: " + oneLine(e.to) + "\r\nSubject: " +
                           oneLine(e.subject) + "\r\n\r\n";
        message->loadFromRFC822({head.begin(), head.end()}, false);
        // The header block built above has no Date line, so the received time is set separately.
        message->setDateReceived(StaticParseDateReceived(e.dateReceived));
        messages_.push_back(std::move(message));
    }
}

std::optional<std::vector<mail::MFMailMessageRef>>
StaticStore::copyOfMessagesInRangeOptionsGeneration(uint64_t location, uint64_t length, uint32_t options,
                                                    uint64_t* generation) const {
    if (generation) *generation = 0;
    const uint64_t count = messages_.size();
    if (location >= count || length == 0) return std::nullopt;
    // Clamping the length before adding keeps the sum from overflowing. With 5 messages, location
    // 3 and length 10, end is 3 + min(10, 2) = 5; counted from the end, positions 3 and 4 then
    // pick indexes 1 and 0.
    const uint64_t end = location + std::min(length, count - location);
    std::vector<mail::MFMailMessageRef> out;
    for (uint64_t i = location; i < end; ++i)
        out.push_back(messages_[(options & kRangeFromEnd) ? count - 1 - i : i]);
    return out;
}

} // namespace tessel::quillon
