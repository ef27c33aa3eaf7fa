// WBPeer: another device.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Both properties are optional text, and make() fills in neither. A peer can therefore have an ID
// without a name, or no ID at all, and code that matches peers by ID has to handle that.
class WBPeer final : public WBModelObject {
public:
    explicit WBPeer(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPeer> make();

    std::optional<std::string> peerID() const { return text("peerID"); }
    void setPeerID(std::optional<std::string> v) { setText("peerID", std::move(v)); }
    std::optional<std::string> name() const { return text("name"); }
    void setName(std::optional<std::string> v) { setText("name", std::move(v)); }
};

using WBPeerRef = prim::Ref<WBPeer>;

} // namespace tessel::brisance
