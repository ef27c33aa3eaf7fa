#include "wifi/diagd/engine/wb_log_item_receipt.h"

#include "wifi/diagd/engine/wb_log_item_request.h"

namespace tessel::brisance {

const WBModelClass& WBLogItemReceipt::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBLogItemReceipt>("WBLogItemReceipt", {
        {"request", WBPropertyKind::Object, [] { return &WBLogItemRequest::modelClass(); }},
        {"startedAt", WBPropertyKind::Double},
        {"completedAt", WBPropertyKind::Double},
        {"relativeURLs", WBPropertyKind::Array},
        {"info", WBPropertyKind::Dictionary},
    });
    return cls;
}

prim::Ref<WBLogItemReceipt> WBLogItemReceipt::make() { return prim::Ref<WBLogItemReceipt>::adopt(new WBLogItemReceipt(modelClass())); }

prim::Ref<WBLogItemRequest> WBLogItemReceipt::request() const { return object<WBLogItemRequest>("request"); }
void WBLogItemReceipt::setRequest(prim::Ref<WBLogItemRequest> v) { setValue("request", std::move(v)); }

} // namespace tessel::brisance
