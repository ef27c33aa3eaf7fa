// WBPairlaneStatus: the peer-link part of a status snapshot; the driver records are byte blocks.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// A typed front over the base class's named properties: the getter and setter of a property must
// use the same string, and that string must be in the table of modelClass(). To add a property,
// add the table entry and both accessors together.
class WBPairlaneStatus final : public WBModelObject {
public:
    explicit WBPairlaneStatus(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    // Goes through modelClass(), so the type ID is available before any instance has been made.
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPairlaneStatus> make();

    std::optional<std::string> interfaceName() const { return text("interfaceName"); }
    void setInterfaceName(std::optional<std::string> v) { setText("interfaceName", std::move(v)); }
    // A plain bool cannot report that the power state was not recorded, so a caller who sees false
    // cannot tell from this accessor alone whether it was ever set.
    bool power() const { return boolean("power"); }
    void setPower(bool v) { setBoolean("power", v); }
    prim::Ref<prim::Array> ipv6Addresses() const { return array("ipv6Addresses"); }
    void setIpv6Addresses(prim::Ref<prim::Array> v) { setValue("ipv6Addresses", std::move(v)); }
    // This and the other Data properties hand over the block as it is. No size or layout is
    // checked here, so a reader must check the length before decoding fields from it.
    prim::Ref<prim::Data> pairlaneSyncEnabled() const { return data("pairlaneSyncEnabled"); }
    void setPairlaneSyncEnabled(prim::Ref<prim::Data> v) { setValue("pairlaneSyncEnabled", std::move(v)); }
    prim::Ref<prim::Data> pairlaneSyncState() const { return data("pairlaneSyncState"); }
    void setPairlaneSyncState(prim::Ref<prim::Data> v) { setValue("pairlaneSyncState", std::move(v)); }
    prim::Ref<prim::Data> pairlaneSyncChannelSequence() const { return data("pairlaneSyncChannelSequence"); }
    void setPairlaneSyncChannelSequence(prim::Ref<prim::Data> v) { setValue("pairlaneSyncChannelSequence", std::move(v)); }
    prim::Ref<prim::Data> pairlaneStrategy() const { return data("pairlaneStrategy"); }
    void setPairlaneStrategy(prim::Ref<prim::Data> v) { setValue("pairlaneStrategy", std::move(v)); }
    prim::Ref<prim::Data> pairlaneElectionParameters() const { return data("pairlaneElectionParameters"); }
    void setPairlaneElectionParameters(prim::Ref<prim::Data> v) { setValue("pairlaneElectionParameters", std::move(v)); }
    prim::Ref<prim::Data> pairlaneMasterChannel() const { return data("pairlaneMasterChannel"); }
    void setPairlaneMasterChannel(prim::Ref<prim::Data> v) { setValue("pairlaneMasterChannel", std::move(v)); }
    prim::Ref<prim::Data> pairlaneSecondaryMasterChannel() const { return data("pairlaneSecondaryMasterChannel"); }
    void setPairlaneSecondaryMasterChannel(prim::Ref<prim::Data> v) { setValue("pairlaneSecondaryMasterChannel", std::move(v)); }
    prim::Ref<prim::Data> pairlaneOpMode() const { return data("pairlaneOpMode"); }
    void setPairlaneOpMode(prim::Ref<prim::Data> v) { setValue("pairlaneOpMode", std::move(v)); }
    prim::Ref<prim::Data> pairlaneSyncParameters() const { return data("pairlaneSyncParameters"); }
    void setPairlaneSyncParameters(prim::Ref<prim::Data> v) { setValue("pairlaneSyncParameters", std::move(v)); }
    // Unlike power, this can be absent: no value and a stored 0 are different answers.
    std::optional<int64_t> flingDiscoverableMode() const { return integer("flingDiscoverableMode"); }
    void setFlingDiscoverableMode(std::optional<int64_t> v) { setInteger("flingDiscoverableMode", v); }
    // Declared as a Collection and returned as the general prim::Value, so the caller has to check
    // the concrete type before treating it as a particular container.
    prim::Ref<prim::Value> pairlanePeerDatabase() const { return value("pairlanePeerDatabase"); }
    void setPairlanePeerDatabase(prim::Ref<prim::Value> v) { setValue("pairlanePeerDatabase", std::move(v)); }
};

using WBPairlaneStatusRef = prim::Ref<WBPairlaneStatus>;

} // namespace tessel::brisance
