/*
 * Builds, copies, archives and decodes the messages exchanged with peer devices. encodeWithCoder
 * and initWithCoder share one set of keys, and one class list limits both what setInfo accepts and
 * what a received message may contain. A new message gets a random UUID in make(), while copies
 * and decoded messages keep the one they came with. Equality, hash and description work on the
 * same fields.
 */
#include "wifi/diagd/engine/wb_peer_message.h"

#include "platform/foundation/gnd_keyed_archiver.h"
#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {

using prim::Ref;

namespace {

// These strings are part of the archive format. If one changes, a peer that uses the old string no
// longer finds that field and treats it as absent.
constexpr const char* kTypeKey = "_type";
constexpr const char* kUUIDKey = "_uuid";
constexpr const char* kResponseUUIDKey = "_responseUUID";
constexpr const char* kInfoKey = "_info";
constexpr const char* kWantsAckKey = "_wantsAck";
constexpr const char* kExpectsResponseKey = "_expectsResponse";
constexpr const char* kSourcePeerIDKey = "_sourcePeerID";
constexpr const char* kDestinationPeerIDKey = "_destinationPeerID";

// The list covers the message's own UUID and string fields as well as the info contents, so
// entries such as the UUID and string classes are needed even if no info uses them.
gnd::GndClassList messageMembers() {
    gnd::GndClassList out = WBPeerMessage::allowedInfoClasses();
    return out;
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

bool sameValue(const Ref<prim::Value>& a, const Ref<prim::Value>& b) { return prim::RefValueEqual()(a, b); }

// Five characters keep the description short, so two different messages can print alike; do not
// use this as an identity.
std::string shortUUID(const Ref<prim::UUID>& u) { return u ? u->string().substr(0, 5) : "(null)"; }

} // namespace

// The type is the index into the table, so the order of the names matters: 3 gives "Query Status".
// Negative values and values past the end, such as 16, give "? (16)" with the number kept.
std::string WBDescriptionForPeerMessageType(int64_t type) {
    static const char* const names[] = {"None",
                                        "Ack",
                                        "Heartbeat",
                                        "Query Status",
                                        "Run Diagnostics",
                                        "Cancel Diagnostics",
                                        "Notify Diagnostics",
                                        "Collect Logs",
                                        "Cancel Collect Logs",
                                        "Notify Collect Logs",
                                        "Run WiFi Sniffer",
                                        "Cancel WiFi Sniffer",
                                        "Query Debug Configuration",
                                        "Set Debug Configuration",
                                        "Run Perf",
                                        "Cancel Perf"};
    if (type >= 0 && type < static_cast<int64_t>(std::size(names))) return names[type];
    return "? (" + std::to_string(type) + ")";
}

prim::TypeID WBPeerMessage::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WBPeerMessage");
    return id;
}

const gnd::GndCodingClass& WBPeerMessage::secureCodingClass() {
    static const gnd::GndCodingClass c{"WBPeerMessage", &WBPeerMessage::initWithCoder, &messageMembers};
    return c;
}

// A type that is to travel in an info dictionary has to be listed here. This one list serves
// setInfo on the sending side and, through messageMembers, the decoding of whole messages.
const gnd::GndClassList& WBPeerMessage::allowedInfoClasses() {
    static const gnd::GndClassList classes{
        &gnd::GndUUIDClass(),
        &WBDebugConfiguration::modelClass().coding,
        &WBStatus::modelClass().coding,
        &gnd::GndErrorClass(),
        &gnd::GndArrayClass(),
        &WBDiagnosticsTestResult::modelClass().coding,
        &gnd::GndStringClass(),
        &gnd::GndNumberClass(),
        &WBLogItemReceipt::modelClass().coding,
        &WBLogItemRequest::modelClass().coding,
        &WBEvent::modelClass().coding,
        &WBWiFiChannel::modelClass().coding,
        &WBPerfConfiguration::modelClass().coding,
        &gnd::GndDictionaryClass(),
        &WBPeer::modelClass().coding,
        &WBDiagnosticsTestRequest::modelClass().coding,
        &gnd::GndURLClass(),
    };
    return classes;
}

Ref<WBPeerMessage> WBPeerMessage::make() {
    auto m = Ref<WBPeerMessage>::adopt(new WBPeerMessage());
    m->uuid_ = prim::UUID::random();
    return m;
}

// Stores the result of an archive round trip, not the dictionary passed in, so the message holds
// its own decoded copy, limited to the allowed classes. The old info is cleared first: if encoding
// or decoding fails, info is left null and no error is reported, so a caller who needs it must
// check.
void WBPeerMessage::setInfo(Ref<prim::Dictionary> info) {
    if (info == info_) return;
    info_ = nullptr;
    if (!info) return;
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*info);
    if (!bytes) return;
    const gnd::GndClassList classes = allowedInfoClasses();
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(classes, *bytes);
    if (!decoded) return;
    info_ = prim::cast<prim::Dictionary>(*decoded);
}

// Keeps the UUID, so the copy stands for the same message. Info goes through setInfo and is
// decoded afresh, so the two do not share a dictionary.
Ref<WBPeerMessage> WBPeerMessage::copy() const {
    auto m = Ref<WBPeerMessage>::adopt(new WBPeerMessage());
    m->type_ = type_;
    m->uuid_ = uuid_;
    m->responseUUID_ = responseUUID_;
    m->setInfo(info_);
    m->wantsAck_ = wantsAck_;
    m->expectsResponse_ = expectsResponse_;
    m->sourcePeerID_ = sourcePeerID_;
    m->destinationPeerID_ = destinationPeerID_;
    return m;
}

