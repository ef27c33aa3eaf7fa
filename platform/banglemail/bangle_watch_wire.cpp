#include "platform/banglemail/bangle_watch_wire.h"

#include <cerrno>
#include <cmath>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/primlib/plist.h"

namespace tessel::banglemail::wire {

namespace {

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Field readers: an absent field leaves the default; a present one of
// another type fails the whole record.
struct Fields {
    const prim::Dictionary& d;
    bool ok = true;

    void string(const char* key, std::string& out) {
        if (!d.contains(key)) return;
        if (auto s = d.getString(key)) out = *s;
        else ok = false;
    }
    void optString(const char* key, std::optional<std::string>& out) {
        if (!d.contains(key)) return;
        if (auto s = d.getString(key)) out = *s;
        else ok = false;
    }
    void uint(const char* key, uint64_t& out) {
        if (!d.contains(key)) return;
        auto n = d.get<prim::Number>(key);
        auto v = n ? n->exactUInt64() : std::nullopt;
        if (v) out = *v;
        else ok = false;
    }
    void sint(const char* key, int64_t& out) {
        if (!d.contains(key)) return;
        if (auto v = d.getInt(key)) out = *v;
        else ok = false;
    }
    void optDate(const char* key, std::optional<double>& out) {
        if (!d.contains(key)) return;
        auto n = d.get<prim::Number>(key);
        if (n && std::isfinite(n->doubleValue())) out = n->doubleValue();
        else ok = false;
    }
    void boolean(const char* key, bool& out) {
        if (!d.contains(key)) return;
        if (auto b = d.getBool(key)) out = *b;
        else ok = false;
    }
    void strings(const char* key, std::vector<std::string>& out) {
        if (!d.contains(key)) return;
        if (auto v = decodeStrings(d.get(key).get())) out = std::move(*v);
        else ok = false;
    }
};

const prim::Dictionary* asDict(const prim::Value* value) { return dynamic_cast<const prim::Dictionary*>(value); }
const prim::Array* asArray(const prim::Value* value) { return dynamic_cast<const prim::Array*>(value); }

template <class T, class F> std::optional<std::vector<T>> decodeList(const prim::Value* value, F one) {
    auto a = asArray(value);
    if (!a) return std::nullopt;
    std::vector<T> out;
    out.reserve(a->size());
    for (size_t i = 0; i < a->size(); ++i) {
        auto item = one(a->at(i).get());
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
    }
    return out;
}

prim::Ref<prim::Dictionary> encodeAddress(const BGMKAddress& a) {
    auto d = prim::Dictionary::make();
    d->set("displayName", a.displayName);
    d->set("address", a.address);
    return d;
}

prim::Ref<prim::Array> encodeAddresses(const std::vector<BGMKAddress>& list) {
    auto a = prim::Array::make(list.size());
    for (const auto& x : list) a->append(encodeAddress(x));
    return a;
}

} // namespace

bool writeFrame(int fd, const prim::Dictionary& message) {
    auto bytes = prim::writePlist(message, prim::PlistFormat::Binary);
    if (!bytes.ok() || bytes.value().size() > kMaxFrameBytes) return false;
    const auto& b = bytes.value();
    const uint32_t n = static_cast<uint32_t>(b.size());
    uint8_t header[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n)};
    return writeAll(fd, header, 4) && writeAll(fd, b.data(), b.size());
}

std::optional<std::vector<uint8_t>> readFrame(int fd) {
    uint8_t header[4];
    if (!readAll(fd, header, 4)) return std::nullopt;
    const uint32_t n = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | header[3];
    if (n == 0 || n > kMaxFrameBytes) return std::nullopt;
    std::vector<uint8_t> payload(n);
    if (!readAll(fd, payload.data(), n)) return std::nullopt;
    return payload;
}

prim::Ref<prim::Dictionary> decodePayload(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxFrameBytes) return nullptr;
    auto value = prim::readPlist(bytes);
    if (!value.ok()) return nullptr;
    return prim::cast<prim::Dictionary>(value.value());
}

prim::Ref<prim::Dictionary> encodeMessage(const BGMKMessage& m) {
    auto d = prim::Dictionary::make();
    d->set("messageId", m.messageId);
    if (m.publisherBulletinId) d->set("publisherBulletinId", *m.publisherBulletinId);
    d->set("notificationMessageId", m.notificationMessageId);
    d->set("accountId", m.accountId);
    d->set("conversationId", m.conversationId);
    d->set("mailboxId", m.mailboxId);
    d->set("dateSent", m.dateSent);
    d->set("dateReceived", m.dateReceived);
    if (m.from) d->set("from", encodeAddress(*m.from));
    d->set("to", encodeAddresses(m.to));
    d->set("cc", encodeAddresses(m.cc));
    d->set("bcc", encodeAddresses(m.bcc));
    d->set("subject", m.subject);
    d->set("messageIdHeader", m.messageIdHeader);
    d->set("status", m.status);
    return d;
}

