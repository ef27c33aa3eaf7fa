// WBLogItemReceipt: what one log item collected.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBLogItemRequest;

class WBLogItemReceipt final : public WBModelObject {
public:
    explicit WBLogItemReceipt(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBLogItemReceipt> make();

    prim::Ref<WBLogItemRequest> request() const;
    void setRequest(prim::Ref<WBLogItemRequest> v);
    std::optional<double> startedAt() const { return real("startedAt"); }
    void setStartedAt(std::optional<double> v) { setReal("startedAt", v); }
    std::optional<double> completedAt() const { return real("completedAt"); }
    void setCompletedAt(std::optional<double> v) { setReal("completedAt", v); }
    prim::Ref<prim::Array> relativeURLs() const { return array("relativeURLs"); }
    void setRelativeURLs(prim::Ref<prim::Array> v) { setValue("relativeURLs", std::move(v)); }
    prim::Ref<prim::Dictionary> info() const { return dictionary("info"); }
    void setInfo(prim::Ref<prim::Dictionary> v) { setValue("info", std::move(v)); }
};

using WBLogItemReceiptRef = prim::Ref<WBLogItemReceipt>;

} // namespace tessel::brisance
