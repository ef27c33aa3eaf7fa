// WBPeerMessage: the unit two devices exchange. Its info is always a deep
// copy holding only objects of the classes a peer may send.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::brisance {

enum WBPeerMessageType : int64_t {
    kWBPeerMessageNone = 0,
    kWBPeerMessageAck = 1,
    kWBPeerMessageHeartbeat = 2,
    kWBPeerMessageQueryStatus = 3,
    kWBPeerMessageRunDiagnostics = 4,
    kWBPeerMessageCancelDiagnostics = 5,
    kWBPeerMessageNotifyDiagnostics = 6,
    kWBPeerMessageCollectLogs = 7,
    kWBPeerMessageCancelCollectLogs = 8,
    kWBPeerMessageNotifyCollectLogs = 9,
    kWBPeerMessageRunWiFiSniffer = 10,
    kWBPeerMessageCancelWiFiSniffer = 11,
    kWBPeerMessageQueryDebugConfiguration = 12,
    kWBPeerMessageSetDebugConfiguration = 13,
    kWBPeerMessageRunPerf = 14,
    kWBPeerMessageCancelPerf = 15,
};

// "Query Status" and the other names; "? (N)" for other values.
std::string WBDescriptionForPeerMessageType(int64_t type);

class WBPeerMessage final : public gnd::GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    // The classes an info dictionary may hold.
    static const gnd::GndClassList& allowedInfoClasses();

    // A new message with a random UUID.
    static prim::Ref<WBPeerMessage> make();

    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    const prim::Ref<prim::UUID>& uuid() const { return uuid_; }
    void setUUID(prim::Ref<prim::UUID> uuid) { uuid_ = std::move(uuid); }
    const prim::Ref<prim::UUID>& responseUUID() const { return responseUUID_; }
    void setResponseUUID(prim::Ref<prim::UUID> uuid) { responseUUID_ = std::move(uuid); }
    const prim::Ref<prim::Dictionary>& info() const { return info_; }
    // Setting the same dictionary again does nothing; otherwise info
    // becomes a copy made through a secure archive of it, or none when the
    // dictionary cannot be archived or holds a class a peer may not send.
    void setInfo(prim::Ref<prim::Dictionary> info);
    bool wantsAck() const { return wantsAck_; }
    void setWantsAck(bool v) { wantsAck_ = v; }
    bool expectsResponse() const { return expectsResponse_; }
    void setExpectsResponse(bool v) { expectsResponse_ = v; }
    const std::optional<std::string>& sourcePeerID() const { return sourcePeerID_; }
    void setSourcePeerID(std::optional<std::string> id) { sourcePeerID_ = std::move(id); }
    const std::optional<std::string>& destinationPeerID() const { return destinationPeerID_; }
    void setDestinationPeerID(std::optional<std::string> id) { destinationPeerID_ = std::move(id); }

    // A new message with every field of this one, info through setInfo.
    prim::Ref<WBPeerMessage> copy() const;

    void encodeWithCoder(prim::Dictionary& coder) const override;
    static prim::Ref<prim::Value> initWithCoder(const prim::Dictionary& coder);
    // The message as a secure archive, and back; a malformed archive is an error.
    prim::Result<std::vector<uint8_t>> archivedData() const;
    static prim::Result<prim::Ref<WBPeerMessage>> unarchivedMessage(std::span<const uint8_t> bytes);

    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    prim::Ref<prim::Value> deepCopy() const override { return copy(); }

private:
    WBPeerMessage() = default;
    int64_t type_ = kWBPeerMessageNone;
    prim::Ref<prim::UUID> uuid_;
    prim::Ref<prim::UUID> responseUUID_;
    prim::Ref<prim::Dictionary> info_;
    bool wantsAck_ = false;
    bool expectsResponse_ = false;
    std::optional<std::string> sourcePeerID_;
    std::optional<std::string> destinationPeerID_;
};

using WBPeerMessageRef = prim::Ref<WBPeerMessage>;

} // namespace tessel::brisance
