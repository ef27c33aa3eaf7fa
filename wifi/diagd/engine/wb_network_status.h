// WBNetworkStatus: the network part of a status snapshot; `isCorvexReachable` holds reachability flags.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Adds no data members of its own: each accessor passes a property name to the base class, and the
// names are those in the table modelClass() builds. A misspelled name still compiles, so check new
// accessors against that table.
class WBNetworkStatus final : public WBModelObject {
public:
    // make() passes modelClass() here. A record of another class would not declare the names the
    // accessors use.
    explicit WBNetworkStatus(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    // Reading the type from the class record keeps the two from differing. A first call here also
    // builds the record.
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBNetworkStatus> make();

    // The optional keeps a missing name apart from an empty string, so callers should test for a
    // value before using it.
    std::optional<std::string> primaryIPv4InterfaceName() const { return text("primaryIPv4InterfaceName"); }
    void setPrimaryIPv4InterfaceName(std::optional<std::string> v) { setText("primaryIPv4InterfaceName", std::move(v)); }
    std::optional<std::string> primaryIPv4ServiceName() const { return text("primaryIPv4ServiceName"); }
    void setPrimaryIPv4ServiceName(std::optional<std::string> v) { setText("primaryIPv4ServiceName", std::move(v)); }
    std::optional<std::string> primaryIPv4ServiceID() const { return text("primaryIPv4ServiceID"); }
    void setPrimaryIPv4ServiceID(std::optional<std::string> v) { setText("primaryIPv4ServiceID", std::move(v)); }
    std::optional<std::string> primaryIPv6InterfaceName() const { return text("primaryIPv6InterfaceName"); }
    void setPrimaryIPv6InterfaceName(std::optional<std::string> v) { setText("primaryIPv6InterfaceName", std::move(v)); }
    std::optional<std::string> primaryIPv6ServiceName() const { return text("primaryIPv6ServiceName"); }
    void setPrimaryIPv6ServiceName(std::optional<std::string> v) { setText("primaryIPv6ServiceName", std::move(v)); }
    std::optional<std::string> primaryIPv6ServiceID() const { return text("primaryIPv6ServiceID"); }
    void setPrimaryIPv6ServiceID(std::optional<std::string> v) { setText("primaryIPv6ServiceID", std::move(v)); }
    prim::Ref<prim::Array> primaryIPv4Addresses() const { return array("primaryIPv4Addresses"); }
    // Arrays are stored through the general setValue, and prim::Array in the signature says
    // nothing about what the elements are.
    void setPrimaryIPv4Addresses(prim::Ref<prim::Array> v) { setValue("primaryIPv4Addresses", std::move(v)); }
    prim::Ref<prim::Array> primaryIPv6Addresses() const { return array("primaryIPv6Addresses"); }
    void setPrimaryIPv6Addresses(prim::Ref<prim::Array> v) { setValue("primaryIPv6Addresses", std::move(v)); }
    std::optional<std::string> primaryIPv4Router() const { return text("primaryIPv4Router"); }
    void setPrimaryIPv4Router(std::optional<std::string> v) { setText("primaryIPv4Router", std::move(v)); }
    std::optional<std::string> primaryIPv6Router() const { return text("primaryIPv6Router"); }
    void setPrimaryIPv6Router(std::optional<std::string> v) { setText("primaryIPv6Router", std::move(v)); }
    prim::Ref<prim::Array> primaryDNSAddresses() const { return array("primaryDNSAddresses"); }
    void setPrimaryDNSAddresses(prim::Ref<prim::Array> v) { setValue("primaryDNSAddresses", std::move(v)); }
    // Despite the name this is a number, not a yes or no. An optional holding 0 still tests true
    // in a condition, so check that there is a value first and then look at its bits.
    std::optional<int64_t> isCorvexReachable() const { return integer("isCorvexReachable"); }
    void setIsCorvexReachable(std::optional<int64_t> v) { setInteger("isCorvexReachable", v); }
};

using WBNetworkStatusRef = prim::Ref<WBNetworkStatus>;

} // namespace tessel::brisance