prim::Ref<prim::Dictionary> encodeMailbox(const BGMKMailbox& m) {
    auto d = prim::Dictionary::make();
    d->set("mailboxId", m.mailboxId);
    d->set("type", m.type);
    d->set("url", m.url);
    d->set("accountId", m.accountId);
    if (m.accountLocalId) d->set("accountLocalId", *m.accountLocalId);
    d->set("customName", m.customName);
    d->set("filterType", m.filterType);
    d->set("syncEnabled", m.syncEnabled);
    return d;
}

prim::Ref<prim::Dictionary> encodeAccount(const BGMKAccount& a) {
    auto d = prim::Dictionary::make();
    d->set("accountId", a.accountId);
    d->set("localId", a.localId);
    if (a.parentAccountIdentifier) d->set("parentAccountIdentifier", *a.parentAccountIdentifier);
    d->set("displayName", a.displayName);
    d->set("archiveEnabled", a.archiveEnabled);
    d->set("emailAddresses", encodeStrings(a.emailAddresses));
    d->set("username", a.username);
    d->set("defaultEmailAddress", a.defaultEmailAddress);
    d->set("mailboxes", encodeMailboxes(a.mailboxes));
    return d;
}

prim::Ref<prim::Array> encodeMessages(const std::vector<BGMKMessage>& messages) {
    auto a = prim::Array::make(messages.size());
    for (const auto& m : messages) a->append(encodeMessage(m));
    return a;
}

prim::Ref<prim::Array> encodeMailboxes(const std::vector<BGMKMailbox>& mailboxes) {
    auto a = prim::Array::make(mailboxes.size());
    for (const auto& m : mailboxes) a->append(encodeMailbox(m));
    return a;
}

prim::Ref<prim::Array> encodeStrings(const std::vector<std::string>& strings) {
    auto a = prim::Array::make(strings.size());
    for (const auto& s : strings) a->append(s);
    return a;
}

prim::Ref<prim::Dictionary> encodeMessagesContext(const BGMKMessagesContext& c) {
    auto d = prim::Dictionary::make();
    if (c.beforeDate) d->set("beforeDate", *c.beforeDate);
    d->set("count", c.count);
    if (c.conversationId) d->set("conversationId", *c.conversationId);
    d->set("mailboxes", encodeMailboxes(c.mailboxes));
    d->set("contextId", c.contextId);
    d->set("hasProtectedMessages", c.hasProtectedMessages);
    return d;
}

prim::Ref<prim::Dictionary> encodeMessageContent(const BGMKMessageContent& c) {
    auto d = prim::Dictionary::make();
    d->set("messageId", c.messageId);
    d->set("mainAlternativeValid", c.mainAlternativeValid);
    if (c.hasTextData) d->set("hasTextData", *c.hasTextData);
    if (c.textData) d->set("textData", prim::Data::make(*c.textData));
    if (c.attachments) {
        auto list = prim::Array::make(c.attachments->size());
        for (const auto& a : *c.attachments) {
            auto x = prim::Dictionary::make();
            x->set("isImageAttachment", a.isImageAttachment);
            x->set("contentId", a.contentId);
            x->set("fileName", a.fileName);
            x->set("fileSize", a.fileSize);
            if (a.mimePartNumber) x->set("mimePartNumber", *a.mimePartNumber);
            x->set("type", a.type);
            if (a.renderOnClient) x->set("renderOnClient", *a.renderOnClient);
            list->append(x);
        }
        d->set("attachments", list);
    }
    d->set("partiallyLoaded", c.partiallyLoaded);
    if (c.originalContentSize) d->set("originalContentSize", *c.originalContentSize);
    if (c.htmlContentData) d->set("htmlContentData", prim::Data::make(*c.htmlContentData));
    return d;
}

std::optional<std::vector<std::string>> decodeStrings(const prim::Value* value) {
    return decodeList<std::string>(value, [](const prim::Value* v) -> std::optional<std::string> {
        auto s = dynamic_cast<const prim::String*>(v);
        if (!s) return std::nullopt;
        return s->value();
    });
}

