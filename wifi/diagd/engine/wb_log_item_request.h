// WBLogItemRequest: one log item to collect.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBLogItemRequest final : public WBModelObject {
public:
    explicit WBLogItemRequest(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBLogItemRequest> make();

    std::optional<int64_t> itemID() const { return integer("itemID"); }
    void setItemID(std::optional<int64_t> v) { setInteger("itemID", v); }
    prim::Ref<prim::UUID> uuid() const { return WBModelObject::uuid("uuid"); }
    void setUuid(prim::Ref<prim::UUID> v) { setValue("uuid", std::move(v)); }
    prim::Ref<prim::Dictionary> configuration() const { return dictionary("configuration"); }
    void setConfiguration(prim::Ref<prim::Dictionary> v) { setValue("configuration", std::move(v)); }
};

using WBLogItemRequestRef = prim::Ref<WBLogItemRequest>;

} // namespace tessel::brisance