// Unset optional fields are left out, which the decoder reads as absent. The type and both flags
// are written even when they are zero or false.
void WBPeerMessage::encodeWithCoder(prim::Dictionary& coder) const {
    coder.set(kTypeKey, type_);
    if (uuid_) coder.set(kUUIDKey, uuid_);
    if (responseUUID_) coder.set(kResponseUUIDKey, responseUUID_);
    if (info_) coder.set(kInfoKey, info_);
    coder.set(kWantsAckKey, wantsAck_);
    coder.set(kExpectsResponseKey, expectsResponse_);
    if (sourcePeerID_) coder.set(kSourcePeerIDKey, *sourcePeerID_);
    if (destinationPeerID_) coder.set(kDestinationPeerIDKey, *destinationPeerID_);
}

Ref<prim::Value> WBPeerMessage::initWithCoder(const prim::Dictionary& coder) {
    // Decoding keeps the sender's UUID: no new one is made.
    auto m = Ref<WBPeerMessage>::adopt(new WBPeerMessage());
    // Has three outcomes: a missing key gives an optional holding a null Ref, which is accepted; a
    // value of the wrong type gives nullopt, which rejects the message; otherwise the value
    // itself. The check after the calls tests the outer optional only.
    auto typed = [&](const char* key, prim::TypeID type) -> std::optional<Ref<prim::Value>> {
        auto v = coder.get(key);
        if (!v) return Ref<prim::Value>();
        if (v->typeID() != type) return std::nullopt;
        return v;
    };
    auto uuid = typed(kUUIDKey, prim::UUID::staticTypeID());
    auto response = typed(kResponseUUIDKey, prim::UUID::staticTypeID());
    auto info = typed(kInfoKey, prim::Dictionary::staticTypeID());
    auto source = typed(kSourcePeerIDKey, prim::String::staticTypeID());
    auto destination = typed(kDestinationPeerIDKey, prim::String::staticTypeID());
    if (!uuid || !response || !info || !source || !destination) return nullptr;
    // A missing type leaves the member's initial value, but one that is present and not readable
    // as an integer rejects the message.
    if (coder.get(kTypeKey)) {
        auto type = coder.getInt(kTypeKey);
        if (!type) return nullptr;
        m->type_ = *type;
    }
    m->uuid_ = prim::cast<prim::UUID>(*uuid);
    m->responseUUID_ = prim::cast<prim::UUID>(*response);
    // Decoded under the info classes already (they are the message's members).
    m->info_ = prim::cast<prim::Dictionary>(*info);
    m->wantsAck_ = coder.getBool(kWantsAckKey).value_or(false);
    m->expectsResponse_ = coder.getBool(kExpectsResponseKey).value_or(false);
    // Tests the inner Ref, so an absent peer ID stays unset and does not become an empty string.
    if (*source) m->sourcePeerID_ = prim::cast<prim::String>(*source)->value();
    if (*destination) m->destinationPeerID_ = prim::cast<prim::String>(*destination)->value();
    return m;
}

prim::Result<std::vector<uint8_t>> WBPeerMessage::archivedData() const {
    return gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*this);
}

prim::Result<Ref<WBPeerMessage>> WBPeerMessage::unarchivedMessage(std::span<const uint8_t> bytes) {
    // Only a message is allowed as the root object; the classes inside it come from its coding
    // class.
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses({&secureCodingClass()}, bytes);
    if (!decoded) return decoded.error();
    auto m = prim::cast<WBPeerMessage>(*decoded);
    if (!m) return prim::makeError(gnd::kGndKeyedArchiverErrorDomain, gnd::kGndArchiveWrongRootClass, "not a peer message");
    return m;
}

std::string WBPeerMessage::description() const {
    std::string out;
    out += "UUID: " + shortUUID(uuid_) + "\n";
    out += "Response UUID: " + shortUUID(responseUUID_) + "\n";
    out += "Source: " + sourcePeerID_.value_or("(null)") + "\n";
    out += "Destination: " + destinationPeerID_.value_or("(null)") + "\n";
    out += "MessageType: " + WBDescriptionForPeerMessageType(type_) + "\n";
    out += "Info: " + (info_ ? info_->description() : std::string("(null)")) + "\n";
    out += std::string("Wants Ack: ") + (wantsAck_ ? "Yes" : "No") + "\n";
    out += std::string("Expects Response: ") + (expectsResponse_ ? "Yes" : "No") + "\n";
    return out;
}

bool WBPeerMessage::isEqual(const prim::Object& other) const {
    // The type check has to come first, as it is what makes the static_cast below valid.
    if (other.typeID() != staticTypeID()) return false;
    const auto& o = static_cast<const WBPeerMessage&>(other);
    return type_ == o.type_ && sameValue(uuid_, o.uuid_) && sameValue(responseUUID_, o.responseUUID_) &&
           sameValue(info_, o.info_) && wantsAck_ == o.wantsAck_ && expectsResponse_ == o.expectsResponse_ &&
           sameText(sourcePeerID_, o.sourcePeerID_) && sameText(destinationPeerID_, o.destinationPeerID_);
}

// Uses only fields that isEqual also compares, so equal messages hash alike. Without a UUID the
// hash is the type alone, and such messages of one type collide.
size_t WBPeerMessage::hash() const { return static_cast<size_t>(type_) ^ (uuid_ ? uuid_->hash() : 0); }

} // namespace tessel::brisance