std::optional<BGMKMailbox> decodeMailbox(const prim::Value* value) {
    auto d = asDict(value);
    if (!d || !d->getString("mailboxId")) return std::nullopt;
    BGMKMailbox m;
    Fields f{*d};
    f.string("mailboxId", m.mailboxId);
    f.uint("type", m.type);
    f.string("url", m.url);
    f.string("accountId", m.accountId);
    f.optString("accountLocalId", m.accountLocalId);
    f.string("customName", m.customName);
    f.uint("filterType", m.filterType);
    f.boolean("syncEnabled", m.syncEnabled);
    if (!f.ok) return std::nullopt;
    return m;
}

std::optional<std::vector<BGMKMailbox>> decodeMailboxes(const prim::Value* value) {
    return decodeList<BGMKMailbox>(value, decodeMailbox);
}

std::optional<BGMKAccount> decodeAccount(const prim::Value* value) {
    auto d = asDict(value);
    if (!d || !d->getString("accountId")) return std::nullopt;
    BGMKAccount a;
    Fields f{*d};
    f.string("accountId", a.accountId);
    f.string("localId", a.localId);
    f.optString("parentAccountIdentifier", a.parentAccountIdentifier);
    f.string("displayName", a.displayName);
    f.boolean("archiveEnabled", a.archiveEnabled);
    f.strings("emailAddresses", a.emailAddresses);
    f.string("username", a.username);
    f.string("defaultEmailAddress", a.defaultEmailAddress);
    if (d->contains("mailboxes")) {
        auto boxes = decodeMailboxes(d->get("mailboxes").get());
        if (!boxes) return std::nullopt;
        a.mailboxes = std::move(*boxes);
    }
    if (!f.ok) return std::nullopt;
    return a;
}

std::optional<BGMKMessagesContext> decodeMessagesContext(const prim::Value* value) {
    auto d = asDict(value);
    if (!d) return std::nullopt;
    BGMKMessagesContext c;
    Fields f{*d};
    f.optDate("beforeDate", c.beforeDate);
    f.uint("count", c.count);
    f.optString("conversationId", c.conversationId);
    f.sint("contextId", c.contextId);
    if (d->contains("mailboxes")) {
        auto boxes = decodeMailboxes(d->get("mailboxes").get());
        if (!boxes) return std::nullopt;
        c.mailboxes = std::move(*boxes);
    }
    if (!f.ok) return std::nullopt;
    return c;
}

std::optional<BGMKComposedMessage> decodeComposedMessage(const prim::Value* value) {
    auto d = asDict(value);
    if (!d || !d->getString("composedMessageId")) return std::nullopt;
    BGMKComposedMessage m;
    Fields f{*d};
    f.string("composedMessageId", m.composedMessageId);
    f.sint("sendingType", m.sendingType);
    f.string("referenceMessageId", m.referenceMessageId);
    f.strings("to", m.to);
    f.strings("cc", m.cc);
    f.string("subject", m.subject);
    f.string("body", m.body);
    f.boolean("includeAttachments", m.includeAttachments);
    if (!f.ok) return std::nullopt;
    return m;
}

std::optional<BGMKMailboxSelection> decodeMailboxSelection(const prim::Value* value) {
    auto d = asDict(value);
    if (!d) return std::nullopt;
    auto accounts = decodeList<BGMKAccount>(d->get("accounts").get(), decodeAccount);
    if (!accounts) return std::nullopt;
    return BGMKMailboxSelection::initWithAccounts(std::move(*accounts));
}

std::optional<std::vector<BGMKWatchAccount>> decodeWatchAccounts(const prim::Value* value) {
    return decodeList<BGMKWatchAccount>(value, [](const prim::Value* v) -> std::optional<BGMKWatchAccount> {
        auto d = asDict(v);
        if (!d || !d->getString("localId")) return std::nullopt;
        BGMKWatchAccount a;
        Fields f{*d};
        f.string("localId", a.localId);
        f.uint("standaloneState", a.standaloneState);
        if (!f.ok) return std::nullopt;
        return a;
    });
}

std::optional<std::map<std::string, uint64_t>> decodeStatusUpdates(const prim::Value* value) {
    auto d = asDict(value);
    if (!d) return std::nullopt;
    std::map<std::string, uint64_t> out;
    for (const auto& key : d->keys()) {
        auto k = prim::cast<prim::String>(key);
        auto n = prim::cast<prim::Number>(d->get(*key));
        auto v = n ? n->exactUInt64() : std::nullopt;
        if (!k || !v) return std::nullopt;
        out[k->value()] = *v;
    }
    return out;
}

} // namespace tessel::banglemail::wire
