// WBActiveRequest: the record of one request a client (or another device)
// asked for that has not been answered yet. Results, cancels and progress
// find it by its UUID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/values.h"

namespace tessel::brisance {

class WBActiveRequest final : public gnd::GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static const gnd::GndCodingClass& secureCodingClass();
    static prim::Ref<WBActiveRequest> make();

    int64_t type() const { return type_; }
    void setType(int64_t t) { type_ = t; }
    const prim::Ref<prim::UUID>& uuid() const { return uuid_; }
    void setUUID(const prim::Ref<prim::UUID>& u);
    const std::optional<std::string>& peerID() const { return peerID_; }
    void setPeerID(std::optional<std::string> id) { peerID_ = std::move(id); }
    const std::optional<std::string>& sourcePeerID() const { return sourcePeerID_; }
    void setSourcePeerID(std::optional<std::string> id) { sourcePeerID_ = std::move(id); }
    const std::optional<std::string>& destinationPeerID() const { return destinationPeerID_; }
    void setDestinationPeerID(std::optional<std::string> id) { destinationPeerID_ = std::move(id); }
    // Seconds since the reference date.
    double timestamp() const { return timestamp_; }
    void setTimestamp(double t) { timestamp_ = t; }

    // The copy carries uuid, peerID, type and timestamp only.
    prim::Ref<WBActiveRequest> copy() const;

    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static prim::Ref<prim::Value> initWithCoder(const prim::Dictionary& coder);
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    prim::Ref<prim::Value> deepCopy() const override { return copy(); }

private:
    WBActiveRequest() = default;
    int64_t type_ = 0;
    prim::Ref<prim::UUID> uuid_;
    std::optional<std::string> peerID_;
    std::optional<std::string> sourcePeerID_;
    std::optional<std::string> destinationPeerID_;
    double timestamp_ = 0;
};

using WBActiveRequestRef = prim::Ref<WBActiveRequest>;

} // namespace tessel::brisance
